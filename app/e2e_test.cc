// End-to-end runs of the built program: input files are written with the
// project's own writer into a fresh temporary folder, the program runs on an
// instruction file there, its whole console transcript is compared (the
// timing figure aside) and the output files are read back and checked value
// by value against figures worked out by hand.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/run.h"
#include "app/testutil_console.h"
#include "app/testutil_run.h"
#include "env/env.h"
#include "env/fake_env.h"
#include "harfile/build.h"
#include "harfile/harfile.h"
#include "harfile/readhar.h"
#include "harfile/reals.h"
#include "harfile/testutil_har.h"
#include "harfile/testutil_maker.h"
#include "harfile/writehar.h"
#include "setstore/setstore.h"

namespace scindor {
namespace {

const std::string kStars = "**********************************\n";
const std::string kFinished = "Scindor finished OK, time X.X seconds\n";

const std::vector<std::string> kCom10 = {"AGR",  "MIN",   "FOOD", "TEX",
                                         "CHEM", "METAL", "MACH", "UTIL",
                                         "CONS", "SERV"};
const std::vector<std::string> kCom12 = {
    "crops", "livestock", "othagr", "MIN",  "FOOD", "TEX",
    "CHEM",  "METAL",     "MACH",   "UTIL", "CONS", "SERV"};
const std::vector<std::string> kReg2 = {"NORTH", "SOUTH"};

// An input file written by the project's own writer, its set headers
// holding strings of 12.
HarMaker InputFile() { return HarMaker("e2e", 12); }

class E2eTest : public testing::Test {
 protected:
  void SetUp() override {
    bin_ = BuiltProgram();
    if (bin_.empty()) {
      GTEST_SKIP() << "SCINDOR_BIN is not set; the built program is not tested";
    }
    tmp_.emplace("scindor_e2e_");
    dir_ = tmp_->path();
  }

  std::filesystem::path Path(const std::string& name) const {
    return dir_ / name;
  }

  // Runs the program on jobs.txt holding instructions; returns the console
  // with the timing figure masked and sets status_.
  std::string Run(const std::string& instructions) {
    WriteAll(Path("jobs.txt"), instructions);
    const ProgramRun r = RunProgramIn(dir_, bin_, "jobs.txt");
    status_ = r.status;
    if (r.status == -1) return "";
    EXPECT_EQ("", r.err);
    return MaskTime(r.out);
  }

  // The companion tool's check of the run's outputs against its inputs
  // (copied, split, duplicated or expanded, header by header) passes.
  void ExpectCheckPasses() {
    const std::filesystem::path hartool =
        bin_.parent_path().parent_path() / "hartool" / "hartool";
    const ProgramRun r = RunProgramIn(dir_, hartool, "check jobs.txt");
    EXPECT_EQ(0, r.status) << r.out << r.err;
  }

  std::unique_ptr<THarFile> ReadBack(const std::string& name) {
    std::unique_ptr<THarFile> har;
    std::ostringstream console;
    std::string msg;
    const std::unique_ptr<Env> env = NewPosixEnv();
    EXPECT_TRUE(ReadHarFile(Path(name).string(), har, console, msg, *env))
        << msg;
    EXPECT_EQ("", console.str());
    return har;
  }

