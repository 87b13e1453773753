// The real platform: POSIX files, /proc memory figures, the per-user
// settings folder and the clock.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "env/env.h"

namespace scindor {
namespace {

// Turns errno into the one exception type the driver reports.
[[noreturn]] void PosixError(const std::string& what, int err) {
  throw IoError(what + ": " + std::strerror(err));
}

// Files are read through a buffer of their own, used again and again: a
// Header Array file is read as many small markers and records, and without
// the buffer each would be its own system call.  Records are lent from the
// buffer (Borrow), so each byte is copied once, by the system, into memory
// that stays in the processor's cache and in the process's resident set.
// Measured against reading through a mapping (a window at a time, mapped
// ahead with MADV_POPULATE_READ and given back behind): on the 1 GB
// benchmark the buffer takes about 5 % less processor time and 5 MB less
// memory, the mapping's page faults and unmapping costing more than the
// copy.
constexpr std::size_t kBufSize = 1 << 20;
// After a seek the buffer is filled a little at first, then twice as much
// at each refill up to kBufSize: a reader that seeks past a record to read
// the few bytes of the next one's marker (a listing) reads a page or so,
// not a megabyte it then throws away, while one that reads on goes at the
// full buffer's pace after a few refills.
constexpr std::size_t kFirstFill = 4096;

class PosixFile final : public File {
 public:
  PosixFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {
    buf_.resize(kBufSize);
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = st.st_size;
  }
  ~PosixFile() override { Close(); }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  std::int64_t Read(std::span<std::uint8_t> dst) override {
    std::size_t done = 0;
    while (done < dst.size()) {
      if (rpos_ < rlen_) {
        const std::size_t n = std::min(dst.size() - done, rlen_ - rpos_);
        std::memcpy(dst.data() + done, buf_.data() + rpos_, n);
        rpos_ += n;
        done += n;
        continue;
      }
      const std::size_t want = dst.size() - done;
      if (want >= kBufSize) {  // large reads bypass the buffer
        const std::size_t r = ReadSome(dst.data() + done, want);
        if (r == 0) break;
        done += r;
        continue;
      }
      rpos_ = rlen_ = 0;
      const std::size_t r = ReadSome(buf_.data(), NextFill(want));
      if (r == 0) break;
      rlen_ = r;
    }
    return static_cast<std::int64_t>(done);
  }

  std::span<const std::uint8_t> Borrow(std::size_t n) override {
    if (n > kBufSize) return {};
    if (rlen_ - rpos_ < n) {
      // Move what is left to the front and fill the rest of the buffer.
      const std::size_t left = rlen_ - rpos_;
      if (left > 0 && rpos_ > 0) {
        std::memmove(buf_.data(), buf_.data() + rpos_, left);
      }
      rpos_ = 0;
      rlen_ = left;
      while (rlen_ < n) {
        const std::size_t r =
            ReadSome(buf_.data() + rlen_,
                     std::min(kBufSize - rlen_, NextFill(n - rlen_)));
        if (r == 0) return {};  // the bytes stay buffered for Read
        rlen_ += r;
      }
    }
    const std::span<const std::uint8_t> view(buf_.data() + rpos_, n);
    rpos_ += n;
    return view;
  }

  // Bytes passed over are not read: a check of a file's records needs only
  // their markers and first bytes, not the values between.  The next
  // refill is then a short one, as what follows is likely passed over too.
  bool Skip(std::size_t n) override {
    if (rlen_ - rpos_ >= n) {
      rpos_ += n;
      return true;
    }
    if (size_ < 0) return false;  // a pipe or device cannot tell
    const std::int64_t to = Tell() + static_cast<std::int64_t>(n);
    if (to > size_) {
      struct stat st {};
      if (::fstat(fd_, &st) != 0 || to > st.st_size) return false;
      size_ = st.st_size;
    }
    MoveTo(to);
    return true;
  }

  std::int64_t Write(std::span<const std::uint8_t>) override { return 0; }

  // A seek is taken as a jump to read a little (a listing reads a marker,
  // then jumps again): read-ahead is turned off until reading goes on.
  void Seek(std::int64_t pos) override {
    MoveTo(pos);
    Advise(POSIX_FADV_RANDOM);
  }

