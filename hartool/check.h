// The check of a Scindor job's outputs against its inputs, as data: what
// `hartool check` prints, `hartool report` draws and the Python module
// hands out (check_result.h says what it holds).
#ifndef SCINDOR_HARTOOL_CHECK_H_
#define SCINDOR_HARTOOL_CHECK_H_

#include <string>

#include "env/env.h"
#include "hartool/check_result.h"

namespace scindor {

// Reads the instruction file job_file and checks the output of each of its
// FILE lines, where it exists, header by header against the input: result
// (emptied first) gets one CheckedFile per FILE line and status kExitOk
// when every header passes, kExitDiffer otherwise.  False, with msg, when
// the job or a file cannot be read; result then holds the files checked
// until then, the last with complete false.
[[nodiscard]] bool CheckJob(const std::string& job_file, JobCheck& result,
                            std::string& msg, Env& env = CurrentEnv());

}  // namespace scindor

#endif  // SCINDOR_HARTOOL_CHECK_H_
