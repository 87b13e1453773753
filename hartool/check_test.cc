// hartool check: verdicts on outputs made by hand from the rules of the
// run, on outputs spoiled on purpose, and on the outputs of the built
// program itself.
#include "check/check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/testutil_run.h"
#include "env/env.h"
#include "env/fake_env.h"
#include "harfile/testutil_har.h"
#include "hartool/commands.h"
#include "hartool/testutil_check.h"
#include "hartool/testutil_files.h"

namespace scindor {
namespace {

// Tests the check from two sides. The first half writes an input and a hand-computed output into a
// fake environment, spoils one thing at a time and compares the printed text or the JobCheck data
// with what the split rules predict. The second half writes real files to a temporary directory,
// runs the built program on them and then hartool on the same job file, expecting matching
// verdicts. The fixtures depend on each other: the expected texts follow from the values in
// WriteInput, the defaults of Output and the weights in kJob.
const std::vector<std::string> kCom = {"AGR", "MIN", "SER"};
const std::vector<std::string> kReg = {"NORTH", "SOUTH"};
// The weights count relative to their sum, 1 + 3 = 4, so a1 gets 0.25 and a2 gets 0.75. Both are
// powers of two or sums of them, which lets the tests below compare for exact equality.
const std::string kJob =
    "FILE: base S in.har out.har\n"
    "SPLIT: AGR a1 1 a2 3\n";

// FLOW over COM x COM, dimension 1 fastest.
const std::vector<float> kFlow = {40, 8, 4, 6, 1, 2, 12, 3, 5};

void WriteInput(Env& env, const std::string& name) {
  HarMaker()
      .Set("COM", "Set COM commodities", kCom)
      .Set("REG", "Set REG regions", kReg)
      // Over (REG, COM): the split dimension is not the first.
      .Real("PROD", "production", {{"REG", kReg}, {"COM", kCom}},
            {11, 12, 21, 22, 31, 32})
      .Real("SHR", "shares|", {{"REG", kReg}, {"COM", kCom}},
            {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f})
      .Real("FLOW", "flows@", {{"COM", kCom}, {"COM", kCom}}, kFlow)
      .Real("POP", "population", {{"REG", kReg}}, {3.5f, 8})
      .Ints("YRS", "years", 2, 3, {1, 2, 3, 4, 5, 6})
      .Set("LONG", "long strings", {"AGR", "longer than 12"})
      .WriteTo(env, name);
}

// What the run makes of the input: AGR becomes a1 and a2 (weights 1 and
// 3), every value exact in single precision.  Knobs spoil one thing.
struct Output {
  std::vector<std::string> com = {"a1", "a2", "MIN", "SER"};
  std::vector<std::string> com_strings = {"a1", "a2", "MIN", "SER"};
  std::vector<float> prod = {2.75f, 3, 8.25f, 9, 21, 22, 31, 32};
  std::vector<float> shr = {0.1f, 0.2f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
  std::vector<float> pop = {3.5f, 8};
  bool with_yrs = true;
  bool with_extra = false;
  // PROD's REG dimension: its set name, and whether it names its elements.
  std::string prod_reg = "REG";
  bool prod_reg_named = true;
  bool pop_twice = false;
  // YRS as a real header, its cells in the integer matrix's order.
  bool yrs_as_real = false;
};

// Builds the 4 x 4 FLOW from the 3 x 3 input by walking the new cells with the first dimension
// fastest. A cell's share is the product of the weights along both dimensions, so the old
// (AGR,AGR) value 40 becomes 40 x 0.75 x 0.25 = 7.5 at (a2,a1) and 22.5 at (a2,a2).
std::vector<float> SplitFlow() {
  // Old position and weight of each new position.
  const int old_of[] = {0, 0, 1, 2};
  const float w[] = {0.25f, 0.75f, 1, 1};
  std::vector<float> v;
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 4; ++i) {
      const float share =
          (old_of[i] == 0 ? w[i] : 1) * (old_of[j] == 0 ? w[j] : 1);
      // The old array has three rows, hence the stride of 3, while the loops run over the four new
      // positions.
      v.push_back(kFlow[old_of[i] + 3 * old_of[j]] * share);
    }
  }
  return v;
}

void WriteOutput(Env& env, const std::string& name, const Output& o) {
  HarMaker m;
  m.Set("COM", "Set COM commodities", o.com_strings)
      .Set("REG", "Set REG regions", kReg)
      .Real("PROD", "production",
            {o.prod_reg_named ? SetSpec{o.prod_reg, kReg}
                              : SetSpec{o.prod_reg, {}, 2},
             {"COM", o.com}},
            o.prod)
      .Real("SHR", "shares|", {{"REG", kReg}, {"COM", o.com}}, o.shr)
      .Real("FLOW", "flows@", {{"COM", o.com}, {"COM", o.com}}, SplitFlow())
      .Real("POP", "population", {{"REG", kReg}}, o.pop);
  // Named POP2 here, renamed POP in the file (the maker writes each name
  // once).
  if (o.pop_twice) m.Real("POP2", "population", {{"REG", kReg}}, o.pop);
  if (o.yrs_as_real) {
    m.Real("YRS", "years", {{"", {}, 2}, {"", {}, 3}}, {1, 2, 3, 4, 5, 6});
  } else if (o.with_yrs) {
    m.Ints("YRS", "years", 2, 3, {1, 2, 3, 4, 5, 6});
  }
  m.Set("LONG", "long strings", {"AGR", "longer than 12"});
  if (o.with_extra) m.Real("XTRA", "extra", {}, {1});
  m.WriteTo(env, name);
}

// The last word follows from the operation code S in kJob, not from what the headers turn out to
// be.
const std::string kHead = "File base: in.har -> out.har (split)\n";

// Lines of the headers that pass in every case but one.
const std::string kComOk = "  COM   expanded    AGR replaced by a1 a2\n";
const std::string kRegOk = "  REG   copied\n";
const std::string kProd =
    "  PROD  split       largest relative gap 0, largest relative deviation "
    "from old x weight 0\n";
const std::string kShr = "  SHR   duplicated\n";
const std::string kFlowOk =
    "  FLOW  split       largest relative gap 0, largest relative deviation "
    "from old x weight 0\n";
const std::string kPop = "  POP   copied\n";
const std::string kYrs = "  YRS   copied\n";
const std::string kLong = "  LONG  copied\n";

struct CheckCase {
  std::string name;
  // Runs on a correct Output before it is written, so a case has to name only what it changes.
  std::function<void(Output&)> spoil;
  std::string out;  // after the file line
  int status;
};

const CheckCase kCheckCases[] = {
    {"AsTheRunMakesIt", [](Output&) {},
     kComOk + kRegOk + kProd + kShr + kFlowOk + kPop + kYrs + kLong +
         "  base: 8 headers, all pass (4 copied, 1 expanded, 1 duplicated, "
         "2 split)\n",
     0},
    {"SplitValueChanged", [](Output& o) { o.prod[2] = 8.5f; },
     kComOk + kRegOk +
         "  PROD  MISMATCH    1 of 8 new values are not old value x weight; "
         "largest relative deviation 0.0303 at (NORTH,a2): found share "
         "0.77272725, expected 0.75 (old value 11, new value 8.5)\n" +
         kShr + kFlowOk + kPop + kYrs + kLong +
         "  base: 8 headers, 1 MISMATCH (4 copied, 1 expanded, 1 "
         "duplicated, 1 split)\n",
     1},
    {"SplitWhereDuplicated",
     [](Output& o) {
       o.shr = {0.025f, 0.05f, 0.075f, 0.15f, 0.3f, 0.4f, 0.5f, 0.6f};
     },
     kComOk + kRegOk + kProd +
         "  SHR   MISMATCH    4 of 8 new cells differ from their old cell, "
         "first of (NORTH,AGR): 0.025, old value 0.1\n" +
         kFlowOk + kPop + kYrs + kLong +
         "  base: 8 headers, 1 MISMATCH (4 copied, 1 expanded, 2 split)\n",
     1},
    {"CopyChanged",
     [](Output& o) {
       o.pop = {3.5f, 9};
     },
     kComOk + kRegOk + kProd + kShr + kFlowOk +
         "  POP   MISMATCH    1 of 2 values differ from the input's, largest "
         "at (SOUTH): 9, 8 in the input\n" +
         kYrs + kLong +
         "  base: 8 headers, 1 MISMATCH (3 copied, 1 expanded, 1 "
         "duplicated, 2 split)\n",
     1},
    {"NewElementsOutOfOrder",
     [](Output& o) {
       o.com = {"a2", "a1", "MIN", "SER"};
     },
     kComOk + kRegOk +
         "  PROD  MISMATCH    element 1 of COM is a2; the splits make a1\n"
         "  SHR   MISMATCH    element 1 of COM is a2; the splits make a1\n"
         "  FLOW  MISMATCH    element 1 of COM is a2; the splits make a1\n" +
         kPop + kYrs + kLong +
         "  base: 8 headers, 3 MISMATCH (4 copied, 1 expanded)\n",
     1},
    {"SetStringsWrong",
     [](Output& o) {
       o.com_strings = {"a1", "MIN", "a2", "SER"};
     },
     "  COM   MISMATCH    string 2 is \"MIN\"; the splits make \"a2\"\n" +
         kRegOk + kProd + kShr + kFlowOk + kPop + kYrs + kLong +
         "  base: 8 headers, 1 MISMATCH (4 copied, 1 duplicated, 2 split)\n",
     1},
    // The set of the COM strings left as it was, though the run splits it.
    {"SetStringsNotExpanded",
     [](Output& o) {
       o.com_strings = {"AGR", "MIN", "SER"};
     },
     "  COM   MISMATCH    3 strings; the input's 3 with the splits make 4\n" +
         kRegOk + kProd + kShr + kFlowOk + kPop + kYrs + kLong +
         "  base: 8 headers, 1 MISMATCH (4 copied, 1 duplicated, 2 split)\n",
     1},
    {"SplitElementRespelled",
     [](Output& o) {
       o.com = {"A1", "a2", "MIN", "SER"};
     },
     kComOk + kRegOk +
         "  PROD  MISMATCH    element 1 of COM is A1; the splits make a1\n"
         "  SHR   MISMATCH    element 1 of COM is A1; the splits make a1\n"
         "  FLOW  MISMATCH    element 1 of COM is A1; the splits make a1\n" +
         kPop + kYrs + kLong +
         "  base: 8 headers, 3 MISMATCH (4 copied, 1 expanded)\n",
     1},
    {"KeptElementRenamed",
     [](Output& o) {
       o.com = {"a1", "a2", "MIX", "SER"};
     },
     kComOk + kRegOk +
         "  PROD  MISMATCH    element 3 of COM is MIX; the splits make MIN\n"
         "  SHR   MISMATCH    element 3 of COM is MIX; the splits make MIN\n"
         "  FLOW  MISMATCH    element 3 of COM is MIX; the splits make MIN\n" +
         kPop + kYrs + kLong +
         "  base: 8 headers, 3 MISMATCH (4 copied, 1 expanded)\n",
     1},
    // The run writes a set as it first met it: an old element in another
    // case is that element.
    {"KeptElementInAnotherCase",
     [](Output& o) {
       o.com = {"a1", "a2", "Min", "SER"};
     },
     kComOk + kRegOk + kProd + kShr + kFlowOk + kPop + kYrs + kLong +
         "  base: 8 headers, all pass (4 copied, 1 expanded, 1 duplicated, "
         "2 split)\n",
     0},
    {"SetRenamed", [](Output& o) { o.prod_reg = "REX"; },
     kComOk + kRegOk +
         "  PROD  MISMATCH    set of dimension 1 is REX, REG in the input\n" +
         kShr + kFlowOk + kPop + kYrs + kLong +
         "  base: 8 headers, 1 MISMATCH (4 copied, 1 expanded, 1 "
         "duplicated, 1 split)\n",
     1},
    {"ElementNamesDropped", [](Output& o) { o.prod_reg_named = false; },
     kComOk + kRegOk +
         "  PROD  MISMATCH    REG names no elements; the input's are NORTH "
         "...\n" +
         kShr + kFlowOk + kPop + kYrs + kLong +
         "  base: 8 headers, 1 MISMATCH (4 copied, 1 expanded, 1 "
         "duplicated, 1 split)\n",
     1},
    {"HeaderWrittenTwice", [](Output& o) { o.pop_twice = true; },
     kComOk + kRegOk + kProd + kShr + kFlowOk + kPop +
         "  POP   MISMATCH    a second header of this name in the output\n" +
         kYrs + kLong +
         "  base: 9 headers, 1 MISMATCH (4 copied, 1 expanded, 1 "
         "duplicated, 2 split)\n",
     1},
    // Its values in the order the integers are held: what a reading at the
    // input's strides would take for a copy.
    {"IntegerWrittenAsReal", [](Output& o) { o.yrs_as_real = true; },
     kComOk + kRegOk + kProd + kShr + kFlowOk + kPop +
         "  YRS   MISMATCH    type RE, 2I in the input\n" + kLong +
         "  base: 8 headers, 1 MISMATCH (3 copied, 1 expanded, 1 "
         "duplicated, 2 split)\n",
     1},
    {"MissingAndExtraHeaders",
     [](Output& o) {
       o.with_yrs = false;
       o.with_extra = true;
     },
     kComOk + kRegOk + kProd + kShr + kFlowOk + kPop + kLong +
         "  XTRA  MISMATCH    not in the input\n"
         "  YRS   MISMATCH    missing from the output\n"
         "  base: 9 headers, 2 MISMATCH (3 copied, 1 expanded, 1 "
         "duplicated, 2 split)\n",
     1},
};

class CheckTest : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckTest, VerdictPerHeader) {
  FakeEnv env;
  WriteInput(env, "in.har");
  Output o;
  GetParam().spoil(o);
  WriteOutput(env, "out.har", o);
  if (o.pop_twice) {
    FakeBytes bytes = env.GetFile("out.har");
    const std::string from = "POP2";
    auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
    ASSERT_NE(bytes.end(), at);
    at[3] = ' ';
    env.SetFile("out.har", bytes);
  }
  env.SetTextFile("job.txt", kJob);
  const ToolRun r = Hartool({"check", "job.txt"}, env);
  EXPECT_EQ(GetParam().status, r.status) << r.err;
  EXPECT_EQ("", r.err);
  EXPECT_EQ(kHead + GetParam().out, r.out);
  ExpectWindowedAsWhole("job.txt", env);
}

