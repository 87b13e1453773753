/*
 * Builds the in-memory Header Array file and applies its rules for type codes, names and
 * dimensions. NewHarFile fills the date, program and compiler slots through Create1C, then lets
 * CompleteHarFile add what is still null. Create1C and AddHeaderNil both run CompleteHeaderRecord
 * on a header before handing it over or storing it. Ordinary headers go into the list, standard
 * ones into slots of their own, and CheckHarFile later checks the names in the list. Failures
 * travel as text in msg, to which the builders on the way up add their names through Fail.
 */
#include "harfile/harfile.h"

#include <algorithm>
#include <bit>
#include <map>
#include <utility>

#include "env/msg.h"
#include "harfile/discover.h"

namespace scindor {

namespace {

// The comparison is exact, case included, because "RE" and "re" are different type codes.
bool IsOneOf(std::string_view code,
             std::initializer_list<std::string_view> set) {
  for (std::string_view c : set) {
    if (code == c) return true;
  }
  return false;
}

bool IsNameChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
         (c >= 'a' && c <= 'z') || c == '@' || c == '_';
}

// Reserved in the sense of MoveReservedFirst: the stored name begins with
// "XX", without case folding.
bool StoredXX(const std::unique_ptr<THeadRecz>& h) {
  // A null list entry counts as not reserved, so MoveReservedFirst leaves it among the ordinary
  // headers.
  return h && h->Header.size() >= 2 && h->Header[0] == 'X' &&
         h->Header[1] == 'X';
}

}  // namespace

// Narrower than IsCharType, which also takes the V3 codes "cl" and "ce".
bool Is1CHeader(const THeadRecz* h) { return h && h->HeadType == "1C"; }
bool IsRealHeader(const THeadRecz* h) {
  return h && (h->HeadType == "RE" || h->HeadType == "RL");
}
bool IsIntegerType(std::string_view code) {
  return IsOneOf(code, {"2I", "il", "ie"});
}
bool IsCharType(std::string_view code) {
  return IsOneOf(code, {"1C", "cl", "ce"});
}
bool IsRealType(std::string_view code) {
  return IsOneOf(code, {"2R", "RL", "RE", "rl", "re"});
}
bool IsDoubleType(std::string_view code) { return IsOneOf(code, {"dl", "de"}); }
bool IsDetailsType(std::string_view code) {
  return IsOneOf(code, {"RE", "re", "de", "ie", "ce"});
}
bool IsV3Type(std::string_view code) {
  return IsOneOf(code, {"rl", "re", "dl", "de", "il", "ie", "cl", "ce"});
}
bool IsIntegerType(const THeadRecz* h) {
  return h && IsIntegerType(h->HeadType);
}
bool IsCharType(const THeadRecz* h) { return h && IsCharType(h->HeadType); }
bool IsRealType(const THeadRecz* h) { return h && IsRealType(h->HeadType); }
bool IsDoubleType(const THeadRecz* h) { return h && IsDoubleType(h->HeadType); }
bool IsDetailsType(const THeadRecz* h) {
  return h && IsDetailsType(h->HeadType);
}
bool IsV3Type(const THeadRecz* h) { return h && IsV3Type(h->HeadType); }

// Normalising first drops blanks and folds case, so " xxab" is reserved here although StoredXX
// would not take it.
bool IsReservedHeader(std::string_view name) {
  return NormaliseHeaderName(name).starts_with("XX");
}
bool IsReservedHeader(const THeadRecz* h) {
  return h && IsReservedHeader(h->Header);
}

bool IsStandardHeaderName(std::string_view name) {
  return IsOneOf(name, {"XXCD", "XXCR", "XXCP", "XXHS", "XXFF"});
}

