#include "harfile/reals.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "env/msg.h"
#include "env/settings.h"
#include "harfile/discover.h"
#include "harfile/headrec.h"
#include "harfile/redetails.h"
#include "lheyfile/coding.h"
#include "newdim/newdim.h"

namespace scindor {

std::int32_t SparseThreshold = 60;

void InitSparseThreshold() {
  SparseThreshold = ReadUserBool("UseSparse", true) ? 60 : 100;
}

namespace {

// The module's start-up: the setting is read once, before the program body.
const bool kSparseThresholdSet = (InitSparseThreshold(), true);

bool IsDoubleHead(const THeadRecz& h) {
  return h.HeadType == "DL" || h.HeadType == "DE";
}

// File dimension k (1..7) of a header is slot 8 - k.
std::array<std::int64_t, 8> FileDims(const THeadRecz& h) {
  std::array<std::int64_t, 8> d{};
  for (int k = 1; k <= 7; ++k) d[k] = h.Dims[DimSlot(k)];
  return d;
}

// The slab must be the one the header's sizes describe, or the walks below
// would leave it.
bool SlabMatchesDims(const THeadRecz& h, std::string& msg) {
  const TMat7Rec& m = h.HeadMat;
  for (int k = 1; k <= 7; ++k) {
    if (h.Dims[k] < 0) {
      msg = "Dimension < 0";
      return false;
    }
  }
  bool same = m.Data() != nullptr || m.NumElements() == 0;
  for (int k = 1; k <= 7 && same; ++k) same = m.Dims[k] == h.Dims[k];
  if (same && m.NumElements() == SlabCount7(h.Dims)) return true;
  msg = "HeadMat sizes (" + DimsText(m.Dims) + ") differ from header sizes (" +
        DimsText(h.Dims) + ")";
  return false;
}

// a * b for counts of block values (a, b >= 0): anything beyond what one
// record can hold is kept at kCountCap, which no record's count equals, so
// absurd ranges never overflow.
constexpr std::int64_t kCountCap = std::int64_t{MaxHarBuf} + 1;
std::int64_t CappedProduct(std::int64_t a, std::int64_t b) {
  return std::min(std::min(a, kCountCap) * std::min(b, kCountCap), kCountCap);
}


// Decodes a run of stored singles into dst with FixBadSingle's replacement
// of non-finite values: one bulk copy (a run is the values' own bytes on
// little-endian hosts), then a pass over the copied run while it is still
// in the cache, in a form the compiler can vectorise.  (One fused pass
// reading the file's bytes is slower: the bulk copy moves uncached bytes
// faster than a vector loop.)
// Returns the count of non-zero values decoded (IsNonZero), taken in the
// same pass.
std::int64_t DecodeSingles(const std::uint8_t* p, float* dst, std::size_t n) {
  DecodeF32s(p, dst, n);
  std::int64_t nnz = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const bool bad =
        (std::bit_cast<std::uint32_t>(dst[i]) & 0x7F800000u) == 0x7F800000u;
    dst[i] = bad ? kBadRealValue : dst[i];
    nnz += IsNonZero(dst[i]);
  }
  return nnz;
}

// Reads a block record of the "2I" layout carrying 4-byte reals into a
// matrix of ncols values per row, row c holding column c.
bool Read2RBlocks(LaheyFile& file, std::int32_t dim1, std::int32_t dim2,
                  float* mat, bool IsFujitsu, std::string& msg) {
  RecParts parts;
  while (true) {
    if (!GetRecBuf(file, 28, 4, IsFujitsu, parts, msg)) return false;
    const std::uint8_t* f = parts.fixed.data();
    const std::int32_t krec = DecodeI32(f);
    const std::int64_t r0 = DecodeI32(f + 12), r1 = DecodeI32(f + 16);
    const std::int64_t c0 = DecodeI32(f + 20), c1 = DecodeI32(f + 24);
    const std::int64_t nr = std::max<std::int64_t>(r1 - r0 + 1, 0);
    const std::int64_t nc = std::max<std::int64_t>(c1 - c0 + 1, 0);
    if (parts.count != CappedProduct(nr, nc)) {
      msg = "2R record wrong length";
      return false;
    }
    if (parts.count > 0 && (r0 < 1 || r1 > dim1 || c0 < 1 || c1 > dim2)) {
      msg = "2R block rows " + std::to_string(r0) + ".." + std::to_string(r1) +
            ", columns " + std::to_string(c0) + ".." + std::to_string(c1) +
            " outside the " + std::to_string(dim1) + "*" +
            std::to_string(dim2) + " matrix";
      return false;
    }
    const std::uint8_t* p = parts.elements.data();
    for (std::int64_t c = c0; c < c0 + nc; ++c) {
      float* row = mat + (c - 1) * dim1;
      for (std::int64_t r = r0; r < r0 + nr; ++r) {
        row[r - 1] = DecodeF32(p);
        p += 4;
      }
    }
    if (krec == 1) return true;
  }
}

// The array a reader fills: allocated when the values are kept, else only
// checked as the allocation would be.  With SlabFill::kNone the reader
// clears whatever it does not write itself.
bool ReaderArray(THeadRecz& h, ValueUse use, std::string& msg,
                 SlabFill fill = SlabFill::kZero) {
  if (use == ValueUse::kKeep) {
    return AllocMat7UK(h.HeadMat, h.Dims, ElemKind::Real, msg, fill);
  }
  return CheckAllocMat7UK(h.Dims, ElemKind::Real, msg);
}

// Reads a full-storage payload: into HeadMat (kKeep), only checking it
// (kCheckOnly), or, with a sink, handing the values to the sink in slab
// order, a block at a time, without any array.  Every mode notes in
// TiledValues whether the blocks run through the array one run of the slab
// each, in order: only such payloads can be streamed.
bool ReadFullBlocks(LaheyFile& file, THeadRecz& h, bool IsFujitsu,
                    ValueUse use, ValueSink* sink, std::string& msg) {
  const std::int32_t size = IsDoubleHead(h) ? 8 : 4;
  IntsArr ints{};
  h.TiledValues = false;
  // The dimension record repeats the description; it is not compared.
  if (!GetRecBufInts(file, 9, IsFujitsu, ints, msg)) return false;
  // The blocks this program writes fill the array from first to last
  // value, so the array is not cleared first: cells [0, filled) are known
  // written or cleared, a gap before a block is cleared when the block
  // comes, the rest at the end, and everything left before any block that
  // is not one run of the slab.
  const bool keep = use == ValueUse::kKeep && sink == nullptr;
  if (!ReaderArray(h, keep ? ValueUse::kKeep : ValueUse::kCheckOnly, msg,
                   SlabFill::kNone)) {
    return false;
  }
  const std::int64_t total = SlabCount7(h.Dims);
  std::int64_t filled = 0;
  auto clear_to = [&](std::int64_t end) {
    if (end > filled) {
      std::fill(h.HeadMat.Data() + filled, h.HeadMat.Data() + end, 0.0f);
      filled = end;
    }
  };
  // Cells [0, tiled) came as one run each, in order, so far.
  std::int64_t tiled = 0;
  bool in_order = size == 4;
  // Non-zero values of the one-run blocks; when the blocks tile the array
  // each cell was decoded once, and this is the array's count.
  std::int64_t nnz = 0;
  auto finish = [&]() {
    h.TiledValues = in_order && tiled == total;
    if (keep) clear_to(total);
    if (keep && h.TiledValues) {
      // The storage decision need not pass over the array again.
      h.HeadMat.NNZ = nnz;
      h.HeadMat.Total = total;
      h.HeadMat.Counted = true;
    }
    if (sink != nullptr && !h.TiledValues) {
      msg = "Values not stored in the order of the array";
      return false;
    }
    return true;
  };
  const auto d = FileDims(h);
  // Strides are needed only for a non-empty array, whose sizes multiply to
  // its element count; with a size of 0 the others may be anything.
  std::array<std::int64_t, 8> stride{};
  if (total > 0) {
    stride[1] = 1;
    for (int k = 2; k <= 7; ++k) stride[k] = stride[k - 1] * d[k - 1];
  }
  float* slab = h.HeadMat.Data();
  RecParts parts;
  while (true) {
    if (!GetRecBufInts(file, 15, IsFujitsu, ints, msg)) return false;
    std::array<std::int64_t, 8> first{}, ext{};
    std::int64_t want = 1;
    for (int k = 1; k <= 7; ++k) {
      first[k] = ints[2 * k - 1];
      ext[k] =
          std::max<std::int64_t>(std::int64_t{ints[2 * k]} - first[k] + 1, 0);
      want = CappedProduct(want, ext[k]);
    }
    if (!GetRecBuf(file, 4, size, IsFujitsu, parts, msg)) return false;
    const std::int32_t krec = DecodeI32(parts.fixed.data());
    if (parts.count != want) {
      msg = "RL record wrong length";
      return false;
    }
    if (want > 0) {
      for (int k = 1; k <= 7; ++k) {
        if (first[k] < 1 || first[k] + ext[k] - 1 > d[k]) {
          msg = "RL block leaves the array: dimension " + std::to_string(k) +
                " range " + std::to_string(first[k]) + ".." +
                std::to_string(first[k] + ext[k] - 1) + " but size " +
                std::to_string(d[k]);
          return false;
        }
      }
      const std::uint8_t* p = parts.elements.data();
      // A block that covers its lower dimensions whole, cuts one, and holds
      // one index of each higher one (the blocks this program writes) is a
      // single run of the slab.
      int cut = 1;
      while (cut < 7 && ext[cut] == d[cut]) ++cut;
      bool one_run = true;
      for (int k = cut + 1; k <= 7; ++k) one_run = one_run && ext[k] == 1;
      std::int64_t at = 0;
      for (int k = 1; k <= 7; ++k) at += (first[k] - 1) * stride[k];
      if (one_run && at == tiled) {
        tiled += want;
      } else {
        in_order = false;
      }
      if (sink != nullptr) {
        if (!in_order) return finish();
        const auto n = static_cast<std::size_t>(want);
        (void)DecodeSingles(p, sink->Room(n), n);
        if (!sink->Took(n, msg)) return false;
        if (krec == 1) return finish();
        continue;
      }
      if (!keep) {
        if (krec == 1) return finish();
        continue;
      }
      if (one_run && size == 4) {
        const auto n = static_cast<std::size_t>(want);
        clear_to(at);
        nnz += DecodeSingles(p, slab + at, n);
        filled = std::max(filled, at + want);
        if (krec == 1) return finish();
        continue;
      }
      // Otherwise runs of dimension 1 are contiguous in the slab; walk the
      // other six block indices as an odometer.
      clear_to(total);
      std::array<std::int64_t, 8> i{};
      const std::int64_t runs = want / ext[1];
      for (std::int64_t run = 0; run < runs; ++run) {
        std::int64_t at1 = first[1] - 1;
        for (int k = 2; k <= 7; ++k) at1 += (first[k] - 1 + i[k]) * stride[k];
        float* dst = slab + at1;
        if (size == 4) {
          const auto n = static_cast<std::size_t>(ext[1]);
          (void)DecodeSingles(p, dst, n);
          p += 4 * n;
        } else {
          for (std::int64_t j = 0; j < ext[1]; ++j) {
            dst[j] = ReadRealValue(p, size);
            p += size;
          }
        }
        for (int k = 2; k <= 7; ++k) {
          if (++i[k] < ext[k]) break;
          i[k] = 0;
        }
      }
    }
    if (krec == 1) return finish();
  }
}

bool ReadSparseRecords(LaheyFile& file, THeadRecz& h, bool IsFujitsu,
                       ValueUse use, std::string& msg) {
  IntsArr ints{};
  if (!GetRecBufInts(file, 3, IsFujitsu, ints, msg)) return false;
  const std::int32_t nnz = ints[0];
  const std::int32_t kind = ints[1];
  const std::int32_t sizreal = ints[2];
  const std::int32_t expected = IsDoubleHead(h) ? 8 : 4;
  if (kind != 4) {
    msg = "Expected 4 byte integer kind: found " + std::to_string(kind);
    return false;
  }
  if (sizreal != expected) {
    msg = "Expected " + std::to_string(expected) + " byte real kind: found " +
          std::to_string(sizreal);
    return false;
  }
  if (!ReaderArray(h, use, msg)) return false;
  float* slab = h.HeadMat.Data();  // null when only checking
  const std::int64_t total = SlabCount7(h.Dims);
  std::int64_t nread = 0;
  RecParts parts;
  while (true) {
    if (!GetRecBuf(file, 12, 4, IsFujitsu, parts, msg)) return false;
    const std::uint8_t* f = parts.fixed.data();
    const std::int32_t krec = DecodeI32(f);
    const std::int32_t tot = DecodeI32(f + 4);
    const std::int32_t nhere = DecodeI32(f + 8);
    const std::int32_t units = parts.count;
    const std::int32_t per = sizreal == 8 ? 3 : 2;
    if (units / per != nhere) {
      msg = "Nhere(" + std::to_string(nhere) + ") <>(Extra(" +
            std::to_string(units) + ") div " + std::to_string(per) +
            ") at KREC=" + std::to_string(krec);
      return false;
    }
    if (tot != nnz) {
      msg = "TOTAL <> NNZ";
      return false;
    }
    const std::uint8_t* pos = parts.elements.data();
    const std::uint8_t* val = pos + 4 * static_cast<std::size_t>(nhere);
    for (std::int32_t e = 0; e < nhere; ++e) {
      const std::int32_t p = DecodeI32(pos + 4 * e);
      if (p < 0) {
        msg = "unexpected offset<0";
        return false;
      }
      if (p == 0 || p > total) {
        msg = "Sparse position " + std::to_string(p) +
              " outside the array of " + std::to_string(total) + " values";
        return false;
      }
      if (slab != nullptr) {
        slab[p - 1] = ReadRealValue(val + static_cast<std::size_t>(sizreal) * e,
                                    sizreal);
      }
      ++nread;
    }
    if (krec == 1) {
      if (nread == nnz) return true;
      msg = "NRead(" + std::to_string(nread) + ") <> NNZ(" +
            std::to_string(nnz) + ")";
      return false;
    }
  }
}

}  // namespace

