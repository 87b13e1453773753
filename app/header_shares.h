// The shares of SHARES lines as one split header uses them.
//
// A header split along a dimension whose set holds the old element of a
// split with shares uses those shares when it also has a dimension over
// every key set of the shares (set names matched ignoring case; when a key
// set names several dimensions, the first of them).  The split's new
// elements in that dimension then weigh, cell by cell, what the row of the
// cell's key elements says, in place of the SPLIT line's weights.  For the
// split arithmetic this becomes one table per expanded dimension, a row of
// the dimension's weights for each combination of key positions
// (KeyedWeights, newdim/split.h), so that nothing is looked up cell by cell.
#ifndef SCINDOR_APP_HEADER_SHARES_H_
#define SCINDOR_APP_HEADER_SHARES_H_

#include <string>
#include <vector>

#include "app/output.h"
#include "harfile/harfile.h"
#include "job/instructions.h"
#include "newdim/split.h"

namespace scindor {

// Fills keyed with the weights that the shares of job give header H, split
// along the slots of slot_maps (the header's sizes before the split), and
// sets used[u] for every split u whose shares it uses (used is not
// cleared).  Fails, with a message naming the header, when a key dimension
// does not fit the rows of the shares: an element without a row, a row
// naming an element that the dimension lacks, or a key dimension that is
// itself split.
[[nodiscard]] bool SharesOfHeader(const JobTables& job, const THeadRecz& H,
                                  const SlotMapRecs& slot_maps,
                                  std::vector<KeyedWeights>& keyed,
                                  SharesUsed& used, std::string& msg);

// Fails, with a message naming the set, when a key set of any shares is a
// set of set_store that holds split elements: its elements would change
// under the shares.
[[nodiscard]] bool CheckKeySets(const JobTables& job,
                                const TSetStore* set_store, std::string& msg);

}  // namespace scindor

#endif  // SCINDOR_APP_HEADER_SHARES_H_
