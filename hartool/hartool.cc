/*
 * Turns a command line into one call of a command function and an exit status. RunHartool guards
 * the whole run against exceptions; inside it, RunOrThrow answers help and version requests, finds
 * the command in a table and has Parse sort the remaining arguments into operands, flags and
 * values by that table entry. Dispatch then converts the options and calls the command, relying on
 * Parse having checked the number of operands. Results go to out and messages to err, and out is
 * flushed before a command's error is reported.
 */
#include "hartool/hartool.h"

#include <charconv>
#include <cmath>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "env/env.h"
#include "env/version.h"
#include "hartool/commands.h"

namespace scindor {
namespace {

// Goes to out with kExitOk when help is asked for, but to err with kExitError when the command is
// absent or unknown.
constexpr std::string_view kUsage =
    "Usage: hartool COMMAND ARGUMENTS\n"
    "Looks into Header Array files.\n"
    "\n"
    "  hartool list FILE          the headers of FILE, one line each\n"
    "  hartool show FILE HEADER [--matrix] [--slice SET=ELEMENT,...]\n"
    "                             the values of one header as CSV\n"
    "  hartool export FILE DIR    one CSV file per header into DIR\n"
    "  hartool diff A B [--rel R] [--abs E] [--all]\n"
    "                             compares two files header by header\n"
    "  hartool check JOBFILE      checks the outputs of a Scindor job\n"
    "                             against its inputs\n"
    "  hartool report JOBFILE [-o FILE]\n"
    "                             the check as one HTML page with charts\n"
    "\n"
    "Exit status: 0 done (diff: the files agree; check: every header\n"
    "passes), 1 the files differ or a header fails its check, 2 an error.\n"
    "'hartool COMMAND --help' describes one command; 'hartool --version'\n"
    "prints the version.\n";

// One command: its arguments, its options and its usage text.
struct Command {
  std::string_view name;
  // Parse compares only the number of entries with the operands given. Dispatch indexes the
  // operands by position, so an entry removed here without changing its branch there would make it
  // read past the end.
  std::vector<std::string_view> operands;  // names, for messages
  std::vector<std::string_view> flags;     // options without a value
  // An option belongs either here or in flags: Parse looks in flags first, so a name in both would
  // take its value only in the "--name=value" form.
  std::vector<std::string_view> valued;    // options that take one
  std::string_view usage;
};

// The table is built on the first call and stays unchanged until the program ends, so pointers
// from FindCommand remain valid. A new command needs an entry here and a branch in Dispatch; with
// the entry alone it would parse, then end with kExitError and no message.
const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"list",
       {"FILE"},
       {},
       {},
       "Usage: hartool list FILE\n"
       "One line per header of FILE, in file order (standard headers too):\n"
       "name, type as stored (1C, 2I, 2R, RL, RE, DL, DE or a V3 code),\n"
       "storage (FULL or SPSE; V3 for a V3 header), dimensions and long\n"
       "name.  Dimensions are sets with their sizes (COM(12)*REG(3)), plain\n"
       "sizes (10x3) where the header names no sets, or \"N strings of L\".\n"
       "Only the headers' descriptions are read, never their values.\n"},
      {"show",
       {"FILE", "HEADER"},
       {"--matrix"},
       {"--slice"},
       "Usage: hartool show FILE HEADER [--matrix] [--slice SET=ELEMENT,...]\n"
       "The values of HEADER (any case) as CSV on standard output.  Real and\n"
       "integer arrays: one row per cell, dimension 1 fastest, a column per\n"
       "dimension named after its set (element names in the cells; Dim<n>\n"
       "and positions 1, 2, ... where it has none; a set met again gets _2),\n"
       "then Value.  Strings: one column Value, a row per string.\n"
       "  --matrix   a two-dimensional table: the first dimension down, the\n"
       "             second across\n"
       "  --slice SET=ELEMENT,...\n"
       "             keeps only the cells at these elements (SET is a column\n"
       "             name); with --matrix, fixes all but two dimensions\n"},
      {"export",
       {"FILE", "DIR"},
       {},
       {},
       "Usage: hartool export FILE DIR\n"
       "Writes every header of FILE as DIR/<header>.csv, as 'show' prints\n"
       "it; DIR is made when missing.  Characters that a file name cannot\n"
       "hold (/ \\ : * ? \" < > |) become _; such names are listed.\n"},
      {"diff",
       {"A", "B"},
       {"--all"},
       {"--rel", "--abs"},
       "Usage: hartool diff A B [--rel R] [--abs E] [--all]\n"
       "Compares two files header by header and prints one line for each\n"
       "header that differs: missing on one side, another type, other\n"
       "dimensions, sets or element names, values that differ (their count,\n"
       "and the largest difference with its cell).  Exit status 0 when the\n"
       "files agree, 1 when they differ, 2 on error.\n"
       "  --rel R    values differ only by more than R times the larger\n"
       "  --abs E    ... and by more than E (both 0 by default: exact)\n"
       "  --all      compares the standard headers too (creation date,\n"
       "             program, compiler, history), ignored otherwise\n"},
      {"check",
       {"JOBFILE"},
       {},
       {},
       "Usage: hartool check JOBFILE\n"
       "Reads the Scindor instruction file JOBFILE and, for each FILE line,\n"
       "checks every output header against its input header: copied (the\n"
       "same), expanded (a set's strings with the split elements replaced),\n"
       "duplicated (every new cell equals its old cell), split (every new\n"
       "cell is its old cell times its weight) or MISMATCH.  Types, set\n"
       "names and element names must be those the run writes, each header\n"
       "once.  An output that does not exist is MISSING; an old element of a\n"
       "SPLIT line that no set of any input holds gives a warning.  An\n"
       "output that is its input, or whose input already holds the new\n"
       "elements and none of the old, cannot be checked.  Exit status 0 when\n"
       "every header passes, 1 when a header fails, an output is MISSING or\n"
       "an element was split nowhere, 2 when an output cannot be checked or\n"
       "on error.\n"
       "\n"
       "The weight of a split cell is worked out from JOBFILE alone, as the\n"
       "run forms it: along each split dimension the SPLIT line's weights,\n"
       "or the SHARES row of the cell's key elements where the run applies\n"
       "shares; their product over the dimensions, rounded to single\n"
       "precision, is divided by the sum of the products over the new cells\n"
       "of the same old cell and rounded to single again.  old x weight is\n"
       "then exact, and the run's one rounding left is that of the new value\n"
       "to single precision, by at most half a unit in the last place.  So a\n"
       "new value passes when\n"
       "  |new - old x weight| <= 2^-24 x max(|old x weight|, FLT_MIN)\n"
       "(2^-24 = 5.96e-08; FLT_MIN = 1.2e-38, the smallest normal single);\n"
       "a value 2 units in the last place off never does, and an old value\n"
       "of 0 must stay 0.  The new cells of each old cell must also add up\n"
       "to it within FLT_EPSILON times their magnitudes.  A split line shows\n"
       "the largest relative gap of those totals and the largest relative\n"
       "deviation from old x weight; a MISMATCH names the cell farthest off,\n"
       "with its expected and found share.\n"},
      {"report",
       {"JOBFILE"},
       {},
       {"-o"},
       "Usage: hartool report JOBFILE [-o FILE]\n"
       "Checks the outputs of the Scindor instruction file JOBFILE as 'hartool\n"
       "check' does and writes what it finds as one HTML page: the job's files,\n"
       "splits and shares files; a chart of the shares applied, the SPLIT\n"
       "line's weights as the reference bar (with more than 40 rows of key\n"
       "elements, the 40 that differ most from them); each file's headers with\n"
       "their verdicts, failing ones first, and the totals of split headers;\n"
       "a heat map of one slice of each split header.  The page holds its\n"
       "style and charts (no script, no other file, no network) and every\n"
       "chart's numbers.  Prints the path written.  Exit status as check's: 0\n"
       "every header passes; 1 a header fails, an output is MISSING or an\n"
       "element was split nowhere; 2 an output cannot be checked, or an\n"
       "error (no page written).\n"
       "  -o FILE    the page (default report.html in the current folder),\n"
       "             replaced when it exists\n"},
  };
  return commands;
}

