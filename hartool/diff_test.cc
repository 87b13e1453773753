// hartool diff: the lines it prints and its exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "env/env.h"
#include "env/fake_env.h"
#include "harfile/testutil_har.h"
#include "hartool/commands.h"
#include "hartool/testutil_files.h"

namespace scindor {
namespace {

// COM varies fastest in the headers below, so the six PROD values run AGR, MIN, SER for NORTH and
// then the same three for SOUTH.
const std::vector<std::string> kCom = {"AGR", "MIN", "SER"};
const std::vector<std::string> kReg = {"NORTH", "SOUTH"};

// The file every case compares with; a knob changes one thing of it.
struct Knobs {
  std::vector<std::string> reg = kReg;
  std::string reg_set = "REG";
  // The fifth PROD value: 5 = 2 + 3 x (2 - 1), position 2 of COM and 2 of REG, printed as
  // (MIN,SOUTH).
  float min_south = 22;                            // a PROD value
  std::vector<float> expt = {0.1f, -2.5f, 1e-7f};  // over COM
  std::vector<std::string> note = {"one", "two"};
  bool with_yrs = true;
  bool with_extra = false;
  std::string date = "today";
};

void WriteFile(Env& env, const std::string& name, const Knobs& k) {
  HarMaker m;
  m.Set("COM", "Set COM commodities", kCom)
      .Set("NOTE", "notes", k.note)
      .Real("PROD", "production", {{"COM", kCom}, {k.reg_set, k.reg}},
            {11, 21, 31, 12, k.min_south, 32});
  // Takes as many elements of kCom as there are values, so a shorter expt gives a smaller
  // dimension. More than three values would run past the end of kCom.
  std::vector<std::string> expt_com(kCom.begin(), kCom.begin() + k.expt.size());
  m.Real("EXPT", "exports", {{"COM", expt_com}}, k.expt);
  if (k.with_yrs) m.Ints("YRS", "years", 2, 3, {1, 2, 3, 4, 5, 6});
  if (k.with_extra) m.Real("XTRA", "extra", {}, {1});
  // The date reaches the standard header XXCD as "at today", which the comparison skips unless
  // --all is given.
  m.WriteTo(env, name, k.date);
}

struct DiffCase {
  std::string name;
  std::function<void(Knobs&)> change;  // of B
  std::vector<std::string> options;
  std::string out;
  int status;
};

// The tolerance cases compare 22 with 22.5. The difference of 0.5 is within --abs 0.5, since only
// more than the tolerance counts, and within --rel=0.025, as 0.025 x 22.5 = 0.5625. BeyondBoth
// allows 0.02 x 22.5 = 0.45 and 0.4, both less than 0.5, so its line is printed.
const DiffCase kDiffCases[] = {
    {"Same", [](Knobs&) {}, {}, "", 0},
    {"OnlyTheDateDiffers", [](Knobs& k) { k.date = "tomorrow"; }, {}, "", 0},
    {"AllComparesTheDate",
     [](Knobs& k) { k.date = "tomorrow"; },
     {"--all"},
     "XXCD  1 of 1 strings differ, first at 1: \"at today\" vs \"at "
     "tomorrow\"\n",
     1},
    {"OneValue",
     [](Knobs& k) { k.min_south = 22.5f; },
     {},
     "PROD  1 of 6 values differ; largest difference 0.5 at (MIN,SOUTH): 22 "
     "vs 22.5\n",
     1},
    {"WithinAbsolute",
     [](Knobs& k) { k.min_south = 22.5f; },
     {"--abs", "0.5"},
     "",
     0},
    {"WithinRelative",
     [](Knobs& k) { k.min_south = 22.5f; },
     {"--rel=0.025"},
     "",
     0},
    {"BeyondBoth",
     [](Knobs& k) { k.min_south = 22.5f; },
     {"--rel", "0.02", "--abs", "0.4"},
     "PROD  1 of 6 values differ; largest difference 0.5 at (MIN,SOUTH): 22 "
     "vs 22.5\n",
     1},
    {"LargestOfSeveral",
     [](Knobs& k) {
       // The first cell changes by 0.1 and the third by almost 5, so SER is named. The expected
       // 4.999999899999999 needs the subtraction done in double: in single precision 5 - 1e-07
       // rounds to 5.
       k.expt = {0.2f, -2.5f, 5};
     },
     {},
     "EXPT  2 of 3 values differ; largest difference 4.999999899999999 at "
     "(SER): "
     "1e-07 vs 5\n",
     1},
    {"Elements",
     [](Knobs& k) {
       // The sizes still agree, so labels and values are both compared; the values are equal and
       // add nothing to the line.
       k.reg = {"NORTH", "WEST"};
     },
     {},
     "PROD  elements of dimension 2 (REG) differ at 2: SOUTH vs WEST\n",
     1},
    {"SetNames",
     [](Knobs& k) { k.reg_set = "REGION"; },
     {},
     "PROD  sets COM*REG vs COM*REGION\n",
     1},
    {"Dimensions",
     [](Knobs& k) {
       // Unequal sizes end the comparison before any value is read, so the new values 1 and 2 are
       // not reported.
       k.expt = {1, 2};
     },
     {},
     "EXPT  dimensions COM(3) vs COM(2)\n",
     1},
    {"Strings",
     [](Knobs& k) {
       k.note = {"one", "TWO"};
     },
     {},
     "NOTE  1 of 2 strings differ, first at 2: \"two\" vs \"TWO\"\n",
     1},
    {"StringCount",
     [](Knobs& k) { k.note = {"one"}; },
     {},
     "NOTE  2 vs 1 strings\n",
     1},
    {"MissingOnEitherSide",
     [](Knobs& k) {
       // Headers of A are reported first and those found only in B afterwards, whatever their
       // names. YRS is padded to four characters so that the texts line up.
       k.with_yrs = false;
       k.with_extra = true;
     },
     {},
     "YRS   only in a.har\nXTRA  only in b.har\n",
     1},
};

class DiffTest : public testing::TestWithParam<DiffCase> {};

TEST_P(DiffTest, LinesAndStatus) {
  FakeEnv env;
  WriteFile(env, "a.har", Knobs{});
  Knobs b;
  GetParam().change(b);
  WriteFile(env, "b.har", b);
  std::vector<std::string> args = {"diff", "a.har", "b.har"};
  args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
  const ToolRun r = Hartool(args, env);
  EXPECT_EQ(GetParam().status, r.status) << r.err;
  // A difference is a result, not an error: even with status 1 nothing goes to the error stream.
  EXPECT_EQ("", r.err);
  EXPECT_EQ(GetParam().out, r.out);
}

INSTANTIATE_TEST_SUITE_P(Diff, DiffTest, testing::ValuesIn(kDiffCases),
                         [](const testing::TestParamInfo<DiffCase>& info) {
                           // This becomes part of the test's name, so case names must be unique
                           // and hold only letters, digits and underscores.
                           return info.param.name;
                         });

// A header name met twice: each of its headers is compared with the one of
// the same rank on the other side, so that the repeat is found whichever
// file comes first.
TEST(DiffRepeats, EachHeaderPairsWithTheOneOfItsRankOnTheOtherSide) {
  FakeEnv env;
  WriteFile(env, "a.har", Knobs{});
  // b.har and c.har: a.har with a second EXPT (written as EXP2, renamed in
  // the file: the writer writes each name once).
  for (const auto& [name, value] :
       {std::pair<std::string, float>{"b.har", 5}, {"c.har", 6}}) {
    HarMaker m;
    m.Set("COM", "Set COM commodities", kCom)
        .Set("NOTE", "notes", {"one", "two"})
        .Real("PROD", "production", {{"COM", kCom}, {"REG", kReg}},
              {11, 21, 31, 12, 22, 32})
        .Real("EXPT", "exports", {{"COM", kCom}}, {0.1f, -2.5f, 1e-7f})
        .Ints("YRS", "years", 2, 3, {1, 2, 3, 4, 5, 6})
        .Real("EXP2", "exports", {{"COM", kCom}}, {value, 0, 0})
        .WriteTo(env, name);
    FakeBytes bytes = env.GetFile(name);
    const std::string from = "EXP2";
    auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
    // Without a match, at would be the end iterator and the write below would fall outside the
    // bytes.
    ASSERT_NE(bytes.end(), at);
    // EXP2 becomes EXPT in place; the length stays the same, so nothing else in the file has to
    // move.
    at[3] = 'T';
    env.SetFile(name, bytes);
  }
  // The only EXPT of A pairs with the first of B, so the repeat turns up in the later pass over B.
  const ToolRun ab = Hartool({"diff", "a.har", "b.har"}, env);
  EXPECT_EQ(1, ab.status) << ab.err;
  EXPECT_EQ("EXPT  only in b.har (header 2 of this name)\n", ab.out);
  // Here the repeat is in A: the search for a second EXPT in the other file reaches its end and
  // gives -1.
  const ToolRun ba = Hartool({"diff", "b.har", "a.har"}, env);
  EXPECT_EQ(1, ba.status) << ba.err;
  EXPECT_EQ("EXPT  only in b.har (header 2 of this name)\n", ba.out);
  // The first EXPT headers are equal. A lookup by name alone would return that first one again for
  // the second and never compare 5 with 6.
  const ToolRun bc = Hartool({"diff", "b.har", "c.har"}, env);
  EXPECT_EQ(1, bc.status) << bc.err;
  EXPECT_EQ(
      "EXPT  header 2 of this name: 1 of 3 values differ; largest difference "
      "1 at (AGR): 5 vs 6\n",
      bc.out);
  EXPECT_EQ(0, Hartool({"diff", "b.har", "b.har"}, env).status);
}

// Types are compared as stored; values are compared cell by cell whatever
// the storage (full or sparse, single or double on file).
TEST(DiffLayouts, TypesAsStoredAndValuesWhateverTheStorage) {
  FakeEnv env;
  HarBuilder a(true);
  a.HeaderFull("FULL", "RL", "full", {4, 1, 1, 1, 1, 1, 1}, {0, 0, 7.5f, 0});
  // 0.5 and 2 are exact in single and double precision, so DBLE differs in its type alone.
  a.HeaderFull("DBLE", "RL", "singles", {2, 1, 1, 1, 1, 1, 1}, {0.5, 2});
  a.Header2I("INTS", "ints", 2, 1, {1, 2});
  HarBuilder b(false);  // the other marker convention
  b.Name("FULL").Desc("RL", "SPSE", "sparse", {7, 4, 1, 1, 1, 1, 1, 1});
  b.SparseStart(1, 4, 4).SparseRecord(1, 1, {3}, {7.5f});
  b.HeaderFull("DBLE", "DL", "doubles", {2, 1, 1, 1, 1, 1, 1}, {0.5, 2});
  // Integers in a.har, reals here: a type difference does not stop the comparison of values, so
  // one line carries both reasons.
  b.Name("INTS").Desc("2R", "FULL", "reals", {2, 2, 1});
  b.RealBlock2R(1, 2, 1, 1, 2, 1, 1, {1, 3});
  const Bytes ab = a.bytes();
  const Bytes bb = b.bytes();
  env.SetFile("a.har", FakeBytes(ab.begin(), ab.end()));
  env.SetFile("b.har", FakeBytes(bb.begin(), bb.end()));
  const ToolRun r = Hartool({"diff", "a.har", "b.har"}, env);
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_EQ(
      "DBLE  type RL vs DL\n"
      "INTS  type 2I vs 2R; 1 of 2 values differ; largest difference 1 at "
      "(2,1): 2 vs 3\n",
      r.out);
}

// Values are compared a window at a time: whatever the window, across the
// records of full and sparse storage, the same lines.  The largest
// difference comes twice (cells 7001 and 12000): the first is reported.
TEST(DiffWindows, AnyWindowPrintsTheSameLines) {
  FakeEnv env;
  std::vector<float> dense(20000);
  std::vector<float> most(14000);
  for (std::size_t i = 0; i < dense.size(); ++i) {
    // Multiples of 0.25 are exact in float, so the expected numbers carry no rounding. Index 7001
    // gives 7001 % 977 = 162 and 162 x 0.25 + 1 = 41.5; as 7001 = 1 + 100 x 70, it is cell (2,71).
    dense[i] = static_cast<float>(i % 977) * 0.25f + 1.0f;
  }
  for (std::size_t i = 0; i < most.size(); i += 3) most[i] = 2.0f;
  // Captures the vectors by reference and writes what they hold at the call, so a.har must be
  // written before the changes below.
  auto write = [&](const std::string& name) {
    HarMaker m;
    m.Real("DENS", "dense", {{"S1", {}, 100}, {"S2", {}, 200}}, dense)
        .Real("MOST", "sparse", {{"S1", {}, 100}, {"S2", {}, 140}}, most)
        .WriteTo(env, name);
  };
  write("a.har");
  for (std::size_t i : {0, 6999, 7000, 13999, 19999}) dense[i] += 0.5f;
  dense[7001] += 4.0f;
  dense[12000] += 4.0f;
  // 13001 % 3 is 2, so this cell was zero and is filled only in B, while index 3 loses its 2. The
  // nonzero cells of the two files thus differ in both directions.
  most[13001] = 1.0f;
  most[3] = 0.0f;
  write("b.har");
  const std::string want =
      "DENS  7 of 20000 values differ; largest difference 4 at (2,71): 41.5 "
      "vs 45.5\n"
      "MOST  2 of 14000 values differ; largest difference 2 at (4,1): 2 vs "
      "0\n";
  // 0 selects kCompareWindow and 1 compares cell by cell. 6999, 7000 and 7001 move the end of the
  // first window through neighbouring cells that all differ.
  for (std::int64_t window : {0, 1, 7, 6999, 7000, 7001}) {
    SCOPED_TRACE(window);
    DiffOptions options;
    options.window = window;
    std::ostringstream out;
    std::string msg;
    // No command-line option sets the window, so the command function is called directly.
    EXPECT_EQ(kExitDiffer,
              DiffCommand("a.har", "b.har", options, out, msg, env))
        << msg;
    EXPECT_EQ(want, out.str());
  }
}

}  // namespace
}  // namespace scindor
