#include "env/env.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "env/fake_env.h"
#include "env/msg.h"
#include "env/settings.h"

namespace scindor {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/scindor_env_XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(Msg, LevelsAndUpperCase) {
  std::string msg = "Unexpected end-of-file";
  AddLevel(msg, "FileRead");
  EXPECT_FALSE(Fail(msg, "ChkRecLen"));
  EXPECT_EQ("Unexpected end-of-file [FileRead] [ChkRecLen]", msg);
  std::string m2 = "Bad";
  EXPECT_FALSE(FailNoBlank(m2, "AddToSetStore"));
  EXPECT_EQ("Bad[AddToSetStore]", m2);
  EXPECT_EQ("ABC\xe9_1", UpperCase("abC\xe9_1"));  // only a-z change
  EXPECT_TRUE(SameText("agr1", "AGR1"));
  EXPECT_FALSE(SameText("agr1", "AGR12"));
}

TEST(FileSize, KilobyteRounding) {
  FakeEnv env;
  struct Case {
    std::int64_t bytes;
    std::int32_t want_kb;
  };
  const Case cases[] = {{0, 0},    {1, 0},    {1023, 0},
                        {1024, 1}, {2047, 1}, {4096, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    env.SetFile("f", FakeBytes(static_cast<std::size_t>(c.bytes), 0));
    EXPECT_EQ(c.bytes, FileSize64("f", env));
    EXPECT_EQ(c.want_kb, FileSizeKB("f", env));
  }
  EXPECT_EQ(-1, FileSize64("missing", env));
  EXPECT_EQ(-1, FileSizeKB("missing", env));
}

TEST(FileSize, SparseFileOfFiveGigabytes) {
  const std::unique_ptr<Env> real = NewPosixEnv();
  Env& env = *real;
  TempDir dir;
  const std::string p = dir.path() + "/big";
  { std::ofstream(p).put('x'); }
  fs::resize_file(p, std::uintmax_t{5} * 1024 * 1024 * 1024);
  EXPECT_EQ(5242880, FileSizeKB(p, env));
}

// The settings store is a folder under the user's configuration folder; a
// value is a file holding a decimal integer.
TEST(UserSettings, FolderStore) {
  const std::unique_ptr<Env> real = NewPosixEnv();
  Env& env = *real;
  TempDir dir;
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old ? old : "";
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  const std::string key = dir.path() + "/Software/Quorvex";

  EXPECT_TRUE(ReadUserBool("UseSparse", true, env));
  EXPECT_FALSE(ReadUserBool("FlashTaskBar", false, env));
  EXPECT_TRUE(fs::is_directory(key));  // created, empty
  EXPECT_TRUE(fs::is_empty(key));

  struct Case {
    std::string content;
    bool def;
    bool want;
  };
  const Case cases[] = {
      {"0", true, false},    {" 1 \n", false, true},        {"-7", false, true},
      {"abc", true, true},   {"abc", false, false},         {"", true, true},
      {"12x", false, false}, {"99999999999", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    { std::ofstream(key + "/UseSparse") << c.content; }
    EXPECT_EQ(c.want, ReadUserBool("UseSparse", c.def, env));
  }
  if (old)
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
}

// The whole of a file as written to disk.
std::vector<std::uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
}

TEST(PosixFile, BufferedWriteReadSeek) {
  const std::unique_ptr<Env> real = NewPosixEnv();
  TempDir dir;
  Env& env = *real;
  const std::string p = dir.path() + "/f.bin";
  std::vector<std::uint8_t> data(3'000'000);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<std::uint8_t>(i * 7);
  {
    auto f = env.Create(p);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(5, f->Write(std::span(data).first(5)));
    EXPECT_EQ(static_cast<std::int64_t>(data.size() - 5),
              f->Write(std::span(data).subspan(5)));
    EXPECT_EQ(static_cast<std::int64_t>(data.size()), f->Tell());
    EXPECT_TRUE(f->Close());
  }
  EXPECT_EQ(static_cast<std::int64_t>(data.size()), env.FileSize64(p));
  // Both ways of opening: OpenRead and OpenReadBuffered.
  for (const bool buffered : {false, true}) {
    SCOPED_TRACE(buffered ? "OpenReadBuffered" : "OpenRead");
    auto f = buffered ? OpenReadBuffered(p) : env.OpenRead(p);
    ASSERT_NE(nullptr, f);
    std::vector<std::uint8_t> got(10);
    EXPECT_EQ(10, f->Read(got));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
    // Seeks inside the buffered bytes, forward and back, then beyond them.
    for (std::int64_t pos : {100, 50, 1'000'000}) {
      f->Seek(pos);
      EXPECT_EQ(pos, f->Tell());
      EXPECT_EQ(10, f->Read(got));
      EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + pos))
          << pos;
    }
    f->Seek(2'500'000);
    EXPECT_EQ(2'500'000, f->Tell());
    EXPECT_EQ(10, f->Read(got));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + 2'500'000));
    std::vector<std::uint8_t> rest(1'000'000);
    EXPECT_EQ(499'990, f->Read(rest));
    EXPECT_EQ(0, f->Read(rest));
  }
  EXPECT_EQ(nullptr, env.OpenRead(dir.path()));  // a directory is not a file
  EXPECT_EQ(nullptr, env.OpenRead(dir.path() + "/missing"));
}

