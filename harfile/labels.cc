#include "harfile/labels.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

namespace scindor {
namespace {

// Element names of slot, when they are there for every position.
SharedStrings ElementsOfSlot(const THeadRecz& h, int slot, std::int32_t size) {
  const SharedStrings& e = h.SetElements[slot];
  if (e && static_cast<std::int64_t>(e->size()) == std::int64_t{size} + 1) {
    return e;
  }
  return nullptr;
}

// The set name of dimension d as the set details give it: a single-element
// dimension ('e') shows its set, not its element.
std::string DetailsSetName(const THeadRecz& h, int d) {
  const TREDetails& D = h.REDetails;
  if (d > D.AcDim || d > 7) return "";
  if (D.RDelst[d] == 'e') return D.StName[d];
  return h.SetNames[DimSlot(d)];
}

// The product of two counts (each at least 0) that stops at the largest
// int64 instead of overflowing, as the array code's does: the sizes of a
// damaged description can multiply past 2^63 before a zero comes.
std::int64_t SatMulCount(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return r;
}

bool IsTwoDimType(const std::string& type) {
  return type == "2I" || type == "2R";
}

}  // namespace

std::string DimInfo::Label(std::int32_t pos) const {
  if (elements) return (*elements)[pos];
  return std::to_string(pos);
}

std::vector<DimInfo> HeaderDims(const THeadRecz& h) {
  std::vector<DimInfo> dims;
  if (h.HeadType == "1C") return dims;
  if (IsTwoDimType(h.HeadType)) {
    for (int d = 1; d <= 2; ++d) {
      DimInfo info;
      info.size = d == 1 ? h.Dim1 : h.Dim2;
      info.set = DetailsSetName(h, d);
      if (!info.set.empty()) {
        info.elements = ElementsOfSlot(h, DimSlot(d), info.size);
      }
      dims.push_back(std::move(info));
    }
    // An integer matrix is held row by row (Dim1 rows of Dim2 values); a
    // real one as a real array, dimension 1 fastest.
    if (h.HeadType == "2I") {
      dims[0].stride = h.Dim2;
      dims[1].stride = 1;
    } else {
      dims[0].stride = 1;
      dims[1].stride = h.Dim1;
    }
  } else {
    // The dimensions the header names, and any beyond them whose size is
    // not 1 (so that every value has a cell).
    int n = std::clamp(h.OrigNDim, 0, 7);
    for (int d = n + 1; d <= 7; ++d) {
      if (h.Dims[DimSlot(d)] != 1) n = d;
    }
    std::int64_t stride = 1;
    for (int d = 1; d <= n; ++d) {
      DimInfo info;
      info.size = h.Dims[DimSlot(d)];
      info.set = DetailsSetName(h, d);
      info.elements = ElementsOfSlot(h, DimSlot(d), info.size);
      info.stride = stride;
      stride = SatMulCount(stride, std::max(info.size, 0));
      dims.push_back(std::move(info));
    }
  }
  std::vector<std::string> sets;
  for (const DimInfo& info : dims) sets.push_back(info.set);
  std::vector<std::string> columns = ColumnNames(sets);
  for (std::size_t d = 0; d < dims.size(); ++d) {
    dims[d].column = std::move(columns[d]);
  }
  return dims;
}

std::vector<std::string> ColumnNames(
    const std::vector<std::string>& set_names) {
  std::vector<std::string> columns;
  std::map<std::string, int> seen;
  for (std::size_t d = 0; d < set_names.size(); ++d) {
    const std::string base =
        set_names[d].empty() ? "Dim" + std::to_string(d + 1) : set_names[d];
    const int count = ++seen[base];
    columns.push_back(count == 1 ? base : base + "_" + std::to_string(count));
  }
  return columns;
}

std::int64_t CellCount(const std::vector<DimInfo>& dims) {
  std::int64_t n = 1;
  for (const DimInfo& d : dims) n = SatMulCount(n, std::max(d.size, 0));
  return n;
}

std::string ShapeText(const THeadRecz& h) {
  if (h.HeadType == "1C") return StringsText(h.NStrings, h.LenString);
  std::vector<std::int32_t> sizes;
  std::vector<std::string> sets;
  for (const DimInfo& d : HeaderDims(h)) {
    sizes.push_back(d.size);
    sets.push_back(d.set);
  }
  return ShapeText(sizes, sets);
}

std::string ShapeText(const std::vector<std::int32_t>& sizes,
                      const std::vector<std::string>& set_names) {
  if (sizes.empty()) return "1";
  const bool named =
      std::any_of(set_names.begin(), set_names.end(),
                  [](const std::string& s) { return !s.empty(); });
  std::string text;
  for (std::size_t d = 0; d < sizes.size(); ++d) {
    const std::string set = d < set_names.size() ? set_names[d] : "";
    if (!text.empty()) text += named ? "*" : "x";
    if (named && !set.empty()) {
      text += set + "(" + std::to_string(sizes[d]) + ")";
    } else {
      text += std::to_string(sizes[d]);
    }
  }
  return text;
}

std::string StringsText(std::int32_t count, std::int32_t length) {
  return std::to_string(count) + (count == 1 ? " string of " : " strings of ") +
         std::to_string(length);
}

std::string CellLabels(const std::vector<DimInfo>& dims, std::int64_t cell) {
  if (dims.empty()) return "";
  std::string text = "(";
  for (std::size_t d = 0; d < dims.size(); ++d) {
    const std::int32_t size = std::max(dims[d].size, 1);
    if (d > 0) text += ',';
    text += dims[d].Label(static_cast<std::int32_t>(cell % size) + 1);
    cell /= size;
  }
  return text + ")";
}

MatrixLayout LayOutMatrix(const std::vector<std::int32_t>& sizes,
                          std::vector<std::int32_t> fixed) {
  fixed.resize(sizes.size(), 0);
  MatrixLayout layout;
  for (std::size_t d = 0; d < sizes.size(); ++d) {
    if (fixed[d] == 0) layout.free.push_back(d);
  }
  if (layout.free.size() > 2) {
    std::vector<std::size_t> wide;
    for (std::size_t d : layout.free) {
      if (sizes[d] == 1) {
        fixed[d] = 1;
      } else {
        wide.push_back(d);
      }
    }
    layout.free = std::move(wide);
  }
  layout.fixed = std::move(fixed);
  return layout;
}

}  // namespace scindor
