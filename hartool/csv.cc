/*
 * Turns a header's values into CSV text, as one row per cell, as a matrix, or as one string per
 * row. ParseSlice fills fixed, with one entry per dimension: 0 leaves it free, a number from 1
 * pins it to that position. The writers build their rows in the buffer of a Rows object, which
 * passes large pieces to a TextSink. They stop with false as soon as the sink fails, and must end
 * with Flush to deliver what is left.
 */
#include "hartool/csv.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "env/msg.h"

namespace scindor {
namespace {

// Text is handed on in pieces of about this size.
constexpr std::size_t kFlushAt = 1 << 20;

// Gathers rows and hands them on in large pieces.
class Rows {
 public:
  // The extra room lets a row run past kFlushAt without the buffer growing, unless the row is very
  // long.
  explicit Rows(TextSink& out) : out_(out) { text_.reserve(kFlushAt + 4096); }
  // Callers keep this reference across flushes, which works because Flush empties the string in
  // place.
  std::string& text() { return text_; }
  // Ends a row; hands the text on once there is enough of it.
  bool EndRow(std::string& msg) {
    text_ += '\n';
    return text_.size() < kFlushAt || Flush(msg);
  }
  bool Flush(std::string& msg) {
    const bool ok = out_.Put(text_, msg);
    // The text is dropped even when Put fails, so a caller cannot retry and has to stop.
    text_.clear();
    return ok;
  }

 private:
  TextSink& out_;
  std::string text_;
};

// Each label of dim as a CSV field followed by a comma.
std::vector<std::string> LabelFields(const DimInfo& dim) {
  std::vector<std::string> fields;
  // A negative size would turn into a huge count in the cast, hence the floor of 0.
  fields.reserve(static_cast<std::size_t>(std::max(dim.size, 0)));
  for (std::int32_t p = 1; p <= dim.size; ++p) {
    std::string f;
    AppendCsvField(f, dim.Label(p));
    f += ',';
    fields.push_back(std::move(f));
  }
  return fields;
}

}  // namespace

bool StreamSink::Put(std::string_view text, std::string& msg) {
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (out_) return true;
  msg = "cannot write to " + what_;
  return false;
}

void AppendCellValue(std::string& line, const CellView& view,
                     std::int64_t offset) {
  // One of the two arrays must be set: ints is read without a test when reals is null.
  if (view.reals != nullptr) {
    AppendNumber(line, view.reals[offset]);
  } else {
    AppendNumber(line, view.ints[offset]);
  }
}

void AppendCsvField(std::string& line, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    line += field;
    return;
  }
  line += '"';
  for (char c : field) {
    // A quote inside a quoted field is doubled: a"b becomes "a""b".
    if (c == '"') line += '"';
    line += c;
  }
  line += '"';
}

bool ParseSlice(std::string_view choices, const std::vector<DimInfo>& dims,
                std::vector<std::int32_t>& fixed, std::string& msg) {
  fixed.assign(dims.size(), 0);
  while (!choices.empty()) {
    const std::size_t comma = choices.find(',');
    const std::string_view item = choices.substr(0, comma);
    // A comma at the very end is accepted, since nothing is left to parse, but an empty item
    // before another one is refused below.
    choices = comma == std::string_view::npos ? std::string_view{}
                                              : choices.substr(comma + 1);
    // The first '=' divides the item, so an element may contain '=' but a set name may not.
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos || eq == 0 || eq + 1 == item.size()) {
      msg =
          "--slice: expected SET=ELEMENT, found \"" + std::string(item) + "\"";
      return false;
    }
    if (!FixSlice(item.substr(0, eq), item.substr(eq + 1), dims, fixed,
                  "--slice", msg)) {
      return false;
    }
  }
  return true;
}

