/*
 * Turns the tables of a parsed job back into readable lines, then either lets the run go on or
 * tells why the job was refused. Small helpers build the text of a FILE, SPLIT or SHARES line and
 * its warnings; EchoJob collects these with their line numbers, sorts them and prints them.
 * LoadJob fills the tables before it echoes them, so a refused job still shows the lines accepted
 * before the fault. A content fault goes back to the caller as a message, while other faults end
 * the run through ReportJobError.
 */
#include "app/echo.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <string_view>
#include <vector>

namespace scindor {
namespace {

// Right-aligned in width columns; a longer text is written whole.
std::string RightAligned(std::string_view s, std::size_t width) {
  std::string r;
  if (s.size() < width) r.assign(width - s.size(), ' ');
  r += s;
  return r;
}

std::string FileEcho(const JobTables& job, int n) {
  return "Logical file " + RightAligned(std::to_string(n), 2) + " " +
         RightAligned(job.LogicalNames[n], 12) +
         ", input: " + RightAligned(job.InputFiles[n], 16) +
         ", output: " + RightAligned(job.OutputFiles[n], 16) +
         ", action: " + std::string(1, job.FileActions[n]);
}

std::string SplitEcho(const JobTables& job, int n) {
  const int k = job.NumNewElts[n];
  std::string echo = "Splitting old element: " + job.Tsplits[n][0] + " into " +
                     std::to_string(k) + " new elements: ";
  // Entry 0 of Tsplits[n] is the old element, so the k new ones sit at 1 to k. Two blanks follow
  // each name, the last one included, and the expected transcripts count on them.
  for (int i = 1; i <= k; ++i) echo += job.Tsplits[n][i] + "  ";
  return echo;
}

std::string SharesEcho(const JobTables& job, int u, const SplitShares& shares) {
  std::string echo = "Splitting shares of " + job.Tsplits[u][0] +
                     " read from " + shares.SourceText() + ": " +
                     std::to_string(shares.rows().size()) + " rows by " +
                     shares.KeySetsText();
  if (!shares.for_headers.empty()) {
    echo += ", for";
    for (const std::string& h : shares.for_headers) echo += " " + h;
  }
  return echo;
}

std::string WeightText(float w) {
  char buf[32];
  // %g gives up to six significant digits without trailing zeros, so -20 is written "-20" and -0.5
  // is written "-0.5"; the text fits well within buf.
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(w));
  return buf;
}

// The new elements of split n whose weight in weights (index 0 = the first
// new element) is below 0, with their weights: "crops -20, othagr -5"; empty
// when there is none.
std::string NegativeWeights(const JobTables& job, int n,
                            std::span<const float> weights) {
  std::string text;
  for (std::size_t k = 0; k < weights.size(); ++k) {
    // Zero, -0.0 and NaN are passed over, since none of them compares below 0.
    if (!(weights[k] < 0)) continue;
    if (!text.empty()) text += ", ";
    // weights counts the new elements from 0 but Tsplits keeps the old element at 0, hence k + 1:
    // weights -20, 120, 1 for crops, livestock, othagr give "crops -20".
    text += job.Tsplits[n][k + 1] + " " + WeightText(weights[k]);
  }
  return text;
}

// The warnings that go with the echo of SPLIT line n and of its SHARES
// line: a negative weight is allowed (the total is above 0) but makes a
// negative share, which is rarely meant.
std::vector<std::string> SplitWarnings(const JobTables& job, int n) {
  std::vector<std::string> lines;
  // The split's weights start at entry 1, in step with Tsplits, so the span begins one entry in to
  // give NegativeWeights its 0-based view.
  const std::string split_text = NegativeWeights(
      job, n,
      std::span<const float>(job.SplitWeights[n].data() + 1,
                             static_cast<std::size_t>(job.NumNewElts[n])));
  if (!split_text.empty()) {
    lines.push_back("WARNING: negative weight in the split of " +
                    job.Tsplits[n][0] + ": " + split_text);
  }
  return lines;
}

std::vector<std::string> SharesWarnings(const JobTables& job,
                                        const SplitShares& shares) {
  std::vector<std::string> lines;
  const std::string source = shares.headers.empty()
                                 ? "shares file " + shares.file
                                 : "shares of " + shares.SourceText();
  for (const SplitShares::Row& row : shares.rows()) {
    const std::string text = NegativeWeights(job, shares.split, row.weights);
    if (text.empty()) continue;
    std::string where = source;
    // A row whose line is 0 is named by its source and keys alone.
    if (row.line > 0) where += ", line " + std::to_string(row.line);
    lines.push_back("WARNING: negative weight in " + where + " (" +
                    StarJoined(row.keys) + "): " + text);
  }
  return lines;
}

// The line whose echo gets no warnings: a SPLIT line refused for its
// contents is reported instead.
int FaultyLine(const JobError& error) {
  // 0 means that no line is at fault: EchoJob takes FILE, SPLIT and SHARES table entries only when
  // their line is above 0, so none of them loses its warnings.
  return error.kind == JobError::Kind::kContent ? error.line : 0;
}

// Reports the lines of a bad element name (a content fault).
void ElementLines(Console& console, const JobError& error) {
  if (error.reason.empty()) return;
  console.Line("Error: \"" + error.element + "\" is not a legal set element.");
  console.Line("Reason: " + error.reason);
}

}  // namespace