INSTANTIATE_TEST_SUITE_P(Check, CheckTest, testing::ValuesIn(kCheckCases),
                         [](const testing::TestParamInfo<CheckCase>& info) {
                           return info.param.name;
                         });

// An output that is not there is a failure, not a pass of nothing.
TEST(CheckJob, MissingOutputFails) {
  FakeEnv env;
  WriteInput(env, "in.har");
  env.SetTextFile("job.txt", kJob);
  const ToolRun r = Hartool({"check", "job.txt"}, env);
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_EQ(kHead + "  base: output out.har MISSING\n", r.out);
  JobCheck check;
  std::string msg;
  ASSERT_TRUE(CheckJob("job.txt", check, msg, env)) << msg;
  ASSERT_EQ(1u, check.files.size());
  EXPECT_FALSE(check.files[0].output_found);
  EXPECT_TRUE(FileFails(check.files[0]));
  EXPECT_EQ(Outcome::kFail, check.outcome);
}

// An output that took its input's place leaves nothing to check against:
// the file compared with itself, or an input that holds the new elements
// already (a copy of the output over it, or a job run in place).
TEST(CheckJob, OutputOverItsInputCannotBeChecked) {
  struct Case {
    std::string job;
    std::function<void(FakeEnv&)> files;
    std::string line;
  };
  const Case cases[] = {
      {"FILE: base S in.har in.har\nSPLIT: AGR a1 1 a2 3\n",
       [](FakeEnv& env) { WriteOutput(env, "in.har", Output{}); },
       "File base: in.har -> in.har (split)\n"
       "  base: cannot be checked: the output is the input file\n"},
      {"FILE: base S in.har in.har\nSPLIT: AGR a1 1 a2 3\n",
       [](FakeEnv& env) { WriteInput(env, "in.har"); },
       "File base: in.har -> in.har (split)\n"
       "  base: cannot be checked: the output is the input file\n"},
      {kJob,
       [](FakeEnv& env) {
         WriteOutput(env, "out.har", Output{});
         env.SetFile("in.har", env.GetFile("out.har"));
       },
       kHead + "  base: cannot be checked: in.har holds new elements of the "
               "SPLIT lines and none of their old ones (written over by an "
               "output?)\n"},
  };
  for (const Case& c : cases) {
    FakeEnv env;
    c.files(env);
    env.SetTextFile("job.txt", c.job);
    const ToolRun r = Hartool({"check", "job.txt"}, env);
    EXPECT_EQ(2, r.status) << c.line << r.err;
    EXPECT_EQ(c.line, r.out);
    EXPECT_EQ("", r.err);
  }
}

