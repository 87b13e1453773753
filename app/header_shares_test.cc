#include "app/header_shares.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "env/fake_env.h"
#include "env/msg.h"
#include "harfile/build.h"
#include "setstore/mapstore.h"
#include "setstore/setstore.h"

namespace scindor {
namespace {

SplitShares Parse(const std::string& csv) {
  static const std::vector<std::string> kNew = {"a1", "a2"};
  SplitShares shares;
  std::string msg;
  EXPECT_TRUE(ParseShares(csv, "a.csv", kNew, shares, msg)) << msg;
  return shares;
}

RowMatch Match(const SplitShares& shares,
               const std::vector<std::vector<std::string>>& names,
               bool reference) {
  std::vector<std::span<const std::string>> dims(names.begin(), names.end());
  RowMatch m;
  if (reference) {
    MatchRowsReference(shares, dims, m);
  } else {
    MatchRows(shares, dims, m);
  }
  return m;
}

void ExpectSameMatch(const RowMatch& want, const RowMatch& got) {
  EXPECT_EQ(want.bad_row, got.bad_row);
  if (want.bad_row >= 0) {
    EXPECT_EQ(want.bad_key, got.bad_key);
  } else {
    EXPECT_EQ(want.row_at, got.row_at);
  }
}

// The indexed match gives what the name-by-name comparison gives, and what
// each case says: the row of each combination of positions (the first key
// fastest), or the first row naming an element that a dimension lacks.
TEST(MatchRowsTest, FindsTheRowOfEachCombinationAsTheReferenceDoes) {
  struct Case {
    const char* name;
    const char* csv;
    std::vector<std::vector<std::string>> dims;
    std::vector<int> want_rows;  // when every row fits
    int want_bad_row = -1;
    std::size_t want_bad_key = 0;
  };
  const Case cases[] = {
      {"rows in another order and case",
       "REG,a1,a2\nsouth,1,1\nNorth,1,1\n",
       {{"NORTH", "SOUTH"}},
       {1, 0}},
      {"a position without a row",
       "REG,a1,a2\nR2,1,1\n",
       {{"R1", "R2"}},
       {-1, 0}},
      {"a name repeated ignoring case takes the row of its first position",
       "REG,a1,a2\nr1,1,1\nR2,1,1\n",
       {{"R1", "R2", "r1"}},
       {0, 1, 0}},
      {"two keys, the first fastest",
       "REG,ACT,a1,a2\nR1,P,1,1\nR2,Q,1,1\nR1,Q,1,1\nR2,P,1,1\n",
       {{"R1", "R2"}, {"P", "Q"}},
       {0, 3, 2, 1}},
      {"three keys, one combination missing",
       "A,B,C,a1,a2\nx,y,z,1,1\nX,Y,w,1,1\n",
       {{"x"}, {"y"}, {"z", "w", "v"}},
       {0, 1, -1}},
      {"the first row that does not fit, at its first key that does not",
       "REG,ACT,a1,a2\nR1,P,1,1\nR1,Z,1,1\nR9,Z,1,1\n",
       {{"R1", "R2"}, {"P", "Q"}},
       {},
       1,
       1},
      {"a row whose first key does not fit",
       "REG,ACT,a1,a2\nR3,Z,1,1\n",
       {{"R1", "R2"}, {"P", "Q"}},
       {},
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SplitShares shares = Parse(c.csv);
    const RowMatch want = Match(shares, c.dims, true);
    EXPECT_EQ(c.want_bad_row, want.bad_row);
    if (c.want_bad_row >= 0) {
      EXPECT_EQ(c.want_bad_key, want.bad_key);
    } else {
      EXPECT_EQ(c.want_rows, want.row_at);
    }
    ExpectSameMatch(want, Match(shares, c.dims, false));
  }
}

// Random dimensions drawn from a few names in mixed case (so that names
// repeat ignoring case) and random rows over them, now and then naming an
// element that no dimension has.
TEST(MatchRowsTest, AgreesWithTheReferenceOnRandomKeys) {
  std::mt19937 rng(20260101);
  auto pick = [&rng](int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
  };
  const std::vector<std::string> pool = {"ab", "AB", "Ab", "cd",
                                         "ef", "EF", "gh", "ij"};
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    const int nkeys = pick(1, 3);
    std::vector<std::vector<std::string>> dims(nkeys);
    std::string csv;
    for (int i = 0; i < nkeys; ++i) {
      const int size = pick(1, 4);
      for (int p = 0; p < size; ++p) {
        dims[i].push_back(pool[pick(0, static_cast<int>(pool.size()) - 1)]);
      }
      csv += "K" + std::to_string(i) + ",";
    }
    csv += "a1,a2\n";
    // Rows over the pool (and "zz", found nowhere); the parser refuses
    // rows that repeat ignoring case, so those are left out.
    std::vector<std::string> seen;
    const int nrows = pick(1, 12);
    for (int r = 0; r < nrows; ++r) {
      std::string row;
      std::string upper;
      for (int i = 0; i < nkeys; ++i) {
        const std::string name =
            pick(0, 30) == 0 ? "zz"
                             : pool[pick(0, static_cast<int>(pool.size()) - 1)];
        row += name + ",";
        upper += UpperCase(name) + ",";
      }
      if (std::find(seen.begin(), seen.end(), upper) != seen.end()) continue;
      seen.push_back(upper);
      csv += row + "1,1\n";
    }
    if (seen.empty()) continue;
    const SplitShares shares = Parse(csv);
    ExpectSameMatch(Match(shares, dims, true), Match(shares, dims, false));
  }
}

// Split headers over the same key dimensions share one table; a key
// dimension whose elements stand in another order gets its own, and every
// table holds what a table made for that header alone holds.
class SharedTableTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string msg;
    ASSERT_TRUE(InitSetStore(sets_, msg));
    ASSERT_TRUE(InitMapStore(maps_, msg));
    std::int32_t index = 0;
    bool is_new = false;
    const StringVec old_names = {"", "A", "B"};
    const StringVec new_names = {"", "a1", "a2", "B"};
    ASSERT_TRUE(AddToSetStore(sets_.get(), "SEC", "", index, is_new, &old_names,
                              true, "SEC", 2, msg, env_));
    ASSERT_TRUE(AddToSetStore(sets_.get(), "SEC", "", index, is_new, &new_names,
                              false, "????", 3, msg, env_));
    IntVec mapping(std::vector<std::int32_t>{1, 1, 2});
    ASSERT_TRUE(CreateMap(map_, "MAPSEC", sets_->Sets[2].get(), "", mapping,
                          sets_->Sets[1].get(), msg, env_))
        << msg;
    map_->IsSplitMap = true;
    map_->Weights = std::vector<float>{0, 1, 1, 1};
    job_.NumSplits = 1;
    job_.Tsplits[1][0] = "A";
    job_.Tsplits[1][1] = "a1";
    job_.Tsplits[1][2] = "a2";
    job_.NumNewElts[1] = 2;
    job_.Shares[1] = Parse("REG,a1,a2\nR1,1,3\nR2,2,1\nR3,0,1\n");
    job_.Shares[1].split = 1;
    job_.Shares[1].line = 2;
  }

