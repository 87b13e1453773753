// hartool check: the check's findings (check.h) as lines of text, one per
// header and a summary per logical file.
#include <algorithm>

#include "check/check.h"
#include "hartool/check_text.h"
#include "hartool/commands.h"

namespace scindor {
namespace {

// The name is padded so that the verdict starts at column 8 and the detail at column 20, counted
// from 0. For "POP", two blanks and the name make 5 characters, padded to 6, then two blanks.
// Taking the maximum keeps resize from cutting a longer name.
std::string Line(const CheckedHeader& h) {
  std::string line = "  " + h.name;
  line.resize(std::max<std::size_t>(line.size(), 6), ' ');
  line += "  ";
  line += VerdictName(h.verdict);
  if (!h.detail.empty()) {
    line.resize(std::max<std::size_t>(line.size(), 20), ' ');
    line += h.detail;
  }
  return line + "\n";
}

std::string Summary(const CheckedFile& f) {
  return "  " + f.logical_name + ": " + std::to_string(f.headers.size()) +
         " headers, " + VerdictTally(f) + "\n";
}

// Everything the check found, up to where an error stopped it.
void Print(const JobCheck& check, std::ostream& out) {
  for (const CheckedFile& f : check.files) {
    out << "File " << f.logical_name << ": " << f.input << " -> " << f.output
        << " (" << (f.action == 'D' ? "duplicate" : "split") << ")\n";
    // A missing output gets this one line and no summary, since a tally of no headers would read
    // "all pass".
    if (!f.output_found) {
      out << "  " << f.logical_name << ": output " << f.output << " MISSING\n";
      continue;
    }
    if (f.uncheckable == Uncheckable::kSameFile) {
      out << "  " << f.logical_name << ": cannot be checked: the output is "
          << "the input file\n";
      continue;
    }
    if (f.uncheckable == Uncheckable::kInputSplit) {
      out << "  " << f.logical_name << ": cannot be checked: " << f.input
          << " holds new elements of the SPLIT lines and none of their old "
             "ones (written over by an output?)\n";
      continue;
    }
    for (const CheckedHeader& h : f.headers) out << Line(h);
    // An error stopped the check inside this file: the headers done so far stay printed, but its
    // summary and the warnings below are left out.
    if (!f.complete) return;
    out << Summary(f);
  }
  for (const std::string& e : check.unsplit) {
    out << "Warning: no set of any input holds " << e
        << "; nothing was split for it\n";
  }
}

}  // namespace

int CheckCommand(const std::string& job_file, std::ostream& out,
                 std::string& msg, Env& env) {
  JobCheck check;
  const bool ok = CheckJob(job_file, check, msg, env);
  // Printed before ok is looked at, so that findings made ahead of an error still reach the user;
  // msg is left to the caller.
  Print(check, out);
  if (!ok) return kExitError;
  return ExitStatus(check);
}

}  // namespace scindor
