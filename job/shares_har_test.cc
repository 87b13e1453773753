#include "job/shares_har.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "env/env.h"
#include "env/fake_env.h"
#include "harfile/build.h"
#include "harfile/testutil_maker.h"
#include "job/instructions.h"

namespace scindor {
namespace {

const std::vector<std::string> kReg = {"EU", "USA"};
const std::vector<std::string> kNew = {"crops", "livestock"};

// The job "SPLIT: AGR crops 1 livestock 1" with shares_line as line 2, and
// sh.har written by make; base.csv is a CSV file for the lines that take
// one.  Returns the error text ("" when the job is accepted) and fills job.
std::string Job(const std::function<void(HarMaker&)>& make,
                const std::string& shares_lines, JobTables& job) {
  FakeEnv env;
  HarMaker maker("test", 12);
  make(maker);
  maker.WriteTo(env, "sh.har");
  env.SetTextFile("agr.csv", "REG,crops,livestock\nEU,1,1\nUSA,1,1\n");
  JobError error;
  if (ParseInstructions("SPLIT: AGR crops 1 livestock 1\n" + shares_lines, job,
                        error, env)) {
    return "";
  }
  return JobErrorText(error, "jobs.txt");
}

// One header over the new elements (in another order) and REG, dimension 1
// fastest: EU crops 1 livestock 3, USA crops 2 livestock 2.
void OneHeader(HarMaker& m) {
  m.Real("SHR", "shares", {{"REG", kReg}, {"NEWA", {"livestock", "CROPS"}}},
         {3, 2, 1, 2});
}

struct RowWant {
  std::vector<std::string> keys;
  std::vector<float> weights;
};

void ExpectRows(const std::vector<RowWant>& want, const SplitShares& shares) {
  ASSERT_EQ(want.size(), shares.rows().size());
  for (std::size_t r = 0; r < want.size(); ++r) {
    EXPECT_EQ(want[r].keys, shares.rows()[r].keys) << "row " << r;
    EXPECT_EQ(want[r].weights, shares.rows()[r].weights) << "row " << r;
  }
}

TEST(HeaderSharesTest, OneHeaderOverTheNewElements) {
  JobTables job;
  ASSERT_EQ("", Job(OneHeader, "SHARES: agr sh.har shr\n", job));
  const SplitShares& s = job.Shares[1];
  EXPECT_EQ(std::vector<std::string>{"REG"}, s.key_sets);
  EXPECT_EQ("sh.har header shr", s.SourceText());
  EXPECT_EQ(2, s.line);
  ExpectRows({{{"EU"}, {1, 3}}, {{"USA"}, {2, 2}}}, s);
}

// One header per new element, in the SPLIT line's order; keys over REG*REG
// are named as hartool show names the columns, the first key slowest.
TEST(HeaderSharesTest, OneHeaderPerNewElement) {
  const auto make = [](HarMaker& m) {
    m.Real("CROP", "crops", {{"REG", kReg}, {"REG", kReg}}, {1, 2, 3, 4})
        .Real("LIVE", "livestock", {{"REG", kReg}, {"REG", kReg}},
              {5, 6, 7, 8});
  };
  JobTables job;
  ASSERT_EQ("", Job(make, "SHARES: AGR sh.har CROP LIVE FOR VXMD\n", job));
  ASSERT_EQ(1u, job.ForShares.size());
  const SplitShares& s = job.ForShares[0];
  EXPECT_TRUE(job.Shares[1].empty());
  EXPECT_EQ((std::vector<std::string>{"REG", "REG_2"}), s.key_sets);
  EXPECT_EQ(std::vector<std::string>{"VXMD"}, s.for_headers);
  EXPECT_EQ("sh.har headers CROP LIVE", s.SourceText());
  ExpectRows({{{"EU", "EU"}, {1, 5}},
              {{"EU", "USA"}, {3, 7}},
              {{"USA", "EU"}, {2, 6}},
              {{"USA", "USA"}, {4, 8}}},
             s);
}

// Every fault of the layout is an instruction error naming the shares
// file, the header and the instruction line, before any input is read.
TEST(HeaderSharesTest, LayoutFaults) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::function<void(HarMaker&)> make;
    const char* line;
    std::string want;
  };
  const std::string at = " at line 2 of instruction file jobs.txt";
  const Case cases[] = {
      {"no such header", OneHeader, "SHARES: AGR sh.har XX\n",
       "Shares file sh.har, header XX: no such header" + at},
      {"no header named", OneHeader, "SHARES: AGR sh.har FOR VDFB\n",
       "No header is named for shares file \"sh.har\"" + at},
      {"no dimension over the new elements",
       [](HarMaker& m) {
         m.Real("SHR", "s", {{"REG", kReg}, {"NEWA", {"crops", "pasture"}}},
                {1, 1, 1, 1});
       },
       "SHARES: AGR sh.har SHR\n",
       "Shares file sh.har, header SHR: no dimension over the new elements "
       "crops*livestock (its sets are REG*NEWA)" +
           at},
      {"only the new elements",
       [](HarMaker& m) {
         m.Real("SHR", "s", {{"NEWA", kNew}}, {1, 1});
       },
       "SHARES: AGR sh.har SHR\n",
       "Shares file sh.har, header SHR: no dimension to key the shares" + at},
      {"headers over different sets",
       [](HarMaker& m) {
         m.Real("CROP", "c", {{"REG", kReg}}, {1, 1})
             .Real("LIVE", "l", {{"REGS", kReg}}, {1, 1});
       },
       "SHARES: AGR sh.har CROP LIVE\n",
       "Shares file sh.har, header LIVE: its sets REGS are not those of "
       "header CROP, REG" +
           at},
      {"headers over other elements",
       [](HarMaker& m) {
         m.Real("CROP", "c", {{"REG", kReg}}, {1, 1})
             .Real("LIVE", "l", {{"REG", {"USA", "EU"}}}, {1, 1});
       },
       "SHARES: AGR sh.har CROP LIVE\n",
       "Shares file sh.har, header LIVE: its sets REG are not those of "
       "header CROP, REG" +
           at},
      {"three headers for two new elements",
       [](HarMaker& m) {
         m.Real("A", "a", {{"REG", kReg}}, {1, 1})
             .Real("B", "b", {{"REG", kReg}}, {1, 1})
             .Real("C", "c", {{"REG", kReg}}, {1, 1});
       },
       "SHARES: AGR sh.har A B C\n",
       "Shares file sh.har: 3 headers named, where the split has 2 new "
       "elements (name one header over them, or one header for each)" +
           at},
      {"a set without element names",
       [](HarMaker& m) {
         m.Real("SHR", "s", {{"REG", {}, 2}, {"NEWA", kNew}}, {1, 1, 1, 1});
       },
       "SHARES: AGR sh.har SHR\n",
       "Shares file sh.har, header SHR: dimension 1 has no set with element "
       "names" +
           at},
      {"a value not finite",
       [inf](HarMaker& m) {
         m.Real("SHR", "s", {{"REG", kReg}, {"NEWA", kNew}}, {1, 1, inf, 1});
       },
       "SHARES: AGR sh.har SHR\n",
       "Shares file sh.har, header SHR: the weight of livestock for REG "
       "element EU is not finite" +
           at},
      {"a total of 0",
       [](HarMaker& m) {
         m.Real("SHR", "s", {{"REG", kReg}, {"NEWA", kNew}}, {1, 0, 1, 0});
       },
       "SHARES: AGR sh.har SHR\n",
       "Shares file sh.har, header SHR: total of weights for REG element USA "
       "must be >0" +
           at},
      {"a set header", [](HarMaker& m) { m.Set("SHR", "s", kReg); },
       "SHARES: AGR sh.har SHR\n",
       "Shares file sh.har, header SHR: not a header of reals" + at},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobTables job;
    EXPECT_EQ(c.want, Job(c.make, c.line, job));
  }
}

