/*
 * Words a job's check results for people and for the shell: a line of verdict counts per file, and
 * one exit status per job.
 */
#include "hartool/check_text.h"

#include "hartool/commands.h"

namespace scindor {

std::string VerdictTally(const CheckedFile& f) {
  // Indexed by the verdict's number, so a Verdict numbered 5 or more needs a larger array, and a
  // new passing one a place in the list below.
  int counts[5] = {};
  for (const CheckedHeader& h : f.headers) {
    ++counts[static_cast<int>(h.verdict)];
  }
  const int bad = counts[static_cast<int>(Verdict::kMismatch)];
  std::string tally = bad == 0 ? "all pass" : std::to_string(bad) + " MISMATCH";
  std::string parts;
  for (Verdict v : {Verdict::kCopied, Verdict::kExpanded, Verdict::kDuplicated,
                    Verdict::kSplit}) {
    const int n = counts[static_cast<int>(v)];
    if (n == 0) continue;
    if (!parts.empty()) parts += ", ";
    parts += std::to_string(n) + " " + VerdictName(v);
  }
  if (!parts.empty()) tally += " (" + parts + ")";
  return tally;
}

int ExitStatus(const JobCheck& check) {
  switch (check.outcome) {
    case Outcome::kPass:
      return kExitOk;
    case Outcome::kFail:
      return kExitDiffer;
    case Outcome::kUncheckable:
      return kExitError;
  }
  return kExitError;
}

}  // namespace scindor
