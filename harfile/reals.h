// Real payloads: the V1 layouts of real arrays ("RL", "RE", "DL", "DE" and
// "2R"), how they are read into a header's HeadMat and how a real header is
// written.  Full storage is read and written in reals_full.cc, sparse
// storage in reals_sparse.cc, "2R" in reals_2r.cc; the writer and its
// choices are in reals_write.cc.
//
// Indices i1..i7 are 1-based with i1 fastest; the linear position of
// (i1, ..., i7) is 1 + (i1-1) + d1*((i2-1) + d2*((i3-1) + ...)), the same
// order as HeadMat's slab (newdim/newdim.h).  Values are 4-byte singles, or
// 8-byte doubles for "DL"/"DE".  Offsets from the start of the record body:
//
//   Full storage ("FULL"): one dimension record, then pairs of a pointer
//   record and a data record; KREC counts down over the whole payload.
//     dimension record  KREC, 7, d1..d7
//     pointer record    KREC, then first and last index of dimensions 1..7
//     data record       KREC, then the block's values, i1 fastest
//   Sparse storage ("SPSE"):
//     start record      NNZ, 4 (bytes per position), sizreal (4 or 8),
//                       80 blanks
//     data records      KREC, TOTAL (= NNZ), Nhere (at most 2333), Nhere
//                       positions (int32, ascending), Nhere values
//   "2R": the integer block record of harfile/strint.h with 4-byte reals.
//
// Non-finite values read into HeadMat become 424242.0.
#ifndef SCINDOR_HARFILE_REALS_H_
#define SCINDOR_HARFILE_REALS_H_

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "harfile/harfile.h"
#include "lheyfile/lheyfile.h"
#include "newdim/newdim.h"

