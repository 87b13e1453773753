/*
 * Reads the instruction file into JobTables. ReadInstructions cuts the text into lines, cleans
 * each one and hands what follows its keyword to the reader for FILE:, SPLIT: or SHARES:, which
 * takes tokens off the front of the same string. The tables count from 1, and slot 0 of a split's
 * names holds the old element. A SHARES: line needs its SPLIT: line before it, because it looks up
 * the split and its new elements in the tables. Errors in a line's form go to InstructionError,
 * after which the readers count on not continuing; bad split contents come back as false with a
 * message.
 */
#include "app/instructions.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <span>
#include <string>
#include <unordered_set>

#include "app/run.h"
#include "env/env.h"
#include "env/msg.h"
#include "setstore/eltname.h"

namespace scindor {
namespace {

// Ends the instructions only where it is the first character of a line. Elsewhere it is an
// ordinary control character, which Trim removes from either end of the line.
constexpr char kCtrlZ = '\x1A';

// Blanks and control characters are what trimming removes.  Compared as
// unsigned so that bytes from 128 up (accented letters, junk) are kept.
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= ' '; }

// The result is a view into s, so it lasts only as long as the text behind s. For text that is all
// blanks b reaches e, the second loop does not run and the view is empty.
std::string_view Trim(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && IsTrimmed(s[b])) ++b;
  while (e > b && IsTrimmed(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Quoted(std::string_view s) {
  std::string r = "\"";
  r += s;
  r += '"';
  return r;
}

// Right-aligned in width columns; a longer text is written whole.
std::string RightAligned(std::string_view s, std::size_t width) {
  std::string r;
  // Without this test width - s.size() would wrap round to a huge unsigned count for a longer
  // text.
  if (s.size() < width) r.assign(width - s.size(), ' ');
  r += s;
  return r;
}

void ReadFileLine(Console& console, std::string& rest, int line_no,
                  const std::string& file_name, JobTables& job) {
  // The count goes up before the test, so a line that gets past it has a slot n from 1 to
  // MaxFiles.
  if (++job.NumFiles > MaxFiles) {
    InstructionError(console,
                     "Too many files [max is " + std::to_string(MaxFiles) + "]",
                     line_no, file_name);
  }
  const int n = job.NumFiles;
  const std::string logical = NextToken(rest);
  const std::string action = UpperCase(NextToken(rest));
  // A missing code and one of several letters both stop here, so action[0] exists when it is
  // stored below.
  if (action.size() != 1) {
    InstructionError(
        console, "Expected 1-letter operation code following file logical name",
        line_no, file_name);
  }
  if (action != "D" && action != "S") {
    InstructionError(console,
                     "Expected 1-letter operation code D or S but found " +
                         Quoted(action) + " following file logical name",
                     line_no, file_name);
  }
  if (rest.empty()) {
    InstructionError(console, "No input file is specified", line_no, file_name);
  }
  const std::string input = NextToken(rest);
  // A name holding a NUL byte would be cut short by the operating system and
  // name another file; no such file can exist.
  if (input.find('\0') != std::string::npos ||
      !CurrentEnv().FileExists(input)) {
    InstructionError(
        console, "Cannot locate input file: " + Quoted(input) + " specified",
        line_no, file_name);
  }
  const std::string output = NextToken(rest);
  if (output.empty()) {
    InstructionError(console, "No output file is specified", line_no,
                     file_name);
  }
  job.LogicalNames[n] = logical;
  job.InputFiles[n] = input;
  job.OutputFiles[n] = output;
  job.FileActions[n] = action[0];
  console.Line("Logical file " + RightAligned(std::to_string(n), 2) + " " +
               RightAligned(logical, 12) +
               ", input: " + RightAligned(input, 16) +
               ", output: " + RightAligned(output, 16) + ", action: " + action);
}

// Returns false (with msg) for the content errors of an echoed line.
bool ReadSplitLine(Console& console, std::string& rest, int line_no,
                   const std::string& file_name, JobTables& job,
                   std::string& msg) {
  const std::string old_element = NextToken(rest);
  if (++job.NumSplits > MaxSplits) {
    InstructionError(
        console,
        "Too many elements to split [max is " + std::to_string(MaxSplits) + "]",
        line_no, file_name);
  }
  const int n = job.NumSplits;
  job.Tsplits[n][0] = old_element;
  WeightTotals totals;
  int k = 0;
  // Names and weights alternate until the line is used up: "A a1 1 a2 3" stores A, a1, a2 in slots
  // 0 to 2, the weights 1 and 3 in slots 1 and 2, and leaves k at 2.
  while (!rest.empty()) {
    const std::string name = NextToken(rest);
    if (++k > MaxParts) {
      InstructionError(console,
                       "Element is split into too many parts [max is " +
                           std::to_string(MaxParts) + "]",
                       line_no, file_name);
    }
    job.Tsplits[n][k] = name;
    const std::string token = NextToken(rest);
    // NextToken gives an empty token once the line is used up, which is how a last name without a
    // weight shows.
    if (token.empty()) {
      InstructionError(console, "Expected a number at line end", line_no,
                       file_name);
    }
    double value = 0;
    // The two error cases have no break: they rely on InstructionError not returning. Otherwise a
    // refused weight would run on into kOk and be added to the totals.
    switch (ReadWeight(token, value, job.SplitWeights[n][k])) {
      case WeightRead::kNotNumber:
        InstructionError(console,
                         "Expected a number but found " + Quoted(token),
                         line_no, file_name);
      case WeightRead::kTooLarge:
        InstructionError(
            console, "Weight too large for single precision: " + Quoted(token),
            line_no, file_name);
      case WeightRead::kOk:
        break;
    }
    // The totals get the weight both as read and as stored, since the two can differ: 1e-60 is
    // positive as a double but becomes 0 as a float.
    totals.Add(value, job.SplitWeights[n][k]);
  }
  job.NumNewElts[n] = k;

  std::string echo = "Splitting old element: " + old_element + " into " +
                     std::to_string(k) + " new elements: ";
  for (int i = 1; i <= k; ++i) echo += job.Tsplits[n][i] + "  ";
  console.Line(echo);

  // Starts at 0 so that the old element's name is checked too.
  for (int i = 0; i <= k; ++i) {
    std::string reason;
    if (!CheckElementName(job.Tsplits[n][i], reason)) {
      console.Line("Error: " + Quoted(job.Tsplits[n][i]) +
                   " is not a legal set element.");
      console.Line("Reason: " + reason);
      msg = "Bad element name";
      return Fail(msg, "ReadInstructions");
    }
  }
  // Also catches a line with an old element alone, for which the loop above never ran and k is 0.
  if (k < 2) {
    msg =
        "There must be at least 2 new replacement elements for each old replaced element.";
    return Fail(msg, "ReadInstructions");
  }
  if (!totals.Positive()) {
    msg = "Total of splitting weights must be >0.";
    return Fail(msg, "ReadInstructions");
  }
  return true;
}

// The latest split before this line whose old element is name ignoring
// case, or 0.  (Two SPLIT lines for one element are refused once the whole
// file is read; the SHARES line goes with the one it follows.)
int LatestSplit(const JobTables& job, std::string_view name) {
  for (int i = job.NumSplits; i >= 1; --i) {
    if (SameText(name, job.Tsplits[i][0])) return i;
  }
  return 0;
}

// Reads the shares file named on the line into the slot of the split it belongs to. The split must
// already be complete in job, as its new element names are needed to parse the file.
void ReadSharesLine(Console& console, std::string& rest, int line_no,
                    const std::string& file_name, JobTables& job) {
  const std::string old_element = NextToken(rest);
  const std::string csv_file = NextToken(rest);
  if (csv_file.empty()) {
    InstructionError(console, "No shares file is specified", line_no,
                     file_name);
  }
  const int n = LatestSplit(job, old_element);
  if (n == 0) {
    InstructionError(console,
                     "Old element " + Quoted(old_element) +
                         " is not split by an earlier SPLIT line",
                     line_no, file_name);
  }
  if (!job.Shares[n].empty()) {
    InstructionError(
        console, "Second SHARES line for old element " + Quoted(old_element),
        line_no, file_name);
  }
  // As for input files, a name holding a NUL byte names no file.
  if (csv_file.find('\0') != std::string::npos ||
      !CurrentEnv().FileExists(csv_file)) {
    InstructionError(
        console,
        "Cannot locate shares file: " + Quoted(csv_file) + " specified",
        line_no, file_name);
  }
  std::string text;
  std::string err;
  if (!CurrentEnv().ReadTextFile(csv_file, text, err)) {
    InstructionError(console,
                     "Cannot read shares file " + Quoted(csv_file) + ": " + err,
                     line_no, file_name);
  }
  // Skips slot 0, the old element: for A split into a1 and a2 the span is a1, a2. It views the
  // names in job without copying them.
  const std::span<const std::string> new_elements(
      job.Tsplits[n].data() + 1, static_cast<std::size_t>(job.NumNewElts[n]));
  std::string msg;
  if (!ParseShares(text, csv_file, new_elements, job.Shares[n], msg)) {
    FatalError(console, msg);
  }
  const SplitShares& shares = job.Shares[n];
  console.Line("Splitting shares of " + job.Tsplits[n][0] + " read from " +
               csv_file + ": " + std::to_string(shares.rows().size()) +
               " rows by " + shares.KeySetsText());
}

// No name may occur twice among all old and new elements, ignoring case.
bool CheckDistinct(const JobTables& job, std::string& msg) {
  // One set serves all splits, so a new element may not be the old element of another split
  // either, nor its own: A split into a and b is refused, because a and A have the same
  // upper-cased form.
  std::unordered_set<std::string> seen;
  for (int i = 1; i <= job.NumSplits; ++i) {
    for (int k = 0; k <= job.NumNewElts[i]; ++k) {
      const std::string& name = job.Tsplits[i][k];
      if (!seen.insert(UpperCase(name)).second) {
        msg = "The element " + Quoted(name) +
              " occurs twice in list of elements, which is not allowed.";
        return Fail(msg, "ReadInstructions");
      }
    }
  }
  return true;
}

}  // namespace

void JobTables::Clear() { *this = JobTables(); }

namespace {

// Stricter than strtod, which would also take "inf", "nan", hexadecimal numbers and a number
// followed by other text. Digits are counted on both sides of the point together, so "5." and ".5"
// pass but "." does not.
bool IsNumber(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < t.size() && IsDigit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && IsDigit(t[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'E' || t[i] == 'e')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < t.size() && IsDigit(t[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  // Anything left over refuses the token: for "1.5x" i stops at 3 of 4 characters.
  return i == t.size();
}

}  // namespace

// Sets weight only when it returns kOk; value is also set for kTooLarge.
WeightRead ReadWeight(std::string_view token, double& value, float& weight) {
  if (!IsNumber(token)) return WeightRead::kNotNumber;
  // The copy supplies the terminating NUL that strtod needs and a string_view need not have.
  value = std::strtod(std::string(token).c_str(), nullptr);
  // Must come before the cast, which is undefined for a finite double beyond the float range. A
  // token such as 1e999 is read as infinity and is refused here too.
  if (!(std::fabs(value) <= FLT_MAX)) return WeightRead::kTooLarge;
  weight = static_cast<float>(value);
  return WeightRead::kOk;
}

// The first '!' starts a comment wherever it stands, even inside a name. Cutting before trimming
// also removes the blanks in front of it.
std::string CleanLine(std::string_view line) {
  const std::size_t bang = line.find('!');
  if (bang != std::string_view::npos) line = line.substr(0, bang);
  return std::string(Trim(line));
}

// Takes the first token off line and leaves the remainder trimmed, so "A  a1 1" gives "A" and
// leaves "a1 1". The line must not begin with a blank, or the token would be empty; CleanLine and
// the trimming here keep to that. Only a space separates tokens: a tab between two words keeps
// them in one token.
std::string NextToken(std::string& line) {
  const std::size_t blank = line.find(' ');
  if (blank == std::string::npos) {
    std::string token = std::move(line);
    // A moved-from string has no specified content, and callers test for an empty line to see that
    // nothing is left.
    line.clear();
    return token;
  }
  std::string token = line.substr(0, blank);
  line = std::string(Trim(std::string_view(line).substr(blank)));
  return token;
}

// Clears job first, so nothing of an earlier reading remains. When it returns false, job holds
// what was read up to the error.
bool ReadInstructions(Console& console, const std::string& file_name,
                      JobTables& job, std::string& msg) {
  msg.clear();
  job.Clear();

  std::string content;
  std::string err;
  if (!CurrentEnv().ReadTextFile(file_name, content, err)) {
    console.Line("Cannot open instruction file " + file_name + ": " + err);
    EndRun(1);
  }

  int line_no = 0;
  std::size_t pos = 0;
  while (pos < content.size()) {
    if (content[pos] == kCtrlZ) break;
    std::size_t end = content.find('\n', pos);
    // A last line without a newline runs to the end of the text; pos then passes the end and the
    // loop stops.
    if (end == std::string::npos) end = content.size();
    std::string_view raw(content.data() + pos, end - pos);
    pos = end + 1;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    // Counted before empty and comment lines are skipped, so that the numbers in messages match
    // the lines of the file.
    ++line_no;

    std::string rest = CleanLine(raw);
    if (rest.empty()) continue;
    const std::string keyword = UpperCase(NextToken(rest));
    // Tested before the keyword is recognized, so an unknown word alone on its line gets this
    // message. So does "FILE:x", which without a blank is a single token.
    if (rest.empty()) {
      InstructionError(console, "No text following keyword: " + Quoted(keyword),
                       line_no, file_name);
    }
    if (keyword == "FILE:") {
      ReadFileLine(console, rest, line_no, file_name, job);
    } else if (keyword == "SPLIT:") {
      if (!ReadSplitLine(console, rest, line_no, file_name, job, msg))
        return false;
    } else if (keyword == "SHARES:") {
      ReadSharesLine(console, rest, line_no, file_name, job);
    } else {
      InstructionError(console, "Unrecognized keyword: " + Quoted(keyword),
                       line_no, file_name);
    }
  }

  // Has to wait for the last line, since a name may recur in any later split.
  if (!CheckDistinct(job, msg)) return false;
  console.Line("");
  return true;
}

// Returns the first match, or 0, which is free because splits count from 1. Once ReadInstructions
// has succeeded, old elements are distinct ignoring case and at most one split can match.
int FindSplit(const JobTables& job, std::string_view name) {
  for (int i = 1; i <= job.NumSplits; ++i) {
    if (SameText(name, job.Tsplits[i][0])) return i;
  }
  return 0;
}

}  // namespace scindor