float ReadRealValue(const std::uint8_t* p, std::int32_t size) {
  float v = 0.0f;
  if (size == 8) {
    double d = DecodeF64(p);
    FixBadDouble(d);
    v = static_cast<float>(d);
  } else {
    v = DecodeF32(p);
  }
  // A finite double beyond the single range becomes infinite here.
  FixBadSingle(v);
  return v;
}

bool GetRLData(LaheyFile& file, THeadRecz& HeadRec, bool IsFujitsu,
               std::string& msg, ValueUse use) {
  msg.clear();
  if (!ReadFullBlocks(file, HeadRec, IsFujitsu, use, nullptr, msg)) {
    // Values read only in part are not left behind.
    std::string ignored;
    FreeMat7(HeadRec.HeadMat, ignored);
    return Fail(msg, "GetRLData");
  }
  return true;
}

bool StreamRLData(LaheyFile& file, THeadRecz& HeadRec, bool IsFujitsu,
                  ValueSink& sink, std::string& msg) {
  msg.clear();
  if (!ReadFullBlocks(file, HeadRec, IsFujitsu, ValueUse::kCheckOnly, &sink,
                      msg)) {
    return Fail(msg, "StreamRLData");
  }
  return true;
}

bool GetRLSparseData(LaheyFile& file, THeadRecz& HeadRec, bool IsFujitsu,
                     std::string& msg, ValueUse use) {
  msg.clear();
  if (!ReadSparseRecords(file, HeadRec, IsFujitsu, use, msg)) {
    return Fail(msg, "GetRLSparseData");
  }
  return true;
}