  std::int64_t Tell() override {
    return pos_ - static_cast<std::int64_t>(rlen_ - rpos_);
  }

  bool Close() override {
    if (fd_ < 0) return true;
    const bool ok = ::close(fd_) == 0;
    fd_ = -1;
    return ok;
  }

 private:
  // Moves the next byte read to pos; the next refill is a short one.
  void MoveTo(std::int64_t pos) {
    // A forward move within the buffered bytes (a short record passed
    // over) needs no system call.
    const std::int64_t buf_start = pos_ - static_cast<std::int64_t>(rlen_);
    if (rlen_ > 0 && pos >= buf_start && pos <= pos_) {
      rpos_ = static_cast<std::size_t>(pos - buf_start);
      return;
    }
    // A regular file is read with pread at pos_: no seek is made.
    if (size_ < 0 && ::lseek(fd_, pos, SEEK_SET) < 0) {
      PosixError("seek error on " + name_, errno);
    }
    if (pos < 0) PosixError("seek error on " + name_, EINVAL);
    pos_ = pos;
    rpos_ = rlen_ = 0;
    fill_ = kFirstFill;
  }

  // How much the next refill reads when want bytes are asked for: at
  // least fill_, which doubles with each refill (see kFirstFill).
  std::size_t NextFill(std::size_t want) {
    std::size_t n = std::min(kBufSize, std::max(fill_, want));
    // A short fill ends at a page boundary: it then touches the pages
    // that hold what was asked for, and no more.
    if (n < kBufSize) {
      const auto at = static_cast<std::size_t>(pos_);
      const std::size_t down = (at + n) / kFirstFill * kFirstFill;
      const std::size_t up =
          (at + want + kFirstFill - 1) / kFirstFill * kFirstFill;
      n = (down >= at + want ? down : up) - at;
    }
    fill_ = std::min(kBufSize, fill_ * 2);
    // Reading on: the system may read ahead again.
    if (fill_ == kBufSize) Advise(POSIX_FADV_NORMAL);
    return n;
  }

  // Tells the system how the file is read: after a seek, no more than is
  // asked for (POSIX_FADV_RANDOM), so that a page read for a record's
  // marker does not bring the record's neighbours into the page cache;
  // read on, with its read-ahead.  Only changes are passed on.
  void Advise(int advice) {
    if (advice == advice_) return;
    advice_ = advice;
    (void)::posix_fadvise(fd_, 0, 0, advice);
  }

  // One read call (retried when interrupted); 0 at the end of the file.
  std::size_t ReadSome(std::uint8_t* dst, std::size_t n) {
    for (;;) {
      const ssize_t r =
          size_ >= 0 ? ::pread(fd_, dst, n, pos_) : ::read(fd_, dst, n);
      if (r >= 0) {
        pos_ += r;
        return static_cast<std::size_t>(r);
      }
      if (errno != EINTR) PosixError("read error on " + name_, errno);
    }
  }

  int fd_;
  std::string name_;
  std::vector<std::uint8_t> buf_;
  std::size_t rpos_ = 0, rlen_ = 0;
  // What the next refill reads at least: a file opened to read its first
  // few bytes (the marker convention, say) reads a page, not a megabyte.
  std::size_t fill_ = kFirstFill;
  int advice_ = POSIX_FADV_NORMAL;
  std::int64_t pos_ = 0;    // file offset just past the buffered bytes
  std::int64_t size_ = -1;  // of a regular file, as last seen; else -1
};

// Writes every byte of [data, data + n) to fd; false on an error.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t n) {
  std::size_t off = 0;
  while (off < n) {
    const ssize_t w = ::write(fd, data + off, n - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) return false;
    off += static_cast<std::size_t>(w);
  }
  return true;
}

// Writes [data, data + n) to fd at offset at; returns the count written,
// which is below n only on an error (errno then says which).
std::size_t PwriteAll(int fd, const std::uint8_t* data, std::size_t n,
                      std::int64_t at) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w =
        ::pwrite(fd, data + done, n - done,
                 static_cast<off_t>(at) + static_cast<off_t>(done));
    if (w < 0) {
      if (errno == EINTR) continue;
      return done;
    }
    if (w == 0) {
      errno = EIO;
      return done;
    }
    done += static_cast<std::size_t>(w);
  }
  return done;
}

