#include "check/weights.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "env/msg.h"
#include "job/rules.h"

namespace scindor {
namespace {

// One split's shares as they act along one expanded dimension: its key
// dimensions (one per key set) and, for each combination of their positions
// (the first key varying fastest), the index of its row.
struct Acting {
  int u = 0;
  // The rows that weigh: those of the line serving the header, or over new
  // elements where a key dimension is split (own).
  const SplitShares* shares = nullptr;
  std::shared_ptr<const SplitShares> own;
  std::vector<std::size_t> key_dims;
  std::vector<std::int64_t> key_strides;
  std::vector<int> rows;
};

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += '*';
    text += name;
  }
  return text;
}

// The element names of dimension d in its new positions: those of a new
// element of a split, or the old element kept.
std::vector<std::string> NewNames(const JobTables& job, const DimInfo& d,
                                  const DimMap& map) {
  if (!map.expanded) {
    return std::vector<std::string>(d.elements->begin() + 1,
                                    d.elements->begin() + 1 + d.size);
  }
  std::vector<std::string> names(map.origin.size());
  for (std::size_t o = 0; o + 1 < map.starts.size(); ++o) {
    for (std::int32_t j = map.starts[o]; j < map.starts[o + 1]; ++j) {
      const NewOrigin& n = map.origin[static_cast<std::size_t>(j)];
      names[static_cast<std::size_t>(j)] =
          n.u == 0 ? (*d.elements)[o + 1] : job.Tsplits[n.u][n.k];
    }
  }
  return names;
}

// The row of each combination of a's key positions (new positions); false,
// with why, for a combination that has none.
bool FindRows(const JobTables& job, const std::vector<DimInfo>& dims,
              const std::vector<DimMap>& maps, Acting& a, std::string& why) {
  const SplitShares& shares = *a.shares;
  std::vector<std::vector<std::string>> names;
  std::int64_t combos = 1;
  for (std::size_t e : a.key_dims) {
    names.push_back(NewNames(job, dims[e], maps[e]));
    a.key_strides.push_back(combos);
    combos *= std::ssize(names.back());
  }
  a.rows.assign(static_cast<std::size_t>(combos), -1);
  std::vector<std::string> keys(a.key_dims.size());
  for (std::int64_t c = 0; c < combos; ++c) {
    std::int64_t rest = c;
    for (std::size_t i = 0; i < a.key_dims.size(); ++i) {
      const std::int64_t size = std::ssize(names[i]);
      keys[i] = names[i][static_cast<std::size_t>(rest % size)];
      rest /= size;
    }
    const int r = shares.FindRow(keys);
    if (r < 0) {
      why = "the shares of " + job.Tsplits[a.u][0] + " have no row for " +
            shares.KeySetsText() +
            (keys.size() > 1 ? " elements " : " element ") + Joined(keys);
      return false;
    }
    a.rows[static_cast<std::size_t>(c)] = r;
  }
  return true;
}

}  // namespace

std::int64_t ExpectedWeights::BuildBytes(const std::vector<DimInfo>& dims,
                                         const std::vector<DimMap>& maps) {
  std::int64_t size = 1;
  std::int64_t groups = 1;
  for (std::size_t d = 0; d < maps.size(); ++d) {
    if (!maps[d].expanded) continue;
    size *= static_cast<std::int64_t>(maps[d].origin.size());
    groups *= dims[d].size;
  }
  // Per entry its weight; per group a sum and a count.
  return size * std::int64_t{sizeof(float)} +
         groups * std::int64_t{sizeof(double) + sizeof(std::int32_t)};
}

