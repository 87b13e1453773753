/*
 * Obtains and releases the program's blocks with failures reported as messages instead of
 * exceptions, and probes the memory figures those decisions rest on. Requests pass a count check
 * and then NextAllocAllowed, which tests the size against physical memory and numbers the attempt.
 * Vectors and arrays end in SafeGetBlock; Slabs go through SafeGetSlab, which tries a SpareBlocks
 * cache before calloc. Each Slab carries a SlabRelease that leads a large block back to its cache,
 * so blocks circulate between Take and Keep. The cache's mutex guards its places, while the
 * allocation counters are process-wide atomics.
 */
#include "newdim/memstat.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

#include "env/env.h"
#include "env/msg.h"

namespace scindor {

namespace {

// Process-wide counters of the guarded allocator, for tests that make the
// n-th allocation fail (SetAllocFailAt); they change nothing else.  Atomic,
// since arrays are made by several threads at once (the check's, the
// split's pool).
std::atomic<std::int64_t> g_alloc_count{0};
std::atomic<std::int64_t> g_fail_at{0};  // attempt number that fails; 0: none

// Saturates instead of wrapping: 137438953472 KB (128 TB of address space) becomes 2147483647,
// where a bare cast would give 0.
std::int32_t ClampKB(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// Released blocks of at least this size are kept for reuse.
constexpr std::size_t kSpareMinBytes = std::size_t{1} << 20;

}  // namespace

// No Slab can be handing a block back at this point: SlabRelease reaches the cache through a
// weak_ptr, whose lock fails once the last shared_ptr is gone.
SpareBlocks::~SpareBlocks() { Free(); }

// Best fit: with 8 MB and 4 MB kept, a request for 3 MB takes the 4 MB block and leaves the larger
// one for a larger request. On nullptr, room is left as the caller set it.
void* SpareBlocks::Take(std::size_t bytes, std::size_t& room, bool zero) {
  void* mem = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    Block* best = nullptr;
    for (Block& s : blocks_) {
      if (s.mem != nullptr && s.room >= bytes &&
          (best == nullptr || s.room < best->room)) {
        best = &s;
      }
    }
    if (best == nullptr) return nullptr;
    // The place is emptied under the lock, so no other thread can be given the same block. Room
    // must drop to 0 along with mem, and clean is used up here: once handed out, a block comes
    // back through SlabRelease as not clean.
    room = std::exchange(best->room, 0);
    mem = std::exchange(best->mem, nullptr);
    if (std::exchange(best->clean, false)) zero = false;
  }
  // Done after the lock is released, since the block now belongs to this caller and clearing many
  // megabytes would hold up other threads. Only the bytes asked for are cleared; the rest of the
  // room may hold old values, which Grow has to allow for.
  if (zero) std::memset(mem, 0, bytes);
  return mem;
}

// Takes ownership of mem in every case. With 8 MB and 2 MB kept, a 4 MB block replaces the 2 MB
// one, while a 1 MB block is freed at once.
void SpareBlocks::Keep(void* mem, std::size_t room, bool clean) {
  std::lock_guard<std::mutex> lock(mu_);
  Block* smallest = &blocks_[0];
  for (Block& s : blocks_) {
    if (s.mem == nullptr || s.room < smallest->room) smallest = &s;
    // An empty place ends the search, so a kept block is not pushed out while there is still a
    // free place.
    if (s.mem == nullptr) break;
  }
  // On equal sizes the block already kept stays, which also preserves one that is still clean.
  if (smallest->mem != nullptr && smallest->room >= room) {
    std::free(mem);
    return;
  }
  // For an empty place this is free(nullptr), which does nothing.
  std::free(smallest->mem);
  *smallest = {mem, room, clean};
}

void SlabRelease::operator()(void* p) const {
  if (room >= kSpareMinBytes) {
    // The lock holds the cache alive during Keep. Should this be the last owner by then, the cache
    // is destroyed on return and frees the block it has just been given.
    if (const std::shared_ptr<SpareBlocks> spares = home.lock()) {
      spares->Keep(p, room, false);
      return;
    }
  }
  std::free(p);
}

// Requests under 1 MB are ignored, as SafeGetSlab does not look in the cache for those. Only the
// size test is applied, so a reservation does not count as a guarded allocation and cannot use up
// an injected failure.
void SpareBlocks::Reserve(Env& env, std::int64_t bytes) {
  if (bytes < static_cast<std::int64_t>(kSpareMinBytes) ||
      !memstat_internal::BlockSizeAllowed(env,
                                          static_cast<std::uint64_t>(bytes))) {
    return;
  }
  const auto want = static_cast<std::size_t>(bytes);
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const Block& s : blocks_) {
      if (s.mem != nullptr && s.room >= want) return;
    }
  }
  // calloc: pages the system maps in on first use, already zero.
  void* mem = std::calloc(want, 1);
  if (mem == nullptr) return;
  AdviseLargePages(mem, want);
  // The mutex was let go after the search because Keep locks it again and it is not recursive. If
  // another thread has kept larger blocks meanwhile, Keep settles which ones stay.
  Keep(mem, want, true);
}

