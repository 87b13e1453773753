// The plan of a split: the per-slot tables, the normalised weights over the
// slots that matter (kept for later splits of the same keyed weights), the
// folding of short leaves, and the leaf loop that this process runs.
#include "newdim/split_plan.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "env/kernels.h"

namespace scindor::internal {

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

bool OldLeavesInOrder(const OldTables& tables) {
  for (int k = 1; k <= 6; ++k) {
    if (!std::is_sorted(tables[k].begin(), tables[k].end())) return false;
  }
  return true;
}

bool TakesOldInOrder(const Sizes7& old_dims, const Sizes7& new_dims,
                     const SlotMaps& maps) {
  OldTables ot;
  std::string ignored;
  return BuildOldTables(new_dims, old_dims, maps, ot, ignored) &&
         OldLeavesInOrder(ot);
}

int RepeatingSlot(const OldTables& t) {
  for (int k = 1; k <= 6; ++k) {
    for (std::size_t j = 1; j < t[k].size(); ++j) {
      if (t[k][j] == t[k][j - 1]) return k;
    }
  }
  return 0;
}

std::int64_t FirstNeeded(const OldPrefix& old, int repeats, const OldTables& t,
                         const Sizes7& old_dims) {
  if (repeats == 0) return old.Leaf(old_dims);
  std::int64_t x = old.at[repeats];
  for (int k = repeats + 1; k <= 6; ++k) x = x * old_dims[k] + t[k][0];
  return x * old_dims[7];
}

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
    const std::int32_t n = std::max(dims[kw.slot], 0);
    for (std::size_t t = 0; t < kw.positions.size(); ++t) {
      const std::int32_t p = kw.positions[t];
      if (p < 0 || p >= n || (t > 0 && p <= kw.positions[t - 1])) {
        msg = "Keyed weights of " + slot + " have a wrong position";
        return false;
      }
    }
    if (static_cast<std::int64_t>(kw.table.size()) < combos * RowWidth(kw, n)) {
      msg = "Keyed weights of " + slot + " too short";
      return false;
    }
  }
  return true;
}

std::vector<std::int32_t> Columns(const KeyedWeights& kw, std::int32_t n) {
  std::vector<std::int32_t> col(static_cast<std::size_t>(std::max(n, 0)), -1);
  if (kw.positions.empty()) {
    for (std::int32_t j = 0; j < n; ++j) col[j] = j;
  }
  for (std::size_t t = 0; t < kw.positions.size(); ++t) {
    col[kw.positions[t]] = static_cast<std::int32_t>(t);
  }
  return col;
}

namespace {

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
    // The column of position j[k] in a row, if the row has one.
    std::int64_t t = j[k];
    if (!kw->positions.empty()) {
      const auto at =
          std::find(kw->positions.begin(), kw->positions.end(), j[k]);
      t = at == kw->positions.end() ? -1 : at - kw->positions.begin();
    }
    if (t < 0) {
      p *= wt[k][j[k]];
      continue;
    }
    std::int64_t c = 0;
    for (auto m = kw->key_slots.rbegin(); m != kw->key_slots.rend(); ++m) {
      c = c * dims[*m] + j[*m];
    }
    p *= static_cast<double>(kw->table[c * RowWidth(*kw, dims[k]) + t]);
  }
  return static_cast<float>(p);
}

}  // namespace

