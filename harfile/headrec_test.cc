/*
 * Checks how header-name and description records are written and read back, in both marker
 * conventions, and how a V3 description maps to a type held in memory. Writing tests create a file
 * in a fake environment, close it and compare its bytes with ones worked out by hand. Reading
 * tests go the other way: a record is built from loose bytes, opened past its header name, and
 * handed to GetDesc. The boolean test parameter picks the convention, true for New Fujitsu and
 * false for Old Lahey. Failures are compared by their full message, so the order of the bracketed
 * suffixes counts too, innermost function first.
 */
#include "harfile/headrec.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "env/fake_env.h"
#include "harfile/harfile.h"
#include "lheyfile/testutil.h"

namespace scindor {
namespace {

// A description record's fixed part: type, storage method, long name.
Bytes DescFixed(std::string_view type, std::string_view method,
                std::string_view long_name) {
  // Gives 2 + 4 + 70 = 76 bytes, which is kDescFixedLen; the 4-byte blank head of the payload is
  // not among them.
  Bytes b;
  PutPadded(b, type, 2);
  PutPadded(b, method, 4);
  PutPadded(b, long_name, 70);
  return b;
}

Bytes Ints(const std::vector<std::int32_t>& v) {
  Bytes b;
  for (auto x : v) PutI32(b, x);
  return b;
}

// An in-memory file system with one record file open for reading.
struct FileFixture {
  // Opens the fixture and reads past its first header-name record.
  void Open(const Bytes& bytes, bool fuji) {
    env_.SetFile("in.har", bytes);
    bool got_fuji = false;
    std::string msg;
    // The convention is found from the bytes themselves, so the next check makes sure that it
    // agrees with the one the fixture was built in. The ASSERT macros return from the function
    // they stand in, which is why Open returns void.
    ASSERT_TRUE(OpenLaheyFile(file_, "in.har", got_fuji, msg, env_)) << msg;
    ASSERT_EQ(fuji, got_fuji);
    std::string name;
    bool found = false;
    // Takes the header-name record off the file, so that the next read starts at the description
    // record, where GetDesc expects to be.
    ASSERT_TRUE(GetHead(file_, fuji, name, found, msg)) << msg;
    ASSERT_TRUE(found);
  }

