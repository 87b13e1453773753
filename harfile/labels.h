// The dimensions of a header as hartool and the Python module show them: each
// dimension's set name, size and element names, the text that describes a
// header's shape, and where each cell's value lies.
#ifndef SCINDOR_HARFILE_LABELS_H_
#define SCINDOR_HARFILE_LABELS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "harfile/harfile.h"

namespace scindor {

// One dimension of a real or integer header.
struct DimInfo {
  std::string set;  // set name; "" when the header names none
  std::int32_t size = 0;
  SharedStrings elements;   // entries 1..size, or null: no names
  std::string column;       // column name in CSV (see HeaderDims)
  std::int64_t stride = 0;  // distance between neighbouring values

  // Element name at position pos (1-based), or the position itself when
  // the dimension has no element names.
  std::string Label(std::int32_t pos) const;
};

// The dimensions of a real or integer header, dimension 1 first; none for a
// string header (or a real header of one value).  Column names are the set
// names, "Dim<d>" where there is none, and a set met again gets "_2", "_3",
// ... after its name.  Strides are those of the values as held (HeadMat or
// IntMat), so that they serve a header whose values are loaded.
std::vector<DimInfo> HeaderDims(const THeadRecz& h);

// The column names of dimensions whose sets are set_names ("" where a
// dimension names none), as HeaderDims names them.
std::vector<std::string> ColumnNames(const std::vector<std::string>& set_names);
// ShapeText of a numeric header of sizes whose sets are set_names, and of a
// string header of count strings of length.
std::string ShapeText(const std::vector<std::int32_t>& sizes,
                      const std::vector<std::string>& set_names);
std::string StringsText(std::int32_t count, std::int32_t length);
// Number of cells of dims (1 for none); the largest int64 when the product
// would overflow (as strides do).
std::int64_t CellCount(const std::vector<DimInfo>& dims);

// The shape of a header for a listing: "COM(12)*REG(3)" when it names sets
// (a dimension without one shows its size alone), "10x3" when it names
// none, "12 strings of 12" ("1 string of 70") for strings, "1" for one value.
std::string ShapeText(const THeadRecz& h);

// One line of a header listing: name, type, storage, shape (padded to
// shape_width) and long name, two blanks apart, trailing blanks removed.
// Widths count characters of Text: bytes of file text, or code points of
// text that may hold any character (std::u32string).
template <class Text>
Text ListLine(const Text& name, const Text& type, const Text& storage,
              const Text& shape, const Text& long_name,
              std::size_t shape_width) {
  const Text gap(2, ' ');
  auto padded = [](const Text& s, std::size_t width) {
    return s.size() >= width ? s : s + Text(width - s.size(), ' ');
  };
  Text line = padded(name, 4) + gap + padded(type, 2) + gap +
              padded(storage, 4) + gap + padded(shape, shape_width) + gap +
              long_name;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// Which dimensions of a header make a table of two: the first dimension
// left free runs down, the second across.  Where more than two are left,
// those of size 1 are fixed at their one element; more than two left after
// that make no table.
struct MatrixLayout {
  // Per dimension: 0 where free, else the 1-based position it is fixed at.
  std::vector<std::int32_t> fixed;
  // The free dimensions (0-based), down first, then across.
  std::vector<std::size_t> free;
  bool Fits() const { return free.size() <= 2; }
};
// The layout of dimensions of sizes with those of fixed (as
// MatrixLayout::fixed) chosen already.
MatrixLayout LayOutMatrix(const std::vector<std::int32_t>& sizes,
                          std::vector<std::int32_t> fixed);

// "(AGR,NORTH)": the labels of the cell at linear position cell (dimension
// 1 fastest) of dims; "" for no dimensions.
std::string CellLabels(const std::vector<DimInfo>& dims, std::int64_t cell);

}  // namespace scindor

#endif  // SCINDOR_HARFILE_LABELS_H_
