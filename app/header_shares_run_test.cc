// End-to-end runs of the forms of SHARES lines beyond one CSV file for
// every header: shares read from a Header Array header, lines FOR named
// headers, keys that follow the second REG of a header over REG*REG, and
// keys over a set that is itself split.  The values are worked out by hand;
// `hartool check` must pass on the outputs and must see the shares that
// served each header.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/testutil_run.h"
#include "harfile/build.h"
#include "harfile/harfile.h"
#include "harfile/readhar.h"
#include "harfile/testutil_maker.h"

namespace scindor {
namespace {

const std::vector<std::string> kComm = {"pdr", "ctl", "svc"};
const std::vector<std::string> kActs = {"a_pdr", "a_svc"};
const std::vector<std::string> kReg = {"R1", "R2"};

// pdr and its activity a_pdr split, ctl split with shares by REG*ACTS.
const char kJob[] =
    "FILE: base S base.har out.har\n"
    "SPLIT: pdr rice 1 wheat 1\n"
    "SHARES: pdr shares.har rshr\n"
    "SHARES: pdr trade.csv FOR VXMD vims VZZZ TREG\n"
    "SPLIT: ctl cattle 1 sheep 1\n"
    "SHARES: ctl ctl.csv\n"
    "SPLIT: a_pdr a_rice 1 a_wheat 1\n";

class SharesRunTest : public testing::Test {
 protected:
  void SetUp() override {
    bin_ = BuiltProgram();
    if (bin_.empty()) {
      GTEST_SKIP() << "SCINDOR_BIN is not set; the built program is not tested";
    }
    tmp_.emplace("scindor_shares_");
    dir_ = tmp_->path();
    // Trade (pdr,R1,R2) and (pdr,R2,R1), 10 each.
    const std::vector<float> trade = {0, 0, 0, 10, 0, 0, 10, 0, 0, 0, 0, 0};
    HarMaker("e2e", 12)
        .Set("COMM", "Set COMM commodities", kComm)
        .Set("ACTS", "Set ACTS activities", kActs)
        .Set("REG", "Set REG regions", kReg)
        .Real("VDFB", "production", {{"COMM", kComm}, {"REG", kReg}},
              {8, 4, 1, 6, 2, 1})
        .Real("VXMD", "exports",
              {{"COMM", kComm}, {"REG", kReg}, {"REG", kReg}}, trade)
        .Real("VIMS", "imports",
              {{"COMM", kComm}, {"REG", kReg}, {"REG", kReg}}, trade)
        .Real("VXWD", "exports at world prices",
              {{"COMM", kComm}, {"REG", kReg}, {"REG", kReg}}, trade)
        .Real("EVFA", "costs",
              {{"COMM", kComm}, {"ACTS", kActs}, {"REG", kReg}},
              {0, 8, 0, 0, 4, 0, 0, 16, 0, 0, 4, 0})
        .Real("TREG", "between regions", {{"REG", kReg}, {"REG", kReg}},
              {1, 2, 3, 4})
        .WriteTo(*env_, Path("base.har").string());
    // Rice and wheat 1:3 in R1, 1:1 in R2, the new elements out of order.
    HarMaker("e2e", 12)
        .Real("RSHR", "rice shares",
              {{"NEWP", {"wheat", "rice"}}, {"REG", kReg}}, {3, 1, 1, 1})
        .WriteTo(*env_, Path("shares.har").string());
    WriteAll(Path("trade.csv"), "REG_2,rice,wheat\nR1,1,1\nR2,1,4\n");
    // a_pdr's row serves both its new elements in R1; R2 names them.
    WriteAll(Path("ctl.csv"),
             "REG,ACTS,cattle,sheep\nR1,a_pdr,1,1\nR2,a_rice,3,1\n"
             "R2,a_wheat,1,3\nR1,a_svc,1,0\nR2,a_svc,2,2\n");
  }

  std::filesystem::path Path(const std::string& name) const {
    return dir_ / name;
  }

  ProgramRun Run(const std::filesystem::path& bin, const std::string& args) {
    return RunProgramIn(dir_, bin, args);
  }
  std::filesystem::path Hartool() const {
    return bin_.parent_path().parent_path() / "hartool" / "hartool";
  }

  std::vector<float> Values(const std::string& name) {
    std::unique_ptr<THarFile> har;
    std::ostringstream console;
    std::string msg;
    const std::unique_ptr<Env> env = NewPosixEnv();
    EXPECT_TRUE(ReadHarFile(Path("out.har").string(), har, console, msg, *env))
        << msg;
    if (har == nullptr) return {};
    for (const auto& h : har->Headers) {
      if (h && TrimRight(h->Header) == name && h->HeadMat.Data() != nullptr) {
        const float* p = h->HeadMat.Data();
        return std::vector<float>(p, p + h->HeadMat.NumElements());
      }
    }
    ADD_FAILURE() << "no header " << name;
    return {};
  }

