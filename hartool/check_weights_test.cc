// hartool check weighs every split value: values made by hand at and just
// beyond single-precision rounding of old value x weight, and the demo's
// outputs checked against jobs that are not the one that made them.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/testutil_run.h"
#include "check/groups.h"
#include "env/env.h"
#include "env/fake_env.h"
#include "harfile/testutil_har.h"
#include "hartool/testutil_check.h"
#include "hartool/testutil_files.h"

namespace scindor {
namespace {

constexpr const char* kSplitLine = "SPLIT: AGR crops 40 livestock 35 othagr 25";
constexpr const char* kSharesLine = "SHARES: AGR agr_shares.csv";

// The value n units in the last place above v (below, for n < 0).
float UlpsUp(float v, int n) {
  for (int i = 0; i < n; ++i) v = std::nextafter(v, FLT_MAX);
  for (int i = 0; i > n; --i) v = std::nextafter(v, -FLT_MAX);
  return v;
}

struct ValueCase {
  std::string name;
  float old_a;               // A's value, split 1:3 into a1 and a2
  std::vector<float> new_a;  // a1, a2 as found
  std::string line;          // what check prints for the header
};

const ValueCase kValueCases[] = {
    {"Exact",
     8,
     {2, 6},
     "split       largest relative gap 0, largest relative deviation from "
     "old x weight 0"},
    // 0.1 x 0.75 is rounded to single: by 2.5e-08 of itself.
    {"RoundedToSingle",
     0.1f,
     {0.025f, 0.075f},
     "split       largest relative gap 1.9e-08, largest relative deviation from "
     "old x weight 2.48e-08"},
    {"TwoUnitsInTheLastPlaceOff",
     0.1f,
     {0.025f, UlpsUp(0.075f, 2)},
     "MISMATCH    1 of 3 new values are not old value x weight; largest "
     "relative deviation 2.24e-07 at (a2): found share 0.7500002, expected "
     "0.75 (old value 0.1, new value 0.07500002)"},
    {"ThreeUnitsInTheLastPlaceOff",
     100,
     {25, UlpsUp(75, 3)},
     "MISMATCH    1 of 3 new values are not old value x weight; largest "
     "relative deviation 3.05e-07 at (a2): found share 0.75000024, expected "
     "0.75 (old value 100, new value 75.00002)"},
    {"WeightsOtherThanTheJobs",
     8,
     {6, 2},
     "MISMATCH    2 of 3 new values are not old value x weight; largest "
     "relative deviation 2 at (a1): found share 0.75, expected 0.25 (old "
     "value 8, new value 6)"},
    // Below the normal range singles are 2^-149 apart: 3 x 2^-149 x 0.25
    // and x 0.75 are rounded to 1 and 2 of them.
    {"BelowTheNormalRange",
     3 * FLT_TRUE_MIN,
     {FLT_TRUE_MIN, 2 * FLT_TRUE_MIN},
     "split       largest relative gap 0, largest relative deviation from "
     "old x weight 2.98e-08"},
    {"ZeroStaysZero",
     0,
     {0, 0},
     "split       largest relative gap 0, largest relative deviation from "
     "old x weight 0"},
    // Too small to be seen in the total of the new values; a zero must
    // stay zero all the same.
    {"ZeroBecomesNonZero",
     0,
     {0, FLT_TRUE_MIN},
     "MISMATCH    1 of 3 new values are not old value x weight; largest "
     "relative deviation 1.19e-07 at (a2): new value 1e-45 from old value "
     "0, which must stay 0"},
};

class ValueTest : public testing::TestWithParam<ValueCase> {};

TEST_P(ValueTest, WithinRoundingOfOldTimesWeight) {
  const ValueCase& c = GetParam();
  FakeEnv env;
  HarMaker()
      .Real("X", "values", {{"SEC", {"A", "B"}}}, {c.old_a, 5})
      .WriteTo(env, "in.har");
  HarMaker()
      .Real("X", "values", {{"SEC", {"a1", "a2", "B"}}},
            {c.new_a[0], c.new_a[1], 5})
      .WriteTo(env, "out.har");
  env.SetTextFile("job.txt", "FILE: x S in.har out.har\nSPLIT: A a1 1 a2 3\n");
  const ToolRun r = Hartool({"check", "job.txt"}, env);
  const bool pass = c.line.starts_with("split");
  EXPECT_EQ(pass ? 0 : 1, r.status) << r.err;
  EXPECT_EQ("File x: in.har -> out.har (split)\n  X     " + c.line + "\n" +
                "  x: 1 headers, " +
                (pass ? "all pass (1 split)" : "1 MISMATCH") + "\n",
            r.out);
  ExpectWindowedAsWhole("job.txt", env);
}

INSTANTIATE_TEST_SUITE_P(Check, ValueTest, testing::ValuesIn(kValueCases),
                         [](const testing::TestParamInfo<ValueCase>& info) {
                           return info.param.name;
                         });

TEST(RelativeDeviation, AsTheBoundMeasuresIt) {
  const double inf = INFINITY;
  EXPECT_EQ(0, RelativeDeviation(3, 3));
  EXPECT_EQ(0, RelativeDeviation(inf, inf));
  EXPECT_EQ(0, RelativeDeviation(NAN, NAN));
  EXPECT_EQ(0.5, RelativeDeviation(3, 2));
  EXPECT_EQ(0.5, RelativeDeviation(-3, -2));
  EXPECT_EQ(1, RelativeDeviation(0, -1e-30));
  EXPECT_EQ(0.5, RelativeDeviation(FLT_MIN / 2, 0));  // absolute below FLT_MIN
  EXPECT_EQ(inf, RelativeDeviation(1, NAN));
  EXPECT_EQ(inf, RelativeDeviation(inf, FLT_MAX));
  EXPECT_EQ(inf, RelativeDeviation(-inf, inf));
}

// ---- The demo, checked against jobs other than its own -------------------

// The demo as scripts/run-demo.sh makes and runs it, in a folder of its own.
class DemoCheckTest : public testing::Test {
 public:
  void Run(const std::string& job) {
    const ProgramRun run = RunProgramIn(dir_.path(), scindor_, job);
    ASSERT_EQ(0, run.status) << run.out;
  }