// A second descriptor of the file of fd that writes with direct I/O, or -1
// when the file system refuses it (tmpfs, for one, refuses the open).
// Opened again through /proc, so that it is surely the same file.
int OpenDirect(int fd) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  return ::open(path.c_str(), O_WRONLY | O_DIRECT | O_CLOEXEC);
}

// A file being written.  Full buffers go to a thread of the file's own,
// which makes the write calls while the program fills the next buffer: the
// system's copy of a large output then overlaps the work that produces the
// output instead of adding to it.  The buffers form a ring, so that a large
// header encoded in a burst is taken in while the thread is still writing
// the one before.  A file that never fills one buffer is written at Close
// without a thread.  A failed write shows at the next Write (which then
// writes nothing), Seek or Close.
//
// Where the file system accepts it, whole blocks of a buffer are written
// with direct I/O: they go from the buffer to the disk, neither copied into
// the page cache nor evicted from it later, which spares the system most of
// the time it would spend on a large output.  Buffers are aligned in memory
// and, after a seek, the buffer being filled ends at a block boundary of
// the file, so that every later buffer starts on one.  What is not whole
// blocks (the end of the file, the buffer after a seek) and every file on a
// file system that refuses direct I/O (at the open, or at the first such
// write) is written through the page cache, with write-behind.  The bytes
// on file are the same either way.
class PosixWriteFile final : public File {
 public:
  PosixWriteFile(int fd, std::string name, WriteIo io)
      : fd_(fd), name_(std::move(name)) {
    struct stat st {};
    regular_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    if (regular_ && io == WriteIo::kDirectWhereAccepted) {
      direct_fd_ = OpenDirect(fd_);
    }
    bufs_[0] = NewBuffer();
  }
  ~PosixWriteFile() override { Close(); }
  PosixWriteFile(const PosixWriteFile&) = delete;
  PosixWriteFile& operator=(const PosixWriteFile&) = delete;

  std::int64_t Read(std::span<std::uint8_t>) override {
    PosixError("read error on " + name_, EBADF);
  }

  std::int64_t Write(std::span<const std::uint8_t> src) override {
    if (fd_ < 0 || failed_.load()) return 0;
    std::size_t done = 0;
    while (done < src.size()) {
      if (wlen_ == CapacityAt(pos_)) {
        Submit();
        if (failed_.load()) return static_cast<std::int64_t>(done);
      }
      const std::size_t n =
          std::min(src.size() - done, CapacityAt(pos_) - wlen_);
      std::memcpy(bufs_[cur_].get() + wlen_, src.data() + done, n);
      wlen_ += n;
      done += n;
    }
    return static_cast<std::int64_t>(done);
  }

  void Seek(std::int64_t pos) override {
    end_ = std::max(end_, Tell());
    if (!Drain()) PosixError("write error on " + name_, EIO);
    if (::lseek(fd_, pos, SEEK_SET) < 0) {
      PosixError("seek error on " + name_, errno);
    }
    pos_ = pos;
  }

  std::int64_t Tell() override {
    return pos_ + static_cast<std::int64_t>(wlen_);
  }

  bool CutHere() override {
    if (fd_ < 0) return false;
    // Nothing was ever written past here: nothing to cut.
    if (Tell() >= end_) return !failed_.load();
    if (!Drain()) return false;
    if (::ftruncate(fd_, pos_) != 0) failed_ = true;
    return !failed_.load();
  }

  std::int64_t DirectBytes() override { return direct_bytes_.load(); }

  bool Close() override {
    if (fd_ < 0) return !failed_.load();
    const bool drained = Drain();
    StopWriter();
    bool closed = true;
    if (direct_fd_ >= 0) closed = ::close(direct_fd_) == 0;
    direct_fd_ = -1;
    closed = ::close(fd_) == 0 && closed;
    fd_ = -1;
    if (!drained || !closed) failed_ = true;
    return !failed_.load();
  }

