// The commands of hartool.  Each writes its result to out and returns the
// exit status; on status kExitError msg says why (the caller prints it).
#ifndef SCINDOR_HARTOOL_COMMANDS_H_
#define SCINDOR_HARTOOL_COMMANDS_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "env/env.h"
#include "harfile/harfile.h"

namespace scindor {

// Exit statuses, as diff and cmp have them.
inline constexpr int kExitOk = 0;      // done; files agree, checks pass
inline constexpr int kExitDiffer = 1;  // files differ, a check fails
inline constexpr int kExitError = 2;   // wrong use, unreadable file, ...

// The headers a file's writer makes itself (creation date, program,
// compiler, history) and the one it keeps without writing.
bool IsStandardHeader(const THeadRecz& h);

// The name of a header as shown: its stored name without trailing blanks.
std::string HeaderName(const THeadRecz& h);

// One line per header in file order: name, type as stored, storage ("V3"
// for a V3 header), shape, long name, in aligned columns.
int ListCommand(const std::string& file, std::ostream& out, std::string& msg,
                Env& env);

// What show prints: header's values as CSV, cell by cell or as a matrix,
// limited to slice ("SET=ELEMENT,...", may be empty).
struct ShowOptions {
  bool matrix = false;
  std::string slice;
};
int ShowCommand(const std::string& file, std::string_view header,
                const ShowOptions& options, std::ostream& out, std::string& msg,
                Env& env);

// One CSV file per header into folder dir (made when missing); a line for
// each header whose name had to be changed to make a file name, and one
// for the count.
int ExportCommand(const std::string& file, const std::string& dir,
                  std::ostream& out, std::string& msg, Env& env);

struct DiffOptions {
  double rel = 0;    // relative tolerance
  double abs = 0;    // absolute tolerance
  bool all = false;  // compare the standard headers too
  // Cells of each header read at a time; 0: CompareStreams's default.
  std::int64_t window = 0;
};
// One line per header that differs; kExitDiffer when any does.
int DiffCommand(const std::string& a, const std::string& b,
                const DiffOptions& options, std::ostream& out, std::string& msg,
                Env& env);

// Checks every output of the instruction file job_file against its input;
// kExitDiffer when a header fails.
int CheckCommand(const std::string& job_file, std::ostream& out,
                 std::string& msg, Env& env);

// Checks the job as CheckCommand does and writes the findings as one HTML
// page to out_file (hartool/report.h); prints the path written.  Returns
// check's status; on kExitError no page is written.
int ReportCommand(const std::string& job_file, const std::string& out_file,
                  std::ostream& out, std::string& msg, Env& env);

}  // namespace scindor

#endif  // SCINDOR_HARTOOL_COMMANDS_H_
