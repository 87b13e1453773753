// Hostile instruction files: lines of a megabyte, names of a hundred
// thousand characters, a hundred thousand lines, thousands of SPLIT lines,
// ten thousand parts on one line, weights of thousands of digits or too
// small for single precision, a megabyte of tabs, a byte-order mark alone,
// forty-nine negative weights, and whole files of binary junk.  Each ends
// with the reader's exact message at the right line, or is accepted.  (The
// ordinary errors, NUL bytes in names and short junk are covered beside
// the reader, in app/instructions_test.cc.)
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/run.h"
#include "app/testutil_console.h"
#include "env/env.h"
#include "env/fake_env.h"
#include "fuzz/harness.h"
#include "job/instructions.h"

namespace scindor {
namespace {

struct HostileCase {
  std::string name;
  std::string text;
  std::string want_out;
  std::string want_msg;  // empty: accepted (or ended, when want_ended)
  bool want_ended = false;
};

std::vector<HostileCase> HostileCases() {
  std::vector<HostileCase> c;
  const std::string mega(1'000'000, 'x');
  const std::string long_name(100'000, 'a');
  const std::string split_echo =
      "Splitting old element: A into 2 new elements: b  c  \n";

  c.push_back({"MegabyteComment", "! " + mega + "\nSPLIT: A b 1 c 2\n",
               split_echo + "\n", ""});
  c.push_back({"MegabyteOfBlanks",
               std::string(1'000'000, ' ') + "\nSPLIT: A b 1 c 2\n",
               split_echo + "\n", ""});
  // The keyword is reported upper-cased, as it is compared.
  c.push_back({"MegabyteKeyword", mega + " x\n",
               AtLineText("Unrecognized keyword: \"" +
                              std::string(mega.size(), 'X') + "\"",
                          1),
               "", true});
  c.push_back({"LongElementName", "SPLIT: A " + long_name + " 1 c 2\n",
               "Splitting old element: A into 2 new elements: " + long_name +
                   "  c  \nError: \"" + long_name +
                   "\" is not a legal set element.\nReason: Element name must "
                   "be at most 12 characters long\n",
               "Bad element name [ReadInstructions]"});
  c.push_back(
      {"LongInputName", "FILE: base d " + long_name + " out.har\n",
       AtLineText("Cannot locate input file: \"" + long_name + "\" specified",
                  1),
       "", true});

  // A hundred thousand lines before the faulty one: counted exactly.
  std::string many_lines;
  for (int i = 0; i < 100'000; ++i) {
    many_lines += i % 3 == 0 ? "! comment\r\n" : i % 3 == 1 ? "\n" : "   \n";
  }
  c.push_back({"HundredThousandLines", many_lines + "BOGUS: x\n",
               AtLineText("Unrecognized keyword: \"BOGUS:\"", 100'001), "",
               true});

  // Thousands of SPLIT lines: the 21st is refused.
  std::string splits;
  std::string echoes;
  for (int i = 1; i <= 5000; ++i) {
    const std::string n = std::to_string(i);
    splits += "SPLIT: E" + n + " a" + n + " 1 b" + n + " 1\n";
    if (i <= MaxSplits) {
      echoes += "Splitting old element: E" + n + " into 2 new elements: a" + n +
                "  b" + n + "  \n";
    }
  }
  c.push_back(
      {"FiveThousandSplitLines", splits,
       echoes + AtLineText("Too many elements to split [max is 20]", 21), "",
       true});

  // Ten thousand parts on one line.
  std::string parts = "SPLIT: A";
  for (int i = 1; i <= 10'000; ++i) parts += " p" + std::to_string(i) + " 1";
  c.push_back(
      {"TenThousandParts", parts + "\n",
       AtLineText("Element is split into too many parts [max is 50]", 1), "",
       true});

  // A weight of five thousand digits is beyond single precision.
  std::string digits(5001, '0');
  digits[0] = '1';
  c.push_back(
      {"WeightOfManyDigits", "SPLIT: A b " + digits + " c 1\n",
       AtLineText("Weight too large for single precision: \"" + digits + "\"",
                  1),
       "", true});
  // Many digits after the point are an ordinary weight.
  c.push_back({"WeightOfManyDecimals",
               "SPLIT: A b 0." + std::string(5000, '5') + " c 2\n",
               split_echo + "\n", ""});

  // Tabs separate tokens as blanks do, however many.
  const std::string mega_tabs(1'000'000, '\t');
  c.push_back(
      {"MegabyteOfTabsBetweenTokens",
       "SPLIT:" + mega_tabs + "A" + mega_tabs + "b\t1" + mega_tabs + "c 2\n",
       split_echo + "\n", ""});
  // A byte-order mark and nothing else is an empty file; one followed by
  // Ctrl-Z ends it at once.
  c.push_back({"ByteOrderMarkAlone", "\xEF\xBB\xBF", "\n", ""});
  c.push_back({"ByteOrderMarkThenCtrlZ",
               "\xEF\xBB\xBF\x1A"
               "BOGUS: x\n",
               "\n", ""});
  // Fifty new elements, forty-nine of them negative: one warning naming
  // them all, and the split is accepted.
  std::string minus = "SPLIT: A p1 1000";
  std::string minus_echo = "p1  ";
  std::string minus_warning = "WARNING: negative weight in the split of A: ";
  for (int i = 2; i <= MaxParts; ++i) {
    const std::string p = "p" + std::to_string(i);
    minus += " " + p + " -1";
    minus_echo += p + "  ";
    minus_warning += (i > 2 ? ", " : "") + p + " -1";
  }
  c.push_back({"FortyNineNegativeWeights", minus + "\n",
               "Splitting old element: A into 50 new elements: " + minus_echo +
                   "\n" + minus_warning + "\n\n",
               ""});
  return c;
}

TEST(HostileInstructionsTest, Table) {
  for (const HostileCase& c : HostileCases()) {
    SCOPED_TRACE(c.name);
    const InstructionOutcome r = ReadInstructionText(c.text, {"base.har"});
    EXPECT_EQ(c.want_out, r.out);
    EXPECT_EQ(c.want_ended, r.ended);
    if (c.want_ended) {
      EXPECT_EQ(1, r.status);
    } else {
      EXPECT_EQ(c.want_msg.empty(), r.ok);
      EXPECT_EQ(c.want_msg, r.msg);
    }
  }
}

// Weights too small for single precision are stored as 0, so a split
// whose total is positive as read can have no positive total as kept: the
// split would then spread nothing of the old value (every weight divided
// by the count of a group adding up to 0).  Such a line is refused like
// any split whose total is not positive.
TEST(HostileInstructionsTest, WeightsVanishingInSinglePrecision) {
  for (const std::string line :
       {"SPLIT: A b 1e-50 c 1e-50", "SPLIT: A b 1 c -0.999999999999",
        "SPLIT: A b 1e-46 c 0"}) {
    SCOPED_TRACE(line);
    const InstructionOutcome r = ReadInstructionText(line + "\n", {"base.har"});
    EXPECT_FALSE(r.ended);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ("Total of splitting weights must be >0. [ReadInstructions]",
              r.msg);
  }
  // Tiny weights that survive the rounding are kept.
  const InstructionOutcome r =
      ReadInstructionText("SPLIT: A b 1e-40 c 1e-44\n", {"base.har"});
  EXPECT_TRUE(r.ok) << r.msg;
  EXPECT_GT(r.job.SplitWeights[1][1], 0.0f);
  EXPECT_GT(r.job.SplitWeights[1][2], 0.0f);
}

// A megabyte of random bytes, and a megabyte of NUL bytes: a message or an
// accepted file, never a crash.
TEST(HostileInstructionsTest, MegabyteOfJunk) {
  std::mt19937 rng(7);
  std::string junk(1 << 20, '\0');
  for (char& ch : junk) ch = static_cast<char>(rng() % 256);
  for (const std::string& text : {junk, std::string(1 << 20, '\0')}) {
    EXPECT_EQ("", CheckInstructions(std::span<const std::uint8_t>(
                      reinterpret_cast<const std::uint8_t*>(text.data()),
                      text.size())));
  }
}

}  // namespace
}  // namespace scindor
