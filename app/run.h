// The program's run driver and the run-wide context that the other parts of
// the job use to talk to the user.
//
// A run prints the banner, checks the command line, has the instruction file
// read, handles the logical files one after another and prints the elapsed
// time.  Every failure that stops the run goes through FatalError, which
// prints the message and the usage text and ends the run with exit status 1.
#ifndef SCINDOR_APP_RUN_H_
#define SCINDOR_APP_RUN_H_

#include <iosfwd>
#include <string>
#include <string_view>

namespace scindor {

// Runs the whole program: argv[1] names the instruction file.  All console
// output goes to out; in is read only at pauses (when PauseAtEnd is set).
// Returns the exit status: 0 after a successful run, 1 after a fatal error or
// an instruction file that cannot be opened.  Never lets an exception out.
int Run(int argc, char** argv, std::ostream& out, std::istream& in);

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

// Prints an empty line, "FATAL ERROR: " + message, an empty line, then the
// usage text (ShowUsage).  Does not return: ends the run with exit status 1.
[[noreturn]] void FatalError(const std::string& message);

// FatalError(message + " at line " + line + " of instruction file " + name).
[[noreturn]] void InstructionError(const std::string& message, int line,
                                   const std::string& file_name);

// Prints the four usage lines, pauses ("press enter to end") when PauseAtEnd
// is set, and ends the run with exit status 1.  Does not return.
[[noreturn]] void ShowUsage();

// Ends the run at once with the given exit status (throws RunEnded).
[[noreturn]] void EndRun(int status);

// The run-wide context.  Run installs its streams here for its duration;
// outside a run (unit tests) the console is std::cout / std::cin unless a
// ScopedConsole is active.
struct RunContext {
  std::ostream* out = nullptr;  // never null while in use (see Console())
  std::istream* in = nullptr;
  // True when the process runs under a debugger; set once when the run
  // starts.  The program then waits for Enter at its pause points.
  bool PauseAtEnd = false;
  // Number (1..NumFiles) of the logical file being processed; 0 before the
  // first one.
  int CurrentFile = 0;
};

RunContext& Ctx();

// Shorthands for Ctx().
std::ostream& ConsoleOut();
std::istream& ConsoleIn();
bool PauseAtEnd();
int CurrentFileNumber();
void SetCurrentFileNumber(int file_number);

// Prints one line (text followed by a line end) on the console.
void PrintLine(std::string_view text);

// When PauseAtEnd is set: prints prompt as a line, flushes and waits for one
// line on the console input.  Does nothing (and never reads) otherwise.
// Used with "press enter to go on", "press enter to end" and
// "Press Enter to close".
void PauseWith(std::string_view prompt);

// Installs other console streams and a pause flag for its lifetime (tests),
// then restores the previous context.
class ScopedConsole {
 public:
  ScopedConsole(std::ostream& out, std::istream& in, bool pause_at_end = false);
  ~ScopedConsole();
  ScopedConsole(const ScopedConsole&) = delete;
  ScopedConsole& operator=(const ScopedConsole&) = delete;

 private:
  RunContext previous_;
};

}  // namespace scindor

#endif  // SCINDOR_APP_RUN_H_
