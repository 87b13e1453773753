// Where the values of a real header come from when they are not held, and
// the one path they take to wherever they go.
//
// A header read to be checked leaves its values on file (ValuesOnFile); a
// header made from another by a split has its values made from that
// header's when they are needed (SplitPlan).  Both are plain descriptions
// held by the header; the functions below follow them:
//
//   source                     transform            sink
//   records on file       -->  copy, or split   --> full-storage writer,
//   (full, sparse, V3),        (newdim/split.h)     sparse writer,
//   or values held                                  non-zero counter,
//                                                   an array (ArraySink)
//
// StreamValues hands the values on in the array's order as they are read
// or made, so that neither the old nor the new array is made; LoadValues
// makes the header's array (HeadMat), for the values that cannot come in
// order and for what must be held whole.
#ifndef SCINDOR_HARFILE_VALUES_H_
#define SCINDOR_HARFILE_VALUES_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "harfile/harfile.h"
#include "lheyfile/lheyfile.h"
#include "newdim/newdim.h"
#include "newdim/split.h"
#include "newdim/split_pool.h"

namespace scindor {

// Where a header's values lie in the file it was read from, and what the
// header was then.  The layout at reading time decides how they are read
// again; a header changed since then is refused rather than read by the
// wrong layout.  The file stays open as long as a header refers to it.
struct ValuesOnFile {
  std::shared_ptr<LaheyFile> source;
  std::int64_t data_at = 0;  // the first record of the values
  bool IsFujitsu = true;
  std::string type;     // HeadType as read
  std::string storage;  // "FULL" or "SPSE"
  SlotInts dims{};
  bool v3 = false;
  // Singles stored in the array's order (THeadRecz::TiledValues): they can
  // be handed on as they are read.
  bool in_order = false;
  // Stored sparse: how many values are non-zero once read
  // (THeadRecz::StoredNonZero), -1 when not known.
  std::int64_t nonzero = -1;
};

// The values of a header made from another header's (from) by mapping each
// new position of a slot to an old one, each new cell copying its old cell
// (split false) or taking its share of it by the slot weights (split true);
// see newdim/split.h.  The maps and weights are views of vectors that must
// outlive the plan (the run's map store).
struct SplitPlan {
  std::shared_ptr<THeadRecz> from;
  SlotMaps maps{};
  SlotWeights weights{};
  // Slots whose weights vary with other slots (shares by region); they
  // take the place of those slots' weights.
  std::vector<KeyedWeights> keyed;
  bool split = false;
  // Threads the split may make its leaves on; null: the caller's alone.
  std::shared_ptr<SplitPool> pool;
  // The platform whose memory figures the new values' blocks are made
  // against, given by whoever makes the plan.
  Env* env = nullptr;
};

// True when h holds no real values but can have them: it has a source.
bool ValuesOnDemand(const THeadRecz& h);

// True when StreamValues can hand h's values on in order: values on file
// stored in order, or a split of such values that takes the old values in
// the order they come (CanSplitFromStream).
bool CanStreamValues(const THeadRecz& h);

// Hands h's values to sink in the array's order: held values as they lie
// (ValueSink::TakeHeld), values on demand as they are read or made.
// Refused ("Values not stored in the order of the array", "Old values
// needed out of order") unless CanStreamValues.  Messages end with
// " [ReadHeaderData:<Header>]" for values read from file, the split's own
// suffix for values made.
[[nodiscard]] bool StreamValues(THeadRecz& h, ValueSink& sink,
                                std::string& msg);

// True when StreamEntries can hand h's non-zero values on: values on file
// stored sparse in order, or a split of such values that takes the old
// values in the order they come (CanSplitEntries).
bool CanStreamEntries(const THeadRecz& h);

// Hands h's non-zero values, with their positions, to sink in ascending
// positions, as they are read or made; a zero costs nothing.  Refused
// ("Values not stored in the order of the array", "Old values needed out
// of order") unless CanStreamEntries.  Messages end as StreamValues's.
[[nodiscard]] bool StreamEntries(THeadRecz& h, EntrySink& sink,
                                 std::string& msg);

// The count of h's non-zero values when it is known before they are read
// (values on file stored sparse, counted when checked); -1 otherwise.
std::int64_t KnownNonZero(const THeadRecz& h);

// Makes h's array (HeadMat) from its source.  A split takes the old values
// as they are read when it can; otherwise it loads the old header's array,
// and enlarges it in place when the mapping allows, so that old and new are
// never held side by side; the old header's values are released.  On
// failure HeadMat is nil.  Messages as StreamValues's.
[[nodiscard]] bool LoadValues(THeadRecz& h, std::string& msg);

}  // namespace scindor

#endif  // SCINDOR_HARFILE_VALUES_H_