// Walks from slot 1, the last file dimension, up to the first size that is not 1. Sizes 3 and 2
// stand in slots 7 and 6, so the walk stops at slot 6 and gives 8 - 6 = 2. If all sizes are 1 it
// ends at slot 7 with 1. A size of 0 also stops it, and slots above the stopping place are not
// examined.
bool FindNDim(const SlotInts& slots, std::int32_t& ndim, std::string& msg) {
  msg.clear();
  ndim = 1;
  for (int i = 1; i <= 7; ++i) {
    if (slots[i] < 0) {
      msg = "Dimension < 0";
      return Fail(msg, "FindNDim");
    }
    if (slots[i] != 1 || i == 7) {
      ndim = 8 - i;
      return true;
    }
  }
  return true;
}

std::int64_t DimProduct(const SlotInts& slots) {
  // Wrapping product: absurd sizes must not be undefined behaviour.
  std::uint64_t p = 1;
  // Each size is widened with its sign before it becomes unsigned, so a small negative product
  // still comes back right: -2 * 3 gives -6. A size of 0 makes the result 0.
  for (int i = 1; i <= 7; ++i)
    p *= static_cast<std::uint64_t>(static_cast<std::int64_t>(slots[i]));
  return static_cast<std::int64_t>(p);
}

// With count 2 the loop visits slots 7 and 6, which gives "REG*COM", or "3*4" for sizes only. A
// slot without a set name shows its size even when names are wanted, so the text can be mixed, as
// in "REG*4".
std::string DimDescription(const SlotInts& slots, const SlotNames& set_names,
                           std::int32_t count, bool sizes_only) {
  if (count <= 0) return "1";
  // Only seven slots exist; a header described with more dimensions (V3
  // set details) shows its first seven.
  const int last = count > 7 ? 1 : 8 - count;
  std::string text;
  for (int slot = 7; slot >= last; --slot) {
    if (slot != 7) text += '*';
    if (sizes_only || set_names[slot].empty()) {
      text += std::to_string(slots[slot]);
    } else {
      text += set_names[slot];
    }
  }
  return text;
}

bool CheckRange(std::int64_t value, std::int64_t min, std::int64_t max,
                std::string_view what, std::string& msg) {
  msg.clear();
  if (value < min) {
    msg = std::string(what) + " too small=" + std::to_string(value) +
          " but min is " + std::to_string(min);
    return false;
  }
  if (value > max) {
    msg = std::string(what) + " too large=" + std::to_string(value) +
          " but max is " + std::to_string(max);
    return false;
  }
  return true;
}

// Characters outside the range are dropped, not replaced, and do not count towards the four: "a
// bcde" gives "ABCD". An empty or blank name gives four blanks.
std::string NormaliseHeaderName(std::string_view name) {
  std::string r;
  for (char c : name) {
    if (c >= '!' && c <= '~') {
      r += UpCaseChar(c);
      if (r.size() == kHeaderNameLen) break;
    }
  }
  r.resize(kHeaderNameLen, ' ');
  return r;
}

// Only blanks are removed before the cut to four, so a control character uses up a place and is
// dropped afterwards: a, tab, b, c, d ends as "ABC ", where NormaliseHeaderName alone would give
// "ABCD".
bool CheckHeaderName(std::string& header, std::string& msg) {
  msg.clear();
  std::string stripped;
  for (char c : header) {
    if (c != ' ' && stripped.size() < kHeaderNameLen) stripped += c;
  }
  header = stripped;
  if (header.empty()) {
    msg = "Header must not be blank or all spaces";
    return false;
  }
  header = NormaliseHeaderName(header);
  for (char c : header) {
    // A blank is allowed because NormaliseHeaderName pads short names with it; lower case cannot
    // occur after that call.
    if (!(c == ' ' || (c >= '0' && c <= '9') || c == '@' ||
          (c >= 'A' && c <= 'Z') || c == '_')) {
      msg = "Header must only contain letters A-Z or digits 0-9";
      return false;
    }
  }
  if (header.starts_with("XX")) {
    msg =
        "Header names beginning with \"XX\" are reserved for Quorvex internal use";
    return false;
  }
  return true;
}

