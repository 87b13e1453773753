// The slices the report draws as heat maps, read from a job's outputs: for
// each split header over two dimensions or more, the new elements of its
// first split element by the header's first other dimension, every further
// dimension fixed where the slice's values are largest (the sum of their
// magnitudes; the first such place on a tie).
#ifndef SCINDOR_HARTOOL_HEAT_MAP_H_
#define SCINDOR_HARTOOL_HEAT_MAP_H_

#include <string>
#include <vector>

#include "env/env.h"
#include "hartool/check_result.h"
#include "hartool/csv.h"
#include "hartool/report.h"

namespace scindor {

// The slice of view (a real header of the output) for split t, which names
// the new elements of one old element along dimension t.dim.  False when
// the header has fewer than two dimensions or the new elements are not
// found together in one of its dimensions: there is no slice to draw.
bool SliceOf(const CellView& view, const SplitTotals& t, HeatMap& map);

// One heat map for each header of check that has split totals and two
// dimensions or more, read from the output files, in the order of check's
// files and headers.  False, with the reader's message (values.h), when an
// output cannot be read.
[[nodiscard]] bool ReadHeatMaps(const JobCheck& check,
                                std::vector<HeatMap>& maps, std::string& msg,
                                Env& env);

}  // namespace scindor

#endif  // SCINDOR_HARTOOL_HEAT_MAP_H_
