/*
 * Cuts a slice, the new elements of a split by one other dimension, out of a header's array for a
 * heat map, taken at the place of the remaining dimensions where the absolute values add up to
 * most. PlanSlice picks the dimensions for both routes: SliceOf reads an array held in memory,
 * while SliceBuilder takes the values as a stream through Start, Add and Finish. Both go through
 * the places in the same order and keep the first of equal sums. HeatMapSlices feeds builders from
 * watched headers, gathers their maps under a lock and returns them in the order of
 * HeatMapHeaders.
 */
#include "hartool/heat_map.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "env/msg.h"
#include "harfile/describe.h"

namespace scindor {
namespace {

// Position (0-based) in d where the names run in order, any case; -1 when
// they do not.
std::int64_t RunOf(const DimInfo& d, const std::vector<std::string>& names) {
  if (!d.elements || names.empty()) return -1;
  const std::int64_t n = static_cast<std::int64_t>(names.size());
  for (std::int64_t p = 0; p + n <= d.size; ++p) {
    bool run = true;
    for (std::int64_t k = 0; run && k < n; ++k) {
      // The elements are read from index 1, so 0-based position p + k is entry p + k + 1.
      run = SameText((*d.elements)[p + k + 1], names[k]);
    }
    if (run) return p;
  }
  return -1;
}

}  // namespace

// Fills plan with the row dimension e, the column dimension c and the rest in ascending order.
// False when there are fewer than two dimensions, no run of the new elements, or an empty
// dimension among those kept; plan may already be changed by then.
bool PlanSlice(const std::vector<DimInfo>& dims, const SplitTotals& t,
               SlicePlan& plan) {
  if (dims.size() < 2) return false;
  // The split dimension: the one t names, else the first that holds the
  // new elements together.
  std::size_t e = dims.size();
  std::int64_t start = -1;
  // A t.dim past the last dimension names none, and a named one without the run is no failure
  // either: both leave start at -1 for the search below.
  if (t.dim < dims.size()) {
    start = RunOf(dims[t.dim], t.new_elements);
    if (start >= 0) e = t.dim;
  }
  for (std::size_t d = 0; start < 0 && d < dims.size(); ++d) {
    start = RunOf(dims[d], t.new_elements);
    if (start >= 0) e = d;
  }
  if (start < 0) return false;
  // The first other dimension of more than one element, else the first.
  std::size_t c = dims.size();
  for (std::size_t d = 0; d < dims.size(); ++d) {
    if (d == e) continue;
    if (c == dims.size()) c = d;
    if (dims[d].size > 1) {
      c = d;
      break;
    }
  }
  plan.e = e;
  plan.c = c;
  plan.start = start;
  plan.rows = static_cast<std::int64_t>(t.new_elements.size());
  plan.cols = dims[c].size;
  plan.rest.clear();
  for (std::size_t d = 0; d < dims.size(); ++d) {
    if (d != e && d != c) plan.rest.push_back(d);
  }
  if (plan.cols <= 0) return false;
  for (const std::size_t d : plan.rest) {
    if (dims[d].size <= 0) return false;
  }
  return true;
}

namespace {

// Everything of map but its values, for the slice at rest positions pos.
void Describe(const std::vector<DimInfo>& dims, const SlicePlan& plan,
              const std::string& old_element,
              const std::vector<std::int32_t>& pos, HeatMap& map) {
  map.old_element = old_element;
  map.row_set = dims[plan.e].column;
  map.col_set = dims[plan.c].column;
  map.rows.clear();
  for (std::int64_t r = 0; r < plan.rows; ++r) {
    map.rows.push_back(
        dims[plan.e].Label(static_cast<std::int32_t>(plan.start + r + 1)));
  }
  map.cols.clear();
  for (std::int32_t k = 1; k <= plan.cols; ++k) {
    map.cols.push_back(dims[plan.c].Label(k));
  }
  map.fixed.clear();
  for (std::size_t i = 0; i < plan.rest.size(); ++i) {
    if (!map.fixed.empty()) map.fixed += ", ";
    map.fixed +=
        dims[plan.rest[i]].column + "=" + dims[plan.rest[i]].Label(pos[i] + 1);
  }
}

}  // namespace

// Makes two passes: the first only sums the slice at each place, the second copies the winner.
// False, with map untouched, when the view has no reals or no slice can be planned.
bool SliceOf(const CellView& view, const SplitTotals& t, HeatMap& map) {
  const std::vector<DimInfo>& dims = view.dims;
  SlicePlan plan;
  if (view.reals == nullptr || !PlanSlice(dims, t, plan)) return false;
  const std::size_t e = plan.e;
  const std::size_t c = plan.c;
  const std::int64_t start = plan.start;
  const std::int64_t rows = plan.rows;
  const std::int64_t cols = plan.cols;
  const std::vector<std::size_t>& rest = plan.rest;
  auto slice_at = [&](std::int64_t base, auto each) {
    for (std::int64_t r = 0; r < rows; ++r) {
      for (std::int64_t k = 0; k < cols; ++k) {
        each(r, k,
             view.reals[base + (start + r) * dims[e].stride +
                        k * dims[c].stride]);
      }
    }
  };
  // Every place of the further dimensions, an odometer over them.
  std::vector<std::int32_t> pos(rest.size(), 0);
  std::vector<std::int32_t> best_pos = pos;
  std::int64_t best_base = 0;
  // Below any possible sum, so that a slice of zeros still beats it and the first place wins when
  // all are zero.
  double best = -1;
  while (true) {
    std::int64_t base = 0;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      base += pos[i] * dims[rest[i]].stride;
    }
    double sum = 0;
    slice_at(base, [&](std::int64_t, std::int64_t, float v) {
      // A NaN in the sum would make each comparison with best false, and an infinity would
      // outweigh all else; such cells count nothing here but are still copied into the map.
      if (std::isfinite(v)) sum += std::fabs(static_cast<double>(v));
    });
    if (sum > best) {
      best = sum;
      best_base = base;
      best_pos = pos;
    }
    // Steps the first remaining dimension fastest and carries on wrapping. With no remaining
    // dimensions the loop body runs just once.
    std::size_t i = 0;
    for (; i < rest.size(); ++i) {
      if (++pos[i] < dims[rest[i]].size) break;
      pos[i] = 0;
    }
    if (i >= rest.size()) break;
  }
  map.header = view.header;
  Describe(dims, plan, t.old_element, best_pos, map);
  map.values.assign(static_cast<std::size_t>(rows * cols), 0);
  slice_at(best_base, [&](std::int64_t r, std::int64_t k, float v) {
    map.values[static_cast<std::size_t>(r * cols + k)] = v;
  });
  return true;
}

