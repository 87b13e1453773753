// hartool's commands on small files written by the project's own writer
// (and, for the layouts that writer never makes, by the test-side record
// builder), with the exact output compared.
#include "hartool/hartool.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/testutil_run.h"
#include "env/env.h"
#include "env/fake_env.h"
#include "env/version.h"
#include "harfile/readhar.h"
#include "harfile/testutil_har.h"
#include "hartool/testutil_files.h"

namespace scindor {
namespace {

// The order is the element order used in all expected output. Each name has three characters,
// which the listing shows as "3 strings of 3".
const std::vector<std::string> kCom = {"AGR", "MIN", "SER"};
const std::vector<std::string> kReg = {"NORTH", "SOUTH"};

class HartoolTest : public testing::Test {
 protected:
  FakeEnv env_;

  // base.har: two sets, a real matrix, a real vector, integers.
  void WriteBase() {
    HarMaker()
        .Set("COM", "Set COM commodities", kCom)
        .Set("REG", "Set REG regions", kReg)
        // (COM, REG), COM fastest: 10 * commodity + region.
        .Real("PROD", "production", {{"COM", kCom}, {"REG", kReg}},
              {11, 21, 31, 12, 22, 32})
        .Real("EXPT", "exports, by commodity", {{"COM", kCom}},
              {0.1f, -2.5f, 1e-7f})
        .Ints("YRS", "survey years", 2, 3, {11, 12, 13, 21, 22, 23})
        .WriteTo(env_, "base.har");
  }

