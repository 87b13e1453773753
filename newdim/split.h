// The arithmetic of disaggregation on seven-dimensional arrays.
//
// A new (expanded) array A has, in every slot k = 1..7, either no mapping
// (new position = old position) or a mapping from each new position j
// (1-based) to the old position it comes from.  The old cell of new cell
// i = (i1..i7) is o = (o1..o7) with ok = map_k(ik); the group of an old cell
// is the set of new cells whose old cell it is.
//
// Per-slot inputs are plain views so that any owner (the map store, a test)
// can pass its vectors directly:
//   - SlotMaps[k]: the integer vector of slot k, entry j-1 holding the old
//     position of new position j (as `IntMapping` of a mapping); an empty
//     span means "no mapping".
//   - SlotWeights[k]: the single vector of slot k, entry j holding the
//     weight of new position j, entry 0 unused (as `Weights` of a mapping);
//     an empty span means "every weight 1".
// Entry 0 of both arrays is ignored.
//
// The reference operations make straight passes with slot 1 outermost and
// slot 7 innermost; the old cell of each new cell comes from per-slot
// tables, not from a walk through the levels.
#ifndef SCINDOR_NEWDIM_SPLIT_H_
#define SCINDOR_NEWDIM_SPLIT_H_

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "newdim/newdim.h"

namespace scindor {

class KeyedPlans;
class SplitPool;

using SlotMaps = std::array<std::span<const std::int32_t>, 8>;
using SlotWeights = std::array<std::span<const float>, 8>;

// A read-only vector of singles whose copies share it.
class SharedFloats {
 public:
  SharedFloats() = default;
  // Implicit, so that a vector can stand where a table is wanted.
  SharedFloats(std::vector<float> v)
      : v_(std::make_shared<const std::vector<float>>(std::move(v))) {}
  SharedFloats(std::initializer_list<float> v)
      : SharedFloats(std::vector<float>(v)) {}

  std::size_t size() const { return v_ ? v_->size() : 0; }
  const float* data() const { return v_ ? v_->data() : nullptr; }
  float operator[](std::size_t i) const { return (*v_)[i]; }
  // True when both share one vector (or both are empty of one).
  bool SameAs(const SharedFloats& o) const { return v_ == o.v_; }

