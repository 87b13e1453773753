// The one-pass split as a transform from old values to a sink: the new
// leaves made in slab order from old values held whole or handed on as they
// are read (LeafMaker, OldWindow), by the caller alone or in batches shared
// out on a SplitPool.
#include <algorithm>
#include <span>
#include <vector>

#include "env/msg.h"
#include "newdim/split.h"
#include "newdim/split_plan.h"
#include "newdim/split_pool.h"

namespace scindor {

namespace {

using internal::CheckSplitArgs;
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
using internal::SplitLeaf;

}  // namespace

bool CanSplitFromStream(const Sizes7& old_dims, const Sizes7& new_dims,
                        const SlotMaps& maps) {
  return internal::TakesOldInOrder(old_dims, new_dims, maps);
}

namespace {

// Where a split takes the old values from: held whole (any order the
// mapping needs), or handed on in slab order by a giver as they are read
// (the mapping must then take them in that order: CanSplitFromStream).
struct OldValues {
  Sizes7 dims{};
  const float* held = nullptr;
  const ValueGiver* giver = nullptr;
};

// The new leaves of a split in slab order, each made from its old leaf and
// handed to a sink.
class LeafMaker {
 public:
  LeafMaker(const Sizes7& new_dims, const Sizes7& old_dims,
            const LeafPlan& plan, SplitPool* pool)
      : new_dims_(new_dims),
        old_dims_(old_dims),
        plan_(plan),
        runs_(RunsOf(plan.ot[7])),
        walk_(new_dims),
        repeats_(RepeatingSlot(plan.ot)),
        more_(NonEmpty(new_dims)),
        pool_(pool != nullptr && pool->threads() > 1 ? pool : nullptr) {
    if (more_) Refresh(1);
  }

  // True while leaves remain to be made.
  bool more() const { return more_; }

  // The old values to gather before making leaves: those of a batch on a
  // pool of more than one thread, else 0 (leaves made as soon as they can).
  std::size_t gather() const {
    return pool_ != nullptr ? pool_->batch_values() : 0;
  }

  // Where in the old slab the next leaf's old leaf starts, and ends.
  std::int64_t OldLeafAt() const { return old_.Leaf(old_dims_); }
  std::int64_t OldLeafEnd() const { return OldLeafAt() + old_dims_[7]; }

  // True when leaves to come may need old values from before their own old
  // leaf (FirstNeeded).
  bool GoesRound() const { return repeats_ != 0; }

  // The first old value that any leaf still to come may need: while the
  // outermost slot whose old positions repeat (as a split element's do)
  // keeps its old position, the slots inside it go round their positions
  // again, so the old values from the start of that round are kept.
  std::int64_t FirstNeeded() const {
    return internal::FirstNeeded(old_, repeats_, plan_.ot, old_dims_);
  }

  // Makes every leaf whose old leaf lies whole in [from, upto), the old
  // value at position from being base[0].
  bool MakeReady(const float* base, std::int64_t from, std::int64_t upto,
                 ValueSink& out, std::string& msg) {
    if (pool_ != nullptr) return MakeReadyInParts(base, from, upto, out, msg);
    const std::int32_t d7 = new_dims_[7];
    const Reduced& r = plan_.r;
    while (more_) {
      const std::int64_t at = OldLeafAt();
      if (at + old_dims_[7] > upto) return true;
      float* a = out.Room(static_cast<std::size_t>(d7));
      const std::int64_t nonzero =
          SplitLeaf(a, base + (at - from), runs_,
                    plan_.nw.data() + red_.at[6] * r.new_dims[7], r.active[7]);
      if (!out.Took(static_cast<std::size_t>(d7), nonzero, msg)) return false;
      const int changed = walk_.Next();
      if (changed == 0) {
        more_ = false;
        return true;
      }
      Refresh(changed);
    }
    return true;
  }

 private:
  // Where one leaf's old values and normalised weights start.
  struct LeafAt {
    std::int64_t old_at;
    std::int64_t weight_at;
  };

