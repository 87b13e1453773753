#include "job/rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "env/env.h"
#include "env/fake_env.h"

namespace scindor {
namespace {

// The tables of "SPLIT: AGR crops 1 livestock 1 othagr 1" and
// "SPLIT: mfg m1 1 averyverylng 1", with shares of AGR by REG*ACT.
JobTables Job() {
  FakeEnv env;
  env.SetTextFile("agr.csv", "REG,ACT,crops,livestock,othagr\nEU,a,1,2,3\n");
  ScopedEnv use(env);
  JobTables job;
  JobError error;
  EXPECT_TRUE(ParseInstructions(
      "SPLIT: AGR crops 1 livestock 1 othagr 1\nSHARES: AGR agr.csv\n"
      "SPLIT: mfg m1 1 averyverylng 1\n",
      job, error))
      << error.message;
  return job;
}

TEST(RulesTest, SetConflict) {
  const JobTables job = Job();
  struct Case {
    std::vector<std::string> set;
    bool blocked;
    int split, part;
  };
  const Case cases[] = {
      {{"AGR", "MIN"}, false, 0, 0},
      {{"crops", "MIN"}, false, 0, 0},  // a new element alone is no conflict
      {{"agr", "OTHAGR"}, true, 1, 3},  // names ignoring case
      {{"MFG", "m1", "AGR", "Crops"}, true, 1, 1},  // the first in SPLIT order
      {{"MFG", "m1"}, true, 2, 1},
      {{}, false, 0, 0},
  };
  for (const Case& c : cases) {
    SetConflict conflict;
    EXPECT_EQ(c.blocked, FindSetConflict(job, c.set, conflict));
    if (!c.blocked) continue;
    EXPECT_EQ(c.split, conflict.split);
    EXPECT_EQ(c.part, conflict.part);
  }
}

TEST(RulesTest, HeaderAction) {
  struct Case {
    std::string long_name;
    char file_action, want;
  };
  const Case cases[] = {
      {"values", 'S', 'S'},     {"values", 'D', 'D'}, {"values |", 'S', 'D'},
      {"values@   ", 'D', 'S'}, {"a | b", 'S', 'S'},  {"", 'D', 'D'},
      {"   ", 'S', 'S'},        {"|@", 'D', 'S'},  // the last one counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.long_name + "\"");
    EXPECT_EQ(c.want, HeaderAction(c.long_name, c.file_action));
  }
}

TEST(RulesTest, StringExpansion) {
  const JobTables job = Job();
  EXPECT_TRUE(StringsNameElements(12));
  EXPECT_FALSE(StringsNameElements(13));
  EXPECT_EQ((std::vector<std::string>{"crops", "livestock", "othagr"}),
            ExpandedString(job, "agr"));
  EXPECT_EQ((std::vector<std::string>{"m1", "averyverylng"}),
            ExpandedString(job, "MFG"));
  EXPECT_EQ((std::vector<std::string>{"crops"}), ExpandedString(job, "crops"));
  EXPECT_EQ((std::vector<std::string>{"AGR "}), ExpandedString(job, "AGR "));
}

// A key names a dimension by the column name hartool show gives it: the
// set's name, then "_2", "_3", ... for the set met again.
TEST(RulesTest, SharesKeyDimensions) {
  struct Case {
    std::vector<std::string> keys;
    std::vector<std::string> dims;
    std::vector<int> want;
  };
  const Case cases[] = {
      {{"REG", "ACT"}, {"COM", "REG", "ACT"}, {1, 2}},
      {{"REG", "ACT"}, {"act", "COM", "reg"}, {2, 0}},  // in the key order
      {{"REG", "ACT"}, {"REG", "COM", "REG", "ACT"}, {0, 3}},  // the first
      {{"REG_2"}, {"COM", "REG", "REG"}, {2}},
      {{"reg_2", "REG"}, {"REG", "COM", "Reg"}, {2, 0}},  // any case
      {{"REG_3"}, {"REG", "REG", "REG"}, {2}},
      {{"REG_2"}, {"COM", "REG"}, {}},  // no second REG
      {{"REG_3"}, {"REG", "REG"}, {}},
      {{"REG_2"}, {"REG_2", "REG"}, {0}},    // a set of that very name
      {{"REG", "ACT"}, {"COM", "REG"}, {}},  // a key set missing
      {{"REG", "ACT"}, {"", "COM", "ACT"}, {}},
      {{"COM"}, {"", ""}, {}},
  };
  for (const Case& c : cases) {
    SplitShares shares;
    shares.key_sets = c.keys;
    SCOPED_TRACE(StarJoined(c.keys) + " in " + StarJoined(c.dims));
    EXPECT_EQ(c.want, SharesKeyDims(shares, c.dims));
  }
  EXPECT_EQ(std::vector<int>{}, SharesKeyDims(SplitShares(), cases[0].dims));
}

}  // namespace
}  // namespace scindor
