/*
 * Keeps the numbered list of sets and fills it from the headers of a file. StoreHARFileSets passes
 * each header to StoreHeaderSets, which works out the declared sets and hands them to
 * AddToSetStore; that routine looks up the key, checks the element names and has CreateSetStoreRec
 * build the entry. Two kinds of negative answer must be kept apart: a failure returns false with a
 * chain of routine names in msg, while a refused set returns true with Index 0. Comparisons of
 * names run on upper-case copies, so ElementsUC has to be rebuilt whenever Elements changes.
 */
#include "setstore/setstore.h"

#include <algorithm>
#include <utility>

#include "env/msg.h"
#include "setstore/baltree.h"
#include "setstore/eltname.h"

namespace scindor {

namespace {

// Removes leading and trailing blanks and control characters (every byte up
// to and including the blank).
std::string TrimText(std::string_view s) {
  // The cast matters where char is signed: bytes from 128 up would be negative and would be
  // trimmed as if they were blanks.
  auto keep = [](char c) { return static_cast<unsigned char>(c) > ' '; };
  const auto first = std::find_if(s.begin(), s.end(), keep);
  // base() turns the reverse position into the one just past the last kept character.
  const auto last = std::find_if(s.rbegin(), s.rend(), keep).base();
  // With nothing to keep, first is the end and last is the beginning, so this also covers empty
  // text.
  if (first >= last) return std::string();
  return std::string(first, last);
}

// The result is a view into the caller's text and must not outlive it; shorter text comes back
// whole.
std::string_view FirstChars(std::string_view s, std::size_t n) {
  return s.substr(0, std::min(s.size(), n));
}

// A header's name without its blank padding.
std::string_view TrimRightBlanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The copy of a caller's element names into a new guarded vector: the
// DupePStrVec step of the entry builder, for element lists that a header
// holds in its own (non-guarded) vectors.  Same messages.
bool DupeElements(const StringVec& src, PStrVec& dest, std::int32_t n,
                  std::string& msg, Env& env) {
  msg.clear();
  if (dest) {
    msg = "Expected Nil Pointer";
    return Fail(msg, "DupePStrVec");
  }
  // The n + 1 counts the unused entry 0. The test for n < 0 must come first: -1 cast to size_t and
  // increased by 1 wraps to 0, and the length test would pass.
  if (n < 0 || src.size() < static_cast<std::size_t>(n) + 1) {
    msg = "Source vector too short";
    return Fail(msg, "DupePStrVec");
  }
  if (!AllocPStrVec(env, dest, n, msg)) return Fail(msg, "DupePStrVec");
  // Copies entries 0..n; anything beyond n in the source is left behind.
  std::copy(src.begin(), src.begin() + n + 1, dest->begin());
  return true;
}

// Entry i of names, or "" past its end.
std::string NameAt(const StringVec& names, std::int32_t i) {
  // A negative i becomes a huge size_t and also gives "". The mismatch message relies on this when
  // a list ends early.
  return static_cast<std::size_t>(i) < names.size() ? names[i] : "";
}

// Whether the names 1..n of elements are those of the upper-case names uc,
// ignoring case and in order; when not, differs is the first position where
// they differ.  A list shorter than n differs where it ends.
bool SameElements(const StringVec& uc, const StringVec& elements,
                  std::int32_t n, std::int32_t& differs) {
  // Only elements is raised to upper case here; uc must be so already. When all names agree,
  // differs is left untouched.
  for (std::int32_t i = 1; i <= n; ++i) {
    if (static_cast<std::size_t>(i) >= uc.size() ||
        static_cast<std::size_t>(i) >= elements.size() ||
        UpperCase(elements[i]) != uc[i]) {
      differs = i;
      return false;
    }
  }
  return true;
}

}  // namespace

bool InitSetStore(std::unique_ptr<TSetStore>& Store, std::string& msg) {
  msg.clear();
  if (Store) {
    msg = "Expected Nil Pointer";
    return FailNoBlank(msg, "InitSetStore");
  }
  Store = std::make_unique<TSetStore>();
  return true;
}

bool FreeSetStoreRec(std::unique_ptr<TSetStoreRecxx>& Set, std::string& msg) {
  msg.clear();
  Set.reset();
  return true;
}

bool FreeSetStore(std::unique_ptr<TSetStore>& Store, std::string& msg) {
  msg.clear();
  if (!Store) return true;
  for (std::int32_t k = 1; k <= Store->NumSets; ++k) {
    (void)FreeSetStoreRec(Store->Sets[k], msg);
  }
  Store.reset();
  return true;
}

bool AddElementsUC(TSetStoreRecxx* Set, std::string& msg, Env& env) {
  msg.clear();
  if (Set == nullptr) {
    msg = "Unexpected Nil Pointer";
    return FailNoBlank(msg, "AddElementsUC");
  }
  // Dropped first because the copy expects a nil destination, and so that a set without element
  // names ends up without upper-case copies too.
  Set->ElementsUC.reset();
  if (!Set->Elements) return true;
  if (!DupePStrVec(env, Set->Elements, Set->ElementsUC, msg,
                   Set->NumElements)) {
    return FailNoBlank(msg, "AddElementsUC");
  }
  StringVec& uc = *Set->ElementsUC;
  // Entry 0 is merely copied, as names start at 1.
  for (std::int32_t i = 1; i <= Set->NumElements; ++i) {
    uc[i] = UpperCase(uc[i]);
  }
  return true;
}

bool CreateSetStoreRec(std::unique_ptr<TSetStoreRecxx>& NewSet,
                       std::string_view Name, std::string_view Description,
                       std::string_view Key, const StringVec* Elements,
                       bool FromStrings, std::string_view HeaderName,
                       std::int32_t N, std::string& msg, Env& env) {
  msg.clear();
  if (NewSet) {
    msg = "Expected Nil Pointer";
    return FailNoBlank(msg, "CreateSetStoreRec");
  }
  // Built aside and handed over only when complete.
  auto set = std::make_unique<TSetStoreRecxx>();
  set->SetName = FirstChars(Name, kMaxSetNameLen);
  set->FromStrings = FromStrings;
  set->HeaderName = FirstChars(HeaderName, kHeaderNameLen);
  set->NumElements = N;
  set->Description = TrimText(Description);
  set->SetKey = Key;
  // Without a list both vectors stay nil, which marks a set known only by name and size. The
  // upper-case step reads set->Elements, so it has to follow the copy.
  if (Elements != nullptr) {
    if (!DupeElements(*Elements, set->Elements, N, msg, env) ||
        !AddElementsUC(set.get(), msg, env)) {
      return FailNoBlank(msg, "CreateSetStoreRec");
    }
  }
  NewSet = std::move(set);
  return true;
}

bool CheckDupeElms(const StringVec& Elements, std::int32_t N,
                   std::int32_t& FirstPos, bool& Found, std::int32_t& SecondPos,
                   std::string& msg) {
  msg.clear();
  FirstPos = 0;
  SecondPos = 0;
  Found = false;
  // An empty set has no repeats, which is a success with Found false.
  if (N <= 0) return true;
  TStrTree tree;
  InitStrTree(tree);
  std::int32_t count = 0;
  // The subtraction is done in signed 64-bit arithmetic so that an empty list gives -1 and the
  // loop does not run; unsigned, 0 - 1 would be huge.
  const std::int32_t last =
      std::min<std::int64_t>(N, static_cast<std::int64_t>(Elements.size()) - 1);
  for (std::int32_t i = 1; i <= last; ++i) {
    std::string key = UpperCase(Elements[i]);
    // An empty name is entered as one blank, as the tree keeps its empty key
    // for the head.
    if (key.empty()) key = " ";
    bool is_new = false;
    // Goes in as this position and, for a key already in the tree, comes back as the position
    // stored with it. For names 1..3 of "a", "b", "A", the third insert returns 1, giving FirstPos
    // 1 and SecondPos 3.
    std::int32_t value = i;
    if (!RBStringInsert(key, tree, is_new, count, value, msg)) {
      FreeStrTree(tree);
      return FailNoBlank(msg, "CheckDupeElms");
    }
    if (!is_new) {
      FirstPos = value;
      SecondPos = i;
      Found = true;
      // Leaves the loop, not the function, so that the tree is still freed below.
      break;
    }
  }
  FreeStrTree(tree);
  return true;
}

std::string SetKeyOf(std::string_view Name, std::int32_t N) {
  return UpperCase(Name) + "(" + std::to_string(N) + ")";
}

std::int32_t FindSetByKey(const TSetStore* Store, std::string_view Key) {
  if (Store == nullptr) return 0;
  for (std::int32_t k = 1; k <= Store->NumSets; ++k) {
    // An exact comparison: callers build Key with SetKeyOf, or in upper case themselves.
    if (Store->Sets[k] && Store->Sets[k]->SetKey == Key) return k;
  }
  return 0;
}

bool AddToSetStore(TSetStore* Store, std::string_view Name,
                   std::string_view Description, std::int32_t& Index,
                   bool& IsNew, const StringVec* Elements, bool FromStrings,
                   std::string_view HeaderName, std::int32_t N,
                   std::string& msg, Env& env) {
  msg.clear();
  // Cleared before any check so that a failure or a refusal never leaves an old number behind.
  IsNew = false;
  Index = 0;
  if (Store == nullptr) {
    msg = "Unexpected Nil Pointer";
    return FailNoBlank(msg, "AddToSetStore");
  }
  const std::string key = SetKeyOf(Name, N);
  // Looked up before the checks of room and names, so a known set is still found when the store is
  // full.
  Index = FindSetByKey(Store, key);
  if (Index > 0) {
    TSetStoreRecxx& known = *Store->Sets[Index];
    std::int32_t differs = 0;
    // The size is part of the key, so N holds for both lists. If either side has no names there is
    // nothing to compare, and a stored set without names does not take over the new ones.
    if (Elements != nullptr && known.ElementsUC &&
        !SameElements(*known.ElementsUC, *Elements, N, differs)) {
      const std::string known_at =
          known.HeaderName == "????"
              ? std::string("the split made")
              : "of header " + std::string(TrimRightBlanks(known.HeaderName));
      // With Rice, Wheat stored from header K and Rice, Maize met in header H, the text reads: Set
      // COM(2) of header H is not set COM(2) of header K: its element 2 is "Maize", not "Wheat".
      msg = "Set " + SetDescr(&known) + " of header " +
            std::string(TrimRightBlanks(HeaderName)) + " is not set " +
            SetDescr(&known) + " " + known_at + ": its element " +
            std::to_string(differs) + " is \"" + NameAt(*Elements, differs) +
            "\", not \"" + NameAt(*known.Elements, differs) + "\"";
      // Undoes the number that the lookup found, as a failure must report 0.
      Index = 0;
      return FailNoBlank(msg, "AddToSetStore");
    }
    if (known.Description.empty()) known.Description = TrimText(Description);
    return true;
  }
  if (Store->NumSets >= kMaxSets) {
    msg = "Too many sets";
    return FailNoBlank(msg, "AddToSetStore");
  }
  // Must precede the cast of N below, where -1 would wrap and pass the length test.
  if (N < 0) {
    msg = "Set size < 0";
    return FailNoBlank(msg, "AddToSetStore");
  }
  if (Elements != nullptr) {
    // Names are read at 1..N below; a shorter list would be read past its end.
    if (Elements->size() < static_cast<std::size_t>(N) + 1) {
      msg = "Element list shorter than set size";
      return FailNoBlank(msg, "AddToSetStore");
    }
    for (std::int32_t i = 1; i <= N; ++i) {
      // A name that breaks the rule refuses the set, which is not an error:
      // the reason stays in msg and Index is 0.
      if (!CheckElementName((*Elements)[i], msg)) return true;
    }
    std::int32_t first = 0;
    std::int32_t second = 0;
    bool found = false;
    if (!CheckDupeElms(*Elements, N, first, found, second, msg)) {
      return FailNoBlank(msg, "AddToSetStore");
    }
    // Refused like a name that breaks the rule: the result is true, and callers recognise the case
    // by Index 0.
    if (found) {
      msg = "Elements " + std::to_string(first) + " and " +
            std::to_string(second) + " are the same";
      return true;
    }
  }
  std::unique_ptr<TSetStoreRecxx> set;
  if (!CreateSetStoreRec(set, Name, Description, key, Elements, FromStrings,
                         HeaderName, N, msg, env)) {
    return FailNoBlank(msg, "AddToSetStore");
  }
  // From here on nothing can fail, so IsNew, the count and the slot change together.
  IsNew = true;
  ++Store->NumSets;
  // The count is raised first because slot 0 is unused: the first set goes into Sets[1].
  Store->Sets[Store->NumSets] = std::move(set);
  Index = Store->NumSets;
  return true;
}

std::int32_t ElementIndex(std::string_view Name, const TSetStoreRecxx* Set) {
  if (Set == nullptr || !Set->Elements || !Set->ElementsUC) return 0;
  const std::string uc = UpperCase(Name);
  const StringVec& names = *Set->ElementsUC;
  // Bounded by the vector as well as by NumElements, so a shorter vector is not read past its end.
  const std::int32_t last = std::min<std::int64_t>(
      Set->NumElements, static_cast<std::int64_t>(names.size()) - 1);
  for (std::int32_t i = 1; i <= last; ++i) {
    if (names[i] == uc) return i;
  }
  return 0;
}

std::string SetDescr(const TSetStoreRecxx* Set) {
  if (Set == nullptr) return "?";
  return Set->SetName + "(" + std::to_string(Set->NumElements) + ")";
}

std::string UniqueSetName(const TSetStore* Store, std::string_view Base,
                          std::int32_t N) {
  std::string candidate(Base);
  // Ends: the counter's digits always survive the cut, so every candidate
  // after the first is different, and the store holds at most 2000 keys.
  for (std::int64_t counter = 0;; ++counter) {
    // Round 0 tries Base as it is; later rounds start again from Base, so digits do not pile up.
    if (counter > 0) candidate = std::string(Base) + std::to_string(counter);
    if (candidate.size() > kMaxSetNameLen) {
      // Cuts from the front to keep the counter: ABCDEFGHIJKL with 1 becomes BCDEFGHIJKL1.
      candidate.erase(0, candidate.size() - kMaxSetNameLen);
    }
    // Only the pair of name and size must be free: with COM(3) stored, Base COM gives COM1 for
    // size 3 but COM for size 4.
    if (FindSetByKey(Store, SetKeyOf(candidate, N)) == 0) return candidate;
  }
}

void ParseSetLongName(std::string_view LongName, std::int32_t NStrings,
                      std::string& Description, std::string& Name,
                      std::string_view Header) {
  Description.clear();
  Name.clear();
  std::string_view text = LongName;
  std::string word;
  // Each round takes one word. For "Set REG Regions of the model" the first round drops Set, and
  // the second stops at REG with "Regions of the model" left in text.
  for (;;) {
    while (!text.empty() && !IsLegalNameChar(text.front())) {
      text.remove_prefix(1);
    }
    const std::size_t blank = text.find(' ');
    const bool had_blank = blank != std::string_view::npos;
    std::string_view raw = text;
    if (had_blank) {
      raw = text.substr(0, blank);
      text.remove_prefix(blank + 1);
    }
    word.clear();
    // Only a blank ends a word; other characters that are not legal in a name are dropped from
    // inside it.
    for (const char c : raw) {
      if (IsLegalNameChar(c)) word += c;
    }
    // Repeated leading words "Set" are all skipped. Each such round consumes a word and its blank,
    // so the loop ends.
    if (UpperCase(word) != "SET") break;
    if (!had_blank) {
      // "Set" was the last word: no name and no description.
      text = std::string_view();
      word.clear();
      break;
    }
  }
  // Name is left empty, which is how StoreHeaderSets recognises a mapping header.
  if (UpperCase(word) == "MAPPING") return;
  if (word.empty()) {
    word = "Set" + std::to_string(NStrings) + "_" +
           std::string(TrimRightBlanks(Header));
  }
  // This cut drops the end: 10000 strings under header ABCD give Set10000_ABCD, which becomes
  // Set10000_ABC.
  if (word.size() > kMaxSetNameLen) word.resize(kMaxSetNameLen);
  Name = word;
  Description = TrimText(text);
}

bool StoreHeaderSets(TSetStore* Store, THeadRecz* Head, std::int32_t& NewCount,
                     std::string& msg, Env& env) {
  msg.clear();
  NewCount = 0;
  if (Store == nullptr) {
    msg = "Unexpected Nil Pointer";
    return FailNoBlank(msg, "StoreHeaderSets");
  }
  if (Head == nullptr) return true;

  if (Head->HasSetDetails) {
    const TREDetails& det = Head->REDetails;
    // Gathered aside and copied to SetNums only at the end, so a failure midway leaves the
    // header's numbers as they were. Sets already added stay in the store.
    SlotInts nums{};
    const std::int32_t ndim = std::clamp<std::int32_t>(det.AcDim, 0, 7);
    for (std::int32_t i = 1; i <= ndim; ++i) {
      const int slot = DimSlot(i);
      const std::int32_t n = Head->Dims[slot];
      const std::string& name = Head->SetNames[slot];
      // Such a dimension keeps the number 0.
      if (n <= 0 || det.RDelst[i] == 'e' || name.empty()) continue;
      std::int32_t same = 0;
      // Looks for an earlier dimension over the same set, so that COM by COM adds the set once.
      // Dimensions marked 'e' are passed over because they were given no number.
      for (std::int32_t j = 1; j < i && same == 0; ++j) {
        if (det.RDelst[j] != 'e' && Head->SetNames[DimSlot(j)] == name) {
          same = j;
        }
      }
      if (same > 0) {
        // Also copies a 0 when the earlier dimension's set was refused.
        nums[slot] = nums[DimSlot(same)];
        continue;
      }
      std::int32_t index = 0;
      bool is_new = false;
      if (!AddToSetStore(Store, name, "", index, is_new,
                         Head->SetElements[slot].get(), false, Head->Header, n,
                         msg, env)) {
        return FailNoBlank(msg, "StoreHeaderSets");
      }
      if (is_new) ++NewCount;
      nums[slot] = index;
    }
    // A refused set leaves its reason in msg; on success callers see none.
    msg.clear();
    Head->SetNums = nums;
    return true;
  }

  // Strings longer than 12 characters cannot be element names, so such a header declares no set.
  if (Head->HeadType == "1C" && Head->LenString <= 12 && Head->NStrings >= 0) {
    std::string description;
    std::string name;
    ParseSetLongName(Head->LongName, Head->NStrings, description, name,
                     Head->Header);
    if (name.empty()) return true;  // a mapping header
    std::int32_t index = 0;
    bool is_new = false;
    if (!AddToSetStore(Store, name, description, index, is_new,
                       ElementsOf(Head->Strings), true, Head->Header,
                       Head->NStrings, msg, env)) {
      return FailNoBlank(msg, "StoreHeaderSets");
    }
    msg.clear();
    // A refused set comes back with is_new false and is not counted.
    if (is_new) ++NewCount;
  }
  return true;
}

bool StoreHARFileSets(TSetStore* Store, THarFile* HarFile, std::string& msg,
                      Env& env) {
  msg.clear();
  if (HarFile == nullptr) {
    msg = "Unexpected Nil Pointer";
    return FailNoBlank(msg, "StoreHARFileSets");
  }
  // String headers first, so that a set a string header declares enters the
  // store with its strings and description even when a real header over it
  // comes earlier in the file.
  for (const bool strings_pass : {true, false}) {
    // The order of the passes decides what is stored, because a set that is already known gains no
    // element names later, only a missing description.
    for (const std::unique_ptr<THeadRecz>& head : HarFile->Headers) {
      if (!head || (head->HeadType == "1C") != strings_pass) continue;
      std::int32_t new_count = 0;
      // The first failure ends the whole run through the file; sets from earlier headers stay
      // stored.
      if (!StoreHeaderSets(Store, head.get(), new_count, msg, env)) {
        return FailNoBlank(msg, "StoreHARFileSets");
      }
    }
  }
  return true;
}

}  // namespace scindor