  // A header over SEC (slot 7) and the sets of dims; REG gets the
  // elements regions.
  std::unique_ptr<THeadRecz> Header(const std::vector<std::string>& sets,
                                    const std::vector<std::string>& regions) {
    std::vector<SetSpec> dims = {{"SEC", {"A", "B"}}};
    std::int64_t cells = 2;
    for (const std::string& set : sets) {
      dims.push_back(
          {set, set == "REG" ? regions : std::vector<std::string>{"x", "y"}});
      cells *= static_cast<std::int64_t>(dims.back().elements.size());
    }
    std::unique_ptr<THeadRecz> head;
    std::string msg;
    EXPECT_TRUE(MakeRealHeader(env_, head, "H", "h", dims,
                               std::vector<float>(cells), msg))
        << msg;
    return head;
  }

  std::vector<KeyedWeights> Shares(const THeadRecz& h, KeyedTables& tables) {
    SlotMapRecs slot_maps{};
    slot_maps[7] = map_.get();
    std::vector<KeyedWeights> keyed;
    SharesUsed used;
    std::string msg;
    EXPECT_TRUE(SharesOfHeader(job_, h, slot_maps, tables, keyed, used, msg))
        << msg;
    EXPECT_TRUE(used.lines.contains(2));
    return keyed;
  }

  static std::vector<float> Table(const KeyedWeights& kw) {
    return std::vector<float>(kw.table.data(),
                              kw.table.data() + kw.table.size());
  }

  FakeEnv env_;
  std::unique_ptr<TSetStore> sets_;
  std::unique_ptr<TMapStore> maps_;
  std::unique_ptr<TMapStoreRecxx> map_;
  JobTables job_;
};

