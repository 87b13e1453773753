#include "app/echo.h"

#include <algorithm>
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

// Reports the lines of a bad element name (a content fault).
void ElementLines(Console& console, const JobError& error) {
  if (error.reason.empty()) return;
  console.Line("Error: \"" + error.element + "\" is not a legal set element.");
  console.Line("Reason: " + error.reason);
}

}  // namespace

void EchoJob(Console& console, const JobTables& job) {
  struct Echo {
    int line;
    std::string text;
  };
  std::vector<Echo> lines;
  for (int n = 1; n <= std::min(job.NumFiles, MaxFiles); ++n) {
    if (job.FileLine[n] > 0)
      lines.push_back({job.FileLine[n], FileEcho(job, n)});
  }
  for (int n = 1; n <= std::min(job.NumSplits, MaxSplits); ++n) {
    if (job.SplitLine[n] > 0) {
      lines.push_back({job.SplitLine[n], SplitEcho(job, n)});
    }
    if (job.SharesLine[n] > 0) {
      lines.push_back({job.SharesLine[n], SharesEcho(job, n, job.Shares[n])});
    }
  }
  for (const SplitShares& shares : job.ForShares) {
    lines.push_back({shares.line, SharesEcho(job, shares.split, shares)});
  }
  std::stable_sort(
      lines.begin(), lines.end(),
      [](const Echo& a, const Echo& b) { return a.line < b.line; });
  for (const Echo& e : lines) console.Line(e.text);
}

void ReportJobError(Console& console, const std::string& file_name,
                    const JobTables& job, const JobError& error) {
  EchoJob(console, job);
  switch (error.kind) {
    case JobError::Kind::kCannotOpen:
      console.Line(JobErrorText(error, file_name));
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
             std::string& msg) {
  msg.clear();
  JobError error;
  if (ReadInstructions(file_name, job, error)) {
    EchoJob(console, job);
    console.Line("");
    return true;
  }
  if (error.kind != JobError::Kind::kContent) {
    ReportJobError(console, file_name, job, error);
  }
  EchoJob(console, job);
  ElementLines(console, error);
  msg = error.message;
  return false;
}

}  // namespace scindor