  // Puts hand-built bytes into the fake file system as they are, for files that HarMaker would not
  // write.
  void SetBytes(const std::string& name, const Bytes& bytes) {
    env_.SetFile(name, FakeBytes(bytes.begin(), bytes.end()));
  }
};

// ---- Usage ------------------------------------------------------------

TEST_F(HartoolTest, HelpGoesToStandardOutput) {
  const ToolRun all = Hartool({"--help"}, env_);
  EXPECT_EQ(0, all.status);
  EXPECT_EQ("", all.err);
  EXPECT_TRUE(all.out.starts_with("Usage: hartool COMMAND ARGUMENTS\n"));
  for (const char* command : {"list", "show", "export", "diff", "check"}) {
    SCOPED_TRACE(command);
    const ToolRun one = Hartool({command, "--help"}, env_);
    EXPECT_EQ(0, one.status);
    EXPECT_EQ("", one.err);
    EXPECT_TRUE(one.out.starts_with(std::string("Usage: hartool ") + command))
        << one.out;
  }
}

TEST_F(HartoolTest, VersionIsTheProjects) {
  const ToolRun r = Hartool({"--version"}, env_);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_EQ("hartool " + std::string(kVersion) + "\n", r.out);
  EXPECT_FALSE(kVersion.empty());
}

// One wrong command line with the two parts of the error text it must produce.
struct UsageCase {
  std::vector<std::string> args;
  // Without its line end: the test cuts the error text at the first line feed before comparing.
  std::string first_line;  // of standard error
  std::string usage;       // the usage that follows starts so
};

// The files named here are never written, because each case must fail before a file is opened. The
// last two cases cover both spellings of a valued option: "--rel x" as two arguments and
// "--abs=-1" as one.
const UsageCase kUsageCases[] = {
    {{}, "Usage: hartool COMMAND ARGUMENTS", "Usage: hartool COMMAND"},
    {{"lsit", "f.har"},
     "hartool: unknown command lsit",
     "Usage: hartool COMMAND"},
    {{"list"}, "hartool: list takes 1 argument, not 0", "Usage: hartool list"},
    {{"list", "a", "b"},
     "hartool: list takes 1 argument, not 2",
     "Usage: hartool list"},
    {{"show", "f.har", "PROD", "--matrx"},
     "hartool: unknown option --matrx for show",
     "Usage: hartool show"},
    {{"show", "f.har", "PROD", "--slice"},
     "hartool: option --slice needs a value",
     "Usage: hartool show"},
    {{"list", "f.har", "--all"},
     "hartool: unknown option --all for list",
     "Usage: hartool list"},
    {{"diff", "a", "b", "--rel", "x"},
     "hartool: --rel needs a number of 0 or more, not \"x\"",
     "Usage: hartool diff"},
    {{"diff", "a", "b", "--abs=-1"},
     "hartool: --abs needs a number of 0 or more, not \"-1\"",
     "Usage: hartool diff"},
};

TEST_F(HartoolTest, WrongUsePrintsUsageOnStandardErrorWithStatus2) {
  for (const UsageCase& c : kUsageCases) {
    SCOPED_TRACE(c.first_line);
    const ToolRun r = Hartool(c.args, env_);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("", r.out);
    const std::size_t eol = r.err.find('\n');
    ASSERT_NE(std::string::npos, eol);
    EXPECT_EQ(c.first_line, r.err.substr(0, eol));
    const std::string rest = r.err.substr(eol + 1);
    if (c.args.empty()) continue;  // the usage is the first line
    EXPECT_TRUE(rest.starts_with(c.usage)) << rest;
  }
}

// ---- list --------------------------------------------------------------

// Every V1 type and storage, and V3 headers, as a listing shows them.
Bytes EveryTypeFile(bool IsFujitsu) {
  // A set used twice: three dimensions of 2, 3 and 2, but two element lists, because REG's is
  // given once. The sizes multiply to 12, the number of values REFU gets below.
  DetailsSpec reg_com;
  reg_com.coef = "FLOW";
  reg_com.sets = {"REG", "COM", "REG"};
  reg_com.statuses = "kkk";
  reg_com.sizes = {2, 3, 2};
  reg_com.lists = {{"north", "south"}, {"food", "mfg", "svc"}};
  // A set name with status "u" and no element list. The listing must then show the plain size 2
  // and not Unk2(2).
  DetailsSpec unk;
  unk.sets = {"Unk2"};
  unk.statuses = "u";
  unk.sizes = {2};
  // The sets of the V3 header VDBL; both have element lists, so its cells can be shown with labels
  // such as r1 and c1.
  DetailsSpec v3d;
  v3d.coef = "COEF";
  v3d.sets = {"REG", "COM"};
  v3d.statuses = "kk";
  v3d.sizes = {2, 2};
  v3d.lists = {{"r1", "r2"}, {"c1", "c2"}};
  const V3Spec rl{.type = "rl", .dims = {2, 3}, .long_name = "v3 reals"};
  const V3Spec de{.type = "de", .dims = {2, 2}, .long_name = "v3 doubles"};
  HarBuilder b(IsFujitsu);
  b.Header1C("STRS", "strings", 6, {"ab", "cdefgh", ""});
  b.Header2I("INTS", "ints", 2, 3, {1, 2, 3, 4, 5, 6});
  // Put together from separate records, since this layout has its own block form. The values run
  // down the first dimension, so 1 and 2 are the first column.
  b.Name("TWOR").Desc("2R", "FULL", "two r", {2, 2, 2});
  b.RealBlock2R(1, 2, 2, 1, 2, 1, 2, {1, 2, 3, 4});
  b.HeaderFull("RLFU", "RL", "rl full", {3, 1, 1, 1, 1, 1, 1}, {1, 2, 3});
  b.Name("RLSP").Desc("RL", "SPSE", "rl sparse", {7, 4, 1, 1, 1, 1, 1, 1});
  // Stores one value of four: 7.5 at position 3. The other three positions must be shown as 0.
  b.SparseStart(1, 4, 4).SparseRecord(1, 1, {3}, {7.5f});
  b.HeaderFull("REFU", "RE", "re full", {2, 3, 2, 1, 1, 1, 1},
               {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, &reg_com);
  b.Name("DLSP").Desc("DL", "SPSE", "dl sparse", {7, 2, 1, 1, 1, 1, 1, 1});
  // Stores both positions, 1 and 2, so the sparse form is read here with no gap to fill.
  b.SparseStart(2, 4, 8).SparseRecordDbl(1, 2, {1, 2}, {0.5, 2.25});
  b.HeaderFull("DEFU", "DE", "de full", {2, 1, 1, 1, 1, 1, 1}, {3, 4}, &unk);
  b.V3Head("VREA", rl).V3Start().V3Sizes({2, 3});
  // The six values of the 2x3 array come in two records, two values and then four, so reading must
  // carry on where the first record stopped.
  b.V3Data(2, {1, 0}).V3Data(1, {0, 0, 0, 6});
  b.V3Head("VDBL", de).DetailsV3(v3d, de).V3Start().V3Sizes({2, 2});
  // The infinity is the second value, which is the cell r2,c1 because the first dimension runs
  // fastest.
  b.V3DataDbl(1, {1.25, std::numeric_limits<double>::infinity(), -3, 4});
  // A standard header, which the listing must show like any other.
  b.Header1C("XXHS", "File History", 60, {"line one"});
  return b.bytes();
}

// The parameter is passed to EveryTypeFile, so one expected listing has to hold for both file
// conventions.
class ListEveryTypeTest : public HartoolTest,
                          public testing::WithParamInterface<bool> {};

TEST_P(ListEveryTypeTest, OneLinePerHeaderInFileOrder) {
  SetBytes("every.har", EveryTypeFile(GetParam()));
  const ToolRun r = Hartool({"list", "every.har"}, env_);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  EXPECT_EQ(
      "STRS  1C  FULL  3 strings of 6        strings\n"
      "INTS  2I  FULL  2x3                   ints\n"
      "TWOR  2R  FULL  2x2                   two r\n"
      "RLFU  RL  FULL  3                     rl full\n"
      "RLSP  RL  SPSE  4                     rl sparse\n"
      "REFU  RE  FULL  REG(2)*COM(3)*REG(2)  re full\n"
      "DLSP  DL  SPSE  2                     dl sparse\n"
      "DEFU  DE  FULL  2                     de full\n"
      "VREA  rl  V3    2x3                   v3 reals\n"
      "VDBL  de  V3    REG(2)*COM(2)         v3 doubles\n"
      "XXHS  1C  FULL  1 string of 60        File History\n",
      r.out);
}

// testing::Bool() supplies false and true, so the suite runs once for each convention.
INSTANTIATE_TEST_SUITE_P(BothConventions, ListEveryTypeTest, testing::Bool());

TEST_F(HartoolTest, ListShowsStandardHeadersAndSparseStorage) {
  std::vector<float> mostly_zero(6, 0.0f);
  mostly_zero[4] = 3;
  HarMaker()
      .Set("COM", "Set COM commodities", kCom)
      .Real("ZERO", "mostly zero", {{"COM", kCom}, {"REG", kReg}}, mostly_zero)
      .Real("ONE", "one value", {}, {5})
      .WriteTo(env_, "z.har");
  const ToolRun r = Hartool({"list", "z.har"}, env_);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(
      "XXCD  1C  FULL  1 string of 70   Creation Date and Time\n"
      "XXCR  1C  FULL  2 strings of 70  Creating Program\n"
      "XXCP  1C  FULL  1 string of 6    compiler used to make EXE which "
      "created this file\n"
      "COM   1C  FULL  3 strings of 3   Set COM commodities\n"
      "ZERO  RE  SPSE  COM(3)*REG(2)    mostly zero\n"
      "ONE   RE  FULL  1                one value\n",
      r.out);
}

// ---- show --------------------------------------------------------------

struct ShowCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold letters,
  // digits or underscores.
  std::string name;
  std::vector<std::string> args;  // after "show"
  // The whole of standard output, compared exactly, line ends included.
  std::string csv;
};

// Some cases mix the letter case on purpose: "prod" and "reg=south" must find PROD, REG and SOUTH.
// SliceToOneCellMatrix fixes both dimensions, which leaves no label column, just the cell MIN,
// NORTH = 10 * 2 + 1 = 21.
const ShowCase kShowCases[] = {
    {"RealCells",
     {"base.har", "prod"},
     "COM,REG,Value\n"
     "AGR,NORTH,11\nMIN,NORTH,21\nSER,NORTH,31\n"
     "AGR,SOUTH,12\nMIN,SOUTH,22\nSER,SOUTH,32\n"},
    {"RealMatrix",
     {"base.har", "PROD", "--matrix"},
     "COM,NORTH,SOUTH\nAGR,11,12\nMIN,21,22\nSER,31,32\n"},
    {"ShortestRoundTrip",
     {"base.har", "EXPT"},
     "COM,Value\nAGR,0.1\nMIN,-2.5\nSER,1e-07\n"},
    {"VectorAsMatrix",
     {"base.har", "EXPT", "--matrix"},
     "COM,Value\nAGR,0.1\nMIN,-2.5\nSER,1e-07\n"},
    {"SliceKeepsMatchingCells",
     {"base.har", "PROD", "--slice", "reg=south"},
     "COM,REG,Value\nAGR,SOUTH,12\nMIN,SOUTH,22\nSER,SOUTH,32\n"},
    {"SliceToOneCellMatrix",
     {"base.har", "PROD", "--matrix", "--slice=COM=MIN,REG=NORTH"},
     "Value\n21\n"},
    {"IntegerCells",
     {"base.har", "YRS"},
     "Dim1,Dim2,Value\n1,1,11\n2,1,21\n1,2,12\n2,2,22\n1,3,13\n2,3,23\n"},
    {"IntegerMatrix",
     {"base.har", "yrs", "--matrix"},
     "Dim1,1,2,3\n1,11,12,13\n2,21,22,23\n"},
    {"IntegerSliceByPosition",
     {"base.har", "YRS", "--slice", "Dim2=3"},
     "Dim1,Dim2,Value\n1,3,13\n2,3,23\n"},
    {"Strings", {"base.har", "REG"}, "Value\nNORTH\nSOUTH\n"},
};

class ShowTest : public HartoolTest,
                 public testing::WithParamInterface<ShowCase> {};

TEST_P(ShowTest, PrintsCsv) {
  WriteBase();
  std::vector<std::string> args = {"show"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const ToolRun r = Hartool(args, env_);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  EXPECT_EQ(GetParam().csv, r.out);
}

INSTANTIATE_TEST_SUITE_P(Show, ShowTest, testing::ValuesIn(kShowCases),
                         [](const testing::TestParamInfo<ShowCase>& info) {
                           // Without this function the cases would be numbered, and a failure
                           // would not say which one it was.
                           return info.param.name;
                         });

// The layouts the writer never makes: "2R" (held as a real array), sparse
// storage, doubles (held as singles: infinity is replaced as the reader
// replaces it), V3, and a repeated set.
TEST_F(HartoolTest, ShowEveryStoredLayout) {
  SetBytes("every.har", EveryTypeFile(true));
  const std::pair<std::string, std::string> cases[] = {
      {"STRS", "Value\nab\ncdefgh\n\"\"\n"},
      {"TWOR", "Dim1,Dim2,Value\n1,1,1\n2,1,2\n1,2,3\n2,2,4\n"},
      {"RLSP", "Dim1,Value\n1,0\n2,0\n3,7.5\n4,0\n"},
      {"DLSP", "Dim1,Value\n1,0.5\n2,2.25\n"},
      {"VREA", "Dim1,Dim2,Value\n1,1,1\n2,1,0\n1,2,0\n2,2,0\n1,3,0\n2,3,6\n"},
      {"VDBL", "REG,COM,Value\nr1,c1,1.25\nr2,c1,424242\nr1,c2,-3\nr2,c2,4\n"},
  };
  for (const auto& [header, csv] : cases) {
    SCOPED_TRACE(header);
    const ToolRun r = Hartool({"show", "every.har", header}, env_);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(csv, r.out);
  }
  const ToolRun m = Hartool(
      {"show", "every.har", "REFU", "--matrix", "--slice", "REG_2=south"},
      env_);
  EXPECT_EQ(0, m.status) << m.err;
  // (REG, COM, REG_2) with dimension 1 fastest; REG_2 = south is the
  // second half of the values.
  EXPECT_EQ("REG,food,mfg,svc\nnorth,7,9,11\nsouth,8,10,12\n", m.out);
}

TEST_F(HartoolTest, ShowRefusals) {
  WriteBase();
  SetBytes("every.har", EveryTypeFile(true));
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"show", "base.har", "NONE"}, "hartool: no header NONE in base.har\n"},
      // Stored names have at most four characters: no prefix matching.
      {{"show", "base.har", "PRODX"}, "hartool: no header PRODX in base.har\n"},
      {{"show", "base.har", "REG", "--matrix"},
       "hartool: --matrix: header REG holds strings, not an array\n"},
      {{"show", "base.har", "PROD", "--slice", "SEC=AGR"},
       "hartool: --slice: no dimension SEC; the header's are COM, REG\n"},
      {{"show", "base.har", "PROD", "--slice", "COM=XYZ"},
       "hartool: --slice: COM has no element XYZ\n"},
      {{"show", "base.har", "PROD", "--slice", "COM=AGR,com=MIN"},
       "hartool: --slice: COM given twice\n"},
      {{"show", "base.har", "PROD", "--slice", "COM"},
       "hartool: --slice: expected SET=ELEMENT, found \"COM\"\n"},
      {{"show", "every.har", "REFU", "--matrix"},
       "hartool: --matrix: header REFU has 3 dimensions left (REG, COM, "
       "REG_2); choose all but two with --slice SET=ELEMENT,...\n"},
  };
  for (const auto& [args, err] : cases) {
    SCOPED_TRACE(err);
    const ToolRun r = Hartool(args, env_);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(err, r.err);
  }
}

