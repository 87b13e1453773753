// The loops over the values of real payloads: the plain references, and
// the variant (reals_fast.cc) this process runs, chosen once.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "env/kernels.h"
#include "harfile/harfile.h"
#include "harfile/reals.h"
#include "harfile/reals_internal.h"
#include "harfile/reals_parts.h"
#include "lheyfile/coding.h"
#include "newdim/newdim.h"

namespace scindor {

// The reference loops over values: one value at a time, as plainly as the
// format describes it.  The variants in reals_fast.cc must give the same
// bits and counts (reals_fast_test.cc).
namespace internal {

std::int64_t DecodeSinglesReference(const std::uint8_t* p, float* dst,
                                    std::size_t n) {
  std::int64_t nnz = 0;
  for (std::size_t i = 0; i < n; ++i) {
    float v = DecodeF32(p + 4 * i);
    FixBadSingle(v);
    dst[i] = v;
    nnz += IsNonZero(v);
  }
  return nnz;
}

std::uint32_t NonZeroMaskReference(const float* v, int n) {
  std::uint32_t mask = 0;
  for (int j = 0; j < n; ++j) {
    mask |= static_cast<std::uint32_t>(IsNonZero(v[j])) << j;
  }
  return mask;
}

std::int64_t CountStoredReference(const std::uint8_t* p, std::size_t n) {
  std::int64_t nnz = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const float v = DecodeF32(p + 4 * i);
    if (!std::isfinite(v)) return -1;
    nnz += IsNonZero(v);
  }
  return nnz;
}

}  // namespace internal

namespace {

// The loops over values this process runs (env/kernels.h), looked up once.
const internal::RealKernels& Kernels() {
  // Process-wide on purpose, like the choice it follows: every header of a
  // run goes through the same loops.  Made on first use.
  static const internal::RealKernels kernels =
      internal::RealKernelsOf(ProcessKernelSet());
  return kernels;
}

}  // namespace

namespace reals {

std::int64_t DecodeSingles(std::span<const std::uint8_t> bytes, float* dst) {
  return Kernels().DecodeSingles(bytes.data(), dst, bytes.size() / 4);
}

std::uint32_t NonZeroMask(const float* v, int n) {
  return Kernels().NonZeroMask(v, n);
}

std::int64_t CountStoredSingles(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size() / 4;
  const std::int64_t nonzero = Kernels().CountStored(bytes.data(), n);
  if (nonzero >= 0) return nonzero;
  // A value that is not finite is replaced when decoded: decoded here.
  std::int64_t counted = 0;
  for (std::size_t i = 0; i < n; ++i) {
    counted += IsNonZero(ReadRealValue(bytes.data() + 4 * i, 4)) ? 1 : 0;
  }
  return counted;
}

const float* SinglesInPlace(std::span<const std::uint8_t> bytes,
                            std::int64_t& nonzero) {
  if constexpr (std::endian::native != std::endian::little) return nullptr;
  const internal::RealKernels& k = Kernels();
  if (!k.in_place || bytes.empty() ||
      reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(float) != 0) {
    return nullptr;
  }
  nonzero = k.CountStored(bytes.data(), bytes.size() / 4);
  if (nonzero < 0) return nullptr;
  // The stored bytes are the values' own bytes on this host.
  return reinterpret_cast<const float*>(bytes.data());
}

}  // namespace reals
}  // namespace scindor
