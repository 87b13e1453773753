// Fault injection over a small complete run: the guarded allocator fails
// at its N-th allocation, or the record layer at its N-th record write, for
// every N from 1 until the run gets through.  Every run that fails must end
// with the program's own report: exit status 1, the allocator's or the
// writer's message with its bracketed suffixes after "FATAL ERROR: ", and
// the usage text.  Outputs of the logical files before the failing one are
// complete and exactly as a clean run writes them; outputs of the failing
// file and of those after it keep what stood in their place, including an
// input written over itself.  The sanitizer build reports any leak of the
// abandoned runs.
//
// This executable is built from sources compiled with
// SCINDOR_FAULT_INJECTION (tests/robust/CMakeLists.txt).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/run.h"
#include "env/env.h"
#include "env/fake_env.h"
#include "fuzz/harness.h"
#include "fuzz/seeds.h"
#include "lheyfile/lheyfile.h"
#include "newdim/memstat.h"

#ifndef SCINDOR_FAULT_INJECTION
#error "faults_test.cc needs SCINDOR_FAULT_INJECTION"
#endif

namespace scindor {
namespace {

const std::string kStars = "**********************************\n";
const std::string kOldOutput = "an older output file\n";

// Two logical files: the first writes a new name that already exists, the
// second writes its output over its own input.
const std::string kJob =
    "FILE: one s one.har one_out.har\n"
    "FILE: two d two.har two.har\n" +
    std::string(kSeedSplitLine) + "\n";

// The two inputs of one job: different layouts and conventions, so that
// the faults meet the allocations and writes of each reader path.
struct InputPair {
  std::string one;
  std::string two;
};

const InputPair kPairs[] = {
    {"v1_mixed_fj.har", "w_v1_zeros_fj_ol.har"},
    {"v3_re_ol.har", "v1_sparse_fj.har"},
    {"v1_2r_ol.har", "v3_il_fj.har"},
};

struct Outcome {
  int status = -1;
  std::string out;
  Bytes one_out;
  Bytes two;
};

class FaultTest : public testing::TestWithParam<InputPair> {
 protected:
  void SetUp() override {
    std::vector<SeedFile> seeds;
    std::string msg;
    ASSERT_TRUE(MakeHarSeeds(seeds, msg)) << msg;
    for (const SeedFile& s : seeds) {
      if (s.name == GetParam().one) one_ = s.bytes;
      if (s.name == GetParam().two) two_ = s.bytes;
    }
    ASSERT_FALSE(one_.empty());
    ASSERT_FALSE(two_.empty());
    clean_ = RunOnce([](FakeEnv&) {});
    ASSERT_EQ(0, clean_.status) << clean_.out;
    ASSERT_NE(two_, clean_.two);  // the second file was written over itself
  }

  // One run in a fresh FakeEnv; arm() sets the fault just before it.
  Outcome RunOnce(const std::function<void(FakeEnv&)>& arm) {
    FakeEnv env;
    LimitFakeMemory(env);
    env.SetFile("one.har", one_);
    env.SetFile("two.har", two_);
    env.SetTextFile("one_out.har", kOldOutput);
    env.SetTextFile("jobs.txt", kJob);
    std::ostringstream out;
    std::istringstream in;
    std::string prog = "scindor";
    std::string job = "jobs.txt";
    char* argv[] = {prog.data(), job.data(), nullptr};
    arm(env);
    Outcome r;
    r.status = scindor::Run(2, argv, out, in, env);
    SetAllocFailAt(0);
    SetWriteFailAt(0);
    r.out = out.str();
    r.one_out = env.GetFile("one_out.har");
    r.two = env.GetFile("two.har");
    return r;
  }

