// The built program (SCINDOR_BIN, else this build's) under operating-system
// limits, run in a child process in a fresh folder:
//   - a limited address space (RLIMIT_AS, which the memory probe reads):
//     files declaring arrays far larger than the limit end with the
//     program's memory message or its skip warning, never with a signal;
//   - a file-size limit (RLIMIT_FSIZE, SIGXFSZ ignored): the write fails
//     with "cannot write to disk (probably no space)", exit status 1, and an
//     existing file of the output's name, the input itself included, keeps
//     its bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/seeds.h"
#include "harfile/testutil_har.h"

#if defined(__SANITIZE_ADDRESS__)
#define SCINDOR_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SCINDOR_UNDER_ASAN 1
#endif
#endif

namespace scindor {
namespace {

namespace fs = std::filesystem;

struct ChildResult {
  bool exited = false;  // ended through exit (not a signal)
  int status = -1;      // exit status, or the signal number
  long max_rss_kb = 0;  // peak resident size of the child
  std::string out;
  std::string err;
};

Bytes ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)),
               std::istreambuf_iterator<char>());
}

std::string ReadText(const fs::path& p) {
  const Bytes b = ReadAll(p);
  return std::string(b.begin(), b.end());
}

void WriteAll(const fs::path& p, const Bytes& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()),
          static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(f.good()) << p;
}

void WriteText(const fs::path& p, const std::string& text) {
  WriteAll(p, Bytes(text.begin(), text.end()));
}

struct Limits {
  std::optional<rlim_t> address_space;  // bytes
  std::optional<rlim_t> file_size;      // bytes
};

class LimitsTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("SCINDOR_BIN");
    bin_ =
        fs::absolute(bin != nullptr && *bin != '\0' ? bin : SCINDOR_BUILT_BIN);
    ASSERT_TRUE(fs::exists(bin_)) << bin_;
    std::random_device rd;
    dir_ = fs::temp_directory_path() /
           ("scindor_limits_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (dir_.empty()) return;
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs the program on jobs.txt in the test folder under the limits.
  ChildResult RunProgram(const std::string& jobs, const Limits& limits) {
    WriteText(dir_ / "jobs.txt", jobs);
    const std::string out = (dir_ / "stdout.txt").string();
    const std::string err = (dir_ / "stderr.txt").string();
    const std::string config = (dir_ / "config").string();
    const pid_t pid = fork();
    if (pid == 0) {
      // The child: only async-signal-safe calls until exec.
      if (chdir(dir_.c_str()) != 0) _exit(126);
      const int in_fd = open("/dev/null", O_RDONLY);
      const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in_fd < 0 || out_fd < 0 || err_fd < 0) _exit(126);
      dup2(in_fd, 0);
      dup2(out_fd, 1);
      dup2(err_fd, 2);
      if (limits.file_size) {
        // Over the limit a write fails with EFBIG instead of killing.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit r{*limits.file_size, *limits.file_size};
        if (setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(126);
      }
      if (limits.address_space) {
        const rlimit r{*limits.address_space, *limits.address_space};
        if (setrlimit(RLIMIT_AS, &r) != 0) _exit(126);
      }
      setenv("XDG_CONFIG_HOME", config.c_str(), 1);
      execl(bin_.c_str(), bin_.c_str(), "jobs.txt",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    ChildResult r;
    if (pid < 0) {
      ADD_FAILURE() << "fork failed";
      return r;
    }
    int ws = 0;
    rusage usage{};
    if (wait4(pid, &ws, 0, &usage) != pid) {
      ADD_FAILURE() << "wait4 failed";
      return r;
    }
    r.max_rss_kb = usage.ru_maxrss;
    r.exited = WIFEXITED(ws);
    r.status = r.exited ? WEXITSTATUS(ws) : WTERMSIG(ws);
    r.out = ReadText(out);
    r.err = ReadText(err);
    return r;
  }

  // The names left in the folder, other than the console captures.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string n = e.path().filename().string();
      if (n != "stdout.txt" && n != "stderr.txt" && n != "config") {
        names.push_back(n);
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path bin_;
  fs::path dir_;
};

// ---- Address-space limit ----------------------------------------------

// 256 MB: enough for the program and its record buffer, far too little for
// the arrays declared below (1.6 GB and more).
constexpr rlim_t kAddressSpace = rlim_t{256} << 20;

struct MemoryCase {
  std::string name;
  Bytes file;
  int want_status;
  std::string want_text;  // must appear on the console
};

std::vector<MemoryCase> MemoryCases() {
  const std::vector<std::string> com = {"AGR", "MIN", "SER"};
  std::vector<MemoryCase> c;
  // A real header of 20000 x 20000 singles: skipped with the warning, and
  // the run goes on with the rest of the file.
  c.push_back({"RealHeaderSkipped",
               HarBuilder(true)
                   .Header1C("COM ", "Set COM", 12, com)
                   .Name("HUGE")
                   .Desc("RL", "FULL", "huge", {7, 20000, 20000, 1, 1, 1, 1, 1})
                   .DimRecord(3, {20000, 20000, 1, 1, 1, 1, 1})
                   .PointerRecord(2, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})
                   .FullData(1, {1.0f})
                   .Header2I("INTS", "small", 2, 2, {1, 2, 3, 4})
                   .bytes(),
               0,
               "Warning: At header HUGE   huge\r\nof file big.har\r\n"
               "Not enough memory for "});
  // The same as a V3 header.
  V3Spec v3;
  v3.type = "rl";
  v3.dims = {20000, 30000};
  v3.long_name = "huge V3";
  c.push_back({"V3RealHeaderSkipped",
               HarBuilder(false)
                   .Header1C("COM ", "Set COM", 12, com)
                   .V3Head("HUG3", v3)
                   .V3Start()
                   .V3Sizes({20000, 30000})
                   .V3Data(1, {1.0f})
                   .bytes(),
               0, "This header will be ignored. "});
  // An integer matrix of 30000 x 30000 has no skip: the run ends with the
  // allocator's estimate.
  c.push_back({"IntegerMatrixRefused",
               HarBuilder(true)
                   .Header1C("COM ", "Set COM", 12, com)
                   .Name("INTS")
                   .Desc("2I", "FULL", "huge integers", {2, 30000, 30000})
                   .IntBlock(1, 30000, 30000, 1, 1, 1, 1, {7})
                   .bytes(),
               1,
               "FATAL ERROR: Not enough memory for Integer array size "
               "(30000*30000*1*1*1*1*1) \r\nRequired: 3433 MB"});
  // Sizes declared near or beyond the limits are refused by the format's
  // own checks before anything is allocated.
  c.push_back({"StringCountBeyondRecord",
               HarBuilder(true)
                   .Header1C("COM ", "Set COM", 12, com)
                   .Name("STRS")
                   .Desc("1C", "FULL", "many", {2, 100000000, 12})
                   .StringRecord(1, 100000000, {"A"}, 12)
                   .bytes(),
               1,
               "FATAL ERROR: Cannot read 100000000 strings length 12 (total "
               "size 1200000000) since buffer size MaxHarBuf is set to just "
               "8000000 [GetHarStrings]"});
  V3Spec small;
  small.type = "rl";
  small.dims = {3};
  small.long_name = "v3";
  c.push_back({"V3SizesBeyondHeader",
               HarBuilder(true)
                   .Header1C("COM ", "Set COM", 12, com)
                   .V3Head("V3X ", small)
                   .V3Start()
                   .V3Sizes({20000, 20000})
                   .V3Data(1, {1, 2, 3})
                   .bytes(),
               1,
               "FATAL ERROR: V3 data has 400000000 values but the header's "
               "sizes hold 3 [ReadV3Data]"});
  c.push_back(
      {"RealDimensionAtLimit",
       HarBuilder(true)
           .Header1C("COM ", "Set COM", 12, com)
           .Name("BIG ")
           .Desc("RL", "FULL", "near limit", {7, 268435454, 1, 1, 1, 1, 1, 1})
           .DimRecord(3, {268435454, 1, 1, 1, 1, 1, 1})
           .PointerRecord(2, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})
           .FullData(1, {1})
           .bytes(),
       0,
       "Not enough memory for Real array size (268435454*1*1*1*1*1*1) "
       "\r\nRequired: 1024 MB"});
  c.push_back({"IntegerDimensionAtLimit",
               HarBuilder(true)
                   .Header1C("COM ", "Set COM", 12, com)
                   .Name("INTS")
                   .Desc("2I", "FULL", "ints", {2, 268435454, 2})
                   .IntBlock(1, 268435454, 2, 1, 1, 1, 1, {7})
                   .bytes(),
               1,
               "FATAL ERROR: Not enough memory for Integer array size "
               "(268435454*2*1*1*1*1*1) \r\nRequired: 2048 MB"});
  Bytes long_record =
      HarBuilder(true).Header1C("COM ", "Set COM", 12, com).bytes();
  for (std::uint8_t b : {0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3}) {
    long_record.push_back(b);
  }
  c.push_back({"RecordLengthAbsurd", long_record, 1,
               "FATAL ERROR: OLD Input file \"big.har\" is not a Header Array "
               "file."});
  return c;
}

TEST_F(LimitsTest, LimitedAddressSpace) {
#ifdef SCINDOR_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the "
                  "limit allows; this test runs in the normal build";
#endif
  for (const MemoryCase& c : MemoryCases()) {
    SCOPED_TRACE(c.name);
    WriteAll(dir_ / "big.har", c.file);
    std::error_code ec;
    fs::remove(dir_ / "big_out.har", ec);
    const ChildResult r = RunProgram("FILE: big s big.har big_out.har\n" +
                                         std::string(kSeedSplitLine) + "\n",
                                     {kAddressSpace, std::nullopt});
    ASSERT_TRUE(r.exited) << "killed by signal " << r.status << "\n" << r.out;
    EXPECT_EQ(c.want_status, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(c.want_text)) << r.out;
    EXPECT_EQ("", r.err);
    EXPECT_EQ(c.want_status == 0, fs::exists(dir_ / "big_out.har"));
    // Nothing large was ever touched: the program, its record buffer and
    // the small headers need well under 100 MB.
    EXPECT_LT(r.max_rss_kb, 100 * 1024);
  }
}

// A file three times the size of the address-space limit, one header of it
// larger than the limit, its values stored in the array's order: the run
// streams the header through, reads the file without mapping it whole, and
// writes the same file as without the limit (the large header neither
// refused nor skipped).
TEST_F(LimitsTest, FileLargerThanTheAddressSpaceLimit) {
#ifdef SCINDOR_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the "
                  "limit allows; this test runs in the normal build";
#endif
  constexpr std::int32_t kCells = 875000;  // 7 MB a block, one record
  std::vector<float> values(2 * kCells);
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = static_cast<float>(i % 1013) + 0.5f;
  }
  DetailsSpec d;
  d.coef = "BIG";
  d.sets = {"COM"};
  d.statuses = "k";
  d.sizes = {2};
  d.lists = {{"AGR", "MIN"}};
  {
    std::ofstream f(dir_ / "big.har", std::ios::binary | std::ios::trunc);
    const Bytes set = HarBuilder(true)
                          .Header1C("COM ", "Set COM", 12, {"AGR", "MIN"})
                          .bytes();
    f.write(reinterpret_cast<const char*>(set.data()),
            static_cast<std::streamsize>(set.size()));
    const auto put = [&f](const Bytes& b) {
      f.write(reinterpret_cast<const char*>(b.data()),
              static_cast<std::streamsize>(b.size()));
    };
    // A header of 336 MB over 2 x 1000 x 875 x 48, a block of kCells
    // cells for each position of its last dimension.
    constexpr std::int32_t kBlocks = 48;
    put(HarBuilder(true)
            .Name("HUGE")
            .Desc("RE", "FULL", "larger than the limit",
                  {7, 2, 1000, 875, kBlocks, 1, 1, 1})
            .Details(d)
            .DimRecord(2 * kBlocks + 1, {2, 1000, 875, kBlocks, 1, 1, 1})
            .bytes());
    for (std::int32_t b = 0; b < kBlocks; ++b) {
      put(HarBuilder(true)
              .PointerRecord(2 * (kBlocks - b), {1, 2, 1, 1000, 1, 875, b + 1,
                                                 b + 1, 1, 1, 1, 1, 1, 1})
              .FullData(2 * (kBlocks - b) - 1, values)
              .bytes());
    }
    // Then headers of 7 MB up to three times the limit.
    std::int64_t written = std::int64_t{kBlocks} * 7000000;
    for (int h = 0; written < 3 * static_cast<std::int64_t>(kAddressSpace);
         ++h) {
      const std::string name = "H" + std::to_string(100 + h).substr(0, 3);
      const Bytes one = HarBuilder(true)
                            .HeaderFull(name, "RE", "in order",
                                        {2, kCells, 1, 1, 1, 1, 1}, values, &d)
                            .bytes();
      put(one);
      written += static_cast<std::int64_t>(one.size());
    }
    ASSERT_TRUE(f.good());
  }
  const std::string jobs =
      "FILE: big s big.har big_out.har\nSPLIT: AGR crops 1 livestock 3\n";
  ChildResult r = RunProgram(jobs, {});
  ASSERT_EQ(0, r.status) << r.out;
  fs::rename(dir_ / "big_out.har", dir_ / "unlimited.har");
  EXPECT_EQ(std::string::npos, r.out.find("Warning")) << r.out;
  r = RunProgram(jobs, {kAddressSpace, std::nullopt});
  ASSERT_TRUE(r.exited) << "killed by signal " << r.status << "\n" << r.out;
  ASSERT_EQ(0, r.status) << r.out;
  EXPECT_EQ("", r.err);
  EXPECT_EQ(std::string::npos, r.out.find("Warning")) << r.out;
  // Apart from the creation date near the start, which may differ by a
  // second, the bytes are the same.
  ASSERT_EQ(fs::file_size(dir_ / "unlimited.har"),
            fs::file_size(dir_ / "big_out.har"));
  EXPECT_GT(fs::file_size(dir_ / "big_out.har"), 3 * kAddressSpace);
  std::ifstream a(dir_ / "unlimited.har", std::ios::binary);
  std::ifstream b(dir_ / "big_out.har", std::ios::binary);
  std::string abuf(1 << 20, '\0');
  std::string bbuf(1 << 20, '\0');
  const std::regex date(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)");
  for (std::int64_t at = 0; a.read(abuf.data(), abuf.size()) || a.gcount() > 0;
       at += a.gcount()) {
    abuf.resize(static_cast<std::size_t>(a.gcount()));
    bbuf.resize(abuf.size());
    ASSERT_TRUE(b.read(bbuf.data(), bbuf.size()) || b.gcount() > 0);
    if (at == 0) {
      abuf = std::regex_replace(abuf.substr(0, 4096), date, "DATE") +
             abuf.substr(4096);
      bbuf = std::regex_replace(bbuf.substr(0, 4096), date, "DATE") +
             bbuf.substr(4096);
    }
    ASSERT_TRUE(abuf == bbuf) << "at byte " << at;
    abuf.resize(1 << 20);
    bbuf.resize(1 << 20);
  }
}