// The standard headers are read as the program reads them: an output whose
// creation date it would refuse does not pass.
TEST(CheckJob, StandardHeadersAreRead) {
  FakeEnv env;
  WriteInput(env, "in.har");
  WriteOutput(env, "out.har", Output{});
  env.SetTextFile("job.txt", kJob);
  ASSERT_EQ(0, Hartool({"check", "job.txt"}, env).status);
  // The creation date's data record: 4 blanks, then the number of strings
  // (1), made 2.
  FakeBytes bytes = env.GetFile("out.har");
  const std::string name = "XXCD";
  auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
  ASSERT_NE(bytes.end(), at);
  ASSERT_EQ(1, at[0x74]);
  at[0x74] = 2;
  env.SetFile("out.har", bytes);
  const ToolRun r = Hartool({"check", "job.txt"}, env);
  EXPECT_EQ(2, r.status);
  EXPECT_TRUE(r.err.starts_with("hartool: out.har: ")) << r.err;
}

// A SPLIT line whose old element is in no set splits nothing: a failure
// that names it, even though every header is as it was.
TEST(CheckJob, OldElementInNoSetFails) {
  FakeEnv env;
  WriteInput(env, "in.har");
  WriteOutput(env, "out.har", Output{});
  env.SetTextFile("job.txt", kJob + "SPLIT: AGRI x1 1 x2 1\n");
  const ToolRun r = Hartool({"check", "job.txt"}, env);
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_EQ(kHead + kComOk + kRegOk + kProd + kShr + kFlowOk + kPop + kYrs +
                kLong +
                "  base: 8 headers, all pass (4 copied, 1 expanded, 1 "
                "duplicated, 2 split)\n"
                "Warning: no set of any input holds AGRI; nothing was split "
                "for it\n",
            r.out);
  JobCheck check;
  std::string msg;
  ASSERT_TRUE(CheckJob("job.txt", check, msg, env)) << msg;
  EXPECT_EQ(std::vector<std::string>{"AGRI"}, check.unsplit);
}

