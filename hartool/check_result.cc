// The names of the check's verdicts and the tally of a file's verdicts, as
// check and report print them.
#include "hartool/check_result.h"

#include <string>

namespace scindor {

const char* VerdictName(Verdict v) {
  switch (v) {
    case Verdict::kCopied:
      return "copied";
    case Verdict::kExpanded:
      return "expanded";
    case Verdict::kDuplicated:
      return "duplicated";
    case Verdict::kSplit:
      return "split";
    case Verdict::kMismatch:
      return "MISMATCH";
  }
  return "?";
}

std::string VerdictTally(const CheckedFile& f) {
  // Indexed by the verdict's numeric value, so each must lie in 0 to 4; a further verdict needs a
  // larger array and a place in the list below.
  int counts[5] = {};
  for (const CheckedHeader& h : f.headers) {
    ++counts[static_cast<int>(h.verdict)];
  }
  const int bad = counts[static_cast<int>(Verdict::kMismatch)];
  std::string tally = bad == 0 ? "all pass" : std::to_string(bad) + " MISMATCH";
  std::string parts;
  // Mismatches are left out here because they already lead the tally: four copied, one split and
  // one mismatch give "1 MISMATCH (4 copied, 1 split)".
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

// Looks at neither uncheckable nor complete, so false alone does not mean that the file was fully
// checked.
bool FileFails(const CheckedFile& f) {
  if (!f.output_found) return true;
  for (const CheckedHeader& h : f.headers) {
    if (h.verdict == Verdict::kMismatch) return true;
  }
  return false;
}

}  // namespace scindor
