#include "check/groups.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "check/compare.h"
#include "harfile/labels.h"

namespace scindor {
namespace {

std::string Gap(double g) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2g", g);
  return buf;
}

// Deviations are shown to three digits: those that pass lie up to the
// bound, 5.96e-08.
std::string Deviation(double d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3g", d);
  return buf;
}

// A share as shown: as a single, unless that hides how it differs from
// the expected one.
std::string ShareText(double share, float expected) {
  const float f = static_cast<float>(share);
  return NumberText(f != expected ? static_cast<double>(f) : share);
}

void SetMismatch(CheckedHeader& h, std::string detail) {
  h.verdict = Verdict::kMismatch;
  h.detail = std::move(detail);
}

}  // namespace

void AddSplitTotals(const std::vector<DimInfo>& in_dims,
                    const std::vector<DimInfo>& out_dims,
                    const std::vector<DimMap>& maps,
                    const std::vector<std::vector<double>>* old_totals,
                    const std::vector<std::vector<double>>* new_totals,
                    std::vector<SplitTotals>& totals) {
  for (std::size_t d = 0; d < maps.size(); ++d) {
    const DimMap& m = maps[d];
    if (!m.expanded) continue;
    for (std::size_t o = 0; o + 1 < m.starts.size(); ++o) {
      if (m.origin[static_cast<std::size_t>(m.starts[o])].u == 0) continue;
      SplitTotals t;
      t.dim = d;
      t.old_element = in_dims[d].Label(static_cast<std::int32_t>(o) + 1);
      if (old_totals != nullptr) t.old_total = (*old_totals)[d][o];
      for (std::int32_t j = m.starts[o]; j < m.starts[o + 1]; ++j) {
        t.new_elements.push_back(out_dims[d].Label(j + 1));
        t.new_totals.push_back(new_totals != nullptr ? (*new_totals)[d][j]
                                                     : 0.0);
      }
      totals.push_back(std::move(t));
    }
  }
}

double RelativeDeviation(double found, double expected) {
  if (found == expected) return 0;
  if (std::isnan(found) && std::isnan(expected)) return 0;
  const double gap = std::fabs(found - expected);
  if (!std::isfinite(gap)) return std::numeric_limits<double>::infinity();
  return gap / std::max(std::fabs(expected), double{FLT_MIN});
}

GroupCheck::GroupCheck(const std::vector<DimInfo>& in_dims,
                       const std::vector<DimInfo>& out_dims,
                       const std::vector<DimMap>& maps, CellSource<float>& in,
                       CellSource<float>& out)
    : in_dims_(in_dims), out_dims_(out_dims), maps_(maps), in_(in), out_(out) {
  RowOf(in_dims, maps, row_dim_, inner_);
  in_row_ = inner_ * in_dims[row_dim_].size;
  out_row_ = inner_ * out_dims[row_dim_].size;
}

void GroupCheck::RowOf(const std::vector<DimInfo>& in_dims,
                       const std::vector<DimMap>& maps, std::size_t& row_dim,
                       std::int64_t& inner) {
  // A row is the block of the dimensions up to the first expanded one: the
  // dimensions before it are the same in old and new, so the new cells of a
  // row lie in one stretch of the new array for each new row of its group,
  // and the work goes with the number of new cells, not with the number of
  // rows.
  const std::size_t n = maps.size();
  std::size_t e = 0;
  while (e + 1 < n && !maps[e].expanded) ++e;
  inner = 1;
  for (std::size_t d = 0; d < e; ++d) inner *= in_dims[d].size;
  // The sums of a row are kept: a row too long for that is cut back to the
  // first dimension alone.
  if (inner * in_dims[e].size > kMaxRow) {
    e = 0;
    inner = 1;
  }
  row_dim = e;
}

std::int64_t GroupCheck::HeldBytes(const std::vector<DimInfo>& in_dims,
                                   const std::vector<DimInfo>& out_dims,
                                   const std::vector<DimMap>& maps) {
  if (maps.empty()) return 0;
  std::size_t e = 0;
  std::int64_t inner = 1;
  RowOf(in_dims, maps, e, inner);
  const std::int64_t in_row = inner * in_dims[e].size;
  const std::int64_t out_row = inner * out_dims[e].size;
  // A split's sums and magnitudes of a row, and a row of each side.
  return in_row * std::int64_t{2 * sizeof(double)} +
         (in_row + out_row) * std::int64_t{sizeof(float)};
}

