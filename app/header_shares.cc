#include "app/header_shares.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "env/msg.h"
#include "job/rules.h"
#include "setstore/setstore.h"

namespace scindor {
namespace {

// Index of name in the element list of H's slot m (0-based), or -1.
std::int32_t PositionIn(const THeadRecz& H, int m, const std::string& name) {
  const StringVec* names = H.SetElements[m].get();
  for (std::int32_t p = 0; p < H.Dims[m]; ++p) {
    if (SameText((*names)[p + 1], name)) return p;
  }
  return -1;
}

// One split's shares as one header's slot uses them.
struct SlotShares {
  int u = 0;                     // the split
  std::vector<int> key_slots;    // one per key set of the shares
  std::vector<std::int32_t> at;  // new positions (0-based) of its elements
};

}  // namespace

namespace {

// The splits with shares that act in the slot that M expands: their old
// element is in M's old set and H has a dimension over each of their key
// sets.
std::vector<SlotShares> ActingShares(const JobTables& job, const THeadRecz& H,
                                     const TMapStoreRecxx& M) {
  std::vector<SlotShares> acting;
  for (int u = 1; u <= job.NumSplits; ++u) {
    const SplitShares& shares = job.Shares[u];
    if (shares.empty()) continue;
    const std::int32_t old = ElementIndex(job.Tsplits[u][0], M.ToSet);
    if (old <= 0) continue;
    // The header's dimensions in order: the first is slot 7.
    std::array<std::string, 7> dim_sets;
    for (int d = 0; d < 7; ++d) dim_sets[d] = H.SetNames[7 - d];
    const std::vector<int> dims = SharesKeyDims(job, u, dim_sets);
    if (dims.empty()) continue;
    SlotShares s{u, {}, {}};
    for (int d : dims) s.key_slots.push_back(7 - d);
    for (std::int32_t j = 0; j < M.FromSet->NumElements; ++j) {
      if ((*M.IntMapping)[j] == old) s.at.push_back(j);
    }
    acting.push_back(std::move(s));
  }
  return acting;
}

// Checks that the key slots of s can key shares: not split themselves, with
// element names, and every row naming elements they have.
bool KeysFit(const JobTables& job, const THeadRecz& H,
             const SlotMapRecs& slot_maps, const SlotShares& s,
             std::string& msg) {
  const std::string header = "Header " + TrimRight(H.Header) + ": ";
  const SplitShares& shares = job.Shares[s.u];
  const std::string& old = job.Tsplits[s.u][0];
  for (int m : s.key_slots) {
    if (slot_maps[m] != nullptr) {
      msg = header + "key set " + H.SetNames[m] + " of the shares of " + old +
            " is itself split";
      return false;
    }
    if (H.SetElements[m] == nullptr ||
        static_cast<std::int64_t>(H.SetElements[m]->size()) <= H.Dims[m]) {
      msg = header + "no element names for key set " + H.SetNames[m];
      return false;
    }
  }
  for (const SplitShares::Row& row : shares.rows()) {
    for (std::size_t i = 0; i < s.key_slots.size(); ++i) {
      if (PositionIn(H, s.key_slots[i], row.keys[i]) < 0) {
        msg = header + "the shares of " + old + " have a row for " +
              shares.key_sets[i] + " element " + row.keys[i] +
              ", which its dimension over " + H.SetNames[s.key_slots[i]] +
              " lacks";
        return false;
      }
    }
  }
  return true;
}

// Writes the weights of s into every row of kw's table (n weights a row):
// for each combination of kw's key positions, those of the shares' row of
// the same key elements.  Fails when a combination has no row.
bool FillRows(const JobTables& job, const THeadRecz& H, const SlotShares& s,
              std::int32_t n, KeyedWeights& kw, std::string& msg) {
  const SplitShares& shares = job.Shares[s.u];
  // Where each of s's key slots stands among kw's.
  std::vector<std::size_t> place;
  for (int m : s.key_slots) {
    place.push_back(static_cast<std::size_t>(
        std::find(kw.key_slots.begin(), kw.key_slots.end(), m) -
        kw.key_slots.begin()));
  }
  const std::int64_t combos = static_cast<std::int64_t>(kw.table.size()) / n;
  std::vector<std::int32_t> pos(kw.key_slots.size());
  std::vector<std::string> keys(s.key_slots.size());
  for (std::int64_t c = 0; c < combos; ++c) {
    std::int64_t rest = c;
    for (std::size_t i = 0; i < kw.key_slots.size(); ++i) {
      const std::int32_t size = H.Dims[kw.key_slots[i]];
      pos[i] = static_cast<std::int32_t>(rest % size);
      rest /= size;
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
      keys[i] = (*H.SetElements[s.key_slots[i]])[pos[place[i]] + 1];
    }
    const int r = shares.FindRow(keys);
    if (r < 0) {
      msg = "Header " + TrimRight(H.Header) + ": the shares of " +
            job.Tsplits[s.u][0] + " have no row for " + shares.KeySetsText() +
            (keys.size() > 1 ? " elements " : " element ") + StarJoined(keys);
      return false;
    }
    const std::vector<float>& w = shares.rows()[r].weights;
    for (std::size_t t = 0; t < s.at.size() && t < w.size(); ++t) {
      kw.table[c * n + s.at[t]] = w[t];
    }
  }
  return true;
}

}  // namespace

bool SharesOfHeader(const JobTables& job, const THeadRecz& H,
                    const SlotMapRecs& slot_maps,
                    std::vector<KeyedWeights>& keyed, SharesUsed& used,
                    std::string& msg) {
  keyed.clear();
  for (int k = 1; k <= 7; ++k) {
    const TMapStoreRecxx* M = slot_maps[k];
    if (M == nullptr || !M->IntMapping || !M->Weights) continue;
    const std::vector<SlotShares> acting = ActingShares(job, H, *M);
    if (acting.empty()) continue;
    // The table's key slots: those of every acting split, each once.
    KeyedWeights kw;
    kw.slot = k;
    for (const SlotShares& s : acting) {
      if (!KeysFit(job, H, slot_maps, s, msg)) return false;
      for (int m : s.key_slots) {
        if (std::find(kw.key_slots.begin(), kw.key_slots.end(), m) ==
            kw.key_slots.end()) {
          kw.key_slots.push_back(m);
        }
      }
    }
    // Every row starts as the SPLIT lines' weights of the slot.
    const std::int32_t n = M->FromSet->NumElements;
    std::int64_t combos = 1;
    for (int m : kw.key_slots) combos *= H.Dims[m];
    kw.table.resize(static_cast<std::size_t>(combos * n));
    for (std::int64_t c = 0; c < combos; ++c) {
      std::copy_n(M->Weights->begin() + 1, n, kw.table.begin() + c * n);
    }
    for (const SlotShares& s : acting) {
      if (!FillRows(job, H, s, n, kw, msg)) return false;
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
