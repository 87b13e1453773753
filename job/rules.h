// The rules by which a run changes what it reads, kept in one place for the
// run and for the check of its outputs (hartool check), which must apply
// them alike:
//   - which split an element belongs to (FindSplit, job/instructions.h);
//   - which sets are split: every set holding an old element, unless it
//     also holds one of that element's new elements (the new element would
//     then appear twice);
//   - what a real header over a split set becomes: duplicated or split as
//     its logical file says, unless its long name ends in "|" (duplicated)
//     or "@" (split);
//   - which SHARES line serves a header along a split: the line whose FOR
//     names the header, else the split's line without FOR, else none;
//   - where those shares act: in a header split along the dimension of
//     their old element that also has the dimension each key set names (a
//     key named REG the first dimension over REG, REG_2 the second, REG_3
//     the third: the names `hartool show` gives those columns); elsewhere
//     the SPLIT line's weights apply;
//   - which row weighs a key element: along a key dimension that is itself
//     split, a row naming an old element serves each of its new elements,
//     and a row may name a new element; every element must find exactly
//     one row;
//   - what a string header becomes: when its strings are element names (at
//     most 12 characters), each string naming an old element is replaced,
//     where it stands, by the new elements of its split.
#ifndef SCINDOR_JOB_RULES_H_
#define SCINDOR_JOB_RULES_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "job/instructions.h"

namespace scindor {

// A set that cannot be split: it holds the old element of split `split`
// and its new element number `part` (1..NumNewElts[split]).
struct SetConflict {
  int split = 0;
  int part = 0;
};

// Whether the set of elements (names compared ignoring case) cannot be
// split; when so, conflict names the first split, in SPLIT order, and the
// first of its new elements that the set holds.
bool FindSetConflict(const JobTables& job,
                     std::span<const std::string> elements,
                     SetConflict& conflict);

// The action for a real header over a split set: 'D' (duplicate) or 'S'
// (split).  file_action unless long_name, without trailing blanks, ends in
// "|" ('D') or "@" ('S').
char HeaderAction(std::string_view long_name, char file_action);

// The shares that serve header (its name, any case) along split u: the
// line whose FOR names it, else the line of u without FOR; null when u has
// neither.  Valid as long as job.
const SplitShares* SharesFor(const JobTables& job, int u,
                             std::string_view header);

// One SHARES line of a job and its split (1..NumSplits).
struct SharesOfSplit {
  int split = 0;
  const SplitShares* shares = nullptr;
};

// Every SHARES line of job, in the order of the instruction file.  Valid as
// long as job.
std::vector<SharesOfSplit> SharesLines(const JobTables& job);

// The dimensions (0-based, in the order of dim_sets) that key shares in a
// header whose dimensions run over the sets dim_sets (names as stored; an
// empty name matches nothing): for each key set, in their order, the
// dimension whose column name (the set's name, or for a set met again its
// name and "_2", "_3", ...) is the key's, ignoring case.  Empty when shares
// is empty or a key names no dimension: the shares then do not act in that
// header.
std::vector<int> SharesKeyDims(const SplitShares& shares,
                               std::span<const std::string> dim_sets);

// The rows of shares over key dimensions some of which are split
// (split_keys[i] for key i): a key naming the old element of a split is
// replaced by each of its new elements, one row each.  Fails, with why,
// when two rows then name the same elements: "the shares of <old> have
// two rows for <sets> elements <keys>: those of <keys> and <keys>".
// REQUIRES: split_keys.size() == shares.key_sets.size().
[[nodiscard]] bool RowsOverNewElements(const JobTables& job,
                                       const SplitShares& shares,
                                       const std::vector<bool>& split_keys,
                                       SplitShares& out, std::string& why);

// Whether the strings of a string header, len_string characters long, are
// element names that the run expands.
bool StringsNameElements(std::int32_t len_string);

// What one string of such a header becomes: itself when it names no old
// element, else the new elements of its split in SPLIT order, each cut to
// 12 characters.
std::vector<std::string> ExpandedString(const JobTables& job,
                                        const std::string& s);

}  // namespace scindor

#endif  // SCINDOR_JOB_RULES_H_
