/*
 * Checks header discovery by building small Header Array files in memory and comparing the header
 * record filled from them, or the exact failure message. The free helpers put records into a
 * RecordBuilder. The fixture then opens the resulting bytes through a fake environment, and each
 * call of Next takes up the file where the last one left it, so headers must be expected in the
 * order they were added. Those tests run once per marker convention. The tests at the end need no
 * file: they fill a THeadRecz by hand and call CompleteHeaderRecord or CheckSetSizes on it.
 */
#include "harfile/discover.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "env/fake_env.h"
#include "harfile/harfile.h"
#include "lheyfile/testutil.h"

namespace scindor {
namespace {

// The character part of a description record takes 2 + 4 + 70 = 76 bytes. The integers that follow
// it are passed to DataRecord separately, as V1Header shows.
Bytes DescFixed(std::string_view type, std::string_view method,
                std::string_view long_name) {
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

// A V1 header's leading records: name record and description record.
void V1Header(RecordBuilder& b, std::string_view name, std::string_view type,
              std::string_view method, const std::vector<std::int32_t>& ints,
              std::string_view long_name = "") {
  b.HeaderName(name).DataRecord(DescFixed(type, method, long_name), Ints(ints));
}

// What a V3 header's description and preamble say.
struct V3Fields {
  std::string type = "rl";
  std::vector<std::int64_t> sizes;
  // 5 is the smallest value the reader accepts here; V3Refusals sets 4 to get the refusal.
  std::int32_t i1 = 5;
  // Record C carries this count, and V3Header writes m - 1 filler records after D to match it.
  // With 1 there are none, with 3 there are two.
  std::int32_t m = 1;
  std::int32_t header_len = 12;
  std::int32_t long_name_len = 70;
  std::int32_t set_len = 12;
  std::int32_t elt_len = 12;
  std::int32_t coef_len = 12;
  std::int32_t ndim = -1;  // -1: the number of sizes
};

// Name record, "03" description record and the preamble records A to H.
void V3Header(RecordBuilder& b, std::string_view name, const V3Fields& s) {
  b.HeaderName(name).DataRecord(DescFixed("03", "FULL", "from desc"), {});
  // The default leading 5 equals the number of lengths that follow it in the record. These lengths
  // also fix how wide the name in E and the long name in G are written, so the preamble agrees
  // with itself unless a test changes i1.
  b.DataRecord(Ints({s.i1, s.header_len, s.long_name_len, s.set_len, s.elt_len,
                     s.coef_len}),
               {});  // A
  Bytes rb;
  PutLogical(rb, true);
  PutI32(rb, 1);
  PutI32(rb, 2);
  PutI64(rb, 3);
  b.DataRecord({}, rb);              // B
  b.DataRecord(Ints({s.m, 0}), {});  // C
  b.DataRecord(Ints({0}), {});       // D
  // The filler bytes have no meaning. They stand where the reader must pass over m - 1 records
  // before it takes E as the name.
  for (int i = 1; i < s.m; ++i) b.DataRecord({}, Bytes(9, 7));
  Bytes e;
  // A negative length is raised to 0 first, since the cast to size_t would otherwise turn it into
  // an enormous padding width.
  PutPadded(e, "v3 name", static_cast<std::size_t>(std::max(s.header_len, 0)));
  b.DataRecord({}, e);  // E
  Bytes f;
  PutPadded(f, s.type, 2);
  PutPadded(f, "FULL", 4);
  // The count written can differ from the number of sizes that follow. With ndim 3 and two sizes,
  // the record ends 8 bytes before the third size would.
  PutI32(f, s.ndim < 0 ? static_cast<std::int32_t>(s.sizes.size()) : s.ndim);
  for (auto size : s.sizes) PutI64(f, size);
  b.DataRecord({}, f);  // F
  Bytes g;
  PutPadded(g, "A long name",
            static_cast<std::size_t>(std::max(s.long_name_len, 0)));
  b.DataRecord({}, g);          // G
  b.DataRecord(Ints({0}), {});  // H
}

// The remaining fields keep their defaults, so a refusal case starts from an acceptable preamble
// and alters just the field it is about.
V3Fields With(std::string type, std::vector<std::int64_t> sizes) {
  V3Fields s;
  s.type = std::move(type);
  s.sizes = std::move(sizes);
  return s;
}

// The parameter is the marker convention: true for Fujitsu, false for Old Lahey. The same value
// goes to the RecordBuilder and to GetHeaderRecord, so a file is read in the convention it was
// built in.
class DiscoverTest : public testing::TestWithParam<bool> {
 protected:
  bool IsFujitsu() const { return GetParam(); }

  // The convention is found by OpenLaheyFile from the bytes and must match the test's parameter. A
  // failed ASSERT leaves this helper but not the test that called it. V3Refusals calls it
  // repeatedly, putting new contents under the same file name each time.
  void Open(const RecordBuilder& b) {
    env_.SetFile("in.har", b.bytes());
    bool fuji = false;
    std::string msg;
    ASSERT_TRUE(OpenLaheyFile(file_, "in.har", fuji, msg, env_)) << msg;
    ASSERT_EQ(IsFujitsu(), fuji);
  }

  // Discovers the next header; msg is its message.
  bool Next(THeadRecz& h, bool& got, std::string& msg) {
    return GetHeaderRecord(file_, &h, IsFujitsu(), got, msg);
  }

  // Declared before file_, so it is destroyed after it: the environment outlives the file opened
  // through it.
  FakeEnv env_;
  LaheyFile file_;
};

struct V1Case {
  std::string name, type;
  std::vector<std::int32_t> ints;
  std::string want_name;
  std::int32_t want_ndim;
  // The first dimension sits in slot 7, the second in slot 6 and so on downward, so the table
  // reads backwards: 3*4 is {1, 1, 1, 1, 1, 4, 3}. Unused slots hold 1.
  std::array<std::int32_t, 7> want_slots;  // slot 1..7
  std::string want_text;
  std::int64_t want_total;
};

// Trailing sizes of 1 are dropped from RL headers: 4,1,6,1,1,1,1 leaves three dimensions, 4*1*6,
// total 24. A 1 between larger sizes stays. In DL0 the seventh size is 0, so all seven dimensions
// remain and the total is 0. A 2R matrix with one row or one column becomes a vector, so 1 by 5
// and 5 by 1 both give "5".
TEST_P(DiscoverTest, V1DerivedFields) {
  const V1Case cases[] = {
      {"R1X5", "2R", {2, 1, 5}, "R1X5", 1, {1, 1, 1, 1, 1, 1, 5}, "5", 5},
      {"R5X1", "2R", {2, 5, 1}, "R5X1", 1, {1, 1, 1, 1, 1, 1, 5}, "5", 5},
      {"R1X1", "2R", {2, 1, 1}, "R1X1", 1, {1, 1, 1, 1, 1, 1, 1}, "1", 1},
      {"R3X4", "2R", {2, 3, 4}, "R3X4", 2, {1, 1, 1, 1, 1, 4, 3}, "3*4", 12},
      {"I3X4", "2I", {2, 3, 4}, "I3X4", 2, {1, 1, 1, 1, 1, 4, 3}, "3*4", 12},
      {"STRS",
       "1C",
       {2, 10, 12},
       "STRS",
       1,
       {1, 1, 1, 1, 1, 1, 1},
       "10 length 12",
       0},
      {"RL1 ",
       "RL",
       {7, 4, 1, 1, 1, 1, 1, 1},
       "RL1 ",
       1,
       {1, 1, 1, 1, 1, 1, 4},
       "4",
       4},
      {"RL3 ",
       "RL",
       {7, 4, 1, 6, 1, 1, 1, 1},
       "RL3 ",
       3,
       {1, 1, 1, 1, 6, 1, 4},
       "4*1*6",
       24},
      {"DL0 ",
       "DL",
       {7, 4, 1, 6, 1, 1, 1, 0},
       "DL0 ",
       7,
       {0, 1, 1, 1, 6, 1, 4},
       "4*1*6*1*1*1*0",
       0},
      {"ab  ", "2I", {2, 2, 2}, "AB  ", 2, {1, 1, 1, 1, 1, 2, 2}, "2*2", 4},
  };
  // All the cases go into one file without data records between them, so each Next must stop
  // exactly at the following header.
  RecordBuilder b(IsFujitsu());
  for (const auto& c : cases)
    V1Header(b, c.name, c.type, "FULL", c.ints, " L ");
  Open(b);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    THeadRecz h;
    bool got = false;
    std::string msg;
    ASSERT_TRUE(Next(h, got, msg)) << msg;
    ASSERT_TRUE(got);
    EXPECT_EQ("", msg);
    EXPECT_EQ(c.want_name, h.Header);
    EXPECT_EQ("L", h.LongName);
    EXPECT_EQ(c.want_ndim, h.OrigNDim);
    for (int i = 1; i <= 7; ++i) EXPECT_EQ(c.want_slots[i - 1], h.Dims[i]) << i;
    EXPECT_EQ(c.want_text, h.DimText);
    EXPECT_EQ(c.want_text, h.DimSizeText);
    // The total of a string header is not compared; the 0 in its table row is there to fill the
    // field.
    if (c.type != "1C") {
      EXPECT_EQ(c.want_total, h.TotalSize);
    }
    EXPECT_EQ(c.type, h.OrgHeadType);
    EXPECT_FALSE(h.IsV3);
  }
  // Both outputs start with the wrong values, so the checks show that reaching the end of the file
  // sets got to false and clears the message.
  THeadRecz h;
  bool got = true;
  std::string msg = "stale";
  EXPECT_TRUE(Next(h, got, msg));
  EXPECT_FALSE(got);
  EXPECT_EQ("", msg);
}

// RL and DL headers carry no set details, so the record is completed with unknown ones. The
// dimension count is taken from the sizes: 3,5,1,1,1,1,1 gives 2 for RLH and 3,1,1,1,1,1,1 gives 1
// for DLH.
TEST_P(DiscoverTest, RLHeldAsREWithUnknownSets) {
  RecordBuilder b(IsFujitsu());
  V1Header(b, "RLH ", "RL", "FULL", {7, 3, 5, 1, 1, 1, 1, 1});
  V1Header(b, "DLH ", "DL", "SPSE", {7, 3, 1, 1, 1, 1, 1, 1});
  Open(b);
  const char* want_type[] = {"RE", "DE"};
  const char* want_org[] = {"RL", "DL"};
  for (int k = 0; k < 2; ++k) {
    THeadRecz h;
    bool got = false;
    std::string msg;
    ASSERT_TRUE(Next(h, got, msg)) << msg;
    EXPECT_EQ(want_type[k], h.HeadType);
    EXPECT_EQ(want_org[k], h.OrgHeadType);
    EXPECT_TRUE(h.IsRealData);
    EXPECT_TRUE(h.HasSetDetails);
    EXPECT_EQ(h.OrigNDim, h.REDetails.AcDim);
    EXPECT_TRUE(h.REDetails.acdmkn);
    EXPECT_FALSE(h.REDetails.stknow);
    // The details are set in all seven slots, not just in those of the actual dimensions.
    for (int i = 1; i <= 7; ++i) {
      EXPECT_EQ('u', h.REDetails.RDelst[i]);
      EXPECT_EQ("", h.REDetails.StName[i]);
    }
  }
}

// The first header succeeds although the one after it is faulty, since a header is examined when
// Next reaches it. Finding the second one also means passing over the first one's data record.
TEST_P(DiscoverTest, BadSecondHeaderStopsWithItsName) {
  RecordBuilder b(IsFujitsu());
  V1Header(b, "GOOD", "2I", "FULL", {2, 1, 1});
  b.DataRecord(Ints({1, 1, 1, 1, 1, 1, 1, 5}), {});  // payload, passed over
  V1Header(b, "BAD ", "RE", "XXXX", {7, 1, 1, 1, 1, 1, 1, 1});
  Open(b);
  THeadRecz h;
  bool got = false;
  std::string msg;
  ASSERT_TRUE(Next(h, got, msg)) << msg;
  ASSERT_TRUE(got);
  EXPECT_FALSE(Next(h, got, msg));
  EXPECT_FALSE(got);
  // Each function on the way out appends its own name in brackets, so the list reads from the
  // innermost call to the outermost. The header's name goes in front on a line of its own.
  EXPECT_EQ(
      "Bad details at header \"BAD \"\r\nUnrecognized Storage Method: XXXX "
      "[GetIntsExpected] [GetDesc] [GetHeaderDetails] [GetHeaderRecord]",
      msg);
}

// The storage method is valid and the description can be read, so the failure comes later, when
// the dimensions are counted. That changes the prefix from "Bad details at header" to "At header".
TEST_P(DiscoverTest, FailureAfterDescriptionNamesHeader) {
  RecordBuilder b(IsFujitsu());
  V1Header(b, "NEG ", "RL", "FULL", {7, 2, -1, 1, 1, 1, 1, 1});
  Open(b);
  THeadRecz h;
  bool got = true;
  std::string msg;
  EXPECT_FALSE(Next(h, got, msg));
  EXPECT_FALSE(got);
  EXPECT_EQ(
      "At header NEG \r\nDimension < 0 [FindNDim] [GetHeaderDetails] "
      "[GetHeaderRecord]",
      msg);
}

// Matrix headers do not go through FindNDim as RL headers do; the negative size is refused by
// GetHeaderDetails itself, so no inner function name appears in the message.
TEST_P(DiscoverTest, NegativeMatrixSizeRefused) {
  RecordBuilder b(IsFujitsu());
  V1Header(b, "NEG ", "2I", "FULL", {2, 3, -4});
  Open(b);
  THeadRecz h;
  bool got = true;
  std::string msg;
  EXPECT_FALSE(Next(h, got, msg));
  EXPECT_EQ(
      "At header NEG \r\nNegative size in description record "
      "[GetHeaderDetails] [GetHeaderRecord]",
      msg);
}

TEST_P(DiscoverTest, V3HeadersWithoutDetails) {
  RecordBuilder b(IsFujitsu());
  V3Fields rl;
  rl.type = "rl";
  // The final 1 is kept, unlike in a V1 RL header, because the V3 preamble states the number of
  // dimensions. The text is therefore "2*3*1" and not "2*3".
  rl.sizes = {2, 3, 1};
  V3Header(b, "V3RL", rl);
  V3Fields il;
  il.type = "il";
  il.sizes = {3, 2};
  V3Header(b, "V3IL", il);
  V3Fields dl;
  dl.type = "dl";
  // No sizes at all means a single value: zero dimensions, text "1" and a total of 1.
  dl.sizes = {};
  V3Header(b, "V3DL", dl);
  Open(b);

  THeadRecz h;
  bool got = false;
  std::string msg;
  ASSERT_TRUE(Next(h, got, msg)) << msg;
  EXPECT_TRUE(h.IsV3);
  EXPECT_EQ("rl", h.OrgHeadType);
  EXPECT_EQ("RE", h.HeadType);
  EXPECT_EQ("from desc", h.LongName);
  // Blanks inside the V3 names are removed as well as the padding: "v3 name" becomes "v3name". The
  // ordinary long name comes from the description record and keeps its blank.
  EXPECT_EQ("v3name", h.V3Info.V3Header);
  EXPECT_EQ("Alongname", h.V3Info.V3LongName);
  EXPECT_EQ(3, h.V3Info.V3NDim);
  // The dimension count comes from the V3 sizes, so the header holds its
  // real dimensions.
  EXPECT_EQ(3, h.OrigNDim);
  EXPECT_EQ(3, h.REDetails.AcDim);
  EXPECT_EQ(2, h.Dims[7]);
  EXPECT_EQ(3, h.Dims[6]);
  EXPECT_EQ(1, h.Dims[5]);
  EXPECT_EQ("2*3*1", h.DimText);
  EXPECT_EQ(6, h.TotalSize);
  // Slots beyond the three sizes given hold 1 in both the 32-bit and the 64-bit arrays.
  EXPECT_EQ(1, h.V3Info.V3Dims[4]);
  EXPECT_EQ(1, h.V3Info.V3Dims64[15]);

  ASSERT_TRUE(Next(h, got, msg)) << msg;
  EXPECT_EQ("2I", h.HeadType);
  EXPECT_EQ("il", h.OrgHeadType);
  EXPECT_EQ(3, h.Dim1);
  EXPECT_EQ(2, h.Dim2);
  EXPECT_EQ("3*2", h.DimText);

  ASSERT_TRUE(Next(h, got, msg)) << msg;
  EXPECT_EQ("RE", h.HeadType);
  EXPECT_EQ(0, h.OrigNDim);
  EXPECT_EQ("1", h.DimText);
  EXPECT_EQ(1, h.TotalSize);
}

// A V3 header with set details: sizes come from the V3 preamble, 64-bit
// sizes in the details record, the dimension count from the details.
TEST_P(DiscoverTest, V3HeaderWithDetails) {
  RecordBuilder b(IsFujitsu());
  V3Header(b, "V3RE", With("re", {2, 3}));
  Bytes body;
  PutI32(body, 0);   // SetsToRead
  PutI32(body, -1);  // acdmkn
  PutI32(body, 2);   // AcDim
  // The fields that follow depend on this count: two 12-character set names, two type letters and
  // two sizes.
  PutPadded(body, "coef", 12);
  PutI32(body, -1);  // stknow
  PutPadded(body, "Unk2", 12);
  PutPadded(body, "SEC", 12);
  PutChars(body, "uu");
  PutI64(body, 2);
  PutI64(body, 3);
  PutI32(body, 0);  // NEltrd
  b.DataRecord({}, body);
  Open(b);
  THeadRecz h;
  bool got = false;
  std::string msg;
  ASSERT_TRUE(Next(h, got, msg)) << msg;
  EXPECT_EQ("re", h.OrgHeadType);
  EXPECT_EQ("RE", h.HeadType);
  EXPECT_EQ(2, h.OrigNDim);
  // "Unk" followed by the dimension's own size counts as a made-up name and is dropped, so DimText
  // shows the size 2 there and the name SEC for the other dimension.
  EXPECT_EQ("", h.SetNames[7]);  // "Unk2" of size 2 was invented
  EXPECT_EQ("SEC", h.SetNames[6]);
  EXPECT_EQ("2*SEC", h.DimText);
  // AllElno counts dimensions upward from 1, while SetNames and Dims start at slot 7 and go down:
  // the second dimension is index 2 here and slot 6 there.
  EXPECT_EQ(3, h.REDetails.AllElno[2]);
  EXPECT_TRUE(h.HasSetDetails);
}

struct V3FailCase {
  V3Fields fields;
  std::string want_msg;
};

// Faults found while reading the preamble belong to the description and get the "Bad details"
// prefix. A type that reads well but cannot be handled is refused afterwards and gets "At header".
TEST_P(DiscoverTest, V3Refusals) {
  const std::string bad = "Bad details at header \"V3H \"\r\n";
  const std::string at = "At header V3H \r\n";
  const std::string tail = " [GetHeaderDetails] [GetHeaderRecord]";
  std::vector<V3FailCase> cases;
  {
    // Type il is held as a two-dimensional 2I header, so a third size cannot be represented, even
    // though the preamble itself is valid.
    V3Fields s = With("il", {3, 2, 2});
    cases.push_back(
        {s,
         at +
             "Cannnot yet process this V3 Data Type \"il\" at header V3H \r\n"
             "Number of dimensions 3 exceeds current limit=2 [CouldBeV1Header]\r\n"
             "You may need a later program version to read this file" +
             tail});
  }
  {
    V3Fields s = With("zz", {3});
    cases.push_back({s, at + "Unrecognized V3 Data Type zz" + tail});
  }
  {
    V3Fields s = With("rl", {3});
    s.i1 = 4;
    cases.push_back(
        {s, bad + "expected Ints^[1]>=5 [ReadHAV3Info] [GetDesc]" + tail});
  }
  {
    V3Fields s = With("rl", {3});
    s.m = 0;
    cases.push_back(
        {s, bad + "Expect 1 record here [ReadHAV3Info] [GetDesc]" + tail});
  }
  {
    // Sixteen sizes are one more than the maximum of 15; each is 1, so no size is at fault.
    V3Fields s = With("rl", std::vector<std::int64_t>(16, 1));
    cases.push_back(
        {s, bad +
                "V3 number of dimensions too large=16 but max is 15 "
                "[ReadHAV3Info] [GetDesc]" +
                tail});
  }
  {
    // 1 << 31 is 2147483648, one above the largest 32-bit signed value. The 64-bit literal keeps
    // the shift itself from overflowing.
    V3Fields s = With("rl", {3, std::int64_t{1} << 31});
    cases.push_back(
        {s, bad +
                "V3 size of dimension 2 too large=2147483648 but max "
                "is 2147483647 [ReadHAV3Info] [GetDesc]" +
                tail});
  }
  {
    V3Fields s = With("rl", {3, -2});
    cases.push_back({s, bad +
                            "V3 size of dimension 2 too small=-2 but min is 0 "
                            "[ReadHAV3Info] [GetDesc]" +
                            tail});
  }
  {
    V3Fields s = With("rl", {3});
    s.long_name_len = 256;
    cases.push_back({s, bad +
                            "V3 name length too large=256 but max is 255 "
                            "[ReadHAV3Info] [GetDesc]" +
                            tail});
  }
  {
    V3Fields s = With("rl", {3, 4});
    s.ndim = 3;  // one size short
    cases.push_back(
        {s,
         bad + "V3 preamble record too short [ReadHAV3Info] [GetDesc]" + tail});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want_msg);
    RecordBuilder b(IsFujitsu());
    V3Header(b, "V3H ", c.fields);
    Open(b);
    THeadRecz h;
    bool got = true;
    std::string msg;
    EXPECT_FALSE(Next(h, got, msg));
    EXPECT_FALSE(got);
    EXPECT_EQ(c.want_msg, msg);
  }
}

// With m = 3 two filler records stand between D and E. The stated length of 60 is kept in V3Limits
// as it is, while the name itself is cut to 40 characters and then loses its blanks.
TEST_P(DiscoverTest, V3PreambleSkipsExtraRecords) {
  RecordBuilder b(IsFujitsu());
  V3Fields s = With("dl", {4});
  s.m = 3;
  s.header_len = 60;  // more than the 40 held: the name is cut
  V3Header(b, "V3H ", s);
  Open(b);
  THeadRecz h;
  bool got = false;
  std::string msg;
  ASSERT_TRUE(Next(h, got, msg)) << msg;
  EXPECT_EQ("dl", h.OrgHeadType);
  EXPECT_EQ(4, h.Dims[7]);
  EXPECT_EQ(60, h.V3Limits.HeaderLength);
  EXPECT_EQ("v3name", h.V3Info.V3Header);
}

INSTANTIATE_TEST_SUITE_P(BothConventions, DiscoverTest, testing::Bool());

TEST(CompleteHeaderRecordTest, RealHeaderTextsAndLongName) {
  THeadRecz h;
  h.Header = "ab";
  h.HeadType = "RE";
  h.OrigNDim = 2;
  h.Dims[7] = 3;
  h.Dims[6] = 4;
  // Just the first dimension is named, so DimText mixes a name and a size, "REG*4", while
  // DimSizeText gives sizes throughout, "3*4".
  h.SetNames[7] = "REG";
  // LongName is left unset, so the coefficient name takes its place.
  h.REDetails.CoefName = "COEFNAME";
  std::string msg;
  ASSERT_TRUE(CompleteHeaderRecord(&h, msg)) << msg;
  EXPECT_EQ("AB  ", h.Header);
  EXPECT_EQ("REG*4", h.DimText);
  EXPECT_EQ("3*4", h.DimSizeText);
  EXPECT_EQ(12, h.TotalSize);
  EXPECT_EQ("COEFNAME", h.LongName);
  EXPECT_EQ("RE", h.OrgHeadType);
  EXPECT_TRUE(h.HasSetDetails);

  // A long name of just a question mark and blanks is replaced by one blank, not by the
  // coefficient name. This is also a second call on a completed header, which must succeed.
  h.LongName = " ? ";
  ASSERT_TRUE(CompleteHeaderRecord(&h, msg));
  EXPECT_EQ(" ", h.LongName);

  h.HeadType = "2X";
  EXPECT_FALSE(CompleteHeaderRecord(&h, msg));
  EXPECT_EQ("Unrecognized Header Type \"2X\" [CompleteHeaderRecord]", msg);
  EXPECT_FALSE(CompleteHeaderRecord(nullptr, msg));
  EXPECT_EQ("Unexpected Nil Pointer [CompleteHeaderRecord]", msg);
}

// The first dimension is REG of size 3, the second is unnamed with size 2, and the third varies.
// Size 4 under the name REG clashes, size 3 does not. An unnamed third dimension of size 4 passes
// beside the unnamed one of size 2, so empty names are not compared. A 2I header is not checked at
// all.
TEST(CheckSetSizesTest, SameNameDifferentSize) {
  struct Case {
    std::string type;
    std::int32_t size3;
    std::string name3;
    std::string want_msg;
  };
  const Case cases[] = {
      {"RE", 4, "REG",
       "Header ABCD has two sets named REG with different sizes."},
      {"DE", 4, "REG",
       "Header ABCD has two sets named REG with different sizes."},
      {"RE", 3, "REG", ""},
      {"RE", 4, "COM", ""},
      {"RE", 4, "", ""},
      {"2I", 4, "REG", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + c.name3);
    THeadRecz h;
    h.Header = "ABCD";
    h.HeadType = c.type;
    h.OrigNDim = 3;
    h.Dims[7] = 3;
    h.SetNames[7] = "REG";
    h.Dims[6] = 2;
    h.SetNames[6] = "";
    h.Dims[5] = c.size3;
    h.SetNames[5] = c.name3;
    // The old text must be gone after a success too, since the expected message is then empty.
    std::string msg = "stale";
    EXPECT_EQ(c.want_msg.empty(), CheckSetSizes(h, msg));
    EXPECT_EQ(c.want_msg, msg);
  }
}

}  // namespace
}  // namespace scindor