std::string TrimRight(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return std::string(s.substr(0, n));
}

// Characters that do not fit are left out and the rest closes up, with case kept: "Ab-c d" gives
// "Abcd".
std::string FilterName(std::string_view s) {
  std::string r;
  for (char c : TrimRight(s)) {
    if (IsNameChar(c)) r += c;
  }
  return r;
}

std::string PadChars(std::string_view s, std::size_t n) {
  std::string r(s.substr(0, std::min(s.size(), n)));
  r.resize(n, ' ');
  return r;
}

// Unprintable characters become blanks before the trim, so those at the ends vanish and those
// inside keep their place as a blank. The length is not cut to kLongNameLen here.
std::string CleanLongName(std::string_view s) {
  std::string r(s);
  for (char& c : r) {
    // Bytes above 127 fail this test whether char is signed or not.
    if (!(c >= ' ' && c <= '~')) c = ' ';
  }
  const std::size_t first = r.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  const std::size_t last = r.find_last_not_of(' ');
  return r.substr(first, last - first + 1);
}

// The file is built in a local pointer and handed over only when complete. On failure HarFile is
// set to null, so a file the caller held there before is freed as well.
bool NewHarFile(std::unique_ptr<THarFile>& HarFile, std::string_view ProgName,
                std::string_view DateTime, std::string& msg) {
  msg.clear();
  auto file = std::make_unique<THarFile>();
  file->IsOldLahey = !kDefaultFujitsu;
  // The order matters: with date and program already set, CompleteHarFile adds only the history
  // header and does not put its "unknown" texts in.
  if (!SetCreationDateHeader(file.get(), DateTime, msg) ||
      !SetCreatingProgHeader(file.get(), ProgName, msg) ||
      !CompleteHarFile(file.get(), msg)) {
    HarFile.reset();
    return Fail(msg, "NewHarFile");
  }
  HarFile = std::move(file);
  return true;
}

bool AddHeaderNil(THarFile* HarFile, std::unique_ptr<THeadRecz>& HeadRec,
                  std::string& msg) {
  msg.clear();
  if (IsNilError(HarFile, msg) || IsNilError(HeadRec, msg)) {
    return Fail(msg, "AddHeaderNil");
  }
  // Completion comes before the limit test, so a header refused for lack of room goes back to the
  // caller already completed.
  if (!CompleteHeaderRecord(HeadRec.get(), msg)) {
    return Fail(msg, "AddHeaderNil");
  }
  // Only the list counts towards the limit; the standard headers have their own slots.
  if (HarFile->NumHeaders() >= kMaxHeaders) {
    msg = "Too many headers: max is " + std::to_string(kMaxHeaders);
    return Fail(msg, "AddHeaderNil");
  }
  HarFile->Headers.push_back(std::move(HeadRec));
  HeadRec.reset();
  return true;
}

// An existing history is kept. A new one has no strings: Create1C accepts the null vector because
// the count is 0.
bool CreateHistoryHeader(THarFile* HarFile, std::string& msg) {
  msg.clear();
  if (IsNilError(HarFile, msg)) return Fail(msg, "CreateHistoryHeader");
  if (HarFile->HistoryHeader) return true;
  PStrVec none;
  if (!Create1C(HarFile->HistoryHeader, "XXHS", "File History", none, 0, 60,
                msg)) {
    return Fail(msg, "CreateHistoryHeader");
  }
  return true;
}

bool SetCreationDateHeader(THarFile* HarFile, std::string_view DateTime,
                           std::string& msg) {
  msg.clear();
  if (IsNilError(HarFile, msg)) return Fail(msg, "SetCreationDateHeader");
  // Entry 0 is unused, so one string needs a vector of two. Any creation header already there is
  // replaced.
  PStrVec strings(std::in_place, 2);
  (*strings)[1] = "at " + std::string(DateTime);
  if (!Create1C(HarFile->CreationHeader, "XXCD", "Creation Date and Time",
                strings, 1, 70, msg)) {
    return Fail(msg, "SetCreationDateHeader");
  }
  return true;
}

