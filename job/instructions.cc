#include "job/instructions.h"

#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "env/env.h"
#include "env/msg.h"
#include "harfile/readhar.h"
#include "job/shares_har.h"
#include "lheyfile/lheyfile.h"
#include "setstore/eltname.h"

namespace scindor {
namespace {

constexpr char kCtrlZ = '\x1A';
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Blanks and control characters are what trimming removes.  Compared as
// unsigned so that bytes from 128 up (accented letters, junk) are kept.
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= ' '; }

// The result is a view into s and lives no longer than the text behind it. When everything is
// trimmed, b meets e and the view is empty.
std::string_view Trim(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && IsTrimmed(s[b])) ++b;
  while (e > b && IsTrimmed(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string Quoted(std::string_view s) {
  std::string r = "\"";
  r += s;
  r += '"';
  return r;
}

// Each parse step returns false with the error filled.
bool Refuse(JobError& error, JobError::Kind kind, int line,
            std::string message) {
  // The element and reason fields are left as they are, so ParseSplitLine can set them before it
  // refuses a bad name.
  error.kind = kind;
  error.line = line;
  error.message = std::move(message);
  return false;
}

bool SyntaxError(JobError& error, int line, std::string message) {
  return Refuse(error, JobError::Kind::kSyntax, line, std::move(message));
}

bool ContentError(JobError& error, int line, std::string message) {
  // This puts " [ReadInstructions]" at the end of the message, which callers pass without it.
  AddLevel(message, "ReadInstructions");
  return Refuse(error, JobError::Kind::kContent, line, std::move(message));
}

// Whether output names the same file as other: the same path once made
// absolute and normalised, or, when both exist, one device and inode.
bool SameFile(Env& env, const std::string& output, const std::string& other) {
  if (env.AbsolutePath(output) == env.AbsolutePath(other)) return true;
  FileIdentity a;
  FileIdentity b;
  return env.IdentifyFile(output, a) && env.IdentifyFile(other, b) && a == b;
}

bool ParseFileLine(std::string& rest, int line_no, JobTables& job,
                   JobError& error, Env& env) {
  if (++job.NumFiles > MaxFiles) {
    return SyntaxError(
        error, line_no,
        "Too many files [max is " + std::to_string(MaxFiles) + "]");
  }
  const int n = job.NumFiles;
  const std::string logical = NextToken(rest);
  const std::string action = UpperCase(NextToken(rest));
  if (action.size() != 1) {
    return SyntaxError(
        error, line_no,
        "Expected 1-letter operation code following file logical name");
  }
  if (action != "D" && action != "S") {
    return SyntaxError(error, line_no,
                       "Expected 1-letter operation code D or S but found " +
                           Quoted(action) + " following file logical name");
  }
  if (rest.empty()) {
    return SyntaxError(error, line_no, "No input file is specified");
  }
  const std::string input = NextToken(rest);
  // A name holding a NUL byte would be cut short by the operating system and
  // name another file; no such file can exist.
  if (input.find('\0') != std::string::npos || !env.FileExists(input)) {
    return SyntaxError(
        error, line_no,
        "Cannot locate input file: " + Quoted(input) + " specified");
  }
  const std::string output = NextToken(rest);
  if (output.empty()) {
    return SyntaxError(error, line_no, "No output file is specified");
  }
  // Two outputs in one file: the second would replace the first.  (An
  // output over its own input is safe: it is written to a temporary file
  // that replaces the input only once complete.)
  if (output.find('\0') == std::string::npos) {
    for (int i = 1; i < n; ++i) {
      const std::string& other = job.OutputFiles[i];
      if (other.find('\0') != std::string::npos) continue;
      if (!SameFile(env, output, other)) continue;
      return SyntaxError(error, line_no,
                         "Output file " + Quoted(output) +
                             " is the same file as output " + Quoted(other) +
                             " of line " + std::to_string(job.FileLine[i]));
    }
  }
  job.LogicalNames[n] = logical;
  job.InputFiles[n] = input;
  job.OutputFiles[n] = output;
  job.FileActions[n] = action[0];
  job.FileLine[n] = line_no;
  return true;
}

// Reads name and weight pairs until the line is used up, then judges the line as a whole. "AGR
// crops 40 livestock 35 othagr 25" ends with k = 3, the old element in entry 0 and the new ones in
// entries 1 to 3. Syntax faults return from inside the loop, before NumNewElts and SplitLine are
// set.
bool ParseSplitLine(std::string& rest, int line_no, JobTables& job,
                    JobError& error) {
  const std::string old_element = NextToken(rest);
  if (++job.NumSplits > MaxSplits) {
    return SyntaxError(error, line_no,
                       "Too many elements to split [max is " +
                           std::to_string(MaxSplits) + "]");
  }
  const int n = job.NumSplits;
  job.Tsplits[n][0] = old_element;
  WeightTotals totals;
  int k = 0;
  while (!rest.empty()) {
    const std::string name = NextToken(rest);
    // As k goes up before it is used as an index, the 51st part is refused without touching the
    // arrays.
    if (++k > MaxParts) {
      return SyntaxError(error, line_no,
                         "Element is split into too many parts [max is " +
                             std::to_string(MaxParts) + "]");
    }
    job.Tsplits[n][k] = name;
    const std::string token = NextToken(rest);
    // The token is empty when a name is the last thing on the line, as in "AGR crops 40
    // livestock".
    if (token.empty()) {
      return SyntaxError(error, line_no, "Expected a number at line end");
    }
    double value = 0;
    // ReadWeight gives the number twice: in value, and in single precision directly in the table.
    switch (ReadWeight(token, value, job.SplitWeights[n][k])) {
      case WeightRead::kNotNumber:
        return SyntaxError(error, line_no,
                           "Expected a number but found " + Quoted(token));
      case WeightRead::kTooLarge:
        return SyntaxError(
            error, line_no,
            "Weight too large for single precision: " + Quoted(token));
      case WeightRead::kOk:
        break;
    }
    // Both forms are added because rounding can change the verdict: two weights of 1e-46 have a
    // positive sum as read but are both 0 in single precision.
    totals.Add(value, job.SplitWeights[n][k]);
  }
  job.NumNewElts[n] = k;
  job.SplitLine[n] = line_no;

  // Starting at 0 puts the old element under the same naming rule as the new ones. Names are
  // checked before the number of parts, so a line with one badly named part reports the name.
  for (int i = 0; i <= k; ++i) {
    std::string reason;
    if (!CheckElementName(job.Tsplits[n][i], reason)) {
      error.element = job.Tsplits[n][i];
      error.reason = reason;
      return ContentError(error, line_no, "Bad element name");
    }
  }
  if (k < 2) {
    return ContentError(error, line_no,
                        "There must be at least 2 new replacement elements "
                        "for each old replaced element.");
  }
  if (!totals.Positive()) {
    return ContentError(error, line_no,
                        "Total of splitting weights must be >0.");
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

// The shares of a SHARES line read from headers of a Header Array file;
// false with the error of line line_no.
bool ReadSharesHeaders(const std::string& file_name,
                       std::span<const std::string> headers,
                       std::span<const std::string> new_elements, int line_no,
                       SplitShares& out, JobError& error, Env& env) {
  std::unique_ptr<THarFile> har;
  std::ostringstream warnings;  // of headers skipped: only those named count
  std::string msg;
  if (!ReadHarFile(file_name, har, warnings, msg, env, ValueUse::kCheckOnly)) {
    return SyntaxError(
        error, line_no,
        "Cannot read shares file " + Quoted(file_name) + ": " + msg);
  }
  if (!ParseHeaderShares(*har, file_name, headers, new_elements, out, msg)) {
    return SyntaxError(error, line_no, msg);
  }
  return true;
}

bool ParseSharesLine(std::string& rest, int line_no, JobTables& job,
                     JobError& error, Env& env) {
  const std::string old_element = NextToken(rest);
  const std::string csv_file = NextToken(rest);
  if (csv_file.empty()) {
    return SyntaxError(error, line_no, "No shares file is specified");
  }
  const int n = LatestSplit(job, old_element);
  if (n == 0) {
    return SyntaxError(error, line_no,
                       "Old element " + Quoted(old_element) +
                           " is not split by an earlier SPLIT line");
  }
  // The tokens after the file: header names up to "FOR", then the output
  // headers the line is for.
  std::vector<std::string> headers;
  std::vector<std::string> for_headers;
  bool have_for = false;
  while (!rest.empty()) {
    std::string token = NextToken(rest);
    if (!have_for && UpperCase(token) == "FOR") {
      have_for = true;
    } else {
      (have_for ? for_headers : headers).push_back(std::move(token));
    }
  }
  if (have_for && for_headers.empty()) {
    return SyntaxError(error, line_no, "No header is named after FOR");
  }
  if (!have_for && !job.Shares[n].empty()) {
    return SyntaxError(
        error, line_no,
        "Second SHARES line for old element " + Quoted(old_element));
  }
  for (const std::string& h : for_headers) {
    for (const SplitShares& other : job.ForShares) {
      if (other.split != n || !other.NamesHeader(h)) continue;
      return SyntaxError(error, line_no,
                         "Header " + Quoted(h) +
                             " is named after FOR on two SHARES lines for "
                             "old element " +
                             Quoted(old_element) + " (the first at line " +
                             std::to_string(other.line) + ")");
    }
  }
  // As for input files, a name holding a NUL byte names no file.
  if (csv_file.find('\0') != std::string::npos || !env.FileExists(csv_file)) {
    return SyntaxError(
        error, line_no,
        "Cannot locate shares file: " + Quoted(csv_file) + " specified");
  }
  const std::span<const std::string> new_elements(
      job.Tsplits[n].data() + 1, static_cast<std::size_t>(job.NumNewElts[n]));
  SplitShares shares;
  if (IsLaheyFile(csv_file, env)) {
    if (headers.empty()) {
      return SyntaxError(
          error, line_no,
          "No header is named for shares file " + Quoted(csv_file));
    }
    if (!ReadSharesHeaders(csv_file, headers, new_elements, line_no, shares,
                           error, env)) {
      return false;
    }
  } else {
    // Tokens between a CSV file's name and FOR are ignored, as on FILE
    // lines.
    std::string text;
    std::string err;
    if (!env.ReadTextFile(csv_file, text, err)) {
      return SyntaxError(
          error, line_no,
          "Cannot read shares file " + Quoted(csv_file) + ": " + err);
    }
    std::string msg;
    if (!ParseShares(text, csv_file, new_elements, shares, msg)) {
      return Refuse(error, JobError::Kind::kShares, line_no, msg);
    }
  }
  shares.for_headers = std::move(for_headers);
  shares.split = n;
  shares.line = line_no;
  if (have_for) {
    job.ForShares.push_back(std::move(shares));
  } else {
    job.Shares[n] = std::move(shares);
    job.SharesLine[n] = line_no;
  }
  return true;
}

// No output may be written over a file the job reads: the instruction
// file, a shares file, or the input of another FILE line (which, when it
// comes later, would read this output instead of the user's file).  An
// output over its own input is safe: it is written to a temporary file that
// replaces the input only once complete.  Tested once every line is read,
// since a SHARES line may follow the FILE line it clashes with; the fault
// is reported at the FILE line.
bool CheckOutputsRead(const JobTables& job, JobError& error, Env& env) {
  auto same = [&](int n, const std::string& other) {
    return !other.empty() && other.find('\0') == std::string::npos &&
           SameFile(env, job.OutputFiles[n], other);
  };
  auto refuse = [&](int n, const std::string& what) {
    return SyntaxError(error, job.FileLine[n],
                       "Output file " + Quoted(job.OutputFiles[n]) +
                           " is the same file as " + what);
  };
  for (int n = 1; n <= job.NumFiles; ++n) {
    if (job.OutputFiles[n].find('\0') != std::string::npos) continue;
    if (same(n, job.InstructionFile)) return refuse(n, "the instruction file");
    auto shares_clash = [&](const SplitShares& shares, int line) {
      return line > 0 && same(n, shares.file);
    };
    auto refuse_shares = [&](const SplitShares& shares, int line) {
      return refuse(n, "shares file " + Quoted(shares.file) + " of line " +
                           std::to_string(line));
    };
    for (int u = 1; u <= job.NumSplits; ++u) {
      if (shares_clash(job.Shares[u], job.SharesLine[u])) {
        return refuse_shares(job.Shares[u], job.SharesLine[u]);
      }
    }
    for (const SplitShares& shares : job.ForShares) {
      if (shares_clash(shares, shares.line)) {
        return refuse_shares(shares, shares.line);
      }
    }
    for (int i = 1; i <= job.NumFiles; ++i) {
      const std::string& input = job.InputFiles[i];
      if (i != n && same(n, input)) {
        return refuse(n, "input " + Quoted(input) + " of line " +
                             std::to_string(job.FileLine[i]));
      }
    }
  }
  return true;
}

// No name may occur twice among all old and new elements, ignoring case.
bool CheckDistinct(const JobTables& job, JobError& error) {
  // One set serves all splits, so a name repeated in two different splits is found too.
  // Upper-casing makes "SPLIT: A a 1 b 1" fail, as its old and first new element coincide.
  std::unordered_set<std::string> seen;
  for (int i = 1; i <= job.NumSplits; ++i) {
    for (int k = 0; k <= job.NumNewElts[i]; ++k) {
      const std::string& name = job.Tsplits[i][k];
      if (!seen.insert(UpperCase(name)).second) {
        return ContentError(
            error, job.SplitLine[i],
            "The element " + Quoted(name) +
                " occurs twice in list of elements, which is not allowed.");
      }
    }
  }
  return true;
}

}  // namespace

// Assigning a fresh object restores the initial value of every member, including any added later.
void JobTables::Clear() { *this = JobTables(); }

std::string CleanLine(std::string_view line) {
  // There is no way to quote a "!": "a!b" becomes "a". Trimming comes after the cut so that blanks
  // before the comment go too.
  const std::size_t bang = line.find('!');
  if (bang != std::string_view::npos) line = line.substr(0, bang);
  return std::string(Trim(line));
}

std::string NextToken(std::string& line) {
  // Editors that align columns write tabs: they separate tokens as blanks.
  const std::size_t blank = line.find_first_of(" \t");
  if (blank == std::string::npos) {
    std::string token = std::move(line);
    line.clear();
    return token;
  }
  std::string token = line.substr(0, blank);
  line = std::string(Trim(std::string_view(line).substr(blank)));
  return token;
}

bool ParseInstructions(std::string_view content, JobTables& job,
                       JobError& error, Env& env, std::string_view file_name) {
  error = JobError();
  job.Clear();
  job.InstructionFile = file_name;

  // Editors on Windows start a UTF-8 file with a byte-order mark; it is
  // not part of the first line.
  if (content.starts_with(kUtf8Bom)) content.remove_prefix(kUtf8Bom.size());
  int line_no = 0;
  std::size_t pos = 0;
  while (pos < content.size()) {
    if (content[pos] == kCtrlZ) break;
    std::size_t end = content.find('\n', pos);
    if (end == std::string_view::npos) end = content.size();
    std::string_view raw = content.substr(pos, end - pos);
    pos = end + 1;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    ++line_no;

    std::string rest = CleanLine(raw);
    if (rest.empty()) continue;
    const std::string keyword = UpperCase(NextToken(rest));
    if (rest.empty()) {
      return SyntaxError(error, line_no,
                         "No text following keyword: " + Quoted(keyword));
    }
    bool ok = false;
    if (keyword == "FILE:") {
      ok = ParseFileLine(rest, line_no, job, error, env);
    } else if (keyword == "SPLIT:") {
      ok = ParseSplitLine(rest, line_no, job, error);
    } else if (keyword == "SHARES:") {
      ok = ParseSharesLine(rest, line_no, job, error, env);
    } else {
      ok = SyntaxError(error, line_no,
                       "Unrecognized keyword: " + Quoted(keyword));
    }
    if (!ok) return false;
  }
  return CheckOutputsRead(job, error, env) && CheckDistinct(job, error);
}

bool ReadInstructions(const std::string& file_name, JobTables& job,
                      JobError& error, Env& env) {
  error = JobError();
  job.Clear();
  std::string content;
  std::string err;
  if (!env.ReadTextFile(file_name, content, err)) {
    return Refuse(error, JobError::Kind::kCannotOpen, 0, err);
  }
  return ParseInstructions(content, job, error, env, file_name);
}

std::string JobErrorText(const JobError& error, const std::string& file_name) {
  switch (error.kind) {
    case JobError::Kind::kNone:
      return "";
    case JobError::Kind::kCannotOpen:
      return "Cannot open instruction file " + file_name + ": " + error.message;
    case JobError::Kind::kSyntax:
      return error.message + " at line " + std::to_string(error.line) +
             " of instruction file " + file_name;
    case JobError::Kind::kShares:
      return error.message;
    case JobError::Kind::kContent:
      // Only a bad element name fills element and reason, so these two fields choose between the
      // short and the long form.
      if (error.element.empty() && error.reason.empty()) return error.message;
      return "Error: " + Quoted(error.element) +
             " is not a legal set element.\nReason: " + error.reason + "\n" +
             error.message;
  }
  return error.message;
}

// LatestSplit searches from the other end. After a successful parse no old element occurs twice,
// so both find the same split.
int FindSplit(const JobTables& job, std::string_view name) {
  for (int i = 1; i <= job.NumSplits; ++i) {
    if (SameText(name, job.Tsplits[i][0])) return i;
  }
  return 0;
}

}  // namespace scindor