// Labels and strings holding commas, quotes or line ends are quoted as
// RFC 4180 has it, with their quotes doubled.
TEST_F(HartoolTest, CsvQuotesLabelsAndStrings) {
  const std::vector<std::string> odd = {"a,b", "say \"hi\"", "plain"};
  HarMaker()
      .Set("ODD", "odd strings", {"one, two", "\"quoted\"", "ok"})
      .Real("ODDV", "odd labels", {{"ST", odd}}, {1, 2, 3})
      .WriteTo(env_, "odd.har");
  const ToolRun s = Hartool({"show", "odd.har", "ODD"}, env_);
  EXPECT_EQ("Value\n\"one, two\"\n\"\"\"quoted\"\"\"\nok\n", s.out);
  const ToolRun v = Hartool({"show", "odd.har", "ODDV"}, env_);
  EXPECT_EQ("ST,Value\n\"a,b\",1\n\"say \"\"hi\"\"\",2\nplain,3\n", v.out);
  const ToolRun m = Hartool({"show", "odd.har", "ODDV", "--matrix"}, env_);
  EXPECT_EQ("ST,Value\n\"a,b\",1\n\"say \"\"hi\"\"\",2\nplain,3\n", m.out);
}

// The splitting of one CSV line into fields, RFC 4180 quoting undone: the
// reader side of the round trip.
std::vector<std::string> CsvFields(const std::string& line) {
  // Starts with one empty field, so an empty line gives one field and a comma at the end gives an
  // empty last one.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // Has to be tested before the single quote below: a doubled quote inside quotes stands for one
    // character, while two toggles would lose it. The line "say ""hi""",2 gives the fields say
    // "hi" and 2.
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      // Opens or closes the quoted part; the quote itself is not copied. While quoted is true a
      // comma falls through to the last branch and stays in the field.
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// Values read back from show's text are the same singles, bit for bit.
TEST_F(HartoolTest, ShownValuesReadBackBitForBit) {
  const std::vector<float> values = {
      0.1f,        1.0f / 3.0f,     -0.0f,     FLT_MIN,     FLT_MAX,
      -FLT_MAX,    FLT_TRUE_MIN,    1e-45f,    16777216.0f, 16777218.0f,
      123456.789f, -2.718281828f,   1e10f,     3.0e-39f,    0.3f,
      6.02214e23f, 1.17549421e-38f, 9.999999f, 100.0f,      7e-8f};
  std::vector<std::string> cells;
  for (std::size_t i = 1; i <= values.size(); ++i) {
    cells.push_back("C" + std::to_string(i));
  }
  HarMaker()
      .Real("BITS", "awkward values", {{"CELL", cells}}, values)
      .WriteTo(env_, "bits.har");
  const ToolRun r = Hartool({"show", "bits.har", "BITS"}, env_);
  ASSERT_EQ(0, r.status) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ("CELL,Value", line);
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(std::getline(lines, line));
    const std::vector<std::string> f = CsvFields(line);
    ASSERT_EQ(2u, f.size());
    EXPECT_EQ(cells[i], f[0]);
    char* end = nullptr;
    const float back = std::strtof(f[1].c_str(), &end);
    EXPECT_EQ('\0', *end) << f[1];
    EXPECT_EQ(std::bit_cast<std::uint32_t>(values[i]),
              std::bit_cast<std::uint32_t>(back))
        << f[1];
  }
  EXPECT_FALSE(std::getline(lines, line));
}