// What check prints is drawn from these findings, which the report and the
// Python module are given as they are.
TEST(CheckJob, FindingsAsData) {
  FakeEnv env;
  WriteInput(env, "in.har");
  Output o;
  o.prod[3] = 9.5f;  // (SOUTH,a2): its old 12 at weight 0.75 makes 9
  WriteOutput(env, "out.har", o);
  env.SetTextFile("job.txt", kJob);
  JobCheck check;
  std::string msg;
  ASSERT_TRUE(CheckJob("job.txt", check, msg, env)) << msg;
  EXPECT_EQ("job.txt", check.job_file);
  EXPECT_EQ(Outcome::kFail, check.outcome);
  ASSERT_EQ(1u, check.files.size());
  const CheckedFile& f = check.files[0];
  EXPECT_EQ("base", f.logical_name);
  EXPECT_EQ("in.har", f.input);
  EXPECT_EQ("out.har", f.output);
  EXPECT_EQ('S', f.action);
  EXPECT_TRUE(f.output_found);
  EXPECT_TRUE(f.complete);
  std::string names;
  for (const CheckedHeader& h : f.headers) names += h.name + " ";
  EXPECT_EQ("COM REG PROD SHR FLOW POP YRS LONG ", names);
  ASSERT_EQ(8u, f.headers.size());

  const CheckedHeader& com = f.headers[0];
  EXPECT_EQ(Verdict::kExpanded, com.verdict);
  EXPECT_EQ("AGR replaced by a1 a2", com.detail);
  EXPECT_EQ("1C", com.type);
  EXPECT_TRUE(com.dims.empty());

  const CheckedHeader& prod = f.headers[2];
  EXPECT_EQ("production", prod.long_name);
  EXPECT_EQ("RE", prod.type);
  EXPECT_EQ(Verdict::kMismatch, prod.verdict);
  ASSERT_EQ(2u, prod.dims.size());
  EXPECT_EQ("REG", prod.dims[0].set);
  EXPECT_EQ(2, prod.dims[0].old_size);
  EXPECT_EQ(2, prod.dims[0].new_size);
  EXPECT_FALSE(prod.dims[0].expanded);
  EXPECT_EQ("COM", prod.dims[1].set);
  EXPECT_EQ(3, prod.dims[1].old_size);
  EXPECT_EQ(4, prod.dims[1].new_size);
  EXPECT_TRUE(prod.dims[1].expanded);
  EXPECT_EQ(129, prod.old_sum);  // 11 + 12 + 21 + 22 + 31 + 32
  EXPECT_EQ(129.5, prod.new_sum);
  EXPECT_DOUBLE_EQ(0.5 / 9, prod.max_deviation);
  EXPECT_EQ("(SOUTH,a2)", prod.mismatch.cell);
  EXPECT_EQ(12, prod.mismatch.old_value);
  EXPECT_EQ(9.5, prod.mismatch.found_value);
  EXPECT_EQ(0.75, prod.mismatch.expected_share);
  EXPECT_DOUBLE_EQ(9.5 / 12, prod.mismatch.found_share);
  ASSERT_EQ(1u, prod.totals.size());
  EXPECT_EQ(1u, prod.totals[0].dim);
  EXPECT_EQ("AGR", prod.totals[0].old_element);
  EXPECT_EQ(23, prod.totals[0].old_total);
  EXPECT_EQ((std::vector<std::string>{"a1", "a2"}),
            prod.totals[0].new_elements);
  EXPECT_EQ((std::vector<double>{5.75, 17.75}), prod.totals[0].new_totals);

  // Split along both dimensions: AGR's totals along each.
  const CheckedHeader& flow = f.headers[4];
  EXPECT_EQ(Verdict::kSplit, flow.verdict);
  EXPECT_EQ(0, flow.max_deviation);
  EXPECT_EQ("", flow.mismatch.cell);
  ASSERT_EQ(2u, flow.totals.size());
  EXPECT_EQ(0u, flow.totals[0].dim);
  EXPECT_EQ(58, flow.totals[0].old_total);  // 40 + 6 + 12
  EXPECT_EQ((std::vector<double>{14.5, 43.5}), flow.totals[0].new_totals);
  EXPECT_EQ(1u, flow.totals[1].dim);
  EXPECT_EQ(52, flow.totals[1].old_total);  // 40 + 8 + 4
  EXPECT_EQ((std::vector<double>{13, 39}), flow.totals[1].new_totals);

  const CheckedHeader& shr = f.headers[3];
  EXPECT_EQ(Verdict::kDuplicated, shr.verdict);
  EXPECT_TRUE(shr.totals.empty());
  EXPECT_NEAR(2.4, shr.new_sum, 1e-6);  // 0.1 and 0.2 twice

  const CheckedHeader& yrs = f.headers[6];
  EXPECT_EQ(Verdict::kCopied, yrs.verdict);
  EXPECT_EQ(21, yrs.old_sum);
  EXPECT_EQ(21, yrs.new_sum);
}

