// The program's run driver, the entry point that runs a job already read,
// and the run-wide context that the other parts of the job use to talk to
// the user.
//
// A run prints the banner, checks the command line, has the instruction file
// read, handles the logical files one after another and prints the elapsed
// time.  Every failure that stops the run goes through FatalError, which
// prints the message and the usage text and ends the run with exit status 1.
#ifndef SCINDOR_APP_RUN_H_
#define SCINDOR_APP_RUN_H_

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "env/env.h"

namespace scindor {

struct JobTables;

// Runs the whole program: argv[1] names the instruction file, or is one of
// the options "--help" / "-h" (prints kHelpText, exit status 0) and
// "--version" (prints "Scindor <version>", exit status 0); "--strict
// JOBFILE" runs the job strictly (RunJobOptions::strict).  All console
// output goes to out; in is read only at pauses (when PauseAtEnd is set).
// Returns the exit status: 0 after a successful run, 1 after a fatal error or
// an instruction file that cannot be opened.  Never lets an exception out.
int Run(int argc, char** argv, std::ostream& out, std::istream& in, Env& env);

class Console;

// How RunJob reports its time.
struct RunJobOptions {
  // When the run began (the Env's NowMicros()), for the elapsed time of
  // "Scindor finished OK"; -1: when RunJob is called.
  std::int64_t start_micros = -1;
  // When a warning was printed (Console::warnings), the run ends with
  // "Scindor finished with <n> warning(s), time <s> seconds" and exit status
  // 1 instead of "Scindor finished OK, ..." and 0; the outputs are written
  // all the same.
  bool strict = false;
};

// Runs a job already read (job/instructions.h) as the program runs it once
// its instruction file is read: prints the echo of the job's lines and an
// empty line, handles the logical files one after another, prints the
// warnings of the run and "Scindor finished OK, time <s> seconds", and
// pauses at the end when console pauses.  Output files are written in the
// user's settings (UserWriteOptions).  Returns the exit status, 0 after a
// successful run or 1 after a fatal error (reported on console, with the
// usage text, as the program reports it); never ends the process and never
// lets an exception out, so that a caller may run several jobs.
// REQUIRES: job was filled by ParseInstructions or ReadInstructions that
// succeeded (or holds tables that they could have filled).
int RunJob(Console& console, const JobTables& job, Env& env,
           const RunJobOptions& options = {});

// Thrown to end the run with an exit status; only Run catches it (and tests
// that call code which may end the run).  Deliberately not derived from
// std::exception, so that no catch-all of library errors swallows it.
class RunEnded {
 public:
  explicit RunEnded(int status) : status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// The user's console during a run: where the program's lines go, where
// Enter is read at its pauses, and whether it pauses at all (only under a
// debugger, so that a window that would close stays open).  Made by Run
// and passed to every step that talks to the user.
class Console {
 public:
  Console(std::ostream& out, std::istream& in, bool pause_at_end = false)
      : out_(out), in_(in), pause_at_end_(pause_at_end) {}

  // Prints one line (text followed by a line end).  A line that starts
  // with "WARNING:" is counted.
  void Line(std::string_view text);
  // Prints text, whole lines as another part wrote them; a line in it that
  // starts with "Warning: " (the reader's, for a header it leaves out) is
  // counted as a warning.
  void Text(std::string_view text);
  // How many warnings were printed: "WARNING:" lines through Line and
  // "Warning: " lines through Text.  What a strict run (and any caller of
  // RunJob) judges a job by.
  int warnings() const { return warnings_; }
  // When pause_at_end: prints prompt as a line, flushes and waits for one
  // line of input.  Does nothing (and never reads) otherwise.  Used with
  // "press enter to go on", "press enter to end" and "Press Enter to
  // close".
  void Pause(std::string_view prompt);

  std::ostream& out() { return out_; }
  bool pause_at_end() const { return pause_at_end_; }

 private:
  std::ostream& out_;
  std::istream& in_;
  bool pause_at_end_;
  int warnings_ = 0;
};

// Prints an empty line, "FATAL ERROR: " + message, an empty line, then the
// usage text (ShowUsage).  Does not return: ends the run with exit status 1.
[[noreturn]] void FatalError(Console& console, const std::string& message);

// FatalError(message + " at line " + line + " of instruction file " + name).
[[noreturn]] void InstructionError(Console& console, const std::string& message,
                                   int line, const std::string& file_name);

// The four usage lines, each ended by '\n': the one copy of the text that
// ShowUsage prints and that tests compare transcripts with.
inline constexpr std::string_view kUsageText =
    "Scindor: disaggregates a HAR file using instructions in a text file.\n"
    "  example:\n"
    "Scindor jobs.txt\n"
    "See Scindor.doc for more details.\n";

// What "scindor --help" prints: the instruction file's syntax in short, the
// options, and where the whole story is told.
inline constexpr std::string_view kHelpText =
    "Scindor: disaggregates a HAR file using instructions in a text file.\n"
    "Usage: scindor [--strict] JOBFILE\n"
    "JOBFILE holds one instruction a line; \"!\" starts a comment:\n"
    "  FILE: name D|S input.har output.har   D duplicates, S splits values\n"
    "  SPLIT: old new1 weight1 new2 weight2 ...   2 to 50 new elements\n"
    "  SHARES: old shares.csv [FOR header...]   weights by other sets\n"
    "  SHARES: old shares.har header... [FOR header...]   (after old's SPLIT)\n"
    "A long name ending in \"|\" duplicates its header, \"@\" splits it.\n"
    "Options:\n"
    "  --strict       exit status 1 when a WARNING line was printed\n"
    "  -h, --help     prints this text\n"
    "  --version      prints the version\n"
    "See the README for the details.\n";

// Prints kUsageText, pauses ("press enter to end") when the console pauses,
// and ends the run with exit status 1.  Does not return.
[[noreturn]] void ShowUsage(Console& console);

// Ends the run at once with the given exit status (throws RunEnded).
[[noreturn]] void EndRun(int status);

}  // namespace scindor

#endif  // SCINDOR_APP_RUN_H_
