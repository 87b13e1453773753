#include "app/header_shares.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "env/msg.h"
#include "job/rules.h"
#include "setstore/setstore.h"

namespace scindor {
namespace {

// Index of name in names (0-based, the first of equal names ignoring
// case), or -1.
std::int32_t PositionIn(std::span<const std::string> names,
                        const std::string& name) {
  for (std::size_t p = 0; p < names.size(); ++p) {
    if (SameText(names[p], name)) return static_cast<std::int32_t>(p);
  }
  return -1;
}

// The element names of H's slot m, entries 1..size, as the output header
// has them: the expanded set's when slot_maps splits the slot.  Null when
// there are none.
const StringVec* KeyElements(const THeadRecz& H, const SlotMapRecs& slot_maps,
                             int m) {
  if (slot_maps[m] != nullptr) {
    return ElementsOf(slot_maps[m]->FromSet->Elements);
  }
  return H.SetElements[m].get();
}

// The size of H's slot m in the output header.
std::int32_t KeySize(const THeadRecz& H, const SlotMapRecs& slot_maps, int m) {
  return slot_maps[m] != nullptr ? slot_maps[m]->FromSet->NumElements
                                 : H.Dims[m];
}

// The element names of H's slot m in the output's position order.
// REQUIRES: names are present (KeySlotsUsable).
std::span<const std::string> NamesOf(const THeadRecz& H,
                                     const SlotMapRecs& slot_maps, int m) {
  return std::span<const std::string>(*KeyElements(H, slot_maps, m))
      .subspan(1, static_cast<std::size_t>(KeySize(H, slot_maps, m)));
}

// The number of combinations of positions of dims, and in stride the
// offset of each dimension in a combination's index (the first varying
// fastest).
std::int64_t Combinations(std::span<const std::span<const std::string>> dims,
                          std::vector<std::int64_t>& stride) {
  stride.assign(dims.size(), 1);
  std::int64_t combos = 1;
  for (std::size_t i = 0; i < dims.size(); ++i) {
    stride[i] = combos;
    combos *= static_cast<std::int64_t>(dims[i].size());
  }
  return combos;
}

// One split's shares as one header's slot uses them.
struct SlotShares {
  int u = 0;                            // the split
  const SplitShares* shares = nullptr;  // the line that serves the header
  std::vector<int> key_slots;           // one per key set of the shares
  std::vector<std::int32_t> at;  // new positions (0-based) of its elements
};

}  // namespace

void MatchRowsReference(const SplitShares& shares,
                        std::span<const std::span<const std::string>> dims,
                        RowMatch& out) {
  out = RowMatch();
  const std::vector<SplitShares::Row>& rows = shares.rows();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t i = 0; i < dims.size(); ++i) {
      if (PositionIn(dims[i], rows[r].keys[i]) < 0) {
        out.bad_row = static_cast<int>(r);
        out.bad_key = i;
        return;
      }
    }
  }
  std::vector<std::int64_t> stride;
  const std::int64_t combos = Combinations(dims, stride);
  out.row_at.assign(static_cast<std::size_t>(combos), -1);
  for (std::int64_t c = 0; c < combos; ++c) {
    for (std::size_t r = 0; r < rows.size(); ++r) {
      bool same = true;
      for (std::size_t i = 0; same && i < dims.size(); ++i) {
        const std::int64_t p = c / stride[i] % std::ssize(dims[i]);
        same = SameText(dims[i][static_cast<std::size_t>(p)], rows[r].keys[i]);
      }
      if (same) {
        out.row_at[static_cast<std::size_t>(c)] = static_cast<int>(r);
        break;
      }
    }
  }
}