  std::filesystem::path bin_;
  std::optional<TempDir> tmp_;  // removed with all it holds after each test
  std::filesystem::path dir_;
  const std::unique_ptr<Env> env_ = NewPosixEnv();
  int status_ = -1;
};

const THeadRecz* Find(const THarFile& har, std::string name) {
  name.resize(4, ' ');
  for (const auto& h : har.Headers) {
    if (h && h->Header == name) return h.get();
  }
  ADD_FAILURE() << "no header \"" << name << "\"";
  return nullptr;
}

std::vector<std::string> List(const StringVec* v) {
  if (v == nullptr) return {};
  return std::vector<std::string>(v->begin() + 1, v->end());
}

std::vector<std::string> StringsOf(const THeadRecz* h) {
  if (h == nullptr) return {};
  return List(ElementsOf(h->Strings));
}

// Values with header dimension 1 fastest, and the header's dimension sizes
// (dimension 1 first).
std::vector<float> Values(const THeadRecz* h) {
  if (h == nullptr || h->HeadMat.Data() == nullptr) return {};
  const float* p = h->HeadMat.Data();
  return std::vector<float>(p, p + h->HeadMat.NumElements());
}
std::vector<std::int32_t> Sizes(const THeadRecz* h) {
  if (h == nullptr) return {};
  std::vector<std::int32_t> s;
  for (int d = 1; d <= h->OrigNDim; ++d) s.push_back(h->Dims[DimSlot(d)]);
  return s;
}

void ExpectValues(const std::vector<float>& want,
                  const std::vector<float>& got) {
  ASSERT_EQ(want.size(), got.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_FLOAT_EQ(want[i], got[i]) << "cell " << i;
  }
}

// AGR of COM(10) split 40:35:25 under the split action: the worked example.
TEST_F(E2eTest, SplitIntoThreeWithWeights) {
  std::vector<float> val;  // over REG x COM: 10 * commodity + region
  for (int c = 1; c <= 10; ++c) {
    for (int r = 1; r <= 2; ++r) val.push_back(10.0f * c + r);
  }
  InputFile()
      .Set("COM", "Set COM commodities", kCom10)
      .Set("REG", "Set REG regions", kReg2)
      .Real("VAL", "value by region and commodity",
            {{"REG", kReg2}, {"COM", kCom10}}, val)
      .Real("POP", "population", {{"REG", kReg2}}, {3.5f, -1.25f})
      .Ints("YRS", "years", 2, 3)
      .Set("LONG", "long strings", {"AGR", "MIN"}, 13)
      .WriteTo(*env_, Path("base.har"));
  EXPECT_EQ(
      "Program Scindor:\n"
      "Logical file  1         base, input:         base.har, output:     "
      "base_out.har, action: S\n"
      "Splitting old element: AGR into 3 new elements: crops  livestock  "
      "othagr  \n"
      "\n"
      "\n" +
          kStars +
          "Processing Old file 1  base.har\n"
          "\n"
          "The following sets were found (size in brackets) on input file "
          "base.har\n"
          "             COM(10) at 1C header COM   commodities // Splitting: "
          "AGR\n"
          "              REG(2) at 1C header REG   regions\n"
          "Remapping set COM(10)\n"
          "   Created new set COM(12)\n"
          "   Created new Mapping MAPCOM from COM(12) to COM(10)\n"
          "\n"
          "*******  Beginning to write headers to new file base_out.har\n"
          "Default action for this file is SPLIT\n"
          "Writing expanded set 1C header COM  Set COM commodities\n"
          "    Copying original 1C header REG  Set REG regions\n"
          "       Writing split RE header VAL  value by region and commodity\n"
          "    Copying original RE header POP  population\n"
          "    Copying original 2I header YRS  years\n"
          "    Copying original 1C header LONG long strings\n"
          "Created aggregated file: base_out.har\n" +
          kFinished,
      Run("FILE: base S base.har base_out.har\n"
          "SPLIT: AGR crops 40 livestock 35 othagr 25\n"));
  EXPECT_EQ(0, status_);
  ExpectCheckPasses();

  std::unique_ptr<THarFile> har = ReadBack("base_out.har");
  ASSERT_NE(nullptr, har);
  ASSERT_EQ(6, har->NumHeaders());
  EXPECT_EQ(kCom12, StringsOf(Find(*har, "COM")));
  const THeadRecz* v = Find(*har, "VAL");
  ASSERT_NE(nullptr, v);
  EXPECT_EQ((std::vector<std::int32_t>{2, 12}), Sizes(v));
  EXPECT_EQ("COM", v->SetNames[DimSlot(2)]);
  EXPECT_EQ(kCom12, List(v->SetElements[DimSlot(2)].get()));
  EXPECT_EQ(kReg2, List(v->SetElements[DimSlot(1)].get()));
  EXPECT_EQ(12, v->REDetails.elno[2]);  // the record states the new size
  // AGR was 11 (NORTH) and 12 (SOUTH): 40 %, 35 % and 25 % of each.
  ExpectValues({4.4f, 4.8f, 3.85f, 4.2f, 2.75f, 3.0f, 21, 22, 31, 32, 41,  42,
                51,   52,   61,    62,   71,    72,   81, 82, 91, 92, 101, 102},
               Values(v));
  ExpectValues({3.5f, -1.25f}, Values(Find(*har, "POP")));
  const THeadRecz* yrs = Find(*har, "YRS");
  ASSERT_NE(nullptr, yrs);
  EXPECT_EQ((std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}), yrs->IntMat->data);
  EXPECT_EQ((std::vector<std::string>{"AGR", "MIN"}),
            StringsOf(Find(*har, "LONG")));
}

// Mostly zero headers come out sparse, however the input stored them.
// Stored full, they are written as they are split, then again sparse in
// their place once their count is known; the headers after them, and the
// end of the file, are as if they had been sparse from the start.  Stored
// sparse, their non-zero values are counted first, then split again and
// written.
TEST_F(E2eTest, MostlyZeroHeadersComeOutSparse) {
  std::vector<float> sparse_val(20, 0.0f);  // over REG x COM
  sparse_val[3] = 7.0f;                     // MIN, SOUTH
  std::vector<float> full_val;
  for (int i = 1; i <= 20; ++i) full_val.push_back(static_cast<float>(i));
  // 100: the input keeps full storage whatever its values.
  for (const std::int32_t input_threshold : {100, 60}) {
    SCOPED_TRACE(input_threshold);
    {
      WriteOptions options;
      options.sparse_threshold = input_threshold;
      InputFile()
          .Set("COM", "Set COM commodities", kCom10)
          .Set("REG", "Set REG regions", kReg2)
          .Real("ZMID", "mostly zero", {{"REG", kReg2}, {"COM", kCom10}},
                sparse_val)
          .Real("FULL", "no zeros", {{"REG", kReg2}, {"COM", kCom10}}, full_val)
          .Real("ZEND", "mostly zero, last", {{"REG", kReg2}, {"COM", kCom10}},
                sparse_val)
          .WriteTo(*env_, Path("base.har"), "today", options);
    }
    Run("FILE: base S base.har base_out.har\n"
        "SPLIT: AGR crops 40 livestock 35 othagr 25\n");
    ASSERT_EQ(0, status_);
    ExpectCheckPasses();
    std::unique_ptr<THarFile> har = ReadBack("base_out.har");
    ASSERT_NE(nullptr, har);
    std::vector<float> want_sparse(24, 0.0f);
    want_sparse[7] = 7.0f;
    for (const char* name : {"ZMID", "ZEND"}) {
      SCOPED_TRACE(name);
      const THeadRecz* h = Find(*har, name);
      ASSERT_NE(nullptr, h);
      EXPECT_EQ("SPSE", h->StorageMethod);
      ExpectValues(want_sparse, Values(h));
    }
    const THeadRecz* full = Find(*har, "FULL");
    ASSERT_NE(nullptr, full);
    EXPECT_EQ("FULL", full->StorageMethod);
    ExpectValues({0.4f, 0.8f, 0.35f, 0.7f, 0.25f, 0.5f, 3,  4,  5,  6,  7,  8,
                  9,    10,   11,    12,   13,    14,   15, 16, 17, 18, 19, 20},
                 Values(full));
  }
}

struct WeightCase {
  std::string name;
  std::string weights;      // on the SPLIT line
  std::vector<float> want;  // old values 8 (A) and 5 (B)
  std::string warning;      // the echo's warning line, if any
};

class WeightTest : public E2eTest,
                   public testing::WithParamInterface<WeightCase> {};

TEST_P(WeightTest, ShareOfEachNewCell) {
  const WeightCase& c = GetParam();
  InputFile()
      .Set("SEC", "Set SEC sectors", {"A", "B"})
      .Real("X", "values", {{"SEC", {"A", "B"}}}, {8, 5})
      .WriteTo(*env_, Path("in.har"));
  EXPECT_EQ(
      "Program Scindor:\n"
      "Logical file  1           in, input:           in.har, output:          "
      "out.har, action: S\n"
      "Splitting old element: A into 2 new elements: a1  a2  \n" +
          c.warning +
          "\n"
          "\n" +
          kStars +
          "Processing Old file 1  in.har\n"
          "\n"
          "The following sets were found (size in brackets) on input file "
          "in.har\n"
          "              SEC(2) at 1C header SEC   sectors // Splitting: A\n"
          "Remapping set SEC(2)\n"
          "   Created new set SEC(3)\n"
          "   Created new Mapping MAPSEC from SEC(3) to SEC(2)\n"
          "\n"
          "*******  Beginning to write headers to new file out.har\n"
          "Default action for this file is SPLIT\n"
          "Writing expanded set 1C header SEC  Set SEC sectors\n"
          "       Writing split RE header X    values\n"
          "Created aggregated file: out.har\n" +
          kFinished,
      Run("FILE: in S in.har out.har\nSPLIT: A " + c.weights + "\n"));
  EXPECT_EQ(0, status_);
  ExpectCheckPasses();
  std::unique_ptr<THarFile> har = ReadBack("out.har");
  ASSERT_NE(nullptr, har);
  const std::vector<float> got = Values(Find(*har, "X"));
  ExpectValues(c.want, got);
  if (got.size() == 3) {
    EXPECT_FLOAT_EQ(8.0f, got[0] + got[1]);
  }
}

const WeightCase kWeightCases[] = {
    {"TwoAndSix", "a1 2 a2 6", {2, 6, 5}, ""},  // 0.25 and 0.75
    // 1.5 and -0.5: allowed, since the total is above 0, but said.
    {"ThreeAndMinusOne",
     "a1 3 a2 -1",
     {12, -4, 5},
     "WARNING: negative weight in the split of A: a2 -1\n"},
    {"ZeroAndFour", "a1 0 a2 4.0", {0, 8, 5}, ""},
};

INSTANTIATE_TEST_SUITE_P(Weights, WeightTest, testing::ValuesIn(kWeightCases),
                         [](const testing::TestParamInfo<WeightCase>& info) {
                           return info.param.name;
                         });

// A matrix over SEC x SEC with A split 1:1 in both dimensions: a cell split
// in both gets a quarter, a cell split in one a half.
TEST_F(E2eTest, TwoSlotsOverOneSplitSet) {
  InputFile()
      .Set("SEC", "Set SEC sectors", {"A", "B"})
      // (A,A) 40, (B,A) 8, (A,B) 6, (B,B) 1, dimension 1 fastest.
      .Real("M", "flows", {{"SEC", {"A", "B"}}, {"SEC", {"A", "B"}}},
            {40, 8, 6, 1})
      .WriteTo(*env_, Path("in.har"));
  const std::string out =
      Run("FILE: in S in.har out.har\nSPLIT: A a1 1 a2 1\n");
  EXPECT_EQ(0, status_);
  ExpectCheckPasses();
  EXPECT_NE(std::string::npos,
            out.find("       Writing split RE header M    flows\n"));
  std::unique_ptr<THarFile> har = ReadBack("out.har");
  ASSERT_NE(nullptr, har);
  const THeadRecz* m = Find(*har, "M");
  EXPECT_EQ((std::vector<std::int32_t>{3, 3}), Sizes(m));
  // Rows a1, a2, B of columns a1, a2, B.
  ExpectValues({10, 10, 4, 10, 10, 4, 3, 3, 1}, Values(m));
}

// Two logical files read the same input: the second reuses the sets and
// the mapping of the first, and the override characters decide per header.
TEST_F(E2eTest, OverrideCharactersAndSharedMapping) {
  InputFile()
      .Set("SEC", "Set SEC sectors", {"A", "B"})
      .Real("P", "plain", {{"SEC", {"A", "B"}}}, {8, 5})
      .Real("Q", "always duplicated|", {{"SEC", {"A", "B"}}}, {8, 5})
      .Real("R", "always split@", {{"SEC", {"A", "B"}}}, {8, 5})
      .WriteTo(*env_, Path("in.har"));
  EXPECT_EQ(
      "Program Scindor:\n"
      "Logical file  1          one, input:           in.har, output:         "
      "out1.har, action: S\n"
      "Logical file  2          two, input:           in.har, output:         "
      "out2.har, action: D\n"
      "Splitting old element: A into 2 new elements: a1  a2  \n"
      "\n"
      "\n" +
          kStars +
          "Processing Old file 1  in.har\n"
          "\n"
          "The following sets were found (size in brackets) on input file "
          "in.har\n"
          "              SEC(2) at 1C header SEC   sectors // Splitting: A\n"
          "Remapping set SEC(2)\n"
          "   Created new set SEC(3)\n"
          "   Created new Mapping MAPSEC from SEC(3) to SEC(2)\n"
          "\n"
          "*******  Beginning to write headers to new file out1.har\n"
          "Default action for this file is SPLIT\n"
          "Writing expanded set 1C header SEC  Set SEC sectors\n"
          "       Writing split RE header P    plain\n"
          "Found over-ride character \"|\" at end of long name in header Q    "
          "-- so it will be duplicated\n"
          "  Writing duplicated RE header Q    always duplicated|\n"
          "       Writing split RE header R    always split@\n"
          "Created aggregated file: out1.har\n"
          "\n" +
          kStars +
          "Processing Old file 2  in.har\n"
          "\n"
          "No additional sets were recognized on input file in.har\n"
          "\n"
          "*******  Beginning to write headers to new file out2.har\n"
          "Default action for this file is DUPLICATE\n"
          "Writing expanded set 1C header SEC  Set SEC sectors\n"
          "  Writing duplicated RE header P    plain\n"
          "  Writing duplicated RE header Q    always duplicated|\n"
          "Found over-ride character \"@\" at end of long name in header R    "
          "-- so it will be split.\n"
          "       Writing split RE header R    always split@\n"
          "Created aggregated file: out2.har\n" +
          kFinished,
      Run("FILE: one S in.har out1.har\n"
          "FILE: two D in.har out2.har\n"
          "SPLIT: A a1 1 a2 3\n"));
  EXPECT_EQ(0, status_);
  ExpectCheckPasses();
  const std::vector<float> split = {2, 6, 5};
  const std::vector<float> dup = {8, 8, 5};
  std::unique_ptr<THarFile> one = ReadBack("out1.har");
  std::unique_ptr<THarFile> two = ReadBack("out2.har");
  ASSERT_NE(nullptr, one);
  ASSERT_NE(nullptr, two);
  ExpectValues(split, Values(Find(*one, "P")));
  ExpectValues(dup, Values(Find(*one, "Q")));
  ExpectValues(split, Values(Find(*one, "R")));
  ExpectValues(dup, Values(Find(*two, "P")));
  ExpectValues(dup, Values(Find(*two, "Q")));
  ExpectValues(split, Values(Find(*two, "R")));
  EXPECT_EQ("always duplicated|", Find(*one, "Q")->LongName);
}

// The second file declares COM(10) again and a new set: only the new set is
// listed ("additional"), and its headers over COM(10) are expanded with the
// mapping made for the first file.
TEST_F(E2eTest, SecondFileUsesTheFirstFilesMapping) {
  InputFile()
      .Set("COM", "Set COM commodities", kCom10)
      .WriteTo(*env_, Path("a.har"));
  std::vector<float> price = {100, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  std::vector<float> margin;  // MAR x COM
  for (int c = 1; c <= 10; ++c) {
    margin.push_back(static_cast<float>(c));
    margin.push_back(static_cast<float>(-c));
  }
  InputFile()
      .Set("MAR", "Set MAR margins", {"TRADE", "TRANS"})
      // COM comes only from the set details of these headers.
      .Real("PRIC", "prices", {{"com", kCom10}}, price)
      .Real("MRGN", "margins", {{"MAR", {"TRADE", "TRANS"}}, {"COM", kCom10}},
            margin)
      .WriteTo(*env_, Path("b.har"));
  EXPECT_EQ(
      "Program Scindor:\n"
      "Logical file  1            a, input:            a.har, output:        "
      "a_out.har, action: S\n"
      "Logical file  2            b, input:            b.har, output:        "
      "b_out.har, action: D\n"
      "Splitting old element: AGR into 3 new elements: crops  livestock  "
      "othagr  \n"
      "\n"
      "\n" +
          kStars +
          "Processing Old file 1  a.har\n"
          "\n"
          "The following sets were found (size in brackets) on input file "
          "a.har\n"
          "             COM(10) at 1C header COM   commodities // Splitting: "
          "AGR\n"
          "Remapping set COM(10)\n"
          "   Created new set COM(12)\n"
          "   Created new Mapping MAPCOM from COM(12) to COM(10)\n"
          "\n"
          "*******  Beginning to write headers to new file a_out.har\n"
          "Default action for this file is SPLIT\n"
          "Writing expanded set 1C header COM  Set COM commodities\n"
          "Created aggregated file: a_out.har\n"
          "\n" +
          kStars +
          "Processing Old file 2  b.har\n"
          "\n"
          "The following additional sets were found (size in brackets) on "
          "input file b.har\n"
          "              MAR(2) at 1C header MAR   margins\n"
          "\n"
          "*******  Beginning to write headers to new file b_out.har\n"
          "Default action for this file is DUPLICATE\n"
          "    Copying original 1C header MAR  Set MAR margins\n"
          "  Writing duplicated RE header PRIC prices\n"
          "  Writing duplicated RE header MRGN margins\n"
          "Created aggregated file: b_out.har\n" +
          kFinished,
      Run("FILE: a S a.har a_out.har\n"
          "FILE: b D b.har b_out.har\n"
          "SPLIT: AGR crops 40 livestock 35 othagr 25\n"));
  EXPECT_EQ(0, status_);
  ExpectCheckPasses();
  std::unique_ptr<THarFile> har = ReadBack("b_out.har");
  ASSERT_NE(nullptr, har);
  const THeadRecz* pric = Find(*har, "PRIC");
  EXPECT_EQ("com", pric->SetNames[DimSlot(1)]);
  EXPECT_EQ(kCom12, List(pric->SetElements[DimSlot(1)].get()));
  ExpectValues({100, 100, 100, 2, 3, 4, 5, 6, 7, 8, 9, 10}, Values(pric));
  const THeadRecz* mrgn = Find(*har, "MRGN");
  EXPECT_EQ((std::vector<std::int32_t>{2, 12}), Sizes(mrgn));
  ExpectValues({1, -1, 1, -1, 1, -1, 2, -2, 3, -3, 4,  -4,
                5, -5, 6, -6, 7, -7, 8, -8, 9, -9, 10, -10},
               Values(mrgn));
}

// A set holding an old element and one of its new elements is not split:
// it is copied whole, its string header as well as the headers over it, so
// that the output's set still matches its arrays; the closing warning says
// that nothing was split for the element.
TEST_F(E2eTest, SetHoldingANewElementIsNotSplit) {
  InputFile()
      .Set("MIX", "Set MIX mixed", {"AGR", "crops", "OTH"})
      .Real("V", "values", {{"MIX", {"AGR", "crops", "OTH"}}}, {1, 2, 3})
      .WriteTo(*env_, Path("in.har"));
  EXPECT_EQ(
      "Program Scindor:\n"
      "Logical file  1           in, input:           in.har, output:          "
      "out.har, action: S\n"
      "Splitting old element: agr into 2 new elements: Crops  beasts  \n"
      "\n"
      "\n" +
          kStars +
          "Processing Old file 1  in.har\n"
          "\n"
          "The following sets were found (size in brackets) on input file "
          "in.har\n"
          "              MIX(3) at 1C header MIX   mixed\n"
          "WARNING: this set contains old element \"agr\", but cannot be split "
          "since\n"
          "new replacement element \"Crops\" is already a member of the "
          "original set MIX(3).\n"
          "so MIX(3) is copied whole: its strings and every array over it are "
          "unchanged.\n"
          "\n"
          "\n"
          "*******  Beginning to write headers to new file out.har\n"
          "Default action for this file is SPLIT\n"
          "    Copying original 1C header MIX  Set MIX mixed\n"
          "    Copying original RE header V    values\n"
          "Created aggregated file: out.har\n"
          "WARNING: old element agr is only in sets that could not be split; "
          "nothing was split for it\n" +
          kFinished,
      Run("FILE: in S in.har out.har\nSPLIT: agr Crops 1 beasts 1\n"));
  EXPECT_EQ(0, status_);
  ExpectCheckPasses();
  std::unique_ptr<THarFile> har = ReadBack("out.har");
  ASSERT_NE(nullptr, har);
  EXPECT_EQ((std::vector<std::string>{"AGR", "crops", "OTH"}),
            StringsOf(Find(*har, "MIX")));
  ExpectValues({1, 2, 3}, Values(Find(*har, "V")));
  EXPECT_EQ((std::vector<std::int32_t>{3}), Sizes(Find(*har, "V")));
}

// The file already declares COM with the expanded size: the expanded set is
// named COM1, while the header keeps its own set name.
TEST_F(E2eTest, ExpandedSetGetsANumberedName) {
  InputFile()
      .Set("COM", "Set COM commodities", {"AGR", "IND"})
      .Set("COM3", "Set COM other commodities", {"X", "Y", "Z"})
      .Real("V", "values", {{"COM", {"AGR", "IND"}}}, {10, 7})
      .Real("W", "other", {{"COM", {"X", "Y", "Z"}}}, {1, 2, 3})
      .WriteTo(*env_, Path("in.har"));
  EXPECT_EQ(
      "Program Scindor:\n"
      "Logical file  1           in, input:           in.har, output:          "
      "out.har, action: S\n"
      "Splitting old element: AGR into 2 new elements: a1  a2  \n"
      "\n"
      "\n" +
          kStars +
          "Processing Old file 1  in.har\n"
          "\n"
          "The following sets were found (size in brackets) on input file "
          "in.har\n"
          "              COM(2) at 1C header COM   commodities // Splitting: "
          "AGR\n"
          "              COM(3) at 1C header COM3  other commodities\n"
          "Remapping set COM(2)\n"
          "   Created new set COM1(3)\n"
          "   Created new Mapping MAPCOM from COM1(3) to COM(2)\n"
          "\n"
          "*******  Beginning to write headers to new file out.har\n"
          "Default action for this file is SPLIT\n"
          "Writing expanded set 1C header COM  Set COM commodities\n"
          "    Copying original 1C header COM3 Set COM other commodities\n"
          "       Writing split RE header V    values\n"
          "    Copying original RE header W    other\n"
          "Created aggregated file: out.har\n" +
          kFinished,
      Run("FILE: in S in.har out.har\nSPLIT: AGR a1 1 a2 4\n"));
  EXPECT_EQ(0, status_);
  ExpectCheckPasses();
  std::unique_ptr<THarFile> har = ReadBack("out.har");
  ASSERT_NE(nullptr, har);
  const THeadRecz* v = Find(*har, "V");
  EXPECT_EQ("COM", v->SetNames[DimSlot(1)]);
  EXPECT_EQ((std::vector<std::string>{"a1", "a2", "IND"}),
            List(v->SetElements[DimSlot(1)].get()));
  ExpectValues({2, 8, 7}, Values(v));
  ExpectValues({1, 2, 3}, Values(Find(*har, "W")));
}

// FILE lines and no SPLIT line: every header is copied as it was.
TEST_F(E2eTest, CopyRunWithoutSplits) {
  HarMaker input = InputFile();
  input.Set("COM", "Set COM commodities", kCom10)
      .Real("V", "values", {{"COM", kCom10}}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10})
      .Ints("I", "ints", 3, 2);
  input.WriteTo(*env_, Path("in.har"));
  EXPECT_EQ(
      "Program Scindor:\n"
      "Logical file  1           in, input:           in.har, output:          "
      "out.har, action: D\n"
      "\n"
      "\n" +
          kStars +
          "Processing Old file 1  in.har\n"
          "\n"
          "The following sets were found (size in brackets) on input file "
          "in.har\n"
          "             COM(10) at 1C header COM   commodities\n"
          "\n"
          "*******  Beginning to write headers to new file out.har\n"
          "Default action for this file is DUPLICATE\n"
          "    Copying original 1C header COM  Set COM commodities\n"
          "    Copying original RE header V    values\n"
          "    Copying original 2I header I    ints\n"
          "Created aggregated file: out.har\n" +
          kFinished,
      Run("FILE: in d in.har out.har\n"));
  EXPECT_EQ(0, status_);
  ExpectCheckPasses();
  std::unique_ptr<THarFile> in = ReadBack("in.har");
  std::unique_ptr<THarFile> out = ReadBack("out.har");
  ASSERT_NE(nullptr, in);
  ASSERT_NE(nullptr, out);
  EXPECT_EQ("", DiffHarFiles(*in, *out));
  EXPECT_EQ("Scindor", (*out->ProgramHeader->Strings)[1]);
}

// A double-precision header stops the run before its output is written; the
// output of the logical file before it stays.
TEST_F(E2eTest, DoublePrecisionHeaderStopsTheRun) {
  InputFile()
      .Set("SEC", "Set SEC sectors", {"A", "B"})
      .WriteTo(*env_, Path("a.har"));
  DetailsSpec details;
  details.coef = "D";
  details.sets = {"SEC"};
  details.statuses = "k";
  details.sizes = {2};
  details.lists = {{"A", "B"}};
  const Bytes bytes = HarBuilder(true)
                          .HeaderFull("DBLE", "DE", "doubles",
                                      {2, 1, 1, 1, 1, 1, 1}, {1, 2}, &details)
                          .bytes();
  {
    std::ofstream f(Path("b.har"), std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  }
  const std::string out =
      Run("FILE: a S a.har a_out.har\n"
          "FILE: b S b.har b_out.har\n"
          "SPLIT: A a1 1 a2 1\n");
  EXPECT_EQ(1, status_);
  const std::string tail =
      "*******  Beginning to write headers to new file b_out.har\n"
      "Default action for this file is SPLIT\n"
      "\n" +
      FatalText("Expected RE header [SetUpMapsAndDims2]");
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(tail, out.substr(out.size() - tail.size()));
  EXPECT_TRUE(std::filesystem::exists(Path("a_out.har")));
  EXPECT_FALSE(std::filesystem::exists(Path("b_out.har")));
}

TEST_F(E2eTest, InputThatIsNotAHeaderArrayFile) {
  {
    std::ofstream f(Path("bad.har"), std::ios::binary);
    f << "this is text, not records\n";
  }
  EXPECT_EQ(
      "Program Scindor:\n"
      "Logical file  1          bad, input:          bad.har, output:          "
      "out.har, action: S\n"
      "\n"
      "\n" +
          kStars +
          FatalText("OLD Input file \"bad.har\" is not a Header Array file."),
      Run("FILE: bad S bad.har out.har\n"));
  EXPECT_EQ(1, status_);
  EXPECT_FALSE(std::filesystem::exists(Path("out.har")));
}

// The output with its creation date ("dd/mm/yyyy hh:mm:ss", the only text
// that differs between two runs of one job) blanked.
std::string MaskDates(std::string bytes) {
  static const std::regex date(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)");
  return std::regex_replace(bytes, date, "DATE");
}

// Two runs writing one output at the same time: each writes a file of its
// own beside it and renames it over the output when complete, so both
// succeed, the output is one run's whole file, and no temporary file stays.
TEST_F(E2eTest, RunsWritingOneOutputAtOnceLeaveOneRunsFile) {
  // Large enough (8 MB of output) that the two writes overlap.
  const std::vector<std::string> cells = [] {
    std::vector<std::string> v;
    for (int i = 1; i <= 500; ++i) v.push_back("C" + std::to_string(i));
    return v;
  }();
  std::vector<float> values(2 * cells.size() * 2000);
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = static_cast<float>(i % 977) + 0.25f;
  }
  std::vector<std::string> years;
  for (int i = 1; i <= 2000; ++i) years.push_back("Y" + std::to_string(i));
  InputFile()
      .Set("COM", "Set COM commodities", {"AGR", "MIN"})
      .Real("BIG", "large",
            {{"COM", {"AGR", "MIN"}}, {"CELL", cells}, {"YEAR", years}}, values)
      .WriteTo(*env_, Path("in.har"));
  WriteAll(Path("a.txt"),
           "FILE: base S in.har out.har\nSPLIT: AGR crops 1 livestock 3\n");
  WriteAll(Path("b.txt"),
           "FILE: base S in.har out.har\nSPLIT: AGR crops 3 livestock 1\n");
  // Each job alone gives the output it must leave when they race.
  std::set<std::string> alone;
  for (const char* job : {"a.txt", "b.txt"}) {
    ASSERT_EQ(0, RunProgramIn(dir_, bin_, job).status);
    alone.insert(MaskDates(ReadAll(Path("out.har"))));
  }
  ASSERT_EQ(2u, alone.size());

  const std::string both =
      "'" + bin_.string() + "' a.txt >a.log 2>&1 & a=$!; '" + bin_.string() +
      "' b.txt >b.log 2>&1 & b=$!; wait $a; sa=$?; wait $b; "
      "echo $sa $? >both.txt";
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(
        0,
        std::system(("cd '" + dir_.string() + "' || exit 1; " + both).c_str()));
    EXPECT_EQ("0 0\n", ReadAll(Path("both.txt")))
        << ReadAll(Path("a.log")) << ReadAll(Path("b.log"));
    EXPECT_EQ(1u, alone.count(MaskDates(ReadAll(Path("out.har")))));
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      EXPECT_EQ(std::string::npos, e.path().filename().string().find(".tmp"))
          << e.path();
    }
  }
}

