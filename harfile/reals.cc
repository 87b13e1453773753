#include "harfile/reals.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "env/kernels.h"
#include "env/msg.h"
#include "env/settings.h"
#include "harfile/discover.h"
#include "harfile/headrec.h"
#include "harfile/reals_internal.h"
#include "harfile/redetails.h"
#include "harfile/values.h"
#include "lheyfile/coding.h"
#include "newdim/newdim.h"

namespace scindor {

WriteOptions UserWriteOptions() {
  WriteOptions options;
  options.sparse_threshold = ReadUserBool("UseSparse", true) ? 60 : 100;
  options.default_markers = false;
  return options;
}

namespace {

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

}  // namespace

// The reference loops over values: one value at a time, as plainly as the
// format describes it.  The variants in reals_fast.cc must give the same
// bits and counts (reals_fast_test.cc).
namespace internal {

std::int64_t DecodeSinglesReference(const std::uint8_t* p, float* dst,
                                    std::size_t n) {
  std::int64_t nnz = 0;
  for (std::size_t i = 0; i < n; ++i) {
    float v = DecodeF32(p + 4 * i);
    FixBadSingle(v);
    dst[i] = v;
    nnz += IsNonZero(v);
  }
  return nnz;
}

std::uint32_t NonZeroMaskReference(const float* v, int n) {
  std::uint32_t mask = 0;
  for (int j = 0; j < n; ++j) {
    mask |= static_cast<std::uint32_t>(IsNonZero(v[j])) << j;
  }
  return mask;
}

}  // namespace internal

namespace {

// The loops over values this process runs (env/kernels.h), looked up once.
const internal::RealKernels& Kernels() {
  // Process-wide on purpose, like the choice it follows: every header of a
  // run goes through the same loops.  Made on first use.
  static const internal::RealKernels kernels =
      internal::RealKernelsOf(ProcessKernelSet());
  return kernels;
}

// Decodes a run of stored singles, bytes.size() / 4 of them, into dst,
// non-finite values replaced (FixBadSingle); returns the count of non-zero
// values decoded (IsNonZero).
std::int64_t DecodeSingles(std::span<const std::uint8_t> bytes, float* dst) {
  return Kernels().DecodeSingles(bytes.data(), dst, bytes.size() / 4);
}

// Reads a block record of the "2I" layout carrying 4-byte reals into a
// matrix of ncols values per row, row c holding column c.
bool Read2RBlocks(LaheyFile& file, std::int32_t dim1, std::int32_t dim2,
                  float* mat, bool IsFujitsu, std::string& msg) {
  constexpr char kWrongLength[] = "2R record wrong length";
  std::array<std::int32_t, 7> hdr{};
  RecParts parts;
  while (true) {
    if (!GetRecBuf(file, 28, 4, IsFujitsu, parts, msg)) return false;
    // GetRecBuf gave the fixed part its 28 bytes and the values are checked
    // against the block's extent below, so neither reader can run short; if
    // one did, the record's length would be wrong.
    ByteReader fixed(parts.fixed);
    for (std::int32_t& v : hdr) {
      if (!fixed.ReadI32(v)) {
        msg = kWrongLength;
        return false;
      }
    }
    const std::int32_t krec = hdr[0];
    const std::int64_t r0 = hdr[3], r1 = hdr[4], c0 = hdr[5], c1 = hdr[6];
    const std::int64_t nr = std::max<std::int64_t>(r1 - r0 + 1, 0);
    const std::int64_t nc = std::max<std::int64_t>(c1 - c0 + 1, 0);
    if (parts.count != CappedProduct(nr, nc)) {
      msg = kWrongLength;
      return false;
    }
    if (parts.count > 0 && (r0 < 1 || r1 > dim1 || c0 < 1 || c1 > dim2)) {
      msg = "2R block rows " + std::to_string(r0) + ".." + std::to_string(r1) +
            ", columns " + std::to_string(c0) + ".." + std::to_string(c1) +
            " outside the " + std::to_string(dim1) + "*" +
            std::to_string(dim2) + " matrix";
      return false;
    }
    // Each column's rows r0..r1 are one run of the matrix; the values are
    // kept as stored, bit for bit.
    ByteReader values(parts.elements);
    const auto n = static_cast<std::size_t>(nr);
    for (std::int64_t c = c0; parts.count > 0 && c < c0 + nc; ++c) {
      std::span<const std::uint8_t> run;
      if (!values.ReadBytes(4 * n, run)) {
        msg = kWrongLength;
        return false;
      }
      DecodeF32s(run.data(), mat + (c - 1) * dim1 + (r0 - 1), n);
    }
    if (krec == 1) return true;
  }
}

// The array a reader fills: allocated when the values are kept, else only
// checked as the allocation would be.  With SlabFill::kNone the reader
// clears whatever it does not write itself.
bool ReaderArray(THeadRecz& h, ValueUse use, std::string& msg,
                 SlabFill fill = SlabFill::kZero) {
  if (use == ValueUse::kKeepDoubles && IsDoubleHead(h)) {
    return AllocMat7UK(h.HeadMat, h.Dims, ElemKind::Double, msg);
  }
  if (use != ValueUse::kCheckOnly) {
    return AllocMat7UK(h.HeadMat, h.Dims, ElemKind::Real, msg, fill);
  }
  // Values checked and left on file are held, if ever, only when written;
  // their memory is tested then (see ReadMoreIntoHarFile).
  return CheckAllocMat7UK(h.Dims, ElemKind::Real, msg, MemoryTest::kWhenHeld);
}

constexpr char kSparseWrongLength[] = "Sparse record wrong length";

// One block of a full-storage payload as its pointer record gives it: the
// first index and the extent of each dimension.
struct FullBlock {
  std::array<std::int64_t, 8> first{}, ext{};
  std::int64_t count = 1;  // its values (held at the reference's cap)

  explicit FullBlock(const IntsArr& ints) {
    for (int k = 1; k <= 7; ++k) {
      first[k] = ints[2 * k - 1];
      ext[k] =
          std::max<std::int64_t>(std::int64_t{ints[2 * k]} - first[k] + 1, 0);
      count = CappedProduct(count, ext[k]);
    }
  }

  // True when the block lies inside an array of sizes d.
  bool Inside(const std::array<std::int64_t, 8>& d, std::string& msg) const {
    for (int k = 1; k <= 7; ++k) {
      if (first[k] < 1 || first[k] + ext[k] - 1 > d[k]) {
        msg = "RL block leaves the array: dimension " + std::to_string(k) +
              " range " + std::to_string(first[k]) + ".." +
              std::to_string(first[k] + ext[k] - 1) + " but size " +
              std::to_string(d[k]);
        return false;
      }
    }
    return true;
  }

