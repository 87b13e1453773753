// The instruction file and the job tables it fills.
//
// The instruction file is plain text, one instruction per line.  A line ends
// with LF, optionally preceded by CR; a Ctrl-Z (code 26) where a line would
// begin ends the file.  Lines are numbered from 1 over every physical line.
// Everything from the first "!" is a comment; leading and trailing blanks and
// control characters are dropped and empty lines skipped.  Tokens are
// separated by blanks or tabs.  A UTF-8 byte-order mark at the start of the
// file is skipped.  The first token is a keyword, recognised without regard
// to case:
//
//   FILE:   logical-name action input-file output-file
//   SPLIT:  old-element new-1 weight-1 new-2 weight-2 ...
//   SHARES: old-element csv-file [FOR header...]
//   SHARES: old-element har-file header... [FOR header...]
//
// The action is D (duplicate) or S (split).  A weight is a decimal number
// (job/weights.h).  No two FILE lines may name one output file, and no
// output may be a file the job reads: the instruction file, a shares file
// of a SHARES line, or the input of another FILE line (an output over its
// own input is allowed).  Two names are one file when they are the same path
// once made absolute and normalised, or two names of one existing file.
//
// A SHARES line gives a split weights that vary along other sets, one row
// of weights per combination of key elements, in a CSV file (its format is
// described in job/shares.h) or in headers of a Header Array file (told
// apart by their content, as input files are; job/shares_har.h).  It comes
// after the SPLIT line of its old element (matched without regard to case).
// After "FOR" (any case) it names the output headers it is for; a split has
// at most one line without FOR, and no header is named after FOR on two
// lines of one split (which line serves which header: job/rules.h).  Tokens
// between a CSV file's name and FOR are ignored, as on FILE lines.  The
// shares are read and checked whole when their SHARES line is read.
//
//   ! split agriculture into crops, livestock and other
//   FILE: base d base.har basesplit.har
//   SPLIT: AGR crops 40 livestock 35 othagr 25
//   SHARES: AGR agr.csv   ! the shares of each region
//   SHARES: AGR trade.har TAGR FOR VXMD VIMS   ! trade by its own shares
//
// The reader is a plain parser: text in, the tables or an error out.  It
// prints nothing and never ends the run; it asks the Env it is given only
// whether input and shares files exist, for the identity of output
// files, and for the text of shares files.
#ifndef SCINDOR_JOB_INSTRUCTIONS_H_
#define SCINDOR_JOB_INSTRUCTIONS_H_

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "env/env.h"
#include "job/shares.h"
#include "job/weights.h"

namespace scindor {

inline constexpr int MaxFiles = 20;   // FILE lines
inline constexpr int MaxSplits = 20;  // SPLIT lines
inline constexpr int MaxParts = 50;   // new elements of one old element

// The job tables, filled by ParseInstructions and passed to every step of a
// run that needs them.  Arrays are used from index 1 (entry 0 of the
// per-file arrays is unused); Tsplits[i][0] is the old element of split i
// and Tsplits[i][1..NumNewElts[i]] its new elements; SplitWeights[i][k] is
// the weight of Tsplits[i][k] (entry 0 unused); Shares[i] holds the shares
// of split i read from its SHARES line (empty when it has none; the weights
// of a row are indexed from 0, so weights[k - 1] belongs to Tsplits[i][k]);
// ForShares holds the SHARES lines with FOR, in the order of the file.
// FileLine[i], SplitLine[i] and SharesLine[i] are the instruction-file
// lines of FILE line i, SPLIT line i and the SHARES line of split i: set
// once the line is accepted, 0 otherwise.  Unused entries are empty / zero.
struct JobTables {
  int NumFiles = 0;
  std::array<std::string, MaxFiles + 1> LogicalNames;
  std::array<std::string, MaxFiles + 1> InputFiles;
  std::array<std::string, MaxFiles + 1> OutputFiles;
  std::array<char, MaxFiles + 1> FileActions{};  // 'D' or 'S'
  int NumSplits = 0;
  std::array<std::array<std::string, MaxParts + 1>, MaxSplits + 1> Tsplits;
  std::array<std::array<float, MaxParts + 1>, MaxSplits + 1> SplitWeights{};
  std::array<int, MaxSplits + 1> NumNewElts{};
  std::array<SplitShares, MaxSplits + 1> Shares;
  std::vector<SplitShares> ForShares;
  std::array<int, MaxFiles + 1> FileLine{};
  std::array<int, MaxSplits + 1> SplitLine{};
  std::array<int, MaxSplits + 1> SharesLine{};
  // The instruction file's name as given to the parser (empty when the
  // text came without one): for messages that name it, and so that no
  // output replaces it.
  std::string InstructionFile;

