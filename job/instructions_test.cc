#include "job/instructions.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "env/env.h"
#include "env/fake_env.h"

namespace scindor {
namespace {

// A string literal that may hold NUL bytes, whole.
template <std::size_t N>
std::string Raw(const char (&s)[N]) {
  // N counts the closing NUL of the literal, hence N - 1. Passing the length keeps inner NUL
  // bytes, where building from the pointer alone would stop at the first.
  return std::string(s, N - 1);
}

const std::vector<std::string> kExisting = {"base.har", "upd.har"};

// The tables are returned even when ok is false, because several tests look at what was accepted
// before a fault.
struct Parsed {
  bool ok = false;
  JobError error;
  JobTables job;  // the tables as the parser left them
};

// Parses text on a fake disk where the files in existing exist (empty) and
// the files of with_text hold their text, into tables that start as start.
Parsed ParseText(const std::string& text,
                 const std::vector<std::string>& existing = {},
                 const JobTables& start = JobTables(),
                 const std::map<std::string, std::string>& with_text = {}) {
  FakeEnv env;
  for (const std::string& f : existing) env.SetTextFile(f, "");
  for (const auto& [name, contents] : with_text)
    env.SetTextFile(name, contents);
  Parsed r;
  r.job = start;
  r.ok = ParseInstructions(text, r.job, r.error, env);
  return r;
}

TEST(ReadInstructionsTest, FillsTables) {
  // The weights mix notations on purpose: 3.5e1 must be stored as 35 and .25e2 as 25.
  const Parsed r = ParseText(
      "FILE: base d base.har basesplit.har\n"
      "FILE: upd s upd.har updsplit.har\n"
      "SPLIT: AGR crops 40 livestock 3.5e1 othagr .25e2\n"
      "SPLIT: mfg m1 -1 m2 +3\n",
      kExisting);
  ASSERT_TRUE(r.ok) << r.error.message;
  const JobTables& job = r.job;
  EXPECT_EQ(2, job.NumFiles);
  EXPECT_EQ("base", job.LogicalNames[1]);
  EXPECT_EQ("base.har", job.InputFiles[1]);
  EXPECT_EQ("basesplit.har", job.OutputFiles[1]);
  EXPECT_EQ('D', job.FileActions[1]);
  EXPECT_EQ("upd", job.LogicalNames[2]);
  EXPECT_EQ('S', job.FileActions[2]);
  // Entries past the counts must stay empty; here two files and three new elements are given, so
  // file 3 and part 4 are looked at.
  EXPECT_EQ("", job.LogicalNames[3]);
  EXPECT_EQ(2, job.NumSplits);
  EXPECT_EQ(3, job.NumNewElts[1]);
  EXPECT_EQ("AGR", job.Tsplits[1][0]);
  EXPECT_EQ("crops", job.Tsplits[1][1]);
  EXPECT_EQ("othagr", job.Tsplits[1][3]);
  EXPECT_EQ("", job.Tsplits[1][4]);
  EXPECT_EQ(40.0f, job.SplitWeights[1][1]);
  EXPECT_EQ(35.0f, job.SplitWeights[1][2]);
  EXPECT_EQ(25.0f, job.SplitWeights[1][3]);
  EXPECT_EQ(0.0f, job.SplitWeights[1][4]);
  EXPECT_EQ(2, job.NumNewElts[2]);
  EXPECT_EQ("mfg", job.Tsplits[2][0]);
  // A single weight may be negative as long as the total is positive: -1 + 3 = 2.
  EXPECT_EQ(-1.0f, job.SplitWeights[2][1]);
  EXPECT_EQ(3.0f, job.SplitWeights[2][2]);
}

TEST(ReadInstructionsTest, EmptiesTablesFirst) {
  const Parsed first = ParseText(
      "FILE: base d base.har x.har\nSPLIT: A b 1 c 1\n"
      "SPLIT: D e 1 f 1\n",
      kExisting);
  ASSERT_TRUE(first.ok);
  // The second text has fewer lines than the first, so anything not cleared would show up in file
  // 1 or split 2.
  const Parsed second =
      ParseText("SPLIT: G h 1 i 1 j 1\n", kExisting, first.job);
  ASSERT_TRUE(second.ok);
  const JobTables& job = second.job;
  EXPECT_EQ(0, job.NumFiles);
  EXPECT_EQ("", job.InputFiles[1]);
  EXPECT_EQ(0, job.FileActions[1]);
  EXPECT_EQ(1, job.NumSplits);
  EXPECT_EQ("G", job.Tsplits[1][0]);
  EXPECT_EQ(3, job.NumNewElts[1]);
  EXPECT_EQ("", job.Tsplits[2][0]);
  EXPECT_EQ(0, job.NumNewElts[2]);
  EXPECT_EQ(0.0f, job.SplitWeights[2][1]);
}

// Weights are stored rounded to single precision; the total must be above
// 0 both as read and as rounded, since the shares come from the rounded ones.
TEST(ReadInstructionsTest, WeightsRoundedTotal) {
  // The two weights differ by some 39 powers of ten, and each must still be stored as its own
  // nearest single-precision value.
  Parsed r = ParseText("SPLIT: A b 0.1 c 3.4e38\n");
  ASSERT_TRUE(r.ok) << r.error.message;
  EXPECT_EQ(0.1f, r.job.SplitWeights[1][1]);
  EXPECT_EQ(3.4e38f, r.job.SplitWeights[1][2]);

  // The smallest single-precision number above 0 is about 1.4e-45, so 1e-46 rounds to 0. The total
  // as read is 2e-46, and only the rounded total refuses the line.
  r = ParseText("SPLIT: A b 1e-46 c 1e-46\n");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ("Total of splitting weights must be >0. [ReadInstructions]",
            r.error.message);
  r = ParseText("SPLIT: A b 1e-40 c 1e-46\n");  // a subnormal survives
  ASSERT_TRUE(r.ok) << r.error.message;
  EXPECT_EQ(0.0f, r.job.SplitWeights[1][2]);

  // The largest single-precision value is accepted, a little more is not.
  r = ParseText("SPLIT: A b 3.4028234e38 c 1\n");
  EXPECT_TRUE(r.ok) << r.error.message;
  // This lies more than halfway from the largest finite value, about 3.40282347e38, to the next
  // power of two, so it cannot be rounded down into range.
  r = ParseText("SPLIT: A b 3.4028236e38 c 1\n");
  EXPECT_EQ(JobError::Kind::kSyntax, r.error.kind);
  EXPECT_EQ(1, r.error.line);
  EXPECT_EQ("Weight too large for single precision: \"3.4028236e38\"",
            r.error.message);
}

// For a token that is no number, value is not looked at.
struct NumberCase {
  std::string token;
  bool is_number;
  float value;
};

const NumberCase kNumberCases[] = {
    {"1", true, 1.0f},     {"+2", true, 2.0f},
    {"-1.5", true, -1.5f}, {".5", true, 0.5f},
    {"5.", true, 5.0f},    {"-.25", true, -0.25f},
    {"1e2", true, 100.0f}, {"1E+2", true, 100.0f},
    {"25e-1", true, 2.5f}, {"2.e1", true, 20.0f},
    {"007", true, 7.0f},   {"0", true, 0.0f},
    {".", false, 0},       {"+", false, 0},
    {"-", false, 0},       {"e5", false, 0},
    {".e5", false, 0},     {"1e", false, 0},
    {"1e+", false, 0},     {"1.2.3", false, 0},
    {"0x10", false, 0},    {"inf", false, 0},
    {"nan", false, 0},     {"1,5", false, 0},
    {"1e5.0", false, 0},   {"--1", false, 0},
    {"1d5", false, 0},     {"+-1", false, 0},
    {"1\t", true, 1.0f},  // trailing controls are trimmed off the line
    {"1e2e3", false, 0},   {"\xEF\xBC\x91", false, 0},  // a full-width digit
};

// The token under test is the second weight of a valid line, so its value lands in
// SplitWeights[1][2].
TEST(ReadInstructionsTest, WeightSyntax) {
  // Blanks alone separate tokens, so "1\t2" reaches the parser as one token and appears whole in
  // the message.
  for (const NumberCase& c : kNumberCases) {
    SCOPED_TRACE("token \"" + c.token + "\"");
    const Parsed r = ParseText("SPLIT: A b 1 c " + c.token + "\n");
    if (c.is_number) {
      // Read (a negative total is refused afterwards, as a content fault).
      EXPECT_NE(JobError::Kind::kSyntax, r.error.kind) << r.error.message;
      // The value is checked even when the line is refused: with -1.5 the total is 1 - 1.5 = -0.5,
      // but the weight has already been stored.
      EXPECT_EQ(c.value, r.job.SplitWeights[1][2]);
    } else {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(1, r.error.line);
      EXPECT_EQ("Expected a number but found \"" + c.token + "\"",
                r.error.message);
    }
  }
}

// Every refusal comes back as data: its kind, the line it is at and the
// message, with nothing printed and the run not ended.
struct RefusalCase {
  std::string name;
  std::string text;
  JobError::Kind kind;
  int line;
  std::string message;
  // The default lets the cases without a bad element name leave this out.
  std::string element = "";  // for a bad element name
};

std::vector<RefusalCase> RefusalCases() {
  using K = JobError::Kind;
  // Builds as many valid SPLIT lines as are allowed, with names such as O1, N1a and N1b that never
  // repeat. The line added after them, number 21, is then refused for the count and nothing else.
  std::string splits;
  for (int i = 1; i <= MaxSplits; ++i) {
    const std::string n = std::to_string(i);
    splits += "SPLIT: O" + n + " N" + n + "a 1 N" + n + "b 1\n";
  }
  return {
      {"UnknownKeyword", "! one\n\nsplits: A b 1 c 2\n", K::kSyntax, 3,
       "Unrecognized keyword: \"SPLITS:\""},
      {"KeywordAlone", "FILE: base d base.har x.har\r\nSPLIT:\n", K::kSyntax, 2,
       "No text following keyword: \"SPLIT:\""},
      {"WrongAction", "FILE: base x base.har x.har\n", K::kSyntax, 1,
       "Expected 1-letter operation code D or S but found \"X\" following "
       "file logical name"},
      {"MissingInput", "\n\n\nFILE: base d nothere.har x.har\n", K::kSyntax, 4,
       "Cannot locate input file: \"nothere.har\" specified"},
      {"NoOutput", "FILE: base d base.har\n", K::kSyntax, 1,
       "No output file is specified"},
      {"BadWeight", "SPLIT: A b 1 c 1\nSPLIT: C d 1 e 2x\n", K::kSyntax, 2,
       "Expected a number but found \"2x\""},
      // A content fault stops the parse: the next line is not read.
      {"OneNewElement", "SPLIT: A b 1\nBOGUS: x\n", K::kContent, 1,
       "There must be at least 2 new replacement elements for each old "
       "replaced element. [ReadInstructions]"},
      {"TooManySplits", splits + "SPLIT: X y 1 z 1\n", K::kSyntax, 21,
       "Too many elements to split [max is 20]"},
      {"SharesBeforeSplit", "SHARES: AGR agr.csv\n", K::kSyntax, 1,
       "Old element \"AGR\" is not split by an earlier SPLIT line"},
      {"BadElementName", "\nSPLIT: AGR crops 1 2a 1\n", K::kContent, 2,
       "Bad element name [ReadInstructions]", "2a"},
      {"WeightsNotPositive", "SPLIT: AGR a 0 b 0\n", K::kContent, 1,
       "Total of splitting weights must be >0. [ReadInstructions]"},
      {"NameTwice", "SPLIT: AGR a 1 b 1\n\nSPLIT: C a 1 d 1\n", K::kContent, 3,
       "The element \"a\" occurs twice in list of elements, which is not "
       "allowed. [ReadInstructions]"},
  };
}

TEST(ParseInstructionsTest, RefusalsAsData) {
  for (const RefusalCase& c : RefusalCases()) {
    SCOPED_TRACE(c.name);
    const Parsed r = ParseText(c.text, kExisting);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(c.kind, r.error.kind);
    EXPECT_EQ(c.line, r.error.line);
    EXPECT_EQ(c.message, r.error.message);
    EXPECT_EQ(c.element, r.error.element);
    // A reason must come with a bad element name and with no other refusal.
    EXPECT_EQ(c.element.empty(), r.error.reason.empty());
  }
}

// The lines accepted before a fault are in the tables with their line
// numbers; the faulty one is not.
TEST(ParseInstructionsTest, LinesAcceptedBeforeTheFault) {
  const Parsed r = ParseText(
      "FILE: base d base.har x.har\n! note\nSPLIT: A b 1 c 1\n"
      "FILE: upd s upd.har\n",
      kExisting);
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(4, r.error.line);
  EXPECT_EQ(1, r.job.FileLine[1]);
  EXPECT_EQ(3, r.job.SplitLine[1]);
  // ParseFileLine raises NumFiles before its checks, so the line number of 0 is what shows that
  // entry 2 was not accepted.
  EXPECT_EQ(0, r.job.FileLine[2]);
  EXPECT_EQ(0, r.job.SharesLine[1]);
}

TEST(ParseInstructionsTest, SharesFaultNamesItsLine) {
  // The first row of the CSV text has three fields and the second only two.
  const Parsed r =
      ParseText("SPLIT: AGR crops 1 livestock 1\n\nSHARES: AGR agr.csv\n", {},
                JobTables(), {{"agr.csv", "REG,crops,livestock\nEU,1\n"}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(JobError::Kind::kShares, r.error.kind);
  // Two line numbers are in play: error.line counts in the instruction file and gives 3, while the
  // message counts in the CSV file and gives 2.
  EXPECT_EQ(3, r.error.line);
  EXPECT_EQ("Shares file agr.csv, line 2: 2 fields where the first row has 3",
            r.error.message);
  // The split itself remains accepted; only its shares are missing.
  EXPECT_EQ(1, r.job.SplitLine[1]);
  EXPECT_EQ(0, r.job.SharesLine[1]);
}

TEST(ReadInstructionsTest, ErrorTexts) {
  FakeEnv env;
  env.SetTextFile("base.har", "");
  JobTables job;
  JobError error;
  EXPECT_FALSE(ReadInstructions("missing.txt", job, error, env));
  EXPECT_EQ(JobError::Kind::kCannotOpen, error.kind);
  EXPECT_EQ(
      "Cannot open instruction file missing.txt: No such file or "
      "directory",
      JobErrorText(error, "missing.txt"));

  env.SetTextFile("jobs.txt", "FILE: base d base.har x.har\nBOGUS: 1\n");
  EXPECT_FALSE(ReadInstructions("jobs.txt", job, error, env));
  EXPECT_EQ(
      "Unrecognized keyword: \"BOGUS:\" at line 2 of instruction file "
      "jobs.txt",
      JobErrorText(error, "jobs.txt"));
  EXPECT_EQ(1, job.NumFiles);

  env.SetTextFile("jobs.txt", "SPLIT: AGR a 1 b-c 1\n");
  EXPECT_FALSE(ReadInstructions("jobs.txt", job, error, env));
  EXPECT_EQ(
      "Error: \"b-c\" is not a legal set element.\n"
      "Reason: Illegal character \"-\" in Element name\n"
      "Bad element name [ReadInstructions]",
      JobErrorText(error, "jobs.txt"));

  env.SetTextFile("jobs.txt", "FILE: base d base.har x.har\n");
  EXPECT_TRUE(ReadInstructions("jobs.txt", job, error, env));
  EXPECT_EQ(JobError::Kind::kNone, error.kind);
  EXPECT_EQ("", JobErrorText(error, "jobs.txt"));
}

// Two FILE lines may not write one file: the second would replace the
// first's output.  Relative names start from the fake's folder /work.
struct OutputCase {
  std::string name;
  std::string first;   // output of the first FILE line (line 2)
  std::string second;  // output of the second (line 3)
  bool same;
};

// The cases cover both ways of being the same file. "DoubledSlash" names a file that does not
// exist, so only the normalised path can tell, while "HardLink" has two different paths and needs
// the identity of the file.
const OutputCase kOutputCases[] = {
    {"SameName", "same.har", "same.har", true},
    {"DotDot", "same.har", "./x/../same.har", true},
    {"Absolute", "same.har", "/work/same.har", true},
    {"DoubledSlash", "out/same.har", "out//./same.har", true},
    {"HardLink", "same.har", "link.har", true},  // existing, one file
    {"OtherName", "same.har", "other.har", false},
    {"OtherCase", "same.har", "SAME.HAR", false},  // names are case-sensitive
    {"OtherFolder", "same.har", "x/same.har", false},
    {"OwnInput", "base.har", "upd.har", false},  // each over its own input
};

TEST(ParseInstructionsTest, SameOutputTwice) {
  for (const OutputCase& c : kOutputCases) {
    SCOPED_TRACE(c.name);
    FakeEnv env;
    env.SetTextFile("base.har", "");
    env.SetTextFile("upd.har", "");
    env.SetTextFile("same.har", "old output");
    env.LinkFile("link.har", "same.har");
    JobTables job;
    JobError error;
    const bool ok =
        ParseInstructions("! two outputs\nFILE: a S base.har " + c.first +
                              "\nFILE: b D upd.har " + c.second + "\n",
                          job, error, env);
    EXPECT_EQ(!c.same, ok);
    if (!c.same) continue;
    EXPECT_EQ(JobError::Kind::kSyntax, error.kind);
    EXPECT_EQ(3, error.line);
    EXPECT_EQ("Output file \"" + c.second + "\" is the same file as output \"" +
                  c.first + "\" of line 2",
              error.message);
    EXPECT_EQ(2, job.FileLine[1]);
    EXPECT_EQ(0, job.FileLine[2]);
  }
}

// No output over a file the job reads: found once every line is read (a
// SHARES line may come later), reported at the FILE line, with the line
// itself in the tables.  The instruction file is known only by its name.
TEST(ParseInstructionsTest, OutputOverAFileTheJobReads) {
  FakeEnv env;
  env.SetTextFile("base.har", "");
  env.SetTextFile("upd.har", "");
  env.SetTextFile("a.csv", "REG,a1,a2\nR1,1,2\n");
  env.LinkFile("jobs_link.txt", "a.csv");
  JobTables job;
  JobError error;
  const std::string clash_later =
      "FILE: x S base.har base.har\nFILE: y S upd.har jobs_link.txt\n"
      "SPLIT: A a1 1 a2 1\nSHARES: A a.csv\n";
  EXPECT_FALSE(ParseInstructions(clash_later, job, error, env, "jobs.txt"));
  EXPECT_EQ(JobError::Kind::kSyntax, error.kind);
  EXPECT_EQ(2, error.line);
  EXPECT_EQ(
      "Output file \"jobs_link.txt\" is the same file as shares file "
      "\"a.csv\" of line 4",
      error.message);
  EXPECT_EQ(2, job.FileLine[2]);

  const std::string over_itself = "FILE: x S base.har ./jobs.txt\n";
  EXPECT_FALSE(ParseInstructions(over_itself, job, error, env, "jobs.txt"));
  EXPECT_EQ(1, error.line);
  EXPECT_EQ(
      "Output file \"./jobs.txt\" is the same file as the instruction "
      "file",
      error.message);
  EXPECT_EQ("jobs.txt", job.InstructionFile);
  // Text given without its file's name has no instruction file to keep.
  EXPECT_TRUE(ParseInstructions(over_itself, job, error, env));
  EXPECT_EQ("", job.InstructionFile);
}

// Files as editors save them: a UTF-8 byte-order mark at the start is not
// part of the first keyword, and tabs separate tokens as blanks do.
TEST(ParseInstructionsTest, ByteOrderMarkAndTabs) {
  FakeEnv env;
  env.SetTextFile("base.har", "");
  JobTables job;
  JobError error;
  ASSERT_TRUE(
      ParseInstructions("\xEF\xBB\xBF"
                        "FILE:\tbase\td\tbase.har\tout.har\r\n"
                        "SPLIT:\tAGR\tcrops\t40\t\tlivestock 60\t! note\r\n",
                        job, error, env))
      << error.message;
  EXPECT_EQ("base", job.LogicalNames[1]);
  EXPECT_EQ("base.har", job.InputFiles[1]);
  EXPECT_EQ("out.har", job.OutputFiles[1]);
  EXPECT_EQ(2, job.NumNewElts[1]);
  EXPECT_EQ("livestock", job.Tsplits[1][2]);
  EXPECT_EQ(60.0f, job.SplitWeights[1][2]);
}

struct CleanCase {
  std::string line;
  std::string want;
};

// In the case with NUL, the DEL at the end stops the trimming, so the control character 1F before
// it is kept as well. Raw is needed there because the text starts with a NUL byte.
const CleanCase kCleanCases[] = {
    {"", ""},
    {"! all comment", ""},
    {"FILE: a ! comment ! more", "FILE: a"},
    {"  \t SPLIT: a b 1 \t\r", "SPLIT: a b 1"},
    {"a!b", "a"},
    {"a \t b", "a \t b"},                      // only the ends are trimmed
    {Raw("\0\x01 x \x1F\x7F"), "x \x1F\x7F"},  // DEL is not a control here
    {"\xE9t\xE9", "\xE9t\xE9"},                // high bytes are kept
};

TEST(CleanLineTest, Table) {
  for (const CleanCase& c : kCleanCases) {
    SCOPED_TRACE("line \"" + c.line + "\"");
    EXPECT_EQ(c.want, CleanLine(c.line));
  }
}

struct TokenCase {
  std::string line;
  std::string want_token;
  std::string want_rest;
};

const TokenCase kTokenCases[] = {
    {"FILE: a b", "FILE:", "a b"},
    {"one", "one", ""},
    {"", "", ""},
    {"a    b  c", "a", "b  c"},
    {"a\tb c", "a", "b c"},  // a tab separates
                             // as a blank does
    {"a\t\t b", "a", "b"},
    {"a \t\x01 b", "a", "b"},
    {"a ", "a", ""},
};

TEST(NextTokenTest, Table) {
  for (const TokenCase& c : kTokenCases) {
    SCOPED_TRACE("line \"" + c.line + "\"");
    // NextToken shortens the string it is given, so it works on a copy of the constant case.
    std::string line = c.line;
    EXPECT_EQ(c.want_token, NextToken(line));
    EXPECT_EQ(c.want_rest, line);
  }
}

TEST(FindSplitTest, OldElementsIgnoringCase) {
  const Parsed r = ParseText("SPLIT: AGR a 1 b 1\nSPLIT: mfg c 1 d 1\n");
  ASSERT_TRUE(r.ok);
  const JobTables& job = r.job;
  EXPECT_EQ(1, FindSplit(job, "AGR"));
  EXPECT_EQ(1, FindSplit(job, "agr"));
  EXPECT_EQ(2, FindSplit(job, "MFG"));
  EXPECT_EQ(2, FindSplit(job, "Mfg"));
  EXPECT_EQ(0, FindSplit(job, "a"));  // a new element, not an old one
  EXPECT_EQ(0, FindSplit(job, "AG"));
  // The name is compared as given, without trimming, so a trailing blank prevents a match.
  EXPECT_EQ(0, FindSplit(job, "AGR "));
  // Unused entries hold empty names, but the search ends at NumSplits and so never matches them.
  EXPECT_EQ(0, FindSplit(job, ""));
  // An empty text is a valid instruction file: it gives no splits, and the search has nothing to
  // go through.
  const Parsed empty = ParseText("");
  ASSERT_TRUE(empty.ok);
  EXPECT_EQ(0, FindSplit(empty.job, "AGR"));
}

}  // namespace
}  // namespace scindor