bool Get2RData(LaheyFile& file, const THeadRecz& HeadRec, TMat2Root& Mat,
               bool IsFujitsu, std::string& msg) {
  msg.clear();
  const std::int32_t dim1 = HeadRec.Dim1;
  const std::int32_t dim2 = HeadRec.Dim2;
  bool ok = false;
  if (dim1 < 0 || dim2 < 0) {
    msg = "Bad 2R matrix size " + std::to_string(dim1) + "*" +
          std::to_string(dim2);
  } else if (AllocMat2(Mat, dim2, dim1, msg)) {
    float* data = Mat ? static_cast<float*>(Mat->data()) : nullptr;
    ok = Read2RBlocks(file, dim1, dim2, data, IsFujitsu, msg);
  }
  if (ok) return true;
  std::string ignored;
  FreeMat2(Mat, ignored);
  return Fail(msg, "Get2RData");
}

bool DecideSparse(THeadRecz& HeadRec, bool& Sparse, std::string& msg) {
  msg.clear();
  Sparse = false;
  if (SparseThreshold >= 100) return true;
  // Counted by whoever wrote the values (a split), or counted here.
  TMat7Rec& mat = HeadRec.HeadMat;
  if (!mat.Counted && !CountNonZeroes(mat, msg)) return false;
  mat.Counted = false;
  const std::int64_t total = HeadRec.HeadMat.Total;
  const std::int64_t nnz = HeadRec.HeadMat.NNZ;
  // Sparse positions are int32 on file: an array with more values than
  // that cannot be stored sparse, however few of them are non-zero.
  if (total <= 0 || total > std::numeric_limits<std::int32_t>::max()) {
    return true;
  }
  if (SparseThreshold <= 0) {
    Sparse = true;
    return true;
  }
  // Whole percent, halves to even (the default rounding mode).
  const double p = std::nearbyint(100.0 * static_cast<double>(nnz) /
                                  static_cast<double>(total));
  Sparse = (100.0 - p) > SparseThreshold;
  return true;
}

