// The check's findings (check/result.h) as hartool shows them: the tally of
// a file's verdicts, and the exit status of check and report.
#ifndef SCINDOR_HARTOOL_CHECK_TEXT_H_
#define SCINDOR_HARTOOL_CHECK_TEXT_H_

#include <string>

#include "check/result.h"

namespace scindor {

// "all pass (3 copied, 1 split)" or "1 MISMATCH (2 copied)": how many of
// f's headers failed, then how many passed with each verdict.
std::string VerdictTally(const CheckedFile& f);

// kExitOk for a job that passes, kExitDiffer for one that fails,
// kExitError for one with an output that cannot be checked.
int ExitStatus(const JobCheck& check);

}  // namespace scindor

#endif  // SCINDOR_HARTOOL_CHECK_TEXT_H_