// ---- Split shares that vary by region (SHARES lines) --------------------

// AGR split by shares per region in a COM x REG header; a header without
// REG keeps the SPLIT line's weights.  The CSV lists its columns in its own
// order and its keys in any case.
TEST_F(E2eTest, SharesByRegionSplitEachRegionByItsRow) {
  std::vector<float> val;  // over REG x COM: 10 * commodity + region
  for (int c = 1; c <= 10; ++c) {
    for (int r = 1; r <= 2; ++r) val.push_back(10.0f * c + r);
  }
  InputFile()
      .Set("COM", "Set COM commodities", kCom10)
      .Set("REG", "Set REG regions", kReg2)
      .Real("VAL", "value by region and commodity",
            {{"REG", kReg2}, {"COM", kCom10}}, val)
      .Real("EXP", "exports", {{"COM", kCom10}},
            {10, 2, 3, 4, 5, 6, 7, 8, 9, 10})
      .WriteTo(*env_, Path("base.har"));
  WriteAll(Path("agr.csv"),
           "\xEF\xBB\xBFREG,othagr,crops,livestock\r\n"
           "north,10,60,30\r\n"
           "\r\n"
           "\"SOUTH\", 10 ,20,70\r\n");
  EXPECT_EQ(
      "Program Scindor:\n"
      "Logical file  1         base, input:         base.har, output:     "
      "base_out.har, action: S\n"
      "Splitting old element: AGR into 3 new elements: crops  livestock  "
      "othagr  \n"
      "Splitting shares of AGR read from agr.csv: 2 rows by REG\n"
      "\n"
      "\n" +
          kStars +
          "Processing Old file 1  base.har\n"
          "\n"
          "The following sets were found (size in brackets) on input file "
          "base.har\n"
          "             COM(10) at 1C header COM   commodities // Splitting: "
          "AGR\n"
          "              REG(2) at 1C header REG   regions\n"
          "Remapping set COM(10)\n"
          "   Created new set COM(12)\n"
          "   Created new Mapping MAPCOM from COM(12) to COM(10)\n"
          "\n"
          "*******  Beginning to write headers to new file base_out.har\n"
          "Default action for this file is SPLIT\n"
          "Writing expanded set 1C header COM  Set COM commodities\n"
          "    Copying original 1C header REG  Set REG regions\n"
          "       Writing split RE header VAL  value by region and commodity\n"
          "    with shares of AGR by REG\n"
          "       Writing split RE header EXP  exports\n"
          "Created aggregated file: base_out.har\n" +
          kFinished,
      Run("FILE: base S base.har base_out.har\n"
          "SPLIT: AGR crops 40 livestock 35 othagr 25\n"
          "SHARES: agr agr.csv\n"));
  EXPECT_EQ(0, status_);
  ExpectCheckPasses();
  std::unique_ptr<THarFile> har = ReadBack("base_out.har");
  ASSERT_NE(nullptr, har);
  // AGR was 11 (NORTH, 60:30:10) and 12 (SOUTH, 20:70:10).
  ExpectValues({6.6f, 2.4f, 3.3f, 8.4f, 1.1f, 1.2f, 21, 22, 31, 32, 41,  42,
                51,   52,   61,   62,   71,   72,   81, 82, 91, 92, 101, 102},
               Values(Find(*har, "VAL")));
  ExpectValues({4, 3.5f, 2.5f, 2, 3, 4, 5, 6, 7, 8, 9, 10},
               Values(Find(*har, "EXP")));
}

