// The output file of one logical file, built header by header from the
// input file once the sets have been expanded:
//   - a real header with a dimension over an expanded set is replaced by a
//     larger header whose expanded dimensions run over the expanded set; its
//     values are duplicated into the new cells or split among them by the
//     weights.  The default action is the logical file's; a long name ending
//     in "|" forces duplicate, one ending in "@" forces split;
//   - a string header (strings of at most 12 characters) that names split
//     elements gets their new elements in their place, unless it declares
//     a set that was not split (one that could not be: its strings then
//     stay as they are, as do the arrays over it);
//   - every other header is moved over unchanged.
// The output keeps the input's header order and gets its own standard
// headers naming "Scindor" as the creating program.
#ifndef SCINDOR_APP_OUTPUT_H_
#define SCINDOR_APP_OUTPUT_H_

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "app/run.h"
#include "harfile/harfile.h"
#include "harfile/reals.h"
#include "job/instructions.h"
#include "setstore/mapstore.h"
#include "setstore/setstore.h"

namespace scindor {

// For each slot 1..7 of a header, the split mapping that expands it, or
// null.  Index 0 is unused.
using SlotMapRecs = std::array<const TMapStoreRecxx*, 8>;

// Finds, for each slot of H, the first split mapping in the store whose
// to-set has H's set name (ignoring case) and H's size in that slot.
// count is the number of slots found.  Fails with "Unexpected Nil Pointer"
// (a store or H missing) or "Expected RE header" (H not "RE"/"RL", so also
// for "DE"), each then " [SetUpMapsAndDims2]".
[[nodiscard]] bool SetUpMapsAndDims2(const THeadRecz* H,
                                     const TMapStore* map_store,
                                     const TSetStore* set_store,
                                     SlotMapRecs& slot_maps, int& count,
                                     std::string& msg);

// Builds in N (which must be null) a copy of the real header H whose slots
// with a mapping have the mapping's from-set size and element names, with
// a new zero-filled data array.  The set-details sizes (elno) of expanded
// dimensions are the new sizes.  Fails with "Unexpected Nil Pointer",
// "Expected Nil Pointer", "Expected RE header", a mapping check
// ("FromSetSize<1", "FromSetSize <> IntMappingSize", "Mapping Size mismatch:
// T<>D", "MapTo<1", "MapTo>ToSetSize") or an allocator's message, each then "
// [CreateOutPutHeader]".  N stays null on failure.  With kCheckOnly only the
// data array's sizes are checked (its memory is tested if and when the
// values are held whole) and N's HeadMat stays nil (the caller makes the
// values later).
[[nodiscard]] bool CreateOutPutHeader(const THeadRecz* H,
                                      std::unique_ptr<THeadRecz>& N,
                                      const SlotMapRecs& slot_maps,
                                      std::string& msg, Env& env,
                                      ValueUse use = ValueUse::kKeep);

// Prints text right-aligned in 20 columns, a blank, H's type, " header ",
// H's name right-aligned in 4 columns, a blank and H's long name.
void ReportHeader(Console& console, std::string_view text, const THeadRecz& H);

// Builds and writes the output file job.OutputFiles[file_number] from
// input, then frees both files (input becomes null, also on failure).  Needs
// the stores after ExpandSplitSets.  Split headers use the shares of job
// where they apply (app/header_shares.h): each such header's report line is
// followed by "    with shares of <old> by <key sets>" (and " from
// <source>" for the newer forms of SHARES lines), and shares_used, when
// given, gets what SharesUsed records.  Returns false with
// the failing operation's message; the output file is then not complete.
[[nodiscard]] bool BuildOutputFile(
    Console& console, const JobTables& job, int file_number,
    std::unique_ptr<THarFile>& input, const TSetStore* set_store,
    const TMapStore* map_store, const WriteOptions& options, std::string& msg,
    Env& env, SharesUsed* shares_used = nullptr);

}  // namespace scindor

#endif  // SCINDOR_APP_OUTPUT_H_
