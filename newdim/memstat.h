// Guarded allocation, vectors and the memory probe.
//
// Every block the program keeps beyond one routine is obtained here.  A
// guarded block is an owning object whose empty state is "nil": an
// `std::optional<std::vector<T>>` (or, for the large zero-filled slabs of the
// array layer, an `std::optional<Slab>`).  The rules are the same everywhere:
//   - an allocator requires the block to be nil on entry,
//   - every new block is zero-filled (strings: empty),
//   - on any failure the block is left nil and the message says why,
//   - freeing makes the block nil and never fails.
// Messages follow the project form: the innermost condition, then one
// bracketed routine name per level that passes the failure on.  Every
// allocator is handed, as its first parameter, the Env whose memory figures
// it tests against (the machine's physical memory for the size of one
// block, the memory left for the vectors and arrays that test it).
#ifndef SCINDOR_NEWDIM_MEMSTAT_H_
#define SCINDOR_NEWDIM_MEMSTAT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "env/env.h"

namespace scindor {

// Largest element count of a vector, and the row limit of AllocArr
// (hexadecimal FFFFFFE).
inline constexpr std::int32_t kMaxVecElems = 268435454;
// Column limit of AllocArr is this divided by the element size (3FFFFFFF).
inline constexpr std::int32_t kMaxColBytes = 1073741823;
// Kept back from every memory estimate (50 MB).
inline constexpr std::int32_t kMemReserveKB = 51200;
// Byte size charged for one string reference of a string vector: the
// 32-bit platform's, so sizes and limits read as documented.
inline constexpr std::int32_t kPStrRefSize = 4;

// Guarded vectors.  Integer vectors hold N entries (0..N-1).  Single and
// string vectors hold N+1 entries (0..N) and are used from 1; entry 0 exists
// but means nothing.
using IntVec = std::optional<std::vector<std::int32_t>>;
using SingleVec = std::optional<std::vector<float>>;
using PStrVec = std::optional<std::vector<std::string>>;
// A plain guarded block of bytes.
using ByteBlock = std::optional<std::vector<std::uint8_t>>;

// One zero-filled block of raw storage, move-only.  Holds `count` elements
// of `elem_size` bytes, suitably aligned for any scalar type.  A Slab of
// count 0 is a real (allocated, empty) block.
//
// Fresh blocks come from calloc, so pages the program never touches cost
// nothing.  A Slab obtained through a SpareBlocks cache gives its block back
// to that cache when it is large (1 MB and more): see SpareBlocks.
// How a new Slab's elements start: zero, or (for callers that write every
// element first) as the block holds them.
enum class SlabFill { kZero, kNone };

class SpareBlocks;

// Gives a Slab's block back: kept for reuse by the cache it came through
// when large and that cache is still there, else freed.
struct SlabRelease {
  std::size_t room = 0;  // bytes the block can hold
  std::weak_ptr<SpareBlocks> home;
  void operator()(void* p) const;
};

class Slab {
 public:
  Slab() = default;
  Slab(Slab&&) noexcept = default;
  Slab& operator=(Slab&&) noexcept = default;
  Slab(const Slab&) = delete;
  Slab& operator=(const Slab&) = delete;

  void* data() { return mem_.get(); }
  const void* data() const { return mem_.get(); }
  std::int64_t count() const { return count_; }
  std::int32_t elem_size() const { return elem_size_; }

  // Makes the block hold count (>= count()) elements, keeping the values it
  // holds and zero-filling the new ones; the block may move, so views into
  // it end here.  False, with the block unchanged, when the memory cannot
  // be had.  Large blocks grow within the room they already have, else by
  // remapping their pages, not by copying, so an array can be enlarged
  // where it is without holding two copies.
  // With SlabFill::kNone the new elements are left as the block holds them,
  // for callers that write every one of them first.
  [[nodiscard]] bool Grow(std::int64_t count, SlabFill fill = SlabFill::kZero);