  // Declared before file_, and so destroyed after it, because file_ is opened through this
  // environment.
  FakeEnv env_;
  LaheyFile file_;
};

class HeadRecFileTest : public testing::TestWithParam<bool>,
                        protected FileFixture {
 protected:
  bool IsFujitsu() const { return GetParam(); }
  void Open(const Bytes& bytes) { FileFixture::Open(bytes, IsFujitsu()); }
};

// The worked example: a "2I" header ABCD of 2 x 3 values.
TEST_P(HeadRecFileTest, WritesWorkedExampleBytes) {
  std::string msg;
  ASSERT_TRUE(CreateLaheyFile(file_, "out.har", IsFujitsu(), msg, env_)) << msg;
  ASSERT_TRUE(WriteHeaderName(file_, "ABCD", IsFujitsu(), msg)) << msg;
  // The first integer counts the dimensions that follow, here 2 x 3, and is itself part of the N =
  // 3 passed to WriteDesc.
  const std::int32_t ints[] = {2, 2, 3};
  ASSERT_TRUE(WriteDesc(file_, "2I", "FULL", 3, ints, "", IsFujitsu(), msg))
      << msg;
  ASSERT_TRUE(CloseLaheyFile(file_, msg)) << msg;

  Bytes payload = {0x20, 0x20, 0x20, 0x20, 0x32, 0x49, 0x46, 0x55, 0x4C, 0x4C};
  payload.insert(payload.end(), 70, 0x20);
  for (std::uint8_t b : {2, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0})
    payload.push_back(b);
  // 4 blank head + 76 fixed + 3 x 4 integer bytes = 92, or 0x5C, the length that both New Fujitsu
  // markers carry.
  ASSERT_EQ(92u, payload.size());
  Bytes want;
  if (IsFujitsu()) {
    want = {0x04, 0, 0, 0, 0x41, 0x42, 0x43, 0x44,
            0x04, 0, 0, 0, 0x5C, 0,    0,    0};
    want.insert(want.end(), payload.begin(), payload.end());
    for (std::uint8_t b : {0x5C, 0, 0, 0}) want.push_back(b);
  } else {
    // After the file's first byte 0xFD, a short record has one-byte markers: 4 x 4 = 0x10 in
    // front, and (4 + 1) x 4 = 0x14 behind, which also counts the front marker. The 92-byte record
    // needs two bytes: 92 x 4 + 1 = 0x171, stored low byte first as 71 01.
    want = {0xFD, 0x10, 0x41, 0x42, 0x43, 0x44, 0x14, 0x71, 0x01};
    want.insert(want.end(), payload.begin(), payload.end());
    // The closing marker counts the two opening marker bytes as well, (92 + 2) x 4 + 1 = 0x179,
    // and is stored high byte first.
    for (std::uint8_t b : {0x01, 0x79}) want.push_back(b);
  }
  EXPECT_EQ(want, env_.GetFile("out.har"));
}

TEST_P(HeadRecFileTest, RealDescriptionIs112Bytes) {
  std::string msg;
  ASSERT_TRUE(CreateLaheyFile(file_, "out.har", IsFujitsu(), msg, env_)) << msg;
  // Real headers list all seven sizes, with 1 for those not in use, so N is 8 and the payload 4 +
  // 76 + 32 = 112 bytes.
  const std::int32_t ints[] = {7, 3, 4, 1, 1, 1, 1, 1};
  ASSERT_TRUE(
      WriteDesc(file_, "RE", "SPSE", 8, ints, "Eleven char", IsFujitsu(), msg))
      << msg;
  ASSERT_TRUE(CloseLaheyFile(file_, msg)) << msg;
  const Bytes& got = env_.GetFile("out.har");
  if (IsFujitsu()) {
    ASSERT_EQ(4u + 112u + 4u, got.size());
    EXPECT_EQ(Bytes({112, 0, 0, 0}), Bytes(got.begin(), got.begin() + 4));
  } else {
    ASSERT_EQ(1u + 2u + 112u + 2u, got.size());
    // 112 x 4 + 1 = 0x1C1 opens the record and (112 + 2) x 4 + 1 = 0x1C9 closes it, with the byte
    // orders opposite.
    EXPECT_EQ(Bytes({0xFD, 0xC1, 0x01}), Bytes(got.begin(), got.begin() + 3));
    EXPECT_EQ(Bytes({0x01, 0xC9}), Bytes(got.end() - 2, got.end()));
  }
  // The 11-character long name is padded with 59 blanks.
  const std::size_t at = IsFujitsu() ? 4 + 10 : 3 + 10;
  Bytes want_name = {'E', 'l', 'e', 'v', 'e', 'n', ' ', 'c', 'h', 'a', 'r'};
  want_name.insert(want_name.end(), 59, ' ');
  EXPECT_EQ(want_name, Bytes(got.begin() + at, got.begin() + at + 70));
}

TEST_P(HeadRecFileTest, WriteDescRefusesWrongCountAndWritesNothing) {
  std::string msg;
  ASSERT_TRUE(CreateLaheyFile(file_, "out.har", IsFujitsu(), msg, env_)) << msg;
  const std::int32_t ints[] = {2, 2, 3};
  // "RE" needs 8 integers, so 3 are refused even though they would suit "2I".
  EXPECT_FALSE(WriteDesc(file_, "RE", "FULL", 3, ints, "", IsFujitsu(), msg));
  EXPECT_EQ("Bad NInts [WriteDesc]", msg);
  EXPECT_FALSE(WriteDesc(file_, "2I", "SPSE", 3, ints, "", IsFujitsu(), msg));
  EXPECT_EQ("Unrecognized Storage Method: SPSE [GetIntsExpected] [WriteDesc]",
            msg);
  ASSERT_TRUE(CloseLaheyFile(file_, msg)) << msg;
  // Neither refused call leaves a byte behind: the New Fujitsu file is empty and the Old Lahey
  // file holds just its opening 0xFD.
  EXPECT_EQ(IsFujitsu() ? 0u : 1u, env_.GetFile("out.har").size());
}

struct DescCase {
  std::string type, method;
  std::vector<std::int32_t> ints;
  std::string want_msg;  // empty: success
};

// Must stay above kDescCases, which copies it: within one source file such objects are initialised
// in the order they are defined.
const std::string kUnknownXY =
    "Unrecognized Data Type XY\r\n"
    "You may be able to read this data using a more recent version of this program.\r\n"
    "The Vizlark option \"Ignore Bad Headers\" lets you see remaining good headers.\r\n"
    " [GetIntsExpected] [GetDesc]";

// The wrong-length cases are one integer off: 7 instead of 8 for "RE", 4 instead of 3 for "2I".
// "FUL " keeps its blank in the message, hence the two spaces before the suffix. "02" is refused
// by GetDesc itself, so its message lacks the GetIntsExpected suffix that "XY" gets.
const DescCase kDescCases[] = {
    {"RE", "FULL", {7, 3, 4, 1, 1, 1, 1, 1}, ""},
    {"RE", "SPSE", {7, 3, 4, 1, 1, 1, 1, 1}, ""},
    {"DL", "SPSE", {7, 3, 4, 1, 1, 1, 1, 1}, ""},
    {"1C", "FULL", {2, 10, 12}, ""},
    {"2R", "FULL", {2, 3, 5}, ""},
    {"RE",
     "FULL",
     {7, 3, 4, 1, 1, 1, 1},
     "Description Record wrong length [GetDesc]"},
    {"2I", "FULL", {2, 3, 5, 1}, "Description Record wrong length [GetDesc]"},
    {"2I",
     "SPSE",
     {2, 3, 5},
     "Unrecognized Storage Method: SPSE [GetIntsExpected] [GetDesc]"},
    {"RL",
     "FUL ",
     {7, 3, 4, 1, 1, 1, 1, 1},
     "Unrecognized Storage Method: FUL  [GetIntsExpected] [GetDesc]"},
    {"XY", "FULL", {2, 3, 5}, kUnknownXY},
    {"02", "FULL", {2, 3, 5}, "Illegal data type 02 [GetDesc]"},
};

class GetDescTest : public testing::TestWithParam<std::tuple<DescCase, bool>>,
                    protected FileFixture {};

TEST_P(GetDescTest, InterpretsDescriptionRecord) {
  const DescCase& c = std::get<0>(GetParam());
  const bool fuji = std::get<1>(GetParam());
  Open(RecordBuilder(fuji)
           .HeaderName("ABCD")
           .DataRecord(DescFixed(c.type, c.method, "Long  "), Ints(c.ints))
           .bytes(),
       fuji);
  std::string msg;

  std::string type, method, long_name;
  std::vector<std::int32_t> ints;
  TV3Limits limits;
  limits.SetNameLength = 40;  // must be reset to the V1 values
  TV3Info info;
  const bool ok =
      GetDesc(file_, fuji, type, method, long_name, ints, limits, info, msg);
  // An empty want_msg also demands that a successful call leaves msg empty.
  EXPECT_EQ(c.want_msg, msg);
  EXPECT_EQ(c.want_msg.empty(), ok);
  if (ok) {
    EXPECT_EQ(c.type, type);
    EXPECT_EQ(c.method, method);
    EXPECT_EQ("Long", long_name);
    EXPECT_EQ(c.ints, ints);
    EXPECT_EQ(12, limits.SetNameLength);
    EXPECT_EQ(70, limits.LongNameLength);
  }
}

INSTANTIATE_TEST_SUITE_P(BothConventions, GetDescTest,
                         testing::Combine(testing::ValuesIn(kDescCases),
                                          testing::Bool()));

TEST_P(HeadRecFileTest, GetDescRefusesBrokenRecord) {
  // 30 bytes after the fixed part make seven and a half int32 elements, so the record fails before
  // its type is looked at.
  Open(RecordBuilder(IsFujitsu())
           .HeaderName("ABCD")
           .DataRecord(DescFixed("RE", "FULL", ""), Bytes(30, 0))
           .bytes());
  std::string type, method, long_name, msg;
  std::vector<std::int32_t> ints;
  TV3Limits limits;
  TV3Info info;
  EXPECT_FALSE(GetDesc(file_, IsFujitsu(), type, method, long_name, ints,
                       limits, info, msg));
  EXPECT_EQ("Non-Unit Record Length [GetRecBuf] [GetDesc]", msg);
}

INSTANTIATE_TEST_SUITE_P(BothConventions, HeadRecFileTest, testing::Bool());

TEST(GetIntsExpectedTest, OnlyFirstTwoCharactersCount) {
  std::int32_t n = 0;
  std::string msg;
  // 8 is the leading count plus seven sizes; the 3 for "1C" is the count, NStrings and LenString.
  EXPECT_TRUE(GetIntsExpected("REx", "SPSE", n, msg));
  EXPECT_EQ(8, n);
  EXPECT_TRUE(GetIntsExpected("1C", "FULL", n, msg));
  EXPECT_EQ(3, n);
}

struct V3Case {
  std::string type;
  std::int32_t ndim;
  TV3Limits limits;
  std::string want_type;
  std::string want_msg;
};

TV3Limits Limits(std::int32_t long_name, std::int32_t coef, std::int32_t set,
                 std::int32_t elt) {
  TV3Limits l;
  // Far above the 4 characters of a stored name, yet the successful cases use it too: this length
  // alone does not make CouldBeV1Header refuse a header.
  l.HeaderLength = 40;
  l.LongNameLength = long_name;
  l.CoefNameLength = coef;
  l.SetNameLength = set;
  l.ElementLength = elt;
  return l;
}

TEST(CouldBeV1HeaderTest, MapsAndChecks) {
  // Each length sits exactly at its limit, so the successful cases also show that the limits are
  // inclusive.
  const TV3Limits ok = Limits(70, 12, 12, 12);
  const V3Case cases[] = {
      {"rl", 3, ok, "RL", ""},
      {"dl", 7, ok, "RL", ""},
      {"re", 2, ok, "RE", ""},
      {"de", 2, ok, "RE", ""},
      {"il", 2, ok, "2I", ""},
      {"ie", 1, ok, "2I", ""},
      {"il", 3, ok, "??",
       "Number of dimensions 3 exceeds current limit=2 [CouldBeV1Header]"},
      {"re", 2, Limits(70, 12, 13, 12), "??",
       "Set name length 13 exceeds current limit=12 [CouldBeV1Header]"},
      {"re", 18, ok, "??",
       "Number of dimensions 18 exceeds current limit=17 [CouldBeV1Header]"},
      // The checks run in order: long name first.
      {"re", 2, Limits(71, 13, 13, 13), "??",
       "Longname length 71 exceeds current limit=70 [CouldBeV1Header]"},
      {"re", 2, Limits(70, 13, 13, 13), "??",
       "Coefficient name length 13 exceeds current limit=12 [CouldBeV1Header]"},
      {"re", 2, Limits(70, 12, 12, 13), "??",
       "Set element length 13 exceeds current limit=12 [CouldBeV1Header]"},
      {"cl", 1, ok, "??", "v3 string type not yet supported [CouldBeV1Header]"},
      {"ce", 1, ok, "??", "v3 string type not yet supported [CouldBeV1Header]"},
      {"zz", 1, ok, "??", "unrecognized v3 data type \"zz\" [CouldBeV1Header]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.want_msg);
    TV3Info info;
    info.V3Type = c.type;
    info.V3NDim = c.ndim;
    std::string v1 = "x";
    std::string msg;
    EXPECT_EQ(c.want_msg.empty(), CouldBeV1Header(info, c.limits, v1, msg));
    EXPECT_EQ(c.want_msg, msg);
    EXPECT_EQ(c.want_type, v1);
  }
}

TEST(CheckLimitTest, Message) {
  std::string msg;
  // A value equal to the limit passes, and the message carries no suffix; callers such as
  // CouldBeV1Header add their own.
  EXPECT_TRUE(CheckLimit(12, 12, "Set name length", msg));
  EXPECT_FALSE(CheckLimit(13, 12, "Set name length", msg));
  EXPECT_EQ("Set name length 13 exceeds current limit=12", msg);
}

}  // namespace
}  // namespace scindor