// Must come before Add and Finish, and resets all state of an earlier header. Memory is needed for
// one block's slices and the best slice, not for the whole array.
bool SliceBuilder::Start(const std::vector<DimInfo>& dims,
                         const SplitTotals& t) {
  if (!PlanSlice(dims, t, plan_)) return false;
  dims_ = dims;
  old_element_ = t.old_element;
  // The further dimensions before the last of the slice's own two vary
  // within a block; those after it, the slowest, number the blocks.
  last_ = std::max(plan_.e, plan_.c);
  // With sizes 2, 5, 3, 4, e = 2 and c = 0, last_ is 2 and a block is 2 * 5 * 3 = 30 cells; the
  // second dimension gives 5 slices within a block and the fourth numbers 4 blocks.
  block_cells_ =
      last_ + 1 < dims.size() ? dims[last_ + 1].stride : CellCount(dims);
  inner_.clear();
  inner_mult_.clear();
  inner_count_ = 1;
  for (const std::size_t d : plan_.rest) {
    if (d > last_) break;
    inner_.push_back(d);
    inner_mult_.push_back(inner_count_);
    inner_count_ *= dims[d].size;
  }
  const std::int64_t slice = plan_.rows * plan_.cols;
  block_.assign(static_cast<std::size_t>(slice * inner_count_), 0.0f);
  best_values_.assign(static_cast<std::size_t>(slice), 0.0f);
  best_ = -1;
  best_index_ = 0;
  block_at_ = 0;
  pos_.assign(last_ + 1, 0);
  return true;
}

// Takes the values of cells first, first + 1 and so on. Calls must follow one another in cell
// order over the whole array: a block is summed once a later one begins, and block_ is not cleared
// in between, so a gap would leave old values in it.
void SliceBuilder::Add(std::int64_t first, std::span<const float> values) {
  const DimInfo& ed = dims_[plan_.e];
  const std::int64_t cycle = ed.stride * ed.size;  // cells of dims 1..e
  const std::int64_t from = plan_.start * ed.stride;
  const std::int64_t to = (plan_.start + plan_.rows) * ed.stride;
  const std::int64_t end = first + std::ssize(values);
  std::int64_t x = first;
  while (x < end) {
    const std::int64_t block = x / block_cells_;
    if (block != block_at_) {
      Close();
      block_at_ = block;
    }
    // The rows wanted recur once a cycle, at offsets from to to - 1. With stride 10, size 3, start
    // 1 and one row, cells 10 to 19 are read, and cell 20 jumps to 40.
    const std::int64_t base = x - x % cycle;
    if (x - base < from) {
      x = base + from;
      continue;
    }
    if (x - base >= to) {
      x = base + cycle + from;
      continue;
    }
    // A run of cells inside the slice's rows: positions worked out at its
    // first cell, then counted on.
    const std::int64_t run_end = std::min(end, base + to);
    for (std::size_t d = 0; d <= last_; ++d) {
      pos_[d] =
          static_cast<std::int32_t>((x / dims_[d].stride) % dims_[d].size);
    }
    for (; x < run_end; ++x) {
      std::int64_t in = 0;
      for (std::size_t i = 0; i < inner_.size(); ++i) {
        in += pos_[inner_[i]] * inner_mult_[i];
      }
      const std::int64_t r = pos_[plan_.e] - plan_.start;
      // Slices lie one after another, each row by row. With 2 rows and 2 columns, inner place 3,
      // row 1, column 0 goes to (3 * 2 + 1) * 2 + 0 = 14.
      block_[static_cast<std::size_t>((in * plan_.rows + r) * plan_.cols +
                                      pos_[plan_.c])] =
          values[static_cast<std::size_t>(x - first)];
      for (std::size_t d = 0; d <= last_; ++d) {
        if (++pos_[d] < dims_[d].size) break;
        pos_[d] = 0;
      }
    }
  }
}