// Names match exactly and in lower case as listed, so "List" gives nullptr, which the caller
// reports as an unknown command.
const Command* FindCommand(std::string_view name) {
  for (const Command& c : Commands()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// The names are compared whole, leading dashes included: "--all" matches, "all" and "--al" do not.
bool Contains(const std::vector<std::string_view>& v, std::string_view s) {
  for (std::string_view x : v) {
    if (x == s) return true;
  }
  return false;
}

// What a command line holds once parsed.
struct Parsed {
  std::vector<std::string> operands;
  std::vector<std::string> flags;
  // Pairs of option name and value in the order given; a repeated option keeps all its entries.
  std::vector<std::pair<std::string, std::string>> values;

  bool Flag(std::string_view f) const {
    for (const std::string& x : flags) {
      if (x == f) return true;
    }
    return false;
  }
  // The last entry wins: "--rel 1 --rel 2" gives "2". An absent option gives nullopt, while
  // "--slice=" gives an empty string, so callers can tell the two apart.
  std::optional<std::string> Value(std::string_view o) const {
    std::optional<std::string> v;
    for (const auto& [name, value] : values) {
      if (name == o) v = value;
    }
    return v;
  }
};

// Options go anywhere after the command, as "--name value" or
// "--name=value"; after "--" every argument is an operand.
bool Parse(const Command& c, const std::vector<std::string>& args, Parsed& p,
           std::string& msg) {
  bool operands_only = false;
  // Starts at 1 because args[0] is the command's own name.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An empty argument and a lone "-" count as operands. Anything longer that starts with a dash
    // is an option, so a file named "-x" has to come after "--".
    if (operands_only || a.size() < 2 || a[0] != '-') {
      p.operands.push_back(a);
      continue;
    }
    if (a == "--") {
      operands_only = true;
      continue;
    }
    const std::size_t eq = a.find('=');
    // Without an equals sign eq is npos, and substr then takes the whole argument as the name.
    const std::string name = a.substr(0, eq);
    // A flag with a value attached fails this test, so "--all=1" ends as an unknown option instead
    // of being taken as "--all".
    if (Contains(c.flags, name) && eq == std::string::npos) {
      p.flags.push_back(name);
    } else if (Contains(c.valued, name)) {
      if (eq != std::string::npos) {
        // Only the first equals sign separates: "--slice=REG=NORTH" gives the name "--slice" and
        // the value "REG=NORTH", which a split at the last one would break.
        p.values.emplace_back(name, a.substr(eq + 1));
      } else if (i + 1 < args.size()) {
        // The next argument is taken whatever it looks like, even one starting with a dash, and
        // the increment keeps the loop from reading it again. "--rel -1" therefore arrives as the
        // value "-1" and is refused later by Tolerance.
        p.values.emplace_back(name, args[++i]);
      } else {
        msg = "option " + name + " needs a value";
        return false;
      }
    } else {
      msg = "unknown option " + a + " for " + std::string(c.name);
      return false;
    }
  }
  // The check comes after the loop since operands and options may be mixed in any order. "diff
  // a.har" fails with "diff takes 2 arguments, not 1".
  if (p.operands.size() != c.operands.size()) {
    msg = std::string(c.name) + " takes " + std::to_string(c.operands.size()) +
          (c.operands.size() == 1 ? " argument" : " arguments") + ", not " +
          std::to_string(p.operands.size());
    return false;
  }
  return true;
}

// A tolerance: a number, at least 0 and finite.
bool Tolerance(const Parsed& p, std::string_view name, double& v,
               std::string& msg) {
  const std::optional<std::string> text = p.Value(name);
  // An absent option leaves v as it was, so the default set in DiffOptions stands.
  if (!text) return true;
  const char* end = text->data() + text->size();
  // from_chars ignores the locale and accepts neither leading blanks nor a plus sign, so the
  // decimal separator is a point everywhere.
  const auto r = std::from_chars(text->data(), end, v);
  // Stopping before the end refuses "0.5x", and the error code refuses empty text and numbers out
  // of range such as 1e999. from_chars also reads "inf" and "nan"; isfinite is needed for both,
  // because a NaN is not less than 0. After a failure v may already hold the refused number, so
  // the caller must not use it.
  if (r.ec != std::errc() || r.ptr != end || !std::isfinite(v) || v < 0) {
    msg = std::string(name) + " needs a number of 0 or more, not \"" + *text +
          "\"";
    return false;
  }
  return true;
}

int Dispatch(const Command& c, const Parsed& p, std::ostream& out,
             std::ostream& err, Env& env) {
  std::string msg;
  // Stands unless a branch below replaces it.
  int status = kExitError;
  const std::vector<std::string>& o = p.operands;
  if (c.name == "list") {
    status = ListCommand(o[0], out, msg, env);
  } else if (c.name == "show") {
    ShowOptions options;
    options.matrix = p.Flag("--matrix");
    // An absent --slice and an empty one mean the same here: nothing is fixed.
    options.slice = p.Value("--slice").value_or("");
    status = ShowCommand(o[0], o[1], options, out, msg, env);
  } else if (c.name == "export") {
    status = ExportCommand(o[0], o[1], out, msg, env);
  } else if (c.name == "diff") {
    DiffOptions options;
    options.all = p.Flag("--all");
    // Both tolerances are checked before any file is opened. This is a mistake in the command
    // line, so the command's usage follows the message, unlike an error from the command itself.
    if (!Tolerance(p, "--rel", options.rel, msg) ||
        !Tolerance(p, "--abs", options.abs, msg)) {
      err << "hartool: " << msg << "\n" << c.usage;
      return kExitError;
    }
    status = DiffCommand(o[0], o[1], options, out, msg, env);
  } else if (c.name == "check") {
    status = CheckCommand(o[0], out, msg, env);
  } else if (c.name == "report") {
    status = ReportCommand(o[0], p.Value("-o").value_or("report.html"), out,
                           msg, env);
  }
  // A command may have printed lines before it failed, as diff does when a later header cannot be
  // read. Flushing first puts them ahead of the message when both streams reach the same terminal.
  out.flush();
  // A message is shown only with kExitError; text left in msg under another status is dropped.
  if (status == kExitError && !msg.empty()) err << "hartool: " << msg << "\n";
  return status;
}

int RunOrThrow(const std::vector<std::string>& args, std::ostream& out,
               std::ostream& err, Env& env) {
  if (args.empty()) {
    err << kUsage;
    return kExitError;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    out << kUsage;
    return kExitOk;
  }
  if (args[0] == "--version") {
    out << "hartool " << kVersion << "\n";
    return kExitOk;
  }
  const Command* c = FindCommand(args[0]);
  if (c == nullptr) {
    err << "hartool: unknown command " << args[0] << "\n" << kUsage;
    return kExitError;
  }
  // Looks for help before Parse runs, so "hartool diff --help" works without its two files and
  // beside unknown options. It also matches where an option's value would stand, as in "-o
  // --help". After "--" the words are operands and the search stops.
  for (std::size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      out << c->usage;
      return kExitOk;
    }
  }
  Parsed p;
  std::string msg;
  if (!Parse(*c, args, p, msg)) {
    err << "hartool: " << msg << "\n" << c->usage;
    return kExitError;
  }
  return Dispatch(*c, p, out, err, env);
}

}  // namespace

int RunHartool(const std::vector<std::string>& args, std::ostream& out,
               std::ostream& err, Env& env) {
  // The inner handlers write to streams and can throw in turn; the outer try catches that, so no
  // exception leaves this function.
  try {
    try {
      return RunOrThrow(args, out, err, env);
    } catch (const IoError& e) {
      // Output written before the exception goes out ahead of the message, as in Dispatch.
      out.flush();
      err << "hartool: " << e.what() << "\n";
    } catch (const std::bad_alloc&) {
      // This handler has to come before the one for std::exception, the base class of
      // std::bad_alloc, which would otherwise take it and report an internal error.
      out.flush();
      err << "hartool: Out of memory\n";
    } catch (const std::exception& e) {
      out.flush();
      err << "hartool: Internal error: " << e.what() << "\n";
    }
  } catch (...) {
    // Reporting itself failed.
  }
  // Reached only after an exception. One not covered by the inner handlers goes straight to the
  // outer catch and ends here without a message, so the status is then the only sign of failure.
  return kExitError;
}

}  // namespace scindor
