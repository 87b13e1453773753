// The weight each new cell of a split header must carry, worked out from the
// job tables alone: the check's second opinion on the run's arithmetic,
// which it never calls.
//
// Along an expanded dimension, a new element of a SPLIT line weighs what its
// line says, an old element kept weighs 1.  Where the run applies shares
// (a SHARES line serves the header along the split and the header has the
// dimension each of its keys names, job/rules.h), the new elements of that
// split weigh instead what the row of the cell's key elements (in the new
// positions of a key dimension that is itself split) says.  A cell's weight is
// the product of its dimensions' weights, formed in double from the last
// dimension to the first and rounded to single, divided by the sum of those
// products over the new cells of its old cell (summed in double, dimension 1
// fastest) and rounded to single: the arithmetic the run's contract describes
// (newdim/split.h).  An old cell that became one new cell gives it weight
// 1; one whose products add up to 0 gives each its product over the number
// of its new cells.
//
// A cell's weight depends only on its positions in the expanded dimensions
// and in the dimensions that key shares, so the weights are held as one
// table over those positions: a cell's entry is found by adding one offset
// per dimension.
#ifndef SCINDOR_CHECK_WEIGHTS_H_
#define SCINDOR_CHECK_WEIGHTS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "check/dims.h"
#include "check/job.h"
#include "harfile/labels.h"

namespace scindor {

class ExpectedWeights {
 public:
  // Works out the weights of header (its name) over old dimensions dims,
  // mapped to the new ones by maps, with the shares that serve it
  // (SharesFor, job/rules.h).  run_sets holds, per dimension, the set name
  // the run matches key sets against (the header's stored set name).
  // False, with why, when the shares cannot weigh the header as the run
  // would weigh it (a key dimension without element names, a key
  // combination without a row or with two).
  [[nodiscard]] bool Build(const JobTables& job, const std::string& header,
                           const std::vector<DimInfo>& dims,
                           const std::vector<std::string>& run_sets,
                           const std::vector<DimMap>& maps, std::string& why);

  // About the most Build holds at once for dimensions dims mapped by maps,
  // in bytes: its tables over the expanded dimensions (the dimensions that
  // key shares add to them left out).
  static std::int64_t BuildBytes(const std::vector<DimInfo>& dims,
                                 const std::vector<DimMap>& maps);

  // What dimension d at new position pos (0-based) adds to a cell's index.
  std::int64_t Offset(std::size_t d, std::int32_t pos) const {
    return offsets_[d][static_cast<std::size_t>(pos)];
  }
  const std::vector<std::int64_t>& Offsets(std::size_t d) const {
    return offsets_[d];
  }
  // The weight of the cells whose offsets add up to index.
  float Weight(std::int64_t index) const {
    return weights_[static_cast<std::size_t>(index)];
  }
  // The instruction lines of the SHARES lines that weigh the header, in
  // ascending order.
  const std::vector<int>& SharesLines() const { return shares_lines_; }

 private:
  std::vector<std::vector<std::int64_t>> offsets_;  // per dimension
  std::vector<float> weights_;
  std::vector<int> shares_lines_;
};

}  // namespace scindor

#endif  // SCINDOR_CHECK_WEIGHTS_H_
