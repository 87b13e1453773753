#include "fuzz/harness.h"

#include <memory>
#include <sstream>
#include <string_view>
#include <vector>

#include "app/echo.h"
#include "app/run.h"
#include "env/env.h"
#include "fuzz/seeds.h"
#include "harfile/harfile.h"
#include "harfile/readhar.h"
#include "harfile/writehar.h"
#include "job/instructions.h"

namespace scindor {
namespace {

// What stands in the output file of the damaged input before the run.
const std::string kOldOutput = "an older file that must survive\n";

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Files are written as the program writes them: each in its own
// convention.
WriteOptions ProgramWriteOptions() {
  WriteOptions options;
  options.default_markers = false;
  return options;
}

// Reads name back; "" when it reads, else why not.  A header skipped for
// memory (a warning) is allowed only when allow_skips: a run's output can
// be larger than its input.
std::string ReadsBack(Env& env, const std::string& name,
                      std::unique_ptr<THarFile>& har,
                      bool allow_skips = false) {
  std::ostringstream console;
  std::string msg;
  if (!ReadHarFile(name, har, console, msg, env)) {
    return name + " cannot be read back: " + msg;
  }
  if (!console.str().empty() &&
      !(allow_skips && console.str().rfind("Warning: ", 0) == 0)) {
    return name + " read back with console output: " + console.str();
  }
  return "";
}

}  // namespace

void LimitFakeMemory(FakeEnv& env) {
  env.memory.total_phys_kb = 1024 * 1024;
  env.memory.avail_phys_kb = 512 * 1024;
  env.memory.total_virtual_kb = 2 * 1024 * 1024;
  env.memory.avail_virtual_kb = 96 * 1024;
}

std::string CheckReadHar(std::span<const std::uint8_t> data) {
  FakeEnv env;
  LimitFakeMemory(env);
  const WriteOptions options = ProgramWriteOptions();
  env.SetFile("in.har", Bytes(data.begin(), data.end()));

  std::unique_ptr<THarFile> har;
  std::ostringstream console;
  std::string msg;
  if (!ReadHarFile("in.har", har, console, msg, env)) {
    if (har) return "ReadHarFile failed but kept a file record: " + msg;
    if (!EndsWith(msg, " [ReadHarFile]")) {
      return "ReadHarFile failed without its suffix: " + msg;
    }
    return "";
  }
  if (!har) return "ReadHarFile succeeded without a file record";

  // Whatever was read is written; the writer may refuse a header it cannot
  // express, but then it leaves nothing behind.
  std::string bad_header;
  if (!WriteHarFile("out.har", "fuzz", "15/12/2026 10:00:00", har.get(),
                    bad_header, msg, env, options)) {
    if (!EndsWith(msg, " [WriteHarFile]")) {
      return "WriteHarFile failed without its suffix: " + msg;
    }
    for (const std::string& f : env.FileNames()) {
      if (f != "in.har") return "a refused write left the file " + f;
    }
    return "";
  }
  if (env.GetFile("in.har") != Bytes(data.begin(), data.end())) {
    return "writing another file changed the input";
  }
  // Reading and writing again settles after one more round: a file the
  // writer made from a file it made itself is a fixed point.  (The first
  // round may change a file: a header whose set details the writer refuses
  // goes out as "RL", which reads back as "RE" with unknown sets and is
  // then written with "Unk" set names.)
  for (const char* name : {"out.har", "again.har"}) {
    std::unique_ptr<THarFile> back;
    const std::string problem = ReadsBack(env, name, back);
    if (!problem.empty()) return problem;
    const std::string next =
        std::string(name) == "out.har" ? "again.har" : "third.har";
    if (!WriteHarFile(next, "fuzz", "15/12/2026 10:00:00", back.get(),
                      bad_header, msg, env, options)) {
      return "a written file read back cannot be written again: " + msg;
    }
  }
  if (env.GetFile("again.har") != env.GetFile("third.har")) {
    return "a file written from the writer's own file changes when read and "
           "written again";
  }
  return "";
}

std::string CheckInstructions(std::span<const std::uint8_t> data) {
  FakeEnv env;
  LimitFakeMemory(env);
  env.SetFile("jobs.txt", Bytes(data.begin(), data.end()));
  for (const char* f : {"base.har", "upd.har", "a.har", "in.har"}) {
    env.SetTextFile(f, "");
  }
  // Shares files for SHARES lines: one for a split into a1 and a2, one for
  // the worked example's split of AGR, with a byte-order mark, quotes and
  // CR LF.
  env.SetTextFile("a.csv", "REG,a1,a2\nR1,1,2\nR2,0,3\n");
  env.SetTextFile("shares.csv",
                  "\xEF\xBB\xBFREG,ACT,\"othagr\",crops,livestock\r\n"
                  "EU,p,1,2,3\r\n\r\nUS,p,0,0,1e-3\r\n");
  std::ostringstream out;
  std::istringstream in;
  Console console(out, in);
  std::string msg;
  bool ok = false;
  JobTables job;
  try {
    ok = LoadJob(console, "jobs.txt", job, msg, env);
  } catch (const RunEnded& e) {
    if (e.status() != 1) {
      return "the run ended with status " + std::to_string(e.status());
    }
    if (!EndsWith(out.str(), kUsageText)) {
      return "the run ended without the usage text: " + out.str();
    }
    return "";
  } catch (const std::exception& e) {
    return std::string("exception from LoadJob: ") + e.what();
  }
  if (!ok) {
    if (!EndsWith(msg, " [ReadInstructions]")) {
      return "refusal without its suffix: " + msg;
    }
    return "";
  }
  if (!msg.empty()) return "accepted with a message: " + msg;
  if (job.NumFiles < 0 || job.NumFiles > MaxFiles) {
    return "NumFiles out of range: " + std::to_string(job.NumFiles);
  }
  if (job.NumSplits < 0 || job.NumSplits > MaxSplits) {
    return "NumSplits out of range: " + std::to_string(job.NumSplits);
  }
  for (int i = 1; i <= job.NumFiles; ++i) {
    if (job.FileActions[i] != 'D' && job.FileActions[i] != 'S') {
      return "file " + std::to_string(i) + " has action " +
             std::to_string(static_cast<int>(job.FileActions[i]));
    }
    if (job.InputFiles[i].empty() || job.OutputFiles[i].empty()) {
      return "file " + std::to_string(i) + " has an empty name";
    }
  }
  for (int s = 1; s <= job.NumSplits; ++s) {
    const int n = job.NumNewElts[s];
    if (n < 1 || n > MaxParts) {
      return "split " + std::to_string(s) + " has " + std::to_string(n) +
             " new elements";
    }
    for (int k = 0; k <= n; ++k) {
      if (job.Tsplits[s][k].empty()) {
        return "split " + std::to_string(s) + " has an empty name";
      }
    }
    const SplitShares& shares = job.Shares[s];
    for (const SplitShares::Row& row : shares.rows()) {
      if (row.keys.size() != shares.key_sets.size() ||
          row.weights.size() != static_cast<std::size_t>(n)) {
        return "split " + std::to_string(s) + " has a row of shares of " +
               std::to_string(row.keys.size()) + " keys and " +
               std::to_string(row.weights.size()) + " weights";
      }
    }
  }
  for (int s = job.NumSplits + 1; s <= MaxSplits; ++s) {
    if (!job.Shares[s].empty()) {
      return "shares for split " + std::to_string(s) + ", which is unused";
    }
  }
  return "";
}

std::string CheckRunPair(const Bytes& good,
                         std::span<const std::uint8_t> damaged,
                         const Bytes& good_output, int* status_out) {
  FakeEnv env;
  LimitFakeMemory(env);
  env.SetFile("good.har", good);
  const Bytes damaged_bytes(damaged.begin(), damaged.end());
  env.SetFile("damaged.har", damaged_bytes);
  env.SetTextFile("damaged_out.har", kOldOutput);
  env.SetTextFile("jobs.txt",
                  "FILE: good s good.har good_out.har\n"
                  "FILE: damaged d damaged.har damaged_out.har\n" +
                      std::string(kSeedSplitLine) + "\n");
  std::ostringstream out;
  std::istringstream in;
  std::string prog = "scindor";
  std::string job = "jobs.txt";
  char* argv[] = {prog.data(), job.data(), nullptr};
  const int status = Run(2, argv, out, in, env);
  if (status_out != nullptr) *status_out = status;
  const std::string transcript = out.str();

  // The program's own report of an unexpected exception.  The report is
  // the last "FATAL ERROR: " line: texts from the file (long names) may
  // hold the same words anywhere before it.
  const std::size_t report = transcript.rfind("\nFATAL ERROR: ");
  if (status == 1 && report != std::string::npos &&
      transcript.compare(report, 30, "\nFATAL ERROR: Internal error: ") == 0) {
    return "internal error reported:\n" + transcript;
  }
  if (env.GetFile("good.har") != good ||
      env.GetFile("damaged.har") != damaged_bytes) {
    return "an input file was changed";
  }
  // The first logical file is complete whatever happens to the second.
  if (!env.HasFile("good_out.har")) {
    return "no output of the first logical file:\n" + transcript;
  }
  if (!good_output.empty() && env.GetFile("good_out.har") != good_output) {
    return "the first logical file's output differs";
  }
  for (const std::string& f : env.FileNames()) {
    if (f != "good.har" && f != "damaged.har" && f != "jobs.txt" &&
        f != "good_out.har" && f != "damaged_out.har") {
      return "a stray file was left: " + f;
    }
  }
  const Bytes old_output(kOldOutput.begin(), kOldOutput.end());
  if (status == 1) {
    if (transcript.find("\nFATAL ERROR: ") == std::string::npos ||
        !EndsWith(transcript, kUsageText)) {
      return "status 1 without the fatal-error report:\n" + transcript;
    }
    if (env.GetFile("damaged_out.har") != old_output) {
      return "a failed run changed the existing output file";
    }
    return "";
  }
  if (status != 0) return "exit status " + std::to_string(status);
  if (transcript.find("Scindor finished OK, time ") == std::string::npos) {
    return "status 0 without the closing line:\n" + transcript;
  }
  std::unique_ptr<THarFile> back;
  return ReadsBack(env, "damaged_out.har", back, /*allow_skips=*/true);
}

Bytes ReferenceOutput(const Bytes& good, std::string& msg) {
  msg = CheckRunPair(good, good, {});
  if (!msg.empty()) return {};
  // Run again to fetch the output: CheckRunPair keeps its env private.
  FakeEnv env;
  LimitFakeMemory(env);
  env.SetFile("good.har", good);
  env.SetTextFile("jobs.txt", "FILE: good s good.har good_out.har\n" +
                                  std::string(kSeedSplitLine) + "\n");
  std::ostringstream out;
  std::istringstream in;
  std::string prog = "scindor";
  std::string job = "jobs.txt";
  char* argv[] = {prog.data(), job.data(), nullptr};
  if (Run(2, argv, out, in, env) != 0 || !env.HasFile("good_out.har")) {
    msg = "the reference run failed:\n" + out.str();
    return {};
  }
  return env.GetFile("good_out.har");
}

const SeedJob& MixedSeedJob() {
  static const SeedJob job = [] {
    SeedJob j;
    std::vector<SeedFile> seeds;
    if (!MakeHarSeeds(seeds, j.problem)) return j;
    for (const SeedFile& s : seeds) {
      if (s.name == "v1_mixed_fj.har") j.input = s.bytes;
    }
    if (j.input.empty()) {
      j.problem = "no seed v1_mixed_fj.har";
      return j;
    }
    j.output = ReferenceOutput(j.input, j.problem);
    return j;
  }();
  return job;
}

std::string CheckRun(std::span<const std::uint8_t> data) {
  const SeedJob& fixed = MixedSeedJob();
  if (!fixed.problem.empty()) return "set-up: " + fixed.problem;
  return CheckRunPair(fixed.input, data, fixed.output);
}

}  // namespace scindor