  // MakeReady on the pool: the ready leaves are taken in batches of at
  // most the pool's batch_values new values (one leaf at least); a batch
  // big enough (min_values) is cut into one range of leaves a thread, each
  // made into its own place of one room, and handed to out at once with the
  // sum of the counts.  Every leaf is made by the same loop from the same
  // values as one at a time, so the values and their count are the same
  // bit for bit.
  bool MakeReadyInParts(const float* base, std::int64_t from, std::int64_t upto,
                        ValueSink& out, std::string& msg) {
    const auto d7 = static_cast<std::size_t>(new_dims_[7]);
    const Reduced& r = plan_.r;
    const std::size_t most_leaves =
        std::max<std::size_t>(pool_->batch_values() / d7, 1);
    while (more_) {
      batch_.clear();
      while (more_ && batch_.size() < most_leaves) {
        const std::int64_t at = OldLeafAt();
        if (at + old_dims_[7] > upto) break;
        batch_.push_back({at - from, red_.at[6] * r.new_dims[7]});
        const int changed = walk_.Next();
        if (changed == 0) {
          more_ = false;
        } else {
          Refresh(changed);
        }
      }
      if (batch_.empty()) return true;
      const std::size_t n = batch_.size() * d7;
      float* a = out.Room(n);
      std::int64_t nonzero = 0;
      if (n < pool_->min_values()) {
        for (std::size_t i = 0; i < batch_.size(); ++i) {
          nonzero += MakeLeaf(a + i * d7, base, batch_[i]);
        }
      } else {
        const int parts = pool_->threads();
        counts_.assign(static_cast<std::size_t>(parts), 0);
        pool_->Run([&](int p) {
          const std::size_t lo = batch_.size() * static_cast<std::size_t>(p) /
                                 static_cast<std::size_t>(parts);
          const std::size_t hi = batch_.size() *
                                 static_cast<std::size_t>(p + 1) /
                                 static_cast<std::size_t>(parts);
          std::int64_t c = 0;
          for (std::size_t i = lo; i < hi; ++i) {
            c += MakeLeaf(a + i * d7, base, batch_[i]);
          }
          counts_[static_cast<std::size_t>(p)] = c;
        });
        for (const std::int64_t c : counts_) nonzero += c;
      }
      if (!out.Took(n, nonzero, msg)) return false;
    }
    return true;
  }

  std::int64_t MakeLeaf(float* a, const float* base, const LeafAt& leaf) const {
    return SplitLeaf(a, base + leaf.old_at, runs_,
                     plan_.nw.data() + leaf.weight_at, plan_.r.active[7]);
  }

  void Refresh(int from) {
    old_.Refresh(from, walk_.j(), plan_.ot, old_dims_);
    red_.Refresh(from, walk_.j(), plan_.r);
  }

  const Sizes7& new_dims_;
  const Sizes7& old_dims_;
  const LeafPlan& plan_;
  const std::vector<Run> runs_;
  LeafWalker walk_;
  const int repeats_;
  OldPrefix old_;
  ReducedPrefix red_;
  bool more_;
  SplitPool* const pool_;  // null: every leaf made by the caller
  std::vector<LeafAt> batch_;
  std::vector<std::int64_t> counts_;
};

// The old values of a split as a giver hands them on, in slab order, kept
// in a window no longer than the leaves still to come need: the giver
// decodes each run straight into the room after what is kept, and every
// leaf whose old values have all come is then made.
class OldWindow final : public ValueSink {
 public:
  OldWindow(LeafMaker& leaves, std::int64_t old_total, ValueSink& out)
      : leaves_(leaves), old_total_(old_total), out_(out) {}

  float* Room(std::size_t n) override {
    Drop();
    if (win_.size() < len_ + n)
      win_.resize(std::max(len_ + n, 2 * win_.size()));
    return win_.data() + len_;
  }

  bool Took(std::size_t n, std::int64_t, std::string& msg) override {
    if (static_cast<std::int64_t>(n) > old_total_ - received_) {
      msg = "More old values than the array holds";
      return false;
    }
    len_ += n;
    received_ += static_cast<std::int64_t>(n);
    // On a pool, the leaves wait until enough old values are at hand for a
    // batch worth sharing out.
    if (len_ < leaves_.gather() && received_ < old_total_) return true;
    return leaves_.MakeReady(win_.data(), start_, received_, out_, msg);
  }

