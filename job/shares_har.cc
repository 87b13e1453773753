/*
 * Builds a SplitShares table from real headers of a THarFile, in the same form as the table read
 * from CSV text. The weights lie either in one header with a dimension over the new elements, or
 * in one header per new element, all over the same sets. ParseHeaderShares has Load find and check
 * each header, then works out where each new element's weight lies relative to a key position, so
 * that one loop over the key elements serves both layouts. Each combination of key elements
 * becomes one row, added through AddRow.
 */
#include "job/shares_har.h"

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "env/msg.h"
#include "harfile/labels.h"
#include "harfile/values.h"
#include "job/weights.h"

namespace scindor {
namespace {

// The header of file named name (any case), or null.
THeadRecz* FindHeader(THarFile& file, const std::string& name) {
  const std::string want = NormaliseHeaderName(name);
  for (std::int32_t i = 1; i <= file.NumHeaders(); ++i) {
    THeadRecz* h = file.At(i).get();
    if (h != nullptr && NormaliseHeaderName(h->Header) == want) return h;
  }
  return nullptr;
}

// The sets of dims joined by "*": "COMM*REG".
std::string SetsText(const std::vector<DimInfo>& dims) {
  std::vector<std::string> sets;
  for (const DimInfo& d : dims) sets.push_back(d.set);
  return StarJoined(sets);
}

// Whether the elements of d are exactly names, in any order, ignoring
// case; when so, slot_of[p] is the index in names of d's position p.
bool OverNames(const DimInfo& d, std::span<const std::string> names,
               std::vector<std::size_t>& slot_of) {
  if (!d.elements || d.size != static_cast<std::int32_t>(names.size())) {
    return false;
  }
  slot_of.assign(names.size(), names.size());
  // The sizes are equal and no name may be taken twice, so a full pass pairs positions and names
  // one to one. With names crops, livestock, othagr and a dimension running othagr, crops,
  // livestock, slot_of becomes {2, 0, 1}.
  std::vector<bool> taken(names.size(), false);
  for (std::int32_t p = 0; p < d.size; ++p) {
    const std::string& e = (*d.elements)[static_cast<std::size_t>(p) + 1];
    std::size_t k = 0;
    while (k < names.size() && !SameText(e, names[k])) ++k;
    if (k == names.size() || taken[k]) return false;
    taken[k] = true;
    slot_of[static_cast<std::size_t>(p)] = k;
  }
  return true;
}

// One header named on the line, with its values and dimensions.
struct Named {
  std::string name;  // as written
  const THeadRecz* head = nullptr;
  std::vector<DimInfo> dims;
  const float* values = nullptr;
};

// Finds and loads the header named name; false with the reason in err.
bool Load(THarFile& file, const std::string& name, Named& out,
          std::string& err) {
  THeadRecz* h = FindHeader(file, name);
  if (h == nullptr) {
    err = "no such header";
    return false;
  }
  if (!h->IsRealData || h->HeadType == "2I" || h->HeadType == "1C") {
    err = "not a header of reals";
    return false;
  }
  // Reads the values only when they are not yet in memory; this changes the header, so file cannot
  // be const.
  if (h->HeadMat.IsNil() && ValuesOnDemand(*h)) {
    std::string msg;
    if (!LoadValues(*h, msg)) {
      err = msg;
      return false;
    }
  }
  out.name = name;
  out.head = h;
  out.dims = HeaderDims(*h);
  out.values = h->HeadMat.Data();
  if (out.values == nullptr && CellCount(out.dims) > 0) {
    err = "its values could not be read";
    return false;
  }
  // SameSets and the key loop read element names without testing for them, so a dimension lacking
  // them has to be refused here.
  for (std::size_t d = 0; d < out.dims.size(); ++d) {
    if (out.dims[d].set.empty() || !out.dims[d].elements) {
      err = "dimension " + std::to_string(d + 1) +
            " has no set with element names";
      return false;
    }
  }
  return true;
}

// The order of the elements counts too, because the offset computed from the first header's
// positions is used in all the others. REQUIRES: both have passed the checks of Load.
bool SameSets(const std::vector<DimInfo>& a, const std::vector<DimInfo>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t d = 0; d < a.size(); ++d) {
    if (!SameText(a[d].set, b[d].set) || a[d].size != b[d].size) return false;
    for (std::int32_t p = 1; p <= a[d].size; ++p) {
      if (!SameText((*a[d].elements)[p], (*b[d].elements)[p])) return false;
    }
  }
  return true;
}

}  // namespace

