// The slices the report draws as heat maps, taken as the check reads a
// job's outputs: for the few split headers over two dimensions or more with
// the largest totals (report.h), the new elements of its first split
// element by the header's first other dimension, every further
// dimension fixed where the slice's values are largest (the sum of their
// magnitudes; the first such place on a tie).
#ifndef SCINDOR_HARTOOL_HEAT_MAP_H_
#define SCINDOR_HARTOOL_HEAT_MAP_H_

#include <cstddef>
#include <string>
#include <vector>

#include "check/result.h"
#include "hartool/csv.h"
#include "hartool/report.h"

namespace scindor {

// The slice of view (a real header of the output) for split t, which names
// the new elements of one old element along dimension t.dim.  False when
// the header has fewer than two dimensions or the new elements are not
// found together in one of its dimensions: there is no slice to draw.
bool SliceOf(const CellView& view, const SplitTotals& t, HeatMap& map);

// The slices of the split headers as the check reads them (CheckJob's
// SplitHeaderSeen), so that the report reads no file twice.
class HeatMapSlices {
 public:
  // Keeps the slice of out for h, when it has one.
  void Seen(std::size_t file, const CheckedHeader& h, const CellView& out);
  // The slices of the headers HeatMapHeaders picks, in its order.
  std::vector<HeatMap> Chosen(const JobCheck& check) const;

 private:
  std::vector<HeatMap> maps_;
};

}  // namespace scindor

#endif  // SCINDOR_HARTOOL_HEAT_MAP_H_
