#include "app/run.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

#include "app/echo.h"
#include "app/expand.h"
#include "app/header_shares.h"
#include "app/output.h"
#include "app/write_options.h"
#include "env/env.h"
#include "env/settings.h"
#include "env/version.h"
#include "harfile/harfile.h"
#include "harfile/readhar.h"
#include "harfile/reals.h"
#include "job/instructions.h"
#include "lheyfile/lheyfile.h"
#include "setstore/mapstore.h"
#include "setstore/setstore.h"

namespace scindor {
namespace {

// Seconds with exactly one decimal, no leading blanks.
std::string OneDecimal(double seconds) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", seconds);
  return buf;
}

// An operation that failed without ending the run itself: an empty line,
// then the fatal error with its message.
[[noreturn]] void CommonErrorExit(Console& console, const std::string& msg) {
  console.Line("");
  FatalError(console, msg);
}

// Runs body(), which returns the exit status or ends the run by a throw:
// the status of an ended run, and every other exception reported as a
// fatal error.
template <typename Body>
int Guarded(Console& console, Body body) {
  try {
    try {
      return body();
    } catch (const IoError& e) {
      // An operating-system error while reading a file: an operation that
      // failed, so it gets the empty line of the common error exit.
      console.Line("");
      FatalError(console, e.what());
    } catch (const std::bad_alloc&) {
      console.Line("");
      FatalError(console, "Out of memory");
    } catch (const std::exception& e) {
      console.Line("");
      FatalError(console, std::string("Internal error: ") + e.what());
    }
  } catch (const RunEnded& e) {
    console.out().flush();
    return e.status();
  } catch (...) {
    // Reporting itself failed (for example out of memory again).
    return 1;
  }
  return 1;
}

// For each split, whether its old element is in a set of the run, and
// whether a set was split for it.
struct SplitsDone {
  std::array<bool, MaxSplits + 1> found{};
  std::array<bool, MaxSplits + 1> split{};
};

// Notes in done the splits whose old element is in a set first..last of
// the store, and those of them for which the set is split.
void NoteFoundElements(const JobTables& job, const TSetStore& set_store,
                       std::int32_t first, std::int32_t last,
                       SplitsDone& done) {
  for (std::int32_t s = first; s <= last && s <= set_store.NumSets; ++s) {
    const TSetStoreRecxx* S = set_store.Sets[s].get();
    for (int u = 1; u <= job.NumSplits; ++u) {
      if (ElementIndex(job.Tsplits[u][0], S) == 0) continue;
      done.found[u] = true;
      if (S->NumSplitElements > 0) done.split[u] = true;
    }
  }
}

// The folder a file of that name is made in.
std::string FolderOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return name.substr(0, slash);
}

// Every output must be writable where it goes before anything is read or
// written: a run that stops at its second output after writing its first
// leaves the user with half a job.
void CheckOutputFolders(Console& console, const JobTables& job, Env& env) {
  for (int i = 1; i <= job.NumFiles; ++i) {
    const std::string& name = job.OutputFiles[i];
    if (name.find('\0') != std::string::npos) continue;
    const std::string folder = FolderOf(name);
    std::string reason;
    if (env.CanWriteInFolder(folder, reason)) continue;
    const std::string msg = "Cannot write output file \"" + name +
                            "\": folder \"" + folder + "\" " + reason;
    if (job.FileLine[i] > 0 && !job.InstructionFile.empty()) {
      InstructionError(console, msg, job.FileLine[i], job.InstructionFile);
    }
    FatalError(console, msg);
  }
}