 private:
  friend bool SafeGetSlab(Env&, std::optional<Slab>&, std::int64_t,
                          std::int32_t, std::string_view, std::string&,
                          SlabFill, SpareBlocks*);
  std::unique_ptr<void, SlabRelease> mem_;
  std::int64_t count_ = 0;
  std::int32_t elem_size_ = 0;
};

// The large blocks released by Slabs, kept for the next Slabs to reuse.
// Whoever runs a job or holds a file open owns one (through a shared_ptr)
// and hands it to the allocations made for it; the blocks it keeps are
// freed when its owner lets it go.  A program that works through a file one
// header at a time so reuses the same pages instead of having the system
// map and clear new ones for every header.  The two largest blocks
// released are kept and zero-filled again for the next request they can
// hold.  A Slab that outlives its cache frees its block itself.  The blocks
// hold no values that any result depends on (a block handed out is zeroed,
// or fully written, first); a mutex guards them, so threads may share one.
class SpareBlocks : public std::enable_shared_from_this<SpareBlocks> {
 public:
  SpareBlocks() = default;
  SpareBlocks(const SpareBlocks&) = delete;
  SpareBlocks& operator=(const SpareBlocks&) = delete;
  ~SpareBlocks();

  // Obtains a block of at least bytes and keeps it, unless a kept block
  // holds that many already.  Its pages are not touched here, so it costs
  // nothing until used; an owner that knows the largest array it will hold
  // can so have every array in the same pages.  Failures are silent (the
  // block is then obtained when needed, as usual).
  void Reserve(Env& env, std::int64_t bytes);
  // Frees the kept blocks except the one the next request for bytes would
  // take (the smallest that holds them); returns how many were freed.  For
  // an owner that holds one array at a time, whatever their sizes, and
  // wants no more than that held besides.
  int Trim(std::int64_t bytes);
  // Frees every kept block; returns how many there were.
  int Free();
  // Bytes held in kept blocks.
  std::int64_t Bytes() const;

  // Takes the smallest kept block that holds bytes, zero-filled over its
  // first bytes when zero (a block never handed out is zero already);
  // nullptr when none does.  room becomes the block's size.
  void* Take(std::size_t bytes, std::size_t& room, bool zero);
  // Keeps a released block in place of the smallest kept one (or an empty
  // place); frees whichever block is not kept.
  void Keep(void* mem, std::size_t room, bool clean);