int SpareBlocks::Free() {
  std::lock_guard<std::mutex> lock(mu_);
  int n = 0;
  for (Block& s : blocks_) {
    if (s.mem == nullptr) continue;
    std::free(s.mem);
    s = {};
    ++n;
  }
  return n;
}

// The choice must match the one in Take, or the block left would not be the one the next request
// gets. With 8 MB and 4 MB kept, Trim for 3 MB frees the 8 MB block and returns 1; when no block
// is large enough, all are freed.
int SpareBlocks::Trim(std::int64_t bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  Block* keep = nullptr;
  for (Block& s : blocks_) {
    if (s.mem != nullptr && static_cast<std::int64_t>(s.room) >= bytes &&
        (keep == nullptr || s.room < keep->room)) {
      keep = &s;
    }
  }
  int n = 0;
  for (Block& s : blocks_) {
    if (s.mem == nullptr || &s == keep) continue;
    std::free(s.mem);
    s = {};
    ++n;
  }
  return n;
}

// Counts the full room of blocks waiting in the cache; blocks currently held by Slabs are not
// included.
std::int64_t SpareBlocks::Bytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::int64_t bytes = 0;
  for (const Block& s : blocks_) {
    if (s.mem != nullptr) bytes += static_cast<std::int64_t>(s.room);
  }
  return bytes;
}

namespace memstat_internal {

// Up to and including 64 MB the machine is not probed at all. A physical size of 0 or less counts
// as unknown and refuses nothing. The division rounds down, so a block may exceed physical memory
// by less than 1 KB and still pass.
bool BlockSizeAllowed(Env& env, std::uint64_t bytes) {
  constexpr std::uint64_t kBigBlock = std::uint64_t{64} << 20;
  if (bytes > kBigBlock) {
    const std::int64_t phys_kb = env.Memory().total_phys_kb;
    if (phys_kb > 0 && bytes / 1024 > static_cast<std::uint64_t>(phys_kb)) {
      return false;
    }
  }
  return true;
}

bool NextAllocAllowed(Env& env, std::uint64_t bytes) {
  if (!BlockSizeAllowed(env, bytes)) return false;
  // The size test comes first, so a refused size takes no number. Example: with 7 attempts made,
  // SetAllocFailAt(2) sets the mark to 9; attempt 8 passes, attempt 9 fails and resets the mark to
  // 0, and attempt 10 passes again.
  std::int64_t attempt = ++g_alloc_count;
  // The attempt the mark names fails and clears it (attempts count from 1,
  // so a mark of 0 names none).
  return !g_fail_at.compare_exchange_strong(attempt, 0);
}

}  // namespace memstat_internal

std::int64_t GuardedAllocCount() { return g_alloc_count; }

#ifdef SCINDOR_FAULT_INJECTION
void SetAllocFailAt(std::int64_t n) {
  g_fail_at = n > 0 ? g_alloc_count + n : 0;
}
#endif

