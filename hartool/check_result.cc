// The names of the check's verdicts, as check prints them.
#include "hartool/check_result.h"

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

}  // namespace scindor