// ---- Unreadable and damaged files ----------------------------------------

// The message the program's reader gives for a whole file, without the two
// brackets of its reading loop.
std::string ReaderMessage(Env& env, const std::string& name) {
  std::unique_ptr<THarFile> har;
  std::ostringstream console;
  std::string msg;
  EXPECT_FALSE(ReadHarFile(name, har, console, msg, env, ValueUse::kCheckOnly));
  const std::string loop = " [ReadMoreIntoHarFile] [ReadHarFile]";
  EXPECT_TRUE(msg.ends_with(loop)) << msg;
  return msg.substr(0, msg.size() - loop.size());
}

// Every command names the file it cannot read, whichever operand it is;
// one that is not a Header Array file is called so, as the program calls
// its inputs.
TEST_F(HartoolTest, FilesThatCannotBeReadAreNamed) {
  WriteBase();
  env_.SetTextFile("README.md", "# Scindor\n\nSplits sectors of a database.\n");
  env_.SetFile("empty.har", {});
  env_.SetTextFile("job.txt", "FILE: base S base.har README.md\n");
  const std::pair<std::string, std::string> cases[] = {
      {"none.har", "none.har: does not exist"},
      {"README.md", "README.md: is not a Header Array file"},
      {"empty.har", "empty.har: is not a Header Array file"},
  };
  for (const auto& [name, msg] : cases) {
    SCOPED_TRACE(name);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list", name},
          std::vector<std::string>{"show", name, "PROD"},
          std::vector<std::string>{"export", name, "out"},
          std::vector<std::string>{"diff", name, "base.har"},
          std::vector<std::string>{"diff", "base.har", name}}) {
      const ToolRun r = Hartool(args, env_);
      EXPECT_EQ(2, r.status);
      EXPECT_EQ("", r.out);
      EXPECT_EQ("hartool: " + msg + "\n", r.err);
    }
  }
  // The reader itself refuses the text with a message of its own.
  EXPECT_EQ("File record too long [IsWhichLaheyFile] [OpenLaheyFile]",
            ReaderMessage(env_, "README.md"));
  const ToolRun check = Hartool({"check", "job.txt"}, env_);
  EXPECT_EQ(2, check.status);
  EXPECT_EQ("hartool: README.md: is not a Header Array file\n", check.err);
}