void EchoJob(Console& console, const JobTables& job, int faulty_line) {
  struct Echo {
    int line;
    std::string text;
    std::vector<std::string> warnings;  // printed after the text
  };
  std::vector<Echo> lines;
  // The cap keeps n within MaxFiles even if NumFiles is larger; the loop over splits does the same
  // with MaxSplits.
  for (int n = 1; n <= std::min(job.NumFiles, MaxFiles); ++n) {
    if (job.FileLine[n] > 0)
      lines.push_back({job.FileLine[n], FileEcho(job, n), {}});
  }
  for (int n = 1; n <= std::min(job.NumSplits, MaxSplits); ++n) {
    if (job.SplitLine[n] > 0) {
      lines.push_back(
          {job.SplitLine[n], SplitEcho(job, n), SplitWarnings(job, n)});
    }
    if (job.SharesLine[n] > 0) {
      lines.push_back({job.SharesLine[n], SharesEcho(job, n, job.Shares[n]),
                       SharesWarnings(job, job.Shares[n])});
    }
  }
  for (const SplitShares& shares : job.ForShares) {
    lines.push_back({shares.line, SharesEcho(job, shares.split, shares),
                     SharesWarnings(job, shares)});
  }
  // The entries were gathered kind by kind, so sorting by line restores the order of the file.
  // Entries with equal lines stay in the order they were gathered.
  std::stable_sort(
      lines.begin(), lines.end(),
      [](const Echo& a, const Echo& b) { return a.line < b.line; });
  for (const Echo& e : lines) {
    console.Line(e.text);
    if (e.line == faulty_line) continue;
    for (const std::string& w : e.warnings) console.Line(w);
  }
}

void ReportJobError(Console& console, const std::string& file_name,
                    const JobTables& job, const JobError& error) {
  EchoJob(console, job, FaultyLine(error));
  switch (error.kind) {
    case JobError::Kind::kCannotOpen:
      console.Line(JobErrorText(error, file_name));
      // EndRun does not return, nor do InstructionError and FatalError below, so no case runs on
      // into the next.
      EndRun(1);
    case JobError::Kind::kSyntax:
      InstructionError(console, error.message, error.line, file_name);
    case JobError::Kind::kShares:
      FatalError(console, error.message);
    case JobError::Kind::kContent:
    case JobError::Kind::kNone:
      break;
  }
  ElementLines(console, error);
  console.Line("");
  FatalError(console, error.message);
}

bool LoadJob(Console& console, const std::string& file_name, JobTables& job,
             std::string& msg, Env& env) {
  msg.clear();
  JobError error;
  if (ReadInstructions(file_name, job, error, env)) {
    EchoJob(console, job);
    console.Line("");
    return true;
  }
  if (error.kind != JobError::Kind::kContent) {
    ReportJobError(console, file_name, job, error);
  }
  // Only a content fault gets here, because ReportJobError does not return. No empty line follows,
  // unlike after an accepted file.
  EchoJob(console, job, FaultyLine(error));
  ElementLines(console, error);
  msg = error.message;
  return false;
}

}  // namespace scindor
