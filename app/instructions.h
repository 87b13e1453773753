// The instruction file and the job tables it fills.
//
// The instruction file is plain text, one instruction per line.  A line ends
// with LF, optionally preceded by CR; a Ctrl-Z (code 26) where a line would
// begin ends the file.  Lines are numbered from 1 over every physical line.
// Everything from the first "!" is a comment; leading and trailing blanks and
// control characters are dropped and empty lines skipped.  Tokens are
// separated by blanks only (a tab is part of a token).  The first token is a
// keyword, recognised without regard to case:
//
//   FILE:   logical-name action input-file output-file
//   SPLIT:  old-element new-1 weight-1 new-2 weight-2 ...
//   SHARES: old-element csv-file
//
// The action is D (duplicate) or S (split).  A weight is a decimal number:
// optional sign, digits with an optional point, optional exponent.
//
// A SHARES line gives a split weights that vary along other sets, one row
// of weights per combination of key elements, in a CSV file (its format is
// described in app/shares.h).  It comes after the SPLIT line of its old
// element (matched without regard to case), at most one per split; tokens
// after the file name are ignored, as on FILE lines.  The CSV file is read
// and checked whole when its SHARES line is read.
//
//   ! split agriculture into crops, livestock and other
//   FILE: base d base.har basesplit.har
//   SPLIT: AGR crops 40 livestock 35 othagr 25
//   SHARES: AGR agr.csv   ! the shares of each region
#ifndef SCINDOR_APP_INSTRUCTIONS_H_
#define SCINDOR_APP_INSTRUCTIONS_H_

#include <array>
#include <string>
#include <string_view>

#include "app/run.h"
#include "app/shares.h"

namespace scindor {

inline constexpr int MaxFiles = 20;   // FILE lines
inline constexpr int MaxSplits = 20;  // SPLIT lines
inline constexpr int MaxParts = 50;   // new elements of one old element

// The job tables, filled by ReadInstructions and passed to every step of a
// run that needs them.  Arrays are used
// from index 1 (entry 0 of the per-file arrays is unused); Tsplits[i][0] is
// the old element of split i and Tsplits[i][1..NumNewElts[i]] its new
// elements; SplitWeights[i][k] is the weight of Tsplits[i][k] (entry 0
// unused); Shares[i] holds the shares of split i read from its SHARES line
// (empty when it has none; the weights of a row are indexed from 0, so
// weights[k - 1] belongs to Tsplits[i][k]).  Unused entries are empty /
// zero.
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

  // Empties every table.
  void Clear();
};

// For each split 1..MaxSplits of a run, whether any header used its shares.
using SharesUsed = std::array<bool, MaxSplits + 1>;

// Reads the whole instruction file (through CurrentEnv().ReadTextFile),
// fills job (emptied first), echoes each accepted FILE, SPLIT and SHARES line
// on console and checks the whole file.  A syntax error ends the run through
// InstructionError (with the line number); a file that cannot be read prints
// "Cannot open instruction file <name>: <reason>" and ends the run with exit
// status 1.  A fault in the CSV file of a SHARES line ends the run through
// FatalError with ParseShares' message.  Errors in the contents of an
// accepted SPLIT line and the duplicate-name check return false with a
// message ending in " [ReadInstructions]".
[[nodiscard]] bool ReadInstructions(Console& console,
                                    const std::string& file_name,
                                    JobTables& job, std::string& msg);

// Number 1..NumSplits of the first split of job whose old element equals
// name ignoring case, or 0.
int FindSplit(const JobTables& job, std::string_view name);

// The line without its comment (from the first "!") and without leading and
// trailing blanks and control characters.
std::string CleanLine(std::string_view line);

// A weight as SPLIT lines and shares files write it, in the number syntax
// above: an optional sign, digits with an optional decimal point (digits
// may be absent on one side of it, not on both), and an optional exponent
// (E or e, an optional sign and at least one digit); nothing else (no
// blanks, no hexadecimal, no "inf" or "nan").  Weights are kept in single
// precision: one beyond its range would become infinite and poison every
// share of its split.
enum class WeightRead { kOk, kNotNumber, kTooLarge };
// value gets the weight as typed, weight the same rounded to single.
WeightRead ReadWeight(std::string_view token, double& value, float& weight);

// The totals of a list of weights, as typed and as rounded: the shares are
// computed from the rounded weights, so weights that add up to more than 0
// as typed but not once rounded (1e-50 and 1e-50) would divide by zero.
// Both must be above 0.
struct WeightTotals {
  double typed = 0;
  double rounded = 0;
  void Add(double value, float weight) {
    typed += value;
    rounded += static_cast<double>(weight);
  }
  bool Positive() const { return typed > 0 && rounded > 0; }
};

// Removes and returns the text of line up to the first blank (all of it when
// there is none) and trims what is left.
std::string NextToken(std::string& line);

}  // namespace scindor

#endif  // SCINDOR_APP_INSTRUCTIONS_H_
