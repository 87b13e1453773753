/*
 * Lists the sets that an input file adds to the store, then builds an expanded set, and a weighted
 * map back to the original, for those with elements to split. ListFileSets has to run first: it
 * fixes the first..last range and, through ListSplitsOfSet, leaves two split counts in the set
 * records. ExpandSplitSets uses those counts both to choose sets and to size its arrays, so both
 * calls need the same job tables and unchanged elements in between. An ordinary failure returns
 * false, while an invalid map goes to FatalError.
 */
#include "app/expand.h"

#include <algorithm>
#include <span>
#include <string>

#include "app/run.h"
#include "env/msg.h"
#include "job/instructions.h"
#include "job/rules.h"
#include "newdim/memstat.h"

namespace scindor {
namespace {

// Looks at the splits in order and decides how set S is split: sets
// NumSplitElements / NumNewElements and appends the listing text to line.
// A set that holds an old element together with one of its new elements
// cannot be split (the new element would appear twice in the expanded set):
// the WARNING lines are printed and S is left unsplit, so that neither its
// string header nor any array over it is changed (app/output.h).
void ListSplitsOfSet(Console& console, const JobTables& job, TSetStoreRecxx& S,
                     std::string& line) {
  S.NumSplitElements = 0;
  S.NumNewElements = 0;
  // Names start at index 1 of Elements, so the usable count is size() - 1. An empty vector gives
  // -1, which the max below turns into an empty span.
  const std::int32_t n = std::min<std::int64_t>(
      S.NumElements, static_cast<std::int64_t>(S.Elements->size()) - 1);
  SetConflict conflict;
  const bool blocked = FindSetConflict(
      job,
      std::span<const std::string>(S.Elements->data() + 1,
                                   static_cast<std::size_t>(std::max(n, 0))),
      conflict);
  for (int u = 1; u <= job.NumSplits; ++u) {
    // ElementIndex is 1-based and gives 0 when the old element of this split is not in S.
    if (ElementIndex(job.Tsplits[u][0], &S) == 0) continue;
    if (blocked && u == conflict.split) {
      const int k = conflict.part;
      // The listing so far is printed here so that it comes before the warning. Clearing it leaves
      // the caller an empty line to print.
      console.Line(line);
      line.clear();
      console.Line("WARNING: this set contains old element \"" +
                   job.Tsplits[u][0] + "\", but cannot be split since");
      console.Line("new replacement element \"" + job.Tsplits[u][k] +
                   "\" is already a member of the original set " +
                   SetDescr(&S) + ".");
      console.Line("so " + SetDescr(&S) +
                   " is copied whole: its strings and every array over it "
                   "are unchanged.");
      // Earlier splits in the loop may already have been counted. Zeroing both counts makes
      // ExpandSplitSets skip the whole set, not just the conflicting split.
      S.NumSplitElements = 0;
      S.NumNewElements = 0;
      return;
    }
    S.NumSplitElements += 1;
    S.NumNewElements += job.NumNewElts[u];
    if (S.NumSplitElements == 1) line += " // Splitting:";
    line += ' ';
    line += job.Tsplits[u][0];
  }
}

}  // namespace

std::string PadLeft(const std::string& text, std::size_t width) {
  // The subtraction below is unsigned and would wrap to a huge length for a text longer than
  // width.
  if (text.size() >= width) return text;
  return std::string(width - text.size(), ' ') + text;
}

bool ListFileSets(Console& console, const JobTables& job, THarFile* input,
                  int file_number, const std::string& input_name,
                  TSetStore* set_store, std::int32_t& first, std::int32_t& last,
                  std::string& msg, Env& env) {
  msg.clear();
  // An empty range from the start means that a caller looping over first..last does nothing after
  // a failure.
  first = 1;
  last = 0;
  if (set_store == nullptr) {
    msg = "Unexpected Nil Pointer";
    return Fail(msg, "ListFileSets");
  }
  // Must be read before the store grows: with 4 sets stored and 3 added by the file, first is 5
  // and last is 7.
  first = set_store->NumSets + 1;
  if (!StoreHARFileSets(set_store, input, msg, env)) return false;
  last = set_store->NumSets;

  console.Line("");
  if (last < first) {
    console.Line(std::string(file_number == 1
                                 ? "No sets were recognized"
                                 : "No additional sets were recognized") +
                 " on input file " + input_name);
  } else {
    console.Line(std::string(file_number == 1
                                 ? "The following sets were found"
                                 : "The following additional sets were found") +
                 " (size in brackets) on input file " + input_name);
    for (std::int32_t s = first; s <= last; ++s) {
      TSetStoreRecxx& S = *set_store->Sets[s];
      std::string line;
      if (S.FromStrings) {
        line = PadLeft(SetDescr(&S), 20) +
               PadLeft(" at 1C header " + S.HeaderName, 15) + "  " +
               S.Description;
      } else {
        line = PadLeft(SetDescr(&S), 18) +
               PadLeft(" at RE header " + S.HeaderName, 15);
      }
      // ListSplitsOfSet dereferences Elements, so a set without them must not reach it.
      if (!S.Elements) {
        line += " No elements !!";
      } else {
        ListSplitsOfSet(console, job, S, line);
      }
      console.Line(line);
    }
  }
  console.Pause("press enter to go on");
  return true;
}

bool ExpandSplitSets(Console& console, const JobTables& job, std::int32_t first,
                     std::int32_t last, TSetStore* set_store,
                     TMapStore* map_store, std::string& msg, Env& env) {
  msg.clear();
  if (set_store == nullptr || map_store == nullptr) {
    msg = "Unexpected Nil Pointer";
    return Fail(msg, "ExpandSplitSets");
  }
  for (std::int32_t s = first; s <= last && s <= set_store->NumSets; ++s) {
    TSetStoreRecxx* S = set_store->Sets[s].get();
    if (S->NumSplitElements <= 0) continue;
    console.Line("Remapping set " + SetDescr(S));

    const std::int32_t n_old = S->NumElements;
    // Each split element leaves and its replacements come in: 10 elements with one split into 3
    // give 10 + 3 - 1 = 12.
    const std::int32_t n_new = n_old + S->NumNewElements - S->NumSplitElements;
    PStrVec names;
    IntVec mapping;
    SingleVec weights;
    IntVec split_at;  // for each position of S, the split that replaces it
    if (!AllocPStrVec(env, names, n_new, msg) ||
        !AllocIntVec(env, mapping, n_new, msg) ||
        !AllocSingleVec(env, weights, n_new, msg) ||
        !AllocIntVec(env, split_at, n_old, msg)) {
      return false;
    }
    for (int u = 1; u <= job.NumSplits; ++u) {
      // Positions are 1-based but split_at is 0-based. An entry of 0 means that the element is
      // kept, which works because splits are numbered from 1.
      const std::int32_t n = ElementIndex(job.Tsplits[u][0], S);
      if (n > 0) (*split_at)[n - 1] = u;
    }
    // New elements stand where the element they replace stood.
    std::int32_t m = 0;
    // names and weights are filled from index 1, mapping from index 0, though the positions stored
    // in mapping are 1-based. If b in {a, b, c} splits into b1 and b2 with weights 0.4 and 0.6,
    // the names are a, b1, b2, c, the mapping is 1, 2, 2, 3 and the weights are 1, 0.4, 0.6, 1. m
    // must end at n_new, the size allocated from the recorded counts.
    for (std::int32_t n = 1; n <= n_old; ++n) {
      const int u = (*split_at)[n - 1];
      if (u > 0) {
        for (int k = 1; k <= job.NumNewElts[u]; ++k) {
          ++m;
          (*names)[m] = job.Tsplits[u][k];
          (*mapping)[m - 1] = n;
          (*weights)[m] = job.SplitWeights[u][k];
        }
      } else {
        ++m;
        (*names)[m] = (*S->Elements)[n];
        (*mapping)[m - 1] = n;
        (*weights)[m] = 1.0f;
      }
    }
    FreeIntVec(split_at, msg);

    std::string name = UniqueSetName(set_store, S->SetName, n_new);
    if (name.size() > kMaxSetNameLen) name.resize(kMaxSetNameLen);
    std::int32_t index = 0;
    bool is_new = false;
    if (!AddToSetStore(set_store, name, S->Description, index, is_new,
                       ElementsOf(names), false, "????", n_new, msg, env)) {
      return false;
    }
    // E is taken below as the last set in the store, which is right only if the call really
    // appended one.
    if (!is_new) {
      msg = "Expected set \"" + name + "\", size " + std::to_string(n_new) +
            " to be new.";
      return false;
    }
    TSetStoreRecxx* E = set_store->Sets[set_store->NumSets].get();
    console.Line("   Created new set " + SetDescr(E));
    FreePStrVec(names, msg);

    std::string map_name = "MAP" + S->SetName;
    if (map_name.size() > kMaxMapNameLen) map_name.resize(kMaxMapNameLen);
    std::unique_ptr<TMapStoreRecxx> map;
    if (!CreateMap(map, map_name, E, "", mapping, S, msg, env)) return false;
    // weights is emptied by this move; from here on the map record owns the values.
    map->Weights = std::move(weights);
    map->IsSplitMap = true;
    console.Line("   Created new " + MapDescr(map.get()));

    // Taken before the store call, which may take the record out of map; the checks below still
    // need to reach it.
    TMapStoreRecxx* M = map.get();
    std::int32_t map_index = 0;
    if (!AddToMapStore(map_store, map, is_new, map_index, msg, env))
      return false;
    if (!is_new) {
      msg = "Expected mapping to be new";
      return false;
    }
    // Both sets record the same map store index, so the map can be found from either side.
    E->OriginMapIndex = map_index;
    S->ExpandMapIndex = map_index;

    bool valid = false;
    // A false return means that the check itself failed, whereas valid reports its verdict on the
    // map.
    if (!CheckMapValid(M, valid, msg, env)) return false;
    if (!valid) {
      console.Line("ERROR in mapping " + MapDescr(M));
      console.Line(msg);
      FatalError(console, "Bad mapping");
    }
    // Every old element needs at least one new element mapped to it. A split with no new elements
    // at position 2 of 3 would give the mapping 1, 3 and be stopped here.
    if (!M->IsOnto) {
      msg = "Mapping not onto";
      return false;
    }
  }
  return true;
}

}  // namespace scindor