bool WriteRealStart(LaheyFile& file, const THeadRecz* HeadRec, bool IsFujitsu,
                    std::string& msg) {
  msg.clear();
  if (IsNilError(HeadRec, msg)) return Fail(msg, "WriteRealStart");
  const THeadRecz& h = *HeadRec;
  if (!h.IsRealData) {
    msg = "Not a real type Header";
    return Fail(msg, "WriteRealStart");
  }
  if (h.HeadMat.IsNil()) {
    msg = "HeadMat.Root=nil";
    return Fail(msg, "WriteRealStart");
  }
  if (!WriteHeaderName(file, h.Header, IsFujitsu, msg)) {
    return Fail(msg, "WriteRealStart");
  }
  std::array<std::int32_t, 8> ints{7};
  for (int k = 1; k <= 7; ++k) ints[k] = h.Dims[DimSlot(k)];
  std::string type = h.HeadType;
  bool details = false;
  if (type != "RL" && type != "DL") {
    std::string why;
    if (ValidREDetails(&h, why)) {
      if (!CheckSetSizes(h, msg)) return Fail(msg, "WriteRealStart");
      details = true;
    } else if (type == "RE") {
      type = "RL";  // details refused: written without them
    } else if (type == "DE") {
      type = "DL";
    }
  }
  if (!WriteDesc(file, type, h.StorageMethod, 8, ints, h.LongName, IsFujitsu,
                 msg)) {
    return Fail(msg, "WriteRealStart");
  }
  if (details && !WriteOrgREData(file, h.REDetails, h.Dims, h.SetElements,
                                 IsFujitsu, msg)) {
    return Fail(msg, "WriteRealStart");
  }
  return true;
}

