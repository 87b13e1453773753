#include "harfile/describe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "env/fake_env.h"
#include "harfile/testutil_har.h"
#include "harfile/testutil_maker.h"
#include "lheyfile/testutil.h"

namespace scindor {
namespace {

// What a listing found: the headers (name and where each description
// begins) and how it ended.
struct Listing {
  bool ok = false;
  std::string msg;
  std::vector<std::string> names;
  std::vector<std::int64_t> details_at;
  std::vector<std::int64_t> search_at;

  bool operator==(const Listing& o) const {
    return ok == o.ok && msg == o.msg && names == o.names &&
           details_at == o.details_at;
  }
};

std::ostream& operator<<(std::ostream& os, const Listing& l) {
  os << (l.ok ? "ok" : "failed: " + l.msg) << " with";
  for (std::size_t i = 0; i < l.names.size(); ++i) {
    os << ' ' << l.names[i] << '@' << l.details_at[i];
  }
  return os;
}

// Record payloads framed in one convention.
Bytes Frame(const std::vector<Bytes>& records, bool IsFujitsu) {
  RecordBuilder b(IsFujitsu);
  for (const Bytes& r : records) b.Record(r);
  return b.bytes();
}

// Bytes a record of payload length L takes, worked out by the test
// builder's own framing.
std::size_t Framed(bool IsFujitsu, std::size_t L) {
  return RecordBuilder::LeadingMarker(IsFujitsu, static_cast<std::uint32_t>(L))
             .size() +
         L +
         RecordBuilder::TrailingMarker(IsFujitsu, static_cast<std::uint32_t>(L))
             .size();
}

// Offset of record i (and of the end of the file for records.size()).
std::size_t OffsetOf(const std::vector<Bytes>& records, std::size_t i,
                     bool IsFujitsu) {
  std::size_t at = IsFujitsu ? 0 : 1;
  for (std::size_t k = 0; k < i; ++k)
    at += Framed(IsFujitsu, records[k].size());
  return at;
}

void PutAt(Bytes& b, std::size_t at, std::int32_t v) {
  Bytes x;
  PutI32(x, v);
  std::copy(x.begin(), x.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

// Index of the first record after the name record of header name whose
// payload is size bytes (size 4: that name record itself).
std::size_t Find(const std::vector<Bytes>& records, std::string_view name,
                 std::size_t size) {
  bool seen = false;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (seen && records[i].size() == size) return i;
    if (records[i].size() == 4 &&
        std::string(records[i].begin(), records[i].end()) == name) {
      if (size == 4) return i;
      seen = true;
    }
  }
  ADD_FAILURE() << "no record of " << size << " bytes in " << name;
  return 0;
}

class DescribeTest : public testing::TestWithParam<bool> {
 protected:
  bool IsFujitsu() const { return GetParam(); }

  Listing List(const Bytes& file, bool predict) {
    env_.SetFile("in.har", file);
    HarDescriptions har;
    har.predict_ends = predict;
    Listing l;
    l.ok = ReadHarDescriptions("in.har", har, l.msg, env_);
    for (const HeaderEntry& e : har.headers) {
      l.names.push_back(e.name);
      l.details_at.push_back(e.details_at);
      l.search_at.push_back(e.search_at);
    }
    return l;
  }

  // The records of the file maker writes (New Fujitsu, as the writer
  // writes), to be framed in the convention of the test.
  std::vector<Bytes> Written(HarMaker& maker) {
    maker.WriteTo(env_, "w.har");
    std::vector<Bytes> records;
    EXPECT_TRUE(SplitRecords(env_.GetFile("w.har"), true, records));
    return records;
  }

  FakeEnv env_;
};

std::vector<float> Cells(std::int64_t n, int every) {
  std::vector<float> v(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    if (every > 0 && i % every == 0) {
      v[static_cast<std::size_t>(i)] = static_cast<float>(i + 1);
    }
  }
  return v;
}

std::vector<SetSpec> Dims(const std::vector<std::int32_t>& sizes) {
  std::vector<SetSpec> d;
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    d.push_back({"S" + std::to_string(k + 1), {}, sizes[k]});
  }
  return d;
}

// The values of every header the writer makes are passed over in one jump,
// landing on the next header's name record, in both conventions; the
// listing is the walk's.
TEST_P(DescribeTest, WrittenValuesArePassedOverInOneJump) {
  struct Case {
    std::vector<std::int32_t> dims;
    int every;  // one value in every this many is not zero
    bool jumps;
  };
  const Case cases[] = {
      {{100, 200}, 1, true},  // 3 blocks of 70 columns
      {{10000, 3}, 1, true},  // 2 blocks a column, 1..7000, 7001..10000
      {{1000}, 1, true},      // one record
      {{7000}, 1, true},      // one full record
      {{7001, 2}, 1, true},   // a block of one value
      {{65, 70, 3, 2}, 1, true}, {{1}, 1, true},
      {{100, 100}, 0, true},   // sparse, no value: one empty record
      {{100, 100}, 5, true},   // sparse, 2000 values: one record
      {{2333}, 1, true},       // full, one block
      {{2333, 10}, 10, true},  // sparse: one record of 2333
      {{4666, 3}, 3, true},    // sparse: 2333 in each of 2 records
      {{4667, 3}, 3, true},    // sparse: 2333, 2333, 1
      {{50, 0}, 1, false},     // empty: three small records, walked
  };
  for (const Case& c : cases) {
    std::int64_t n = 1;
    for (auto d : c.dims) n *= d;
    HarMaker maker;
    maker.Real("AAAA", "case", Dims(c.dims), Cells(n, c.every))
        .Real("BBBB", "after", Dims({3}), {1, 2, 3});
    const Bytes file = Frame(Written(maker), IsFujitsu());
    const Listing walked = List(file, false);
    const Listing jumped = List(file, true);
    SCOPED_TRACE(testing::PrintToString(c.dims));
    ASSERT_TRUE(walked.ok) << walked.msg;
    EXPECT_EQ(walked, jumped);
    const std::size_t a = jumped.names.size() - 2;
    ASSERT_EQ("AAAA", jumped.names[a]);
    // The search for BBBB started at its name record when AAAA's end was
    // worked out, else where AAAA's description ended.
    const std::int64_t name_record =
        jumped.details_at[a + 1] -
        static_cast<std::int64_t>(Framed(IsFujitsu(), 4));
    EXPECT_EQ(c.jumps, jumped.search_at[a + 1] == name_record);
    EXPECT_NE(walked.search_at[a + 1], name_record);
  }
}

// Files that are damaged, or made by hand with other layouts, list as the
// walk lists them: the same headers, or the same failure.
TEST_P(DescribeTest, OtherLayoutsAndDamageListAsTheWalkDoes) {
  const bool fj = IsFujitsu();
  HarMaker maker;
  // 4667 values in sparse records of 2333, 2333 and 1; 3 blocks of 70
  // columns.
  maker.Real("SPAR", "sparse", Dims({100, 140}), Cells(14000, 3))
      .Real("FULL", "full", Dims({100, 200}), Cells(20000, 1))
      .Real("LAST", "last", Dims({2}), {1, 2});
  const std::vector<Bytes> base = Written(maker);
  const std::size_t spar = Find(base, "SPAR", 96);  // the start record
  const std::size_t full = Find(base, "FULL", 40);  // the dimension record
  const std::size_t last = Find(base, "LAST", 4);
  // Hand-made headers of type "RL" before the last, and how their data
  // records are laid out.
  auto hand = [](const std::function<void(HarBuilder&)>& payload) {
    HarBuilder b(true);
    payload(b);
    std::vector<Bytes> records;
    EXPECT_TRUE(SplitRecords(b.bytes(), true, records));
    return records;
  };
  // "RL" headers of 10 x cols singles, or "DL" of doubles.
  auto real = [](HarBuilder& b, std::string_view name, bool dbl,
                 std::string_view method, std::int32_t cols) {
    b.Name(name).Desc(dbl ? "DL" : "RL", method, "hand",
                      {7, 10, cols, 1, 1, 1, 1, 1});
  };
  using Edit = std::function<void(std::vector<Bytes>&)>;
  // Sparse storage of nnz values, per to a record.
  auto sparse = [&](std::string_view name, bool dbl, std::int32_t nnz,
                    std::int32_t per) {
    return [&, name, dbl, nnz, per](std::vector<Bytes>& r) {
      const auto h = hand([&](HarBuilder& b) {
        real(b, name, dbl, "SPSE", (nnz + 9) / 10);
        b.SparseStart(nnz, 4, dbl ? 8 : 4);
        std::int32_t krec = (nnz + per - 1) / per;
        for (std::int32_t at = 0; at < nnz; at += per) {
          std::vector<std::int32_t> pos;
          for (std::int32_t i = at; i < std::min(nnz, at + per); ++i) {
            pos.push_back(i + 1);
          }
          if (dbl) {
            b.SparseRecordDbl(krec--, nnz, pos,
                              std::vector<double>(pos.size(), 1.0));
          } else {
            b.SparseRecord(krec--, nnz, pos,
                           std::vector<float>(pos.size(), 1.0F));
          }
        }
      });
      r.insert(r.begin() + static_cast<std::ptrdiff_t>(last), h.begin(),
               h.end());
    };
  };
  // Full storage in blocks of `steps` columns of 10 rows.
  auto full_blocks = [&](std::string_view name, bool dbl,
                         const std::vector<std::int32_t>& steps) {
    return [&, name, dbl, steps](std::vector<Bytes>& r) {
      std::int32_t cols = 0;
      for (auto s : steps) cols += s;
      const auto h = hand([&](HarBuilder& b) {
        real(b, name, dbl, "FULL", cols);
        auto krec = static_cast<std::int32_t>(2 * steps.size() + 1);
        b.DimRecord(krec--, {10, cols, 1, 1, 1, 1, 1});
        std::int32_t c = 1;
        for (auto s : steps) {
          b.PointerRecord(krec--,
                          {1, 10, c, c + s - 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
          const auto n = 10 * static_cast<std::size_t>(s);
          if (dbl) {
            b.FullDataDbl(krec--, std::vector<double>(n, 2.0));
          } else {
            b.FullData(krec--, std::vector<float>(n, 2.0F));
          }
          c += s;
        }
      });
      r.insert(r.begin() + static_cast<std::ptrdiff_t>(last), h.begin(),
               h.end());
    };
  };
  struct Case {
    std::string what;
    Edit edit;
    std::int64_t cut = -1;  // the file cut to this many bytes from its end
    int jumps = -1;  // whether a hand-made header is jumped over (1) or not
  };
  const Case cases[] = {
      {"as written", [](std::vector<Bytes>&) {}},
      {"sparse: last record's KREC not 1",
       [&](std::vector<Bytes>& r) { PutAt(r[spar + 3], 4, 7); }},
      {"sparse: last record's TOTAL",
       [&](std::vector<Bytes>& r) { PutAt(r[spar + 3], 8, 4668); }},
      {"sparse: NNZ one more",
       [&](std::vector<Bytes>& r) { PutAt(r[spar], 4, 4668); }},
      {"sparse: NNZ a record fewer",
       [&](std::vector<Bytes>& r) { PutAt(r[spar], 4, 4667 - 2333); }},
      {"sparse: 8-byte values announced",
       [&](std::vector<Bytes>& r) { PutAt(r[spar], 12, 8); }},
      {"sparse: a header inside the values",
       [&](std::vector<Bytes>& r) {
         r.insert(r.begin() + static_cast<std::ptrdiff_t>(spar + 2),
                  Bytes{'I', 'N', 'S', 'D'});
       }},
      {"sparse: a record more after the values",
       [&](std::vector<Bytes>& r) {
         r.insert(r.begin() + static_cast<std::ptrdiff_t>(spar + 4),
                  Bytes(100, 0));
       }},
      {"full: dimension record's KREC",
       [&](std::vector<Bytes>& r) { PutAt(r[full], 4, 9); }},
      {"full: first block another shape",
       [&](std::vector<Bytes>& r) { PutAt(r[full + 1], 12, 50); }},
      {"full: last block's range",
       [&](std::vector<Bytes>& r) { PutAt(r[full + 5], 16, 140); }},
      {"full: last data record's KREC",
       [&](std::vector<Bytes>& r) { PutAt(r[full + 6], 4, 3); }},
      {"full: dimension record's sizes",
       [&](std::vector<Bytes>& r) { PutAt(r[full], 16, 201); }},
      {"hand: sparse records of 1000", sparse("HSPS", false, 3000, 1000), -1,
       0},
      {"hand: sparse doubles", sparse("HSPD", true, 4667, 2333), -1, 1},
      {"hand: blocks of 7 columns", full_blocks("HSEV", false, {7, 7, 7, 4}),
       -1, 1},
      {"hand: blocks of 7 columns, doubles",
       full_blocks("HSED", true, {7, 7, 7, 4}), -1, 1},
      {"hand: blocks of 3, then 2 columns",
       full_blocks("HVAR", false, {3, 2, 2}), -1, 0},
      {"hand: one block", full_blocks("HONE", false, {9}), -1, 1},
      {"cut in the last header", [](std::vector<Bytes>&) {}, 3},
      {"cut in the sparse values' last record", [](std::vector<Bytes>&) {}, -2},
      {"cut after the sparse values", [](std::vector<Bytes>&) {}, -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Bytes> records = base;
    c.edit(records);
    Bytes file = Frame(records, fj);
    if (c.cut > 0) file.resize(file.size() - static_cast<std::size_t>(c.cut));
    if (c.cut == -2) file.resize(OffsetOf(records, spar + 4, fj) - 10);
    if (c.cut == -3) file.resize(OffsetOf(records, spar + 4, fj));
    const Listing walked = List(file, false);
    EXPECT_EQ(walked, List(file, true));
    if (c.jumps >= 0) {
      // The search for the last header started at its name record when
      // the hand-made header's end was worked out.
      const Listing jumped = List(file, true);
      ASSERT_TRUE(jumped.ok) << jumped.msg;
      const std::size_t at = jumped.names.size() - 1;
      ASSERT_EQ("LAST", jumped.names[at]);
      EXPECT_EQ(c.jumps == 1, jumped.search_at[at] ==
                                  jumped.details_at[at] -
                                      static_cast<std::int64_t>(Framed(fj, 4)));
    }
  }
  // The edits are where they are meant to be: the records found are
  // those of the sparse and full layouts.
  EXPECT_EQ(1, PayloadI32(base[spar + 3], 4));   // KREC of the last
  EXPECT_EQ(1, PayloadI32(base[spar + 3], 12));  // Nhere of the last
  EXPECT_EQ(141, PayloadI32(base[full + 5], 16));
  EXPECT_EQ(1, PayloadI32(base[full + 6], 4));
}

// The one thing the listing no longer sees: a record inside a header's
// values that is damaged while the records around it hold.  The walk
// refused the file; now it lists, and reading that header's values fails.
TEST_P(DescribeTest, DamageInsideValuesIsFoundWhenTheyAreRead) {
  HarMaker maker;
  maker.Real("SPAR", "sparse", Dims({100, 140}), Cells(14000, 3))
      .Real("LAST", "last", Dims({2}), {1, 2});
  const std::vector<Bytes> records = Written(maker);
  Bytes file = Frame(records, IsFujitsu());
  // The leading marker of SPAR's second data record made to claim more
  // bytes than the file holds (its third byte: bits 16 to 23 of a New
  // Fujitsu marker, 14 to 21 of an Old Lahey one of three bytes).
  const std::size_t second = Find(records, "SPAR", 96) + 2;
  file[OffsetOf(records, second, IsFujitsu()) + 2] = 0x7F;
  EXPECT_FALSE(List(file, false).ok);
  EXPECT_TRUE(List(file, true).ok);
  env_.SetFile("in.har", file);
  HarDescriptions har;
  std::string msg;
  int at = -1;
  ASSERT_TRUE(OpenHarFile("in.har", har, msg, env_)) << msg;
  ASSERT_TRUE(FindHeader(har, "SPAR", at, msg)) << msg;
  std::unique_ptr<THeadRecz> loaded;
  EXPECT_FALSE(
      LoadHeaderValues(har, static_cast<std::size_t>(at), loaded, msg));
  EXPECT_NE(std::string::npos, msg.find("[LoadHeaderValues]")) << msg;
}

// The values of one header after another are made in the file's one
// block of the largest header's size: while a header's values are held the
// block is theirs (none is left in the cache), and it is back in the cache
// once they are released, for the next header.
TEST_P(DescribeTest, ValuesAreMadeInTheFilesSpareBlock) {
  HarMaker maker;
  maker.Real("LARG", "largest", Dims({512, 1024}), Cells(512 * 1024, 7))
      .Real("SMAL", "smaller", Dims({512, 600}), Cells(512 * 600, 1));
  env_.SetFile("in.har", Frame(Written(maker), IsFujitsu()));
  const auto spares = std::make_shared<SpareBlocks>();
  HarDescriptions har;
  har.spares = spares;
  std::string msg;
  ASSERT_TRUE(ReadHarDescriptions("in.har", har, msg, env_)) << msg;
  const std::int64_t largest = std::int64_t{512} * 1024 * 4;
  for (const char* name : {"SMAL", "LARG", "SMAL"}) {
    SCOPED_TRACE(name);
    int at = -1;
    ASSERT_TRUE(FindHeader(har, name, at, msg)) << msg;
    std::unique_ptr<THeadRecz> loaded;
    ASSERT_TRUE(
        LoadHeaderValues(har, static_cast<std::size_t>(at), loaded, msg))
        << msg;
    EXPECT_EQ(0, spares->Bytes());
    ReleaseHeaderValues(loaded);
    EXPECT_EQ(largest, spares->Bytes());
  }
}

// A header's values are made, when they are loaded, against the memory
// figures of the Env the file was opened through: with too little memory
// left by then they are refused with the array's text, and once there is
// enough again they are read.
TEST_P(DescribeTest, LoadedValuesTestTheMemoryOfTheFilesEnv) {
  HarMaker maker;
  maker.Real("LARG", "largest", Dims({512, 1024}), Cells(512 * 1024, 7));
  env_.SetFile("in.har", Frame(Written(maker), IsFujitsu()));
  HarDescriptions har;
  std::string msg;
  ASSERT_TRUE(ReadHarDescriptions("in.har", har, msg, env_)) << msg;
  int at = -1;
  ASSERT_TRUE(FindHeader(har, "LARG", at, msg)) << msg;
  const std::int64_t plenty = env_.memory.avail_virtual_kb;
  env_.memory.avail_virtual_kb = kMemReserveKB + 1024;  // 1 MB left
  std::unique_ptr<THeadRecz> loaded;
  EXPECT_FALSE(
      LoadHeaderValues(har, static_cast<std::size_t>(at), loaded, msg));
  EXPECT_EQ(
      "in.har: Not enough memory for Real array size (512*1024*1*1*1*1*1) \r\n"
      "Required: 2 MB, [Reals:2MB, Pointers:0MB, Heap overhead:0MB]\r\n"
      "Available: 1 MB.   Already used: 20 MB. \r\n"
      " [AllocArr7UK (Real)] [AllocMat7UK (Real)] [GetRLSparseData]"
      " [ReadHeaderData:LARG] [LoadHeaderValues]",
      msg);
  env_.memory.avail_virtual_kb = plenty;
  ASSERT_TRUE(LoadHeaderValues(har, static_cast<std::size_t>(at), loaded, msg))
      << msg;
  const float* v = loaded->HeadMat.Data();
  EXPECT_EQ(Cells(512 * 1024, 7), std::vector<float>(v, v + 512 * 1024));
}

INSTANTIATE_TEST_SUITE_P(BothConventions, DescribeTest, testing::Bool());

}  // namespace
}  // namespace scindor
