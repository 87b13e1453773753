/*
 * Checks how the set store takes in sets, keys them by upper-cased name plus size, and fills
 * itself from single headers or a whole file. Small builders make element lists, stores and
 * headers; the tests push case tables through the store calls and compare the return value, the
 * message and the outputs. Two outcomes need telling apart: illegal or repeated element names
 * return true with index 0 and a plain message, while a failure returns false with a message
 * ending in bracketed routine names. Stores are built inside the tests, often one per case, so set
 * numbers start again from 1.
 */
#include "setstore/setstore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "env/fake_env.h"
#include "harfile/harfile.h"
#include "setstore/baltree.h"

namespace scindor {
namespace {

// An element list as headers and callers hold it: entry 0 unused.
StringVec Names(std::initializer_list<const char*> names) {
  // The vector starts with one empty entry, so the first name lands at index 1 and size() - 1 is
  // the element count. Names({}) therefore has size 1 and stands for a list of zero elements.
  StringVec v(1);
  for (const char* n : names) v.emplace_back(n);
  return v;
}
// Serves names already held in a vector. Braced string literals still pick the overload above,
// because the vector form needs a user-defined conversion.
StringVec Names(const std::vector<std::string>& names) {
  StringVec v(1);
  v.insert(v.end(), names.begin(), names.end());
  return v;
}

// InitSetStore insists on an empty pointer, so the store starts out null here. The check is an
// EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
std::unique_ptr<TSetStore> NewStore() {
  std::unique_ptr<TSetStore> store;
  std::string msg;
  EXPECT_TRUE(InitSetStore(store, msg));
  return store;
}

// Adds a set that must be accepted and returns its number.
std::int32_t MustAdd(Env& env, TSetStore* store, const char* name,
                     std::int32_t n, const StringVec* elements = nullptr,
                     const char* description = "") {
  // With no element list the set is stored without names. When a list is given it must hold at
  // least n names after entry 0, or the add fails.
  std::int32_t index = 0;
  bool is_new = false;
  std::string msg;
  EXPECT_TRUE(AddToSetStore(store, name, description, index, is_new, elements,
                            false, "HEAD", n, msg, env))
      << msg;
  // The return value alone does not prove acceptance, since a set refused for its element names
  // also returns true. The empty message is what settles it.
  EXPECT_EQ("", msg);
  return index;
}

// A string header as the reader leaves it.
std::unique_ptr<THeadRecz> StringHeader(const char* header,
                                        const char* long_name,
                                        const StringVec& strings,
                                        std::int32_t len_string = 12) {
  auto h = std::make_unique<THeadRecz>();
  h->Header = header;
  h->LongName = long_name;
  h->HeadType = "1C";
  h->OrgHeadType = "1C";
  h->StorageMethod = "FULL";
  // Entry 0 is not a string, so it is left out of the count: Names of three strings has size 4 and
  // gives NStrings 3.
  h->NStrings = static_cast<std::int32_t>(strings.size()) - 1;
  h->LenString = len_string;
  h->Strings = strings;
  return h;
}

// Describes one dimension for RealHeader; its position in the list gives the dimension number,
// counted from 1.
struct DimSpec {
  const char* set_name;
  std::int32_t size;
  char status;                     // 'k', 'u' or 'e'
  // May stay unset for a 'k' dimension that repeats an earlier set name, because RealHeader then
  // takes over the earlier dimension's list.
  std::optional<StringVec> names;  // element names of a 'k' set
};

// A real header with set details: dimension i (1-based) in slot 8 - i.
// Dimensions naming the same 'k' set share one element vector, as read.
std::unique_ptr<THeadRecz> RealHeader(const char* header,
                                      const std::vector<DimSpec>& dims) {
  auto h = std::make_unique<THeadRecz>();
  h->Header = header;
  h->LongName = "values";
  h->HeadType = "RE";
  h->OrgHeadType = "RE";
  h->StorageMethod = "FULL";
  h->IsRealData = true;
  h->HasSetDetails = true;
  h->OrigNDim = static_cast<std::int32_t>(dims.size());
  TREDetails& d = h->REDetails;
  d.AcDim = h->OrigNDim;
  d.acdmkn = true;
  d.stknow = true;
  for (std::size_t k = 0; k < dims.size(); ++k) {
    const int i = static_cast<int>(k) + 1;
    // Two numberings meet here. RDelst, StName and elno go by dimension number, while Dims,
    // SetNames and SetElements go by slot, so dimension 1 fills StName[1] but SetNames[7].
    const int slot = DimSlot(i);
    const DimSpec& s = dims[k];
    h->Dims[slot] = s.size;
    d.RDelst[i] = s.status;
    d.StName[i] = s.set_name;
    d.elno[i] = s.size;
    h->SetNames[slot] = s.set_name;
    // Looks back at earlier dimensions only, so the first one to name a 'k' set supplies the list
    // and later ones copy the shared pointer. Names are compared exactly here, case included.
    for (int j = 1; j < i; ++j) {
      if (s.status == 'k' && d.RDelst[j] == 'k' && d.StName[j] == s.set_name) {
        h->SetElements[slot] = h->SetElements[DimSlot(j)];
      }
    }
    // Names given for a repeated 'k' set are ignored once a list has been shared. With neither a
    // shared list nor names of its own, the slot stays null.
    if (!h->SetElements[slot] && s.names) {
      h->SetElements[slot] = std::make_shared<StringVec>(*s.names);
    }
  }
  return h;
}

TEST(SetStoreTest, InitAndFree) {
  FakeEnv env;
  std::unique_ptr<TSetStore> store;
  // The old text shows that a successful call clears the message instead of leaving it untouched.
  std::string msg = "stale";
  ASSERT_TRUE(InitSetStore(store, msg));
  EXPECT_EQ("", msg);
  ASSERT_NE(nullptr, store);
  EXPECT_EQ(0, store->NumSets);
  MustAdd(env, store.get(), "COM", 2);

  TSetStore* before = store.get();
  // A second init must not replace a live store. The pointer and the set count are compared
  // afterwards to show that the set added above survives.
  EXPECT_FALSE(InitSetStore(store, msg));
  EXPECT_EQ("Expected Nil Pointer[InitSetStore]", msg);
  EXPECT_EQ(before, store.get());
  EXPECT_EQ(1, store->NumSets);

  EXPECT_TRUE(FreeSetStore(store, msg));
  EXPECT_EQ(nullptr, store);
  EXPECT_TRUE(FreeSetStore(store, msg));  // nil: nothing to do

  std::unique_ptr<TSetStoreRecxx> set;
  EXPECT_TRUE(FreeSetStoreRec(set, msg));
}

TEST(SetStoreTest, SetKeyOf) {
  struct Case {
    const char* name;
    std::int32_t n;
    const char* want;
  };
  // The key is the name in upper case followed by the size in parentheses, so it can differ from
  // the stored spelling. Size 0 is a valid input and gives "(0)".
  const Case cases[] = {
      {"COM", 10, "COM(10)"},
      {"com", 10, "COM(10)"},
      {"Reg_1@x", 0, "REG_1@X(0)"},
      {"z\xE9", 3, "Z\xE9(3)"},  // only a-z change
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, SetKeyOf(c.name, c.n));
  }
}

// Element lists that refuse the set: the result is true, Index 0, IsNew
// false, the reason in msg and nothing stored.
TEST(SetStoreTest, RefusedElementNames) {
  FakeEnv env;
  struct Case {
    StringVec elements;
    const char* want_msg;
  };
  // These messages carry no bracketed routine name, because a refused list is not reported as a
  // failure. Element numbers count from 1, as in the lists themselves.
  const Case cases[] = {
      {Names({"AGR", "AB-C"}), "Illegal character \"-\" in Element name"},
      {Names({"A B"}), "Illegal character \" \" in Element name"},
      {Names({"AGR", ""}), "Element name must not be blank"},
      {Names({"1ABC"}), "Element name must start with a letter A-Z"},
      {Names({"ABCDEFGHIJKLM"}),
       "Element name must be at most 12 characters long"},
      {Names({"Food", "FOOD"}), "Elements 1 and 2 are the same"},
      {Names({"A", "B", "C", "b"}), "Elements 2 and 4 are the same"},
      // The scan stops at the first repeat: a (3) before b (4).
      {Names({"A", "B", "a", "b"}), "Elements 1 and 3 are the same"},
      // The rule is checked over all names before repeats are looked for.
      {Names({"A", "a", "B-"}), "Illegal character \"-\" in Element name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want_msg);
    auto store = NewStore();
    // One set is stored beforehand, so the final count of 1 shows both that the refused set was
    // not added and that the existing one was kept.
    MustAdd(env, store.get(), "OTHER", 1);
    // The outputs start with values no refusal may leave behind, proving that the call resets
    // them.
    std::int32_t index = 99;
    bool is_new = true;
    std::string msg;
    // Entry 0 is not an element, so it is taken off the size. A larger n would run into the check
    // for a list shorter than the set instead of the name rules.
    const auto n = static_cast<std::int32_t>(c.elements.size()) - 1;
    EXPECT_TRUE(AddToSetStore(store.get(), "COM", "", index, is_new,
                              &c.elements, true, "CC", n, msg, env));
    EXPECT_EQ(c.want_msg, msg);
    EXPECT_EQ(0, index);
    EXPECT_FALSE(is_new);
    EXPECT_EQ(1, store->NumSets);
  }
}

TEST(SetStoreTest, NewSetIsStoredAsGiven) {
  FakeEnv env;
  auto store = NewStore();
  StringVec elements = Names({"a_b@1", "Food", "zZ9"});
  std::int32_t index = 0;
  bool is_new = false;
  std::string msg = "stale";
  // Several inputs are changed on the way in: white space around the description goes and header
  // name "ABCDE" is cut to four characters. The set name keeps its case, and only the key and
  // ElementsUC are upper-cased.
  ASSERT_TRUE(AddToSetStore(store.get(), "Com", "\t Commodities here \r\n",
                            index, is_new, &elements, true, "ABCDE", 3, msg,
                            env));
  EXPECT_EQ("", msg);
  EXPECT_EQ(1, index);
  EXPECT_TRUE(is_new);
  ASSERT_EQ(1, store->NumSets);
  // The store holds its own copy.
  elements[1] = "changed";

  // Sets is used with the returned number directly, so the first set sits at index 1.
  const TSetStoreRecxx& s = *store->Sets[1];
  EXPECT_EQ("Com", s.SetName);
  EXPECT_TRUE(s.FromStrings);
  EXPECT_EQ("ABCD", s.HeaderName);
  EXPECT_EQ(3, s.NumElements);
  ASSERT_TRUE(s.Elements);
  EXPECT_EQ(Names({"a_b@1", "Food", "zZ9"}), *s.Elements);
  ASSERT_TRUE(s.ElementsUC);
  EXPECT_EQ(Names({"A_B@1", "FOOD", "ZZ9"}), *s.ElementsUC);
  EXPECT_EQ("COM(3)", s.SetKey);
  // A plain add leaves the mapping and split fields at 0.
  EXPECT_EQ(0, s.ExpandMapIndex);
  EXPECT_EQ(0, s.OriginMapIndex);
  EXPECT_EQ(0, s.NumSplitElements);
  EXPECT_EQ(0, s.NumNewElements);
  EXPECT_EQ("Commodities here", s.Description);
}

// A set met with a stored set's key but other element names (ignoring
// case, in order) is another set that the headers over it could not tell
// from the stored one: refused, naming both headers and the set.
TEST(SetStoreTest, SameKeyWithOtherElementsIsRefused) {
  FakeEnv env;
  struct Case {
    std::string name;
    std::vector<std::string> elements;
    std::string known_header;  // where the stored set comes from
    std::string want;          // "" when the set is the stored one
  };
  const Case cases[] = {
      {"OtherName",
       {"a", "c"},
       "AAA ",
       "Set REG(2) of header BBB is not set REG(2) of header AAA: its element "
       "2 is \"c\", not \"b\"[AddToSetStore]"},
      {"OtherOrder",
       {"b", "a"},
       "AAA",
       "Set REG(2) of header BBB is not set REG(2) of header AAA: its element "
       "1 is \"b\", not \"a\"[AddToSetStore]"},
      {"MadeByTheRun",
       {"x", "b"},
       "????",
       "Set REG(2) of header BBB is not set REG(2) the split made: its "
       "element 1 is \"x\", not \"a\"[AddToSetStore]"},
      {"OtherCase", {"A", "B"}, "AAA", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = NewStore();
    const StringVec known = Names({"a", "b"});
    std::int32_t index = 0;
    bool is_new = false;
    std::string msg;
    ASSERT_TRUE(AddToSetStore(store.get(), "REG", "", index, is_new, &known,
                              false, c.known_header, 2, msg, env));
    const StringVec met = Names(c.elements);
    // An empty expected message doubles as the expected success. Unlike illegal element names, a
    // clash with a stored set makes the call return false.
    EXPECT_EQ(c.want.empty(),
              AddToSetStore(store.get(), "reg", "", index, is_new, &met, false,
                            "BBB ", 2, msg, env));
    EXPECT_EQ(c.want, msg);
    // On a refusal the index is 0, not the number of the stored set it clashed with.
    EXPECT_EQ(c.want.empty() ? 1 : 0, index);
    EXPECT_EQ(1, store->NumSets);
    // Without names of its own a set cannot be told apart: it is the
    // stored one.
    ASSERT_TRUE(AddToSetStore(store.get(), "REG", "", index, is_new, nullptr,
                              false, "CCC", 2, msg, env));
    EXPECT_EQ(1, index);
  }
}

TEST(SetStoreTest, SetWithoutElementNames) {
  FakeEnv env;
  auto store = NewStore();
  EXPECT_EQ(1, MustAdd(env, store.get(), "REG", 4));
  const TSetStoreRecxx& s = *store->Sets[1];
  EXPECT_FALSE(s.Elements);
  EXPECT_FALSE(s.ElementsUC);
  EXPECT_EQ("REG(4)", s.SetKey);
  // A set without names has nothing to search, so even its own set name gives 0, the same value as
  // for a name that is not found.
  EXPECT_EQ(0, ElementIndex("REG", &s));
}

TEST(SetStoreTest, SameKeyIsTheSameSet) {
  FakeEnv env;
  auto store = NewStore();
  const StringVec first = Names({"Agr", "Mfg", "Svc"});
  const StringVec other = Names({"AGR", "mfg", "Svc"});  // case aside
  // MustAdd passes an empty description here, which is what lets the next add supply "Goods".
  EXPECT_EQ(1, MustAdd(env, store.get(), "COM", 3, &first));

  std::int32_t index = 0;
  bool is_new = true;
  std::string msg;
  // The lists differ in case alone, so this counts as the stored set. Nothing but the description
  // may change: the spelling of the set and its elements stays, and HeaderName stays "HEAD"
  // although this call comes from "XX".
  ASSERT_TRUE(AddToSetStore(store.get(), "com", "Goods", index, is_new, &other,
                            false, "XX", 3, msg, env));
  EXPECT_EQ(1, index);
  EXPECT_FALSE(is_new);
  EXPECT_EQ(1, store->NumSets);
  const TSetStoreRecxx& s = *store->Sets[1];
  EXPECT_EQ("COM", s.SetName);
  EXPECT_EQ(first, *s.Elements);
  EXPECT_EQ("HEAD", s.HeaderName);
  // Only an empty description is filled in, trimmed; later ones are ignored.
  EXPECT_EQ("Goods", s.Description);
  ASSERT_TRUE(AddToSetStore(store.get(), "COM", "Other", index, is_new, nullptr,
                            false, "XX", 3, msg, env));
  EXPECT_EQ("Goods", s.Description);

  // Another size is another set.
  EXPECT_EQ(2, MustAdd(env, store.get(), "COM", 4));
  EXPECT_EQ("COM(4)", store->Sets[2]->SetKey);
  EXPECT_EQ(1, FindSetByKey(store.get(), "COM(3)"));
  EXPECT_EQ(2, FindSetByKey(store.get(), "COM(4)"));
  EXPECT_EQ(0, FindSetByKey(store.get(), "com(3)"));  // exact comparison
  EXPECT_EQ(0, FindSetByKey(nullptr, "COM(3)"));
}

TEST(SetStoreTest, StoreFailures) {
  FakeEnv env;
  struct Case {
    const char* what;
    bool nil_store;
    std::int32_t n;
    std::size_t elements_given;  // entries of the vector (0: none given)
    const char* want_msg;
  };
  const Case cases[] = {
      {"nil store", true, 1, 0, "Unexpected Nil Pointer[AddToSetStore]"},
      {"negative size", false, -1, 0, "Set size < 0[AddToSetStore]"},
      {"list shorter than size", false, 3, 3,
       "Element list shorter than set size[AddToSetStore]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = NewStore();
    // The number of entries includes the unused entry 0. Three entries hold two names, one short
    // of the set size 3, so the last case must fail.
    StringVec elements(c.elements_given, "A");
    std::int32_t index = 5;
    bool is_new = true;
    std::string msg;
    EXPECT_FALSE(AddToSetStore(
        c.nil_store ? nullptr : store.get(), "S", "", index, is_new,
        c.elements_given ? &elements : nullptr, false, "H", c.n, msg, env));
    EXPECT_EQ(c.want_msg, msg);
    EXPECT_EQ(0, index);
    EXPECT_FALSE(is_new);
    EXPECT_EQ(0, store->NumSets);
  }
}

TEST(SetStoreTest, TooManySets) {
  FakeEnv env;
  auto store = NewStore();
  for (int k = 1; k <= kMaxSets; ++k) {
    // Numbers are handed out without gaps, so the k-th set gets number k. The lookup further down
    // relies on this.
    ASSERT_EQ(k,
              MustAdd(env, store.get(), ("S" + std::to_string(k)).c_str(), 1));
  }
  std::int32_t index = 7;
  bool is_new = true;
  std::string msg;
  EXPECT_FALSE(AddToSetStore(store.get(), "NEW", "", index, is_new, nullptr,
                             false, "H", 1, msg, env));
  EXPECT_EQ("Too many sets[AddToSetStore]", msg);
  EXPECT_EQ(0, index);
  EXPECT_EQ(kMaxSets, store->NumSets);
  // A known set is still found in a full store.
  ASSERT_TRUE(AddToSetStore(store.get(), "s2000", "", index, is_new, nullptr,
                            false, "H", 1, msg, env));
  // "s2000" has the key S2000(1), stored as number 2000. Finding it in a full store requires the
  // key lookup to come before the capacity check.
  EXPECT_EQ(2000, index);
  EXPECT_FALSE(is_new);
}

TEST(SetStoreTest, EntriesNeverMove) {
  FakeEnv env;
  // Mappings keep pointers to entries while the store grows.
  auto store = NewStore();
  MustAdd(env, store.get(), "FIRST", 2);
  // The address is taken before the store grows and compared after 499 more adds. Sets holds smart
  // pointers, so the container may move its own entries as long as the records stay where they
  // are.
  const TSetStoreRecxx* first = store->Sets[1].get();
  for (int k = 2; k <= 500; ++k) {
    MustAdd(env, store.get(), ("S" + std::to_string(k)).c_str(), 1);
  }
  EXPECT_EQ(first, store->Sets[1].get());
  EXPECT_EQ("FIRST(2)", first->SetKey);
}

#ifdef SCINDOR_FAULT_INJECTION
TEST(SetStoreTest, OutOfMemoryStoresNothing) {
  struct Case {
    const char* what;
    bool fail_tree;
    std::int64_t fail_at;  // guarded allocation that fails
    const char* want_msg;
  };
  // The cases follow the order of work in an add: the repeat check builds its tree, then the
  // record copies the names, then it makes the upper-case copies. The copies share one allocation
  // counter, so 1 fails the first copy and 2 the second. The brackets in a message run from the
  // innermost routine outwards.
  const Case cases[] = {
      {"tree node", true, 1,
       "Tree insert error (probably ran out of memory)[RBStringInsert]"
       "[CheckDupeElms][AddToSetStore]"},
      {"element copy", false, 1,
       "Out of Memory [SafeGetMem2] [AllocPStrVec] [DupePStrVec]"
       "[CreateSetStoreRec][AddToSetStore]"},
      {"upper-case copy", false, 2,
       "Out of Memory [SafeGetMem2] [AllocPStrVec] [DupePStrVec]"
       "[AddElementsUC][CreateSetStoreRec][AddToSetStore]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = NewStore();
    const StringVec elements = Names({"A", "B"});
    // Tree nodes have a failure counter separate from the one for guarded allocations, so each
    // case arms just one of them.
    if (c.fail_tree) {
      baltree_internal::SetNodeAllocFailAt(c.fail_at);
    } else {
      SetAllocFailAt(c.fail_at);
    }
    std::int32_t index = 3;
    bool is_new = true;
    std::string msg;
    EXPECT_FALSE(AddToSetStore(store.get(), "S", "", index, is_new, &elements,
                               false, "H", 2, msg));
    // Both counters are set back to 0 before the results are checked, so that later cases and
    // tests do not inherit a forced failure.
    baltree_internal::SetNodeAllocFailAt(0);
    SetAllocFailAt(0);
    EXPECT_EQ(c.want_msg, msg);
    EXPECT_EQ(0, index);
    EXPECT_FALSE(is_new);
    EXPECT_EQ(0, store->NumSets);
  }
}
#endif

TEST(SetStoreTest, CreateSetStoreRec) {
  FakeEnv env;
  std::unique_ptr<TSetStoreRecxx> set;
  std::string msg;
  const StringVec elements = Names({"ab", "Cd"});
  // The key is stored as passed in and not derived from the name: "KEY(2)" stays although the name
  // differs. The 15-letter name is cut to 12 characters and the header name to 4.
  ASSERT_TRUE(CreateSetStoreRec(set, "ABCDEFGHIJKLMNO", " d ", "KEY(2)",
                                &elements, false, "HEADER", 2, msg, env));
  EXPECT_EQ("ABCDEFGHIJKL", set->SetName);
  EXPECT_EQ("HEAD", set->HeaderName);
  EXPECT_EQ("d", set->Description);
  EXPECT_EQ("KEY(2)", set->SetKey);
  EXPECT_EQ(Names({"AB", "CD"}), *set->ElementsUC);

  // A target that already holds a record is refused and left as it is, so a caller cannot lose a
  // record by reusing its pointer.
  const TSetStoreRecxx* before = set.get();
  EXPECT_FALSE(CreateSetStoreRec(set, "X", "", "X(0)", nullptr, false, "H", 0,
                                 msg, env));
  EXPECT_EQ("Expected Nil Pointer[CreateSetStoreRec]", msg);
  EXPECT_EQ(before, set.get());

  std::unique_ptr<TSetStoreRecxx> short_list;
  // The list has three entries, fewer than size 5 plus the unused entry 0 needs. The half-built
  // record is not handed out, and the target stays null.
  EXPECT_FALSE(CreateSetStoreRec(short_list, "X", "", "X(5)", &elements, false,
                                 "H", 5, msg, env));
  EXPECT_EQ("Source vector too short [DupePStrVec][CreateSetStoreRec]", msg);
  EXPECT_EQ(nullptr, short_list);
}

TEST(SetStoreTest, AddElementsUC) {
  FakeEnv env;
  std::string msg;
  EXPECT_FALSE(AddElementsUC(nullptr, msg, env));
  EXPECT_EQ("Unexpected Nil Pointer[AddElementsUC]", msg);

  TSetStoreRecxx set;
  set.NumElements = 2;
  // Leftover copies show that the call rebuilds ElementsUC from Elements: with no Elements it must
  // drop the old copies, not keep them.
  set.ElementsUC = Names({"OLD", "OLD"});
  ASSERT_TRUE(AddElementsUC(&set, msg, env));
  EXPECT_FALSE(set.ElementsUC);  // no Elements: no copies either

  // Only a-z change; other bytes stay as they are.
  set.Elements = Names({"x1", "Y_z\xE9"});
  ASSERT_TRUE(AddElementsUC(&set, msg, env));
  EXPECT_EQ(Names({"X1", "Y_Z\xE9"}), *set.ElementsUC);
  EXPECT_EQ(Names({"x1", "Y_z\xE9"}), *set.Elements);
}

TEST(SetStoreTest, CheckDupeElms) {
  struct Case {
    StringVec elements;
    std::int32_t n;
    bool want_found;
    std::int32_t want_first;
    std::int32_t want_second;
  };
  // The scan reports the first name that repeats an earlier one, ignoring case. In Food, Clothing,
  // FOOD, food that is entry 3 repeating entry 1; entry 4 is not reported. Without a repeat both
  // numbers are 0.
  const Case cases[] = {
      {Names({}), 0, false, 0, 0},
      {Names({"A", "B", "C"}), 3, false, 0, 0},
      {Names({"Food", "Clothing", "FOOD", "food"}), 4, true, 1, 3},
      {Names({"A", "B", "A"}), 2, false, 0, 0},  // only entries 1..N
      // An empty name counts as one blank.
      {Names({"", "X", " "}), 3, true, 1, 3},
      {Names({"", ""}), 2, true, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.elements));
    std::int32_t first = -1;
    std::int32_t second = -1;
    // Starting from the opposite of the expected answer shows that the call sets the flag in both
    // directions.
    bool found = !c.want_found;
    std::string msg = "stale";
    // The return value says that the check could run, not that the names differ. Repeats are
    // reported through found alone.
    ASSERT_TRUE(CheckDupeElms(c.elements, c.n, first, found, second, msg));
    EXPECT_EQ("", msg);
    EXPECT_EQ(c.want_found, found);
    EXPECT_EQ(c.want_first, first);
    EXPECT_EQ(c.want_second, second);
  }
}

TEST(SetStoreTest, ElementIndexAndSetDescr) {
  FakeEnv env;
  auto store = NewStore();
  const StringVec elements = Names({"Food", "Clothing"});
  MustAdd(env, store.get(), "reg", 2, &elements);
  MustAdd(env, store.get(), "NONAMES", 2);
  const TSetStoreRecxx* s = store->Sets[1].get();
  struct Case {
    const char* name;
    std::int32_t want;
  };
  // Case is ignored, but the whole name must match: a shortened name and one with a trailing blank
  // both give 0.
  const Case cases[] = {
      {"food", 1}, {"FOOD", 1}, {"Clothing", 2}, {"clothinG", 2},
      {"Foo", 0},  {"", 0},     {"Food ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, ElementIndex(c.name, s));
  }
  EXPECT_EQ(0, ElementIndex("food", store->Sets[2].get()));
  EXPECT_EQ(0, ElementIndex("food", nullptr));

  // The description uses the set name as stored, so it reads "reg(2)" where the key is "REG(2)".
  EXPECT_EQ("reg(2)", SetDescr(s));
  EXPECT_EQ("?", SetDescr(nullptr));
}

TEST(SetStoreTest, UniqueSetName) {
  FakeEnv env;
  struct Case {
    std::vector<std::pair<const char*, std::int32_t>> held;
    const char* base;
    std::int32_t n;
    const char* want;
  };
  // A counter from 1 upwards is appended until the resulting key is free. Results longer than 12
  // characters lose characters at the front, so the number at the end survives: ABCDEFGHIJKL plus
  // 1 has 13 characters and becomes BCDEFGHIJKL1.
  const Case cases[] = {
      {{}, "COM", 12, "COM"},
      {{{"COM", 12}}, "COM", 12, "COM1"},
      {{{"COM", 12}}, "com", 12, "com1"},  // keys ignore case
      {{{"COM", 12}, {"COM1", 12}, {"COM2", 12}}, "COM", 12, "COM3"},
      {{{"COM", 10}}, "COM", 12, "COM"},  // another size is no clash
      {{}, "LONGSETNAME12", 5, "ONGSETNAME12"},
      {{{"ONGSETNAME12", 5}}, "LONGSETNAME12", 5, "NGSETNAME121"},
      {{{"ABCDEFGHIJKL", 3}}, "ABCDEFGHIJKL", 3, "BCDEFGHIJKL1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto store = NewStore();
    for (const auto& [name, n] : c.held) MustAdd(env, store.get(), name, n);
    EXPECT_EQ(c.want, UniqueSetName(store.get(), c.base, c.n));
  }
}

TEST(SetStoreTest, UniqueSetNameCountsPastTen) {
  FakeEnv env;
  auto store = NewStore();
  MustAdd(env, store.get(), "ABCDEFGHIJK", 2);
  for (int k = 1; k <= 10; ++k) {
    // Builds the names the function itself would try. The base has 11 letters, so 1 to 9 fit in 12
    // characters, while 10 makes 13 and the leading A is dropped with substr(1).
    MustAdd(env, store.get(),
            ("ABCDEFGHIJK" + std::to_string(k)).substr(k >= 10 ? 1 : 0).c_str(),
            2);
  }
  // ABCDEFGHIJK1..9 and BCDEFGHIJK10 are held.
  EXPECT_EQ("BCDEFGHIJK11", UniqueSetName(store.get(), "ABCDEFGHIJK", 2));
}

TEST(SetStoreTest, ParseSetLongName) {
  struct Case {
    const char* long_name;
    std::int32_t n;
    const char* header;
    const char* want_name;
    const char* want_descr;
  };
  // Leading words "Set" are skipped in any case, even twice, and the next word becomes the name,
  // cut to 12 characters, with the rest as description. Where no name can be found, it is built
  // from size and header, as in Set5_CC. A long name starting with "mapping" gives an empty name,
  // which marks it as no set.
  const Case cases[] = {
      {"Set REG Regions of the model", 3, "REG", "REG", "Regions of the model"},
      {"Commodities", 10, "COM", "Commodities", "Commodities"},
      {"Mapping from COM to AGG", 10, "MAP", "", ""},
      {"MAPPING", 10, "MAP", "", ""},
      {"mapping: x", 10, "MAP", "", ""},
      {"", 5, "CC", "Set5_CC", ""},
      {"", 5, "CC  ", "Set5_CC", ""},  // padded header names lose the blanks
      {"SET", 5, "CC", "Set5_CC", ""},
      {"set Set COM  goods \t", 4, "C", "COM", "goods"},
      {"  (REG) regions", 3, "R", "REG", "regions"},
      {"VeryLongSetName123 stuff", 3, "V", "VeryLongSetN", "stuff"},
      {"SET -- ", 7, "ABCD", "Set7_ABCD", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.long_name);
    std::string name = "stale";
    std::string descr = "stale";
    // The description comes before the name in the argument list, the reverse of the table's
    // columns. Both are strings, so swapping them would still compile.
    ParseSetLongName(c.long_name, c.n, descr, name, c.header);
    EXPECT_EQ(c.want_name, name);
    EXPECT_EQ(c.want_descr, descr);
  }
}

TEST(StoreHeaderSetsTest, StringHeaders) {
  FakeEnv env;
  struct Case {
    const char* what;
    std::unique_ptr<THeadRecz> head;
    const char* want_key;  // empty: no set stored
    const char* want_descr;
  };
  // Cases are added one by one because they own their header through a unique_ptr, which cannot be
  // copied out of an initializer list.
  std::vector<Case> cases;
  cases.push_back(
      {"declares a set",
       StringHeader("CC", "Set COM commodities", Names({"Agr", "Mfg", "Svc"})),
       "COM(3)", "commodities"});
  // The declared string length decides, not the names themselves: "Agr" and "Mfg" would fit, but a
  // LenString of 13 rules the header out.
  cases.push_back(
      {"strings of 13 characters are no set",
       StringHeader("CC", "Set COM commodities", Names({"Agr", "Mfg"}), 13), "",
       ""});
  cases.push_back({"a mapping header",
                   StringHeader("MM", "Mapping COM to AGG", Names({"A", "B"})),
                   "", ""});
  cases.push_back(
      {"a repeated name refuses the set",
       StringHeader("CC", "Set COM commodities", Names({"Food", "FOOD"})), "",
       ""});
  cases.push_back({"an illegal name refuses the set",
                   StringHeader("CC", "Set COM commodities", Names({"AB-C"})),
                   "", ""});
  // The bare word SET leaves no name, so one is built from the five strings and header CC:
  // Set5_CC, with key SET5_CC(5).
  cases.push_back({"a long name of one word SET",
                   StringHeader("CC", "SET", Names({"A", "B", "C", "D", "E"})),
                   "SET5_CC(5)", ""});
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = NewStore();
    std::int32_t new_count = -1;
    std::string msg = "stale";
    ASSERT_TRUE(
        StoreHeaderSets(store.get(), c.head.get(), new_count, msg, env));
    // A refused element list is not passed on as an error here. The call succeeds with an empty
    // message, and the missing set is the only trace.
    EXPECT_EQ("", msg);
    if (*c.want_key == '\0') {
      EXPECT_EQ(0, store->NumSets);
      EXPECT_EQ(0, new_count);
      continue;
    }
    ASSERT_EQ(1, store->NumSets);
    EXPECT_EQ(1, new_count);
    const TSetStoreRecxx& s = *store->Sets[1];
    EXPECT_EQ(c.want_key, s.SetKey);
    EXPECT_EQ(c.want_descr, s.Description);
    EXPECT_TRUE(s.FromStrings);
    EXPECT_EQ("CC", s.HeaderName);
    ASSERT_TRUE(s.Elements);
    EXPECT_EQ(*c.head->Strings, *s.Elements);
    // A string header's set numbers are left alone.
    EXPECT_EQ(SlotInts{}, c.head->SetNums);
  }
}

TEST(StoreHeaderSetsTest, RealHeaderDimensions) {
  FakeEnv env;
  auto store = NewStore();
  // Takes number 1, so that set numbers and the count of new sets cannot be mistaken for each
  // other below.
  MustAdd(env, store.get(), "EARLIER", 1);
  // Dimension 1 REG (k), 2 an element (e), 3 REG again, 4 COM without
  // names (u), 5 no set name, 6 BAD whose names break the rule.
  auto head = RealHeader("H1", {{"REG", 2, 'k', Names({"North", "South"})},
                                {"AGR", 1, 'e', std::nullopt},
                                {"REG", 2, 'k', std::nullopt},
                                {"COM", 4, 'u', std::nullopt},
                                {"", 3, 'u', std::nullopt},
                                {"BAD", 1, 'k', Names({"X-1"})}});
  std::int32_t new_count = 0;
  std::string msg;
  ASSERT_TRUE(StoreHeaderSets(store.get(), head.get(), new_count, msg, env));
  EXPECT_EQ("", msg);
  // REG(2) and COM(4) are new. Dimension 3 finds the REG just stored, and dimensions 2, 5 and 6
  // give no set, so their numbers stay 0.
  EXPECT_EQ(2, new_count);
  ASSERT_EQ(3, store->NumSets);
  EXPECT_EQ("REG(2)", store->Sets[2]->SetKey);
  EXPECT_FALSE(store->Sets[2]->FromStrings);
  EXPECT_EQ("H1", store->Sets[2]->HeaderName);
  EXPECT_EQ(Names({"North", "South"}), *store->Sets[2]->Elements);
  EXPECT_EQ("COM(4)", store->Sets[3]->SetKey);
  EXPECT_FALSE(store->Sets[3]->Elements);
  // Slots 7..2 hold dimensions 1..6; slot 1 is beyond the header.
  const SlotInts want{0, 0, 0, 0, 3, 2, 0, 2};
  EXPECT_EQ(want, head->SetNums);

  // A second header over REG(2) and a new set finds REG by its key.
  auto second = RealHeader(
      "H2", {{"reg", 2, 'u', std::nullopt}, {"NEW", 3, 'u', std::nullopt}});
  ASSERT_TRUE(StoreHeaderSets(store.get(), second.get(), new_count, msg, env));
  // The count covers this call alone: "reg" matches the stored REG(2) and NEW is added as number
  // 4.
  EXPECT_EQ(1, new_count);
  EXPECT_EQ(2, second->SetNums[7]);
  EXPECT_EQ(4, second->SetNums[6]);
}

TEST(StoreHeaderSetsTest, SameNameInTwoDimensionsAddedOnce) {
  FakeEnv env;
  auto store = NewStore();
  auto head = RealHeader("H", {{"REG", 3, 'k', Names({"A", "B", "C"})},
                               {"REG", 3, 'k', std::nullopt}});
  std::int32_t new_count = 0;
  std::string msg;
  ASSERT_TRUE(StoreHeaderSets(store.get(), head.get(), new_count, msg, env));
  // The second dimension finds the set stored for the first, so it counts once while both slots
  // receive its number.
  EXPECT_EQ(1, new_count);
  EXPECT_EQ(1, store->NumSets);
  EXPECT_EQ(1, head->SetNums[7]);
  EXPECT_EQ(1, head->SetNums[6]);
}

TEST(StoreHeaderSetsTest, OtherHeadersAndFailures) {
  FakeEnv env;
  auto store = NewStore();
  std::int32_t new_count = 5;
  std::string msg;
  // A null header is nothing to do rather than an error, and the count is still reset from 5 to 0.
  ASSERT_TRUE(StoreHeaderSets(store.get(), nullptr, new_count, msg, env));
  EXPECT_EQ(0, new_count);

  // The long name reads like a set declaration, but the head type "2I" is neither a string nor a
  // real header, so it is not looked at.
  auto ints = std::make_unique<THeadRecz>();
  ints->Header = "INTS";
  ints->HeadType = "2I";
  ints->LongName = "Set COM";
  ASSERT_TRUE(StoreHeaderSets(store.get(), ints.get(), new_count, msg, env));
  // A real header without set details (read as RL) declares nothing.
  auto rl = RealHeader("RL", {{"REG", 2, 'u', std::nullopt}});
  rl->HasSetDetails = false;
  ASSERT_TRUE(StoreHeaderSets(store.get(), rl.get(), new_count, msg, env));
  EXPECT_EQ(0, store->NumSets);

  auto strings = StringHeader("CC", "Set COM", Names({"A"}));
  EXPECT_FALSE(StoreHeaderSets(nullptr, strings.get(), new_count, msg, env));
  EXPECT_EQ("Unexpected Nil Pointer[StoreHeaderSets]", msg);
}

TEST(StoreHARFileSetsTest, StringHeadersFirst) {
  FakeEnv env;
  THarFile file;
  // The real header over COM comes first in the file, and a listing
  // position is empty.
  file.Headers.push_back(
      RealHeader("H1", {{"COM", 3, 'k', Names({"agr", "mfg", "svc"})},
                        {"REG", 2, 'u', std::nullopt}}));
  file.Headers.push_back(nullptr);
  file.Headers.push_back(
      StringHeader("CC", "Set COM commodities", Names({"Agr", "Mfg", "Svc"})));
  file.Headers.push_back(
      StringHeader("RR", "Set REG regions", Names({"N", "S"})));
  auto store = NewStore();
  std::string msg;
  // String headers are handled before real ones, whatever their place in the file. COM therefore
  // comes from CC, with its description and spelling; taken in file order it would have come from
  // H1 without a description.
  ASSERT_TRUE(StoreHARFileSets(store.get(), &file, msg, env));
  EXPECT_EQ("", msg);
  ASSERT_EQ(2, store->NumSets);
  const TSetStoreRecxx& com = *store->Sets[1];
  EXPECT_EQ("COM(3)", com.SetKey);
  EXPECT_TRUE(com.FromStrings);
  EXPECT_EQ("CC", com.HeaderName);
  EXPECT_EQ("commodities", com.Description);
  EXPECT_EQ(Names({"Agr", "Mfg", "Svc"}), *com.Elements);
  EXPECT_EQ("REG(2)", store->Sets[2]->SetKey);
  // The real header still gets its numbers in the later pass, matching "agr" to "Agr" without
  // regard to case. Dimension 1 is in slot 7 and dimension 2 in slot 6.
  EXPECT_EQ(1, file.Headers[0]->SetNums[7]);
  EXPECT_EQ(2, file.Headers[0]->SetNums[6]);

  // The same file again adds nothing; the numbers stay.
  ASSERT_TRUE(StoreHARFileSets(store.get(), &file, msg, env));
  EXPECT_EQ(2, store->NumSets);
  EXPECT_EQ(1, file.Headers[0]->SetNums[7]);
}

TEST(StoreHARFileSetsTest, Failures) {
  FakeEnv env;
  auto store = NewStore();
  std::string msg;
  EXPECT_FALSE(StoreHARFileSets(store.get(), nullptr, msg, env));
  EXPECT_EQ("Unexpected Nil Pointer[StoreHARFileSets]", msg);

  for (int k = 1; k <= kMaxSets; ++k) {
    MustAdd(env, store.get(), ("S" + std::to_string(k)).c_str(), 1);
  }
  THarFile file;
  // S1 is already in the full store, so H1 goes through; NEW needs a free place and stops the run
  // at H2.
  file.Headers.push_back(RealHeader("H1", {{"S1", 1, 'u', std::nullopt}}));
  file.Headers.push_back(RealHeader("H2", {{"NEW", 2, 'u', std::nullopt}}));
  EXPECT_FALSE(StoreHARFileSets(store.get(), &file, msg, env));
  EXPECT_EQ("Too many sets[AddToSetStore][StoreHeaderSets][StoreHARFileSets]",
            msg);
  // Numbers given to headers before the failure are kept and not rolled back.
  EXPECT_EQ(1, file.Headers[0]->SetNums[7]);

  THarFile strings_file;
  strings_file.Headers.push_back(StringHeader("CC", "Set C", Names({"A"})));
  // The missing store is reported by StoreHeaderSets, as the first bracket shows, and the outer
  // routine adds its own name behind it.
  EXPECT_FALSE(StoreHARFileSets(nullptr, &strings_file, msg, env));
  EXPECT_EQ("Unexpected Nil Pointer[StoreHeaderSets][StoreHARFileSets]", msg);
}

}  // namespace
}  // namespace scindor