bool ExpectedWeights::Build(const JobTables& job, const std::string& header,
                            const std::vector<DimInfo>& dims,
                            const std::vector<std::string>& run_sets,
                            const std::vector<DimMap>& maps, std::string& why) {
  const std::size_t n = dims.size();
  offsets_.assign(n, {});
  weights_.clear();
  shares_lines_.clear();
  // The table runs over the expanded dimensions and the key dimensions of
  // the shares that act along them.
  std::vector<std::vector<Acting>> acting(n);
  std::vector<bool> axis(n, false);
  for (std::size_t d = 0; d < n; ++d) {
    if (!maps[d].expanded) continue;
    axis[d] = true;
    for (int u = 1; u <= job.NumSplits; ++u) {
      const SplitShares* shares = SharesFor(job, u, header);
      if (shares == nullptr) continue;
      bool here = false;
      for (const NewOrigin& o : maps[d].origin) here = here || o.u == u;
      if (!here) continue;
      Acting a;
      a.u = u;
      a.shares = shares;
      const std::vector<int> key_dims = SharesKeyDims(*shares, run_sets);
      if (key_dims.empty()) continue;
      for (int e : key_dims) a.key_dims.push_back(static_cast<std::size_t>(e));
      std::vector<bool> split_keys;
      bool any_split = false;
      for (std::size_t e : a.key_dims) {
        if (e == d) {
          why = "key set " + run_sets[e] + " of the shares of " +
                job.Tsplits[u][0] + " is the dimension they split";
          return false;
        }
        if (!dims[e].elements) {
          why = "no element names for key set " + run_sets[e];
          return false;
        }
        split_keys.push_back(maps[e].expanded);
        any_split = any_split || maps[e].expanded;
        axis[e] = true;
      }
      if (any_split) {
        auto own = std::make_shared<SplitShares>();
        if (!RowsOverNewElements(job, *shares, split_keys, *own, why)) {
          return false;
        }
        a.own = std::move(own);
        a.shares = a.own.get();
      }
      if (!FindRows(job, dims, maps, a, why)) return false;
      shares_lines_.push_back(shares->line);
      acting[d].push_back(std::move(a));
    }
  }

  std::sort(shares_lines_.begin(), shares_lines_.end());
  shares_lines_.erase(std::unique(shares_lines_.begin(), shares_lines_.end()),
                      shares_lines_.end());

  // Offsets of the table and of the groups (an old cell's new cells); the
  // first dimension varies fastest in both.
  std::vector<std::int32_t> new_size(n);
  std::vector<std::vector<std::int32_t>> old_of(n);
  std::vector<std::int64_t> group_stride(n, 0);
  std::int64_t size = 1;
  std::int64_t groups = 1;
  for (std::size_t d = 0; d < n; ++d) {
    const DimMap& m = maps[d];
    new_size[d] =
        m.expanded ? static_cast<std::int32_t>(m.origin.size()) : dims[d].size;
    offsets_[d].assign(static_cast<std::size_t>(new_size[d]), 0);
    if (!axis[d]) continue;
    for (std::int32_t j = 0; j < new_size[d]; ++j) {
      offsets_[d][static_cast<std::size_t>(j)] = j * size;
    }
    size *= new_size[d];
    group_stride[d] = groups;
    const std::int32_t old_size =
        m.expanded ? static_cast<std::int32_t>(m.starts.size()) - 1
                   : dims[d].size;
    groups *= old_size;
    old_of[d].resize(static_cast<std::size_t>(new_size[d]));
    for (std::int32_t o = 0; o < old_size; ++o) {
      const std::int32_t from = m.expanded ? m.starts[o] : o;
      const std::int32_t to = m.expanded ? m.starts[o + 1] : o + 1;
      for (std::int32_t j = from; j < to; ++j) old_of[d][j] = o;
    }
  }
  if (size == 0) return true;

  // The weight of position pos[d] of expanded dimension d.
  std::vector<std::int32_t> pos(n, 0);
  auto weight = [&](std::size_t d) -> float {
    const NewOrigin o = maps[d].origin[static_cast<std::size_t>(pos[d])];
    if (o.u == 0) return 1.0f;
    for (const Acting& a : acting[d]) {
      if (a.u != o.u) continue;
      std::int64_t c = 0;
      for (std::size_t i = 0; i < a.key_dims.size(); ++i) {
        c += pos[a.key_dims[i]] * a.key_strides[i];
      }
      const int r = a.rows[static_cast<std::size_t>(c)];
      return a.shares->rows()[static_cast<std::size_t>(r)]
          .weights[static_cast<std::size_t>(o.k - 1)];
    }
    return job.SplitWeights[o.u][o.k];
  };

  // Each entry's product (rounded to single) and group, in table order: the
  // new cells of a group come in the order of the new array.  Walked twice,
  // for the sums and counts by group and then for the weights, so that
  // neither products nor groups are held per entry.
  const auto each = [&](auto f) {
    std::fill(pos.begin(), pos.end(), 0);
    for (std::int64_t t = 0; t < size; ++t) {
      double p = 1.0;
      for (std::size_t d = n; d-- > 0;) {
        if (maps[d].expanded) p *= static_cast<double>(weight(d));
      }
      std::int64_t g = 0;
      for (std::size_t d = 0; d < n; ++d) {
        if (axis[d]) g += old_of[d][pos[d]] * group_stride[d];
      }
      f(t, static_cast<float>(p), static_cast<std::size_t>(g));
      for (std::size_t d = 0; d < n; ++d) {
        if (!axis[d]) continue;
        if (++pos[d] < new_size[d]) break;
        pos[d] = 0;
      }
    }
  };
  std::vector<double> sum(static_cast<std::size_t>(groups), 0.0);
  std::vector<std::int32_t> count(static_cast<std::size_t>(groups), 0);
  each([&](std::int64_t, float product, std::size_t g) {
    sum[g] += static_cast<double>(product);
    ++count[g];
  });
  weights_.resize(static_cast<std::size_t>(size));
  each([&](std::int64_t t, float product, std::size_t g) {
    const double p = product;
    float& w = weights_[static_cast<std::size_t>(t)];
    if (count[g] == 1) {
      w = 1.0f;
    } else if (sum[g] != 0.0) {
      w = static_cast<float>(p / sum[g]);
    } else {
      w = static_cast<float>(p / static_cast<double>(count[g]));
    }
  });
  return true;
}

}  // namespace scindor
