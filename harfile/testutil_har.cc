/*
 * Builds Header Array file images in memory, splits written images back into payloads, and
 * describes how two headers or files differ. Each building call packs its values into a byte
 * buffer and appends it through one shared record builder, so call order is record order: name
 * first, then description, then payload. Calls for whole headers are chains of the single-record
 * calls. The splitter walks the length markers of either framing, and the comparisons stop at the
 * first mismatch and return it as text.
 */
#include "harfile/testutil_har.h"

#include <bit>
#include <cstring>
#include <string>

namespace scindor {
namespace {

// Braced lists reject narrowing, so callers must cast container sizes to int32 before passing them
// here.
Bytes I32s(std::initializer_list<std::int32_t> v) {
  Bytes b;
  for (std::int32_t x : v) PutI32(b, x);
  return b;
}

// Old Lahey marker value from its bytes in leading order.
bool LaheyValue(const Bytes& f, std::size_t at, bool reversed,
                std::size_t& used, std::int64_t& v) {
  // The low two bits of the first byte count the bytes that follow, and its upper six bits are the
  // lowest part of the value. A length of 100 is stored as 145, 1: 145 & 3 gives one more byte,
  // 145 >> 2 gives 36, and 36 + 1 * 64 = 100. The file's end is checked before the extra bytes are
  // read.
  if (at >= f.size()) return false;
  if (!reversed) {
    const int nextra = f[at] & 3;
    if (at + nextra >= f.size()) return false;
    v = f[at] >> 2;
    // The first byte supplies six bits, so the next one weighs 64 and each later one 256 times
    // more.
    std::int64_t mul = 64;
    for (int i = 1; i <= nextra; ++i, mul *= 256) v += f[at + i] * mul;
    used = 1 + nextra;
  }
  return true;
}

}  // namespace

HarBuilder& HarBuilder::Name(std::string_view name) {
  rb_.HeaderName(name);
  return *this;
}

HarBuilder& HarBuilder::Data(const Bytes& fixed, const Bytes& elements) {
  rb_.DataRecord(fixed, elements);
  return *this;
}

HarBuilder& HarBuilder::Record(const Bytes& payload) {
  rb_.Record(payload);
  return *this;
}

// The fixed part is 2 + 4 + 70 = 76 bytes, and the integers follow it directly. When integers are
// given, the callers here make the first one the count of those after it, as in {2, n, len} or 7
// followed by seven sizes.
HarBuilder& HarBuilder::Desc(std::string_view type, std::string_view method,
                             std::string_view long_name,
                             const std::vector<std::int32_t>& ints) {
  Bytes fixed;
  PutPadded(fixed, type, 2);
  PutPadded(fixed, method, 4);
  PutPadded(fixed, long_name, 70);
  Bytes el;
  for (std::int32_t x : ints) PutI32(el, x);
  return Data(fixed, el);
}

// The third integer counts the strings in this record alone, while total covers the whole list.
// Five strings split 3 and 2 would go out as (2, 5, 3) and (1, 5, 2), with krec counting down to 1
// at the last record.
HarBuilder& HarBuilder::StringRecord(std::int32_t krec, std::int32_t total,
                                     const std::vector<std::string>& strings,
                                     std::int32_t len) {
  Bytes el;
  for (const std::string& s : strings) PutPadded(el, s, len);
  return Data(I32s({krec, total, static_cast<std::int32_t>(strings.size())}),
              el);
}

// The block covers rows r0 to r1 and columns c0 to c1 of a dim1 by dim2 matrix. The number of
// values is not checked against those ranges, so the caller has to supply (r1 - r0 + 1) * (c1 - c0
// + 1) of them.
HarBuilder& HarBuilder::IntBlock(std::int32_t krec, std::int32_t dim1,
                                 std::int32_t dim2, std::int32_t r0,
                                 std::int32_t r1, std::int32_t c0,
                                 std::int32_t c1,
                                 const std::vector<std::int32_t>& values) {
  Bytes el;
  for (std::int32_t x : values) PutI32(el, x);
  return Data(I32s({krec, dim1, dim2, r0, r1, c0, c1}), el);
}

HarBuilder& HarBuilder::RealBlock2R(std::int32_t krec, std::int32_t dim1,
                                    std::int32_t dim2, std::int32_t r0,
                                    std::int32_t r1, std::int32_t c0,
                                    std::int32_t c1,
                                    const std::vector<float>& values) {
  Bytes el;
  for (float x : values) PutF32(el, x);
  return Data(I32s({krec, dim1, dim2, r0, r1, c0, c1}), el);
}

// The 7 is the number of sizes that follow; unused dimensions still need an entry.
HarBuilder& HarBuilder::DimRecord(std::int32_t krec,
                                  const std::array<std::int32_t, 7>& dims) {
  Bytes f = I32s({krec, 7});
  for (std::int32_t d : dims) PutI32(f, d);
  return Data(f);
}

HarBuilder& HarBuilder::PointerRecord(
    std::int32_t krec, const std::array<std::int32_t, 14>& ranges) {
  Bytes f = I32s({krec});
  for (std::int32_t r : ranges) PutI32(f, r);
  return Data(f);
}

HarBuilder& HarBuilder::FullData(std::int32_t krec,
                                 const std::vector<float>& values) {
  Bytes el;
  for (float x : values) PutF32(el, x);
  return Data(I32s({krec}), el);
}

HarBuilder& HarBuilder::FullDataDbl(std::int32_t krec,
                                    const std::vector<double>& values) {
  Bytes el;
  for (double x : values) PutF64(el, x);
  return Data(I32s({krec}), el);
}

// The three integers are followed by 80 blanks, all in the fixed part of the record.
HarBuilder& HarBuilder::SparseStart(std::int32_t nnz, std::int32_t kind,
                                    std::int32_t sizreal) {
  Bytes f = I32s({nnz, kind, sizreal});
  f.insert(f.end(), 80, std::uint8_t{' '});
  return Data(f);
}

// All positions come first, then all values, not in pairs. The count is taken from positions, so
// values must have the same length or the record contradicts itself.
HarBuilder& HarBuilder::SparseRecord(std::int32_t krec, std::int32_t total,
                                     const std::vector<std::int32_t>& positions,
                                     const std::vector<float>& values) {
  Bytes el;
  for (std::int32_t p : positions) PutI32(el, p);
  for (float v : values) PutF32(el, v);
  return Data(I32s({krec, total, static_cast<std::int32_t>(positions.size())}),
              el);
}

// Positions stay four bytes wide here and only the values take eight, with no padding between the
// two runs.
HarBuilder& HarBuilder::SparseRecordDbl(
    std::int32_t krec, std::int32_t total,
    const std::vector<std::int32_t>& positions,
    const std::vector<double>& values) {
  Bytes el;
  for (std::int32_t p : positions) PutI32(el, p);
  for (double v : values) PutF64(el, v);
  return Data(I32s({krec, total, static_cast<std::int32_t>(positions.size())}),
              el);
}

HarBuilder& HarBuilder::Details(const DetailsSpec& d) {
  Bytes b;
  // The number of sets fixes how many names, statuses and sizes a reader expects. The statuses are
  // padded to it, but sizes is written at its own length, so it must match sets or every later
  // field shifts.
  const auto acdim = static_cast<std::int32_t>(d.sets.size());
  // With -1 the count comes from the lists, so two lists write 2. A value of zero or more is
  // written as given, which lets a fixture announce a number that differs from the lists that
  // follow.
  PutI32(b, d.sets_to_read >= 0 ? d.sets_to_read
                                : static_cast<std::int32_t>(d.lists.size()));
  PutLogical(b, d.acdmkn);
  PutI32(b, acdim);
  PutPadded(b, d.coef, 12);
  PutLogical(b, d.stknow);
  for (const std::string& s : d.sets) PutPadded(b, s, 12);
  PutPadded(b, d.statuses, static_cast<std::size_t>(acdim));
  // Sizes are narrowed to int32 in this layout; DetailsV3 keeps all 64 bits.
  for (std::int64_t s : d.sizes) PutI32(b, static_cast<std::int32_t>(s));
  PutI32(b, static_cast<std::int32_t>(d.eltnam.size()));
  for (const std::string& s : d.eltnam) PutPadded(b, s, 12);
  Data({}, b);
  // Each list goes out whole in a single string record, hence krec 1 and a total equal to the
  // record's own count.
  for (const auto& list : d.lists) {
    const auto n = static_cast<std::int32_t>(list.size());
    StringRecord(1, n, list, 12);
  }
  return *this;
}

// Fields come in the same order as in Details, but the name widths come from v3 and must agree
// with those V3Head announced, since the record itself does not repeat them.
HarBuilder& HarBuilder::DetailsV3(const DetailsSpec& d, const V3Spec& v3) {
  Bytes b;
  const auto acdim = static_cast<std::int32_t>(d.sets.size());
  PutI32(b, d.sets_to_read >= 0 ? d.sets_to_read
                                : static_cast<std::int32_t>(d.lists.size()));
  PutLogical(b, d.acdmkn);
  PutI32(b, acdim);
  PutPadded(b, d.coef, static_cast<std::size_t>(v3.coef_len));
  PutLogical(b, d.stknow);
  for (const std::string& s : d.sets) {
    PutPadded(b, s, static_cast<std::size_t>(v3.set_name_len));
  }
  PutPadded(b, d.statuses, static_cast<std::size_t>(acdim));
  for (std::int64_t s : d.sizes) PutI64(b, s);
  PutI32(b, static_cast<std::int32_t>(d.eltnam.size()));
  for (const std::string& s : d.eltnam) {
    PutPadded(b, s, static_cast<std::size_t>(v3.element_len));
  }
  Data({}, b);
  // The braces wrap the list as one chunk, so each list gets its own start, size and data records.
  for (const auto& list : d.lists) V3Strings({list}, v3.element_len);
  return *this;
}

HarBuilder& HarBuilder::Header1C(std::string_view name,
                                 std::string_view long_name, std::int32_t len,
                                 const std::vector<std::string>& strings) {
  const auto n = static_cast<std::int32_t>(strings.size());
  Name(name).Desc("1C", "FULL", long_name, {2, n, len});
  return StringRecord(1, n, strings, len);
}

// For a 2 by 3 matrix the block starts with 1, 2, 3, 1, 2, 1, 3 and needs six values.
HarBuilder& HarBuilder::Header2I(std::string_view name,
                                 std::string_view long_name, std::int32_t dim1,
                                 std::int32_t dim2,
                                 const std::vector<std::int32_t>& values) {
  Name(name).Desc("2I", "FULL", long_name, {2, dim1, dim2});
  return IntBlock(1, dim1, dim2, 1, dim1, 1, dim2, values);
}

HarBuilder& HarBuilder::HeaderFull(std::string_view name, std::string_view type,
                                   std::string_view long_name,
                                   const std::array<std::int32_t, 7>& dims,
                                   const std::vector<float>& values,
                                   const DetailsSpec* details) {
  std::vector<std::int32_t> ints{7};
  ints.insert(ints.end(), dims.begin(), dims.end());
  Name(name).Desc(type, "FULL", long_name, ints);
  // The set details have to sit between the description and the dimension record.
  if (details != nullptr) Details(*details);
  // The record counters run down, 3 for dimensions, 2 for ranges and 1 for the values, so 1 marks
  // the last record of the header.
  DimRecord(3, dims);
  std::array<std::int32_t, 14> ranges{};
  // The single block spans every dimension in full. Sizes 2, 3, 1, ... become the pairs 1, 2, 1,
  // 3, 1, 1, ...
  for (int k = 0; k < 7; ++k) {
    ranges[2 * k] = 1;
    ranges[2 * k + 1] = dims[k];
  }
  PointerRecord(2, ranges);
  // The double types store eight bytes per value, so the floats are widened first, which is exact.
  if (type == "DL" || type == "DE") {
    return FullDataDbl(1, std::vector<double>(values.begin(), values.end()));
  }
  return FullData(1, values);
}

// The name lengths in record A set the padded widths of the name and long name further on, so both
// must come from the same v3.
HarBuilder& HarBuilder::V3Head(std::string_view name, const V3Spec& v3) {
  Name(name).Desc("03", v3.method, v3.long_name, {});
  // A: I1 and the name lengths.
  Data(I32s({5, v3.header_len, v3.long_name_len, v3.set_name_len,
             v3.element_len, v3.coef_len}));
  // B: logical, int32, int32, int64 (not used by readers).
  Bytes b;
  PutLogical(b, true);
  PutI32(b, 0);
  PutI32(b, 0);
  PutI64(b, 0);
  Data({}, b);
  Data(I32s({1, 0}));  // C: M = 1
  Data(I32s({0}));     // D
  Bytes e;             // E: the V3 header name
  PutPadded(e, name, static_cast<std::size_t>(v3.header_len));
  Data({}, e);
  Bytes f;  // F: type, method, V3NDim, sizes
  PutPadded(f, v3.type, 2);
  PutPadded(f, v3.method, 4);
  // The number of dimensions is an int32 while each size after it is an int64.
  PutI32(f, static_cast<std::int32_t>(v3.dims.size()));
  for (std::int64_t d : v3.dims) PutI64(f, d);
  Data({}, f);
  Bytes g;  // G: long name
  PutPadded(g, v3.long_name, static_cast<std::size_t>(v3.long_name_len));
  Data({}, g);
  return Data(I32s({0}));  // H
}

HarBuilder& HarBuilder::V3Start() { return Data({}, I32s({0})); }

HarBuilder& HarBuilder::V3Sizes(const std::vector<std::int64_t>& sizes) {
  Bytes b;
  PutI64(b, 0);
  PutI32(b, static_cast<std::int32_t>(sizes.size()));
  for (std::int64_t s : sizes) PutI64(b, s);
  return Data({}, b);
}

// The count n is independent of the bytes supplied, so a test can announce more or fewer values
// than the record holds. The typed variants below pass the true count.
HarBuilder& HarBuilder::V3DataRaw(std::int64_t krec, std::int64_t n,
                                  const Bytes& values) {
  Bytes b;
  PutI64(b, krec);
  PutI64(b, n);
  PutI64(b, 0);
  PutBytes(b, values);
  return Data({}, b);
}

HarBuilder& HarBuilder::V3Data(std::int64_t krec,
                               const std::vector<float>& values) {
  Bytes v;
  for (float x : values) PutF32(v, x);
  return V3DataRaw(krec, static_cast<std::int64_t>(values.size()), v);
}

HarBuilder& HarBuilder::V3DataDbl(std::int64_t krec,
                                  const std::vector<double>& values) {
  Bytes v;
  for (double x : values) PutF64(v, x);
  return V3DataRaw(krec, static_cast<std::int64_t>(values.size()), v);
}

HarBuilder& HarBuilder::V3DataInt(std::int64_t krec,
                                  const std::vector<std::int32_t>& values) {
  Bytes v;
  for (std::int32_t x : values) PutI32(v, x);
  return V3DataRaw(krec, static_cast<std::int64_t>(values.size()), v);
}

HarBuilder& HarBuilder::V3Strings(
    const std::vector<std::vector<std::string>>& chunks, std::int32_t len) {
  V3Start();
  std::int64_t n = 0;
  // The size record announces strings over all chunks, whereas each data record counts characters.
  // Three strings of width 12 in one chunk give 3 there and 36 here.
  for (const auto& c : chunks) n += static_cast<std::int64_t>(c.size());
  V3Sizes({n});
  std::int64_t krec = static_cast<std::int64_t>(chunks.size());
  for (const auto& c : chunks) {
    Bytes chars;
    for (const std::string& s : c) PutPadded(chars, s, len);
    Bytes b;
    // Two chunks are numbered 2 and then 1.
    PutI64(b, krec--);
    PutI64(b, static_cast<std::int64_t>(chars.size()));
    PutI64(b, 0);
    PutBytes(b, chars);
    Data({}, b);
  }
  return *this;
}

// On failure, records keeps the payloads gathered so far, including one whose trailing marker
// proved wrong.
bool SplitRecords(const Bytes& f, bool IsFujitsu, std::vector<Bytes>& records) {
  records.clear();
  std::size_t at = 0;
  // Only the Lahey framing has a leading file byte, 0xFD. An empty image therefore fails there,
  // but counts as zero records in the Fujitsu framing.
  if (!IsFujitsu) {
    if (f.empty() || f[0] != 0xFD) return false;
    at = 1;
  }
  while (at < f.size()) {
    std::int64_t len = 0;
    std::size_t lead = 0;
    if (IsFujitsu) {
      if (at + 4 > f.size()) return false;
      len = DecodeI32(f.data() + at);
      lead = 4;
    } else if (!LaheyValue(f, at, false, lead, len)) {
      return false;
    }
    // The sign is tested first, because a negative length cast to size_t would become huge.
    if (len < 0 || at + lead + static_cast<std::size_t>(len) > f.size()) {
      return false;
    }
    records.emplace_back(
        f.begin() + static_cast<std::ptrdiff_t>(at + lead),
        f.begin() + static_cast<std::ptrdiff_t>(at + lead + len));
    at += lead + static_cast<std::size_t>(len);
    if (IsFujitsu) {
      // Fujitsu framing repeats the same four-byte length after the payload.
      if (at + 4 > f.size() || DecodeI32(f.data() + at) != len) return false;
      at += 4;
    } else {
      // The trailing marker holds len + lead, bytes reversed: its last byte
      // carries the count of the bytes before it.
      const std::int64_t t = len + static_cast<std::int64_t>(lead);
      // The width follows from t, not len, so it can exceed that of the leading marker: a payload
      // of 63 bytes has a one-byte lead, but t = 64 needs two bytes. The limits are 6, 14 and 22
      // value bits.
      const std::size_t tsize = t < 64        ? 1
                                : t < 16384   ? 2
                                : t < 4194304 ? 3
                                              : 4;
      if (at + tsize > f.size()) return false;
      // Decoding runs backwards from the last byte. For a payload of 100 bytes with a two-byte
      // lead, t is 102 and the marker is 1, 153: 153 >> 2 gives 38, and 38 + 1 * 64 = 102.
      std::int64_t v = f[at + tsize - 1] >> 2;
      std::int64_t mul = 64;
      for (std::size_t i = 1; i < tsize; ++i, mul *= 256) {
        v += f[at + tsize - 1 - i] * mul;
      }
      // The count bits are checked as well as the value, so the marker must have exactly the width
      // expected.
      if (v != t ||
          static_cast<std::size_t>(f[at + tsize - 1] & 3) != tsize - 1) {
        return false;
      }
      at += tsize;
    }
  }
  return true;
}

// There is no bounds check; the caller must make sure that four bytes exist from at onwards.
std::int32_t PayloadI32(const Bytes& payload, std::size_t at) {
  return DecodeI32(payload.data() + at);
}

namespace {

std::string Diff(const std::string& what, const std::string& a,
                 const std::string& b) {
  return what + ": \"" + a + "\" vs \"" + b + "\"";
}

// A null list counts as size 0 and so equals an empty one. Entry 0 is included in the counts but
// never compared, as the entries in use start at 1.
std::string DiffVec(const std::string& what, const PStrVec& a,
                    const PStrVec& b) {
  const std::size_t na = a ? a->size() : 0;
  const std::size_t nb = b ? b->size() : 0;
  if (na != nb) {
    return what + " count " + std::to_string(na) + " vs " + std::to_string(nb);
  }
  for (std::size_t i = 1; i < na; ++i) {
    if ((*a)[i] != (*b)[i]) {
      return Diff(what + "[" + std::to_string(i) + "]", (*a)[i], (*b)[i]);
    }
  }
  return "";
}

}  // namespace

// The checks run from general to specific, and later ones rely on earlier ones having matched: the
// types agree before type-specific data is read, and counts agree before values are compared.
std::string DiffHeads(const THeadRecz& a, const THeadRecz& b) {
  const std::string at = "header " + a.Header + ": ";
  if (a.Header != b.Header) return Diff("name", a.Header, b.Header);
  if (a.LongName != b.LongName) {
    return at + Diff("long name", a.LongName, b.LongName);
  }
  if (a.HeadType != b.HeadType)
    return at + Diff("type", a.HeadType, b.HeadType);
  if (a.IsRealData != b.IsRealData) return at + "IsRealData differs";
  if (a.NStrings != b.NStrings || a.LenString != b.LenString) {
    return at + "string list sizes differ";
  }
  if (std::string d = DiffVec("string", a.Strings, b.Strings); !d.empty()) {
    return at + d;
  }
  if (a.HeadType == "2I") {
    // Shapes are compared before the values because 2 by 3 and 3 by 2 matrices can hold the same
    // data vector.
    if (a.Dim1 != b.Dim1 || a.Dim2 != b.Dim2) return at + "2I sizes differ";
    // A null matrix and an empty one are treated alike, and testing this first keeps the
    // comparison below from following a null pointer.
    const bool na = !a.IntMat || a.IntMat->data.empty();
    const bool nb = !b.IntMat || b.IntMat->data.empty();
    if (na != nb || (!na && a.IntMat->data != b.IntMat->data)) {
      return at + "2I values differ";
    }
  }
  if (a.IsRealData) {
    if (a.OrigNDim != b.OrigNDim) {
      return at + "OrigNDim " + std::to_string(a.OrigNDim) + " vs " +
             std::to_string(b.OrigNDim);
    }
    for (int s = 1; s <= 7; ++s) {
      if (a.Dims[s] != b.Dims[s]) {
        return at + "size of slot " + std::to_string(s) + " " +
               std::to_string(a.Dims[s]) + " vs " + std::to_string(b.Dims[s]);
      }
      if (a.SetNames[s] != b.SetNames[s]) {
        return at + Diff("set name of slot " + std::to_string(s), a.SetNames[s],
                         b.SetNames[s]);
      }
      const PStrVec ea =
          a.SetElements[s] ? PStrVec(*a.SetElements[s]) : PStrVec();
      const PStrVec eb =
          b.SetElements[s] ? PStrVec(*b.SetElements[s]) : PStrVec();
      if (std::string d =
              DiffVec("element of slot " + std::to_string(s), ea, eb);
          !d.empty()) {
        return at + d;
      }
    }
    const TREDetails& da = a.REDetails;
    const TREDetails& db = b.REDetails;
    if (da.AcDim != db.AcDim) return at + "AcDim differs";
    if (da.CoefName != db.CoefName) {
      return at + Diff("coefficient", da.CoefName, db.CoefName);
    }
    // Statuses past the seventh dimension are not compared, even if AcDim is larger.
    for (int i = 1; i <= std::min(da.AcDim, 7); ++i) {
      if (da.RDelst[i] != db.RDelst[i]) {
        return at + "status of dimension " + std::to_string(i) + " differs";
      }
    }
    const std::int64_t n = a.HeadMat.NumElements();
    if (n != b.HeadMat.NumElements()) return at + "value counts differ";
    // Comparing bytes makes identical NaNs equal and tells 0.0 from -0.0, unlike a float
    // comparison. The counts must already agree, since n bounds the read of both buffers.
    if (n > 0 && std::memcmp(a.HeadMat.Data(), b.HeadMat.Data(),
                             static_cast<std::size_t>(n) * 4) != 0) {
      return at + "values differ";
    }
  }
  return "";
}

// Headers are paired by position, counted from 1, so two files with the same headers in a
// different order are reported as different.
std::string DiffHarFiles(const THarFile& a, const THarFile& b) {
  if (a.NumHeaders() != b.NumHeaders()) {
    return "header counts " + std::to_string(a.NumHeaders()) + " vs " +
           std::to_string(b.NumHeaders());
  }
  for (std::int32_t i = 1; i <= a.NumHeaders(); ++i) {
    if (!a.At(i) || !b.At(i)) return "missing header " + std::to_string(i);
    if (std::string d = DiffHeads(*a.At(i), *b.At(i)); !d.empty()) return d;
  }
  return "";
}

}  // namespace scindor
