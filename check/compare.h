// Cell-by-cell comparison of two headers' values, shared by diff and check:
// of two headers held whole (CompareCells, the plain form), or of two
// headers read a window at a time (CompareStreams), with the same findings.
#ifndef SCINDOR_CHECK_COMPARE_H_
#define SCINDOR_CHECK_COMPARE_H_

#include <cstdint>
#include <string>

#include "check/cells.h"
#include "harfile/value_stream.h"

namespace scindor {

// What a comparison found.  Cells are numbered as CellLabels numbers them
// (dimension 1 fastest).
struct CellDiff {
  std::int64_t cells = 0;   // cells compared
  std::int64_t differ = 0;  // cells that differ
  double largest = 0;       // largest difference of a differing cell
  std::int64_t at = -1;     // its cell, -1 when none differs
  double a = 0;             // its values
  double b = 0;
};

// Compares a and b, whose dimensions have the same sizes.  A cell differs
// when its values differ by more than abs and by more than rel times the
// larger of their magnitudes (0 and 0: any difference).
CellDiff CompareCells(const CellView& a, const CellView& b, double rel,
                      double abs);

// Cells CompareStreams reads from each header at a time, by default.
inline constexpr std::int64_t kCompareWindow = std::int64_t{1} << 20;

// Compares the whole of a and b, read from their first cell window cells
// at a time (at least 1), holding no more than a window of each: the
// findings of CompareCells for the same headers held whole, bit for bit.
// False with the streams' message when a read fails, or when a and b have
// not the same number of cells.
[[nodiscard]] bool CompareStreams(HeaderValueStream& a, HeaderValueStream& b,
                                  double rel, double abs, std::int64_t window,
                                  CellDiff& found, std::string& msg);

// Shortest text that reads back as v: as a single when v is one (values
// as held), else as a double (a difference of two values).
std::string NumberText(double v);

}  // namespace scindor

#endif  // SCINDOR_CHECK_COMPARE_H_