 private:
  // Four buffers of 4 MB rather than eight of 2 MB: the same memory, half
  // the hand-overs, and so half the times the writer thread sleeps and is
  // woken (on the 1 GB benchmark about 530 context switches a run instead
  // of 900, and 2.5 % less CPU).
  static constexpr std::size_t kWriteBufSize = std::size_t{4} << 20;
  static constexpr int kBufs = 4;
  // Direct writes start at file offsets and memory addresses that are
  // multiples of this, and are whole multiples of it long: a multiple of
  // the logical block size of every common disk and file system.
  static constexpr std::size_t kAlign = 4096;
  static_assert(kWriteBufSize % kAlign == 0);

  // A buffer is left uncleared (every byte is written before it is used)
  // and placed on large-page boundaries: its first filling then takes a
  // couple of page faults rather than a thousand, and it is aligned for
  // direct writes.
  struct FreeBuffer {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  using Buffer = std::unique_ptr<std::uint8_t, FreeBuffer>;
  static Buffer NewBuffer() {
    constexpr std::size_t kLargePage = std::size_t{2} << 20;
    static_assert(kLargePage % kAlign == 0);
    void* p = std::aligned_alloc(kLargePage, kWriteBufSize);
    if (p == nullptr) throw std::bad_alloc();
    AdviseLargePages(p, kWriteBufSize);
    return Buffer(static_cast<std::uint8_t*>(p));
  }

  // The bytes a buffer that starts at file offset at takes: up to the
  // first block boundary past a full buffer's worth, so that the buffers
  // after it start on block boundaries.
  static std::size_t CapacityAt(std::int64_t at) {
    return kWriteBufSize -
           static_cast<std::size_t>(at % static_cast<std::int64_t>(kAlign));
  }

  // Hands the current buffer to the writer thread and goes on in the next
  // one, once the thread has written what that one held.
  void Submit() {
    if (!writer_.joinable()) writer_ = std::thread([this] { WriterLoop(); });
    const int next = (cur_ + 1) % kBufs;
    {
      std::unique_lock<std::mutex> lock(mu_);
      len_[cur_] = wlen_;
      off_[cur_] = pos_;
      ++pending_;
      // The next buffer is free unless it is the oldest one still queued.
      cv_.wait(lock, [this] { return pending_ < kBufs; });
    }
    cv_.notify_all();
    if (!bufs_[next]) bufs_[next] = NewBuffer();
    pos_ += static_cast<std::int64_t>(wlen_);
    cur_ = next;
    wlen_ = 0;
  }