namespace scindor {

// Entries of one sparse data record (2333 positions and 2333 doubles fit
// the 28000-byte record buffer).
inline constexpr std::int32_t kSparsePerRecord = 2333;
// Most values of one full-storage data record.
inline constexpr std::int64_t kFullPerRecord = 7000;
// Bytes of the buffer a real record is gathered in.
inline constexpr std::int32_t kRealBufBytes = 28000;

// What a reader does with the values of a real payload: keep them in
// HeadMat, or check every record that holds them (all refusals and messages
// the same) and leave HeadMat nil.  kKeepDoubles keeps them as kKeep does,
// except that the values of a header stored in double precision ("DL",
// "DE", V3 "dl", "de") are kept as they are stored, in a HeadMat of kind
// Double (DataDbl), rather than rounded to single precision; for readers
// that hand values on as stored (the Python module).  Non-finite values
// become 424242.0 either way.
enum class ValueUse { kKeep, kCheckOnly, kKeepDoubles };

// Reads a full-storage payload into HeadMat (allocated with the header's
// Dims).  Pointer records whose ranges leave the array are refused.
// Suffix " [GetRLData]".
// One stored value (4-byte single or 8-byte double, little-endian) as held
// in memory: doubles rounded to single, non-finite values replaced by
// 424242.0.
inline float ReadRealValue(const std::uint8_t* p, std::int32_t size) {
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

[[nodiscard]] bool GetRLData(LaheyFile& file, THeadRecz& HeadRec,
                             bool IsFujitsu, std::string& msg,
                             ValueUse use = ValueUse::kKeep);

// Reads a full-storage payload of singles whose blocks run through the
// array in order, one run of the slab each (TiledValues), handing the values
// to sink a block at a time without making the array: the values of a
// large header can then be used as they are read.  The records are checked
// as GetRLData checks them; a payload not so stored is refused with "Values
// not stored in the order of the array".  Suffix " [StreamRLData]".
[[nodiscard]] bool StreamRLData(LaheyFile& file, THeadRecz& HeadRec,
                                bool IsFujitsu, ValueSink& sink,
                                std::string& msg);

// Reads a sparse payload of singles whose positions ascend (TiledValues),
// handing the values of the whole array, zeros included, to sink in slab
// order without making the array.  The records are checked as
// GetRLSparseData checks them; positions that do not ascend are refused
// with "Values not stored in the order of the array".
// Suffix " [StreamRLSparseData]".
[[nodiscard]] bool StreamRLSparseData(LaheyFile& file, THeadRecz& HeadRec,
                                      bool IsFujitsu, ValueSink& sink,
                                      std::string& msg);

// The same, handing only the non-zero values (IsNonZero, once non-finite
// ones are replaced) with their 0-based positions to sink, a record at a
// time.  Suffix " [StreamRLSparseEntries]".
[[nodiscard]] bool StreamRLSparseEntries(LaheyFile& file, THeadRecz& HeadRec,
                                         bool IsFujitsu, EntrySink& sink,
                                         std::string& msg);

// Reads a sparse payload into HeadMat.  Positions outside the array are
// refused.  Suffix " [GetRLSparseData]".
[[nodiscard]] bool GetRLSparseData(LaheyFile& file, THeadRecz& HeadRec,
                                   bool IsFujitsu, std::string& msg,
                                   ValueUse use = ValueUse::kKeep);

// Reads "2R" data into Mat: Dim2 rows of Dim1 values, row c holding column
// c of the header (AllocMat2).  The caller turns it into HeadMat with
// Turn2RtoRL.  Blocks outside the matrix are refused.  On failure Mat is
// nil.  Suffix " [Get2RData]".
[[nodiscard]] bool Get2RData(LaheyFile& file, const THeadRecz& HeadRec,
                             TMat2Root& Mat, bool IsFujitsu, std::string& msg);

// The storage decision: Sparse true selects "SPSE".  Counts the non-zero
// values of HeadMat once (HeadMat.NNZ, HeadMat.Total); the sparse writer
// relies on that count.  Never chooses sparse storage for an array whose
// linear positions do not fit the int32 position field.
[[nodiscard]] bool DecideSparse(THeadRecz& HeadRec, bool& Sparse,
                                const WriteOptions& options, std::string& msg);

// The way WriteRLData takes a real header's values to the file.
enum class WriteRoute {
  // Values held in HeadMat: counted, then written full or sparse.
  kHeld,
  // Values on demand that cannot come in order (or doubles, more than 7
  // dimensions, or every header to be sparse): brought in whole for this
  // write only (LoadValues), then written as held values are.
  kLoaded,
  // Values that can come in order (StreamValues), from a header read full
  // (or one that cannot be sparse): written full as they come, counting,
  // and written again sparse in the same place when the count calls for it.
  kStreamedFull,
  // Values that can come in order from a header read sparse: most likely
  // sparse again, so the count that leads the sparse records is learnt
  // first; written full as kStreamedFull when the count calls for it.
  kStreamedSparseFirst,
};

// The route WriteRLData takes for h under options.
WriteRoute ChooseWriteRoute(const THeadRecz& h, const WriteOptions& options);

// True when WriteRLData writes h from its values as they come (StreamValues,
// harfile/values.h) rather than holding them: ChooseWriteRoute chooses
// kStreamedFull or kStreamedSparseFirst.
bool StreamsOnWrite(const THeadRecz& h, const WriteOptions& options);

// Writes a whole real header: the records before the values (WriteRealStart)
// and the values, full or sparse as options decide (StorageMethod is set to
// the storage written).  The values come from wherever the header has them:
//   - held in HeadMat: counted first, then written (WriteRealSparse or
//     WriteV1RealFull);
//   - on demand and able to come in order (StreamsOnWrite): written as they
//     come, the array never made.  A header read sparse has its non-zero
//     values counted first; otherwise it is written full while counting,
//     and written again sparse in its place when the count calls for it
//     (the file may then hold stale bytes past its last header, which
//     CutLaheyFile removes);
//   - otherwise brought in whole for this write only (LoadValues), with
//     that reader's messages, and released after.
// Suffix " [WriteRLData]".
[[nodiscard]] bool WriteRLData(LaheyFile& file, THeadRecz& HeadRec,
                               bool IsFujitsu, const WriteOptions& options,
                               std::string& msg);

// Writes the name record, the description record and, when the set details
// are valid, the set details; details that ValidREDetails refuses make the
// header go out as "RL"/"DL" without them.  Suffix " [WriteRealStart]".
[[nodiscard]] bool WriteRealStart(LaheyFile& file, const THeadRecz* HeadRec,
                                  bool IsFujitsu, std::string& msg);

// Writes a full-storage payload, cut into blocks of at most 7000 values.
// "DL"/"DE" headers cannot be written this way.
// Suffix " [WriteV1RealFull]" (a record failure first adds " [WriteIt]").
[[nodiscard]] bool WriteV1RealFull(LaheyFile& file, const THeadRecz& HeadRec,
                                   bool IsFujitsu, std::string& msg);

// Writes a sparse payload from HeadMat.NNZ as counted by DecideSparse.
// Suffix " [WriteRealSparse]".
[[nodiscard]] bool WriteRealSparse(LaheyFile& file, const THeadRecz& HeadRec,
                                   bool IsFujitsu, std::string& msg);

}  // namespace scindor

#endif  // SCINDOR_HARFILE_REALS_H_