// Writes larger than the write buffers go through the writer thread: the
// bytes land in order, a seek back overwrites in place, and the file is
// complete once closed.
TEST(PosixFile, LargeWritesThroughTheWriterThread) {
  const std::unique_ptr<Env> real = NewPosixEnv();
  TempDir dir;
  Env& env = *real;
  const std::string p = dir.path() + "/big.bin";
  std::vector<std::uint8_t> data(11'000'000);
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<std::uint8_t>(i * 13 + i / 4099);
  }
  {
    auto f = env.Create(p);
    ASSERT_NE(nullptr, f);
    std::size_t at = 0;
    for (std::size_t piece : {1u, 28008u, 5'000'000u, 3u, 4'194'304u}) {
      ASSERT_EQ(static_cast<std::int64_t>(piece),
                f->Write(std::span(data).subspan(at, piece)));
      at += piece;
    }
    ASSERT_EQ(static_cast<std::int64_t>(data.size() - at),
              f->Write(std::span(data).subspan(at)));
    EXPECT_EQ(static_cast<std::int64_t>(data.size()), f->Tell());
    const std::vector<std::uint8_t> patch = {1, 2, 3, 4};
    f->Seek(6'000'000);
    EXPECT_EQ(4, f->Write(patch));
    std::copy(patch.begin(), patch.end(), data.begin() + 6'000'000);
    EXPECT_EQ(6'000'004, f->Tell());
    EXPECT_TRUE(f->Close());
  }
  EXPECT_TRUE(FileBytes(p) == data);
}

// True when folder's file system takes a direct write of one aligned block.
bool AcceptsDirectWrites(const std::string& folder) {
  const std::string p = folder + "/probe.bin";
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_DIRECT, 0644);
  if (fd < 0) return false;
  void* block = std::aligned_alloc(4096, 4096);
  bool ok = block != nullptr;
  if (ok) {
    std::memset(block, 0, 4096);
    ok = ::pwrite(fd, block, 4096, 0) == 4096;
  }
  std::free(block);
  ::close(fd);
  ::unlink(p.c_str());
  return ok;
}

