// The check of a real header that the run expanded: every old cell against
// its group of new cells, a duplicated group cell for cell, a split group
// against the old value times each new cell's expected weight
// (weights.h) and against its total.
//
// A split passes when every new value lies within single-precision
// rounding of old value x weight: the weight is held in single precision
// as the run holds it, so old x weight is exact in double and the run's
// only remaining rounding is that of the product to single, which moves it
// by at most half a unit in the last place:
//   |new - old x weight| <= 2^-24 x max(|old x weight|, FLT_MIN)
// (FLT_MIN: below it singles are spaced evenly, 2^-149 apart).  A value
// two units in the last place away never passes.
#ifndef SCINDOR_CHECK_GROUPS_H_
#define SCINDOR_CHECK_GROUPS_H_

#include <cfloat>
#include <cstdint>
#include <vector>

#include "check/cells.h"
#include "check/dims.h"
#include "check/result.h"
#include "check/weights.h"
#include "check/windows.h"

namespace scindor {

// The largest relative deviation of a split value that passes.
inline constexpr double kSplitBound = 0x1p-24;

// The relative deviation of found from expected as the bound measures it:
// |found - expected| / max(|expected|, FLT_MIN); 0 when they are equal
// (infinities included), infinite when only one is a number.
double RelativeDeviation(double found, double expected);

// Appends to totals one entry per old element of an expanded dimension that
// a SPLIT line split, dimension by dimension, with the sums of
// old_totals[d][old position] and new_totals[d][new position] (0 where
// they are null): the totals a split header's findings carry.
void AddSplitTotals(const std::vector<DimInfo>& in_dims,
                    const std::vector<DimInfo>& out_dims,
                    const std::vector<DimMap>& maps,
                    const std::vector<std::vector<double>>* old_totals,
                    const std::vector<std::vector<double>>* new_totals,
                    std::vector<SplitTotals>& totals);

// Walks every old cell of a real header and its group of new cells, old
// cells in order and, for each, its new cells in order: a row of old cells
// at a time (the dimensions up to the first expanded one), asked of in,
// and each new row of its group, asked of out.  The old rows come in
// order; the new ones in order too unless an expanded dimension beyond the
// row has others before it, where out is asked for the new rows of one old
// row's group at once.
// REQUIRES: at least one dimension and one cell; in_dims and out_dims are
// the dimensions of real values that maps pair, in cell order; everything
// given outlives this.
class GroupCheck {
 public:
  GroupCheck(const std::vector<DimInfo>& in_dims,
             const std::vector<DimInfo>& out_dims,
             const std::vector<DimMap>& maps, CellSource<float>& in,
             CellSource<float>& out);

  // What the walk holds besides the windows of its sources, in bytes, for
  // a header of in_dims (at least one dimension) that maps pair with
  // out_dims.
  static std::int64_t HeldBytes(const std::vector<DimInfo>& in_dims,
                                const std::vector<DimInfo>& out_dims,
                                const std::vector<DimMap>& maps);

  // Every new cell equal to its old cell: sets h's verdict, detail,
  // max_deviation and mismatch.
  void Duplicated(CheckedHeader& h);

  // Every new cell its old value times its weight in weights, and the new
  // cells of every old cell adding up to it: sets h's verdict, detail,
  // max_deviation, mismatch and totals.
  void Split(const ExpectedWeights& weights, CheckedHeader& h);

 private:
  // The new values of a group may miss their old value by this much of the
  // sum of their magnitudes: each is rounded twice (its weight, and the
  // product) to single precision, half an epsilon each; a thousandth more
  // for the sum itself, taken in double.
  static constexpr double kSplitTolerance = FLT_EPSILON * 1.001;
  // Most old cells in a row (their sums are kept while it is walked).
  static constexpr std::int64_t kMaxRow = std::int64_t{1} << 20;

  // The last dimension of a row of in_dims, and the cells of the
  // dimensions before it.
  static void RowOf(const std::vector<DimInfo>& in_dims,
                    const std::vector<DimMap>& maps, std::size_t& row_dim,
                    std::int64_t& inner);

  template <typename Start, typename Row, typename End>
  void WalkRows(Start start, Row row, End end);

  const std::vector<DimInfo>& in_dims_;
  const std::vector<DimInfo>& out_dims_;
  const std::vector<DimMap>& maps_;
  CellSource<float>& in_;
  CellSource<float>& out_;
  std::size_t row_dim_ = 0;   // the last dimension of a row
  std::int64_t inner_ = 1;    // cells of the dimensions before it
  std::int64_t in_row_ = 0;   // cells of a row of old cells
  std::int64_t out_row_ = 0;  // cells of a row of new cells
};

}  // namespace scindor

#endif  // SCINDOR_CHECK_GROUPS_H_