// ---- File-size limit ----------------------------------------------------

// A valid file whose split output is larger than kFileSize, while the
// small seed's output is smaller.
constexpr rlim_t kFileSize = 8192;

Bytes BigInput() {
  std::vector<float> values(6000);
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = static_cast<float>(i) + 0.5f;
  }
  DetailsSpec d;
  d.coef = "BIG";
  d.sets = {"COM"};
  d.statuses = "k";
  d.sizes = {3};
  d.lists = {{"AGR", "MIN", "SER"}};
  return HarBuilder(true)
      .Header1C("COM ", "Set COM", 12, {"AGR", "MIN", "SER"})
      .HeaderFull("BIG ", "RE", "big", {3, 2000, 1, 1, 1, 1, 1}, values, &d)
      .bytes();
}

Bytes SmallInput() {
  std::vector<SeedFile> seeds;
  std::string msg;
  EXPECT_TRUE(MakeHarSeeds(seeds, msg)) << msg;
  for (const SeedFile& s : seeds) {
    if (s.name == "v1_re_fj.har") return s.bytes;
  }
  ADD_FAILURE() << "no seed v1_re_fj.har";
  return {};
}

const char kCannotWrite[] = "cannot write to disk (probably no space)";

TEST_F(LimitsTest, FullDiskKeepsExistingOutput) {
  const Bytes big = BigInput();
  ASSERT_GT(big.size(), kFileSize);  // reading is not limited
  WriteAll(dir_ / "big.har", big);
  const std::string old_output = "an older output file\n";
  WriteText(dir_ / "big_out.har", old_output);
  const ChildResult r = RunProgram(
      "FILE: big s big.har big_out.har\n" + std::string(kSeedSplitLine) + "\n",
      {std::nullopt, kFileSize});
  ASSERT_TRUE(r.exited) << "killed by signal " << r.status;
  EXPECT_EQ(1, r.status) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("FATAL ERROR: ")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find(kCannotWrite)) << r.out;
  EXPECT_EQ(old_output, ReadText(dir_ / "big_out.har"));
  EXPECT_EQ(big, ReadAll(dir_ / "big.har"));
  // No temporary file is left behind.
  EXPECT_EQ((std::vector<std::string>{"big.har", "big_out.har", "jobs.txt"}),
            Files());
}

