// Everything the program asks of the operating system.  No other file
// includes an OS header.  There is no process-wide platform: each program's
// main (and the Python module) makes its real one with NewPosixEnv and
// hands it down as an Env&, which every routine that reads, writes, asks
// the clock or the settings, or tests memory for a guarded allocation
// takes without a default.  An open LaheyFile keeps the Env it was opened
// through, for what is read from it.  Tests hand a FakeEnv
// (env/fake_env.h), or a real Env of their own.
#ifndef SCINDOR_ENV_ENV_H_
#define SCINDOR_ENV_ENV_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace scindor {

// An operating-system error while reading, seeking or closing a file that
// was opened for reading.  Raised in one place by the real platform and
// caught once by the run driver, which reports it as a fatal error.
class IoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One open binary file; its destructor closes it (dropping any error).
class File {
 public:
  virtual ~File() = default;
  // Reads up to dst.size() bytes; returns the count read (0 at end of file).
  // Throws IoError on an operating-system error.
  virtual std::int64_t Read(std::span<std::uint8_t> dst) = 0;
  // Reads n bytes in place, where the file can lend them: returns a view of
  // them, valid until the next call on this file, and moves past them.  An
  // empty view, with the position unchanged, when fewer than n bytes are
  // left or the file cannot lend that many; the caller then reads with
  // Read.  Throws IoError on an operating-system error.
  virtual std::span<const std::uint8_t> Borrow(std::size_t n) {
    (void)n;
    return {};
  }
  // Moves n bytes forward without reading them, when the file can tell that
  // at least n bytes are left: true then; false, with the position
  // unchanged, otherwise (the caller then reads them).  Throws IoError on an
  // operating-system error.
  virtual bool Skip(std::size_t n) {
    (void)n;
    return false;
  }
  // Writes src; returns the count written.  A count below src.size() means
  // the write failed (disk full, file-size limit, I/O error).  Writes may be
  // buffered: a failure can then show first at a later Write or at Close.
  virtual std::int64_t Write(std::span<const std::uint8_t> src) = 0;
  // Moves to an absolute position.  Throws IoError on failure.
  virtual void Seek(std::int64_t pos) = 0;
  virtual std::int64_t Tell() = 0;
  // Cuts a file being written at the current position: bytes after it,
  // left from an earlier write past here, are dropped.  Returns false when
  // that fails (or buffered data could not be written), and for files that
  // are only read.
  virtual bool CutHere() { return false; }
  // Bytes of this file written so far with direct I/O, past the page
  // cache; 0 for files that never write that way.
  virtual std::int64_t DirectBytes() { return 0; }
  // Flushes and closes.  Returns false when buffered data could not be
  // written or the close failed.  Further calls do nothing and return true.
  virtual bool Close() = 0;
};

// Memory figures in KB (1024 bytes), as 64-bit values; callers clamp.
struct MemoryFigures {
  std::int64_t memory_load = 0;  // percent of physical memory in use
  std::int64_t total_phys_kb = 0;
  std::int64_t avail_phys_kb = 0;
  std::int64_t total_page_file_kb = 0;
  std::int64_t avail_page_file_kb = 0;
  std::int64_t total_virtual_kb = 0;
  std::int64_t avail_virtual_kb = 0;  // address space still available
  std::int64_t working_set_kb = 0;    // resident size of this process
};

// The identity of an existing file: two names with one identity are one
// file (a hard link, a symbolic link, another spelling of the path).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

class Env {
 public:
  virtual ~Env() = default;