// A file that cannot be read stops the check; what was checked until then
// is kept, and marked incomplete.
TEST(CheckJob, AnErrorKeepsWhatWasChecked) {
  FakeEnv env;
  WriteInput(env, "in.har");
  WriteOutput(env, "out.har", Output{});
  FakeBytes cut = env.GetFile("out.har");
  cut.resize(cut.size() - 10);  // inside LONG, the last header
  env.SetFile("out.har", cut);
  env.SetTextFile("job.txt", kJob);
  JobCheck check;
  std::string msg;
  EXPECT_FALSE(CheckJob("job.txt", check, msg, env));
  EXPECT_TRUE(msg.starts_with("out.har: Unexpected end-of-file")) << msg;
  ASSERT_EQ(1u, check.files.size());
  EXPECT_FALSE(check.files[0].complete);
  EXPECT_EQ(7u, check.files[0].headers.size());
  const ToolRun r = Hartool({"check", "job.txt"}, env);
  EXPECT_EQ(2, r.status);
  EXPECT_EQ(kHead + kComOk + kRegOk + kProd + kShr + kFlowOk + kPop + kYrs,
            r.out);
  EXPECT_EQ("hartool: " + msg + "\n", r.err);
}

// The instruction file is read by the program's own reader: its refusals
// come with its messages, and end hartool with status 2.
TEST(CheckJob, InstructionErrorsGiveTheReadersMessage) {
  FakeEnv env;
  WriteInput(env, "in.har");
  WriteOutput(env, "out.har", Output{});
  FakeBytes cut = env.GetFile("out.har");
  cut.resize(cut.size() - 10);
  env.SetFile("cut.har", cut);
  const std::pair<std::string, std::string> cases[] = {
      {"FILE: base X in.har out.har\n",
       "Expected 1-letter operation code D or S but found \"X\" following "
       "file logical name at line 1 of instruction file job.txt"},
      {"FILE: base S none.har out.har\n",
       "Cannot locate input file: \"none.har\" specified at line 1 of "
       "instruction file job.txt"},
      {"FILE: base S in.har out.har\nSPLIT: AGR a1 1 2a 3\n",
       "Error: \"2a\" is not a legal set element.\n"
       "Reason: Element name must start with a letter A-Z\n"
       "Bad element name [ReadInstructions]"},
      // Cut inside the values of its last header, found when they are read.
      {"FILE: base S in.har cut.har\n",
       "cut.har: Unexpected end-of-file [FileRead] [GetLaheyRecA] [GetRecBuf] "
       "[GetHarStrings] [Get1CData] [ReadHeaderData:LONG] "
       "[LoadHeaderValues]"},
  };
  for (const auto& [job, msg] : cases) {
    SCOPED_TRACE(job);
    env.SetTextFile("job.txt", job);
    const ToolRun r = Hartool({"check", "job.txt"}, env);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("hartool: " + msg + "\n", r.err);
  }
  const ToolRun none = Hartool({"check", "nojob.txt"}, env);
  EXPECT_EQ(2, none.status);
  EXPECT_TRUE(
      none.err.starts_with("hartool: Cannot open instruction file nojob.txt: "))
      << none.err;
}

// ---- The outputs of the built program ---------------------------------

// An input of a run: a file of sets, real and integer headers.
struct Input {
  std::string file;
  std::function<void(HarMaker&)> fill;
};

struct RunCase {
  std::string name;
  std::vector<Input> inputs;
  std::string job;
  // One word for each header, in the order printed and running on across the files of a job, so a
  // job with two files lists the first file's verdicts and then the second's.
  std::string verdicts;     // the verdict column of every checked header
  // Left empty when the job has no SHARES line. The test then writes no shares.csv and skips its
  // second check.
  std::string shares = {};  // shares.csv, for a job with a SHARES line
};

const std::vector<std::string> kCom10 = {"AGR",  "MIN",   "FOOD", "TEX",
                                         "CHEM", "METAL", "MACH", "UTIL",
                                         "CONS", "SERV"};
const std::vector<std::string> kReg2 = {"NORTH", "SOUTH"};

// Gives 1.25, 2.25 and so on up to n + 0.25: all different and none zero, so a cell taken from the
// wrong place shows up as a wrong value.
std::vector<float> Count(int n) {
  std::vector<float> v;
  for (int i = 1; i <= n; ++i) v.push_back(static_cast<float>(i) + 0.25f);
  return v;
}

