// The writer of real headers and its decisions: full or sparse storage for
// a header (DecideSparse, SparseFor), the route its values take to the file
// (ChooseWriteRoute), and WriteRLData, which follows that route with the
// payload writers of reals_full.cc and reals_sparse.cc.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "env/msg.h"
#include "harfile/discover.h"
#include "harfile/headrec.h"
#include "harfile/reals.h"
#include "harfile/reals_parts.h"
#include "harfile/redetails.h"
#include "harfile/values.h"
#include "newdim/newdim.h"

namespace scindor {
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

// The most non-zero values an array of total values may hold and still be
// stored sparse (a bound a little above: the count decides).
std::int64_t MostForSparse(std::int64_t total, std::int32_t threshold) {
  return total / 100 * (100 - threshold) +
         (total % 100) * (100 - threshold) / 100 + 1;
}

}  // namespace

WriteRoute ChooseWriteRoute(const THeadRecz& h, const WriteOptions& options) {
  if (!ValuesOnDemand(h)) return WriteRoute::kHeld;
  if (!CanStreamValues(h) || reals::IsDoubleHead(h) || h.OrigNDim >= 8 ||
      options.sparse_threshold <= 0) {
    return WriteRoute::kLoaded;
  }
  // (SparseFor with no values: sparse storage is possible at all.)
  if (h.StorageMethod == "SPSE" &&
      SparseFor(SlabCount7(h.Dims), 0, options.sparse_threshold)) {
    return WriteRoute::kStreamedSparseFirst;
  }
  return WriteRoute::kStreamedFull;
}

bool StreamsOnWrite(const THeadRecz& h, const WriteOptions& options) {
  const WriteRoute route = ChooseWriteRoute(h, options);
  return route == WriteRoute::kStreamedFull ||
         route == WriteRoute::kStreamedSparseFirst;
}

namespace {

// The records before a streamed header's values (StorageMethod as set);
// msg with WriteRealStart's suffix.
bool StartStreamed(LaheyFile& file, const THeadRecz& h, bool IsFujitsu,
                   std::string& msg) {
  if (WriteRealStartOf(file, h, IsFujitsu, msg)) return true;
  return Fail(msg, "WriteRealStart");
}

// Counts the non-zero values given, and keeps them with their positions
// while they are few (at most kKeptEntriesMost): a room for the largest run
// given and those few are all it holds.  Gives up (gave_up, "too many
// non-zero values") as soon as more than most come.  While it keeps the
// values it counts them itself; past that it takes the giver's count when
// it gives one, and the sparse writer that then takes the values again
// refuses values beyond the count, and a count not reached.
class NonZeroCounter final : public ValueSink {
 public:
  explicit NonZeroCounter(std::int64_t most) : most_(most) {}

  float* Room(std::size_t n) override {
    if (room_.size() < n) room_.resize(n);
    return room_.data();
  }
  bool Took(std::size_t n, std::int64_t nonzero, std::string& msg) override {
    return Count(room_.data(), n, nonzero, msg);
  }
  bool TakeHeld(const float* v, std::size_t n, std::int64_t nonzero,
                std::string& msg) override {
    return Count(v, n, nonzero, msg);
  }

  std::int64_t nnz() const { return nnz_; }
  bool gave_up() const { return gave_up_; }
  // The non-zero values and their 1-based positions, when they were few
  // enough to be kept; null otherwise.
  const reals::SparseEntries* kept() const {
    return keeping_ ? &kept_ : nullptr;
  }

