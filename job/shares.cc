/*
 * Turns the text of a shares file into a SplitShares table and answers look-ups in it by key
 * elements. ParseShares walks the text line by line: the first line holding text fixes the
 * separator, ParseFirstRow then fixes the key sets and the column of each new element, and
 * ParseDataRow needs both to read the rows that follow. Rows enter only through AddRow, which
 * keeps the row list and its hash index in step and reports repeated keys. The parsing helpers
 * give a bare reason for a failure; ParseShares puts the file name and line number before it.
 */
#include "job/shares.h"

#include <utility>

#include "env/msg.h"
#include "harfile/harfile.h"
#include "job/weights.h"
#include "setstore/eltname.h"

namespace scindor {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string Quoted(std::string_view s) {
  std::string r = "\"";
  r += s;
  r += '"';
  return r;
}

// The index key of a row: each key upper-cased, preceded by its length, so
// that no two lists of keys share a text whatever characters they hold.
std::string KeyOf(std::span<const std::string> keys) {
  // Without the lengths, the keys A, BC and the keys AB, C would both give ABC; with them they
  // give "1:A2:BC" and "2:AB1:C".
  std::string r;
  for (const std::string& key : keys) {
    r += std::to_string(key.size());
    r += ':';
    r += UpperCase(key);
  }
  return r;
}

// Splits one line (without its line end) into fields separated by sep.
// Returns false with the reason in err for a quoted field that is not
// closed on the line, or text other than blanks between a closing quote and
// the next separator.
bool SplitFields(std::string_view line, char sep,
                 std::vector<std::string>& fields, std::string& err) {
  fields.clear();
  std::size_t pos = 0;
  for (;;) {
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    std::string field;
    if (pos < line.size() && line[pos] == '"') {
      ++pos;
      for (;;) {
        const std::size_t quote = line.find('"', pos);
        if (quote == std::string_view::npos) {
          err = "field " + std::to_string(fields.size() + 1) +
                " has no closing quote";
          return false;
        }
        // A doubled quote ends only one piece of the field: "a""b" adds a, then a quote mark, then
        // goes round again for b. Blanks inside the quotes are kept.
        field.append(line.substr(pos, quote - pos));
        pos = quote + 1;
        if (pos < line.size() && line[pos] == '"') {  // a doubled quote
          field += '"';
          ++pos;
        } else {
          break;
        }
      }
      while (pos < line.size() && IsBlank(line[pos])) ++pos;
      if (pos < line.size() && line[pos] != sep) {
        err = "text after the closing quote of field " +
              std::to_string(fields.size() + 1);
        return false;
      }
    } else {
      std::size_t end = line.find(sep, pos);
      if (end == std::string_view::npos) end = line.size();
      field = std::string(TrimBlanks(line.substr(pos, end - pos)));
      pos = end;
    }
    fields.push_back(std::move(field));
    if (pos >= line.size()) return true;
    ++pos;  // past the separator; one at the end leaves one empty field
  }
}

bool AllEmpty(const std::vector<std::string>& fields) {
  for (const std::string& f : fields) {
    if (!f.empty()) return false;
  }
  return true;
}

// Parses the first row: sets out.key_sets and column_of[k], the field index
// of new element k.  Returns false with the reason in err.
bool ParseFirstRow(const std::vector<std::string>& fields,
                   std::span<const std::string> new_elements, SplitShares& out,
                   std::vector<std::size_t>& column_of, std::string& err) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  auto new_element_of = [&](const std::string& name) {
    for (std::size_t k = 0; k < new_elements.size(); ++k) {
      if (SameText(name, new_elements[k])) return k;
    }
    return kNone;
  };

  // Stops at the first column that names a new element, so a key set cannot share its name with a
  // new element of the split.
  std::size_t c = 0;
  for (; c < fields.size() && new_element_of(fields[c]) == kNone; ++c) {
    const std::string& set = fields[c];
    std::string reason;
    if (!CheckName(set, static_cast<int>(kSetNameLen), "Set name", reason)) {
      err = Quoted(set) + " is not a legal set name (" + reason + ")";
      return false;
    }
    for (const std::string& earlier : out.key_sets) {
      if (SameText(set, earlier)) {
        err = "set " + Quoted(set) + " names two key columns";
        return false;
      }
    }
    out.key_sets.push_back(set);
  }
  // No key set here means that the loop stopped at column 0, so fields[0] exists and names a new
  // element.
  if (out.key_sets.empty()) {
    err = "no key column before new element " + Quoted(fields[0]);
    return false;
  }