// For each row of old cells (old_row is the offset of its first cell, and
// old_pos holds the positions of the dimensions after the row's):
// start(old_row, old_pos), then row(old_row, new_row, new_pos) for each new
// row of its group (new_row: the offset of the first new cell of the row's
// dimensions, at new positions new_pos), then end(old_row).  Real arrays
// are held dimension 1 fastest, so offsets are cell numbers too.  Before
// each old row the sources are told that nothing before it, and nothing
// before the first new row of its group, is asked for again.
template <typename Start, typename Row, typename End>
void GroupCheck::WalkRows(Start start, Row row, End end) {
  const std::size_t n = in_dims_.size();
  const std::size_t first = row_dim_ + 1;  // the first outer dimension
  std::vector<std::int32_t> old_pos(n, 0);
  std::vector<std::int32_t> new_pos(n, 0);
  while (true) {
    std::int64_t old_row = 0;
    std::int64_t first_new = 0;
    for (std::size_t d = first; d < n; ++d) {
      old_row += old_pos[d] * in_dims_[d].stride;
      new_pos[d] = maps_[d].starts[old_pos[d]];
      first_new += new_pos[d] * out_dims_[d].stride;
    }
    in_.Release(old_row);
    out_.Release(first_new);
    start(old_row, old_pos);
    // The new rows of this old row: an odometer over the group of each
    // outer dimension.
    while (true) {
      std::int64_t new_row = 0;
      for (std::size_t d = first; d < n; ++d) {
        new_row += new_pos[d] * out_dims_[d].stride;
      }
      row(old_row, new_row, new_pos);
      std::size_t d = first;
      for (; d < n; ++d) {
        if (++new_pos[d] < maps_[d].starts[old_pos[d] + 1]) break;
        new_pos[d] = maps_[d].starts[old_pos[d]];
      }
      if (d >= n) break;
    }
    end(old_row);
    std::size_t d = first;
    for (; d < n; ++d) {
      if (++old_pos[d] < in_dims_[d].size) break;
      old_pos[d] = 0;
    }
    if (d >= n) break;
  }
}

void GroupCheck::Duplicated(CheckedHeader& h) {
  std::int64_t bad = 0;
  std::int64_t cells = 0;
  double most = 0;
  std::int64_t first_old = -1;
  std::int64_t first_new = -1;
  double found = 0;
  double old = 0;
  const std::vector<std::int32_t>& starts = maps_[row_dim_].starts;
  WalkRows([](std::int64_t, const std::vector<std::int32_t>&) {},
           [&](std::int64_t old_row, std::int64_t new_row,
               const std::vector<std::int32_t>&) {
             const float* old_row_values = in_.Cells(old_row, in_row_);
             const float* new_row_values = out_.Cells(new_row, out_row_);
             for (std::size_t o = 0; o + 1 < starts.size(); ++o) {
               const float* old_values = old_row_values + o * inner_;
               for (std::int32_t j = starts[o]; j < starts[o + 1]; ++j) {
                 const float* v = new_row_values + j * inner_;
                 cells += inner_;
                 for (std::int64_t p = 0; p < inner_; ++p) {
                   if (v[p] == old_values[p]) continue;
                   const double dev = RelativeDeviation(v[p], old_values[p]);
                   if (dev == 0) continue;
                   most = std::max(most, dev);
                   if (bad++ > 0) continue;
                   first_old =
                       old_row + static_cast<std::int64_t>(o) * inner_ + p;
                   first_new = new_row + j * inner_ + p;
                   found = v[p];
                   old = old_values[p];
                 }
               }
             }
           },
           [](std::int64_t) {});
  h.max_deviation = most;
  if (bad == 0) {
    h.verdict = Verdict::kDuplicated;
    return;
  }
  SetMismatch(h, std::to_string(bad) + " of " + std::to_string(cells) +
                     " new cells differ from their old cell, first of " +
                     CellLabels(in_dims_, first_old) + ": " +
                     NumberText(found) + ", old value " + NumberText(old));
  h.mismatch = {CellLabels(out_dims_, first_new), old, found, 1, found / old};
}