// A header over SEC x SEC x REG split in both SEC dimensions takes, in each
// region, the product of the two shares of that region's row.
TEST_F(E2eTest, SharesInTwoDimensionsMultiply) {
  const std::vector<std::string> sec = {"A", "B"};
  const std::vector<std::string> reg = {"R1", "R2"};
  InputFile()
      .Set("SEC", "Set SEC sectors", sec)
      .Set("REG", "Set REG regions", reg)
      // Per region (A,A), (B,A), (A,B), (B,B), dimension 1 fastest.
      .Real("M", "flows", {{"SEC", sec}, {"SEC", sec}, {"REG", reg}},
            {16, 8, 4, 1, 32, 8, 4, 2})
      .WriteTo(*env_, Path("in.har"));
  WriteAll(Path("a.csv"), "REG,a1,a2\nR1,1,3\nR2,1,1\n");
  const std::string out =
      Run("FILE: in S in.har out.har\nSPLIT: A a1 1 a2 1\nSHARES: A a.csv\n");
  EXPECT_EQ(0, status_) << out;
  ExpectCheckPasses();
  EXPECT_NE(std::string::npos,
            out.find("       Writing split RE header M    "
                     "flows\n    with shares of A by REG\n"));
  std::unique_ptr<THarFile> har = ReadBack("out.har");
  ASSERT_NE(nullptr, har);
  // Rows a1, a2, B of columns a1, a2, B; R1 shares 1:3, R2 1:1.
  ExpectValues({1, 3, 2, 3, 9, 6, 1, 3, 1, 8, 8, 4, 8, 8, 4, 2, 2, 2},
               Values(Find(*har, "M")));
}

