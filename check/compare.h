// Cell-by-cell comparison of two headers' values, shared by diff and check.
#ifndef SCINDOR_CHECK_COMPARE_H_
#define SCINDOR_CHECK_COMPARE_H_

#include <cstdint>
#include <string>

#include "check/cells.h"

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

// Shortest text that reads back as v: as a single when v is one (values
// as held), else as a double (a difference of two values).
std::string NumberText(double v);

}  // namespace scindor

#endif  // SCINDOR_CHECK_COMPARE_H_
