// The split of a sparse array's values as they come: the non-zero old
// values, with their positions, to the non-zero new values, with theirs,
// leaf by leaf in slab order, with no work for a zero.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "env/msg.h"
#include "newdim/split.h"
#include "newdim/split_plan.h"

namespace scindor {

namespace {

using internal::FoldAndPlan;
using internal::FoldedPlan;
using internal::LeafPlan;
using internal::LeafWalker;
using internal::NonEmpty;
using internal::OldLeavesInOrder;
using internal::OldPrefix;
using internal::Reduced;
using internal::ReducedPrefix;
using internal::RepeatingSlot;
using internal::Run;
using internal::RunsOf;

// New entries on their way to a sink, a batch at a time.
class EntryBatch {
 public:
  explicit EntryBatch(EntrySink& out) : out_(out) {}

  bool Add(std::int64_t p, float v, std::string& msg) {
    pos_[n_] = p;
    val_[n_] = v;
    return ++n_ < kBatch || Flush(msg);
  }

  bool Flush(std::string& msg) {
    if (n_ == 0) return true;
    const std::size_t n = n_;
    n_ = 0;
    return out_.TookEntries(pos_.data(), val_.data(), n, msg);
  }

 private:
  static constexpr std::size_t kBatch = 4096;
  EntrySink& out_;
  std::size_t n_ = 0;
  std::array<std::int64_t, kBatch> pos_;
  std::array<float, kBatch> val_;
};

// Takes the old entries as they come and makes every new leaf whose old
// leaf they complete: an old leaf [at, at + d) is complete once an entry at
// or beyond its end has come, or the last.  Entries are used where the
// giver lends them; the window keeps only those that leaves still to come
// need: those of the leaf begun and, while the outermost slot whose old
// positions repeat keeps its old position, those from the start of the
// round that the slots inside it go again (as in the streaming split).
class EntryLeafMaker final : public EntrySink {
 public:
  EntryLeafMaker(const Sizes7& new_dims, const Sizes7& old_dims,
                 const LeafPlan& plan, EntrySink& out)
      : new_dims_(new_dims),
        old_dims_(old_dims),
        plan_(plan),
        walk_(new_dims),
        repeats_(RepeatingSlot(plan.ot)),
        old_total_(SlabCount7(old_dims)),
        out_(out),
        count_only_(out.CountsOnly()),
        batch_(out),
        runs_(RunsOf(plan.ot[7])),
        more_(NonEmpty(new_dims)) {
    if (more_) Refresh(1);
    if (count_only_ && NoWeightVanishes(plan.nw)) {
      uses_.assign(static_cast<std::size_t>(old_dims[7]), 0);
      for (const std::int32_t o : plan.ot[7]) {
        ++uses_[static_cast<std::size_t>(o)];
      }
    }
    if (more_ && LeafByLeaf(new_dims, old_dims, plan)) {
      // The new positions of slot 7 of each old one k, ascending:
      // news_[first_new_[k] .. first_new_[k + 1]).
      const std::vector<std::int32_t>& o7 = plan.ot[7];
      first_new_.assign(static_cast<std::size_t>(old_dims[7]) + 1, 0);
      for (const std::int32_t o : o7)
        ++first_new_[static_cast<std::size_t>(o) + 1];
      for (std::size_t k = 1; k < first_new_.size(); ++k) {
        first_new_[k] += first_new_[k - 1];
      }
      news_.resize(o7.size());
      std::vector<std::int32_t> next(first_new_.begin(), first_new_.end() - 1);
      for (std::size_t j = 0; j < o7.size(); ++j) {
        news_[static_cast<std::size_t>(
            next[static_cast<std::size_t>(o7[j])]++)] =
            static_cast<std::int32_t>(j);
      }
      in_order_ = std::is_sorted(o7.begin(), o7.end());
      w_ = plan.nw.data() + red_.at[6] * plan.r.new_dims[7];
      // The first entry starts a leaf.
      leaf_ = -1;
      leaf_at_ = -old_dims[7];
    }
  }