// The checks run in a fixed order and the first that fails sets the message. An attempt is counted
// before the cache is tried, so the number of guarded allocations does not depend on what happens
// to be kept.
bool SafeGetSlab(Env& env, std::optional<Slab>& p, std::int64_t count,
                 std::int32_t elem_size, std::string_view routine,
                 std::string& msg, SlabFill fill, SpareBlocks* spares) {
  msg.clear();
  if (p) {
    msg = "pointer should be nil";
  } else if (count < 0 || elem_size <= 0) {
    msg = "Size<0";
  } else if (count == 0) {
    // Nothing to obtain, but the array exists: an allocated empty slab.
    p.emplace();
    // Grow divides by the element size, so even an empty slab has to carry it.
    p->elem_size_ = elem_size;
    return true;
  } else if (static_cast<std::uint64_t>(count) >
                 std::numeric_limits<std::int64_t>::max() /
                     static_cast<std::uint64_t>(elem_size) ||
             !memstat_internal::NextAllocAllowed(
                 env, static_cast<std::uint64_t>(count) *
                          static_cast<std::uint64_t>(elem_size))) {
    msg = "Out of Memory";
  } else {
    // The product fits: it passed the test above.  A kept block is cleared
    // over the bytes asked for; calloc hands back zeroed pages without a
    // separate pass over them.
    const std::size_t bytes =
        static_cast<std::size_t>(count) * static_cast<std::size_t>(elem_size);
    std::size_t room = bytes;
    // Take raises room to the real size of the block, which may be well above bytes; Grow later
    // uses that surplus without moving.
    void* mem = spares != nullptr && bytes >= kSpareMinBytes
                    ? spares->Take(bytes, room, fill == SlabFill::kZero)
                    : nullptr;
    if (mem == nullptr) {
      room = bytes;
      mem = std::calloc(static_cast<std::size_t>(count),
                        static_cast<std::size_t>(elem_size));
      // Only fresh blocks need this: a kept one had the same call when it was obtained or last
      // enlarged.
      if (mem != nullptr && bytes >= kSpareMinBytes) {
        AdviseLargePages(mem, bytes);
      }
    }
    if (mem != nullptr) {
      Slab s;
      SlabRelease release{room, {}};
      // A weak reference, so that a Slab does not keep its cache alive. If spares is not owned by
      // a shared_ptr the reference is empty and the block is simply freed.
      if (spares != nullptr) release.home = spares->weak_from_this();
      s.mem_ = std::unique_ptr<void, SlabRelease>(mem, std::move(release));
      s.count_ = count;
      s.elem_size_ = elem_size;
      p.emplace(std::move(s));
      return true;
    }
    msg = "Out of Memory";
  }
  // Reached by every failure, including a target that was not nil: the slab it held is released
  // here.
  p.reset();
  return Fail(msg, routine);
}

// Shrinking is refused and an equal count is a no-op. The growth makes no call to
// NextAllocAllowed, so it is neither size-tested nor counted as a guarded allocation.
bool Slab::Grow(std::int64_t count, SlabFill fill) {
  if (count < count_) return false;
  if (count == count_) return true;
  if (static_cast<std::uint64_t>(count) >
      std::numeric_limits<std::size_t>::max() /
          static_cast<std::uint64_t>(elem_size_)) {
    return false;
  }
  const std::size_t old_bytes = static_cast<std::size_t>(count_) * elem_size_;
  const std::size_t new_bytes = static_cast<std::size_t>(count) * elem_size_;
  // A 3 MB slab living in an 8 MB block grows to 8 MB without moving. An empty slab has room 0 and
  // a null block, for which realloc acts as malloc.
  if (new_bytes > mem_.get_deleter().room) {
    void* mem = std::realloc(mem_.get(), new_bytes);
    if (mem == nullptr) return false;  // the old block is still held
    AdviseLargePages(mem, new_bytes);
    // After realloc succeeds the old pointer is dead, so it must be released before the
    // assignment, which would otherwise free it again. The new deleter needs the new room, and the
    // old home so that the block still returns to its cache.
    SlabRelease release{new_bytes, mem_.get_deleter().home};
    (void)mem_.release();
    mem_ = std::unique_ptr<void, SlabRelease>(mem, std::move(release));
  }
  if (fill == SlabFill::kZero) {
    // Needed in both cases: realloc leaves the added bytes undefined, and spare room in a reused
    // block may hold values of an earlier Slab.
    std::memset(static_cast<std::uint8_t*>(mem_.get()) + old_bytes, 0,
                new_bytes - old_bytes);
  }
  count_ = count;
  return true;
}

bool SafeGetMem(Env& env, ByteBlock& p, std::string& msg, std::int64_t size) {
  return SafeGetBlock(env, p, size, 1, "SafeGetMem", msg);
}

bool SafeGetMem2(Env& env, ByteBlock& p, std::int32_t count,
                 std::int32_t elem_size, std::string& msg) {
  // The byte count is count * elem_size in 64 bits: its sign decides
  // between "Size<0", nothing, and an allocation.
  const std::int64_t size = static_cast<std::int64_t>(count) * elem_size;
  return SafeGetBlock(env, p, size, 1, "SafeGetMem2", msg);
}

bool SafeFreeMem(ByteBlock& p, std::string& msg, std::int64_t /*size*/) {
  msg.clear();
  p.reset();
  return true;
}