  // Writes everything handed over or still buffered; false when any write
  // failed.
  bool Drain() {
    if (!writer_.joinable()) {
      // Nothing was handed over: write here.
      if (wlen_ > 0 && !failed_.load()) {
        if (!WriteOut(bufs_[cur_].get(), wlen_, pos_)) failed_ = true;
        pos_ += static_cast<std::int64_t>(wlen_);
      }
      wlen_ = 0;
      return !failed_.load();
    }
    if (wlen_ > 0) Submit();
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return pending_ == 0; });
    return !failed_.load();
  }

  void StopWriter() {
    if (!writer_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    writer_.join();
  }

  // Writes one buffer, len bytes that belong at file offset at: its whole
  // blocks with direct I/O where it can, the rest through the page cache.
  // False when a write failed.  Called by the writer thread, or by the
  // program's own thread when there is none.
  bool WriteOut(const std::uint8_t* data, std::size_t len, std::int64_t at) {
    if (!regular_) return WriteAll(fd_, data, len);
    const std::size_t blocks = len - len % kAlign;
    if (direct_fd_ >= 0 && blocks > 0 &&
        at % static_cast<std::int64_t>(kAlign) == 0) {
      const std::size_t n = PwriteAll(direct_fd_, data, blocks, at);
      direct_bytes_ += static_cast<std::int64_t>(n);
      if (n < blocks && errno != EINVAL) return false;
      if (n < blocks) {
        // The file system refuses direct writes after all: this file
        // goes on through the page cache.
        ::close(direct_fd_);
        direct_fd_ = -1;
      }
      data += n;
      len -= n;
      at += static_cast<std::int64_t>(n);
    }
    if (len == 0) return true;
    if (PwriteAll(fd_, data, len, at) < len) return false;
    WriteBehind(at, len);
    return true;
  }

  // Keeps what the file holds in the page cache short: every kBehind bytes
  // written through the cache, the system is asked to start writing them to
  // disk, and the stretch started the time before is waited for and
  // dropped from the cache.  A large output then never fills memory with
  // dirty pages: the system does not throttle the writer when they pile
  // up, the input stays cached, and renaming the output over an old one
  // (which makes the file system write the new file out first) finds little
  // left to write.  On the 1 GB and 4 GB benchmark databases this took the
  // system time of the job from 2 s to 0.8 s and from 6-10 s to 2.2-3.2 s
  // (before direct writes, which spare the cache altogether).  The output
  // is then read back from disk rather than from the cache.  Only advice: a
  // failure here changes nothing that is written.
  void WriteBehind(std::int64_t off, std::size_t len) {
    const std::int64_t end = off + static_cast<std::int64_t>(len);
    if (off < behind_from_) {  // written again after a seek back
      behind_from_ = off;
      behind_done_ = std::min(behind_done_, off);
    }
    if (end - behind_from_ < kBehind) return;
    ::sync_file_range(fd_, behind_from_, end - behind_from_,
                      SYNC_FILE_RANGE_WRITE);
    if (behind_from_ - behind_done_ >= kBehind) {
      ::sync_file_range(fd_, behind_done_, behind_from_ - behind_done_,
                        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                            SYNC_FILE_RANGE_WAIT_AFTER);
      ::posix_fadvise(fd_, behind_done_, behind_from_ - behind_done_,
                      POSIX_FADV_DONTNEED);
      behind_done_ = behind_from_;
    }
    behind_from_ = end;
  }

  void WriterLoop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return pending_ > 0 || stop_; });
      if (pending_ == 0) return;  // stopped with nothing to write
      const std::uint8_t* data = bufs_[first_].get();
      const std::size_t len = len_[first_];
      const std::int64_t at = off_[first_];
      lock.unlock();
      // After a failure nothing more is written: the file is lost anyway.
      if (!failed_.load() && !WriteOut(data, len, at)) failed_ = true;
      lock.lock();
      first_ = (first_ + 1) % kBufs;
      --pending_;
      cv_.notify_all();
    }
  }

  int fd_;
  std::string name_;
  bool regular_ = false;  // written at offsets (pwrite); else in sequence
  // The file again, for direct writes; -1 when it is not written so.
  // Changed only where WriteOut runs.
  int direct_fd_ = -1;
  std::atomic<std::int64_t> direct_bytes_{0};
  // Buffers are made as the ring first reaches them: a small file needs one.
  std::array<Buffer, kBufs> bufs_;
  int cur_ = 0;           // the buffer being filled
  std::size_t wlen_ = 0;  // bytes in it
  std::int64_t pos_ = 0;  // file offset after the bytes handed over
  std::int64_t end_ = 0;  // the furthest offset written before a seek
  std::atomic<bool> failed_{false};
  std::thread writer_;
  std::mutex mu_;
  std::condition_variable cv_;
  // Queued buffers: pending_ of them from first_ on, len_ bytes each.
  std::array<std::size_t, kBufs> len_{};
  std::array<std::int64_t, kBufs> off_{};  // the file offset of each
  // Write-behind (where WriteOut runs): [behind_done_, behind_from_) was
  // handed to write-back and is not yet waited for; from behind_from_ on
  // nothing was.
  static constexpr std::int64_t kBehind = std::int64_t{32} << 20;
  std::int64_t behind_from_ = 0;
  std::int64_t behind_done_ = 0;
  int first_ = 0;
  int pending_ = 0;
  bool stop_ = false;
};

// Reads a small system file whole into buf (NUL-terminated); false when it
// cannot be read.  The memory figures are asked for before every
// allocation, so these reads are kept to one system call each.
template <std::size_t N>
bool ReadSmallFile(const char* path, std::array<char, N>& buf) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t len = 0;
  while (len + 1 < N) {
    const ssize_t r = ::read(fd, buf.data() + len, N - 1 - len);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    len += static_cast<std::size_t>(r);
  }
  ::close(fd);
  buf[len] = '\0';
  return len > 0;
}