// Shares keyed by two sets: each row names a region and an activity.
TEST_F(E2eTest, SharesByTwoKeySets) {
  const std::vector<std::string> sec = {"A", "B"};
  const std::vector<std::string> reg = {"R1", "R2"};
  const std::vector<std::string> act = {"P", "Q"};
  InputFile()
      .Set("SEC", "Set SEC sectors", sec)
      .Real("X", "by sector, region and activity",
            {{"SEC", sec}, {"REG", reg}, {"ACT", act}},
            {8, 1, 8, 2, 8, 3, 8, 4})
      .WriteTo(*env_, Path("in.har"));
  WriteAll(Path("a.csv"),
           "REG,ACT,a1,a2\nR1,P,1,1\nR2,Q,0,1\nR1,Q,1,3\nR2,P,3,1\n");
  const std::string out =
      Run("FILE: in S in.har out.har\nSPLIT: A a1 1 a2 1\nSHARES: A a.csv\n");
  EXPECT_EQ(0, status_) << out;
  ExpectCheckPasses();
  EXPECT_NE(std::string::npos,
            out.find("Splitting shares of A read from a.csv: 4 rows by "
                     "REG*ACT\n"));
  EXPECT_NE(std::string::npos, out.find("    with shares of A by REG*ACT\n"));
  std::unique_ptr<THarFile> har = ReadBack("out.har");
  ASSERT_NE(nullptr, har);
  // (R1,P) 1:1, (R2,P) 3:1, (R1,Q) 1:3, (R2,Q) 0:1.
  ExpectValues({4, 4, 1, 6, 2, 2, 2, 6, 3, 0, 8, 4}, Values(Find(*har, "X")));
}