bool SetCreatingProgHeader(THarFile* HarFile, std::string_view ProgName,
                           std::string& msg) {
  msg.clear();
  if (IsNilError(HarFile, msg)) return Fail(msg, "SetCreatingProgHeader");
  // The name "unknown" also blanks out the module and compiler identification, so a file completed
  // without a known program does not claim to come from this one.
  const bool unknown = ProgName == "unknown";
  PStrVec prog(std::in_place, 3);
  (*prog)[1] = std::string(ProgName);
  (*prog)[2] = unknown ? std::string("unknown") : std::string(kHarfileId);
  PStrVec compiler(std::in_place, 2);
  (*compiler)[1] =
      unknown ? std::string("unknown") : std::string(kCompilerName);
  if (!Create1C(HarFile->ProgramHeader, "XXCR", "Creating Program", prog, 2, 70,
                msg) ||
      !Create1C(HarFile->CompilerHeader, "XXCP",
                "compiler used to make EXE which created this file", compiler,
                1, 6, msg)) {
    return Fail(msg, "SetCreatingProgHeader");
  }
  return true;
}

// Only fills gaps: a date or program header that was read or set earlier stays as it is.
bool CompleteHarFile(THarFile* HarFile, std::string& msg) {
  msg.clear();
  if (IsNilError(HarFile, msg)) return Fail(msg, "CompleteHarFile");
  if (!CreateHistoryHeader(HarFile, msg)) return Fail(msg, "CompleteHarFile");
  if (!HarFile->CreationHeader &&
      !SetCreationDateHeader(HarFile, "unknown time", msg)) {
    return Fail(msg, "CompleteHarFile");
  }
  if (!HarFile->ProgramHeader &&
      !SetCreatingProgHeader(HarFile, "unknown", msg)) {
    return Fail(msg, "CompleteHarFile");
  }
  return true;
}

// For A, XX1, B, XX2 the header at B = 4 is moved to the front, giving XX2, A, XX1, B; then XX1
// goes to position 2, giving XX2, XX1, A, B. Reserved headers that already lead the list are
// passed over by F and stay put.
void MoveReservedFirst(THarFile* HarFile) {
  if (!HarFile) return;
  auto& list = HarFile->Headers;
  const std::int32_t n = HarFile->NumHeaders();
  std::int32_t f = 1;
  std::int32_t b = n;
  if (b < 1) return;
  // Positions are 1-based as in the list; the header at B, when reserved,
  // is rotated to F and B is examined again, so reserved headers end in
  // the reverse of their former order.
  for (;;) {
    while (f < n && StoredXX(list[f - 1])) ++f;
    // Everything before F is reserved and everything after B is ordinary, so the work is done when
    // they meet.
    if (b <= f) return;
    if (StoredXX(list[b - 1])) {
      // A rotation shifts the headers between by one place and keeps their order, which a swap
      // would not.
      std::rotate(list.begin() + (f - 1), list.begin() + (b - 1),
                  list.begin() + b);
      continue;
    }
    --b;
    if (b == 0) return;
  }
}

