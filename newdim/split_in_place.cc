// The split of a held array where it lies: its block enlarged and filled
// from the last cell to the first.
#include <algorithm>
#include <vector>

#include "env/msg.h"
#include "newdim/split.h"
#include "newdim/split_plan.h"

namespace scindor {

namespace {

using internal::BuildOldTables;
using internal::Fold;
using internal::Folded;
using internal::LeafPlan;
using internal::NonEmpty;
using internal::OldPrefix;
using internal::OldTables;
using internal::PlanSplit;
using internal::Reduced;
using internal::ReducedPrefix;
using internal::Run;
using internal::RunsOf;
using internal::SplitLeaf;

// Walks the leaves like LeafWalker, from the last to the first.
class ReverseLeafWalker {
 public:
  explicit ReverseLeafWalker(const Sizes7& dims) : dims_(dims) {
    for (int k = 1; k <= 6; ++k) j_[k] = dims_[k] - 1;
  }
  const std::array<std::int32_t, 8>& j() const { return j_; }
  int Prev() {
    for (int k = 6; k >= 1; --k) {
      if (j_[k] > 0) {
        --j_[k];
        return k;
      }
      j_[k] = dims_[k] - 1;
    }
    return 0;
  }

 private:
  Sizes7 dims_;
  std::array<std::int32_t, 8> j_{};
};

// True when every new cell's old cell lies at or before it in the slab, so
// that walking the new cells from last to first never overwrites a value
// still to be read.
bool InPlaceSafe(const Sizes7& new_dims, const Sizes7& old_dims,
                 const OldTables& ot) {
  if (!NonEmpty(new_dims)) return false;
  for (int k = 1; k <= 7; ++k) {
    if (new_dims[k] < old_dims[k]) return false;
    for (std::size_t j = 0; j < ot[k].size(); ++j) {
      if (ot[k][j] > static_cast<std::int32_t>(j)) return false;
    }
  }
  return true;
}

// The in-place split of M's block, holding old_dims, to new_dims; M.Dims is
// left to the caller.  msg without suffix.
bool InPlace(TMat7Rec& M, const Sizes7& new_dims, const Sizes7& old_dims,
             const SlotMaps& maps, const SlotWeights& weights,
             std::span<const KeyedWeights> keyed, bool split, std::int64_t& nnz,
             std::string& msg) {
  nnz = 0;
  LeafPlan plan;
  if (!PlanSplit(new_dims, old_dims, maps, weights, keyed, split, plan, msg)) {
    return false;
  }
  if (!InPlaceSafe(new_dims, old_dims, plan.ot)) {
    msg = "Cannot split in place";
    return false;
  }
  // Every new cell is written below: the new room need not be cleared.
  if (!M.Root->Grow(SlabCount7(new_dims), SlabFill::kNone)) {
    msg = "Out of Memory";
    return false;
  }
  const Reduced& r = plan.r;
  const std::int32_t d7 = new_dims[7];
  const std::vector<Run> runs = RunsOf(plan.ot[7]);
  float* slab = M.Data();
  // An old leaf that overlaps its new leaf is copied aside before the new
  // one is written over it.
  std::vector<float> old_leaf(static_cast<std::size_t>(old_dims[7]));
  ReverseLeafWalker walk(new_dims);
  OldPrefix old;
  ReducedPrefix red;
  old.Refresh(1, walk.j(), plan.ot, old_dims);
  red.Refresh(1, walk.j(), r);
  float* a = slab + (SlabCount7(new_dims) - d7);
  for (;;) {
    const float* b = slab + old.Leaf(old_dims);
    const float* w = plan.nw.data() + red.at[6] * r.new_dims[7];
    if (b + old_dims[7] <= a) {
      // The old leaf lies wholly before the new one: nothing to set aside.
      nnz += SplitLeaf(a, b, runs, w, r.active[7]);
    } else {
      std::copy(b, b + old_dims[7], old_leaf.begin());
      nnz += SplitLeaf(a, old_leaf.data(), runs, w, r.active[7]);
    }
    const int changed = walk.Prev();
    if (changed == 0) break;
    a -= d7;
    old.Refresh(changed, walk.j(), plan.ot, old_dims);
    red.Refresh(changed, walk.j(), r);
  }
  return true;
}

}  // namespace

bool CanSplitInPlace(const TMat7Rec& M, const Sizes7& new_dims,
                     const SlotMaps& maps) {
  if (M.IsNil() || M.Kind != ElemKind::Real) return false;
  OldTables ot;
  std::string ignored;
  return BuildOldTables(new_dims, M.Dims, maps, ot, ignored) &&
         InPlaceSafe(new_dims, M.Dims, ot);
}

bool SplitInPlace(TMat7Rec& M, const Sizes7& new_dims, const SlotMaps& maps,
                  const SlotWeights& weights, bool split, std::string& msg,
                  std::span<const KeyedWeights> keyed) {
  msg.clear();
  if (M.IsNil()) {
    msg = "Unexpected nil B Root";
    return Fail(msg, "SplitInPlace");
  }
  if (M.Kind != ElemKind::Real) {
    msg = "Only Real arrays can be split";
    return Fail(msg, "SplitInPlace");
  }
  std::int64_t nnz = 0;
  Folded f;
  const bool ok =
      Fold(new_dims, M.Dims, maps, weights, keyed, split, f)
          ? InPlace(M, f.new_dims, f.old_dims, f.maps, f.weights, f.keyed,
                    split, nnz, msg)
          : InPlace(M, new_dims, M.Dims, maps, weights, keyed, split, nnz, msg);
  if (!ok) return Fail(msg, "SplitInPlace");
  M.Dims = new_dims;
  M.Dims[0] = 0;
  M.Total = SlabCount7(new_dims);
  M.NNZ = nnz;
  M.Counted = true;
  return true;
}

}  // namespace scindor
