/*
 * Answers questions about how a job applies to headers and sets: whether a set clashes with a
 * split, whether a header is duplicated or split, and which shares serve it. The functions take
 * the filled JobTables as const and keep no state of their own. SharesFor and SharesLines return
 * pointers into those tables, so the tables must outlive the results and stay unchanged meanwhile.
 * SharesKeyDims and RowsOverNewElements then fit a shares table to the dimensions and elements it
 * is used with.
 */
#include "job/rules.h"

#include <algorithm>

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

// A conflict is a set holding both an old element and one of its own new elements. The first one
// in split order is reported, and conflict is left untouched when there is none.
bool FindSetConflict(const JobTables& job,
                     std::span<const std::string> elements,
                     SetConflict& conflict) {
  for (int u = 1; u <= job.NumSplits; ++u) {
    if (!Holds(elements, job.Tsplits[u][0])) continue;
    for (int k = 1; k <= job.NumNewElts[u]; ++k) {
      if (!Holds(elements, job.Tsplits[u][k])) continue;
      conflict = {u, k};
      return true;
    }
  }
  return false;
}

// A last non-blank character of | or @ in the long name overrides the action of the FILE line.
char HeaderAction(std::string_view long_name, char file_action) {
  while (!long_name.empty() && long_name.back() == ' ') {
    long_name.remove_suffix(1);
  }
  if (long_name.ends_with('|')) return 'D';
  if (long_name.ends_with('@')) return 'S';
  return file_action;
}

const SplitShares* SharesFor(const JobTables& job, int u,
                             std::string_view header) {
  // Lines with FOR are searched first, so one naming the header wins over the split's general
  // line.
  for (const SplitShares& s : job.ForShares) {
    if (s.split == u && s.NamesHeader(header)) return &s;
  }
  if (u >= 1 && u <= job.NumSplits && !job.Shares[u].empty()) {
    return &job.Shares[u];
  }
  return nullptr;
}

std::vector<SharesOfSplit> SharesLines(const JobTables& job) {
  std::vector<SharesOfSplit> lines;
  for (int u = 1; u <= job.NumSplits; ++u) {
    if (!job.Shares[u].empty()) lines.push_back({u, &job.Shares[u]});
  }
  for (const SplitShares& s : job.ForShares) lines.push_back({s.split, &s});
  // The two groups were gathered separately; sorting by line restores the order of the instruction
  // file.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const SharesOfSplit& a, const SharesOfSplit& b) {
                     return a.shares->line < b.shares->line;
                   });
  return lines;
}

// Repeated sets get numbered column names: dimensions REG, COM, REG become REG, COM, REG_2, so key
// sets REG_2, REG give {2, 0}. One key set without a dimension empties the whole result.
std::vector<int> SharesKeyDims(const SplitShares& shares,
                               std::span<const std::string> dim_sets) {
  // The column name of each dimension, as hartool show gives it.
  std::vector<std::string> columns;
  for (std::size_t d = 0; d < dim_sets.size(); ++d) {
    int seen = 1;
    for (std::size_t e = 0; e < d; ++e) {
      if (SameText(dim_sets[e], dim_sets[d])) ++seen;
    }
    columns.push_back(seen == 1 ? dim_sets[d]
                                : dim_sets[d] + "_" + std::to_string(seen));
  }
  std::vector<int> dims;
  for (const std::string& set : shares.key_sets) {
    int found = -1;
    for (std::size_t d = 0; d < dim_sets.size() && found < 0; ++d) {
      // The set name is tested, not the column name, because a second unnamed dimension has the
      // non-empty column "_2".
      if (!dim_sets[d].empty() && SameText(columns[d], set)) {
        found = static_cast<int>(d);
      }
    }
    if (found < 0) return {};
    dims.push_back(found);
  }
  return dims;
}

// The out argument must not be the same object as shares, since it is reset before the rows are
// read. split_keys needs an entry for each key of a row.
bool RowsOverNewElements(const JobTables& job, const SplitShares& shares,
                         const std::vector<bool>& split_keys, SplitShares& out,
                         std::string& why) {
  out = SplitShares();
  out.file = shares.file;
  out.key_sets = shares.key_sets;
  out.separator = shares.separator;
  out.headers = shares.headers;
  out.for_headers = shares.for_headers;
  out.split = shares.split;
  out.line = shares.line;
  std::vector<std::vector<std::string>> from;  // the keys each row came from
  for (const SplitShares::Row& row : shares.rows()) {
    // The elements each key stands for.
    std::vector<std::vector<std::string>> alt(row.keys.size());
    std::size_t combos = 1;
    for (std::size_t i = 0; i < row.keys.size(); ++i) {
      const int v = split_keys[i] ? FindSplit(job, row.keys[i]) : 0;
      if (v == 0) {
        alt[i].push_back(row.keys[i]);
      } else {
        for (int k = 1; k <= job.NumNewElts[v]; ++k) {
          alt[i].push_back(job.Tsplits[v][k]);
        }
      }
      combos *= alt[i].size();
    }
    // Reads c as a mixed-radix number, first key fastest: with 2 and 3 alternatives, c = 3 picks
    // index 1 of both.
    for (std::size_t c = 0; c < combos; ++c) {
      SplitShares::Row r;
      r.weights = row.weights;
      r.line = row.line;
      std::size_t rest = c;
      for (std::size_t i = 0; i < alt.size(); ++i) {
        r.keys.push_back(alt[i][rest % alt[i].size()]);
        rest /= alt[i].size();
      }
      // Copied because r is moved away before the message may need its keys.
      std::vector<std::string> keys = r.keys;
      const int earlier = out.AddRow(std::move(r));
      if (earlier < 0) {
        // Grows in step with the rows of out, so the index AddRow returns also finds the source
        // keys.
        from.push_back(row.keys);
        continue;
      }
      const bool one = keys.size() == 1;
      why = "the shares of " + job.Tsplits[shares.split][0] +
            " have two rows for " + shares.KeySetsText() +
            (one ? " element " : " elements ") + StarJoined(keys) +
            ": those of " +
            StarJoined(from[static_cast<std::size_t>(earlier)]) + " and " +
            StarJoined(row.keys);
      out = SplitShares();
      return false;
    }
  }
  return true;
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
