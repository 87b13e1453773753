// Sparse storage: payloads of real arrays stored as their non-zero values
// with their positions (the layout is in harfile/reals.h).  Reading them
// into HeadMat, only checking them, or handing the whole array's values on
// in slab order (StreamRLSparseData); writing them from held values or from
// values given as they come.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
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

using reals::IsDoubleHead;
using reals::kMaskGroup;
using reals::NonZeroMask;
using reals::ReaderArray;
using reals::SlabMatchesDims;

constexpr char kSparseWrongLength[] = "Sparse record wrong length";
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

// Refuses position p of a sparse payload over total values.
bool BadPosition(std::int32_t p, std::int64_t total, std::string& msg) {
  msg = p < 0
            ? "unexpected offset<0"
            : "Sparse position " + std::to_string(p) +
                  " outside the array of " + std::to_string(total) + " values";
  return false;
}

// Reads a sparse payload: into HeadMat (kKeep, kKeepDoubles), only checking it
// (kCheckOnly), or, with a sink, handing the whole array's values, zeros
// included, to the sink in slab order without any array, or, with entries,
// handing on only its non-zero values, a record at a time.  Every mode notes
// in TiledValues whether the positions of singles ascend: only such
// payloads can be streamed.
bool ReadSparseRecords(LaheyFile& file, THeadRecz& h, bool IsFujitsu,
                       ValueUse use, ValueSink* sink, EntrySink* entries,
                       std::string& msg) {
  h.TiledValues = false;
  h.StoredNonZero = -1;
  std::int32_t nnz = 0;
  std::int32_t sizreal = 0;
  if (!ReadSparseStart(file, h, IsFujitsu, nnz, sizreal, msg)) return false;
  const bool keep =
      use != ValueUse::kCheckOnly && sink == nullptr && entries == nullptr;
  if (!ReaderArray(*file.env, h, keep ? use : ValueUse::kCheckOnly, msg)) {
    return false;
  }
  float* slab = h.HeadMat.Data();          // null unless kept as singles
  double* slab_dbl = h.HeadMat.DataDbl();  // null unless kept as doubles
  const std::int64_t total = SlabCount7(h.Dims);
  std::int64_t nread = 0;
  // Positions so far ascend (singles only); the last one.
  bool ascending = sizreal == 4;
  std::int32_t last_p = 0;
  std::optional<SparseToRuns> runs;
  if (sink != nullptr) runs.emplace(*sink, total);
  // The non-zero values of a record, for entries.
  std::vector<std::int64_t> batch_pos;
  std::vector<float> batch_val;
  // Checked only: the values that are non-zero once read, of singles.
  std::int64_t stored_nonzero = 0;
  auto finish = [&]() {
    h.TiledValues = ascending;
    if (slab == nullptr && slab_dbl == nullptr && !runs && entries == nullptr &&
        sizreal == 4) {
      h.StoredNonZero = stored_nonzero;
    }
    if (!runs && entries == nullptr) return true;
    if (!ascending) {
      msg = "Values not stored in the order of the array";
      return false;
    }
    return runs ? runs->Finish(msg) : true;
  };
  // After the record whose KREC is 1: every value counted must have come.
  auto last_record = [&]() {
    if (nread == nnz) return finish();
    msg = "NRead(" + std::to_string(nread) + ") <> NNZ(" + std::to_string(nnz) +
          ")";
    return false;
  };
  RecParts parts;
  SparseRecord r;
  for (;;) {
    if (!ReadSparseRecord(file, IsFujitsu, nnz, sizreal, parts, r, msg)) {
      return false;
    }
    if (slab == nullptr && slab_dbl == nullptr && !runs && entries == nullptr) {
      // Checked only: the positions, their range and their order; the
      // values are not needed.
      for (std::int32_t e = 0; e < r.nhere; ++e) {
        const std::int32_t p = DecodeI32(r.positions.data() + 4 * e);
        if (p <= 0 || p > total) return BadPosition(p, total, msg);
        ascending = ascending && p > last_p;
        last_p = p;
      }
      if (sizreal == 4) stored_nonzero += reals::CountStoredSingles(r.values);
      nread += r.nhere;
      if (r.krec == 1) return last_record();
      continue;
    }
    if (entries != nullptr && ascending) {
      // Singles in ascending positions so far: the record's own loop, its
      // spans already checked to hold nhere positions and values.
      const auto n = static_cast<std::size_t>(r.nhere);
      batch_pos.resize(n);
      batch_val.resize(n);
      // The positions decoded and checked all at once (every one inside
      // the array and above the one before); where one is not, the first
      // such is found and answered as it comes.
      bool fine = true;
      std::int32_t prev = last_p;
      for (std::size_t e = 0; e < n; ++e) {
        const std::int32_t p = DecodeI32(r.positions.data() + 4 * e);
        fine &= (p > prev) & (p <= total);
        prev = p;
        batch_pos[e] = p - 1;
      }
      if (!fine) {
        for (std::size_t e = 0; e < n; ++e) {
          const std::int32_t p = DecodeI32(r.positions.data() + 4 * e);
          if (p <= 0 || p > total) return BadPosition(p, total, msg);
          if (p <= last_p) {
            ascending = false;
            return finish();
          }
          last_p = p;
        }
      }
      last_p = prev;
      // The values decoded; zeros among them dropped.
      std::size_t kept = n;
      if (reals::DecodeSingles(r.values.first(4 * n), batch_val.data()) !=
          static_cast<std::int64_t>(n)) {
        kept = 0;
        for (std::size_t e = 0; e < n; ++e) {
          batch_pos[kept] = batch_pos[e];
          batch_val[kept] = batch_val[e];
          kept += IsNonZero(batch_val[e]) ? 1 : 0;
        }
      }
      nread += r.nhere;
      if (kept > 0 && !entries->TookEntries(batch_pos.data(), batch_val.data(),
                                            kept, msg)) {
        return false;
      }
      if (r.krec == 1) return last_record();
      continue;
    }
    ByteReader positions(r.positions);
    for (std::int32_t e = 0; e < r.nhere; ++e) {
      std::int32_t p = 0;
      if (!positions.ReadI32(p)) {
        msg = kSparseWrongLength;
        return false;
      }
      if (p <= 0 || p > total) return BadPosition(p, total, msg);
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
      } else if (entries != nullptr) {
        return finish();  // not ascending: refused
      }
      ++nread;
    }
    if (r.krec == 1) return last_record();
  }
}

}  // namespace

