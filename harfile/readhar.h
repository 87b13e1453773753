// Reading a whole Header Array file into memory.
//
// V3 data layout (after a V3 header's leading records, harfile/rdv3.h), data
// records of these kinds, integers little-endian:
//   start    exactly 4 bytes, not used
//   sizes    int64 (not used), int32 S, S int64 sizes; their product P is the
//            number of values
//   data     int64 KREC (records still to come, counting this one), int64 n,
//            int64 (not used), then n values: int32 for an integer header,
//            singles for "rl"/"re", doubles for "dl"/"de"
// Values run across the data records with file dimension 1 fastest, which is
// also the order of HeadMat's slab, so they are moved straight into place.
#ifndef SCINDOR_HARFILE_READHAR_H_
#define SCINDOR_HARFILE_READHAR_H_

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "env/env.h"
#include "harfile/harfile.h"
#include "harfile/reals.h"
#include "lheyfile/lheyfile.h"

namespace scindor {

// Reads the file into a new THarFile.  HarFile must be null on entry; after
// a failure it is null again.  A real header too large for the memory left
// is skipped with a "Warning: ..." line written to console.
// Suffix " [ReadHarFile]" (after " [ReadMoreIntoHarFile]").
//
// With ValueUse::kCheckOnly every record is read and checked as usual (the
// same refusals and messages), but the values of "RE"/"RL"/"DE"/"DL" and V3
// real headers are not kept: such a header gets an OnFile description
// (harfile/values.h) from which they are read again, the file staying open
// as long as any header needs it.  Files far larger than memory can then be
// worked through one header at a time.
[[nodiscard]] bool ReadHarFile(const std::string& FileName,
                               std::unique_ptr<THarFile>& HarFile,
                               std::ostream& console, std::string& msg,
                               Env& env, ValueUse use = ValueUse::kKeep);

// The reading loop: files every header of FileName into HarFile, then
// completes it with CompleteHarFile.  Suffix " [ReadMoreIntoHarFile]".
[[nodiscard]] bool ReadMoreIntoHarFile(const std::string& FileName,
                                       THarFile& HarFile, std::ostream& console,
                                       std::string& msg, Env& env,
                                       ValueUse use = ValueUse::kKeep);

// Reads the data of one discovered header.  Every failure ends with
// " [ReadHeaderData:<Header>]".  With kCheckOnly the values of real
// headers (not of "2R") are checked and not kept.
[[nodiscard]] bool ReadHeaderData(LaheyFile& file, THeadRecz* HeadRec,
                                  bool IsFujitsu, std::string& msg,
                                  ValueUse use = ValueUse::kKeep);

// Prepares the destination of a V3 header's values: slot sizes from the V3
// sizes, then IntMat (V1Type "2I") or HeadMat ("RL", "RE") allocated (for
// kCheckOnly, HeadMat only checked as its allocation would be).
// Suffix " [TransferV3Data]".
[[nodiscard]] bool TransferV3Data(Env& env, THeadRecz& HeadRec,
                                  std::string_view V1Type, std::string& msg,
                                  ValueUse use = ValueUse::kKeep);

// Reads the V3 data records of HeadRec (whose destination TransferV3Data
// prepared) and moves the values straight into IntMat or HeadMat; doubles
// are rounded to single precision.  Sizes that cannot be held, data that
// run past the announced count or do not fit the header's array are
// refused.  Suffix " [ReadV3Data]".
[[nodiscard]] bool ReadV3Data(LaheyFile& file, bool IsFujitsu,
                              THeadRecz& HeadRec, std::string& msg,
                              ValueUse use = ValueUse::kKeep);

}  // namespace scindor

#endif  // SCINDOR_HARFILE_READHAR_H_