  ProgramRun Check(const std::string& job) {
    return RunProgramIn(dir_.path(), HARTOOL_BIN, "check " + job);
  }

  // The demo's instruction file with one line replaced by another.
  void WriteJob(const std::string& name, const std::string& line,
                const std::string& by) {
    std::string text = job_;
    text.replace(text.find(line), line.size(), by);
    WriteAll(dir_.path() / name, text);
  }

  const std::filesystem::path& dir() const { return dir_.path(); }

 protected:
  void SetUp() override {
    scindor_ = BuiltProgram();
    if (scindor_.empty()) GTEST_SKIP() << "SCINDOR_BIN is not set";
    for (const char* name : {"demo.txt", "agr_shares.csv"}) {
      WriteAll(dir_.path() / name,
               ReadAll(std::filesystem::path(SCINDOR_DEMO_DIR) / name));
    }
    job_ = ReadAll(dir_.path() / "demo.txt");
    for (const char* line : {kSplitLine, kSharesLine}) {
      ASSERT_NE(std::string::npos, job_.find(line)) << job_;
    }
    ASSERT_EQ(0, RunProgramIn(dir_.path(), SCINDOR_DEMO_BIN, ".").status);
    Run("demo.txt");
  }

  TempDir dir_{"hartool_demo_"};
  std::filesystem::path scindor_;
  std::string job_;
};

// The lines of text that hold "MISMATCH", each ended by a line end.
std::string MismatchLines(const std::string& out) {
  std::istringstream lines(out);
  std::string found;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("MISMATCH  ") != std::string::npos) found += line + "\n";
  }
  return found;
}

TEST_F(DemoCheckTest, DemoPassesWithinTheBound) {
  const ProgramRun r = Check("demo.txt");
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ("", MismatchLines(r.out));
  // Every split header says how far its values are from old x weight.
  const std::string key = "largest relative deviation from old x weight ";
  int split = 0;
  for (std::size_t at = r.out.find(key); at != std::string::npos;
       at = r.out.find(key, at + 1)) {
    ++split;
    const double d = std::strtod(r.out.c_str() + at + key.size(), nullptr);
    EXPECT_LE(d, kSplitBound * 1.001) << r.out;  // printed to 3 digits
  }
  EXPECT_EQ(3, split) << r.out;
  ExpectWindowedAsWholeIn(dir(), "demo.txt");
}

struct SpoiltCase {
  std::string name;
  std::function<void(DemoCheckTest&)> spoil;
  std::string job;
  std::string mismatches;
};

class DemoSpoiltTest : public DemoCheckTest,
                       public testing::WithParamInterface<SpoiltCase> {};

// The first value of PROD in the demo's split output moved by n units in
// the last place, found by its bytes (little-endian, once in the file).
void MoveFirstProdValue(DemoCheckTest& t, int n) {
  const std::filesystem::path file = t.dir() / "base_split.har";
  const std::unique_ptr<Env> env = NewPosixEnv();
  const ToolRun shown = Hartool({"show", file.string(), "PROD"}, *env);
  ASSERT_EQ(0, shown.status) << shown.err;
  const std::string first = shown.out.substr(shown.out.find('\n') + 1);
  ASSERT_TRUE(first.starts_with("crops,NORTH,")) << shown.out;
  const float v = std::strtof(first.c_str() + 12, nullptr);
  auto bytes = [](float f) {
    const std::uint32_t u = std::bit_cast<std::uint32_t>(f);
    return std::string{
        static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF),
        static_cast<char>((u >> 16) & 0xFF), static_cast<char>(u >> 24)};
  };
  std::string data = ReadAll(file);
  const std::size_t at = data.find(bytes(v));
  ASSERT_NE(std::string::npos, at);
  ASSERT_EQ(std::string::npos, data.find(bytes(v), at + 1));
  data.replace(at, 4, bytes(UlpsUp(v, n)));
  WriteAll(file, data);
}

