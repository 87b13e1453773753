// The run's echo of its instruction file and its reports of refused ones,
// transcript for transcript: what LoadJob prints (through the parser of
// job/instructions.h) before the run starts on the files.
#include "app/echo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/run.h"
#include "app/testutil_console.h"
#include "env/fake_env.h"

namespace scindor {
namespace {

// A string literal that may hold NUL bytes, whole.
template <std::size_t N>
std::string Raw(const char (&s)[N]) {
  // N counts the NUL that ends the literal, so N - 1 characters are kept: "\0\0\0\n" gives a
  // string of 4. Building the string from the pointer alone would stop at the first NUL.
  return std::string(s, N - 1);
}

// One text to read and the whole transcript it must give. There are three outcomes: accepted
// (want_msg empty, want_ended false), refused with a message handed back (want_msg set), and run
// ended (want_ended true, where want_msg is not compared).
struct ReadCase {
  std::string name;
  std::string text;
  std::string want_out;
  std::string want_msg;  // empty: accepted (or ended, when want_ended)
  bool want_ended = false;
};

// Names that exist as input files for the cases of ReadCases; a FILE line that reads another name,
// such as "nothere.har", is refused.
const std::vector<std::string> kExisting = {"base.har", "upd.har"};

// The echo of "FILE: base d base.har basesplit.har" as file n. The blanks are the padding of
// FileEcho plus one separator: "base" in 12 columns takes 8 + 1 blanks, and "basesplit.har" in 16
// takes 3 + 1. The action is echoed as a capital.
std::string EchoBase(int n = 1) {
  return "Logical file " + std::string(n < 10 ? " " : "") + std::to_string(n) +
         "         base, input:         base.har, output:    basesplit.har, "
         "action: D\n";
}

// Accepted cases end with an empty line, which LoadJob prints after the echo; cases refused for
// their contents end without it. The order in the table does not matter, as each text is read on
// its own.
std::vector<ReadCase> ReadCases() {
  std::vector<ReadCase> c;
  c.push_back(
      {"ExampleFile",
       "! split agriculture into crops, livestock and other\n"
       "FILE: base d base.har basesplit.har\n"
       "FILE: upd S upd.har updsplit.har    ! real headers are split\n"
       "SPLIT: AGR crops 40 livestock 35 othagr 25\n",
       EchoBase() +
           "Logical file  2          upd, input:          upd.har, output:  "
           "   updsplit.har, action: S\n"
           "Splitting old element: AGR into 3 new elements: crops  livestock  "
           "othagr  \n\n",
       ""});
  // The keyword is accepted in lower case, and the action "s" is stored and echoed as "S".
  c.push_back({"LowerCaseFileLine", "file: base s base.har out.har\n",
               "Logical file  1         base, input:         base.har, output: "
               "         out.har, action: S\n\n",
               ""});
  // An empty file is accepted: nothing is echoed, and the one "\n" is LoadJob's closing empty
  // line.
  c.push_back({"EmptyFile", "", "\n", ""});
  c.push_back({"OnlyCommentsAndBlanks", "! one\n\n   \t \r\n!two\n", "\n", ""});
  // Each line may have its own kind of line end. A carriage return left on the first line would
  // show up in the echoed output name.
  c.push_back(
      {"CrLfAndLfMixed",
       "FILE: base d base.har basesplit.har\r\n"
       "SPLIT: A b 1 c 1\n",
       EchoBase() + "Splitting old element: A into 2 new elements: b  c  \n\n",
       ""});
  c.push_back({"LastLineWithoutLineEnd", "SPLIT: A b 1 c 1",
               "Splitting old element: A into 2 new elements: b  c  \n\n", ""});
  // The logical name has 24 characters for 12 columns and the output name 29 for 16. RightAligned
  // then adds no blanks and cuts nothing, so the later columns simply move right.
  c.push_back({"LongNamesAreWrittenWhole",
               "FILE: a_very_long_logical_name d base.har "
               "a_rather_long_output_name.har\n",
               "Logical file  1 a_very_long_logical_name, input:         "
               "base.har, output: a_rather_long_output_name.har, action: D\n\n",
               ""});
  c.push_back({"TokensAfterOutputIgnored",
               "FILE: base d base.har basesplit.har extra tokens here\n",
               EchoBase() + "\n", ""});
  // Blanks before the keyword and a tab and Ctrl-Z after the last weight do not count as text;
  // this Ctrl-Z is not at the start of a line.
  c.push_back({"SeveralBlanksAndTrailingControls",
               "  SPLIT:    A   b  1   c   2 \t\x1A\n",
               "Splitting old element: A into 2 new elements: b  c  \n\n", ""});
  // A blank followed by a tab separates tokens (what is left is trimmed).
  c.push_back({"BlankThenTab", "SPLIT: \tA b 1 c 2\n",
               "Splitting old element: A into 2 new elements: b  c  \n\n", ""});
  // Ctrl-Z where a line begins ends the file; what follows is never read.
  c.push_back({"CtrlZEndsFile", "SPLIT: A b 1 c 2\n\x1AJUNK: x\nmore junk\n",
               "Splitting old element: A into 2 new elements: b  c  \n\n", ""});
  c.push_back({"NulOnlyLineSkipped", Raw("\0\0\0\n") + "BOGUS: x\n",
               AtLineText("Unrecognized keyword: \"BOGUS:\"", 2), "", true});

  // Syntax errors: the faulty line is not echoed, later lines are not read.
  c.push_back({"KeywordAlone", "SPLIT:\n",
               AtLineText("No text following keyword: \"SPLIT:\"", 1), "",
               true});
  // The comment is cut off before the check, so nothing is left after the keyword. The message
  // gives the keyword in capitals however it was typed.
  c.push_back({"KeywordAloneLowerCase", "split:   ! nothing\n",
               AtLineText("No text following keyword: \"SPLIT:\"", 1), "",
               true});
  // The check for text after the keyword comes before the check that the keyword is known, so
  // "hello" alone is not reported as unrecognized.
  c.push_back({"UnknownKeywordAlone", "hello\n",
               AtLineText("No text following keyword: \"HELLO\"", 1), "",
               true});
  // Files as editors save them: tabs separate tokens as blanks do, and a
  // UTF-8 byte-order mark at the start is skipped (elsewhere it is text).
  c.push_back(
      {"TabsSeparateTokens",
       "FILE:\tbase\td\tbase.har\t\tbasesplit.har\n"
       "SPLIT:\tA\tb 1\t c\t2\n",
       EchoBase() + "Splitting old element: A into 2 new elements: b  c  \n\n",
       ""});
  c.push_back({"ByteOrderMarkSkipped",
               "\xEF\xBB\xBF"
               "FILE: base d base.har basesplit.har\n",
               EchoBase() + "\n", ""});
  c.push_back({"ByteOrderMarkOnlyAtTheStart",
               "\xEF\xBB\xBF\n\xEF\xBB\xBF"
               "FILE: base d base.har x.har\n",
               AtLineText("Unrecognized keyword: \"\xEF\xBB\xBF"
                          "FILE:\"",
                          2),
               "", true});
  c.push_back({"UnrecognizedKeyword", "! one\n! two\nsplits: A b 1 c 2\n",
               AtLineText("Unrecognized keyword: \"SPLITS:\"", 3), "", true});
  // The colon belongs to the keyword, so "FILE" without it is unknown.
  c.push_back({"KeywordWithoutColon", "\n\nFILE base d base.har x.har\n",
               AtLineText("Unrecognized keyword: \"FILE\"", 3), "", true});
  c.push_back({"MissingAction", "FILE: base\n",
               AtLineText("Expected 1-letter operation code following file "
                          "logical name",
                          1),
               "", true});
  // Two letters get the same message as a missing code; a single wrong letter, in the next case,
  // is quoted instead.
  c.push_back({"LongAction", "FILE: base dd base.har x.har\n",
               AtLineText("Expected 1-letter operation code following file "
                          "logical name",
                          1),
               "", true});
  // The letter is raised to a capital before it is checked, so the message shows "X" for the typed
  // "x".
  c.push_back({"WrongAction", "FILE: base x base.har x.har\n",
               AtLineText("Expected 1-letter operation code D or S but found "
                          "\"X\" following file logical name",
                          1),
               "", true});
  c.push_back({"NoInputFile", "FILE: base d\n",
               AtLineText("No input file is specified", 1), "", true});
  // What follows "!" is gone before the tokens are counted, so the file names in the comment do
  // not serve as input and output.
  c.push_back({"NoInputFileAfterComment", "FILE: base d ! base.har x.har\n",
               AtLineText("No input file is specified", 1), "", true});
  c.push_back(
      {"MissingInputFile",
       "FILE: base d base.har basesplit.har\nFILE: two d nothere.har y.har\n",
       EchoBase() +
           AtLineText("Cannot locate input file: \"nothere.har\" specified", 2),
       "", true});
  // The input name is case-sensitive, like the file system.
  c.push_back(
      {"InputFileOtherCase", "FILE: base d BASE.HAR x.har\n",
       AtLineText("Cannot locate input file: \"BASE.HAR\" specified", 1), "",
       true});
  // A NUL neither separates tokens nor ends the name. Were the name cut at the NUL, it would
  // become "base.har", which exists, and the line would pass this check.
  c.push_back(
      {"InputNameWithNul", Raw("FILE: base d base.har\0junk x.har\n"),
       AtLineText(Raw("Cannot locate input file: \"base.har\0junk\" specified"),
                  1),
       "", true});
  c.push_back({"NoOutputFile", "FILE: base d base.har\n",
               AtLineText("No output file is specified", 1), "", true});
  // New elements come in pairs of name and weight; here the second name has no weight after it.
  c.push_back({"WeightMissingAtLineEnd", "SPLIT: AGR crops 40 livestock\n",
               AtLineText("Expected a number at line end", 1), "", true});
  // The whole token has to be a number: the leading 3 of "3x5" is not taken as the weight.
  c.push_back({"WeightNotANumber", "SPLIT: AGR crops 40 livestock 3x5\n",
               AtLineText("Expected a number but found \"3x5\"", 1), "", true});
  c.push_back({"WeightTooLarge", "\nSPLIT: AGR crops 1e39 livestock 1\n",
               AtLineText("Weight too large for single precision: \"1e39\"", 2),
               "", true});
  // The limit holds for the size of the number whatever its sign: -4e38 lies beyond -3.4e38.
  c.push_back(
      {"NegativeWeightTooLarge", "SPLIT: AGR crops 1 livestock -4e38\n",
       AtLineText("Weight too large for single precision: \"-4e38\"", 1), "",
       true});
  // 1e400 is past the range of double too (about 1.8e308). It still gets the message for a large
  // weight, not the one for text that is no number.
  c.push_back(
      {"WeightBeyondDouble", "SPLIT: AGR crops 1 livestock 1e400\n",
       AtLineText("Weight too large for single precision: \"1e400\"", 1), "",
       true});

  // Content errors: the line is echoed, no line number.
  c.push_back({"OldElementWithoutNewOnes", "SPLIT: AGR\n",
               "Splitting old element: AGR into 0 new elements: \n",
               "There must be at least 2 new replacement elements for each old "
               "replaced element. [ReadInstructions]"});
  // One new element is a content fault, so the message comes back in msg and no usage or line
  // number is printed. There are no "Error:" and "Reason:" lines either, as the fault has no bad
  // element name.
  c.push_back({"OneNewElement", "SPLIT: AGR crops 1\n",
               "Splitting old element: AGR into 1 new elements: crops  \n",
               "There must be at least 2 new replacement elements for each old "
               "replaced element. [ReadInstructions]"});
  // The total is -2. Both weights are negative, yet no warning is expected: the line is the faulty
  // one, and EchoJob leaves out its warnings.
  c.push_back({"WeightsMinusOneMinusOne", "SPLIT: AGR a -1 b -1\n",
               "Splitting old element: AGR into 2 new elements: a  b  \n",
               "Total of splitting weights must be >0. [ReadInstructions]"});
  // 0 and -0.0 add up to 0, which is not above 0. This is the edge of the rule, where the total
  // must be more than 0 and not merely non-negative.
  c.push_back({"WeightsZero", "SPLIT: AGR a 0 b -0.0\n",
               "Splitting old element: AGR into 2 new elements: a  b  \n",
               "Total of splitting weights must be >0. [ReadInstructions]"});
  // Accepted (the total is above 0), with a warning at the echo.
  c.push_back({"WeightsThreeMinusOne", "SPLIT: AGR a 3 b -1\n",
               "Splitting old element: AGR into 2 new elements: a  b  \n"
               "WARNING: negative weight in the split of AGR: b -1\n\n",
               ""});
  // "livestockabcd" has 13 characters, one over the limit. The name is still echoed whole, and the
  // "Error:" and "Reason:" lines follow the echo directly, with no empty line between.
  c.push_back({"ThirteenCharacterName", "SPLIT: AGR crops 1 livestockabcd 2\n",
               "Splitting old element: AGR into 2 new elements: crops  "
               "livestockabcd  \n"
               "Error: \"livestockabcd\" is not a legal set element.\n"
               "Reason: Element name must be at most 12 characters long\n",
               "Bad element name [ReadInstructions]"});
  // The old element is checked first, then the new ones in order.
  c.push_back({"BadOldElementFirst", "SPLIT: 1AGR a-b 1 c 2\n",
               "Splitting old element: 1AGR into 2 new elements: a-b  c  \n"
               "Error: \"1AGR\" is not a legal set element.\n"
               "Reason: Element name must start with a letter A-Z\n",
               "Bad element name [ReadInstructions]"});
  // The NUL is carried through the echo, the quoted name and the reason as a character like
  // others, so the expected text needs Raw as well.
  c.push_back({"NameWithNul", Raw("SPLIT: AGR a\0b 1 c 2\n"),
               Raw("Splitting old element: AGR into 2 new elements: a\0b  c  \n"
                   "Error: \"a\0b\" is not a legal set element.\n"
                   "Reason: Illegal character \"\0\" in Element name\n"),
               "Bad element name [ReadInstructions]"});
  // Bad names stop the run before the weight total is looked at.
  c.push_back({"BadNameBeforeTotal", "SPLIT: AGR a -1 b@@@@@@@@@@@@ -1\n",
               "Splitting old element: AGR into 2 new elements: a  "
               "b@@@@@@@@@@@@  \n"
               "Error: \"b@@@@@@@@@@@@\" is not a legal set element.\n"
               "Reason: Element name must be at most 12 characters long\n",
               "Bad element name [ReadInstructions]"});
  // A content error stops reading: the next line's syntax error is not seen.
  c.push_back({"ContentErrorStopsReading", "SPLIT: AGR a 1\nBOGUS: x\n",
               "Splitting old element: AGR into 1 new elements: a  \n",
               "There must be at least 2 new replacement elements for each old "
               "replaced element. [ReadInstructions]"});

  // Duplicate names, found after the whole file was read.
  c.push_back(
      {"DuplicateNewElements", "SPLIT: AGR agr1 1 AGR1 2\n",
       "Splitting old element: AGR into 2 new elements: agr1  AGR1  \n",
       "The element \"AGR1\" occurs twice in list of elements, which is "
       "not allowed. [ReadInstructions]"});
  // An old element counts in the same list as its new ones, and case is ignored. The message
  // spells the name as its second occurrence does, here "agr".
  c.push_back({"NewEqualsOwnOld", "SPLIT: AGR agr 1 b 2\n",
               "Splitting old element: AGR into 2 new elements: agr  b  \n",
               "The element \"agr\" occurs twice in list of elements, which is "
               "not allowed. [ReadInstructions]"});
  // Both lines are echoed because repeats are looked for after the last line. The message
  // therefore names the element but no line.
  c.push_back({"SameOldOnTwoLines", "SPLIT: AGR a 1 b 2\nSPLIT: Agr c 1 d 2\n",
               "Splitting old element: AGR into 2 new elements: a  b  \n"
               "Splitting old element: Agr into 2 new elements: c  d  \n",
               "The element \"Agr\" occurs twice in list of elements, which is "
               "not allowed. [ReadInstructions]"});
  c.push_back({"NewOfOneIsOldOfAnother",
               "SPLIT: AGR a 1 b 2\nSPLIT: c x 1 y 2\nSPLIT: B p 1 q 2\n",
               "Splitting old element: AGR into 2 new elements: a  b  \n"
               "Splitting old element: c into 2 new elements: x  y  \n"
               "Splitting old element: B into 2 new elements: p  q  \n",
               "The element \"B\" occurs twice in list of elements, which is "
               "not allowed. [ReadInstructions]"});
  // Only the first repeat is named.
  c.push_back({"FirstRepeatNamed", "SPLIT: A b 1 B 2 c 1 C 1\n",
               "Splitting old element: A into 4 new elements: b  B  c  C  \n",
               "The element \"B\" occurs twice in list of elements, which is "
               "not allowed. [ReadInstructions]"});

  // Two FILE lines writing one file: the second is refused, before any
  // file is read.
  c.push_back({"SameOutputTwice",
               "FILE: base d base.har same.har\n"
               "FILE: upd S upd.har ./x/../same.har\n",
               "Logical file  1         base, input:         base.har, "
               "output:         same.har, action: D\n" +
                   AtLineText("Output file \"./x/../same.har\" is the same "
                              "file as output \"same.har\" of line 1",
                              2),
               "", true});

  // Limits (each FILE line with an output of its own).
  std::string files;
  // Built alongside files, so that the same echo serves the case at the limit and the case one
  // line past it.
  std::string file_echo;
  // Adding 100 gives each output name three digits and so 12 characters, from "split101.har" on.
  // The padding in 16 columns is then 4 blanks plus the separator on each line, and no two lines
  // write the same file.
  for (int i = 1; i <= MaxFiles; ++i) {
    const std::string output = "split" + std::to_string(100 + i) + ".har";
    files += "FILE: base d base.har " + output + "\n";
    file_echo +=
        "Logical file " + std::string(i < 10 ? " " : "") + std::to_string(i) +
        "         base, input:         base.har, output:     " + output +
        ", action: D\n";
  }
  // Exactly MaxFiles lines are accepted; the limit itself is allowed.
  c.push_back({"TwentyFiles", files, file_echo + "\n", ""});
  c.push_back({"TwentyOneFiles", "! limit\n" + files + "FILE: base d\n",
               file_echo + AtLineText("Too many files [max is 20]", 22), "",
               true});

  std::string splits;
  std::string split_echo;
  // The names of a round carry its number, such as O1, N1a and N1b, because a name repeated
  // anywhere among the SPLIT lines would refuse the file before the limit is tested.
  for (int i = 1; i <= MaxSplits; ++i) {
    const std::string s = std::to_string(i);
    splits += "SPLIT: O" + s + " N" + s + "a 1 N" + s + "b 1\n";
    split_echo += "Splitting old element: O" + s + " into 2 new elements: N" +
                  s + "a  N" + s + "b  \n";
  }
  c.push_back({"TwentySplits", splits, split_echo + "\n", ""});
  c.push_back(
      {"TwentyOneSplits", splits + "SPLIT: X y\n",
       split_echo + AtLineText("Too many elements to split [max is 20]", 21),
       "", true});

  std::string parts = "SPLIT: OLD";
  std::string parts_echo;
  // Builds "p1 1 p2 1" and so on up to MaxParts, with the matching echo, which shows the names
  // without their weights.
  for (int k = 1; k <= MaxParts; ++k) {
    parts += " p" + std::to_string(k) + " 1";
    parts_echo += "p" + std::to_string(k) + "  ";
  }
  c.push_back({"FiftyParts", parts + "\n",
               "Splitting old element: OLD into 50 new elements: " +
                   parts_echo + "\n\n",
               ""});
  // p51 has no weight, but the part limit is reported and not the missing number. As the fault is
  // one of syntax, the line is not echoed, not even its first 50 parts.
  c.push_back(
      {"FiftyOneParts", parts + " p51\n",
       AtLineText("Element is split into too many parts [max is 50]", 1), "",
       true});
  return c;
}

// What a case of a table expects of one reading.
void ExpectOutcome(const ReadCase& c, const InstructionOutcome& r) {
  EXPECT_EQ(c.want_out, r.out);
  EXPECT_EQ(c.want_ended, r.ended);
  // A run that ended has no result to hand back, so only its exit status is compared. Otherwise ok
  // and msg must agree: an empty want_msg means that the file was accepted.
  if (c.want_ended) {
    EXPECT_EQ(1, r.status);
  } else {
    EXPECT_EQ(c.want_msg.empty(), r.ok);
    EXPECT_EQ(c.want_msg, r.msg);
  }
}

TEST(LoadJobTest, Table) {
  for (const ReadCase& c : ReadCases()) {
    // All cases run inside one test, so the trace puts the name of the case into the message of a
    // failed check.
    SCOPED_TRACE(c.name);
    ExpectOutcome(c, ReadInstructionText(c.text, kExisting));
  }
}

// Calls LoadJob itself, on an environment to which no file was added, so that opening the
// instruction file fails. The end of the run arrives here as a RunEnded exception carrying the
// exit status.
TEST(LoadJobTest, CannotOpenFile) {
  FakeEnv env;
  std::ostringstream out;
  std::istringstream in;
  Console console(out, in);
  std::string msg;
  try {
    JobTables job;
    (void)LoadJob(console, "missing.txt", job, msg, env);
    // Reached only if LoadJob returned, which it must not do for a file it cannot open.
    ADD_FAILURE() << "the run was not ended";
  } catch (const RunEnded& e) {
    EXPECT_EQ(1, e.status());
  }
  // The error is the whole output: the tables are still empty, so no echo comes before it.
  EXPECT_EQ(
      "Cannot open instruction file missing.txt: No such file or directory\n",
      out.str());
}

// Damaged input of any kind gives a message, never a crash: random bytes,
// weighted towards the characters the reader cares about.
TEST(LoadJobTest, BinaryJunkNeverCrashes) {
  // The seed is fixed and the numbers are reduced with %, not through a distribution class, whose
  // results differ between standard libraries. A failing round therefore gives the same text again
  // wherever it is run.
  std::mt19937 rng(12345);
  // Raw is needed here because the NUL in the middle would otherwise cut the alphabet short.
  const std::string alphabet = Raw("FILESPT: !\r\n\x1A\t\0 .e+-19abAB\xFF\x80");
  for (int round = 0; round < 300; ++round) {
    std::string text;
    // Lengths run from 0 to 299, so a text may be empty.
    const int len = static_cast<int>(rng() % 300);
    for (int i = 0; i < len; ++i) {
      // About one character in four is drawn from all 256 byte values, the others from the
      // alphabet.
      if (rng() % 4 == 0) {
        text += static_cast<char>(rng() % 256);
      } else {
        text += alphabet[rng() % alphabet.size()];
      }
    }
    // A third of the rounds start as a SPLIT line and a third as a FILE line, which takes the junk
    // past the keyword check and into the elements, weights and file names. Rounds with remainder
    // 2 stay pure junk.
    if (round % 3 == 0) text = "SPLIT: A " + text;
    if (round % 3 == 1) text = "FILE: b d base.har " + text;
    SCOPED_TRACE("round " + std::to_string(round));
    const InstructionOutcome r = ReadInstructionText(text, kExisting);
    if (r.ended) {
      EXPECT_EQ(1, r.status);
      // Checked with ASSERT because the subtraction below would wrap around for a shorter output.
      // The echo and error may vary, so only the usage text at the end is compared.
      ASSERT_GE(r.out.size(), kUsageText.size());
      EXPECT_EQ(kUsageText, r.out.substr(r.out.size() - kUsageText.size()));
    } else if (r.ok) {
      // An accepted text leaves msg empty, and its output ends with at least LoadJob's empty line,
      // so back() has a character to read.
      EXPECT_EQ("", r.msg);
      EXPECT_EQ('\n', r.out.back());
    } else {
      // What is left is a content fault, whose message carries this suffix whichever rule was
      // broken.
      EXPECT_EQ(" [ReadInstructions]",
                r.msg.substr(r.msg.size() -
                             std::string(" [ReadInstructions]").size()));
    }
  }
}

// SHARES lines, with shares files that hold text.
InstructionOutcome ReadWithFiles(
    const std::string& text, const std::map<std::string, std::string>& files) {
  // The list of existing names is empty and the tables are fresh, so the only files the job can
  // find are those in files, given as name and text.
  return ReadInstructionText(text, {}, JobTables(), files);
}

const std::map<std::string, std::string> kCsvFiles = {
    {"agr.csv",
     "REG,crops,livestock,othagr\nEU,50,30,20\nUSA,60,20,20\n"
     "ROW,1,1,1\n"},
    {"two.csv", "Reg,Acts,othagr,LIVESTOCK,crops\nEU,a1,1,2,3\n"},
    {"bad.csv", "REG,crops,livestock,othagr\n\nEU,1,2\n"},
    {"semi.csv", "REG;crops;livestock;othagr\nEU;50,5;30;19,5\n"},
    {"minus.csv",
     "REG,crops,livestock,othagr\nEU,50,30,20\n\nUSA,-5,20,-0.5\n"
     "ROW,1,-1,1\n"},
};

// The text ends with its own line end, so the cases can put other lines directly before or after
// it.
const std::string kSplitAgr = "SPLIT: AGR crops 40 livestock 35 othagr 25\n";
// The echo shows no weights, so this text also fits a SPLIT line that has the same names but other
// weights.
const std::string kEchoAgr =
    "Splitting old element: AGR into 3 new elements: crops  livestock  "
    "othagr  \n";

// Run with the files of kCsvFiles. Faults in the SHARES line itself are expected through
// AtLineText, with the line in the instruction file; faults inside a shares file come through
// FatalText, with the line in that file.
std::vector<ReadCase> SharesCases() {
  std::vector<ReadCase> c;
  // "agr" finds the split of "AGR", and the echo takes the spelling of the SPLIT line. Tokens
  // after the file name and the comment are ignored.
  c.push_back({"Echo", kSplitAgr + "shares: agr agr.csv  extra tokens ! note\n",
               kEchoAgr +
                   "Splitting shares of AGR read from agr.csv: 3 rows by REG\n"
                   "\n",
               ""});
  // The CSV file is checked against the split its SHARES line names.
  c.push_back({"OtherSplitsColumns",
               "SPLIT: mfg m1 1 m2 1\nSHARES: MFG two.csv\n" + kSplitAgr,
               "Splitting old element: mfg into 2 new elements: m1  m2  \n" +
                   FatalText("Shares file two.csv, line 1: no column for new "
                             "element \"m1\""),
               "", true});
  // A file with ";" between fields is echoed as any other.
  c.push_back({"SemicolonFile", kSplitAgr + "SHARES: AGR semi.csv\n",
               kEchoAgr +
                   "Splitting shares of AGR read from semi.csv: 1 rows by "
                   "REG\n\n",
               ""});
  // Header columns that are not new elements are key sets, here Reg and Acts. They are joined with
  // "*" and keep the spelling of the header.
  c.push_back({"TwoKeySets", kSplitAgr + "SHARES: agr two.csv\n",
               kEchoAgr +
                   "Splitting shares of AGR read from two.csv: 1 rows by "
                   "Reg*Acts\n\n",
               ""});
  // One warning for each line of weights with a negative weight, after the
  // echo of its line: the SPLIT line's, then each row's.
  c.push_back({"NegativeWeights",
               "SPLIT: AGR crops -20 livestock 120 othagr 1\n"
               "SHARES: AGR minus.csv\n",
               kEchoAgr +
                   "WARNING: negative weight in the split of AGR: crops -20\n"
                   "Splitting shares of AGR read from minus.csv: 3 rows by "
                   "REG\n"
                   "WARNING: negative weight in shares file minus.csv, line 4 "
                   "(USA): crops -5, othagr -0.5\n"
                   "WARNING: negative weight in shares file minus.csv, line 5 "
                   "(ROW): livestock -1\n\n",
               ""});
  c.push_back({"CsvError", kSplitAgr + "SHARES: AGR bad.csv\nBOGUS: x\n",
               kEchoAgr + FatalText("Shares file bad.csv, line 3: 3 fields "
                                    "where the first row has 4"),
               "", true});
  c.push_back(
      {"KeywordAlone", kSplitAgr + "Shares:\n",
       kEchoAgr + AtLineText("No text following keyword: \"SHARES:\"", 2), "",
       true});
  c.push_back({"NoFile", kSplitAgr + "SHARES: AGR ! agr.csv\n",
               kEchoAgr + AtLineText("No shares file is specified", 2), "",
               true});
  // The SPLIT line below comes too late, as a SHARES line looks only at splits already read.
  // Nothing was accepted before the fault, so there is no echo.
  c.push_back({"BeforeItsSplit", "\nSHARES: AGR agr.csv\n" + kSplitAgr,
               AtLineText("Old element \"AGR\" is not split by an earlier "
                          "SPLIT line",
                          2),
               "", true});
  // "crops" is known, but as a new element; only an old element can have shares.
  c.push_back({"NewElementNotOld", kSplitAgr + "SHARES: crops agr.csv\n",
               kEchoAgr + AtLineText("Old element \"crops\" is not split by "
                                     "an earlier SPLIT line",
                                     2),
               "", true});
  c.push_back(
      {"SecondSharesLine",
       kSplitAgr + "SHARES: AGR agr.csv\nSHARES: Agr agr.csv\n",
       kEchoAgr + "Splitting shares of AGR read from agr.csv: 3 rows by REG\n" +
           AtLineText("Second SHARES line for old element \"Agr\"", 3),
       "", true});
  c.push_back({"MissingCsvFile", kSplitAgr + "SHARES: AGR nothere.csv\n",
               kEchoAgr + AtLineText("Cannot locate shares file: "
                                     "\"nothere.csv\" specified",
                                     2),
               "", true});
  // File names keep their case although element names do not: "AGR.CSV" does not find "agr.csv".
  c.push_back({"CsvFileOtherCase", kSplitAgr + "SHARES: AGR AGR.CSV\n",
               kEchoAgr + AtLineText("Cannot locate shares file: "
                                     "\"AGR.CSV\" specified",
                                     2),
               "", true});
  // Two SPLIT lines for one element are refused once the file is read; a
  // SHARES line goes with the SPLIT line it follows.
  c.push_back({"FollowsLatestSplit",
               "SPLIT: AGR a 1 b 1\n" + kSplitAgr + "SHARES: AGR agr.csv\n",
               "Splitting old element: AGR into 2 new elements: a  b  \n" +
                   kEchoAgr +
                   "Splitting shares of AGR read from agr.csv: 3 rows by REG\n",
               "The element \"AGR\" occurs twice in list of elements, which is "
               "not allowed. [ReadInstructions]"});
  return c;
}

TEST(LoadJobTest, SharesLines) {
  for (const ReadCase& c : SharesCases()) {
    SCOPED_TRACE(c.name);
    ExpectOutcome(c, ReadWithFiles(c.text, kCsvFiles));
  }
}

// No output may replace a file the job reads: the instruction file, a
// shares file (its SHARES line may come after the FILE line) or another
// FILE line's input, under any name of it.  Refused at the FILE line once
// every line is read; an output over its own input is allowed.
TEST(LoadJobTest, OutputOverAFileTheJobReads) {
  // want holds the bare message; the test adds the line number through AtLineText.
  struct Case {
    std::string name;
    std::string text;
    std::string want;  // the error at line 1, or "" when accepted
  };
  const Case cases[] = {
      {"InstructionFile", "FILE: a S base.har jobs.txt\n",
       "Output file \"jobs.txt\" is the same file as the instruction file"},
      {"InstructionFileOtherPath", "FILE: a S base.har ./sub/../jobs.txt\n",
       "Output file \"./sub/../jobs.txt\" is the same file as the "
       "instruction file"},
      {"SharesFileLater",
       "FILE: a S base.har agr.csv\n" + kSplitAgr + "SHARES: AGR agr.csv\n",
       "Output file \"agr.csv\" is the same file as shares file \"agr.csv\" "
       "of line 3"},
      {"SharesFileOfAForLine",
       "FILE: a S base.har agr.csv\n" + kSplitAgr +
           "SHARES: AGR agr.csv FOR PROD\n",
       "Output file \"agr.csv\" is the same file as shares file \"agr.csv\" "
       "of line 3"},
      {"InputOfALaterLine",
       "FILE: a S base.har upd.har\nFILE: b D upd.har p2.har\n",
       "Output file \"upd.har\" is the same file as input \"upd.har\" of "
       "line 2"},
      {"InputOfAnEarlierLine",
       "FILE: b D upd.har p2.har\nFILE: a S base.har upd.har\n",
       "Output file \"upd.har\" is the same file as input \"upd.har\" of "
       "line 1"},
      {"ItsOwnInput", "FILE: a S base.har base.har\n", ""},
  };
  // ReadWithFiles passes no list of existing names, so the input files have to be in this map.
  // Empty contents will do, as reading the job only asks that they exist.
  std::map<std::string, std::string> files = kCsvFiles;
  files["base.har"] = "";
  files["upd.har"] = "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InstructionOutcome r = ReadWithFiles(c.text, files);
    // An output over its own input is accepted, and the case has no error text to compare.
    if (c.want.empty()) {
      EXPECT_TRUE(r.ok) << r.out;
      continue;
    }
    EXPECT_TRUE(r.ended);
    // The error belongs to the FILE line with the bad output. In this one case that line comes
    // second, after the line that reads upd.har.
    const int line = c.name == "InputOfAnEarlierLine" ? 2 : 1;
    // The echo of the accepted lines comes before the error and differs from case to case, so only
    // the end of the output is compared.
    const std::string tail = AtLineText(c.want, line);
    ASSERT_GE(r.out.size(), tail.size()) << r.out;
    EXPECT_EQ(tail, r.out.substr(r.out.size() - tail.size()));
  }
}

// Checks the tables behind the echo, first after a job with shares and then after the same tables
// are used for a job without them.
TEST(LoadJobTest, SharesFillTables) {
  const InstructionOutcome r = ReadWithFiles(
      "SPLIT: mfg m1 1 m2 1\n" + kSplitAgr + "SHARES: agr two.csv\n",
      kCsvFiles);
  ASSERT_TRUE(r.ok) << r.out;
  // Shares is indexed by the number of the split, from 1: mfg is split 1 and has no SHARES line,
  // AGR is split 2.
  EXPECT_TRUE(r.job.Shares[1].empty());
  const SplitShares& shares = r.job.Shares[2];
  EXPECT_EQ("two.csv", shares.file);
  EXPECT_EQ(std::vector<std::string>({"Reg", "Acts"}), shares.key_sets);
  // ASSERT, because row 0 is read next. The row "EU,a1,1,2,3" under the columns othagr, LIVESTOCK,
  // crops gives 1, 2 and 3, which becomes 3, 2, 1 in the order of the split.
  ASSERT_EQ(1u, shares.rows().size());
  // In the order of the SPLIT line: crops, livestock, othagr.
  EXPECT_EQ(std::vector<float>({3, 2, 1}), shares.rows()[0].weights);

  // Reading again empties the shares.
  const InstructionOutcome again =
      ReadInstructionText("SPLIT: mfg m1 1 m2 1\n" + kSplitAgr, {}, r.job);
  ASSERT_TRUE(again.ok);
  // The second reading was given r.job, whose split 2 still held the shares of two.csv. Had they
  // stayed, AGR would be split by shares that the new text never mentions.
  EXPECT_TRUE(again.job.Shares[2].empty());
  EXPECT_TRUE(again.job.Shares[2].rows().empty());
}
}  // namespace
}  // namespace scindor
