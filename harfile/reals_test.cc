/*
 * Checks how real-number payloads are written to and read from HAR files, using files that live in
 * a FakeEnv. Writer tests fill a THeadRecz, run one writer on a fresh file, split the bytes into
 * records and compare sizes, countdown numbers and values field by field. Reader tests build the
 * bytes with HarBuilder, step past the name record with OpenPastName and then call a reader, so a
 * second read of the same payload has to go back first. Refusals are compared as whole messages,
 * including the bracketed function names added on the way out, so rewording one in the library
 * breaks a test here.
 */
#include "harfile/reals.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "env/fake_env.h"
#include "env/kernels.h"
#include "harfile/reals_parts.h"
#include "harfile/redetails.h"
#include "harfile/testutil_har.h"
#include "harfile/values.h"
#include "lheyfile/lheyfile.h"
#include "newdim/memstat.h"

namespace scindor {
namespace {

using Dims7 = std::array<std::int32_t, 7>;  // file dimensions 1..7

// Results come back through references because gtest's ASSERT macros need a function returning
// void. IsFujitsu goes in as the caller's expectation and is handed by reference to OpenLaheyFile,
// so callers pass a variable and use it for the calls that follow.
void OpenPastName(FakeEnv& env, const Bytes& bytes, LaheyFile& file,
                  bool& IsFujitsu) {
  env.SetFile("t.har", bytes);
  std::string msg;
  ASSERT_TRUE(OpenLaheyFile(file, "t.har", IsFujitsu, msg, env)) << msg;
  std::string name;
  bool found = false;
  // GetHead reports success and found separately, so both are checked. It leaves the file just
  // after the name record, which is where the payload readers start.
  ASSERT_TRUE(GetHead(file, IsFujitsu, name, found, msg)) << msg;
  ASSERT_TRUE(found);
}

// Back to the start of the header's payload, to read it a second time.
void RewindPastName(LaheyFile& file, bool IsFujitsu) {
  file.f->Seek(IsFujitsu ? 0 : 1);  // an Old Lahey file leads with one byte
  std::string name;
  bool found = false;
  std::string msg;
  // This reads the first name in the file, so the helper suits files whose wanted header comes
  // first. The test with a PAD header in front remembers the position with Tell instead.
  ASSERT_TRUE(GetHead(file, IsFujitsu, name, found, msg)) << msg;
}

// A real header of the given type and file dimensions, without data.
THeadRecz RealHead(const Dims7& d, const std::string& type = "RE") {
  // HeadMat stays empty here, which readers need as their starting point and which the refusal
  // tests use as a header without values.
  THeadRecz h;
  h.Header = "REAL";
  h.LongName = "reals";
  h.HeadType = type;
  h.OrgHeadType = type;
  h.StorageMethod = "FULL";
  h.IsRealData = true;
  // d counts from 0 while file dimensions count from 1; DimSlot gives the place in Dims where file
  // dimension k is kept.
  for (int k = 1; k <= 7; ++k) h.Dims[DimSlot(k)] = d[k - 1];
  // Trailing sizes of 1 are dropped but at least one dimension remains: 3 x 3000 x 2 x 2 gives 4,
  // and seven ones give 1. A 0 stops the loop, so 5 x 0 x 3 gives 3.
  h.OrigNDim = 7;
  while (h.OrigNDim > 1 && d[h.OrigNDim - 1] == 1) --h.OrigNDim;
  return h;
}

// The same with HeadMat allocated and value number i (0-based, dimension 1
// fastest) set to fill(i).
template <class Fill>
THeadRecz RealHeadWith(const Dims7& d, Fill fill,
                       const std::string& type = "RE") {
  THeadRecz h = RealHead(d, type);
  std::string msg;
  FakeEnv env;  // large memory figures: the array is the test's data
  // EXPECT rather than ASSERT, since a function that returns a value cannot use gtest's fatal
  // macros.
  EXPECT_TRUE(AllocMat7(env, h.HeadMat, h.Dims, msg)) << msg;
  float* v = h.HeadMat.Data();
  // An array with a zero dimension has no elements, so fill is not called for it.
  for (std::int64_t i = 0; i < h.HeadMat.NumElements(); ++i) v[i] = fill(i);
  return h;
}

// Writes with fn into a fresh file and returns the records.
template <class Fn>
std::vector<Bytes> WriteRecords(FakeEnv& env, bool fj, Fn fn,
                                std::string& msg) {
  // The file is closed before its bytes are fetched and split. The callback gets the open file,
  // the layout flag and msg, and does its own checks, so a writer's failure is reported where it
  // happens.
  LaheyFile file;
  EXPECT_TRUE(CreateLaheyFile(file, "o.har", fj, msg, env)) << msg;
  fn(file, fj, msg);
  // A message of its own, so closing the file does not overwrite what the writer left in msg for
  // the caller.
  std::string close_msg;
  EXPECT_TRUE(CloseLaheyFile(file, close_msg)) << close_msg;
  std::vector<Bytes> recs;
  EXPECT_TRUE(SplitRecords(env.GetFile("o.har"), fj, recs));
  return recs;
}

// The records of h's sparse payload, New Fujitsu.
std::vector<Bytes> SparseRecords(FakeEnv& env, const THeadRecz& h,
                                 std::string& msg) {
  return WriteRecords(
      env, true,
      [&](LaheyFile& f, bool isf, std::string& m) {
        // WriteRealSparse relies on h.HeadMat.NNZ, so callers count the values first, through
        // DecideSparse or CountNonZeroes, and set StorageMethod to SPSE.
        EXPECT_TRUE(WriteRealSparse(f, h, isf, m)) << m;
      },
      msg);
}

// ---- Full storage: the block arithmetic ---------------------------------

struct Block {
  // Lowest and highest index of file dimensions 1 to 7 in turn, 1-based and inclusive. A high end
  // below the low end marks an empty dimension, as in 1, 0.
  std::array<std::int32_t, 14> ranges;
  // The product of the range lengths: 1..100 by 71..140 is 100 * 70 = 7000.
  std::int32_t nvalues;
};

// One array shape with the blocks the full writer must cut it into, in file order. first_krec is
// the countdown number in the dimension record, 1 + 2 * blocks: three blocks give 7 and eight give
// 17.
struct FullCase {
  std::string name;
  Dims7 dims;
  std::int32_t first_krec;
  std::vector<Block> blocks;
};

// The expected cuts follow from a limit of 7000 values a block, with whole runs kept together. For
// 100 x 200, 70 columns of 100 fill a block exactly, so the columns split 70, 70 and 60.
std::vector<FullCase> FullCases() {
  std::vector<FullCase> cases;
  cases.push_back({"100x200",
                   {100, 200, 1, 1, 1, 1, 1},
                   7,
                   {{{1, 100, 1, 70, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 7000},
                    {{1, 100, 71, 140, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 7000},
                    {{1, 100, 141, 200, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 6000}}});
  // Dimension 1 alone exceeds the limit here, so it is the one that is cut: each column of 10000
  // becomes 7000 + 3000, and columns never share a block. Six blocks give a countdown of 13.
  FullCase c2{"10000x3", {10000, 3, 1, 1, 1, 1, 1}, 13, {}};
  for (int j = 1; j <= 3; ++j) {
    c2.blocks.push_back({{1, 7000, j, j, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 7000});
    c2.blocks.push_back(
        {{7001, 10000, j, j, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 3000});
  }
  cases.push_back(c2);
  // A small array fits in a single block, which still has its pointer record and data record,
  // hence 3.
  cases.push_back({"1000",
                   {1000, 1, 1, 1, 1, 1, 1},
                   3,
                   {{{1, 1000, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 1000}}});
  // An empty array is still written with one block. The zero dimension shows as the range 1..0 and
  // the data record carries no values.
  cases.push_back({"ZeroDimension",
                   {5, 0, 3, 1, 1, 1, 1},
                   3,
                   {{{1, 5, 1, 0, 1, 3, 1, 1, 1, 1, 1, 1, 1, 1}, 0}}});
  // Empty, with sizes whose product would overflow 64 bits were the 0 not
  // taken into account.
  cases.push_back(
      {"EmptyWithHugeSizes",
       {268435454, 268435454, 268435454, 268435454, 268435454, 268435454, 0},
       3,
       {{{1, 268435454, 1, 268435454, 1, 268435454, 1, 268435454, 1, 268435454,
          1, 268435454, 1, 0},
         0}}});
  // Dimensions above KDim are walked one index at a time, the lowest
  // fastest: 3 x 3000 x 2 x 2 cuts dimension 2 (W = 3, 2333 per record).
  FullCase c5{"HigherDims", {3, 3000, 2, 2, 1, 1, 1}, 17, {}};
  // The nesting gives the order of the blocks in the file: (i3, i4) runs (1,1), (2,1), (1,2),
  // (2,2), with two blocks for each pair.
  for (int i4 = 1; i4 <= 2; ++i4) {
    for (int i3 = 1; i3 <= 2; ++i3) {
      // 7000 / 3 rounds down to 2333 columns, or 6999 values; one column more would make 7002.
      c5.blocks.push_back(
          {{1, 3, 1, 2333, i3, i3, i4, i4, 1, 1, 1, 1, 1, 1}, 6999});
      // The remaining columns 2334..3000 are 667, and 667 * 3 = 2001 values.
      c5.blocks.push_back(
          {{1, 3, 2334, 3000, i3, i3, i4, i4, 1, 1, 1, 1, 1, 1}, 2001});
    }
  }
  cases.push_back(c5);
  return cases;
}

// The parameter pairs a shape with the file layout; true stands for New Fujitsu and false for Old
// Lahey.
class WriteFullTest
    : public testing::TestWithParam<std::tuple<FullCase, bool>> {};

// Writes one shape, checks the records against the table and then reads the same bytes back, so
// writer and reader are tested against each other as well as against the expected layout.
TEST_P(WriteFullTest, BlocksAndKrecAndValuesReadBack) {
  const auto& [c, fj] = GetParam();
  FakeEnv env;
  // Value i is i + 0.25, so a misplaced value shows up. The largest shape has 36000 values, well
  // inside what a float holds exactly with a quarter, so the running sum below does not drift.
  THeadRecz h = RealHeadWith(
      c.dims, [](std::int64_t i) { return static_cast<float>(i) + 0.25f; });
  std::string msg;
  auto recs = WriteRecords(
      env, fj,
      [&](LaheyFile& f, bool isf, std::string& m) {
        EXPECT_TRUE(WriteV1RealFull(f, h, isf, m)) << m;
      },
      msg);
  // One dimension record, then a pointer record and a data record for each block.
  ASSERT_EQ(1 + 2 * c.blocks.size(), recs.size());
  // 40 bytes are 4 leading bytes, the countdown, the number of dimensions and seven sizes: 4 + 4 +
  // 4 + 28.
  EXPECT_EQ(40u, recs[0].size());
  EXPECT_EQ(c.first_krec, PayloadI32(recs[0], 4));
  EXPECT_EQ(7, PayloadI32(recs[0], 8));
  for (int k = 0; k < 7; ++k)
    EXPECT_EQ(c.dims[k], PayloadI32(recs[0], 12 + 4 * k));
  // The countdown drops by one with each record and must reach 1 at the last. For 100 x 200 the
  // dimension record has 7, the pointers 6, 4 and 2, and the data records 5, 3 and 1.
  std::int32_t krec = c.first_krec;
  float next = 0.25f;
  for (std::size_t b = 0; b < c.blocks.size(); ++b) {
    SCOPED_TRACE("block " + std::to_string(b));
    const Bytes& ptr = recs[1 + 2 * b];
    const Bytes& dat = recs[2 + 2 * b];
    // 4 leading bytes, the countdown and 14 range ends: 8 + 56 = 64. The size is asserted before
    // the fields at those offsets are read.
    ASSERT_EQ(64u, ptr.size());
    EXPECT_EQ(--krec, PayloadI32(ptr, 4));
    for (int k = 0; k < 14; ++k) {
      EXPECT_EQ(c.blocks[b].ranges[k], PayloadI32(ptr, 8 + 4 * k)) << k;
    }
    EXPECT_EQ(--krec, PayloadI32(dat, 4));
    // Values start at byte 8, after the leading bytes and the countdown, so 7000 singles make a
    // record of 28008 bytes.
    ASSERT_EQ(8u + 4u * c.blocks[b].nvalues, dat.size());
    // Blocks follow the slab order, so every value is the next one.
    for (std::int32_t j = 0; j < c.blocks[b].nvalues; ++j) {
      ASSERT_EQ(next, DecodeF32(dat.data() + 8 + 4 * j));
      next += 1.0f;
    }
  }
  // A table entry whose first_krec does not fit its number of blocks would fail here.
  EXPECT_EQ(1, krec);

  // And the reader puts every value back in place.
  LaheyFile file;
  // A copy that can change, because the open helper takes the flag by non-const reference while
  // the parameter is const.
  bool IsFujitsu = fj;
  // WriteV1RealFull writes just the payload, so a name record is put in front to make a file the
  // reader helpers can open.
  const Bytes file_bytes = HarBuilder(fj).Name("REAL").bytes();
  Bytes all = file_bytes;
  const Bytes& written = env.GetFile("o.har");
  // The bytes from the builder already start with Old Lahey's single lead byte. The one in the
  // written file is skipped, or it would sit between two records.
  all.insert(all.end(), written.begin() + (fj ? 0 : 1), written.end());
  OpenPastName(env, all, file, IsFujitsu);
  // Starts with the sizes alone; GetRLData has to supply the array that DiffHeads compares.
  THeadRecz back = RealHead(c.dims);
  ASSERT_TRUE(GetRLData(file, back, IsFujitsu, msg)) << msg;
  EXPECT_EQ("", DiffHeads(h, back));
}

// Six shapes times two layouts make twelve tests.
INSTANTIATE_TEST_SUITE_P(All, WriteFullTest,
                         testing::Combine(testing::ValuesIn(FullCases()),
                                          testing::Bool()),
                         [](const auto& info) {
                           // gtest test names must be unique and free of punctuation, so the
                           // layout is added as a plain word, as in 100x200Fujitsu.
                           return std::get<0>(info.param).name +
                                  (std::get<1>(info.param) ? "Fujitsu"
                                                           : "Lahey");
                         });

// Three headers the full writer must turn down: a double type, a storage method other than FULL,
// and header sizes that disagree with the allocated array.
TEST(WriteV1RealFull, Refusals) {
  FakeEnv env;
  THeadRecz dbl = RealHeadWith(
      {2, 1, 1, 1, 1, 1, 1}, [](auto) { return 1.0f; }, "DE");
  THeadRecz spse =
      RealHeadWith({2, 1, 1, 1, 1, 1, 1}, [](auto) { return 1.0f; });
  spse.StorageMethod = "SPSE";
  THeadRecz mismatch =
      RealHeadWith({2, 3, 1, 1, 1, 1, 1}, [](auto) { return 1.0f; });
  mismatch.Dims[DimSlot(2)] = 4;  // header sizes no longer those of the slab
  struct Case {
    const THeadRecz* h;
    std::string want;
  };
  const Case cases[] = {
      {&dbl, "WriteDouble not expected here [WriteV1RealFull]"},
      {&spse, "Unexpected Storage Method: \"SPSE\" [WriteV1RealFull]"},
      {&mismatch,
       "HeadMat sizes (2*3*1*1*1*1*1) differ from header sizes (2*4*1*1*1*1*1) [WriteV1RealFull]"},
  };
  for (const Case& c : cases) {
    // A fresh file for each case, so a refusal cannot depend on what an earlier one wrote.
    LaheyFile file;
    std::string msg;
    ASSERT_TRUE(CreateLaheyFile(file, "o.har", true, msg, env));
    EXPECT_FALSE(WriteV1RealFull(file, *c.h, true, msg));
    EXPECT_EQ(c.want, msg);
  }
}

// ---- Sparse storage -----------------------------------------------------

struct SparseCase {
  // Number of non-zeros and how many go into each record, at most 2333. 4666 fills two records
  // exactly and must not lead to an empty third; 4667 adds a record of one; 0 still gives one
  // record with no entries.
  std::int32_t nnz;
  std::vector<std::int32_t> per_record;
};

// Checks the sparse layout for singles and doubles. The split is the same for both types, so the
// limit counts entries and not bytes.
TEST(WriteRealSparse, RecordsOf2333) {
  const SparseCase cases[] = {
      {4666, {2333, 2333}}, {4667, {2333, 2333, 1}}, {5, {5}}, {0, {0}}};
  for (const auto& c : cases) {
    for (const std::string type : {"RE", "DE"}) {
      SCOPED_TRACE(std::to_string(c.nnz) + " " + type);
      FakeEnv env;
      // Non-zeros at every third position, so positions are not dense.
      const std::int32_t n = 3 * std::max(c.nnz, 1);
      // Non-zeros sit at i = 1, 4, 7 and so on, each holding i * 0.5. With nnz 0 the array has
      // three zeros, because n is kept at 3 or more.
      THeadRecz h = RealHeadWith(
          {n, 1, 1, 1, 1, 1, 1},
          [&](std::int64_t i) {
            return (i % 3 == 1 && i / 3 < c.nnz) ? static_cast<float>(i) * 0.5f
                                                 : 0.0f;
          },
          type);
      std::string msg;
      bool sparse = false;
      // DecideSparse also counts: it leaves the number of non-zeros in h.HeadMat.NNZ, which the
      // writer needs. About a third of the values are non-zero here, few enough for the default
      // options to choose sparse.
      ASSERT_TRUE(DecideSparse(h, sparse, WriteOptions(), msg)) << msg;
      EXPECT_TRUE(sparse);
      EXPECT_EQ(c.nnz, h.HeadMat.NNZ);
      // The decision does not replace this step: WriteRealSparse refuses a header whose
      // StorageMethod is still FULL.
      h.StorageMethod = "SPSE";
      auto recs = SparseRecords(env, h, msg);
      const std::int32_t size = type == "DE" ? 8 : 4;
      ASSERT_EQ(1 + c.per_record.size(), recs.size());
      // 16 bytes of fixed fields (4 leading bytes, the number of non-zeros, the integer size and
      // the real size) followed by 80 blanks.
      ASSERT_EQ(96u, recs[0].size());
      EXPECT_EQ(c.nnz, PayloadI32(recs[0], 4));
      EXPECT_EQ(4, PayloadI32(recs[0], 8));
      EXPECT_EQ(size, PayloadI32(recs[0], 12));
      EXPECT_EQ(Bytes(80, ' '), Bytes(recs[0].begin() + 16, recs[0].end()));
      std::int32_t seen = 0;
      for (std::size_t r = 0; r < c.per_record.size(); ++r) {
        const Bytes& rec = recs[1 + r];
        const std::int32_t nhere = c.per_record[r];
        // The countdown tells how many records are left, this one included: 4667 non-zeros give 3,
        // 2, 1.
        EXPECT_EQ(static_cast<std::int32_t>(c.per_record.size() - r),
                  PayloadI32(rec, 4));
        EXPECT_EQ(c.nnz, PayloadI32(rec, 8));
        ASSERT_EQ(nhere, PayloadI32(rec, 12));
        // Each entry takes a 4-byte position and a value. A full record of singles is 16 + 8 *
        // 2333 = 18680 bytes, one of doubles 16 + 12 * 2333 = 28012.
        ASSERT_EQ(16u + (4u + size) * nhere, rec.size());
        // seen runs on across records while e starts again, so the first entry of the second
        // record (seen = 2333) must have position 7001.
        for (std::int32_t e = 0; e < nhere; ++e, ++seen) {
          const std::int32_t pos = PayloadI32(rec, 16 + 4 * e);
          ASSERT_EQ(3 * seen + 2, pos);  // 1-based position of value 3k+1
          // All positions of a record come before its values, so value e lies past nhere positions
          // of 4 bytes.
          const std::uint8_t* v = rec.data() + 16 + 4 * nhere + size * e;
          const double value = size == 8 ? DecodeF64(v) : DecodeF32(v);
          // pos - 1 is the index the fill function was given, so position 5 must hold 4 * 0.5 = 2.
          ASSERT_EQ((pos - 1) * 0.5, value);
        }
      }
      EXPECT_EQ(c.nnz, seen);
    }
  }
}

// Zeros are passed over in groups: a non-zero at either edge of a group, in
// a short tail, or alone in a long array is still written, and -0.0 and a
// NaN (which no reader lets into memory) count as zeros, as when counted.
TEST(WriteRealSparse, RunsOfZerosLoseNoValue) {
  // Lengths on both sides of 16 and 32, plus one long enough to have several groups and a tail.
  for (const std::int32_t n : {1, 15, 16, 17, 31, 32, 33, 100}) {
    SCOPED_TRACE(n);
    FakeEnv env;
    // 1-based positions: group edges, the first value after a group of
    // zeros, the last value.
    std::set<std::int32_t> at = {1, 16, 17, 32, 49, n};
    std::vector<std::int32_t> want;
    for (const std::int32_t p : at) {
      if (p <= n) want.push_back(p);
    }
    THeadRecz h = RealHeadWith({n, 1, 1, 1, 1, 1, 1}, [&](std::int64_t i) {
      for (const std::int32_t p : want) {
        if (p == i + 1) return static_cast<float>(i) + 0.25f;
      }
      // Index 40 exists only in the longest array and is not one of the wanted positions, so a NaN
      // treated as a value would add position 41 to the result.
      if (i == 40) return std::numeric_limits<float>::quiet_NaN();
      return i % 5 == 2 ? -0.0f : 0.0f;
    });
    std::string msg;
    // Counts directly instead of asking DecideSparse, because short arrays are made up mostly of
    // non-zeros and the test needs the sparse writer in any case.
    ASSERT_TRUE(CountNonZeroes(h.HeadMat, msg)) << msg;
    h.StorageMethod = "SPSE";
    auto recs = SparseRecords(env, h, msg);
    // The start record and one data record; six entries at most are far below the limit.
    ASSERT_EQ(2u, recs.size());
    const std::int32_t nhere = PayloadI32(recs[1], 12);
    std::vector<std::int32_t> got;
    for (std::int32_t e = 0; e < nhere; ++e) {
      got.push_back(PayloadI32(recs[1], 16 + 4 * e));
      // Each value encodes its own index, so this catches a value paired with the wrong position
      // even when the positions themselves are right.
      EXPECT_EQ(static_cast<float>(got.back() - 1) + 0.25f,
                DecodeF32(recs[1].data() + 16 + 4 * nhere + 4 * e));
    }
    EXPECT_EQ(want, got);
  }
}

// A header read sparse is counted before it is written sparse; a giver
// whose count of non-zero values disagrees with its values is refused by
// the sparse writer that follows, whichever way it errs, rather than
// trusted.
TEST(WriteSparseGiven, MiscountedValuesAreRefusedNotLost) {
  FakeEnv env;
  // With -1 the giver claims one non-zero and hands over two; with +1 it claims three. The first
  // is noticed when a value exceeds the count, the second when the values run out.
  for (const std::int64_t lie : {-1, 1}) {
    SCOPED_TRACE(lie);
    // A giver asks the sink for room, fills it and then reports how many values it wrote and how
    // many are non-zero. All ten cells are set here, so nothing depends on what the room held
    // before.
    const ValueGiver giver = [lie](ValueSink& sink, std::string& m) {
      float* room = sink.Room(10);
      std::fill(room, room + 10, 0.0f);
      room[3] = 2.0f;
      room[7] = -1.0f;
      return sink.Took(10, 2 + lie, m);
    };
    LaheyFile file;
    std::string msg;
    ASSERT_TRUE(CreateLaheyFile(file, "o.har", true, msg, env));
    // The same wrong number is passed as the total and reported to Took, so the two counts agree
    // with each other and only the values themselves can reveal the error.
    EXPECT_FALSE(reals::WriteSparseGiven(file, 2 + lie, true, giver, msg));
    EXPECT_EQ(lie < 0 ? "More than NNZ=1 non-zero values found"
                      : "RealsToWrite=2<>ElmsLastBlock=3",
              msg);
  }
}

TEST(WriteRealSparse, ValuesBeyondTheCountAreRefusedNotDropped) {
  FakeEnv env;
  THeadRecz h =
      RealHeadWith({2334, 1, 1, 1, 1, 1, 1}, [](auto) { return 2.0f; });
  h.StorageMethod = "SPSE";
  // Value 2334 is the first that would need a second record, so a writer that stopped once the
  // counted records were full would lose it without a word.
  h.HeadMat.NNZ = 2333;  // a stale count: one record's worth
  LaheyFile file;
  std::string msg;
  ASSERT_TRUE(CreateLaheyFile(file, "o.har", true, msg, env));
  EXPECT_FALSE(WriteRealSparse(file, h, true, msg));
  EXPECT_EQ("More than NNZ=2333 non-zero values found [WriteRealSparse]", msg);
}

// Sparse storage takes neither a header still marked FULL nor a 2R header, even when that one is
// marked SPSE.
TEST(WriteRealSparse, Refusals) {
  FakeEnv env;
  THeadRecz full =
      RealHeadWith({2, 1, 1, 1, 1, 1, 1}, [](auto) { return 1.0f; });
  THeadRecz other = RealHeadWith(
      {2, 1, 1, 1, 1, 1, 1}, [](auto) { return 1.0f; }, "2R");
  other.StorageMethod = "SPSE";
  struct Case {
    const THeadRecz* h;
    std::string want;
  };
  const Case cases[] = {
      {&full, "Unexpected Storage Method: \"FULL\" [WriteRealSparse]"},
      {&other, "Unexpected Header Type : \"2R\" [WriteRealSparse]"},
  };
  for (const Case& c : cases) {
    LaheyFile file;
    std::string msg;
    ASSERT_TRUE(CreateLaheyFile(file, "o.har", true, msg, env));
    EXPECT_FALSE(WriteRealSparse(file, *c.h, true, msg));
    EXPECT_EQ(c.want, msg);
  }
}

// ---- The storage decision ----------------------------------------------

TEST(DecideSparse, ThresholdAndRounding) {
  // Sparse is chosen when 100 minus the rounded percentage of non-zeros is above the threshold.
  // The last case needs a rule of its own: with all ten values non-zero the difference is 0, which
  // is not above a threshold of 0.
  struct Case {
    std::int32_t threshold;
    std::int32_t total;
    std::int32_t nnz;
    bool want;
  };
  const Case cases[] = {
      {60, 100, 40, false},  // 100 - 40 = 60 is not above 60
      {60, 100, 39, true},   // 61 > 60
      {60, 200, 79, false},  // 39.5 % rounds to 40 (a cut would give 39)
      {60, 200, 77, true},   // 38.5 % rounds to 38 (halves to even)
      {60, 10, 0, true},     // all zero: NNZ 0 written sparse
      {60, 0, 0, false},     // nothing to store
      {100, 10, 0, false},   // "UseSparse" false: never sparse
      {0, 10, 10, true},     // threshold 0 or below: always sparse
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.threshold) + " " + std::to_string(c.total) +
                 " " + std::to_string(c.nnz));
    WriteOptions options;
    options.sparse_threshold = c.threshold;
    THeadRecz h =
        RealHeadWith({c.total, 1, 1, 1, 1, 1, 1},
                     [&](std::int64_t i) { return i < c.nnz ? 1.5f : 0.0f; });
    // Starts as the opposite of the wanted answer, so a decision that left the variable untouched
    // would fail.
    bool sparse = !c.want;
    std::string msg;
    EXPECT_TRUE(DecideSparse(h, sparse, options, msg)) << msg;
    EXPECT_EQ(c.want, sparse);
  }
}

// 65536 * 32768 is 2^31, one more than the largest int32. Just the sizes are changed, so the test
// does not have to allocate an array that large.
TEST(DecideSparse, PositionsBeyondInt32AreNeverSparse) {
  THeadRecz h = RealHeadWith({1, 1, 1, 1, 1, 1, 1}, [](auto) { return 0.0f; });
  // The count takes Total from the sizes: 2^31 values need positions beyond
  // the int32 field, so even an all-zero array goes out in full storage.
  h.HeadMat.Dims[6] = 65536;
  h.HeadMat.Dims[7] = 32768;
  // Starts true, so the result shows that DecideSparse actively cleared it.
  bool sparse = true;
  std::string msg;
  EXPECT_TRUE(DecideSparse(h, sparse, WriteOptions(), msg)) << msg;
  EXPECT_FALSE(sparse);
}

// Every way into WriteRLData and the route it takes: held values as they
// are; values on demand streamed when they can come in order, sparse first
// when read sparse and sparse storage can hold the array; loaded otherwise.
TEST(ChooseWriteRoute, RouteOfEachKindOfHeader) {
  // The defaults describe a 10 x 3 array of singles, stored full on file in order and not in
  // memory. Each case names just the properties in which it differs, and what is wrong is shown by
  // the case's label.
  struct Case {
    const char* what;
    std::string type = "RE";
    std::string storage = "FULL";
    bool held = false;
    bool on_file = true;
    bool in_order = true;
    bool v3 = false;
    std::int32_t ndim = 2;
    std::int32_t dim1 = 10;
    std::int32_t threshold = 60;
    WriteRoute want;
  };
  // The first match counts: held values win even though a file source is set as well. A header
  // with neither values nor a source also takes the held route, where the writer then reports that
  // there is no array.
  const Case cases[] = {
      {.what = "held", .held = true, .want = WriteRoute::kHeld},
      {.what = "held, read sparse",
       .storage = "SPSE",
       .held = true,
       .want = WriteRoute::kHeld},
      {.what = "no values, no source",
       .on_file = false,
       .want = WriteRoute::kHeld},
      {.what = "full, in order", .want = WriteRoute::kStreamedFull},
      {.what = "sparse, in order",
       .storage = "SPSE",
       .want = WriteRoute::kStreamedSparseFirst},
      {.what = "sparse, never sparse",
       .storage = "SPSE",
       .threshold = 100,
       .want = WriteRoute::kStreamedFull},
      {.what = "sparse, positions beyond int32",
       .storage = "SPSE",
       .dim1 = std::numeric_limits<std::int32_t>::max(),
       .want = WriteRoute::kStreamedFull},
      {.what = "out of order", .in_order = false, .want = WriteRoute::kLoaded},
      {.what = "V3", .v3 = true, .want = WriteRoute::kLoaded},
      {.what = "doubles", .type = "DE", .want = WriteRoute::kLoaded},
      {.what = "8 dimensions", .ndim = 8, .want = WriteRoute::kLoaded},
      {.what = "always sparse",
       .storage = "SPSE",
       .threshold = 0,
       .want = WriteRoute::kLoaded},
  };
  for (const Case& c : cases) {
    // An array is allocated just for held cases. The case with the largest int32 as dimension 1
    // would otherwise need room for three times that many values.
    THeadRecz h = c.held ? RealHeadWith(
                               {c.dim1, 3, 1, 1, 1, 1, 1},
                               [](auto) { return 1.0f; }, c.type)
                         : RealHead({c.dim1, 3, 1, 1, 1, 1, 1}, c.type);
    h.StorageMethod = c.storage;
    // Replaces the number RealHead worked out from the sizes, which is how a header with 8
    // dimensions can be described with an array of seven sizes.
    h.OrigNDim = c.ndim;
    if (c.on_file) {
      // Describes the source without any file behind it: the route is chosen from these properties
      // alone and nothing is read.
      auto at = std::make_shared<ValuesOnFile>();
      at->type = c.type;
      at->storage = c.storage;
      at->in_order = c.in_order;
      at->v3 = c.v3;
      h.OnFile = at;
    }
    WriteOptions options;
    options.sparse_threshold = c.threshold;
    EXPECT_EQ(c.want, ChooseWriteRoute(h, options)) << c.what;
    // StreamsOnWrite must agree with the route: true for the two streamed routes and false for
    // held or loaded values.
    const bool streams = c.want == WriteRoute::kStreamedFull ||
                         c.want == WriteRoute::kStreamedSparseFirst;
    EXPECT_EQ(streams, StreamsOnWrite(h, options)) << c.what;
  }
}

// The values are all zero, which the default options would store sparse, so a full result shows
// that threshold 100 took effect.
TEST(WriteRLData, UseSparseFalseWritesFullAndRefusesDoubles) {
  FakeEnv env;
  WriteOptions never_sparse;
  never_sparse.sparse_threshold = 100;
  THeadRecz re = RealHeadWith(
      {4, 1, 1, 1, 1, 1, 1}, [](auto) { return 0.0f; }, "RL");
  THeadRecz de = RealHeadWith(
      {4, 1, 1, 1, 1, 1, 1}, [](auto) { return 0.0f; }, "DL");
  LaheyFile file;
  std::string msg;
  ASSERT_TRUE(CreateLaheyFile(file, "o.har", true, msg, env));
  EXPECT_TRUE(WriteRLData(file, re, true, never_sparse, msg)) << msg;
  EXPECT_EQ("FULL", re.StorageMethod);
  // Doubles can be written sparse but the full writer refuses them, so ruling out sparse leaves no
  // way to write this header. The message gains one bracketed name per level, innermost first.
  EXPECT_FALSE(WriteRLData(file, de, true, never_sparse, msg));
  EXPECT_EQ("WriteDouble not expected here [WriteV1RealFull] [WriteRLData]",
            msg);
}

// ---- Header start -------------------------------------------------------

TEST(WriteRealStart, RefusedDetailsGoOutAsRLWithoutThem) {
  FakeEnv env;
  THeadRecz h = RealHeadWith(
      {3, 1, 1, 1, 1, 1, 1}, [](auto) { return 1.0f; }, "RL");
  std::string msg;
  ASSERT_TRUE(TurnRLtoRE(&h, msg)) << msg;  // blank names: details refused
  // One dimension and one actual set dimension, matching the array of three values. What still
  // makes the details invalid for the first write is the blank names.
  h.OrigNDim = 1;
  h.REDetails.AcDim = 1;
  auto recs = WriteRecords(
      env, true,
      [&](LaheyFile& f, bool isf, std::string& m) {
        EXPECT_TRUE(WriteRealStart(f, &h, isf, m)) << m;
      },
      msg);
  // WriteRealStart succeeds and falls back to type RL instead of failing, so the values can still
  // be written when the details cannot.
  ASSERT_EQ(2u, recs.size());  // name and description only
  EXPECT_EQ(112u, recs[1].size());
  EXPECT_EQ('R', recs[1][4]);
  EXPECT_EQ('L', recs[1][5]);

  // With the set names completed the details are valid and follow.
  bool incomplete = false;
  // Completes the names in the same header and writes it again. It now goes out as RE, which shows
  // that the fallback changed the output and not the header.
  FillUnkSetNames(h.REDetails, incomplete, h.Dims);
  recs = WriteRecords(
      env, true,
      [&](LaheyFile& f, bool isf, std::string& m) {
        EXPECT_TRUE(WriteRealStart(f, &h, isf, m)) << m;
      },
      msg);
  // The third record holds the details; the type letters are at bytes 4 and 5 of the description
  // record.
  ASSERT_EQ(3u, recs.size());
  EXPECT_EQ('E', recs[1][5]);
}

TEST(WriteRealStart, Refusals) {
  FakeEnv env;
  THeadRecz no_data = RealHead({3, 1, 1, 1, 1, 1, 1});
  THeadRecz not_real = RealHead({3, 1, 1, 1, 1, 1, 1});
  not_real.IsRealData = false;
  struct Case {
    const THeadRecz* h;
    std::string want;
  };
  // The order of the checks shows here: not_real has no array either, yet the type is what gets
  // reported, so the type is tested before the values.
  const Case cases[] = {
      {nullptr, "Unexpected Nil Pointer [WriteRealStart]"},
      {&not_real, "Not a real type Header [WriteRealStart]"},
      {&no_data, "HeadMat.Root=nil [WriteRealStart]"},
  };
  for (const Case& c : cases) {
    LaheyFile file;
    std::string msg;
    ASSERT_TRUE(CreateLaheyFile(file, "o.har", true, msg, env));
    EXPECT_FALSE(WriteRealStart(file, c.h, true, msg));
    EXPECT_EQ(c.want, msg);
  }
  // Through WriteRLData a header without values reports the same.
  LaheyFile file;
  std::string msg;
  ASSERT_TRUE(CreateLaheyFile(file, "o.har", true, msg, env));
  EXPECT_FALSE(WriteRLData(file, no_data, true, WriteOptions(), msg));
  EXPECT_EQ("HeadMat.Root=nil [WriteRealStart] [WriteRLData]", msg);
}

// ---- Reading full storage ----------------------------------------------

TEST(GetRLData, DoublesAndNonFiniteValues) {
  // Infinity, NaN and doubles too large for a single are replaced by 424242.0 and the read still
  // succeeds. The numbers 3, 2, 1 given to the builder are the record countdown.
  FakeEnv env;
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  LaheyFile file;
  bool fj = true;
  OpenPastName(env,
               HarBuilder(true)
                   .Name("REAL")
                   .DimRecord(3, {4, 1, 1, 1, 1, 1, 1})
                   .PointerRecord(2, {1, 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})
                   .FullDataDbl(1, {1.5, inf, nan, 1e300})
                   .bytes(),
               file, fj);
  THeadRecz h = RealHead({4, 1, 1, 1, 1, 1, 1}, "DE");
  std::string msg;
  ASSERT_TRUE(GetRLData(file, h, fj, msg)) << msg;
  const float* v = h.HeadMat.Data();
  EXPECT_EQ(1.5f, v[0]);
  EXPECT_EQ(424242.0f, v[1]);
  EXPECT_EQ(424242.0f, v[2]);
  EXPECT_EQ(424242.0f, v[3]);  // beyond the single range
}

// Column 3 comes first, then row 2 of columns 1 and 2. The values 2 and 4 must land at indexes 1
// and 3, and row 1 of those columns, which no block covers, must read as 0.
TEST(GetRLData, BlocksInAnyOrderLandInPlace) {
  FakeEnv env;
  // A 2 x 3 array written as two blocks, the second column range first.
  LaheyFile file;
  bool fj = false;
  OpenPastName(env,
               HarBuilder(false)
                   .Name("REAL")
                   .DimRecord(5, {2, 3, 1, 1, 1, 1, 1})
                   .PointerRecord(4, {1, 2, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})
                   .FullData(3, {5, 6})
                   .PointerRecord(2, {2, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})
                   .FullData(1, {2, 4})
                   .bytes(),
               file, fj);
  THeadRecz h = RealHead({2, 3, 1, 1, 1, 1, 1});
  std::string msg;
  ASSERT_TRUE(GetRLData(file, h, fj, msg)) << msg;
  const float* v = h.HeadMat.Data();
  EXPECT_EQ((std::vector<float>{0, 2, 0, 4, 5, 6}),
            std::vector<float>(v, v + 6));
  // Not in the array's order: such values cannot be streamed.
  EXPECT_FALSE(h.TiledValues);
  // The first read used up the payload, so the file goes back before the same records are offered
  // to the streaming reader.
  RewindPastName(file, fj);
  VectorSink sink;
  THeadRecz again = RealHead({2, 3, 1, 1, 1, 1, 1});
  EXPECT_FALSE(StreamRLData(file, again, fj, sink, msg));
  EXPECT_EQ("Values not stored in the order of the array [StreamRLData]", msg);
}

// Values stored in the array's order stream out in that order, a block at
// a time, without an array; the records are checked as when read.
TEST(StreamRLData, BlocksInOrderStreamWithoutAnArray) {
  // The reader hands on one run for each block, here 4 and 2 values. h.HeadMat stays nil
  // throughout, and the infinity is replaced just as when reading into an array.
  FakeEnv env;
  LaheyFile file;
  bool fj = true;
  OpenPastName(env,
               HarBuilder(true)
                   .Name("REAL")
                   .DimRecord(5, {2, 3, 1, 1, 1, 1, 1})
                   .PointerRecord(4, {1, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})
                   .FullData(3, {1, 2, 3, 4})
                   .PointerRecord(2, {1, 2, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})
                   .FullData(1, {5, std::numeric_limits<float>::infinity()})
                   .bytes(),
               file, fj);
  THeadRecz h = RealHead({2, 3, 1, 1, 1, 1, 1});
  VectorSink sink;
  std::string msg;
  ASSERT_TRUE(StreamRLData(file, h, fj, sink, msg)) << msg;
  EXPECT_TRUE(h.TiledValues);
  EXPECT_TRUE(h.HeadMat.IsNil());
  EXPECT_EQ((std::vector<float>{1, 2, 3, 4, 5, 424242.0f}), sink.values);
  EXPECT_EQ((std::vector<std::size_t>{4, 2}), sink.runs);
}

// Read into an array, values stored in the array's order are counted as
// they are decoded: the count must be the one a separate pass gives, or
// the storage decision would go wrong.  Out of order, nothing is counted.
// Values of a record read in place are handed on from the record itself
// (ValueSink::TakeHeld) when they need no decoding: aligned for floats, all
// finite, and the process not running the reference loops.  Otherwise they
// are decoded into the sink's room.  Either way the sink gets the bits the
// reference decoding gives.  A record of 5 bytes before the header puts
// every record after it off float alignment.
TEST(StreamRLData, ValuesInPlaceOrDecodedAreTheReferenceBits) {
  // A sink that records which way values arrive: through Room and Took when decoded, or through
  // TakeHeld when passed on from the record. size_ counts the values accepted so far, and both
  // ways append at that point.
  class HowSink final : public ValueSink {
   public:
    // Grows the vector but leaves size_ alone; the values count once Took reports them. The
    // pointer holds until the next call that changes the vector.
    float* Room(std::size_t n) override {
      values.resize(size_ + n);
      return values.data() + size_;
    }
    bool Took(std::size_t n, std::int64_t, std::string&) override {
      size_ += n;
      decoded += n;
      return true;
    }
    bool TakeHeld(const float* v, std::size_t n, std::int64_t nonzero,
                  std::string&) override {
      // Counts the values again to check the number of non-zeros the reader passes along with an
      // undecoded run.
      std::int64_t count = 0;
      for (std::size_t i = 0; i < n; ++i) count += IsNonZero(v[i]);
      EXPECT_EQ(count, nonzero);
      // Inserts at size_ and not at the end, so room handed out but not yet reported is never
      // taken for values.
      values.insert(values.begin() + static_cast<std::ptrdiff_t>(size_), v,
                    v + n);
      size_ += n;
      held += n;
      return true;
    }
    std::vector<float> values;
    std::size_t decoded = 0;
    std::size_t held = 0;

   private:
    std::size_t size_ = 0;
  };
  FakeEnv env;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The negative zero and 1e-40, a subnormal number, would lose bits if the values were normalised
  // or flushed to zero on the way.
  const std::vector<float> finite = {1.5f, 0.0f, -0.0f, -2.0f, 1e-40f, 3.0f};
  // One NaN or infinity is enough to send the whole record through decoding, since the replacement
  // cannot be made in the record itself.
  const std::vector<float> not_finite = {7.0f, nan, 0.0f, -1.0f / 0.0f};
  for (const bool aligned : {true, false}) {
    SCOPED_TRACE(aligned ? "aligned" : "off alignment");
    HarBuilder b(true);
    b.Name("PAD ").Record(aligned ? Bytes{1, 2, 3, 4, 5, 6, 7, 8}
                                  : Bytes{1, 2, 3, 4, 5});
    const Bytes bytes =
        b.Name("REAL")
            .DimRecord(5, {10, 1, 1, 1, 1, 1, 1})
            .PointerRecord(4, {1, 6, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})
            .FullData(3, finite)
            .PointerRecord(2, {7, 10, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})
            .FullData(1, not_finite)
            .bytes();
    // The reference: decoded into an array one value at a time.
    LaheyFile file;
    bool fj = true;
    OpenPastName(env, bytes, file, fj);
    std::string name;
    bool found = false;
    std::string msg;
    // OpenPastName stopped after the name PAD, so a second GetHead moves past that header's record
    // to REAL.
    ASSERT_TRUE(GetHead(file, fj, name, found, msg)) << msg;
    ASSERT_EQ("REAL", name);
    // Remembered because RewindPastName would return to the PAD header and not to this payload.
    const std::int64_t payload_at = file.f->Tell();
    THeadRecz want = RealHead({10, 1, 1, 1, 1, 1, 1});
    ASSERT_TRUE(GetRLData(file, want, fj, msg)) << msg;
    std::vector<std::uint32_t> want_bits;
    for (std::int64_t i = 0; i < 10; ++i) {
      // Compared as bits because a float comparison takes -0.0 and 0.0 as equal and would miss a
      // lost sign.
      want_bits.push_back(std::bit_cast<std::uint32_t>(want.HeadMat.Data()[i]));
    }
    file.f->Seek(payload_at);
    THeadRecz h = RealHead({10, 1, 1, 1, 1, 1, 1});
    HowSink sink;
    ASSERT_TRUE(StreamRLData(file, h, fj, sink, msg)) << msg;
    ASSERT_EQ(10u, sink.values.size());
    std::vector<std::uint32_t> got_bits;
    for (float v : sink.values)
      got_bits.push_back(std::bit_cast<std::uint32_t>(v));
    EXPECT_EQ(want_bits, got_bits);
    // When passing in place is possible the six finite values are held and the other four decoded.
    // Off alignment, or with the reference kernels, all ten are decoded.
    const bool in_place =
        aligned && ProcessKernelSet() != KernelSet::kReference;
    EXPECT_EQ(in_place ? 6u : 0u, sink.held);
    EXPECT_EQ(in_place ? 4u : 10u, sink.decoded);
  }
}

TEST(GetRLData, BlocksInOrderAreCountedAsRead) {
  // The same six cells are written in both orders, so the order of the blocks is the one thing
  // that decides whether the count made while reading may be kept.
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float tiny = std::numeric_limits<float>::denorm_min();
  for (const bool in_order : {true, false}) {
    SCOPED_TRACE(in_order);
    FakeEnv env;
    LaheyFile file;
    bool fj = true;
    // Rows 1..2 of columns 1..2, then of column 3.
    const std::array<std::int32_t, 14> first = {1, 2, 1, 2, 1, 1, 1,
                                                1, 1, 1, 1, 1, 1, 1};
    const std::array<std::int32_t, 14> last = {1, 2, 3, 3, 1, 1, 1,
                                               1, 1, 1, 1, 1, 1, 1};
    HarBuilder b(true);
    b.Name("REAL").DimRecord(5, {2, 3, 1, 1, 1, 1, 1});
    if (in_order) {
      b.PointerRecord(4, first).FullData(3, {tiny, 2, -0.0f, nan});
      b.PointerRecord(2, last).FullData(1, {inf, 0});
    } else {
      // The countdown belongs to the place in the file, not to the block, so the numbers stay 4 to
      // 1 when the blocks swap.
      b.PointerRecord(4, last).FullData(3, {inf, 0});
      b.PointerRecord(2, first).FullData(1, {tiny, 2, -0.0f, nan});
    }
    OpenPastName(env, b.bytes(), file, fj);
    THeadRecz h = RealHead({2, 3, 1, 1, 1, 1, 1});
    std::string msg;
    ASSERT_TRUE(GetRLData(file, h, fj, msg)) << msg;
    EXPECT_EQ(in_order, h.HeadMat.Counted);
    if (in_order) {
      // The smallest single, 2, and the NaN and infinity replaced.
      EXPECT_EQ(4, h.HeadMat.NNZ);
      EXPECT_EQ(6, h.HeadMat.Total);
    }
    // Saved first, because CountNonZeroes overwrites NNZ with its own result. The two must be
    // equal when the blocks were in order.
    const std::int64_t counted = h.HeadMat.NNZ;
    ASSERT_TRUE(CountNonZeroes(h.HeadMat, msg)) << msg;
    if (in_order) {
      EXPECT_EQ(h.HeadMat.NNZ, counted);
    }
  }
}

// Arrays are read into a kept block without clearing it first; every cell
// no block writes must still come out 0, whatever the block held before:
// gaps before a block, blocks out of order, a block that is not one run of
// the slab, and the cells after the last block.
TEST(GetRLData, CellsNoBlockWritesAreZeroInAReusedBlock) {
  FakeEnv env;
  constexpr std::int32_t kRows = 512, kCols = 1024;  // 2 MB: a kept block
  // Here a block is a rectangle of rows r0..r1 and columns c0..c1, 1-based and inclusive, with a
  // base value that tells the blocks apart.
  struct Block {
    std::int32_t r0, r1, c0, c1;
    float value;
  };
  // The first case leaves gaps and then goes back to column 1 after column 10. In the second, rows
  // 5..6 of columns 7..8 form two short runs inside longer columns, so the cells around them need
  // clearing too.
  const std::vector<std::vector<Block>> cases = {
      {{1, kRows, 3, 4, 3.0f},
       {1, kRows, 10, 10, 10.0f},
       {1, kRows, 1, 1, 1.0f}},
      {{1, kRows, 3, 4, 3.0f}, {5, 6, 7, 8, 7.0f}, {1, kRows, 20, 20, 20.0f}},
  };
  for (std::size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE(n);
    const auto spares = std::make_shared<SpareBlocks>();
    {
      std::optional<Slab> dirty;
      std::string msg;
      ASSERT_TRUE(SafeGetSlab(env, dirty, std::int64_t{kRows} * kCols, 4,
                              "Test", msg, SlabFill::kZero, spares.get()));
      auto* v = static_cast<std::uint32_t*>(dirty->data());
      std::fill(v, v + std::int64_t{kRows} * kCols, 0x3F800000u);  // 1.0f
    }
    // Makes sure a block was really kept. Without it the reader would allocate new memory and the
    // test would prove nothing about leftovers.
    ASSERT_GT(spares->Bytes(), 0);
    const std::vector<Block>& blocks = cases[n];
    const auto nb = static_cast<std::int32_t>(blocks.size());
    HarBuilder b(true);
    b.Name("REAL").DimRecord(2 * nb + 1, {kRows, kCols, 1, 1, 1, 1, 1});
    std::vector<float> want(std::size_t{kRows} * kCols, 0.0f);
    for (std::int32_t k = 0; k < nb; ++k) {
      const Block& x = blocks[k];
      // With three blocks the dimension record has 7, the pointers 6, 4 and 2, and the data
      // records 5, 3 and 1.
      b.PointerRecord(2 * (nb - k),
                      {x.r0, x.r1, x.c0, x.c1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
      std::vector<float> values;
      for (std::int32_t c = x.c0; c <= x.c1; ++c) {
        for (std::int32_t r = x.r0; r <= x.r1; ++r) {
          // The row adds up to a half, as 512 / 1024, so values differ by row and by block and
          // stay exact in a float.
          const float v = x.value + static_cast<float>(r) / 1024.0f;
          values.push_back(v);
          // Column-major index from 1-based row and column: row 5 of column 7 is 6 * 512 + 4 =
          // 3076.
          want[std::size_t(c - 1) * kRows + (r - 1)] = v;
        }
      }
      b.FullData(2 * (nb - k) - 1, values);
    }
    FakeEnv env;
    LaheyFile file;
    bool fj = true;
    OpenPastName(env, b.bytes(), file, fj);
    THeadRecz h = RealHead({kRows, kCols, 1, 1, 1, 1, 1});
    // Hands the reader the pool with the dirty block, so its array can come from there.
    h.Spares = spares;
    std::string msg;
    ASSERT_TRUE(GetRLData(file, h, fj, msg)) << msg;
    const float* v = h.HeadMat.Data();
    std::size_t wrong = 0;
    // Counts mismatches instead of checking cell by cell, which could print up to 524288 failures.
    for (std::size_t i = 0; i < want.size(); ++i) wrong += v[i] != want[i];
    EXPECT_EQ(0u, wrong);
  }
}

// Singles go from the record into the slab a run at a time: a block that is
// one run of the slab (the blocks this program writes), or one run per
// dimension-1 range.  Finite values keep every bit; infinities and NaNs
// become 424242.0 whatever the block's shape.
TEST(GetRLData, SinglesKeepTheirBitsAndLoseNonFiniteValuesInAnyBlock) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float tiny = std::numeric_limits<float>::denorm_min();
  // Exponent bits all set, a non-zero fraction and the top fraction bit clear: a signalling NaN,
  // which must be replaced like a quiet one.
  const float signalling = std::bit_cast<float>(0x7F800001u);
  // A 4 x 3 array, dimension 1 fastest.
  const std::vector<float> values = {1.5f, -0.0f, inf,  2.5f,
                                     -inf, tiny,  nan,  3.0f,
                                     0.0f, -tiny, 7.0f, signalling};
  // The rule the reader is held to: finite values unchanged, the rest 424242.0.
  auto want_at = [&](std::size_t i) {
    return std::isfinite(values[i]) ? values[i] : 424242.0f;
  };
  struct Block {
    std::array<std::int32_t, 4> ranges;  // dimension 1 lo..hi, 2 lo..hi
  };
  struct Case {
    std::string name;
    std::vector<Block> blocks;
  };
  // The shapes differ in how they map to the slab. Whole columns and part of one column are single
  // runs, while rows 1..2 of columns 1..3 break into three runs of two values.
  const Case cases[] = {
      {"WholeArray", {{{1, 4, 1, 3}}}},
      {"WholeColumns", {{{1, 4, 1, 2}}, {{1, 4, 3, 3}}}},
      {"PartOfOneColumn", {{{1, 2, 1, 1}}, {{3, 4, 1, 1}}, {{1, 4, 2, 3}}}},
      {"RowsOfSeveralColumns", {{{1, 2, 1, 3}}, {{3, 4, 1, 3}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnv env;
    const auto nblocks = static_cast<std::int32_t>(c.blocks.size());
    HarBuilder b(true);
    b.Name("REAL").DimRecord(2 * nblocks + 1, {4, 3, 1, 1, 1, 1, 1});
    std::int32_t krec = 2 * nblocks;
    for (const Block& blk : c.blocks) {
      const auto& r = blk.ranges;
      std::vector<float> data;
      for (std::int32_t j = r[2]; j <= r[3]; ++j) {
        for (std::int32_t i = r[0]; i <= r[1]; ++i) {
          // Collects the block's values column by column, the order of the file: row 3 of column 2
          // is index 4 + 2 = 6, the NaN.
          data.push_back(values[static_cast<std::size_t>((j - 1) * 4 + i - 1)]);
        }
      }
      b.PointerRecord(krec,
                      {r[0], r[1], r[2], r[3], 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
      b.FullData(krec - 1, data);
      // Each block used two countdown numbers, krec for the pointer and krec - 1 for the data.
      krec -= 2;
    }
    LaheyFile file;
    bool fj = true;
    OpenPastName(env, b.bytes(), file, fj);
    THeadRecz h = RealHead({4, 3, 1, 1, 1, 1, 1});
    std::string msg;
    ASSERT_TRUE(GetRLData(file, h, fj, msg)) << msg;
    const float* v = h.HeadMat.Data();
    for (std::size_t i = 0; i < values.size(); ++i) {
      // A bit comparison, so that the signs of zeros and the subnormal values are checked too.
      EXPECT_EQ(std::bit_cast<std::uint32_t>(want_at(i)),
                std::bit_cast<std::uint32_t>(v[i]))
          << "cell " << i;
    }
  }
}

TEST(GetRLData, DamagedPointerRecordsRefused) {
  struct Case {
    std::string name;
    std::array<std::int32_t, 14> ranges;
    int nvalues;
    std::string want;
  };
  // Just the first case has the wrong number of values, 5 for a block of 6. In the others the
  // number fits the ranges, so the range check itself has to refuse them.
  const Case cases[] = {
      {"WrongLength",
       {1, 2, 1, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
       5,
       "RL record wrong length [GetRLData]"},
      {"BeyondSize",
       {1, 2, 2, 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
       6,
       "RL block leaves the array: dimension 2 range 2..4 but size 3 [GetRLData]"},
      {"BelowOne",
       {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
       2,
       "RL block leaves the array: dimension 1 range 0..1 but size 2 [GetRLData]"},
      {"UnusedDimension",
       {1, 2, 1, 3, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2},
       6,
       "RL block leaves the array: dimension 7 range 2..2 but size 1 [GetRLData]"},
  };
  for (const Case& c : cases) {
    // Checking without keeping the values refuses the same records.
    for (ValueUse use_values : {ValueUse::kKeep, ValueUse::kCheckOnly}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(use_values == ValueUse::kKeep ? "keep" : "check only");
      FakeEnv env;
      LaheyFile file;
      bool fj = true;
      OpenPastName(env,
                   HarBuilder(true)
                       .Name("REAL")
                       .DimRecord(3, {2, 3, 1, 1, 1, 1, 1})
                       .PointerRecord(2, c.ranges)
                       .FullData(1, std::vector<float>(c.nvalues, 1.0f))
                       .bytes(),
                   file, fj);
      THeadRecz h = RealHead({2, 3, 1, 1, 1, 1, 1});
      std::string msg;
      EXPECT_FALSE(GetRLData(file, h, fj, msg, use_values));
      EXPECT_EQ(c.want, msg);
      // Checking alone must not leave an array behind; after a failed read that keeps values,
      // either state is accepted.
      EXPECT_TRUE(h.HeadMat.IsNil() || use_values == ValueUse::kKeep);
    }
  }
  // Two reversed ranges multiply to a positive count (1); the block is
  // empty all the same, so its one value is refused.
  FakeEnv env;
  LaheyFile file;
  bool fj = true;
  OpenPastName(env,
               HarBuilder(true)
                   .Name("REAL")
                   .DimRecord(3, {2, 3, 1, 1, 1, 1, 1})
                   .PointerRecord(2, {2, 1, 3, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})
                   .FullData(1, {9.0f})
                   .bytes(),
               file, fj);
  THeadRecz h = RealHead({2, 3, 1, 1, 1, 1, 1});
  std::string msg;
  EXPECT_FALSE(GetRLData(file, h, fj, msg));
  EXPECT_EQ("RL record wrong length [GetRLData]", msg);
}

// ---- Reading sparse storage --------------------------------------------

// Sparse singles whose positions ascend stream as the whole array, zeros
// included, in runs, with the count of non-zeros each run holds; positions
// that repeat or go back are refused, and noted as not in order.
TEST(StreamRLSparseData, AscendingPositionsStreamTheWholeArray) {
  // The positions of two records with two entries each. The breaks in order fall between the
  // records, so the reader has to carry the last position over from one record to the next.
  struct Case {
    const char* name;
    std::vector<std::int32_t> first, second;  // positions of two records
    bool in_order;
  };
  const std::int32_t n = 20'000;  // more than one run of values
  const Case cases[] = {
      {"ascending", {2, 5}, {9'000, n}, true},
      {"repeated", {2, 5}, {5, n}, false},
      {"back", {2, 9'000}, {5, n}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnv env;
    HarBuilder b(true);
    b.Name("REAL").SparseStart(4, 4, 4);
    b.SparseRecord(2, 4, c.first,
                   {1.5f, std::numeric_limits<float>::infinity()});
    b.SparseRecord(1, 4, c.second, {-2.0f, 3.0f});
    // First the payload is checked without keeping values, which succeeds for all three cases and
    // just notes the order in TiledValues. Then it is streamed, where a break in the order is
    // refused.
    for (const bool stream : {false, true}) {
      LaheyFile file;
      bool fj = true;
      OpenPastName(env, b.bytes(), file, fj);
      THeadRecz h = RealHead({n, 1, 1, 1, 1, 1, 1});
      std::string msg;
      if (!stream) {
        ASSERT_TRUE(GetRLSparseData(file, h, fj, msg, ValueUse::kCheckOnly))
            << msg;
        EXPECT_EQ(c.in_order, h.TiledValues);
        continue;
      }
      // Appends each run to one vector and adds up the reported non-zeros. The number given to
      // Took is ignored, because Room has already grown the vector by that amount.
      struct Counting final : ValueSink {
        std::vector<float> values;
        std::int64_t counted = 0;
        float* Room(std::size_t k) override {
          values.resize(values.size() + k);
          return values.data() + values.size() - k;
        }
        bool Took(std::size_t, std::int64_t nonzero, std::string&) override {
          counted += nonzero;
          return true;
        }
      } sink;
      const bool ok = StreamRLSparseData(file, h, fj, sink, msg);
      EXPECT_TRUE(h.HeadMat.IsNil());
      if (!c.in_order) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(
            "Values not stored in the order of the array "
            "[StreamRLSparseData]",
            msg);
        continue;
      }
      ASSERT_TRUE(ok) << msg;
      std::vector<float> want(n, 0.0f);
      // Positions are 1-based, so position 2 is index 1 and 9000 is index 8999. The infinity at
      // position 5 arrives as 424242.0 and counts as a non-zero.
      want[1] = 1.5f;
      want[4] = 424242.0f;
      want[8'999] = -2.0f;
      want[n - 1] = 3.0f;
      EXPECT_EQ(want, sink.values);
      EXPECT_EQ(4, sink.counted);
    }
  }
}

// The same payloads handed on as their non-zero values only, a record at a
// time, with 0-based positions: a stored zero (or -0.0) is no entry, a
// non-finite value is replaced as when read; positions that repeat or go
// back are refused, as are doubles (never in order).
TEST(StreamRLSparseEntries, HandsOnTheNonZeroValuesOfAscendingPositions) {
  // refused holds the expected message without the function name, which is added at the
  // comparison. Its default is the message about order.
  struct Case {
    const char* name;
    std::vector<std::int32_t> first, second;
    std::int32_t sizreal;
    bool in_order;
    const char* refused = "Values not stored in the order of the array";
  };
  const std::int32_t n = 20'000;
  // The cases fix which complaint wins. Position 0 after 7 also goes back, yet its range is
  // reported; and with 1 after 9000 the order is refused before the -4 in the next record is
  // reached.
  const Case cases[] = {
      {"ascending", {2, 5, 7}, {9'000, n}, 4, true},
      {"repeated", {2, 5, 7}, {7, n}, 4, false},
      {"back", {2, 9'000, 9'001}, {5, n}, 4, false},
      {"doubles", {2, 5, 7}, {9'000, n}, 8, false},
      {"position 0",
       {2, 5, 7},
       {0, n},
       4,
       false,
       "Sparse position 0 outside the array of 20000 values"},
      {"beyond the array",
       {2, 5, 7},
       {9'000, n + 1},
       4,
       false,
       "Sparse position 20001 outside the array of 20000 values"},
      {"negative, after one going back", {2, 9'000, 1}, {-4, n}, 4, false},
      {"negative first",
       {-4, 9'000, 9'001},
       {9'002, n},
       4,
       false,
       "unexpected offset<0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnv env;
    HarBuilder b(true);
    // Five stored entries, three and two, though just three of them are non-zero: the count in the
    // file covers stored zeros as well.
    b.Name("REAL").SparseStart(5, 4, c.sizreal);
    const std::vector<float> v1{1.5f, std::numeric_limits<float>::infinity(),
                                -0.0f};
    const std::vector<float> v2{-2.0f, 0.0f};
    if (c.sizreal == 8) {
      b.SparseRecordDbl(2, 5, c.first, {v1.begin(), v1.end()});
      b.SparseRecordDbl(1, 5, c.second, {v2.begin(), v2.end()});
    } else {
      b.SparseRecord(2, 5, c.first, v1);
      b.SparseRecord(1, 5, c.second, v2);
    }
    LaheyFile file;
    bool fj = true;
    OpenPastName(env, b.bytes(), file, fj);
    THeadRecz h = RealHead({n, 1, 1, 1, 1, 1, 1});
    // The type has to agree with the 8-byte values, so that the refusal is about order and not
    // about the size of the reals.
    if (c.sizreal == 8) h.HeadType = "DL";
    // Copies each batch and notes its size, which shows that entries arrive record by record.
    struct Entries final : EntrySink {
      std::vector<std::int64_t> positions;
      std::vector<float> values;
      std::vector<std::size_t> batches;
      bool TookEntries(const std::int64_t* p, const float* v, std::size_t k,
                       std::string&) override {
        positions.insert(positions.end(), p, p + k);
        values.insert(values.end(), v, v + k);
        batches.push_back(k);
        return true;
      }
    } sink;
    std::string msg;
    const bool ok = StreamRLSparseEntries(file, h, fj, sink, msg);
    EXPECT_TRUE(h.HeadMat.IsNil());
    if (!c.in_order) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(std::string(c.refused) + " [StreamRLSparseEntries]", msg);
      continue;
    }
    ASSERT_TRUE(ok) << msg;
    // Positions 2, 5 and 9000 become 1, 4 and 8999. Position 7 held -0.0 and the last one 0.0, so
    // they are dropped and the batches have 2 and 1 entries.
    EXPECT_EQ((std::vector<std::int64_t>{1, 4, 8'999}), sink.positions);
    EXPECT_EQ((std::vector<float>{1.5f, 424242.0f, -2.0f}), sink.values);
    EXPECT_EQ((std::vector<std::size_t>{2, 1}), sink.batches);
  }
}

// Positions 2, 5 and 6 of a 2 x 3 array go to indexes 1, 4 and 5, and the other cells are 0.
// Singles and doubles must give the same array, with the non-finite value replaced.
TEST(GetRLSparseData, ReadsPositionsIntoPlace) {
  for (bool dbl : {false, true}) {
    SCOPED_TRACE(dbl);
    FakeEnv env;
    HarBuilder b(true);
    b.Name("REAL").SparseStart(3, 4, dbl ? 8 : 4);
    if (dbl) {
      b.SparseRecordDbl(2, 3, {2, 5},
                        {1.5, std::numeric_limits<double>::infinity()});
      b.SparseRecordDbl(1, 3, {6}, {-2.0});
    } else {
      b.SparseRecord(2, 3, {2, 5},
                     {1.5f, std::numeric_limits<float>::quiet_NaN()});
      b.SparseRecord(1, 3, {6}, {-2.0f});
    }
    LaheyFile file;
    bool fj = true;
    OpenPastName(env, b.bytes(), file, fj);
    THeadRecz h = RealHead({2, 3, 1, 1, 1, 1, 1}, dbl ? "DE" : "RE");
    std::string msg;
    ASSERT_TRUE(GetRLSparseData(file, h, fj, msg)) << msg;
    const float* v = h.HeadMat.Data();
    EXPECT_EQ((std::vector<float>{0, 1.5f, 0, 0, 424242.0f, -2.0f}),
              std::vector<float>(v, v + 6));
  }
}

TEST(GetRLSparseData, DamagedRecordsRefused) {
  // nnz, kind and sizreal go into the start record, total and the positions into the single data
  // record. Each case disturbs one of them, or the record's length.
  struct Case {
    std::string name;
    std::int32_t nnz, kind, sizreal;
    std::string type;
    std::int32_t total;
    std::vector<std::int32_t> positions;
    // Negative numbers cut units off. Two positions and two singles make 4 units; with -1 there
    // are 3, and 3 div 2 = 1 does not match the 2 entries claimed. For doubles, 6 - 2 = 4 and 4
    // div 3 = 1.
    int extra_units;  // 4-byte units appended after the values
    std::string want;
  };
  const Case cases[] = {
      {"Kind",
       1,
       8,
       4,
       "RE",
       1,
       {1},
       0,
       "Expected 4 byte integer kind: found 8 [GetRLSparseData]"},
      {"RealKind",
       1,
       4,
       4,
       "DE",
       1,
       {1},
       0,
       "Expected 8 byte real kind: found 4 [GetRLSparseData]"},
      {"NhereDiv2",
       2,
       4,
       4,
       "RE",
       2,
       {1, 2},
       -1,
       "Nhere(2) <>(Extra(3) div 2) at KREC=1 [GetRLSparseData]"},
      {"NhereDiv3",
       2,
       4,
       8,
       "DE",
       2,
       {1, 2},
       -2,
       "Nhere(2) <>(Extra(4) div 3) at KREC=1 [GetRLSparseData]"},
      {"Total", 2, 4, 4, "RE", 3, {1, 2}, 0, "TOTAL <> NNZ [GetRLSparseData]"},
      {"Negative",
       2,
       4,
       4,
       "RE",
       2,
       {1, -4},
       0,
       "unexpected offset<0 [GetRLSparseData]"},
      {"Zero",
       1,
       4,
       4,
       "RE",
       1,
       {0},
       0,
       "Sparse position 0 outside the array of 6 values [GetRLSparseData]"},
      {"Beyond",
       1,
       4,
       4,
       "RE",
       1,
       {7},
       0,
       "Sparse position 7 outside the array of 6 values [GetRLSparseData]"},
      {"TooFew",
       3,
       4,
       4,
       "RE",
       3,
       {1, 2},
       0,
       "NRead(2) <> NNZ(3) [GetRLSparseData]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnv env;
    Bytes el;
    for (std::int32_t p : c.positions) PutI32(el, p);
    for (std::size_t i = 0; i < c.positions.size(); ++i) {
      if (c.sizreal == 8) {
        PutF64(el, 1.0);
      } else {
        PutF32(el, 1.0f);
      }
    }
    // A negative amount wraps in unsigned arithmetic and still gives the smaller size: 16 bytes
    // with -1 unit become 12.
    el.resize(el.size() + 4 * c.extra_units, 0);
    Bytes fixed;
    // The fixed fields ahead of the positions: the countdown, the total number of non-zeros and
    // the entries in this record. A countdown of 1 marks it as the last, which is how TooFew ends
    // with 2 of 3 read.
    for (std::int32_t v :
         {1, c.total, static_cast<std::int32_t>(c.positions.size())}) {
      PutI32(fixed, v);
    }
    LaheyFile file;
    bool fj = true;
    OpenPastName(env,
                 HarBuilder(true)
                     .Name("REAL")
                     .SparseStart(c.nnz, c.kind, c.sizreal)
                     .Data(fixed, el)
                     .bytes(),
                 file, fj);
    THeadRecz h = RealHead({2, 3, 1, 1, 1, 1, 1}, c.type);
    std::string msg;
    EXPECT_FALSE(GetRLSparseData(file, h, fj, msg));
    EXPECT_EQ(c.want, msg);
    // Checking without keeping the values refuses the same records.
    RewindPastName(file, fj);
    // A new header, so the nil check below says something about this read and not about an array
    // left by the first one.
    THeadRecz checked = RealHead({2, 3, 1, 1, 1, 1, 1}, c.type);
    EXPECT_FALSE(GetRLSparseData(file, checked, fj, msg, ValueUse::kCheckOnly));
    EXPECT_EQ(c.want, msg);
    EXPECT_TRUE(checked.HeadMat.IsNil());
  }
}

// ---- 2R ---------------------------------------------------------------

TEST(Get2RData, ColumnsOfTheMatrixAreRows) {
  // Two blocks of a 2 x 3 matrix, columns 1..2 and then column 3, with the values of each column
  // together. A column of the file becomes a row of mat, so value r of column c is 2 * c + r + 1:
  // column 2, row 0 holds 5.
  FakeEnv env;
  LaheyFile file;
  bool fj = true;
  OpenPastName(env,
               HarBuilder(true)
                   .Name("TWOR")
                   .RealBlock2R(2, 2, 3, 1, 2, 1, 2, {1, 2, 3, 4})
                   .RealBlock2R(1, 2, 3, 1, 2, 3, 3, {5, 6})
                   .bytes(),
               file, fj);
  THeadRecz h;
  h.HeadType = "2R";
  h.Dim1 = 2;
  h.Dim2 = 3;
  TMat2Root mat;
  std::string msg;
  ASSERT_TRUE(Get2RData(file, h, mat, fj, msg)) << msg;
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 2; ++r) {
      EXPECT_EQ(static_cast<float>(2 * c + r + 1), Mat2Row(mat, 2, c)[r]);
    }
  }
}

TEST(Get2RData, DamagedBlocksRefusedAndMatrixFreed) {
  // The first block covers 2 x 2 cells but has three values. The second has the right four values
  // but reaches column 4 of a matrix with three, so the range check must catch it.
  struct Case {
    std::int32_t r0, r1, c0, c1;
    int n;
    std::string want;
  };
  const Case cases[] = {
      {1, 2, 1, 2, 3, "2R record wrong length [Get2RData]"},
      {1, 2, 3, 4, 4,
       "2R block rows 1..2, columns 3..4 outside the 2*3 matrix [Get2RData]"},
  };
  for (const Case& c : cases) {
    FakeEnv env;
    LaheyFile file;
    bool fj = true;
    OpenPastName(env,
                 HarBuilder(true)
                     .Name("TWOR")
                     .RealBlock2R(1, 2, 3, c.r0, c.r1, c.c0, c.c1,
                                  std::vector<float>(c.n, 1.0f))
                     .bytes(),
                 file, fj);
    THeadRecz h;
    h.HeadType = "2R";
    h.Dim1 = 2;
    h.Dim2 = 3;
    TMat2Root mat;
    std::string msg;
    EXPECT_FALSE(Get2RData(file, h, mat, fj, msg));
    EXPECT_EQ(c.want, msg);
    // A refused read must not leave a partly filled matrix with the caller.
    EXPECT_FALSE(mat.has_value());
  }
}

}  // namespace
}  // namespace scindor