bool WriteCellsCsv(const CellView& view, const std::vector<std::int32_t>& fixed,
                   TextSink& out, std::string& msg) {
  const std::size_t n = view.dims.size();
  Rows rows(out);
  std::string& text = rows.text();
  for (const DimInfo& d : view.dims) {
    AppendCsvField(text, d.column);
    text += ',';
  }
  text += "Value";
  if (!rows.EndRow(msg)) return false;
  // The loop below writes a row before it tests for the end, so a header without cells must leave
  // here with its heading alone.
  if (CellCount(view.dims) == 0) return rows.Flush(msg);
  std::vector<std::vector<std::string>> labels;
  labels.reserve(n);
  for (const DimInfo& d : view.dims) labels.push_back(LabelFields(d));
  // An odometer over the free dimensions, dimension 1 fastest; fixed
  // dimensions stay at their position.
  std::vector<std::int32_t> pos(n, 0);
  for (std::size_t d = 0; d < n; ++d) {
    if (fixed[d] != 0) pos[d] = fixed[d] - 1;
  }
  while (true) {
    for (std::size_t d = 0; d < n; ++d) text += labels[d][pos[d]];
    AppendCellValue(text, view, view.Offset(pos));
    if (!rows.EndRow(msg)) return false;
    // Advance the first free dimension; one that reaches its size returns to 0 and carries into
    // the next. Free sizes 2 and 3 give (0,0), (1,0), (0,1) and so on for 6 rows. When all have
    // wrapped, or none is free, d reaches n and the loop ends.
    std::size_t d = 0;
    for (; d < n; ++d) {
      if (fixed[d] != 0) continue;
      if (++pos[d] < view.dims[d].size) break;
      pos[d] = 0;
    }
    if (d == n) break;
  }
  return rows.Flush(msg);
}

bool WriteMatrixCsv(const CellView& view, std::vector<std::int32_t> fixed,
                    TextSink& out, std::string& msg) {
  const std::size_t n = view.dims.size();
  std::vector<std::int32_t> sizes;
  for (const DimInfo& d : view.dims) sizes.push_back(d.size);
  MatrixLayout layout = LayOutMatrix(sizes, std::move(fixed));
  // From here on the layout's fixed positions count, as they belong with its list of free
  // dimensions.
  fixed = std::move(layout.fixed);
  const std::vector<std::size_t>& free = layout.free;
  // Tested before any row is made, so a refused matrix leaves the sink untouched.
  if (!layout.Fits()) {
    std::string names;
    for (std::size_t d : free) {
      if (!names.empty()) names += ", ";
      names += view.dims[d].column;
    }
    msg = "--matrix: header " + view.header + " has " +
          std::to_string(free.size()) + " dimensions left (" + names +
          "); choose all but two with --slice SET=ELEMENT,...";
    return false;
  }
  std::vector<std::int32_t> pos(n, 0);
  for (std::size_t d = 0; d < n; ++d) {
    if (fixed[d] != 0) pos[d] = fixed[d] - 1;
  }
  Rows rows(out);
  std::string& text = rows.text();
  // With every dimension fixed, a single cell remains, written under the heading Value.
  if (free.empty()) {
    text += "Value";
    if (!rows.EndRow(msg)) return false;
    AppendCellValue(text, view, view.Offset(pos));
    if (!rows.EndRow(msg)) return false;
    return rows.Flush(msg);
  }
  // The first free dimension runs down the rows and the second, if there is one, across the
  // columns.
  const DimInfo& down = view.dims[free[0]];
  AppendCsvField(text, down.column);
  if (free.size() == 1) {
    text += ",Value";
  } else {
    const DimInfo& across = view.dims[free[1]];
    for (std::int32_t c = 1; c <= across.size; ++c) {
      text += ',';
      AppendCsvField(text, across.Label(c));
    }
  }
  if (!rows.EndRow(msg)) return false;
  for (std::int32_t r = 0; r < down.size; ++r) {
    pos[free[0]] = r;
    AppendCsvField(text, down.Label(r + 1));
    const std::int32_t cols = free.size() == 1 ? 1 : view.dims[free[1]].size;
    for (std::int32_t c = 0; c < cols; ++c) {
      if (free.size() == 2) pos[free[1]] = c;
      text += ',';
      AppendCellValue(text, view, view.Offset(pos));
    }
    if (!rows.EndRow(msg)) return false;
  }
  return rows.Flush(msg);
}

// A string with a line break stays one record, spread over several lines inside its quotes.
bool WriteStringsCsv(const THeadRecz& loaded, TextSink& out, std::string& msg) {
  Rows rows(out);
  std::string& text = rows.text();
  text += "Value";
  if (!rows.EndRow(msg)) return false;
  for (const std::string& value : LoadedStrings(loaded)) {
    // An empty line would be taken for no row at all.
    if (value.empty()) {
      text += "\"\"";
    } else {
      AppendCsvField(text, value);
    }
    if (!rows.EndRow(msg)) return false;
  }
  return rows.Flush(msg);
}

}  // namespace scindor
