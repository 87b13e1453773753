// Every set of loops over values (env/kernels.h) against the references
// of harfile/reals_kernels.cc, bit for bit: one suite, run for each set.
#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "env/kernels.h"
#include "harfile/reals_internal.h"

namespace scindor::internal {
namespace {

constexpr std::uint32_t kBad = 0x48CF2640u;  // 424242.0f

// Values a fast loop could mishandle, with what decoding makes of them and
// whether IsNonZero holds for them as they are.  Sixteen: one group of the
// sparse writer's scan.
struct Edge {
  std::uint32_t bits;
  std::uint32_t decoded;
  bool non_zero;
};
constexpr Edge kEdges[16] = {
    {0x00000000u, 0x00000000u, false},  // +0.0
    {0x80000000u, 0x80000000u, false},  // -0.0 keeps its sign
    {0x7F800000u, kBad, true},          // +infinity
    {0xFF800000u, kBad, true},          // -infinity
    {0x7FC00000u, kBad, false},         // quiet NaN
    {0xFFC00001u, kBad, false},         // quiet NaN with sign and payload
    {0x7F800001u, kBad, false},         // signalling NaN
    {0xFFBFFFFFu, kBad, false},         // signalling NaN, widest payload
    {0x00000001u, 0x00000001u, true},   // smallest denormal
    {0x807FFFFFu, 0x807FFFFFu, true},   // largest denormal, negative
    {0x00800000u, 0x00800000u, true},   // smallest normal
    {0x7F7FFFFFu, 0x7F7FFFFFu, true},   // largest finite
    {0xFF7FFFFFu, 0xFF7FFFFFu, true},   // most negative finite
    {0x3F800000u, 0x3F800000u, true},   // 1.0
    {kBad, kBad, true},                 // 424242.0 as stored
    {0xBEAAAAABu, 0xBEAAAAABu, true},   // -1/3, rounded
};

// Little-endian bytes of values, by shifts, independent of the code tested.
std::vector<std::uint8_t> Stored(const std::vector<std::uint32_t>& bits,
                                 std::size_t offset) {
  std::vector<std::uint8_t> bytes(offset + 4 * bits.size(), 0xA5);
  for (std::size_t i = 0; i < bits.size(); ++i) {
    for (int k = 0; k < 4; ++k) {
      bytes[offset + 4 * i + k] = static_cast<std::uint8_t>(bits[i] >> 8 * k);
    }
  }
  return bytes;
}

std::vector<std::uint32_t> BitsOf(const std::vector<float>& v) {
  std::vector<std::uint32_t> bits;
  for (float x : v) bits.push_back(std::bit_cast<std::uint32_t>(x));
  return bits;
}

// Mostly edge values and zeros, the rest any bit pattern.
std::uint32_t RandomBits(std::mt19937& rng) {
  switch (rng() % 4) {
    case 0:
      return kEdges[rng() % 16].bits;
    case 1:
      return rng() % 2 == 0 ? 0x00000000u : 0x80000000u;
    default:
      return static_cast<std::uint32_t>(rng());
  }
}

class RealKernelsTest : public testing::TestWithParam<KernelSet> {
 protected:
  void SetUp() override {
    if (!KernelSetRuns(GetParam())) {
      GTEST_SKIP() << "the " << KernelSetName(GetParam())
                   << " set does not run on this machine";
    }
  }
  RealKernels Kernels() const { return RealKernelsOf(GetParam()); }
};

// The sets other than the reference, compared with it on random values.
using FastRealKernelsTest = RealKernelsTest;

TEST_P(RealKernelsTest, DecodeSinglesReplacesNonFiniteValuesAndCounts) {
  // The edge values five times over (80 values), so that each lands both
  // in a vector's lanes and in a loop's tail.
  std::vector<std::uint32_t> in;
  std::int64_t want_count = 0;
  for (int copy = 0; copy < 5; ++copy) {
    for (const Edge& e : kEdges) {
      in.push_back(e.bits);
      want_count += e.decoded != 0x00000000u && e.decoded != 0x80000000u;
    }
  }
  const std::vector<std::uint8_t> bytes = Stored(in, 0);
  std::vector<float> out(in.size());
  EXPECT_EQ(want_count,
            Kernels().DecodeSingles(bytes.data(), out.data(), in.size()));
  for (std::size_t i = 0; i < in.size(); ++i) {
    SCOPED_TRACE("value " + std::to_string(i));
    EXPECT_EQ(kEdges[i % 16].decoded, std::bit_cast<std::uint32_t>(out[i]));
  }
}

TEST_P(FastRealKernelsTest, DecodeSinglesMatchesTheReference) {
  std::mt19937 rng(20261215);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 100; ++n) lengths.push_back(n);
  // Around vector widths, a record's 7000 values, and the 2^20 values
  // after which the count is carried over.
  for (std::size_t n : {127, 128, 129, 255, 256, 257, 7000, 65537}) {
    lengths.push_back(n);
  }
  for (std::size_t n : {(std::size_t{1} << 20) - 1, std::size_t{1} << 20,
                        (std::size_t{1} << 20) + 7}) {
    lengths.push_back(n);
  }
  for (std::size_t n : lengths) {
    std::vector<std::uint32_t> in(n);
    for (std::uint32_t& b : in) b = RandomBits(rng);
    // Stored bytes at any alignment; values written past the first float
    // of the output too, and the cells around the run must stay as they were.
    const std::size_t offset = n % 4, at = n % 3;
    const std::vector<std::uint8_t> bytes = Stored(in, offset);
    std::vector<float> want(n + at + 2, -7.0f), got(n + at + 2, -7.0f);
    SCOPED_TRACE("n " + std::to_string(n));
    const std::int64_t want_count =
        DecodeSinglesReference(bytes.data() + offset, want.data() + at, n);
    EXPECT_EQ(want_count, Kernels().DecodeSingles(bytes.data() + offset,
                                                  got.data() + at, n));
    ASSERT_EQ(BitsOf(want), BitsOf(got));
  }
}

// The count of stored singles used in place: the decoded count when every
// value is finite, -1 as soon as one edge value is not, wherever it lies.
TEST_P(RealKernelsTest, CountStoredCountsOrRefusesNonFiniteValues) {
  std::vector<std::uint32_t> finite;
  std::int64_t want_count = 0;
  for (const Edge& e : kEdges) {
    if (e.decoded != e.bits) continue;  // replaced when decoded
    finite.push_back(e.bits);
    want_count += e.decoded != 0x00000000u && e.decoded != 0x80000000u;
  }
  const std::vector<std::uint8_t> bytes = Stored(finite, 1);
  EXPECT_EQ(want_count, Kernels().CountStored(bytes.data() + 1, finite.size()));
  for (const Edge& e : kEdges) {
    if (e.decoded == e.bits) continue;
    for (std::size_t at : {std::size_t{0}, finite.size() / 2, finite.size()}) {
      std::vector<std::uint32_t> in = finite;
      in.insert(in.begin() + static_cast<std::ptrdiff_t>(at), e.bits);
      const std::vector<std::uint8_t> b = Stored(in, 0);
      EXPECT_EQ(-1, Kernels().CountStored(b.data(), in.size()))
          << std::hex << e.bits << " at " << at;
    }
  }
}

TEST_P(FastRealKernelsTest, CountStoredMatchesTheReference) {
  std::mt19937 rng(31);
  for (std::size_t n : {0, 1, 15, 16, 17, 255, 4095, 4096, 4097, 7000, 20000}) {
    for (const bool all_finite : {true, false}) {
      std::vector<std::uint32_t> in(n);
      for (std::uint32_t& b : in) {
        do {
          b = RandomBits(rng);
        } while (all_finite && (b & 0x7F800000u) == 0x7F800000u);
      }
      const std::size_t offset = n % 4;
      const std::vector<std::uint8_t> bytes = Stored(in, offset);
      SCOPED_TRACE("n " + std::to_string(n));
      EXPECT_EQ(CountStoredReference(bytes.data() + offset, n),
                Kernels().CountStored(bytes.data() + offset, n));
    }
  }
}

TEST_P(RealKernelsTest, NonZeroMaskOfEdgeValuesInEveryLane) {
  // Each edge value visits each of the 16 places of a group, and every
  // group length cuts the group short.
  for (std::size_t turn = 0; turn < 16; ++turn) {
    float group[16];
    std::uint32_t want_full = 0;
    for (std::size_t j = 0; j < 16; ++j) {
      const Edge& e = kEdges[(j + turn) % 16];
      group[j] = std::bit_cast<float>(e.bits);
      want_full |= static_cast<std::uint32_t>(e.non_zero) << j;
    }
    for (int n = 0; n <= 16; ++n) {
      SCOPED_TRACE("turn " + std::to_string(turn) + " n " + std::to_string(n));
      const std::uint32_t want =
          n == 16 ? want_full : want_full & ((std::uint32_t{1} << n) - 1);
      EXPECT_EQ(want, Kernels().NonZeroMask(group, n));
    }
  }
}

TEST_P(FastRealKernelsTest, NonZeroMaskMatchesTheReference) {
  std::mt19937 rng(7);
  // Groups anywhere in memory, not only where 16 floats align.
  std::vector<float> v(4096 + 16);
  for (float& x : v) x = std::bit_cast<float>(RandomBits(rng));
  for (std::size_t at = 0; at < 4096; ++at) {
    const int n = static_cast<int>(at % 17);
    SCOPED_TRACE("at " + std::to_string(at) + " n " + std::to_string(n));
    ASSERT_EQ(NonZeroMaskReference(v.data() + at, n),
              Kernels().NonZeroMask(v.data() + at, n));
  }
}

INSTANTIATE_TEST_SUITE_P(EverySet, RealKernelsTest,
                         testing::Values(KernelSet::kReference,
                                         KernelSet::kPortable, KernelSet::kSse2,
                                         KernelSet::kAvx2),
                         [](const testing::TestParamInfo<KernelSet>& info) {
                           return std::string(KernelSetName(info.param));
                         });

INSTANTIATE_TEST_SUITE_P(FastSets, FastRealKernelsTest,
                         testing::Values(KernelSet::kPortable, KernelSet::kSse2,
                                         KernelSet::kAvx2),
                         [](const testing::TestParamInfo<KernelSet>& info) {
                           return std::string(KernelSetName(info.param));
                         });

TEST(RealKernelsOf, ReferenceSetIsTheReferenceLoops) {
  const RealKernels k = RealKernelsOf(KernelSet::kReference);
  EXPECT_EQ(&DecodeSinglesReference, k.DecodeSingles);
  EXPECT_EQ(&NonZeroMaskReference, k.NonZeroMask);
  EXPECT_EQ(&CountStoredReference, k.CountStored);
  // The reference decodes every value; it never uses one where it lies.
  EXPECT_FALSE(k.in_place);
}

}  // namespace
}  // namespace scindor::internal