bool ParseHeaderShares(THarFile& file, const std::string& file_name,
                       std::span<const std::string> header_names,
                       std::span<const std::string> new_elements,
                       SplitShares& out, std::string& msg) {
  msg.clear();
  out = SplitShares();
  const std::string where = "Shares file " + file_name;
  const std::size_t n = new_elements.size();
  if (header_names.size() != 1 && header_names.size() != n) {
    msg = where + ": " + std::to_string(header_names.size()) +
          " headers named, where the split has " + std::to_string(n) +
          " new elements (name one header over them, or one header for each)";
    return false;
  }
  std::vector<Named> named(header_names.size());
  for (std::size_t i = 0; i < header_names.size(); ++i) {
    std::string err;
    if (!Load(file, header_names[i], named[i], err)) {
      msg = where + ", header " + header_names[i] + ": " + err;
      return false;
    }
  }

  // Where the weight of new element k lies: header at_header[k], offset
  // at_offset[k] beyond the key positions' offset.
  const Named& first = named[0];
  std::vector<std::size_t> at_header(n, 0);
  std::vector<std::int64_t> at_offset(n, 0);
  std::vector<std::size_t> key_dims;
  if (named.size() == 1) {
    // The value first.dims.size() stands for "none found". The search stops at the first dimension
    // that fits, so slot_of belongs to that one.
    std::size_t over = first.dims.size();
    std::vector<std::size_t> slot_of;
    for (std::size_t d = 0; d < first.dims.size() && over == first.dims.size();
         ++d) {
      if (OverNames(first.dims[d], new_elements, slot_of)) over = d;
    }
    if (over == first.dims.size()) {
      msg = where + ", header " + first.name +
            ": no dimension over the new elements " +
            StarJoined(std::vector<std::string>(new_elements.begin(),
                                                new_elements.end())) +
            " (its sets are " + SetsText(first.dims) + ")";
      return false;
    }
    // Turns slot_of round, from position -> new element into new element -> offset: {2, 0, 1} with
    // stride 4 gives at_offset {4, 8, 0}.
    for (std::size_t p = 0; p < n; ++p) {
      at_offset[slot_of[p]] =
          static_cast<std::int64_t>(p) * first.dims[over].stride;
    }
    for (std::size_t d = 0; d < first.dims.size(); ++d) {
      if (d != over) key_dims.push_back(d);
    }
  } else {
    // Here the header alone picks the new element, so at_offset stays 0 and every dimension is a
    // key.
    for (std::size_t k = 1; k < n; ++k) {
      if (!SameSets(first.dims, named[k].dims)) {
        msg = where + ", header " + named[k].name + ": its sets " +
              SetsText(named[k].dims) + " are not those of header " +
              first.name + ", " + SetsText(first.dims);
        return false;
      }
      at_header[k] = k;
    }
    for (std::size_t d = 0; d < first.dims.size(); ++d) key_dims.push_back(d);
  }
  if (key_dims.empty()) {
    msg = where + ", header " + first.name + ": no dimension to key the shares";
    return false;
  }

  SplitShares shares;
  shares.file = file_name;
  shares.headers.assign(header_names.begin(), header_names.end());
  // Takes the column name, not the set name, because SharesKeyDims matches keys by column name,
  // where a set met again carries "_2", "_3" and so on.
  for (std::size_t d : key_dims)
    shares.key_sets.push_back(first.dims[d].column);

  // Every combination of key positions, the first key slowest.
  std::vector<std::int32_t> pos(key_dims.size(), 0);
  std::int64_t combos = 1;
  for (std::size_t d : key_dims) combos *= first.dims[d].size;
  for (std::int64_t c = 0; c < combos; ++c) {
    SplitShares::Row row;
    // A weight lies at base + at_offset[k]. With key strides 1 and 6 at positions 1 and 2, base is
    // 13; a new element at offset 2 is then value 15.
    std::int64_t base = 0;
    for (std::size_t i = 0; i < key_dims.size(); ++i) {
      const DimInfo& d = first.dims[key_dims[i]];
      row.keys.push_back((*d.elements)[static_cast<std::size_t>(pos[i]) + 1]);
      base += pos[i] * d.stride;
    }
    // Built before the row is moved into AddRow, since the message about two rows still needs it.
    const std::string keys_text =
        shares.KeySetsText() +
        (row.keys.size() > 1 ? " elements " : " element ") +
        StarJoined(row.keys);
    WeightTotals totals;
    for (std::size_t k = 0; k < n; ++k) {
      const Named& h = named[at_header[k]];
      const float v = h.values[base + at_offset[k]];
      // Checked before the value enters the totals; kBadRealValue is refused along with infinities
      // and NaN.
      if (!std::isfinite(v) || v == kBadRealValue) {
        msg = where + ", header " + h.name + ": the weight of " +
              new_elements[k] + " for " + keys_text + " is not finite";
        return false;
      }
      row.weights.push_back(v);
      // Header values are already single precision, so the value as written and the rounded weight
      // are the same.
      totals.Add(v, v);
    }
    if (!totals.Positive()) {
      msg = where + ", header " + first.name + ": total of weights for " +
            keys_text + " must be >0";
      return false;
    }
    std::vector<std::string> keys = row.keys;
    if (shares.AddRow(std::move(row)) >= 0) {
      msg = where + ", header " + first.name + ": two rows for " + keys_text +
            " (an element named twice ignoring case)";
      return false;
    }
    // Steps the positions like an odometer, last key fastest: with sizes 2 and 3, {0, 2} goes to
    // {1, 0}. After the last combination all are back at 0, and the count c ends the loop.
    for (std::size_t i = key_dims.size(); i-- > 0;) {
      if (++pos[i] < first.dims[key_dims[i]].size) break;
      pos[i] = 0;
    }
  }
  out = std::move(shares);
  return true;
}

}  // namespace scindor
