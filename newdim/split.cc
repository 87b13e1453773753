#include "newdim/split.h"

#include <algorithm>
#include <span>
#include <vector>

#include "env/kernels.h"
#include "env/msg.h"
#include "newdim/split_internal.h"

namespace scindor {

namespace {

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
                    const SlotMaps& maps, OldTables& tables, std::string& msg) {
  for (int k = 1; k <= 7; ++k) {
    const std::int32_t n = std::max(dims[k], 0);
    const std::span<const std::int32_t> map = maps[k];
    if (!map.empty() && map.size() < static_cast<std::size_t>(n)) {
      msg = "Mapping of slot " + std::to_string(k) + " too short";
      return false;
    }
    std::vector<std::int32_t>& t = tables[k];
    t.resize(n);
    for (std::int32_t j = 0; j < n; ++j) {
      const std::int32_t old = map.empty() ? j + 1 : map[j];
      if (old < 1 || old > old_dims[k]) {
        msg = "Old index out of range in slot " + std::to_string(k);
        return false;
      }
      t[j] = old - 1;
    }
  }
  return true;
}

// Slot k's weight of each new index (0-based), 1 where there are none.
using WeightTables = std::array<std::vector<double>, 8>;

bool BuildWeightTables(const Sizes7& dims, const SlotWeights& weights,
                       WeightTables& tables, std::string& msg) {
  for (int k = 1; k <= 7; ++k) {
    const std::int32_t n = std::max(dims[k], 0);
    const std::span<const float> w = weights[k];
    if (!w.empty() && w.size() < static_cast<std::size_t>(n) + 1) {
      msg = "Weights of slot " + std::to_string(k) + " too short";
      return false;
    }
    tables[k].resize(n);
    for (std::int32_t j = 0; j < n; ++j) {
      tables[k][j] = w.empty() ? 1.0 : static_cast<double>(w[j + 1]);
    }
  }
  return true;
}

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

// The product of slot weights over slots 1..k, formed from slot 1 in double.
struct WeightPrefix {
  std::array<double, 8> at{1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
  void Refresh(int from, const std::array<std::int32_t, 8>& j,
               const WeightTables& t) {
    for (int k = from; k <= 6; ++k) at[k] = at[k - 1] * t[k][j[k]];
  }
};

bool NonEmpty(const Sizes7& dims) { return SlabCount7(dims) > 0; }

// Checks keyed weights against an array of sizes dims: each names a slot
// and key slots within 1..7, the key slots differ from each other and from
// the slot, no slot has two, and the table holds a weight for every new
// position of the slot under every combination of key positions.  msg
// without suffix.
bool CheckKeyed(const Sizes7& dims, std::span<const KeyedWeights> keyed,
                std::string& msg) {
  std::array<bool, 8> seen{};
  for (const KeyedWeights& kw : keyed) {
    const std::string slot = "slot " + std::to_string(kw.slot);
    if (kw.slot < 1 || kw.slot > 7 || seen[kw.slot]) {
      msg = "Keyed weights of " + slot + " not expected";
      return false;
    }
    seen[kw.slot] = true;
    std::array<bool, 8> key{};
    std::int64_t combos = 1;
    for (int m : kw.key_slots) {
      if (m < 1 || m > 7 || m == kw.slot || key[m]) {
        msg = "Keyed weights of " + slot + " have a wrong key slot";
        return false;
      }
      key[m] = true;
      combos *= std::max(dims[m], 0);
    }
    if (static_cast<std::int64_t>(kw.table.size()) <
        combos * std::max(dims[kw.slot], 0)) {
      msg = "Keyed weights of " + slot + " too short";
      return false;
    }
  }
  return true;
}

// The weight of a cell of an array of sizes dims, given its 0-based
// indices j: the product of its slots' weights formed in double from slot
// 1, a keyed slot's weight taken from the row its key positions pick, and
// rounded to single.  Checked beforehand (BuildWeightTables, CheckKeyed).
float CellWeight(const Sizes7& dims, const WeightTables& wt,
                 std::span<const KeyedWeights> keyed,
                 const std::array<std::int32_t, 8>& j) {
  std::array<const KeyedWeights*, 8> by_slot{};
  for (const KeyedWeights& kw : keyed) by_slot[kw.slot] = &kw;
  double p = 1.0;
  for (int k = 1; k <= 7; ++k) {
    const KeyedWeights* kw = by_slot[k];
    if (kw == nullptr) {
      p *= wt[k][j[k]];
      continue;
    }
    std::int64_t c = 0;
    for (auto m = kw->key_slots.rbegin(); m != kw->key_slots.rend(); ++m) {
      c = c * dims[*m] + j[*m];
    }
    p *= static_cast<double>(kw->table[c * dims[k] + j[k]]);
  }
  return static_cast<float>(p);
}

// Fills out (sizes dims, slab order) with the weight of every cell, as
// CreateSimpleWeights makes it: without keyed weights a running product of
// the slots' weights; with them, CellWeight of each cell (reference, and
// where a keyed slot's row varies along the leaf), else the same product
// with slots 1..6 formed once a leaf.
void CellWeights(const Sizes7& dims, const WeightTables& wt,
                 std::span<const KeyedWeights> keyed, float* out,
                 bool reference = false) {
  const std::int32_t d7 = dims[7];
  LeafWalker walk(dims);
  if (keyed.empty()) {
    WeightPrefix prod;
    prod.Refresh(1, walk.j(), wt);
    for (;; out += d7) {
      const double p6 = prod.at[6];
      for (std::int32_t j7 = 0; j7 < d7; ++j7) {
        out[j7] = static_cast<float>(p6 * wt[7][j7]);
      }
      const int changed = walk.Next();
      if (changed == 0) return;
      prod.Refresh(changed, walk.j(), wt);
    }
  }
  std::array<const KeyedWeights*, 8> by_slot{};
  bool leafwise = !reference;
  for (const KeyedWeights& kw : keyed) {
    by_slot[kw.slot] = &kw;
    // A slot of 1..6 whose row varies along the leaf: no product per leaf.
    for (int m : kw.key_slots) leafwise = leafwise && !(m == 7 && kw.slot < 7);
  }
  // The row of keyed weights that the key positions of j pick.
  auto row = [&](const KeyedWeights& kw, const std::array<std::int32_t, 8>& j) {
    std::int64_t c = 0;
    for (auto m = kw.key_slots.rbegin(); m != kw.key_slots.rend(); ++m) {
      c = c * dims[*m] + j[*m];
    }
    return kw.table.data() + c * dims[kw.slot];
  };
  std::array<std::int32_t, 8> j{};
  for (;; out += d7) {
    j = walk.j();
    if (leafwise) {
      // The same product, slots 1..6 once for the whole leaf.
      double p6 = 1.0;
      for (int k = 1; k <= 6; ++k) {
        p6 *= by_slot[k] != nullptr
                  ? static_cast<double>(row(*by_slot[k], j)[j[k]])
                  : wt[k][j[k]];
      }
      const float* r7 = by_slot[7] != nullptr ? row(*by_slot[7], j) : nullptr;
      for (std::int32_t j7 = 0; j7 < d7; ++j7) {
        out[j7] = static_cast<float>(
            p6 * (r7 != nullptr ? static_cast<double>(r7[j7]) : wt[7][j7]));
      }
    } else {
      for (std::int32_t j7 = 0; j7 < d7; ++j7) {
        j[7] = j7;
        out[j7] = CellWeight(dims, wt, keyed, j);
      }
    }
    if (walk.Next() == 0) return;
  }
}

// A cell count as the reference's single-precision counter holds it: adding
// 1 to 2^24 in single precision gives 2^24 again, so counts stop there.
constexpr std::int64_t kCountCap = std::int64_t{1} << 24;
std::int64_t CappedProduct(std::int64_t a, std::int64_t b) {
  return std::min(a * b, kCountCap);  // a <= 2^24, b <= 2^28: no overflow
}

}  // namespace

bool CreateSimpleWeights(TMat7Rec& W, const SlotWeights& weights,
                         std::string& msg,
                         std::span<const KeyedWeights> keyed) {
  msg.clear();
  if (W.IsNil()) {
    msg = "Unexpected nil W Root";
    return Fail(msg, "CreateSimpleWeights");
  }
  if (W.Kind != ElemKind::Real) {
    msg = "W is not a Real array";
    return Fail(msg, "CreateSimpleWeights");
  }
  WeightTables wt;
  if (!BuildWeightTables(W.Dims, weights, wt, msg) ||
      !CheckKeyed(W.Dims, keyed, msg)) {
    return Fail(msg, "CreateSimpleWeights");
  }
  if (!NonEmpty(W.Dims)) return true;
  CellWeights(W.Dims, wt, keyed, W.Data(), /*reference=*/true);
  return true;
}

bool NormalizeWeights(TMat7Rec& W, const Sizes7& dims, const SlotMaps& maps,
                      std::string& msg) {
  msg.clear();
  if (W.IsNil()) {
    msg = "Unexpected nil W Root";
    return Fail(msg, "NormalizeWeights");
  }
  if (W.Kind != ElemKind::Real) {
    msg = "W is not a Real array";
    return Fail(msg, "NormalizeWeights");
  }
  // The work arrays are indexed by old cells, which must lie within dims.
  OldTables ot;
  if (!BuildOldTables(W.Dims, dims, maps, ot, msg)) {
    return Fail(msg, "NormalizeWeights");
  }
  TMat7Rec count;
  TMat7Rec sum;
  if (!AllocMat7(count, dims, msg) || !AllocMat7Dbl(sum, dims, msg)) {
    return Fail(msg, "NormalizeWeights");
  }
  if (NonEmpty(W.Dims)) {
    const std::int32_t d7 = W.Dims[7];
    const std::vector<std::int32_t>& o7 = ot[7];
    float* cnt = count.Data();
    double* sm = sum.DataDbl();
    for (int pass = 1; pass <= 2; ++pass) {
      LeafWalker walk(W.Dims);
      OldPrefix old;
      old.Refresh(1, walk.j(), ot, dims);
      float* w = W.Data();
      for (;;) {
        const std::int64_t base = old.Leaf(dims);
        if (pass == 1) {
          for (std::int32_t j7 = 0; j7 < d7; ++j7) {
            const std::int64_t o = base + o7[j7];
            cnt[o] += 1.0f;
            sm[o] += static_cast<double>(w[j7]);
          }
        } else {
          for (std::int32_t j7 = 0; j7 < d7; ++j7) {
            const std::int64_t o = base + o7[j7];
            if (cnt[o] == 1.0f) {
              w[j7] = 1.0f;
            } else if (sm[o] != 0.0) {
              w[j7] = static_cast<float>(static_cast<double>(w[j7]) / sm[o]);
            } else {
              w[j7] = static_cast<float>(static_cast<double>(w[j7]) /
                                         static_cast<double>(cnt[o]));
            }
          }
        }
        w += d7;
        const int changed = walk.Next();
        if (changed == 0) break;
        old.Refresh(changed, walk.j(), ot, dims);
      }
    }
  }
  // Freeing cannot fail; the work arrays end with this call.
  FreeMat7(count, msg);
  FreeMat7Dbl(sum, msg);
  return true;
}

namespace {

// The checks shared by SplitMat7 and SplitOnePass, in their order.
bool CheckSplitArgs(const TMat7Rec& A, const TMat7Rec* W, const TMat7Rec& B,
                    std::string& msg) {
  if (A.IsNil()) {
    msg = "Unexpected nil A Root";
  } else if (W != nullptr && W->IsNil()) {
    msg = "Unexpected nil W Root";
  } else if (B.IsNil()) {
    msg = "Unexpected nil B Root";
  } else if (W != nullptr && A.Dims != W->Dims) {
    msg = "A and W had different dimensions";
  } else if (A.Kind != ElemKind::Real || B.Kind != ElemKind::Real ||
             (W != nullptr && W->Kind != ElemKind::Real)) {
    msg = "Only Real arrays can be split";
  } else {
    return true;
  }
  return false;
}

}  // namespace

bool SplitMat7(TMat7Rec& A, const TMat7Rec& W, const TMat7Rec& B,
               const SlotMaps& maps, std::string& msg) {
  msg.clear();
  OldTables ot;
  if (!CheckSplitArgs(A, &W, B, msg) ||
      !BuildOldTables(A.Dims, B.Dims, maps, ot, msg)) {
    return Fail(msg, "SplitMat7");
  }
  if (!NonEmpty(A.Dims)) return true;
  const std::int32_t d7 = A.Dims[7];
  const std::vector<std::int32_t>& o7 = ot[7];
  LeafWalker walk(A.Dims);
  OldPrefix old;
  old.Refresh(1, walk.j(), ot, B.Dims);
  float* a = A.Data();
  const float* w = W.Data();
  const float* b = B.Data();
  for (;;) {
    const float* b_leaf = b + old.Leaf(B.Dims);
    for (std::int32_t j7 = 0; j7 < d7; ++j7) {
      a[j7] = static_cast<float>(static_cast<double>(b_leaf[o7[j7]]) *
                                 static_cast<double>(w[j7]));
    }
    a += d7;
    w += d7;
    const int changed = walk.Next();
    if (changed == 0) break;
    old.Refresh(changed, walk.j(), ot, B.Dims);
  }
  return true;
}

namespace {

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

// Fills nw (reduced new shape) with the normalised weight of each reduced
// new cell.  ot, wt and group are those of the whole arrays; keyed weights
// have their slots and key slots active.
void NormalisedTable(const Reduced& r, const OldTables& ot,
                     const WeightTables& wt,
                     std::span<const KeyedWeights> keyed,
                     const std::array<std::vector<std::int64_t>, 8>& group,
                     std::vector<float>& nw) {
  OldTables rot;
  WeightTables rwt;
  std::array<std::vector<std::int64_t>, 8> rgroup;
  for (int k = 1; k <= 7; ++k) {
    if (r.active[k]) {
      rot[k] = ot[k];
      rwt[k] = wt[k];
      rgroup[k] = group[k];
    } else {
      rot[k] = {0};
      rwt[k] = {1.0};
      rgroup[k] = {1};
    }
  }
  const std::int32_t d7 = r.new_dims[7];
  const std::vector<std::int32_t>& o7 = rot[7];
  nw.assign(static_cast<std::size_t>(SlabCount7(r.new_dims)), 0.0f);
  CellWeights(r.new_dims, rwt, keyed, nw.data());
  // A group never spans two positions of a slot whose new positions are
  // their old ones, so none spans two blocks, a block being the cells of
  // one combination of positions of the slots outside the outermost slot
  // that maps otherwise (slot 7 when none does).  Block by block, then:
  // the group sums of the block in slab order, then each weight of the
  // block over its group's sum, or count.  The sums are taken in the same
  // order as over the whole array, and only one block's are held.
  int outer = 7;
  for (int k = 6; k >= 1; --k) {
    bool same = r.new_dims[k] == r.old_dims[k];
    for (std::int32_t j = 0; same && j < r.new_dims[k]; ++j) {
      same = rot[k][j] == j;
    }
    if (!same) outer = k;
  }
  std::int64_t block_leaves = 1;
  std::int64_t block_old = r.old_dims[7];
  for (int k = outer; k <= 6; ++k) {
    block_leaves *= r.new_dims[k];
    block_old *= r.old_dims[k];
  }
  std::vector<double> sum(static_cast<std::size_t>(block_old));
  const std::int64_t leaves = SlabCount7(r.new_dims) / d7;
  LeafWalker sum_walk(r.new_dims);
  OldPrefix sum_old;
  sum_old.Refresh(1, sum_walk.j(), rot, r.old_dims);
  LeafWalker walk(r.new_dims);
  OldPrefix old;
  std::array<std::int64_t, 8> cnt{1, 1, 1, 1, 1, 1, 1, 1};
  auto refresh_count = [&](int from) {
    for (int k = from; k <= 6; ++k) {
      cnt[k] = CappedProduct(cnt[k - 1], rgroup[k][rot[k][walk.j()[k]]]);
    }
  };
  old.Refresh(1, walk.j(), rot, r.old_dims);
  refresh_count(1);
  const float* w = nw.data();
  float* out = nw.data();
  for (std::int64_t first = 0; first < leaves; first += block_leaves) {
    // The old offset of the block: the slots outside it are unmapped.
    const std::int64_t block_at = sum_old.at[outer - 1] * block_old;
    std::fill(sum.begin(), sum.end(), 0.0);
    for (std::int64_t l = 0; l < block_leaves; ++l, w += d7) {
      const std::int64_t base = sum_old.Leaf(r.old_dims) - block_at;
      for (std::int32_t j7 = 0; j7 < d7; ++j7) {
        sum[base + o7[j7]] += static_cast<double>(w[j7]);
      }
      const int changed = sum_walk.Next();
      if (changed != 0) sum_old.Refresh(changed, sum_walk.j(), rot, r.old_dims);
    }
    for (std::int64_t l = 0; l < block_leaves; ++l, out += d7) {
      const std::int64_t base = old.Leaf(r.old_dims) - block_at;
      const std::int64_t c6 = cnt[6];
      for (std::int32_t j7 = 0; j7 < d7; ++j7) {
        const std::int32_t o = o7[j7];
        const float c = static_cast<float>(CappedProduct(c6, rgroup[7][o]));
        float wi = out[j7];
        const double s = sum[base + o];
        if (c == 1.0f) {
          wi = 1.0f;
        } else if (s != 0.0) {
          wi = static_cast<float>(static_cast<double>(wi) / s);
        } else {
          wi = static_cast<float>(static_cast<double>(wi) /
                                  static_cast<double>(c));
        }
        out[j7] = wi;
      }
      const int changed = walk.Next();
      if (changed == 0) continue;
      old.Refresh(changed, walk.j(), rot, r.old_dims);
      refresh_count(changed);
    }
  }
}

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

// A stretch of slot 7 over which consecutive new positions come from
// consecutive old positions (newdim/split_internal.h).
using internal::Run;

std::vector<Run> RunsOf(const std::vector<std::int32_t>& o7) {
  std::vector<Run> runs;
  for (std::size_t j = 0; j < o7.size(); ++j) {
    if (!runs.empty()) {
      Run& last = runs.back();
      if (o7[j] == last.old_at + last.len) {
        ++last.len;
        continue;
      }
    }
    runs.push_back({static_cast<std::int32_t>(j), o7[j], 1});
  }
  return runs;
}

}  // namespace

// The reference leaf loop: each product formed in double and rounded to
// single, one value at a time.  The variants in split_fast.cc must give the
// same bits and counts (split_fast_test.cc).
std::int64_t internal::SplitLeafReference(float* a, const float* b,
                                          std::span<const Run> runs,
                                          const float* w, bool w_varies) {
  std::int64_t nnz = 0;
  for (const Run& run : runs) {
    for (std::int32_t j = 0; j < run.len; ++j) {
      const double weight = w_varies ? w[run.new_at + j] : w[0];
      const float v = static_cast<float>(b[run.old_at + j] * weight);
      a[run.new_at + j] = v;
      nnz += IsNonZero(v);
    }
  }
  return nnz;
}

namespace {

// a[j] = b[o7[j]] * w[j] (w[0] throughout when the weights do not vary)
// for one leaf, over its runs, in the leaf loop this process runs
// (env/kernels.h); returns the count of non-zero values written.
std::int64_t SplitLeaf(float* a, const float* b, std::span<const Run> runs,
                       const float* w, bool w_varies) {
  // Process-wide on purpose, like the choice it follows: every leaf of a
  // run goes through the same loop.  Made on first use.
  static const internal::SplitLeafFn leaf =
      internal::SplitKernelsOf(ProcessKernelSet()).SplitLeaf;
  return leaf(a, b, runs, w, w_varies);
}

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

// Everything a split needs besides the arrays: the old index of each new
// index per slot, and the normalised weights over the active slots.
struct LeafPlan {
  OldTables ot;
  Reduced r;
  std::vector<float> nw{1.0f};  // duplicating multiplies by 1 everywhere
};

// The checks of the one-pass split (no suffix) and, for a non-empty new
// array, its plan.
bool PlanSplit(const Sizes7& new_dims, const Sizes7& old_dims,
               const SlotMaps& maps, const SlotWeights& weights,
               std::span<const KeyedWeights> keyed, bool split, LeafPlan& plan,
               std::string& msg) {
  if (!BuildOldTables(new_dims, old_dims, maps, plan.ot, msg)) return false;
  WeightTables wt;
  if (split) {
    // The reference also indexes its work arrays by old cells within the
    // new sizes, and refuses what falls outside.
    OldTables within_new;
    if (!BuildWeightTables(new_dims, weights, wt, msg) ||
        !CheckKeyed(new_dims, keyed, msg) ||
        !BuildOldTables(new_dims, new_dims, maps, within_new, msg)) {
      return false;
    }
  }
  if (!split || !NonEmpty(new_dims)) return true;
  Reduced& r = plan.r;
  for (int k = 1; k <= 7; ++k) {
    r.active[k] = !maps[k].empty() || !weights[k].empty();
  }
  for (const KeyedWeights& kw : keyed) {
    r.active[kw.slot] = true;
    for (int m : kw.key_slots) r.active[m] = true;
  }
  for (int k = 1; k <= 7; ++k) {
    if (!r.active[k]) continue;
    r.new_dims[k] = new_dims[k];
    r.old_dims[k] = old_dims[k];
  }
  // The reference counts the cells of a group in single precision, one at
  // a time: exact up to 2^24, where adding 1 no longer changes the count.
  // The size of a group is the product of its per-slot sizes.
  std::array<std::vector<std::int64_t>, 8> group;
  for (int k = 1; k <= 7; ++k) {
    group[k].assign(std::max(old_dims[k], 0), 0);
    for (std::int32_t o : plan.ot[k]) ++group[k][o];
  }
  NormalisedTable(r, plan.ot, wt, keyed, group, plan.nw);
  return true;
}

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

}  // namespace

namespace {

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

// Leaves at least this long are walked as they are.
constexpr std::int64_t kShortLeaf = 64;
// The folded slot's tables stay small.
constexpr std::int64_t kMaxFolded = std::int64_t{1} << 16;

// Keyed weights of a folded split (slot s folded with inner positions into
// slot 7, n its new size): they keep their key combinations (the key slots
// keep their sizes and order, one place further out); the folded slot's
// rows repeat each weight inner times.
void FoldKeyed(std::span<const KeyedWeights> keyed, int s, std::int64_t inner,
               std::int64_t n, Folded& f) {
  const int shift = 7 - s;
  const std::int64_t n_new = n * inner;
  for (const KeyedWeights& kw : keyed) {
    KeyedWeights g;
    g.key_slots = kw.key_slots;
    for (int& m : g.key_slots) m += shift;
    g.slot = kw.slot == s ? 7 : kw.slot + shift;
    if (kw.slot != s) {
      g.table = kw.table;
    } else {
      const std::int64_t combos = static_cast<std::int64_t>(kw.table.size()) /
                                  std::max<std::int64_t>(n, 1);
      std::vector<float> table(static_cast<std::size_t>(combos * n_new));
      for (std::int64_t c = 0; c < combos; ++c) {
        for (std::int64_t j = 0; j < n; ++j) {
          std::fill_n(table.begin() + c * n_new + j * inner, inner,
                      kw.table[c * n + j]);
        }
      }
      g.table = std::move(table);
    }
    f.keyed.push_back(std::move(g));
  }
}

// True, with f filled, when folding applies.  Arguments that a check would
// refuse are never folded, so that refusals name the slots as given.
bool Fold(const Sizes7& new_dims, const Sizes7& old_dims, const SlotMaps& maps,
          const SlotWeights& weights, std::span<const KeyedWeights> keyed,
          bool split, Folded& f) {
  if (!NonEmpty(new_dims) || !NonEmpty(old_dims)) return false;
  // Slots that keyed weights name (as the weighted slot or as keys) are
  // never folded away, and a key slot is not folded in.
  std::array<bool, 8> named{};
  std::array<bool, 8> key{};
  for (const KeyedWeights& kw : keyed) {
    if (kw.slot >= 1 && kw.slot <= 7) named[kw.slot] = true;
    for (int m : kw.key_slots) {
      if (m >= 1 && m <= 7) named[m] = key[m] = true;
    }
  }
  int s = 7;
  std::int64_t inner = 1;
  while (s >= 1 && maps[s].empty() && weights[s].empty() && !named[s] &&
         new_dims[s] == old_dims[s]) {
    inner *= new_dims[s];
    --s;
  }
  if (s == 7 || s < 1 || inner >= kShortLeaf || key[s]) return false;
  const std::int64_t n_new = std::int64_t{new_dims[s]} * inner;
  const std::int64_t n_old = std::int64_t{old_dims[s]} * inner;
  if (n_new > kMaxFolded || n_old > kMaxFolded) return false;
  {
    std::string ignored;
    OldTables ot;
    WeightTables wt;
    if (!BuildOldTables(new_dims, old_dims, maps, ot, ignored)) return false;
    if (split && (!BuildWeightTables(new_dims, weights, wt, ignored) ||
                  !CheckKeyed(new_dims, keyed, ignored) ||
                  !BuildOldTables(new_dims, new_dims, maps, ot, ignored))) {
      return false;
    }
  }
  const int shift = 7 - s;
  for (int k = 1; k < s; ++k) {
    f.new_dims[k + shift] = new_dims[k];
    f.old_dims[k + shift] = old_dims[k];
    f.maps[k + shift] = maps[k];
    f.weights[k + shift] = weights[k];
  }
  f.new_dims[7] = static_cast<std::int32_t>(n_new);
  f.old_dims[7] = static_cast<std::int32_t>(n_old);
  if (!maps[s].empty()) {
    f.map.resize(static_cast<std::size_t>(n_new));
    for (std::int32_t j = 0; j < new_dims[s]; ++j) {
      for (std::int64_t i = 0; i < inner; ++i) {
        f.map[j * inner + i] =
            static_cast<std::int32_t>((maps[s][j] - 1) * inner + i + 1);
      }
    }
    f.maps[7] = f.map;
  }
  if (!weights[s].empty()) {
    f.w.assign(static_cast<std::size_t>(n_new) + 1, 0.0f);
    for (std::int32_t j = 0; j < new_dims[s]; ++j) {
      for (std::int64_t i = 0; i < inner; ++i) {
        f.w[1 + j * inner + i] = weights[s][j + 1];
      }
    }
    f.weights[7] = f.w;
  }
  FoldKeyed(keyed, s, inner, new_dims[s], f);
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

namespace {

// True when the old leaves of the new leaves, in slab order, never go back
// (slot 7, within a leaf, may map as it likes: the whole old leaf is held).
bool Monotone(const OldTables& ot) {
  for (int k = 1; k <= 6; ++k) {
    if (!std::is_sorted(ot[k].begin(), ot[k].end())) return false;
  }
  return true;
}

}  // namespace

bool CanSplitFromStream(const Sizes7& old_dims, const Sizes7& new_dims,
                        const SlotMaps& maps) {
  OldTables ot;
  std::string ignored;
  return BuildOldTables(new_dims, old_dims, maps, ot, ignored) && Monotone(ot);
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
            const LeafPlan& plan)
      : new_dims_(new_dims),
        old_dims_(old_dims),
        plan_(plan),
        runs_(RunsOf(plan.ot[7])),
        walk_(new_dims),
        repeats_(Repeats()),
        more_(NonEmpty(new_dims)) {
    if (more_) Refresh(1);
  }

  // True while leaves remain to be made.
  bool more() const { return more_; }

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
    const int k0 = repeats_;
    if (k0 == 0) return OldLeafAt();
    std::int64_t x = old_.at[k0];
    for (int k = k0 + 1; k <= 6; ++k) {
      x = x * old_dims_[k] + plan_.ot[k][0];
    }
    return x * old_dims_[7];
  }

