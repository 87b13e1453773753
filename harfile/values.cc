/*
 * Brings a header's real values from wherever they are to a sink or into HeadMat. The public
 * functions choose the source by testing OnFile before MadeBy. A split follows its plan back to
 * the old header through the same functions, so a split of a split recurses until it reaches
 * values on file or held. The CanStream functions decide from the descriptions alone and read
 * nothing, which lets a caller choose between streaming and loading before any work starts.
 */
#include "harfile/values.h"

#include <string>

#include "env/msg.h"
#include "harfile/readhar.h"
#include "harfile/reals.h"
#include "newdim/memstat.h"

namespace scindor {
namespace {

// Positions the file at h's values; false (with msg) when h is not the
// header read or the file is closed.
bool Reopen(const ValuesOnFile& at, const THeadRecz& h, std::string& msg) {
  msg.clear();
  if (h.HeadType != at.type || h.Dims != at.dims || h.IsV3 != at.v3) {
    msg = "Header changed since it was read";
    return false;
  }
  if (!at.source->is_open()) {
    msg = "File closed";
    return false;
  }
  // Each pass seeks afresh, so the values can be read more than once and other reads from the
  // shared file may come in between.
  at.source->f->Seek(at.data_at);
  return true;
}

bool StreamFromFile(const ValuesOnFile& at, THeadRecz& h, ValueSink& sink,
                    std::string& msg) {
  if (Reopen(at, h, msg) &&
      (at.storage == "FULL"
           ? StreamRLData(*at.source, h, at.IsFujitsu, sink, msg)
           : StreamRLSparseData(*at.source, h, at.IsFujitsu, sink, msg))) {
    return true;
  }
  return Fail(msg, "ReadHeaderData:" + h.Header);
}

bool EntriesFromFile(const ValuesOnFile& at, THeadRecz& h, EntrySink& sink,
                     std::string& msg) {
  // Refused before the file is touched: a header stored "FULL" can stream its values but not its
  // entries.
  if (at.storage != "SPSE") {
    msg = "Values not stored in the order of the array";
  } else if (Reopen(at, h, msg) &&
             StreamRLSparseEntries(*at.source, h, at.IsFujitsu, sink, msg)) {
    return true;
  }
  return Fail(msg, "ReadHeaderData:" + h.Header);
}

bool LoadFromFile(const ValuesOnFile& at, THeadRecz& h, std::string& msg) {
  bool ok = Reopen(at, h, msg);
  if (ok && at.v3) {
    // The V3 read fills an array allocated here, so the order matters. The pointer from lock()
    // lives until the end of this statement, which keeps the spares alive during the call.
    ok = AllocMat7(*at.source->env, h.HeadMat, h.Dims, msg,
                   h.Spares.lock().get()) &&
         ReadV3Data(*at.source, at.IsFujitsu, h, msg);
  } else if (ok && at.storage == "FULL") {
    ok = GetRLData(*at.source, h, at.IsFujitsu, msg);
  } else if (ok) {
    ok = GetRLSparseData(*at.source, h, at.IsFujitsu, msg);
  }
  if (ok) return true;
  // The text from freeing goes to a separate string so that msg keeps the reason for the failure.
  std::string ignored;
  FreeMat7(h.HeadMat, ignored);
  return Fail(msg, "ReadHeaderData:" + h.Header);
}

// The old header's values in order, as the split takes them.
ValueGiver OldValuesOf(THeadRecz& from) {
  // Holds a reference only; the plan's shared pointer to the old header must outlive the giver.
  return [&from](ValueSink& sink, std::string& msg) {
    return StreamValues(from, sink, msg);
  };
}

bool SplitStreamed(const SplitPlan& plan, THeadRecz& h, ValueSink& sink,
                   std::string& msg) {
  msg.clear();
  return SplitFromStream(sink, h.Dims, plan.from->Dims, OldValuesOf(*plan.from),
                         plan.maps, plan.weights, plan.split, msg, plan.keyed,
                         plan.pool.get());
}

// The one-pass split gives exactly what the weight array of the reference
// sequence (weights made, normalised, then applied) gives, without that
// array or the work arrays of normalising.
bool SplitLoaded(const SplitPlan& plan, THeadRecz& A, std::string& msg) {
  msg.clear();
  THeadRecz& H = *plan.from;
  std::string ignored;
  FreeMat7(A.HeadMat, ignored);
  // Values on file in the array's order are split as they are read: the
  // old array is never made, and each old value is used while it is still
  // in the cache.
  if (ValuesOnDemand(H) && CanStreamValues(H) &&
      CanSplitFromStream(H.Dims, A.Dims, plan.maps)) {
    // Every new value is written: the block need not be cleared.
    bool ok = AllocMat7UK(*plan.env, A.HeadMat, A.Dims, ElemKind::Real, msg,
                          SlabFill::kNone, A.Spares.lock().get());
    if (ok) {
      ArraySink into(A.HeadMat);
      ok = SplitStreamed(plan, A, into, msg) && into.Finish(msg);
    }
    // The block was not cleared when allocated, so a partly filled one must not stay behind.
    if (!ok) FreeMat7(A.HeadMat, ignored);
    return ok;
  }
  // Recurses when H is itself made by a split. A.HeadMat is already nil here, so returning early
  // leaves nothing half made.
  if (ValuesOnDemand(H) && !LoadValues(H, msg)) return false;
  bool ok = false;
  if (CanSplitInPlace(H.HeadMat, A.Dims, plan.maps)) {
    // The block changes owner before it is enlarged, so a failed split has already taken the
    // values from H.
    A.HeadMat = std::move(H.HeadMat);
    ok = SplitInPlace(A.HeadMat, A.Dims, plan.maps, plan.weights, plan.split,
                      msg, plan.keyed);
  } else {
    ok = AllocMat7(*plan.env, A.HeadMat, A.Dims, msg, A.Spares.lock().get()) &&
         SplitOnePass(A.HeadMat, H.HeadMat, plan.maps, plan.weights, plan.split,
                      msg, plan.keyed, plan.pool.get());
  }
  // H gives up its array on success and failure alike; it can supply values again only if it has a
  // source of its own.
  FreeMat7(H.HeadMat, ignored);
  if (!ok) FreeMat7(A.HeadMat, ignored);
  return ok;
}

}  // namespace

bool ValuesOnDemand(const THeadRecz& h) {
  return h.IsRealData && h.HeadMat.IsNil() &&
         (h.OnFile != nullptr || h.MadeBy != nullptr);
}

bool CanStreamValues(const THeadRecz& h) {
  if (h.OnFile != nullptr) return !h.OnFile->v3 && h.OnFile->in_order;
  if (h.MadeBy != nullptr) {
    const THeadRecz& from = *h.MadeBy->from;
    // An old header whose array is held gives false, which sends the split to SplitLoaded's array
    // branches. Every link of a chain must be able to stream.
    return ValuesOnDemand(from) && CanStreamValues(from) &&
           CanSplitFromStream(from.Dims, h.Dims, h.MadeBy->maps);
  }
  return false;
}

bool StreamValues(THeadRecz& h, ValueSink& sink, std::string& msg) {
  // Held values come first, even when the header also has a source, so nothing is read or split
  // again.
  if (h.IsRealData && h.HeadMat.Kind == ElemKind::Real && !h.HeadMat.IsNil()) {
    msg.clear();
    return sink.TakeHeld(
        h.HeadMat.Data(), static_cast<std::size_t>(h.HeadMat.NumElements()),
        h.HeadMat.Counted ? h.HeadMat.NNZ : ValueSink::kNotCounted, msg);
  }
  if (h.OnFile != nullptr) return StreamFromFile(*h.OnFile, h, sink, msg);
  if (h.MadeBy != nullptr) return SplitStreamed(*h.MadeBy, h, sink, msg);
  msg = "Header " + h.Header + " has no source of values";
  return false;
}

bool CanStreamEntries(const THeadRecz& h) {
  if (h.OnFile != nullptr) {
    return !h.OnFile->v3 && h.OnFile->in_order && h.OnFile->storage == "SPSE";
  }
  if (h.MadeBy != nullptr) {
    const THeadRecz& from = *h.MadeBy->from;
    return ValuesOnDemand(from) && CanStreamEntries(from) &&
           CanSplitEntries(from.Dims, h.Dims, h.MadeBy->maps);
  }
  return false;
}

bool StreamEntries(THeadRecz& h, EntrySink& sink, std::string& msg) {
  // HeadMat is not consulted, unlike in StreamValues: a header with only a held array ends at the
  // error below.
  if (h.OnFile != nullptr) return EntriesFromFile(*h.OnFile, h, sink, msg);
  if (h.MadeBy != nullptr) {
    const SplitPlan& plan = *h.MadeBy;
    THeadRecz& from = *plan.from;
    const EntryGiver old_entries = [&from](EntrySink& s, std::string& m) {
      return StreamEntries(from, s, m);
    };
    return SplitEntries(sink, h.Dims, from.Dims, old_entries, plan.maps,
                        plan.weights, plan.split, msg, plan.keyed);
  }
  msg = "Header " + h.Header + " has no source of values";
  return false;
}

std::int64_t KnownNonZero(const THeadRecz& h) {
  if (h.HeadMat.IsNil() && h.OnFile != nullptr && h.OnFile->storage == "SPSE") {
    return h.OnFile->nonzero;
  }
  // A split's count is not derived from the old one: a single non-zero value copied to three new
  // positions becomes three.
  return -1;
}

bool LoadValues(THeadRecz& h, std::string& msg) {
  // Does not test for an array already held, so callers check ValuesOnDemand first, as SplitLoaded
  // does, to avoid making it twice.
  if (h.OnFile != nullptr) return LoadFromFile(*h.OnFile, h, msg);
  if (h.MadeBy != nullptr) return SplitLoaded(*h.MadeBy, h, msg);
  msg = "Header " + h.Header + " has no source of values";
  return false;
}

}  // namespace scindor