  // Empties every table.
  void Clear();
};

// What the headers of a run made of the SHARES lines: the lines that some
// header used (by their line numbers), the names of the headers of the
// input files (upper case, blanks trimmed), and the pairs (split, header)
// of headers split along a set holding the split's old element.
struct SharesUsed {
  std::set<int> lines;
  std::set<std::string> held;
  std::set<std::pair<int, std::string>> split_along;
};

// Why an instruction file was refused.  The lines accepted before the
// fault are in the tables (their *Line entries set); the faulty line is not,
// except for kContent faults of a SPLIT line, which come after the line was
// accepted, and for an output over a file the job reads, which is found
// once every line was accepted (a kSyntax fault at its FILE line).
struct JobError {
  enum class Kind {
    kNone,
    // The instruction file could not be read: message is the system's
    // reason (line 0).
    kCannotOpen,
    // A line is refused: message says why, without the line number.
    kSyntax,
    // The CSV file of the SHARES line at line is refused: message is
    // ParseShares' (it names the CSV file and its own line).
    kShares,
    // The contents of the accepted SPLIT line at line (a bad element name,
    // fewer than 2 new elements, weights not adding up to more than 0), or,
    // once the whole file is read, a name given twice (line: where it is
    // given the second time).  message ends in " [ReadInstructions]"; for a
    // bad element name, element is the name and reason the rule it breaks.
    kContent,
  };
  Kind kind = Kind::kNone;
  int line = 0;
  std::string message;
  std::string element;
  std::string reason;
};

// Parses text, the whole instruction file, into job (emptied first).
// file_name, when given, is the file the text was read from (kept in
// job.InstructionFile; no output may be that file).  Returns true with
// error.kind kNone, or false with error filled.
[[nodiscard]] bool ParseInstructions(std::string_view text, JobTables& job,
                                     JobError& error, Env& env,
                                     std::string_view file_name = {});

// Reads the instruction file file_name (through env.ReadTextFile) and
// parses it.  A file that cannot be read gives kCannotOpen.
[[nodiscard]] bool ReadInstructions(const std::string& file_name,
                                    JobTables& job, JobError& error, Env& env);

// The error as one text naming file_name, as the run reports it after
// "FATAL ERROR: " (kCannotOpen: "Cannot open instruction file <name>:
// <reason>"; kSyntax: "<message> at line <n> of instruction file <name>";
// kShares: the message; kContent: the message, preceded for a bad element
// name by the lines "Error: "<element>" is not a legal set element." and
// "Reason: <reason>", each ended by '\n').
std::string JobErrorText(const JobError& error, const std::string& file_name);

// Number 1..NumSplits of the first split of job whose old element equals
// name ignoring case, or 0: the split an element of a set or a string
// header belongs to.
int FindSplit(const JobTables& job, std::string_view name);

// The line without its comment (from the first "!") and without leading and
// trailing blanks and control characters.
std::string CleanLine(std::string_view line);

// Removes and returns the text of line up to the first blank or tab (all of
// it when there is none) and trims what is left.
std::string NextToken(std::string& line);

}  // namespace scindor

#endif  // SCINDOR_JOB_INSTRUCTIONS_H_