// The slices of the block done: each against the largest so far, in the
// order of their places.
void SliceBuilder::Close() {
  const std::int64_t slice = plan_.rows * plan_.cols;
  for (std::int64_t in = 0; in < inner_count_; ++in) {
    const float* v = block_.data() + in * slice;
    double sum = 0;
    for (std::int64_t k = 0; k < slice; ++k) {
      if (std::isfinite(v[k])) sum += std::fabs(static_cast<double>(v[k]));
    }
    if (sum > best_) {
      best_ = sum;
      // Numbers the place with the first remaining dimension fastest: inner place 3 of 5 in block
      // 2 gives 3 + 5 * 2 = 13.
      best_index_ = in + inner_count_ * block_at_;
      std::copy(v, v + slice, best_values_.begin());
    }
  }
}

// Closes the last block, which no later cell has done. Sets all of map but its file and header,
// which are left to the caller.
void SliceBuilder::Finish(HeatMap& map) {
  Close();
  std::vector<std::int32_t> pos;
  std::int64_t rest = best_index_;
  // Undoes the numbering made in Close: with remaining sizes 5 and 4, 13 gives 13 % 5 = 3, then 2
  // % 4 = 2.
  for (const std::size_t d : plan_.rest) {
    pos.push_back(static_cast<std::int32_t>(rest % dims_[d].size));
    rest /= dims_[d].size;
  }
  Describe(dims_, plan_, old_element_, pos, map);
  map.values.assign(best_values_.begin(), best_values_.end());
}

// Carries one header's values to its own builder and hands the map over at End. It keeps a
// reference to the HeatMapSlices, which must therefore outlive it.
class HeatMapSlices::Watch final : public HeaderValuesWatch {
 public:
  Watch(HeatMapSlices& slices, std::size_t file)
      : slices_(slices), file_(file) {}
  SliceBuilder& building() { return building_; }
  void Values(std::int64_t first, std::span<const float> values) override {
    building_.Add(first, values);
  }
  void End(const CheckedHeader& h) override {
    HeatMap map;
    map.file = file_;
    building_.Finish(map);
    map.header = h.name;
    slices_.Keep(std::move(map));
  }

 private:
  HeatMapSlices& slices_;
  std::size_t file_;
  SliceBuilder building_;
};

// Returns nullptr when the header wants no heat map or no slice can be planned. Only the first of
// the header's totals decides the slice.
std::unique_ptr<HeaderValuesWatch> HeatMapSlices::Begin(
    std::size_t file, const CheckedHeader& h,
    const std::vector<DimInfo>& dims) {
  if (!WantsHeatMap(h)) return nullptr;
  auto watch = std::make_unique<Watch>(*this, file);
  if (!watch->building().Start(dims, h.totals.front())) return nullptr;
  return watch;
}

// The lock lets watches of different headers end on different threads; maps_ is thus in order of
// finishing, not of the files.
void HeatMapSlices::Keep(HeatMap map) {
  const std::lock_guard<std::mutex> lock(mutex_);
  maps_.push_back(std::move(map));
}

// Reads maps_ without the lock, so call it after the last watch has ended. A chosen header for
// which no map was kept is left out.
std::vector<HeatMap> HeatMapSlices::Chosen(const JobCheck& check) const {
  std::vector<HeatMap> chosen;
  for (const auto& [file, header] : HeatMapHeaders(check)) {
    const std::string& name = check.files[file].headers[header].name;
    for (const HeatMap& m : maps_) {
      if (m.file == file && m.header == name) {
        chosen.push_back(m);
        break;
      }
    }
  }
  return chosen;
}

}  // namespace scindor