  // True when the block covers its lower dimensions whole, cuts one, and
  // holds one index of each higher one (the blocks this program writes):
  // a single run of the slab.
  bool OneRun(const std::array<std::int64_t, 8>& d) const {
    int cut = 1;
    while (cut < 7 && ext[cut] == d[cut]) ++cut;
    for (int k = cut + 1; k <= 7; ++k) {
      if (ext[k] != 1) return false;
    }
    return true;
  }
};

// Reads a full-storage payload: into HeadMat (kKeep), only checking it
// (kCheckOnly), or, with a sink, handing the values to the sink in slab
// order, a block at a time, without any array.  Every mode notes in
// TiledValues whether the blocks run through the array one run of the slab
// each, in order: only such payloads can be streamed.
class FullPayloadReader {
 public:
  FullPayloadReader(THeadRecz& h, ValueUse use, ValueSink* sink)
      : h_(h),
        keep_(use != ValueUse::kCheckOnly && sink == nullptr),
        doubles_(keep_ && use == ValueUse::kKeepDoubles && IsDoubleHead(h)),
        sink_(sink),
        size_(IsDoubleHead(h) ? 8 : 4),
        d_(FileDims(h)),
        in_order_(size_ == 4) {}

  bool Read(LaheyFile& file, bool IsFujitsu, std::string& msg) {
    IntsArr ints{};
    h_.TiledValues = false;
    // The dimension record repeats the description; it is not compared.
    if (!GetRecBufInts(file, 9, IsFujitsu, ints, msg)) return false;
    // The blocks this program writes fill the array from first to last
    // value, so the array is not cleared first (see ClearTo).
    const ValueUse use = doubles_ ? ValueUse::kKeepDoubles
                         : keep_  ? ValueUse::kKeep
                                  : ValueUse::kCheckOnly;
    if (!ReaderArray(h_, use, msg, SlabFill::kNone)) {
      return false;
    }
    // Sizes the array check accepted.  Strides are needed only for a
    // non-empty array, whose sizes multiply to its element count; with a
    // size of 0 the others may be anything.
    total_ = SlabCount7(h_.Dims);
    if (total_ > 0) {
      stride_[1] = 1;
      for (int k = 2; k <= 7; ++k) stride_[k] = stride_[k - 1] * d_[k - 1];
    }
    RecParts parts;
    for (;;) {
      if (!GetRecBufInts(file, 15, IsFujitsu, ints, msg)) return false;
      const FullBlock block(ints);
      if (!GetRecBuf(file, 4, size_, IsFujitsu, parts, msg)) return false;
      // GetRecBuf gave the fixed part its 4 bytes and the values are
      // checked against the block's extent, so neither reader can run
      // short; if one did, the record's length would be wrong.
      ByteReader fixed(parts.fixed);
      ByteReader values(parts.elements);
      std::int32_t krec = 0;
      if (!fixed.ReadI32(krec) || parts.count != block.count) {
        return WrongLength(msg);
      }
      if (block.count > 0 && !Take(block, values, msg)) return false;
      if (krec == 1 || stopped_) return Finish(msg);
    }
  }

 private:
  static bool WrongLength(std::string& msg) {
    msg = "RL record wrong length";
    return false;
  }

  // The next n values' bytes.
  bool Bytes(ByteReader& values, std::int64_t n,
             std::span<const std::uint8_t>& bytes) const {
    return values.ReadBytes(static_cast<std::size_t>(size_ * n), bytes);
  }

  // One non-empty block: checked, noted for the order, and its values
  // handed on or placed as the mode asks.
  bool Take(const FullBlock& block, ByteReader& values, std::string& msg) {
    if (!block.Inside(d_, msg)) return false;
    std::int64_t at = 0;
    for (int k = 1; k <= 7; ++k) at += (block.first[k] - 1) * stride_[k];
    const bool one_run = block.OneRun(d_);
    if (one_run && at == tiled_) {
      tiled_ += block.count;
    } else {
      in_order_ = false;
    }
    if (sink_ != nullptr) {
      if (!in_order_) {
        stopped_ = true;  // refused by Finish
        return true;
      }
      const auto n = static_cast<std::size_t>(block.count);
      std::span<const std::uint8_t> bytes;
      if (!Bytes(values, block.count, bytes)) return WrongLength(msg);
      return sink_->Took(n, DecodeSingles(bytes, sink_->Room(n)), msg);
    }
    if (!keep_) return true;
    if (one_run && size_ == 4) {
      std::span<const std::uint8_t> bytes;
      if (!Bytes(values, block.count, bytes)) return WrongLength(msg);
      ClearTo(at);
      nnz_ += DecodeSingles(bytes, h_.HeadMat.Data() + at);
      filled_ = std::max(filled_, at + block.count);
      return true;
    }
    return PlaceRuns(block, values, msg);
  }

  // A block that is not one run of the slab: its runs of dimension 1 are
  // contiguous; the other six block indices are walked as an odometer.
  bool PlaceRuns(const FullBlock& block, ByteReader& values, std::string& msg) {
    ClearTo(total_);
    std::array<std::int64_t, 8> i{};
    const std::int64_t runs = block.count / block.ext[1];
    for (std::int64_t run = 0; run < runs; ++run) {
      std::int64_t at1 = block.first[1] - 1;
      for (int k = 2; k <= 7; ++k) {
        at1 += (block.first[k] - 1 + i[k]) * stride_[k];
      }
      std::span<const std::uint8_t> bytes;
      if (!Bytes(values, block.ext[1], bytes)) return WrongLength(msg);
      if (doubles_) {
        double* out = h_.HeadMat.DataDbl() + at1;
        for (std::int64_t j = 0; j < block.ext[1]; ++j) {
          out[j] = DecodeF64(bytes.data() + 8 * j);
          FixBadDouble(out[j]);
        }
      } else if (float* dst = h_.HeadMat.Data() + at1; size_ == 4) {
        (void)DecodeSingles(bytes, dst);
      } else {
        for (std::int64_t j = 0; j < block.ext[1]; ++j) {
          dst[j] = ReadRealValue(bytes.data() + size_ * j, size_);
        }
      }
      for (int k = 2; k <= 7; ++k) {
        if (++i[k] < block.ext[k]) break;
        i[k] = 0;
      }
    }
    return true;
  }

