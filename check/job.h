// The Scindor instruction file as hartool sees it: the program's own parser
// (job/instructions.h) fills a JobTables value that hartool then passes
// around.
#ifndef SCINDOR_CHECK_JOB_H_
#define SCINDOR_CHECK_JOB_H_

#include <string>

#include "env/env.h"
#include "job/instructions.h"

namespace scindor {

// Reads the instruction file file_name with the program's parser (the same
// checks, input files included, and the same messages) without starting a
// run: nothing is printed.  On failure msg holds the text the program
// prints after "FATAL ERROR:" (JobErrorText: for a bad element name, the
// lines it prints about the name followed by its message).
[[nodiscard]] bool ReadJobFile(const std::string& file_name, JobTables& job,
                               std::string& msg, Env& env);

}  // namespace scindor

#endif  // SCINDOR_CHECK_JOB_H_
