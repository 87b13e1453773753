// The set store: every set found on the input files and made by the run, in
// one numbered list shared by all logical files.
//
// A Header Array file declares a set either as a string header ("1C") whose
// strings are the element names and whose long name starts with the set's
// name, or as the set details of a real header, which name a set for each
// dimension and may carry its element names.  A set's identity is its key,
// the upper-case name followed by the size in brackets (COM(10)).  A set met
// with the key of a stored set is that set; when both have element names
// they must be the same names in the same order (ignoring case): two sets
// that differ only there cannot be told apart by the headers over them, so
// they are refused rather than taken one for the other.  Numbers are given in
// order from 1 and never change; entries are never removed, and each lives in
// its own block, so a pointer to an entry (as a mapping holds) stays valid
// until the store is freed.
//
// Failures append "[Routine]" with no blank before the bracket.
#ifndef SCINDOR_SETSTORE_SETSTORE_H_
#define SCINDOR_SETSTORE_SETSTORE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "harfile/harfile.h"
#include "newdim/memstat.h"

namespace scindor {

inline constexpr std::int32_t kMaxSets = 2000;
// Longest set name and element name.
inline constexpr std::size_t kMaxSetNameLen = 12;

struct TSetStoreRecxx {
  std::string SetName;       // as found, case kept, at most 12 characters
  bool FromStrings = false;  // came from a string header's strings
  std::string HeaderName;    // header where first found, at most 4 chars
  std::int32_t NumElements = 0;
  // Element names in entries 1..NumElements (entry 0 unused); nil when only
  // the set's name and size are known.
  PStrVec Elements;
  PStrVec ElementsUC;  // upper-case copies; present exactly when Elements is
  std::string SetKey;  // upper-case SetName + "(" + NumElements + ")"
  // Written only by the run (set expansion); zero otherwise.
  std::int32_t ExpandMapIndex = 0;  // old set: mapping from its expansion
  std::int32_t OriginMapIndex = 0;  // expanded set: that same mapping
  std::int32_t NumSplitElements = 0;
  std::int32_t NumNewElements = 0;
  std::string Description;  // trimmed; may be empty
};

struct TSetStore {
  std::int32_t NumSets = 0;  // 0..kMaxSets
  // Entries 1..NumSets; entry k is set number k.  Entry 0 is never used.
  std::array<std::unique_ptr<TSetStoreRecxx>, kMaxSets + 1> Sets;
};

// The element vector of a set or of any guarded string vector, or null.
inline const StringVec* ElementsOf(const PStrVec& v) {
  return v ? &*v : nullptr;
}

// A new empty store.  Store must be nil, else
// "Expected Nil Pointer[InitSetStore]".
[[nodiscard]] bool InitSetStore(std::unique_ptr<TSetStore>& Store,
                                std::string& msg);
// Frees every set and the store; Store becomes nil.  Always true.
bool FreeSetStore(std::unique_ptr<TSetStore>& Store, std::string& msg);
// Frees one entry; Set becomes nil.  Always true.
bool FreeSetStoreRec(std::unique_ptr<TSetStoreRecxx>& Set, std::string& msg);

// Builds one entry in NewSet (which must be nil, else
// "Expected Nil Pointer[CreateSetStoreRec]").  Name is cut to 12 characters,
// HeaderName to 4, Description trimmed.  Elements (entries 0..N), when
// given, are copied, with their upper-case copies.
[[nodiscard]] bool CreateSetStoreRec(
    std::unique_ptr<TSetStoreRecxx>& NewSet, std::string_view Name,
    std::string_view Description, std::string_view Key,
    const StringVec* Elements, bool FromStrings, std::string_view HeaderName,
    std::int32_t N, std::string& msg, Env& env);

// Rebuilds ElementsUC from Elements.  A nil Set gives
// "Unexpected Nil Pointer[AddElementsUC]".
[[nodiscard]] bool AddElementsUC(TSetStoreRecxx* Set, std::string& msg,
                                 Env& env);

// Finds the first of entries 1..N that repeats an earlier one apart from
// letter case: Found, with FirstPos the earlier and SecondPos the later
// position.  False only when the tree cannot be built
// ("...[RBStringInsert][CheckDupeElms]").  Elements must hold N+1 entries.
[[nodiscard]] bool CheckDupeElms(const StringVec& Elements, std::int32_t N,
                                 std::int32_t& FirstPos, bool& Found,
                                 std::int32_t& SecondPos, std::string& msg);

// Adds a set unless its key is present.  Index is the set's number; IsNew
// tells whether it was added.  A known set keeps everything (only an empty
// Description is filled in); when both it and Elements have element names
// and they differ, the result is false with "Set S(N) of header H is not
// set S(N) of header K: its element i is "x", not "y"[AddToSetStore]" (K
// is "the split made" for a set made by the run).  A set whose element names
// break the element-name rule or repeat one another is not stored: the result
// is true with Index 0 and the reason in msg.  Failures: "Unexpected Nil
// Pointer", "Too many sets", each then "[AddToSetStore]".  Elements (entries
// 0..N) may be null; they are copied.
[[nodiscard]] bool AddToSetStore(TSetStore* Store, std::string_view Name,
                                 std::string_view Description,
                                 std::int32_t& Index, bool& IsNew,
                                 const StringVec* Elements, bool FromStrings,
                                 std::string_view HeaderName, std::int32_t N,
                                 std::string& msg, Env& env);

// Upper-case Name + "(" + N + ")".
std::string SetKeyOf(std::string_view Name, std::int32_t N);
// Number of the first set whose SetKey equals Key exactly, or 0 (also for a
// nil store).
std::int32_t FindSetByKey(const TSetStore* Store, std::string_view Key);
// Position 1..NumElements of Name in Set ignoring letter case, or 0 (also
// for a set without element names or a nil set).
std::int32_t ElementIndex(std::string_view Name, const TSetStoreRecxx* Set);
// SetName (case kept) + "(" + NumElements + ")", or "?" for a nil set.
std::string SetDescr(const TSetStoreRecxx* Set);
// A name that makes, with size N, a key not yet in the store: Base, Base1,
// Base2, ... each cut to its last 12 characters.
std::string UniqueSetName(const TSetStore* Store, std::string_view Base,
                          std::int32_t N);

// Derives a set's name and description from a string header's long name
// ("Set REG Regions of the model" gives REG and "Regions of the model").
// Name is empty when the header is a mapping, not a set.  Header is the
// header's name, used for a set without a name word ("Set5_CC").
void ParseSetLongName(std::string_view LongName, std::int32_t NStrings,
                      std::string& Description, std::string& Name,
                      std::string_view Header);

// Records the sets that one header declares and, for a real header with set
// details, writes their numbers into its SetNums (0 for a dimension without
// a set or whose set was refused).  NewCount counts the sets added.  A nil
// Head succeeds; a nil Store fails.  Suffix "[StoreHeaderSets]".
[[nodiscard]] bool StoreHeaderSets(TSetStore* Store, THeadRecz* Head,
                                   std::int32_t& NewCount, std::string& msg,
                                   Env& env);

// Records the sets of every listed header of HarFile: string headers first,
// then the others, each pass in list order.  Empty list positions are
// passed over.  Suffix "[StoreHARFileSets]".
[[nodiscard]] bool StoreHARFileSets(TSetStore* Store, THarFile* HarFile,
                                    std::string& msg, Env& env);

}  // namespace scindor

#endif  // SCINDOR_SETSTORE_SETSTORE_H_
