// Every set's leaf loop (env/kernels.h) against the reference of
// newdim/split_reference.cc, bit for bit: one suite, run for each set.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "env/kernels.h"
#include "newdim/split_internal.h"

namespace scindor::internal {
namespace {

// Products whose rounding, sign or range a fast loop could get wrong.
struct Product {
  std::uint32_t b, w, want;
  bool non_zero;
};
constexpr Product kProducts[] = {
    {0x3F800001u, 0x3F800001u, 0x3F800002u, true},   // rounds down
    {0x3F800001u, 0x3F7FFFFFu, 0x3F800000u, true},   // just under half: to 1
    {0x3F800001u, 0x3FC00000u, 0x3FC00002u, true},   // exactly half: to even
    {0x3EAAAAABu, 0x40400000u, 0x3F800000u, true},   // (1/3 rounded) * 3
    {0x42280000u, 0x3ECCCCCDu, 0x41866667u, true},   // 42 * 0.4
    {0x00800000u, 0x3F000000u, 0x00400000u, true},   // into the denormals
    {0x00000001u, 0x3F400000u, 0x00000001u, true},   // 3/4 of the smallest
    {0x00000001u, 0x3F000000u, 0x00000000u, false},  // half of it: +0.0
    {0x80000001u, 0x3F000000u, 0x80000000u, false},  // -0.0, not counted
    {0xC0400000u, 0x00000000u, 0x80000000u, false},  // -3 * +0 = -0.0
    {0x7F7FFFFFu, 0x40000000u, 0x7F800000u, true},   // overflow to infinity
    {0xFF800000u, 0x3F000000u, 0xFF800000u, true},   // -infinity halved
};

float F(std::uint32_t bits) { return std::bit_cast<float>(bits); }

std::vector<std::uint32_t> BitsOf(const std::vector<float>& v) {
  std::vector<std::uint32_t> bits;
  for (float x : v) bits.push_back(std::bit_cast<std::uint32_t>(x));
  return bits;
}

// Mostly ordinary numbers, with zeros, denormals, the largest values,
// infinities and NaNs among them, and some bit patterns of any kind.
std::uint32_t RandomBits(std::mt19937& rng) {
  static constexpr std::uint32_t kOdd[] = {
      0x00000000u, 0x80000000u, 0x00000001u, 0x807FFFFFu, 0x00800000u,
      0x7F7FFFFFu, 0xFF7FFFFFu, 0x7F800000u, 0xFF800000u, 0x7FC00000u,
      0xFFC00001u, 0x7F800001u, 0x3F800000u, 0x3F800001u};
  switch (rng() % 5) {
    case 0:
      return kOdd[rng() % std::size(kOdd)];
    case 1:
      return static_cast<std::uint32_t>(rng());
    default: {
      std::uniform_real_distribution<float> u(-1000.0f, 1000.0f);
      return std::bit_cast<std::uint32_t>(u(rng));
    }
  }
}

class SplitKernelsTest : public testing::TestWithParam<KernelSet> {
 protected:
  void SetUp() override {
    if (!KernelSetRuns(GetParam())) {
      GTEST_SKIP() << "the " << KernelSetName(GetParam())
                   << " set does not run on this machine";
    }
  }
  SplitLeafFn Leaf() const { return SplitKernelsOf(GetParam()).SplitLeaf; }
};

// The sets other than the reference, compared with it on random values.
using FastSplitKernelsTest = SplitKernelsTest;

TEST_P(SplitKernelsTest, ProductsRoundToSingleAndZerosAreNotCounted) {
  // The table five times over, one run, so that each product lands both
  // in a vector's lanes and in a loop's tail; weights varying.
  std::vector<float> b, w;
  std::int64_t want_count = 0;
  for (int copy = 0; copy < 5; ++copy) {
    for (const Product& p : kProducts) {
      b.push_back(F(p.b));
      w.push_back(F(p.w));
      want_count += p.non_zero;
    }
  }
  const auto n = static_cast<std::int32_t>(b.size());
  const internal::Run run{0, 0, n};
  std::vector<float> a(b.size());
  EXPECT_EQ(want_count, Leaf()(a.data(), b.data(), {&run, 1}, w.data(), true));
  for (std::size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE("product " + std::to_string(i));
    EXPECT_EQ(kProducts[i % std::size(kProducts)].want,
              std::bit_cast<std::uint32_t>(a[i]));
  }
  // One weight for the whole leaf.
  for (const Product& p : kProducts) {
    SCOPED_TRACE(std::to_string(p.b) + " * " + std::to_string(p.w));
    const std::vector<float> one(37, F(p.b));
    const float c = F(p.w);
    const internal::Run all{0, 0, 37};
    std::vector<float> out(37);
    EXPECT_EQ(p.non_zero ? 37 : 0,
              Leaf()(out.data(), one.data(), {&all, 1}, &c, false));
    EXPECT_EQ(std::vector<std::uint32_t>(37, p.want), BitsOf(out));
  }
}

TEST_P(FastSplitKernelsTest, LeafMatchesTheReference) {
  std::mt19937 rng(20261215);
  constexpr std::int32_t kOld = 3000;
  for (int leaf = 0; leaf < 400; ++leaf) {
    // Runs as a split makes them: consecutive in the new leaf, each from
    // anywhere in the old one; short, long and empty ones.
    std::vector<internal::Run> runs(rng() % 6);
    std::int32_t new_at = 0;
    for (internal::Run& r : runs) {
      const std::uint32_t kind = rng() % 8;
      r.len = static_cast<std::int32_t>(kind == 0   ? 0
                                        : kind == 1 ? 200 + rng() % 800
                                                    : rng() % 40);
      r.new_at = new_at;
      r.old_at = static_cast<std::int32_t>(rng() % (kOld - r.len + 1));
      new_at += r.len;
    }
    std::vector<float> b(kOld), w(static_cast<std::size_t>(new_at) + 1);
    for (float& x : b) x = F(RandomBits(rng));
    for (float& x : w) x = F(RandomBits(rng));
    const bool w_varies = rng() % 2 == 0;
    // The leaf starts anywhere in the new array; cells around it stay.
    const std::size_t at = rng() % 5;
    std::vector<float> want(at + new_at + 3, -7.0f), got = want;
    SCOPED_TRACE("leaf " + std::to_string(leaf));
    const std::int64_t want_count = SplitLeafReference(
        want.data() + at, b.data(), runs, w.data(), w_varies);
    EXPECT_EQ(want_count,
              Leaf()(got.data() + at, b.data(), runs, w.data(), w_varies));
    // Where both factors are NaN, either may come out (SplitLeafFn): such
    // cells must be NaN in both, and are then compared as one NaN.
    for (const internal::Run& r : runs) {
      for (std::int32_t j = 0; j < r.len; ++j) {
        const std::size_t cell = at + r.new_at + j;
        if (std::isnan(b[r.old_at + j]) &&
            std::isnan(w[w_varies ? r.new_at + j : 0]) &&
            std::isnan(want[cell]) && std::isnan(got[cell])) {
          want[cell] = got[cell] = F(0x7FC00000u);
        }
      }
    }
    ASSERT_EQ(BitsOf(want), BitsOf(got));
  }
}

INSTANTIATE_TEST_SUITE_P(EverySet, SplitKernelsTest,
                         testing::Values(KernelSet::kReference,
                                         KernelSet::kPortable, KernelSet::kSse2,
                                         KernelSet::kAvx2),
                         [](const testing::TestParamInfo<KernelSet>& info) {
                           return std::string(KernelSetName(info.param));
                         });

INSTANTIATE_TEST_SUITE_P(FastSets, FastSplitKernelsTest,
                         testing::Values(KernelSet::kPortable, KernelSet::kSse2,
                                         KernelSet::kAvx2),
                         [](const testing::TestParamInfo<KernelSet>& info) {
                           return std::string(KernelSetName(info.param));
                         });

TEST(SplitKernelsOf, ReferenceSetIsTheReferenceLoop) {
  EXPECT_EQ(&SplitLeafReference,
            SplitKernelsOf(KernelSet::kReference).SplitLeaf);
}

}  // namespace
}  // namespace scindor::internal