bool GetRLSparseData(LaheyFile& file, THeadRecz& HeadRec, bool IsFujitsu,
                     std::string& msg, ValueUse use) {
  msg.clear();
  if (!ReadSparseRecords(file, HeadRec, IsFujitsu, use, nullptr, nullptr,
                         msg)) {
    return Fail(msg, "GetRLSparseData");
  }
  return true;
}

bool StreamRLSparseData(LaheyFile& file, THeadRecz& HeadRec, bool IsFujitsu,
                        ValueSink& sink, std::string& msg) {
  msg.clear();
  if (!ReadSparseRecords(file, HeadRec, IsFujitsu, ValueUse::kCheckOnly, &sink,
                         nullptr, msg)) {
    return Fail(msg, "StreamRLSparseData");
  }
  return true;
}

bool StreamRLSparseEntries(LaheyFile& file, THeadRecz& HeadRec, bool IsFujitsu,
                           EntrySink& sink, std::string& msg) {
  msg.clear();
  if (!ReadSparseRecords(file, HeadRec, IsFujitsu, ValueUse::kCheckOnly,
                         nullptr, &sink, msg)) {
    return Fail(msg, "StreamRLSparseEntries");
  }
  return true;
}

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

  // The n values v at 0-based positions pos, singles, as Add each.
  bool AddSingles(const std::int64_t* pos, const float* v, std::size_t n,
                  std::string& msg) {
    if (sizreal_ != 4 || seen_ + static_cast<std::int64_t>(n) > nnz_) {
      for (std::size_t i = 0; i < n; ++i) {
        if (!Add(pos[i] + 1, v[i], msg)) return false;
      }
      return true;
    }
    seen_ += static_cast<std::int64_t>(n);
    while (n > 0) {
      const std::size_t take =
          std::min(n, static_cast<std::size_t>(kSparsePerRecord - nbuf_));
      std::uint8_t* at = buf_.data() + 4 * nbuf_;
      for (std::size_t i = 0; i < take; ++i) {
        EncodeI32(at + 4 * i, static_cast<std::int32_t>(pos[i] + 1));
      }
      EncodeF32s(buf_.data() + kValuesAt + 4 * nbuf_, v, take);
      nbuf_ += static_cast<std::int64_t>(take);
      pos += take;
      v += take;
      n -= take;
      if (nbuf_ == kSparsePerRecord && !Flush(msg)) return false;
    }
    return true;
  }

  // The message of a data record that could not be written; empty when
  // none failed.
  const std::string& write_msg() const { return write_msg_; }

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
      write_msg_ = msg;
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
  std::string write_msg_;  // of a record that could not be written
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

namespace {

// Takes non-zero values with their positions and writes them as sparse
// records.
class SparseEntryWriterSink final : public EntrySink {
 public:
  explicit SparseEntryWriterSink(SparseRecordWriter& out) : out_(out) {}
  bool TookEntries(const std::int64_t* positions, const float* values,
                   std::size_t n, std::string& msg) override {
    return out_.AddSingles(positions, values, n, msg);
  }

 private:
  SparseRecordWriter& out_;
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

namespace reals {

bool WriteSparseGiven(LaheyFile& file, std::int64_t nnz, bool IsFujitsu,
                      const ValueGiver& give, std::string& msg) {
  SparseRecordWriter out(file, nnz, 4, IsFujitsu);
  SparseRecordSink sink(out);
  if (!out.Begin(msg)) return false;
  if (!give(sink, msg)) {
    // A record that could not be written is reported as a failed write,
    // not as the giver's failure it stopped.
    if (!out.write_msg().empty()) msg = out.write_msg();
    return false;
  }
  return out.Finish(msg);
}

bool WriteSparseEntriesGiven(LaheyFile& file, std::int64_t nnz, bool IsFujitsu,
                             const EntryGiver& give, std::string& msg) {
  SparseRecordWriter out(file, nnz, 4, IsFujitsu);
  SparseEntryWriterSink sink(out);
  if (!out.Begin(msg)) return false;
  if (!give(sink, msg)) {
    if (!out.write_msg().empty()) msg = out.write_msg();
    return false;
  }
  return out.Finish(msg);
}

bool WriteSparseEntries(LaheyFile& file, const SparseEntries& entries,
                        bool IsFujitsu, std::string& msg) {
  SparseRecordWriter out(
      file, static_cast<std::int64_t>(entries.positions.size()), 4, IsFujitsu);
  bool ok = out.Begin(msg);
  for (std::size_t i = 0; ok && i < entries.positions.size(); ++i) {
    ok = out.Add(entries.positions[i], entries.values[i], msg);
  }
  return ok && out.Finish(msg);
}

}  // namespace reals
}  // namespace scindor