void MatchRows(const SplitShares& shares,
               std::span<const std::span<const std::string>> dims,
               RowMatch& out) {
  out = RowMatch();
  // For each dimension: upper-cased name -> its first position, and the
  // first position of each position's name.  A row names the positions
  // whose first positions its keys find.
  std::vector<std::unordered_map<std::string, std::int32_t>> first(dims.size());
  std::vector<std::vector<std::int32_t>> canon(dims.size());
  bool repeats = false;
  for (std::size_t i = 0; i < dims.size(); ++i) {
    first[i].reserve(dims[i].size());
    for (std::size_t p = 0; p < dims[i].size(); ++p) {
      const auto [it, added] = first[i].try_emplace(
          UpperCase(dims[i][p]), static_cast<std::int32_t>(p));
      canon[i].push_back(it->second);
      repeats = repeats || !added;
    }
  }
  std::vector<std::int64_t> stride;
  const std::int64_t combos = Combinations(dims, stride);
  std::vector<int> row_at(static_cast<std::size_t>(combos), -1);
  const std::vector<SplitShares::Row>& rows = shares.rows();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::int64_t c = 0;
    for (std::size_t i = 0; i < dims.size(); ++i) {
      const auto it = first[i].find(UpperCase(rows[r].keys[i]));
      if (it == first[i].end()) {
        out.bad_row = static_cast<int>(r);
        out.bad_key = i;
        return;
      }
      c += it->second * stride[i];
    }
    // Rows differ ignoring case: no two land on one combination.
    row_at[static_cast<std::size_t>(c)] = static_cast<int>(r);
  }
  // A name that a dimension repeats (ignoring case) finds the row of its
  // first position wherever it stands.
  if (repeats) {
    for (std::int64_t c = 0; c < combos; ++c) {
      std::int64_t at = 0;
      for (std::size_t i = 0; i < dims.size(); ++i) {
        const std::int64_t p = c / stride[i] % std::ssize(dims[i]);
        at += canon[i][static_cast<std::size_t>(p)] * stride[i];
      }
      row_at[static_cast<std::size_t>(c)] =
          row_at[static_cast<std::size_t>(at)];
    }
  }
  out.row_at = std::move(row_at);
}

const KeyedWeights* KeyedTables::Find(const Key& key) const {
  // Names of the same sizes (checked first): a list without as many names
  // as its size is the same only as itself.
  const auto same_names = [](const Key& a, const Key& b) {
    for (std::size_t i = 0; i < a.names.size(); ++i) {
      if (a.names[i] == b.names[i]) continue;
      const auto n = static_cast<std::size_t>(a.sizes[i]);
      const auto holds = [n](const SharedStrings& v) {
        return v != nullptr && v->size() > n;
      };
      if (!holds(a.names[i]) || !holds(b.names[i]) ||
          !std::equal(a.names[i]->begin() + 1, a.names[i]->begin() + 1 + n,
                      b.names[i]->begin() + 1)) {
        return false;
      }
    }
    return true;
  };
  for (const Entry& e : entries_) {
    if (e.key.map == key.map && e.key.splits == key.splits &&
        e.key.lines == key.lines && e.key.places == key.places &&
        e.key.sizes == key.sizes && same_names(e.key, key)) {
      return &e.made;
    }
  }
  return nullptr;
}

void KeyedTables::Add(Key key, const KeyedWeights& kw) {
  KeyedWeights made;
  made.table = kw.table;
  made.positions = kw.positions;
  made.plans = kw.plans;
  entries_.push_back({std::move(key), std::move(made)});
}