// A folder is no file to read (on the real platform: the test Env has no
// folders).
TEST(HartoolFolder, IsAFolder) {
  const std::unique_ptr<Env> env = NewPosixEnv();
  TempDir dir("hartool_folder_");
  const std::string folder = dir.path().string();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list", folder},
        std::vector<std::string>{"show", folder, "PROD"},
        std::vector<std::string>{"diff", folder, folder}}) {
    SCOPED_TRACE(args[0]);
    const ToolRun r = Hartool(args, *env);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("hartool: " + folder + ": is a folder\n", r.err);
  }
}

// A file cut inside its last header's values.  The listing finds the cut
// while passing over them in search of another header; reading them finds
// it as the program does; a header before the cut can still be shown.
TEST_F(HartoolTest, CutFileGivesTheReadersMessageWhereItIsRead) {
  WriteBase();
  FakeBytes cut = env_.GetFile("base.har");
  cut.resize(cut.size() - 10);
  env_.SetFile("cut.har", cut);
  const std::string in_values =
      "cut.har: " + ReaderMessage(env_, "cut.har") + " [LoadHeaderValues]";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"list", "cut.har"},
       "cut.har: Unexpected end-of-file [FileRead] [SkipHead] [GetHead] "
       "[GetHeaderRecord] [DescribeNextHeader]"},
      {{"show", "cut.har", "YRS"}, in_values},
      // diff reads values through HeaderValueStream, which loads this
      // header whole when its records are not as its writer makes them.
      {{"diff", "cut.har", "base.har"}, in_values + " [HeaderValueStream]"},
      {{"diff", "base.har", "cut.har"}, in_values + " [HeaderValueStream]"},
  };
  EXPECT_EQ(
      "cut.har: Unexpected end-of-file [FileRead] [GetLaheyRecA] [GetRecBuf] "
      "[Get2IData] [ReadHeaderData:YRS ] [LoadHeaderValues]",
      in_values);
  for (const auto& [args, msg] : cases) {
    SCOPED_TRACE(args[0]);
    const ToolRun r = Hartool(args, env_);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("hartool: " + msg + "\n", r.err);
  }
  const ToolRun before = Hartool({"show", "cut.har", "EXPT"}, env_);
  EXPECT_EQ(0, before.status) << before.err;
  EXPECT_EQ("COM,Value\nAGR,0.1\nMIN,-2.5\nSER,1e-07\n", before.out);
}