  // Cells [0, filled_) are known written or cleared: a gap before a block
  // is cleared when the block comes, the rest at the end, and everything
  // left before any block that is not one run of the slab.
  void ClearTo(std::int64_t end) {
    if (end > filled_) {
      // A slab of doubles starts cleared.
      if (!doubles_) {
        std::fill(h_.HeadMat.Data() + filled_, h_.HeadMat.Data() + end, 0.0f);
      }
      filled_ = end;
    }
  }

  bool Finish(std::string& msg) {
    h_.TiledValues = in_order_ && tiled_ == total_;
    if (keep_) ClearTo(total_);
    if (keep_ && h_.TiledValues) {
      // Each cell was decoded once: the storage decision need not pass
      // over the array again.
      h_.HeadMat.NNZ = nnz_;
      h_.HeadMat.Total = total_;
      h_.HeadMat.Counted = true;
    }
    if (sink_ != nullptr && !h_.TiledValues) {
      msg = "Values not stored in the order of the array";
      return false;
    }
    return true;
  }

  THeadRecz& h_;
  const bool keep_;
  const bool doubles_;  // doubles kept as stored (ValueUse::kKeepDoubles)
  ValueSink* const sink_;
  const std::int32_t size_;
  const std::array<std::int64_t, 8> d_;
  std::int64_t total_ = 0;
  std::array<std::int64_t, 8> stride_{};
  std::int64_t filled_ = 0;
  std::int64_t tiled_ = 0;  // cells [0, tiled_) came one run each, in order
  bool in_order_;
  bool stopped_ = false;  // a sink's values came out of order
  std::int64_t nnz_ = 0;  // non-zero values of the one-run blocks
};

bool ReadFullBlocks(LaheyFile& file, THeadRecz& h, bool IsFujitsu, ValueUse use,
                    ValueSink* sink, std::string& msg) {
  FullPayloadReader reader(h, use, sink);
  return reader.Read(file, IsFujitsu, msg);
}

// Hands an array's values to a sink in slab order from its non-zero values
// given in ascending positions: rooms of up to kRun values, cleared, with
// the given values placed in them.
class SparseToRuns {
 public:
  SparseToRuns(ValueSink& sink, std::int64_t total)
      : sink_(sink), total_(total) {}

  // Value v at 0-based position p, above every position given before.
  bool Put(std::int64_t p, float v, std::string& msg) {
    while (p >= at_ + n_) {
      if (!Next(msg)) return false;
    }
    room_[p - at_] = v;
    nonzero_ += IsNonZero(v);
    return true;
  }

  // Hands over the rest of the array.
  bool Finish(std::string& msg) {
    while (at_ + n_ < total_) {
      if (!Next(msg)) return false;
    }
    return n_ == 0 || Hand(msg);
  }

 private:
  static constexpr std::int64_t kRun = 8192;

  bool Hand(std::string& msg) {
    const auto n = static_cast<std::size_t>(n_);
    n_ = 0;
    return sink_.Took(n, nonzero_, msg);
  }

  // Hands over the current room and takes the next one.
  bool Next(std::string& msg) {
    const std::int64_t next = at_ + n_;
    if (n_ > 0 && !Hand(msg)) return false;
    at_ = next;
    n_ = std::min(kRun, total_ - at_);
    nonzero_ = 0;
    room_ = sink_.Room(static_cast<std::size_t>(n_));
    std::fill(room_, room_ + n_, 0.0f);
    return true;
  }