void GroupCheck::Split(const ExpectedWeights& weights, CheckedHeader& h) {
  // The weights' offsets of the cells of a row, and of the row's dimension.
  const std::size_t e = row_dim_;
  std::vector<std::int64_t> inner_offset(static_cast<std::size_t>(inner_), 0);
  for (std::int64_t p = 0; p < inner_; ++p) {
    std::int64_t rest = p;
    for (std::size_t d = 0; d < e; ++d) {
      const std::int32_t size = in_dims_[d].size;
      inner_offset[p] +=
          weights.Offset(d, static_cast<std::int32_t>(rest % size));
      rest /= size;
    }
  }
  const std::vector<std::int64_t>& row_offset = weights.Offsets(e);
  const std::size_t n = maps_.size();

  // The sums of each element of each expanded dimension.
  std::vector<std::vector<double>> old_totals(n);
  std::vector<std::vector<double>> new_totals(n);
  for (std::size_t d = 0; d < n; ++d) {
    if (!maps_[d].expanded) continue;
    old_totals[d].assign(static_cast<std::size_t>(in_dims_[d].size), 0.0);
    new_totals[d].assign(static_cast<std::size_t>(out_dims_[d].size), 0.0);
  }

  // New values against old value x weight.
  std::int64_t bad_values = 0;
  std::int64_t new_cells = 0;
  double most = 0;   // the largest deviation so far
  double limit = 0;  // cells within it need no closer look
  std::int64_t worst_new = -1;
  double worst_found = 0;
  double worst_old = 0;
  float worst_weight = 0;
  auto note = [&](std::int64_t cell, float found, float old, float weight,
                  double expected) {
    double dev = RelativeDeviation(found, expected);
    // A product beyond the range of singles is rounded to infinity.
    if (std::isinf(found) && static_cast<float>(expected) == found) dev = 0;
    if (dev > kSplitBound) ++bad_values;
    if (dev > most || worst_new < 0) {
      most = dev;
      worst_new = cell;
      worst_found = found;
      worst_old = old;
      worst_weight = weight;
    }
    limit = std::min(most, kSplitBound);
  };

  // Each old value against the total of its new values (the gap).
  std::int64_t bad_groups = 0;
  std::int64_t old_cells = 0;
  double largest = 0;     // largest relative gap of any old cell
  double worst_bad = -1;  // largest relative gap of a failing one
  std::int64_t worst = -1;
  double worst_sum = 0;
  double worst_sum_old = 0;
  const std::vector<std::int32_t>& starts = maps_[e].starts;
  const std::size_t groups = starts.size() - 1;
  const std::size_t row = groups * static_cast<std::size_t>(inner_);
  std::vector<double> sum(row);
  std::vector<double> magnitude(row);
  std::int64_t new_rows = 0;
  WalkRows(
      [&](std::int64_t old_row, const std::vector<std::int32_t>& old_pos) {
        std::fill(sum.begin(), sum.end(), 0.0);
        std::fill(magnitude.begin(), magnitude.end(), 0.0);
        new_rows = 0;
        double total = 0;
        const float* old_row_values = in_.Cells(old_row, in_row_);
        for (std::size_t o = 0; o < groups; ++o) {
          const float* old_values = old_row_values + o * inner_;
          double part = 0;
          for (std::int64_t p = 0; p < inner_; ++p) part += old_values[p];
          if (maps_[e].expanded) old_totals[e][o] += part;
          total += part;
        }
        for (std::size_t d = e + 1; d < n; ++d) {
          if (maps_[d].expanded) old_totals[d][old_pos[d]] += total;
        }
      },
      [&](std::int64_t old_row, std::int64_t new_row,
          const std::vector<std::int32_t>& new_pos) {
        ++new_rows;
        std::int64_t outer_offset = 0;
        for (std::size_t d = e + 1; d < n; ++d) {
          outer_offset += weights.Offset(d, new_pos[d]);
        }
        double total = 0;
        const float* old_row_values = in_.Cells(old_row, in_row_);
        const float* new_row_values = out_.Cells(new_row, out_row_);
        for (std::size_t o = 0; o < groups; ++o) {
          double* s = sum.data() + o * inner_;
          double* m = magnitude.data() + o * inner_;
          const float* old_values = old_row_values + o * inner_;
          for (std::int32_t j = starts[o]; j < starts[o + 1]; ++j) {
            const std::int64_t at = new_row + j * inner_;
            const float* v = new_row_values + j * inner_;
            const std::int64_t t = outer_offset + row_offset[j];
            double part = 0;
            for (std::int64_t p = 0; p < inner_; ++p) {
              const double found = v[p];
              s[p] += found;
              m[p] += std::fabs(found);
              part += found;
              const float w = weights.Weight(t + inner_offset[p]);
              const double expected =
                  static_cast<double>(old_values[p]) * static_cast<double>(w);
              const double gap = std::fabs(found - expected);
              if (gap <=
                  limit * std::max(std::fabs(expected), double{FLT_MIN})) {
                continue;
              }
              note(at + p, v[p], old_values[p], w, expected);
            }
            new_cells += inner_;
            if (maps_[e].expanded) new_totals[e][j] += part;
            total += part;
          }
        }
        for (std::size_t d = e + 1; d < n; ++d) {
          if (maps_[d].expanded) new_totals[d][new_pos[d]] += total;
        }
      },
      [&](std::int64_t old_row) {
        // Locals, so that the loop keeps them in registers; the gap is
        // divided only when it may be the largest.
        const float* old_values = in_.Cells(old_row, in_row_);
        double most_gap = largest;
        std::int64_t failed = 0;
        for (std::size_t o = 0; o < groups; ++o) {
          const double tiny = static_cast<double>(starts[o + 1] - starts[o]) *
                              new_rows * double{FLT_TRUE_MIN};
          for (std::size_t k = o * inner_; k < (o + 1) * inner_; ++k) {
            const double old_value = old_values[k];
            const double gap = std::fabs(sum[k] - old_value);
            const double scale = std::max(std::fabs(old_value), magnitude[k]);
            if (gap > most_gap * scale) most_gap = gap / scale;
            if (gap <= kSplitTolerance * magnitude[k] + tiny) continue;
            ++failed;
            const double rel = gap / scale;
            if (rel > worst_bad) {
              worst_bad = rel;
              worst = old_row + static_cast<std::int64_t>(k);
              worst_sum = sum[k];
              worst_sum_old = old_value;
            }
          }
        }
        largest = most_gap;
        bad_groups += failed;
        old_cells += static_cast<std::int64_t>(row);
      });

  h.max_deviation = most;
  AddSplitTotals(in_dims_, out_dims_, maps_, &old_totals, &new_totals,
                 h.totals);
  if (bad_values > 0) {
    std::string where = " at " + CellLabels(out_dims_, worst_new) + ": ";
    if (worst_old == 0) {
      where += "new value " + NumberText(worst_found) +
               " from old value 0, which must stay 0";
    } else {
      where += "found share " +
               ShareText(worst_found / worst_old, worst_weight) +
               ", expected " + NumberText(worst_weight) + " (old value " +
               NumberText(worst_old) + ", new value " +
               NumberText(worst_found) + ")";
    }
    SetMismatch(h, std::to_string(bad_values) + " of " +
                       std::to_string(new_cells) +
                       " new values are not old value x weight; largest "
                       "relative deviation " +
                       Deviation(most) + where);
    h.mismatch = {CellLabels(out_dims_, worst_new), worst_old, worst_found,
                  worst_weight, worst_found / worst_old};
    return;
  }
  if (bad_groups > 0) {
    SetMismatch(h, std::to_string(bad_groups) + " of " +
                       std::to_string(old_cells) +
                       " old cells are not the total of their new cells; "
                       "largest relative gap " +
                       Gap(worst_bad) + " at " + CellLabels(in_dims_, worst) +
                       ": new cells add up to " + NumberText(worst_sum) +
                       ", old value " + NumberText(worst_sum_old));
    h.mismatch = {CellLabels(in_dims_, worst), worst_sum_old, worst_sum, 1,
                  worst_sum / worst_sum_old};
    return;
  }
  h.verdict = Verdict::kSplit;
  h.detail = "largest relative gap " + Gap(largest) +
             ", largest relative deviation from old x weight " +
             Deviation(most);
}

}  // namespace scindor