// The jobs of the program's end-to-end tests, with inputs of the same
// shapes.
const RunCase kRunCases[] = {
    {"SplitIntoThreeWithWeights",
     {{"base.har",
       [](HarMaker& m) {
         // 40, 35 and 25 add up to 100, so the shares are 0.4, 0.35 and 0.25. The first two have
         // no exact form in single precision, which puts the check's rounding bound to use.
         m.Set("COM", "Set COM commodities", kCom10)
             .Set("REG", "Set REG regions", kReg2)
             .Real("VAL", "value", {{"REG", kReg2}, {"COM", kCom10}}, Count(20))
             .Real("POP", "population", {{"REG", kReg2}}, {3.5f, -1.25f})
             .Ints("YRS", "years", 2, 3, {1, 2, 3, 4, 5, 6})
             .Set("LONG", "long strings", {"AGR", "MIN", "longer than 12"});
       }}},
     "FILE: base S base.har base_out.har\n"
     "SPLIT: AGR crops 40 livestock 35 othagr 25\n",
     "expanded copied split copied copied copied"},
    {"WeightsNegativeAndZero",
     {{"in.har",
       [](HarMaker& m) {
         // The weights add up to 2, so the shares are 1.5 and -0.5: the 8 of A becomes 12 and -4,
         // whose sum is still 8. Two files of one job read the same input and are checked
         // separately.
         m.Set("SEC", "Set SEC sectors", {"A", "B"})
             .Real("X", "values", {{"SEC", {"A", "B"}}}, {8, 5})
             .Real("Y", "more", {{"SEC", {"A", "B"}}}, {0.1f, 1e-30f});
       }}},
     "FILE: one S in.har out1.har\nFILE: two S in.har out2.har\n"
     "SPLIT: A a1 3 a2 -1\n",
     "expanded split split expanded split split"},
    {"ZeroWeight",
     {{"in.har",
       [](HarMaker& m) {
         // The shares are 0 and 1, so a1 gets 0 and a2 the whole 8. A new value of zero is right
         // here.
         m.Set("SEC", "Set SEC sectors", {"A", "B"})
             .Real("X", "values", {{"SEC", {"A", "B"}}}, {8, 5});
       }}},
     "FILE: in S in.har out.har\nSPLIT: A a1 0 a2 4.0\n",
     "expanded split"},
    {"TwoSlotsOverOneSplitSetAndOverrides",
     {{"in.har",
       [](HarMaker& m) {
         // The ending of the long name outranks the operation code: Q ends in "|" and is
         // duplicated even in the S file, R ends in "@" and is split even in the D file. M and P
         // have no ending and follow the code.
         m.Set("SEC", "Set SEC sectors", {"A", "B"})
             .Real("M", "flows", {{"SEC", {"A", "B"}}, {"SEC", {"A", "B"}}},
                   {40, 8, 6, 1})
             .Real("P", "plain", {{"SEC", {"A", "B"}}}, {8, 5})
             .Real("Q", "always duplicated|", {{"SEC", {"A", "B"}}}, {8, 5})
             .Real("R", "always split@", {{"SEC", {"A", "B"}}}, {8, 5});
       }}},
     "FILE: one S in.har out1.har\nFILE: two D in.har out2.har\n"
     "SPLIT: A a1 1 a2 3\n",
     "expanded split split duplicated split "
     "expanded duplicated duplicated duplicated split"},
    {"SecondFileUsesTheFirstFilesMapping",
     {{"a.har",
       [](HarMaker& m) { m.Set("COM", "Set COM commodities", kCom10); }},
      {"b.har",
       [](HarMaker& m) {
         // This file has no COM header of its own; PRIC and MRGN are expanded because their
         // dimensions list the elements of the first file's set. PRIC writes the set's name in
         // small letters, which must not matter.
         m.Set("MAR", "Set MAR margins", {"TRADE", "TRANS"})
             .Real("PRIC", "prices", {{"com", kCom10}}, Count(10))
             .Real("MRGN", "margins",
                   {{"MAR", {"TRADE", "TRANS"}}, {"COM", kCom10}}, Count(20));
       }}},
     "FILE: a S a.har a_out.har\nFILE: b D b.har b_out.har\n"
     "SPLIT: AGR crops 40 livestock 35 othagr 25\n",
     "expanded copied duplicated duplicated"},
    {"SetHoldingANewElementIsNotSplit",
     {{"in.har",
       [](HarMaker& m) {
         m.Set("MIX", "Set MIX mixed", {"AGR", "crops", "OTH"})
             .Real("V", "values", {{"MIX", {"AGR", "crops", "OTH"}}},
                   {1, 2, 3});
       }}},
     // Neither the set's strings nor its arrays change.
     "FILE: in S in.har out.har\nSPLIT: agr Crops 1 beasts 1\n",
     "copied copied"},
    {"ExpandedSetGetsANumberedName",
     {{"in.har",
       [](HarMaker& m) {
         // V and W both name their set COM but list different elements. Only V's list holds AGR,
         // so V is split and W copied: the name alone does not decide.
         m.Set("COM", "Set COM commodities", {"AGR", "IND"})
             .Set("COM3", "Set COM other commodities", {"X", "Y", "Z"})
             .Real("V", "values", {{"COM", {"AGR", "IND"}}}, {10, 7})
             .Real("W", "other", {{"COM", {"X", "Y", "Z"}}}, {1, 2, 3});
       }}},
     "FILE: in S in.har out.har\nSPLIT: AGR a1 1 a2 4\n",
     "expanded copied split copied"},
    // Shares by region where a header has a dimension over REG (the first
    // of two), also in a header split along two dimensions; the SPLIT
    // line's weights where it has none.
    {"SharesInOneAndTwoSplitDimensions",
     {{"in.har",
       [](HarMaker& m) {
         // NORTH's row adds up to 100 and gives 0.6, 0.3 and 0.1. The IO value at (AGR,AGR,NORTH),
         // 1.25, therefore becomes 1.25 x 0.6 x 0.3 = 0.225 at (crops,beasts,NORTH).
         m.Set("COM", "Set COM commodities", {"AGR", "MIN"})
             .Set("REG", "Set REG regions", kReg2)
             .Real("IO", "flows",
                   {{"COM", {"AGR", "MIN"}},
                    {"COM", {"AGR", "MIN"}},
                    {"REG", kReg2}},
                   Count(8))
             .Real("TRAD", "trade",
                   {{"REG", kReg2}, {"COM", {"AGR", "MIN"}}, {"REG", kReg2}},
                   Count(8))
             .Real("P", "prices", {{"COM", {"AGR", "MIN"}}}, {0.3f, 1.7f});
       }}},
     "FILE: in S in.har out.har\n"
     "SPLIT: AGR crops 40 beasts 35 other 25\n"
     "SHARES: AGR shares.csv\n",
     "expanded copied split split split",
     "REG,crops,beasts,other\nNORTH,60,30,10\nSOUTH,20,70.7,9.3\n"},
    // A product of three weights of 24 bits each is rounded in double
    // before it is rounded to single.
    {"SplitAlongThreeDimensions",
     {{"in.har",
       [](HarMaker& m) {
         // Each dimension grows from 2 to 4 elements, and the one old cell (A,A,A) turns into 27
         // new ones. The weights divide by 7.1, so the shares are not exact and each product is
         // rounded.
         const std::vector<std::string> sec = {"A", "B"};
         m.Set("SEC", "Set SEC sectors", sec)
             .Real("T", "three", {{"SEC", sec}, {"SEC", sec}, {"SEC", sec}},
                   Count(8));
       }}},
     "FILE: in S in.har out.har\nSPLIT: A a1 1.1 a2 2.3 a3 3.7\n",
     "expanded split"},
    // The split dimension first and last with one that is not split
    // between them: the new cells of an old one lie apart in the output.
    {"SplitDimensionsApart",
     {{"in.har",
       [](HarMaker& m) {
         const std::vector<std::string> sec = {"A", "B", "C"};
         m.Set("SEC", "Set SEC sectors", sec)
             .Set("REG", "Set REG regions", kReg2)
             .Real("T", "apart", {{"SEC", sec}, {"REG", kReg2}, {"SEC", sec}},
                   Count(18))
             .Real("D", "duplicated|",
                   {{"REG", kReg2}, {"SEC", sec}, {"REG", kReg2}}, Count(12))
             // Integer matrices of one row and of one column: read a window
             // at a time, the others whole.
             .Ints("IROW", "one row", 1, 3, {1, 2, 3})
             .Ints("ICOL", "one column", 3, 1, {4, 5, 6});
       }}},
     "FILE: in S in.har out.har\nSPLIT: B b1 1.1 b2 2.3 b3 3.7\n",
     "expanded copied split duplicated copied copied"},
    {"SharesByTwoKeySets",
     {{"in.har",
       [](HarMaker& m) {
         // V has its key dimensions as ACT, REG while the shares file has REG, ACT, so they must
         // be matched by name and not by position. W lacks REG and cannot pick a row by both keys.
         // The last row's small letters must still find SOUTH and Y.
         m.Set("COM", "Set COM commodities", {"AGR", "MIN"})
             .Set("REG", "Set REG regions", kReg2)
             .Set("ACT", "Set ACT activities", {"X", "Y"})
             .Real(
                 "V", "values",
                 {{"COM", {"AGR", "MIN"}}, {"ACT", {"X", "Y"}}, {"REG", kReg2}},
                 Count(8))
             .Real("W", "without REG",
                   {{"ACT", {"X", "Y"}}, {"COM", {"AGR", "MIN"}}}, Count(4));
       }}},
     "FILE: in S in.har out.har\n"
     "SPLIT: AGR crops 1 beasts 1\n"
     "SHARES: AGR shares.csv\n",
     "expanded copied copied split split",
     "REG,ACT,crops,beasts\nNORTH,X,1,3\nNORTH,Y,2,2.2\nSOUTH,X,3,1\n"
     "south,y,0.1,7\n"},
    {"CopyRunWithoutSplits",
     {{"in.har",
       [](HarMaker& m) {
         // Without a SPLIT line nothing may change, so every header has to come back as copied.
         // The operation code is a small d here, which is accepted as well.
         m.Set("COM", "Set COM commodities", kCom10)
             .Real("V", "values", {{"COM", kCom10}}, Count(10))
             .Ints("I", "ints", 3, 2, {1, 2, 3, 4, 5, 6});
       }}},
     "FILE: in d in.har out.har\n",
     "copied copied copied"},
};