  // Opens an existing file for reading; null when it cannot be opened.
  virtual std::unique_ptr<File> OpenRead(const std::string& name) = 0;
  // Opens an existing file for reading through a buffer of the platform's
  // own, for a reader that touches a few bytes of every stretch of a large
  // file (where OpenRead's mapping would pay a page fault for each); null
  // where the platform has no such reader, the caller then keeping its
  // OpenRead file.
  virtual std::unique_ptr<File> OpenReadBuffered(const std::string& name) {
    (void)name;
    return nullptr;
  }
  // Creates or truncates a file for writing; null when that fails.
  virtual std::unique_ptr<File> Create(const std::string& name) = 0;
  // Creates a new file for writing whose name is prefix followed by a
  // suffix no other file has, and sets name to it.  The file did not exist
  // before (exclusive create), so two processes asking with one prefix at
  // the same time get different files.  Null when no such file could be
  // made; name is then unspecified.
  virtual std::unique_ptr<File> CreateUnique(const std::string& prefix,
                                             std::string& name) = 0;
  // True when a regular file (or any entry other than a directory) exists.
  virtual bool FileExists(const std::string& name) = 0;
  // Size in bytes of the named entry, or -1 when there is none.
  virtual std::int64_t FileSize64(const std::string& name) = 0;
  // Reads a whole text file.  On failure returns false with a one-line
  // reason in err (the file name is added by the caller).
  virtual bool ReadTextFile(const std::string& name, std::string& content,
                            std::string& err) = 0;
  // name made absolute (from the current folder) and normalised: no "."
  // or ".." parts, no repeated "/".  Symbolic links are not followed, so
  // this is only a first test of whether two names name one file.
  virtual std::string AbsolutePath(const std::string& name) = 0;
  // Sets id to the identity of the existing entry name (following links).
  // False when there is no such entry.
  virtual bool IdentifyFile(const std::string& name, FileIdentity& id) = 0;
  // Whether a new file can be made in folder: false, with reason "does not
  // exist", "is not a folder" or "is not writable", when it cannot.  Asks
  // the system only: makes and removes nothing.
  virtual bool CanWriteInFolder(const std::string& folder,
                                std::string& reason) = 0;
  // Renames from over to (replacing to).  False on failure.
  virtual bool Rename(const std::string& from, const std::string& to) = 0;
  // Removes a file; false when it did not exist or could not be removed.
  virtual bool Remove(const std::string& name) = 0;

  // A 32-bit integer value of the per-user settings key "\Software\Quorvex";
  // nullopt when the key or value is missing or not an integer.
  virtual std::optional<std::int32_t> UserInt32(std::string_view name) = 0;

  virtual MemoryFigures Memory() = 0;

  // Monotonic wall-clock time in microseconds.
  virtual std::int64_t NowMicros() = 0;
  // The current local date and time as text, for the creation-date header.
  virtual std::string NowText() = 0;

  // True when the process runs under a debugger.
  virtual bool UnderDebugger() = 0;
};

// The real platform, made by each program's main (and by the Python
// module) and passed down to what reads, writes or asks the system.
std::unique_ptr<Env> NewPosixEnv();

// Asks the system to back [p, p + bytes) with large pages where it can, so
// that a large block is first touched with a few hundred page faults, not
// hundreds of thousands.  Only whole large pages inside the range are
// affected; does nothing where the system has none.
void AdviseLargePages(void* p, std::size_t bytes);

// The real platform's reader: reads through a buffer of its own, as the
// real platform's OpenReadBuffered does.
std::unique_ptr<File> OpenReadBuffered(const std::string& name);

// How the real platform writes a file it creates.
enum class WriteIo {
  // Whole aligned blocks with direct I/O, past the page cache, where the
  // file system accepts it (found out when the file is made and at its
  // first such write); the rest, and every file on a file system that
  // refuses it, through the page cache.
  kDirectWhereAccepted,
  // Everything through the page cache.
  kThroughCache,
};

// The real platform's Create with the given way of writing.  Its Create and
// CreateUnique write kDirectWhereAccepted; this lets both ways be tested on
// one file system.
std::unique_ptr<File> CreateWithIo(const std::string& name, WriteIo io);

}  // namespace scindor

#endif  // SCINDOR_ENV_ENV_H_
