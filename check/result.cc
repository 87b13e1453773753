// The names of the check's verdicts, and whether a file failed.
#include "check/result.h"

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

bool FileFails(const CheckedFile& f) {
  if (!f.output_found) return true;
  for (const CheckedHeader& h : f.headers) {
    if (h.verdict == Verdict::kMismatch) return true;
  }
  return false;
}

}  // namespace scindor
