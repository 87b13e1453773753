#include "harfile/value_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "env/fake_env.h"
#include "harfile/describe.h"
#include "harfile/labels.h"
#include "harfile/testutil_har.h"
#include "harfile/testutil_maker.h"
#include "lheyfile/testutil.h"

namespace scindor {
namespace {

// A header's values as bits, in the cells' order (dimension 1 fastest).
using Cells = std::vector<std::uint32_t>;

std::vector<SetSpec> Dims(const std::vector<std::int32_t>& sizes) {
  std::vector<SetSpec> d;
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    d.push_back({"S" + std::to_string(k + 1), {}, sizes[k]});
  }
  return d;
}

// n values, every every-th of them not zero (every 0: none).
std::vector<float> Values(std::int64_t n, int every) {
  std::vector<float> v(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    if (every > 0 && i % every == 0) {
      v[static_cast<std::size_t>(i)] = 0.5f + static_cast<float>(i);
    }
  }
  return v;
}

// The test's file: the header under test, HEAD, then LAST, which the tests
// read between two windows to move the file.
struct Layout {
  const char* what;
  std::function<Bytes(bool IsFujitsu)> make;
  bool held_whole;
  bool integers;
};

// A file written by the program's writer, framed in the convention asked.
Bytes Written(HarMaker& maker, bool IsFujitsu) {
  maker.Real("LAST", "last", Dims({2}), {1, 2});
  FakeEnv scratch;  // where the writer writes it
  maker.WriteTo(scratch, "w.har");
  std::vector<Bytes> records;
  const Bytes file = scratch.GetFile("w.har");
  EXPECT_TRUE(SplitRecords(file, true, records));
  RecordBuilder b(IsFujitsu);
  for (const Bytes& r : records) b.Record(r);
  return b.bytes();
}

HarBuilder& Last(HarBuilder& b) {
  return b.HeaderFull("LAST", "RL", "last", {2, 1, 1, 1, 1, 1, 1}, {1, 2});
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

const Layout kLayouts[] = {
    {"full, one record, non-finite values",
     [](bool fj) {
       HarBuilder b(fj);
       b.HeaderFull("HEAD", "RL", "odd values", {3, 2, 1, 1, 1, 1, 1},
                    {1.5f, kNaN, -0.0f, kInf, -kInf, 3e-45f});
       return Last(b).bytes();
     },
     false, false},
    // 70 columns of 100 in a record: three records of 7000, 7000, 6000.
    {"full, over many records",
     [](bool fj) {
       HarMaker m;
       m.Real("HEAD", "full", Dims({100, 200}), Values(20000, 1));
       return Written(m, fj);
     },
     false, false},
    // Dimension 1 cut: blocks of 7000 and 3000 for each of 2 columns.
    {"full, a column over two records",
     [](bool fj) {
       HarMaker m;
       m.Real("HEAD", "full", Dims({10000, 2}), Values(20000, 1));
       return Written(m, fj);
     },
     false, false},
    {"full, blocks out of order",
     [](bool fj) {
       HarBuilder b(fj);
       b.Name("HEAD").Desc("RL", "FULL", "back", {7, 4, 1, 1, 1, 1, 1, 1});
       b.DimRecord(5, {4, 1, 1, 1, 1, 1, 1});
       b.PointerRecord(4, {3, 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
       b.FullData(3, {3, 4});
       b.PointerRecord(2, {1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
       b.FullData(1, {1, 2});
       return Last(b).bytes();
     },
     true, false},
    // Rows 1..2 of both columns, then rows 3..4: no block is one run.
    {"full, blocks across the columns",
     [](bool fj) {
       HarBuilder b(fj);
       b.Name("HEAD").Desc("RL", "FULL", "across", {7, 4, 2, 1, 1, 1, 1, 1});
       b.DimRecord(5, {4, 2, 1, 1, 1, 1, 1});
       b.PointerRecord(4, {1, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
       b.FullData(3, {1, 2, 5, 6});
       b.PointerRecord(2, {3, 4, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
       b.FullData(1, {3, 4, 7, 8});
       return Last(b).bytes();
     },
     true, false},
    // 4667 entries in records of 2333, 2333 and 1.
    {"sparse in order, over many records",
     [](bool fj) {
       HarMaker m;
       m.Real("HEAD", "sparse", Dims({100, 140}), Values(14000, 3));
       return Written(m, fj);
     },
     false, false},
    {"sparse in order, zero and non-finite entries, cells after the last",
     [](bool fj) {
       HarBuilder b(fj);
       b.Name("HEAD").Desc("RL", "SPSE", "odd", {7, 40, 1, 1, 1, 1, 1, 1});
       b.SparseStart(4, 4, 4)
           .SparseRecord(2, 4, {1, 3}, {0.0f, kNaN})
           .SparseRecord(1, 4, {4, 30}, {-0.0f, 7.25f});
       return Last(b).bytes();
     },
     false, false},
    {"sparse, entries out of order",
     [](bool fj) {
       HarBuilder b(fj);
       b.Name("HEAD").Desc("RL", "SPSE", "back", {7, 40, 1, 1, 1, 1, 1, 1});
       b.SparseStart(3, 4, 4)
           .SparseRecord(2, 3, {5, 20}, {1, 2})
           .SparseRecord(1, 3, {9}, {3});
       return Last(b).bytes();
     },
     true, false},
    {"sparse, a position given twice",
     [](bool fj) {
       HarBuilder b(fj);
       b.Name("HEAD").Desc("RL", "SPSE", "twice", {7, 40, 1, 1, 1, 1, 1, 1});
       b.SparseStart(2, 4, 4).SparseRecord(1, 2, {5, 5}, {1, 2});
       return Last(b).bytes();
     },
     true, false},
    // 70 columns of 100 a record: 7000, 7000, 1000.
    {"integers, over many records",
     [](bool fj) {
       std::vector<std::int32_t> v(15000);
       for (std::size_t i = 0; i < v.size(); ++i) {
         v[i] = static_cast<std::int32_t>(i * 7919 % 100003) - 50000;
       }
       HarMaker m;
       m.Ints("HEAD", "ints", 100, 150, v);
       return Written(m, fj);
     },
     false, true},
    {"integers, part columns in order",
     [](bool fj) {
       HarBuilder b(fj);
       b.Name("HEAD").Desc("2I", "FULL", "parts", {2, 3, 2});
       b.IntBlock(3, 3, 2, 1, 2, 1, 1, {1, 2})
           .IntBlock(2, 3, 2, 3, 3, 1, 1, {3})
           .IntBlock(1, 3, 2, 1, 3, 2, 2, {4, 5, 6});
       return Last(b).bytes();
     },
     false, true},
    {"integers, columns out of order",
     [](bool fj) {
       HarBuilder b(fj);
       b.Name("HEAD").Desc("2I", "FULL", "back", {2, 2, 2});
       b.IntBlock(2, 2, 2, 1, 2, 2, 2, {3, 4})
           .IntBlock(1, 2, 2, 1, 2, 1, 1, {1, 2});
       return Last(b).bytes();
     },
     true, true},
    {"doubles",
     [](bool fj) {
       HarBuilder b(fj);
       b.HeaderFull("HEAD", "DL", "doubles", {3, 1, 1, 1, 1, 1, 1},
                    {1.25f, -2, 1e30f});
       return Last(b).bytes();
     },
     true, false},
    {"V3 reals",
     [](bool fj) {
       V3Spec v3{.type = "rl", .dims = {2, 3}, .long_name = "v3"};
       HarBuilder b(fj);
       b.V3Head("HEAD", v3).V3Start().V3Sizes({2, 3});
       b.V3Data(2, {1, 0}).V3Data(1, {0, 0, 0, 6});
       return Last(b).bytes();
     },
     true, false},
    {"V3 integers",
     [](bool fj) {
       V3Spec v3{.type = "il", .dims = {2, 3}, .long_name = "v3"};
       HarBuilder b(fj);
       b.V3Head("HEAD", v3).V3Start().V3Sizes({2, 3});
       b.V3DataInt(1, {1, 2, 3, 4, 5, 6});
       return Last(b).bytes();
     },
     true, true},
    {"2R matrix",
     [](bool fj) {
       HarBuilder b(fj);
       b.Name("HEAD").Desc("2R", "FULL", "matrix", {2, 2, 3});
       b.RealBlock2R(1, 2, 3, 1, 2, 1, 3, {1, 2, 3, 4, 5, 6});
       return Last(b).bytes();
     },
     true, false},
    {"empty",
     [](bool fj) {
       HarMaker m;
       m.Real("HEAD", "empty", Dims({50, 0}), {});
       return Written(m, fj);
     },
     false, false},
};

// Windows of one value, a few, a full record's 7000 and a sparse record's
// 2333 entries either side, and the whole header (0).
const std::int64_t kWindows[] = {1, 7, 2332, 2333, 2334, 6999, 7000, 7001, 0};

class HeaderValueStreamTest
    : public testing::TestWithParam<std::tuple<Layout, bool>> {
 protected:
  const Layout& layout() const { return std::get<0>(GetParam()); }

  // Opens the test's file (bytes: the layout's) and finds HEAD and LAST.
  void OpenFile(const Bytes& bytes) {
    env_.SetFile("in.har", bytes);
    std::string msg;
    ASSERT_TRUE(OpenHarFile("in.har", har_, msg, env_)) << msg;
    int at = -1;
    ASSERT_TRUE(FindHeader(har_, "HEAD", at, msg)) << msg;
    ASSERT_GE(at, 0);
    head_ = static_cast<std::size_t>(at);
    ASSERT_TRUE(FindHeader(har_, "LAST", at, msg)) << msg;
    ASSERT_GE(at, 0);
    last_ = static_cast<std::size_t>(at);
  }

  // HEAD's values as LoadHeaderValues gives them, in the cells' order
  // its description's dimensions give (harfile/labels.h).
  void Reference(Cells& cells, bool& integers) {
    std::unique_ptr<THeadRecz> loaded;
    std::string msg;
    ASSERT_TRUE(LoadHeaderValues(har_, head_, loaded, msg)) << msg;
    const std::vector<DimInfo> dims = HeaderDims(*har_.headers[head_].head);
    integers = loaded->IntMat.has_value();
    cells.clear();
    std::vector<std::int32_t> pos(dims.size(), 0);
    for (std::int64_t c = 0; c < CellCount(dims); ++c) {
      std::int64_t at = 0;
      for (std::size_t d = 0; d < dims.size(); ++d) {
        at += pos[d] * dims[d].stride;
      }
      cells.push_back(
          integers ? std::bit_cast<std::uint32_t>(loaded->IntMat->data.at(at))
                   : std::bit_cast<std::uint32_t>(loaded->HeadMat.Data()[at]));
      for (std::size_t d = 0; d < dims.size(); ++d) {
        if (++pos[d] < dims[d].size) break;
        pos[d] = 0;
      }
    }
  }

  // Reads n values at the stream's position, appending their bits.
  bool ReadInto(HeaderValueStream& s, std::int64_t n, Cells& got,
                std::string& msg) {
    bool ok = true;
    if (s.integers()) {
      std::vector<std::int32_t> w(static_cast<std::size_t>(n));
      ok = s.Read(w, msg);
      for (std::int32_t v : w) got.push_back(std::bit_cast<std::uint32_t>(v));
    } else {
      std::vector<float> w(static_cast<std::size_t>(n));
      ok = s.Read(w, msg);
      for (float v : w) got.push_back(std::bit_cast<std::uint32_t>(v));
    }
    return ok;
  }

  // Another reader of the file between two windows: LAST loaded.
  void MoveFile() {
    std::unique_ptr<THeadRecz> loaded;
    std::string msg;
    ASSERT_TRUE(LoadHeaderValues(har_, last_, loaded, msg)) << msg;
  }

  FakeEnv env_;
  HarDescriptions har_;
  std::size_t head_ = 0;
  std::size_t last_ = 0;
};

// Every window gives LoadHeaderValues's values bit for bit, in both
// conventions, with the file used by another reader between windows.
TEST_P(HeaderValueStreamTest, WindowsGiveTheWholeReadersValues) {
  ASSERT_NO_FATAL_FAILURE(OpenFile(layout().make(std::get<1>(GetParam()))));
  Cells want;
  bool integers = false;
  ASSERT_NO_FATAL_FAILURE(Reference(want, integers));
  const auto size = static_cast<std::int64_t>(want.size());
  for (std::int64_t window : kWindows) {
    SCOPED_TRACE("window " + std::to_string(window));
    const std::int64_t w =
        window > 0 ? window : std::max<std::int64_t>(size, 1);
    HeaderValueStream s;
    std::string msg;
    ASSERT_TRUE(s.Open(har_, head_, msg)) << msg;
    EXPECT_EQ(layout().held_whole, s.held_whole());
    EXPECT_EQ(layout().integers, s.integers());
    EXPECT_EQ(integers, s.integers());
    ASSERT_EQ(size, s.size());
    Cells got;
    while (s.position() < size) {
      const std::int64_t n = std::min(w, size - s.position());
      ASSERT_TRUE(ReadInto(s, n, got, msg)) << msg;
      ASSERT_NO_FATAL_FAILURE(MoveFile());
    }
    EXPECT_EQ(size, s.position());
    EXPECT_TRUE(want == got);
  }
}

// Passing over stretches of every length leaves the stream where a read
// would, and Rewind starts it again from the first cell.
TEST_P(HeaderValueStreamTest, SkipAndRewind) {
  ASSERT_NO_FATAL_FAILURE(OpenFile(layout().make(std::get<1>(GetParam()))));
  Cells want;
  bool integers = false;
  ASSERT_NO_FATAL_FAILURE(Reference(want, integers));
  const auto size = static_cast<std::int64_t>(want.size());
  HeaderValueStream s;
  std::string msg;
  ASSERT_TRUE(s.Open(har_, head_, msg)) << msg;
  for (std::int64_t window : kWindows) {
    SCOPED_TRACE("window " + std::to_string(window));
    const std::int64_t w =
        window > 0 ? window : std::max<std::int64_t>(size, 1);
    // Skip w, read w, skip w, ...; then read from the start whole.
    ASSERT_TRUE(s.Rewind(msg)) << msg;
    EXPECT_EQ(0, s.position());
    Cells got;
    Cells expected;
    for (bool skip = true; s.position() < size; skip = !skip) {
      const std::int64_t at = s.position();
      const std::int64_t n = std::min(w, size - at);
      if (skip) {
        ASSERT_TRUE(s.Skip(n, msg)) << msg;
      } else {
        ASSERT_TRUE(ReadInto(s, n, got, msg)) << msg;
        expected.insert(expected.end(), want.begin() + at,
                        want.begin() + at + n);
      }
      ASSERT_EQ(at + n, s.position());
      ASSERT_NO_FATAL_FAILURE(MoveFile());
    }
    EXPECT_TRUE(expected == got);
    ASSERT_TRUE(s.Rewind(msg)) << msg;
    got.clear();
    ASSERT_TRUE(ReadInto(s, size, got, msg)) << msg;
    EXPECT_TRUE(want == got);
  }
  // Nothing is read or passed over beyond the last cell.
  EXPECT_FALSE(s.Skip(1, msg));
  EXPECT_FALSE(ReadInto(s, 1, want, msg));
}

// A file cut short inside the values fails on opening, naming the file,
// with the message LoadHeaderValues gives: the same check of every record
// under the stream's bracket, or, for integers, LoadHeaderValues's own
// failure passed on.
TEST(HeaderValueStream, ValuesCutShortFailAsTheWholeReaderFails) {
  struct Case {
    int layout;             // in kLayouts
    std::int64_t from_end;  // bytes cut from the end of HEAD's values on
    bool via_load;          // the failure is LoadHeaderValues's own
  };
  const Case cases[] = {
      {1, 1, false},      // inside the last record's trailing marker
      {1, 6000, false},   // inside the last data record
      {1, 24050, false},  // inside the pointer record before it
      {5, 10, false},     // inside the last sparse record
      {5, 20000, false},  // inside the first one
      {9, 3, true},       // integers: inside the last block's marker
      {9, 30000, true},   // inside the block before it
  };
  for (const Case& c : cases) {
    for (bool fj : {true, false}) {
      SCOPED_TRACE(std::string(kLayouts[c.layout].what) + ", " +
                   std::to_string(c.from_end) + (fj ? " Fujitsu" : " Lahey"));
      FakeEnv env;
      Bytes file = kLayouts[c.layout].make(fj);
      std::string msg;
      std::int64_t end = 0;
      {
        env.SetFile("in.har", file);
        HarDescriptions har;
        ASSERT_TRUE(ReadHarDescriptions("in.har", har, msg, env)) << msg;
        const HeaderEntry& last = har.headers.back();
        ASSERT_EQ("LAST", last.name);
        // HEAD's values end where LAST's name record begins.
        end = last.details_at -
              static_cast<std::int64_t>(
                  RecordBuilder::LeadingMarker(fj, 4).size() + 4 +
                  RecordBuilder::TrailingMarker(fj, 4).size());
      }
      file.resize(static_cast<std::size_t>(end - c.from_end));
      env.SetFile("in.har", file);
      HarDescriptions har;
      int at = -1;
      ASSERT_TRUE(OpenHarFile("in.har", har, msg, env)) << msg;
      ASSERT_TRUE(FindHeader(har, "HEAD", at, msg)) << msg;
      std::unique_ptr<THeadRecz> loaded;
      std::string load_msg;
      ASSERT_FALSE(LoadHeaderValues(har, static_cast<std::size_t>(at), loaded,
                                    load_msg));
      std::string want = load_msg;
      const std::string load = " [LoadHeaderValues]";
      if (!c.via_load) {
        ASSERT_TRUE(want.ends_with(load)) << want;
        want.resize(want.size() - load.size());
      }
      want += " [HeaderValueStream]";
      HeaderValueStream s;
      EXPECT_FALSE(s.Open(har, static_cast<std::size_t>(at), msg));
      EXPECT_EQ(want, msg);
      EXPECT_TRUE(msg.starts_with("in.har: ")) << msg;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, HeaderValueStreamTest,
    testing::Combine(testing::ValuesIn(kLayouts), testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<Layout, bool>>& info) {
      std::string name;
      for (const char* c = std::get<0>(info.param).what; *c != '\0'; ++c) {
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      }
      return name + (std::get<1>(info.param) ? "_Fujitsu" : "_Lahey");
    });

}  // namespace
}  // namespace scindor
