#include "app/output.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "app/expand.h"
#include "app/header_shares.h"
#include "app/run.h"
#include "env/env.h"
#include "env/msg.h"
#include "harfile/discover.h"
#include "harfile/reals.h"
#include "harfile/redetails.h"
#include "harfile/values.h"
#include "harfile/writehar.h"
#include "job/instructions.h"
#include "job/rules.h"
#include "newdim/memstat.h"
#include "newdim/newdim.h"
#include "newdim/split.h"
#include "newdim/split_pool.h"

namespace scindor {
namespace {

constexpr std::string_view kProgName = "Scindor";

// Checks a slot's mapping against the header it is to expand.  The mapping
// sends every new position to an old position of the header's slot.
bool CheckSlotMapping(const TMapStoreRecxx& M, std::int32_t dim_size,
                      std::string& msg) {
  // FromSet is the expanded set and ToSet the old one, so the mapping runs from new to old. With
  // old elements AGR, MAN and AGR split in three, from_size is 4, to_size is 2 and the mapping is
  // 1, 1, 1, 2.
  const std::int32_t from_size = M.FromSet->NumElements;
  const std::int32_t to_size = M.ToSet->NumElements;
  if (from_size < 1) {
    msg = "FromSetSize<1";
    return false;
  }
  // The vector may be longer than the set, but not shorter, since the loop below reads from_size
  // entries of it.
  if (M.IntMappingSize != from_size ||
      static_cast<std::int64_t>(M.IntMapping->size()) < from_size) {
    msg = "FromSetSize <> IntMappingSize";
    return false;
  }
  if (to_size != dim_size) {
    msg = "Mapping Size mismatch: " + std::to_string(to_size) + "<>" +
          std::to_string(dim_size);
    return false;
  }
  // The index j counts from 0 while the stored old positions count from 1, so the valid values are
  // 1..to_size.
  for (std::int32_t j = 0; j < from_size; ++j) {
    const std::int32_t to = (*M.IntMapping)[j];
    if (to < 1) {
      msg = "MapTo<1";
      return false;
    }
    if (to > to_size) {
      msg = "MapTo>ToSetSize";
      return false;
    }
  }
  return true;
}

// Copies the description of a real header: everything but its data, its
// element lists (the caller sets them slot by slot) and the working buffers
// of reading.
void CopyHeaderFields(const THeadRecz& H, THeadRecz& N) {
  // Dims is copied with the old sizes here; CreateOutPutHeader replaces it with the new ones
  // straight afterwards.
  N.Header = H.Header;
  N.LongName = H.LongName;
  N.OrgHeadType = H.OrgHeadType;
  N.StorageMethod = H.StorageMethod;
  N.NStrings = H.NStrings;
  N.LenString = H.LenString;
  N.Dim1 = H.Dim1;
  N.Dim2 = H.Dim2;
  N.OrigNDim = H.OrigNDim;
  N.Dims = H.Dims;
  N.HeadType = H.HeadType;
  N.REDetails = H.REDetails;
  N.V3Limits = H.V3Limits;
  N.V3Info = H.V3Info;
  N.SetNames = H.SetNames;
  N.SetNums = H.SetNums;
  N.DimText = H.DimText;
  N.DimSizeText = H.DimSizeText;
  N.TotalSize = H.TotalSize;
  N.IsRealData = H.IsRealData;
  N.HasSetDetails = H.HasSetDetails;
  N.IsV3 = H.IsV3;
}

// Strips blanks only, not tabs or other control characters; a string of nothing but blanks becomes
// empty.
std::string TrimBlanks(const std::string& s) {
  const std::size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// The per-slot views that the splitting arithmetic takes.
void SlotViews(const SlotMapRecs& slot_maps, SlotMaps& maps,
               SlotWeights& weights) {
  // Slots are numbered from 1 to 7. Both entries are emptied first, so a slot without a mapping,
  // or a mapping without weights, leaves an empty view and nothing from earlier use of the arrays.
  for (int k = 1; k <= 7; ++k) {
    maps[k] = {};
    weights[k] = {};
    const TMapStoreRecxx* M = slot_maps[k];
    if (M == nullptr) continue;
    if (M->IntMapping) maps[k] = *M->IntMapping;
    if (M->Weights) weights[k] = *M->Weights;
  }
}

// Replaces the real header at H by its expanded form, added to output.  The
// new values are made from H's when the output header is written: the new
// header holds the plan (harfile/values.h).
bool WriteExpandedHeader(Console& console, const JobTables& job,
                         std::unique_ptr<THeadRecz>& H, THarFile* output,
                         const SlotMapRecs& slot_maps, char file_action,
                         KeyedTables& tables,
                         const std::shared_ptr<SplitPool>& pool,
                         SharesUsed& shares_used, std::string& msg, Env& env) {
  std::unique_ptr<THeadRecz> A;
  if (!CreateOutPutHeader(H.get(), A, slot_maps, msg, env,
                          ValueUse::kCheckOnly)) {
    return false;
  }

  H->LongName = TrimBlanks(H->LongName);
  const char action = HeaderAction(H->LongName, file_action);
  if (action != file_action) {
    if (action == 'D') {
      console.Line(
          "Found over-ride character \"|\" at end of long name in header " +
          H->Header + " -- so it will be duplicated");
    } else {
      console.Line(
          "Found over-ride character \"@\" at end of long name in header " +
          H->Header + " -- so it will be split.");
    }
  }
  auto plan = std::make_shared<SplitPlan>();
  plan->env = &env;
  SharesUsed used;
  if (action == 'S' &&
      !SharesOfHeader(job, *H, slot_maps, tables, plan->keyed, used, msg)) {
    return false;
  }
  ReportHeader(console, action == 'D' ? "Writing duplicated" : "Writing split",
               *H);
  for (int u = 1; u <= job.NumSplits; ++u) {
    const SplitShares* shares = SharesFor(job, u, H->Header);
    if (shares == nullptr || !used.lines.contains(shares->line)) continue;
    console.Line("    with shares of " + job.Tsplits[u][0] + " by " +
                 shares->KeySetsText() +
                 (shares->NewForm() ? " from " + shares->SourceText() : ""));
  }
  shares_used.lines.merge(used.lines);
  shares_used.split_along.merge(used.split_along);
  plan->from = std::shared_ptr<THeadRecz>(std::move(H));
  SlotViews(slot_maps, plan->maps, plan->weights);
  plan->split = action == 'S';
  plan->pool = pool;
  A->MadeBy = std::move(plan);
  return AddHeaderNil(output, A, msg);
}

// Expands the strings of a string header that name split elements.  False
// in changed when no string names one (the header is then left as it was).
bool ExpandStrings(const JobTables& job, THeadRecz& H, bool& changed,
                   std::string& msg, Env& env) {
  changed = false;
  // A header read from a file holds NStrings + 1 entries; never trust the
  // count beyond the vector.
  const std::int32_t n_old =
      H.Strings ? std::min<std::int64_t>(H.NStrings,
                                         std::int64_t(H.Strings->size()) - 1)
                : 0;
  std::int64_t extra = 0;
  for (std::int32_t s = 1; s <= n_old; ++s) {
    const int u = FindSplit(job, (*H.Strings)[s]);
    if (u > 0) extra += job.NumNewElts[u] - 1;
  }
  if (extra == 0) return true;
  const std::int64_t n_new64 = n_old + extra;
  if (n_new64 > kMaxVecElems) {
    msg = "NElm(" + std::to_string(n_new64) + ")>MaxPtr(" +
          std::to_string(kMaxVecElems) + ")";
    return false;
  }
  const auto n_new = static_cast<std::int32_t>(n_new64);
  PStrVec strings;
  if (!AllocPStrVec(env, strings, n_new, msg)) return false;
  std::int32_t m = 0;
  std::int32_t max_len = 0;
  auto place = [&](const std::string& s) {
    ++m;
    (*strings)[m] = s;
    max_len = std::max(max_len, static_cast<std::int32_t>(s.size()));
  };
  for (std::int32_t s = 1; s <= n_old; ++s) {
    for (const std::string& part : ExpandedString(job, (*H.Strings)[s])) {
      place(part);
    }
  }
  FreePStrVec(H.Strings, msg);
  H.Strings = std::move(strings);
  H.LenString = max_len;
  H.NStrings = n_new;
  changed = true;
  return true;
}

// Whether the strings of H are the element names of S, ignoring case, in
// order.
bool StringsAreElements(const THeadRecz& H, const TSetStoreRecxx& S) {
  if (!H.Strings || !S.ElementsUC || H.NStrings != S.NumElements) return false;
  const StringVec& strings = *H.Strings;
  const StringVec& uc = *S.ElementsUC;
  if (strings.size() <= static_cast<std::size_t>(H.NStrings) ||
      uc.size() <= static_cast<std::size_t>(H.NStrings)) {
    return false;
  }
  for (std::int32_t i = 1; i <= H.NStrings; ++i) {
    if (UpperCase(strings[i]) != uc[i]) return false;
  }
  return true;
}

// Whether the strings of the string header H may be expanded.  A header
// that declares a set is expanded only when that set is (a split mapping
// leads to it, as to the arrays over it, and its strings are that set's
// elements): a set that could not be split stays whole, strings and arrays
// alike.  A header that declares no set (a mapping's) is expanded wherever
// its strings name split elements.
bool StringsOfSplitSet(const THeadRecz& H, const TMapStore* map_store) {
  std::string description;
  std::string set_name;
  ParseSetLongName(H.LongName, H.NStrings, description, set_name, H.Header);
  if (set_name.empty()) return true;
  if (map_store == nullptr) return false;
  for (std::int32_t i = 1; i <= map_store->NumMaps; ++i) {
    const TMapStoreRecxx* M = map_store->Maps[i].get();
    if (M == nullptr || !M->IsSplitMap || M->ToSet == nullptr) continue;
    if (M->ToSet->NumElements == H.NStrings &&
        SameText(M->ToSet->SetName, set_name)) {
      return StringsAreElements(H, *M->ToSet);
    }
  }
  return false;
}

}  // namespace

bool SetUpMapsAndDims2(const THeadRecz* H, const TMapStore* map_store,
                       const TSetStore* set_store, SlotMapRecs& slot_maps,
                       int& count, std::string& msg) {
  msg.clear();
  count = 0;
  // Clearing first lets the caller test a slot for null even when it has no match.
  slot_maps.fill(nullptr);
  if (set_store == nullptr || map_store == nullptr || H == nullptr) {
    msg = "Unexpected Nil Pointer";
    return Fail(msg, "SetUpMapsAndDims2");
  }
  if (!IsRealHeader(H)) {
    msg = "Expected RE header";
    return Fail(msg, "SetUpMapsAndDims2");
  }
  // Slots are matched independently, so a header with the same set in two dimensions gets the same
  // mapping twice and count 2.
  for (int k = 1; k <= 7; ++k) {
    const std::string& set_name = H->SetNames[k];
    if (set_name.empty()) continue;
    for (std::int32_t i = 1; i <= map_store->NumMaps; ++i) {
      const TMapStoreRecxx* M = map_store->Maps[i].get();
      if (M == nullptr || !M->IsSplitMap || M->ToSet == nullptr) continue;
      // The size must agree as well as the name: a header whose set shares the name but has
      // another number of elements is not expanded over it.
      if (M->ToSet->NumElements != H->Dims[k]) continue;
      if (!SameText(M->ToSet->SetName, set_name)) continue;
      // The pointer is borrowed from the store, and the first match wins.
      slot_maps[k] = M;
      ++count;
      break;
    }
  }
  return true;
}

bool CreateOutPutHeader(const THeadRecz* H, std::unique_ptr<THeadRecz>& N,
                        const SlotMapRecs& slot_maps, std::string& msg,
                        Env& env, ValueUse use) {
  msg.clear();
  if (H == nullptr) {
    msg = "Unexpected Nil Pointer";
    return Fail(msg, "CreateOutPutHeader");
  }
  if (N != nullptr) {
    msg = "Expected Nil Pointer";
    return Fail(msg, "CreateOutPutHeader");
  }
  if (H->HeadType != "RE" && H->HeadType != "RL") {
    msg = "Expected RE header";
    return Fail(msg, "CreateOutPutHeader");
  }
  Sizes7 new_sizes = H->Dims;
  for (int k = 1; k <= 7; ++k) {
    const TMapStoreRecxx* M = slot_maps[k];
    if (M == nullptr || !M->IntMapping) continue;
    if (!CheckSlotMapping(*M, H->Dims[k], msg)) {
      return Fail(msg, "CreateOutPutHeader");
    }
    new_sizes[k] = M->FromSet->NumElements;
  }

  // Built in a local and handed over only when complete.
  auto built = std::make_unique<THeadRecz>();
  THeadRecz& B = *built;
  CopyHeaderFields(*H, B);
  B.Dims = new_sizes;
  const bool made = use == ValueUse::kKeep
                        ? AllocMat7(env, B.HeadMat, new_sizes, msg)
                        : CheckAllocMat7UK(env, new_sizes, ElemKind::Real, msg,
                                           MemoryTest::kWhenHeld);
  if (!made) return Fail(msg, "CreateOutPutHeader");
  for (int k = 1; k <= 7; ++k) {
    const int dim = 8 - k;
    const TMapStoreRecxx* M = slot_maps[k];
    const StringVec* elements = M != nullptr ? ElementsOf(M->FromSet->Elements)
                                             : H->SetElements[k].get();
    // A single-element dimension shows its element as the set name; its
    // set name in the details stays the one read.
    const std::string kept_name = B.REDetails.StName[dim];
    const bool single = B.REDetails.RDelst[dim] == 'e';
    if (!StoreSetDetails2(B, dim, B.SetNames[k], elements, new_sizes[k], msg)) {
      return Fail(msg, "CreateOutPutHeader");
    }
    if (single) B.REDetails.StName[dim] = kept_name;
    // The details state the sizes the header now has, so that the record
    // agrees with its own element lists and values.
    if (M != nullptr && !single) {
      B.REDetails.elno[dim] = new_sizes[k];
      B.REDetails.AllElno[dim] = new_sizes[k];
    }
  }
  if (!CompleteHeaderRecord(&B, msg)) return Fail(msg, "CreateOutPutHeader");
  N = std::move(built);
  return true;
}

void ReportHeader(Console& console, std::string_view text, const THeadRecz& H) {
  console.Line(PadLeft(std::string(text), 20) + " " + H.HeadType + " header " +
               PadLeft(H.Header, 4) + " " + H.LongName);
}

bool BuildOutputFile(Console& console, const JobTables& job, int file_number,
                     std::unique_ptr<THarFile>& input,
                     const TSetStore* set_store, const TMapStore* map_store,
                     const WriteOptions& options, std::string& msg, Env& env,
                     SharesUsed* shares_used) {
  msg.clear();
  SharesUsed used_here;
  SharesUsed& used = shares_used != nullptr ? *shares_used : used_here;
  const std::string& out_name = job.OutputFiles[file_number];
  const char file_action = job.FileActions[file_number];
  std::string ignored;
  std::unique_ptr<THarFile> output;
  if (input == nullptr) {
    msg = "Unexpected Nil Pointer";
    return Fail(msg, "BuildOutputFile");
  }
  if (!NewHarFile(output, kProgName, env.NowText(), msg)) {
    FreeHarData(input, ignored);
    return false;
  }
  console.Line("");
  console.Line("*******  Beginning to write headers to new file " + out_name);
  console.Line(std::string("Default action for this file is ") +
               (file_action == 'D' ? "DUPLICATE" : "SPLIT"));

  bool ok = true;
  KeyedTables tables;  // shared by the split headers whose keys are the same
  // The threads the splits of this file share, while it is written.
  const std::shared_ptr<SplitPool> pool =
      options.split_threads > 1
          ? std::make_shared<SplitPool>(options.split_threads)
          : nullptr;
  for (std::int32_t h = 1; ok && h <= input->NumHeaders(); ++h) {
    std::unique_ptr<THeadRecz>& H = input->At(h);
    if (H == nullptr) continue;
    used.held.insert(UpperCase(TrimRight(H->Header)));
    if (H->IsRealData) {
      SlotMapRecs slot_maps;
      int count = 0;
      ok = SetUpMapsAndDims2(H.get(), map_store, set_store, slot_maps, count,
                             msg);
      if (!ok) break;
      if (count > 0) {
        ok = WriteExpandedHeader(console, job, H, output.get(), slot_maps,
                                 file_action, tables, pool, used, msg, env);
        H.reset();
        continue;
      }
    } else if (Is1CHeader(H.get()) && StringsNameElements(H->LenString) &&
               H->NStrings >= 0 && StringsOfSplitSet(*H, map_store)) {
      bool changed = false;
      ok = ExpandStrings(job, *H, changed, msg, env);
      if (!ok) break;
      if (changed) {
        ok = AddHeaderNil(output.get(), H, msg);
        if (ok)
          ReportHeader(console, "Writing expanded set",
                       *output->Headers.back());
        continue;
      }
    }
    ReportHeader(console, "Copying original", *H);
    ok = AddHeaderNil(output.get(), H, msg);
  }
  FreeHarData(input, ignored);
  // The real arrays are made one at a time as they are written, in the
  // blocks of this file's cache: one block of the largest size lets each
  // use the pages the one before used instead of new ones.  The blocks are
  // freed when the file is done.
  const auto spares = std::make_shared<SpareBlocks>();
  if (ok) {
    std::int64_t largest = 0;
    for (const auto& h : output->Headers) {
      if (!h) continue;
      h->Spares = spares;
      if (h->MadeBy) h->MadeBy->from->Spares = spares;
      if (ValuesOnDemand(*h) && !StreamsOnWrite(*h, options)) {
        largest = std::max(largest, SlabCount7(h->Dims));
      }
    }
    spares->Reserve(env, largest * static_cast<std::int64_t>(sizeof(float)));
  }
  if (ok) ok = CompleteHarFile(output.get(), msg);
  if (ok) {
    std::string bad_header;
    ok = WriteHarFile(out_name, kProgName, env.NowText(), output.get(),
                      bad_header, msg, env, options);
    if (ok) console.Line("Created aggregated file: " + out_name);
  }
  FreeHarData(output, ignored);
  return ok;
}

}  // namespace scindor