  ValueSink& sink_;
  std::int64_t total_;
  float* room_ = nullptr;
  std::int64_t at_ = 0;  // position of room_[0]
  std::int64_t n_ = 0;   // values in the room
  std::int64_t nonzero_ = 0;
};

// Reads a sparse payload: into HeadMat (kKeep), only checking it
// (kCheckOnly), or, with a sink, handing the whole array's values, zeros
// included, to the sink in slab order without any array.  Every mode notes
// in TiledValues whether the positions of singles ascend: only such
// payloads can be streamed.
// The start record of a sparse payload: NNZ, the integer kind (4) and the
// real kind (4 or 8, as the header's type says).
bool ReadSparseStart(LaheyFile& file, const THeadRecz& h, bool IsFujitsu,
                     std::int32_t& nnz, std::int32_t& sizreal,
                     std::string& msg) {
  IntsArr ints{};
  if (!GetRecBufInts(file, 3, IsFujitsu, ints, msg)) return false;
  nnz = ints[0];
  const std::int32_t kind = ints[1];
  sizreal = ints[2];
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
  return true;
}

// One data record of a sparse payload: its KREC, and the bytes of its
// nhere positions and of its nhere values.
struct SparseRecord {
  std::int32_t krec = 0;
  std::int32_t nhere = 0;
  std::span<const std::uint8_t> positions;
  std::span<const std::uint8_t> values;
};

bool ReadSparseRecord(LaheyFile& file, bool IsFujitsu, std::int32_t nnz,
                      std::int32_t sizreal, RecParts& parts, SparseRecord& r,
                      std::string& msg) {
  if (!GetRecBuf(file, 12, 4, IsFujitsu, parts, msg)) return false;
  // GetRecBuf gave the fixed part its 12 bytes, and the count of units is
  // checked to hold nhere positions and values, so no reader can run
  // short; if one did, the record's length would be wrong.
  ByteReader fixed(parts.fixed);
  std::int32_t tot = 0;
  if (!fixed.ReadI32(r.krec) || !fixed.ReadI32(tot) ||
      !fixed.ReadI32(r.nhere)) {
    msg = kSparseWrongLength;
    return false;
  }
  const std::int32_t per = sizreal == 8 ? 3 : 2;
  if (parts.count / per != r.nhere) {
    msg = "Nhere(" + std::to_string(r.nhere) + ") <>(Extra(" +
          std::to_string(parts.count) + ") div " + std::to_string(per) +
          ") at KREC=" + std::to_string(r.krec);
    return false;
  }
  if (tot != nnz) {
    msg = "TOTAL <> NNZ";
    return false;
  }
  // nhere positions, then nhere values; any units beyond are not used.
  ByteReader elements(parts.elements);
  const auto n = static_cast<std::size_t>(r.nhere);
  if (!elements.ReadBytes(4 * n, r.positions) ||
      !elements.ReadBytes(static_cast<std::size_t>(sizreal) * n, r.values)) {
    msg = kSparseWrongLength;
    return false;
  }
  return true;
}

// Reads a sparse payload: into HeadMat (kKeep), only checking it
// (kCheckOnly), or, with a sink, handing the whole array's values, zeros
// included, to the sink in slab order without any array.  Every mode notes
// in TiledValues whether the positions of singles ascend: only such
// payloads can be streamed.
bool ReadSparseRecords(LaheyFile& file, THeadRecz& h, bool IsFujitsu,
                       ValueUse use, ValueSink* sink, std::string& msg) {
  h.TiledValues = false;
  std::int32_t nnz = 0;
  std::int32_t sizreal = 0;
  if (!ReadSparseStart(file, h, IsFujitsu, nnz, sizreal, msg)) return false;
  const bool keep = use != ValueUse::kCheckOnly && sink == nullptr;
  if (!ReaderArray(h, keep ? use : ValueUse::kCheckOnly, msg)) return false;
  float* slab = h.HeadMat.Data();          // null unless kept as singles
  double* slab_dbl = h.HeadMat.DataDbl();  // null unless kept as doubles
  const std::int64_t total = SlabCount7(h.Dims);
  std::int64_t nread = 0;
  // Positions so far ascend (singles only); the last one.
  bool ascending = sizreal == 4;
  std::int32_t last_p = 0;
  std::optional<SparseToRuns> runs;
  if (sink != nullptr) runs.emplace(*sink, total);
  auto finish = [&]() {
    h.TiledValues = ascending;
    if (!runs) return true;
    if (!ascending) {
      msg = "Values not stored in the order of the array";
      return false;
    }
    return runs->Finish(msg);
  };
  RecParts parts;
  SparseRecord r;
  for (;;) {
    if (!ReadSparseRecord(file, IsFujitsu, nnz, sizreal, parts, r, msg)) {
      return false;
    }
    ByteReader positions(r.positions);
    for (std::int32_t e = 0; e < r.nhere; ++e) {
      std::int32_t p = 0;
      if (!positions.ReadI32(p)) {
        msg = kSparseWrongLength;
        return false;
      }
      if (p <= 0 || p > total) {
        msg = p < 0 ? "unexpected offset<0"
                    : "Sparse position " + std::to_string(p) +
                          " outside the array of " + std::to_string(total) +
                          " values";
        return false;
      }
      ascending = ascending && p > last_p;
      last_p = p;
      const std::uint8_t* at =
          r.values.data() + static_cast<std::size_t>(sizreal) * e;
      if (slab_dbl != nullptr) {
        double d = DecodeF64(at);
        FixBadDouble(d);
        slab_dbl[p - 1] = d;
        ++nread;
        continue;
      }
      const float v = ReadRealValue(at, sizreal);
      if (slab != nullptr) {
        slab[p - 1] = v;
      } else if (runs) {
        if (!ascending) return finish();
        if (!runs->Put(p - 1, v, msg)) return false;
      }
      ++nread;
    }
    if (r.krec == 1) {
      if (nread == nnz) return finish();
      msg = "NRead(" + std::to_string(nread) + ") <> NNZ(" +
            std::to_string(nnz) + ")";
      return false;
    }
  }
}

}  // namespace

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
  if (!ReadSparseRecords(file, HeadRec, IsFujitsu, use, nullptr, msg)) {
    return Fail(msg, "GetRLSparseData");
  }
  return true;
}

