/*
 * Builds, validates, numbers and frees mappings from one set to another. CreateMap fills a record
 * and passes it to CheckMapValid, which also derives its MapKey; AddToMapStore runs the same check
 * again, looks the key up with FindMapByKey and moves the record into the next free slot. Numbers
 * start at 1, so 0 can mean "no mapping". Ownership travels by unique_ptr, and the sets are only
 * pointed at.
 */
#include "setstore/mapstore.h"

#include <algorithm>
#include <utility>

#include "env/msg.h"

namespace scindor {

bool InitMapStore(std::unique_ptr<TMapStore>& Store, std::string& msg) {
  msg.clear();
  // Assigning over a live store would destroy its mappings, so the caller has to free it first.
  if (Store) {
    msg = "Expected Nil Pointer";
    return FailNoBlank(msg, "InitMapStore");
  }
  Store = std::make_unique<TMapStore>();
  return true;
}

bool FreeMapStoreRec(std::unique_ptr<TMapStoreRecxx>& Map, std::string& msg) {
  msg.clear();
  Map.reset();
  return true;
}

bool FreeMapStore(std::unique_ptr<TMapStore>& Store, std::string& msg) {
  msg.clear();
  if (!Store) return true;
  for (std::int32_t k = 1; k <= Store->NumMaps; ++k) {
    (void)FreeMapStoreRec(Store->Maps[k], msg);
  }
  Store.reset();
  return true;
}

// Callers must test both the result and Valid: bad sizes or entries return true with Valid false.
// IsOnto and MapKey are written only once every entry has passed, so a rejected record keeps its
// earlier values.
bool CheckMapValid(TMapStoreRecxx* Map, bool& Valid, std::string& msg,
                   Env& env) {
  msg.clear();
  Valid = false;
  if (Map == nullptr || Map->FromSet == nullptr || Map->ToSet == nullptr) {
    msg = "Unexpected Nil Pointer";
    return FailNoBlank(msg, "CheckMapValid");
  }
  const std::int32_t F = Map->FromSet->NumElements;
  if (F < 1) {
    msg = "FromSetSize<1";
    return true;
  }
  const std::int32_t T = Map->ToSet->NumElements;
  if (T < 1) {
    msg = "ToSetSize<1";
    return true;
  }
  if (F != Map->IntMappingSize) {
    msg = "IntMappingSize <>FromSet^.NumElements";
    return FailNoBlank(msg, "CheckMapValid");
  }
  // The entries are read at 0..F-1 below.
  if (!Map->IntMapping ||
      Map->IntMapping->size() < static_cast<std::size_t>(F)) {
    msg = "IntMapping shorter than IntMappingSize";
    return FailNoBlank(msg, "CheckMapValid");
  }
  IntVec hits;
  if (!AllocIntVec(env, hits, T, msg)) return FailNoBlank(msg, "CheckMapValid");
  const std::vector<std::int32_t>& to = *Map->IntMapping;
  for (std::int32_t i = 1; i <= F; ++i) {
    const std::int32_t j = to[i - 1];
    if (j < 1) {
      msg = "MapTo<1";
      return true;
    }
    // Both range tests come before the count below, which keeps its index within 0..T-1.
    if (j > T) {
      msg = "MapTo=" + std::to_string(j) + ">ToSetSize=" + std::to_string(T);
      return true;
    }
    ++(*hits)[j - 1];
  }
  // A zero count marks a to-set element that nothing maps to. With T=2, entries 1,2,1 give counts
  // 2,1 (onto), while 1,1,1 give 3,0 (not onto).
  Map->IsOnto = std::find(hits->begin(), hits->end(), 0) == hits->end();
  Map->MapKey = UpperCase(Map->MapName) + "/" +
                UpperCase(Map->FromSet->SetName) + "(" + std::to_string(F) +
                ")" + UpperCase(Map->ToSet->SetName) + "(" + std::to_string(T) +
                ")";
  Valid = true;
  return true;
}

bool CreateMap(std::unique_ptr<TMapStoreRecxx>& NewMap, std::string_view Name,
               const TSetStoreRecxx* TheFromSet, std::string_view HeaderName,
               IntVec& IntMapping, const TSetStoreRecxx* TheToSet,
               std::string& msg, Env& env) {
  msg.clear();
  if (NewMap) {
    msg = "NewMap<>nil";
  } else if (TheFromSet == nullptr) {
    msg = "TheFromSet=nil";
  } else if (TheToSet == nullptr) {
    msg = "TheToSet=nil";
  }
  if (!msg.empty()) return FailNoBlank(msg, "CreateMap");

  NewMap = std::make_unique<TMapStoreRecxx>();
  TMapStoreRecxx& map = *NewMap;
  // MapKey is made from this shortened name, so names that agree in their first 15 characters give
  // the same key for the same sets.
  map.MapName = Name.substr(0, std::min(Name.size(), kMaxMapNameLen));
  map.FromSet = TheFromSet;
  map.ToSet = TheToSet;
  map.FromSetKey = TheFromSet->SetKey;
  map.ToSetKey = TheToSet->SetKey;
  map.HeaderName =
      HeaderName.substr(0, std::min(HeaderName.size(), kHeaderNameLen));
  map.IntMappingSize = TheFromSet->NumElements;
  map.IntMapping = std::move(IntMapping);
  IntMapping.reset();

  bool valid = false;
  if (CheckMapValid(&map, valid, msg, env) && valid) return true;
  return FailNoBlank(msg, "CreateMap");
}

std::int32_t FindMapByKey(const TMapStore* Store, std::string_view Key) {
  if (Store == nullptr) return 0;
  // The match is exact, and CheckMapValid upper-cases the names in MapKey, so Key must be
  // upper-case too.
  for (std::int32_t k = 1; k <= Store->NumMaps; ++k) {
    if (Store->Maps[k] && Store->Maps[k]->MapKey == Key) return k;
  }
  return 0;
}

bool AddToMapStore(TMapStore* Store, std::unique_ptr<TMapStoreRecxx>& Map,
                   bool& IsNew, std::int32_t& Index, std::string& msg,
                   Env& env) {
  msg.clear();
  IsNew = false;
  Index = 0;
  if (Store == nullptr || !Map) {
    msg = "Unexpected Nil Pointer";
    return FailNoBlank(msg, "AddToMapStore");
  }
  bool valid = false;
  // This must precede the lookup, since it refreshes the MapKey that the lookup uses.
  if (!CheckMapValid(Map.get(), valid, msg, env)) {
    return FailNoBlank(msg, "AddToMapStore");
  }
  if (!valid) {
    msg = "Bad mapping -- reason:" + std::string(kCrLf) + msg;
    return FailNoBlank(msg, "AddToMapStore");
  }
  Index = FindMapByKey(Store, Map->MapKey);
  // Testing for a duplicate before the limit lets a full store still report a mapping it already
  // holds.
  if (Index > 0) return true;
  if (Store->NumMaps >= kMaxMaps) {
    msg = "Too many Mappings";
    return FailNoBlank(msg, "AddToMapStore");
  }
  ++Store->NumMaps;
  Store->Maps[Store->NumMaps] = std::move(Map);
  IsNew = true;
  Index = Store->NumMaps;
  return true;
}

std::string MapDescr(const TMapStoreRecxx* Map) {
  if (Map == nullptr) return std::string();
  return "Mapping " + Map->MapName + " from " + SetDescr(Map->FromSet) +
         " to " + SetDescr(Map->ToSet);
}

}  // namespace scindor
