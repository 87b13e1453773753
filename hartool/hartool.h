// hartool: looks into Header Array files from the command line.  It lists
// a file's headers, prints a header's values as CSV, exports every header
// as CSV, compares two files and checks the outputs of a Scindor job
// against its inputs.  It uses the file-format library and the program's
// instruction reader, never the program's run.
#ifndef SCINDOR_HARTOOL_HARTOOL_H_
#define SCINDOR_HARTOOL_HARTOOL_H_

#include <ostream>
#include <string>
#include <vector>

#include "env/env.h"

namespace scindor {

// Runs hartool on args (the command and its arguments, without the
// program's name), writing results to out and usage and error messages to
// err.  Returns the exit status: 0 done (files agree, checks pass), 1 files
// differ or a check fails, 2 wrong use or any error.  Never lets an
// exception out.
int RunHartool(const std::vector<std::string>& args, std::ostream& out,
               std::ostream& err, Env& env);

}  // namespace scindor

#endif  // SCINDOR_HARTOOL_HARTOOL_H_
