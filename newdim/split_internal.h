// Internals of the split (newdim/split_*.cc) that tests reach: the variants of
// the split's leaf loop.  All variants have the reference's signature and give
// its results bit for bit; env/kernels.h says which one a process runs.  May
// change at any time.
#ifndef SCINDOR_NEWDIM_SPLIT_INTERNAL_H_
#define SCINDOR_NEWDIM_SPLIT_INTERNAL_H_

#include <cstdint>
#include <span>

#include "env/kernels.h"

namespace scindor::internal {

// A stretch of slot 7 over which consecutive new positions come from
// consecutive old positions.  A split element's new positions all come from
// the one old position, so a leaf is a handful of runs.
struct Run {
  std::int32_t new_at = 0;
  std::int32_t old_at = 0;
  std::int32_t len = 0;
};

// For one leaf, over its runs: a[new_at + j] = b[old_at + j] * w[new_at + j]
// (w[0] throughout when !w_varies), each product rounded to single; returns
// the count of non-zero values written (IsNonZero).  Where a value and
// its weight are both NaN, which of the two comes out (quieted) is not
// fixed: IEEE arithmetic leaves it open, and a compiler may order the
// factors of a multiply either way.  A split never meets the case: the
// readers keep NaNs out of memory and weights are finite.
// REQUIRES: a does not overlap b or w.
using SplitLeafFn = std::int64_t (*)(float* a, const float* b,
                                     std::span<const Run> runs, const float* w,
                                     bool w_varies);

// The reference, in split_reference.cc.
std::int64_t SplitLeafReference(float* a, const float* b,
                                std::span<const Run> runs, const float* w,
                                bool w_varies);

// The fast variants, in split_fast.cc.  The AVX2 one exists only where
// SCINDOR_X86_KERNELS is defined, and may be called only when
// KernelSetRuns(KernelSet::kAvx2).
std::int64_t SplitLeafPortable(float* a, const float* b,
                               std::span<const Run> runs, const float* w,
                               bool w_varies);
#if defined(SCINDOR_X86_KERNELS)
std::int64_t SplitLeafAvx2(float* a, const float* b, std::span<const Run> runs,
                           const float* w, bool w_varies);
#endif

struct SplitKernels {
  SplitLeafFn SplitLeaf;
};

// The variants of set.  REQUIRES: KernelSetRuns(set).
SplitKernels SplitKernelsOf(KernelSet set);

}  // namespace scindor::internal

#endif  // SCINDOR_NEWDIM_SPLIT_INTERNAL_H_
