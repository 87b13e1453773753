/*
 * Builds the console texts that tests expect and runs LoadJob on a fake disk with string streams
 * as its console.
 */
#include "app/testutil_console.h"

#include <sstream>

#include "app/echo.h"
#include "app/run.h"
#include "env/env.h"
#include "env/fake_env.h"
#include "job/instructions.h"

namespace scindor {

std::string FatalText(const std::string& message) {
  return "\nFATAL ERROR: " + message + "\n\n" + std::string(kUsageText);
}

std::string AtLineText(const std::string& message, int line) {
  return FatalText(message + " at line " + std::to_string(line) +
                   " of instruction file jobs.txt");
}

InstructionOutcome ReadInstructionText(
    const std::string& text, const std::vector<std::string>& existing,
    const JobTables& start,
    const std::map<std::string, std::string>& with_text) {
  FakeEnv env;
  for (const std::string& f : existing) env.SetTextFile(f, "");
  for (const auto& [name, contents] : with_text)
    env.SetTextFile(name, contents);
  env.SetTextFile("jobs.txt", text);
  std::ostringstream out;
  std::istringstream in;
  Console console(out, in);
  InstructionOutcome r;
  r.job = start;
  try {
    // LoadJob works on r.job and r.msg in place, so what it stored before throwing RunEnded is
    // kept, while ok stays false.
    r.ok = LoadJob(console, "jobs.txt", r.job, r.msg, env);
  } catch (const RunEnded& e) {
    r.ended = true;
    r.status = e.status();
  }
  // Reached on both paths.
  r.out = out.str();
  return r;
}

}  // namespace scindor