 private:
  bool Count(const float* v, std::size_t n, std::int64_t nonzero,
             std::string& msg) {
    const auto count = static_cast<std::int64_t>(n);
    if (keeping_) {
      for (std::int64_t i = 0; i < count && keeping_; i += reals::kMaskGroup) {
        const auto g = static_cast<int>(std::min(reals::kMaskGroup, count - i));
        for (std::uint32_t mask = reals::NonZeroMask(v + i, g); mask != 0;
             mask &= mask - 1) {
          const std::int64_t at = i + std::countr_zero(mask);
          kept_.positions.push_back(static_cast<std::int32_t>(next_ + at + 1));
          kept_.values.push_back(v[at]);
        }
        if (static_cast<std::int64_t>(kept_.positions.size()) >
            reals::kKeptEntriesMost) {
          keeping_ = false;
          kept_ = reals::SparseEntries{};  // memory given back
        }
      }
      nonzero = keeping_
                    ? static_cast<std::int64_t>(kept_.positions.size()) - nnz_
                    : kNotCounted;
    }
    if (nonzero == kNotCounted) {
      nonzero = 0;
      for (std::size_t i = 0; i < n; ++i) nonzero += IsNonZero(v[i]);
    }
    nnz_ += nonzero;
    next_ += count;
    if (nnz_ <= most_) return true;
    gave_up_ = true;
    msg = "too many non-zero values";
    return false;
  }

  std::int64_t most_;
  std::vector<float> room_;
  std::int64_t nnz_ = 0;
  std::int64_t next_ = 0;  // position of the next value given
  bool keeping_ = true;
  reals::SparseEntries kept_;
  bool gave_up_ = false;
};

// Counts non-zero values given with their positions (or their counts
// alone); gives up (gave_up, "too many non-zero values") as soon as more
// than most come.
class EntryCounter final : public EntrySink {
 public:
  explicit EntryCounter(std::int64_t most) : most_(most) {}

  bool TookEntries(const std::int64_t*, const float*, std::size_t n,
                   std::string& msg) override {
    return TookCount(static_cast<std::int64_t>(n), msg);
  }
  bool CountsOnly() const override { return true; }
  bool TookCount(std::int64_t n, std::string& msg) override {
    nnz_ += n;
    if (nnz_ <= most_) return true;
    gave_up_ = true;
    msg = "too many non-zero values";
    return false;
  }

  std::int64_t nnz() const { return nnz_; }
  bool gave_up() const { return gave_up_; }

