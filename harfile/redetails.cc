/*
 * Reads, checks and writes the record that names the sets and elements of a real array, and turns
 * simpler header types into ones that can carry it. On input, GetREData runs GetOrgREData, which
 * parses the record and loads the element lists behind it, and then TransferREData, which copies
 * the result into the header's slot arrays. On output, FillUnkSetNames gives blank sets a name and
 * marks the names known, which ValidREDetails insists on, and WriteOrgREData emits the record and
 * lists. Reader and writer must apply the same rule for repeated sets, or the list count in the
 * record stops matching the lists after it.
 */
#include "harfile/redetails.h"

#include <algorithm>
#include <utility>

#include "env/msg.h"
#include "harfile/harfile.h"
#include "harfile/strint.h"

namespace scindor {

namespace {

constexpr std::string_view kTooShort = "Set details record too short";

std::string Cut(const std::string& s, std::size_t n) {
  return s.substr(0, std::min(s.size(), n));
}

// One name field of width characters through the name filter.  A name
// longer than the 40 characters held is refused.
bool ReadDetailName(ByteReader& r, std::int32_t width, std::string& name,
                    std::string& msg) {
  std::string raw;
  // The sign is tested before the cast, since a negative width would become a huge unsigned
  // length.
  if (width < 0 || !r.ReadChars(static_cast<std::size_t>(width), raw)) {
    msg = kTooShort;
    return false;
  }
  name = FilterName(raw);
  // The limit applies to the filtered name, not to the field width, so a field wider than 40
  // characters passes if what FilterName leaves fits.
  if (name.size() > static_cast<std::size_t>(kMaxFullName)) {
    msg = "Name longer than " + std::to_string(kMaxFullName) +
          " characters in set details: " + name;
    return false;
  }
  return true;
}

// The set-details record itself (step 1 to 3 of the reading).
bool ParseDetails(std::span<const std::uint8_t> body, bool IsV3,
                  const TV3Limits& Limits, TREDetails& D,
                  std::int32_t& SetsToRead, std::string& msg) {
  ByteReader r(body);
  if (!r.ReadI32(SetsToRead) || !r.ReadLogical(D.acdmkn) ||
      !r.ReadI32(D.AcDim)) {
    msg = kTooShort;
    return false;
  }
  // AcDim indexes arrays of 16 entries in the loops below, so it must be bounded before the first
  // of them.
  if (!CheckRange(D.AcDim, 0, kMaxV3Dims, "AcDim", msg)) return false;
  if (!ReadDetailName(r, Limits.CoefNameLength, D.FullCoefName, msg)) {
    return false;
  }
  D.CoefName = Cut(D.FullCoefName, kCoefNameLen);
  if (!r.ReadLogical(D.stknow)) {
    msg = kTooShort;
    return false;
  }
  for (int i = 1; i <= D.AcDim; ++i) {
    if (!ReadDetailName(r, Limits.SetNameLength, D.AllStName[i], msg)) {
      return false;
    }
    // With AcDim 9, AllStName[1..9] are filled but StName gets only 1..7, as the short arrays end
    // at index 7.
    if (i <= 7) D.StName[i] = Cut(D.AllStName[i], kSetNameLen);
  }
  for (int i = 1; i <= D.AcDim; ++i) {
    std::string status;
    if (!r.ReadChars(1, status)) {
      msg = kTooShort;
      return false;
    }
    D.AllRDelst[i] = status[0];
    if (i <= 7) D.RDelst[i] = status[0];
  }
  for (int i = 1; i <= D.AcDim; ++i) {
    std::int64_t size = 0;
    // Each size takes 8 bytes in V3 and 4 in V1; reading the wrong width would misplace NEltrd and
    // the element names.
    if (IsV3) {
      if (!r.ReadI64(size)) {
        msg = kTooShort;
        return false;
      }
    } else {
      std::int32_t size32 = 0;
      if (!r.ReadI32(size32)) {
        msg = kTooShort;
        return false;
      }
      size = size32;
    }
    D.AllElno[i] = size;
    if (i <= 7) D.elno[i] = static_cast<std::int32_t>(size);
  }
  if (!r.ReadI32(D.NEltrd)) {
    msg = kTooShort;
    return false;
  }
  // As with AcDim, this count indexes a 16-entry array and is checked before use.
  if (!CheckRange(D.NEltrd, 0, kMaxV3Dims, "NEltrd", msg)) return false;
  for (int j = 1; j <= D.NEltrd; ++j) {
    if (!ReadDetailName(r, Limits.ElementLength, D.AllEltnam[j], msg)) {
      return false;
    }
    if (j <= 7) D.eltnam[j] = Cut(D.AllEltnam[j], kElementNameLen);
  }
  return true;
}

// Size of dimension i as the element-name lists are read: the header's
// slot for V1, the 64-bit V3 size for V3.
std::int64_t ListSize(int i, const SlotInts& Dims, bool IsV3,
                      const TV3Info& Info) {
  // In V1, dimension 1 is looked up in slot 7 and dimension 7 in slot 1; V3Dims64 is indexed by
  // the dimension itself.
  return IsV3 ? Info.V3Dims64[i] : Dims[DimSlot(i)];
}

}  // namespace

// Parses the details record, then walks the first seven dimensions in order, because the element
// lists lie in the file in that order. Details and SetElements are cleared at the start, so after
// a refusal they hold only what was read up to that point.
bool GetOrgREData(LaheyFile& file, const SlotInts& Dims, TREDetails& Details,
                  SlotElements& SetElements, bool IsV3, const TV3Limits& Limits,
                  const TV3Info& Info, bool IsFujitsu, std::string& msg) {
  msg.clear();
  TREDetails& D = Details;
  D = TREDetails{};
  for (auto& e : SetElements) e.reset();
  // Placeholders for entries the record doesn't fill: with AcDim 3, StName[4..7] stay "?" and
  // RDelst[4..7] stay '!', which is no valid status.
  for (int i = 1; i <= 7; ++i) {
    D.StName[i] = "?";
    D.RDelst[i] = '!';
    D.eltnam[i] = "#";
  }
  RecParts parts;
  if (!GetRecBuf(file, 0, 1, IsFujitsu, parts, msg)) {
    return Fail(msg, "GetOrgREData");
  }
  std::int32_t SetsToRead = 0;
  if (!ParseDetails(parts.elements, IsV3, Limits, D, SetsToRead, msg)) {
    return Fail(msg, "GetOrgREData");
  }
  std::int32_t lists_read = 0;
  std::int32_t J = 0;
  const int ndim = std::min(D.AcDim, 7);
  for (int i = 1; i <= ndim; ++i) {
    switch (D.RDelst[i]) {
      case 'k': {
        // Finds the earliest 'k' dimension with the same set name. For 'k' sets REG, COM, REG,
        // dimensions 1 and 2 each read a list, and dimension 3 shares the list of dimension 1, so
        // lists_read ends at 2. Reading a third list would consume data that belongs to whatever
        // follows.
        int first = 0;
        for (int m = 1; m < i && first == 0; ++m) {
          if (D.RDelst[m] == 'k' && D.StName[m] == D.StName[i]) first = m;
        }
        if (first != 0) {
          // The same set: both slots share one element-name list.
          SetElements[DimSlot(i)] = SetElements[DimSlot(first)];
        } else {
          ++lists_read;
          const std::int64_t n = ListSize(i, Dims, IsV3, Info);
          // GetHarStrings takes a 32-bit count, so a 64-bit V3 size is checked before it is
          // narrowed.
          if (n < 0 || n > std::numeric_limits<std::int32_t>::max()) {
            msg = "Bad size " + std::to_string(n) + " of set " + D.StName[i];
            return Fail(msg, "GetOrgREData");
          }
          PStrVec names;
          if (!GetHarStrings(file, names, static_cast<std::int32_t>(n),
                             Limits.ElementLength, IsV3, IsFujitsu, msg)) {
            return Fail(msg, "GetOrgREData");
          }
          SetElements[DimSlot(i)] =
              std::make_shared<StringVec>(std::move(*names));
        }
        // A shared list can serve both dimensions only if their sizes agree, so each repeat is
        // compared with every earlier 'k' dimension of that name.
        for (int m = 1; m < i; ++m) {
          if (D.RDelst[m] == 'k' && D.StName[m] == D.StName[i] &&
              ListSize(m, Dims, IsV3, Info) != ListSize(i, Dims, IsV3, Info)) {
            msg = "Set " + D.StName[i] +
                  " has 2 different sizes in same header. ";
            return Fail(msg, "GetOrgREData");
          }
        }
        break;
      }
      case 'u':
        break;
      case 'n':
        // Later code then meets only 'k', 'u' and 'e'; AllRDelst still holds the 'n' that was
        // read.
        D.RDelst[i] = 'u';
        break;
      case 'e':
        // Element names are stored in order of the 'e' dimensions, not by dimension number. With
        // statuses k, e, u, e, dimension 2 takes eltnam[1] and dimension 4 takes eltnam[2]. The
        // list is built with an empty entry 0, so the name sits at index 1 as in any other list.
        ++J;
        SetElements[DimSlot(i)] =
            std::make_shared<StringVec>(StringVec{"", TrimRight(D.eltnam[J])});
        break;
      default:
        msg = "RDelst not k, e, u or n";
        return Fail(msg, "GetOrgREData");
    }
  }
  // J now counts the 'e' statuses met; if the record announced a different number of names, the
  // pairing made above can't be relied on and the details are refused.
  if (D.NEltrd != J) {
    msg = "neltrd mismatch: J=" + std::to_string(J) +
          ",NEltrd=" + std::to_string(D.NEltrd);
    return Fail(msg, "GetOrgREData");
  }
  // Beyond seven dimensions the loop has not visited them all, so its count can't be compared with
  // the record's.
  if (D.AcDim <= 7 && lists_read != SetsToRead) {
    msg = "SetsToRead mismatch";
    return Fail(msg, "GetOrgREData");
  }
  return true;
}

bool TransferREData(TREDetails& Details, std::int32_t& OrigNDim,
                    const SlotElements& SetElements, SlotNames& SetNames,
                    const SlotInts& Dims, std::string& msg) {
  msg.clear();
  TREDetails& D = Details;
  const int ndim = std::min(D.AcDim, 7);
  for (int i = 1; i <= ndim; ++i) {
    // "Unk<size>" is the name the writer invents for an unnamed set.
    if (D.RDelst[i] == 'u' &&
        SameText(D.StName[i], "Unk" + std::to_string(Dims[DimSlot(i)]))) {
      D.StName[i].clear();
    }
  }
  // The full count is passed on, even above 7, although only seven names are transferred.
  OrigNDim = D.AcDim;
  for (int i = 1; i <= ndim; ++i) {
    std::string name = D.StName[i];
    const SharedStrings& elements = SetElements[DimSlot(i)];
    // For a single element the header shows the element's name in place of the set's; StName keeps
    // the set name. Entry 0 is unused, so a name exists only when the size exceeds 1.
    if (D.RDelst[i] == 'e' && elements && elements->size() > 1) {
      name = (*elements)[1];
    }
    SetNames[DimSlot(i)] = Cut(name, kSetNameLen);
  }
  return true;
}

bool GetREData(LaheyFile& file, TREDetails& Details, std::int32_t& OrigNDim,
               const SlotInts& Dims, SlotElements& SetElements,
               SlotNames& SetNames, bool IsV3, const TV3Limits& Limits,
               const TV3Info& Info, bool IsFujitsu, std::string& msg) {
  // The transfer relies on the statuses and lists left by the first call. If reading fails it is
  // skipped, and OrigNDim and SetNames keep their old values.
  if (!GetOrgREData(file, Dims, Details, SetElements, IsV3, Limits, Info,
                    IsFujitsu, msg) ||
      !TransferREData(Details, OrigNDim, SetElements, SetNames, Dims, msg)) {
    return Fail(msg, "GetREData");
  }
  return true;
}

bool WriteOrgREData(LaheyFile& file, const TREDetails& Details,
                    const SlotInts& Dims, const SlotElements& SetElements,
                    bool IsFujitsu, std::string& msg) {
  msg.clear();
  const TREDetails& D = Details;
  // Only the short fields are written, and they describe seven dimensions.
  if (!CheckRange(D.AcDim, 0, 7, "AcDim", msg) ||
      !CheckRange(D.NEltrd, 0, 7, "NEltrd", msg)) {
    return Fail(msg, "WriteOrgREData");
  }
  // Missing lists are caught before anything is written, and the dereference further down depends
  // on this check.
  for (int i = 1; i <= D.AcDim; ++i) {
    if (D.RDelst[i] == 'k' && !SetElements[DimSlot(i)]) {
      msg = "nil SetElements for i=" + std::to_string(i);
      return Fail(msg, "WriteOrgREData");
    }
  }
  // The number of lists precedes the lists in the file, so the first dimension of each distinct
  // 'k' set is marked and counted beforehand. Sets REG, COM, REG mark dimensions 1 and 2 and give
  // SetsToRead 2.
  std::array<bool, 8> marked{};
  std::int32_t SetsToRead = 0;
  for (int i = 1; i <= D.AcDim; ++i) {
    if (D.RDelst[i] != 'k') continue;
    bool seen = false;
    for (int m = 1; m < i && !seen; ++m) {
      seen = D.RDelst[m] == 'k' && D.StName[m] == D.StName[i];
    }
    if (!seen) {
      marked[i] = true;
      ++SetsToRead;
    }
  }
  Bytes body;
  PutI32(body, SetsToRead);
  PutLogical(body, D.acdmkn);
  PutI32(body, D.AcDim);
  PutPadded(body, D.CoefName, 12);
  PutLogical(body, D.stknow);
  for (int i = 1; i <= D.AcDim; ++i) PutPadded(body, D.StName[i], kSetNameLen);
  for (int i = 1; i <= D.AcDim; ++i) {
    body.push_back(static_cast<std::uint8_t>(D.RDelst[i]));
  }
  for (int i = 1; i <= D.AcDim; ++i) PutI32(body, D.elno[i]);
  PutI32(body, D.NEltrd);
  for (int j = 1; j <= D.NEltrd; ++j) {
    PutPadded(body, D.eltnam[j], kElementNameLen);
  }
  if (!WriteRecBuf(file, {}, body, IsFujitsu, msg)) {
    return Fail(msg, "WriteOrgREData");
  }
  for (int i = 1; i <= D.AcDim; ++i) {
    if (!marked[i]) continue;
    const std::int32_t n = Dims[DimSlot(i)];
    const StringVec& names = *SetElements[DimSlot(i)];
    // Names start at entry 1, so n = 3 needs a vector of at least 4 entries; further entries are
    // ignored. The sign test comes first to keep the cast from wrapping.
    if (n < 0 || names.size() < static_cast<std::size_t>(n) + 1) {
      msg = "SetElements for i=" + std::to_string(i) + " hold fewer than " +
            std::to_string(n) + " names";
      return Fail(msg, "WriteOrgREData");
    }
    // One V1 string record: KREC 1, TOTAL n, Nhere n, the names.
    Bytes fixed;
    // A set of size 0 still gets its record, with zero counts and no names, so the number of lists
    // agrees with SetsToRead.
    PutI32(fixed, 1);
    PutI32(fixed, n);
    PutI32(fixed, n);
    Bytes list;
    list.reserve(static_cast<std::size_t>(n) * kElementNameLen);
    for (std::int32_t e = 1; e <= n; ++e) {
      PutPadded(list, names[e], kElementNameLen);
    }
    if (!WriteRecBuf(file, fixed, list, IsFujitsu, msg)) {
      return Fail(msg, "WriteOrgREData");
    }
  }
  return true;
}

// Tests run in a fixed order and the first failure supplies the reason. The AcDim>7 test must
// precede the loop, which indexes arrays that end at 7. Element lists of 'k' dimensions are not
// examined here; WriteOrgREData checks them.
bool ValidREDetails(const THeadRecz* HeadRec, std::string& msg) {
  msg.clear();
  if (!HeadRec) {
    msg = "Unexpected Nil Pointer HeadRec=nil";
    return Fail(msg, "ValidREDetails");
  }
  const TREDetails& D = HeadRec->REDetails;
  std::string reason;
  if (!D.stknow) {
    reason = "stknow false";
  } else if (!D.acdmkn) {
    reason = "acdmkn false";
  } else if (D.AcDim != HeadRec->OrigNDim) {
    reason = "acdim<>OrigNDim";
  } else if (D.AcDim > 7) {
    reason = "AcDim>7";
  } else {
    for (int i = 1; i <= D.AcDim && reason.empty(); ++i) {
      if (D.StName[i].empty()) {
        reason = "StName blank";
      } else if (D.RDelst[i] == 'e') {
        if (D.elno[i] < 1) {
          reason = "elno<=0";
        } else if (D.eltnam[i].empty()) {
          reason = "eltnam blank";
        }
      } else if (D.RDelst[i] != 'k' && D.RDelst[i] != 'u') {
        reason = "RDelst not e,u, or k";
      }
    }
  }
  if (reason.empty()) return true;
  msg = reason + " Header:\"" + HeadRec->Header + "\" HeadType:\"" +
        HeadRec->HeadType + "\" OrgHeadType:\"" + HeadRec->OrgHeadType + "\"";
  return Fail(msg, "ValidREDetails");
}

// Replaces the details with blank ones and changes only the type and flags, not the array. The
// names are left blank and stknow false, so ValidREDetails refuses the header until the names are
// filled in and stknow is set.
bool TurnRLtoRE(THeadRecz* HeadRec, std::string& msg) {
  msg.clear();
  if (IsNilError(HeadRec, msg)) return Fail(msg, "TurnRLtoRE");
  TREDetails& D = HeadRec->REDetails;
  D = TREDetails{};
  D.acdmkn = true;
  D.stknow = false;
  D.AcDim = HeadRec->OrigNDim;
  for (int i = 1; i <= 7; ++i) D.RDelst[i] = 'u';
  if (HeadRec->HeadType == "RL") {
    HeadRec->HeadType = "RE";
  } else if (HeadRec->HeadType == "DL") {
    HeadRec->HeadType = "DE";
  } else {
    msg = "UnExpected header type " + HeadRec->HeadType;
    return Fail(msg, "TurnRLtoRE");
  }
  HeadRec->IsRealData = true;
  HeadRec->HasSetDetails = true;
  return true;
}

bool Turn2RtoRL(Env& env, THeadRecz& HeadRec, TMat2Root& Mat,
                std::string& msg) {
  msg.clear();
  const std::int32_t dim1 = HeadRec.Dim1;
  const std::int32_t dim2 = HeadRec.Dim2;
  HeadRec.Dims.fill(1);
  // A side shorter than 2 makes the result a vector: 1 x 10 and 10 x 1 both get OrigNDim 1, with
  // 10 as the size of dimension 1.
  HeadRec.OrigNDim = (dim1 < 2 || dim2 < 2) ? 1 : 2;
  // Widened before multiplying, as 70000 x 70000 exceeds 32 bits.
  const std::int64_t count = std::int64_t{dim1} * dim2;
  // The values are accessed as 4-byte floats below, so count and element size must match exactly;
  // an empty matrix may be nil.
  if (count > 0 && (!Mat || Mat->count() != count || Mat->elem_size() != 4)) {
    msg = Mat ? "2R matrix does not match Dim1*Dim2" : "Unexpected Nil Pointer";
    return Fail(msg, "Turn2RtoRL");
  }
  std::string ignored;
  // With Dim1 = 1 and Dim2 = 10 the sizes swap places, so the ten values run along dimension 1.
  if (dim1 < 2) {
    HeadRec.Dims[DimSlot(1)] = dim2;
    HeadRec.Dims[DimSlot(2)] = dim1;
  } else {
    HeadRec.Dims[DimSlot(1)] = dim1;
    HeadRec.Dims[DimSlot(2)] = dim2;
  }
  if (dim1 >= 2 && count > 0) {
    // The matrix (Dim2 rows of Dim1 values) is already in the array's
    // order, dimension 1 fastest: the array takes over its storage.
    FreeMat7(HeadRec.HeadMat, ignored);
    HeadRec.HeadMat.Root = std::move(Mat);
    Mat.reset();
    HeadRec.HeadMat.Dims = HeadRec.Dims;
    HeadRec.HeadMat.Kind = ElemKind::Real;
    float* v = HeadRec.HeadMat.Data();
    // Works in place, since the storage now belongs to HeadMat.
    for (std::int64_t k = 0; k < count; ++k) FixBadSingle(v[k]);
  } else {
    // The temporary returned by lock() lives until the condition has been evaluated, so the raw
    // pointer taken from it stays valid throughout the call.
    if (!AllocMat7(env, HeadRec.HeadMat, HeadRec.Dims, msg,
                   HeadRec.Spares.lock().get())) {
      return Fail(msg, "Turn2RtoRL");
    }
    if (count > 0) {
      // One row: its values, column by column, are the one dimension.
      const float* row = static_cast<const float*>(Mat->data());
      float* out = HeadRec.HeadMat.Data();
      for (std::int64_t c = 0; c < count; ++c) {
        float v = row[c];
        FixBadSingle(v);
        out[c] = v;
      }
    }
    FreeMat2(Mat, ignored);
  }
  HeadRec.HeadType = "RL";
  return true;
}

// All checks and the copy of the list come before the first assignment to the header, so a refusal
// leaves it unchanged. The name is stored twice: for Dim 2 in SetNames[6] and in StName[2].
bool StoreSetDetails2(THeadRecz& HeadRec, std::int32_t Dim,
                      std::string_view SetName, const StringVec* Elements,
                      std::int32_t NumElements, std::string& msg) {
  msg.clear();
  if (!CheckRange(Dim, 1, 7, "Dim", msg)) return Fail(msg, "StoreSetDetails2");
  SharedStrings copy;
  if (Elements) {
    // NumElements = 3 means entries 0..3 are copied, so the source needs at least 4.
    if (NumElements < 0 ||
        Elements->size() < static_cast<std::size_t>(NumElements) + 1) {
      msg = "Source vector too short";
      AddLevel(msg, "DupePStrVec");
      return Fail(msg, "StoreSetDetails2");
    }
    copy = std::make_shared<StringVec>(Elements->begin(),
                                       Elements->begin() + NumElements + 1);
  }
  const std::string name(
      SetName.substr(0, std::min(SetName.size(), kSetNameLen)));
  HeadRec.SetNames[DimSlot(Dim)] = name;
  HeadRec.REDetails.StName[Dim] = name;
  // Noted before the move, which leaves copy null.
  const bool stored = copy != nullptr;
  HeadRec.SetElements[DimSlot(Dim)] = std::move(copy);
  char& status = HeadRec.REDetails.RDelst[Dim];
  // Passing null also drops an earlier list, so a former 'k' falls back to 'u'.
  if (status != 'e') status = stored ? 'k' : 'u';
  return true;
}

void FillUnkSetNames(TREDetails& Details, bool& Incomplete,
                     const SlotInts& Dims) {
  TREDetails& D = Details;
  Incomplete = false;
  const int ndim = std::min(D.AcDim, 7);
  for (int i = 1; i <= ndim; ++i) {
    // A blank name is filled whatever the status, while TransferREData later clears such names
    // only on 'u' dimensions.
    if (D.StName[i].empty()) {
      D.StName[i] = "Unk" + std::to_string(Dims[DimSlot(i)]);
    }
  }
  // Dimensions beyond the seventh have no short name and cannot be named
  // here: such details stay unknown (and are never written).
  D.stknow = D.AcDim <= 7;
  // Up to seven dimensions, every one described now has a name, so Incomplete stays false.
  if (D.stknow) return;
  bool some_named = false;
  for (int i = 1; i <= ndim; ++i)
    some_named = some_named || !D.StName[i].empty();
  Incomplete = some_named || (!D.CoefName.empty() && D.CoefName != "?");
}

char GetRDelst(const THeadRecz& HeadRec, std::int32_t i) {
  // '\0' equals none of the status letters, so a caller comparing against 'k', 'e' or 'u' simply
  // gets no match for an index out of range.
  return (i >= 1 && i <= 7) ? HeadRec.REDetails.RDelst[i] : '\0';
}

}  // namespace scindor