TEST_F(SharedTableTest, HeadersWithTheSameKeysShareOneTable) {
  const std::vector<std::string> regions = {"R1", "R2", "R3"};
  const std::vector<std::string> reordered = {"R3", "R1", "R2"};
  const auto p = Header({"REG"}, regions);
  const auto q = Header({"SRC", "REG"}, regions);  // REG in another slot
  const auto r = Header({"REG"}, reordered);
  const auto s = Header({"REG", "YEAR"}, regions);
  KeyedTables tables;
  const std::vector<KeyedWeights> kp = Shares(*p, tables);
  const std::vector<KeyedWeights> kq = Shares(*q, tables);
  const std::vector<KeyedWeights> kr = Shares(*r, tables);
  const std::vector<KeyedWeights> ks = Shares(*s, tables);
  ASSERT_EQ(1u, kp.size());
  ASSERT_EQ(1u, kq.size());
  ASSERT_EQ(1u, kr.size());
  ASSERT_EQ(1u, ks.size());
  EXPECT_EQ(2u, tables.size());
  EXPECT_TRUE(kq[0].table.SameAs(kp[0].table));
  EXPECT_TRUE(ks[0].table.SameAs(kp[0].table));
  EXPECT_FALSE(kr[0].table.SameAs(kp[0].table));
  // The plans of a table go with it.
  ASSERT_NE(nullptr, kp[0].plans);
  EXPECT_EQ(kp[0].plans, kq[0].plans);
  EXPECT_EQ(kp[0].plans, ks[0].plans);
  ASSERT_NE(nullptr, kr[0].plans);
  EXPECT_NE(kp[0].plans, kr[0].plans);
  EXPECT_EQ((std::vector<int>{6}), kp[0].key_slots);
  EXPECT_EQ((std::vector<int>{5}), kq[0].key_slots);
  // Rows of a1 and a2 (B keeps the line's 1): R1 1:3, R2 2:1, R3 0:1.
  EXPECT_EQ((std::vector<std::int32_t>{0, 1}), kp[0].positions);
  EXPECT_EQ((std::vector<float>{1, 3, 2, 1, 0, 1}), Table(kp[0]));
  EXPECT_EQ((std::vector<float>{0, 1, 1, 3, 2, 1}), Table(kr[0]));
  EXPECT_EQ(kp[0].positions, kr[0].positions);
  for (const THeadRecz* h : {q.get(), s.get()}) {
    KeyedTables own;
    EXPECT_EQ(Table(kp[0]), Table(Shares(*h, own)[0]));
  }
}

// A table made before does not spare a later header its own checks: key
// names that differ are matched again.
TEST_F(SharedTableTest, SharedTableStillChecksEachHeader) {
  KeyedTables tables;
  const auto p = Header({"REG"}, {"R1", "R2", "R3"});
  Shares(*p, tables);
  SlotMapRecs slot_maps{};
  slot_maps[7] = map_.get();
  std::vector<KeyedWeights> keyed;
  SharesUsed used;
  std::string msg;
  const auto other = Header({"REG"}, {"R1", "R2", "R4"});
  EXPECT_FALSE(
      SharesOfHeader(job_, *other, slot_maps, tables, keyed, used, msg));
  EXPECT_EQ(
      "Header H: the shares of A have a row for REG element R3, which its "
      "dimension over REG lacks",
      msg);
  EXPECT_EQ(1u, tables.size());
}

// What the run warns of at the end: lines no header used, and headers
// named after FOR that no input holds or that are not split along the
// split's set.
TEST(UnusedSharesWarningsTest, SaysWhatEachLineDidNot) {
  JobTables job;
  job.NumSplits = 1;
  job.Tsplits[1][0] = "A";
  SplitShares plain;
  plain.key_sets = {"REG"};
  plain.split = 1;
  plain.line = 2;
  job.Shares[1] = plain;
  SplitShares for_two = plain;
  for_two.key_sets = {"REG_2"};
  for_two.for_headers = {"vxmd", "VIMS", "TREG"};
  for_two.line = 3;
  job.ForShares.push_back(for_two);
  SharesUsed used;
  used.held = {"VXMD", "TREG"};
  used.split_along = {{1, "VXMD"}};
  EXPECT_EQ(
      (std::vector<std::string>{
          "WARNING: shares of A were never used: no split header has a "
          "dimension over REG",
          "WARNING: shares of A at line 3 are for header VIMS, which no "
          "input file holds",
          "WARNING: shares of A at line 3 are for header TREG, which is "
          "not split along a set holding A",
          "WARNING: shares of A at line 3 were never used: no header they "
          "are for has a dimension over REG_2"}),
      UnusedSharesWarnings(job, used));
  used.lines = {2, 3};
  used.held.insert("VIMS");
  used.split_along = {{1, "VXMD"}, {1, "VIMS"}, {1, "TREG"}};
  EXPECT_EQ(std::vector<std::string>{}, UnusedSharesWarnings(job, used));
}

}  // namespace
}  // namespace scindor
