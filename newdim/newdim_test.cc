/*
 * Checks the arrays and matrices against a fake environment whose memory figures each test can
 * set. The expected messages are written out in full or compared at their start and end, suffixes
 * included, so a change of wording or of call layering fails here. The estimate tests use sizes
 * whose KB figures fall exactly on a half or on a boundary. Other tests cover element order,
 * clearing after failure, counting, and filling through a sink.
 */
#include "newdim/newdim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "env/env.h"
#include "env/fake_env.h"

namespace scindor {
namespace {

// Spelled out here instead of taken from kCrLf, so that a change of that constant makes the
// message comparison fail.
constexpr char kCrLfText[] = "\r\n";

// Arguments go to slots 1 to 7 in order, so the last one is the leaf length. Slot 0 is 0, as
// AllocMat7UK leaves it, which lets a result be compared with m.Dims directly.
Sizes7 S7(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d,
          std::int32_t e, std::int32_t f, std::int32_t g) {
  return Sizes7{0, a, b, c, d, e, f, g};
}

// Each test gets a fresh environment. msg_ starts as "stale", so a call that should clear it but
// does not is noticed by a comparison with the empty string.
class ArrayTest : public testing::Test {
 protected:
  void SetFreeKB(std::int64_t free_kb) {
    env_.memory.total_phys_kb = 64LL * 1024 * 1024;
    // The reserve is added because FreeMemKB takes it off again: 2000000 KB available gives
    // 1948800 KB free, a reserve of 51200 KB. The boundary tests need free_kb to come out exact to
    // the KB.
    env_.memory.avail_virtual_kb = free_kb + kMemReserveKB;
  }
  static void ExpectCleared(const TMat7Rec& m) {
    EXPECT_TRUE(m.IsNil());
    for (int k = 0; k <= 7; ++k) EXPECT_EQ(0, m.Dims[k]) << "slot " << k;
    EXPECT_EQ(0, m.NNZ);
    EXPECT_EQ(0, m.Total);
  }
  FakeEnv env_;
  std::string msg_ = "stale";
};

TEST_F(ArrayTest, AllOnesHoldsOneZero) {
  TMat7Rec m;
  ASSERT_TRUE(AllocMat7(env_, m, S7(1, 1, 1, 1, 1, 1, 1), msg_));
  EXPECT_EQ("", msg_);
  ASSERT_FALSE(m.IsNil());
  ASSERT_EQ(1, m.NumElements());
  EXPECT_EQ(0.0f, m.Data()[0]);
  // -0.0f compares equal to 0.0f, so the sign bit needs a test of its own.
  EXPECT_FALSE(std::signbit(m.Data()[0]));
  EXPECT_EQ(S7(1, 1, 1, 1, 1, 1, 1), m.Dims);
  EXPECT_EQ(0, m.NNZ);
  EXPECT_EQ(0, m.Total);
}

// Level 7 (the header's dimension 1) varies fastest, level 1 slowest: the
// slab is the file's full-storage order.  The expected position is computed
// the way the file describes it, from header indices i1..i7 with i1 fastest.
TEST_F(ArrayTest, ElementOrderIsHeaderDimensionOneFastest) {
  // The sizes give 72 elements in 24 leaves of 3. The sizes of 1 between the larger ones check
  // that such levels add nothing to the position.
  const Sizes7 sizes = S7(2, 3, 1, 2, 1, 2, 3);
  TMat7Rec m;
  ASSERT_TRUE(AllocMat7(env_, m, sizes, msg_));
  ASSERT_EQ(2 * 3 * 1 * 2 * 1 * 2 * 3, m.NumElements());
  EXPECT_EQ(2 * 3 * 1 * 2 * 1 * 2, m.NumLeaves());
  EXPECT_EQ(3, m.LeafLen());
  // These elements lie at positions 0, 2, 3, 36, 19 and 71: the first and last of the slab, the
  // end of the first leaf, the start of the next, the start of the second half, and a mixed one.
  const Sizes7 picks[] = {S7(1, 1, 1, 1, 1, 1, 1), S7(1, 1, 1, 1, 1, 1, 3),
                          S7(1, 1, 1, 1, 1, 2, 1), S7(2, 1, 1, 1, 1, 1, 1),
                          S7(1, 2, 1, 2, 1, 1, 2), S7(2, 3, 1, 2, 1, 2, 3)};
  for (const Sizes7& j : picks) {
    // Header dimension d = slot 8-d; index i_d = j[8-d].
    std::int64_t pos = 0;
    for (int d = 7; d >= 1; --d) pos = pos * sizes[8 - d] + (j[8 - d] - 1);
    SCOPED_TRACE(pos);
    EXPECT_EQ(pos, m.Index(j));
    // One is added so that position 0 does not store the zero the slab already holds.
    m.At(j) = static_cast<float>(pos + 1);
    EXPECT_EQ(static_cast<float>(pos + 1), m.Data()[pos]);
  }
  // A leaf is Dims[7] adjacent elements sharing the outer indices.
  EXPECT_EQ(m.Data() + m.Index(S7(1, 2, 1, 2, 1, 1, 1)),
            m.Leaf(m.Index(S7(1, 2, 1, 2, 1, 1, 1)) / 3));
}

TEST_F(ArrayTest, DimensionTooLargeInEverySlot) {
  for (int k = 1; k <= 7; ++k) {
    SCOPED_TRACE(k);
    Sizes7 sizes = S7(1, 1, 1, 1, 1, 1, 1);
    sizes[k] = 268435455;
    TMat7Rec m;
    // The array is allocated first, so ExpectCleared below shows that a refused call also released
    // the old data and its sizes.
    ASSERT_TRUE(AllocMat7(env_, m, S7(2, 2, 2, 2, 2, 2, 2), msg_));
    EXPECT_FALSE(AllocMat7(env_, m, sizes, msg_));
    EXPECT_EQ(
        "Dimension too large(268435455), max is 268435454 [AllocArr7UK (Real)] [AllocMat7UK (Real)]",
        msg_);
    ExpectCleared(m);
    // The check by itself gives the bare message; the two suffixes come from the allocating
    // functions.
    EXPECT_FALSE(CheckMem7(env_, sizes, msg_));
    EXPECT_EQ("Dimension too large(268435455), max is 268435454", msg_);
  }
  // At the limit the size check passes and the memory test decides.
  SetFreeKB(1000);
  TMat7Rec m;
  EXPECT_FALSE(AllocMat7Dbl(env_, m, S7(1, 1, 1, 1, 1, 1, 268435454), msg_));
  // The need is 2097152 KB for the data against 1000 KB free. The start and the end of the message
  // are compared, which leaves out the memory figures between them.
  EXPECT_EQ(0u, msg_.find("Not enough memory for Double array size "
                          "(268435454*1*1*1*1*1*1) "));
  const std::string tail = " [AllocArr7UK (Double)] [AllocMat7UK (Double)]";
  ASSERT_GT(msg_.size(), tail.size());
  EXPECT_EQ(tail, msg_.substr(msg_.size() - tail.size()));
}

// One set of sizes with its three expected parts in KB. They are kept apart because each is
// rounded by itself, and an error in one could be hidden in the sum.
struct NeedCase {
  Sizes7 sizes;
  ElemKind kind;
  std::int64_t data_kb, ptr_kb, ovh_kb;
};

TEST_F(ArrayTest, Mem7NeedRoundsHalfToEvenAndChargesPointers) {
  // Each level of size 1 above the sixth adds one pointer. So 30000 on level 6 makes 30005
  // pointers, and 123 makes 128, whose 512 bytes are exactly half a KB.
  const NeedCase cases[] = {
      // The worked figures: header dimensions 40000 x 30000.
      {S7(1, 1, 1, 1, 1, 30000, 40000), ElemKind::Real, 4687500, 117, 234},
      // Odd leaf length: 4 bytes of overhead per pointer.
      {S7(1, 1, 1, 1, 1, 30000, 40001), ElemKind::Real, 4687617, 117, 117},
      // Data halves: 0.5 -> 0, 1.5 -> 2, 2.5 -> 2.
      {S7(1, 1, 1, 1, 1, 1, 128), ElemKind::Real, 0, 0, 0},
      {S7(1, 1, 1, 1, 1, 1, 384), ElemKind::Real, 2, 0, 0},
      {S7(1, 1, 1, 1, 1, 1, 640), ElemKind::Real, 2, 0, 0},
      {S7(1, 1, 1, 1, 1, 1, 64), ElemKind::Double, 0, 0, 0},
      {S7(1, 1, 1, 1, 1, 1, 192), ElemKind::Double, 2, 0, 0},
      // 128 pointers: 0.5 KB of pointers -> 0; overhead 4 (odd) -> 0, 8 -> 1.
      {S7(1, 1, 1, 1, 1, 123, 1), ElemKind::Real, 0, 0, 0},
      {S7(1, 1, 1, 1, 1, 123, 2), ElemKind::Real, 1, 0, 1},
      // 384 pointers: 1.5 KB -> 2.
      {S7(1, 1, 1, 1, 1, 379, 1), ElemKind::Real, 1, 2, 2},
      // Pointers of every level: 2+6+24+120+720+5040 = 5912.
      {S7(2, 3, 4, 5, 6, 7, 8), ElemKind::Real, 158, 23, 46},
  };
  for (const NeedCase& c : cases) {
    SCOPED_TRACE(DimsText(c.sizes) + " " + std::string(ElemKindName(c.kind)));
    const Mem7Figures f = Mem7Need(c.sizes, c.kind);
    EXPECT_EQ(c.data_kb, f.DataKB);
    EXPECT_EQ(c.ptr_kb, f.PtrKB);
    EXPECT_EQ(c.ovh_kb, f.OvhKB);
    EXPECT_EQ(c.data_kb + c.ptr_kb + c.ovh_kb, f.NeedKB());
  }
}

TEST_F(ArrayTest, NotEnoughMemoryMessage) {
  env_.memory.total_phys_kb = 8LL * 1024 * 1024;
  env_.memory.avail_virtual_kb = 2000000;  // FreeMemKB 1948800: 1903 MB
  // One KB short of 21 MB, so the expected 20 MB shows that the figure is cut and not rounded.
  env_.memory.working_set_kb = 20 * 1024 + 1023;
  const std::string crlf = kCrLfText;
  struct Case {
    ElemKind kind;
    std::string want;
  };
  // The Real case needs 4687500 + 117 + 234 = 4687851 KB, just under 4578 MB, and prints 4577. The
  // pointer and overhead parts are below 1 MB and print as 0.
  const Case cases[] = {
      {ElemKind::Real,
       "Not enough memory for Real array size (40000*30000*1*1*1*1*1) " + crlf +
           "Required: 4577 MB, [Reals:4577MB, Pointers:0MB, Heap overhead:0MB]" +
           crlf + "Available: 1903 MB.   Already used: 20 MB. " + crlf},
      // 9375000 KB of doubles; need 9375351 KB.
      {ElemKind::Double,
       "Not enough memory for Double array size (40000*30000*1*1*1*1*1) " +
           crlf +
           "Required: 9155 MB, [Doubles:9155MB, Pointers:0MB, Heap overhead:0MB]" +
           crlf + "Available: 1903 MB.   Already used: 20 MB. " + crlf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(ElemKindName(c.kind)));
    const std::int64_t before = GuardedAllocCount();
    EXPECT_FALSE(
        CheckMem7UK(env_, S7(1, 1, 1, 1, 1, 30000, 40000), c.kind, msg_));
    EXPECT_EQ(c.want, msg_);
    TMat7Rec m;
    EXPECT_FALSE(
        AllocMat7UK(env_, m, S7(1, 1, 1, 1, 1, 30000, 40000), c.kind, msg_));
    const std::string k(ElemKindName(c.kind));
    EXPECT_EQ(c.want + " [AllocArr7UK (" + k + ")] [AllocMat7UK (" + k + ")]",
              msg_);
    ExpectCleared(m);
    EXPECT_EQ(before, GuardedAllocCount());  // refused before allocating
  }
}

// Available exactly equal to the need is enough; one KB less is not.  A
// negative FreeMemKB refuses even the smallest array, and "Available" is
// divided toward zero.
TEST_F(ArrayTest, MemoryBoundary) {
  // The six pointers take 24 bytes and their overhead 48, both of which round to 0 KB, so the
  // whole need is the 4 KB of data.
  const Sizes7 sizes = S7(1, 1, 1, 1, 1, 1, 1024);  // 4 KB of data
  struct Case {
    std::int64_t free_kb;
    bool want_ok;
    std::string want_tail;  // the "Available" line when refused
  };
  const Case cases[] = {
      {4, true, ""},
      {3, false, "Available: 0 MB.   Already used: 20 MB. \r\n"},
      {-2048, false, "Available: -2 MB.   Already used: 20 MB. \r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free_kb);
    SetFreeKB(c.free_kb);
    EXPECT_EQ(c.want_ok, CheckMem7(env_, sizes, msg_));
    if (!c.want_ok) {
      ASSERT_GE(msg_.size(), c.want_tail.size());
      EXPECT_EQ(c.want_tail, msg_.substr(msg_.size() - c.want_tail.size()));
    }
  }
  SetFreeKB(-1);
  TMat7Rec m;
  // One element's 4 bytes round to a need of 0 KB, so the refusal comes from -1 being less than 0.
  // Divided toward zero, -1 KB prints as 0 MB.
  EXPECT_FALSE(AllocMat7(env_, m, S7(1, 1, 1, 1, 1, 1, 1), msg_));
  EXPECT_EQ(
      "Not enough memory for Real array size (1*1*1*1*1*1*1) \r\n"
      "Required: 0 MB, [Reals:0MB, Pointers:0MB, Heap overhead:0MB]\r\n"
      "Available: 0 MB.   Already used: 20 MB. \r\n"
      " [AllocArr7UK (Real)] [AllocMat7UK (Real)]",
      msg_);
}

TEST_F(ArrayTest, DimsText) {
  EXPECT_EQ("3*4*1*1*1*1*1", DimsText(S7(1, 1, 1, 1, 1, 4, 3)));
  EXPECT_EQ("7*6*5*4*3*2*1", DimsText(S7(1, 2, 3, 4, 5, 6, 7)));
  // Zero and negative sizes are printed as they stand, so a message shows the sizes that were
  // asked for.
  EXPECT_EQ("0*-1*1*1*1*1*1", DimsText(S7(1, 1, 1, 1, 1, -1, 0)));
}

TEST_F(ArrayTest, ReallocateWithOtherSizes) {
  TMat7Rec m;
  ASSERT_TRUE(AllocMat7(env_, m, S7(1, 1, 1, 1, 2, 3, 4), msg_));
  // Filling and counting give the old array visible values and counts. Anything carried over into
  // the next allocation would then show as a 5.0 or a count of 24.
  ASSERT_TRUE(fillvalue7(m, msg_, 5.0f));
  ASSERT_TRUE(CountNonZeroes(m, msg_));
  ASSERT_TRUE(AllocMat7(env_, m, S7(1, 1, 1, 1, 1, 5, 2), msg_));
  EXPECT_EQ(S7(1, 1, 1, 1, 1, 5, 2), m.Dims);
  EXPECT_EQ(10, m.NumElements());
  EXPECT_EQ(0, m.NNZ);
  EXPECT_EQ(0, m.Total);
  for (std::int64_t i = 0; i < m.NumElements(); ++i)
    EXPECT_EQ(0.0f, m.Data()[i]);
  // A Real array becomes a Double one.
  ASSERT_TRUE(AllocMat7Dbl(env_, m, S7(1, 1, 1, 1, 1, 2, 2), msg_));
  // Data() answers for Real arrays alone, so after the change of kind the same record gives its
  // slab through DataDbl().
  EXPECT_EQ(nullptr, m.Data());
  ASSERT_NE(nullptr, m.DataDbl());
  EXPECT_EQ(0.0, m.DataDbl()[3]);
}

TEST_F(ArrayTest, FreeClearsEveryField) {
  TMat7Rec empty;
  msg_ = "stale";
  // Freeing a record that was never allocated succeeds and still clears the message.
  EXPECT_TRUE(FreeMat7UK(empty, msg_));
  EXPECT_EQ("", msg_);
  ExpectCleared(empty);

  TMat7Rec m;
  ASSERT_TRUE(AllocMat7(env_, m, S7(1, 1, 1, 1, 1, 2, 3), msg_));
  ASSERT_TRUE(CountNonZeroes(m, msg_));
  EXPECT_TRUE(FreeMat7(m, msg_));
  ExpectCleared(m);
  ASSERT_TRUE(AllocMat7Dbl(env_, m, S7(1, 1, 1, 1, 1, 2, 3), msg_));
  EXPECT_TRUE(FreeMat7Dbl(m, msg_));
  ExpectCleared(m);
}

TEST_F(ArrayTest, NilArraysAreRefused) {
  TMat7Rec m;
  EXPECT_FALSE(fillvalue7(m, msg_, 1.0f));
  // The message has a single suffix because both functions test for nil themselves before touching
  // any data.
  EXPECT_EQ("Unexpected Nil Pointer [fillvalue7]", msg_);
  EXPECT_FALSE(CountNonZeroes(m, msg_));
  EXPECT_EQ("Unexpected Nil Pointer [CountNonZeroes]", msg_);
}

TEST_F(ArrayTest, CountNonZeroes) {
  TMat7Rec m;
  ASSERT_TRUE(AllocMat7(env_, m, S7(1, 1, 1, 1, 2, 3, 5), msg_));
  ASSERT_TRUE(CountNonZeroes(m, msg_));
  EXPECT_EQ(0, m.NNZ);
  EXPECT_EQ(30, m.Total);

  // Five values are set and three count: the denormal, the infinity and -3.0. The -0.0 and the NaN
  // do not. Position 29 is the last of the 30, so a loop ending one short would show.
  m.Data()[0] = -0.0f;
  m.Data()[1] = std::numeric_limits<float>::quiet_NaN();
  m.Data()[2] = 1e-40f;  // a denormal is not zero
  m.Data()[29] = -3.0f;
  m.Data()[17] = std::numeric_limits<float>::infinity();
  ASSERT_TRUE(CountNonZeroes(m, msg_));
  EXPECT_EQ(3, m.NNZ);

  ASSERT_TRUE(fillvalue7(m, msg_, 1.0f));
  ASSERT_TRUE(CountNonZeroes(m, msg_));
  EXPECT_EQ(m.Total, m.NNZ);

  // All four bytes are stored, so -0.0 stays -0.0.
  ASSERT_TRUE(fillvalue7(m, msg_, -0.0f));
  // Compared as bits, because -0.0 == 0.0 is true and an ordinary comparison would not see a lost
  // sign.
  EXPECT_EQ(0x80000000u, std::bit_cast<std::uint32_t>(m.Data()[29]));
  ASSERT_TRUE(CountNonZeroes(m, msg_));
  EXPECT_EQ(0, m.NNZ);

  TMat7Rec d;
  ASSERT_TRUE(AllocMat7Dbl(env_, d, S7(1, 1, 1, 1, 1, 2, 2), msg_));
  // Converted to float this value would become zero, so a count of 1 shows that the Double array
  // is read as doubles.
  d.DataDbl()[3] = 1e-300;  // not zero as a double
  ASSERT_TRUE(CountNonZeroes(d, msg_));
  EXPECT_EQ(1, d.NNZ);
  EXPECT_EQ(4, d.Total);
}

// An array filled through a sink: the values land in order and are counted
// (whether the giver counted them or not); more or fewer values than the
// array holds are refused, and held values given whole (TakeHeld's default
// copy, a run at a time) arrive the same.
TEST_F(ArrayTest, ArraySinkFillsAndCounts) {
  // 35000 values exceed two of TakeHeld's runs of 16384, so the held case goes through two full
  // runs and a last one of 2232.
  const Sizes7 dims = S7(1, 1, 1, 1, 1, 5, 7000);
  std::vector<float> values(35000, 0.0f);
  for (std::size_t i = 0; i < values.size(); i += 7) values[i] = -1.5f;
  values[34999] = 2.0f;
  // Every seventh value from 0 to 34993 makes 5000 non-zero ones. Position 34999 is not a multiple
  // of 7, so it adds one more, in the very last place.
  const std::int64_t nonzero = 5000 + 1;
  struct Giving {
    const char* name;
    std::size_t piece;  // 0: all at once through TakeHeld
    bool counted;
  };
  for (const Giving g : {Giving{"runs of 3, counted", 3, true},
                         Giving{"runs of 4096, uncounted", 4096, false},
                         Giving{"held whole", 0, false}}) {
    SCOPED_TRACE(g.name);
    TMat7Rec m;
    ASSERT_TRUE(AllocMat7(env_, m, dims, msg_));
    ArraySink sink(m);
    if (g.piece == 0) {
      ASSERT_TRUE(sink.TakeHeld(values.data(), values.size(),
                                ValueSink::kNotCounted, msg_));
    }
    for (std::size_t at = 0; g.piece != 0 && at < values.size();
         at += g.piece) {
      // Neither piece length divides 35000, so the last piece is shorter: 2 values in runs of 3,
      // and 2232 in runs of 4096.
      const std::size_t n = std::min(g.piece, values.size() - at);
      std::int64_t nz = 0;
      for (std::size_t i = at; i < at + n; ++i) nz += IsNonZero(values[i]);
      // The giver's order of calls: ask for room, write the values there, then report them with
      // Took, which reads them back from the slab when they come uncounted.
      std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(at), n,
                  sink.Room(n));
      ASSERT_TRUE(sink.Took(n, g.counted ? nz : ValueSink::kNotCounted, msg_));
    }
    ASSERT_TRUE(sink.Finish(msg_)) << msg_;
    EXPECT_TRUE(m.Counted);
    EXPECT_EQ(nonzero, m.NNZ);
    EXPECT_EQ(35000, m.Total);
    EXPECT_TRUE(std::equal(values.begin(), values.end(), m.Data()));
  }
  TMat7Rec m;
  ASSERT_TRUE(AllocMat7(env_, m, S7(1, 1, 1, 1, 1, 1, 3), msg_));
  {
    ArraySink sink(m);
    std::fill_n(sink.Room(2), 2, 1.0f);
    ASSERT_TRUE(sink.Took(2, ValueSink::kNotCounted, msg_));
    // Two of three values are in, so Finish refuses. It changes nothing in the sink, which can go
    // on taking values below.
    EXPECT_FALSE(sink.Finish(msg_));
    EXPECT_EQ("Fewer values than the array holds", msg_);
    // One place is left, so Room(2) hands out scratch space. Writing both values there is allowed,
    // and Took then refuses them.
    std::fill_n(sink.Room(2), 2, 1.0f);
    EXPECT_FALSE(sink.Took(2, ValueSink::kNotCounted, msg_));
    EXPECT_EQ("More values than the array holds", msg_);
  }
  // Neither the failed Finish nor the refused values marked the array as counted.
  EXPECT_FALSE(m.Counted);
}

// Total and NNZ are 64-bit: a product beyond 2^31 (or 2^32) does not wrap.
TEST_F(ArrayTest, TotalDoesNotWrap) {
  // The product is 2^32, whose low 32 bits are all zero, and the next is 2^31, one more than a
  // signed 32-bit integer can hold. Both would come out wrong in 32 bits.
  EXPECT_EQ(4294967296LL, Prod7(S7(1, 1, 1, 1, 1, 65536, 65536)));
  EXPECT_EQ(2147483648LL, Prod7(S7(1, 1, 1, 1, 2, 32768, 32768)));
  EXPECT_EQ(1200000000LL, Prod7(S7(1, 1, 1, 1, 1, 30000, 40000)));
  EXPECT_EQ(0, Prod7(S7(1, 1, 1, 1, 1, 0, 40000)));
  EXPECT_EQ(-6, Prod7(S7(1, 1, 1, 1, 2, -3, 1)));
  // A record whose sizes describe 2^32 elements (with an empty slab).
  TMat7Rec m;
  ASSERT_TRUE(AllocMat7(env_, m, S7(1, 1, 1, 1, 1, 1, 0), msg_));
  // The sizes are replaced after allocation, so Total can be checked for 2^32 elements without
  // holding them. The count loop follows the slab's own length, which is 0, and reads nothing.
  m.Dims = S7(1, 1, 1, 1, 1, 65536, 65536);
  ASSERT_TRUE(CountNonZeroes(m, msg_));
  EXPECT_EQ(4294967296LL, m.Total);
}

// An array with a size of zero (or less) in any slot is allocated and holds
// nothing; it is not nil.
TEST_F(ArrayTest, ZeroSizedArraysAreAllocatedAndEmpty) {
  // A zero in the first, last and an inner slot, then a negative size. One such slot empties the
  // array whatever the other sizes are.
  const Sizes7 cases[] = {S7(0, 1, 1, 1, 1, 1, 1), S7(1, 1, 1, 1, 1, 1, 0),
                          S7(3, 0, 2, 1, 1, 1, 4), S7(1, 1, 1, 1, 1, -1, 5)};
  for (const Sizes7& s : cases) {
    SCOPED_TRACE(DimsText(s));
    TMat7Rec m;
    const std::int64_t before = GuardedAllocCount();
    ASSERT_TRUE(AllocMat7(env_, m, s, msg_));
    // An empty array needs no block, so the count of guarded allocations must not move.
    EXPECT_EQ(before, GuardedAllocCount());
    EXPECT_FALSE(m.IsNil());
    EXPECT_EQ(0, m.NumElements());
    EXPECT_EQ(0, m.NumLeaves());
    EXPECT_EQ(s, m.Dims);
    EXPECT_TRUE(fillvalue7(m, msg_, 2.0f));
    ASSERT_TRUE(CountNonZeroes(m, msg_));
    EXPECT_EQ(0, m.NNZ);
    // Total follows the sizes and not the elements held: the last case gives -5 for an array with
    // 0 elements.
    EXPECT_EQ(Prod7(s), m.Total);
  }
}

TEST_F(ArrayTest, BareArrays) {
  std::optional<Slab> root;
  ASSERT_TRUE(
      AllocArr7UK(env_, root, S7(1, 1, 1, 1, 1, 2, 3), ElemKind::Double, msg_));
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(6, root->count());
  EXPECT_EQ(8, root->elem_size());
  // A present array is released first.
  ASSERT_TRUE(
      AllocArr7UK(env_, root, S7(1, 1, 1, 1, 1, 1, 5), ElemKind::Real, msg_));
  EXPECT_EQ(5, root->count());
  EXPECT_TRUE(FreeArr7UK(root, msg_));
  EXPECT_FALSE(root.has_value());
  EXPECT_TRUE(FreeArr7UK(root, msg_));

  // Five Integer elements pass the size and memory tests, so the refusal is the one for the kind.
  // AllocArr7UK is called directly, hence the single suffix.
  EXPECT_FALSE(AllocArr7UK(env_, root, S7(1, 1, 1, 1, 1, 1, 5),
                           ElemKind::Integer, msg_));
  EXPECT_EQ(
      "Only Real and Double arrays can be allocated [AllocArr7UK (Integer)]",
      msg_);
  EXPECT_FALSE(root.has_value());
  EXPECT_EQ("Logical", ElemKindName(ElemKind::Logical));
  EXPECT_EQ(1, ElemKindSize(ElemKind::Logical));
  EXPECT_EQ("String", ElemKindName(ElemKind::String));
  EXPECT_EQ(4, ElemKindSize(ElemKind::String));
}

TEST_F(ArrayTest, Mat2Limits) {
  struct Case {
    std::int32_t rows, cols;
    std::int64_t free_kb;
    std::string want_msg;
  };
  // The size limits are tested before memory. The two middle rows of 3918 and 3917 KB sit on
  // either side of the exact need. With a negative size the estimate is too small to be refused,
  // so "Size<0" comes from the slab allocation.
  const Case cases[] = {
      {268435455, 1, 1 << 30,
       "Too many rows(268435455), max is 268435454 [AllocMat2UK]"},
      {1, 268435455, 1 << 30,
       "Too many cols(268435455), max is 268435454 [AllocMat2UK]"},
      {1000, 1000, 3000,
       "Not enough memory for array size 1000 rows and 1000 columns [AllocMat2UK]"},
      {1000, 1000, 3918, ""},  // 3906 + 4 + 8 KB
      {1000, 1000, 3917,
       "Not enough memory for array size 1000 rows and 1000 columns [AllocMat2UK]"},
      {-1, 3, 1000, "Size<0 [SafeGetMem2] [AllocMat2UK]"},
      {2, -3, 1000, "Size<0 [SafeGetMem2] [AllocMat2UK]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols));
    SetFreeKB(c.free_kb);
    TMat2Root root;
    // An empty want_msg stands for success: the result, the message and the presence of a slab
    // must then all agree.
    EXPECT_EQ(c.want_msg.empty(), AllocMat2(env_, root, c.rows, c.cols, msg_));
    EXPECT_EQ(c.want_msg, msg_);
    EXPECT_EQ(c.want_msg.empty(), root.has_value());
  }
}

TEST_F(ArrayTest, Mem2NeedOverheadFollowsRowParity) {
  struct Case {
    std::int32_t rows, cols;
    ElemKind kind;
    std::int64_t want;
  };
  // The overhead follows the number of rows, not of columns. With 512 rows the three parts are 2,
  // 2 and 4 KB. With 511 the data and pointers still round to 2 each, but the overhead halves.
  const Case cases[] = {
      {512, 1, ElemKind::Real, 2 + 2 + 4},  // even rows: 8 bytes per row
      {511, 1, ElemKind::Real, 2 + 2 + 2},  // odd rows: 4 bytes per row
      {3, 256, ElemKind::Real, 3},         {3, 256, ElemKind::Double, 6},
      {1, 128, ElemKind::Real, 0},  // 0.5 KB rounds to even: 0
      {1, 384, ElemKind::Real, 2},  // 1.5 KB: 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols));
    EXPECT_EQ(c.want, Mem2Need(c.rows, c.cols, c.kind));
  }
}

TEST_F(ArrayTest, Mat2LayoutAndRelease) {
  TMat2Root root;
  ASSERT_TRUE(AllocMat2(env_, root, 3, 2, msg_));
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(6, root->count());
  // Row 2, column 1 of a matrix with two columns is element 2 * 2 + 1 = 5, the last of the six.
  // Reading it through the raw slab checks the row-major order.
  Mat2Row(root, 2, 2)[1] = 7.0f;
  EXPECT_EQ(7.0f, static_cast<const float*>(root->data())[5]);
  EXPECT_EQ(0.0f, Mat2Row(root, 2, 1)[1]);
  // An existing matrix is released first.
  ASSERT_TRUE(AllocMat2UK(env_, root, 2, 2, msg_, ElemKind::Double));
  EXPECT_EQ(4, root->count());
  EXPECT_EQ(8, root->elem_size());
  EXPECT_TRUE(FreeMat2(root, msg_));
  EXPECT_FALSE(root.has_value());
  EXPECT_TRUE(FreeMat2UK(root, msg_));
}

#ifdef SCINDOR_FAULT_INJECTION
TEST_F(ArrayTest, AllocationFailureLeavesNothing) {
  // The destructor turns the injected failure off however the test ends, including the early
  // return of a failed ASSERT, so later tests are not affected.
  struct Guard {
    ~Guard() { SetAllocFailAt(0); }
  } guard;
  TMat7Rec m;
  SetAllocFailAt(1);
  EXPECT_FALSE(AllocMat7(m, S7(1, 1, 1, 1, 1, 2, 2), msg_));
  EXPECT_EQ(
      "Out of Memory [SafeGetMem2] [AllocArr7UK (Real)] [AllocMat7UK (Real)]",
      msg_);
  ExpectCleared(m);
  TMat2Root root;
  SetAllocFailAt(1);
  EXPECT_FALSE(AllocMat2(root, 2, 2, msg_));
  EXPECT_EQ("Out of Memory [SafeGetMem2] [AllocMat2UK]", msg_);
  EXPECT_FALSE(root.has_value());
}
#endif

}  // namespace
}  // namespace scindor
