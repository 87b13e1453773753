#include "harfile/labels.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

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

}  // namespace
}  // namespace scindor
