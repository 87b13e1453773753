// Full storage: payloads of real arrays stored whole, as a dimension record
// and pairs of pointer and data records (the layout is in harfile/reals.h).
// Reading them into HeadMat, only checking them, or handing their values on
// in slab order (StreamRLData); writing them a block at a time, from held
// values or from values given as they come.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "env/msg.h"
#include "harfile/headrec.h"
#include "harfile/reals.h"
#include "harfile/reals_parts.h"
#include "harfile/values.h"
#include "lheyfile/coding.h"
#include "newdim/newdim.h"

namespace scindor {
namespace {

using reals::CappedProduct;
using reals::DecodeSingles;
using reals::FileDims;
using reals::IsDoubleHead;
using reals::ReaderArray;
using reals::SlabMatchesDims;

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

// Reads a full-storage payload: into HeadMat (kKeep, kKeepDoubles), only
// checking it (kCheckOnly), or, with a sink, handing the values to the sink in
// slab order, a block at a time, without any array.  Every mode notes in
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
    if (!ReaderArray(*file.env, h_, use, msg, SlabFill::kNone)) {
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
      // Checked only, the values are passed over unread where the file
      // can skip them: only the record's length and KREC are needed.
      const bool check_only = !keep_ && sink_ == nullptr;
      if (!(check_only
                ? GetRecBufSkipping(file, 4, size_, IsFujitsu, parts, msg)
                : GetRecBuf(file, 4, size_, IsFujitsu, parts, msg))) {
        return false;
      }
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
      // Values that need no decoding are handed on from the record itself.
      std::int64_t nonzero = 0;
      if (const float* v = reals::SinglesInPlace(bytes, nonzero)) {
        return sink_->TakeHeld(v, n, nonzero, msg);
      }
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

namespace reals {

bool WriteFullGiven(LaheyFile& file, const THeadRecz& h, bool IsFujitsu,
                    const ValueGiver& give, std::int64_t& nnz,
                    bool& write_failed, std::string& msg) {
  nnz = 0;
  write_failed = true;
  FullBlockWriter full(file, FileDims(h), IsFujitsu);
  FullBlockSink sink(full);
  if (!full.Begin(msg)) return false;
  if (!give(sink, msg)) {
    write_failed = sink.write_failed();
    if (write_failed) msg = sink.write_msg();
    return false;
  }
  if (!full.Finish(msg)) return false;
  nnz = sink.nnz();
  return true;
}

}  // namespace reals
}  // namespace scindor