// The verdict column of check's output, joined by blanks.
std::string Verdicts(const std::string& out) {
  // Picks the verdicts out by column: two blanks, a name of four places, two blanks, then the
  // verdict at position 8. Details after the verdict are dropped, so the cases do not depend on
  // the printed deviations.
  std::string verdicts;
  std::size_t at = 0;
  while (at < out.size()) {
    const std::size_t eol = out.find('\n', at);
    const std::string line = out.substr(at, eol - at);
    at = eol + 1;
    // "  NAME  verdict ...": a header's line, not a file's or a summary.
    if (!line.starts_with("  ") || line.size() < 9 ||
        line.substr(6, 2) != "  " || line[8] == ' ') {
      continue;
    }
    // A copied header's line ends right after its verdict, so no blank is found and the rest of
    // the line is taken.
    const std::size_t end = line.find(' ', 8);
    if (!verdicts.empty()) verdicts += ' ';
    verdicts += line.substr(8, end == std::string::npos ? end : end - 8);
  }
  return verdicts;
}

class CheckRunTest : public testing::TestWithParam<RunCase> {};

TEST_P(CheckRunTest, EveryOutputOfTheProgramPasses) {
  const std::unique_ptr<Env> env = NewPosixEnv();
  const std::filesystem::path scindor = BuiltProgram();
  if (scindor.empty()) GTEST_SKIP() << "SCINDOR_BIN is not set";
  const RunCase& c = GetParam();
  TempDir dir("hartool_check_");
  for (const Input& in : c.inputs) {
    HarMaker m;
    in.fill(m);
    m.WriteTo(*env, (dir.path() / in.file).string());
  }
  WriteAll(dir.path() / "jobs.txt", c.job);
  if (!c.shares.empty()) WriteAll(dir.path() / "shares.csv", c.shares);
  const ProgramRun run = RunProgramIn(dir.path(), scindor, "jobs.txt");
  ASSERT_EQ(0, run.status) << run.out;
  const ProgramRun check =
      RunProgramIn(dir.path(), HARTOOL_BIN, "check jobs.txt");
  EXPECT_EQ(0, check.status) << check.out << check.err;
  EXPECT_EQ("", check.err);
  EXPECT_EQ(c.verdicts, Verdicts(check.out)) << check.out;
  ExpectWindowedAsWholeIn(dir.path(), "jobs.txt");
  if (c.shares.empty()) return;
  // The shares were used, and the check weighs by them: without the SHARES
  // line it expects other weights.
  EXPECT_NE(std::string::npos, run.out.find("with shares of AGR")) << run.out;
  std::string plain = c.job;
  plain.erase(plain.find("SHARES:"));
  WriteAll(dir.path() / "plain.txt", plain);
  const ProgramRun wrong =
      RunProgramIn(dir.path(), HARTOOL_BIN, "check plain.txt");
  EXPECT_EQ(1, wrong.status) << wrong.out << wrong.err;
  EXPECT_NE(std::string::npos, Verdicts(wrong.out).find("MISMATCH"))
      << wrong.out;
  ExpectWindowedAsWholeIn(dir.path(), "plain.txt");
}

