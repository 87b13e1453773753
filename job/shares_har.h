// Split shares kept in headers of a Header Array file, named on a SHARES
// line after the file ("SHARES: old-element FILE HEADER...").
//
// Two layouts, as modellers keep such data:
//   - one header, one of whose dimensions runs over a set whose elements
//     are exactly the split's new elements (any order, names matched
//     ignoring case); each other dimension is a key set;
//   - one header per new element, named in the SPLIT line's order of the
//     new elements, all over the same sets (names and elements); every
//     dimension is a key set.
// The key sets are named as `hartool show` names the header's columns: a
// set met again gets "_2", "_3", ... after its name, so that the second
// REG of a header over REG*REG keys the second REG of the headers split.
// Each combination of key elements is one row of weights, first key
// slowest, with the rules of a CSV file's rows: the weights of a row add up
// to more than 0, and no two rows have the same key elements (ignoring
// case).  A value that the reader found not finite (it stands as 424242 in
// memory) is refused.
#ifndef SCINDOR_JOB_SHARES_HAR_H_
#define SCINDOR_JOB_SHARES_HAR_H_

#include <span>
#include <string>

#include "harfile/harfile.h"
#include "job/shares.h"

namespace scindor {

// Reads the shares of a split into new_elements (the new elements of its
// SPLIT line, in order) from headers header_names of file, read from
// file_name (values may be left on file: those of the named headers are
// loaded).  On success fills out (file = file_name, headers =
// header_names) and returns true.  On failure returns false with out
// emptied and msg "Shares file <file_name>, header <name>: <what is
// wrong>", or, for a fault of the names as a whole, "Shares file
// <file_name>: <what is wrong>".
[[nodiscard]] bool ParseHeaderShares(THarFile& file,
                                     const std::string& file_name,
                                     std::span<const std::string> header_names,
                                     std::span<const std::string> new_elements,
                                     SplitShares& out, std::string& msg);

}  // namespace scindor

#endif  // SCINDOR_JOB_SHARES_HAR_H_