// Shares act only where a header is split: the duplicate action and the
// "|" override leave them aside, the "@" override uses them.
TEST_F(E2eTest, SharesFollowTheActionOfEachHeader) {
  const std::vector<std::string> sec = {"A", "B"};
  const std::vector<std::string> reg = {"R1", "R2"};
  InputFile()
      .Set("SEC", "Set SEC sectors", sec)
      .Real("P", "plain", {{"SEC", sec}, {"REG", reg}}, {8, 5, 4, 6})
      .Real("Q", "always duplicated|", {{"SEC", sec}, {"REG", reg}},
            {8, 5, 4, 6})
      .Real("R", "always split@", {{"SEC", sec}, {"REG", reg}}, {8, 5, 4, 6})
      .WriteTo(*env_, Path("in.har"));
  WriteAll(Path("a.csv"), "REG,a1,a2\nR1,1,3\nR2,1,1\n");
  const std::string out =
      Run("FILE: one S in.har out1.har\nFILE: two D in.har out2.har\n"
          "SPLIT: A a1 1 a2 1\nSHARES: A a.csv\n");
  EXPECT_EQ(0, status_) << out;
  ExpectCheckPasses();
  const std::string shares_line = "    with shares of A by REG\n";
  for (const char* split :
       {"header P    plain\n", "header R    always split@\n"}) {
    EXPECT_NE(std::string::npos, out.find(split + shares_line)) << split;
  }
  EXPECT_EQ(std::string::npos,
            out.find("header Q    always duplicated|\n" + shares_line));
  EXPECT_EQ(std::string::npos, out.find("header P    plain\n" + shares_line,
                                        out.find("new file out2.har")));
  const std::vector<float> shared = {2, 6, 5, 2, 2, 6};
  const std::vector<float> duplicated = {8, 8, 5, 4, 4, 6};
  std::unique_ptr<THarFile> one = ReadBack("out1.har");
  std::unique_ptr<THarFile> two = ReadBack("out2.har");
  ASSERT_NE(nullptr, one);
  ASSERT_NE(nullptr, two);
  ExpectValues(shared, Values(Find(*one, "P")));
  ExpectValues(duplicated, Values(Find(*one, "Q")));
  ExpectValues(shared, Values(Find(*one, "R")));
  ExpectValues(duplicated, Values(Find(*two, "P")));
  ExpectValues(duplicated, Values(Find(*two, "Q")));
  ExpectValues(shared, Values(Find(*two, "R")));
}

