#include "hartool/job.h"

#include <sstream>
#include <string_view>

#include "app/run.h"

namespace scindor {
namespace {

// The text of the last non-empty line of console, or "".
std::string LastLine(const std::string& console) {
  std::string last;
  std::istringstream lines(console);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) last = line;
  }
  return last;
}

// What the reader printed about its failure: the message after
// "FATAL ERROR: " when it ended the run that way, else the last line it
// printed (the file could not be opened).
std::string EndedRunMessage(const std::string& console) {
  constexpr std::string_view kFatal = "FATAL ERROR: ";
  const std::size_t at = console.find(kFatal);
  if (at == std::string::npos) return LastLine(console);
  const std::size_t from = at + kFatal.size();
  const std::size_t end = console.find('\n', from);
  return console.substr(from, end == std::string::npos ? end : end - from);
}

// The "Error:" and "Reason:" lines the reader prints before returning
// false, each followed by a line end.
std::string ReasonLines(const std::string& console) {
  std::string text;
  std::istringstream lines(console);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Error: ") || line.starts_with("Reason: ")) {
      text += line + '\n';
    }
  }
  return text;
}

}  // namespace

bool ReadJobFile(const std::string& file_name, JobTables& job,
                 std::string& msg) {
  msg.clear();
  // The reader talks to the run's console and ends the run on a syntax
  // error; here its console is a string and the end of the run a caught
  // throw, so that it can be used outside a run.
  std::ostringstream console;
  std::istringstream no_input;
  bool ok = false;
  {
    Console scope(console, no_input);
    try {
      ok = ReadInstructions(scope, file_name, job, msg);
    } catch (const RunEnded&) {
      msg = EndedRunMessage(console.str());
      return false;
    }
  }
  if (!ok) {
    msg = ReasonLines(console.str()) + msg;
    return false;
  }
  return true;
}

}  // namespace scindor