// The body of RunJob; every way out other than returning 0 is a throw.
int RunJobSteps(Console& console, const JobTables& job,
                const RunJobOptions& options, Env& env) {
  const std::int64_t start =
      options.start_micros >= 0 ? options.start_micros : env.NowMicros();
  // Every output file is written in the marker convention its own file
  // record names, never a program-wide default.
  const WriteOptions write_options = UserWriteOptions(env);
  EchoJob(console, job);
  console.Line("");

  CheckOutputFolders(console, job, env);

  // The two stores live for the whole run: sets and mappings found or made
  // for one logical file apply to the later ones.
  std::string msg;
  std::unique_ptr<TMapStore> map_store;
  std::unique_ptr<TSetStore> set_store;
  if (!InitMapStore(map_store, msg) || !InitSetStore(set_store, msg)) {
    CommonErrorExit(console, msg);
  }

  SharesUsed shares_used;
  SplitsDone done;
  for (int i = 1; i <= job.NumFiles; ++i) {
    console.Line("");
    console.Line("**********************************");
    const std::string& name = job.InputFiles[i];
    if (!env.FileExists(name))
      FatalError(console, "Cannot locate OLD file: " + name);
    if (!IsLaheyFile(name, env)) {
      FatalError(console,
                 "OLD Input file \"" + name + "\" is not a Header Array file.");
    }
    std::unique_ptr<THarFile> input;
    // What the reader prints (a header it must leave out, for want of
    // memory) is passed on as it stands, and its warnings are counted.
    std::ostringstream reader_out;
    const bool read =
        ReadHarFile(name, input, reader_out, msg, env, ValueUse::kCheckOnly);
    console.Text(reader_out.str());
    if (!read) {
      console.Line("Error reading Old file: " + name);
      FatalError(console, msg);
    }
    console.Line("Processing Old file " + std::to_string(i) + "  " + name);
    std::int32_t first = 0;
    std::int32_t last = 0;
    if (!ListFileSets(console, job, input.get(), i, name, set_store.get(),
                      first, last, msg, env) ||
        !ExpandSplitSets(console, job, first, last, set_store.get(),
                         map_store.get(), msg, env)) {
      CommonErrorExit(console, msg);
    }
    NoteFoundElements(job, *set_store, first, last, done);
    if (!BuildOutputFile(console, job, i, input, set_store.get(),
                         map_store.get(), write_options, msg, env,
                         &shares_used)) {
      CommonErrorExit(console, msg);
    }
  }

  if (!FreeMapStore(map_store, msg) || !FreeSetStore(set_store, msg)) {
    CommonErrorExit(console, msg);
  }

  for (const std::string& line : UnusedSharesWarnings(job, shares_used)) {
    console.Line(line);
  }
  // A split whose old element no input file has did nothing: said, so that
  // a misspelt element is not taken for a finished job.  (A job without
  // FILE lines reads no file and splits nothing by design.)
  for (int u = 1; u <= job.NumSplits && job.NumFiles > 0; ++u) {
    if (done.split[u]) continue;
    if (!done.found[u]) {
      console.Line("WARNING: old element " + job.Tsplits[u][0] +
                   " was found in no set of any input file; nothing was "
                   "split for it");
    } else {
      console.Line("WARNING: old element " + job.Tsplits[u][0] +
                   " is only in sets that could not be split; nothing was "
                   "split for it");
    }
  }

  const double seconds =
      static_cast<double>(env.NowMicros() - start) / 1'000'000.0;
  const int warnings = console.warnings();
  const bool failed = options.strict && warnings > 0;
  if (failed) {
    console.Line("Scindor finished with " + std::to_string(warnings) +
                 (warnings == 1 ? " warning" : " warnings") + ", time " +
                 OneDecimal(seconds) + " seconds");
  } else {
    console.Line("Scindor finished OK, time " + OneDecimal(seconds) +
                 " seconds");
  }
  console.Pause("Press Enter to close");
  console.out().flush();
  return failed ? 1 : 0;
}

// The driver's steps up to the job: the banner, the command line, the
// instruction file.  Returns the exit status of the job, or of --help and
// --version; every other way out is a throw.
int RunSteps(int argc, char** argv, Console& console, Env& env) {
  const std::int64_t start = env.NowMicros();

  if (argc == 2) {
    const std::string_view option = argv[1];
    if (option == "--help" || option == "-h") {
      console.out() << kHelpText;
      console.out().flush();
      return 0;
    }
    if (option == "--version") {
      console.Line("Scindor " + std::string(kVersion));
      console.out().flush();
      return 0;
    }
  }
  console.Line("Program Scindor:");
  // "--strict" before the instruction file; the one parameter is then the
  // one after it.
  RunJobOptions options{start};
  if (argc == 3 && std::string_view(argv[1]) == "--strict") {
    options.strict = true;
    --argc;
    ++argv;
  }
  if (argc != 2 || std::string_view(argv[1]) == "--strict") {
    FatalError(console, "One parameter is needed");
  }
  // The per-user settings are read when a job starts, and only then: a
  // program that runs no job leaves the settings store alone.
  InitEnvironment(env);

  const std::string instruction_file = argv[1];
  JobTables job;
  JobError error;
  if (!ReadInstructions(instruction_file, job, error, env)) {
    ReportJobError(console, instruction_file, job, error);
  }
  return RunJob(console, job, env, options);
}

}  // namespace

void Console::Line(std::string_view text) {
  if (text.starts_with("WARNING:")) ++warnings_;
  out_ << text << '\n';
}

void Console::Text(std::string_view text) {
  for (std::size_t at = text.find("Warning: "); at != std::string_view::npos;
       at = text.find("Warning: ", at + 1)) {
    if (at == 0 || text[at - 1] == '\n') ++warnings_;
  }
  out_ << text;
}

void Console::Pause(std::string_view prompt) {
  if (!pause_at_end_) return;
  Line(prompt);
  out_.flush();
  std::string line;
  std::getline(in_, line);
}

void EndRun(int status) { throw RunEnded(status); }

void ShowUsage(Console& console) {
  console.out() << kUsageText;
  console.Pause("press enter to end");
  console.out().flush();
  EndRun(1);
}

void FatalError(Console& console, const std::string& message) {
  console.Line("");
  console.Line("FATAL ERROR: " + message);
  console.Line("");
  ShowUsage(console);
}

void InstructionError(Console& console, const std::string& message, int line,
                      const std::string& file_name) {
  FatalError(console, message + " at line " + std::to_string(line) +
                          " of instruction file " + file_name);
}

int RunJob(Console& console, const JobTables& job, Env& env,
           const RunJobOptions& options) {
  return Guarded(console,
                 [&] { return RunJobSteps(console, job, options, env); });
}

int Run(int argc, char** argv, std::ostream& out, std::istream& in, Env& env) {
  // Pauses happen only under a debugger; asked once, before the run begins.
  Console console(out, in, env.UnderDebugger());
  return Guarded(console, [&] { return RunSteps(argc, argv, console, env); });
}

}  // namespace scindor
