#include "hartool/heat_map.h"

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
      run = SameText((*d.elements)[p + k + 1], names[k]);
    }
    if (run) return p;
  }
  return -1;
}

}  // namespace

bool SliceOf(const CellView& view, const SplitTotals& t, HeatMap& map) {
  const std::vector<DimInfo>& dims = view.dims;
  if (dims.size() < 2 || view.reals == nullptr) return false;
  // The split dimension: the one t names, else the first that holds the
  // new elements together.
  std::size_t e = dims.size();
  std::int64_t start = -1;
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
  std::vector<std::size_t> rest;
  for (std::size_t d = 0; d < dims.size(); ++d) {
    if (d != e && d != c) rest.push_back(d);
  }
  const std::int64_t rows = static_cast<std::int64_t>(t.new_elements.size());
  const std::int64_t cols = dims[c].size;
  if (cols <= 0) return false;
  for (const std::size_t d : rest) {
    if (dims[d].size <= 0) return false;
  }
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
  double best = -1;
  while (true) {
    std::int64_t base = 0;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      base += pos[i] * dims[rest[i]].stride;
    }
    double sum = 0;
    slice_at(base, [&](std::int64_t, std::int64_t, float v) {
      if (std::isfinite(v)) sum += std::fabs(static_cast<double>(v));
    });
    if (sum > best) {
      best = sum;
      best_base = base;
      best_pos = pos;
    }
    std::size_t i = 0;
    for (; i < rest.size(); ++i) {
      if (++pos[i] < dims[rest[i]].size) break;
      pos[i] = 0;
    }
    if (i >= rest.size()) break;
  }
  map.header = view.header;
  map.old_element = t.old_element;
  map.row_set = dims[e].column;
  map.col_set = dims[c].column;
  map.rows.clear();
  for (std::int64_t r = 0; r < rows; ++r) {
    map.rows.push_back(dims[e].Label(static_cast<std::int32_t>(start + r + 1)));
  }
  map.cols.clear();
  for (std::int32_t k = 1; k <= cols; ++k) map.cols.push_back(dims[c].Label(k));
  map.values.assign(static_cast<std::size_t>(rows * cols), 0);
  slice_at(best_base, [&](std::int64_t r, std::int64_t k, float v) {
    map.values[static_cast<std::size_t>(r * cols + k)] = v;
  });
  map.fixed.clear();
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (!map.fixed.empty()) map.fixed += ", ";
    map.fixed +=
        dims[rest[i]].column + "=" + dims[rest[i]].Label(best_pos[i] + 1);
  }
  return true;
}

void HeatMapSlices::Seen(std::size_t file, const CheckedHeader& h,
                         const CellView& out) {
  if (!WantsHeatMap(h)) return;
  HeatMap map;
  map.file = file;
  if (!SliceOf(out, h.totals.front(), map)) return;
  map.header = h.name;
  maps_.push_back(std::move(map));
}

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
