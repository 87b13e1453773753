// How the check pairs the dimensions of an output header with those of its
// input header: for each dimension, which new positions come from each old
// position, and which new element of which SPLIT line stands at each new
// position.
//
// Element names are matched as the run matches them: the old elements with
// each split element replaced, where it stands, by the new elements of its
// SPLIT line (a set that already holds one of those new elements is left as
// it was).  A new element must be spelt as its SPLIT line spells it; an old
// one may differ in case (the run writes a set as it first met it).  Where the
// input names no elements, the output's names are walked back through the SPLIT
// lines instead.
#ifndef SCINDOR_CHECK_DIMS_H_
#define SCINDOR_CHECK_DIMS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check/job.h"
#include "harfile/labels.h"

namespace scindor {

// What stands at one new position of a dimension: new element k
// (1..NumNewElts[u]) of split u, or, with u 0, an old element kept.
struct NewOrigin {
  int u = 0;
  int k = 0;
};

// How one dimension's new positions come from its old ones: the new
// positions of old position o (0-based) are starts[o] .. starts[o + 1] - 1.
struct DimMap {
  std::vector<std::int32_t> starts;
  bool expanded = false;
  std::vector<NewOrigin> origin;  // per new position; filled when expanded
};

// Maps one dimension of the output header (out) back to the input's (in);
// false with the reason when the output's cannot come from the input's.
bool MapDimension(const JobTables& job, const DimInfo& in, const DimInfo& out,
                  DimMap& map, std::string& why);

}  // namespace scindor

#endif  // SCINDOR_CHECK_DIMS_H_