 private:
  std::shared_ptr<const std::vector<float>> v_;
};

// Weights of one slot that vary with the positions of other slots, the key
// slots (as shares that differ from region to region): they take the place
// of the slot's SlotWeights entry at the new positions (0-based, ascending)
// that positions lists, every position when it is empty.  For the cells
// whose key slots stand at 0-based positions p1, p2, ... (in the order of
// key_slots), new position positions[t] of the slot weighs
// table[c * m + t], where m is the number of positions (with none listed:
// position t, m the slot's new size) and c = p1 + s1 * (p2 + s2 * (...)),
// s1, s2, ... being the key slots' sizes: the first key slot varies
// fastest.  The slot's other positions weigh what its SlotWeights entry
// says, as they would without keyed weights: a row need hold only the
// weights that vary.
// The table is read only once made, and its copies share it: the headers
// whose keys are the same hold one table between them.
//
// The splits that take a table may keep what they make of it in plans
// (NewKeyedPlans): the weights normalised over the cells of each layout of
// array they split, made by the first split of that layout and taken as
// they are by the others, whose values are the same bit for bit.  Copies
// share it, as they share the table; null: each split makes its own.
struct KeyedWeights {
  int slot = 0;
  std::vector<int> key_slots;
  SharedFloats table;
  std::vector<std::int32_t> positions;
  std::shared_ptr<KeyedPlans> plans;
};

// An empty place for the splits of one table to keep their plans in
// (KeyedWeights::plans).  It holds each layout's weights as long as it
// lives: give one to the tables of one output file, not of a whole run.
// Splits on several threads may share it.
std::shared_ptr<KeyedPlans> NewKeyedPlans();

// The number of normalised tables that plans holds: one for each layout
// that the splits given it have made.
std::size_t PlansMade(const KeyedPlans& plans);

// W[i] = w1(i1) * ... * w7(i7), the product formed in double from slot 1
// and stored rounded to single.  Fails with "Unexpected nil W Root", "W is
// not a Real array" or, for a weight vector shorter than W's slot (Dims[k]+1
// entries), "Weights of slot k too short", each then
// " [CreateSimpleWeights]".  Nothing is written on failure.
// With keyed weights, a keyed slot's weight is the one its cell's key
// positions pick; refused, with the same suffix, are keyed weights whose
// slot or key slots are outside 1..7 or repeated ("Keyed weights of slot k
// not expected", "... have a wrong key slot"), whose positions are not
// ascending within the slot ("... have a wrong position") or whose table
// is short ("Keyed weights of slot k too short").
[[nodiscard]] bool CreateSimpleWeights(
    TMat7Rec& W, const SlotWeights& weights, std::string& msg,
    std::span<const KeyedWeights> keyed = {});

// Rescales W so that the weights of every group add up to 1: a group of one
// cell gets 1; otherwise W[i] / sum of the group (sum in double), or, when
// that sum is 0, W[i] / number of cells of the group.  dims sizes the two
// work arrays (they live only for this call).  Fails with "Unexpected nil W
// Root", "W is not a Real array", a mapping check ("Mapping of slot k too
// short": fewer entries than W's slot; "Old index out of range in slot k":
// an old index outside 1..dims[k]) or the allocator's message, each then
// " [NormalizeWeights]".  Nothing is written on failure.  The work arrays'
// memory is tested against env's figures.
[[nodiscard]] bool NormalizeWeights(Env& env, TMat7Rec& W, const Sizes7& dims,
                                    const SlotMaps& maps, std::string& msg);

// A[i] = B[o] * W[i], rounded to single.  Checks, in order: "Unexpected nil
// A Root", "Unexpected nil W Root", "Unexpected nil B Root", "A and W had
// different dimensions", "Only Real arrays can be split", then that every
// old index lies inside B ("Mapping of slot k too short", "Old index out of
// range in slot k", also for an unmapped slot larger in A than in B); each
// then " [SplitMat7]".  Nothing is written on failure.
[[nodiscard]] bool SplitMat7(TMat7Rec& A, const TMat7Rec& W, const TMat7Rec& B,
                             const SlotMaps& maps, std::string& msg);

// The split in one pass, as a transform from old values to a sink: the new
// values go to the sink in slab order, a leaf at a time, each leaf made as
// soon as its old values are at hand, so that neither the old nor the new
// array need be made.  The sink is given exactly what the reference
// operations give through a weight array W of the new shape:
//   split == false:  fillvalue7(W, 1.0); SplitMat7(A, W, B, maps)
//   split == true:   CreateSimpleWeights(W, weights);
//                    NormalizeWeights(W, A.Dims, maps);
//                    SplitMat7(A, W, B, maps)
// without the weight array or the two new-shaped work arrays: the group sums
// are taken in the same order over a table of the cells that the weights
// tell apart.
//
// SplitOnePass and SplitFromStream make large batches of leaves side by
// side on pool (newdim/split_pool.h) when one is given with more than one
// thread; the values, and their order and count, are the same bit for bit.
//
// SplitOnePass takes B's values held and makes A (a Real array of the new
// sizes, every element written, its non-zero values counted).  Fails with
// the reference's check messages (those about W excepted) followed by
// " [SplitOnePass]"; A's values are then incomplete.
// Keyed weights (split only) enter as in CreateSimpleWeights.
[[nodiscard]] bool SplitOnePass(TMat7Rec& A, const TMat7Rec& B,
                                const SlotMaps& maps,
                                const SlotWeights& weights, bool split,
                                std::string& msg,
                                std::span<const KeyedWeights> keyed = {},
                                SplitPool* pool = nullptr);

// True when SplitInPlace can expand M (a Real array holding the old
// values) to new_dims where it lies: no slot shrinks and every new index
// comes from an old index at or before it, as when split elements are
// replaced in place by their new elements.
bool CanSplitInPlace(const TMat7Rec& M, const Sizes7& new_dims,
                     const SlotMaps& maps);

// As SplitOnePass with B = M's values, but M itself becomes the new array:
// its block is enlarged (remapped, not copied, when large) and filled from
// the last cell to the first, so the old and the new values are never held
// side by side.  The result is bit for bit SplitOnePass's.  Fails, leaving
// M as it was, with "Unexpected nil B Root", "Only Real arrays can be
// split", SplitOnePass's mapping and weight checks, "Cannot split in place"
// (CanSplitInPlace false) or "Out of Memory", each then " [SplitInPlace]".
[[nodiscard]] bool SplitInPlace(TMat7Rec& M, const Sizes7& new_dims,
                                const SlotMaps& maps,
                                const SlotWeights& weights, bool split,
                                std::string& msg,
                                std::span<const KeyedWeights> keyed = {});

// True when a split to new_dims can take the old values (of old_dims) in
// slab order as they come: in every slot but the first dimension's (slot 7,
// whose old leaf is held whole) the old positions never go back as the new
// positions go on, as when split elements are replaced in place.
bool CanSplitFromStream(const Sizes7& old_dims, const Sizes7& new_dims,
                        const SlotMaps& maps);

// The same split with the old values (of old_dims) from source in slab
// order, only a window of them held, and the new values (of new_dims) to
// out.  Fails with the checks of SplitOnePass, "Old values needed out of
// order" (see CanSplitFromStream), "More old values than the array holds",
// "Fewer old values than the array holds", the source's or out's message,
// each then " [SplitFromStream]".
[[nodiscard]] bool SplitFromStream(
    ValueSink& out, const Sizes7& new_dims, const Sizes7& old_dims,
    const ValueGiver& source, const SlotMaps& maps, const SlotWeights& weights,
    bool split, std::string& msg, std::span<const KeyedWeights> keyed = {},
    SplitPool* pool = nullptr);

// True when a split to new_dims can take the old values (of old_dims) as
// the non-zero values of a sparse array in ascending positions
// (SplitEntries): as CanSplitFromStream.
bool CanSplitEntries(const Sizes7& old_dims, const Sizes7& new_dims,
                     const SlotMaps& maps);

// The same split with the old values (of old_dims) given as their non-zero
// values in ascending positions, and the new values (of new_dims) handed to
// out the same way: the new values that SplitFromStream would give, less
// its zeros, with their positions, bit for bit.  Only the old values that
// leaves still to come need are held, and nothing is done for a zero.
// Fails with the checks of SplitOnePass, "Old values needed out of order"
// (see CanSplitEntries), "Old value outside the array" (a position outside
// old_dims' slab, or not above the one before), the source's or out's
// message, each then " [SplitEntries]".
[[nodiscard]] bool SplitEntries(EntrySink& out, const Sizes7& new_dims,
                                const Sizes7& old_dims,
                                const EntryGiver& source, const SlotMaps& maps,
                                const SlotWeights& weights, bool split,
                                std::string& msg,
                                std::span<const KeyedWeights> keyed = {});

}  // namespace scindor

#endif  // SCINDOR_NEWDIM_SPLIT_H_