TEST_F(LimitsTest, FullDiskKeepsInputWrittenOverItself) {
  const Bytes big = BigInput();
  WriteAll(dir_ / "big.har", big);
  const ChildResult r = RunProgram(
      "FILE: big s big.har big.har\n" + std::string(kSeedSplitLine) + "\n",
      {std::nullopt, kFileSize});
  ASSERT_TRUE(r.exited) << "killed by signal " << r.status;
  EXPECT_EQ(1, r.status) << r.out;
  EXPECT_NE(std::string::npos, r.out.find(kCannotWrite)) << r.out;
  EXPECT_EQ(big, ReadAll(dir_ / "big.har"));
  EXPECT_EQ((std::vector<std::string>{"big.har", "jobs.txt"}), Files());
}

// The first logical file's output fits and stays written; the second's
// does not, and its existing output is kept.
TEST_F(LimitsTest, FullDiskAtSecondFileKeepsFirstOutput) {
  const Bytes small = SmallInput();
  WriteAll(dir_ / "small.har", small);
  WriteAll(dir_ / "big.har", BigInput());
  const std::string old_output = "an older output file\n";
  WriteText(dir_ / "big_out.har", old_output);
  const ChildResult r = RunProgram(
      "FILE: small s small.har small_out.har\n"
      "FILE: big d big.har big_out.har\n" +
          std::string(kSeedSplitLine) + "\n",
      {std::nullopt, kFileSize});
  ASSERT_TRUE(r.exited) << "killed by signal " << r.status;
  EXPECT_EQ(1, r.status) << r.out;
  EXPECT_NE(std::string::npos, r.out.find(kCannotWrite)) << r.out;
  EXPECT_EQ(old_output, ReadText(dir_ / "big_out.har"));

  // Without the limit the same job writes the same first output.
  const Bytes first_output = ReadAll(dir_ / "small_out.har");
  ASSERT_FALSE(first_output.empty());
  fs::rename(dir_ / "small_out.har", dir_ / "kept.har");
  const ChildResult clean =
      RunProgram("FILE: small s small.har small_out.har\n" +
                     std::string(kSeedSplitLine) + "\n",
                 {});
  ASSERT_TRUE(clean.exited);
  ASSERT_EQ(0, clean.status) << clean.out;
  const Bytes clean_output = ReadAll(dir_ / "small_out.har");
  // The files differ only in their creation date (XXCD), which holds the
  // time of the run: compare everything but that header's string record.
  std::vector<Bytes> a;
  std::vector<Bytes> b;
  ASSERT_TRUE(SplitRecords(first_output, true, a));
  ASSERT_TRUE(SplitRecords(clean_output, true, b));
  ASSERT_EQ(a.size(), b.size());
  std::size_t differing = 0;
  for (std::size_t i = 0; i < a.size(); ++i) differing += a[i] != b[i];
  EXPECT_LE(differing, 1u);
}

}  // namespace
}  // namespace scindor
