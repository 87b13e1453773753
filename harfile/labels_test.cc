#include "harfile/labels.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace scindor {
namespace {

// A damaged description can hold sizes whose product passes 2^63 before a
// zero comes: the counts stop at the largest int64 instead of wrapping to
// small or negative figures, and a zero still makes no cells.
TEST(HeaderDimsTest, ProductsOfSizesSaturate) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int32_t kBig = std::numeric_limits<std::int32_t>::max();
  struct Case {
    std::array<std::int32_t, 7> sizes;  // dimension 1 first
    std::array<std::int64_t, 4> want_strides;
    std::int64_t want_cells;
  };
  const std::int64_t big2 = std::int64_t{kBig} * kBig;
  const Case cases[] = {
      {{kBig, kBig, kBig, 0, 1, 1, 1}, {1, kBig, big2, kMax}, 0},
      {{kBig, kBig, kBig, 2, 1, 1, 1}, {1, kBig, big2, kMax}, kMax},
      {{kBig, 1000, 2, 3, 1, 1, 1},
       {1, kBig, kBig * std::int64_t{1000}, kBig * std::int64_t{2000}},
       kBig * std::int64_t{6000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want_cells);
    THeadRecz h;
    h.HeadType = "RE";
    h.OrigNDim = 4;
    for (int d = 1; d <= 7; ++d) h.Dims[DimSlot(d)] = c.sizes[d - 1];
    const std::vector<DimInfo> dims = HeaderDims(h);
    ASSERT_EQ(4u, dims.size());
    for (int d = 0; d < 4; ++d) EXPECT_EQ(c.want_strides[d], dims[d].stride);
    EXPECT_EQ(c.want_cells, CellCount(dims));
  }
}

// The two dimensions a table takes: those left free, size-1 dimensions
// fixed only where more than two are left, too many left reported as they
// are after that.
TEST(LayOutMatrixTest, FreeDimensionsAndFoldedOnes) {
  struct Case {
    std::vector<std::int32_t> sizes, fixed;
    std::vector<std::int32_t> want_fixed;
    std::vector<std::size_t> want_free;
  };
  const std::vector<Case> cases = {
      {{}, {}, {}, {}},
      {{5}, {0}, {0}, {0}},
      {{1, 1}, {0, 0}, {0, 0}, {0, 1}},  // two left: none folded
      {{3, 1, 4}, {0, 0, 0}, {0, 1, 0}, {0, 2}},
      {{1, 3, 1, 4}, {0, 0, 0, 0}, {1, 0, 1, 0}, {1, 3}},
      {{3, 4, 5}, {0, 2, 0}, {0, 2, 0}, {0, 2}},
      {{3, 1, 5}, {0, 0, 2}, {0, 0, 2}, {0, 1}},  // chosen first: two left
      {{3, 4, 5, 1}, {0, 0, 0, 0}, {0, 0, 0, 1}, {0, 1, 2}},  // no table
      {{2, 2}, {}, {0, 0}, {0, 1}},  // no choices given at all
  };
  for (std::size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE(n);
    const MatrixLayout l = LayOutMatrix(cases[n].sizes, cases[n].fixed);
    EXPECT_EQ(cases[n].want_fixed, l.fixed);
    EXPECT_EQ(cases[n].want_free, l.free);
    EXPECT_EQ(cases[n].want_free.size() <= 2, l.Fits());
  }
}

// Listing lines: short fields padded, long ones kept whole, trailing
// blanks gone; the same in code points for text of any characters.
TEST(ListLineTest, PaddingAndTrailingBlanks) {
  EXPECT_EQ("AB    RE  FULL  COM(2)      Prices",
            ListLine<std::string>("AB", "RE", "FULL", "COM(2)", "Prices", 10));
  EXPECT_EQ(
      "LONGER  1C  FULL  12 strings of 12",
      ListLine<std::string>("LONGER", "1C", "FULL", "12 strings of 12", "", 5));
  EXPECT_EQ("XXCD  1C  V3    1",
            ListLine<std::string>("XXCD", "1C", "V3", "1", "   ", 1));
  EXPECT_EQ(
      U"AB    RE  FULL  1   \u20ac",
      ListLine<std::u32string>(U"AB", U"RE", U"FULL", U"1", U"\u20ac", 2));
}

}  // namespace
}  // namespace scindor