  std::filesystem::path bin_;
  std::optional<TempDir> tmp_;
  std::filesystem::path dir_;
  const std::unique_ptr<Env> env_ = NewPosixEnv();
};

void ExpectValues(const std::vector<float>& want,
                  const std::vector<float>& got) {
  ASSERT_EQ(want.size(), got.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_FLOAT_EQ(want[i], got[i]) << "cell " << i;
  }
}

TEST_F(SharesRunTest, EachHeaderTakesTheSharesThatServeIt) {
  WriteAll(Path("jobs.txt"), kJob);
  const ProgramRun r = Run(bin_, "jobs.txt");
  ASSERT_EQ(0, r.status) << r.out << r.err;
  const std::string& out = r.out;
  for (const char* line : {
           "Splitting shares of pdr read from shares.har header rshr: 2 rows "
           "by REG\n",
           "Splitting shares of pdr read from trade.csv: 2 rows by REG_2, for "
           "VXMD vims VZZZ TREG\n",
           "Splitting shares of ctl read from ctl.csv: 5 rows by REG*ACTS\n",
           "header VDFB production\n"
           "    with shares of pdr by REG from shares.har header rshr\n",
           "header VXMD exports\n"
           "    with shares of pdr by REG_2 from trade.csv\n",
           "header VIMS imports\n"
           "    with shares of pdr by REG_2 from trade.csv\n",
           "header VXWD exports at world prices\n"
           "    with shares of pdr by REG from shares.har header rshr\n",
           "header EVFA costs\n"
           "    with shares of pdr by REG from shares.har header rshr\n"
           "    with shares of ctl by REG*ACTS\n",
           "WARNING: shares of pdr at line 4 are for header VZZZ, which no "
           "input file holds\n",
           "WARNING: shares of pdr at line 4 are for header TREG, which is "
           "not split along a set holding pdr\n",
       }) {
    EXPECT_NE(std::string::npos, out.find(line)) << line << "\n" << out;
  }
  EXPECT_EQ(std::string::npos, out.find("never used")) << out;

  // COMM becomes rice, wheat, cattle, sheep, svc; ACTS a_rice, a_wheat,
  // a_svc.  ctl keeps the SPLIT weights where a header has no ACTS.
  ExpectValues({2, 6, 2, 2, 1, 3, 3, 1, 1, 1}, Values("VDFB"));
  // (pdr,R1,R2) by the second REG's row R2, 1:4; (pdr,R2,R1) by R1's 1:1.
  std::vector<float> by_second(20, 0);
  by_second[5] = 5;
  by_second[6] = 5;
  by_second[10] = 2;
  by_second[11] = 8;
  ExpectValues(by_second, Values("VXMD"));
  ExpectValues(by_second, Values("VIMS"));
  // The line without FOR follows the first REG: R1's 1:3, R2's 1:1.
  std::vector<float> by_first(20, 0);
  by_first[5] = 5;
  by_first[6] = 5;
  by_first[10] = 2.5;
  by_first[11] = 7.5;
  ExpectValues(by_first, Values("VXWD"));
  // (ctl,a_pdr,R1) 8 by the row of a_pdr, 1:1, and a_pdr's own 1:1;
  // (ctl,a_pdr,R2) 16 by the rows of a_rice (3:1) and a_wheat (1:3);
  // (ctl,a_svc) 4 by 1:0 in R1 and 2:2 in R2.
  std::vector<float> costs(30, 0);
  for (const auto& [cell, value] :
       std::vector<std::pair<int, float>>{{2, 2},
                                          {3, 2},
                                          {7, 2},
                                          {8, 2},
                                          {12, 4},
                                          {13, 0},
                                          {17, 6},
                                          {18, 2},
                                          {22, 2},
                                          {23, 6},
                                          {27, 2},
                                          {28, 2}}) {
    costs[static_cast<std::size_t>(cell)] = value;
  }
  ExpectValues(costs, Values("EVFA"));
  ExpectValues({1, 2, 3, 4}, Values("TREG"));

  const ProgramRun check = Run(Hartool(), "check jobs.txt");
  EXPECT_EQ(0, check.status) << check.out << check.err;
  // The report shows each line with the headers it weighed.
  const ProgramRun report = Run(Hartool(), "report jobs.txt -o r.html");
  EXPECT_EQ(0, report.status) << report.out << report.err;
  const std::string page = ReadAll(Path("r.html"));
  for (const char* applied :
       {"<p class=\"note\">Applied to VDFB in base, VXWD in base, EVFA in "
        "base.</p>",
        "<p class=\"note\">Applied to VXMD in base, VIMS in base.</p>",
        "<p class=\"note\">Applied to EVFA in base.</p>"}) {
    EXPECT_NE(std::string::npos, page.find(applied)) << applied;
  }

  // Checked against a job whose trade line serves no header, the headers
  // it served no longer pass, and those it did not serve still do.
  std::string other = kJob;
  other.replace(other.find("FOR VXMD vims"), 13, "FOR VZZZ");
  WriteAll(Path("other.txt"), other);
  const ProgramRun wrong = Run(Hartool(), "check other.txt");
  EXPECT_NE(0, wrong.status) << wrong.out;
  for (const char* bad : {"VXMD", "VIMS"}) {
    EXPECT_NE(std::string::npos, wrong.out.find(bad)) << wrong.out;
  }
}

}  // namespace
}  // namespace scindor