void CellWeights(const Sizes7& dims, const WeightTables& wt,
                 std::span<const KeyedWeights> keyed, float* out,
                 bool reference) {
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
  std::array<std::vector<std::int32_t>, 8> col;  // Columns of each
  bool leafwise = !reference;
  for (const KeyedWeights& kw : keyed) {
    by_slot[kw.slot] = &kw;
    col[kw.slot] = Columns(kw, dims[kw.slot]);
    // A slot of 1..6 whose row varies along the leaf: no product per leaf.
    for (int m : kw.key_slots) leafwise = leafwise && !(m == 7 && kw.slot < 7);
  }
  // The row of keyed weights that the key positions of j pick.
  auto row = [&](const KeyedWeights& kw, const std::array<std::int32_t, 8>& j) {
    std::int64_t c = 0;
    for (auto m = kw.key_slots.rbegin(); m != kw.key_slots.rend(); ++m) {
      c = c * dims[*m] + j[*m];
    }
    return kw.table.data() + c * RowWidth(kw, dims[kw.slot]);
  };
  // Slot k's weight at position jk, the keyed row r standing in for its
  // weights where it has a column.
  auto weight = [&](int k, const float* r, std::int32_t jk) {
    if (r == nullptr || col[k][jk] < 0) return wt[k][jk];
    return static_cast<double>(r[col[k][jk]]);
  };
  std::array<std::int32_t, 8> j{};
  for (;; out += d7) {
    j = walk.j();
    if (leafwise) {
      // The same product, slots 1..6 once for the whole leaf.
      double p6 = 1.0;
      for (int k = 1; k <= 6; ++k) {
        p6 *= weight(k, by_slot[k] != nullptr ? row(*by_slot[k], j) : nullptr,
                     j[k]);
      }
      const float* r7 = by_slot[7] != nullptr ? row(*by_slot[7], j) : nullptr;
      for (std::int32_t j7 = 0; j7 < d7; ++j7) {
        out[j7] = static_cast<float>(p6 * weight(7, r7, j7));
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

namespace {

// A cell count as the reference's single-precision counter holds it: adding
// 1 to 2^24 in single precision gives 2^24 again, so counts stop there.
constexpr std::int64_t kCountCap = std::int64_t{1} << 24;
std::int64_t CappedProduct(std::int64_t a, std::int64_t b) {
  return std::min(a * b, kCountCap);  // a <= 2^24, b <= 2^28: no overflow
}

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

}  // namespace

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

namespace {

// The layout of the normalised weights of a plan (KeyedPlans::Layout).
KeyedPlans::Layout LayoutOf(const Reduced& r, const OldTables& ot,
                            const WeightTables& wt,
                            std::span<const KeyedWeights> keyed) {
  KeyedPlans::Layout l;
  std::array<int, 8> index{};
  for (int k = 1; k <= 7; ++k) {
    if (!r.active[k]) continue;
    index[k] = static_cast<int>(l.new_dims.size());
    l.new_dims.push_back(r.new_dims[k]);
    l.old_dims.push_back(r.old_dims[k]);
    l.old_at.insert(l.old_at.end(), ot[k].begin(), ot[k].end());
    for (const double w : wt[k]) {
      l.weights.push_back(std::bit_cast<std::uint64_t>(w));
    }
  }
  for (const KeyedWeights& kw : keyed) {
    KeyedPlans::Layout::Keyed g{index[kw.slot], {}, kw.table, kw.positions};
    for (const int m : kw.key_slots) g.key_slots.push_back(index[m]);
    l.keyed.push_back(std::move(g));
  }
  return l;
}

}  // namespace

std::int64_t SplitLeaf(float* a, const float* b, std::span<const Run> runs,
                       const float* w, bool w_varies) {
  // Process-wide on purpose, like the choice it follows: every leaf of a
  // run goes through the same loop.  Made on first use.
  static const SplitLeafFn leaf = SplitKernelsOf(ProcessKernelSet()).SplitLeaf;
  return leaf(a, b, runs, w, w_varies);
}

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
  const auto make = [&] {
    // The reference counts the cells of a group in single precision, one
    // at a time: exact up to 2^24, where adding 1 no longer changes the
    // count.  The size of a group is the product of its per-slot sizes.
    std::array<std::vector<std::int64_t>, 8> group;
    for (int k = 1; k <= 7; ++k) {
      group[k].assign(std::max(old_dims[k], 0), 0);
      for (std::int32_t o : plan.ot[k]) ++group[k][o];
    }
    std::vector<float> nw;
    NormalisedTable(r, plan.ot, wt, keyed, group, nw);
    return nw;
  };
  KeyedPlans* const kept = keyed.empty() ? nullptr : keyed[0].plans.get();
  plan.nw = kept != nullptr
                ? kept->Normalised(LayoutOf(r, plan.ot, wt, keyed), make)
                : SharedFloats(make());
  return true;
}

namespace {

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
  for (const KeyedWeights& kw : keyed) {
    KeyedWeights g;
    g.key_slots = kw.key_slots;
    for (int& m : g.key_slots) m += shift;
    g.slot = kw.slot == s ? 7 : kw.slot + shift;
    g.plans = kw.plans;
    if (kw.slot != s) {
      g.table = kw.table;
      g.positions = kw.positions;
    } else {
      // Position p of the slot becomes positions p * inner .. p * inner +
      // inner - 1 of the folded one, each weighing what p did.
      for (const std::int32_t p : kw.positions) {
        for (std::int64_t i = 0; i < inner; ++i) {
          g.positions.push_back(static_cast<std::int32_t>(p * inner + i));
        }
      }
      const std::int64_t m = RowWidth(kw, static_cast<std::int32_t>(n));
      const auto widen = [&] {
        const std::int64_t combos = static_cast<std::int64_t>(kw.table.size()) /
                                    std::max<std::int64_t>(m, 1);
        const std::int64_t m_new = m * inner;
        std::vector<float> table(static_cast<std::size_t>(combos * m_new));
        for (std::int64_t c = 0; c < combos; ++c) {
          for (std::int64_t t = 0; t < m; ++t) {
            std::fill_n(table.begin() + c * m_new + t * inner, inner,
                        kw.table[c * m + t]);
          }
        }
        return table;
      };
      // Kept with the plans, so that the plans of folded splits find the
      // same table again.
      g.table = kw.plans != nullptr
                    ? kw.plans->Widened(kw.table, m, inner, widen)
                    : SharedFloats(widen());
    }
    f.keyed.push_back(std::move(g));
  }
}

}  // namespace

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

bool FoldAndPlan(const Sizes7& new_dims, const Sizes7& old_dims,
                 const SlotMaps& maps, const SlotWeights& weights,
                 std::span<const KeyedWeights> keyed, bool split,
                 FoldedPlan& fp, std::string& msg) {
  if (Fold(new_dims, old_dims, maps, weights, keyed, split, fp.f)) {
    fp.new_dims = fp.f.new_dims;
    fp.old_dims = fp.f.old_dims;
    return PlanSplit(fp.new_dims, fp.old_dims, fp.f.maps, fp.f.weights,
                     fp.f.keyed, split, fp.plan, msg);
  }
  fp.new_dims = new_dims;
  fp.old_dims = old_dims;
  return PlanSplit(new_dims, old_dims, maps, weights, keyed, split, fp.plan,
                   msg);
}

}  // namespace scindor::internal

namespace scindor {

bool KeyedPlans::Layout::operator==(const Layout& o) const {
  if (new_dims != o.new_dims || old_dims != o.old_dims || old_at != o.old_at ||
      weights != o.weights || keyed.size() != o.keyed.size()) {
    return false;
  }
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    if (keyed[i].slot != o.keyed[i].slot ||
        keyed[i].key_slots != o.keyed[i].key_slots ||
        keyed[i].positions != o.keyed[i].positions ||
        !keyed[i].table.SameAs(o.keyed[i].table)) {
      return false;
    }
  }
  return true;
}

SharedFloats KeyedPlans::Normalised(
    Layout layout, const std::function<std::vector<float>()>& make) {
  const std::lock_guard<std::mutex> hold(mu_);
  for (const auto& [kept, table] : normalised_) {
    if (kept == layout) return table;
  }
  SharedFloats table(make());
  normalised_.emplace_back(std::move(layout), table);
  return table;
}

SharedFloats KeyedPlans::Widened(
    const SharedFloats& table, std::int64_t m, std::int64_t inner,
    const std::function<std::vector<float>()>& make) {
  const std::lock_guard<std::mutex> hold(mu_);
  for (const Widening& w : widened_) {
    if (w.from.SameAs(table) && w.m == m && w.inner == inner) return w.table;
  }
  widened_.push_back({table, m, inner, SharedFloats(make())});
  return widened_.back().table;
}

std::size_t KeyedPlans::size() const {
  const std::lock_guard<std::mutex> hold(mu_);
  return normalised_.size();
}

std::shared_ptr<KeyedPlans> NewKeyedPlans() {
  return std::make_shared<KeyedPlans>();
}

std::size_t PlansMade(const KeyedPlans& plans) { return plans.size(); }

}  // namespace scindor
