// The fast variants of the loops over values in harfile/reals_kernels.cc.  Each
// loop body is written once, as an always-inlined function, and built into
// one function per target: the target of the function it lands in decides
// the instructions the compiler vectorises it with.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "harfile/harfile.h"
#include "harfile/reals_internal.h"
#include "lheyfile/coding.h"
#include "newdim/newdim.h"

#if defined(SCINDOR_X86_KERNELS)
#include <immintrin.h>
#endif

namespace scindor::internal {

namespace {

// One bulk copy (a run is the values' own bytes on little-endian hosts),
// then a pass over the copied run while it is still in the cache, in a form
// the compiler can vectorise.  (One fused pass reading the file's bytes is
// slower: the bulk copy moves uncached bytes faster than a vector loop.)
// The pass works on the values' bits: a value is not finite when its
// exponent bits are all set, and non-zero when any bit but the sign is (a
// value replaced is non-zero, and no NaN is left to count as zero).
[[gnu::always_inline]] inline std::int64_t DecodeSinglesBody(
    const std::uint8_t* p, float* dst, std::size_t n) {
  DecodeF32s(p, dst, n);
  constexpr std::uint32_t kExponent = 0x7F800000u;
  const std::uint32_t replaced = std::bit_cast<std::uint32_t>(kBadRealValue);
  std::int64_t nnz = 0;
  // Counted in 32 bits a piece at a time, which vectorises better.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  for (std::size_t at = 0; at < n; at += kPiece) {
    const std::size_t end = std::min(n, at + kPiece);
    std::uint32_t count = 0;
    for (std::size_t i = at; i < end; ++i) {
      const std::uint32_t b = std::bit_cast<std::uint32_t>(dst[i]);
      count += (b & 0x7FFFFFFFu) != 0;
      dst[i] =
          std::bit_cast<float>((b & kExponent) == kExponent ? replaced : b);
    }
    nnz += count;
  }
  return nnz;
}

// IsNonZero on the bits: the magnitude bits are neither all clear (a zero)
// nor above those of infinity (a NaN).  Without branches, so that a whole
// group vectorises.
[[gnu::always_inline]] inline std::uint32_t NonZeroMaskBody(const float* v,
                                                            int n) {
  std::uint32_t mask = 0;
  for (int j = 0; j < n; ++j) {
    const std::uint32_t magnitude =
        std::bit_cast<std::uint32_t>(v[j]) & 0x7FFFFFFFu;
    mask |= static_cast<std::uint32_t>(magnitude - 1 < 0x7F800000u) << j;
  }
  return mask;
}

// The count of non-zero values among stored singles, or -1 when one is
// not finite, on their bits as DecodeSinglesBody tests them; read with
// unaligned loads, with no branch inside a piece, so that it vectorises.
[[gnu::always_inline]] inline std::int64_t CountStoredBody(
    const std::uint8_t* p, std::size_t n) {
  constexpr std::uint32_t kExponent = 0x7F800000u;
  std::int64_t nnz = 0;
  constexpr std::size_t kPiece = std::size_t{1} << 12;
  for (std::size_t at = 0; at < n; at += kPiece) {
    const std::size_t end = std::min(n, at + kPiece);
    std::uint32_t count = 0;
    std::uint32_t bad = 0;
    for (std::size_t i = at; i < end; ++i) {
      std::uint32_t b;
      std::memcpy(&b, p + 4 * i, 4);
      if constexpr (std::endian::native == std::endian::big) {
        b = __builtin_bswap32(b);
      }
      count += (b & 0x7FFFFFFFu) != 0;
      bad |= static_cast<std::uint32_t>((b & kExponent) == kExponent);
    }
    if (bad != 0) return -1;
    nnz += count;
  }
  return nnz;
}

}  // namespace

std::int64_t CountStoredPortable(const std::uint8_t* p, std::size_t n) {
  return CountStoredBody(p, n);
}

std::int64_t DecodeSinglesPortable(const std::uint8_t* p, float* dst,
                                   std::size_t n) {
  return DecodeSinglesBody(p, dst, n);
}

std::uint32_t NonZeroMaskPortable(const float* v, int n) {
  return NonZeroMaskBody(v, n);
}

#if defined(SCINDOR_X86_KERNELS)

__attribute__((target("avx2"))) std::int64_t DecodeSinglesAvx2(
    const std::uint8_t* p, float* dst, std::size_t n) {
  return DecodeSinglesBody(p, dst, n);
}

__attribute__((target("avx2"))) std::int64_t CountStoredAvx2(
    const std::uint8_t* p, std::size_t n) {
  return CountStoredBody(p, n);
}

// Ordered comparisons, false for a NaN as in IsNonZero; -0.0 compares equal
// to zero.  A group shorter than 16 (the last of an array) takes the
// portable loop.
std::uint32_t NonZeroMaskSse2(const float* v, int n) {
  if (n != 16) return NonZeroMaskBody(v, n);
  const __m128 zero = _mm_setzero_ps();
  std::uint32_t mask = 0;
  for (int q = 0; q < 4; ++q) {
    const __m128 x = _mm_loadu_ps(v + 4 * q);
    const __m128 non_zero =
        _mm_or_ps(_mm_cmplt_ps(x, zero), _mm_cmpgt_ps(x, zero));
    mask |= static_cast<std::uint32_t>(_mm_movemask_ps(non_zero)) << (4 * q);
  }
  return mask;
}

__attribute__((target("avx2"))) std::uint32_t NonZeroMaskAvx2(const float* v,
                                                              int n) {
  if (n != 16) return NonZeroMaskBody(v, n);
  const __m256 zero = _mm256_setzero_ps();
  const __m256 low = _mm256_cmp_ps(_mm256_loadu_ps(v), zero, _CMP_NEQ_OQ);
  const __m256 high = _mm256_cmp_ps(_mm256_loadu_ps(v + 8), zero, _CMP_NEQ_OQ);
  return static_cast<std::uint32_t>(_mm256_movemask_ps(low)) |
         static_cast<std::uint32_t>(_mm256_movemask_ps(high)) << 8;
}

#endif  // SCINDOR_X86_KERNELS

RealKernels RealKernelsOf(KernelSet set) {
  switch (set) {
    case KernelSet::kReference:
      return {DecodeSinglesReference, NonZeroMaskReference,
              CountStoredReference, false};
    case KernelSet::kPortable:
      return {DecodeSinglesPortable, NonZeroMaskPortable, CountStoredPortable,
              true};
#if defined(SCINDOR_X86_KERNELS)
    case KernelSet::kSse2:
      return {DecodeSinglesPortable, NonZeroMaskSse2, CountStoredPortable,
              true};
    case KernelSet::kAvx2:
      return {DecodeSinglesAvx2, NonZeroMaskAvx2, CountStoredAvx2, true};
#else
    case KernelSet::kSse2:
    case KernelSet::kAvx2:
      break;
#endif
  }
  return {DecodeSinglesPortable, NonZeroMaskPortable, CountStoredPortable,
          true};
}

}  // namespace scindor::internal