bool StreamRLSparseData(LaheyFile& file, THeadRecz& HeadRec, bool IsFujitsu,
                        ValueSink& sink, std::string& msg) {
  msg.clear();
  if (!ReadSparseRecords(file, HeadRec, IsFujitsu, ValueUse::kCheckOnly, &sink,
                         msg)) {
    return Fail(msg, "StreamRLSparseData");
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

namespace {

// The storage rule on a counted array: true selects "SPSE".  Sparse
// positions are int32 on file: an array with more values than that cannot
// be stored sparse, however few of them are non-zero.
bool SparseFor(std::int64_t total, std::int64_t nnz, std::int32_t threshold) {
  if (threshold >= 100) return false;
  if (total <= 0 || total > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  if (threshold <= 0) return true;
  // Whole percent, halves to even (the default rounding mode).
  const double p = std::nearbyint(100.0 * static_cast<double>(nnz) /
                                  static_cast<double>(total));
  return (100.0 - p) > threshold;
}

}  // namespace

bool DecideSparse(THeadRecz& HeadRec, bool& Sparse, const WriteOptions& options,
                  std::string& msg) {
  msg.clear();
  Sparse = false;
  if (options.sparse_threshold >= 100) return true;
  // Counted by whoever wrote the values (a split), or counted here.
  TMat7Rec& mat = HeadRec.HeadMat;
  if (!mat.Counted && !CountNonZeroes(mat, msg)) return false;
  mat.Counted = false;
  Sparse = SparseFor(mat.Total, mat.NNZ, options.sparse_threshold);
  return true;
}

namespace {

// WriteRealStart once the header is known to be a real one; msg without
// suffix.
bool WriteRealStartOf(LaheyFile& file, const THeadRecz& h, bool IsFujitsu,
                      std::string& msg) {
  if (!WriteHeaderName(file, h.Header, IsFujitsu, msg)) {
    return false;
  }
  std::array<std::int32_t, 8> ints{7};
  for (int k = 1; k <= 7; ++k) ints[k] = h.Dims[DimSlot(k)];
  std::string type = h.HeadType;
  bool details = false;
  if (type != "RL" && type != "DL") {
    std::string why;
    if (ValidREDetails(&h, why)) {
      if (!CheckSetSizes(h, msg)) return false;
      details = true;
    } else if (type == "RE") {
      type = "RL";  // details refused: written without them
    } else if (type == "DE") {
      type = "DL";
    }
  }
  if (!WriteDesc(file, type, h.StorageMethod, 8, ints, h.LongName, IsFujitsu,
                 msg)) {
    return false;
  }
  if (details && !WriteOrgREData(file, h.REDetails, h.Dims, h.SetElements,
                                 IsFujitsu, msg)) {
    return false;
  }
  return true;
}

}  // namespace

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
  if (!WriteRealStartOf(file, h, IsFujitsu, msg)) {
    return Fail(msg, "WriteRealStart");
  }
  return true;
}

namespace {

// a * b for non-negative counts, held at 2^40 (beyond any record count)
// when larger.
std::int64_t SatProduct(std::int64_t a, std::int64_t b) {
  constexpr std::int64_t kBeyond = std::int64_t{1} << 40;
  if (a == 0 || b == 0) return 0;
  return a > kBeyond / b ? kBeyond : std::min(a * b, kBeyond);
}

// The records of a full-storage payload, written a block at a time in slab
// order.  KDim is the largest k whose lower dimensions together hold at
// most 7000 values; blocks cover those whole and cut dimension KDim, so
// each block is one contiguous run of the slab.  KREC counts down over the
// whole payload.  Messages without suffix.
class FullBlockWriter {
 public:
  FullBlockWriter(LaheyFile& file, const std::array<std::int64_t, 8>& d,
                  bool IsFujitsu)
      : file_(file), d_(d), fujitsu_(IsFujitsu) {}

  // Writes the dimension record; an empty array's payload is then complete.
  bool Begin(std::string& msg) {
    for (int k = 1; k <= 7; ++k) {
      if (d_[k] < 0) {
        msg = "Dimension < 0";
        return false;
      }
    }
    // An empty array: its other sizes may be anything.
    bool empty = false;
    for (int k = 1; k <= 7; ++k) empty = empty || d_[k] == 0;
    if (empty) {
      for (int k = 1; k <= 7; ++k) {
        lo_[k] = 1;
        hi_[k] = d_[k];
      }
      done_ = true;
      return WriteInts(DimRecord(3), {}, msg) &&
             WriteInts(PointerRecord(2), {}, msg) &&
             WriteInts(std::array<std::int32_t, 1>{1}, {}, msg);
    }
    std::int64_t prefix = 1;
    for (int k = 1; k <= 7; ++k) {
      if (prefix <= kFullPerRecord) {
        kdim_ = k;
        w_ = prefix;
      }
      prefix = SatProduct(prefix, d_[k]);
    }
    per_rec_ = std::min(kFullPerRecord / w_, d_[kdim_]);
    const std::int64_t nblocks = (d_[kdim_] + per_rec_ - 1) / per_rec_;
    // Sizes whose product is beyond any file are refused by the record
    // count below; the product itself is never formed.
    std::int64_t niter = 1;
    for (int k = kdim_ + 1; k <= 7; ++k) niter = SatProduct(niter, d_[k]);
    const std::int64_t krec = SatProduct(2 * niter, nblocks) + 1;
    if (krec > std::numeric_limits<std::int32_t>::max()) {
      msg = "Too many records for full storage: " + std::to_string(krec);
      return false;
    }
    krec_ = krec;
    if (!WriteInts(DimRecord(krec_), {}, msg)) return false;
    --krec_;
    for (int k = 1; k <= 7; ++k) {
      lo_[k] = 1;
      hi_[k] = k < kdim_ ? d_[k] : 1;
    }
    lo_[kdim_] = 1;
    hi_[kdim_] = std::min(per_rec_, d_[kdim_]);
    return true;
  }

  // Values in the next block; 0 once every block is written.
  std::int64_t BlockSize() const {
    return done_ ? 0 : (hi_[kdim_] - lo_[kdim_] + 1) * w_;
  }

  // Writes the next block (BlockSize() values from src): its pointer
  // record, then its data record.
  bool WriteBlock(const float* src, std::string& msg) {
    const std::int64_t n = BlockSize();
    // On a little-endian host the values' bytes are the record's bytes and
    // go out from where they are; elsewhere they are encoded first.
    std::span<const std::uint8_t> values;
    if constexpr (std::endian::native == std::endian::little) {
      values = {reinterpret_cast<const std::uint8_t*>(src),
                static_cast<std::size_t>(4 * n)};
    } else {
      EncodeF32s(buf_.data(), src, static_cast<std::size_t>(n));
      values = {buf_.data(), static_cast<std::size_t>(4 * n)};
    }
    if (!WriteInts(PointerRecord(krec_), {}, msg) ||
        !WriteInts(std::array<std::int32_t, 1>{Int32(krec_ - 1)}, values,
                   msg)) {
      AddLevel(msg, "WriteIt");
      return false;
    }
    krec_ -= 2;
    Advance();
    return true;
  }

  // True when every block was written.
  bool Finish(std::string& msg) const {
    if (!done_ || krec_ != 0) {
      msg = "KREC <> 0";
      return false;
    }
    return true;
  }

 private:
  static std::int32_t Int32(std::int64_t x) {
    return static_cast<std::int32_t>(x);
  }

  std::array<std::int32_t, 9> DimRecord(std::int64_t krec) const {
    return {Int32(krec),  7,
            Int32(d_[1]), Int32(d_[2]),
            Int32(d_[3]), Int32(d_[4]),
            Int32(d_[5]), Int32(d_[6]),
            Int32(d_[7])};
  }

  std::array<std::int32_t, 15> PointerRecord(std::int64_t krec) const {
    std::array<std::int32_t, 15> v{Int32(krec)};
    for (int k = 1; k <= 7; ++k) {
      v[2 * k - 1] = Int32(lo_[k]);
      v[2 * k] = Int32(hi_[k]);
    }
    return v;
  }

  template <std::size_t N>
  bool WriteInts(const std::array<std::int32_t, N>& ints,
                 std::span<const std::uint8_t> values, std::string& msg) {
    std::array<std::uint8_t, 4 * N> fixed;
    for (std::size_t i = 0; i < N; ++i)
      EncodeI32(fixed.data() + 4 * i, ints[i]);
    return WriteRecBuf(file_, fixed, values, fujitsu_, msg);
  }

  // The next block's range: along KDim, then an odometer over the
  // dimensions above it, KDim + 1 fastest.
  void Advance() {
    if (hi_[kdim_] < d_[kdim_]) {
      lo_[kdim_] = hi_[kdim_] + 1;
      hi_[kdim_] = std::min(hi_[kdim_] + per_rec_, d_[kdim_]);
      return;
    }
    lo_[kdim_] = 1;
    hi_[kdim_] = std::min(per_rec_, d_[kdim_]);
    for (int k = kdim_ + 1; k <= 7; ++k) {
      if (++lo_[k] <= d_[k]) {
        hi_[k] = lo_[k];
        return;
      }
      lo_[k] = hi_[k] = 1;
    }
    done_ = true;
  }

  LaheyFile& file_;
  std::array<std::int64_t, 8> d_;
  bool fujitsu_;
  int kdim_ = 1;
  std::int64_t w_ = 1;
  std::int64_t per_rec_ = 1;
  std::int64_t krec_ = 0;
  std::array<std::int64_t, 8> lo_{}, hi_{};
  bool done_ = false;
  std::array<std::uint8_t, kRealBufBytes> buf_;
};

}  // namespace

namespace {

// Takes values and writes them as full-storage blocks as soon as each block
// is complete, counting the non-zero values on the way.  Only part of a
// block is ever held.  A failed write is kept apart from what the
// stream then reports, so that it is reported as a write failure.
class FullBlockSink final : public ValueSink {
 public:
  explicit FullBlockSink(FullBlockWriter& out) : out_(out) {}

  float* Room(std::size_t n) override {
    if (end_ + n > buf_.size() && begin_ > 0) {
      std::copy(buf_.begin() + static_cast<std::ptrdiff_t>(begin_),
                buf_.begin() + static_cast<std::ptrdiff_t>(end_), buf_.begin());
      end_ -= begin_;
      begin_ = 0;
    }
    if (end_ + n > buf_.size()) buf_.resize(std::max(end_ + n, kMinBuf));
    return buf_.data() + end_;
  }

  // Whole blocks of held values go out from where they lie.
  bool TakeHeld(const float* v, std::size_t n, std::int64_t nonzero,
                std::string& msg) override {
    if (end_ > begin_) return ValueSink::TakeHeld(v, n, nonzero, msg);
    if (nonzero == kNotCounted) nonzero = CountNonZero(v, n);
    nnz_ += nonzero;
    for (auto size = static_cast<std::size_t>(out_.BlockSize());
         size > 0 && size <= n;
         size = static_cast<std::size_t>(out_.BlockSize())) {
      if (!WriteBlock(v, msg)) return false;
      v += size;
      n -= size;
    }
    if (n == 0) return true;
    if (out_.BlockSize() == 0) return TooMany(msg);
    std::copy(v, v + n, Room(n));
    end_ += n;
    return true;
  }

  bool Took(std::size_t n, std::int64_t nonzero, std::string& msg) override {
    if (nonzero == kNotCounted) {
      nonzero = CountNonZero(buf_.data() + end_, n);
    }
    nnz_ += nonzero;
    end_ += n;
    for (;;) {
      const auto size = static_cast<std::size_t>(out_.BlockSize());
      if (size == 0) {
        if (end_ > begin_) return TooMany(msg);
        break;
      }
      if (end_ - begin_ < size) break;
      if (!WriteBlock(buf_.data() + begin_, msg)) return false;
      begin_ += size;
    }
    if (begin_ == end_) begin_ = end_ = 0;
    return true;
  }

  std::int64_t nnz() const { return nnz_; }
  bool write_failed() const { return write_failed_; }
  const std::string& write_msg() const { return write_msg_; }

 private:
  static constexpr std::size_t kMinBuf = 2 * kFullPerRecord;

  static std::int64_t CountNonZero(const float* v, std::size_t n) {
    std::int64_t count = 0;
    for (std::size_t i = 0; i < n; ++i) count += IsNonZero(v[i]);
    return count;
  }

  static bool TooMany(std::string& msg) {
    msg = "More values than the array holds";
    return false;
  }

  bool WriteBlock(const float* v, std::string& msg) {
    if (out_.WriteBlock(v, write_msg_)) return true;
    write_failed_ = true;
    msg = write_msg_;
    return false;
  }

  FullBlockWriter& out_;
  std::vector<float> buf_;
  std::size_t begin_ = 0;  // values [begin_, end_) wait for their block
  std::size_t end_ = 0;
  std::int64_t nnz_ = 0;
  bool write_failed_ = false;
  std::string write_msg_;
};

}  // namespace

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
  FullBlockWriter out(file, FileDims(h), IsFujitsu);
  if (!out.Begin(msg)) return Fail(msg, "WriteV1RealFull");
  FullBlockSink sink(out);
  const auto total = static_cast<std::size_t>(h.HeadMat.NumElements());
  // The count, when known, spares the sink a pass.
  if (!sink.TakeHeld(h.HeadMat.Data(), total,
                     h.HeadMat.Counted ? h.HeadMat.NNZ : ValueSink::kNotCounted,
                     msg) ||
      !out.Finish(msg)) {
    return Fail(msg, "WriteV1RealFull");
  }
  return true;
}

namespace {

constexpr std::int64_t kMaskGroup = 16;

// Bit j set when v[j] is non-zero, for j < n <= 16: the test CountNonZeroes
// counts with (a NaN counts as zero; the readers never let one into
// memory).
std::uint32_t NonZeroMask(const float* v, int n) {
  return Kernels().NonZeroMask(v, n);
}

}  // namespace

namespace {

// The records of a sparse payload of nnz values, given in ascending
// positions.  Messages without suffix.
class SparseRecordWriter {
 public:
  SparseRecordWriter(LaheyFile& file, std::int64_t nnz, std::int32_t sizreal,
                     bool IsFujitsu)
      : file_(file),
        nnz_(nnz),
        sizreal_(sizreal),
        fujitsu_(IsFujitsu),
        last_(nnz % kSparsePerRecord),
        krec_(nnz / kSparsePerRecord + (last_ != 0 ? 1 : 0)) {}

  // The start record; with no values, the payload is then complete.
  bool Begin(std::string& msg) {
    Bytes start;
    PutI32(start, static_cast<std::int32_t>(nnz_));
    PutI32(start, 4);
    PutI32(start, sizreal_);
    start.insert(start.end(), 80, std::uint8_t{' '});
    if (!WriteRecBuf(file_, start, {}, fujitsu_, msg)) return false;
    if (nnz_ > 0) return true;
    krec_ = 0;
    return WriteRecBuf(file_, DataFixed(1, 0), {}, fujitsu_, msg);
  }

  // Value v at 1-based position pos.
  bool Add(std::int64_t pos, float v, std::string& msg) {
    // More values than were counted would overrun the records the count
    // sized.
    if (++seen_ > nnz_) {
      msg = "More than NNZ=" + std::to_string(nnz_) + " non-zero values found";
      return false;
    }
    EncodeI32(buf_.data() + 4 * nbuf_, static_cast<std::int32_t>(pos));
    if (sizreal_ == 8) {
      EncodeF64(buf_.data() + kValuesAt + 8 * nbuf_, static_cast<double>(v));
    } else {
      EncodeF32(buf_.data() + kValuesAt + 4 * nbuf_, v);
    }
    return ++nbuf_ < kSparsePerRecord || Flush(msg);
  }

  // Writes the last record; true when every counted value came.
  bool Finish(std::string& msg) {
    if (nnz_ <= 0) return true;
    if (last_ != 0) {
      if (nbuf_ != last_) {
        msg = "RealsToWrite=" + std::to_string(nbuf_) +
              "<>ElmsLastBlock=" + std::to_string(last_);
        return false;
      }
      if (!Flush(msg)) return false;
    }
    if (krec_ != 0) {
      msg = "KREC:" + std::to_string(krec_) + "<>0";
      return false;
    }
    return true;
  }

 private:
  // Positions fill the front of the buffer, values start after room for a
  // whole record of positions.
  static constexpr std::size_t kValuesAt = 4 * kSparsePerRecord;
  static_assert(kSparsePerRecord * (4 + 8) <= kRealBufBytes);

  Bytes DataFixed(std::int64_t krec, std::int64_t nhere) const {
    Bytes b;
    PutI32(b, static_cast<std::int32_t>(krec));
    PutI32(b, static_cast<std::int32_t>(nnz_));
    PutI32(b, static_cast<std::int32_t>(nhere));
    return b;
  }

  bool Flush(std::string& msg) {
    const std::size_t pos_bytes = 4 * static_cast<std::size_t>(nbuf_);
    const std::size_t val_bytes = static_cast<std::size_t>(sizreal_ * nbuf_);
    // A short last record: move its values up against its positions.
    if (nbuf_ < kSparsePerRecord) {
      std::memmove(buf_.data() + pos_bytes, buf_.data() + kValuesAt, val_bytes);
    }
    const std::span<const std::uint8_t> entries(buf_.data(),
                                                pos_bytes + val_bytes);
    if (!WriteRecBuf(file_, DataFixed(krec_, nbuf_), entries, fujitsu_, msg)) {
      return false;
    }
    --krec_;
    nbuf_ = 0;
    return true;
  }

  LaheyFile& file_;
  std::int64_t nnz_;
  std::int32_t sizreal_;
  bool fujitsu_;
  std::int64_t last_;
  std::int64_t krec_;
  std::int64_t nbuf_ = 0;
  std::int64_t seen_ = 0;
  std::array<std::uint8_t, kRealBufBytes> buf_;
};

}  // namespace

namespace {

// Takes an array's values in slab order and writes the non-zero ones as
// sparse records.  Arrays written sparse are mostly zero: the values are
// tested sixteen at a time, and only the non-zero ones are then visited,
// one set bit of the group's mask each.
class SparseRecordSink final : public ValueSink {
 public:
  explicit SparseRecordSink(SparseRecordWriter& out) : out_(out) {}

  float* Room(std::size_t n) override {
    if (room_.size() < n) room_.resize(n);
    return room_.data();
  }
  bool Took(std::size_t n, std::int64_t, std::string& msg) override {
    return Scan(room_.data(), n, msg);
  }
  bool TakeHeld(const float* v, std::size_t n, std::int64_t,
                std::string& msg) override {
    return Scan(v, n, msg);
  }

 private:
  bool Scan(const float* v, std::size_t n, std::string& msg) {
    const auto count = static_cast<std::int64_t>(n);
    for (std::int64_t i = 0; i < count; i += kMaskGroup) {
      const auto g = static_cast<int>(std::min(kMaskGroup, count - i));
      for (std::uint32_t mask = NonZeroMask(v + i, g); mask != 0;
           mask &= mask - 1) {
        const std::int64_t at = i + std::countr_zero(mask);
        if (!out_.Add(next_ + at + 1, v[at], msg)) return false;
      }
    }
    next_ += count;
    return true;
  }

  SparseRecordWriter& out_;
  std::vector<float> room_;
  std::int64_t next_ = 0;  // position of the next value
};

}  // namespace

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
  SparseRecordWriter out(file, nnz, sizreal, IsFujitsu);
  SparseRecordSink sink(out);
  if (!out.Begin(msg) ||
      !sink.TakeHeld(h.HeadMat.Data(), static_cast<std::size_t>(total), nnz,
                     msg) ||
      !out.Finish(msg)) {
    return Fail(msg, "WriteRealSparse");
  }
  return true;
}

