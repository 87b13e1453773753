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

// The user's console during a run: where the program's lines go, where
// Enter is read at its pauses, and whether it pauses at all (only under a
// debugger, so that a window that would close stays open).  Made by Run
// and passed to every step that talks to the user.
class Console {
 public:
  Console(std::ostream& out, std::istream& in, bool pause_at_end = false)
      : out_(out), in_(in), pause_at_end_(pause_at_end) {}

  // Prints one line (text followed by a line end).
  void Line(std::string_view text);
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
};

// Prints an empty line, "FATAL ERROR: " + message, an empty line, then the
// usage text (ShowUsage).  Does not return: ends the run with exit status 1.
[[noreturn]] void FatalError(Console& console, const std::string& message);

// FatalError(message + " at line " + line + " of instruction file " + name).
[[noreturn]] void InstructionError(Console& console, const std::string& message,
                                   int line, const std::string& file_name);

// Prints the four usage lines, pauses ("press enter to end") when the
// console pauses, and ends the run with exit status 1.  Does not return.
[[noreturn]] void ShowUsage(Console& console);

// Ends the run at once with the given exit status (throws RunEnded).
[[noreturn]] void EndRun(int status);

}  // namespace scindor

#endif  // SCINDOR_APP_RUN_H_
