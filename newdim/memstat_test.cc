#include "newdim/memstat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "env/env.h"
#include "env/fake_env.h"

namespace scindor {
namespace {

// Every test runs on a fake platform whose memory figures it sets.
class MemTest : public testing::Test {
 protected:
  // Makes FreeMemKB() return free_kb (physical memory is large).
  void SetFreeKB(std::int64_t free_kb) {
    env_.memory.total_phys_kb = 64LL * 1024 * 1024;
    env_.memory.avail_virtual_kb = free_kb + kMemReserveKB;
  }
  FakeEnv env_;
  std::string msg_ = "stale";
};

// One row of SafeGetMemTest. want_ok and want_block are separate because success does not imply a
// block: size 0 succeeds and leaves p nil.
struct SafeGetCase {
  const char* name;
  bool start_allocated;
  std::int64_t size;
  bool want_ok;
  bool want_block;
  std::string want_msg;
};

class SafeGetMemTest : public MemTest,
                       public testing::WithParamInterface<SafeGetCase> {};

TEST_P(SafeGetMemTest, Outcome) {
  const SafeGetCase& c = GetParam();
  ByteBlock p;
  if (c.start_allocated) p.emplace(3, std::uint8_t{7});
  EXPECT_EQ(c.want_ok, SafeGetMem(env_, p, msg_, c.size));
  EXPECT_EQ(c.want_msg, msg_);
  ASSERT_EQ(c.want_block, p.has_value());
  if (p) {
    ASSERT_EQ(static_cast<std::size_t>(c.size), p->size());
    for (std::uint8_t b : *p) EXPECT_EQ(0, b);
  }
}

// The rows pin the order of tests in SafeGetBlock. The nil test comes first, so size 0 on a held
// block is refused although size 0 alone succeeds. The lambda names each test after its row, so
// the names must be unique and valid as gtest parameter names.
INSTANTIATE_TEST_SUITE_P(
    Cases, SafeGetMemTest,
    testing::Values(
        SafeGetCase{"Zero", false, 0, true, false, ""},
        SafeGetCase{"MinusOne", false, -1, false, false, "Size<0 [SafeGetMem]"},
        SafeGetCase{"Small", false, 17, true, true, ""},
        SafeGetCase{"NotNil", true, 17, false, false,
                    "pointer should be nil [SafeGetMem]"},
        SafeGetCase{"NotNilSizeZero", true, 0, false, false,
                    "pointer should be nil [SafeGetMem]"},
        // Larger than any machine can give in one block.
        SafeGetCase{"Huge", false, std::numeric_limits<std::int64_t>::max(),
                    false, false, "Out of Memory [SafeGetMem]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MemTest, SafeGetMem2SizeIsProductIn64Bits) {
  struct Case {
    std::int32_t count, elem;
    bool want_ok;
    std::size_t want_size;  // 0: nil
    std::string want_msg;
  };
  const Case cases[] = {
      {3, 4, true, 12, ""},
      {0, 4, true, 0, ""},
      {-2, 3, false, 0, "Size<0 [SafeGetMem2]"},
      {-1, -1, true, 1, ""},  // the product, not the factors, is tested
      // 65536 * 65536 wraps to 0 in 32 bits; in 64 bits it is 4 GB, more
      // than the 1 GB machine set below can give.
      {65536, 65536, false, 0, "Out of Memory [SafeGetMem2]"},
  };
  env_.memory.total_phys_kb = 1024 * 1024;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + "*" + std::to_string(c.elem));
    ByteBlock p;
    EXPECT_EQ(c.want_ok, SafeGetMem2(env_, p, c.count, c.elem, msg_));
    EXPECT_EQ(c.want_msg, msg_);
    EXPECT_EQ(c.want_size, p ? p->size() : 0u);
  }
}

TEST_F(MemTest, FreeOperationsOnNilAndAllocatedSucceedAndLeaveNil) {
  ByteBlock p;
  EXPECT_TRUE(SafeFreeMem(p, msg_, 10));
  EXPECT_EQ("", msg_);
  ASSERT_TRUE(SafeGetMem(env_, p, msg_, 10));
  EXPECT_TRUE(SafeFreeMem(p, msg_, 10));
  EXPECT_FALSE(p.has_value());
  ASSERT_TRUE(SafeGetMem2(env_, p, 2, 5, msg_));
  msg_ = "stale";
  EXPECT_TRUE(SafeFreeMem2(p, 2, 5, msg_));
  EXPECT_EQ("", msg_);
  EXPECT_FALSE(p.has_value());

  IntVec iv;
  SingleVec sv;
  PStrVec pv;
  std::optional<TArr2> arr;
  IntArr iarr;
  EXPECT_TRUE(FreeIntVec(iv, msg_));
  EXPECT_TRUE(FreeSingleVec(sv, msg_));
  EXPECT_TRUE(FreePStrVec(pv, msg_));
  EXPECT_TRUE(FreeArr(arr, msg_));
  EXPECT_TRUE(FreeArr1(iarr, msg_));
  EXPECT_EQ("", msg_);
}

// Both helpers return true for the unwanted state, so a caller can return at once on true. Both
// also clear msg first, which is why the text of the preceding check is gone whenever one returns
// false.
TEST_F(MemTest, NilChecks) {
  IntVec v;
  EXPECT_TRUE(IsNilError(v, msg_));
  EXPECT_EQ("Unexpected Nil Pointer", msg_);
  EXPECT_FALSE(NotNilError(v, msg_));
  EXPECT_EQ("", msg_);
  v.emplace();  // allocated, even though it holds nothing
  EXPECT_FALSE(IsNilError(v, msg_));
  EXPECT_EQ("", msg_);
  EXPECT_TRUE(NotNilError(v, msg_));
  EXPECT_EQ("Expected Nil Pointer", msg_);
}

TEST_F(MemTest, CheckNElmBoundary) {
  struct Case {
    std::int64_t n, limit;
    const char* name;
    bool want_refused;
    std::string want_msg;
  };
  // Only n > limit is refused, so a count equal to the limit passes, and so does -5: a negative
  // count is left for the allocator to report as "Size<0".
  const Case cases[] = {
      {268435454, 268435454, "MaxLongInt", false, ""},
      {268435455, 268435454, "MaxLongInt", true,
       "NElm(268435455)>MaxLongInt(268435454)"},
      {-5, 268435454, "MaxPtr", false, ""},
      {268435456, 268435455, "MaxCol", true,
       "NElm(268435456)>MaxCol(268435455)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(c.want_refused, CheckNElm(c.n, c.limit, c.name, msg_));
    EXPECT_EQ(c.want_msg, msg_);
  }
}

// A count at the limit passes the count check; proved without a 1 GB block
// by a machine too small for it, which gives the allocator's message.
TEST_F(MemTest, VectorCountLimits) {
  env_.memory.total_phys_kb = 512 * 1024;
  env_.memory.avail_virtual_kb = 4LL * 1024 * 1024;
  struct Case {
    const char* kind;
    std::int32_t n;
    std::string want_msg;
  };
  const Case cases[] = {
      {"int", 268435455, "NElm(268435455)>MaxLongInt(268435454)"},
      {"int", 268435454, "Out of Memory [SafeGetMem]"},
      {"single", 268435455,
       "NElm(268435455)>MaxSingle(268435454) [AllocSingleVec]"},
      // The memory check comes after the count check.
      {"single", 268435454,
       "Not enough memory for vector length 268435454 [AllocSingleVec]"},
      {"string", 268435455, "NElm(268435455)>MaxPtr(268435454)"},
      {"string", 268435454, "Out of Memory [SafeGetMem2] [AllocPStrVec]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.n));
    const std::int64_t before = GuardedAllocCount();
    bool ok = true;
    bool allocated = false;
    if (std::string(c.kind) == "int") {
      IntVec v;
      ok = AllocIntVec(env_, v, c.n, msg_);
      allocated = v.has_value();
    } else if (std::string(c.kind) == "single") {
      SingleVec v;
      ok = AllocSingleVec(env_, v, c.n, msg_);
      allocated = v.has_value();
    } else {
      PStrVec v;
      ok = AllocPStrVec(env_, v, c.n, msg_);
      allocated = v.has_value();
    }
    EXPECT_FALSE(ok);
    EXPECT_FALSE(allocated);
    EXPECT_EQ(c.want_msg, msg_);
    EXPECT_EQ(before, GuardedAllocCount());
  }
}

TEST_F(MemTest, VectorsHaveTheirEntryCountsAndZeros) {
  IntVec iv;
  ASSERT_TRUE(AllocIntVec(env_, iv, 5, msg_));
  ASSERT_TRUE(iv.has_value());
  EXPECT_EQ(5u, iv->size());
  for (std::int32_t x : *iv) EXPECT_EQ(0, x);

  IntVec none;
  EXPECT_TRUE(AllocIntVec(env_, none, 0, msg_));
  EXPECT_FALSE(none.has_value());  // zero bytes: nothing obtained

  SingleVec sv;
  ASSERT_TRUE(AllocSingleVec(env_, sv, 0, msg_));
  ASSERT_TRUE(sv.has_value());
  ASSERT_EQ(1u, sv->size());
  EXPECT_EQ(0.0f, (*sv)[0]);
  SingleVec sv5;
  ASSERT_TRUE(AllocSingleVec(env_, sv5, 5, msg_));
  EXPECT_EQ(6u, sv5->size());

  PStrVec pv;
  ASSERT_TRUE(AllocPStrVec(env_, pv, 2, msg_));
  ASSERT_EQ(3u, pv->size());
  for (const std::string& s : *pv) EXPECT_EQ("", s);
  EXPECT_EQ("", msg_);
}

TEST_F(MemTest, AllocIntoNonNilVectorFailsAndLeavesNil) {
  IntVec iv(std::vector<std::int32_t>{1, 2});
  EXPECT_FALSE(AllocIntVec(env_, iv, 3, msg_));
  EXPECT_EQ("pointer should be nil [SafeGetMem]", msg_);
  EXPECT_FALSE(iv.has_value());

  SingleVec sv(std::vector<float>{1});
  EXPECT_FALSE(AllocSingleVec(env_, sv, 3, msg_));
  EXPECT_EQ("pointer should be nil [SafeGetMem] [AllocSingleVec]", msg_);
  EXPECT_FALSE(sv.has_value());

  PStrVec pv(std::vector<std::string>{"a"});
  EXPECT_FALSE(AllocPStrVec(env_, pv, 3, msg_));
  EXPECT_EQ("pointer should be nil [SafeGetMem2] [AllocPStrVec]", msg_);
  EXPECT_FALSE(pv.has_value());
}

TEST_F(MemTest, NegativeCounts) {
  IntVec iv;
  EXPECT_FALSE(AllocIntVec(env_, iv, -1, msg_));
  EXPECT_EQ("Size<0 [SafeGetMem]", msg_);
  PStrVec pv;
  EXPECT_TRUE(AllocPStrVec(env_, pv, -1, msg_));  // N+1 = 0 entries
  EXPECT_FALSE(pv.has_value());
  EXPECT_FALSE(AllocPStrVec(env_, pv, -2, msg_));
  EXPECT_EQ("Size<0 [SafeGetMem2] [AllocPStrVec]", msg_);
}

// The estimate is (N+1)*4 bytes in whole KB (rounded down) against
// FreeMemKB, refused only when strictly larger, and before any allocation.
TEST_F(MemTest, SingleVecMemoryCheck) {
  struct Case {
    std::int64_t free_kb;
    std::int32_t n;
    std::string want_msg;
  };
  const Case cases[] = {
      {0, 254, ""},  // 1020 bytes: 0 KB
      {0, 255, "Not enough memory for vector length 255 [AllocSingleVec]"},
      {1, 255, ""},
      {1, 511, "Not enough memory for vector length 511 [AllocSingleVec]"},
      {-1, 0, "Not enough memory for vector length 0 [AllocSingleVec]"},
      {-51200, 10, "Not enough memory for vector length 10 [AllocSingleVec]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.free_kb) + " KB, N=" + std::to_string(c.n));
    SetFreeKB(c.free_kb);
    const std::int64_t before = GuardedAllocCount();
    SingleVec v;
    const bool ok = AllocSingleVec(env_, v, c.n, msg_);
    EXPECT_EQ(c.want_msg.empty(), ok);
    EXPECT_EQ(c.want_msg, msg_);
    EXPECT_EQ(ok, v.has_value());
    EXPECT_EQ(before + (ok ? 1 : 0), GuardedAllocCount());
  }
}

TEST_F(MemTest, DupePStrVec) {
  PStrVec src(std::vector<std::string>{"", "REG", "COM"});
  PStrVec dest;
  ASSERT_TRUE(DupePStrVec(env_, src, dest, msg_, 2));
  ASSERT_TRUE(dest.has_value());
  EXPECT_EQ(*src, *dest);
  (*src)[1] = "CHANGED";
  EXPECT_EQ("REG", (*dest)[1]);

  PStrVec nil_src;
  PStrVec d2;
  EXPECT_FALSE(DupePStrVec(env_, nil_src, d2, msg_, 2));
  EXPECT_EQ("Unexpected Nil Pointer [DupePStrVec]", msg_);
  EXPECT_FALSE(d2.has_value());

  PStrVec busy(std::vector<std::string>{"x", "y"});
  EXPECT_FALSE(DupePStrVec(env_, src, busy, msg_, 2));
  EXPECT_EQ("Expected Nil Pointer [DupePStrVec]", msg_);
  ASSERT_TRUE(busy.has_value());
  EXPECT_EQ((std::vector<std::string>{"x", "y"}), *busy);

  PStrVec d3;
  EXPECT_FALSE(DupePStrVec(env_, src, d3, msg_, 3));
  EXPECT_EQ("Source vector too short [DupePStrVec]", msg_);
  EXPECT_FALSE(d3.has_value());
}

TEST_F(MemTest, AllocArrLimitsFollowElementSize) {
  env_.memory.total_phys_kb = 256 * 1024;  // too small for 1 GB blocks
  struct Case {
    std::int32_t a, b, elem;
    std::string want_msg;
  };
  const Case cases[] = {
      {268435455, 0, 4, "NElm(268435455)>MaxPtr(268435454)"},
      {0, 268435456, 4, "NElm(268435456)>MaxCol(268435455)"},
      // Accepted by the count checks: the allocator speaks instead.
      {0, 268435455, 4, "Out of Memory [SafeGetMem2][AllocArr]"},
      {0, 1073741824, 1, "NElm(1073741824)>MaxCol(1073741823)"},
      {0, 1073741823, 1, "Out of Memory [SafeGetMem2][AllocArr]"},
      {0, 134217728, 8, "NElm(134217728)>MaxCol(134217727)"},
      {0, 134217727, 8, "Out of Memory [SafeGetMem2][AllocArr]"},
      {0, 357913942, 3, "NElm(357913942)>MaxCol(357913941)"},
      {-2, 5, 4, "Size<0 [SafeGetMem2][AllocArr]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + "," + std::to_string(c.b) + " x" +
                 std::to_string(c.elem));
    std::optional<TArr2> p;
    EXPECT_FALSE(AllocArr(env_, p, c.a, c.b, msg_, c.elem));
    EXPECT_EQ(c.want_msg, msg_);
    EXPECT_FALSE(p.has_value());
  }
}

TEST_F(MemTest, AllocArrShapes) {
  std::optional<TArr2> p;
  ASSERT_TRUE(AllocArr(env_, p, 2, 3, msg_, 8));  // rows 0..2, columns 0..3
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(3u * 4u * 8u, p->bytes.size());
  for (std::uint8_t b : p->bytes) EXPECT_EQ(0, b);
  EXPECT_FALSE(AllocArr(env_, p, 2, 3, msg_, 8));
  EXPECT_EQ("pointer should be nil [SafeGetMem2][AllocArr]", msg_);
  EXPECT_FALSE(p.has_value());

  // Element sizes that cannot be meant: nothing (0) or a refusal (< 0),
  // never a division by zero or a negative block.
  std::optional<TArr2> z;
  EXPECT_TRUE(AllocArr(env_, z, 2, 3, msg_, 0));
  ASSERT_TRUE(z.has_value());
  EXPECT_TRUE(z->bytes.empty());
  std::optional<TArr2> neg;
  EXPECT_FALSE(AllocArr(env_, neg, 2, -300000000, msg_, -4));
  EXPECT_EQ("Size<0 [SafeGetMem2][AllocArr]", msg_);
  EXPECT_FALSE(neg.has_value());

  IntArr m;
  ASSERT_TRUE(AllocArr1(env_, m, 2, 3, msg_));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(6u, m->data.size());
  m->At(1, 2) = 42;
  EXPECT_EQ(42, m->data[1 * 3 + 2]);  // one block, row-major
  EXPECT_EQ(0, m->At(1, 1));
  IntArr big;
  EXPECT_FALSE(AllocArr1(env_, big, 1, 268435457, msg_));
  EXPECT_EQ("NElm(268435456)>MaxCol(268435455)", msg_);
  EXPECT_FALSE(AllocArr1(env_, big, 268435456, 1, msg_));
  EXPECT_EQ("NElm(268435455)>MaxPtr(268435454)", msg_);
  IntArr empty;
  EXPECT_TRUE(AllocArr1(env_, empty, 0, 5, msg_));
  EXPECT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->data.empty());
}

// Growing keeps the values held and zero-fills the new elements, from an
// empty slab, in place of a small block and across a large one (which is
// remapped rather than copied); asking for fewer elements is refused and
// changes nothing.
TEST_F(MemTest, SlabGrowKeepsValuesAndZeroFillsTheRest) {
  struct Case {
    const char* name;
    std::int64_t from, to;
    bool ok;
  };
  const Case cases[] = {
      {"FromEmpty", 0, 3, true}, {"Same", 5, 5, true},
      {"Small", 10, 17, true},   {"Large", 3'000'000, 3'150'000, true},
      {"Fewer", 10, 9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Slab> p;
    ASSERT_TRUE(SafeGetSlab(env_, p, c.from, 4, "Test", msg_)) << msg_;
    auto* v = static_cast<std::uint32_t*>(p->data());
    for (std::int64_t i = 0; i < c.from; ++i)
      v[i] = 0x9E3779B9u ^ static_cast<std::uint32_t>(i);
    EXPECT_EQ(c.ok, p->Grow(c.to));
    const std::int64_t want = c.ok ? c.to : c.from;
    ASSERT_EQ(want, p->count());
    EXPECT_EQ(4, p->elem_size());
    v = static_cast<std::uint32_t*>(p->data());
    std::int64_t wrong = 0;
    for (std::int64_t i = 0; i < want; ++i) {
      const std::uint32_t expect =
          i < c.from ? 0x9E3779B9u ^ static_cast<std::uint32_t>(i) : 0u;
      wrong += v[i] != expect;
    }
    EXPECT_EQ(0, wrong);
  }
}

// Large blocks released are kept and handed out again zero-filled: a reused
// block that kept its old bytes would leave stale values in cells that no
// reader writes.  Growing within a kept block's room zero-fills too.
TEST_F(MemTest, ReleasedLargeBlocksAreReusedZeroFilled) {
  const auto spares = std::make_shared<SpareBlocks>();
  const std::int64_t big = 1'000'000;  // 4 MB of 4-byte elements
  auto dirty = [](std::optional<Slab>& p) {
    auto* v = static_cast<std::uint32_t*>(p->data());
    for (std::int64_t i = 0; i < p->count(); ++i) v[i] = 0xFFFFFFFFu;
  };
  auto nonzero = [](const std::optional<Slab>& p) {
    const auto* v = static_cast<const std::uint32_t*>(p->data());
    std::int64_t n = 0;
    for (std::int64_t i = 0; i < p->count(); ++i) n += v[i] != 0;
    return n;
  };
  std::optional<Slab> a;
  ASSERT_TRUE(
      SafeGetSlab(env_, a, big, 4, "Test", msg_, SlabFill::kZero, spares.get()))
      << msg_;
  dirty(a);
  const void* block = a->data();
  a.reset();
  EXPECT_EQ(4 * big, spares->Bytes());

  // A smaller request takes the kept block, cleared over what it asks for.
  std::optional<Slab> b;
  ASSERT_TRUE(SafeGetSlab(env_, b, big / 2, 4, "Test", msg_, SlabFill::kZero,
                          spares.get()))
      << msg_;
  EXPECT_EQ(block, b->data());
  EXPECT_EQ(0, spares->Bytes());
  EXPECT_EQ(0, nonzero(b));
  dirty(b);
  // Growing within the block's room: no move, new elements zero.
  ASSERT_TRUE(b->Grow(big));
  EXPECT_EQ(block, b->data());
  const auto* v = static_cast<const std::uint32_t*>(b->data());
  std::int64_t stale = 0;
  for (std::int64_t i = big / 2; i < big; ++i) stale += v[i] != 0;
  EXPECT_EQ(0, stale);

  // Small blocks are not kept; two large ones are, the largest winning.
  std::optional<Slab> small;
  ASSERT_TRUE(SafeGetSlab(env_, small, 1000, 4, "Test", msg_, SlabFill::kZero,
                          spares.get()))
      << msg_;
  small.reset();
  EXPECT_EQ(0, spares->Bytes());
  std::optional<Slab> c, d;
  ASSERT_TRUE(SafeGetSlab(env_, c, 2 * big, 4, "Test", msg_, SlabFill::kZero,
                          spares.get()))
      << msg_;
  ASSERT_TRUE(SafeGetSlab(env_, d, 3 * big, 4, "Test", msg_, SlabFill::kZero,
                          spares.get()))
      << msg_;
  b.reset();
  c.reset();
  d.reset();
  EXPECT_EQ(4 * (2 * big + 3 * big), spares->Bytes());
  EXPECT_EQ(2, spares->Free());
  EXPECT_EQ(0, spares->Bytes());
}

// Trimming keeps only the block the next request would take: the smallest
// that holds it, or none.
TEST_F(MemTest, TrimKeepsTheSpareBlockToBeTaken) {
  const auto spares = std::make_shared<SpareBlocks>();
  const std::int64_t big = 1'000'000;
  auto keep_two = [&] {
    std::optional<Slab> a, b;
    ASSERT_TRUE(SafeGetSlab(env_, a, 2 * big, 4, "Test", msg_, SlabFill::kZero,
                            spares.get()))
        << msg_;
    ASSERT_TRUE(SafeGetSlab(env_, b, 3 * big, 4, "Test", msg_, SlabFill::kZero,
                            spares.get()))
        << msg_;
  };
  keep_two();
  EXPECT_EQ(1, spares->Trim(4 * big));
  EXPECT_EQ(4 * 2 * big, spares->Bytes());
  keep_two();
  EXPECT_EQ(1, spares->Trim(4 * 2 * big + 1));
  EXPECT_EQ(4 * 3 * big, spares->Bytes());
  EXPECT_EQ(1, spares->Trim(4 * 3 * big + 1));
  EXPECT_EQ(0, spares->Bytes());
}

// A caller that writes every element itself may take a kept block as it is
// (and grow without clearing); a reserved block serves the requests that
// follow, whatever their order of size.
TEST_F(MemTest, UnclearedBlocksAndReservedBlock) {
  const auto spares = std::make_shared<SpareBlocks>();
  const std::int64_t big = 1'000'000;
  std::optional<Slab> a;
  ASSERT_TRUE(
      SafeGetSlab(env_, a, big, 4, "Test", msg_, SlabFill::kZero, spares.get()))
      << msg_;
  auto* v = static_cast<std::uint32_t*>(a->data());
  for (std::int64_t i = 0; i < big; ++i) v[i] = 0xABABABABu;
  const void* block = a->data();
  a.reset();
  std::optional<Slab> b;
  ASSERT_TRUE(SafeGetSlab(env_, b, big / 2, 4, "Test", msg_, SlabFill::kNone,
                          spares.get()))
      << msg_;
  ASSERT_EQ(block, b->data());
  v = static_cast<std::uint32_t*>(b->data());
  EXPECT_EQ(0xABABABABu, v[0]);  // left as it was: the caller writes it
  ASSERT_TRUE(b->Grow(big, SlabFill::kNone));
  EXPECT_EQ(0xABABABABu, static_cast<std::uint32_t*>(b->data())[big - 1]);
  b.reset();
  spares->Free();

  spares->Reserve(env_, 4 * 3 * big);
  EXPECT_EQ(4 * 3 * big, spares->Bytes());
  spares->Reserve(env_, 4 * big);  // held already
  EXPECT_EQ(4 * 3 * big, spares->Bytes());
  std::optional<Slab> c;
  ASSERT_TRUE(
      SafeGetSlab(env_, c, big, 4, "Test", msg_, SlabFill::kZero, spares.get()))
      << msg_;
  const void* reserved = c->data();
  // Zero as reserved; once used, cleared again when next handed out.
  v = static_cast<std::uint32_t*>(c->data());
  EXPECT_EQ(0u, v[0]);
  EXPECT_EQ(0u, v[big - 1]);
  for (std::int64_t i = 0; i < big; ++i) v[i] = 0xCDCDCDCDu;
  c.reset();
  std::optional<Slab> d;
  ASSERT_TRUE(SafeGetSlab(env_, d, 3 * big, 4, "Test", msg_, SlabFill::kZero,
                          spares.get()))
      << msg_;
  EXPECT_EQ(reserved, d->data());
  v = static_cast<std::uint32_t*>(d->data());
  EXPECT_EQ(0u, v[0]);
  EXPECT_EQ(0u, v[big - 1]);
  d.reset();
  spares->Reserve(env_, 1000);  // too small to keep
  EXPECT_EQ(1, spares->Free());
}

// The kept blocks belong to their cache: a Slab made without one keeps
// nothing, a cache that goes frees what it kept, and a Slab that outlives
// its cache frees its own block (the sanitizers see any block lost or freed
// twice).
TEST_F(MemTest, SpareBlocksGoWithTheirOwner) {
  const std::int64_t big = 1'000'000;
  std::optional<Slab> alone;
  ASSERT_TRUE(SafeGetSlab(env_, alone, big, 4, "Test", msg_)) << msg_;
  alone.reset();

  std::optional<Slab> late;
  std::weak_ptr<SpareBlocks> seen;
  {
    const auto spares = std::make_shared<SpareBlocks>();
    seen = spares;
    std::optional<Slab> a;
    ASSERT_TRUE(SafeGetSlab(env_, a, big, 4, "Test", msg_, SlabFill::kZero,
                            spares.get()))
        << msg_;
    ASSERT_TRUE(SafeGetSlab(env_, late, 2 * big, 4, "Test", msg_,
                            SlabFill::kZero, spares.get()))
        << msg_;
    a.reset();
    EXPECT_EQ(4 * big, spares->Bytes());
    // Another cache does not see this one's blocks.
    const auto other = std::make_shared<SpareBlocks>();
    std::optional<Slab> b;
    ASSERT_TRUE(SafeGetSlab(env_, b, big, 4, "Test", msg_, SlabFill::kZero,
                            other.get()))
        << msg_;
    EXPECT_EQ(4 * big, spares->Bytes());
    b.reset();
    EXPECT_EQ(4 * big, other->Bytes());
  }
  EXPECT_TRUE(seen.expired());
  // Grown past its room after its cache went: still its own to free.
  ASSERT_TRUE(late->Grow(3 * big));
  late.reset();
}

TEST_F(MemTest, MemStatusClampsAndFreeMemFormula) {
  env_.memory.memory_load = 37;
  env_.memory.total_phys_kb = 5LL * 1024 * 1024 * 1024;  // 5 TB: clamped
  env_.memory.avail_phys_kb = 3000;
  env_.memory.total_page_file_kb = 7000;
  env_.memory.avail_page_file_kb = 6000;
  env_.memory.total_virtual_kb = 4LL * 1024 * 1024 * 1024;
  env_.memory.avail_virtual_kb = 123456;
  TMemStatus s;
  s.MemoryLoad = 99;
  GetMemStatus(s, env_);
  EXPECT_EQ(37, s.MemoryLoad);
  EXPECT_EQ(INT32_MAX, s.TotalPhysKB);
  EXPECT_EQ(3000, s.AvailPhysKB);
  EXPECT_EQ(7000, s.TotalPageFileKB);
  EXPECT_EQ(6000, s.AvailPageFileKB);
  EXPECT_EQ(INT32_MAX, s.TotalVirtualKB);
  EXPECT_EQ(123456, s.AvailVirtualKB);

  struct Case {
    std::int64_t avail_virtual, total_phys;
    std::int32_t want;
  };
  const Case cases[] = {
      {123456, 5LL << 30, 123456 - 51200},
      {900000, 700000, 700000 - 51200},  // total, not available, physical
      {51200, 900000, 0},
      {20000, 900000, 20000 - 51200},  // below the reserve: negative
      {1LL << 40, 1LL << 40, INT32_MAX - 51200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.avail_virtual);
    env_.memory.avail_virtual_kb = c.avail_virtual;
    env_.memory.total_phys_kb = c.total_phys;
    EXPECT_EQ(c.want, FreeMemKB(env_));
  }
  env_.memory.working_set_kb = 4321;
  EXPECT_EQ(4321, UsedMemKB(env_));
}

#ifdef SCINDOR_FAULT_INJECTION
struct FaultGuard {
  ~FaultGuard() { SetAllocFailAt(0); }
};

TEST_F(MemTest, FaultInjectionFailsTheNthAllocationOnce) {
  FaultGuard guard;
  // Counting starts at this call: a is the first request and succeeds, b is the second and fails,
  // and c finds the fault used up.
  SetAllocFailAt(2);
  IntVec a, b, c;
  EXPECT_TRUE(AllocIntVec(a, 3, msg_));
  EXPECT_FALSE(AllocIntVec(b, 3, msg_));
  EXPECT_EQ("Out of Memory [SafeGetMem]", msg_);
  EXPECT_FALSE(b.has_value());
  EXPECT_TRUE(AllocIntVec(c, 3, msg_));  // one-shot

  struct Case {
    const char* kind;
    std::string want_msg;
  };
  // The suffixes read from the innermost routine outwards, one for each level that adds its name.
  // "arr1" expects the same text as "arr" because AllocArr1 adds none of its own.
  const Case cases[] = {
      {"single", "Out of Memory [SafeGetMem] [AllocSingleVec]"},
      {"string", "Out of Memory [SafeGetMem2] [AllocPStrVec]"},
      {"dupe", "Out of Memory [SafeGetMem2] [AllocPStrVec] [DupePStrVec]"},
      {"arr", "Out of Memory [SafeGetMem2][AllocArr]"},
      {"arr1", "Out of Memory [SafeGetMem2][AllocArr]"},
      {"mem2", "Out of Memory [SafeGetMem2]"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.kind);
    // Armed again in each round, since the fault is used up by the allocation it makes fail.
    SetAllocFailAt(1);
    const std::string kind = k.kind;
    bool ok = true;
    bool left = false;
    if (kind == "single") {
      SingleVec v;
      ok = AllocSingleVec(v, 4, msg_);
      left = v.has_value();
    } else if (kind == "string") {
      PStrVec v;
      ok = AllocPStrVec(v, 4, msg_);
      left = v.has_value();
    } else if (kind == "dupe") {
      // Built directly and not by AllocPStrVec, so it does not use up the armed fault. Five
      // entries are just enough for n = 4, so the length check passes and the allocation is
      // reached.
      PStrVec src(std::vector<std::string>(5));
      PStrVec v;
      ok = DupePStrVec(src, v, msg_, 4);
      left = v.has_value();
    } else if (kind == "arr") {
      std::optional<TArr2> v;
      ok = AllocArr(v, 2, 2, msg_, 4);
      left = v.has_value();
    } else if (kind == "arr1") {
      IntArr v;
      ok = AllocArr1(v, 2, 2, msg_);
      left = v.has_value();
    } else {
      ByteBlock v;
      ok = SafeGetMem2(v, 2, 2, msg_);
      left = v.has_value();
    }
    EXPECT_FALSE(ok);
    EXPECT_FALSE(left);
    EXPECT_EQ(k.want_msg, msg_);
  }

  SetAllocFailAt(1);
  SetAllocFailAt(0);  // disabled again
  IntVec d;
  EXPECT_TRUE(AllocIntVec(d, 3, msg_));
}
#endif

TEST_F(MemTest, CounterCountsOnlyRealRequests) {
  const std::int64_t before = GuardedAllocCount();
  ByteBlock p;
  ASSERT_TRUE(SafeGetMem(env_, p, msg_, 0));  // nothing requested
  ASSERT_TRUE(SafeGetMem(env_, p, msg_, 8));
  EXPECT_EQ(before + 1, GuardedAllocCount());
}

}  // namespace
}  // namespace scindor
