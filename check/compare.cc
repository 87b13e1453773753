#include "check/compare.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace scindor {
namespace {

class Comparer {
 public:
  Comparer(double rel, double abs) : rel_(rel), abs_(abs) {}

  // Notes the cell when its values differ beyond the tolerances.
  void Cell(std::int64_t cell, double x, double y) {
    if (x == y) return;
    const double d = std::fabs(x - y);
    if (!(d > abs_ && d > rel_ * std::max(std::fabs(x), std::fabs(y)))) {
      return;
    }
    ++found_.differ;
    if (found_.at < 0 || d > found_.largest) {
      found_.largest = d;
      found_.at = cell;
      found_.a = x;
      found_.b = y;
    }
  }
  CellDiff Found(std::int64_t cells) const {
    CellDiff r = found_;
    r.cells = cells;
    return r;
  }

 private:
  double rel_;
  double abs_;
  CellDiff found_;
};

bool SameStrides(const CellView& a, const CellView& b) {
  for (std::size_t d = 0; d < a.dims.size(); ++d) {
    if (a.dims[d].stride != b.dims[d].stride) return false;
  }
  return true;
}

}  // namespace

CellDiff CompareCells(const CellView& a, const CellView& b, double rel,
                      double abs) {
  Comparer cmp(rel, abs);
  const std::int64_t cells = CellCount(a.dims);
  if (cells == 0) return cmp.Found(0);
  if (a.reals != nullptr && b.reals != nullptr && SameStrides(a, b) &&
      (a.dims.empty() || a.dims[0].stride == 1)) {
    // Both held in the cells' own order: one pass over the two arrays.
    for (std::int64_t i = 0; i < cells; ++i) {
      if (a.reals[i] != b.reals[i]) {
        cmp.Cell(i, static_cast<double>(a.reals[i]),
                 static_cast<double>(b.reals[i]));
      }
    }
    return cmp.Found(cells);
  }
  const std::size_t n = a.dims.size();
  std::vector<std::int32_t> pos(n, 0);
  for (std::int64_t cell = 0; cell < cells; ++cell) {
    cmp.Cell(cell, a.Value(a.Offset(pos)), b.Value(b.Offset(pos)));
    for (std::size_t d = 0; d < n; ++d) {
      if (++pos[d] < a.dims[d].size) break;
      pos[d] = 0;
    }
  }
  return cmp.Found(cells);
}

std::string NumberText(double v) {
  std::string text;
  const float f = static_cast<float>(v);
  if (static_cast<double>(f) == v) {
    AppendNumber(text, f);
  } else {
    char buf[32];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
    text.assign(buf, r.ptr);
  }
  return text;
}

}  // namespace scindor
