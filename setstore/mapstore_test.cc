/*
 * Checks the mapping store: building a mapping record between two sets, validating it, adding it
 * to the store, finding it by key and describing it. Sets and MakeMap supply the inputs; a record
 * goes from CreateMap through CheckMapValid into AddToMapStore, which takes it over only when its
 * key is new. The tests follow who owns the mapping vector and the record after success and after
 * refusal, and they compare messages word for word, bracketed routine names included. Records hold
 * plain pointers to their sets, so the sets are declared before the mappings and outlive them.
 */
#include "setstore/mapstore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "env/fake_env.h"
#include "setstore/setstore.h"

namespace scindor {
namespace {

// A set entry as the set store holds it; mappings need only its name, size
// and key.
TSetStoreRecxx Set(const char* name, std::int32_t n) {
  // Elements stays nil, and SetName keeps its case while the key does not: Set("com", 6) has the
  // name com and the key COM(6).
  TSetStoreRecxx s;
  s.SetName = name;
  s.NumElements = n;
  s.SetKey = SetKeyOf(name, n);
  return s;
}

// Unlike an element-name list, the vector has no unused entry 0: its first value belongs to
// element 1 of the from-set. The values are positions in the to-set, counted from 1.
IntVec Mapping(std::vector<std::int32_t> to) { return IntVec(std::move(to)); }

// The names com and agg are lower-case so that the tests show where case is kept and where it is
// raised. The size 0 of none is there for the size checks of CreateMap.
struct Sets {
  TSetStoreRecxx six = Set("com", 6);
  TSetStoreRecxx three = Set("agg", 3);
  TSetStoreRecxx five = Set("FIVE", 5);
  TSetStoreRecxx none = Set("NONE", 0);
};

TEST(MapStoreTest, InitAndFree) {
  std::unique_ptr<TMapStore> store;
  // Starts non-empty so that the check below proves that a successful call clears msg.
  std::string msg = "stale";
  ASSERT_TRUE(InitMapStore(store, msg));
  EXPECT_EQ("", msg);
  ASSERT_NE(nullptr, store);
  EXPECT_EQ(0, store->NumMaps);
  // Kept to show that a refused second call leaves the existing store in place.
  TMapStore* before = store.get();
  EXPECT_FALSE(InitMapStore(store, msg));
  EXPECT_EQ("Expected Nil Pointer[InitMapStore]", msg);
  EXPECT_EQ(before, store.get());
  EXPECT_TRUE(FreeMapStore(store, msg));
  EXPECT_EQ(nullptr, store);
  // Freeing can be repeated: a store or record that is already nil still gives success.
  EXPECT_TRUE(FreeMapStore(store, msg));
  std::unique_ptr<TMapStoreRecxx> map;
  EXPECT_TRUE(FreeMapStoreRec(map, msg));
}

TEST(MapStoreTest, CreateMapValidates) {
  FakeEnv env;
  struct Case {
    const char* what;
    // A pointer to member, not to a set, because each round of the loop makes its own Sets while
    // the table stays.
    TSetStoreRecxx Sets::*from;
    TSetStoreRecxx Sets::*to;
    std::vector<std::int32_t> mapping;
    const char* want_msg;  // empty: success
    bool want_onto;
  };
  // A mapping is onto when it hits each to-set position: {1, 1, 2, 2, 2, 3} reaches 1, 2 and 3,
  // while {1, 1, 2, 2, 2, 2} misses 3 and is still valid. Values must lie between 1 and the size
  // of the to-set. The earliest breach is reported, so {1, 9, 0, 2, 2, 3} names the 9 and not the
  // 0.
  const Case cases[] = {
      {"onto", &Sets::six, &Sets::three, {1, 1, 2, 2, 2, 3}, "", true},
      {"not onto", &Sets::six, &Sets::three, {1, 1, 2, 2, 2, 2}, "", false},
      {"into a larger set", &Sets::three, &Sets::five, {1, 2, 3}, "", false},
      {"entry 0",
       &Sets::six,
       &Sets::three,
       {1, 0, 2, 2, 2, 3},
       "MapTo<1[CreateMap]",
       false},
      {"negative entry",
       &Sets::six,
       &Sets::three,
       {1, 1, 2, 2, 2, -3},
       "MapTo<1[CreateMap]",
       false},
      {"entry above the to-set",
       &Sets::six,
       &Sets::three,
       {1, 4, 2, 2, 2, 3},
       "MapTo=4>ToSetSize=3[CreateMap]",
       false},
      {"first bad entry decides",
       &Sets::six,
       &Sets::three,
       {1, 9, 0, 2, 2, 3},
       "MapTo=9>ToSetSize=3[CreateMap]",
       false},
      {"empty from-set",
       &Sets::none,
       &Sets::three,
       {},
       "FromSetSize<1[CreateMap]",
       false},
      {"empty to-set",
       &Sets::three,
       &Sets::none,
       {1, 1, 1},
       "ToSetSize<1[CreateMap]",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sets sets;
    std::unique_ptr<TMapStoreRecxx> map;
    // A fresh copy for each case, because CreateMap empties the vector it is given and c.mapping
    // is needed for the comparison below.
    IntVec mapping = Mapping(c.mapping);
    std::string msg;
    const bool ok = CreateMap(map, "M", &(sets.*c.from), "HD", mapping,
                              &(sets.*c.to), msg, env);
    EXPECT_EQ(c.want_msg, msg);
    // An empty message and a true result must go together.
    EXPECT_EQ(*c.want_msg == '\0', ok);
    // The record exists in every case and owns the mapping.
    ASSERT_NE(nullptr, map);
    EXPECT_FALSE(mapping);
    // For an empty mapping the record may hold nil or an empty vector; both are accepted.
    ASSERT_TRUE(map->IntMapping || c.mapping.empty());
    if (ok) {
      EXPECT_EQ(c.mapping, *map->IntMapping);
      EXPECT_EQ(c.want_onto, map->IsOnto);
    }
  }
}

TEST(MapStoreTest, CreateMapFields) {
  FakeEnv env;
  Sets sets;
  std::unique_ptr<TMapStoreRecxx> map;
  IntVec mapping = Mapping({3, 2, 1, 1, 2, 3});
  std::string msg;
  ASSERT_TRUE(CreateMap(map, "map_from_com_to_agg", &sets.six, "HEADER",
                        mapping, &sets.three, msg, env));
  EXPECT_EQ("", msg);
  // The name is cut to its first 15 characters, which drops "_agg".
  EXPECT_EQ("map_from_com_to", map->MapName);
  EXPECT_EQ(&sets.six, map->FromSet);
  EXPECT_EQ(&sets.three, map->ToSet);
  EXPECT_EQ("COM(6)", map->FromSetKey);
  EXPECT_EQ("AGG(3)", map->ToSetKey);
  // Header names are cut to four characters.
  EXPECT_EQ("HEAD", map->HeaderName);
  EXPECT_EQ(6, map->IntMappingSize);
  EXPECT_FALSE(map->Weights);
  EXPECT_FALSE(map->IsSplitMap);
  EXPECT_TRUE(map->IsOnto);
  // The key is the cut name in upper case, a slash, then both set keys with nothing between them.
  // Two names that agree in their first 15 characters therefore share a key when their sets do.
  EXPECT_EQ("MAP_FROM_COM_TO/COM(6)AGG(3)", map->MapKey);
}

TEST(MapStoreTest, CreateMapPreconditions) {
  FakeEnv env;
  struct Case {
    const char* what;
    bool map_given;
    bool from_given;
    bool to_given;
    const char* want_msg;
  };
  // These faults are found before a record is built, whereas a bad mapping leaves a refused record
  // behind. With neither set given, the from-set is the one reported.
  const Case cases[] = {
      {"map not nil", true, true, true, "NewMap<>nil[CreateMap]"},
      {"no from-set", false, false, true, "TheFromSet=nil[CreateMap]"},
      {"no to-set", false, true, false, "TheToSet=nil[CreateMap]"},
      {"neither set", false, false, false, "TheFromSet=nil[CreateMap]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sets sets;
    std::unique_ptr<TMapStoreRecxx> map;
    if (c.map_given) map = std::make_unique<TMapStoreRecxx>();
    // Null or the record given; a refusal must leave map exactly as it was.
    const TMapStoreRecxx* before = map.get();
    IntVec mapping = Mapping({1, 1, 2, 2, 2, 3});
    std::string msg;
    EXPECT_FALSE(CreateMap(map, "M", c.from_given ? &sets.six : nullptr, "",
                           mapping, c.to_given ? &sets.three : nullptr, msg,
                           env));
    EXPECT_EQ(c.want_msg, msg);
    EXPECT_EQ(before, map.get());
    // Nothing was built, so the mapping stays the caller's.
    ASSERT_TRUE(mapping);
    EXPECT_EQ(6u, mapping->size());
  }
}

#ifdef SCINDOR_FAULT_INJECTION
TEST(MapStoreTest, OutOfMemoryInValidation) {
  Sets sets;
  std::unique_ptr<TMapStoreRecxx> map;
  IntVec mapping = Mapping({1, 1, 2, 2, 2, 3});
  std::string msg;
  SetAllocFailAt(1);
  EXPECT_FALSE(CreateMap(map, "M", &sets.six, "", mapping, &sets.three, msg));
  // Put back before the checks, since a failing ASSERT leaves the test at once and the setting
  // would carry over into later tests.
  SetAllocFailAt(0);
  // The suffixes run from the innermost routine outwards, so the allocation failed inside the
  // validation that CreateMap calls.
  EXPECT_EQ("Out of Memory [SafeGetMem][CheckMapValid][CreateMap]", msg);
  ASSERT_NE(nullptr, map);
  EXPECT_EQ("", map->MapKey);
}
#endif

// CheckMapValid gives two answers. Its result is false when the record itself cannot be checked;
// valid is false when the mapping is bad, and then the result is still true.
TEST(MapStoreTest, CheckMapValidRecordFaults) {
  FakeEnv env;
  Sets sets;
  bool valid = true;
  std::string msg;
  EXPECT_FALSE(CheckMapValid(nullptr, valid, msg, env));
  EXPECT_EQ("Unexpected Nil Pointer[CheckMapValid]", msg);
  EXPECT_FALSE(valid);

  TMapStoreRecxx map;
  map.MapName = "M";
  map.FromSet = &sets.six;
  map.ToSet = &sets.three;
  // Both the vector and the from-set have six entries; only the claimed size of 5 is wrong.
  map.IntMappingSize = 5;
  map.IntMapping = Mapping({1, 1, 2, 2, 3, 3});
  // Set again before the call so that the check proves the routine clears it.
  valid = true;
  EXPECT_FALSE(CheckMapValid(&map, valid, msg, env));
  EXPECT_EQ("IntMappingSize <>FromSet^.NumElements[CheckMapValid]", msg);
  EXPECT_FALSE(valid);

  // A vector shorter than the size it claims is not read past its end.
  map.IntMappingSize = 6;
  map.IntMapping = Mapping({1, 2, 3});
  EXPECT_FALSE(CheckMapValid(&map, valid, msg, env));
  EXPECT_EQ("IntMapping shorter than IntMappingSize[CheckMapValid]", msg);
  map.IntMapping.reset();
  // A missing vector is reported in the same way as one that is too short.
  EXPECT_FALSE(CheckMapValid(&map, valid, msg, env));
  EXPECT_EQ("IntMapping shorter than IntMappingSize[CheckMapValid]", msg);

  map.FromSet = nullptr;
  // IntMapping is still nil here, so the message also shows that the set pointers are checked
  // before the vector.
  EXPECT_FALSE(CheckMapValid(&map, valid, msg, env));
  EXPECT_EQ("Unexpected Nil Pointer[CheckMapValid]", msg);

  // Reasons of an invalid mapping carry no suffix.
  map.FromSet = &sets.six;
  map.IntMapping = Mapping({1, 1, 2, 2, 3, 4});
  valid = true;
  EXPECT_TRUE(CheckMapValid(&map, valid, msg, env));
  EXPECT_FALSE(valid);
  EXPECT_EQ("MapTo=4>ToSetSize=3", msg);
  // An invalid mapping is given no key.
  EXPECT_EQ("", map.MapKey);
}

// A valid mapping ready to be stored.
std::unique_ptr<TMapStoreRecxx> MakeMap(Env& env, const char* name,
                                        const TSetStoreRecxx& from,
                                        const TSetStoreRecxx& to,
                                        std::vector<std::int32_t> to_pos) {
  // The record keeps the addresses of from and to, so callers must pass sets that outlive it, not
  // temporaries. A failure is reported with EXPECT because ASSERT cannot be used in a function
  // that returns a value.
  std::unique_ptr<TMapStoreRecxx> map;
  IntVec mapping = Mapping(std::move(to_pos));
  std::string msg;
  EXPECT_TRUE(CreateMap(map, name, &from, "", mapping, &to, msg, env)) << msg;
  return map;
}

TEST(MapStoreTest, AddToMapStore) {
  FakeEnv env;
  Sets sets;
  std::unique_ptr<TMapStore> store;
  std::string msg;
  ASSERT_TRUE(InitMapStore(store, msg));

  auto first = MakeMap(env, "M1", sets.six, sets.three, {1, 1, 2, 2, 2, 3});
  // Noted now because first is emptied when the store takes the record; the same block must turn
  // up in slot 1.
  const TMapStoreRecxx* first_ptr = first.get();
  bool is_new = false;
  std::int32_t index = 0;
  ASSERT_TRUE(AddToMapStore(store.get(), first, is_new, index, msg, env));
  EXPECT_EQ("", msg);
  EXPECT_TRUE(is_new);
  EXPECT_EQ(1, index);
  EXPECT_EQ(nullptr, first);  // the store owns it now
  EXPECT_EQ(first_ptr, store->Maps[1].get());

  // Same key (names compared upper-case, same sets and sizes): not added.
  auto again = MakeMap(env, "m1", sets.six, sets.three, {3, 3, 2, 2, 1, 1});
  // The mapping values differ from those of M1, but they are not part of the key, so the stored M1
  // wins and its number is returned.
  ASSERT_TRUE(AddToMapStore(store.get(), again, is_new, index, msg, env));
  EXPECT_FALSE(is_new);
  EXPECT_EQ(1, index);
  EXPECT_NE(nullptr, again);  // still the caller's
  EXPECT_EQ(1, store->NumMaps);

  // The same sets and values under another name give another key and thus a second entry.
  auto other = MakeMap(env, "M2", sets.six, sets.three, {1, 1, 2, 2, 2, 3});
  ASSERT_TRUE(AddToMapStore(store.get(), other, is_new, index, msg, env));
  EXPECT_TRUE(is_new);
  EXPECT_EQ(2, index);
  EXPECT_EQ(1, FindMapByKey(store.get(), "M1/COM(6)AGG(3)"));
  EXPECT_EQ(2, FindMapByKey(store.get(), "M2/COM(6)AGG(3)"));
  // The lookup compares exactly, so a key must already be in upper case; a nil store simply holds
  // no match.
  EXPECT_EQ(0, FindMapByKey(store.get(), "m1/COM(6)AGG(3)"));
  EXPECT_EQ(0, FindMapByKey(nullptr, "M1/COM(6)AGG(3)"));
}

TEST(MapStoreTest, AddToMapStoreFailures) {
  FakeEnv env;
  Sets sets;
  std::unique_ptr<TMapStore> store;
  std::string msg;
  ASSERT_TRUE(InitMapStore(store, msg));

  // The record of a mapping that CreateMap refused.
  std::unique_ptr<TMapStoreRecxx> bad;
  IntVec mapping = Mapping({1, 0, 2, 2, 2, 3});
  EXPECT_FALSE(
      CreateMap(bad, "M", &sets.six, "", mapping, &sets.three, msg, env));
  EXPECT_EQ("MapTo<1[CreateMap]", msg);

  struct Case {
    const char* what;
    bool nil_store;
    // A pointer to the owner, since AddToMapStore takes the unique_ptr by reference and the table
    // must not own the records.
    std::unique_ptr<TMapStoreRecxx>* map;
    const char* want_msg;
  };
  std::unique_ptr<TMapStoreRecxx> none;
  std::unique_ptr<TMapStoreRecxx> good =
      MakeMap(env, "G", sets.six, sets.three, {1, 1, 2, 2, 2, 3});
  // The store validates again by itself: a bad mapping gets the reason wrapped in its own text,
  // while the reason inside carries no suffix.
  const Case cases[] = {
      {"invalid mapping", false, &bad,
       "Bad mapping -- reason:\r\nMapTo<1[AddToMapStore]"},
      {"nil map", false, &none, "Unexpected Nil Pointer[AddToMapStore]"},
      {"nil store", true, &good, "Unexpected Nil Pointer[AddToMapStore]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both start with values that a failure must overwrite, here with false and 0.
    bool is_new = true;
    std::int32_t index = 9;
    EXPECT_FALSE(AddToMapStore(c.nil_store ? nullptr : store.get(), *c.map,
                               is_new, index, msg, env));
    EXPECT_EQ(c.want_msg, msg);
    EXPECT_FALSE(is_new);
    EXPECT_EQ(0, index);
    EXPECT_EQ(0, store->NumMaps);
  }
  // Refused records stay with the caller.
  EXPECT_NE(nullptr, bad);
  EXPECT_NE(nullptr, good);

  // A record whose size disagrees with its from-set passes the check's
  // own message on.
  bad->IntMappingSize = 2;
  bool is_new = true;
  std::int32_t index = 9;
  // Six elements against a claimed size of 2 is a fault of the record, so the "Bad mapping" text
  // is absent and only a suffix is added.
  EXPECT_FALSE(AddToMapStore(store.get(), bad, is_new, index, msg, env));
  EXPECT_EQ(
      "IntMappingSize <>FromSet^.NumElements[CheckMapValid][AddToMapStore]",
      msg);
}

TEST(MapStoreTest, TooManyMappings) {
  FakeEnv env;
  Sets sets;
  std::unique_ptr<TMapStore> store;
  std::string msg;
  ASSERT_TRUE(InitMapStore(store, msg));
  bool is_new = false;
  std::int32_t index = 0;
  // Distinct names give distinct keys, so mapping k must receive number k until the store is full.
  for (int k = 1; k <= kMaxMaps; ++k) {
    auto map = MakeMap(env, ("M" + std::to_string(k)).c_str(), sets.three,
                       sets.five, {1, 2, 3});
    ASSERT_TRUE(AddToMapStore(store.get(), map, is_new, index, msg, env))
        << msg;
    ASSERT_EQ(k, index);
  }
  auto extra = MakeMap(env, "EXTRA", sets.three, sets.five, {1, 2, 3});
  EXPECT_FALSE(AddToMapStore(store.get(), extra, is_new, index, msg, env));
  EXPECT_EQ("Too many Mappings[AddToMapStore]", msg);
  EXPECT_EQ(0, index);
  EXPECT_NE(nullptr, extra);
  // A stored key is still found in a full store.
  auto known = MakeMap(env, "M2000", sets.three, sets.five, {1, 2, 3});
  // The key is looked up before the room is checked; M2000 was stored as number 2000 above.
  ASSERT_TRUE(AddToMapStore(store.get(), known, is_new, index, msg, env));
  EXPECT_EQ(2000, index);
  EXPECT_FALSE(is_new);
  EXPECT_TRUE(FreeMapStore(store, msg));
}

TEST(MapStoreTest, MapDescr) {
  // The two names differ only in case, which shows that the description uses SetName and not the
  // upper-case key.
  const TSetStoreRecxx from = Set("COM", 12);
  const TSetStoreRecxx to = Set("com", 10);
  TMapStoreRecxx map;
  map.MapName = "DAGG";
  map.FromSet = &from;
  map.ToSet = &to;
  EXPECT_EQ("Mapping DAGG from COM(12) to com(10)", MapDescr(&map));
  map.ToSet = nullptr;
  EXPECT_EQ("Mapping DAGG from COM(12) to ?", MapDescr(&map));
  EXPECT_EQ("", MapDescr(nullptr));
}

TEST(MapStoreTest, MappingBetweenStoredSets) {
  FakeEnv env;
  // The run's road: both sets in the set store, the mapping pointing at the
  // store's entries, which stay put while the store grows.
  std::unique_ptr<TSetStore> sets;
  std::unique_ptr<TMapStore> maps;
  std::string msg;
  ASSERT_TRUE(InitSetStore(sets, msg));
  ASSERT_TRUE(InitMapStore(maps, msg));
  // Entry 0 is unused, so these lists hold two and three names.
  StringVec old_names = {"", "AGR", "MFG"};
  StringVec new_names = {"", "Rice", "Wheat", "MFG"};
  std::int32_t old_index = 0;
  std::int32_t new_index = 0;
  bool is_new = false;
  // Both sets are called COM, but the size is part of the key, so COM(2) and COM(3) are separate
  // entries.
  ASSERT_TRUE(AddToSetStore(sets.get(), "COM", "", old_index, is_new,
                            &old_names, true, "CC", 2, msg, env));
  ASSERT_TRUE(AddToSetStore(sets.get(), "COM", "", new_index, is_new,
                            &new_names, false, "????", 3, msg, env));
  std::unique_ptr<TMapStoreRecxx> map;
  // Rice and Wheat go to AGR, and MFG goes to MFG.
  IntVec mapping = Mapping({1, 1, 2});
  ASSERT_TRUE(CreateMap(map, "MAPCOM", sets->Sets[new_index].get(), "", mapping,
                        sets->Sets[old_index].get(), msg, env));
  std::int32_t map_index = 0;
  ASSERT_TRUE(AddToMapStore(maps.get(), map, is_new, map_index, msg, env));
  // Adds a hundred more entries after the mapping took its pointers; reading through them below
  // shows that they still hold.
  for (int k = 0; k < 100; ++k) {
    std::int32_t index = 0;
    ASSERT_TRUE(AddToSetStore(sets.get(), "X" + std::to_string(k), "", index,
                              is_new, nullptr, false, "H", 1, msg, env));
  }
  const TMapStoreRecxx& stored = *maps->Maps[map_index];
  EXPECT_EQ("Mapping MAPCOM from COM(3) to COM(2)", MapDescr(&stored));
  EXPECT_EQ("MAPCOM/COM(3)COM(2)", stored.MapKey);
  ASSERT_TRUE(stored.FromSet->Elements);
  EXPECT_EQ(new_names, *stored.FromSet->Elements);
  // Mappings are freed first because their records point into the set store.
  EXPECT_TRUE(FreeMapStore(maps, msg));
  EXPECT_TRUE(FreeSetStore(sets, msg));
}

}  // namespace
}  // namespace scindor