  // Makes every leaf whose old leaf lies whole in [from, upto), the old
  // value at position from being base[0].
  bool MakeReady(const float* base, std::int64_t from, std::int64_t upto,
                 ValueSink& out, std::string& msg) {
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
  void Refresh(int from) {
    old_.Refresh(from, walk_.j(), plan_.ot, old_dims_);
    red_.Refresh(from, walk_.j(), plan_.r);
  }

  // The outermost slot of 1..6 whose old positions repeat, or 0.
  int Repeats() const {
    for (int k = 1; k <= 6; ++k) {
      const std::vector<std::int32_t>& t = plan_.ot[k];
      for (std::size_t j = 1; j < t.size(); ++j) {
        if (t[j] == t[j - 1]) return k;
      }
    }
    return 0;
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
    return leaves_.MakeReady(win_.data(), start_, received_, out_, msg);
  }

  // Values that lie in the giver's memory (an array, or the records of a
  // mapped file) are used where they lie: the leaf the window has begun is
  // completed from them, every leaf whose old leaf lies whole in them is
  // made from them, and only the start of the next leaf is kept.  The
  // leaves then come out as they do from rooms (Took), bit for bit.  While
  // leaves may need old values from before their own old leaf (GoesRound),
  // the values go into rooms as from any giver.
  bool TakeHeld(const float* v, std::size_t n, std::int64_t nonzero,
                std::string& msg) override {
    if (leaves_.GoesRound()) return ValueSink::TakeHeld(v, n, nonzero, msg);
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
               std::string& msg) {
  Folded f;
  const bool folded = Fold(new_dims_given, from.dims, maps_given, weights_given,
                           keyed_given, split, f);
  const Sizes7& new_dims = folded ? f.new_dims : new_dims_given;
  const Sizes7& old_dims = folded ? f.old_dims : from.dims;
  LeafPlan plan;
  if (!PlanSplit(new_dims, old_dims, folded ? f.maps : maps_given,
                 folded ? f.weights : weights_given,
                 folded ? std::span<const KeyedWeights>(f.keyed) : keyed_given,
                 split, plan, msg)) {
    return false;
  }
  LeafMaker leaves(new_dims, old_dims, plan);
  const std::int64_t old_total = SlabCount7(old_dims);
  if (from.held != nullptr) {
    return leaves.MakeReady(from.held, 0, old_total, out, msg);
  }
  if (!Monotone(plan.ot)) {
    msg = "Old values needed out of order";
    return false;
  }
  OldWindow window(leaves, old_total, out);
  return (*from.giver)(window, msg) && window.Complete(msg);
}

}  // namespace

bool SplitOnePass(TMat7Rec& A, const TMat7Rec& B, const SlotMaps& maps,
                  const SlotWeights& weights, bool split, std::string& msg,
                  std::span<const KeyedWeights> keyed) {
  msg.clear();
  if (!CheckSplitArgs(A, nullptr, B, msg)) return Fail(msg, "SplitOnePass");
  ArraySink out(A);
  if (!SplitCore(out, A.Dims, OldValues{B.Dims, B.Data(), nullptr}, maps,
                 weights, keyed, split, msg) ||
      !out.Finish(msg)) {
    return Fail(msg, "SplitOnePass");
  }
  return true;
}

bool SplitFromStream(ValueSink& out, const Sizes7& new_dims,
                     const Sizes7& old_dims, const ValueGiver& source,
                     const SlotMaps& maps, const SlotWeights& weights,
                     bool split, std::string& msg,
                     std::span<const KeyedWeights> keyed) {
  msg.clear();
  if (!SplitCore(out, new_dims, OldValues{old_dims, nullptr, &source}, maps,
                 weights, keyed, split, msg)) {
    return Fail(msg, "SplitFromStream");
  }
  return true;
}

}  // namespace scindor
