// Set expansion: recording the sets an input file declares, listing them
// with the split elements each contains, and building for every newly found
// set that contains split elements its expanded set and the split mapping
// from the expanded set back to it.
//
// The expanded set is the old set with each split element replaced, in
// place, by its new elements in the order of the SPLIT line; every other
// element keeps its relative order.  The mapping sends each element of the
// expanded set to the position of the old element it comes from and carries
// the splitting weight of each new element (1 for an element kept as it
// was).  Both stay in the run's stores, so a later logical file that uses
// the same set is expanded with the same mapping.
#ifndef SCINDOR_APP_EXPAND_H_
#define SCINDOR_APP_EXPAND_H_

#include <cstdint>
#include <string>

#include "app/run.h"
#include "harfile/harfile.h"
#include "job/instructions.h"
#include "setstore/mapstore.h"
#include "setstore/setstore.h"

namespace scindor {

// Records the sets of input in the store (string headers first, then the
// set details of real headers) and lists the new ones on the console, with
// the split elements each contains; a set that holds an old element and one
// of its new elements is refused with a WARNING and left unsplit (it is
// then copied whole: its string header as well as its arrays).  Sets
// NumSplitElements and NumNewElements of the new sets.  first..last are the
// store numbers of the new sets (last < first when there are none).  Pauses
// ("press enter to go on") when PauseAtEnd is set.  file_number is the
// logical file's number (1 for the first); job holds the splits.  On
// failure msg holds the set store's message.
[[nodiscard]] bool ListFileSets(Console& console, const JobTables& job,
                                THarFile* input, int file_number,
                                const std::string& input_name,
                                TSetStore* set_store, std::int32_t& first,
                                std::int32_t& last, std::string& msg, Env& env);

// For each set first..last of the store with NumSplitElements above 0:
// adds its expanded set to the set store and the split mapping (with
// weights) to the map store, links the two through ExpandMapIndex /
// OriginMapIndex and prints "Remapping set", "Created new set" and
// "Created new Mapping" lines.  Returns false with the failing operation's
// message; an invalid mapping ends the run with FatalError("Bad mapping").
[[nodiscard]] bool ExpandSplitSets(Console& console, const JobTables& job,
                                   std::int32_t first, std::int32_t last,
                                   TSetStore* set_store, TMapStore* map_store,
                                   std::string& msg, Env& env);

// text right-aligned in width columns (a longer text is returned whole).
std::string PadLeft(const std::string& text, std::size_t width);

}  // namespace scindor

#endif  // SCINDOR_APP_EXPAND_H_