 private:
  std::int64_t most_;
  std::int64_t nnz_ = 0;
  bool gave_up_ = false;
};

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

// A header written as its values come, its array never made.  The count of
// non-zero values that decides the storage is known only once every value
// has come, so:
//   - a header read sparse (kStreamedSparseFirst) is most likely sparse
//     again, and the count leads its records.  A copy of a sparse payload
//     read in order has the count its check made (KnownNonZero) and is
//     written in one pass.  Other non-zero values that come with their
//     positions (a split of such a payload) are given once to be counted,
//     none of them made where no product can vanish (SplitEntries), then
//     again to be written.  Values that come whole are given once to be
//     counted, the non-zero ones kept while they are few, and, when the
//     count allows sparse storage, written sparse from those kept or, when
//     there were more, given again to be written sparse.  Should there be
//     too many non-zero values, it goes on as below;
//   - otherwise it is written full, counting on the way; when the count
//     then calls for sparse storage, its values are given again and written
//     sparse in its place.  The file may then hold stale bytes past its
//     last header, which CutLaheyFile removes.
// Counting first was chosen over reserving the count's place and filling
// it in once the records are written: the count (and KREC, which follows
// from it) stands in every data record, so filling it in is a write every
// 28 KB, each into a page the direct writer has already sent to disk and
// that must be read back first.  Measured on the 1 GB benchmark, whose
// sparse headers hold about 100 MB of entries: 3000 such fills into 80 MB
// took 0.33-0.52 s (plus 0.1 s to write them out), the first pass about
// 0.1 s of CPU time.  A header of few non-zero values over a large array
// would pay for the first pass as much as for the second, so those few
// are kept from the first (at most kKeptEntriesMost, 2 MB).
bool WriteStreamed(LaheyFile& file, THeadRecz& h, bool IsFujitsu,
                   const WriteOptions& options, WriteRoute route,
                   std::string& msg) {
  const std::int64_t total = SlabCount7(h.Dims);
  const std::int32_t threshold = options.sparse_threshold;
  const ValueGiver values = [&h](ValueSink& sink, std::string& m) {
    return StreamValues(h, sink, m);
  };
  if (route == WriteRoute::kStreamedSparseFirst && CanStreamEntries(h)) {
    // Only the non-zero values are read and made, twice: counted (none
    // kept: only their number is made), then written.
    const EntryGiver entries = [&h](EntrySink& sink, std::string& m) {
      return StreamEntries(h, sink, m);
    };
    // A copy of values on file has the count its check made: one pass.
    std::int64_t nnz = KnownNonZero(h);
    bool counted = nnz >= 0;
    if (!counted) {
      EntryCounter counter(MostForSparse(total, threshold));
      if (!entries(counter, msg) && !counter.gave_up()) return false;
      msg.clear();
      counted = !counter.gave_up();
      nnz = counter.nnz();
    }
    if (counted && SparseFor(total, nnz, threshold)) {
      h.StorageMethod = "SPSE";
      if (!StartStreamed(file, h, IsFujitsu, msg)) return false;
      if (!reals::WriteSparseEntriesGiven(file, nnz, IsFujitsu, entries, msg)) {
        return Fail(msg, "WriteRealSparse");
      }
      return true;
    }
  } else if (route == WriteRoute::kStreamedSparseFirst) {
    NonZeroCounter counter(MostForSparse(total, threshold));
    if (!values(counter, msg) && !counter.gave_up()) return false;
    msg.clear();
    if (!counter.gave_up() && SparseFor(total, counter.nnz(), threshold)) {
      h.StorageMethod = "SPSE";
      if (!StartStreamed(file, h, IsFujitsu, msg)) return false;
      const bool ok =
          counter.kept() != nullptr
              ? reals::WriteSparseEntries(file, *counter.kept(), IsFujitsu, msg)
              : reals::WriteSparseGiven(file, counter.nnz(), IsFujitsu, values,
                                        msg);
      if (!ok) return Fail(msg, "WriteRealSparse");
      return true;
    }
  }
  // A closed file fails at the first record, as a failed write.
  const std::int64_t start = file.is_open() ? file.f->Tell() : 0;
  h.StorageMethod = "FULL";
  if (!StartStreamed(file, h, IsFujitsu, msg)) return false;
  std::int64_t nnz = 0;
  bool write_failed = false;
  if (!reals::WriteFullGiven(file, h, IsFujitsu, values, nnz, write_failed,
                             msg)) {
    return write_failed ? Fail(msg, "WriteV1RealFull") : false;
  }
  if (!SparseFor(total, nnz, threshold)) return true;
  file.f->Seek(start);
  h.StorageMethod = "SPSE";
  if (!StartStreamed(file, h, IsFujitsu, msg)) return false;
  if (!reals::WriteSparseGiven(file, nnz, IsFujitsu, values, msg)) {
    return Fail(msg, "WriteRealSparse");
  }
  return true;
}

}  // namespace

bool WriteRLData(LaheyFile& file, THeadRecz& HeadRec, bool IsFujitsu,
                 const WriteOptions& options, std::string& msg) {
  msg.clear();
  THeadRecz& h = HeadRec;
  const WriteRoute route = ChooseWriteRoute(h, options);
  if (route == WriteRoute::kStreamedFull ||
      route == WriteRoute::kStreamedSparseFirst) {
    if (WriteStreamed(file, h, IsFujitsu, options, route, msg)) return true;
    return Fail(msg, "WriteRLData");
  }
  // Values had on demand that cannot come in order are brought in for this
  // write only; a failure to bring them in is reported as the reader's.
  const bool load = route == WriteRoute::kLoaded;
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