 private:
  struct Block {
    void* mem = nullptr;
    std::size_t room = 0;
    bool clean = false;  // still all zero: never handed out
  };
  mutable std::mutex mu_;
  std::array<Block, 2> blocks_{};
};

namespace memstat_internal {
// Decides whether a block of `bytes` (> 0) may be requested.  False, and the
// caller reports "Out of Memory", when the block is larger than this machine
// could ever provide in one piece (above 64 MB, more than env's physical
// memory: on a system that overcommits such a request would "succeed" and
// fail later, when touched), or when fault injection says so.  Every call
// that passes the size test counts as one guarded allocation.
bool NextAllocAllowed(Env& env, std::uint64_t bytes);
// The size test of NextAllocAllowed alone: no count, no fault injection.
bool BlockSizeAllowed(Env& env, std::uint64_t bytes);
}  // namespace memstat_internal

// Number of guarded allocations attempted so far (every block request of a
// positive size that reached the allocator).  Tests use it to prove that a
// refusal happened before any allocation.
std::int64_t GuardedAllocCount();

#ifdef SCINDOR_FAULT_INJECTION
// Makes the n-th guarded allocation after this call (counting from 1) fail
// with "Out of Memory" and its normal suffixes; 0 disables.  One-shot.
void SetAllocFailAt(std::int64_t n);
#endif

// The common body of SafeGetMem and SafeGetMem2 for a typed vector: `count`
// entries of T, each standing for elem_size (> 0) bytes of the documented
// layout.  On failure appends " [routine]" and leaves p nil; a negative
// count is "Size<0"; count 0 succeeds and leaves p nil.
template <class T>
[[nodiscard]] bool SafeGetBlock(Env& env, std::optional<std::vector<T>>& p,
                                std::int64_t count, std::int32_t elem_size,
                                std::string_view routine, std::string& msg) {
  msg.clear();
  if (p) {
    msg = "pointer should be nil";
  } else if (count < 0) {
    msg = "Size<0";
  } else if (count == 0) {
    return true;
  } else if (count > std::numeric_limits<std::int64_t>::max() / elem_size ||
             !memstat_internal::NextAllocAllowed(
                 env,
                 static_cast<std::uint64_t>(count) >
                         std::numeric_limits<std::uint64_t>::max() / sizeof(T)
                     ? std::numeric_limits<std::uint64_t>::max()
                     : static_cast<std::uint64_t>(count) * sizeof(T))) {
    msg = "Out of Memory";
  } else {
    try {
      p.emplace(static_cast<std::size_t>(count));
      return true;
    } catch (const std::bad_alloc&) {
      msg = "Out of Memory";
    } catch (const std::length_error&) {
      msg = "Out of Memory";
    }
  }
  p.reset();
  msg += " [";
  msg += routine;
  msg += ']';
  return false;
}

// As SafeGetBlock, for a zero-filled Slab of count elements of elem_size
// (> 0) bytes.  Unlike a vector, a Slab of count 0 is allocated (not nil).
// With SlabFill::kNone a kept block is handed out as it is, old bytes and
// all: only for callers that write every element before reading any.
// A large block is taken from spares, and given back to it when released,
// when spares is given (and owned through a shared_ptr).
[[nodiscard]] bool SafeGetSlab(Env& env, std::optional<Slab>& p,
                               std::int64_t count, std::int32_t elem_size,
                               std::string_view routine, std::string& msg,
                               SlabFill fill = SlabFill::kZero,
                               SpareBlocks* spares = nullptr);

// Allocates size bytes, zero-filled.  Fails with "pointer should be nil",
// "Out of Memory" or "Size<0", each followed by " [SafeGetMem]".  Size 0
// succeeds and leaves p nil.
[[nodiscard]] bool SafeGetMem(Env& env, ByteBlock& p, std::string& msg,
                              std::int64_t size);
// count * elem_size bytes (computed in 64 bits); suffix " [SafeGetMem2]".
[[nodiscard]] bool SafeGetMem2(Env& env, ByteBlock& p, std::int32_t count,
                               std::int32_t elem_size, std::string& msg);
// Release; p becomes nil.  Always true.
bool SafeFreeMem(ByteBlock& p, std::string& msg, std::int64_t size);
bool SafeFreeMem2(ByteBlock& p, std::int32_t count, std::int32_t elem_size,
                  std::string& msg);

// True (with "Unexpected Nil Pointer") when p is nil; else false, msg empty.
// Works for optional, unique_ptr and plain pointers.
template <class P>
bool IsNilError(const P& p, std::string& msg) {
  msg.clear();
  if (static_cast<bool>(p)) return false;
  msg = "Unexpected Nil Pointer";
  return true;
}
// True (with "Expected Nil Pointer") when p is not nil; else false.
template <class P>
bool NotNilError(const P& p, std::string& msg) {
  msg.clear();
  if (!static_cast<bool>(p)) return false;
  msg = "Expected Nil Pointer";
  return true;
}

// True (= refused) when n > limit, with msg "NElm(n)>name(limit)".
bool CheckNElm(std::int64_t n, std::int64_t limit, std::string_view limit_name,
               std::string& msg);

// Integer vector of n zero entries (0..n-1).  Refusal by count:
// "NElm(n)>MaxLongInt(268435454)" with no suffix; otherwise SafeGetMem's
// messages.  n = 0 succeeds and leaves v nil.
[[nodiscard]] bool AllocIntVec(Env& env, IntVec& v, std::int32_t n,
                               std::string& msg);
bool FreeIntVec(IntVec& v, std::string& msg);  // always true

// Single vector of n+1 zero entries, after a memory check:
// "Not enough memory for vector length n [AllocSingleVec]"; a count above
// the limit gives "NElm(n)>MaxSingle(268435454) [AllocSingleVec]".
[[nodiscard]] bool AllocSingleVec(Env& env, SingleVec& v, std::int32_t n,
                                  std::string& msg);
bool FreeSingleVec(SingleVec& v, std::string& msg);  // always true

// String vector of n+1 empty strings.  Count refusal "NElm(n)>MaxPtr(..)"
// without suffix; an allocation failure ends in " [AllocPStrVec]".
[[nodiscard]] bool AllocPStrVec(Env& env, PStrVec& v, std::int32_t n,
                                std::string& msg);
bool FreePStrVec(PStrVec& v, std::string& msg);  // always true
// dest := a new vector with copies of src entries 0..n.  Fails with
// "Unexpected Nil Pointer" (src nil) or "Expected Nil Pointer" (dest not
// nil; dest untouched), each then " [DupePStrVec]".  A src with fewer than
// n+1 entries fails with "Source vector too short [DupePStrVec]".
[[nodiscard]] bool DupePStrVec(Env& env, const PStrVec& src, PStrVec& dest,
                               std::string& msg, std::int32_t n);

// Two-dimensional array of rows 0..a, columns 0..b of elem_size-byte
// elements, in one zero-filled block: element (r, c) starts at byte
// (r * (b + 1) + c) * elem_size.
struct TArr2 {
  std::int32_t A = 0;  // last row
  std::int32_t B = 0;  // last column
  std::int32_t ElemSize = 0;
  std::vector<std::uint8_t> bytes;
};
// Count refusals ("NElm(a)>MaxPtr(268435454)", "NElm(b)>MaxCol(..)") carry
// no suffix; an allocation failure appends "[AllocArr]" (no blank).
[[nodiscard]] bool AllocArr(Env& env, std::optional<TArr2>& p, std::int32_t a,
                            std::int32_t b, std::string& msg,
                            std::int32_t elem_size);
bool FreeArr(std::optional<TArr2>& p, std::string& msg);  // always true

// The integer matrix of two-dimensional integer headers: rows 0..NRows-1,
// columns 0..NCols-1 of 32-bit integers, one zero-filled block, row-major.
struct TIntArr {
  std::int32_t NRows = 0;
  std::int32_t NCols = 0;
  std::vector<std::int32_t> data;  // NRows * NCols entries
  std::int32_t* Row(std::int32_t r) {
    return data.data() + static_cast<std::ptrdiff_t>(r) * NCols;
  }
  const std::int32_t* Row(std::int32_t r) const {
    return data.data() + static_cast<std::ptrdiff_t>(r) * NCols;
  }
  std::int32_t& At(std::int32_t r, std::int32_t c) { return Row(r)[c]; }
};
using IntArr = std::optional<TIntArr>;
// AllocArr with a = nrows - 1, b = ncols - 1, element size 4 (same limits
// and messages).
[[nodiscard]] bool AllocArr1(Env& env, IntArr& p, std::int32_t nrows,
                             std::int32_t ncols, std::string& msg);
bool FreeArr1(IntArr& p, std::string& msg);  // always true

// Memory figures in KB, clamped to 32 bits.
struct TMemStatus {
  std::int32_t MemoryLoad = 0;
  std::int32_t TotalPhysKB = 0;
  std::int32_t AvailPhysKB = 0;
  std::int32_t TotalPageFileKB = 0;
  std::int32_t AvailPageFileKB = 0;
  std::int32_t TotalVirtualKB = 0;
  std::int32_t AvailVirtualKB = 0;
};
void GetMemStatus(TMemStatus& status, Env& env);
// min(AvailVirtualKB, TotalPhysKB) - 51200 from a fresh probe; may be
// negative, in which case every checked allocation is refused.
std::int32_t FreeMemKB(Env& env);
// Working-set size of this process in KB.
std::int32_t UsedMemKB(Env& env);

}  // namespace scindor

#endif  // SCINDOR_NEWDIM_MEMSTAT_H_