// Both ways of writing give the same bytes: whole blocks with direct I/O
// where the file system takes it, through the page cache otherwise, and
// the page cache alone when asked.  The writes go in pieces of every kind
// (a lone byte, a block less one, several buffers), seek back to an offset
// off any block boundary and write over more than a buffer from there, and
// are cut short, so that the buffer after a seek, the buffers realigned
// after it and the partial last block are all written.  /dev/shm, where
// there is one, is a file system that may refuse direct I/O.
TEST(PosixFile, DirectAndCachedWritesGiveTheSameBytes) {
  TempDir tmp;
  std::vector<std::string> folders = {tmp.path()};
  std::string shm;
  if (fs::is_directory("/dev/shm")) {
    char tmpl[] = "/dev/shm/scindor_env_XXXXXX";
    if (::mkdtemp(tmpl) != nullptr) {
      shm = tmpl;
      folders.push_back(shm);
    }
  }
  std::vector<std::uint8_t> data(9'500'003);
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<std::uint8_t>(i * 11 + i / 4093);
  }
  // More than one 4 MB write buffer.
  const std::vector<std::uint8_t> over(6'000'000, 0xA5);
  const std::size_t back = 1'234'567;        // off any block boundary
  const std::size_t cut = back + 2'500'001;  // inside what was written over
  std::vector<std::uint8_t> want(data.begin(), data.begin() + back);
  want.insert(want.end(), over.begin(), over.begin() + (cut - back));
  for (const std::string& folder : folders) {
    for (const WriteIo io :
         {WriteIo::kDirectWhereAccepted, WriteIo::kThroughCache}) {
      const bool direct = io == WriteIo::kDirectWhereAccepted;
      SCOPED_TRACE(folder + (direct ? " direct" : " cached"));
      const std::string p = folder + "/f.bin";
      std::int64_t direct_bytes = 0;
      {
        auto f = CreateWithIo(p, io);
        ASSERT_NE(nullptr, f);
        std::size_t at = 0;
        for (std::size_t piece : {1u, 4095u, 2'097'155u, 5'000'000u}) {
          ASSERT_EQ(static_cast<std::int64_t>(piece),
                    f->Write(std::span(data).subspan(at, piece)));
          at += piece;
        }
        ASSERT_EQ(static_cast<std::int64_t>(data.size() - at),
                  f->Write(std::span(data).subspan(at)));
        f->Seek(static_cast<std::int64_t>(back));
        ASSERT_EQ(static_cast<std::int64_t>(over.size()), f->Write(over));
        f->Seek(static_cast<std::int64_t>(cut));
        EXPECT_TRUE(f->CutHere());
        EXPECT_TRUE(f->Close());
        direct_bytes = f->DirectBytes();
      }
      EXPECT_TRUE(FileBytes(p) == want);
      // Only whole blocks ever go out directly; never when not asked to.
      EXPECT_EQ(0, direct_bytes % 4096);
      EXPECT_LE(direct_bytes,
                static_cast<std::int64_t>(data.size() + over.size()));
      // Whole blocks go out directly wherever the file system takes it.
      if (!direct) {
        EXPECT_EQ(0, direct_bytes);
      } else if (AcceptsDirectWrites(folder)) {
        EXPECT_GT(direct_bytes, 0);
      }
      RecordProperty(folder + (direct ? "-direct" : "-cached"),
                     std::to_string(direct_bytes));
      // A file of less than one block never goes out directly.
      {
        auto f = CreateWithIo(p, io);
        ASSERT_NE(nullptr, f);
        ASSERT_EQ(100, f->Write(std::span(data).first(100)));
        EXPECT_TRUE(f->Close());
        EXPECT_EQ(0, f->DirectBytes());
      }
      EXPECT_TRUE(FileBytes(p) ==
                  std::vector<std::uint8_t>(data.begin(), data.begin() + 100));
    }
  }
  if (!shm.empty()) fs::remove_all(shm);
}

// A file written, then partly written again from further back, is cut
// after the second write, whether or not its bytes went through the writer
// thread; a file never written back over keeps every byte.
TEST(PosixFile, CutHereDropsWhatLiesPastThePosition) {
  const std::unique_ptr<Env> real = NewPosixEnv();
  TempDir dir;
  Env& env = *real;
  for (const std::size_t size : {std::size_t{1000}, std::size_t{9'000'000}}) {
    SCOPED_TRACE(size);
    const std::string p = dir.path() + "/cut" + std::to_string(size);
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i) {
      data[i] = static_cast<std::uint8_t>(i * 5 + i / 251);
    }
    const std::size_t back = size / 2;
    const std::vector<std::uint8_t> tail = {9, 8, 7};
    {
      auto f = env.Create(p);
      ASSERT_NE(nullptr, f);
      ASSERT_EQ(static_cast<std::int64_t>(size), f->Write(data));
      EXPECT_TRUE(f->CutHere());  // at the end: nothing to cut
      f->Seek(static_cast<std::int64_t>(back));
      ASSERT_EQ(3, f->Write(tail));
      EXPECT_TRUE(f->CutHere());
      EXPECT_EQ(static_cast<std::int64_t>(back + 3), f->Tell());
      EXPECT_TRUE(f->Close());
    }
    data.resize(back);
    data.insert(data.end(), tail.begin(), tail.end());
    const std::vector<std::uint8_t> got = FileBytes(p);
    EXPECT_TRUE(got == data) << got.size();
    EXPECT_FALSE(env.OpenRead(p)->CutHere());  // files read are never cut
  }
}

