/*
 * Checks the string and integer payload readers and writers on files held in memory. For a read
 * test, a builder lays out a file, a helper opens it and consumes the name record, and the reader
 * under test starts at the next record; its message, result and output are then compared. For a
 * write test, a header is written through a callback, the closed file is split into records and
 * the fields are compared at fixed byte offsets. Round trips join both halves, and there the
 * description record has to be skipped by hand before the payload reader is called.
 */
#include "harfile/strint.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "env/fake_env.h"
#include "harfile/testutil_har.h"
#include "lheyfile/lheyfile.h"
#include "newdim/memstat.h"

namespace scindor {
namespace {

// Opens the built file and consumes its first (header-name) record, so the
// payload records come next.
void OpenPastName(FakeEnv& env, const Bytes& bytes, LaheyFile& file,
                  bool& IsFujitsu) {
  // The ASSERT macros return from this helper but not from the test that called it, so after a
  // failure here the caller still runs on and may report follow-on errors. The first reported
  // failure is the one to read.
  env.SetFile("t.har", bytes);
  std::string msg;
  ASSERT_TRUE(OpenLaheyFile(file, "t.har", IsFujitsu, msg, env)) << msg;
  std::string name;
  bool found = false;
  ASSERT_TRUE(GetHead(file, IsFujitsu, name, found, msg)) << msg;
  ASSERT_TRUE(found);
}

// Returns prefix1 to prefixn in a vector counted from 0, so string i sits at index i - 1, whereas
// the lists under test keep it at entry i.
std::vector<std::string> Numbered(int n, const std::string& prefix) {
  std::vector<std::string> v;
  for (int i = 1; i <= n; ++i) v.push_back(prefix + std::to_string(i));
  return v;
}

// ---- Reading V1 string lists ------------------------------------------

struct StringsCase {
  std::string name;
  std::int32_t nstrings;
  std::int32_t len;
  // The sum may differ from nstrings, which is how lists with too few or too many strings are
  // made: {2, 2} holds 4 strings against 5 or 3 announced.
  std::vector<int> per_record;  // strings in each record, KREC counting down
  std::int32_t total_field;     // -1: nstrings
  std::int32_t nhere_delta;     // added to Nhere of the first record
  std::string want_msg;         // empty: success
};

// One field is off per failing row. TooFew reaches KREC 1 with 4 of 5 strings read. OtherTotal has
// the right strings but a TOTAL of 4. NhereWrong claims 4 strings, 48 bytes, where the record
// holds 36. MoreThanAnnounced would store a fourth string in a list of 3.
const StringsCase kStringsCases[] = {
    {"OneRecord", 3, 12, {3}, -1, 0, ""},
    {"ThreeRecords", 1000, 12, {400, 400, 200}, -1, 0, ""},
    {"Empty", 0, 12, {0}, -1, 0, ""},
    {"TooFew",
     5,
     12,
     {2, 2},
     -1,
     0,
     "Too few strings in 1C record [GetHarStrings]"},
    {"OtherTotal",
     3,
     12,
     {3},
     4,
     0,
     "Expected 3 strings in record, but found 4 [GetHarStrings]"},
    {"NhereWrong", 3, 12, {3}, -1, 1, "1C record wrong length [GetHarStrings]"},
    {"MoreThanAnnounced",
     3,
     12,
     {2, 2},
     -1,
     0,
     "Too many strings in 1C record: 4 but expected 3 [GetHarStrings]"},
};

// The bool chooses the record framing, so the seven rows give 14 tests.
class GetHarStringsTest
    : public testing::TestWithParam<std::tuple<StringsCase, bool>> {};

TEST_P(GetHarStringsTest, ReadsV1List) {
  const auto& [c, fj] = GetParam();
  FakeEnv env;
  HarBuilder b(fj);
  b.Name("ABCD");
  // The ten spare strings let a row put more strings on file than it announces. MoreThanAnnounced
  // takes 4 with nstrings 3, and without the spares the chunk iterators would run past the end.
  const auto all = Numbered(c.nstrings + 10, "E");
  int next = 0;
  // Starts at the number of records and drops by one per record, so three records carry 3, 2, 1
  // and the last one carries 1.
  int krec = static_cast<int>(c.per_record.size());
  for (std::size_t r = 0; r < c.per_record.size(); ++r) {
    std::vector<std::string> chunk(all.begin() + next,
                                   all.begin() + next + c.per_record[r]);
    next += c.per_record[r];
    Bytes el;
    for (const auto& s : chunk) PutPadded(el, s, c.len);
    Bytes fixed;
    PutI32(fixed, krec--);
    PutI32(fixed, c.total_field >= 0 ? c.total_field : c.nstrings);
    // Only the first record misstates its count; later ones give the true chunk size.
    PutI32(fixed, static_cast<std::int32_t>(chunk.size()) +
                      (r == 0 ? c.nhere_delta : 0));
    b.Data(fixed, el);
  }
  LaheyFile file;
  bool IsFujitsu = fj;
  OpenPastName(env, b.bytes(), file, IsFujitsu);
  PStrVec strings;
  std::string msg;
  const bool ok =
      GetHarStrings(file, strings, c.nstrings, c.len, false, IsFujitsu, msg);
  EXPECT_EQ(c.want_msg, msg);
  EXPECT_EQ(c.want_msg.empty(), ok);
  // A refused list must leave the vector nil, even when earlier records were read without trouble,
  // as in TooFew.
  if (!ok) {
    EXPECT_FALSE(strings.has_value());
    return;
  }
  ASSERT_TRUE(strings.has_value());
  // Entry 0 is a filler that keeps the strings at 1..nstrings, hence one entry more than the list
  // has. An empty list still yields a vector of size 1.
  ASSERT_EQ(static_cast<std::size_t>(c.nstrings) + 1, strings->size());
  for (int i = 1; i <= c.nstrings; ++i) EXPECT_EQ(all[i - 1], (*strings)[i]);
}

INSTANTIATE_TEST_SUITE_P(All, GetHarStringsTest,
                         testing::Combine(testing::ValuesIn(kStringsCases),
                                          testing::Bool()),
                         [](const auto& info) {
                           // GoogleTest needs unique test names made of plain name characters, so
                           // the framing is appended to the row name, as in OneRecordFujitsu.
                           return std::get<0>(info.param).name +
                                  (std::get<1>(info.param) ? "Fujitsu"
                                                           : "Lahey");
                         });

// Uses a LenString above 255, so the bytes consumed and the characters kept differ. A reader that
// moved on by 255 instead of 300 would start the second string 45 bytes early, in the blanks that
// pad the first.
TEST(GetHarStrings, StringsLoseTrailingBlanksAndControlsAndKeep255) {
  FakeEnv env;
  const std::string long_text(300, 'x');
  Bytes el;
  PutPadded(el, "ab \t\x01", 300);  // trailing blank, tab and control go
  PutPadded(el, long_text, 300);
  Bytes fixed;
  // KREC 1, TOTAL 2, Nhere 2: a single record holding the whole list.
  for (std::int32_t v : {1, 2, 2}) PutI32(fixed, v);
  LaheyFile file;
  bool fj = true;
  OpenPastName(env, HarBuilder(true).Name("ABCD").Data(fixed, el).bytes(), file,
               fj);
  PStrVec s;
  std::string msg;
  ASSERT_TRUE(GetHarStrings(file, s, 2, 300, false, fj, msg)) << msg;
  EXPECT_EQ("ab", (*s)[1]);
  EXPECT_EQ(std::string(255, 'x'), (*s)[2]);
}

// One field at a time: cut to 255 first, then trimmed; a field the record
// cannot hold whole is refused without consuming anything.
TEST(ReadHeldString, CutsTrimsAndRefusesAShortRecord) {
  Bytes rec;
  PutPadded(rec, "a b\t\x01", 8);  // inner blank kept
  // Position 255 is the blank after 254 x's. Cutting first leaves that blank at the end for the
  // trim to remove; trimming first would stop at the y's, and the later cut would leave the blank
  // in place.
  PutPadded(rec, std::string(254, 'x') + " " + "yyyy", 300);  // cut, then trim
  PutChars(rec, "\x7f ");  // 0x7F is kept, the blank is not
  PutChars(rec, "tail");
  ByteReader r(rec);
  std::string s;
  ASSERT_TRUE(ReadHeldString(r, 8, s));
  EXPECT_EQ("a b", s);
  ASSERT_TRUE(ReadHeldString(r, 300, s));
  EXPECT_EQ(std::string(254, 'x'), s);
  ASSERT_TRUE(ReadHeldString(r, 2, s));
  EXPECT_EQ("\x7f", s);
  // A known value makes it visible that the refused read leaves s alone.
  s = "kept";
  // Four bytes are left and five are asked for. The refusal must not consume them, since the last
  // read below still expects all of "tail".
  EXPECT_FALSE(ReadHeldString(r, 5, s));
  EXPECT_EQ("kept", s);
  EXPECT_EQ(4u, r.remaining());
  // A field of length 0 succeeds without consuming anything, yet it does replace s with an empty
  // string.
  ASSERT_TRUE(ReadHeldString(r, 0, s));
  EXPECT_EQ("", s);
  ASSERT_TRUE(ReadHeldString(r, 4, s));
  EXPECT_EQ("tail", s);
  EXPECT_EQ(0u, r.remaining());
}

// Tests both sides of the size limit: 8000 strings of 1000 bytes make exactly 8,000,000 and pass,
// while 8,000,001 strings of one byte are one too many.
TEST(GetHarStrings, ExactlyMaxHarBufIsReadOneMoreRefusedBeforeAllocating) {
  FakeEnv env;
  // 8,000,000 bytes of strings in two records of 4,000,000.
  const std::int32_t len = 1000;
  const std::int32_t n = 8000;
  HarBuilder b(true);
  b.Name("ABCD");
  for (int krec = 2; krec >= 1; --krec) {
    // Each record brings half of the strings, 4000 * 1000 bytes, so the limit is met by the list
    // as a whole and not by one record.
    Bytes el(static_cast<std::size_t>(n / 2) * len, 'q');
    Bytes fixed;
    for (std::int32_t v : {krec, n, n / 2}) PutI32(fixed, v);
    b.Data(fixed, el);
  }
  LaheyFile file;
  bool fj = true;
  OpenPastName(env, b.bytes(), file, fj);
  PStrVec s;
  std::string msg;
  ASSERT_TRUE(GetHarStrings(file, s, n, len, false, fj, msg)) << msg;
  EXPECT_EQ(std::string(255, 'q'), (*s)[n]);

  PStrVec t;
  // Counting guarded allocations around the call shows that the refusal comes before memory is
  // requested. The records are used up by now, so the size message also shows that nothing is read
  // first.
  const std::int64_t before = GuardedAllocCount();
  EXPECT_FALSE(GetHarStrings(file, t, 8000001, 1, false, fj, msg));
  EXPECT_EQ(
      "Cannot read 8000001 strings length 1 (total size 8000001) since buffer size MaxHarBuf is set to just 8000000 [GetHarStrings]",
      msg);
  EXPECT_EQ(before, GuardedAllocCount());
  EXPECT_FALSE(t.has_value());
}

// A length of 0 makes the byte total 0 however many strings are announced, so the size limit alone
// would let two billion entries through. The file ends after its name record, so these refusals
// cannot come from payload contents.
TEST(GetHarStrings, AbsurdCountsRefusedBeforeAllocating) {
  FakeEnv env;
  LaheyFile file;
  bool fj = true;
  OpenPastName(env, HarBuilder(true).Name("ABCD").bytes(), file, fj);
  struct Case {
    std::int32_t n, len;
    std::string want;
  };
  const Case cases[] = {
      {2000000000, 0,
       "Cannot read 2000000000 strings length 0 [GetHarStrings]"},
      {-1, 12, "Cannot read -1 strings length 12 [GetHarStrings]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    PStrVec s;
    std::string msg;
    const std::int64_t before = GuardedAllocCount();
    EXPECT_FALSE(GetHarStrings(file, s, c.n, c.len, false, fj, msg));
    EXPECT_EQ(c.want, msg);
    EXPECT_EQ(before, GuardedAllocCount());
  }
}

TEST(GetHarStrings, VectorMustBeNil) {
  FakeEnv env;
  LaheyFile file;
  bool fj = true;
  OpenPastName(
      env, HarBuilder(true).Name("ABCD").StringRecord(1, 1, {"A"}, 12).bytes(),
      file, fj);
  // The record on file is valid and matches the call, which leaves the non-nil vector as the one
  // cause of refusal.
  PStrVec s(std::vector<std::string>{"", "keep"});
  std::string msg;
  EXPECT_FALSE(GetHarStrings(file, s, 1, 12, false, fj, msg));
  EXPECT_EQ("Expected Nil Pointer [GetHarStrings]", msg);
  ASSERT_TRUE(s.has_value());  // the caller's vector is not ours to free
  EXPECT_EQ("keep", (*s)[1]);
}

// ---- Reading V3 string lists ------------------------------------------

TEST(GetHarStrings, V3ListAcrossRecords) {
  for (bool fj : {true, false}) {
    SCOPED_TRACE(fj);
    FakeEnv env;
    LaheyFile file;
    bool IsFujitsu = fj;
    OpenPastName(env,
                 HarBuilder(fj)
                     .Name("ABCD")
                     .V3Strings({{"ALPHA", "BETA"}, {"GAMMA"}}, 7)
                     .bytes(),
                 file, IsFujitsu);
    PStrVec s;
    std::string msg;
    // The 3 strings are spread over data records of 2 and 1, so the reader has to carry its
    // position from one record to the next.
    ASSERT_TRUE(GetHarStrings(file, s, 3, 7, true, IsFujitsu, msg)) << msg;
    EXPECT_EQ((std::vector<std::string>{"", "ALPHA", "BETA", "GAMMA"}), *s);
  }
}

// Two strings of 3 characters match the 6 held, so in the two count rows the announced count is
// the sole fault. The negative count is tested apart from the large one because -3 would pass a
// check made just against the upper bound.
TEST(GetHarStrings, V3DamagedRecordsRefused) {
  struct Case {
    std::string name;
    Bytes start;          // body of the start record after the 4 blanks
    std::int64_t nchars;  // announced characters
    std::int32_t held;    // characters really in the record
    std::string want;
  };
  const Case cases[] = {
      {"StartNot4", Bytes(8, 0), 6, 6,
       "Expected 4 bytes start of V3 1C data [GetHarStrings]"},
      {"CountBeyondRecord", Bytes(4, 0), 60, 6,
       "V3 1C data record holds 6 characters but announces 60 [GetHarStrings]"},
      {"NegativeCount", Bytes(4, 0), -3, 6,
       "V3 1C data record holds 6 characters but announces -3 [GetHarStrings]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnv env;
    Bytes dims;
    // The dimension record has to be present with its int64, int32, int64 layout, as the reader
    // steps over it, but its values are not used.
    PutI64(dims, 0);
    PutI32(dims, 1);
    PutI64(dims, 2);
    Bytes data;
    // KREC 1 marks this as the last data record; the count under test follows, then the unused
    // field.
    PutI64(data, 1);
    PutI64(data, c.nchars);
    PutI64(data, 0);
    data.insert(data.end(), static_cast<std::size_t>(c.held), 'A');
    LaheyFile file;
    bool fj = true;
    OpenPastName(env,
                 HarBuilder(true)
                     .Name("ABCD")
                     .Data({}, c.start)
                     .Data({}, dims)
                     .Data({}, data)
                     .bytes(),
                 file, fj);
    PStrVec s;
    std::string msg;
    EXPECT_FALSE(GetHarStrings(file, s, 2, 3, true, fj, msg));
    EXPECT_EQ(c.want, msg);
    EXPECT_FALSE(s.has_value());
  }
}

// ---- 1C headers --------------------------------------------------------

TEST(Get1CData, NotAStringHeader) {
  FakeEnv env;
  LaheyFile file;
  bool fj = true;
  OpenPastName(env, HarBuilder(true).Name("ABCD").bytes(), file, fj);
  THeadRecz h;
  // The file has no payload record, so the type message shows that HeadType is checked before
  // reading.
  h.HeadType = "2I";
  std::string msg;
  EXPECT_FALSE(Get1CData(file, h, fj, msg));
  EXPECT_EQ("Not a String Header [Get1CData]", msg);
}

// A 1C header ready for writing.
THeadRecz Make1C(std::vector<std::string> strings, std::int32_t len) {
  THeadRecz h;
  h.Header = "ABCD";
  h.LongName = "some strings";
  h.HeadType = "1C";
  h.StorageMethod = "FULL";
  // Counted before the filler is inserted below; the other way round NStrings would be one too
  // high.
  h.NStrings = static_cast<std::int32_t>(strings.size());
  h.LenString = len;
  // Entry 0 is the unused filler expected by the code that numbers strings from 1.
  strings.insert(strings.begin(), "");
  h.Strings = std::move(strings);
  return h;
}

// Writes one header with fn into a fresh file and returns its records.
template <class Fn>
std::vector<Bytes> WriteRecords(FakeEnv& env, bool fj, Fn fn,
                                std::string& msg) {
  LaheyFile file;
  EXPECT_TRUE(CreateLaheyFile(file, "o.har", fj, msg, env)) << msg;
  const bool ok = fn(file, fj, msg);
  // Closing reports into its own string so that msg still holds what fn left there for the caller
  // to compare.
  std::string close_msg;
  EXPECT_TRUE(CloseLaheyFile(file, close_msg)) << close_msg;
  std::vector<Bytes> recs;
  EXPECT_TRUE(SplitRecords(env.GetFile("o.har"), fj, recs));
  // After a failed write the caller gets no records, so its check on the record count fails before
  // it indexes into them.
  if (!ok) recs.clear();
  return recs;
}

// With LenString 5, "AB" is padded with three blanks, while "ABCDEFGH" and the 300 z's are cut to
// five characters.
TEST(Write1CData, OneRecordCutAndPaddedTo255ThenLenString) {
  FakeEnv env;
  THeadRecz h = Make1C({"AB", "ABCDEFGH", std::string(300, 'z')}, 5);
  std::string msg;
  auto recs = WriteRecords(
      env, true,
      [&](LaheyFile& f, bool fj, std::string& m) {
        return Write1CData(f, &h, fj, m);
      },
      msg);
  EXPECT_EQ("", msg);
  ASSERT_EQ(3u, recs.size());
  EXPECT_EQ(Bytes({'A', 'B', 'C', 'D'}), recs[0]);
  EXPECT_EQ(92u, recs[1].size());  // description: 2, NStrings, LenString
  EXPECT_EQ(3, PayloadI32(recs[1], 84));
  EXPECT_EQ(5, PayloadI32(recs[1], 88));
  const Bytes& r = recs[2];
  // 16 bytes are the 4-byte blank head and three int32 fields, and 15 are 3 strings of 5. Offsets
  // here count from the head, so KREC lies at 4 and not at 0.
  ASSERT_EQ(16u + 15u, r.size());
  EXPECT_EQ(1, PayloadI32(r, 4));   // KREC
  EXPECT_EQ(3, PayloadI32(r, 8));   // TOTAL
  EXPECT_EQ(3, PayloadI32(r, 12));  // Nhere
  EXPECT_EQ("AB   ABCDEzzzzz", std::string(r.begin() + 16, r.end()));
}

// An empty list still needs its payload record with KREC 1, because the reader expects a last
// record even when there are no strings.
TEST(Write1CData, EmptyListIsOneEmptyRecordAndReadsBack) {
  for (bool fj : {true, false}) {
    SCOPED_TRACE(fj);
    FakeEnv env;
    THeadRecz h = Make1C({}, 12);
    std::string msg;
    auto recs = WriteRecords(
        env, fj,
        [&](LaheyFile& f, bool isf, std::string& m) {
          return Write1CData(f, &h, isf, m);
        },
        msg);
    ASSERT_EQ(3u, recs.size());
    EXPECT_EQ(16u, recs[2].size());
    EXPECT_EQ(1, PayloadI32(recs[2], 4));
    EXPECT_EQ(0, PayloadI32(recs[2], 8));
    EXPECT_EQ(0, PayloadI32(recs[2], 12));

    LaheyFile file;
    bool IsFujitsu = fj;
    OpenPastName(env, env.GetFile("o.har"), file, IsFujitsu);
    RecParts parts;
    // OpenPastName consumes just the name record. Without this step GetHarStrings would take the
    // description record for string data.
    ASSERT_TRUE(GetRecBuf(file, 76, 4, IsFujitsu, parts, msg));  // description
    PStrVec s;
    ASSERT_TRUE(GetHarStrings(file, s, 0, 12, false, IsFujitsu, msg)) << msg;
    EXPECT_EQ(1u, s->size());
  }
}

TEST(Write1CData, Refusals) {
  FakeEnv env;
  THeadRecz bad_len = Make1C({"A"}, 0);
  // LenString is valid here, so the wrong type is the only ground for refusal.
  THeadRecz not_1c = Make1C({"A"}, 4);
  not_1c.HeadType = "2I";
  struct Case {
    const THeadRecz* h;
    std::string want;
  };
  const Case cases[] = {
      {nullptr, "Unexpected Nil Pointer [Write1CData]"},
      {&not_1c, "Not a String Header [Write1CData]"},
      {&bad_len, "LenString<=0 [Write1CData]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    LaheyFile file;
    std::string msg;
    ASSERT_TRUE(CreateLaheyFile(file, "o.har", true, msg, env));
    EXPECT_FALSE(Write1CData(file, c.h, true, msg));
    EXPECT_EQ(c.want, msg);
    ASSERT_TRUE(CloseLaheyFile(file, msg));
    EXPECT_TRUE(env.GetFile("o.har").empty());  // nothing written
  }
}

// ---- 2I headers --------------------------------------------------------

THeadRecz Make2I(std::int32_t dim1, std::int32_t dim2) {
  // IntMat stays nil: Get2IData allocates it itself, and the tests that write a matrix allocate
  // and fill it first.
  THeadRecz h;
  h.Header = "INTS";
  h.HeadType = "2I";
  h.StorageMethod = "FULL";
  h.Dim1 = dim1;
  h.Dim2 = dim2;
  return h;
}

TEST(Get2IData, BlocksFillColumnsRowsFastest) {
  for (bool fj : {true, false}) {
    SCOPED_TRACE(fj);
    FakeEnv env;
    // A 3 x 4 matrix in two blocks of two columns; value = 10 * row + col.
    LaheyFile file;
    bool IsFujitsu = fj;
    OpenPastName(env,
                 HarBuilder(fj)
                     .Name("INTS")
                     .IntBlock(2, 3, 4, 1, 3, 1, 2, {11, 21, 31, 12, 22, 32})
                     .IntBlock(1, 3, 4, 1, 3, 3, 4, {13, 23, 33, 14, 24, 34})
                     .bytes(),
                 file, IsFujitsu);
    THeadRecz h = Make2I(3, 4);
    std::string msg;
    ASSERT_TRUE(Get2IData(file, h, IsFujitsu, msg)) << msg;
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 4; ++c) {
        // At counts from 0, the values from 1. The value names its own row and column, so a
        // transposed fill would show at once: row 1, column 2 must hold 12, not 21.
        EXPECT_EQ(10 * (r + 1) + (c + 1), h.IntMat->At(r, c));
      }
    }
  }
}

TEST(Get2IData, DamagedBlocksRefused) {
  struct Case {
    std::string name;
    std::int32_t r0, r1, c0, c1;
    int nvalues;
    std::string want;
  };
  // WrongLength needs 3 values and has 2. The three range rows carry as many values as their block
  // covers, so the length agrees and the bounds check must refuse them. In BothReversed rows and
  // columns each span 1 - 3 + 1 = -1, whose product 1 equals the single value present; the spans
  // have to be checked separately.
  const Case cases[] = {
      {"WrongLength", 1, 3, 1, 1, 2, "2I record wrong length [Get2IData]"},
      {"RowsBeyond", 2, 4, 1, 1, 3,
       "2I block rows 2..4, columns 1..1 outside the 3*4 matrix [Get2IData]"},
      {"ColumnZero", 1, 3, 0, 0, 3,
       "2I block rows 1..3, columns 0..0 outside the 3*4 matrix [Get2IData]"},
      {"ColumnsBeyond", 1, 1, 4, 5, 2,
       "2I block rows 1..1, columns 4..5 outside the 3*4 matrix [Get2IData]"},
      // Two reversed ranges must not pass as a positive block.
      {"BothReversed", 3, 1, 3, 1, 1, "2I record wrong length [Get2IData]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnv env;
    LaheyFile file;
    bool fj = true;
    OpenPastName(env,
                 HarBuilder(true)
                     .Name("INTS")
                     .IntBlock(1, 3, 4, c.r0, c.r1, c.c0, c.c1,
                               std::vector<std::int32_t>(c.nvalues, 7))
                     .bytes(),
                 file, fj);
    THeadRecz h = Make2I(3, 4);
    std::string msg;
    EXPECT_FALSE(Get2IData(file, h, fj, msg));
    EXPECT_EQ(c.want, msg);
    // The matrix must be nil again after a bad block, so that a partly filled one does not reach
    // the caller.
    EXPECT_FALSE(h.IntMat.has_value());
  }
}

TEST(Get2IData, HugeSizesRefusedByMemoryProbeBeforeAllocating) {
  FakeEnv env;
  LaheyFile file;
  bool fj = true;
  OpenPastName(env, HarBuilder(true).Name("INTS").bytes(), file, fj);
  // 200000 * 100000 is 2 * 10^10 values, or 80 GB of int32, a count that does not fit in 32 bits.
  THeadRecz h = Make2I(200000, 100000);
  std::string msg;
  const std::int64_t before = GuardedAllocCount();
  EXPECT_FALSE(Get2IData(file, h, fj, msg));
  // A find result of 0 means the message begins with this text; what follows is left open. The two
  // sizes are filled up to seven dimensions with ones.
  EXPECT_EQ(
      0u,
      msg.find(
          "Not enough memory for Integer array size (200000*100000*1*1*1*1*1) "))
      << msg;
  EXPECT_EQ(before, GuardedAllocCount());
}

struct Write2ICase {
  std::int32_t dim1, dim2;
  std::vector<std::array<std::int32_t, 3>> want;  // KREC, ColFirst, ColLast
};

// A block takes 7000 / Dim1 whole columns, but at least one. With 3 rows that is 2333 columns, so
// 5000 columns split into 2333, 2333 and 334. With 8000 rows a lone column exceeds the target and
// still goes out whole. A matrix with no rows or no columns gives one record without values, with
// ColLast 0 when there are no columns.
TEST(Write2IData, ColumnsPerRecord) {
  const Write2ICase cases[] = {
      {3, 5000, {{3, 1, 2333}, {2, 2334, 4666}, {1, 4667, 5000}}},
      {8000, 2, {{2, 1, 1}, {1, 2, 2}}},
      {7000, 2, {{2, 1, 1}, {1, 2, 2}}},
      {2, 3, {{1, 1, 3}}},
      {4, 0, {{1, 1, 0}}},
      {0, 4, {{1, 1, 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.dim1) + "x" + std::to_string(c.dim2));
    FakeEnv env;
    THeadRecz h = Make2I(c.dim1, c.dim2);
    std::string msg;
    ASSERT_TRUE(AllocArr1(env, h.IntMat, c.dim1, c.dim2, msg));
    for (std::int32_t r = 0; r < c.dim1; ++r) {
      for (std::int32_t col = 0; col < c.dim2; ++col) {
        // Encodes both indices from 0; col stays below 100000, so the parts cannot mix, and the
        // largest row, 7999, still fits an int32.
        h.IntMat->At(r, col) = r * 100000 + col;
      }
    }
    auto recs = WriteRecords(
        env, true,
        [&](LaheyFile& f, bool fj, std::string& m) {
          return Write2IData(f, &h, fj, m);
        },
        msg);
    EXPECT_EQ("", msg);
    // The two extra records are the name and the description.
    ASSERT_EQ(2 + c.want.size(), recs.size());
    for (std::size_t k = 0; k < c.want.size(); ++k) {
      const Bytes& r = recs[2 + k];
      EXPECT_EQ(c.want[k][0], PayloadI32(r, 4));
      EXPECT_EQ(c.dim1, PayloadI32(r, 8));
      EXPECT_EQ(c.dim2, PayloadI32(r, 12));
      EXPECT_EQ(1, PayloadI32(r, 16));
      EXPECT_EQ(c.dim1, PayloadI32(r, 20));
      EXPECT_EQ(c.want[k][1], PayloadI32(r, 24));
      EXPECT_EQ(c.want[k][2], PayloadI32(r, 28));
      const std::int64_t ncols = std::max(0, c.want[k][2] - c.want[k][1] + 1);
      const std::int64_t nvals = c.dim1 > 0 ? c.dim1 * ncols : 0;
      // 32 bytes are the blank head and seven int32 fields, followed by 4 bytes per value.
      ASSERT_EQ(static_cast<std::size_t>(32 + 4 * nvals), r.size());
      // First value of the block: row 1 of its first column.
      if (nvals > 0) {
        // Row 0 contributes nothing to the value, so what remains is the column counted from 0,
        // which is ColFirst - 1. For the block starting at column 2334 this is 2333.
        EXPECT_EQ(c.want[k][1] - 1, PayloadI32(r, 32));
      }
      // The value after a whole column: row 1 of the next column.
      if (nvals > 0 && ncols > 1) {
        // One column is Dim1 values long, so skipping 4 * Dim1 bytes lands on the next column,
        // whose index from 0 equals ColFirst.
        EXPECT_EQ(c.want[k][1], PayloadI32(r, 32 + 4 * c.dim1));
      }
    }
  }
}

TEST(Write2IData, RoundTripBothConventions) {
  for (bool fj : {true, false}) {
    SCOPED_TRACE(fj);
    FakeEnv env;
    THeadRecz h = Make2I(2500, 7);  // two columns per record, four records
    std::string msg;
    ASSERT_TRUE(AllocArr1(env, h.IntMat, 2500, 7, msg));
    for (std::size_t i = 0; i < h.IntMat->data.size(); ++i) {
      // The multiplier and the prime modulus give 17500 different values, so any two swapped
      // entries would be noticed. The cast comes before the subtraction because i is unsigned and
      // the result may be negative.
      h.IntMat->data[i] = static_cast<std::int32_t>(i * 7919 % 100003) - 50000;
    }
    auto recs = WriteRecords(
        env, fj,
        [&](LaheyFile& f, bool isf, std::string& m) {
          return Write2IData(f, &h, isf, m);
        },
        msg);
    // Blocks of 2, 2, 2 and 1 columns, plus the name and description records.
    ASSERT_EQ(6u, recs.size());
    LaheyFile file;
    bool IsFujitsu = fj;
    OpenPastName(env, env.GetFile("o.har"), file, IsFujitsu);
    RecParts parts;
    ASSERT_TRUE(GetRecBuf(file, 76, 4, IsFujitsu, parts, msg));
    // The description record is skipped rather than parsed, so the sizes are set by hand and must
    // match the written header.
    THeadRecz back = Make2I(2500, 7);
    ASSERT_TRUE(Get2IData(file, back, IsFujitsu, msg)) << msg;
    EXPECT_EQ(h.IntMat->data, back.IntMat->data);
  }
}

TEST(Write2IData, Refusals) {
  FakeEnv env;
  // IntMat is nil as well, so the type message shows that the type is checked before the matrix is
  // used.
  THeadRecz not_2i = Make2I(1, 1);
  not_2i.HeadType = "1C";
  struct Case {
    const THeadRecz* h;
    std::string want;
  };
  const Case cases[] = {
      {nullptr, "Unexpected Nil Pointer [Write2IData]"},
      {&not_2i, "Not a 2I Header [Write2IData]"},
  };
  for (const Case& c : cases) {
    LaheyFile file;
    std::string msg;
    ASSERT_TRUE(CreateLaheyFile(file, "o.har", true, msg, env));
    EXPECT_FALSE(Write2IData(file, c.h, true, msg));
    EXPECT_EQ(c.want, msg);
  }
}

}  // namespace
}  // namespace scindor
