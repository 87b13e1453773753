// Internals of the split shared by its files (newdim/split_*.cc): the
// per-slot tables of old positions and weights, the walk over the leaves,
// the plan of a split (its normalised weights over the slots that matter,
// kept for the splits after it when they come from keyed weights:
// KeyedPlans) and the folding of short leaves.  Not part of newdim/split.h;
// may change at any time.
#ifndef SCINDOR_NEWDIM_SPLIT_PLAN_H_
#define SCINDOR_NEWDIM_SPLIT_PLAN_H_

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "newdim/newdim.h"
#include "newdim/split.h"
#include "newdim/split_internal.h"

namespace scindor::internal {

// Walks the leaves of an array of the given sizes in slab order (slot 1
// outermost), keeping the 0-based indices of slots 1..6.  Next() returns
// the lowest slot whose index changed, or 0 after the last leaf, so callers
// can refresh per-slot prefix figures from that slot down only.
class LeafWalker {
 public:
  explicit LeafWalker(const Sizes7& dims) : dims_(dims) {}
  const std::array<std::int32_t, 8>& j() const { return j_; }
  int Next() {
    for (int k = 6; k >= 1; --k) {
      if (++j_[k] < dims_[k]) return k;
      j_[k] = 0;
    }
    return 0;
  }