// A device that is always full: the failure shows at a later write or at
// the close, never as success.
TEST(PosixFile, FullDiskIsReported) {
  const std::unique_ptr<Env> real = NewPosixEnv();
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  for (std::size_t size : {std::size_t{100}, std::size_t{9'000'000}}) {
    SCOPED_TRACE(size);
    auto f = real->Create("/dev/full");
    ASSERT_NE(nullptr, f);
    const std::vector<std::uint8_t> data(size, 7);
    const bool all_written =
        f->Write(data) == static_cast<std::int64_t>(size) &&
        f->Write(data) == static_cast<std::int64_t>(size);
    EXPECT_FALSE(all_written && f->Close());
  }
}

// Borrowing lends bytes in place, across the buffer's refills; too many
// bytes, or more than are left, lend nothing and leave the position alone.
TEST(PosixFile, BorrowLendsBytesInPlace) {
  const std::unique_ptr<Env> real = NewPosixEnv();
  TempDir dir;
  Env& env = *real;
  const std::string p = dir.path() + "/b.bin";
  std::vector<std::uint8_t> data(2'500'000);
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<std::uint8_t>(i * 31 + 5);
  }
  {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
  }
  for (const bool buffered : {false, true}) {
    SCOPED_TRACE(buffered ? "OpenReadBuffered" : "OpenRead");
    auto f = buffered ? OpenReadBuffered(p) : env.OpenRead(p);
    ASSERT_NE(nullptr, f);
    std::size_t at = 0;
    // 28000-byte records walk over the 1 MB buffer's edge more than once.
    while (at + 28'000 <= 2'400'000) {
      const auto view = f->Borrow(28'000);
      ASSERT_EQ(28'000u, view.size()) << at;
      ASSERT_TRUE(std::equal(view.begin(), view.end(), data.begin() + at))
          << at;
      at += 28'000;
      ASSERT_EQ(static_cast<std::int64_t>(at), f->Tell());
    }
    // More than the buffer holds: the caller reads instead.
    EXPECT_TRUE(f->Borrow(std::size_t{2} << 20).empty());
    EXPECT_TRUE(f->Borrow(data.size() - at + 1).empty());  // past the end
    EXPECT_EQ(static_cast<std::int64_t>(at), f->Tell());
    std::vector<std::uint8_t> rest(data.size());
    EXPECT_EQ(static_cast<std::int64_t>(data.size() - at), f->Read(rest));
    EXPECT_TRUE(std::equal(rest.begin(), rest.begin() + (data.size() - at),
                           data.begin() + at));
  }
}

// The process's resident memory (VmRSS), in KB.
std::int64_t ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
  }
  return -1;
}

