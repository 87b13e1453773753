#include "job/rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "env/env.h"
#include "env/fake_env.h"

namespace scindor {
namespace {

// The tables of "SPLIT: AGR crops 1 livestock 1 othagr 1" and
// "SPLIT: mfg m1 1 averyverylng 1", with shares of AGR by REG*ACT.
JobTables Job() {
  FakeEnv env;
  env.SetTextFile("agr.csv", "REG,ACT,crops,livestock,othagr\nEU,a,1,2,3\n");
  JobTables job;
  JobError error;
  EXPECT_TRUE(ParseInstructions(
      "SPLIT: AGR crops 1 livestock 1 othagr 1\nSHARES: AGR agr.csv\n"
      "SPLIT: mfg m1 1 averyverylng 1\n",
      job, error, env))
      << error.message;
  return job;
}

TEST(RulesTest, SetConflict) {
  const JobTables job = Job();
  struct Case {
    std::vector<std::string> set;
    bool blocked;
    int split, part;
  };
  const Case cases[] = {
      {{"AGR", "MIN"}, false, 0, 0},
      {{"crops", "MIN"}, false, 0, 0},  // a new element alone is no conflict
      {{"agr", "OTHAGR"}, true, 1, 3},  // names ignoring case
      {{"MFG", "m1", "AGR", "Crops"}, true, 1, 1},  // the first in SPLIT order
      {{"MFG", "m1"}, true, 2, 1},
      {{}, false, 0, 0},
  };
  for (const Case& c : cases) {
    SetConflict conflict;
    EXPECT_EQ(c.blocked, FindSetConflict(job, c.set, conflict));
    if (!c.blocked) continue;
    EXPECT_EQ(c.split, conflict.split);
    EXPECT_EQ(c.part, conflict.part);
  }
}

TEST(RulesTest, HeaderAction) {
  struct Case {
    std::string long_name;
    char file_action, want;
  };
  const Case cases[] = {
      {"values", 'S', 'S'},     {"values", 'D', 'D'}, {"values |", 'S', 'D'},
      {"values@   ", 'D', 'S'}, {"a | b", 'S', 'S'},  {"", 'D', 'D'},
      {"   ", 'S', 'S'},        {"|@", 'D', 'S'},  // the last one counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.long_name + "\"");
    EXPECT_EQ(c.want, HeaderAction(c.long_name, c.file_action));
  }
}

TEST(RulesTest, StringExpansion) {
  const JobTables job = Job();
  EXPECT_TRUE(StringsNameElements(12));
  EXPECT_FALSE(StringsNameElements(13));
  EXPECT_EQ((std::vector<std::string>{"crops", "livestock", "othagr"}),
            ExpandedString(job, "agr"));
  EXPECT_EQ((std::vector<std::string>{"m1", "averyverylng"}),
            ExpandedString(job, "MFG"));
  EXPECT_EQ((std::vector<std::string>{"crops"}), ExpandedString(job, "crops"));
  EXPECT_EQ((std::vector<std::string>{"AGR "}), ExpandedString(job, "AGR "));
}

// A key names a dimension by the column name hartool show gives it: the
// set's name, then "_2", "_3", ... for the set met again.
TEST(RulesTest, SharesKeyDimensions) {
  struct Case {
    std::vector<std::string> keys;
    std::vector<std::string> dims;
    std::vector<int> want;
  };
  const Case cases[] = {
      {{"REG", "ACT"}, {"COM", "REG", "ACT"}, {1, 2}},
      {{"REG", "ACT"}, {"act", "COM", "reg"}, {2, 0}},  // in the key order
      {{"REG", "ACT"}, {"REG", "COM", "REG", "ACT"}, {0, 3}},  // the first
      {{"REG_2"}, {"COM", "REG", "REG"}, {2}},
      {{"reg_2", "REG"}, {"REG", "COM", "Reg"}, {2, 0}},  // any case
      {{"REG_3"}, {"REG", "REG", "REG"}, {2}},
      {{"REG_2"}, {"COM", "REG"}, {}},  // no second REG
      {{"REG_3"}, {"REG", "REG"}, {}},
      {{"REG_2"}, {"REG_2", "REG"}, {0}},    // a set of that very name
      {{"REG", "ACT"}, {"COM", "REG"}, {}},  // a key set missing
      {{"REG", "ACT"}, {"", "COM", "ACT"}, {}},
      {{"COM"}, {"", ""}, {}},
  };
  for (const Case& c : cases) {
    SplitShares shares;
    shares.key_sets = c.keys;
    SCOPED_TRACE(StarJoined(c.keys) + " in " + StarJoined(c.dims));
    EXPECT_EQ(c.want, SharesKeyDims(shares, c.dims));
  }
  EXPECT_EQ(std::vector<int>{}, SharesKeyDims(SplitShares(), cases[0].dims));
}

// The line whose FOR names a header serves it, else the split's line
// without FOR, else none.
TEST(RulesTest, SharesForAHeader) {
  FakeEnv env;
  env.SetTextFile("a.csv", "REG,x1,x2\nEU,1,1\n");
  env.SetTextFile("b.csv", "REG,y1,y2\nEU,1,1\n");
  JobTables job;
  JobError error;
  ASSERT_TRUE(ParseInstructions(
      "SPLIT: X x1 1 x2 1\nSHARES: X a.csv\nSHARES: X a.csv FOR vxmd VIMS\n"
      "SPLIT: Y y1 1 y2 1\nSHARES: Y b.csv FOR VDFB\nSPLIT: Z z1 1 z2 1\n",
      job, error, env))
      << error.message;
  struct Case {
    int split;
    const char* header;
    int want_line;  // 0: none
  };
  const Case cases[] = {
      {1, "VXMD", 3}, {1, "vims", 3}, {1, "VDFB", 2}, {1, "VXM", 2},
      {2, "VDFB", 5}, {2, "VXMD", 0}, {3, "VDFB", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.split) + " " + c.header);
    const SplitShares* s = SharesFor(job, c.split, c.header);
    EXPECT_EQ(c.want_line, s == nullptr ? 0 : s->line);
  }
}

// Along a split key dimension a row naming an old element serves each of
// its new elements; a row may name a new element, but no element two rows.
TEST(RulesTest, RowsOverNewElements) {
  FakeEnv env;
  struct Case {
    const char* csv;
    std::vector<bool> split_keys;
    std::vector<std::string> want_keys;  // of each row, "*"-joined
    std::string want_why;
  };
  const Case cases[] = {
      {"REG,ACT,c1,c2\nEU,a,1,2\nUS,A1,3,4\nUS,a2,5,6\nEU,b,7,8\n",
       {false, true},
       {"EU*a1", "EU*a2", "US*A1", "US*a2", "EU*b"},
       ""},
      // Not split: rows stay as written.
      {"REG,ACT,c1,c2\nEU,a,1,2\n", {false, false}, {"EU*a"}, ""},
      // Both keys split: the old element in each.
      {"ACT,ACT_2,c1,c2\na,a,1,2\n",
       {true, true},
       {"a1*a1", "a2*a1", "a1*a2", "a2*a2"},
       ""},
      {"REG,ACT,c1,c2\nEU,a,1,2\nEU,a2,5,6\n",
       {false, true},
       {},
       "the shares of C have two rows for REG*ACT elements EU*a2: those of "
       "EU*a and EU*a2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.csv);
    env.SetTextFile("c.csv", c.csv);
    JobTables job;
    JobError error;
    ASSERT_TRUE(ParseInstructions(
        "SPLIT: A a1 1 a2 1\nSPLIT: C c1 1 c2 1\nSHARES: C c.csv\n", job, error,
        env))
        << error.message;
    SplitShares out;
    std::string why;
    EXPECT_EQ(c.want_why.empty(),
              RowsOverNewElements(job, job.Shares[2], c.split_keys, out, why));
    EXPECT_EQ(c.want_why, why);
    std::vector<std::string> keys;
    for (const SplitShares::Row& r : out.rows()) {
      keys.push_back(StarJoined(r.keys));
    }
    EXPECT_EQ(c.want_keys, keys);
    if (c.want_why.empty()) {
      // The weights travel with their row.
      EXPECT_EQ(job.Shares[2].rows().back().weights, out.rows().back().weights);
      EXPECT_EQ(3, out.line);
    }
  }
}

}  // namespace
}  // namespace scindor
