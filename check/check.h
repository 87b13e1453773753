// The check of a Scindor job's outputs against its inputs, as data: what
// `hartool check` prints, `hartool report` draws and the Python module
// hands out (result.h says what it holds).
#ifndef SCINDOR_CHECK_CHECK_H_
#define SCINDOR_CHECK_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "check/cells.h"
#include "check/result.h"
#include "env/env.h"
#include "harfile/labels.h"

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

// How the check reads the values of a header: a window of cells at a time
// from each of its two files, both read forward once (a header stored so
// that its values cannot be read in order is held whole by the reader), or
// every header loaded whole and walked in memory, the plain walk that the
// windowed reading is compared with.  Up to threads headers of a file are
// checked at once, the largest first, each reading the files through
// handles of its own; their findings do not depend on the number.  The
// findings are the same either way, bit for bit.
struct CheckOptions {
  std::int64_t window = std::int64_t{1} << 18;  // cells, at least 1
  bool whole = false;
  int threads = 0;  // 0: as many as the machine has cores, up to 6
  // With more than one thread, each file read through once ahead of them,
  // in order, so that one not in the page cache comes from the disk at its
  // pace.
  bool read_ahead = true;
  // About what the headers checked at once may hold, in bytes: one starts
  // only while those running hold less (one alone always starts).
  std::int64_t memory = std::int64_t{48} << 20;
};

// Watches the output values of one split header while the check reads
// them.
class HeaderValuesWatch {
 public:
  virtual ~HeaderValuesWatch() = default;
  // Its next output values, first the number of the first (cells
  // dimension 1 fastest): every cell once, in order.
  virtual void Values(std::int64_t first, std::span<const float> values) = 0;
  // Its findings, complete, once every value was given.
  virtual void End(const CheckedHeader& h) = 0;
};

// Told of the output values of each split header while the check reads
// them, so that a caller that wants more of them than the findings hold
// (the report's heat maps) need not read the file again.
class SplitHeaderValues {
 public:
  virtual ~SplitHeaderValues() = default;
  // A split header is about to be read: file is its logical file's index
  // in JobCheck::files, h its findings so far (name, dimensions, and the
  // totals it will have, with their elements but not yet their sums), dims
  // the output's dimensions as the file holds them.  Gives what watches its
  // values, or null.  Called from as many threads as the check uses, at
  // once.
  virtual std::unique_ptr<HeaderValuesWatch> Begin(
      std::size_t file, const CheckedHeader& h,
      const std::vector<DimInfo>& dims) = 0;
};

// CheckJob, reading as options say and telling seen (when not null) of the
// output values of each split header.
[[nodiscard]] bool CheckJob(const std::string& job_file, JobCheck& result,
                            std::string& msg, const CheckOptions& options,
                            SplitHeaderValues* seen, Env& env);

}  // namespace scindor

#endif  // SCINDOR_CHECK_CHECK_H_
