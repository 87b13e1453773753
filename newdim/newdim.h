// Seven-dimensional real arrays (`TMat7Rec`) and two-dimensional matrices.
//
// Every real array of a header is held as seven levels, whatever its number
// of dimensions: level k has Dims[k] entries (k = 1..7), levels beyond a
// header's own dimensions have size 1.  Level k is slot k of the header, and
// slot i holds the header's dimension 8-i, so the header's dimension 1 is
// level 7.
//
// The data is one contiguous zero-filled slab with level 7 fastest: element
// (j1, ..., j7), each 1-based, is at linear index
//   ((((((j1-1)*D2 + j2-1)*D3 + j3-1)*D4 + j4-1)*D5 + j5-1)*D6 + j6-1)*D7 +
//   j7-1
// which is the file's full-storage order with header dimension 1 fastest.
// A "leaf" is the run of Dims[7] adjacent elements sharing j1..j6; leaf L
// starts at L * Dims[7].
//
// The memory estimate and its message keep the sizes of the 32-bit platform
// (4-byte pointers, 4 or 8 bytes of heap overhead per pointer) whatever this
// build's sizes: they are part of the program's documented behaviour.
#ifndef SCINDOR_NEWDIM_NEWDIM_H_
#define SCINDOR_NEWDIM_NEWDIM_H_

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "newdim/memstat.h"

namespace scindor {

// Largest size of one level, and of matrix rows and columns (FFFFFFE).
inline constexpr std::int32_t kMaxDim7 = 268435454;

enum class ElemKind : std::int32_t {
  Real = 0,     // IEEE single, 4 bytes
  Integer = 1,  // 4 bytes
  String = 2,   // a string reference, 4 bytes
  Logical = 3,  // 1 byte
  Double = 4,   // IEEE double, 8 bytes
};
// "Real", "Integer", "String", "Logical", "Double".
std::string_view ElemKindName(ElemKind kind);
std::int32_t ElemKindSize(ElemKind kind);

// Seven sizes in slots 1..7; slot 0 is unused and ignored.
using Sizes7 = std::array<std::int32_t, 8>;

// Number of elements a slab of these sizes holds: the product of slots 1..7,
// or 0 when any of them is 0 or less.
std::int64_t SlabCount7(const Sizes7& sizes);

// A seven-dimensional array.  `Root` nil means nothing is allocated; an
// array allocated with a zero (or negative) size is allocated and empty.
// Only kinds Real and Double are ever allocated.  Move-only.
struct TMat7Rec {
  std::optional<Slab> Root;
  Sizes7 Dims{};           // slots 1..7
  std::int64_t NNZ = 0;    // as last computed by CountNonZeroes
  std::int64_t Total = 0;  // as last computed by CountNonZeroes
  ElemKind Kind = ElemKind::Real;
  // True when NNZ and Total were counted by the code that last wrote every
  // value (a split counts as it writes), so that the storage decision need
  // not pass over the array again.  Whoever changes values afterwards must
  // clear it; the storage decision uses it once and clears it.
  bool Counted = false;

  TMat7Rec() = default;
  TMat7Rec(TMat7Rec&&) noexcept = default;
  TMat7Rec& operator=(TMat7Rec&&) noexcept = default;
  TMat7Rec(const TMat7Rec&) = delete;
  TMat7Rec& operator=(const TMat7Rec&) = delete;

  bool IsNil() const { return !Root.has_value(); }
  // Elements held (0 when nil).
  std::int64_t NumElements() const { return Root ? Root->count() : 0; }
  // Leaves (runs of Dims[7] elements): the product of Dims[1..6], 0 when nil
  // or empty.
  std::int64_t NumLeaves() const {
    return (Root && Root->count() > 0) ? Root->count() / Dims[7] : 0;
  }
  std::int32_t LeafLen() const { return Dims[7]; }

  // The slab of a Real array; nullptr when nil or of another kind (and may
  // be nullptr for an allocated empty array).
  float* Data() {
    return (Root && Kind == ElemKind::Real) ? static_cast<float*>(Root->data())
                                            : nullptr;
  }
  const float* Data() const {
    return (Root && Kind == ElemKind::Real)
               ? static_cast<const float*>(Root->data())
               : nullptr;
  }
  // The slab of a Double array; nullptr otherwise.
  double* DataDbl() {
    return (Root && Kind == ElemKind::Double)
               ? static_cast<double*>(Root->data())
               : nullptr;
  }
  const double* DataDbl() const {
    return (Root && Kind == ElemKind::Double)
               ? static_cast<const double*>(Root->data())
               : nullptr;
  }
  // First element of leaf `leaf` (0 .. NumLeaves()-1) of a Real array.
  float* Leaf(std::int64_t leaf) { return Data() + leaf * Dims[7]; }
  const float* Leaf(std::int64_t leaf) const { return Data() + leaf * Dims[7]; }