  // Checks one faulty run; returns true when it got through.
  bool CheckFaultyRun(const Outcome& r, const std::string& innermost) {
    if (r.status == 0) {
      // The fault was never reached, or was passed over: then nothing may
      // differ from the clean run.
      EXPECT_EQ(clean_.out, r.out);
      EXPECT_EQ(clean_.one_out, r.one_out);
      EXPECT_EQ(clean_.two, r.two);
      return true;
    }
    EXPECT_EQ(1, r.status);
    const std::size_t fatal = r.out.find("\nFATAL ERROR: ");
    EXPECT_NE(std::string::npos, fatal) << r.out;
    if (fatal == std::string::npos) return false;
    // The message is the innermost text followed by its routine suffixes.
    const std::string report = r.out.substr(fatal);
    const std::size_t at = report.find(innermost + " [");
    EXPECT_NE(std::string::npos, at) << report;
    EXPECT_EQ(std::string::npos, report.find("FATAL ERROR: Internal error: "))
        << report;
    EXPECT_EQ(kUsageText,
              report.substr(report.size() -
                            std::min(report.size(), kUsageText.size())));
    // Which logical file failed: the number of star lines printed.
    std::size_t files_begun = 0;
    for (std::size_t p = r.out.find(kStars); p != std::string::npos;
         p = r.out.find(kStars, p + 1)) {
      ++files_begun;
    }
    const Bytes old_output(kOldOutput.begin(), kOldOutput.end());
    EXPECT_EQ(files_begun >= 2 ? clean_.one_out : old_output, r.one_out)
        << "failing file " << files_begun << "\n"
        << r.out;
    EXPECT_EQ(two_, r.two) << "failing file " << files_begun << "\n" << r.out;
    return false;
  }

  Bytes one_;
  Bytes two_;
  Outcome clean_;
};

constexpr std::int64_t kMaxFaults = 20000;

TEST_P(FaultTest, EveryAllocationFailure) {
  std::int64_t n = 1;
  for (; n <= kMaxFaults; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    const Outcome r = RunOnce([n](FakeEnv&) { SetAllocFailAt(n); });
    if (CheckFaultyRun(r, "Out of Memory")) break;
    if (HasFailure()) return;
  }
  ASSERT_LE(n, kMaxFaults) << "the run never got through";
  EXPECT_GT(n, 5);  // a run of two files allocates more than that
  std::cout << "[ faults   ] the run got through with allocation " << n
            << " failing\n";
}

TEST_P(FaultTest, EveryRecordWriteFailure) {
  std::int64_t n = 1;
  for (; n <= kMaxFaults; ++n) {
    SCOPED_TRACE("record write " + std::to_string(n));
    const Outcome r = RunOnce([n](FakeEnv&) { SetWriteFailAt(n); });
    if (CheckFaultyRun(r, "cannot write to disk (probably no space)")) break;
    if (HasFailure()) return;
  }
  ASSERT_LE(n, kMaxFaults) << "the run never got through";
  EXPECT_GT(n, 10);  // both files are written, record by record
  std::cout << "[ faults   ] the run got through with record write " << n
            << " failing\n";
}

// An operating-system read error on the second input (the platform's
// IoError) ends the run with its text; the first output stays complete.
TEST_P(FaultTest, ReadErrorOnSecondInput) {
  const Outcome r =
      RunOnce([](FakeEnv& env) { env.fail_read.insert("two.har"); });
  EXPECT_EQ(1, r.status);
  const std::size_t fatal = r.out.rfind("\nFATAL ERROR: ");
  ASSERT_NE(std::string::npos, fatal) << r.out;
  EXPECT_EQ(
      "\nFATAL ERROR: read error (injected)\n\n" + std::string(kUsageText),
      r.out.substr(fatal));
  EXPECT_EQ(clean_.one_out, r.one_out);
  EXPECT_EQ(two_, r.two);
}

INSTANTIATE_TEST_SUITE_P(Inputs, FaultTest, testing::ValuesIn(kPairs),
                         [](const testing::TestParamInfo<InputPair>& info) {
                           std::string name =
                               info.param.one + "_" + info.param.two;
                           for (char& c : name) {
                             if (c == '.') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace scindor
