// A numeric header's values seen cell by cell, whatever the layout they are
// held in, and the strings of a string header: what the check and hartool's
// commands read values through.
#ifndef SCINDOR_CHECK_CELLS_H_
#define SCINDOR_CHECK_CELLS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "harfile/harfile.h"
#include "harfile/labels.h"

namespace scindor {

// A header's values seen cell by cell: the dimensions of its description
// and the values that LoadHeaderValues gave (one of the two pointers set).
// Valid while the loaded header lives.
struct CellView {
  std::string header;
  std::vector<DimInfo> dims;
  const float* reals = nullptr;
  const std::int32_t* ints = nullptr;

  // Offset in the values of the cell at 0-based positions pos.
  std::int64_t Offset(const std::vector<std::int32_t>& pos) const;
  double Value(std::int64_t offset) const {
    return reals != nullptr ? static_cast<double>(reals[offset])
                            : static_cast<double>(ints[offset]);
  }
};

// Builds the view of a numeric header: described is its description,
// loaded the same header with its values.  A string header, or values that
// do not fill its cells, fail with a message naming the header.
[[nodiscard]] bool MakeCellView(const THeadRecz& described,
                                const THeadRecz& loaded, CellView& view,
                                std::string& msg);

// One choice of a slice: fixes the dimension whose column is set (any
// case) at element (any case; a position for a dimension without element
// names), in fixed (resized to one entry per dimension, 0 where free).
// Messages begin with what ("--slice" for the command line).
[[nodiscard]] bool FixSlice(std::string_view set, std::string_view element,
                            const std::vector<DimInfo>& dims,
                            std::vector<std::int32_t>& fixed,
                            std::string_view what, std::string& msg);

// The strings of a loaded string header, trailing blanks removed.
std::vector<std::string> LoadedStrings(const THeadRecz& loaded);

// Appends the shortest decimal text that reads back as exactly v.
void AppendNumber(std::string& line, float v);
void AppendNumber(std::string& line, std::int32_t v);

}  // namespace scindor

#endif  // SCINDOR_CHECK_CELLS_H_