// The number after "key" at the start of a line of a /proc status file;
// -1 when absent.
std::int64_t ReadStatusKb(const char* path, const char* key) {
  std::array<char, 8192> buf;
  if (!ReadSmallFile(path, buf)) return -1;
  const std::size_t klen = std::strlen(key);
  for (const char* line = buf.data(); *line != '\0';) {
    if (std::strncmp(line, key, klen) == 0) return std::atoll(line + klen);
    const char* next = std::strchr(line, '\n');
    if (next == nullptr) break;
    line = next + 1;
  }
  return -1;
}

// The process's address space and resident set in KB (VmSize and VmRSS of
// /proc/self/status), from the shorter /proc/self/statm; -1 each when
// unknown.
void ReadOwnSizesKb(std::int64_t& vm_size_kb, std::int64_t& vm_rss_kb) {
  vm_size_kb = vm_rss_kb = -1;
  std::array<char, 256> buf;
  if (!ReadSmallFile("/proc/self/statm", buf)) return;
  long long size = 0;
  long long resident = 0;
  if (std::sscanf(buf.data(), "%lld %lld", &size, &resident) != 2) return;
  const std::int64_t page_kb = ::sysconf(_SC_PAGESIZE) / 1024;
  vm_size_kb = size * page_kb;
  vm_rss_kb = resident * page_kb;
}

std::string SettingsFolder() {
  std::string base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && *x) {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h != nullptr && *h) {
    base = std::string(h) + "/.config";
  } else {
    return "";
  }
  return base + "/Software/Quorvex";
}