// Finding a bad name still returns true, so callers must look at msg as well. The first pass puts
// names in normal form and stops at the first illegal one, leaving later names untouched; the
// second looks for duplicates.
bool CheckHarFile(THarFile* HarFile, std::string& msg) {
  msg.clear();
  if (IsNilError(HarFile, msg)) return Fail(msg, "CheckHarFile");
  const std::int32_t n = HarFile->NumHeaders();
  for (std::int32_t i = 1; i <= n; ++i) {
    THeadRecz* h = HarFile->At(i).get();
    if (!h) continue;
    std::string name = UpperCase(h->Header).substr(
        0, std::min(h->Header.size(), kHeaderNameLen));
    // CheckHeaderName would refuse these names. They are still compared in the search for
    // duplicates below.
    if (name.starts_with("XX")) continue;
    std::string reason;
    if (!CheckHeaderName(name, reason)) {
      msg = "Header no " + std::to_string(i) + ", \"" + name +
            "\" is illegal: " + std::string(kCrLf) + reason;
      return true;
    }
    h->Header = name;
  }
  // The first pair by lower first position, then lower second position:
  // the name whose first occurrence comes earliest, at its second occurrence.
  std::map<std::string, std::pair<std::int32_t, std::int32_t>> seen;
  // Records the first two positions of each name, with 0 for no second one; a third occurrence
  // changes nothing. Names A, B, B, A give A the pair 1, 4 and B the pair 2, 3, and A is reported
  // because its first position is lower.
  for (std::int32_t i = 1; i <= n; ++i) {
    const THeadRecz* h = HarFile->At(i).get();
    if (!h) continue;
    auto [it, inserted] =
        seen.try_emplace(NormaliseHeaderName(h->Header), i, 0);
    if (!inserted && it->second.second == 0) it->second.second = i;
  }
  const std::string* dup = nullptr;
  std::pair<std::int32_t, std::int32_t> at{0, 0};
  // The map runs in name order, not list order, so the lowest first position has to be searched
  // for.
  for (const auto& [name, pos] : seen) {
    if (pos.second != 0 && (!dup || pos.first < at.first)) {
      dup = &name;
      at = pos;
    }
  }
  if (dup) {
    msg = "Header \"" + *dup + "\" appears twice, at positions " +
          std::to_string(at.first) + " and " + std::to_string(at.second);
  }
  return true;
}

// Strings is taken and HeadRec freed before anything is checked, so after a failure both are null.
bool Create1C(std::unique_ptr<THeadRecz>& HeadRec, std::string_view Name,
              std::string_view LongName, PStrVec& Strings,
              std::int32_t NStrings, std::int32_t LenString, std::string& msg) {
  msg.clear();
  HeadRec.reset();
  PStrVec strings = std::move(Strings);
  // Moving out of an optional leaves it holding an emptied value; the reset makes it null for the
  // caller.
  Strings.reset();
  if (!strings && NStrings == 0) strings.emplace(1);
  // The negative test must come first: -1 cast to size_t plus 1 wraps to 0, which would pass the
  // size test. Two strings need a vector of at least three, as entry 0 is unused.
  if (NStrings < 0 || !strings ||
      strings->size() < static_cast<std::size_t>(NStrings) + 1) {
    msg = "String vector shorter than NStrings=" + std::to_string(NStrings);
    return Fail(msg, "Create1C");
  }
  auto h = std::make_unique<THeadRecz>();
  // The name is only cut, not passed to CheckHeaderName, which would refuse the "XX" names made
  // through here.
  h->Header =
      std::string(Name.substr(0, std::min(Name.size(), kHeaderNameLen)));
  h->LongName =
      std::string(LongName.substr(0, std::min(LongName.size(), kLongNameLen)));
  h->HeadType = "1C";
  h->StorageMethod = "FULL";
  h->NStrings = NStrings;
  h->LenString = LenString;
  h->Strings = std::move(strings);
  if (!CompleteHeaderRecord(h.get(), msg)) return Fail(msg, "Create1C");
  HeadRec = std::move(h);
  return true;
}

bool FreeHead(std::unique_ptr<THeadRecz>& HeadRec, std::string& msg) {
  msg.clear();
  // Element-name vectors shared by several slots are released once, with
  // their last owner.
  HeadRec.reset();
  return true;
}

// Destroying the file frees the listed headers and the standard ones, as it owns them all; a null
// file is accepted.
bool FreeHarData(std::unique_ptr<THarFile>& HarFile, std::string& msg) {
  msg.clear();
  HarFile.reset();
  return true;
}

}  // namespace scindor