// Values that break the format are found when the header's values are
// read: the listing, which reads none, still works; show and diff of that
// header stop with the reader's message.
TEST_F(HartoolTest, DamagedValuesAreFoundWhenRead) {
  HarBuilder b(true);
  b.Header1C("STRS", "strings", 2, {"ab"});
  // The pointer record sends the block past the array's 3 values.
  b.Name("BADV").Desc("RL", "FULL", "bad block", {7, 3, 1, 1, 1, 1, 1, 1});
  b.DimRecord(3, {3, 1, 1, 1, 1, 1, 1});
  b.PointerRecord(2, {2, 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  b.FullData(1, {1, 2, 3});
  SetBytes("bad.har", b.bytes());
  EXPECT_EQ(0, Hartool({"list", "bad.har"}, env_).status);
  EXPECT_EQ(0, Hartool({"show", "bad.har", "STRS"}, env_).status);
  // diff reads values through HeaderValueStream, which checks the records
  // as the reader does when it is opened.
  const std::string in = "bad.har: " + ReaderMessage(env_, "bad.har");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"show", "bad.har", "BADV"}, in + " [LoadHeaderValues]"},
      {{"diff", "bad.har", "bad.har"}, in + " [HeaderValueStream]"},
  };
  for (const auto& [args, msg] : cases) {
    const ToolRun r = Hartool(args, env_);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("hartool: " + msg + "\n", r.err);
  }
}