// Which lines of one split may stand together: one without FOR, and FOR
// lists that name no header twice (any case).
TEST(HeaderSharesTest, LinesOfOneSplit) {
  struct Case {
    const char* lines;  // from line 2
    std::string want;   // "" when accepted
  };
  const std::string at = " of instruction file jobs.txt";
  const Case cases[] = {
      {"SHARES: AGR sh.har SHR\nSHARES: AGR agr.csv FOR VDFB\n"
       "SHARES: AGR agr.csv FOR VIMS vxmd\n",
       ""},
      {"SHARES: AGR sh.har SHR\nSHARES: AGR agr.csv\n",
       "Second SHARES line for old element \"AGR\" at line 3" + at},
      {"SHARES: AGR sh.har SHR FOR VDFB VXMD\nSHARES: AGR agr.csv FOR vxmd\n",
       "Header \"vxmd\" is named after FOR on two SHARES lines for old element "
       "\"AGR\" (the first at line 2) at line 3" +
           at},
      {"SHARES: AGR agr.csv FOR\n",
       "No header is named after FOR at line 2" + at},
      // Tokens between a CSV file and FOR are ignored, as before.
      {"SHARES: AGR agr.csv extra for VDFB\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    JobTables job;
    EXPECT_EQ(c.want, Job(OneHeader, c.lines, job));
  }
}

}  // namespace
}  // namespace scindor