 private:
  Sizes7 dims_;
  std::array<std::int32_t, 8> j_{};
};

// Slot k's old index (0-based) of each new index (0-based): the mapping
// when there is one, else the identity.
using OldTables = std::array<std::vector<std::int32_t>, 8>;

// Builds the per-slot tables for an array of new sizes `dims` and checks
// that every old index lies within `old_dims`.  On failure msg holds the
// reason (no suffix).
bool BuildOldTables(const Sizes7& dims, const Sizes7& old_dims,
                    const SlotMaps& maps, OldTables& tables, std::string& msg);

// True when the old leaves of the new leaves, in slab order, never go back
// (slot 7, within a leaf, may map as it likes: the whole old leaf is held),
// so that old values taken in order serve every new leaf.
bool OldLeavesInOrder(const OldTables& tables);

// True when the mapping takes the old leaves in order (OldLeavesInOrder),
// so that a split may take old values as they are read.
bool TakesOldInOrder(const Sizes7& old_dims, const Sizes7& new_dims,
                     const SlotMaps& maps);

// Slot k's weight of each new index (0-based), 1 where there are none.
// Fails, msg without suffix, when a weight vector is too short.
using WeightTables = std::array<std::vector<double>, 8>;
bool BuildWeightTables(const Sizes7& dims, const SlotWeights& weights,
                       WeightTables& tables, std::string& msg);

// Offsets of the old leaf for the current new leaf: prefix[k] is the Horner
// sum over slots 1..k of old indices in an array of sizes old_dims.
struct OldPrefix {
  std::array<std::int64_t, 8> at{};
  void Refresh(int from, const std::array<std::int32_t, 8>& j,
               const OldTables& t, const Sizes7& old_dims) {
    for (int k = from; k <= 6; ++k) {
      at[k] = at[k - 1] * old_dims[k] + t[k][j[k]];
    }
  }
  // Start of the old leaf (slot 7 index 0).
  std::int64_t Leaf(const Sizes7& old_dims) const {
    return at[6] * old_dims[7];
  }
};

// The outermost slot of 1..6 whose old positions repeat (as a split
// element's do), or 0.
int RepeatingSlot(const OldTables& t);

// The first old position that any leaf still to come may need, the next
// leaf's old prefix being old: while slot `repeats` (RepeatingSlot) keeps
// its old position, the slots inside it go round their positions again, so
// the old values from the start of that round are needed.
std::int64_t FirstNeeded(const OldPrefix& old, int repeats, const OldTables& t,
                         const Sizes7& old_dims);

// The product of slot weights over slots 1..k, formed from slot 1 in double.
struct WeightPrefix {
  std::array<double, 8> at{1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
  void Refresh(int from, const std::array<std::int32_t, 8>& j,
               const WeightTables& t) {
    for (int k = from; k <= 6; ++k) at[k] = at[k - 1] * t[k][j[k]];
  }
};

inline bool NonEmpty(const Sizes7& dims) { return SlabCount7(dims) > 0; }

// Checks keyed weights against an array of sizes dims: each names a slot
// and key slots within 1..7, the key slots differ from each other and from
// the slot, no slot has two, the positions ascend within the slot, and the
// table holds a row for every combination of key positions.  msg without
// suffix.
bool CheckKeyed(const Sizes7& dims, std::span<const KeyedWeights> keyed,
                std::string& msg);

// The weights in a row of kw's table, its slot having n new positions.
inline std::int64_t RowWidth(const KeyedWeights& kw, std::int32_t n) {
  return kw.positions.empty() ? std::int64_t{n}
                              : static_cast<std::int64_t>(kw.positions.size());
}

// For each of the n new positions of kw's slot, where its weight stands in
// a row of the table, or -1 where the table gives none.  REQUIRES: kw
// checked (CheckKeyed).
std::vector<std::int32_t> Columns(const KeyedWeights& kw, std::int32_t n);

// Fills out (sizes dims, slab order) with the weight of every cell, as
// CreateSimpleWeights makes it: without keyed weights a running product of
// the slots' weights; with them, CellWeight of each cell (reference, and
// where a keyed slot's row varies along the leaf), else the same product
// with slots 1..6 formed once a leaf.
void CellWeights(const Sizes7& dims, const WeightTables& wt,
                 std::span<const KeyedWeights> keyed, float* out,
                 bool reference = false);

// The checks shared by SplitMat7 and SplitOnePass, in their order (W may
// be null: no weight array).  msg without suffix.
bool CheckSplitArgs(const TMat7Rec& A, const TMat7Rec* W, const TMat7Rec& B,
                    std::string& msg);

// The normalised weight of a new cell depends only on its positions in the
// "active" slots, those with a mapping or with weights: elsewhere the slot
// weight is 1 (a factor that changes no product) and the group holds one
// position.  The sums of a group also take their terms in the same order
// (slab order, which inactive slots do not reorder).  So the reference's
// weights come out of a reduced array in which every inactive slot has size
// 1, computed with the same operations in the same order.
struct Reduced {
  Sizes7 new_dims{0, 1, 1, 1, 1, 1, 1, 1};
  Sizes7 old_dims{0, 1, 1, 1, 1, 1, 1, 1};
  std::array<bool, 8> active{};
};

// Offset of the current leaf in the reduced table: the Horner sum over
// slots 1..6 of the active slots' new indices.
struct ReducedPrefix {
  std::array<std::int64_t, 8> at{};
  void Refresh(int from, const std::array<std::int32_t, 8>& j,
               const Reduced& r) {
    for (int k = from; k <= 6; ++k) {
      at[k] = at[k - 1] * r.new_dims[k] + (r.active[k] ? j[k] : 0);
    }
  }
};

// The runs of slot 7 (Run, split_internal.h) of a table of old positions.
std::vector<Run> RunsOf(const std::vector<std::int32_t>& o7);

// a[j] = b[o7[j]] * w[j] (w[0] throughout when the weights do not vary)
// for one leaf, over its runs, in the leaf loop this process runs
// (env/kernels.h); returns the count of non-zero values written.
std::int64_t SplitLeaf(float* a, const float* b, std::span<const Run> runs,
                       const float* w, bool w_varies);

// Everything a split needs besides the arrays: the old index of each new
// index per slot, and the normalised weights over the active slots (made
// for this plan, or shared with the plans of the same layout: KeyedPlans).
struct LeafPlan {
  OldTables ot;
  Reduced r;
  SharedFloats nw{1.0f};  // duplicating multiplies by 1 everywhere
};

// The checks of the one-pass split (no suffix) and, for a non-empty new
// array, its plan.
bool PlanSplit(const Sizes7& new_dims, const Sizes7& old_dims,
               const SlotMaps& maps, const SlotWeights& weights,
               std::span<const KeyedWeights> keyed, bool split, LeafPlan& plan,
               std::string& msg);

// Innermost slots that a split leaves alone (no mapping, no weights, the
// same size before and after) make short leaves: an array whose first
// dimension holds three margins is walked three cells at a time.  Such
// slots are folded, with the slot just outside them, into one slot of
// size d*inner: its position j*inner + i comes from old position
// o(j)*inner + i and weighs w(j).  The slab stays the same, and every
// product, sum and count is taken over the same cells in the same order
// (the folded-away slots only ever contributed factors of 1), so the folded
// split gives the same numbers bit for bit.
struct Folded {
  Sizes7 new_dims{0, 1, 1, 1, 1, 1, 1, 1};
  Sizes7 old_dims{0, 1, 1, 1, 1, 1, 1, 1};
  SlotMaps maps{};
  SlotWeights weights{};
  std::vector<std::int32_t> map;
  std::vector<float> w;
  std::vector<KeyedWeights> keyed;
};

// True, with f filled, when folding applies.  Arguments that a check would
// refuse are never folded, so that refusals name the slots as given.
bool Fold(const Sizes7& new_dims, const Sizes7& old_dims, const SlotMaps& maps,
          const SlotWeights& weights, std::span<const KeyedWeights> keyed,
          bool split, Folded& f);

// A split's plan made on its folded arguments when folding applies
// (FoldAndPlan): new_dims and old_dims are those the plan is made for.
struct FoldedPlan {
  Folded f;
  Sizes7 new_dims{};
  Sizes7 old_dims{};
  LeafPlan plan;
};

// Fold, then PlanSplit on what it gives; msg as PlanSplit's.
bool FoldAndPlan(const Sizes7& new_dims, const Sizes7& old_dims,
                 const SlotMaps& maps, const SlotWeights& weights,
                 std::span<const KeyedWeights> keyed, bool split,
                 FoldedPlan& fp, std::string& msg);

}  // namespace scindor::internal

namespace scindor {

// What the splits of keyed weights keep for the splits after them
// (KeyedWeights::plans): the normalised weights of each layout, and the
// rows of a table widened for folding (Fold), made once each.
//
// The normalised weight of a cell depends only on its positions in the
// active slots (Reduced), and an inactive slot of size 1 between them
// changes no product, sum or count, nor the order they are taken in: the
// weights of arrays whose active slots are alike are the same bit for bit,
// wherever those slots stand among the seven.  A layout is thus the list
// of the active slots, slot 1 first, each with its new and old size, its
// old positions and the bits of its weights, and the keyed weights with
// their slots counted among the active ones and their tables (the same
// vector, not equal values).
class KeyedPlans {
 public:
  struct Layout {
    struct Keyed {
      int slot = 0;                // index among the active slots
      std::vector<int> key_slots;  // the same
      SharedFloats table;
      std::vector<std::int32_t> positions;
    };
    std::vector<std::int32_t> new_dims;
    std::vector<std::int32_t> old_dims;
    std::vector<std::int32_t> old_at;    // each active slot's in turn
    std::vector<std::uint64_t> weights;  // bits, each active slot's in turn
    std::vector<Keyed> keyed;
    bool operator==(const Layout& o) const;
  };

  // The normalised weights of layout: those made before, else make's,
  // which are then kept.
  SharedFloats Normalised(Layout layout,
                          const std::function<std::vector<float>()>& make);

  // table widened for folding into rows of m * inner weights, each of its
  // m repeated inner times: the one made before for the same table, m and
  // inner, else make's, which is then kept.
  SharedFloats Widened(const SharedFloats& table, std::int64_t m,
                       std::int64_t inner,
                       const std::function<std::vector<float>()>& make);

  // The number of normalised tables kept.
  std::size_t size() const;

 private:
  struct Widening {
    SharedFloats from;
    std::int64_t m;
    std::int64_t inner;
    SharedFloats table;
  };
  mutable std::mutex mu_;
  std::vector<std::pair<Layout, SharedFloats>> normalised_;
  std::vector<Widening> widened_;
};

}  // namespace scindor

#endif  // SCINDOR_NEWDIM_SPLIT_PLAN_H_