namespace {

// Takes streamed values and keeps the non-zero ones with their positions,
// for a payload that is to be sparse but whose count must be known before
// its first record.  Gives up ("too many non-zero values") as soon as more
// come than sparse storage would take: the header is then full.
class SparseEntrySink final : public ValueSink {
 public:
  SparseEntrySink(std::int64_t most, SparseEntries& into)
      : most_(most), positions_(into.positions), values_(into.values) {}

  float* Room(std::size_t n) override {
    if (room_.size() < n) room_.resize(n);
    return room_.data();
  }

  bool Took(std::size_t n, std::int64_t nonzero, std::string& msg) override {
    const auto count = static_cast<std::int64_t>(n);
    const auto had = static_cast<std::int64_t>(positions_.size());
    if (nonzero == kNotCounted) {
      nonzero = 0;
      for (std::int64_t i = 0; i < count; ++i) nonzero += IsNonZero(room_[i]);
    }
    if (had + nonzero > most_) return GiveUp(msg);
    // Room for exactly the values counted, filled in place.
    positions_.resize(static_cast<std::size_t>(had + nonzero));
    values_.resize(static_cast<std::size_t>(had + nonzero));
    std::int32_t* pos = positions_.data() + had;
    std::int32_t* const end = pos + nonzero;
    float* val = values_.data() + had;
    // The giver's count sized the room: a value beyond it, or a value
    // fewer, is refused rather than lost.
    for (std::int64_t i = 0; i < count; i += kMaskGroup) {
      const auto g = static_cast<int>(std::min(kMaskGroup, count - i));
      for (std::uint32_t mask = NonZeroMask(room_.data() + i, g); mask != 0;
           mask &= mask - 1) {
        if (pos == end) return Miscounted(msg);
        const std::int64_t at = i + std::countr_zero(mask);
        *pos++ = static_cast<std::int32_t>(next_ + at + 1);
        *val++ = room_[static_cast<std::size_t>(at)];
      }
    }
    if (pos != end) return Miscounted(msg);
    next_ += count;
    return true;
  }