// Rows that do not fit a header's key dimension, or a key set that is the
// dimension the shares split, stop the run before the output is written: an
// existing output stays as it was.
TEST_F(E2eTest, SharesThatDoNotFitStopTheRun) {
  const std::vector<std::string> sec = {"A", "B"};
  const std::vector<std::string> reg = {"R1", "R2"};
  InputFile()
      .Set("SEC", "Set SEC sectors", sec)
      .Real("P", "plain", {{"SEC", sec}, {"REG", reg}}, {8, 5, 4, 6})
      .WriteTo(*env_, Path("in.har"));
  struct Case {
    const char* name;
    const char* csv;
    std::string want;
  };
  const Case cases[] = {
      {"a missing row", "REG,a1,a2\nR1,1,3\n",
       "Header P: the shares of A have no row for REG element R2"},
      {"an extra row", "REG,a1,a2\nR1,1,3\nR2,1,1\nR3,1,1\n",
       "Header P: the shares of A have a row for REG element R3, which its "
       "dimension over REG lacks"},
      {"the split dimension as key", "SEC,a1,a2\nA,1,3\nB,1,1\n",
       "Header P: key set SEC of the shares of A is the dimension they split"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(Path("a.csv"), c.csv);
    WriteAll(Path("out.har"), "what was there");
    const std::string out =
        Run("FILE: in S in.har out.har\nSPLIT: A a1 1 a2 1\nSHARES: A a.csv\n");
    EXPECT_EQ(1, status_);
    EXPECT_NE(std::string::npos, out.find("FATAL ERROR: " + c.want + "\n"))
        << out;
    EXPECT_EQ("what was there", ReadAll(Path("out.har")));
  }
}

// Shares that no split header can use change nothing but the echo and a
// warning at the end: the output is byte for byte that of the job without
// them.
TEST_F(E2eTest, UnusedSharesAreWarnedOfAndChangeNothing) {
  InputFile()
      .Set("SEC", "Set SEC sectors", {"A", "B"})
      .Real("X", "values", {{"SEC", {"A", "B"}}}, {8, 5})
      .WriteTo(*env_, Path("in.har"));
  WriteAll(Path("a.csv"), "REG,a1,a2\nR1,1,3\n");
  const std::string job = "FILE: in S in.har out.har\nSPLIT: A a1 1 a2 3\n";
  const std::string plain = Run(job);
  ASSERT_EQ(0, status_);
  const std::string plain_bytes = MaskDates(ReadAll(Path("out.har")));
  std::string want = plain;
  const std::string echo = "a1  a2  \n";
  want.insert(want.find(echo) + echo.size(),
              "Splitting shares of A read from a.csv: 1 rows by REG\n");
  want.insert(want.find(kFinished),
              "WARNING: shares of A were never used: no split header has a "
              "dimension over REG\n");
  EXPECT_EQ(want, Run(job + "SHARES: A a.csv\n"));
  EXPECT_EQ(0, status_);
  EXPECT_EQ(plain_bytes, MaskDates(ReadAll(Path("out.har"))));
}

// An old element found in no set of any input file split nothing: the run
// still ends well, but says so for each such element, in SPLIT order, just
// before it finishes.  An element found in any file gets no warning.
struct NoOpCase {
  std::string name;
  std::string job;
  std::vector<std::string> warned;  // old elements, in the order warned
};

TEST_F(E2eTest, OldElementFoundInNoSetIsWarnedOf) {
  InputFile()
      .Set("SEC", "Set SEC sectors", {"A", "B"})
      .Real("X", "values", {{"SEC", {"A", "B"}}}, {8, 5})
      .WriteTo(*env_, Path("one.har"));
  InputFile()
      .Set("REG", "Set REG regions", {"R1", "R2"})
      .Real("Y", "values", {{"REG", {"R1", "R2"}}}, {2, 3})
      .WriteTo(*env_, Path("two.har"));
  const NoOpCase cases[] = {
      {"Typo",
       "FILE: one S one.har out1.har\nSPLIT: AGRI a1 1 a2 3\n",
       {"AGRI"}},
      {"SplitOrder",
       "FILE: one S one.har out1.har\nSPLIT: Z z1 1 z2 1\n"
       "SPLIT: a a1 1 a2 3\nSPLIT: Y y1 1 y2 1\n",
       {"Z", "Y"}},
      // Found in the second file only, in any case.
      {"FoundInAnyFile",
       "FILE: one S one.har out1.har\nFILE: two S two.har out2.har\n"
       "SPLIT: r2 p 1 q 1\nSPLIT: B b1 1 b2 1\n",
       {}},
  };
  for (const NoOpCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = Run(c.job);
    EXPECT_EQ(0, status_) << out;
    std::string want;
    for (const std::string& e : c.warned) {
      want += "WARNING: old element " + e +
              " was found in no set of any input file; nothing was split "
              "for it\n";
    }
    want += kFinished;
    ASSERT_GE(out.size(), want.size());
    EXPECT_EQ(want, out.substr(out.size() - want.size()));
    // Nowhere else.
    std::size_t warnings = 0;
    for (std::size_t at = out.find("WARNING: old element");
         at != std::string::npos;
         at = out.find("WARNING: old element", at + 1)) {
      ++warnings;
    }
    EXPECT_EQ(c.warned.size(), warnings);
  }
}

// Two FILE lines writing one file stop the run at the second, before any
// file is read: the same path written two ways, or a second name of one
// existing file.
TEST_F(E2eTest, SameOutputTwiceStopsTheRun) {
  InputFile()
      .Set("SEC", "Set SEC sectors", {"A", "B"})
      .WriteTo(*env_, Path("in.har"));
  WriteAll(Path("same.har"), "an earlier output");
  std::filesystem::create_symlink("same.har", Path("soft.har"));
  std::filesystem::create_hard_link(Path("same.har"), Path("hard.har"));
  for (const std::string second :
       {"same.har", "./x/../same.har", "soft.har", "hard.har"}) {
    SCOPED_TRACE(second);
    EXPECT_EQ(
        "Program Scindor:\n"
        "Logical file  1            a, input:           in.har, "
        "output:         same.har, action: S\n" +
            AtLineText("Output file \"" + second +
                           "\" is the same file as output \"same.har\" "
                           "of line 1",
                       2),
        Run("FILE: a S in.har same.har\nFILE: b D in.har " + second + "\n"));
    EXPECT_EQ(1, status_);
    EXPECT_EQ("an earlier output", ReadAll(Path("same.har")));
  }
  // An output over its own input is written safely, so it is allowed.
  const std::string out =
      Run("FILE: a S in.har in.har\nFILE: b D same.har other.har\n");
  EXPECT_EQ(1, status_);  // same.har is no Header Array file
  EXPECT_NE(std::string::npos, out.find("Created aggregated file: in.har\n"));
}

// No output may replace a file the job reads: a shares file, the input of
// another FILE line or the instruction file itself.  The run stops at the
// FILE line before any file is read, and the user's file is kept.
TEST_F(E2eTest, OutputOverAFileTheJobReadsStopsTheRun) {
  InputFile()
      .Set("REG", "Set REG regions", {"EU", "USA"})
      .Set("COM", "Set COM commodities", {"AGR", "MIN"})
      .Real("V", "values", {{"COM", {"AGR", "MIN"}}}, {1, 2})
      .WriteTo(*env_, Path("base.har"));
  const std::string shares = "REG,crops,livestock\nEU,1,2\nUSA,3,4\n";
  WriteAll(Path("agr_shares.csv"), shares);
  const std::string prices = ReadAll(Path("base.har"));
  WriteAll(Path("prices.har"), prices);
  struct Case {
    std::string name;
    std::string job;
    std::string error;  // at line 1
  };
  const Case cases[] = {
      {"SharesFile",
       "FILE: base S base.har agr_shares.csv\n"
       "SPLIT: AGR crops 1 livestock 1\nSHARES: AGR agr_shares.csv\n",
       "Output file \"agr_shares.csv\" is the same file as shares file "
       "\"agr_shares.csv\" of line 3"},
      {"InputOfAnotherLine",
       "FILE: a S base.har prices.har\nFILE: b D prices.har p2.har\n",
       "Output file \"prices.har\" is the same file as input \"prices.har\" "
       "of line 2"},
      {"InstructionFile", "FILE: a S base.har jobs.txt\n",
       "Output file \"jobs.txt\" is the same file as the instruction file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = Run(c.job);
    EXPECT_EQ(1, status_);
    const std::string tail = AtLineText(c.error, 1);
    ASSERT_GE(out.size(), tail.size()) << out;
    EXPECT_EQ(tail, out.substr(out.size() - tail.size()));
    EXPECT_EQ(std::string::npos, out.find(kStars)) << "a file was read";
    EXPECT_EQ(shares, ReadAll(Path("agr_shares.csv")));
    EXPECT_EQ(prices, ReadAll(Path("prices.har")));
    EXPECT_EQ(c.job, ReadAll(Path("jobs.txt")));
    EXPECT_FALSE(std::filesystem::exists(Path("p2.har")));
  }
}

// Two sets with one name and size but other elements are two sets: the
// second is never expanded through the first's mapping (which would
// relabel its elements and split its values); the run stops naming both
// headers and the set, and writes nothing.
TEST_F(E2eTest, SetOfOneNameAndSizeWithOtherElementsStopsTheRun) {
  InputFile()
      .Real("AAA", "first", {{"REG", {"a", "b"}}}, {1, 2})
      .Real("BBB", "second", {{"REG", {"c", "d"}}}, {3, 4})
      .WriteTo(*env_, Path("in.har"));
  const std::string out =
      Run("FILE: in S in.har out.har\nSPLIT: a a1 1 a2 1\n");
  EXPECT_EQ(1, status_);
  const std::string tail =
      "\n" + FatalText(
                 "Set REG(2) of header BBB is not set REG(2) of header "
                 "AAA: its element 1 is \"c\", not \"a\""
                 "[AddToSetStore][StoreHeaderSets][StoreHARFileSets]");
  ASSERT_GE(out.size(), tail.size()) << out;
  EXPECT_EQ(tail, out.substr(out.size() - tail.size()));
  EXPECT_FALSE(std::filesystem::exists(Path("out.har")));

  // The same elements in another case are the same set.
  InputFile()
      .Real("AAA", "first", {{"REG", {"a", "b"}}}, {1, 2})
      .Real("BBB", "second", {{"REG", {"A", "B"}}}, {3, 4})
      .WriteTo(*env_, Path("in.har"));
  Run("FILE: in S in.har out.har\nSPLIT: a a1 1 a2 1\n");
  EXPECT_EQ(0, status_);
  ExpectCheckPasses();
}

// A missing or read-only folder of any output stops the run before the
// first input is read: nothing is written, not even the first output.
TEST_F(E2eTest, OutputFolderThatCannotBeWrittenStopsTheRunFirst) {
  InputFile()
      .Set("SEC", "Set SEC sectors", {"A", "B"})
      .WriteTo(*env_, Path("in.har"));
  std::filesystem::create_directories(Path("locked"));
  std::filesystem::permissions(
      Path("locked"),
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  const bool can_lock = ::access(Path("locked").c_str(), W_OK) != 0;
  struct Case {
    std::string folder;
    std::string reason;
  };
  std::vector<Case> cases = {{"missing", "does not exist"},
                             {"in.har", "is not a folder"}};
  if (can_lock) cases.push_back({"locked", "is not writable"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string out =
        Run("FILE: a D in.har first.har\nFILE: b D in.har " + c.folder +
            "/second.har\n");
    EXPECT_EQ(1, status_);
    const std::string tail =
        AtLineText("Cannot write output file \"" + c.folder +
                       "/second.har\": folder \"" + c.folder + "\" " + c.reason,
                   2);
    ASSERT_GE(out.size(), tail.size()) << out;
    EXPECT_EQ(tail, out.substr(out.size() - tail.size()));
    EXPECT_FALSE(std::filesystem::exists(Path("first.har")));
  }
  std::filesystem::permissions(Path("locked"),
                               std::filesystem::perms::owner_all);
}

// The run driver in process, against a fake disk: the input file is tested
// again when its turn comes, and a file the reader refuses is reported with
// the reader's message.
class DriverEnv : public FakeEnv {
 public:
  // Names that stop existing once the instruction file has been read (the
  // reader tests existence once; the run tests it again).
  std::set<std::string> vanish;
  bool FileExists(const std::string& name) override {
    if (vanish.count(name) > 0 && ++exists_calls_[name] > 1) return false;
    return FakeEnv::FileExists(name);
  }

 private:
  std::map<std::string, int> exists_calls_;
};

std::string RunInProcess(DriverEnv& env, int& status) {
  std::string program = "scindor";
  std::string jobs = "jobs.txt";
  char* argv[] = {program.data(), jobs.data(), nullptr};
  std::ostringstream out;
  std::istringstream in;
  status = Run(2, argv, out, in, env);
  return out.str();
}

TEST(RunDriverTest, InputRemovedAfterInstructionsWereRead) {
  DriverEnv env;
  const Bytes file = HarBuilder(true)
                         .Header1C("SEC ", "Set SEC sectors", 12, {"A", "B"})
                         .bytes();
  env.SetFile("a.har", file);
  env.SetFile("b.har", file);
  env.vanish = {"b.har"};
  env.SetTextFile("jobs.txt",
                  "FILE: a D a.har a_out.har\nFILE: b D b.har b_out.har\n");
  int status = -1;
  const std::string out = RunInProcess(env, status);
  EXPECT_EQ(1, status);
  const std::string tail = "Created aggregated file: a_out.har\n\n" + kStars +
                           FatalText("Cannot locate OLD file: b.har");
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(tail, out.substr(out.size() - tail.size()));
  EXPECT_TRUE(env.HasFile("a_out.har"));
  EXPECT_FALSE(env.HasFile("b_out.har"));
}

TEST(RunDriverTest, ReaderFailureIsReportedWithItsMessage) {
  DriverEnv env;
  // A record file whose only header has a description record of 3 bytes.
  const Bytes file = HarBuilder(true).Name("ABCD").Record({1, 2, 3}).bytes();
  env.SetFile("bad.har", file);
  env.SetTextFile("jobs.txt", "FILE: bad S bad.har out.har\n");
  std::string want_msg;
  {
    std::unique_ptr<THarFile> har;
    std::ostringstream console;
    ASSERT_FALSE(ReadHarFile("bad.har", har, console, want_msg, env));
    ASSERT_NE(std::string::npos, want_msg.find(" [ReadHarFile]"));
  }
  int status = -1;
  EXPECT_EQ(
      "Program Scindor:\n"
      "Logical file  1          bad, input:          bad.har, output:  "
      "        out.har, action: S\n"
      "\n"
      "\n" +
          kStars + "Error reading Old file: bad.har\n" + FatalText(want_msg),
      RunInProcess(env, status));
  EXPECT_EQ(1, status);
  EXPECT_FALSE(env.HasFile("out.har"));
}

}  // namespace
}  // namespace scindor
