/*
 * Maps cells to stored values, picks slice positions, and converts strings and numbers to plain
 * text. MakeCellView checks that the loaded values match the described cell count before a view is
 * used. The view borrows its value pointers from the loaded header, and Offset turns a position
 * into an index through the strides.
 */
#include "check/cells.h"

#include <charconv>
#include <system_error>

#include "env/msg.h"

namespace scindor {
namespace {

// "COM, REG, REG_2": the column names of dims.
std::string Columns(const std::vector<DimInfo>& dims) {
  std::string text;
  for (const DimInfo& d : dims) {
    if (!text.empty()) text += ", ";
    text += d.column;
  }
  return text;
}

}  // namespace

void AppendNumber(std::string& line, float v) {
  char buf[32];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
  // to_chars writes no terminating null, so r.ptr marks the end.
  line.append(buf, r.ptr);
}

void AppendNumber(std::string& line, std::int32_t v) {
  char buf[16];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
  line.append(buf, r.ptr);
}

std::int64_t CellView::Offset(const std::vector<std::int32_t>& pos) const {
  std::int64_t at = 0;
  // With strides 1 and 3, positions {2, 1} give 2 + 3 = 5. pos needs an entry for each dimension.
  for (std::size_t d = 0; d < dims.size(); ++d) at += pos[d] * dims[d].stride;
  return at;
}

bool MakeCellView(const THeadRecz& described, const THeadRecz& loaded,
                  CellView& view, std::string& msg) {
  view = CellView{};
  view.header = TrimRight(described.Header);
  view.dims = HeaderDims(described);
  const std::int64_t cells = CellCount(view.dims);
  // Stays -1 when no values are loaded, which cannot equal a cell count, so the check below fails.
  std::int64_t held = -1;
  if (described.HeadType == "1C") {
    msg = "Header " + view.header + " holds strings, not numbers";
    return false;
  }
  if (described.HeadType == "2I") {
    if (loaded.IntMat) {
      held = static_cast<std::int64_t>(loaded.IntMat->data.size());
      view.ints = loaded.IntMat->data.data();
    }
  } else if (loaded.HeadMat.Data() != nullptr || cells == 0) {
    // A null matrix gets here only when there are no cells, so an empty header is judged by its
    // element count.
    held = loaded.HeadMat.NumElements();
    view.reals = loaded.HeadMat.Data();
  }
  if (held != cells) {
    msg = "Header " + view.header + ": " + std::to_string(held) +
          " values held for " + std::to_string(cells) + " cells";
    return false;
  }
  return true;
}

std::vector<std::string> LoadedStrings(const THeadRecz& loaded) {
  std::vector<std::string> v;
  if (loaded.Strings) {
    // Entry 0 is skipped because the strings count from 1.
    for (std::size_t i = 1; i < loaded.Strings->size(); ++i) {
      v.push_back(TrimRight((*loaded.Strings)[i]));
    }
  }
  return v;
}

bool FixSlice(std::string_view set, std::string_view element,
              const std::vector<DimInfo>& dims,
              std::vector<std::int32_t>& fixed, std::string_view what,
              std::string& msg) {
  const std::string w(what);
  // Earlier choices survive the resize, so repeated calls build up one slice. Positions are stored
  // from 1 because 0 means free; Offset wants them less one.
  fixed.resize(dims.size(), 0);
  std::size_t d = 0;
  while (d < dims.size() && !SameText(dims[d].column, set)) ++d;
  if (d == dims.size()) {
    msg = w + ": no dimension " + std::string(set) + "; the header's are " +
          (dims.empty() ? std::string("none") : Columns(dims));
    return false;
  }
  if (fixed[d] != 0) {
    msg = w + ": " + dims[d].column + " given twice";
    return false;
  }
  std::int32_t pos = 0;
  if (dims[d].elements) {
    // The first match wins if names repeat.
    for (std::int32_t p = 1; p <= dims[d].size && pos == 0; ++p) {
      if (SameText((*dims[d].elements)[p], element)) pos = p;
    }
  } else {
    std::int32_t n = 0;
    const auto r =
        std::from_chars(element.data(), element.data() + element.size(), n);
    // The whole text must be a number in range: for size 5, "3" gives 3, while "3x", "0" and "6"
    // leave pos at 0.
    if (r.ec == std::errc() && r.ptr == element.data() + element.size() &&
        n >= 1 && n <= dims[d].size) {
      pos = n;
    }
  }
  if (pos == 0) {
    msg = w + ": " + dims[d].column + " has no element " + std::string(element);
    return false;
  }
  fixed[d] = pos;
  return true;
}

}  // namespace scindor