bool MakeFolders(const std::string& path) {
  std::string cur;
  std::size_t i = 0;
  while (i <= path.size()) {
    const std::size_t j = path.find('/', i);
    cur = path.substr(0, j == std::string::npos ? path.size() : j);
    if (!cur.empty()) {
      if (::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    if (j == std::string::npos) break;
    i = j + 1;
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class PosixEnv final : public Env {
 public:
  std::unique_ptr<File> OpenRead(const std::string& name) override {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return nullptr;
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // Read in order: as much read-ahead as the system gives.
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::make_unique<PosixFile>(fd, name);
  }

  std::unique_ptr<File> Create(const std::string& name) override {
    return CreateWithIo(name, WriteIo::kDirectWhereAccepted);
  }

  std::unique_ptr<File> CreateUnique(const std::string& prefix,
                                     std::string& name) override {
    // A random suffix, so that runs writing one output at the same time
    // each get a file of their own; O_EXCL makes sure of it even when two
    // draw the same suffix.
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
      char suffix[24];
      std::snprintf(suffix, sizeof suffix, ".%08x%04x", rd(), rd() & 0xFFFFu);
      name = prefix + suffix;
      const int fd =
          ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd >= 0) {
        return std::make_unique<PosixWriteFile>(fd, name,
                                                WriteIo::kDirectWhereAccepted);
      }
      if (errno != EEXIST) return nullptr;
    }
    return nullptr;
  }

  bool FileExists(const std::string& name) override {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  }

  std::int64_t FileSize64(const std::string& name) override {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
  }

  bool ReadTextFile(const std::string& name, std::string& content,
                    std::string& err) override {
    content.clear();
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) {
      err = std::strerror(errno);
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      err = "it is a directory";
      return false;
    }
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      err = std::strerror(errno);
      return false;
    }
    char buf[65536];
    for (;;) {
      const ssize_t r = ::read(fd, buf, sizeof buf);
      if (r < 0) {
        if (errno == EINTR) continue;
        err = std::strerror(errno);
        ::close(fd);
        return false;
      }
      if (r == 0) break;
      content.append(buf, static_cast<std::size_t>(r));
    }
    ::close(fd);
    return true;
  }

  std::string AbsolutePath(const std::string& name) override {
    std::string path = name;
    if (path.empty() || path[0] != '/') {
      std::vector<char> buf(4096);
      while (::getcwd(buf.data(), buf.size()) == nullptr) {
        // The current folder's path is too long for the buffer, or gone:
        // the name is then normalised as it stands.
        if (errno != ERANGE || buf.size() > (1u << 20)) {
          buf.assign(1, '\0');
          break;
        }
        buf.resize(buf.size() * 2);
      }
      path = std::string(buf.data()) + "/" + name;
    }
    return std::filesystem::path(path).lexically_normal().string();
  }

  bool IdentifyFile(const std::string& name, FileIdentity& id) override {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return false;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    return true;
  }

  bool CanWriteInFolder(const std::string& folder,
                        std::string& reason) override {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
      reason = "does not exist";
      return false;
    }
    if (!S_ISDIR(st.st_mode)) {
      reason = "is not a folder";
      return false;
    }
    // Entering the folder and writing in it are both needed to make a file.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
      reason = "is not writable";
      return false;
    }
    return true;
  }

  bool Rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0;
  }

  bool Remove(const std::string& name) override {
    return ::unlink(name.c_str()) == 0;
  }

  std::optional<std::int32_t> UserInt32(std::string_view name) override {
    const std::string folder = SettingsFolder();
    // The key is created, empty, when it does not exist; when it cannot be
    // made the defaults hold.
    if (folder.empty() || !MakeFolders(folder)) return std::nullopt;
    std::ifstream in(folder + "/" + std::string(name));
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::nullopt;
    const auto last = text.find_last_not_of(" \t\r\n");
    text = text.substr(first, last - first + 1);
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0') return std::nullopt;
    if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(v);
  }

  MemoryFigures Memory() override {
    MemoryFigures m;
    struct sysinfo si {};
    if (::sysinfo(&si) == 0) {
      const std::int64_t unit = si.mem_unit ? si.mem_unit : 1;
      m.total_phys_kb = static_cast<std::int64_t>(si.totalram) * unit / 1024;
      m.total_page_file_kb =
          (static_cast<std::int64_t>(si.totalram) + si.totalswap) * unit / 1024;
      m.avail_page_file_kb =
          (static_cast<std::int64_t>(si.freeram) + si.freeswap) * unit / 1024;
    }
    const std::int64_t avail = ReadStatusKb("/proc/meminfo", "MemAvailable:");
    m.avail_phys_kb = avail >= 0 ? avail : m.total_phys_kb;
    if (m.total_phys_kb > 0) {
      m.memory_load = 100 - (m.avail_phys_kb * 100) / m.total_phys_kb;
    }
    std::int64_t vm_size_kb = -1;
    std::int64_t vm_rss_kb = -1;
    ReadOwnSizesKb(vm_size_kb, vm_rss_kb);
    const std::int64_t vsize = std::max<std::int64_t>(0, vm_size_kb);
    struct rlimit rl {};
    if (::getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
      m.total_virtual_kb = static_cast<std::int64_t>(rl.rlim_cur / 1024);
      m.avail_virtual_kb = m.total_virtual_kb - vsize;
    } else {
      // Unlimited address space: larger than physical memory, so the
      // physical total is what bounds the estimate.
      m.total_virtual_kb = std::int64_t{1} << 40;
      m.avail_virtual_kb = m.total_virtual_kb - vsize;
    }
    m.working_set_kb = std::max<std::int64_t>(0, vm_rss_kb);
    return m;
  }

  std::int64_t NowMicros() override {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  std::unique_ptr<File> OpenReadBuffered(const std::string& name) override {
    return scindor::OpenReadBuffered(name);
  }

  std::string NowText() override {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%d/%m/%Y %H:%M:%S", &tm);
    return buf;
  }

  bool UnderDebugger() override {
    return ReadStatusKb("/proc/self/status", "TracerPid:") > 0;
  }
};

}  // namespace

void AdviseLargePages(void* p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kLarge = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (begin + kLarge - 1) & ~(kLarge - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kLarge - 1);
  if (last > first) {
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
#else
  (void)p;
  (void)bytes;
#endif
}

std::unique_ptr<File> OpenReadBuffered(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return nullptr;
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixFile>(fd, name);
}

std::unique_ptr<File> CreateWithIo(const std::string& name, WriteIo io) {
  const int fd =
      ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixWriteFile>(fd, name, io);
}

std::unique_ptr<Env> NewPosixEnv() { return std::make_unique<PosixEnv>(); }

}  // namespace scindor
