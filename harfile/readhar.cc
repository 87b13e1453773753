#include "harfile/readhar.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "env/msg.h"
#include "env/settings.h"
#include "harfile/discover.h"
#include "harfile/headrec.h"
#include "harfile/reals.h"
#include "harfile/redetails.h"
#include "harfile/strint.h"
#include "harfile/values.h"
#include "lheyfile/coding.h"
#include "newdim/memstat.h"
#include "newdim/newdim.h"

namespace scindor {
namespace {

bool IsV3Char(std::string_view t) { return t == "cl" || t == "ce"; }
bool IsV3Int(std::string_view t) { return t == "il" || t == "ie"; }
bool IsV3Double(std::string_view t) { return t == "dl" || t == "de"; }

// The V3 data records proper (start, sizes, data) into the destination
// TransferV3Data prepared.
bool ReadV3Records(LaheyFile& file, bool IsFujitsu, THeadRecz& h, ValueUse use,
                   std::string& msg) {
  const std::string& type = h.V3Info.V3Type;
  if (IsV3Char(type)) {
    msg = "IsChar not implemented here yet";
    return false;
  }
  RecParts parts;
  if (!GetRecBuf(file, 0, 1, IsFujitsu, parts, msg)) return false;
  if (parts.count != 4) {
    msg = "Expect 4 bytes start of V3 1C data";
    return false;
  }
  if (!GetRecBuf(file, 0, 1, IsFujitsu, parts, msg)) return false;
  std::int64_t values = 1;
  {
    ByteReader r(parts.elements);
    std::int64_t unused = 0;
    std::int32_t nsizes = 0;
    if (!r.ReadI64(unused) || !r.ReadI32(nsizes)) {
      msg = "V3 sizes record too short";
      return false;
    }
    if (nsizes < 0 || nsizes > kMaxV3Dims) {
      msg = "V3 sizes record has " + std::to_string(nsizes) +
            " sizes, max is " + std::to_string(kMaxV3Dims);
      return false;
    }
    for (std::int32_t k = 0; k < nsizes; ++k) {
      std::int64_t s = 0;
      if (!r.ReadI64(s)) {
        msg = "V3 sizes record too short";
        return false;
      }
      if (s < 0 ||
          (s > 0 && values > std::numeric_limits<std::int32_t>::max() / s)) {
        msg = "V3 data of more than " +
              std::to_string(std::numeric_limits<std::int32_t>::max()) +
              " values cannot be held";
        return false;
      }
      values *= s;
    }
  }
  const bool ints = IsV3Int(type);
  const std::int32_t size = IsV3Double(type) ? 8 : 4;
  const std::int64_t held =
      ints ? (h.IntMat ? std::int64_t{h.IntMat->NRows} * h.IntMat->NCols : 0)
      : use != ValueUse::kCheckOnly ? h.HeadMat.NumElements()
                                    : SlabCount7(h.Dims);
  if (values != held) {
    msg = "V3 data has " + std::to_string(values) +
          " values but the header's sizes hold " + std::to_string(held);
    return false;
  }
  float* reals = ints ? nullptr : h.HeadMat.Data();
  double* doubles = ints ? nullptr : h.HeadMat.DataDbl();
  std::int64_t next = 0;
  while (true) {
    if (!GetRecBuf(file, 0, 1, IsFujitsu, parts, msg)) return false;
    ByteReader r(parts.elements);
    std::int64_t krec = 0, n = 0, unused = 0;
    if (!r.ReadI64(krec) || !r.ReadI64(n) || !r.ReadI64(unused)) {
      msg = "V3 data record too short";
      return false;
    }
    if (n < 0 || static_cast<std::uint64_t>(n) >
                     r.remaining() / static_cast<std::uint64_t>(size)) {
      msg = "V3 data record of " + std::to_string(parts.elements.size()) +
            " bytes cannot hold " + std::to_string(n) + " values";
      return false;
    }
    if (n > values - next) {
      msg = "V3 data run past the " + std::to_string(values) +
            " values announced";
      return false;
    }
    const std::uint8_t* p = r.rest().data();
    if (ints) {
      TIntArr& m = *h.IntMat;
      // Value j goes to row j mod Dim1, column j div Dim1.
      std::int64_t row = next % m.NRows;
      std::int64_t col = next / m.NRows;
      for (std::int64_t j = 0; j < n; ++j, p += 4) {
        m.At(static_cast<std::int32_t>(row), static_cast<std::int32_t>(col)) =
            DecodeI32(p);
        if (++row == m.NRows) {
          row = 0;
          ++col;
        }
      }
    } else if (doubles != nullptr) {
      double* dst = doubles + next;
      for (std::int64_t j = 0; j < n; ++j, p += size) {
        dst[j] = size == 8 ? DecodeF64(p) : DecodeF32(p);
        FixBadDouble(dst[j]);
      }
    } else if (reals != nullptr) {
      float* dst = reals + next;
      for (std::int64_t j = 0; j < n; ++j, p += size) {
        dst[j] = ReadRealValue(p, size);
      }
    }
    next += n;
    if (krec == 1) return true;
  }
}

bool ReadV3Header(LaheyFile& file, THeadRecz& h, bool IsFujitsu, ValueUse use,
                  std::string& msg) {
  const std::string type = h.V3Info.V3Type;
  if (IsV3Char(type)) {
    msg = "IsChar not implemented here yet";
    return Fail(msg, "ReadV3Data");
  }
  std::string v1type;
  if (!CouldBeV1Header(h.V3Info, h.V3Limits, v1type, msg)) {
    msg = "Cannot convert this header " + h.Header + " to V1";
    return false;
  }
  if (!TransferV3Data(*file.env, h, v1type, msg, use)) return false;
  if (!ReadV3Data(file, IsFujitsu, h, msg, use)) return false;
  const bool details = IsDetailsType(type);
  // Without set details the dimension count comes from the V3 sizes, so the
  // header holds its real dimensions.
  h.OrigNDim = details ? h.REDetails.AcDim : h.V3Info.V3NDim;
  h.HasSetDetails = details;
  // The data fit in 32 bits, but an empty array's other sizes may be
  // anything: a size of 0 makes the product 0 whatever the others.
  // (Non-empty products stay below 2^31; the cap only keeps an empty
  // array's product from overflowing before its 0 is met.)
  std::int64_t total = 1;
  for (int s = 7; s >= 8 - std::min(h.OrigNDim, 7); --s) {
    total = std::min<std::int64_t>(total * h.Dims[s],
                                   std::numeric_limits<std::int32_t>::max());
  }
  h.TotalSize = total;
  h.IsRealData = !IsV3Int(type);
  return true;
}

bool ReadV1Header(LaheyFile& file, THeadRecz& h, bool IsFujitsu, ValueUse use,
                  std::string& msg) {
  const std::string& t = h.HeadType;
  if (t == "RE" || t == "DE" || t == "RL" || t == "DL") {
    // Read by storage method whatever the type: "RL"/"DL" headers are also
    // written sparse (an "RE" whose set details are refused goes out as
    // "RL" with the storage the sparse decision chose).
    if (h.StorageMethod == "FULL") {
      if (!GetRLData(file, h, IsFujitsu, msg, use)) return false;
    } else if (h.StorageMethod == "SPSE") {
      if (!GetRLSparseData(file, h, IsFujitsu, msg, use)) return false;
    } else {
      msg = "Unrecognized Storage Method: \"" + h.StorageMethod + "\"";
      return false;
    }
    if (t == "RL" || t == "DL") return TurnRLtoRE(&h, msg);
    return true;
  }
  if (t == "2I") return Get2IData(file, h, IsFujitsu, msg);
  if (t == "2R") {
    TMat2Root mat;
    if (!Get2RData(file, h, mat, IsFujitsu, msg)) return false;
    if (!Turn2RtoRL(*file.env, h, mat, msg)) return false;
    return TurnRLtoRE(&h, msg);
  }
  if (t == "1C") return Get1CData(file, h, IsFujitsu, msg);
  msg = "Bad HeadType: " + t.substr(0, 2);
  return false;
}

// Files a header read into its slot; reserved names have their own.
bool FileHeader(THarFile& har, std::unique_ptr<THeadRecz>& h,
                std::string& msg) {
  const std::string& name = h->Header;
  std::unique_ptr<THeadRecz>* slot = nullptr;
  // The slots of the names IsStandardHeaderName knows.
  if (name == "XXCD") slot = &har.CreationHeader;
  if (name == "XXCR") slot = &har.ProgramHeader;
  if (name == "XXHS") slot = &har.HistoryHeader;
  if (name == "XXCP") slot = &har.CompilerHeader;
  if (name == "XXFF") slot = &har.FFHeader;
  if (slot != nullptr) {
    std::string ignored;
    FreeHead(*slot, ignored);
    *slot = std::move(h);
    return true;
  }
  if (har.NumHeaders() >= kMaxHeaders) {
    msg = "Too many headers: max is " + std::to_string(kMaxHeaders);
    return false;
  }
  har.Headers.push_back(std::move(h));
  return true;
}

// True when the values of h fit in the memory left; else writes the
// warning that the header will be ignored.
bool FitsOrWarn(const THeadRecz& h, const std::string& FileName,
                std::ostream& console, Env& env) {
  std::string mem;
  if (CheckMem7(env, h.Dims, mem)) return true;
  console << "Warning: "
          << "At header " << h.Header << "   " << h.LongName << kCrLf
          << "of file " << FileName << kCrLf << mem << kCrLf
          << "This header will be ignored. " << '\n';
  return false;
}

// Refuses to go on when need_kb is more than the memory left.
bool EnoughMemoryToRead(const std::string& FileName, std::int64_t need_kb,
                        std::string& msg, Env& env) {
  const std::int32_t free_kb = FreeMemKB(env);
  if (free_kb >= need_kb) return true;
  msg = "Insufficient Memory to read HAR file " + FileName +
        std::string(kCrLf) + "  required:" + std::to_string(need_kb / 1024) +
        "MB  available:" + std::to_string(free_kb / 1024) + "MB";
  return false;
}

// What a run holds, beyond what is held already, to write a file made from
// this one a header at a time: the output's write buffers, and the values
// of the largest real header that cannot be streamed (read again whole from
// the file to be written).  Values stored in the array's order go straight
// through and are not counted.
std::int64_t HeldWhileWritingKB(const THarFile& har) {
  constexpr std::int64_t kWriteBuffersKB = 16 * 1024;
  std::int64_t largest = 0;
  for (const auto& h : har.Headers) {
    if (!h || !h->IsRealData || !h->HeadMat.IsNil()) continue;
    if (CanStreamValues(*h)) continue;
    largest = std::max(largest, SlabCount7(h->Dims) *
                                    static_cast<std::int64_t>(sizeof(float)));
  }
  return kWriteBuffersKB + largest / 1024;
}

}  // namespace

bool TransferV3Data(Env& env, THeadRecz& HeadRec, std::string_view V1Type,
                    std::string& msg, ValueUse use) {
  msg.clear();
  THeadRecz& h = HeadRec;
  const std::int32_t ndim = h.V3Info.V3NDim;
  if (ndim >= 8) {
    msg = "Too many dimensions";
    return Fail(msg, "TransferV3Data");
  }
  for (int s = 1; s <= 7; ++s) h.Dims[s] = 1;
  for (int k = 1; k <= ndim; ++k) h.Dims[DimSlot(k)] = h.V3Info.V3Dims[k];
  if (V1Type == "2I") {
    h.Dim1 = h.Dims[7];
    h.Dim2 = h.Dims[6];
    const Sizes7 sizes{0, 1, 1, 1, 1, 1, h.Dim2, h.Dim1};
    h.IntMat.reset();
    if (!CheckMem7UK(env, sizes, ElemKind::Integer, msg) ||
        !AllocArr1(env, h.IntMat, h.Dim1, h.Dim2, msg)) {
      return Fail(msg, "TransferV3Data");
    }
    return true;
  }
  const bool doubles = use == ValueUse::kKeepDoubles &&
                       (h.V3Info.V3Type == "dl" || h.V3Info.V3Type == "de");
  const std::shared_ptr<SpareBlocks> spares = h.Spares.lock();
  const bool ok = doubles
                      ? AllocMat7Dbl(env, h.HeadMat, h.Dims, msg, spares.get())
                  : use != ValueUse::kCheckOnly
                      ? AllocMat7(env, h.HeadMat, h.Dims, msg, spares.get())
                      : CheckAllocMat7UK(env, h.Dims, ElemKind::Real, msg);
  if (!ok) return Fail(msg, "TransferV3Data");
  return true;
}

bool ReadV3Data(LaheyFile& file, bool IsFujitsu, THeadRecz& HeadRec,
                std::string& msg, ValueUse use) {
  msg.clear();
  if (!ReadV3Records(file, IsFujitsu, HeadRec, use, msg)) {
    return Fail(msg, "ReadV3Data");
  }
  return true;
}

bool ReadHeaderData(LaheyFile& file, THeadRecz* HeadRec, bool IsFujitsu,
                    std::string& msg, ValueUse use) {
  msg.clear();
  if (IsNilError(HeadRec, msg)) return Fail(msg, "ReadHeaderData:");
  THeadRecz& h = *HeadRec;
  const bool ok = h.IsV3 ? ReadV3Header(file, h, IsFujitsu, use, msg)
                         : ReadV1Header(file, h, IsFujitsu, use, msg);
  if (!ok) {
    NameEndOfFile(msg);  // the file ends inside the header's data
    return Fail(msg, "ReadHeaderData:" + h.Header);
  }
  return true;
}

bool ReadMoreIntoHarFile(const std::string& FileName, THarFile& HarFile,
                         std::ostream& console, std::string& msg, Env& env,
                         ValueUse use) {
  msg.clear();
  const std::int32_t kb = FileSizeKB(FileName, env);
  if (kb < 0) {
    msg = "File " + FileName + " does not exist. ";
    return Fail(msg, "ReadMoreIntoHarFile");
  }
  // A file read whole must fit in memory whole.  A file read to be
  // checked, its values left on file, is held one header at a time: what
  // that needs is known once its headers are, below.
  if (use != ValueUse::kCheckOnly &&
      !EnoughMemoryToRead(FileName, kb, msg, env)) {
    return Fail(msg, "ReadMoreIntoHarFile");
  }
  // Closed on every exit, unless headers keep it to load their values.
  auto source = std::make_shared<LaheyFile>();
  LaheyFile& file = *source;
  bool IsFujitsu = true;
  if (!OpenLaheyFile(file, FileName, IsFujitsu, msg, env)) {
    return Fail(msg, "ReadMoreIntoHarFile");
  }
  HarFile.IsOldLahey = !IsFujitsu;
  while (true) {
    auto h = std::make_unique<THeadRecz>();
    bool got = false;
    if (!GetHeaderRecord(file, h.get(), IsFujitsu, got, msg)) {
      return Fail(msg, "ReadMoreIntoHarFile");
    }
    if (!got) break;
    // A real header too large for the memory left is skipped with a
    // warning.  Read whole, that is known before its values are read.
    // Checked only, its values are read first: values stored in the array's
    // order are never held whole, whatever their size, and are kept.  (V3
    // values are always held whole.)
    const bool may_skip = h->HeadType == "RE" || h->HeadType == "RL";
    if (may_skip && (use != ValueUse::kCheckOnly || h->IsV3) &&
        !FitsOrWarn(*h, FileName, console, env)) {
      continue;  // its data records are passed over by the next search
    }
    const std::int64_t data_at = file.f->Tell();
    if (!ReadHeaderData(file, h.get(), IsFujitsu, msg, use)) {
      return Fail(msg, "ReadMoreIntoHarFile");
    }
    if (may_skip && use == ValueUse::kCheckOnly && !h->IsV3 &&
        !h->TiledValues && !FitsOrWarn(*h, FileName, console, env)) {
      continue;
    }
    if (h->IsRealData && h->HeadMat.IsNil() && use == ValueUse::kCheckOnly) {
      h->OnFile = std::make_shared<const ValuesOnFile>(ValuesOnFile{
          source, data_at, IsFujitsu, h->HeadType, h->StorageMethod, h->Dims,
          h->IsV3, h->TiledValues, h->StoredNonZero});
    }
    if (!FileHeader(HarFile, h, msg)) {
      return Fail(msg, "ReadMoreIntoHarFile");
    }
  }
  if (use == ValueUse::kCheckOnly &&
      !EnoughMemoryToRead(FileName, HeldWhileWritingKB(HarFile), msg, env)) {
    return Fail(msg, "ReadMoreIntoHarFile");
  }
  if (!CompleteHarFile(&HarFile, msg)) return Fail(msg, "ReadMoreIntoHarFile");
  return true;
}

bool ReadHarFile(const std::string& FileName,
                 std::unique_ptr<THarFile>& HarFile, std::ostream& console,
                 std::string& msg, Env& env, ValueUse use) {
  msg.clear();
  if (HarFile) {
    msg = "pointer should be nil";
    return Fail(msg, "ReadHarFile");
  }
  auto har = std::make_unique<THarFile>();
  if (!ReadMoreIntoHarFile(FileName, *har, console, msg, env, use)) {
    std::string ignored;
    FreeHarData(har, ignored);
    return Fail(msg, "ReadHarFile");
  }
  MoveReservedFirst(har.get());
  HarFile = std::move(har);
  return true;
}

}  // namespace scindor
