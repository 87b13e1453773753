// Internals of harfile/reals_kernels.cc that tests reach: the variants of its
// hot loops over values.  All variants of one operation have the reference's
// signature and give its results bit for bit; env/kernels.h says which
// variant a process runs.  May change at any time.
#ifndef SCINDOR_HARFILE_REALS_INTERNAL_H_
#define SCINDOR_HARFILE_REALS_INTERNAL_H_

#include <cstddef>
#include <cstdint>

#include "env/kernels.h"

namespace scindor::internal {

// Decodes n stored singles (4 little-endian bytes each) from p into dst,
// replacing non-finite values by 424242.0 (FixBadSingle); returns the count
// of non-zero values decoded (IsNonZero).
// REQUIRES: p holds 4 * n bytes and dst n values; they do not overlap.
using DecodeSinglesFn = std::int64_t (*)(const std::uint8_t* p, float* dst,
                                         std::size_t n);

// Bit j set when v[j] is non-zero (IsNonZero: -0.0 and NaN count as zero),
// for j < n.  REQUIRES: 0 <= n <= 16.
using NonZeroMaskFn = std::uint32_t (*)(const float* v, int n);

// The count of non-zero values (IsNonZero) among n stored singles at p, or
// -1 when any of them is not finite (and so would be replaced when
// decoded).  REQUIRES: p holds 4 * n bytes.
using CountStoredFn = std::int64_t (*)(const std::uint8_t* p, std::size_t n);

// The references, in reals_kernels.cc.
std::int64_t DecodeSinglesReference(const std::uint8_t* p, float* dst,
                                    std::size_t n);
std::uint32_t NonZeroMaskReference(const float* v, int n);
std::int64_t CountStoredReference(const std::uint8_t* p, std::size_t n);

// The fast variants, in reals_fast.cc.  The SSE2 and AVX2 ones exist only
// where SCINDOR_X86_KERNELS is defined, and may be called only when
// KernelSetRuns says their set does.
std::int64_t DecodeSinglesPortable(const std::uint8_t* p, float* dst,
                                   std::size_t n);
std::uint32_t NonZeroMaskPortable(const float* v, int n);
std::int64_t CountStoredPortable(const std::uint8_t* p, std::size_t n);
#if defined(SCINDOR_X86_KERNELS)
std::int64_t DecodeSinglesAvx2(const std::uint8_t* p, float* dst,
                               std::size_t n);
std::int64_t CountStoredAvx2(const std::uint8_t* p, std::size_t n);
std::uint32_t NonZeroMaskSse2(const float* v, int n);
std::uint32_t NonZeroMaskAvx2(const float* v, int n);
#endif

struct RealKernels {
  DecodeSinglesFn DecodeSingles;
  NonZeroMaskFn NonZeroMask;
  CountStoredFn CountStored;
  // True when stored singles that need no replacing may be used where
  // they lie (in a mapped file's records) instead of being decoded into a
  // room first; false for the reference set, which always decodes.
  bool in_place;
};

// The variants of set.  REQUIRES: KernelSetRuns(set).
RealKernels RealKernelsOf(KernelSet set);

}  // namespace scindor::internal

#endif  // SCINDOR_HARFILE_REALS_INTERNAL_H_
