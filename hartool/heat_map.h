// The slices the report draws as heat maps, taken as the check reads a
// job's outputs: for the few split headers over two dimensions or more with
// the largest totals (report.h), the new elements of its first split
// element by the header's first other dimension, every further
// dimension fixed where the slice's values are largest (the sum of their
// magnitudes; the first such place on a tie).
#ifndef SCINDOR_HARTOOL_HEAT_MAP_H_
#define SCINDOR_HARTOOL_HEAT_MAP_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "check/check.h"
#include "check/result.h"
#include "hartool/csv.h"
#include "hartool/report.h"

namespace scindor {

// Where a slice lies in a header of dimensions dims for split t: the split
// dimension e, whose positions start .. start + rows - 1 hold t's new
// elements, the dimension c of its columns, and the further dimensions
// (rest, in order).  False when there is no slice to draw: fewer than two
// dimensions, or the new elements not found together in one of them.
struct SlicePlan {
  std::size_t e = 0;
  std::size_t c = 0;
  std::int64_t start = 0;
  std::int64_t rows = 0;
  std::int64_t cols = 0;
  std::vector<std::size_t> rest;
};
bool PlanSlice(const std::vector<DimInfo>& dims, const SplitTotals& t,
               SlicePlan& plan);

// The slice of view (a real header of the output held whole) for split t,
// which names the new elements of one old element along dimension t.dim.
// False when PlanSlice finds none.
bool SliceOf(const CellView& view, const SplitTotals& t, HeatMap& map);

// SliceOf of a header whose values come a stretch at a time, in order:
// what it keeps is the slices at the places of the further dimensions that
// vary before the slice's last dimension, not the header.
class SliceBuilder {
 public:
  // False when PlanSlice finds no slice.
  bool Start(const std::vector<DimInfo>& dims, const SplitTotals& t);
  // The next values, from cell first: every cell once, in order.
  void Add(std::int64_t first, std::span<const float> values);
  // The slice, as SliceOf gives it (but for its header).
  void Finish(HeatMap& map);

 private:
  void Close();

  std::vector<DimInfo> dims_;
  std::string old_element_;
  SlicePlan plan_;
  std::size_t last_ = 0;  // the later of the slice's two dimensions
  std::int64_t block_cells_ = 1;
  std::vector<std::size_t> inner_;  // further dimensions before last_
  std::vector<std::int64_t> inner_mult_;
  std::int64_t inner_count_ = 1;
  std::vector<float> block_;  // the slices of the block being read
  std::int64_t block_at_ = 0;
  std::vector<std::int32_t> pos_;
  double best_ = -1;
  std::int64_t best_index_ = 0;
  std::vector<float> best_values_;
};

// The slices of the split headers as the check reads them, so that the
// report reads no file twice.
class HeatMapSlices final : public SplitHeaderValues {
 public:
  std::unique_ptr<HeaderValuesWatch> Begin(
      std::size_t file, const CheckedHeader& h,
      const std::vector<DimInfo>& dims) override;
  // The slices of the headers HeatMapHeaders picks, in its order.
  std::vector<HeatMap> Chosen(const JobCheck& check) const;

 private:
  class Watch;
  void Keep(HeatMap map);

  std::mutex mutex_;  // guards maps_: headers are checked at once
  std::vector<HeatMap> maps_;
};

}  // namespace scindor

#endif  // SCINDOR_HARTOOL_HEAT_MAP_H_
