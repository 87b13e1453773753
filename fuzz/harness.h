// The checks behind the fuzz targets, shared with the regression tests that
// replay every input the fuzzers ever found (tests/robust).
//
// Each check runs real program code on arbitrary bytes inside a FakeEnv
// whose memory figures are modest (so that absurd sizes declared by an
// input meet the program's own memory checks rather than the machine's),
// and returns "" when the program behaved: it either did its job or ended
// with one of its own messages, and left every file it must not touch as it
// was.  Otherwise it returns a description of what went wrong.  Crashes,
// out-of-bounds accesses and leaks are left to the sanitizers.
#ifndef SCINDOR_FUZZ_HARNESS_H_
#define SCINDOR_FUZZ_HARNESS_H_

#include <cstdint>
#include <span>
#include <string>

#include "env/fake_env.h"
#include "lheyfile/coding.h"

namespace scindor {

// Memory figures of the fuzzing FakeEnv: 96 MB of address space left, so
// FreeMemKB is 45 MB.
void LimitFakeMemory(FakeEnv& env);

// ReadHarFile on data.  A failure must carry the " [ReadHarFile]" suffix
// and leave no file record.  A file that was read is then written with
// WriteHarFile; a refused write must leave nothing behind, and a written
// file must read back, and from the second round on reading and writing
// must give the same bytes.
std::string CheckReadHar(std::span<const std::uint8_t> data);

// LoadJob (the run reading the instruction file) on data.  The run may end
// (exit status 1, usage text last), or the reader may refuse with a
// " [ReadInstructions]" message, or accept; accepted tables must respect
// their limits.
std::string CheckInstructions(std::span<const std::uint8_t> data);

// A whole run through Run with two logical files: good (a valid input,
// split) and then damaged (duplicated).  The first must always succeed and
// its output must be byte for byte good_output when that is not empty.
// The run must end with exit status 0 (and a readable output of the second
// file) or 1 (with "FATAL ERROR: ", the usage text, and the second file's
// existing output unchanged).  No "Internal error: " may be reported.  The
// exit status goes to *status when status is not null.
std::string CheckRunPair(const Bytes& good,
                         std::span<const std::uint8_t> damaged,
                         const Bytes& good_output, int* status = nullptr);

// The first file's output of CheckRunPair's job when the second input is
// good itself; empty (with msg) if that run fails.
Bytes ReferenceOutput(const Bytes& good, std::string& msg);

// The fixed job of the whole-run and check targets: the seed file v1_mixed
// (New Fujitsu) and its output when split by kSeedSplitLine, made on first
// use; problem says why they could not be made.
struct SeedJob {
  Bytes input;
  Bytes output;
  std::string problem;
};
const SeedJob& MixedSeedJob();

// The whole-run check of the fuzz target: CheckRunPair with the seed file
// v1_mixed (New Fujitsu) first.
std::string CheckRun(std::span<const std::uint8_t> data);

}  // namespace scindor

#endif  // SCINDOR_FUZZ_HARNESS_H_