bool WriteV1RealFull(LaheyFile& file, const THeadRecz& HeadRec, bool IsFujitsu,
                     std::string& msg) {
  msg.clear();
  const THeadRecz& h = HeadRec;
  if (IsDoubleHead(h)) {
    msg = "WriteDouble not expected here";
    return Fail(msg, "WriteV1RealFull");
  }
  if (h.StorageMethod != "FULL") {
    msg = "Unexpected Storage Method: \"" + h.StorageMethod + "\"";
    return Fail(msg, "WriteV1RealFull");
  }
  if (!SlabMatchesDims(h, msg)) return Fail(msg, "WriteV1RealFull");
  const auto d = FileDims(h);
  // 0 when a size is 0: the other sizes of an empty array may be anything.
  const std::int64_t total = SlabCount7(h.Dims);

  auto put_ints = [](std::span<const std::int64_t> v) {
    Bytes b;
    for (std::int64_t x : v) PutI32(b, static_cast<std::int32_t>(x));
    return b;
  };
  auto dim_record = [&](std::int64_t krec) {
    return put_ints(std::array<std::int64_t, 9>{krec, 7, d[1], d[2], d[3], d[4],
                                                d[5], d[6], d[7]});
  };
  auto pointer_record = [&](std::int64_t krec,
                            const std::array<std::int64_t, 8>& lo,
                            const std::array<std::int64_t, 8>& hi) {
    std::array<std::int64_t, 15> v{krec};
    for (int k = 1; k <= 7; ++k) {
      v[2 * k - 1] = lo[k];
      v[2 * k] = hi[k];
    }
    return put_ints(v);
  };
  auto krec_record = [&](std::int64_t krec) {
    return put_ints(std::array<std::int64_t, 1>{krec});
  };

  if (total < 1) {
    std::array<std::int64_t, 8> lo{}, hi{};
    for (int k = 1; k <= 7; ++k) {
      lo[k] = 1;
      hi[k] = d[k];
    }
    if (!WriteRecBuf(file, dim_record(3), {}, IsFujitsu, msg) ||
        !WriteRecBuf(file, pointer_record(2, lo, hi), {}, IsFujitsu, msg) ||
        !WriteRecBuf(file, krec_record(1), {}, IsFujitsu, msg)) {
      return Fail(msg, "WriteV1RealFull");
    }
    return true;
  }

  // KDim: the largest k whose lower dimensions together hold at most 7000
  // values; blocks cover those whole and cut dimension KDim.
  int kdim = 1;
  std::int64_t w = 1;
  {
    std::int64_t prefix = 1;
    for (int k = 1; k <= 7; ++k) {
      if (prefix <= kFullPerRecord) {
        kdim = k;
        w = prefix;
      }
      prefix *= d[k];
    }
  }
  const std::int64_t per_rec = std::min(kFullPerRecord / w, d[kdim]);
  const std::int64_t nblocks = (d[kdim] + per_rec - 1) / per_rec;
  std::int64_t niter = 1;
  for (int k = kdim + 1; k <= 7; ++k) niter *= d[k];
  const std::int64_t nloop = d[kdim] * w;
  if (niter * nloop != total) {
    msg = "NIter*NLoop<>NReal";
    return Fail(msg, "WriteV1RealFull");
  }
  std::int64_t krec = 2 * niter * nblocks + 1;
  if (krec > std::numeric_limits<std::int32_t>::max()) {
    msg = "Too many records for full storage: " + std::to_string(krec);
    return Fail(msg, "WriteV1RealFull");
  }
  if (!WriteRecBuf(file, dim_record(krec), {}, IsFujitsu, msg)) {
    return Fail(msg, "WriteV1RealFull");
  }
  --krec;

  std::array<std::uint8_t, kRealBufBytes> buf;
  const float* slab = h.HeadMat.Data();
  // Current index of every dimension above KDim (an odometer, dimension
  // KDim + 1 fastest) and the block ranges of the pointer record.
  std::array<std::int64_t, 8> lo{}, hi{};
  for (int k = 1; k <= 7; ++k) {
    lo[k] = 1;
    hi[k] = k < kdim ? d[k] : 1;
  }
  const float* src = slab;
  for (std::int64_t it = 0; it < niter; ++it) {
    for (std::int64_t bs = 1; bs <= d[kdim]; bs += per_rec) {
      const std::int64_t be = std::min(bs + per_rec - 1, d[kdim]);
      lo[kdim] = bs;
      hi[kdim] = be;
      // Dimensions below KDim are whole, so the block is one contiguous run
      // of the slab.
      const std::int64_t n = (be - bs + 1) * w;
      // On a little-endian host the slab's bytes are the record's bytes
      // and go out from where they are; elsewhere they are encoded first.
      std::span<const std::uint8_t> values;
      if constexpr (std::endian::native == std::endian::little) {
        values = {reinterpret_cast<const std::uint8_t*>(src),
                  static_cast<std::size_t>(4 * n)};
      } else {
        EncodeF32s(buf.data(), src, static_cast<std::size_t>(n));
        values = {buf.data(), static_cast<std::size_t>(4 * n)};
      }
      src += n;
      // WriteIt: the pointer record, then the data record.
      if (!WriteRecBuf(file, pointer_record(krec, lo, hi), {}, IsFujitsu,
                       msg) ||
          !WriteRecBuf(file, krec_record(krec - 1), values, IsFujitsu, msg)) {
        AddLevel(msg, "WriteIt");
        return Fail(msg, "WriteV1RealFull");
      }
      krec -= 2;
    }
    for (int k = kdim + 1; k <= 7; ++k) {
      if (++lo[k] <= d[k]) {
        hi[k] = lo[k];
        break;
      }
      lo[k] = hi[k] = 1;
    }
  }
  if (krec != 0) {
    msg = "KREC <> 0";
    return Fail(msg, "WriteV1RealFull");
  }
  return true;
}

