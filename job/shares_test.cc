/*
 * Checks how ParseShares turns the text of a shares file into the key sets and rows of a
 * SplitShares, and which message it gives when it refuses the text. A table pairs each text with
 * either a message or the wanted sets and rows, and one loop parses the cases and compares. Two
 * smaller tests then look rows up by their keys, one on a parsed file and one on rows added by
 * hand. Wanted weights stand in the order of kNew, whatever the order of the file's columns.
 */
#include "job/shares.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scindor {
namespace {

// The new elements of "SPLIT: AGR crops 40 livestock 35 othagr 25".
const std::vector<std::string> kNew = {"crops", "livestock", "othagr"};

const std::string kHead = "REG,crops,livestock,othagr\n";

// The file name must be the one the Table test passes to ParseShares. Messages about the file as a
// whole carry no line and are spelled out in their cases.
std::string Err(int line, const std::string& what) {
  return "Shares file agr.csv, line " + std::to_string(line) + ": " + what;
}

// The defaults let a refused case stop after its message; the Table loop does not look at the sets
// and rows of such a case.
struct ParseCase {
  std::string name;
  std::string text;
  std::string want_msg;  // empty: accepted, with the sets and rows below
  std::vector<std::string> want_sets = {};
  std::vector<SplitShares::Row> want_rows = {};
};

std::vector<ParseCase> ParseCases() {
  std::vector<ParseCase> c;
  // Accepted.
  c.push_back({"Plain",
               kHead + "EU,50,30,20\nUSA,60,20.5,-1e1\n",
               "",
               {"REG"},
               {{{"EU"}, {50, 30, 20}, 2}, {{"USA"}, {60, 20.5f, -10}, 3}}});
  // The three bytes before REG are the UTF-8 byte order mark, which must not become part of the
  // set name. R is not a hexadecimal digit, so the last escape ends where it should.
  c.push_back({"BomAndCrLf",
               "\xEF\xBB\xBFREG,crops,livestock,othagr\r\nEU,1,2,3\r\n",
               "",
               {"REG"},
               {{{"EU"}, {1, 2, 3}, 2}}});
  // The row gives othagr 3, crops 1, livestock 2, which becomes {1, 2, 3} in the order of kNew.
  // Set and element names keep the case the file gives them.
  c.push_back({"ColumnsInAnyOrderAndCase",
               "reg,OTHAGR,Crops,livestock\nEu,3,1,2\n",
               "",
               {"reg"},
               {{{"Eu"}, {1, 2, 3}, 2}}});
  // Blanks and tabs around a field are dropped, outside the quotes as well; BlankInsideQuotesKept
  // below shows the other side of this.
  c.push_back({"QuotesAndBlanks",
               " \"REG\" ,\tcrops ,\"livestock\"  ,othagr\n"
               "\"EU\", 1 ,\"2\",3\t\n",
               "",
               {"REG"},
               {{{"EU"}, {1, 2, 3}, 2}}});
  // Blank lines and rows of empty fields are skipped but counted.
  c.push_back({"BlankLinesCounted",
               "\n" + kHead + "\n  \t\n,,,\n\"\",\n EU,1,2,3\n\n",
               "",
               {"REG"},
               {{{"EU"}, {1, 2, 3}, 7}}});
  // Rows may share one key as long as the whole list differs. The last row has no newline after it
  // and is still read.
  c.push_back({"TwoKeySets",
               "REG,ACTS,crops,livestock,othagr\nEU,a1,1,2,3\nEU,a2,1,1,1\n"
               "USA,a1,0.1,0,0",
               "",
               {"REG", "ACTS"},
               {{{"EU", "a1"}, {1, 2, 3}, 2},
                {{"EU", "a2"}, {1, 1, 1}, 3},
                {{"USA", "a1"}, {0.1f, 0, 0}, 4}}});
  // A single weight may be negative: the total, -1 + 2 + 0 = 1, is what must be above 0.
  c.push_back({"NegativeWeightPositiveTotal",
               kHead + "EU,-1,2,0\n",
               "",
               {"REG"},
               {{{"EU"}, {-1, 2, 0}, 2}}});
  // A subnormal survives rounding, so the rounded total is above 0.
  c.push_back({"SubnormalWeight",
               kHead + "EU,1e-40,1e-46,0\n",
               "",
               {"REG"},
               {{{"EU"}, {1e-40f, 0, 0}, 2}}});
  // A spreadsheet set to write "," as the decimal mark separates fields by
  // ";": "," is then the decimal mark (and "." still one).
  c.push_back({"Semicolons",
               "REG;crops;livestock;othagr\r\nEU;50,5;30;19.5\r\n"
               "USA;1e1;2,;,5\r\n",
               "",
               {"REG"},
               {{{"EU"}, {50.5f, 30, 19.5f}, 2}, {{"USA"}, {10, 2, 0.5f}, 3}}});
  c.push_back({"SemicolonsQuotedAndBlankLines",
               "\n;;\n\"REG\";\"crops\";livestock ; othagr\n"
               "\"EU\";\"1,25\";2;3\n;;;\n",
               "",
               {"REG"},
               {{{"EU"}, {1.25f, 2, 3}, 4}}});

  // The file as a whole.
  c.push_back(
      {"Empty", "", "Shares file agr.csv: no first row naming the columns"});
  // A row of empty fields cannot serve as the first row, even though it has a separator.
  c.push_back({"OnlyBomAndBlanks", "\xEF\xBB\xBF \r\n,\n\n",
               "Shares file agr.csv: no first row naming the columns"});
  c.push_back({"NoDataRows", kHead + "\n",
               "Shares file agr.csv: no rows of weights after the first row"});

  // The first row.
  c.push_back({"NoKeyColumn", "\ncrops,REG,livestock,othagr\n",
               Err(2, "no key column before new element \"crops\"")});
  // A column ahead of the first new element is taken as a key column, so a bad name there is
  // reported as a set name, not as an unknown column.
  c.push_back({"BadSetName", "1REG,crops,livestock,othagr\n",
               Err(1,
                   "\"1REG\" is not a legal set name (Set name must start with "
                   "a letter A-Z)")});
  // The name has 14 characters, two over the limit.
  c.push_back({"LongSetName", "REGIONSOFWORLD,crops,livestock,othagr\n",
               Err(1,
                   "\"REGIONSOFWORLD\" is not a legal set name (Set name must "
                   "be at most 12 characters long)")});
  // An empty column name among the keys is a bad set name; after the new elements have begun it is
  // an unknown column, as in TrailingComma.
  c.push_back({"BlankSetName", "REG,,crops,livestock,othagr\n",
               Err(1,
                   "\"\" is not a legal set name (Set name must not be "
                   "blank)")});
  // Set names are compared without regard to case, and the message quotes the second spelling.
  c.push_back({"RepeatedKeySet", "REG,reg,crops,livestock,othagr\n",
               Err(1, "set \"reg\" names two key columns")});
  c.push_back(
      {"OtherColumn", "REG,crops,livestock,othagr,total\n",
       Err(1, "column 5, \"total\", is not a new element of the split")});
  // The key columns end at the first new element, so ACTS is refused here although it would be a
  // fine key column before crops.
  c.push_back(
      {"KeyAfterNewElement", "REG,crops,ACTS,livestock,othagr\n",
       Err(1, "column 3, \"ACTS\", is not a new element of the split")});
  c.push_back({"TrailingComma", "REG,crops,livestock,othagr,\n",
               Err(1, "column 5, \"\", is not a new element of the split")});
  c.push_back({"MissingNewElement", "REG,crops,othagr\n",
               Err(1, "no column for new element \"livestock\"")});
  // With none of the new elements present, the message names the first one in kNew.
  c.push_back({"OnlyKeys", "REG,ACTS\n",
               Err(1, "no column for new element \"crops\"")});
  c.push_back({"RepeatedNewElement", "REG,crops,livestock,Crops,othagr\n",
               Err(1, "new element \"Crops\" has two columns")});

  // Data rows.
  c.push_back({"TooFewFields", kHead + "EU,1,2,3\nUSA,1,2\n",
               Err(3, "3 fields where the first row has 4")});
  // The trailing comma opens a fifth, empty field, which counts against the row.
  c.push_back({"TooManyFields", kHead + "EU,1,2,3,\n",
               Err(2, "5 fields where the first row has 4")});
  c.push_back({"BadElementName", kHead + "1EU,1,2,3\n",
               Err(2,
                   "\"1EU\" is not a legal REG element (Element name must "
                   "start with a letter A-Z)")});
  // The blank is trimmed to an empty name, but the row has weights and so is not skipped as a
  // blank one.
  c.push_back({"BlankElementName", kHead + " ,1,2,3\n",
               Err(2,
                   "\"\" is not a legal REG element (Element name must not be "
                   "blank)")});
  // A doubled quote inside quotes stands for one.
  c.push_back({"DoubledQuote", kHead + "\"E\"\"U\",1,2,3\n",
               Err(2,
                   "\"E\"U\" is not a legal REG element (Illegal character "
                   "\"\"\" in Element name)")});
  c.push_back({"BlankInsideQuotesKept", kHead + "\" EU\",1,2,3\n",
               Err(2,
                   "\" EU\" is not a legal REG element (Element name must "
                   "start with a letter A-Z)")});
  c.push_back({"NotANumber", kHead + "EU,1,3x,3\n",
               Err(2, "weight of livestock is not a number: \"3x\"")});
  // The number of fields is right here, so the row gets as far as its weights; an empty weight is
  // refused rather than read as 0.
  c.push_back({"EmptyWeight", kHead + "EU,1,2,\n",
               Err(2, "weight of othagr is not a number: \"\"")});
  // Weights are named by their new element, whatever the column order.
  c.push_back({"BadWeightOtherOrder", "REG,othagr,crops,livestock\nEU,-,2,1\n",
               Err(2, "weight of othagr is not a number: \"-\"")});
  // 1e39 fits a double but lies above the largest single, about 3.4e38.
  c.push_back({"WeightTooLarge", kHead + "EU,1,1e39,3\n",
               Err(2,
                   "weight of livestock too large for single precision: "
                   "\"1e39\"")});
  c.push_back({"TotalZero", kHead + "EU,0,-0,0\n",
               Err(2, "total of weights must be >0")});
  c.push_back({"TotalNegative", kHead + "EU,1,-2,0.5\n",
               Err(2, "total of weights must be >0")});
  // The smallest single above 0 is about 1.4e-45, so 1e-46 rounds to 0: the total is positive as
  // typed and 0 once rounded.
  c.push_back({"RoundedTotalZero", kHead + "EU,1e-46,1e-46,0\n",
               Err(2, "total of weights must be >0")});
  c.push_back({"TwoRowsForOneElement",
               kHead + "EU,1,2,3\nUSA,1,1,1\n\r\neu,1,2,3\n",
               Err(5, "two rows for REG element EU (the first on line 2)")});
  // A repeat means the same whole list of keys; neither the quotes nor the capital in A1 makes the
  // last row a new one.
  c.push_back({"TwoRowsForTwoKeys",
               "REG,ACTS,crops,livestock,othagr\nEU,a1,1,2,3\nEU,a2,1,2,3\n"
               "\"EU\",A1,1,2,3\n",
               Err(4,
                   "two rows for REG*ACTS elements EU*a1 (the first on "
                   "line 2)")});
  c.push_back({"QuoteNotClosed", kHead + "EU,\"1,2,3\n",
               Err(2, "field 2 has no closing quote")});
  // Blanks may follow a closing quote, as in QuotesAndBlanks, but other text may not.
  c.push_back({"TextAfterQuote", kHead + "\"EU\" x,1,2,3\n",
               Err(2, "text after the closing quote of field 1")});
  // Separators other than "," and ";" are refused by name.
  const std::string separators =
      "the first row has no field separator; fields are separated by "
      "\",\", or by \";\" with \",\" as the decimal mark";
  c.push_back({"TabSeparated", "\nREG\tcrops\tlivestock\tothagr\nEU\t1\t2\t3\n",
               Err(2, separators)});
  // A lone column looks the same as an unknown separator, since neither row holds "," or ";".
  c.push_back({"OneColumn", "REG\n", Err(1, separators)});
  // Thousands separators are not read.
  c.push_back({"SemicolonsThousands",
               "REG;crops;livestock;othagr\nEU;1.000,5;2;3\n",
               Err(2, "weight of crops is not a number: \"1.000,5\"")});
  // A comma in a weight of a comma-separated file is a separator.
  c.push_back({"DecimalCommaInCommaFile", kHead + "EU;1,5;2;3\n",
               Err(2, "2 fields where the first row has 4")});
  // The header row is read as fields too.
  c.push_back({"QuoteNotClosedInFirstRow", "\r\n\"REG,crops\n",
               Err(2, "field 1 has no closing quote")});
  return c;
}

// Starts each parse with old text in the file name and the message, so a parse that leaves them
// alone is caught: success must clear the message, and refusal must clear the object.
TEST(ParseSharesTest, Table) {
  for (const ParseCase& c : ParseCases()) {
    SCOPED_TRACE(c.name);
    SplitShares out;
    out.file = "stale";
    std::string msg = "stale";
    const bool ok = ParseShares(c.text, "agr.csv", kNew, out, msg);
    EXPECT_EQ(c.want_msg, msg);
    EXPECT_EQ(c.want_msg.empty(), ok);
    if (!ok) {
      EXPECT_TRUE(out.empty());
      EXPECT_EQ("", out.file);
      EXPECT_TRUE(out.rows().empty());
      continue;
    }
    EXPECT_EQ("agr.csv", out.file);
    EXPECT_EQ(c.want_sets, out.key_sets);
    // A wrong count ends the whole test, later cases included, because the loop below indexes the
    // parsed rows by the wanted count.
    ASSERT_EQ(c.want_rows.size(), out.rows().size());
    for (std::size_t i = 0; i < c.want_rows.size(); ++i) {
      SCOPED_TRACE("row " + std::to_string(i));
      EXPECT_EQ(c.want_rows[i].keys, out.rows()[i].keys);
      // Compared exactly, which is why inexact wanted values such as 0.1f are written as singles.
      EXPECT_EQ(c.want_rows[i].weights, out.rows()[i].weights);
      EXPECT_EQ(c.want_rows[i].line, out.rows()[i].line);
      // Looking up a row's keys must lead back to its own index, so the lookup and rows() agree on
      // the order of the file.
      EXPECT_EQ(static_cast<int>(i), out.FindRow(c.want_rows[i].keys));
    }
  }
}

// FindRow gives the index of the row, or -1 when no row has the whole list of keys.
TEST(SplitSharesTest, FindRowIgnoresCase) {
  SplitShares shares;
  std::string msg;
  ASSERT_TRUE(ParseShares(
      "REG,ACTS,crops,livestock,othagr\nEU,a1,1,2,3\nUSA,A2,1,1,1\n", "agr.csv",
      kNew, shares, msg))
      << msg;
  using Keys = std::vector<std::string>;
  EXPECT_EQ(0, shares.FindRow(Keys{"eu", "A1"}));
  EXPECT_EQ(1, shares.FindRow(Keys{"usa", "a2"}));
  // EU and a2 both occur in the file, but not in the same row.
  EXPECT_EQ(-1, shares.FindRow(Keys{"EU", "a2"}));
  // A list that is shorter or longer than the row's keys does not match, even when the keys it
  // shares agree.
  EXPECT_EQ(-1, shares.FindRow(Keys{"EU"}));
  EXPECT_EQ(-1, shares.FindRow(Keys{"EU", "a1", "x"}));
  EXPECT_EQ(-1, shares.FindRow(Keys{}));
}

// Rows are indexed by their keys as a list: keys that would join to the same
// text are still told apart.
TEST(SplitSharesTest, AddRow) {
  SplitShares shares;
  EXPECT_TRUE(shares.empty());
  shares.key_sets = {"S", "T"};
  // Key sets alone make the object not empty, before it has a row.
  EXPECT_FALSE(shares.empty());
  // AddRow gives -1 when the row went in, and otherwise the index of the row that already has its
  // keys. Joined with "*", this list and the next would both read A*B*C.
  EXPECT_EQ(-1, shares.AddRow({{"A", "B*C"}, {1, 2}, 2}));
  EXPECT_EQ(-1, shares.AddRow({{"A*B", "C"}, {3, 4}, 3}));
  EXPECT_EQ(-1, shares.AddRow({{"AB", "C"}, {3, 4}, 4}));
  EXPECT_EQ(0, shares.AddRow({{"a", "b*c"}, {5, 5}, 5}));  // not added
  ASSERT_EQ(3u, shares.rows().size());
  // The refused row carried {5, 5}; the first row's weights must have stayed.
  EXPECT_EQ(std::vector<float>({1, 2}), shares.rows()[0].weights);
  EXPECT_EQ(0, shares.FindRow(std::vector<std::string>{"A", "B*C"}));
  EXPECT_EQ(1, shares.FindRow(std::vector<std::string>{"a*b", "c"}));
  EXPECT_EQ(2, shares.FindRow(std::vector<std::string>{"ab", "c"}));
  // Without a separator this would join to ABC, the same as the row {"AB", "C"}, yet it was not
  // added.
  EXPECT_EQ(-1, shares.FindRow(std::vector<std::string>{"A", "BC"}));
}

}  // namespace
}  // namespace scindor