  // Values that lie in the giver's memory (an array, or the records of a
  // mapped file) are used where they lie: the leaf the window has begun is
  // completed from them, every leaf whose old leaf lies whole in them is
  // made from them, and only the start of the next leaf is kept.  The
  // leaves then come out as they do from rooms (Took), bit for bit.  While
  // leaves may need old values from before their own old leaf (GoesRound),
  // or while the window gathers batches for a pool, the values go into
  // rooms as from any giver.
  bool TakeHeld(const float* v, std::size_t n, std::int64_t nonzero,
                std::string& msg) override {
    if (leaves_.GoesRound() || leaves_.gather() > 0) {
      return ValueSink::TakeHeld(v, n, nonzero, msg);
    }
    if (static_cast<std::int64_t>(n) > old_total_ - received_) {
      msg = "More old values than the array holds";
      return false;
    }
    Drop();
    if (len_ > 0 && n > 0) {
      const std::size_t k =
          leaves_.more() ? std::min(n, static_cast<std::size_t>(
                                           leaves_.OldLeafEnd() - received_))
                         : n;
      std::copy(v, v + k, Room(k));
      if (!Took(k, ValueSink::kNotCounted, msg)) return false;
      v += k;
      n -= k;
      Drop();
    }
    if (n == 0) return true;
    // The window holds nothing still needed.
    const std::int64_t from = received_;
    received_ += static_cast<std::int64_t>(n);
    if (!leaves_.MakeReady(v, from, received_, out_, msg)) return false;
    start_ =
        leaves_.more() ? std::min(leaves_.FirstNeeded(), received_) : received_;
    len_ = static_cast<std::size_t>(received_ - start_);
    if (win_.size() < len_) win_.resize(len_);
    std::copy(v + (start_ - from), v + n, win_.begin());
    return true;
  }

  // True when every old value came and every leaf was made.
  bool Complete(std::string& msg) const {
    if (!leaves_.more() && received_ == old_total_) return true;
    msg = "Fewer old values than the array holds";
    return false;
  }

 private:
  // What lies before the first value still needed goes.
  void Drop() {
    const std::int64_t keep_from =
        leaves_.more() ? std::min(leaves_.FirstNeeded(), received_) : received_;
    if (keep_from > start_) {
      const auto drop = static_cast<std::size_t>(keep_from - start_);
      std::copy(win_.begin() + static_cast<std::ptrdiff_t>(drop),
                win_.begin() + static_cast<std::ptrdiff_t>(len_), win_.begin());
      len_ -= drop;
      start_ = keep_from;
    }
  }

  LeafMaker& leaves_;
  std::int64_t old_total_;
  ValueSink& out_;
  std::vector<float> win_;
  std::size_t len_ = 0;        // values kept, in win_[0, len_)
  std::int64_t start_ = 0;     // old position of win_[0]
  std::int64_t received_ = 0;  // old values come so far
};

// The one split: the new values in slab order, a leaf at a time, to out,
// each leaf made as soon as its old leaf is at hand (held old values are
// all at hand from the start).  msg without suffix.
bool SplitCore(ValueSink& out, const Sizes7& new_dims_given,
               const OldValues& from, const SlotMaps& maps_given,
               const SlotWeights& weights_given,
               std::span<const KeyedWeights> keyed_given, bool split,
               SplitPool* pool, std::string& msg) {
  FoldedPlan fp;
  if (!FoldAndPlan(new_dims_given, from.dims, maps_given, weights_given,
                   keyed_given, split, fp, msg)) {
    return false;
  }
  LeafMaker leaves(fp.new_dims, fp.old_dims, fp.plan, pool);
  const std::int64_t old_total = SlabCount7(fp.old_dims);
  if (from.held != nullptr) {
    return leaves.MakeReady(from.held, 0, old_total, out, msg);
  }
  if (!OldLeavesInOrder(fp.plan.ot)) {
    msg = "Old values needed out of order";
    return false;
  }
  OldWindow window(leaves, old_total, out);
  return (*from.giver)(window, msg) && window.Complete(msg);
}

}  // namespace

bool SplitOnePass(TMat7Rec& A, const TMat7Rec& B, const SlotMaps& maps,
                  const SlotWeights& weights, bool split, std::string& msg,
                  std::span<const KeyedWeights> keyed, SplitPool* pool) {
  msg.clear();
  if (!CheckSplitArgs(A, nullptr, B, msg)) return Fail(msg, "SplitOnePass");
  ArraySink out(A);
  if (!SplitCore(out, A.Dims, OldValues{B.Dims, B.Data(), nullptr}, maps,
                 weights, keyed, split, pool, msg) ||
      !out.Finish(msg)) {
    return Fail(msg, "SplitOnePass");
  }
  return true;
}

bool SplitFromStream(ValueSink& out, const Sizes7& new_dims,
                     const Sizes7& old_dims, const ValueGiver& source,
                     const SlotMaps& maps, const SlotWeights& weights,
                     bool split, std::string& msg,
                     std::span<const KeyedWeights> keyed, SplitPool* pool) {
  msg.clear();
  if (!SplitCore(out, new_dims, OldValues{old_dims, nullptr, &source}, maps,
                 weights, keyed, split, pool, msg)) {
    return Fail(msg, "SplitFromStream");
  }
  return true;
}

}  // namespace scindor