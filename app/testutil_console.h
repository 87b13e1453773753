// Test-only: the console texts that tests compare whole transcripts with,
// built on the program's one usage text (kUsageText, app/run.h, pinned
// byte for byte by run_test), and a way to read an instruction text
// in-process.
#ifndef SCINDOR_APP_TESTUTIL_CONSOLE_H_
#define SCINDOR_APP_TESTUTIL_CONSOLE_H_

#include <map>
#include <string>
#include <vector>

#include "job/instructions.h"

namespace scindor {

// What the console shows when the run ends through FatalError(message).
std::string FatalText(const std::string& message);

// What the console shows when InstructionError stops the run at a line of
// the instruction file "jobs.txt".
std::string AtLineText(const std::string& message, int line);

struct InstructionOutcome {
  bool ended = false;  // the run was ended (RunEnded thrown)
  int status = 0;      // its exit status
  bool ok = false;     // LoadJob's result when it returned
  std::string msg;
  std::string out;  // console transcript
  JobTables job;    // the tables as the reader left them
};

// Reads text as the instruction file "jobs.txt" on a fake disk where the
// files in existing exist (empty) and the files of with_text hold their
// text, capturing the console, into tables that start as start.
InstructionOutcome ReadInstructionText(
    const std::string& text, const std::vector<std::string>& existing = {},
    const JobTables& start = JobTables(),
    const std::map<std::string, std::string>& with_text = {});

}  // namespace scindor

#endif  // SCINDOR_APP_TESTUTIL_CONSOLE_H_