bool SafeFreeMem2(ByteBlock& p, std::int32_t /*count*/,
                  std::int32_t /*elem_size*/, std::string& msg) {
  msg.clear();
  p.reset();
  return true;
}

// Tests the upper limit only. A negative n passes here and is turned into "Size<0" by the
// allocator that follows.
bool CheckNElm(std::int64_t n, std::int64_t limit, std::string_view limit_name,
               std::string& msg) {
  msg.clear();
  if (limit >= n) return false;
  msg = "NElm(" + std::to_string(n) + ")>" + std::string(limit_name) + "(" +
        std::to_string(limit) + ")";
  return true;
}

bool AllocIntVec(Env& env, IntVec& v, std::int32_t n, std::string& msg) {
  if (CheckNElm(n, kMaxVecElems, "MaxLongInt", msg)) return false;
  return SafeGetBlock(env, v, n, 4, "SafeGetMem", msg);
}

bool FreeIntVec(IntVec& v, std::string& msg) {
  msg.clear();
  v.reset();
  return true;
}

bool AllocSingleVec(Env& env, SingleVec& v, std::int32_t n, std::string& msg) {
  if (!CheckNElm(n, kMaxVecElems, "MaxSingle", msg)) {
    // For n = 1000000 this is 4000004 bytes, so 3906 KB must be free. A negative FreeMemKB refuses
    // even a vector whose size rounds down to 0 KB.
    const std::int64_t bytes = (static_cast<std::int64_t>(n) + 1) * 4;
    if (FreeMemKB(env) < bytes / 1024) {
      msg = "Not enough memory for vector length " + std::to_string(n);
    } else if (SafeGetBlock(env, v, static_cast<std::int64_t>(n) + 1, 4,
                            "SafeGetMem", msg)) {
      return true;
    }
  }
  return Fail(msg, "AllocSingleVec");
}

bool FreeSingleVec(SingleVec& v, std::string& msg) {
  msg.clear();
  v.reset();
  return true;
}

bool AllocPStrVec(Env& env, PStrVec& v, std::int32_t n, std::string& msg) {
  if (CheckNElm(n, kMaxVecElems, "MaxPtr", msg)) return false;
  // The 4 bytes per reference enter only the overflow test of SafeGetBlock; the size tested
  // against the machine uses sizeof(std::string).
  if (!SafeGetBlock(env, v, static_cast<std::int64_t>(n) + 1, kPStrRefSize,
                    "SafeGetMem2", msg)) {
    return Fail(msg, "AllocPStrVec");
  }
  return true;
}

bool FreePStrVec(PStrVec& v, std::string& msg) {
  msg.clear();
  v.reset();
  return true;
}

bool DupePStrVec(Env& env, const PStrVec& src, PStrVec& dest, std::string& msg,
                 std::int32_t n) {
  msg.clear();
  if (IsNilError(src, msg) || NotNilError(dest, msg)) {
    return Fail(msg, "DupePStrVec");
  }
  // A source shorter than the count would be read past its end.
  if (n >= 0 && src->size() < static_cast<std::size_t>(n) + 1) {
    msg = "Source vector too short";
    return Fail(msg, "DupePStrVec");
  }
  if (!AllocPStrVec(env, dest, n, msg)) return Fail(msg, "DupePStrVec");
  // With n = -1 the count is 0, so AllocPStrVec succeeds and leaves dest nil; there is then
  // nothing to copy into.
  if (dest) std::copy(src->begin(), src->begin() + dest->size(), dest->begin());
  return true;
}