// ---- export ------------------------------------------------------------

// Header names that some system cannot hold in a file name come from
// writers other than this project's, which refuses them.
TEST(HartoolExport, OneCsvPerHeaderWithSafeNames) {
  const std::unique_ptr<Env> env = NewPosixEnv();
  TempDir dir("hartool_export_");
  const std::filesystem::path in = dir.path() / "in.har";
  HarBuilder b(true);
  b.Header1C("COM ", "Set COM", 3, {"AGR", "MIN", "SER"});
  b.HeaderFull("A/B ", "RL", "slash", {3, 1, 1, 1, 1, 1, 1}, {1, 2, 3});
  b.HeaderFull("A:B ", "RL", "colon", {2, 1, 1, 1, 1, 1, 1}, {4, 5});
  const Bytes bytes = b.bytes();
  WriteAll(in, std::string(bytes.begin(), bytes.end()));
  const std::filesystem::path out = dir.path() / "csv" / "deeper";
  const ToolRun r = Hartool({"export", in.string(), out.string()}, *env);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(
      "Header \"A/B\" written as A_B.csv\n"
      "Header \"A:B\" written as A_B_2.csv\n"
      "Wrote 3 files to " +
          out.string() + "\n",
      r.out);
  EXPECT_EQ("Value\nAGR\nMIN\nSER\n", ReadAll(out / "COM.csv"));
  EXPECT_EQ("Dim1,Value\n1,1\n2,2\n3,3\n", ReadAll(out / "A_B.csv"));
  EXPECT_EQ("Dim1,Value\n1,4\n2,5\n", ReadAll(out / "A_B_2.csv"));
  EXPECT_EQ(3, std::distance(std::filesystem::directory_iterator(out),
                             std::filesystem::directory_iterator()));

  // Exported again into the same folder: the files are written over.
  EXPECT_EQ(0, Hartool({"export", in.string(), out.string()}, *env).status);

  const std::filesystem::path plain = dir.path() / "plain";
  WriteAll(plain, "x");
  const ToolRun bad = Hartool({"export", in.string(), plain.string()}, *env);
  EXPECT_EQ(2, bad.status);
  EXPECT_TRUE(
      bad.err.starts_with("hartool: cannot make folder " + plain.string()))
      << bad.err;
}

}  // namespace
}  // namespace scindor
