// The fast variants of the split's leaf loop in newdim/split_reference.cc.  The
// loop is written once, as an always-inlined function, and built into one
// function per target: the target of the function it lands in decides the
// instructions the compiler vectorises it with.
#include <cstdint>
#include <span>

#include "newdim/newdim.h"
#include "newdim/split_internal.h"

namespace scindor::internal {

namespace {

// The reference forms each product in double and rounds it to single.  The
// double product of two singles is exact, so that one rounding gives the
// correctly rounded single product: what the single-precision multiply
// below gives, bit for bit, at twice the width per instruction.
[[gnu::always_inline]] inline std::int64_t SplitLeafBody(
    float* a, const float* b, std::span<const Run> runs, const float* w,
    bool w_varies) {
  // A leaf holds fewer than 2^31 values: its count fits 32 bits, which
  // vectorises better than a 64-bit sum.
  std::uint32_t nnz = 0;
  for (const Run& run : runs) {
    float* dst = a + run.new_at;
    const float* src = b + run.old_at;
    if (w_varies) {
      const float* wr = w + run.new_at;
      for (std::int32_t j = 0; j < run.len; ++j) {
        dst[j] = src[j] * wr[j];
        nnz += IsNonZero(dst[j]);
      }
    } else {
      const float c = w[0];
      for (std::int32_t j = 0; j < run.len; ++j) {
        dst[j] = src[j] * c;
        nnz += IsNonZero(dst[j]);
      }
    }
  }
  return nnz;
}

}  // namespace

std::int64_t SplitLeafPortable(float* a, const float* b,
                               std::span<const Run> runs, const float* w,
                               bool w_varies) {
  return SplitLeafBody(a, b, runs, w, w_varies);
}

#if defined(SCINDOR_X86_KERNELS)
__attribute__((target("avx2"))) std::int64_t SplitLeafAvx2(
    float* a, const float* b, std::span<const Run> runs, const float* w,
    bool w_varies) {
  return SplitLeafBody(a, b, runs, w, w_varies);
}
#endif

SplitKernels SplitKernelsOf(KernelSet set) {
  switch (set) {
    case KernelSet::kReference:
      return {SplitLeafReference};
    case KernelSet::kPortable:
    case KernelSet::kSse2:
      return {SplitLeafPortable};
    case KernelSet::kAvx2:
#if defined(SCINDOR_X86_KERNELS)
      return {SplitLeafAvx2};
#else
      break;
#endif
  }
  return {SplitLeafPortable};
}

}  // namespace scindor::internal