  // For new elements crops, livestock, othagr and a first row REG,livestock,crops,othagr,
  // column_of becomes {2, 1, 3}. kNone marks an element whose column has not been met.
  column_of.assign(new_elements.size(), kNone);
  for (; c < fields.size(); ++c) {
    const std::size_t k = new_element_of(fields[c]);
    if (k == kNone) {
      err = "column " + std::to_string(c + 1) + ", " + Quoted(fields[c]) +
            ", is not a new element of the split";
      return false;
    }
    if (column_of[k] != kNone) {
      err = "new element " + Quoted(fields[c]) + " has two columns";
      return false;
    }
    column_of[k] = c;
  }
  // With the two checks above, this makes the first row exactly the key columns plus one column
  // per new element, the count that ParseDataRow demands.
  for (std::size_t k = 0; k < new_elements.size(); ++k) {
    if (column_of[k] == kNone) {
      err = "no column for new element " + Quoted(new_elements[k]);
      return false;
    }
  }
  return true;
}

// Parses one data row into row.  Returns false with the reason in err.
bool ParseDataRow(const std::vector<std::string>& fields,
                  std::span<const std::string> new_elements,
                  const SplitShares& out, DecimalMark mark,
                  const std::vector<std::size_t>& column_of,
                  SplitShares::Row& row, std::string& err) {
  // Once the count matches, every key index and every column_of entry is a valid index into
  // fields.
  const std::size_t want = out.key_sets.size() + new_elements.size();
  if (fields.size() != want) {
    err = std::to_string(fields.size()) + " fields where the first row has " +
          std::to_string(want);
    return false;
  }
  for (std::size_t i = 0; i < out.key_sets.size(); ++i) {
    std::string reason;
    if (!CheckElementName(fields[i], reason)) {
      err = Quoted(fields[i]) + " is not a legal " + out.key_sets[i] +
            " element (" + reason + ")";
      return false;
    }
    row.keys.push_back(fields[i]);
  }
  // As on a SPLIT line.
  WeightTotals totals;
  // Goes by new element, not by column, so the weights come out in SPLIT order however the columns
  // are arranged.
  for (std::size_t k = 0; k < new_elements.size(); ++k) {
    const std::string& token = fields[column_of[k]];
    double value = 0;
    float weight = 0;
    const WeightRead read = ReadWeight(token, value, weight, mark);
    if (read != WeightRead::kOk) {
      err = "weight of " + new_elements[k] +
            (read == WeightRead::kNotNumber
                 ? " is not a number: "
                 : " too large for single precision: ") +
            Quoted(token);
      return false;
    }
    row.weights.push_back(weight);
    // Both the value as written and the rounded weight are added, because tiny weights can have a
    // sum above 0 as written and yet round to 0 in single precision.
    totals.Add(value, weight);
  }
  if (!totals.Positive()) {
    err = "total of weights must be >0";
    return false;
  }
  return true;
}

// Whether line holds anything but blanks and separators: the first such
// line is the first row.
bool HoldsText(std::string_view line) {
  // The quote mark is in the list so that a line of quoted empty fields, such as "","", is passed
  // over too.
  return line.find_first_not_of(" \t,;\"") != std::string_view::npos;
}

// The field separator that the first row shows: "," when it holds one,
// else ";" when it holds one (its numbers then may have "," as the decimal
// mark); 0 for neither.
char SeparatorOf(std::string_view first_row) {
  if (first_row.find(',') != std::string_view::npos) return ',';
  if (first_row.find(';') != std::string_view::npos) return ';';
  return 0;
}

}  // namespace

std::string StarJoined(std::span<const std::string> names) {
  std::string r;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) r += '*';
    r += names[i];
  }
  return r;
}

std::string SplitShares::SourceText() const {
  if (headers.empty()) return file;
  std::string r = file + (headers.size() == 1 ? " header" : " headers");
  for (const std::string& h : headers) r += " " + h;
  return r;
}

bool SplitShares::NamesHeader(std::string_view header) const {
  // Both sides go through NormaliseHeaderName, so FOR vxmd matches VXMD. Without FOR names the
  // answer is false, although such a line serves every header; a caller has to test
  // for_headers.empty() itself.
  const std::string want = NormaliseHeaderName(header);
  for (const std::string& h : for_headers) {
    if (NormaliseHeaderName(h) == want) return true;
  }
  return false;
}

