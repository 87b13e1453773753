// The run's echo of its instruction file, and its report of a refused one.
//
// The instruction file is read by the plain parser of job/instructions.h;
// the run then shows, in file order, one line for each line it accepted
// (FILE, SPLIT and SHARES lines) and, for a refused file, the error.
#ifndef SCINDOR_APP_ECHO_H_
#define SCINDOR_APP_ECHO_H_

#include <string>

#include "app/run.h"
#include "env/env.h"
#include "job/instructions.h"

namespace scindor {

// Prints the echo line of every accepted line of job (those whose FileLine,
// SplitLine or SharesLine entry is set), in the order of their lines.  A
// SPLIT line with a negative weight is followed by one "WARNING: negative
// weight in the split of <old>: <new> <weight>, ..." line; each row of
// shares with one by "WARNING: negative weight in shares file <file>, line
// <n> (<keys>): <new> <weight>, ...".  The line faulty_line, when given,
// gets no warnings (its fault is reported instead).
void EchoJob(Console& console, const JobTables& job, int faulty_line = 0);

// Prints the echo of the lines of job accepted before the fault, then
// reports error as the run does, and ends the run with exit status 1:
// kCannotOpen prints "Cannot open instruction file <name>: <reason>";
// kSyntax ends through InstructionError (with the line number); kShares
// through FatalError with the message; kContent prints the "Error:" and
// "Reason:" lines of a bad element name, then an empty line, then ends
// through FatalError with the message.  Does not return.
[[noreturn]] void ReportJobError(Console& console, const std::string& file_name,
                                 const JobTables& job, const JobError& error);

// Reads and echoes the instruction file as a run does before it starts on
// the files: the echo of each accepted line and an empty line.  A refused
// file is reported and ends the run (ReportJobError), except for a content
// fault (kContent), which prints the lines of a bad element name and
// returns false with the message in msg (ending in " [ReadInstructions]"),
// so that the caller ends the run.
[[nodiscard]] bool LoadJob(Console& console, const std::string& file_name,
                           JobTables& job, std::string& msg, Env& env);

}  // namespace scindor

#endif  // SCINDOR_APP_ECHO_H_