  // Linear index of element j (slots 1..7, each 1-based).  No checks.
  std::int64_t Index(const Sizes7& j) const {
    std::int64_t x = 0;
    for (int k = 1; k <= 7; ++k) x = x * Dims[k] + (j[k] - 1);
    return x;
  }
  // Element j of a Real array.  No checks.
  float& At(const Sizes7& j) { return Data()[Index(j)]; }
  float At(const Sizes7& j) const { return Data()[Index(j)]; }
};

// Takes an array's values in slab order, a run at a time, from a reader that
// decodes them straight into the room it is given (no copy in between).
class ValueSink {
 public:
  virtual ~ValueSink() = default;
  // Room for the next n values, valid until Took.
  virtual float* Room(std::size_t n) = 0;
  // The n values are in the room, nonzero of them non-zero (IsNonZero), or
  // kNotCounted when the giver did not count them; false, with msg, stops
  // the reading.
  virtual bool Took(std::size_t n, std::int64_t nonzero, std::string& msg) = 0;
  // The next n values, held already at v (an array's own values, or a
  // record's read in place) and valid only until this returns: copied into
  // rooms a run at a time, unless the sink can use them where they lie and
  // says so by overriding this.
  virtual bool TakeHeld(const float* v, std::size_t n, std::int64_t nonzero,
                        std::string& msg);
  static constexpr std::int64_t kNotCounted = -1;
};

// Takes values into a Real array's slab, in order, counting the non-zero
// ones; Finish then records the count in the array (Total, NNZ, Counted).
class ArraySink final : public ValueSink {
 public:
  explicit ArraySink(TMat7Rec& a);
  float* Room(std::size_t n) override;
  bool Took(std::size_t n, std::int64_t nonzero, std::string& msg) override;
  // True when the array was filled exactly; else "Fewer values than the
  // array holds".
  [[nodiscard]] bool Finish(std::string& msg);

