#include "app/header_shares.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "env/msg.h"
#include "setstore/setstore.h"

namespace scindor {
namespace {

// The slot of H's first dimension over set (ignoring case), or 0.  The
// first dimension is slot 7.
int SlotOfSet(const THeadRecz& H, const std::string& set) {
  for (int m = 7; m >= 1; --m) {
    if (!H.SetNames[m].empty() && SameText(H.SetNames[m], set)) return m;
  }
  return 0;
}

// Index of name in the element list of H's slot m (0-based), or -1.
std::int32_t PositionIn(const THeadRecz& H, int m, const std::string& name) {
  const StringVec* names = H.SetElements[m].get();
  for (std::int32_t p = 0; p < H.Dims[m]; ++p) {
    if (SameText((*names)[p + 1], name)) return p;
  }
  return -1;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& p : parts) text += (text.empty() ? "" : "*") + p;
  return text;
}

// One split's shares as one header's slot uses them.
struct SlotShares {
  int u = 0;                     // the split
  std::vector<int> key_slots;    // one per key set of the shares
  std::vector<std::int32_t> at;  // new positions (0-based) of its elements
};

}  // namespace

std::string KeySetsText(const JobTables& job, int u) {
  return Joined(job.Shares[u].key_sets);
}

bool SharesOfHeader(const JobTables& job, const THeadRecz& H,
                    const SlotMapRecs& slot_maps,
                    std::vector<KeyedWeights>& keyed, SharesUsed& used,
                    std::string& msg) {
  keyed.clear();
  const std::string header = TrimRight(H.Header);
  for (int k = 1; k <= 7; ++k) {
    const TMapStoreRecxx* M = slot_maps[k];
    if (M == nullptr || !M->IntMapping || !M->Weights) continue;
    const std::int32_t n = M->FromSet->NumElements;
    // The splits with shares that act in this slot.
    std::vector<SlotShares> acting;
    for (int u = 1; u <= job.NumSplits; ++u) {
      const SplitShares& shares = job.Shares[u];
      if (shares.empty()) continue;
      const std::int32_t old = ElementIndex(job.Tsplits[u][0], M->ToSet);
      if (old <= 0) continue;
      SlotShares s{u, {}, {}};
      for (const std::string& set : shares.key_sets) {
        const int m = SlotOfSet(H, set);
        if (m == 0) break;
        s.key_slots.push_back(m);
      }
      if (s.key_slots.size() != shares.key_sets.size()) continue;
      for (std::int32_t j = 0; j < n; ++j) {
        if ((*M->IntMapping)[j] == old) s.at.push_back(j);
      }
      acting.push_back(std::move(s));
    }
    if (acting.empty()) continue;
    // The table's key slots: those of every acting split, each once.
    KeyedWeights kw;
    kw.slot = k;
    for (const SlotShares& s : acting) {
      for (int m : s.key_slots) {
        if (slot_maps[m] != nullptr) {
          msg = "Header " + header + ": key set " + H.SetNames[m] +
                " of the shares of " + job.Tsplits[s.u][0] + " is itself split";
          return false;
        }
        if (H.SetElements[m] == nullptr ||
            static_cast<std::int64_t>(H.SetElements[m]->size()) <= H.Dims[m]) {
          msg = "Header " + header + ": no element names for key set " +
                H.SetNames[m];
          return false;
        }
        if (std::find(kw.key_slots.begin(), kw.key_slots.end(), m) ==
            kw.key_slots.end()) {
          kw.key_slots.push_back(m);
        }
      }
    }
    std::int64_t combos = 1;
    for (int m : kw.key_slots) combos *= H.Dims[m];
    // Every row starts as the SPLIT lines' weights of the slot.
    kw.table.resize(static_cast<std::size_t>(combos * n));
    for (std::int64_t c = 0; c < combos; ++c) {
      for (std::int32_t j = 0; j < n; ++j) {
        kw.table[c * n + j] = (*M->Weights)[j + 1];
      }
    }
    for (const SlotShares& s : acting) {
      const SplitShares& shares = job.Shares[s.u];
      const std::string& old = job.Tsplits[s.u][0];
      // Every row must name an element of its key dimensions.
      for (const SplitShares::Row& row : shares.rows()) {
        for (std::size_t i = 0; i < s.key_slots.size(); ++i) {
          if (PositionIn(H, s.key_slots[i], row.keys[i]) < 0) {
            msg = "Header " + header + ": the shares of " + old +
                  " have a row for " + shares.key_sets[i] + " element " +
                  row.keys[i] + ", which its dimension over " +
                  H.SetNames[s.key_slots[i]] + " lacks";
            return false;
          }
        }
      }
      // Every combination of key elements must have a row.
      std::vector<std::string> keys(s.key_slots.size());
      for (std::int64_t c = 0; c < combos; ++c) {
        std::int64_t rest = c;
        std::vector<std::int32_t> pos(kw.key_slots.size());
        for (std::size_t i = 0; i < kw.key_slots.size(); ++i) {
          pos[i] = static_cast<std::int32_t>(rest % H.Dims[kw.key_slots[i]]);
          rest /= H.Dims[kw.key_slots[i]];
        }
        for (std::size_t i = 0; i < s.key_slots.size(); ++i) {
          const std::size_t at = static_cast<std::size_t>(
              std::find(kw.key_slots.begin(), kw.key_slots.end(),
                        s.key_slots[i]) -
              kw.key_slots.begin());
          keys[i] = (*H.SetElements[s.key_slots[i]])[pos[at] + 1];
        }
        const int r = shares.FindRow(keys);
        if (r < 0) {
          msg = "Header " + header + ": the shares of " + old +
                " have no row for " + KeySetsText(job, s.u) +
                (keys.size() > 1 ? " elements " : " element ") + Joined(keys);
          return false;
        }
        const std::vector<float>& w = shares.rows()[r].weights;
        for (std::size_t t = 0; t < s.at.size() && t < w.size(); ++t) {
          kw.table[c * n + s.at[t]] = w[t];
        }
      }
      used[s.u] = true;
    }
    keyed.push_back(std::move(kw));
  }
  return true;
}

bool CheckKeySets(const JobTables& job, const TSetStore* set_store,
                  std::string& msg) {
  for (int u = 1; u <= job.NumSplits; ++u) {
    for (const std::string& set : job.Shares[u].key_sets) {
      for (std::int32_t s = 1; s <= set_store->NumSets; ++s) {
        const TSetStoreRecxx* S = set_store->Sets[s].get();
        if (S == nullptr || S->NumSplitElements <= 0) continue;
        if (!SameText(S->SetName, set)) continue;
        msg = "Key set " + set + " of the shares of " + job.Tsplits[u][0] +
              " holds split elements";
        return false;
      }
    }
  }
  return true;
}

}  // namespace scindor