  bool gave_up() const { return gave_up_; }

 private:
  bool GiveUp(std::string& msg) {
    gave_up_ = true;
    msg = "too many non-zero values";
    return false;
  }

  static bool Miscounted(std::string& msg) {
    msg = "Non-zero values miscounted";
    return false;
  }

  std::int64_t most_;
  std::vector<float> room_;
  std::int64_t next_ = 0;  // position of room_[0]
  std::vector<std::int32_t>& positions_;
  std::vector<float>& values_;
  bool gave_up_ = false;
};

}  // namespace

bool GatherNonZero(const ValueGiver& give, std::int64_t most,
                   SparseEntries& into, bool& gave_up, std::string& msg) {
  into.positions.clear();
  into.values.clear();
  SparseEntrySink entries(most, into);
  const bool ok = give(entries, msg);
  gave_up = entries.gave_up();
  return ok;
}

namespace {

// The most non-zero values an array of total values may hold and still be
// stored sparse (a bound a little above: the count decides).
std::int64_t MostForSparse(std::int64_t total, std::int32_t threshold) {
  return total / 100 * (100 - threshold) +
         (total % 100) * (100 - threshold) / 100 + 1;
}

}  // namespace

bool StreamsOnWrite(const THeadRecz& h, const WriteOptions& options) {
  return ValuesOnDemand(h) && CanStreamValues(h) && !IsDoubleHead(h) &&
         h.OrigNDim < 8 && options.sparse_threshold > 0;
}

