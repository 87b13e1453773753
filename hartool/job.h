// The Scindor instruction file as hartool sees it: the program's own reader
// fills a JobTables value that hartool then passes around.  Every use of
// the instruction reader is in job.cc.
#ifndef SCINDOR_HARTOOL_JOB_H_
#define SCINDOR_HARTOOL_JOB_H_

#include <string>

#include "app/instructions.h"

namespace scindor {

// Reads the instruction file file_name with the program's reader (the same
// checks, input files included, and the same messages) without starting a
// run: nothing is printed.  On failure msg holds the reader's message (the
// text the program prints after "FATAL ERROR:", or the lines it prints
// about a bad element name followed by its message).
[[nodiscard]] bool ReadJobFile(const std::string& file_name, JobTables& job,
                               std::string& msg);

}  // namespace scindor

#endif  // SCINDOR_HARTOOL_JOB_H_