namespace {

// The splits with shares that act in the slot that M expands: their old
// element is in M's old set and H has the dimension each key of the line
// that serves H names.  Notes in used that H is split along those splits.
std::vector<SlotShares> ActingShares(const JobTables& job, const THeadRecz& H,
                                     const TMapStoreRecxx& M,
                                     SharesUsed& used) {
  std::vector<SlotShares> acting;
  for (int u = 1; u <= job.NumSplits; ++u) {
    const std::int32_t old = ElementIndex(job.Tsplits[u][0], M.ToSet);
    if (old <= 0) continue;
    used.split_along.emplace(u, UpperCase(TrimRight(H.Header)));
    const SplitShares* shares = SharesFor(job, u, H.Header);
    if (shares == nullptr) continue;
    // The header's dimensions in order: the first is slot 7.
    std::array<std::string, 7> dim_sets;
    for (int d = 0; d < 7; ++d) dim_sets[d] = H.SetNames[7 - d];
    const std::vector<int> dims = SharesKeyDims(*shares, dim_sets);
    if (dims.empty()) continue;
    SlotShares s{u, shares, {}, {}};
    for (int d : dims) s.key_slots.push_back(7 - d);
    for (std::int32_t j = 0; j < M.FromSet->NumElements; ++j) {
      if ((*M.IntMapping)[j] == old) s.at.push_back(j);
    }
    acting.push_back(std::move(s));
  }
  return acting;
}

// Checks that the key slots of s can key shares along slot k: not slot k
// itself, and with element names.
bool KeySlotsUsable(const JobTables& job, const THeadRecz& H,
                    const SlotMapRecs& slot_maps, int k, const SlotShares& s,
                    std::string& msg) {
  const std::string header = "Header " + TrimRight(H.Header) + ": ";
  for (int m : s.key_slots) {
    if (m == k) {
      msg = header + "key set " + H.SetNames[m] + " of the shares of " +
            job.Tsplits[s.u][0] + " is the dimension they split";
      return false;
    }
    const StringVec* names = KeyElements(H, slot_maps, m);
    if (names == nullptr ||
        static_cast<std::int64_t>(names->size()) <= KeySize(H, slot_maps, m)) {
      msg = header + "no element names for key set " + H.SetNames[m];
      return false;
    }
  }
  return true;
}

// The rows of s's shares over its key slots as the output has them
// (RowsOverNewElements): in rows when some key slot is split, else s's
// own.  Fails, naming the header, when an element would find two rows.
bool RowsOf(const JobTables& job, const THeadRecz& H,
            const SlotMapRecs& slot_maps, const SlotShares& s,
            SplitShares& rows, const SplitShares*& use, std::string& msg) {
  std::vector<bool> split_keys;
  bool any = false;
  for (int m : s.key_slots) {
    split_keys.push_back(slot_maps[m] != nullptr);
    any = any || slot_maps[m] != nullptr;
  }
  use = s.shares;
  if (!any) return true;
  std::string why;
  if (!RowsOverNewElements(job, *s.shares, split_keys, rows, why)) {
    msg = "Header " + TrimRight(H.Header) + ": " + why;
    return false;
  }
  use = &rows;
  return true;
}

// Matches the rows of shares with s's key slots; fails when a row names an
// element that its dimension lacks.
bool KeysFit(const JobTables& job, const THeadRecz& H,
             const SlotMapRecs& slot_maps, const SlotShares& s,
             const SplitShares& shares, RowMatch& match, std::string& msg) {
  std::vector<std::span<const std::string>> dims;
  for (int m : s.key_slots) dims.push_back(NamesOf(H, slot_maps, m));
  MatchRows(shares, dims, match);
  if (match.bad_row < 0) return true;
  const SplitShares::Row& row =
      shares.rows()[static_cast<std::size_t>(match.bad_row)];
  const std::size_t i = match.bad_key;
  msg = "Header " + TrimRight(H.Header) + ": the shares of " +
        job.Tsplits[s.u][0] + " have a row for " + shares.key_sets[i] +
        " element " + row.keys[i] + ", which its dimension over " +
        H.SetNames[s.key_slots[i]] + " lacks";
  return false;
}

// Writes the weights of s into every row of table, one row for each
// combination of the positions of key_slots: those of the shares' row of
// the same key elements (match).  A row holds the weights of the slot's
// positions kw_positions, in that order.  Fails when a combination has no
// row.
bool FillRows(const JobTables& job, const THeadRecz& H,
              const SlotMapRecs& slot_maps, const SlotShares& s,
              const SplitShares& shares, const RowMatch& match,
              const std::vector<int>& key_slots,
              const std::vector<std::int32_t>& kw_positions,
              std::vector<float>& table, std::string& msg) {
  // Where each of s's key slots stands among key_slots, and its offset in
  // a combination of s's own positions.
  std::vector<std::size_t> place;
  std::vector<std::int64_t> stride;
  std::int64_t step = 1;
  for (int m : s.key_slots) {
    place.push_back(static_cast<std::size_t>(
        std::find(key_slots.begin(), key_slots.end(), m) - key_slots.begin()));
    stride.push_back(step);
    step *= KeySize(H, slot_maps, m);
  }
  // Where each of s's new positions stands in a row.
  const auto n = static_cast<std::int64_t>(kw_positions.size());
  std::vector<std::int64_t> column;
  for (const std::int32_t p : s.at) {
    column.push_back(
        std::lower_bound(kw_positions.begin(), kw_positions.end(), p) -
        kw_positions.begin());
  }
  const std::int64_t combos =
      n > 0 ? static_cast<std::int64_t>(table.size()) / n : 0;
  std::vector<std::int32_t> pos(key_slots.size());
  for (std::int64_t c = 0; c < combos; ++c) {
    std::int64_t rest = c;
    for (std::size_t i = 0; i < key_slots.size(); ++i) {
      const std::int32_t size = KeySize(H, slot_maps, key_slots[i]);
      pos[i] = static_cast<std::int32_t>(rest % size);
      rest /= size;
    }
    std::int64_t own = 0;
    for (std::size_t i = 0; i < place.size(); ++i) {
      own += pos[place[i]] * stride[i];
    }
    const int r = match.row_at[static_cast<std::size_t>(own)];
    if (r < 0) {
      std::vector<std::string> keys;
      for (std::size_t i = 0; i < place.size(); ++i) {
        keys.push_back(NamesOf(H, slot_maps, s.key_slots[i])[pos[place[i]]]);
      }
      msg = "Header " + TrimRight(H.Header) + ": the shares of " +
            job.Tsplits[s.u][0] + " have no row for " + shares.KeySetsText() +
            (keys.size() > 1 ? " elements " : " element ") + StarJoined(keys);
      return false;
    }
    const std::vector<float>& w = shares.rows()[r].weights;
    for (std::size_t t = 0; t < s.at.size() && t < w.size(); ++t) {
      table[c * n + column[t]] = w[t];
    }
  }
  return true;
}

// What the table of the acting splits of H's slot expanded by M is made
// from (KeyedTables::Key).
KeyedTables::Key KeyOf(const THeadRecz& H, const SlotMapRecs& slot_maps,
                       const TMapStoreRecxx* M,
                       const std::vector<SlotShares>& acting,
                       const std::vector<int>& key_slots) {
  KeyedTables::Key key;
  key.map = M;
  for (const SlotShares& s : acting) {
    key.splits.push_back(s.u);
    key.lines.push_back(s.shares);
    std::vector<std::size_t> place;
    for (int m : s.key_slots) {
      place.push_back(static_cast<std::size_t>(
          std::find(key_slots.begin(), key_slots.end(), m) -
          key_slots.begin()));
    }
    key.places.push_back(std::move(place));
  }
  for (int m : key_slots) {
    // The expanded set's names are copied: the key outlives no store, but
    // compares by content.
    const StringVec* names = KeyElements(H, slot_maps, m);
    key.names.push_back(slot_maps[m] == nullptr || names == nullptr
                            ? H.SetElements[m]
                            : std::make_shared<StringVec>(*names));
    key.sizes.push_back(KeySize(H, slot_maps, m));
  }
  return key;
}

}  // namespace

