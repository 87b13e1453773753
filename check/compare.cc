/*
 * Finds the cells in which two headers differ, the largest difference and where it is. Both
 * comparisons pass unequal pairs to a Comparer, which alone applies the tolerances and keeps the
 * findings, so the whole and the windowed forms agree. They must pass cells in ascending order,
 * because the first of equally large differences is the one kept. Shortcuts for values held as
 * singles only skip pairs that are equal anyway.
 */
#include "check/compare.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "env/msg.h"

namespace scindor {
namespace {

class Comparer {
 public:
  Comparer(double rel, double abs) : rel_(rel), abs_(abs) {}

  // Notes the cell when its values differ beyond the tolerances.
  void Cell(std::int64_t cell, double x, double y) {
    if (x == y) return;
    const double d = std::fabs(x - y);
    // Both tolerances must be exceeded: with rel and abs 0.1, 10 against 10.5 differs by 0.5,
    // above abs but not above 0.1 * 10.5 = 1.05, so it is not counted.
    if (!(d > abs_ && d > rel_ * std::max(std::fabs(x), std::fabs(y)))) {
      return;
    }
    ++found_.differ;
    // Strictly greater, so a later tie does not replace the cell already kept.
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

// Values compared byte for byte at a time before they are compared one by
// one.
constexpr std::size_t kStretch = 256;

// One window of a stream's values, as singles or integers.
class Window {
 public:
  explicit Window(HeaderValueStream& s) : s_(s) {}

  // Takes the stream's next n values; the buffer is sized to n first because its size is what
  // tells the stream how many to give.
  bool Read(std::size_t n, std::string& msg) {
    if (s_.integers()) {
      ints_.resize(n);
      return s_.Read(ints_, msg);
    }
    reals_.resize(n);
    return s_.Read(reals_, msg);
  }
  // Null for integers, which sends CompareStreams to Value instead. The pointer holds only until
  // the next Read, which may move the buffer.
  const float* reals() const { return s_.integers() ? nullptr : reals_.data(); }
  double Value(std::size_t i) const {
    return s_.integers() ? static_cast<double>(ints_[i])
                         : static_cast<double>(reals_[i]);
  }

 private:
  HeaderValueStream& s_;
  std::vector<float> reals_;
  std::vector<std::int32_t> ints_;
};

// Expects b to have as many dimensions as a.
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
  // Counts like an odometer, dimension 1 fastest: with sizes 2 and 3 it goes (0,0), (1,0), then
  // wraps and carries to (0,1). Offset turns the position into each view's own place, so the two
  // may be laid out differently.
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

// Sets found only on success; after a failure it still holds what the caller had in it.
bool CompareStreams(HeaderValueStream& a, HeaderValueStream& b, double rel,
                    double abs, std::int64_t window, CellDiff& found,
                    std::string& msg) {
  msg.clear();
  const std::int64_t cells = a.size();
  if (b.size() != cells) {
    msg = std::to_string(cells) + " cells compared with " +
          std::to_string(b.size());
    return Fail(msg, "CompareStreams");
  }
  // Rewinding lets the same streams be compared again, whatever was read from them before.
  if (!a.Rewind(msg) || !b.Rewind(msg)) return false;
  // A window of 0 would read nothing and the loop would never advance.
  window = std::max<std::int64_t>(window, 1);
  Comparer cmp(rel, abs);
  Window wa(a);
  Window wb(b);
  for (std::int64_t at = 0; at < cells;) {
    // The last window may be short: 20000 cells by 7000 are read as 7000, 7000 and 6000.
    const auto n = static_cast<std::size_t>(std::min(window, cells - at));
    if (!wa.Read(n, msg) || !wb.Read(n, msg)) return false;
    const float* ra = wa.reals();
    const float* rb = wb.reals();
    if (ra != nullptr && rb != nullptr) {
      // Stretches stored alike hold equal values: only the others are
      // looked at value by value.
      for (std::size_t from = 0; from < n; from += kStretch) {
        const std::size_t to = std::min(n, from + kStretch);
        if (std::memcmp(ra + from, rb + from, (to - from) * sizeof(float)) ==
            0) {
          continue;
        }
        for (std::size_t i = from; i < to; ++i) {
          // Still needed after the byte test: 0 and -0 differ in their bytes but are equal values.
          if (ra[i] != rb[i]) {
            cmp.Cell(at + static_cast<std::int64_t>(i),
                     static_cast<double>(ra[i]), static_cast<double>(rb[i]));
          }
        }
      }
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        // Reached when either side holds integers; as doubles, 32-bit integers and singles are
        // both exact.
        cmp.Cell(at + static_cast<std::int64_t>(i), wa.Value(i), wb.Value(i));
      }
    }
    at += static_cast<std::int64_t>(n);
  }
  found = cmp.Found(cells);
  return true;
}

std::string NumberText(double v) {
  std::string text;
  const float f = static_cast<float>(v);
  // 0.5 survives the trip through a single and is written as one; the double 0.1 does not and
  // takes the other branch.
  if (static_cast<double>(f) == v) {
    AppendNumber(text, f);
  } else {
    char buf[32];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
    // to_chars writes no terminating null, so the end comes from r.ptr.
    text.assign(buf, r.ptr);
  }
  return text;
}

}  // namespace scindor
