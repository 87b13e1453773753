#include "app/run.h"

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "app/expand.h"
#include "app/instructions.h"
#include "app/output.h"
#include "env/env.h"
#include "env/settings.h"
#include "harfile/harfile.h"
#include "harfile/readhar.h"
#include "harfile/reals.h"
#include "lheyfile/lheyfile.h"
#include "setstore/mapstore.h"
#include "setstore/setstore.h"

namespace scindor {
namespace {

RunContext& Context() {
  static RunContext ctx;
  return ctx;
}

// Installs the run's streams for the length of Run, and puts back whatever
// was there (a test's ScopedConsole, or nothing) afterwards.
class RunStreams {
 public:
  RunStreams(std::ostream& out, std::istream& in) : previous_(Context()) {
    Context().out = &out;
    Context().in = &in;
    Context().CurrentFile = 0;
  }
  ~RunStreams() { Context() = previous_; }
  RunStreams(const RunStreams&) = delete;
  RunStreams& operator=(const RunStreams&) = delete;

 private:
  RunContext previous_;
};

// Seconds with exactly one decimal, no leading blanks.
std::string OneDecimal(double seconds) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", seconds);
  return buf;
}

// An operation that failed without ending the run itself: an empty line,
// then the fatal error with its message.
[[noreturn]] void CommonErrorExit(const std::string& msg) {
  PrintLine("");
  FatalError(msg);
}

// The body of the run; every way out other than returning 0 is a throw.
int RunSteps(int argc, char** argv) {
  Env& env = CurrentEnv();
  const std::int64_t start = env.NowMicros();

  PrintLine("Program Scindor:");
  if (argc != 2) FatalError("One parameter is needed");
  // The per-user settings are read when a job starts, and only then: a
  // program that runs no job leaves the settings store alone.
  InitEnvironment();
  // Every output file is written in the marker convention its own file
  // record names, never a program-wide default.
  const WriteOptions write_options = UserWriteOptions();

  const std::string instruction_file = argv[1];
  std::string msg;
  JobTables job;
  if (!ReadInstructions(instruction_file, job, msg)) CommonErrorExit(msg);

  // The two stores live for the whole run: sets and mappings found or made
  // for one logical file apply to the later ones.
  std::unique_ptr<TMapStore> map_store;
  std::unique_ptr<TSetStore> set_store;
  if (!InitMapStore(map_store, msg) || !InitSetStore(set_store, msg)) {
    CommonErrorExit(msg);
  }

  for (int i = 1; i <= job.NumFiles; ++i) {
    SetCurrentFileNumber(i);
    PrintLine("");
    PrintLine("**********************************");
    const std::string& name = job.InputFiles[i];
    if (!env.FileExists(name)) FatalError("Cannot locate OLD file: " + name);
    if (!IsLaheyFile(name)) {
      FatalError("OLD Input file \"" + name + "\" is not a Header Array file.");
    }
    std::unique_ptr<THarFile> input;
    if (!ReadHarFile(name, input, ConsoleOut(), msg, ValueUse::kCheckOnly)) {
      PrintLine("Error reading Old file: " + name);
      FatalError(msg);
    }
    PrintLine("Processing Old file " + std::to_string(i) + "  " + name);
    std::int32_t first = 0;
    std::int32_t last = 0;
    if (!ListFileSets(job, input.get(), i, name, set_store.get(), first, last,
                      msg) ||
        !ExpandSplitSets(job, first, last, set_store.get(), map_store.get(),
                         msg)) {
      CommonErrorExit(msg);
    }
    if (!BuildOutputFile(job, i, input, set_store.get(), map_store.get(),
                         write_options, msg)) {
      CommonErrorExit(msg);
    }
  }

  if (!FreeMapStore(map_store, msg) || !FreeSetStore(set_store, msg)) {
    CommonErrorExit(msg);
  }

  const double seconds =
      static_cast<double>(env.NowMicros() - start) / 1'000'000.0;
  PrintLine("Scindor finished OK, time " + OneDecimal(seconds) + " seconds");
  PauseWith("Press Enter to close");
  ConsoleOut().flush();
  return 0;
}

}  // namespace

RunContext& Ctx() { return Context(); }

std::ostream& ConsoleOut() {
  return Context().out != nullptr ? *Context().out : std::cout;
}

std::istream& ConsoleIn() {
  return Context().in != nullptr ? *Context().in : std::cin;
}

bool PauseAtEnd() { return Context().PauseAtEnd; }

int CurrentFileNumber() { return Context().CurrentFile; }

void SetCurrentFileNumber(int file_number) {
  Context().CurrentFile = file_number;
}

void PrintLine(std::string_view text) { ConsoleOut() << text << '\n'; }

void PauseWith(std::string_view prompt) {
  if (!Context().PauseAtEnd) return;
  PrintLine(prompt);
  ConsoleOut().flush();
  std::string line;
  std::getline(ConsoleIn(), line);
}

ScopedConsole::ScopedConsole(std::ostream& out, std::istream& in,
                             bool pause_at_end)
    : previous_(Context()) {
  Context().out = &out;
  Context().in = &in;
  Context().PauseAtEnd = pause_at_end;
}

ScopedConsole::~ScopedConsole() { Context() = previous_; }

void EndRun(int status) { throw RunEnded(status); }

void ShowUsage() {
  PrintLine(
      "Scindor: disaggregates a HAR file using instructions in a text file.");
  PrintLine("  example:");
  PrintLine("Scindor jobs.txt");
  PrintLine("See Scindor.doc for more details.");
  PauseWith("press enter to end");
  ConsoleOut().flush();
  EndRun(1);
}

void FatalError(const std::string& message) {
  PrintLine("");
  PrintLine("FATAL ERROR: " + message);
  PrintLine("");
  ShowUsage();
}

void InstructionError(const std::string& message, int line,
                      const std::string& file_name) {
  FatalError(message + " at line " + std::to_string(line) +
             " of instruction file " + file_name);
}

int Run(int argc, char** argv, std::ostream& out, std::istream& in) {
  RunStreams streams(out, in);
  // Set once, before the run begins: pauses happen only under a debugger.
  Context().PauseAtEnd = CurrentEnv().UnderDebugger();
  try {
    try {
      return RunSteps(argc, argv);
    } catch (const IoError& e) {
      // An operating-system error while reading a file: an operation that
      // failed, so it gets the empty line of the common error exit.
      PrintLine("");
      FatalError(e.what());
    } catch (const std::bad_alloc&) {
      PrintLine("");
      FatalError("Out of memory");
    } catch (const std::exception& e) {
      PrintLine("");
      FatalError(std::string("Internal error: ") + e.what());
    }
  } catch (const RunEnded& e) {
    out.flush();
    return e.status();
  } catch (...) {
    // Reporting itself failed (for example out of memory again).
    return 1;
  }
  return 1;
}

}  // namespace scindor
