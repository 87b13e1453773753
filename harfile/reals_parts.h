// What the files of the real-payload code (harfile/reals_*.cc) give each
// other: the header's sizes as the file orders them, the array a reader
// fills, the loops over values, and the payload writers the storage
// decision (reals_write.cc) chooses between.  Not for use outside harfile/.
#ifndef SCINDOR_HARFILE_REALS_PARTS_H_
#define SCINDOR_HARFILE_REALS_PARTS_H_

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "harfile/harfile.h"
#include "harfile/headrec.h"
#include "harfile/reals.h"
#include "harfile/values.h"
#include "lheyfile/lheyfile.h"
#include "newdim/newdim.h"

namespace scindor::reals {

inline bool IsDoubleHead(const THeadRecz& h) {
  return h.HeadType == "DL" || h.HeadType == "DE";
}

// File dimension k (1..7) of a header is slot 8 - k.
inline std::array<std::int64_t, 8> FileDims(const THeadRecz& h) {
  std::array<std::int64_t, 8> d{};
  for (int k = 1; k <= 7; ++k) d[k] = h.Dims[DimSlot(k)];
  return d;
}

// a * b for counts of block values (a, b >= 0): anything beyond what one
// record can hold is kept at kCountCap, which no record's count equals, so
// absurd ranges never overflow.
inline constexpr std::int64_t kCountCap = std::int64_t{MaxHarBuf} + 1;
inline std::int64_t CappedProduct(std::int64_t a, std::int64_t b) {
  return std::min(std::min(a, kCountCap) * std::min(b, kCountCap), kCountCap);
}

// reals_array.cc

// The slab must be the one the header's sizes describe, or a writer's walk
// would leave it.
bool SlabMatchesDims(const THeadRecz& h, std::string& msg);

// The array a reader fills: allocated when the values are kept, else only
// checked as the allocation would be.  With SlabFill::kNone the reader
// clears whatever it does not write itself.  The memory is tested against
// env's figures (those of the file read).
bool ReaderArray(Env& env, THeadRecz& h, ValueUse use, std::string& msg,
                 SlabFill fill = SlabFill::kZero);

// reals_kernels.cc

// Decodes a run of stored singles, bytes.size() / 4 of them, into dst,
// non-finite values replaced (FixBadSingle); returns the count of non-zero
// values decoded (IsNonZero).
std::int64_t DecodeSingles(std::span<const std::uint8_t> bytes, float* dst);

// The stored singles of bytes (bytes.size() / 4 of them) as values where
// they lie, with nonzero set to the count of non-zero ones; null when they
// cannot be used so and must be decoded (DecodeSingles): a host that is
// not little-endian, bytes not aligned for floats, a value that is not
// finite (and so is replaced when decoded), or a process running the
// reference loops.  The values live as long as the bytes.
const float* SinglesInPlace(std::span<const std::uint8_t> bytes,
                            std::int64_t& nonzero);

// The count of the stored singles of bytes (bytes.size() / 4 of them) that
// are non-zero once decoded (DecodeSingles), without decoding them.
std::int64_t CountStoredSingles(std::span<const std::uint8_t> bytes);

// Values are tested for zero this many at a time (NonZeroMask).
inline constexpr std::int64_t kMaskGroup = 16;

// Bit j set when v[j] is non-zero, for j < n <= 16: the test CountNonZeroes
// counts with (a NaN counts as zero; the readers never let one into
// memory).
std::uint32_t NonZeroMask(const float* v, int n);

// reals_full.cc

// Writes a full-storage payload of the array of h's sizes from the values
// give hands over in slab order, a block as soon as it is complete, and
// counts their non-zero values into nnz.  On failure write_failed tells a
// record that could not be written (msg without suffix) from a giver that
// failed (msg as it gave it).
bool WriteFullGiven(LaheyFile& file, const THeadRecz& h, bool IsFujitsu,
                    const ValueGiver& give, std::int64_t& nnz,
                    bool& write_failed, std::string& msg);

// reals_sparse.cc

// Writes a sparse payload of singles holding the nnz non-zero values that
// give hands over among the whole array's values in slab order.  msg
// without suffix.
bool WriteSparseGiven(LaheyFile& file, std::int64_t nnz, bool IsFujitsu,
                      const ValueGiver& give, std::string& msg);

// Writes a sparse payload of singles holding the nnz non-zero values, with
// their positions, that give hands over.  msg without suffix.
bool WriteSparseEntriesGiven(LaheyFile& file, std::int64_t nnz, bool IsFujitsu,
                             const EntryGiver& give, std::string& msg);

// Non-zero values with their 1-based positions, ascending.
struct SparseEntries {
  std::vector<std::int32_t> positions;
  std::vector<float> values;
};

// The most non-zero values the writer keeps from counting a header's values
// to write them sparse without taking them again (2 MB).
inline constexpr std::int64_t kKeptEntriesMost = std::int64_t{1} << 18;

// Writes a sparse payload of singles from kept non-zero values.  msg
// without suffix.
bool WriteSparseEntries(LaheyFile& file, const SparseEntries& entries,
                        bool IsFujitsu, std::string& msg);

}  // namespace scindor::reals

#endif  // SCINDOR_HARFILE_REALS_PARTS_H_