// Mostly zero headers come out sparse, whether the input stored them full
// (written here by the test-side builder) or sparse (by the writer).
TEST(CheckRun, SparseOutputsPass) {
  const std::unique_ptr<Env> env = NewPosixEnv();
  const std::filesystem::path scindor = BuiltProgram();
  if (scindor.empty()) GTEST_SKIP() << "SCINDOR_BIN is not set";
  std::vector<float> mostly_zero(20, 0.0f);  // over REG x COM
  mostly_zero[3] = 7;
  DetailsSpec reg_com;
  reg_com.coef = "ZMID";
  reg_com.sets = {"REG", "COM"};
  reg_com.statuses = "kk";
  reg_com.sizes = {2, 10};
  reg_com.lists = {kReg2, kCom10};
  HarBuilder full(true);
  full.Header1C("COM ", "Set COM commodities", 5, kCom10);
  full.HeaderFull("ZMID", "RE", "mostly zero", {2, 10, 1, 1, 1, 1, 1},
                  mostly_zero, &reg_com);
  const Bytes full_bytes = full.bytes();
  for (const bool stored_full : {true, false}) {
    SCOPED_TRACE(stored_full);
    TempDir dir("hartool_check_");
    if (stored_full) {
      WriteAll(dir.path() / "base.har",
               std::string(full_bytes.begin(), full_bytes.end()));
    } else {
      HarMaker()
          .Set("COM", "Set COM commodities", kCom10)
          .Real("ZMID", "mostly zero", {{"REG", kReg2}, {"COM", kCom10}},
                mostly_zero)
          .WriteTo(*env, (dir.path() / "base.har").string());
    }
    WriteAll(dir.path() / "jobs.txt",
             "FILE: base S base.har base_out.har\n"
             "SPLIT: AGR crops 40 livestock 35 othagr 25\n");
    ASSERT_EQ(0, RunProgramIn(dir.path(), scindor, "jobs.txt").status);
    const ProgramRun list =
        RunProgramIn(dir.path(), HARTOOL_BIN, "list base_out.har");
    EXPECT_NE(std::string::npos,
              list.out.find("ZMID  RE  SPSE  REG(2)*COM(12)"))
        << list.out;
    const ProgramRun check =
        RunProgramIn(dir.path(), HARTOOL_BIN, "check jobs.txt");
    EXPECT_EQ(0, check.status) << check.out << check.err;
    EXPECT_EQ("expanded split", Verdicts(check.out)) << check.out;
    ExpectWindowedAsWholeIn(dir.path(), "jobs.txt");
  }
}

// Layouts the program's writer never makes, read and written back by the
// program: "2R" matrices (one of a single column and one of a single row
// come back as real arrays of one dimension), "RL" and V3 headers.
TEST(CheckRun, StoredLayoutsComeBackChecked) {
  const std::filesystem::path scindor = BuiltProgram();
  if (scindor.empty()) GTEST_SKIP() << "SCINDOR_BIN is not set";
  DetailsSpec sec;
  sec.coef = "V";
  sec.sets = {"SEC"};
  sec.statuses = "k";
  sec.sizes = {2};
  sec.lists = {{"A", "B"}};
  const V3Spec rl{.type = "rl", .dims = {2, 3}, .long_name = "v3 reals"};
  HarBuilder b(false);
  b.Header1C("SEC ", "Set SEC sectors", 1, {"A", "B"});
  b.Name("TWOR").Desc("2R", "FULL", "two r", {2, 2, 2});
  b.RealBlock2R(1, 2, 2, 1, 2, 1, 2, {1, 2, 3, 4});
  b.Name("TCOL").Desc("2R", "FULL", "column", {2, 3, 1});
  b.RealBlock2R(1, 3, 1, 1, 3, 1, 1, {5, 6, 7});
  b.Name("TROW").Desc("2R", "FULL", "row", {2, 1, 3});
  b.RealBlock2R(1, 1, 3, 1, 1, 1, 3, {8, 9, 10});
  b.HeaderFull("RLFU", "RL", "rl full", {3, 1, 1, 1, 1, 1, 1}, {1, 2, 3});
  b.V3Head("VREA", rl).V3Start().V3Sizes({2, 3});
  b.V3Data(2, {1, 0}).V3Data(1, {0, 0, 0, 6});
  b.HeaderFull("VSEC", "RE", "over SEC", {2, 1, 1, 1, 1, 1, 1}, {8, 5}, &sec);
  const Bytes bytes = b.bytes();
  TempDir dir("hartool_check_");
  WriteAll(dir.path() / "in.har", std::string(bytes.begin(), bytes.end()));
  WriteAll(dir.path() / "jobs.txt",
           "FILE: in S in.har out.har\nSPLIT: A a1 1 a2 3\n");
  const ProgramRun run = RunProgramIn(dir.path(), scindor, "jobs.txt");
  ASSERT_EQ(0, run.status) << run.out;
  const ProgramRun check =
      RunProgramIn(dir.path(), HARTOOL_BIN, "check jobs.txt");
  EXPECT_EQ(0, check.status) << check.out << check.err;
  EXPECT_EQ("expanded copied copied copied copied copied split",
            Verdicts(check.out))
      << check.out;
  ExpectWindowedAsWholeIn(dir.path(), "jobs.txt");
}

// The case names become part of the test names, so they have to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Program, CheckRunTest, testing::ValuesIn(kRunCases),
                         [](const testing::TestParamInfo<RunCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace scindor
