/*
 * Pins down the exact results and message texts of the header helpers, and of the routines that
 * build, check and free a file's headers in memory. Many tests walk a table with the wanted result
 * and message beside each input, and msg often starts as "stale" so that a success which fails to
 * clear it is caught. StringHeader, FileOf and Names build the headers and files that the later
 * tests need, or read them back. Headers travel in unique_ptr, so several tests also check who
 * owns one after success and after failure.
 */
#include "harfile/harfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "env/msg.h"

namespace scindor {
namespace {

// Shifts the seven values to indexes 1 to 7 and leaves index 0 at zero. Dimension 1 sits in slot 7
// and dimension 2 in slot 6, so {1, 1, 1, 1, 1, 4, 3} means a 3*4 array.
SlotInts Slots(std::array<std::int32_t, 7> s) {
  SlotInts r{};
  for (int i = 1; i <= 7; ++i) r[i] = s[i - 1];
  return r;
}

struct NDimCase {
  std::array<std::int32_t, 7> slots;  // slot 1 .. slot 7
  std::int32_t want;
  std::string want_msg;
};

TEST(FindNDimTest, CountsToLastDimensionNotOne) {
  // The first slot from 1 upwards that is not 1 decides, and slot i gives 8 - i dimensions. In the
  // third row slot 4 holds 0, which also counts as not 1, so the answer is 8 - 4 = 4. All ones
  // still give 1, not 0.
  const NDimCase cases[] = {
      {{1, 1, 1, 1, 1, 3, 5}, 2, ""},
      {{1, 1, 1, 1, 1, 1, 1}, 1, ""},
      {{1, 1, 1, 0, 1, 1, 1}, 4, ""},
      {{2, 1, 1, 1, 1, 1, 1}, 7, ""},
      {{1, 1, -3, 4, 1, 1, 1}, 0, "Dimension < 0 [FindNDim]"},
      // The count is decided at slot 6; the later negative is not seen.
      {{1, 1, 1, 1, 1, 3, -1}, 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // No row wants -1, so a success that leaves n unset is noticed. After a failure n is not
    // compared.
    std::int32_t n = -1;
    std::string msg = "stale";
    const bool ok = FindNDim(Slots(c.slots), n, msg);
    EXPECT_EQ(c.want_msg.empty(), ok);
    EXPECT_EQ(c.want_msg, msg);
    if (ok) {
      EXPECT_EQ(c.want, n);
    }
  }
}

TEST(DimDescriptionTest, SetNamesOrSizesFromSlotSeven) {
  const SlotInts dims = Slots({1, 1, 1, 1, 1, 4, 3});
  SlotNames names;
  names[7] = "REG";
  // Slot 7 has a name and slot 6 has none, so the text mixes the name REG with the size 4. The
  // last argument, when true, shows sizes even where a name exists.
  EXPECT_EQ("REG*4", DimDescription(dims, names, 2, false));
  EXPECT_EQ("3*4", DimDescription(dims, names, 2, true));
  // Zero dimensions still give a text, "1", not an empty one.
  EXPECT_EQ("1", DimDescription(dims, names, 0, false));
  EXPECT_EQ("REG", DimDescription(dims, names, 1, false));
  // More dimensions than slots (V3 details) show the seven slots.
  EXPECT_EQ("3*4*1*1*1*1*1", DimDescription(dims, names, 9, true));
}

TEST(DimProductTest, MultipliesSlotsInSixtyFourBits) {
  EXPECT_EQ(12, DimProduct(Slots({1, 1, 1, 1, 1, 4, 3})));
  // The product is 10000000000, beyond the 32-bit maximum of 2147483647. The wanted value needs
  // its 64-bit first factor too, or the test itself would overflow.
  EXPECT_EQ(std::int64_t{100000} * 100000,
            DimProduct(Slots({1, 1, 1, 1, 1, 100000, 100000})));
  // One empty dimension makes the whole product zero.
  EXPECT_EQ(0, DimProduct(Slots({1, 1, 0, 1, 1, 4, 3})));
}

TEST(CheckRangeTest, Messages) {
  std::string msg;
  // Both bounds are inclusive, so 15 passes against a maximum of 15 and 16 is the first value
  // refused. These messages carry no routine name in brackets.
  EXPECT_TRUE(CheckRange(15, 0, 15, "AcDim", msg));
  EXPECT_EQ("", msg);
  EXPECT_FALSE(CheckRange(16, 0, 15, "AcDim", msg));
  EXPECT_EQ("AcDim too large=16 but max is 15", msg);
  EXPECT_FALSE(CheckRange(-1, 0, 15, "AcDim", msg));
  EXPECT_EQ("AcDim too small=-1 but min is 0", msg);
}

struct NameCase {
  std::string in;
  std::string want_name;
  std::string want_msg;
};

TEST(CheckHeaderNameTest, NormalisesAndChecks) {
  // The name is rewritten even when the check fails: "A-B" comes back padded to four characters. A
  // name with nothing left after the blanks are removed comes back empty, not as four blanks.
  const NameCase cases[] = {
      {"ab c", "ABC ", ""},
      {"   ", "", "Header must not be blank or all spaces"},
      {"", "", "Header must not be blank or all spaces"},
      {"A-B", "A-B ", "Header must only contain letters A-Z or digits 0-9"},
      {"xxab", "XXAB",
       "Header names beginning with \"XX\" are reserved for Quorvex internal use"},
      {"@_1", "@_1 ", ""},
      {"abcdef", "ABCD", ""},
      {"a\tb", "AB  ", ""},  // a control character is dropped, not refused
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string name = c.in;
    std::string msg = "stale";
    EXPECT_EQ(c.want_msg.empty(), CheckHeaderName(name, msg));
    EXPECT_EQ(c.want_msg, msg);
    EXPECT_EQ(c.want_name, name);
  }
}

TEST(StringHelpersTest, FixedWidthRules) {
  EXPECT_EQ("ABC ", NormaliseHeaderName("a b c"));
  EXPECT_EQ("AB  ", NormaliseHeaderName("ab"));
  // Leading blanks are kept; the trimming is at the right end alone.
  EXPECT_EQ("  a", TrimRight("  a  "));
  EXPECT_EQ("Reg_1@x", FilterName("Re g-_1@x!  "));
  // PadChars fixes the width both ways: "ab" gains two blanks and "abcdef" loses its last two
  // characters.
  EXPECT_EQ("ab  ", PadChars("ab", 4));
  EXPECT_EQ("abcd", PadChars("abcdef", 4));
  // The control character between a and b turns into a blank here, whereas CheckHeaderName drops
  // one. The literal is split because "\x01b" in one piece would be read as a single hex escape
  // that swallows the b.
  EXPECT_EQ("a b", CleanLongName("\t a\x01"
                                 "b \r\n"));
  EXPECT_EQ("", CleanLongName("  \x7f "));
  const std::uint8_t bytes[] = {'x', 0, ' '};
  // A zero byte is kept as data, as is the trailing blank. The wanted string needs its explicit
  // length of 3, since without it the literal would end at the zero byte.
  EXPECT_EQ(std::string("x\0 ", 3), CopyChars(bytes, 3));
}

TEST(FixBadTest, NonFiniteBecomes424242) {
  const float bad_f[] = {std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN()};
  // v is a copy of the array element, so the fix is seen in v and the array stays as it was.
  for (float v : bad_f) {
    EXPECT_TRUE(FixBadSingle(v));
    EXPECT_EQ(424242.0f, v);
  }
  const float good_f[] = {0.0f, -0.0f, std::numeric_limits<float>::max(),
                          std::numeric_limits<float>::denorm_min(), -1.5f};
  for (float v : good_f) {
    const float before = v;
    EXPECT_FALSE(FixBadSingle(v));
    // Bits are compared because -0.0f == 0.0f is true, so an ordinary comparison would miss a lost
    // sign.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(before),
              std::bit_cast<std::uint32_t>(v));
  }
  double d = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(FixBadDouble(d));
  EXPECT_EQ(424242.0, d);
  d = std::numeric_limits<double>::max();
  EXPECT_FALSE(FixBadDouble(d));
}

TEST(TypePredicatesTest, Codes) {
  struct Row {
    const char* code;
    bool integer, chr, real, dbl, details, v3;
  };
  // Case matters: the two-letter lower-case codes are the V3 ones, where the first letter gives
  // the kind of value and a final e marks details. The upper-case "RE" counts as details as well,
  // while "DE" gets false from all six predicates.
  const Row rows[] = {
      {"1C", false, true, false, false, false, false},
      {"2I", true, false, false, false, false, false},
      {"2R", false, false, true, false, false, false},
      {"RL", false, false, true, false, false, false},
      {"RE", false, false, true, false, true, false},
      {"DE", false, false, false, false, false, false},
      {"rl", false, false, true, false, false, true},
      {"re", false, false, true, false, true, true},
      {"dl", false, false, false, true, false, true},
      {"de", false, false, false, true, true, true},
      {"il", true, false, false, false, false, true},
      {"ie", true, false, false, false, true, true},
      {"cl", false, true, false, false, false, true},
      {"ce", false, true, false, false, true, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(r.integer, IsIntegerType(r.code));
    EXPECT_EQ(r.chr, IsCharType(r.code));
    EXPECT_EQ(r.real, IsRealType(r.code));
    EXPECT_EQ(r.dbl, IsDoubleType(r.code));
    EXPECT_EQ(r.details, IsDetailsType(r.code));
    EXPECT_EQ(r.v3, IsV3Type(r.code));
  }
  // The typed null pointer selects the overloads that take a header instead of a code string. They
  // must answer false for it.
  const THeadRecz* none = nullptr;
  EXPECT_FALSE(Is1CHeader(none));
  EXPECT_FALSE(IsRealHeader(none));
  EXPECT_FALSE(IsDetailsType(none));
  THeadRecz h;
  h.HeadType = "RL";
  EXPECT_TRUE(IsRealHeader(&h));
  h.HeadType = "DE";
  EXPECT_FALSE(IsRealHeader(&h));
  // The test for reserved names folds case and skips blanks, so " x xa" counts. The two X must
  // come first, which is why "AXX " does not.
  h.Header = "xxcd";
  EXPECT_TRUE(IsReservedHeader(&h));
  EXPECT_TRUE(IsReservedHeader(" x xa"));
  EXPECT_FALSE(IsReservedHeader("AXX "));
}

// Builds a header with one string of length 12. Index 0 of the vector is unused, so two elements
// are needed for one string. EXPECT_TRUE is used because the ASSERT macros need a function that
// returns void.
std::unique_ptr<THeadRecz> StringHeader(const std::string& name) {
  std::unique_ptr<THeadRecz> h;
  PStrVec strings(std::in_place, 2);
  (*strings)[1] = "s";
  std::string msg;
  EXPECT_TRUE(Create1C(h, name, "long", strings, 1, 12, msg)) << msg;
  return h;
}

// Skips the unused element 0. Strings must be set and hold at least that element, or begin() + 1
// would be out of range.
std::vector<std::string> StringsOf(const THeadRecz& h) {
  return std::vector<std::string>(h.Strings->begin() + 1, h.Strings->end());
}

TEST(NewHarFileTest, HoldsStandardHeaders) {
  std::unique_ptr<THarFile> f;
  std::string msg = "stale";
  ASSERT_TRUE(NewHarFile(f, "P", "D", msg));
  EXPECT_EQ("", msg);
  // The four standard headers have pointers of their own and are not counted among the file's
  // headers.
  EXPECT_EQ(0, f->NumHeaders());
  EXPECT_FALSE(f->IsOldLahey);
  EXPECT_EQ("XXCD", f->CreationHeader->Header);
  EXPECT_EQ("Creation Date and Time", f->CreationHeader->LongName);
  EXPECT_EQ(std::vector<std::string>{"at D"}, StringsOf(*f->CreationHeader));
  EXPECT_EQ(70, f->CreationHeader->LenString);
  EXPECT_EQ("XXCR", f->ProgramHeader->Header);
  EXPECT_EQ((std::vector<std::string>{"P", "HARFILE 28/May/2015"}),
            StringsOf(*f->ProgramHeader));
  EXPECT_EQ("XXCP", f->CompilerHeader->Header);
  EXPECT_EQ(std::vector<std::string>{"GNUCPP"}, StringsOf(*f->CompilerHeader));
  // 6 is the length of "GNUCPP", while the creation header keeps a LenString of 70 although its
  // text is shorter.
  EXPECT_EQ(6, f->CompilerHeader->LenString);
  EXPECT_EQ("compiler used to make EXE which created this file",
            f->CompilerHeader->LongName);
  EXPECT_EQ("XXHS", f->HistoryHeader->Header);
  EXPECT_EQ("File History", f->HistoryHeader->LongName);
  EXPECT_EQ(0, f->HistoryHeader->NStrings);
  EXPECT_EQ(60, f->HistoryHeader->LenString);
  EXPECT_EQ("1C", f->HistoryHeader->HeadType);
  EXPECT_EQ("FULL", f->HistoryHeader->StorageMethod);
  EXPECT_EQ("0 length 60", f->HistoryHeader->DimText);
}

TEST(NewHarFileTest, MarkersFollowTheDefaultConvention) {
  std::unique_ptr<THarFile> f;
  std::string msg;
  ASSERT_TRUE(NewHarFile(f, "P", "D", msg));
  // States the rule where the test above states the value. If kDefaultFujitsu changes, this one
  // still holds and the other fails.
  EXPECT_EQ(!kDefaultFujitsu, f->IsOldLahey);
}

TEST(CompleteHarFileTest, AddsUnknownStandardHeaders) {
  THarFile f;
  std::string msg = "stale";
  ASSERT_TRUE(CompleteHarFile(&f, msg));
  EXPECT_EQ("", msg);
  EXPECT_EQ(std::vector<std::string>{"at unknown time"},
            StringsOf(*f.CreationHeader));
  EXPECT_EQ((std::vector<std::string>{"unknown", "unknown"}),
            StringsOf(*f.ProgramHeader));
  EXPECT_EQ(std::vector<std::string>{"unknown"}, StringsOf(*f.CompilerHeader));
  ASSERT_TRUE(f.HistoryHeader);
  // Present headers are kept.
  ASSERT_TRUE(SetCreationDateHeader(&f, "now", msg));
  // The second call finds a creation header already there and must not put "at unknown time" back
  // over it.
  ASSERT_TRUE(CompleteHarFile(&f, msg));
  EXPECT_EQ(std::vector<std::string>{"at now"}, StringsOf(*f.CreationHeader));
  EXPECT_FALSE(CompleteHarFile(nullptr, msg));
  EXPECT_EQ("Unexpected Nil Pointer [CompleteHarFile]", msg);
}

TEST(AddHeaderNilTest, AcceptsUpToTheLimit) {
  THarFile f;
  std::string msg;
  for (int i = 1; i <= kMaxHeaders; ++i) {
    // The same name is added each time, so AddHeaderNil does not refuse duplicates; CheckHarFile
    // reports those.
    auto h = StringHeader("H");
    ASSERT_TRUE(AddHeaderNil(&f, h, msg)) << i << msg;
    ASSERT_FALSE(h);
  }
  // The literal, not kMaxHeaders, makes a change of the limit show up here.
  EXPECT_EQ(10050, f.NumHeaders());
  auto extra = StringHeader("LAST");
  EXPECT_FALSE(AddHeaderNil(&f, extra, msg));
  EXPECT_EQ("Too many headers: max is 10050 [AddHeaderNil]", msg);
  ASSERT_TRUE(extra);  // stays with the caller
  EXPECT_EQ("LAST", extra->Header);
  EXPECT_EQ(10050, f.NumHeaders());
}

TEST(AddHeaderNilTest, CompletesTheHeaderAndChecksNil) {
  THarFile f;
  std::string msg;
  auto h = std::make_unique<THeadRecz>();
  h->Header = "ab";
  h->HeadType = "2I";
  h->Dim1 = 3;
  h->Dim2 = 4;
  ASSERT_TRUE(AddHeaderNil(&f, h, msg)) << msg;
  EXPECT_EQ("AB  ", f.At(1)->Header);
  EXPECT_EQ("3*4", f.At(1)->DimText);
  EXPECT_EQ("2I", f.At(1)->OrgHeadType);

  std::unique_ptr<THeadRecz> none;
  EXPECT_FALSE(AddHeaderNil(&f, none, msg));
  EXPECT_EQ("Unexpected Nil Pointer [AddHeaderNil]", msg);
  // A refused header stays with the caller and the count stays at 1. The message gains its
  // suffixes from the inner routine outwards.
  auto bad = std::make_unique<THeadRecz>();
  bad->HeadType = "ZZ";
  EXPECT_FALSE(AddHeaderNil(&f, bad, msg));
  EXPECT_EQ(
      "Unrecognized Header Type \"ZZ\" [CompleteHeaderRecord] [AddHeaderNil]",
      msg);
  EXPECT_TRUE(bad);
  EXPECT_EQ(1, f.NumHeaders());
}

// Needs every entry of Headers to be non-null, since each one is dereferenced.
std::vector<std::string> Names(const THarFile& f) {
  std::vector<std::string> r;
  for (const auto& h : f.Headers) r.push_back(h->Header);
  return r;
}

TEST(MoveReservedFirstTest, ReservedToFrontLastFirst) {
  struct Case {
    std::vector<std::string> in, want;
  };
  // Reserved headers that already lead the list keep their places. Each later one is put directly
  // after that leading group, ahead of those moved before it: A, XX1, B, XX2 becomes XX1, A, B,
  // XX2 and then XX2, XX1, A, B. Ordinary headers keep their order.
  const Case cases[] = {
      {{"A", "XX1", "B", "XX2"}, {"XX2", "XX1", "A", "B"}},
      {{"A", "XX1", "XX2"}, {"XX2", "XX1", "A"}},
      {{"XX1", "A", "XX2"}, {"XX1", "XX2", "A"}},
      {{"A", "B"}, {"A", "B"}},
      {{"XX1", "XX2"}, {"XX1", "XX2"}},
      {{"XX1"}, {"XX1"}},
      {{}, {}},
      // No case folding here: "xx" is an ordinary name.
      {{"A", "xx1", "XX2"}, {"XX2", "A", "xx1"}},
  };
  for (const auto& c : cases) {
    THarFile f;
    for (const auto& n : c.in) {
      auto h = std::make_unique<THeadRecz>();
      h->Header = n;
      f.Headers.push_back(std::move(h));
    }
    MoveReservedFirst(&f);
    EXPECT_EQ(c.want, Names(f));
  }
  // A null file must be accepted without effect.
  MoveReservedFirst(nullptr);
}

// Fills Headers directly, because AddHeaderNil would normalise the names before CheckHarFile could
// see them.
THarFile FileOf(const std::vector<std::string>& names) {
  THarFile f;
  for (const auto& n : names) {
    auto h = std::make_unique<THeadRecz>();
    h->Header = n;
    f.Headers.push_back(std::move(h));
  }
  return f;
}

TEST(CheckHarFileTest, IllegalAndDuplicateNames) {
  struct Case {
    std::vector<std::string> names;
    std::string want_msg;
    std::vector<std::string> want_names;
  };
  // An illegal name is left as it was in the file, although the message quotes its normalised
  // form: "a-b" stays while "A-B " is shown. In the six-name row A is at 2, 5 and 6 and B at 3 and
  // 4; the pair 2 and 5 wins because its first position is lowest.
  const Case cases[] = {
      {{"ab"}, "", {"AB  "}},
      {{"a b"}, "", {"AB  "}},
      {{"ok", "   "},
       "Header no 2, \"\" is illegal: \r\nHeader must not be blank or all spaces",
       {"OK  ", "   "}},
      {{"a-b"},
       "Header no 1, \"A-B \" is illegal: \r\nHeader must only contain letters A-Z or digits 0-9",
       {"a-b"}},
      {{"ab", "AB"},
       "Header \"AB  \" appears twice, at positions 1 and 2",
       {"AB  ", "AB  "}},
      // Lowest first position wins, then lowest second position.
      {{"C", "A", "B", "B", "A", "A"},
       "Header \"A   \" appears twice, at positions 2 and 5",
       {"C   ", "A   ", "B   ", "B   ", "A   ", "A   "}},
      // Reserved names are not checked but take part in the duplicate test.
      {{"XXAB", "xxab"},
       "Header \"XXAB\" appears twice, at positions 1 and 2",
       {"XXAB", "xxab"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want_msg);
    THarFile f = FileOf(c.names);
    std::string msg = "stale";
    // A bad name or a duplicate still returns true and is told through msg alone, so a caller must
    // look at both. The null file below gives false.
    EXPECT_TRUE(CheckHarFile(&f, msg));
    EXPECT_EQ(c.want_msg, msg);
    EXPECT_EQ(c.want_names, Names(f));
  }
  std::string msg;
  EXPECT_FALSE(CheckHarFile(nullptr, msg));
  EXPECT_EQ("Unexpected Nil Pointer [CheckHarFile]", msg);
}

TEST(Create1CTest, ReplacesAndTakesOwnership) {
  std::unique_ptr<THeadRecz> h = StringHeader("OLD");
  PStrVec strings(std::in_place, 3);
  (*strings)[1] = "x";
  (*strings)[2] = "y";
  std::string msg;
  ASSERT_TRUE(Create1C(h, "abcdef", std::string(80, 'L'), strings, 2, 5, msg));
  EXPECT_FALSE(strings);
  EXPECT_EQ("ABCD", h->Header);
  EXPECT_EQ(std::string(70, 'L'), h->LongName);
  EXPECT_EQ((std::vector<std::string>{"x", "y"}), StringsOf(*h));
  EXPECT_EQ("2 length 5", h->DimText);

  // Two strings need three elements, as index 0 is unused, and this vector has one. The header
  // that h held before the call is gone after the failure.
  PStrVec too_short(std::in_place, 1);
  EXPECT_FALSE(Create1C(h, "S", "", too_short, 2, 5, msg));
  EXPECT_EQ("String vector shorter than NStrings=2 [Create1C]", msg);
  EXPECT_FALSE(h);
}

TEST(FreeHeadTest, SharedElementVectorReleasedOnce) {
  auto h = std::make_unique<THeadRecz>();
  auto reg = std::make_shared<StringVec>(StringVec{"", "a", "b"});
  std::weak_ptr<StringVec> watch = reg;
  h->SetElements[7] = reg;
  h->SetElements[5] = reg;
  // Drops the test's own reference, so that slots 7 and 5 are the last holders and watch can show
  // when the vector is released.
  reg.reset();
  std::string msg = "stale";
  EXPECT_TRUE(FreeHead(h, msg));
  EXPECT_EQ("", msg);
  EXPECT_FALSE(h);
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(FreeHead(h, msg));  // already free

  std::unique_ptr<THarFile> f;
  ASSERT_TRUE(NewHarFile(f, "P", "D", msg));
  EXPECT_TRUE(FreeHarData(f, msg));
  EXPECT_FALSE(f);
}

}  // namespace
}  // namespace scindor