 private:
  TMat7Rec& a_;
  std::int64_t total_;
  std::int64_t filled_ = 0;
  std::int64_t nnz_ = 0;
  std::vector<float> spill_;  // room for values beyond the array, refused
};

// Hands an array's values to a sink in slab order, in runs of any length,
// until all are given; false (with msg) on failure.
using ValueGiver = std::function<bool(ValueSink& sink, std::string& msg)>;

// Takes the non-zero values of an array (IsNonZero), with their 0-based
// positions in the slab, in ascending positions, a batch at a time: the
// values of a sparse array as they lie, its zeros never given.
class EntrySink {
 public:
  virtual ~EntrySink() = default;
  // n values, each above every position given before; the views are valid
  // only until this returns.  False, with msg, stops the giving.
  virtual bool TookEntries(const std::int64_t* positions, const float* values,
                           std::size_t n, std::string& msg) = 0;
  // True when only the number of entries matters: a giver may then hand
  // over counts alone (TookCount) instead of the entries.
  virtual bool CountsOnly() const { return false; }
  // n more entries, not given.  REQUIRES: CountsOnly().
  virtual bool TookCount(std::int64_t, std::string&) { return true; }
};

// Hands an array's non-zero values to a sink in ascending positions until
// all are given; false (with msg) on failure.
using EntryGiver = std::function<bool(EntrySink& sink, std::string& msg)>;

// Product of the seven sizes as a signed 64-bit integer (wrapping, never
// undefined, for absurd sizes).
std::int64_t Prod7(const Sizes7& sizes);

// Sizes joined by "*" from slot 7 down to slot 1, so a header's dimensions
// read in their own order: "3*4*1*1*1*1*1".
std::string DimsText(const Sizes7& sizes);

// The memory estimate in KB of a seven-level tree of these sizes.
struct Mem7Figures {
  std::int64_t DataKB = 0;
  std::int64_t PtrKB = 0;
  std::int64_t OvhKB = 0;
  std::int64_t NeedKB() const { return DataKB + PtrKB + OvhKB; }
};
Mem7Figures Mem7Need(const Sizes7& sizes, ElemKind kind);
// Estimate of a NRows x NCols matrix in KB.
std::int64_t Mem2Need(std::int32_t nrows, std::int32_t ncols, ElemKind kind);

// Size limits and memory test (against env's figures); true when the array
// may be allocated.  Fails
// (no suffix) with "Dimension too large(N), max is 268435454" or the
// three-line "Not enough memory for <Kind> array size (...) ..." text.
[[nodiscard]] bool CheckMem7UK(Env& env, const Sizes7& sizes, ElemKind kind,
                               std::string& msg);
[[nodiscard]] bool CheckMem7(Env& env, const Sizes7& sizes, std::string& msg);

// Builds a bare zero-filled array for sizes (an existing root is released
// first).  On failure appends " [AllocArr7UK (<Kind>)]" and leaves root nil.
// A large block comes from, and goes back to, spares when given.
[[nodiscard]] bool AllocArr7UK(Env& env, std::optional<Slab>& root,
                               const Sizes7& sizes, ElemKind kind,
                               std::string& msg,
                               SlabFill fill = SlabFill::kZero,
                               SpareBlocks* spares = nullptr);
bool FreeArr7UK(std::optional<Slab>& root, std::string& msg);  // always true

// Frees mat, then allocates a zero-filled array of sizes and sets Dims and
// Kind; NNZ and Total stay 0.  On failure appends " [AllocMat7UK (<Kind>)]"
// and leaves mat cleared (nil, all fields zero).
[[nodiscard]] bool AllocMat7UK(Env& env, TMat7Rec& mat, const Sizes7& sizes,
                               ElemKind kind, std::string& msg,
                               SlabFill fill = SlabFill::kZero,
                               SpareBlocks* spares = nullptr);
// The refusals AllocMat7UK would make for sizes and kind, with the same
// messages and suffixes, without allocating anything (nor counting as a
// guarded allocation).  For readers that check values they do not keep.
// With MemoryTest::kWhenHeld the memory left is not tested: for values that
// may never be held whole (values handed on as they are read), whose memory
// is tested when, and if, they are.
enum class MemoryTest { kNow, kWhenHeld };
[[nodiscard]] bool CheckAllocMat7UK(Env& env, const Sizes7& sizes,
                                    ElemKind kind, std::string& msg,
                                    MemoryTest memory = MemoryTest::kNow);
// Releases the data and clears every field.  Always true.
bool FreeMat7UK(TMat7Rec& mat, std::string& msg);
[[nodiscard]] bool AllocMat7(Env& env, TMat7Rec& mat, const Sizes7& sizes,
                             std::string& msg, SpareBlocks* spares = nullptr);
[[nodiscard]] bool AllocMat7Dbl(Env& env, TMat7Rec& mat, const Sizes7& sizes,
                                std::string& msg,
                                SpareBlocks* spares = nullptr);
bool FreeMat7(TMat7Rec& mat, std::string& msg);     // always true
bool FreeMat7Dbl(TMat7Rec& mat, std::string& msg);  // always true

// Sets every element of a Real array to value (all four bytes, so -0.0 and
// NaN patterns are kept).  Nil: "Unexpected Nil Pointer [fillvalue7]".
[[nodiscard]] bool fillvalue7(TMat7Rec& mat, std::string& msg, float value);

// The test CountNonZeroes counts with: true for any value other than +0.0,
// -0.0 and NaN (a NaN never compares unequal to zero here).  Writers that
// walk the non-zero values must use the same test so that the counts agree.
inline bool IsNonZero(float x) { return x < 0.0f || x > 0.0f; }

inline bool IsNonZero(double x) { return x < 0.0 || x > 0.0; }

// Sets mat.Total (product of Dims) and mat.NNZ (elements that compare
// unequal to zero; -0.0 and NaN are not counted), both in 64 bits.
// Nil: "Unexpected Nil Pointer [CountNonZeroes]".
[[nodiscard]] bool CountNonZeroes(TMat7Rec& mat, std::string& msg);

// A two-dimensional matrix, rows 0..NRows-1 and columns 0..NCols-1, as one
// zero-filled slab, row-major: element (r, c) at r * NCols + c.  The caller
// keeps the counts, as with the row block of pointers it replaces.
using TMat2Root = std::optional<Slab>;
inline float* Mat2Row(TMat2Root& root, std::int32_t ncols, std::int32_t r) {
  return static_cast<float*>(root->data()) +
         static_cast<std::int64_t>(r) * ncols;
}
inline const float* Mat2Row(const TMat2Root& root, std::int32_t ncols,
                            std::int32_t r) {
  return static_cast<const float*>(root->data()) +
         static_cast<std::int64_t>(r) * ncols;
}

// Fails with "Too many rows(N), max is 268435454", "Too many cols(N), max
// is 268435454", "Not enough memory for array size R rows and C columns" or
// an allocation failure, each followed by " [AllocMat2UK]"; root is then nil.
// An existing root is released first.
[[nodiscard]] bool AllocMat2UK(Env& env, TMat2Root& root, std::int32_t nrows,
                               std::int32_t ncols, std::string& msg,
                               ElemKind kind);
bool FreeMat2UK(TMat2Root& root, std::string& msg);  // always true
[[nodiscard]] bool AllocMat2(Env& env, TMat2Root& root, std::int32_t nrows,
                             std::int32_t ncols, std::string& msg);
bool FreeMat2(TMat2Root& root, std::string& msg);  // always true

}  // namespace scindor

#endif  // SCINDOR_NEWDIM_NEWDIM_H_
