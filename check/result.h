// What the check of a disaggregation finds, as data: for each logical file
// of the job, each header's verdict, dimensions, largest deviation and, for
// a split header, its totals before and after.  `hartool check` prints it
// and turns it into an exit status, `hartool report` draws it and the
// Python module hands it out.
#ifndef SCINDOR_CHECK_RESULT_H_
#define SCINDOR_CHECK_RESULT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace scindor {

enum class Verdict { kCopied, kExpanded, kDuplicated, kSplit, kMismatch };

// "copied", "expanded", "duplicated", "split" or "MISMATCH".
const char* VerdictName(Verdict v);

// One dimension of a checked header.
struct CheckedDim {
  std::string set;            // set name; "" when the header names none
  std::int32_t old_size = 0;  // in the input
  std::int32_t new_size = 0;  // in the output
  bool expanded = false;      // holds split elements
};

// For a split header: how the cells of one old element along one expanded
// dimension were shared out.  old_total is the sum of the input's cells of
// that element; new_totals[k] the sum of the output's cells of
// new_elements[k].
struct SplitTotals {
  std::size_t dim = 0;  // 0-based dimension
  std::string old_element;
  double old_total = 0;
  std::vector<std::string> new_elements;
  std::vector<double> new_totals;
};

// Where a header failed, when its verdict is kMismatch because of a value
// (empty cell otherwise): for a split header the cell farthest from old
// value x weight, else the first cell that differs.  Where the new cells
// of an old cell do not add up to it, the cell is that old cell, found
// value their total and expected share 1.
struct MismatchCell {
  std::string cell;           // "(crops,NORTH)": the output cell's labels
  double old_value = 0;       // the input cell it comes from
  double found_value = 0;     // the output cell
  double expected_share = 0;  // the weight the job gives the cell (copied
                              // and duplicated: 1)
  double found_share = 0;     // found_value / old_value (infinite when
                              // old_value is 0)
};

struct CheckedHeader {
  std::string name;       // without trailing blanks
  std::string long_name;  // without trailing blanks
  std::string type;       // as stored: "1C", "RE", ...
  Verdict verdict = Verdict::kMismatch;
  std::string detail;  // the text check prints after the verdict
  // Empty for strings, and where the input's and the output's dimensions
  // cannot be paired (a header on one side only has the sizes of its side).
  std::vector<CheckedDim> dims;
  // Largest relative deviation of a new value from old value x weight
  // (split), from the old value (duplicated, copied); 0 for strings.  It is
  // |new - expected| / max(|expected|, FLT_MIN): a split passes up to
  // 2^-24 (groups.h), the others only at 0.
  double max_deviation = 0;
  // The sums of all input cells and all output cells (real and integer
  // headers whose values were read).
  double old_sum = 0;
  double new_sum = 0;
  std::vector<SplitTotals> totals;  // split headers only
  MismatchCell mismatch;
  // The instruction lines of the SHARES lines whose shares weighed the
  // header's split (split headers only), ascending.
  std::vector<int> shares_lines;
};

// Why a logical file's output cannot be checked against its input.
enum class Uncheckable {
  kNo,
  // The output is the input file itself.
  kSameFile,
  // The input holds new elements of the SPLIT lines and none of their old
  // ones: an output written over it, or a job run in place already.
  kInputSplit,
};

struct CheckedFile {
  std::string logical_name;
  std::string input;
  std::string output;
  char action = 'D';         // 'D' or 'S'
  bool output_found = true;  // false: the output is MISSING, a failure
  std::vector<CheckedHeader> headers;  // in output order, then missing ones
  bool complete = false;  // every header checked (false: an error stopped
                          // the check in this file)
  Uncheckable uncheckable = Uncheckable::kNo;  // else not checked
};

// The job as a whole.
enum class Outcome {
  // Every output exists, every header of every file passes and every old
  // element is in a set of some input.
  kPass,
  // A header fails, an output is MISSING or an old element is in no set.
  kFail,
  // An output cannot be checked (CheckedFile::uncheckable).
  kUncheckable,
};

struct JobCheck {
  std::string job_file;
  std::vector<CheckedFile> files;
  // The old elements of SPLIT lines (as written there) that no set of any
  // input holds: nothing was split for them, a failure.
  std::vector<std::string> unsplit;
  Outcome outcome = Outcome::kPass;
};

// Whether f failed: an output MISSING or a header that is a MISMATCH.
bool FileFails(const CheckedFile& f);

}  // namespace scindor

#endif  // SCINDOR_CHECK_RESULT_H_
