#include "harfile/discover.h"

#include <algorithm>
#include <array>
#include <span>

#include "env/msg.h"
#include "harfile/headrec.h"
#include "harfile/reals.h"
#include "harfile/redetails.h"
#include "lheyfile/coding.h"

namespace scindor {

namespace {

// Loads the slots from the V3 sizes: file dimension k goes to slot 8 - k.
void LoadV3Slots(THeadRecz& h) {
  // Slots beyond V3NDim get 1, so that a product over all seven is unaffected: sizes 2, 3, 1 put
  // 2, 3, 1 in slots 7, 6, 5 and 1 in slots 4 to 1.
  for (int k = 1; k <= 7; ++k) {
    h.Dims[DimSlot(k)] = k <= h.V3Info.V3NDim ? h.V3Info.V3Dims[k] : 1;
  }
}

// The work of GetHeaderDetails after the description was read; every
// failure here is reported with the header's name in front.
bool FillFromDesc(LaheyFile& file, bool IsFujitsu, THeadRecz& h,
                  const std::vector<std::int32_t>& ints, std::string_view name,
                  std::string& msg) {
  auto I = [&ints](std::size_t k) { return ints[k - 1]; };  // I1, I2, ...
  if (h.HeadType == "03") {
    h.IsV3 = true;
    if (!IsV3Type(h.V3Info.V3Type)) {
      msg = "Unrecognized V3 Data Type " + h.V3Info.V3Type;
      return false;
    }
    h.OrgHeadType = h.V3Info.V3Type;
  } else {
    const std::string& t = h.HeadType;
    // GetDesc has checked the number of integers against the type.
    if (t == "1C") {
      h.OrigNDim = 1;
      h.NStrings = I(2);
      h.LenString = I(3);
      if (h.NStrings < 0 || h.LenString < 0) {
        msg = "Negative size in description record";
        return false;
      }
    } else if (t == "RL" || t == "RE" || t == "DL" || t == "DE") {
      h.IsRealData = true;
      // I(1) precedes the sizes, so size k is I(k + 1): the integers 7, 4, 1, 6, 1, 1, 1, 1 put 4
      // in slot 7 and 6 in slot 5.
      for (int k = 1; k <= 7; ++k) h.Dims[DimSlot(k)] = I(k + 1);
      if (!FindNDim(h.Dims, h.OrigNDim, msg)) return false;
    } else if (t == "2I" || t == "2R") {
      h.Dim1 = I(2);
      h.Dim2 = I(3);
      if (h.Dim1 < 0 || h.Dim2 < 0) {
        msg = "Negative size in description record";
        return false;
      }
    }
    h.OrgHeadType = t;
  }
  const bool details = h.IsV3 ? IsDetailsType(h.V3Info.V3Type)
                              : (h.HeadType == "RE" || h.HeadType == "DE");
  if (details) {
    // The V3 sizes must be in Dims before GetREData is given them; no earlier step has filled the
    // slots of a V3 header.
    if (h.IsV3) LoadV3Slots(h);
    if (!GetREData(file, h.REDetails, h.OrigNDim, h.Dims, h.SetElements,
                   h.SetNames, h.IsV3, h.V3Limits, h.V3Info, IsFujitsu, msg)) {
      return false;
    }
  }
  if (h.IsV3) {
    std::string v1type;
    std::string why;
    if (!CouldBeV1Header(h.V3Info, h.V3Limits, v1type, why)) {
      msg = "Cannnot yet process this V3 Data Type \"" + h.V3Info.V3Type +
            "\" at header " + std::string(name) + std::string(kCrLf) + why +
            std::string(kCrLf) +
            "You may need a later program version to read this file";
      return false;
    }
    h.HeadType = v1type;
    // Loaded again even after GetREData, so that the V3 sizes are what the slots end up with.
    LoadV3Slots(h);
    // CompleteHeaderRecord rebuilds the Dims of a matrix from Dim1 and Dim2, so these must be set
    // first.
    if (h.HeadType == "2I") {
      h.Dim1 = h.Dims[7];
      h.Dim2 = h.Dims[6];
    } else if (!details) {
      // A V3 real header without set details holds its real dimensions:
      // the count comes from the V3 sizes, not from the (absent) details.
      h.OrigNDim = h.V3Info.V3NDim;
    }
  }
  return CompleteHeaderRecord(&h, msg);
}

}  // namespace

bool GetHeaderRecord(LaheyFile& file, THeadRecz* header, bool IsFujitsu,
                     bool& got_header, std::string& msg) {
  got_header = false;
  msg.clear();
  if (IsNilError(header, msg)) return Fail(msg, "GetHeaderRecord");
  std::string name;
  bool found = false;
  if (!GetHead(file, IsFujitsu, name, found, msg)) {
    return Fail(msg, "GetHeaderRecord");
  }
  // No further header: success with got_header still false, unlike a failure, which returns false.
  if (!found) return true;
  bool got_details = false;
  if (!GetHeaderDetails(file, name, IsFujitsu, header, got_details, msg)) {
    return Fail(msg, "GetHeaderRecord");
  }
  // GetHeaderDetails returned true here although the description was unreadable; msg already holds
  // the reason, and the header's name goes in front of it.
  if (!got_details) {
    msg.insert(0,
               "Bad details at header \"" + name + "\"" + std::string(kCrLf));
    return Fail(msg, "GetHeaderRecord");
  }
  got_header = true;
  return true;
}

bool GetHeaderDetails(LaheyFile& file, std::string_view name, bool IsFujitsu,
                      THeadRecz* header, bool& got_details, std::string& msg) {
  msg.clear();
  got_details = false;
  if (IsNilError(header, msg)) return Fail(msg, "GetHeaderDetails");
  THeadRecz& h = *header;
  h = THeadRecz{};
  h.Header = std::string(name);
  std::vector<std::int32_t> ints;
  if (!GetDesc(file, IsFujitsu, h.HeadType, h.StorageMethod, h.LongName, ints,
               h.V3Limits, h.V3Info, msg)) {
    AddLevel(msg, "GetHeaderDetails");
    return true;
  }
  got_details = true;
  if (!FillFromDesc(file, IsFujitsu, h, ints, name, msg)) {
    NameEndOfFile(msg);  // the file ends inside the header's set details
    msg.insert(0, "At header " + std::string(name) + std::string(kCrLf));
    return Fail(msg, "GetHeaderDetails");
  }
  return true;
}

bool CompleteHeaderRecord(THeadRecz* header, std::string& msg) {
  msg.clear();
  if (IsNilError(header, msg)) return Fail(msg, "CompleteHeaderRecord");
  THeadRecz& h = *header;
  h.Header = NormaliseHeaderName(h.Header);
  h.LongName = CleanLongName(h.LongName).substr(0, kLongNameLen);
  // Comes before the type tests below because they have no branch for RL or DL and would refuse
  // either.
  if (h.HeadType == "RL" || h.HeadType == "DL") {
    h.IsRealData = true;
    h.HasSetDetails = false;
    if (!TurnRLtoRE(&h, msg)) return Fail(msg, "CompleteHeaderRecord");
  }
  // FillFromDesc has already set the original type; this serves records completed without it.
  if (h.OrgHeadType == "??" || h.OrgHeadType.empty())
    h.OrgHeadType = h.HeadType;
  if (h.HeadType == "1C") {
    h.OrigNDim = 1;
    h.DimText =
        std::to_string(h.NStrings) + " length " + std::to_string(h.LenString);
    h.DimSizeText = h.DimText;
  } else if (h.HeadType == "2I" || h.HeadType == "2R") {
    h.Dims.fill(1);
    // Widening Dim1 first makes the product 64-bit: 65536 by 65536 gives 4294967296.
    h.TotalSize = std::int64_t{h.Dim1} * h.Dim2;
    h.OrigNDim = 1;
    // A dimension of size 1 is dropped, so 1 by 5 and 5 by 1 both become one dimension of 5 in
    // slot 7.
    if (h.Dim1 != 1 && h.Dim2 != 1) {
      h.OrigNDim = 2;
      h.Dims[7] = h.Dim1;
      h.Dims[6] = h.Dim2;
      h.DimText = std::to_string(h.Dim1) + "*" + std::to_string(h.Dim2);
    } else if (h.Dim2 != 1) {
      h.Dims[7] = h.Dim2;
      h.DimText = std::to_string(h.Dim2);
    } else if (h.Dim1 != 1) {
      h.Dims[7] = h.Dim1;
      h.DimText = std::to_string(h.Dim1);
    } else {
      h.DimText = "1";
    }
    h.DimSizeText = h.DimText;
  } else if (h.HeadType == "RE" || h.HeadType == "DE") {
    h.IsRealData = true;
    h.HasSetDetails = true;
    h.TotalSize = DimProduct(h.Dims);
    h.DimText = DimDescription(h.Dims, h.SetNames, h.OrigNDim, false);
    h.DimSizeText = DimDescription(h.Dims, h.SetNames, h.OrigNDim, true);
    if (h.LongName.empty()) {
      h.LongName = h.REDetails.CoefName.substr(
          0, std::min(h.REDetails.CoefName.size(), kLongNameLen));
    }
    if (h.LongName == "?") h.LongName = " ";
  } else {
    msg = "Unrecognized Header Type \"" + h.HeadType + "\"";
    return Fail(msg, "CompleteHeaderRecord");
  }
  return true;
}

bool CheckSetSizes(const THeadRecz& header, std::string& msg) {
  msg.clear();
  if (header.HeadType != "RE" && header.HeadType != "DE") return true;
  const int ndim = std::min(header.OrigNDim, 7);
  for (int c = 2; c <= ndim; ++c) {
    const std::string& name = header.SetNames[DimSlot(c)];
    // Unnamed dimensions may differ in size, so an empty name is not compared.
    if (name.empty()) continue;
    for (int e = 1; e < c; ++e) {
      if (header.SetNames[DimSlot(e)] == name &&
          header.Dims[DimSlot(e)] != header.Dims[DimSlot(c)]) {
        msg = "Header " + header.Header + " has two sets named " + name +
              " with different sizes.";
        return false;
      }
    }
  }
  return true;
}

std::int64_t RecordBytes(std::int32_t L, bool IsFujitsu) {
  if (IsFujitsu) return std::int64_t{L} + 8;
  const std::int32_t lead = LaheyLenBytes(L);
  return std::int64_t{lead} + L + LaheyLenBytes(L + lead);
}

namespace {

// Bytes of the trailing marker of a record of payload length L.
std::int32_t TrailerBytes(std::int32_t L, bool IsFujitsu) {
  return IsFujitsu ? 4 : LaheyLenBytes(L + LaheyLenBytes(L));
}

// The record that starts at offset at, if a whole one lies there framed as
// the writer frames it: its payload length L and its first head.size()
// payload bytes in head.  Its trailing marker is read and must hold L.
// What fails here is no fault of the file's but a prediction that does
// not hold, so no message is kept.
bool PeekRecord(LaheyFile& file, std::int64_t at, bool IsFujitsu,
                std::span<std::uint8_t> head, std::int32_t& L) {
  std::string ignored;
  File& f = *file.f;
  f.Seek(at);
  std::int32_t T = 0;
  bool at_end = false;
  const bool ok = IsFujitsu ? FujiGetRecLen(f, L, at_end, ignored)
                            : GetRecLenA(f, L, T, at_end, ignored);
  if (!ok || at_end || L < static_cast<std::int64_t>(head.size())) {
    return false;
  }
  // A leading Old Lahey marker longer than it need be frames the record
  // otherwise than predicted.
  if (!IsFujitsu && T != L + LaheyLenBytes(L)) return false;
  const std::int64_t end = at + RecordBytes(L, IsFujitsu);
  if (file.size >= 0 && end > file.size) return false;
  if (!FileRead(f, head, ignored)) return false;
  f.Seek(end - TrailerBytes(L, IsFujitsu));
  return IsFujitsu ? FujiChkRecLen(f, L, ignored) : ChkRecLen(f, T, ignored);
}

// Whether the bytes just before offset at are the trailing marker of a
// record of payload length L.
bool EndsRecord(LaheyFile& file, std::int64_t at, std::int32_t L,
                bool IsFujitsu) {
  const std::int32_t n = TrailerBytes(L, IsFujitsu);
  if (at < n) return false;
  std::string ignored;
  file.f->Seek(at - n);
  return IsFujitsu ? FujiChkRecLen(*file.f, L, ignored)
                   : ChkRecLen(*file.f, L + LaheyLenBytes(L), ignored);
}

std::int32_t ValueBytes(const THeadRecz& h) {
  return h.HeadType == "DE" ? 8 : 4;
}

// Sparse storage: a start record (head, NNZ, 4, sizreal), then
// ceil(NNZ / 2333) data records (one when NNZ is 0) of head, KREC, TOTAL,
// Nhere, Nhere positions and Nhere values; all but the last hold 2333.
bool SparseEnd(LaheyFile& file, const THeadRecz& h, bool IsFujitsu,
               std::int64_t& end) {
  const std::int64_t start = file.f->Tell();
  std::array<std::uint8_t, 16> b{};
  std::int32_t L = 0;
  if (!PeekRecord(file, start, IsFujitsu, b, L)) return false;
  const std::int32_t nnz = DecodeI32(&b[4]);
  const std::int32_t sizreal = ValueBytes(h);
  if (nnz < 0 || DecodeI32(&b[8]) != 4 || DecodeI32(&b[12]) != sizreal) {
    return false;
  }
  const std::int64_t records =
      nnz == 0 ? 1
               : (std::int64_t{nnz} + kSparsePerRecord - 1) / kSparsePerRecord;
  const auto last_n =
      static_cast<std::int32_t>(nnz - (records - 1) * kSparsePerRecord);
  const std::int32_t full_len = 16 + (4 + sizreal) * kSparsePerRecord;
  const std::int32_t last_len = 16 + (4 + sizreal) * last_n;
  const std::int64_t last_at = start + RecordBytes(L, IsFujitsu) +
                               (records - 1) * RecordBytes(full_len, IsFujitsu);
  std::int32_t got = 0;
  if (!PeekRecord(file, last_at, IsFujitsu, b, got) || got != last_len ||
      DecodeI32(&b[4]) != 1 || DecodeI32(&b[8]) != nnz ||
      DecodeI32(&b[12]) != last_n) {
    return false;
  }
  if (records > 1 && !EndsRecord(file, last_at, full_len, IsFujitsu)) {
    return false;
  }
  end = last_at + RecordBytes(last_len, IsFujitsu);
  return true;
}

// Full storage: a dimension record (head, KREC, 7, d1..d7), then pairs of a
// pointer record (head, KREC, first and last index of dimensions 1..7) and
// a data record (head, KREC, the block's values).  The first block gives
// the tiling: dimensions 1..K-1 whole, dimension K in steps of P, the
// dimensions after K one index at a time (the writer's own blocking is
// one such; so is any other whose first block is of that shape).
bool FullEnd(LaheyFile& file, const THeadRecz& h, bool IsFujitsu,
             std::int64_t& end) {
  const std::int64_t start = file.f->Tell();
  std::array<std::uint8_t, 40> d{};
  std::int32_t dim_len = 0;
  if (!PeekRecord(file, start, IsFujitsu, d, dim_len)) return false;
  const std::int64_t krec = DecodeI32(&d[4]);
  std::array<std::int64_t, 8> dim{};  // dim[1..7]
  for (int k = 1; k <= 7; ++k) {
    dim[k] = DecodeI32(&d[8 + 4 * k]);
    // An empty array is three small records, passed over as they come.
    if (dim[k] < 1) return false;
  }
  const std::int64_t ptr_at = start + RecordBytes(dim_len, IsFujitsu);
  std::array<std::uint8_t, 64> p{};
  std::int32_t ptr_len = 0;
  if (!PeekRecord(file, ptr_at, IsFujitsu, p, ptr_len) ||
      DecodeI32(&p[4]) != krec - 1) {
    return false;
  }
  auto first = [&p](int k) { return DecodeI32(&p[8 + 8 * (k - 1)]); };
  auto last = [&p](int k) { return DecodeI32(&p[12 + 8 * (k - 1)]); };
  int K = 7;
  for (int k = 1; k <= 7; ++k) {
    if (last(k) != dim[k]) {
      K = k;
      break;
    }
  }
  const std::int64_t P = last(K);
  if (P < 1 || P > dim[K]) return false;
  // W values of the dimensions before K; NIter sweeps of dimension K.
  // Both are bounded before they can overflow: a block holds at most a
  // record's worth of values and KREC is an int32.
  std::int64_t W = 1;
  std::int64_t NIter = 1;
  for (int k = 1; k <= 7; ++k) {
    if (first(k) != 1 || (k > K && last(k) != 1)) return false;
    if (k < K) W *= dim[k];
    if (k > K) NIter *= dim[k];
    if (W > MaxHarBuf || NIter > krec) return false;
  }
  const std::int64_t NBlocks = (dim[K] + P - 1) / P;
  const std::int64_t last_P = dim[K] - (NBlocks - 1) * P;
  if (NIter * NBlocks > krec || 2 * NIter * NBlocks + 1 != krec) return false;
  const std::int64_t size = ValueBytes(h);
  if (8 + W * P * size > MaxHarBuf) return false;
  const auto data_len = static_cast<std::int32_t>(8 + W * P * size);
  const auto last_len = static_cast<std::int32_t>(8 + W * last_P * size);
  const std::int64_t ptr_bytes = RecordBytes(ptr_len, IsFujitsu);
  const std::int64_t pair = ptr_bytes + RecordBytes(data_len, IsFujitsu);
  const std::int64_t last_pair = ptr_bytes + RecordBytes(last_len, IsFujitsu);
  const std::int64_t payload_end =
      ptr_at + NIter * ((NBlocks - 1) * pair + last_pair);
  const std::int64_t last_ptr_at = payload_end - last_pair;
  std::int32_t got = 0;
  if (!PeekRecord(file, last_ptr_at, IsFujitsu, p, got) || got != ptr_len ||
      DecodeI32(&p[4]) != 2) {
    return false;
  }
  for (int k = 1; k <= 7; ++k) {
    const std::int64_t want_first = k < K    ? 1
                                    : k == K ? (NBlocks - 1) * P + 1
                                             : dim[k];
    if (first(k) != want_first || last(k) != dim[k]) return false;
  }
  std::array<std::uint8_t, 8> t{};
  if (!PeekRecord(file, last_ptr_at + ptr_bytes, IsFujitsu, t, got) ||
      got != last_len || DecodeI32(&t[4]) != 1) {
    return false;
  }
  // The record before the last pair is a data record of a whole step of
  // P indices (with one block a sweep, P is all of dimension K).
  if (NIter * NBlocks > 1 &&
      !EndsRecord(file, last_ptr_at, data_len, IsFujitsu)) {
    return false;
  }
  end = payload_end;
  return true;
}

}  // namespace

bool FindPayloadEnd(LaheyFile& file, const THeadRecz& header, bool IsFujitsu,
                    std::int64_t& end) {
  if (header.IsV3 || (header.HeadType != "RE" && header.HeadType != "DE")) {
    return false;
  }
  if (header.StorageMethod == "SPSE") {
    return SparseEnd(file, header, IsFujitsu, end);
  }
  if (header.StorageMethod == "FULL") {
    return FullEnd(file, header, IsFujitsu, end);
  }
  return false;
}

}  // namespace scindor
