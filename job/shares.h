// Split shares that vary along other sets, read from a CSV file named on a
// SHARES line of the instruction file.
//
// The file is comma-separated text as spreadsheets write it; where the
// first row holds no "," but holds ";", fields are separated by ";" and a
// weight may use "," as its decimal mark (as spreadsheets write it where
// that is the custom).  A UTF-8
// byte-order mark at the start is skipped; lines end in LF or CR LF and are
// numbered from 1 over every physical line; lines that are blank, or hold
// only empty fields (",,,"), are skipped; so are such lines before the
// first row.  A field may be enclosed in double
// quotes, a doubled quote inside standing for one; a quoted field ends on
// its own line.  Blanks and tabs around a field are dropped.
//
// The first row names the columns: one or more key columns, each naming a
// set, then one column for each new element of the split, every new element
// exactly once, in any order.  Names are matched without regard to case;
// the first column that names a new element ends the key columns.  Each
// further row holds one element name per key column, then the weights of the
// new elements in the number syntax of SPLIT weights.  For example, for
// "SPLIT: AGR crops 40 livestock 35 othagr 25":
//
//   REG,livestock,crops,othagr
//   EU,30,50,20
//   "USA",20,60,20
//
// Set names follow the element-name rule (setstore/eltname.h) with What
// "Set name"; key elements follow it as element names.  The weights of a row
// must add up to more than 0, both as written and once rounded to single
// precision; no two rows may have the same key elements (ignoring case).
#ifndef SCINDOR_JOB_SHARES_H_
#define SCINDOR_JOB_SHARES_H_

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace scindor {

// Names joined by "*", as key sets and key elements are shown: "REG*ACTS".
std::string StarJoined(std::span<const std::string> names);

// The shares of one split: a plain value, empty when the split has none.
class SplitShares {
 public:
  // One data line: its key elements as written (one per key set) and one
  // weight per new element of the split, in the order of the SPLIT line
  // (index 0 = first new element), rounded to single precision.
  struct Row {
    std::vector<std::string> keys;
    std::vector<float> weights;
    int line = 0;  // line number in the CSV file
  };

  std::string file;                   // as written on the SHARES line
  std::vector<std::string> key_sets;  // as written in the first row
  char separator = ',';               // between fields: ',' or ';'
  // The headers the shares were read from, as written on the SHARES line;
  // empty for a CSV file.
  std::vector<std::string> headers;
  // The output headers named after FOR on the SHARES line, as written;
  // empty when the line names none (it then serves every header).
  std::vector<std::string> for_headers;
  int split = 0;  // the split (1..NumSplits) of the SHARES line
  int line = 0;   // the SHARES line's number in the instruction file

  bool empty() const { return key_sets.empty(); }
  // The key sets joined by "*", as typed: "REG*ACTS".
  std::string KeySetsText() const { return StarJoined(key_sets); }
  // Where the shares come from: "agr.csv", "rice.har header RSHR" or
  // "land.har headers CROP PAST".
  std::string SourceText() const;
  // Whether for_headers names header (a header name, any case, trailing
  // blanks ignored).
  bool NamesHeader(std::string_view header) const;
  // Whether the line uses a form that a CSV file without FOR, keyed by
  // plain set names, does not: its echo and transcript then say more.
  bool NewForm() const;
  const std::vector<Row>& rows() const { return rows_; }

  // Appends row unless an earlier row has the same keys ignoring case.
  // Returns -1 when row was appended, else the index of that earlier row
  // (and row is dropped).  REQUIRES: row.keys.size() == key_sets.size().
  int AddRow(Row row);

  // Index in rows() of the row whose keys equal keys ignoring case, or -1
  // (also when the number of keys differs from the number of key sets).
  // Costs one hash look-up, not a scan of the rows.
  int FindRow(std::span<const std::string> keys) const;

 private:
  std::vector<Row> rows_;
  // Upper-cased keys, each preceded by its length -> index in rows_.
  std::unordered_map<std::string, int> index_;
};

// Parses text, the whole contents of the shares file file_name, for a split
// into new_elements (the new elements of its SPLIT line, in order).  Pure:
// no file or console access.  On success fills out (file = file_name) and
// returns true with msg empty.  On failure returns false with out emptied
// and msg a complete message for the user, without routine suffix:
// "Shares file <file_name>, line <n>: <what is wrong>", or, for a fault of
// the file as a whole, "Shares file <file_name>: <what is wrong>".
[[nodiscard]] bool ParseShares(std::string_view text,
                               const std::string& file_name,
                               std::span<const std::string> new_elements,
                               SplitShares& out, std::string& msg);

}  // namespace scindor

#endif  // SCINDOR_JOB_SHARES_H_