  bool TookEntries(const std::int64_t* positions, const float* values,
                   std::size_t n, std::string& msg) override {
    if (n == 0) return true;
    if (!first_new_.empty()) return TakeEach(positions, values, n, msg);
    for (std::size_t i = 0; i < n; ++i) {
      if (positions[i] <= last_ || positions[i] >= old_total_) {
        msg = "Old value outside the array";
        return false;
      }
      last_ = positions[i];
    }
    Drop();
    if (repeats_ != 0) {
      // Leaves may go back to entries given before: all go to the window.
      pos_.insert(pos_.end(), positions, positions + n);
      val_.insert(val_.end(), values, values + n);
      return MakeReady(Kept(), last_ + 1, msg);
    }
    // What the window keeps lies in the leaf begun: the entries given that
    // complete it join them there, and the rest are used where they lie.
    std::size_t i = 0;
    if (start_ < pos_.size() && more_) {
      const std::int64_t end = OldLeafAt() + old_dims_[7];
      while (i < n && positions[i] < end) ++i;
      pos_.insert(pos_.end(), positions, positions + i);
      val_.insert(val_.end(), values, values + i);
      if (i == n) return MakeReady(Kept(), last_ + 1, msg);  // not yet whole
      if (!MakeReady(Kept(), positions[i], msg)) return false;
    }
    const View rest{positions + i, values + i, n - i};
    if (!MakeReady(rest, last_ + 1, msg)) return false;
    // Kept: the entries of the leaf now begun.
    pos_.clear();
    val_.clear();
    start_ = 0;
    if (more_) {
      const std::int64_t keep_from = OldLeafAt();
      std::size_t k = rest.n;
      while (k > 0 && rest.pos[k - 1] >= keep_from) --k;
      pos_.assign(rest.pos + k, rest.pos + rest.n);
      val_.assign(rest.val + k, rest.val + rest.n);
    }
    return true;
  }

  // Makes the leaves left, once every old entry has come.
  bool Finish(std::string& msg) {
    if (!first_new_.empty()) {
      if (count_only_) return out_.TookCount(counted_, msg);
      return MakeGathered(msg) && batch_.Flush(msg);
    }
    Drop();
    if (!MakeReady(Kept(), old_total_, msg)) return false;
    return count_only_ ? out_.TookCount(counted_, msg) : batch_.Flush(msg);
  }

 private:
  // Entries in ascending positions, where they lie.
  struct View {
    const std::int64_t* pos;
    const float* val;
    std::size_t n;
  };

  // True when no weight can turn a non-zero single of normal size into
  // zero or NaN: every weight finite and at least 2^-23 in size, so that
  // a product is at least 2^-149, the smallest single above zero.
  static bool NoWeightVanishes(const SharedFloats& nw) {
    constexpr float kLeast = 0x1p-23f;
    return std::all_of(nw.data(), nw.data() + nw.size(), [](float w) {
      return std::isfinite(w) && std::fabs(w) >= kLeast;
    });
  }

  // Counts the new entries that the old entries [e, stop) of the old leaf
  // at make, without making them: each old entry makes one for each new
  // position of slot 7 that takes it.  Exact where every old value is of
  // normal size and no weight vanishes (uses_ made); false, counting
  // nothing, where a value is zero, below normal or NaN.
  bool CountedByUses(const View& v, const std::int64_t* e,
                     const std::int64_t* stop, std::int64_t at) {
    if (uses_.empty()) return false;
    constexpr float kNormal = std::numeric_limits<float>::min();
    std::int64_t made = 0;
    bool normal = true;
    for (; e != stop; ++e) {
      made += uses_[static_cast<std::size_t>(*e - at)];
      normal = normal && std::fabs(v.val[e - v.pos]) >= kNormal;
    }
    if (!normal) return false;
    counted_ += made;
    return true;
  }

  // True when each new leaf is made from the old leaf of its own number,
  // with the same weights throughout: slots 1..6 keep their sizes and
  // positions and have no weights that vary.  No old entry is then needed
  // once its leaf is made (TakeEach).
  static bool LeafByLeaf(const Sizes7& new_dims, const Sizes7& old_dims,
                         const LeafPlan& plan) {
    for (int k = 1; k <= 6; ++k) {
      if (new_dims[k] != old_dims[k] || plan.r.active[k]) return false;
      const std::vector<std::int32_t>& t = plan.ot[k];
      for (std::size_t j = 0; j < t.size(); ++j) {
        if (t[j] != static_cast<std::int32_t>(j)) return false;
      }
    }
    return true;
  }