namespace {

// The checks of AllocArr: rows against MaxPtr, columns against MaxCol.
bool ArrCountRefused(std::int32_t a, std::int32_t b, std::int32_t elem_size,
                     std::string& msg) {
  if (CheckNElm(a, kMaxVecElems, "MaxPtr", msg)) return true;
  // Element size 4 gives a limit of 268435455 columns, size 8 gives 134217727. The test for a
  // positive size also keeps a zero from being divided by.
  const std::int32_t max_col =
      elem_size > 0 ? kMaxColBytes / elem_size : kMaxColBytes;
  return CheckNElm(b, max_col, "MaxCol", msg);
}

// The rows were once a row block plus one block per row.  They are one
// block here, with the same outcomes: a nil target is required, a negative
// row count (or a negative column count with rows) is "Size<0", and no rows
// means an array with nothing in it.
template <class T>
bool ArrBlock(Env& env, std::optional<std::vector<T>>& block, bool target_nil,
              std::int32_t a, std::int32_t b, std::int32_t elem_size,
              std::string& msg) {
  const std::int64_t rows = static_cast<std::int64_t>(a) + 1;
  const std::int64_t cols = static_cast<std::int64_t>(b) + 1;
  // The caller's nil state comes in as a flag because block is a fresh local of another type and
  // would pass the test in SafeGetBlock.
  if (!target_nil) {
    msg = "pointer should be nil";
    return Fail(msg, "SafeGetMem2");
  }
  if (rows < 0 || (rows > 0 && cols < 0) || elem_size < 0) {
    // A count of -1 makes SafeGetBlock produce the "Size<0" message with its suffix, so the
    // wording stays in one place.
    return SafeGetBlock(env, block, -1, 1, "SafeGetMem2", msg);
  }
  if (elem_size == 0) return true;  // rows of zero bytes: nothing to obtain
  // Converts elements to entries of T. With a = 2, b = 3 and 8-byte elements held as bytes, 3 * 4
  // * 8 = 96 entries are requested; 4-byte integers held as int32 need one entry each.
  const std::int64_t per_elem = static_cast<std::int64_t>(elem_size) /
                                static_cast<std::int64_t>(sizeof(T));
  return SafeGetBlock(env, block,
                      rows * cols * std::max<std::int64_t>(per_elem, 1),
                      elem_size, "SafeGetMem2", msg);
}

}  // namespace

bool AllocArr(Env& env, std::optional<TArr2>& p, std::int32_t a, std::int32_t b,
              std::string& msg, std::int32_t elem_size) {
  if (ArrCountRefused(a, b, elem_size, msg)) return false;
  std::optional<std::vector<std::uint8_t>> block;
  if (!ArrBlock(env, block, !p, a, b, elem_size, msg)) {
    p.reset();
    return FailNoBlank(msg, "AllocArr");
  }
  TArr2 arr;
  arr.A = a;
  arr.B = b;
  arr.ElemSize = elem_size;
  // A nil block here means no rows, no columns or zero-byte elements; p still becomes a real array
  // with empty bytes.
  if (block) arr.bytes = std::move(*block);
  p.emplace(std::move(arr));
  return true;
}

bool FreeArr(std::optional<TArr2>& p, std::string& msg) {
  msg.clear();
  p.reset();
  return true;
}

bool AllocArr1(Env& env, IntArr& p, std::int32_t nrows, std::int32_t ncols,
               std::string& msg) {
  // Counts become last indices, so nrows = 0 gives a = -1, zero rows in ArrBlock and an empty but
  // allocated matrix, while nrows = -1 ends in "Size<0".
  const std::int32_t a = nrows - 1;
  const std::int32_t b = ncols - 1;
  if (ArrCountRefused(a, b, 4, msg)) return false;
  std::optional<std::vector<std::int32_t>> block;
  if (!ArrBlock(env, block, !p, a, b, 4, msg)) {
    p.reset();
    return FailNoBlank(msg, "AllocArr");
  }
  TIntArr arr;
  arr.NRows = nrows;
  arr.NCols = ncols;
  if (block) arr.data = std::move(*block);
  p.emplace(std::move(arr));
  return true;
}

bool FreeArr1(IntArr& p, std::string& msg) {
  msg.clear();
  p.reset();
  return true;
}

void GetMemStatus(TMemStatus& status, Env& env) {
  status = TMemStatus{};
  // One probe feeds all the fields, so they describe the same moment.
  const MemoryFigures m = env.Memory();
  status.MemoryLoad = ClampKB(m.memory_load);
  status.TotalPhysKB = ClampKB(m.total_phys_kb);
  status.AvailPhysKB = ClampKB(m.avail_phys_kb);
  status.TotalPageFileKB = ClampKB(m.total_page_file_kb);
  status.AvailPageFileKB = ClampKB(m.avail_page_file_kb);
  status.TotalVirtualKB = ClampKB(m.total_virtual_kb);
  status.AvailVirtualKB = ClampKB(m.avail_virtual_kb);
}

std::int32_t FreeMemKB(Env& env) {
  TMemStatus s;
  GetMemStatus(s, env);
  // Example: 2147483647 KB of address space and 8388608 KB of physical memory leave 8388608 -
  // 51200 = 8337408 KB. The physical figure is the total, not the part currently available.
  const std::int64_t low =
      std::min<std::int64_t>(s.AvailVirtualKB, s.TotalPhysKB);
  return ClampKB(low - kMemReserveKB);
}

std::int32_t UsedMemKB(Env& env) {
  return ClampKB(env.Memory().working_set_kb);
}

}  // namespace scindor
