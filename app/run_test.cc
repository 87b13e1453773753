#include "app/run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/testutil_console.h"
#include "app/testutil_run.h"
#include "env/fake_env.h"
#include "env/version.h"
#include "harfile/harfile.h"
#include "harfile/testutil_har.h"
#include "job/instructions.h"

namespace scindor {
namespace {

// Expected at the head of each Run transcript except those of the help and version options. RunJob
// called directly does not print it.
const std::string kBanner = "Program Scindor:\n";

// A FakeEnv whose clock moves on by a fixed step at each reading, and whose
// text-file reading can be made to throw.
class TestEnv : public FakeEnv {
 public:
  // Zero keeps the clock still, so a run then reports 0.0 seconds unless the test moves now_micros
  // itself.
  std::int64_t step_micros = 0;
  enum class Throw {
    kNothing,
    kIoError,
    kBadAlloc
  } read_throws = Throw::kNothing;

  std::int64_t NowMicros() override {
    // The reading is taken before the step is added, so the first one returns the value the test
    // set. With now_micros 1'000'000 and a step of 2'500'000, two readings give 1'000'000 and
    // 3'500'000, which are 2.5 seconds apart.
    const std::int64_t t = now_micros;
    now_micros += step_micros;
    return t;
  }
  bool ReadTextFile(const std::string& name, std::string& content,
                    std::string& err) override {
    // The throw comes before the file lookup, so it happens even for a file that was set in the
    // environment.
    if (read_throws == Throw::kIoError) {
      throw IoError("read error on " + name + ": Input/output error");
    }
    if (read_throws == Throw::kBadAlloc) throw std::bad_alloc();
    return FakeEnv::ReadTextFile(name, content, err);
  }
};

struct RunOutcome {
  // Starts at a value that no test here expects, so a status that was never filled in cannot pass.
  int status = -1;
  std::string out;
  std::string unread_input;  // what Run left on its input stream
};

RunOutcome RunWith(TestEnv& env, std::vector<std::string> args,
                   const std::string& input = "one\ntwo\n") {
  std::vector<char*> argv;
  std::string program = "scindor";
  argv.push_back(program.data());
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::ostringstream out;
  std::istringstream in(input);
  RunOutcome r;
  r.status = Run(static_cast<int>(argv.size()) - 1, argv.data(), out, in, env);
  r.out = out.str();
  std::getline(in, r.unread_input, '\0');
  return r;
}

struct RunCase {
  std::string name;
  // Without the program name, which RunWith puts in front.
  std::vector<std::string> args;
  std::string jobs;  // content of jobs.txt
  std::string want_out;
  int want_status;
};

std::vector<RunCase> RunCases() {
  const std::string finished = "Scindor finished OK, time 2.5 seconds\n";
  return {
      {"NoParameter",
       {},
       "",
       kBanner + FatalText("One parameter is needed"),
       1},
      {"TwoParameters",
       {"jobs.txt", "jobs.txt"},
       "",
       kBanner + FatalText("One parameter is needed"),
       1},
      {"NoFileLines",
       {"jobs.txt"},
       "SPLIT: AGR a 1 b 2\n",
       kBanner + "Splitting old element: AGR into 2 new elements: a  b  \n\n" +
           finished,
       0},
      {"EmptyInstructionFile", {"jobs.txt"}, "", kBanner + "\n" + finished, 0},
      // The loop over logical files is not wired yet: an accepted file with
      // FILE lines ends after its echo like one without.
      // The input exists but is empty: the loop over logical files stops at
      // the record-file test (full runs are covered by the end-to-end tests).
      {"FileLineWithEmptyInput",
       {"jobs.txt"},
       "FILE: base d base.har out.har\n",
       kBanner +
           "Logical file  1         base, input:         base.har, output:  "
           "        out.har, action: D\n\n" +
           "\n**********************************\n" +
           FatalText("OLD Input file \"base.har\" is not a Header Array file."),
       1},
      {"SyntaxError",
       {"jobs.txt"},
       "! comment\n\nFILE: base q base.har out.har\n",
       kBanner + FatalText("Expected 1-letter operation code D or S but found "
                           "\"Q\" following file logical name at line 3 of "
                           "instruction file jobs.txt"),
       1},
      // A failure returned by the reader gets the extra empty line of the
      // common error exit.
      {"ContentError",
       {"jobs.txt"},
       "SPLIT: AGR a 1\n",
       kBanner + "Splitting old element: AGR into 1 new elements: a  \n" +
           "\n" +
           FatalText(
               "There must be at least 2 new replacement elements for each "
               "old replaced element. [ReadInstructions]"),
       1},
      {"DuplicateName",
       {"jobs.txt"},
       "SPLIT: AGR a 1 A 1\n",
       kBanner + "Splitting old element: AGR into 2 new elements: a  A  \n" +
           "\n" +
           FatalText(
               "The element \"A\" occurs twice in list of elements, which "
               "is not allowed. [ReadInstructions]"),
       1},
      {"MissingInstructionFile",
       {"other.txt"},
       "",
       kBanner + "Cannot open instruction file other.txt: No such file or "
                 "directory\n",
       1},
      // The options: no banner, no job, exit status 0.
      {"Help", {"--help"}, "", std::string(kHelpText), 0},
      {"ShortHelp", {"-h"}, "", std::string(kHelpText), 0},
      {"Version",
       {"--version"},
       "",
       "Scindor " + std::string(kVersion) + "\n",
       0},
      // --strict: a job that printed a WARNING line ends with exit status 1
      // and says so instead of "finished OK"; without one it ends as ever.
      {"StrictWithAWarning",
       {"--strict", "jobs.txt"},
       "SPLIT: AGR a 3 b -1\n",
       kBanner + "Splitting old element: AGR into 2 new elements: a  b  \n" +
           "WARNING: negative weight in the split of AGR: b -1\n\n" +
           "Scindor finished with 1 warning, time 2.5 seconds\n",
       1},
      {"StrictWithoutWarnings",
       {"--strict", "jobs.txt"},
       "SPLIT: AGR a 3 b 1\n",
       kBanner + "Splitting old element: AGR into 2 new elements: a  b  \n\n" +
           finished,
       0},
      {"WarningWithoutStrict",
       {"jobs.txt"},
       "SPLIT: AGR a 3 b -1\nSPLIT: MFG c -1 d 2\n",
       kBanner + "Splitting old element: AGR into 2 new elements: a  b  \n" +
           "WARNING: negative weight in the split of AGR: b -1\n" +
           "Splitting old element: MFG into 2 new elements: c  d  \n" +
           "WARNING: negative weight in the split of MFG: c -1\n\n" + finished,
       0},
      {"StrictWithoutJob",
       {"--strict"},
       "",
       kBanner + FatalText("One parameter is needed"),
       1},
      {"StrictAfterTheJob",
       {"jobs.txt", "--strict"},
       "",
       kBanner + FatalText("One parameter is needed"),
       1},
      // Only as the one parameter.
      {"HelpAndMore",
       {"--help", "jobs.txt"},
       "",
       kBanner + FatalText("One parameter is needed"),
       1},
  };
}

TEST(RunTest, Table) {
  for (const RunCase& c : RunCases()) {
    SCOPED_TRACE(c.name);
    TestEnv env;
    // Set in every case, even those that want no jobs, so MissingInstructionFile has to name
    // other.txt to reach its error.
    env.SetTextFile("jobs.txt", c.jobs);
    // The file must exist for FileLineWithEmptyInput to get past the search for the input and fail
    // on its content instead.
    env.SetTextFile("base.har", "");
    env.now_micros = 1'000'000;
    env.step_micros = 2'500'000;
    const RunOutcome r = RunWith(env, c.args);
    EXPECT_EQ(c.want_out, r.out);
    EXPECT_EQ(c.want_status, r.status);
    // Without a debugger the console input is never read.
    EXPECT_EQ("one\ntwo\n", r.unread_input);
  }
}

// Every output's folder is checked before anything is read: a folder that
// is missing or cannot be written in stops the run at its FILE line, and
// no output is written, not even those of the lines before it.
TEST(RunTest, OutputFoldersAreCheckedBeforeAnythingIsWritten) {
  const std::string jobs =
      "FILE: a D base.har first.har\n! a comment\nFILE: b D base.har " +
      std::string("out/second.har\n");
  const std::string echo =
      kBanner +
      "Logical file  1            a, input:         base.har, output:        "
      "first.har, action: D\n"
      "Logical file  2            b, input:         base.har, output:   "
      "out/second.har, action: D\n\n";
  for (const std::string reason :
       {"does not exist", "is not a folder", "is not writable"}) {
    SCOPED_TRACE(reason);
    TestEnv env;
    env.SetTextFile("jobs.txt", jobs);
    // Not a Header Array file: the run would stop at the first input if
    // it got that far.
    env.SetTextFile("base.har", "");
    env.folder_faults["out"] = reason;
    const RunOutcome r = RunWith(env, {"jobs.txt"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(echo + AtLineText("Cannot write output file "
                                "\"out/second.har\": folder \"out\" " +
                                    std::string(reason),
                                3),
              r.out);
    EXPECT_EQ(std::vector<std::string>({"base.har", "jobs.txt"}),
              env.FileNames());
  }
  // A name without a folder is made in the current folder.
  TestEnv env;
  env.SetTextFile("jobs.txt", "FILE: a D base.har first.har\n");
  env.SetTextFile("base.har", "");
  env.folder_faults["."] = "is not writable";
  const RunOutcome r = RunWith(env, {"jobs.txt"});
  EXPECT_NE(std::string::npos,
            r.out.find("Cannot write output file \"first.har\": folder \".\" "
                       "is not writable at line 1"))
      << r.out;
}

// The reader's warning that it leaves out a header too large for the
// memory left is a warning like the run's own: a strict run fails on it.
TEST(RunTest, StrictCountsTheReadersWarnings) {
  const Bytes file =
      HarBuilder(true)
          .Header1C("COM ", "Set COM", 12, {"AGR", "MIN"})
          .Name("HUGE")
          .Desc("RL", "FULL", "huge", {7, 20000, 20000, 1, 1, 1, 1, 1})
          .DimRecord(3, {20000, 20000, 1, 1, 1, 1, 1})
          .PointerRecord(2, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})
          .FullData(1, {1.0f})
          .bytes();
  for (const bool strict : {false, true}) {
    SCOPED_TRACE(strict);
    TestEnv env;
    env.memory.avail_phys_kb = 512 * 1024;
    env.memory.avail_virtual_kb = 96 * 1024;
    env.SetFile("big.har", file);
    env.SetTextFile("jobs.txt", "FILE: big D big.har out.har\n");
    std::vector<std::string> args = {"jobs.txt"};
    if (strict) args.insert(args.begin(), "--strict");
    const RunOutcome r = RunWith(env, args);
    EXPECT_NE(std::string::npos,
              r.out.find("Warning: At header HUGE   huge\r\n"))
        << r.out;
    EXPECT_TRUE(env.HasFile("out.har"));
    EXPECT_EQ(strict ? 1 : 0, r.status);
    EXPECT_NE(std::string::npos,
              r.out.find(strict ? "Scindor finished with 1 warning, time "
                                : "Scindor finished OK, time "))
        << r.out;
  }
}

// The help names the instruction file's keywords and the README, not a
// document that does not exist.
TEST(RunTest, HelpGivesTheSyntaxAndPointsToTheReadme) {
  for (const char* needle :
       {"FILE:", "SPLIT:", "SHARES:", "--strict", "README", "\"|\"", "\"@\""}) {
    EXPECT_NE(std::string_view::npos, kHelpText.find(needle)) << needle;
  }
  EXPECT_EQ(std::string_view::npos, kHelpText.find("Scindor.doc"));
  std::size_t lines = 0;
  for (const char c : kHelpText) lines += c == '\n';
  EXPECT_LE(lines, 14u);
}

// RunJob runs a parsed job and returns its status, fatal errors included,
// without ending anything: one caller may run several jobs.
TEST(RunJobTest, ReturnsTheStatusOfEachJob) {
  TestEnv env;
  env.SetTextFile("base.har", "");
  JobTables job;
  JobError error;
  ASSERT_TRUE(ParseInstructions("SPLIT: AGR a 1 b 2\n", job, error, env));
  std::ostringstream out;
  std::istringstream in;
  Console console(out, in);
  env.now_micros = 4'000'000;
  EXPECT_EQ(0, RunJob(console, job, env, RunJobOptions{1'000'000}));
  EXPECT_EQ(
      "Splitting old element: AGR into 2 new elements: a  b  \n\n"
      "Scindor finished OK, time 3.0 seconds\n",
      out.str());

  ASSERT_TRUE(
      ParseInstructions("FILE: base d base.har out.har\n", job, error, env));
  out.str("");
  EXPECT_EQ(1, RunJob(console, job, env));
  EXPECT_EQ(
      "Logical file  1         base, input:         base.har, output:  "
      "        out.har, action: D\n\n"
      "\n**********************************\n" +
          FatalText("OLD Input file \"base.har\" is not a Header Array "
                    "file."),
      out.str());
  EXPECT_FALSE(env.HasFile("out.har"));
}

TEST(RunTest, ElapsedTimeHasOneDecimal) {
  struct TimeCase {
    std::int64_t micros;
    std::string want;
  };
  // The figure is rounded, not cut: 150'001 is just over 0.15 seconds and gives 0.2, while 999'999
  // carries into the whole seconds and gives 1.0. The last value does not fit in 32 bits and shows
  // that long times stay in seconds.
  const TimeCase cases[] = {
      {0, "0.0"},       {49'999, "0.0"},      {150'001, "0.2"},
      {999'999, "1.0"}, {12'345'678, "12.3"}, {3'600'000'000, "3600.0"},
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(c.micros);
    TestEnv env;
    env.SetTextFile("jobs.txt", "");
    env.step_micros = c.micros;
    const RunOutcome r = RunWith(env, {"jobs.txt"});
    EXPECT_EQ(kBanner + "\nScindor finished OK, time " + c.want + " seconds\n",
              r.out);
  }
}

// Every transcript in the tests is built on kUsageText, so only this pins
// its wording, byte for byte.
TEST(RunTest, UsageTextIsFourLines) {
  EXPECT_EQ(
      "Scindor: disaggregates a HAR file using instructions in a text file.\n"
      "  example:\n"
      "Scindor jobs.txt\n"
      "See Scindor.doc for more details.\n",
      kUsageText);
}

TEST(RunTest, PausesOnlyUnderDebugger) {
  TestEnv env;
  env.SetTextFile("jobs.txt", "");
  // Stays set for all three runs below, each of which gets a new input stream from RunWith.
  env.under_debugger = true;
  RunOutcome r = RunWith(env, {"jobs.txt"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(kBanner + "\nScindor finished OK, time 0.0 seconds\n" +
                "Press Enter to close\n",
            r.out);
  EXPECT_EQ("two\n", r.unread_input);  // exactly one line was read

  // The error exit pauses too, with a prompt worded differently from that of a normal end.
  r = RunWith(env, {});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      kBanner + FatalText("One parameter is needed") + "press enter to end\n",
      r.out);
  EXPECT_EQ("two\n", r.unread_input);

  // A pause at the end of the input does not hang or fail.
  r = RunWith(env, {"jobs.txt"}, "");
  EXPECT_EQ(0, r.status);
}

TEST(RunTest, ReportsExceptionsAsFatalErrors) {
  TestEnv env;
  env.SetTextFile("jobs.txt", "");
  // The file exists in the environment, so the thrown error is the only possible cause of the
  // failure.
  env.read_throws = TestEnv::Throw::kIoError;
  RunOutcome r = RunWith(env, {"jobs.txt"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(
      kBanner + "\n" + FatalText("read error on jobs.txt: Input/output error"),
      r.out);

  env.read_throws = TestEnv::Throw::kBadAlloc;
  r = RunWith(env, {"jobs.txt"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(kBanner + "\n" + FatalText("Out of memory"), r.out);
}

TEST(RunTest, FatalErrorOutsideRunEndsWithStatusOne) {
  std::ostringstream out;
  std::istringstream in;
  Console console(out, in);
  try {
    // Must leave by throwing RunEnded; the next line is reached only if it returns, and then fails
    // the test. The message is already on the console when the exception is caught.
    InstructionError(console, "Bad thing", 12, "my jobs.txt");
    ADD_FAILURE() << "InstructionError returned";
  } catch (const RunEnded& e) {
    EXPECT_EQ(1, e.status());
  }
  EXPECT_EQ(FatalText("Bad thing at line 12 of instruction file my jobs.txt"),
            out.str());
}

TEST(RunTest, PauseWithReadsOnlyWhenSet) {
  std::ostringstream out;
  std::istringstream in("a\nb\n");
  {
    // Both consoles share the same streams. This one must neither print nor read, so that the
    // second pause takes the line "a" and leaves "b".
    Console console(out, in, /*pause_at_end=*/false);
    console.Pause("press enter to go on");
  }
  EXPECT_EQ("", out.str());
  {
    Console console(out, in, /*pause_at_end=*/true);
    console.Pause("press enter to go on");
  }
  EXPECT_EQ("press enter to go on\n", out.str());
  std::string rest;
  std::getline(in, rest, '\0');
  EXPECT_EQ("b\n", rest);
}

// Runs the built program on instruction files in a fresh temporary folder
// and compares its whole transcript (timing figure aside) and exit status.
class BuiltProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    bin_ = BuiltProgram();
    if (bin_.empty()) {
      // The skip returns from SetUp before the folder is made, and the test body does not run.
      GTEST_SKIP() << "SCINDOR_BIN is not set; the built program is not tested";
    }
    tmp_.emplace("scindor_run_test_");
    dir_ = tmp_->path();
  }
  void TearDown() override {
    // TearDown runs after a skipped SetUp as well, when there is no folder to clean up.
    if (!tmp_) return;
    std::error_code ec;
    // Gives back the rights that UnreadableInstructionFile removes, before the folder is released.
    // Most tests make no such file; the error code form keeps that from throwing.
    std::filesystem::permissions(dir_ / "locked.txt",
                                 std::filesystem::perms::owner_all, ec);
    tmp_.reset();
  }

  void Write(const std::string& name, const std::string& text) {
    WriteAll(dir_ / name, text);
  }

  // Runs the program with args (already quoted for the shell) in the temp
  // folder; returns the exit status and fills out and err.
  int RunProgram(const std::string& args, std::string& out, std::string& err) {
    ProgramRun r = RunProgramIn(dir_, bin_, args);
    // On this status out and err keep their old content. No case expects -1, so the test still
    // fails.
    if (r.status == -1) return -1;
    out = std::move(r.out);
    err = std::move(r.err);
    return r.status;
  }

  std::filesystem::path bin_;
  std::optional<TempDir> tmp_;
  std::filesystem::path dir_;
};

TEST_F(BuiltProgramTest, Transcripts) {
  struct ProgramCase {
    std::string name;
    std::string args;
    std::string jobs;  // written to jobs.txt
    std::string want_out;
    int want_status;
  };
  const std::string finished = "Scindor finished OK, time X.X seconds\n";
  const ProgramCase cases[] = {
      {"NoParameter", "", "", kBanner + FatalText("One parameter is needed"),
       1},
      {"TwoParameters", "jobs.txt jobs.txt", "",
       kBanner + FatalText("One parameter is needed"), 1},
      {"NoFileLines", "jobs.txt",
       "! split agriculture\r\nSPLIT: AGR crops 40 livestock 35 othagr 25\r\n",
       kBanner +
           "Splitting old element: AGR into 3 new elements: crops  livestock  "
           "othagr  \n\n" +
           finished,
       0},
      {"SyntaxError", "jobs.txt",
       "SPLIT: AGR a 1 b 2\n! next line is wrong\nSPLIT: MFG c 1 d\n",
       kBanner + "Splitting old element: AGR into 2 new elements: a  b  \n" +
           FatalText("Expected a number at line end at line 3 of instruction "
                     "file jobs.txt"),
       1},
      {"MissingInputFile", "jobs.txt", "FILE: base d nothere.har out.har\n",
       kBanner +
           FatalText("Cannot locate input file: \"nothere.har\" specified at "
                     "line 1 of instruction file jobs.txt"),
       1},
      {"MissingInstructionFile", "missing.txt", "",
       kBanner + "Cannot open instruction file missing.txt: No such file or "
                 "directory\n",
       1},
      {"InstructionFileIsADirectory", "sub", "",
       kBanner + "Cannot open instruction file sub: it is a directory\n", 1},
      {"Strict", "--strict jobs.txt", "SPLIT: AGR a 3 b -1\n",
       kBanner + "Splitting old element: AGR into 2 new elements: a  b  \n"
                 "WARNING: negative weight in the split of AGR: b -1\n\n"
                 "Scindor finished with 1 warning, time X.X seconds\n",
       1},
      {"Help", "--help", "", std::string(kHelpText), 0},
      {"Version", "--version", "", "Scindor " + std::string(kVersion) + "\n",
       0},
  };
  std::filesystem::create_directories(dir_ / "sub");
  for (const ProgramCase& c : cases) {
    SCOPED_TRACE(c.name);
    Write("jobs.txt", c.jobs);
    std::string out, err;
    const int status = RunProgram(c.args, out, err);
    EXPECT_EQ(c.want_out, MaskTime(out));
    EXPECT_EQ(c.want_status, status);
    EXPECT_EQ("", err);
  }
}

// The version is the CMake project's, three numbers.
TEST(VersionTest, FromTheProject) {
  // The whole string has to match, so "1.2" or a version with a suffix is refused.
  EXPECT_TRUE(std::regex_match(std::string(kVersion),
                               std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")))
      << kVersion;
}

TEST_F(BuiltProgramTest, UnreadableInstructionFile) {
  Write("locked.txt", "SPLIT: A b 1 c 1\n");
  std::filesystem::permissions(dir_ / "locked.txt",
                               std::filesystem::perms::none);
  // Some accounts, such as root, can read a file whatever its permission bits say. The test tries
  // it first, because the expected error could not occur there.
  if (std::ifstream(dir_ / "locked.txt").good()) {
    GTEST_SKIP() << "running with rights that read any file";
  }
  std::string out, err;
  EXPECT_EQ(1, RunProgram("locked.txt", out, err));
  EXPECT_EQ(kBanner +
                "Cannot open instruction file locked.txt: Permission "
                "denied\n",
            out);
  EXPECT_EQ("", err);
}

}  // namespace
}  // namespace scindor