bool SharesOfHeader(const JobTables& job, const THeadRecz& H,
                    const SlotMapRecs& slot_maps, KeyedTables& tables,
                    std::vector<KeyedWeights>& keyed, SharesUsed& used,
                    std::string& msg) {
  keyed.clear();
  for (int k = 1; k <= 7; ++k) {
    const TMapStoreRecxx* M = slot_maps[k];
    if (M == nullptr || !M->IntMapping || !M->Weights) continue;
    const std::vector<SlotShares> acting = ActingShares(job, H, *M, used);
    if (acting.empty()) continue;
    // The table's key slots: those of every acting split, each once.
    KeyedWeights kw;
    kw.slot = k;
    for (const SlotShares& s : acting) {
      for (int m : s.key_slots) {
        if (std::find(kw.key_slots.begin(), kw.key_slots.end(), m) ==
            kw.key_slots.end()) {
          kw.key_slots.push_back(m);
        }
      }
    }
    // The checks of each acting split in turn; its rows are matched only
    // for a table not made before (the same names fit the same rows).
    KeyedTables::Key key = KeyOf(H, slot_maps, M, acting, kw.key_slots);
    const KeyedWeights* made = tables.Find(key);
    std::vector<RowMatch> matches(acting.size());
    std::vector<SplitShares> own_rows(acting.size());
    std::vector<const SplitShares*> rows(acting.size(), nullptr);
    for (std::size_t a = 0; a < acting.size(); ++a) {
      if (!KeySlotsUsable(job, H, slot_maps, k, acting[a], msg)) return false;
      if (made != nullptr) continue;
      if (!RowsOf(job, H, slot_maps, acting[a], own_rows[a], rows[a], msg) ||
          !KeysFit(job, H, slot_maps, acting[a], *rows[a], matches[a], msg)) {
        return false;
      }
    }
    if (made != nullptr) {
      kw.table = made->table;
      kw.positions = made->positions;
      kw.plans = made->plans;
    } else {
      // A row holds the weights of the new elements of the acting splits,
      // the slot's others keeping the SPLIT lines' weights; it starts as
      // the SPLIT lines' weights of those elements too.
      for (const SlotShares& s : acting) {
        kw.positions.insert(kw.positions.end(), s.at.begin(), s.at.end());
      }
      std::sort(kw.positions.begin(), kw.positions.end());
      kw.positions.erase(std::unique(kw.positions.begin(), kw.positions.end()),
                         kw.positions.end());
      const auto n = static_cast<std::int64_t>(kw.positions.size());
      std::int64_t combos = 1;
      for (int m : kw.key_slots) combos *= KeySize(H, slot_maps, m);
      std::vector<float> table(static_cast<std::size_t>(combos * n));
      for (std::int64_t c = 0; c < combos; ++c) {
        for (std::int64_t t = 0; t < n; ++t) {
          table[c * n + t] = (*M->Weights)[kw.positions[t] + 1];
        }
      }
      for (std::size_t a = 0; a < acting.size(); ++a) {
        if (!FillRows(job, H, slot_maps, acting[a], *rows[a], matches[a],
                      kw.key_slots, kw.positions, table, msg)) {
          return false;
        }
      }
      kw.table = std::move(table);
      kw.plans = NewKeyedPlans();
      tables.Add(std::move(key), kw);
    }
    for (const SlotShares& s : acting) used.lines.insert(s.shares->line);
    keyed.push_back(std::move(kw));
  }
  return true;
}

