/*
 * Decides how a split changes sets, real headers and string headers. Splits and their new elements
 * count from 1: Tsplits[u][0] holds the old element and the entries after it the new ones, which
 * leaves 0 free to mean no split. The functions keep no state and only read the job tables, so
 * they can be called in any order.
 */
#include "job/rules.h"

#include "env/msg.h"
#include "harfile/harfile.h"

namespace scindor {
namespace {

bool Holds(std::span<const std::string> names, std::string_view name) {
  for (const std::string& n : names) {
    if (SameText(n, name)) return true;
  }
  return false;
}

}  // namespace

bool FindSetConflict(const JobTables& job,
                     std::span<const std::string> elements,
                     SetConflict& conflict) {
  for (int u = 1; u <= job.NumSplits; ++u) {
    // New elements without their old one are no conflict; conflict stays untouched unless both are
    // found.
    if (!Holds(elements, job.Tsplits[u][0])) continue;
    for (int k = 1; k <= job.NumNewElts[u]; ++k) {
      if (!Holds(elements, job.Tsplits[u][k])) continue;
      conflict = {u, k};
      return true;
    }
  }
  return false;
}

char HeaderAction(std::string_view long_name, char file_action) {
  while (!long_name.empty() && long_name.back() == ' ') {
    long_name.remove_suffix(1);
  }
  if (long_name.ends_with('|')) return 'D';
  if (long_name.ends_with('@')) return 'S';
  return file_action;
}

std::vector<int> SharesKeyDims(const JobTables& job, int u,
                               std::span<const std::string> dim_sets) {
  const SplitShares& shares = job.Shares[u];
  std::vector<int> dims;
  for (const std::string& set : shares.key_sets) {
    int found = -1;
    // Stops at the first match: for REG, COM, REG, key set REG gives 0, not 2.
    for (std::size_t d = 0; d < dim_sets.size() && found < 0; ++d) {
      if (!dim_sets[d].empty() && SameText(dim_sets[d], set)) {
        found = static_cast<int>(d);
      }
    }
    // Discards dimensions already found, so the result has one entry per key set or none.
    if (found < 0) return {};
    dims.push_back(found);
  }
  return dims;
}

bool StringsNameElements(std::int32_t len_string) {
  return len_string <= static_cast<std::int32_t>(kElementNameLen);
}

std::vector<std::string> ExpandedString(const JobTables& job,
                                        const std::string& s) {
  const int u = FindSplit(job, s);
  if (u == 0) return {s};
  std::vector<std::string> parts;
  for (int k = 1; k <= job.NumNewElts[u]; ++k) {
    parts.push_back(job.Tsplits[u][k].substr(0, kElementNameLen));
  }
  return parts;
}

}  // namespace scindor
