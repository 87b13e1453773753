// The map store: the mappings between sets made by the run, in one numbered
// list.
//
// A mapping sends every element of its from-set to one element of its
// to-set: IntMapping entry k-1 holds the position (1..to-set size) of the
// image of from-set element k.  Its identity is its key, made by
// CheckMapValid: upper-case name + "/" + upper-case from-set name + "(" +
// from size + ")" + upper-case to-set name + "(" + to size + ")", for
// example MAP1/COM(10)AGG(3).
//
// A mapping owns its IntMapping and Weights but not its sets: FromSet and
// ToSet point at entries of the set store, which never move, so the set
// store must outlive the map store.
//
// Failures append "[Routine]" with no blank before the bracket.
#ifndef SCINDOR_SETSTORE_MAPSTORE_H_
#define SCINDOR_SETSTORE_MAPSTORE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "newdim/memstat.h"
#include "setstore/setstore.h"

namespace scindor {

inline constexpr std::int32_t kMaxMaps = 2000;
inline constexpr std::size_t kMaxMapNameLen = 15;

struct TMapStoreRecxx {
  std::string MapName;                      // at most 15 characters
  const TSetStoreRecxx* FromSet = nullptr;  // not owned
  const TSetStoreRecxx* ToSet = nullptr;    // not owned
  std::string FromSetKey;                   // the sets' SetKey at creation
  std::string ToSetKey;
  std::int32_t IntMappingSize = 0;  // equals FromSet->NumElements
  IntVec IntMapping;                // entries 0..IntMappingSize-1
  SingleVec Weights;  // entries 0..IntMappingSize, used from 1; set by the run
  std::string MapKey;
  bool IsSplitMap = false;  // set by the run for the mappings it creates
  bool IsOnto = false;      // every to-set element is the image of one or more
  std::string HeaderName;   // at most 4 characters
};

struct TMapStore {
  std::int32_t NumMaps = 0;  // 0..kMaxMaps
  // Entries 1..NumMaps; entry k is mapping number k.  Entry 0 is never used.
  std::array<std::unique_ptr<TMapStoreRecxx>, kMaxMaps + 1> Maps;
};

// A new empty store.  Store must be nil, else
// "Expected Nil Pointer[InitMapStore]".
[[nodiscard]] bool InitMapStore(std::unique_ptr<TMapStore>& Store,
                                std::string& msg);
// Frees every mapping, then the store; Store becomes nil.  Always true.
bool FreeMapStore(std::unique_ptr<TMapStore>& Store, std::string& msg);
// Frees one mapping with its vectors; Map becomes nil.  Always true.
bool FreeMapStoreRec(std::unique_ptr<TMapStoreRecxx>& Map, std::string& msg);

// Builds a mapping in NewMap (which must be nil) and validates it.  Once the
// record exists it owns IntMapping (which must hold the from-set's size in
// entries); the caller's IntMapping becomes nil.  Failures: "NewMap<>nil",
// "TheFromSet=nil", "TheToSet=nil" (IntMapping then stays the caller's), or
// the validation's message or reason, each then "[CreateMap]".  A record
// already built stays in NewMap for the caller to release.
[[nodiscard]] bool CreateMap(std::unique_ptr<TMapStoreRecxx>& NewMap,
                             std::string_view Name,
                             const TSetStoreRecxx* TheFromSet,
                             std::string_view HeaderName, IntVec& IntMapping,
                             const TSetStoreRecxx* TheToSet, std::string& msg,
                             Env& env);

// Checks Map and sets its IsOnto and MapKey.  An invalid mapping gives true
// with Valid false and the reason in msg (no suffix): "FromSetSize<1",
// "ToSetSize<1", "MapTo<1", "MapTo=<j>>ToSetSize=<T>".  False, with
// "[CheckMapValid]", only for a nil mapping or set, a record whose size
// disagrees with its from-set ("IntMappingSize <>FromSet^.NumElements") or
// its vector, or a failed allocation.
[[nodiscard]] bool CheckMapValid(TMapStoreRecxx* Map, bool& Valid,
                                 std::string& msg, Env& env);

// Stores a valid mapping unless one with the same key is stored.  When added
// (IsNew) the store takes Map, which becomes nil; use Store->Maps[Index].
// Otherwise Index is the stored one's number and Map stays the caller's.
// Failures: "Unexpected Nil Pointer", "Bad mapping -- reason:" CR LF
// reason, "Too many Mappings", each then "[AddToMapStore]".
[[nodiscard]] bool AddToMapStore(TMapStore* Store,
                                 std::unique_ptr<TMapStoreRecxx>& Map,
                                 bool& IsNew, std::int32_t& Index,
                                 std::string& msg, Env& env);

// Number of the first mapping whose MapKey equals Key, or 0 (also for a nil
// store).
std::int32_t FindMapByKey(const TMapStore* Store, std::string_view Key);

// "Mapping " + MapName + " from " + SetDescr(FromSet) + " to " +
// SetDescr(ToSet); empty for a nil mapping.
std::string MapDescr(const TMapStoreRecxx* Map);

}  // namespace scindor

#endif  // SCINDOR_SETSTORE_MAPSTORE_H_