bool WriteRealSparse(LaheyFile& file, const THeadRecz& HeadRec, bool IsFujitsu,
                     std::string& msg) {
  msg.clear();
  const THeadRecz& h = HeadRec;
  if (h.StorageMethod != "SPSE") {
    msg = "Unexpected Storage Method: \"" + h.StorageMethod + "\"";
    return Fail(msg, "WriteRealSparse");
  }
  std::int32_t sizreal = 0;
  if (h.HeadType == "RE" || h.HeadType == "RL") {
    sizreal = 4;
  } else if (h.HeadType == "DE" || h.HeadType == "DL") {
    sizreal = 8;
  } else {
    msg = "Unexpected Header Type : \"" + h.HeadType + "\"";
    return Fail(msg, "WriteRealSparse");
  }
  if (!SlabMatchesDims(h, msg)) return Fail(msg, "WriteRealSparse");
  const std::int64_t total = h.HeadMat.NumElements();
  if (total > std::numeric_limits<std::int32_t>::max()) {
    msg = "Too many values for sparse storage: " + std::to_string(total);
    return Fail(msg, "WriteRealSparse");
  }
  const std::int64_t nnz = h.HeadMat.NNZ;
  if (nnz < 0 || nnz > total) {
    msg = "NNZ=" + std::to_string(nnz) + " not counted for this array";
    return Fail(msg, "WriteRealSparse");
  }
  {
    Bytes start;
    PutI32(start, static_cast<std::int32_t>(nnz));
    PutI32(start, 4);
    PutI32(start, sizreal);
    start.insert(start.end(), 80, std::uint8_t{' '});
    if (!WriteRecBuf(file, start, {}, IsFujitsu, msg)) {
      return Fail(msg, "WriteRealSparse");
    }
  }
  auto data_fixed = [&](std::int64_t krec, std::int64_t nhere) {
    Bytes b;
    PutI32(b, static_cast<std::int32_t>(krec));
    PutI32(b, static_cast<std::int32_t>(nnz));
    PutI32(b, static_cast<std::int32_t>(nhere));
    return b;
  };
  const std::int64_t last = nnz % kSparsePerRecord;
  std::int64_t krec = nnz / kSparsePerRecord + (last != 0 ? 1 : 0);
  if (nnz <= 0) {
    if (!WriteRecBuf(file, data_fixed(1, 0), {}, IsFujitsu, msg)) {
      return Fail(msg, "WriteRealSparse");
    }
    return true;
  }
  // Positions fill the front of the buffer, values start after room for a
  // whole record of positions.
  std::array<std::uint8_t, kRealBufBytes> buf;
  static_assert(kSparsePerRecord * (4 + 8) <= kRealBufBytes);
  constexpr std::size_t kValuesAt = 4 * kSparsePerRecord;
  const float* slab = h.HeadMat.Data();
  std::int64_t nbuf = 0;
  std::int64_t seen = 0;
  auto flush = [&]() {
    const std::size_t pos_bytes = 4 * static_cast<std::size_t>(nbuf);
    const std::size_t val_bytes = static_cast<std::size_t>(sizreal * nbuf);
    // A short last record: move its values up against its positions.
    if (nbuf < kSparsePerRecord) {
      std::memmove(buf.data() + pos_bytes, buf.data() + kValuesAt, val_bytes);
    }
    const std::span<const std::uint8_t> entries(buf.data(),
                                                pos_bytes + val_bytes);
    if (!WriteRecBuf(file, data_fixed(krec, nbuf), entries, IsFujitsu, msg)) {
      return false;
    }
    --krec;
    nbuf = 0;
    return true;
  };
  for (std::int64_t i = 0; i < total; ++i) {
    const float v = slab[i];
    // The same test CountNonZeroes counts with (a NaN counts as zero; the
    // readers never let one into memory).  More values than were counted
    // would overrun the records the count sized.
    if (!IsNonZero(v)) continue;
    if (++seen > nnz) {
      msg = "More than NNZ=" + std::to_string(nnz) + " non-zero values found";
      return Fail(msg, "WriteRealSparse");
    }
    EncodeI32(buf.data() + 4 * nbuf, static_cast<std::int32_t>(i + 1));
    if (sizreal == 8) {
      EncodeF64(buf.data() + kValuesAt + 8 * nbuf, static_cast<double>(v));
    } else {
      EncodeF32(buf.data() + kValuesAt + 4 * nbuf, v);
    }
    if (++nbuf == kSparsePerRecord && !flush()) {
      return Fail(msg, "WriteRealSparse");
    }
  }
  if (last != 0) {
    if (nbuf != last) {
      msg = "RealsToWrite=" + std::to_string(nbuf) +
            "<>ElmsLastBlock=" + std::to_string(last);
      return Fail(msg, "WriteRealSparse");
    }
    if (!flush()) return Fail(msg, "WriteRealSparse");
  }
  if (krec != 0) {
    msg = "KREC:" + std::to_string(krec) + "<>0";
    return Fail(msg, "WriteRealSparse");
  }
  return true;
}

bool WriteRLData(LaheyFile& file, THeadRecz& HeadRec, bool IsFujitsu,
                 std::string& msg) {
  msg.clear();
  bool sparse = false;
  // A header without real values in memory is reported by WriteRealStart
  // ("HeadMat.Root=nil", "Not a real type Header") rather than by the count.
  if (HeadRec.IsRealData && !HeadRec.HeadMat.IsNil()) {
    if (!DecideSparse(HeadRec, sparse, msg)) return Fail(msg, "WriteRLData");
    HeadRec.StorageMethod = sparse ? "SPSE" : "FULL";
  }
  if (!WriteRealStart(file, &HeadRec, IsFujitsu, msg)) {
    return Fail(msg, "WriteRLData");
  }
  const bool ok = sparse ? WriteRealSparse(file, HeadRec, IsFujitsu, msg)
                         : WriteV1RealFull(file, HeadRec, IsFujitsu, msg);
  if (!ok) return Fail(msg, "WriteRLData");
  return true;
}

}  // namespace scindor