// Skipping passes over bytes unread, within the buffer or far beyond it,
// and the bytes after a skip are the file's; a skip past the end does
// nothing and says so.
TEST(PosixFile, SkipPassesOverBytes) {
  const std::unique_ptr<Env> real = NewPosixEnv();
  TempDir dir;
  const std::string p = dir.path() + "/s.bin";
  std::vector<std::uint8_t> data(3'000'000);
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<std::uint8_t>(i * 13 + 7);
  }
  {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
  }
  auto f = real->OpenRead(p);
  ASSERT_NE(nullptr, f);
  std::size_t at = 0;
  std::size_t wrong = 0;
  // Short reads between skips of every size, as a check of records makes.
  for (const std::size_t skip :
       {10u, 4000u, 28'000u, 1'500'000u, 5u, 90'000u}) {
    std::vector<std::uint8_t> got(12);
    ASSERT_EQ(12, f->Read(got));
    wrong += !std::equal(got.begin(), got.end(), data.begin() + at);
    at += 12;
    ASSERT_TRUE(f->Skip(skip)) << skip;
    at += skip;
    ASSERT_EQ(static_cast<std::int64_t>(at), f->Tell());
    const auto view = f->Borrow(100);
    ASSERT_EQ(100u, view.size());
    wrong += !std::equal(view.begin(), view.end(), data.begin() + at);
    at += 100;
  }
  EXPECT_EQ(0u, wrong);
  EXPECT_FALSE(f->Skip(data.size() - at + 1));
  EXPECT_EQ(static_cast<std::int64_t>(at), f->Tell());
  EXPECT_TRUE(f->Skip(data.size() - at));
  std::vector<std::uint8_t> none(1);
  EXPECT_EQ(0, f->Read(none));
}

