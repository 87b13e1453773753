#include "app/split.h"

#include <algorithm>
#include <vector>

#include "env/msg.h"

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

// A cell count as the reference's single-precision counter holds it: adding
// 1 to 2^24 in single precision gives 2^24 again, so counts stop there.
constexpr std::int64_t kCountCap = std::int64_t{1} << 24;
std::int64_t CappedProduct(std::int64_t a, std::int64_t b) {
  return std::min(a * b, kCountCap);  // a <= 2^24, b <= 2^28: no overflow
}

}  // namespace

bool CreateSimpleWeights(TMat7Rec& W, const SlotWeights& weights,
                         std::string& msg) {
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
  if (!BuildWeightTables(W.Dims, weights, wt, msg)) {
    return Fail(msg, "CreateSimpleWeights");
  }
  if (!NonEmpty(W.Dims)) return true;
  const std::int32_t d7 = W.Dims[7];
  const std::vector<double>& w7 = wt[7];
  LeafWalker walk(W.Dims);
  WeightPrefix prod;
  prod.Refresh(1, walk.j(), wt);
  float* out = W.Data();
  for (;;) {
    const double p6 = prod.at[6];
    for (std::int32_t j7 = 0; j7 < d7; ++j7) {
      out[j7] = static_cast<float>(p6 * w7[j7]);
    }
    out += d7;
    const int changed = walk.Next();
    if (changed == 0) break;
    prod.Refresh(changed, walk.j(), wt);
  }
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

bool SplitOnePass(TMat7Rec& A, const TMat7Rec& B, const SlotMaps& maps,
                  const SlotWeights& weights, bool split, std::string& msg) {
  msg.clear();
  OldTables ot;
  if (!CheckSplitArgs(A, nullptr, B, msg) ||
      !BuildOldTables(A.Dims, B.Dims, maps, ot, msg)) {
    return Fail(msg, "SplitOnePass");
  }
  WeightTables wt;
  if (split) {
    // The reference also indexes its work arrays by old cells within the
    // new sizes, and refuses what falls outside.
    OldTables within_new;
    if (!BuildWeightTables(A.Dims, weights, wt, msg) ||
        !BuildOldTables(A.Dims, A.Dims, maps, within_new, msg)) {
      return Fail(msg, "SplitOnePass");
    }
  }
  if (!NonEmpty(A.Dims)) return true;
  const std::int32_t d7 = A.Dims[7];
  const std::vector<std::int32_t>& o7 = ot[7];
  const float* b = B.Data();

  if (!split) {
    // Every weight is 1; the product still goes through double and back, as
    // in the reference, so that every bit (NaN payloads included) agrees.
    LeafWalker walk(A.Dims);
    OldPrefix old;
    old.Refresh(1, walk.j(), ot, B.Dims);
    float* a = A.Data();
    for (;;) {
      const float* b_leaf = b + old.Leaf(B.Dims);
      for (std::int32_t j7 = 0; j7 < d7; ++j7) {
        a[j7] = static_cast<float>(static_cast<double>(b_leaf[o7[j7]]) *
                                   static_cast<double>(1.0f));
      }
      a += d7;
      const int changed = walk.Next();
      if (changed == 0) break;
      old.Refresh(changed, walk.j(), ot, B.Dims);
    }
    return true;
  }

  // The reference counts the cells of a group in single precision, one at a
  // time: exact up to 2^24, where adding 1 no longer changes the count.  The
  // size of a group is the product of its per-slot sizes.
  std::array<std::vector<std::int64_t>, 8> group;
  for (int k = 1; k <= 7; ++k) {
    group[k].assign(std::max(B.Dims[k], 0), 0);
    for (std::int32_t o : ot[k]) ++group[k][o];
  }

  // Group sums in the reference's order (new cells in slab order) into one
  // array of the old cells' shape.
  TMat7Rec sum;
  if (!AllocMat7Dbl(sum, B.Dims, msg)) return Fail(msg, "SplitOnePass");
  double* sm = sum.DataDbl();
  const std::vector<double>& w7 = wt[7];
  {
    LeafWalker walk(A.Dims);
    OldPrefix old;
    WeightPrefix prod;
    old.Refresh(1, walk.j(), ot, B.Dims);
    prod.Refresh(1, walk.j(), wt);
    for (;;) {
      const std::int64_t base = old.Leaf(B.Dims);
      const double p6 = prod.at[6];
      for (std::int32_t j7 = 0; j7 < d7; ++j7) {
        const float wi = static_cast<float>(p6 * w7[j7]);
        sm[base + o7[j7]] += static_cast<double>(wi);
      }
      const int changed = walk.Next();
      if (changed == 0) break;
      old.Refresh(changed, walk.j(), ot, B.Dims);
      prod.Refresh(changed, walk.j(), wt);
    }
  }
  {
    LeafWalker walk(A.Dims);
    OldPrefix old;
    WeightPrefix prod;
    std::array<std::int64_t, 8> cnt{1, 1, 1, 1, 1, 1, 1, 1};
    auto refresh_count = [&](int from) {
      for (int k = from; k <= 6; ++k) {
        cnt[k] = CappedProduct(cnt[k - 1], group[k][ot[k][walk.j()[k]]]);
      }
    };
    old.Refresh(1, walk.j(), ot, B.Dims);
    prod.Refresh(1, walk.j(), wt);
    refresh_count(1);
    float* a = A.Data();
    for (;;) {
      const std::int64_t base = old.Leaf(B.Dims);
      const float* b_leaf = b + base;
      const double p6 = prod.at[6];
      const std::int64_t c6 = cnt[6];
      for (std::int32_t j7 = 0; j7 < d7; ++j7) {
        const std::int32_t o = o7[j7];
        const float c = static_cast<float>(CappedProduct(c6, group[7][o]));
        float wi = static_cast<float>(p6 * w7[j7]);
        const double s = sm[base + o];
        if (c == 1.0f) {
          wi = 1.0f;
        } else if (s != 0.0) {
          wi = static_cast<float>(static_cast<double>(wi) / s);
        } else {
          wi = static_cast<float>(static_cast<double>(wi) /
                                  static_cast<double>(c));
        }
        a[j7] = static_cast<float>(static_cast<double>(b_leaf[o]) *
                                   static_cast<double>(wi));
      }
      a += d7;
      const int changed = walk.Next();
      if (changed == 0) break;
      old.Refresh(changed, walk.j(), ot, B.Dims);
      prod.Refresh(changed, walk.j(), wt);
      refresh_count(changed);
    }
  }
  FreeMat7Dbl(sum, msg);
  return true;
}

}  // namespace scindor
