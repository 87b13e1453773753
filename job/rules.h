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
//   - where the shares of a SHARES line act: in a header split along the
//     dimension of their old element that also has a dimension over every
//     key set of the shares (the first such dimension for each key set);
//     elsewhere the SPLIT line's weights apply;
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

// The dimensions (0-based, in the order of dim_sets) that key the shares
// of split u in a header whose dimensions run over the sets dim_sets (names
// as stored; an empty name matches nothing): for each key set of the
// shares, in their order, the first dimension over a set of that name,
// ignoring case.  Empty when the split has no shares or a key set names no
// dimension: the shares then do not act in that header.
std::vector<int> SharesKeyDims(const JobTables& job, int u,
                               std::span<const std::string> dim_sets);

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
