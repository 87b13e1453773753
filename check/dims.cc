#include "check/dims.h"

#include <algorithm>

#include "env/msg.h"
#include "job/rules.h"

namespace scindor {
namespace {

// The elements names (0-based) become when the run expands their set, and
// the groups: each old element's new elements stand where it stood.
void ExpandNames(const JobTables& job, const std::vector<std::string>& names,
                 std::vector<std::string>& expanded, DimMap& map) {
  expanded.clear();
  map.starts.clear();
  map.origin.clear();
  // A set that holds an old element and one of its new elements is not
  // split.
  SetConflict conflict;
  const bool split = !FindSetConflict(job, names, conflict);
  for (const std::string& n : names) {
    map.starts.push_back(static_cast<std::int32_t>(expanded.size()));
    const int u = split ? FindSplit(job, n) : 0;
    if (u == 0) {
      expanded.push_back(n);
      map.origin.push_back({0, 0});
      continue;
    }
    for (int k = 1; k <= job.NumNewElts[u]; ++k) {
      expanded.push_back(job.Tsplits[u][k]);
      map.origin.push_back({u, k});
    }
  }
  map.starts.push_back(static_cast<std::int32_t>(expanded.size()));
}

// The groups of new elements names (0-based) as the SPLIT lines make them:
// a run of the new elements of one split, in the order of its line, is one
// old element; any other name is one old element.
void CollapseNames(const JobTables& job, const std::vector<std::string>& names,
                   DimMap& map) {
  map.starts.clear();
  map.origin.clear();
  std::size_t j = 0;
  while (j < names.size()) {
    map.starts.push_back(static_cast<std::int32_t>(j));
    std::size_t step = 1;
    int split = 0;
    for (int u = 1; u <= job.NumSplits; ++u) {
      const std::size_t n = static_cast<std::size_t>(job.NumNewElts[u]);
      if (j + n > names.size()) continue;
      bool run = true;
      for (std::size_t k = 0; run && k < n; ++k) {
        run = SameText(names[j + k], job.Tsplits[u][k + 1]);
      }
      if (run) {
        step = n;
        split = u;
        break;
      }
    }
    for (std::size_t k = 1; k <= step; ++k) {
      map.origin.push_back({split, split == 0 ? 0 : static_cast<int>(k)});
    }
    j += step;
  }
  map.starts.push_back(static_cast<std::int32_t>(names.size()));
}

std::vector<std::string> Names(const DimInfo& d) {
  if (!d.elements) return {};
  return std::vector<std::string>(d.elements->begin() + 1, d.elements->end());
}

}  // namespace

bool MapDimension(const JobTables& job, const DimInfo& in, const DimInfo& out,
                  DimMap& map, std::string& why) {
  const std::vector<std::string> old_names = Names(in);
  const std::vector<std::string> new_names = Names(out);
  map.origin.clear();
  if (in.size == out.size) {
    map.expanded = false;
    map.starts.resize(static_cast<std::size_t>(std::max(in.size, 0)) + 1);
    for (std::size_t o = 0; o < map.starts.size(); ++o) {
      map.starts[o] = static_cast<std::int32_t>(o);
    }
    if (in.elements && !out.elements) {
      why = in.column + " names no elements; the input's are " + in.Label(1) +
            (in.size > 1 ? " ..." : "");
      return false;
    }
    if (in.elements && out.elements) {
      for (std::size_t p = 0; p < old_names.size(); ++p) {
        if (SameText(old_names[p], new_names[p])) continue;
        why = "element " + std::to_string(p + 1) + " of " + in.column + " is " +
              new_names[p] + ", " + old_names[p] + " in the input";
        return false;
      }
    }
    return true;
  }
  map.expanded = true;
  if (in.elements) {
    std::vector<std::string> expanded;
    ExpandNames(job, old_names, expanded, map);
    if (static_cast<std::int64_t>(expanded.size()) != out.size) {
      why = in.column + " has " + std::to_string(out.size) +
            " elements; the input's " + std::to_string(in.size) +
            " with the splits in place make " + std::to_string(expanded.size());
      return false;
    }
    if (!out.elements) {
      why = in.column + " names no elements; the splits make " +
            expanded.front() + (expanded.size() > 1 ? " ..." : "");
      return false;
    }
    for (std::size_t p = 0; p < expanded.size(); ++p) {
      // A new element is written as its SPLIT line spells it; an old one
      // as the set it belongs to was first met, in any case.
      if (map.origin[p].u != 0 ? expanded[p] == new_names[p]
                               : SameText(expanded[p], new_names[p])) {
        continue;
      }
      why = "element " + std::to_string(p + 1) + " of " + in.column + " is " +
            new_names[p] + "; the splits make " + expanded[p];
      return false;
    }
    return true;
  }
  if (out.elements) {
    CollapseNames(job, new_names, map);
    if (static_cast<std::int64_t>(map.starts.size()) - 1 == in.size) {
      return true;
    }
    why = "the " + std::to_string(out.size) + " elements of " + in.column +
          " do not come from its " + std::to_string(in.size) +
          " through the SPLIT lines";
    return false;
  }
  why = in.column + " grows from " + std::to_string(in.size) + " to " +
        std::to_string(out.size) + " elements with no names to map them";
  return false;
}

}  // namespace scindor