  // The new entries of the old entries given, made leaf by leaf
  // (LeafByLeaf) as the leaf loop forms them (SplitLeafReference), or
  // counted (CountedByUses's rule, one entry at a time).  Where slot 7's old
  // positions never go back, or only the count is made, each old entry
  // makes its new ones on its own, in order; otherwise the entries of a
  // leaf are gathered first (MakeGathered).
  bool TakeEach(const std::int64_t* positions, const float* values,
                std::size_t n, std::string& msg) {
    const std::int64_t old_d7 = old_dims_[7];
    const std::int64_t new_d7 = new_dims_[7];
    constexpr float kNormal = std::numeric_limits<float>::min();
    for (std::size_t i = 0; i < n; ++i) {
      const std::int64_t p = positions[i];
      if (p <= last_ || p >= old_total_) {
        msg = "Old value outside the array";
        return false;
      }
      last_ = p;
      if (p >= leaf_at_ + old_d7) {
        if (!MakeGathered(msg)) return false;
        leaf_ = p < leaf_at_ + 2 * old_d7 ? leaf_ + 1 : p / old_d7;
        leaf_at_ = leaf_ * old_d7;
      }
      const auto k = static_cast<std::size_t>(p - leaf_at_);
      const float v = values[i];
      if (!uses_.empty() && std::fabs(v) >= kNormal) {
        counted_ += uses_[k];
        continue;
      }
      if (!in_order_ && !count_only_) {
        gathered_k_.push_back(static_cast<std::int32_t>(k));
        gathered_v_.push_back(v);
        continue;
      }
      const std::int64_t new_at = leaf_ * new_d7;
      const std::int32_t* const end = news_.data() + first_new_[k + 1];
      for (const std::int32_t* j = news_.data() + first_new_[k]; j != end;
           ++j) {
        if (!Made(new_at, *j, v, msg)) return false;
      }
    }
    return true;
  }

  // The new value at new position j of slot 7 of the leaf at new_at, from
  // old value v: handed on, or counted, when non-zero.
  bool Made(std::int64_t new_at, std::int32_t j, float v, std::string& msg) {
    const float w = plan_.r.active[7] ? w_[j] : w_[0];
    const float value =
        static_cast<float>(static_cast<double>(v) * static_cast<double>(w));
    if (!IsNonZero(value)) return true;
    if (count_only_) {
      ++counted_;
      return true;
    }
    return batch_.Add(new_at + j, value, msg);
  }

  // Makes the new entries of the leaf gathered, in the order of its new
  // positions (run by run of slot 7), and empties it.
  bool MakeGathered(std::string& msg) {
    if (gathered_k_.empty()) return true;
    const std::int64_t new_at = leaf_ * new_dims_[7];
    const auto k_begin = gathered_k_.begin();
    for (const Run& run : runs_) {
      auto k = std::lower_bound(k_begin, gathered_k_.end(), run.old_at);
      for (; k != gathered_k_.end() && *k < run.old_at + run.len; ++k) {
        const float v = gathered_v_[static_cast<std::size_t>(k - k_begin)];
        if (!Made(new_at, run.new_at + (*k - run.old_at), v, msg)) {
          return false;
        }
      }
    }
    gathered_k_.clear();
    gathered_v_.clear();
    return true;
  }

  View Kept() const {
    return View{pos_.data() + start_, val_.data() + start_,
                pos_.size() - start_};
  }

  std::int64_t OldLeafAt() const { return old_.Leaf(old_dims_); }

  // The first old position that a leaf still to come may need.
  std::int64_t FirstNeeded() const {
    return internal::FirstNeeded(old_, repeats_, plan_.ot, old_dims_);
  }

  void Refresh(int from) {
    old_.Refresh(from, walk_.j(), plan_.ot, old_dims_);
    red_.Refresh(from, walk_.j(), plan_.r);
  }

  // What the window holds before the first old position still needed goes.
  void Drop() {
    if (!more_) {
      start_ = pos_.size();
    } else {
      const std::int64_t keep_from = FirstNeeded();
      while (start_ < pos_.size() && pos_[start_] < keep_from) ++start_;
    }
    if (start_ > 4096 && 2 * start_ > pos_.size()) {
      const auto drop = static_cast<std::ptrdiff_t>(start_);
      pos_.erase(pos_.begin(), pos_.begin() + drop);
      val_.erase(val_.begin(), val_.begin() + drop);
      start_ = 0;
    }
  }

