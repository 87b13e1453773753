// The check of a Scindor job's outputs against its inputs, as data: what
// `hartool check` prints, `hartool report` draws and the Python module
// hands out (result.h says what it holds).
#ifndef SCINDOR_CHECK_CHECK_H_
#define SCINDOR_CHECK_CHECK_H_

#include <cstddef>
#include <functional>
#include <string>

#include "check/cells.h"
#include "check/result.h"
#include "env/env.h"

namespace scindor {

// Reads the instruction file job_file and checks the output of each of its
// FILE lines header by header against the input: result (emptied first)
// gets one CheckedFile per FILE line, the old elements that no input's set
// holds, and the outcome (result.h).  An output that is MISSING fails;
// one that is its input, or whose input is split already, is not checked.
// False, with msg, when the job or a file cannot be read; result then
// holds the files checked until then, the last with complete false.
[[nodiscard]] bool CheckJob(const std::string& job_file, JobCheck& result,
                            std::string& msg, Env& env);

// Called for each split header as soon as it is checked, while its output
// values are at hand: file is its logical file's index in JobCheck::files,
// h its findings (verdict and totals set), out its output values.  A caller
// that wants more of the values than the findings hold (the report's heat
// maps) takes them here instead of reading the file again.
using SplitHeaderSeen = std::function<void(
    std::size_t file, const CheckedHeader& h, const CellView& out)>;

// CheckJob, calling seen (when not empty) for each split header.
[[nodiscard]] bool CheckJob(const std::string& job_file, JobCheck& result,
                            std::string& msg, const SplitHeaderSeen& seen,
                            Env& env);

}  // namespace scindor

#endif  // SCINDOR_CHECK_CHECK_H_