bool SplitShares::NewForm() const {
  if (!headers.empty() || !for_headers.empty()) return true;
  for (const std::string& set : key_sets) {
    // A key set ending in "_" and digits makes the form new: REG_2 does, REG_ and REG_2A do not.
    const std::size_t bar = set.rfind('_');
    if (bar != std::string::npos && bar + 1 < set.size() &&
        set.find_first_not_of("0123456789", bar + 1) == std::string::npos) {
      return true;
    }
  }
  return false;
}

int SplitShares::AddRow(Row row) {
  // rows_.size() is read before the row is appended, so the index stored is the one the row is
  // about to get. When the keys are already known, try_emplace leaves the stored entry alone and
  // its index is returned.
  const auto [it, added] =
      index_.try_emplace(KeyOf(row.keys), static_cast<int>(rows_.size()));
  if (!added) return it->second;
  rows_.push_back(std::move(row));
  return -1;
}

int SplitShares::FindRow(std::span<const std::string> keys) const {
  if (keys.size() != key_sets.size()) return -1;
  const auto it = index_.find(KeyOf(keys));
  if (it == index_.end()) return -1;
  return it->second;
}

bool ParseShares(std::string_view text, const std::string& file_name,
                 std::span<const std::string> new_elements, SplitShares& out,
                 std::string& msg) {
  msg.clear();
  // out is emptied first and filled only by the move at the end, so a failure cannot leave half a
  // table in it.
  out = SplitShares();
  SplitShares shares;
  shares.file = file_name;
  const std::string where = "Shares file " + file_name;

  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  bool have_first_row = false;
  char sep = 0;  // the field separator, known from the first row
  std::vector<std::size_t> column_of;  // field index of each new element
  std::vector<std::string> fields;
  std::string err;
  int line_no = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // Steps past the line end; after a last line without one, pos exceeds text.size() and the loop
    // stops.
    pos = end + 1;
    ++line_no;
    // A carriage return is not a blank to TrimBlanks and would otherwise stay in the last field.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    if (sep == 0) {
      if (!HoldsText(line)) continue;
      sep = SeparatorOf(line);
      if (sep == 0) {
        msg = where + ", line " + std::to_string(line_no) +
              ": the first row has no field separator; fields are separated "
              "by \",\", or by \";\" with \",\" as the decimal mark";
        return false;
      }
      shares.separator = sep;
    }
    if (!SplitFields(line, sep, fields, err)) {
      msg = where + ", line " + std::to_string(line_no) + ": " + err;
      return false;
    }
    // Comes before the field count is checked, so a line such as ",,,," is skipped whatever its
    // number of separators.
    if (AllEmpty(fields)) continue;
    if (!have_first_row) {
      if (!ParseFirstRow(fields, new_elements, shares, column_of, err)) {
        msg = where + ", line " + std::to_string(line_no) + ": " + err;
        return false;
      }
      have_first_row = true;
      continue;
    }
    SplitShares::Row row;
    row.line = line_no;
    // A comma can be a decimal mark only where it does not separate fields: 1,5 is one weight in a
    // ";" file but two fields in a "," file.
    const DecimalMark mark =
        sep == ';' ? DecimalMark::kPointOrComma : DecimalMark::kPoint;
    if (!ParseDataRow(fields, new_elements, shares, mark, column_of, row,
                      err)) {
      msg = where + ", line " + std::to_string(line_no) + ": " + err;
      return false;
    }
    // ParseDataRow has put one key per key set into the row, as AddRow requires. The row is moved
    // from, so the message below takes its keys from the earlier row.
    const int earlier = shares.AddRow(std::move(row));
    if (earlier >= 0) {
      const SplitShares::Row& first =
          shares.rows()[static_cast<std::size_t>(earlier)];
      const bool one = shares.key_sets.size() == 1;
      msg = where + ", line " + std::to_string(line_no) + ": two rows for " +
            shares.KeySetsText() + (one ? " element " : " elements ") +
            StarJoined(first.keys) + " (the first on line " +
            std::to_string(first.line) + ")";
      return false;
    }
  }
  if (!have_first_row) {
    msg = where + ": no first row naming the columns";
    return false;
  }
  if (shares.rows().empty()) {
    msg = where + ": no rows of weights after the first row";
    return false;
  }
  out = std::move(shares);
  return true;
}

}  // namespace scindor