  // Makes every leaf whose old leaf ends at or before upto, from the
  // entries of v (every entry given below upto that a leaf to be made
  // needs).
  bool MakeReady(const View& v, std::int64_t upto, std::string& msg) {
    const std::int32_t d7 = new_dims_[7];
    const std::int64_t old_d7 = old_dims_[7];
    const Reduced& r = plan_.r;
    const bool varies = r.active[7];
    const std::int64_t* const pos_end = v.pos + v.n;
    // The first entry at or after the start of the old leaf made last.
    const std::int64_t* cursor = v.pos;
    std::int64_t last_at = -1;
    while (more_) {
      const std::int64_t at = OldLeafAt();
      const std::int64_t end = at + old_d7;
      if (end > upto) return true;
      if (at < last_at) cursor = v.pos;  // a round begins again
      last_at = at;
      while (cursor != pos_end && *cursor < at) ++cursor;
      const std::int64_t* stop = cursor;
      while (stop != pos_end && *stop < end) ++stop;
      if (stop != cursor && !CountedByUses(v, cursor, stop, at)) {
        const float* w = plan_.nw.data() + red_.at[6] * r.new_dims[7];
        const std::int64_t new_at = leaf_ * d7;
        for (const Run& run : runs_) {
          const std::int64_t from = at + run.old_at;
          const std::int64_t* e = std::lower_bound(cursor, stop, from);
          for (; e != stop && *e < from + run.len; ++e) {
            const auto j = static_cast<std::int32_t>(run.new_at + (*e - from));
            // As the leaf loop forms it (SplitLeafReference).
            const float value =
                static_cast<float>(static_cast<double>(v.val[e - v.pos]) *
                                   static_cast<double>(varies ? w[j] : w[0]));
            if (!IsNonZero(value)) continue;
            if (count_only_) {
              ++counted_;
            } else if (!batch_.Add(new_at + j, value, msg)) {
              return false;
            }
          }
        }
      }
      ++leaf_;
      const int changed = walk_.Next();
      if (changed == 0) {
        more_ = false;
        return true;
      }
      Refresh(changed);
    }
    return true;
  }

  const Sizes7& new_dims_;
  const Sizes7& old_dims_;
  const LeafPlan& plan_;
  LeafWalker walk_;
  const int repeats_;
  const std::int64_t old_total_;
  EntrySink& out_;
  const bool count_only_;  // out needs only the count: counted_ made
  std::int64_t counted_ = 0;
  // Counting only, with no weight that vanishes: how many new positions of
  // slot 7 take each old one; empty otherwise.
  std::vector<std::int32_t> uses_;
  // Made leaf by leaf (LeafByLeaf): the new positions of slot 7 of each
  // old one (news_ from first_new_[k], see the constructor) and the
  // weights; empty otherwise.
  std::vector<std::int32_t> first_new_;
  std::vector<std::int32_t> news_;
  bool in_order_ = true;  // slot 7's old positions never go back
  // Slot 7's old positions go back: the entries of the leaf being
  // gathered, their positions in slot 7 and their values.
  std::vector<std::int32_t> gathered_k_;
  std::vector<float> gathered_v_;
  const float* w_ = nullptr;
  std::int64_t leaf_at_ = 0;  // start of the old leaf of the last entry
  EntryBatch batch_;
  OldPrefix old_;
  ReducedPrefix red_;
  // The runs of slot 7, in ascending new positions: each takes a stretch
  // of the old leaf, so the new entries of a leaf come out in order.
  const std::vector<Run> runs_;
  bool more_;
  std::int64_t leaf_ = 0;  // the next new leaf's number
  // The window: pos_[start_..], val_[start_..].
  std::vector<std::int64_t> pos_;
  std::vector<float> val_;
  std::size_t start_ = 0;
  std::int64_t last_ = -1;  // position of the last entry given
};

}  // namespace

bool CanSplitEntries(const Sizes7& old_dims, const Sizes7& new_dims,
                     const SlotMaps& maps) {
  return internal::TakesOldInOrder(old_dims, new_dims, maps);
}

bool SplitEntries(EntrySink& out, const Sizes7& new_dims_given,
                  const Sizes7& old_dims_given, const EntryGiver& source,
                  const SlotMaps& maps_given, const SlotWeights& weights_given,
                  bool split, std::string& msg,
                  std::span<const KeyedWeights> keyed_given) {
  msg.clear();
  // Folding keeps the slab, so entries keep their positions; it makes the
  // leaves long, and so fewer.
  FoldedPlan fp;
  if (!FoldAndPlan(new_dims_given, old_dims_given, maps_given, weights_given,
                   keyed_given, split, fp, msg)) {
    return Fail(msg, "SplitEntries");
  }
  if (!OldLeavesInOrder(fp.plan.ot)) {
    msg = "Old values needed out of order";
    return Fail(msg, "SplitEntries");
  }
  EntryLeafMaker leaves(fp.new_dims, fp.old_dims, fp.plan, out);
  if (!source(leaves, msg) || !leaves.Finish(msg)) {
    return Fail(msg, "SplitEntries");
  }
  return true;
}

}  // namespace scindor