namespace {

// The records before a streamed header's values (StorageMethod as set);
// msg with WriteRealStart's suffix.
bool StartStreamed(LaheyFile& file, const THeadRecz& h, bool IsFujitsu,
                   std::string& msg) {
  if (WriteRealStartOf(file, h, IsFujitsu, msg)) return true;
  return Fail(msg, "WriteRealStart");
}

// A header whose non-zero values were gathered: start and sparse payload.
// msg with WriteRealStart's or WriteRealSparse's suffix.
bool WriteGathered(LaheyFile& file, const THeadRecz& h,
                   const SparseEntries& entries, bool IsFujitsu,
                   std::string& msg) {
  if (!StartStreamed(file, h, IsFujitsu, msg)) return false;
  SparseRecordWriter out(
      file, static_cast<std::int64_t>(entries.positions.size()), 4, IsFujitsu);
  bool ok = out.Begin(msg);
  for (std::size_t i = 0; ok && i < entries.positions.size(); ++i) {
    ok = out.Add(entries.positions[i], entries.values[i], msg);
  }
  if (ok && out.Finish(msg)) return true;
  return Fail(msg, "WriteRealSparse");
}

// A header whose values are held: counted first, so that the storage is
// decided before the first record.
bool WriteHeld(LaheyFile& file, THeadRecz& h, bool IsFujitsu,
               const WriteOptions& options, std::string& msg) {
  bool sparse = false;
  // A header without real values in memory is reported by WriteRealStart
  // ("HeadMat.Root=nil", "Not a real type Header") rather than by the count.
  if (h.IsRealData && !h.HeadMat.IsNil()) {
    if (!DecideSparse(h, sparse, options, msg)) return false;
    h.StorageMethod = sparse ? "SPSE" : "FULL";
  }
  if (!WriteRealStart(file, &h, IsFujitsu, msg)) return false;
  return sparse ? WriteRealSparse(file, h, IsFujitsu, msg)
                : WriteV1RealFull(file, h, IsFujitsu, msg);
}

// A header written as its values come (StreamsOnWrite), its array never
// made.  The count of non-zero values that decides the storage is known
// only once every value has come, so:
//   - a header read sparse is most likely sparse again: its non-zero values
//     are gathered first, since the count leads the records; should there
//     be too many, it goes on as below;
//   - otherwise it is written full, counting on the way; when the count
//     then calls for sparse storage, its values are given again and written
//     sparse in its place.  The file may then hold stale bytes past its
//     last header, which CutLaheyFile removes.
bool WriteStreamed(LaheyFile& file, THeadRecz& h, bool IsFujitsu,
                   const WriteOptions& options, std::string& msg) {
  const std::int64_t total = SlabCount7(h.Dims);
  const std::int32_t threshold = options.sparse_threshold;
  const ValueGiver values = [&h](ValueSink& sink, std::string& m) {
    return StreamValues(h, sink, m);
  };
  // (SparseFor with no values: sparse storage is possible at all.)
  if (h.StorageMethod == "SPSE" && SparseFor(total, 0, threshold)) {
    SparseEntries gathered;
    bool gave_up = false;
    if (!GatherNonZero(values, MostForSparse(total, threshold), gathered,
                       gave_up, msg) &&
        !gave_up) {
      return false;
    }
    const auto nnz = static_cast<std::int64_t>(gathered.positions.size());
    msg.clear();
    if (!gave_up && SparseFor(total, nnz, threshold)) {
      return WriteGathered(file, h, gathered, IsFujitsu, msg);
    }
  }
  // A closed file fails at the first record, as a failed write.
  const std::int64_t start = file.is_open() ? file.f->Tell() : 0;
  h.StorageMethod = "FULL";
  if (!StartStreamed(file, h, IsFujitsu, msg)) return false;
  FullBlockWriter full(file, FileDims(h), IsFujitsu);
  FullBlockSink sink(full);
  bool ok = full.Begin(msg);
  if (ok && !values(sink, msg)) {
    if (!sink.write_failed()) return false;
    msg = sink.write_msg();
    ok = false;
  }
  if (ok) ok = full.Finish(msg);
  if (!ok) return Fail(msg, "WriteV1RealFull");
  if (!SparseFor(total, sink.nnz(), threshold)) return true;
  file.f->Seek(start);
  h.StorageMethod = "SPSE";
  if (!StartStreamed(file, h, IsFujitsu, msg)) return false;
  SparseRecordWriter sparse(file, sink.nnz(), 4, IsFujitsu);
  SparseRecordSink nonzero(sparse);
  if (!sparse.Begin(msg) || !values(nonzero, msg) || !sparse.Finish(msg)) {
    return Fail(msg, "WriteRealSparse");
  }
  return true;
}

}  // namespace

bool WriteRLData(LaheyFile& file, THeadRecz& HeadRec, bool IsFujitsu,
                 const WriteOptions& options, std::string& msg) {
  msg.clear();
  THeadRecz& h = HeadRec;
  if (StreamsOnWrite(h, options)) {
    if (WriteStreamed(file, h, IsFujitsu, options, msg)) return true;
    return Fail(msg, "WriteRLData");
  }
  // Values had on demand that cannot come in order are brought in for this
  // write only; a failure to bring them in is reported as the reader's.
  const bool load = ValuesOnDemand(h);
  if (load && !LoadValues(h, msg)) return false;
  const bool ok = WriteHeld(file, h, IsFujitsu, options, msg);
  if (load) {
    std::string ignored;
    FreeMat7(h.HeadMat, ignored);
  }
  if (!ok) return Fail(msg, "WriteRLData");
  return true;
}

}  // namespace scindor