// Reading a file far, then seeking to its start, reads the same bytes
// again.  Read through, it never holds more than a few megabytes of the
// file in resident memory, whatever its size.
TEST(PosixFile, LongFileReadAgainAfterSeeks) {
  const std::unique_ptr<Env> real = NewPosixEnv();
  TempDir dir;
  const std::string p = dir.path() + "/long.bin";
  const std::size_t size = std::size_t{120} << 20;
  auto byte_at = [](std::size_t i) {
    return static_cast<std::uint8_t>((i >> 12) * 7 + i);
  };
  {
    std::vector<std::uint8_t> chunk(std::size_t{1} << 20);
    std::ofstream out(p, std::ios::binary);
    for (std::size_t base = 0; base < size; base += chunk.size()) {
      for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = byte_at(base + i);
      out.write(reinterpret_cast<const char*>(chunk.data()),
                static_cast<std::streamsize>(chunk.size()));
    }
  }
  auto f = real->OpenRead(p);
  ASSERT_NE(nullptr, f);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    f->Seek(0);
    const std::int64_t resident_before = ResidentKb();
    std::int64_t resident_most = resident_before;
    std::size_t wrong = 0;
    for (std::size_t at = 0; at + 28'000 <= size; at += 28'000) {
      const auto view = f->Borrow(28'000);
      ASSERT_EQ(28'000u, view.size());
      wrong += view[0] != byte_at(at);
      wrong += view[27'999] != byte_at(at + 27'999);
      if (at % (std::size_t{1} << 20) < 28'000) {
        resident_most = std::max(resident_most, ResidentKb());
      }
    }
    EXPECT_EQ(0u, wrong);
    ASSERT_GE(resident_before, 0);
    EXPECT_LT(resident_most - resident_before, 16 * 1024)
        << "KB of the 120 MB file resident at once";
  }
  // Skipping ahead by seeks, as a check of the records does, then back
  // before the bytes buffered and ahead again past them.
  std::size_t wrong = 0;
  for (const std::size_t start :
       {std::size_t{0}, std::size_t{60} << 20, std::size_t{5} << 20,
        std::size_t{100} << 20}) {
    for (std::size_t at = start; at + 64 <= size; at += 999'983) {
      f->Seek(static_cast<std::int64_t>(at));
      const auto view = f->Borrow(64);
      ASSERT_EQ(64u, view.size());
      wrong += view[0] != byte_at(at);
      wrong += view[63] != byte_at(at + 63);
    }
  }
  EXPECT_EQ(0u, wrong);
  EXPECT_TRUE(f->Close());
}

// Another program cutting an input short while it is read: the reading
// ends early, as a short read (the reader then reports the record cut off).
TEST(PosixFile, FileCutShortWhileReadEndsShort) {
  const std::unique_ptr<Env> real = NewPosixEnv();
  TempDir dir;
  const std::string p = dir.path() + "/cut.bin";
  const std::size_t mb = std::size_t{1} << 20;
  {
    const std::vector<char> bytes(3 * mb, 'x');
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  auto f = real->OpenRead(p);
  ASSERT_NE(nullptr, f);
  ASSERT_EQ(mb, f->Borrow(mb).size());
  std::filesystem::resize_file(p, mb + mb / 2);
  EXPECT_TRUE(f->Borrow(mb).empty());
  std::vector<std::uint8_t> rest(mb);
  EXPECT_EQ(static_cast<std::int64_t>(mb / 2), f->Read(rest));
  EXPECT_EQ(static_cast<std::int64_t>(mb + mb / 2), f->Tell());
}

TEST(PosixEnv, MemoryFiguresAreSane) {
  const std::unique_ptr<Env> real = NewPosixEnv();
  const MemoryFigures m = real->Memory();
  EXPECT_GT(m.total_phys_kb, 0);
  EXPECT_GT(m.avail_virtual_kb, 0);
  EXPECT_GT(m.working_set_kb, 0);
  EXPECT_FALSE(real->UnderDebugger());
  // The process's own figures are those of its status file (read here the
  // long way), give or take what changed in between.
  std::int64_t vm_size = -1;
  std::int64_t vm_rss = -1;
  {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmSize:", 0) == 0) vm_size = std::atoll(line.c_str() + 7);
      if (line.rfind("VmRSS:", 0) == 0) vm_rss = std::atoll(line.c_str() + 6);
    }
  }
  ASSERT_GT(vm_size, 0);
  ASSERT_GT(vm_rss, 0);
  const MemoryFigures again = real->Memory();
  EXPECT_NEAR(
      static_cast<double>(vm_size),
      static_cast<double>(again.total_virtual_kb - again.avail_virtual_kb),
      4096.0);
  EXPECT_NEAR(static_cast<double>(vm_rss),
              static_cast<double>(again.working_set_kb), 4096.0);
}

// Whether two names name one file: the path made absolute and normalised,
// and the identity of an existing file through any of its names.
TEST(PosixEnv, AbsolutePathAndIdentity) {
  const std::unique_ptr<Env> real = NewPosixEnv();
  TempDir dir;
  Env& env = *real;
  const std::string d = dir.path();
  EXPECT_EQ(d + "/same.har", env.AbsolutePath(d + "/x/.././/same.har"));
  EXPECT_EQ("/a/b", env.AbsolutePath("/a/./c/../b"));
  // Relative names start from the current folder.
  const std::string cwd = fs::current_path().lexically_normal().string();
  EXPECT_EQ(cwd + "/q.har", env.AbsolutePath("./p/../q.har"));

  std::ofstream(d + "/same.har") << "x";
  std::ofstream(d + "/other.har") << "x";
  fs::create_symlink("same.har", d + "/soft.har");
  fs::create_hard_link(d + "/same.har", d + "/hard.har");
  FileIdentity same;
  ASSERT_TRUE(env.IdentifyFile(d + "/same.har", same));
  for (const char* name : {"soft.har", "hard.har"}) {
    SCOPED_TRACE(name);
    FileIdentity id;
    ASSERT_TRUE(env.IdentifyFile(d + "/" + name, id));
    EXPECT_EQ(same, id);
  }
  FileIdentity other;
  ASSERT_TRUE(env.IdentifyFile(d + "/other.har", other));
  EXPECT_FALSE(same == other);
  EXPECT_FALSE(env.IdentifyFile(d + "/none.har", other));
}

TEST(FakeEnv, AbsolutePathAndLinks) {
  FakeEnv env;
  EXPECT_EQ("/work/same.har", env.AbsolutePath("x/../same.har"));
  EXPECT_EQ("/tmp/a", env.AbsolutePath("/tmp//./a"));
  env.SetTextFile("same.har", "one");
  env.SetTextFile("other.har", "one");
  env.LinkFile("link.har", "same.har");
  FileIdentity a, b, c;
  ASSERT_TRUE(env.IdentifyFile("same.har", a));
  ASSERT_TRUE(env.IdentifyFile("link.har", b));
  ASSERT_TRUE(env.IdentifyFile("other.har", c));
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a == c);
  EXPECT_FALSE(env.IdentifyFile("none.har", c));
}

}  // namespace
}  // namespace scindor