std::vector<std::string> UnusedSharesWarnings(const JobTables& job,
                                              const SharesUsed& used) {
  std::vector<std::string> lines;
  for (int u = 1; u <= job.NumSplits; ++u) {
    const SplitShares& shares = job.Shares[u];
    if (shares.empty() || used.lines.contains(shares.line)) continue;
    lines.push_back("WARNING: shares of " + job.Tsplits[u][0] +
                    " were never used: no split header has a dimension over " +
                    shares.KeySetsText());
  }
  for (const SplitShares& shares : job.ForShares) {
    const std::string& old = job.Tsplits[shares.split][0];
    const std::string at =
        "WARNING: shares of " + old + " at line " + std::to_string(shares.line);
    for (const std::string& h : shares.for_headers) {
      const std::string name = UpperCase(TrimRight(NormaliseHeaderName(h)));
      if (!used.held.contains(name)) {
        lines.push_back(at + " are for header " + h +
                        ", which no input file holds");
      } else if (!used.split_along.contains({shares.split, name})) {
        lines.push_back(at + " are for header " + h +
                        ", which is not split along a set holding " + old);
      }
    }
    if (!used.lines.contains(shares.line)) {
      lines.push_back(at +
                      " were never used: no header they are for has a "
                      "dimension over " +
                      shares.KeySetsText());
    }
  }
  return lines;
}

}  // namespace scindor
