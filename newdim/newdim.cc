/*
 * Sizes, allocates, fills and counts seven-level arrays and two-dimensional matrices, each held as
 * one slab. An array allocation goes from AllocMat7UK to AllocArr7UK: old data is released, the
 * size limits and the memory estimate are tested, SafeGetSlab makes the slab, and after that Dims
 * and Kind are set. A refusal travels back the same way, and each of these layers adds its own
 * suffix to msg through Fail, innermost first. ArraySink fills a Real array in slab order and
 * stores the counts once Finish finds it full.
 */
#include "newdim/newdim.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "env/msg.h"

namespace scindor {

namespace {

// 32-bit pointer and heap-overhead sizes on purpose: the estimate and its
// message text are fixed whatever this build's pointer size.
constexpr std::int64_t kPtrBytes = 4;

// Round half to even, as the estimate has always rounded.
std::int64_t Nearest(double x) {
  // nearbyint follows the current rounding mode, to-nearest-even unless the program changes it:
  // 0.5 gives 0, 1.5 and 2.5 both give 2. std::round would give 1 and 3 for the first and last and
  // shift the KB figures.
  return static_cast<std::int64_t>(std::nearbyint(x));
}

// Product that stops at the largest int64 instead of overflowing: a request
// that large can only be refused, and the refusal must not come from a
// wrapped, small-looking figure.
std::int64_t SatMul(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  // The sign of the true product picks the limit. A zero operand cannot overflow, so it needs no
  // case of its own.
  if (__builtin_mul_overflow(a, b, &r)) {
    return ((a < 0) != (b < 0)) ? std::numeric_limits<std::int64_t>::min()
                                : std::numeric_limits<std::int64_t>::max();
  }
  return r;
}

std::int64_t SatAdd(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  // An addition can overflow only when both operands have the same sign, so the sign of b alone
  // tells which limit was passed.
  if (__builtin_add_overflow(a, b, &r)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::min()
                 : std::numeric_limits<std::int64_t>::max();
  }
  return r;
}

std::string KindBracket(std::string_view routine, ElemKind kind) {
  std::string s(routine);
  s += " (";
  s += ElemKindName(kind);
  s += ')';
  return s;
}

}  // namespace

std::string_view ElemKindName(ElemKind kind) {
  switch (kind) {
    case ElemKind::Real:
      return "Real";
    case ElemKind::Integer:
      return "Integer";
    case ElemKind::String:
      return "String";
    case ElemKind::Logical:
      return "Logical";
    case ElemKind::Double:
      return "Double";
  }
  // Reached for a value outside the enumerators, which an enum with a fixed underlying type can
  // hold. With no default case, compilers can warn when a kind is added but not named here.
  return "Unknown";
}

std::int32_t ElemKindSize(ElemKind kind) {
  switch (kind) {
    case ElemKind::Logical:
      return 1;
    case ElemKind::Double:
      return 8;
    default:
      return 4;
  }
}

// Passes held values through Room and Took in runs of at most 16384, so 35000 values go as 16384,
// 16384 and 2232. With n = 0 neither is called and the result is true.
bool ValueSink::TakeHeld(const float* v, std::size_t n, std::int64_t nonzero,
                         std::string& msg) {
  constexpr std::size_t kRun = std::size_t{1} << 14;
  while (n > 0) {
    const std::size_t run = std::min(n, kRun);
    std::copy(v, v + run, Room(run));
    // A count given for the whole is no count of its parts.
    if (!Took(run, run == n ? nonzero : kNotCounted, msg)) return false;
    v += run;
    n -= run;
  }
  return true;
}

// Data() is null for a nil or Double array, which makes total_ 0, so any value offered is refused.
// The capacity is fixed here: the array must not be reallocated or resized while the sink is in
// use.
ArraySink::ArraySink(TMat7Rec& a)
    : a_(a), total_(a.Data() ? SlabCount7(a.Dims) : 0) {}

// Gives the place in the slab itself when n values still fit, else scratch space, so the giver can
// write before Took refuses. filled_ moves in Took, so a second Room call without Took returns the
// same place.
float* ArraySink::Room(std::size_t n) {
  if (static_cast<std::int64_t>(n) <= total_ - filled_) {
    return a_.Data() + filled_;
  }
  if (spill_.size() < n) spill_.resize(n);
  return spill_.data();
}

bool ArraySink::Took(std::size_t n, std::int64_t nonzero, std::string& msg) {
  // The same test as in Room, so values that went to spill_ end here uncounted. filled_ and nnz_
  // stay as they were, and the values taken earlier remain in the array.
  if (static_cast<std::int64_t>(n) > total_ - filled_) {
    msg = "More values than the array holds";
    return false;
  }
  const float* v = a_.Data() + filled_;
  if (nonzero == kNotCounted) {
    nonzero = 0;
    for (std::size_t i = 0; i < n; ++i) nonzero += IsNonZero(v[i]);
  }
  filled_ += static_cast<std::int64_t>(n);
  nnz_ += nonzero;
  return true;
}

bool ArraySink::Finish(std::string& msg) {
  if (filled_ != total_) {
    msg = "Fewer values than the array holds";
    return false;
  }
  // An empty array keeps Counted false. CountNonZeroes would set its Total to the product of Dims,
  // which can differ from total_: sizes -1 and 5 give -5 there and 0 here.
  if (total_ > 0) {
    a_.Total = total_;
    a_.NNZ = nnz_;
    a_.Counted = true;
  }
  return true;
}

std::int64_t SlabCount7(const Sizes7& sizes) {
  std::int64_t n = 1;
  for (int k = 1; k <= 7; ++k) {
    // Tested before multiplying, because two negative sizes would otherwise give a positive count:
    // -2 and -3 would make 6 elements.
    if (sizes[k] <= 0) return 0;
    n = SatMul(n, sizes[k]);
  }
  return n;
}

std::int64_t Prod7(const Sizes7& sizes) {
  std::uint64_t p = 1;
  for (int k = 1; k <= 7; ++k) {
    // Unsigned multiplication wraps by definition, where signed overflow is undefined. Widening to
    // signed 64 bits first keeps a negative size's sign, so 2 and -3 still give -6.
    p *= static_cast<std::uint64_t>(static_cast<std::int64_t>(sizes[k]));
  }
  return static_cast<std::int64_t>(p);
}

std::string DimsText(const Sizes7& sizes) {
  std::string s;
  for (int k = 7; k >= 1; --k) {
    s += std::to_string(sizes[k]);
    if (k > 1) s += '*';
  }
  return s;
}

Mem7Figures Mem7Need(const Sizes7& sizes, ElemKind kind) {
  std::int64_t p = 1;  // elements
  std::int64_t s = 0;  // pointers of the tree (levels 1..6)
  for (int k = 1; k <= 7; ++k) {
    // After step k, p is the number of entries on level k over the whole tree. Sizes 2,3,4,5,6,7,8
    // give 2, 6, 24, 120, 720, 5040 and 40320: s sums the first six to 5912 pointers, and the last
    // is the element count.
    p = SatMul(p, sizes[k]);
    if (k <= 6) s = SatAdd(s, p);
  }
  // The parity of the leaf length sets the overhead per pointer. The test is != 0 because an odd
  // negative size leaves remainder -1.
  const std::int64_t heap = (sizes[7] % 2 != 0) ? 4 : 8;
  Mem7Figures f;
  f.DataKB = Nearest(static_cast<double>(p) * ElemKindSize(kind) / 1024.0);
  f.PtrKB = Nearest(static_cast<double>(s) * kPtrBytes / 1024.0);
  f.OvhKB = Nearest(static_cast<double>(s) * heap / 1024.0);
  return f;
}

std::int64_t Mem2Need(std::int32_t nrows, std::int32_t ncols, ElemKind kind) {
  const std::int64_t rows = nrows;
  const std::int64_t g = (nrows % 2 != 0) ? 1 : 2;
  // Each of the three parts is rounded by itself before adding. A 1000 x 1000 Real matrix needs
  // 3906 + 4 + 8 = 3918 KB. At the largest sizes the product is about 2^59 bytes, which fits in 64
  // bits.
  return Nearest(static_cast<double>(rows * ncols * ElemKindSize(kind)) /
                 1024.0) +
         Nearest(static_cast<double>(rows * kPtrBytes) / 1024.0) +
         Nearest(static_cast<double>(rows * kPtrBytes * g) / 1024.0);
}

namespace {

// Tests the upper limit alone: zero and negative sizes pass and lead to an empty array. When
// several sizes are too large, the lowest slot is the one reported.
bool CheckDims7(const Sizes7& sizes, std::string& msg) {
  for (int k = 1; k <= 7; ++k) {
    if (sizes[k] > kMaxDim7) {
      msg = "Dimension too large(" + std::to_string(sizes[k]) + "), max is " +
            std::to_string(kMaxDim7);
      return false;
    }
  }
  return true;
}

}  // namespace

bool CheckMem7UK(Env& env, const Sizes7& sizes, ElemKind kind,
                 std::string& msg) {
  msg.clear();
  if (!CheckDims7(sizes, msg)) return false;
  const Mem7Figures f = Mem7Need(sizes, kind);
  const std::int64_t need_kb = f.NeedKB();
  const std::int64_t avail_kb = FreeMemKB(env);
  if (avail_kb >= need_kb) return true;
  const std::string name(ElemKindName(kind));
  const std::string crlf(kCrLf);
  // The MB figures are cut, not rounded: a need of 4687851 KB prints as 4577 MB. Each part is cut
  // separately, so the parts need not add up to the total shown.
  msg = "Not enough memory for " + name + " array size (" + DimsText(sizes) +
        ") " + crlf + "Required: " + std::to_string(need_kb / 1024) + " MB, " +
        "[" + name + "s:" + std::to_string(f.DataKB / 1024) + "MB, " +
        "Pointers:" + std::to_string(f.PtrKB / 1024) + "MB, " +
        "Heap overhead:" + std::to_string(f.OvhKB / 1024) + "MB]" + crlf +
        "Available: " + std::to_string(avail_kb / 1024) +
        " MB.   Already used: " + std::to_string(UsedMemKB(env) / 1024) +
        " MB. " + crlf;
  return false;
}

bool CheckMem7(Env& env, const Sizes7& sizes, std::string& msg) {
  return CheckMem7UK(env, sizes, ElemKind::Real, msg);
}

bool AllocArr7UK(Env& env, std::optional<Slab>& root, const Sizes7& sizes,
                 ElemKind kind, std::string& msg, SlabFill fill,
                 SpareBlocks* spares) {
  const std::string bracket = KindBracket("AllocArr7UK", kind);
  // Released before any test, so root is nil after every refusal below, and the old contents are
  // gone even when the new array is refused.
  FreeArr7UK(root, msg);
  if (!CheckMem7UK(env, sizes, kind, msg)) return Fail(msg, bracket);
  if (kind != ElemKind::Real && kind != ElemKind::Double) {
    msg = "Only Real and Double arrays can be allocated";
    return Fail(msg, bracket);
  }
  // A level of size zero or less leaves the levels below it empty, so the
  // array holds no elements at all; it is still an allocated array.
  if (!SafeGetSlab(env, root, SlabCount7(sizes), ElemKindSize(kind),
                   "SafeGetMem2", msg, fill, spares)) {
    return Fail(msg, bracket);
  }
  return true;
}

bool FreeArr7UK(std::optional<Slab>& root, std::string& msg) {
  msg.clear();
  root.reset();
  return true;
}

bool AllocMat7UK(Env& env, TMat7Rec& mat, const Sizes7& sizes, ElemKind kind,
                 std::string& msg, SlabFill fill, SpareBlocks* spares) {
  FreeMat7UK(mat, msg);
  if (!AllocArr7UK(env, mat.Root, sizes, kind, msg, fill, spares)) {
    // FreeMat7UK clears the string it is given, so passing msg would lose the reason for the
    // failure.
    std::string ignored;  // freeing never fails
    FreeMat7UK(mat, ignored);
    return Fail(msg, KindBracket("AllocMat7UK", kind));
  }
  mat.Dims = sizes;
  // Slot 0 of the caller's sizes may hold anything; zeroing it lets whole Sizes7 values be
  // compared.
  mat.Dims[0] = 0;
  mat.Kind = kind;
  return true;
}

bool CheckAllocMat7UK(Env& env, const Sizes7& sizes, ElemKind kind,
                      std::string& msg, MemoryTest memory) {
  msg.clear();
  const std::string bracket = KindBracket("AllocArr7UK", kind);
  const std::string outer = KindBracket("AllocMat7UK", kind);
  const bool fits = memory == MemoryTest::kNow
                        ? CheckMem7UK(env, sizes, kind, msg)
                        : CheckDims7(sizes, msg);
  // The tests and suffixes follow the order of the real allocation: limits and memory, then kind,
  // then block size. A change in AllocArr7UK's order must be made here too, or the messages will
  // differ.
  if (!fits) {
    Fail(msg, bracket);
    return Fail(msg, outer);
  }
  if (kind != ElemKind::Real && kind != ElemKind::Double) {
    msg = "Only Real and Double arrays can be allocated";
    Fail(msg, bracket);
    return Fail(msg, outer);
  }
  // SafeGetSlab's own refusal of a block no allocation could give.
  const std::int64_t count = SlabCount7(sizes);
  const auto size = static_cast<std::uint64_t>(ElemKindSize(kind));
  // Dividing the limit avoids overflow in count * size. A count that SlabCount7 stopped at the
  // largest int64 is caught here as well. An empty array needs no block and skips the test.
  if (count > 0 && (static_cast<std::uint64_t>(count) >
                        static_cast<std::uint64_t>(
                            std::numeric_limits<std::int64_t>::max()) /
                            size ||
                    !memstat_internal::BlockSizeAllowed(
                        env, static_cast<std::uint64_t>(count) * size))) {
    msg = "Out of Memory";
    Fail(msg, "SafeGetMem2");
    Fail(msg, bracket);
    return Fail(msg, outer);
  }
  return true;
}

bool FreeMat7UK(TMat7Rec& mat, std::string& msg) {
  msg.clear();
  mat.Root.reset();
  mat.Dims = Sizes7{};
  mat.NNZ = 0;
  mat.Total = 0;
  mat.Kind = ElemKind::Real;
  mat.Counted = false;
  return true;
}

bool AllocMat7(Env& env, TMat7Rec& mat, const Sizes7& sizes, std::string& msg,
               SpareBlocks* spares) {
  return AllocMat7UK(env, mat, sizes, ElemKind::Real, msg, SlabFill::kZero,
                     spares);
}

bool AllocMat7Dbl(Env& env, TMat7Rec& mat, const Sizes7& sizes,
                  std::string& msg, SpareBlocks* spares) {
  return AllocMat7UK(env, mat, sizes, ElemKind::Double, msg, SlabFill::kZero,
                     spares);
}

bool FreeMat7(TMat7Rec& mat, std::string& msg) { return FreeMat7UK(mat, msg); }

bool FreeMat7Dbl(TMat7Rec& mat, std::string& msg) {
  return FreeMat7UK(mat, msg);
}

bool fillvalue7(TMat7Rec& mat, std::string& msg, float value) {
  msg.clear();
  if (IsNilError(mat.Root, msg)) return Fail(msg, "fillvalue7");
  const std::int64_t n = mat.NumElements();
  if (mat.Kind == ElemKind::Double) {
    std::fill_n(mat.DataDbl(), n, static_cast<double>(value));
  } else {
    std::fill_n(mat.Data(), n, value);
  }
  return true;
}

bool CountNonZeroes(TMat7Rec& mat, std::string& msg) {
  msg.clear();
  if (IsNilError(mat.Root, msg)) return Fail(msg, "CountNonZeroes");
  // 64 bits: a 32-bit count wraps for arrays beyond 2^31 elements and the
  // storage method would then be chosen from a meaningless figure.
  mat.Total = Prod7(mat.Dims);
  const std::int64_t n = mat.NumElements();
  std::int64_t nnz = 0;
  if (mat.Kind == ElemKind::Double) {
    const double* d = mat.DataDbl();
    for (std::int64_t i = 0; i < n; ++i) nnz += IsNonZero(d[i]);
  } else {
    const float* d = mat.Data();
    for (std::int64_t i = 0; i < n; ++i) nnz += IsNonZero(d[i]);
  }
  mat.NNZ = nnz;
  return true;
}

bool AllocMat2UK(Env& env, TMat2Root& root, std::int32_t nrows,
                 std::int32_t ncols, std::string& msg, ElemKind kind) {
  msg.clear();
  if (nrows > kMaxDim7) {
    msg = "Too many rows(" + std::to_string(nrows) + "), max is " +
          std::to_string(kMaxDim7);
    return Fail(msg, "AllocMat2UK");
  }
  if (ncols > kMaxDim7) {
    msg = "Too many cols(" + std::to_string(ncols) + "), max is " +
          std::to_string(kMaxDim7);
    return Fail(msg, "AllocMat2UK");
  }
  if (FreeMemKB(env) < Mem2Need(nrows, ncols, kind)) {
    msg = "Not enough memory for array size " + std::to_string(nrows) +
          " rows and " + std::to_string(ncols) + " columns";
    return Fail(msg, "AllocMat2UK");
  }
  FreeMat2UK(root, msg);
  if (kind != ElemKind::Real && kind != ElemKind::Double) {
    msg = "Only Real and Double arrays can be allocated";
    return Fail(msg, "AllocMat2UK");
  }
  // The row block and each row were separate blocks: a negative row count,
  // or a negative column count with rows present, was "Size<0".
  std::int64_t count = static_cast<std::int64_t>(nrows) * ncols;
  // The signs are settled before the plain product is used: -2 rows by -3 columns would multiply
  // to a believable 6. Zero rows with negative columns count as empty.
  if (nrows < 0 || (nrows > 0 && ncols < 0)) {
    count = -1;
  } else if (nrows == 0 || ncols <= 0) {
    count = 0;
  }
  if (!SafeGetSlab(env, root, count, ElemKindSize(kind), "SafeGetMem2", msg)) {
    return Fail(msg, "AllocMat2UK");
  }
  return true;
}

bool FreeMat2UK(TMat2Root& root, std::string& msg) {
  msg.clear();
  root.reset();
  return true;
}

bool AllocMat2(Env& env, TMat2Root& root, std::int32_t nrows,
               std::int32_t ncols, std::string& msg) {
  return AllocMat2UK(env, root, nrows, ncols, msg, ElemKind::Real);
}

bool FreeMat2(TMat2Root& root, std::string& msg) {
  return FreeMat2UK(root, msg);
}

}  // namespace scindor