const SpoiltCase kSpoiltCases[] = {
    // The SPLIT weights matter where no shares apply: EXPT (by commodity
    // only) and FLOW (commodity by commodity).
    {"OutputsMadeWithOtherWeights",
     [](DemoCheckTest& t) {
       t.WriteJob("other.txt", kSplitLine,
                  "SPLIT: AGR crops 50 livestock 30 othagr 20");
       t.Run("other.txt");
     },
     "demo.txt",
     "  EXPT  MISMATCH    3 of 12 new values are not old value x weight; "
     "largest relative deviation 0.25 at (crops): found share 0.5, expected "
     "0.4 (old value 20, new value 10)\n"
     "  FLOW  MISMATCH    61 of 144 new values are not old value x weight; "
     "largest relative deviation 0.563 at (crops,crops): found share 0.25, "
     "expected 0.16 (old value 50, new value 12.5)\n"},
    // Shares by region apply to PROD (commodity by region) alone.
    {"JobWithoutItsSharesLine",
     [](DemoCheckTest& t) { t.WriteJob("plain.txt", kSharesLine, ""); },
     "plain.txt",
     "  PROD  MISMATCH    6 of 36 new values are not old value x weight; "
     "largest relative deviation 1 at (livestock,SOUTH): found share 0.7, "
     "expected 0.35 (old value 200, new value 140)\n"},
    // 60.000004 (100 x 0.6, rounded up) becomes 59.999992: its group
    // (with 30.000002 and 10) still adds up to 100 within the rounding of a
    // total, but the value is not 100 x 0.6.
    {"OneValueThreeUnitsInTheLastPlaceOff",
     [](DemoCheckTest& t) { MoveFirstProdValue(t, -3); }, "demo.txt",
     "  PROD  MISMATCH    1 of 36 new values are not old value x weight; "
     "largest relative deviation 1.67e-07 at (crops,NORTH): found share "
     "0.5999999, expected 0.6 (old value 100, new value 59.999992)\n"},
};

TEST_P(DemoSpoiltTest, Mismatch) {
  const SpoiltCase& c = GetParam();
  c.spoil(*this);
  const ProgramRun r = Check(c.job);
  EXPECT_EQ(1, r.status) << r.out << r.err;
  EXPECT_EQ("", r.err);
  EXPECT_EQ(c.mismatches, MismatchLines(r.out)) << r.out;
  ExpectWindowedAsWholeIn(dir(), c.job);
}

// A header whose values cannot be read stops the check there, whatever the
// number of threads: the headers before it are kept, none after it, though
// other threads may have checked them already.
TEST_F(DemoCheckTest, ADamagedHeaderStopsTheCheckThere) {
  // The word after PROD's first value's record marker and blanks counts its
  // blocks: 2 where there is 1.
  const std::filesystem::path file = dir() / "base_split.har";
  const std::unique_ptr<Env> env = NewPosixEnv();
  const ToolRun shown = Hartool({"show", file.string(), "PROD"}, *env);
  ASSERT_EQ(0, shown.status) << shown.err;
  const std::string first = shown.out.substr(shown.out.find('\n') + 1);
  ASSERT_TRUE(first.starts_with("crops,NORTH,")) << shown.out;
  const std::uint32_t bits =
      std::bit_cast<std::uint32_t>(std::strtof(first.c_str() + 12, nullptr));
  std::string data = ReadAll(file);
  const std::size_t at = data.find(std::string{
      static_cast<char>(bits & 0xFF), static_cast<char>((bits >> 8) & 0xFF),
      static_cast<char>((bits >> 16) & 0xFF), static_cast<char>(bits >> 24)});
  ASSERT_NE(std::string::npos, at);
  ASSERT_EQ(std::string("\x01\0\0\0", 4), data.substr(at - 4, 4));
  data[at - 4] = 2;
  WriteAll(file, data);
  const std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(dir());
  std::string want;
  for (const bool whole : {false, true}) {
    for (const int threads : {1, 3}) {
      SCOPED_TRACE(testing::Message()
                   << "whole " << whole << ", " << threads << " threads");
      CheckOptions options;
      options.whole = whole;
      options.threads = threads;
      JobCheck check;
      std::string msg;
      EXPECT_FALSE(CheckJob("demo.txt", check, msg, options, nullptr, *env));
      EXPECT_TRUE(msg.ends_with(whole ? "[ReadHeaderData:PROD] "
                                        "[LoadHeaderValues]"
                                      : "[ReadHeaderData:PROD] "
                                        "[HeaderValueStream]"))
          << msg;
      ASSERT_EQ(1u, check.files.size());
      EXPECT_FALSE(check.files[0].complete);
      EXPECT_EQ(2u, check.files[0].headers.size());  // COM, REG
      const std::string text = FindingsText(check);
      if (want.empty()) want = text;
      EXPECT_EQ(want, text);
    }
  }
  std::filesystem::current_path(was);
}

INSTANTIATE_TEST_SUITE_P(Demo, DemoSpoiltTest, testing::ValuesIn(kSpoiltCases),
                         [](const testing::TestParamInfo<SpoiltCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace scindor
