/*
 * Checks the reading and writing of set-details records and the string lists behind them, and the
 * functions that fill, validate or convert those details in a header. The parameterised tests
 * build a file image in memory, open it, step over the header name and let GetREData fill the
 * fixture's fields for comparison. Writing is checked byte for byte against such an image, or by
 * reading the result back. Dimensions count up from 1 while their slots count down from 7, so
 * dimension 1 sits in slot 7 and dimension 2 in slot 6. The validation and conversion tests work
 * on header records alone, without a file.
 */
#include "harfile/redetails.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "env/fake_env.h"
#include "harfile/discover.h"
#include "harfile/harfile.h"
#include "harfile/headrec.h"
#include "lheyfile/testutil.h"

namespace scindor {
namespace {

Bytes Ints(const std::vector<std::int32_t>& v) {
  Bytes b;
  for (auto x : v) PutI32(b, x);
  return b;
}

// The fields of a set-details record, written by hand from the layout.
struct DetailsFields {
  // Counts the lists that follow the record, not the dimensions: REG, COM, REG, all with status
  // 'k', needs 2 because REG is stored once.
  std::int32_t sets_to_read = 0;
  std::int32_t acdmkn = -1;  // logicals as stored: any non-zero is true
  std::string coef = "COEF";
  std::int32_t stknow = -1;
  // Body does not compare the lengths of these three lists, so a test can describe a record that
  // contradicts itself.
  std::vector<std::string> sets;    // one per described dimension
  std::string statuses;             // one per described dimension
  std::vector<std::int64_t> sizes;  // one per described dimension
  std::vector<std::string> elts;
  // Set this to announce a count that disagrees with the sets written, such as 16 with no sets at
  // all.
  std::optional<std::int32_t> acdim;   // default: the number of sets
  std::optional<std::int32_t> neltrd;  // default: the number of elts
  // Width of each stored set name. A value other than 12 has to be matched by SetNameLength in the
  // limits given to Read, or the later fields are read from the wrong offset.
  std::size_t name_len = 12;
  bool v3 = false;  // 64-bit sizes
};

// The order of the writes is the record layout, so no line may move. With one set, no elements and
// 32-bit sizes the parts are 4+4+4+12+4+12+1+4+4, which makes 49 bytes.
Bytes Body(const DetailsFields& d) {
  Bytes b;
  PutI32(b, d.sets_to_read);
  PutI32(b, d.acdmkn);
  PutI32(b, d.acdim.value_or(static_cast<std::int32_t>(d.sets.size())));
  PutPadded(b, d.coef, 12);
  PutI32(b, d.stknow);
  for (const auto& s : d.sets) PutPadded(b, s, d.name_len);
  PutChars(b, d.statuses);
  for (auto size : d.sizes) {
    if (d.v3) {
      PutI64(b, size);
    } else {
      PutI32(b, static_cast<std::int32_t>(size));
    }
  }
  // The element count is written even when it is 0, so a record without elements still ends in
  // these four bytes.
  PutI32(b, d.neltrd.value_or(static_cast<std::int32_t>(d.elts.size())));
  for (const auto& e : d.elts) PutPadded(b, e, 12);
  return b;
}

// A V1 string record holding a whole list of 12-character names.
void V1List(RecordBuilder& b, const std::vector<std::string>& names) {
  const auto n = static_cast<std::int32_t>(names.size());
  Bytes chars;
  for (const auto& s : names) PutPadded(chars, s, 12);
  // The prefix holds 1 for the last record of the list, then the total, then the number stored
  // here. Both counts are n because nothing is split.
  b.DataRecord(Ints({1, n, n}), chars);
}

// The V3 string layout: start record, dimension record, one data record.
void V3List(RecordBuilder& b, const std::vector<std::string>& names) {
  // The string reader checks that this record is four bytes long and does not look at their value.
  b.DataRecord({}, Bytes(4, 0));
  Bytes dims;
  PutI64(dims, 0);
  PutI32(dims, 1);
  PutI64(dims, static_cast<std::int64_t>(names.size()));
  b.DataRecord({}, dims);
  Bytes data;
  // The data record opens with three 64-bit values: 1 marks the last record, then comes the count
  // of characters, then a value the reader ignores. Three names give 3 * 12 = 36 characters.
  PutI64(data, 1);
  PutI64(data, static_cast<std::int64_t>(names.size() * 12));
  PutI64(data, 0);
  for (const auto& s : names) PutPadded(data, s, 12);
  b.DataRecord({}, data);
}

StringVec Vec(const std::vector<std::string>& names) {
  // Index 0 holds an empty filler so that names start at index 1, as in the vectors the reader
  // builds. Vec({"a"}) therefore has two entries.
  StringVec v{""};
  v.insert(v.end(), names.begin(), names.end());
  return v;
}

// Slot sizes from file dimensions (dimension 1 first).
SlotInts DimsOf(const std::vector<std::int32_t>& dims) {
  // Dimensions that are not listed keep size 1. DimsOf({3, 2}) puts 3 in slot 7 and 2 in slot 6.
  // At most seven sizes may be passed.
  SlotInts s{1, 1, 1, 1, 1, 1, 1, 1};
  for (std::size_t k = 0; k < dims.size(); ++k) s[DimSlot(k + 1)] = dims[k];
  return s;
}

// The parameter chooses the record convention, and the same value must go to the builder, the
// writer and the reader. The members below receive the results of Read, so a test looks at them
// after the call.
class REFileTest : public testing::TestWithParam<bool> {
 protected:
  bool IsFujitsu() const { return GetParam(); }

  RecordBuilder Start() {
    RecordBuilder b(IsFujitsu());
    // The header name has to come first because Open steps over exactly one such record before the
    // details are read.
    b.HeaderName("HEAD");
    return b;
  }

  // Opens the fixture and reads past its header-name record.
  void Open(const RecordBuilder& b) {
    env_.SetFile("in.har", b.bytes());
    bool fuji = false;
    std::string msg;
    // An ASSERT leaves just this helper, which must return void for that reason. After a failure
    // here the calling test carries on with its next statement.
    ASSERT_TRUE(OpenLaheyFile(file_, "in.har", fuji, msg, env_)) << msg;
    std::string name;
    bool found = false;
    ASSERT_TRUE(GetHead(file_, IsFujitsu(), name, found, msg)) << msg;
  }

  // Here dims stands for the sizes the header's own record would have supplied. The defaults
  // describe the older layout with 32-bit sizes.
  bool Read(const SlotInts& dims, std::string& msg,
            const TV3Limits& limits = TV3Limits{}, bool v3 = false,
            const TV3Info& info = TV3Info{}) {
    return GetREData(file_, details_, ndim_, dims, elements_, names_, v3,
                     limits, info, IsFujitsu(), msg);
  }

  // True when nothing but the end of the file follows.
  bool AtEnd() {
    std::string name, msg;
    // Starts as true so that the result depends on GetHead clearing it. If a header name does
    // follow, this call consumes it, so use it after the details have been read.
    bool found = true;
    return GetHead(file_, IsFujitsu(), name, found, msg) && !found;
  }

  FakeEnv env_;
  LaheyFile file_;
  TREDetails details_;
  // No valid record has -1 dimensions, so a read that forgets to set the count cannot pass
  // unnoticed.
  std::int32_t ndim_ = -1;
  SlotElements elements_;
  SlotNames names_;
};

// REG, COM, REG: two lists on file, the third dimension shares the first's.
TEST_P(REFileTest, WritesAndReadsSharedSet) {
  THeadRecz h;
  h.HeadType = "RE";
  h.OrigNDim = 3;
  h.Dims = DimsOf({3, 2, 3});
  TREDetails& d = h.REDetails;
  d.AcDim = 3;
  d.acdmkn = true;
  d.stknow = true;
  d.CoefName = "LongCoefficient";  // 15 characters, written as 12
  d.StName[1] = "REG";
  d.StName[2] = "COM";
  d.StName[3] = "REG";
  d.RDelst[1] = d.RDelst[2] = d.RDelst[3] = 'k';
  d.elno[1] = 3;
  d.elno[2] = 2;
  d.elno[3] = 3;
  // Dimensions 1 and 3 get the same vector, so that the writer meets a repeated set. It must store
  // that list once.
  auto reg = std::make_shared<StringVec>(Vec({"usa", "eu", "row"}));
  h.SetElements[DimSlot(1)] = reg;
  h.SetElements[DimSlot(2)] = std::make_shared<StringVec>(Vec({"agr", "mnf"}));
  h.SetElements[DimSlot(3)] = reg;

  std::string msg;
  ASSERT_TRUE(CreateLaheyFile(file_, "out.har", IsFujitsu(), msg, env_)) << msg;
  ASSERT_TRUE(WriteHeaderName(file_, "HEAD", IsFujitsu(), msg)) << msg;
  ASSERT_TRUE(WriteOrgREData(file_, d, h.Dims, h.SetElements, IsFujitsu(), msg))
      << msg;
  ASSERT_TRUE(CloseLaheyFile(file_, msg)) << msg;

  DetailsFields want;
  // Three dimensions but two distinct 'k' sets, so two lists are expected after the details
  // record.
  want.sets_to_read = 2;
  want.coef = "LongCoeffici";
  want.sets = {"REG", "COM", "REG"};
  want.statuses = "kkk";
  want.sizes = {3, 2, 3};
  RecordBuilder b = Start();
  b.DataRecord({}, Body(want));
  V1List(b, {"usa", "eu", "row"});
  V1List(b, {"agr", "mnf"});
  EXPECT_EQ(b.bytes(), env_.GetFile("out.har"));

  // Reads the hand-built image, which was just shown to equal the written file, so this covers
  // reading the writer's output too.
  Open(b);
  ASSERT_TRUE(Read(h.Dims, msg)) << msg;
  EXPECT_TRUE(AtEnd());
  EXPECT_EQ(3, ndim_);
  EXPECT_EQ("LongCoeffici", details_.CoefName);
  ASSERT_TRUE(elements_[DimSlot(1)]);
  EXPECT_EQ(Vec({"usa", "eu", "row"}), *elements_[DimSlot(1)]);
  EXPECT_EQ(Vec({"agr", "mnf"}), *elements_[DimSlot(2)]);
  EXPECT_EQ(elements_[DimSlot(1)], elements_[DimSlot(3)]);  // one vector
  EXPECT_EQ("REG", names_[DimSlot(1)]);
  EXPECT_EQ("COM", names_[DimSlot(2)]);
  EXPECT_EQ("REG", names_[DimSlot(3)]);
  // Entries beyond those read keep their marks.
  for (int i = 4; i <= 7; ++i) {
    EXPECT_EQ("?", details_.StName[i]);
    EXPECT_EQ('!', details_.RDelst[i]);
  }
  // No dimension has status 'e', so no element name was read and the initial marks remain.
  for (int j = 1; j <= 7; ++j) EXPECT_EQ("#", details_.eltnam[j]);
}

TEST_P(REFileTest, LargeSetRoundTrip) {
  std::vector<std::string> names;
  // 2000 names of 12 characters make 24000 bytes of text. The names differ from one another, so a
  // lost or shifted entry would show in the comparison.
  for (int i = 1; i <= 2000; ++i) names.push_back("e" + std::to_string(i));
  TREDetails d;
  d.AcDim = 1;
  d.acdmkn = d.stknow = true;
  d.StName[1] = "BIG";
  d.RDelst[1] = 'k';
  d.elno[1] = 2000;
  SlotElements elements;
  // Slot 7 belongs to dimension 1, the single dimension of this header.
  elements[7] = std::make_shared<StringVec>(Vec(names));
  const SlotInts dims = DimsOf({2000});
  std::string msg;
  ASSERT_TRUE(CreateLaheyFile(file_, "out.har", IsFujitsu(), msg, env_)) << msg;
  ASSERT_TRUE(WriteHeaderName(file_, "HEAD", IsFujitsu(), msg)) << msg;
  ASSERT_TRUE(WriteOrgREData(file_, d, dims, elements, IsFujitsu(), msg))
      << msg;
  ASSERT_TRUE(CloseLaheyFile(file_, msg)) << msg;
  // The file is reopened by hand because Open takes a RecordBuilder, and here the bytes come from
  // the writer.
  env_.SetFile("in.har", env_.GetFile("out.har"));
  bool fuji = false;
  ASSERT_TRUE(OpenLaheyFile(file_, "in.har", fuji, msg, env_)) << msg;
  std::string name;
  bool found = false;
  ASSERT_TRUE(GetHead(file_, IsFujitsu(), name, found, msg)) << msg;
  ASSERT_TRUE(Read(dims, msg)) << msg;
  EXPECT_EQ(Vec(names), *elements_[7]);
  EXPECT_TRUE(AtEnd());
}

TEST_P(REFileTest, StatusesEAndNAndUnk) {
  DetailsFields s;
  // One list follows although five dimensions are described: only REG has status 'k'.
  s.sets_to_read = 1;
  s.sets = {"REG", "SEC", "UNK12", "Unk13", "x"};
  s.statuses = "kenuu";
  // The 'e' dimension gives its set 5 elements, while the header's dimension below is 1. The
  // record holds the size of the whole set, from which a single element was taken.
  s.sizes = {2, 5, 12, 12, 1};
  s.elts = {"agr"};
  s.acdmkn = 1;
  s.stknow = 0;
  RecordBuilder b = Start();
  b.DataRecord({}, Body(s));
  V1List(b, {"r1", "r2"});
  Open(b);
  std::string msg;
  ASSERT_TRUE(Read(DimsOf({2, 1, 12, 12, 1}), msg)) << msg;
  EXPECT_TRUE(AtEnd());
  EXPECT_EQ(5, ndim_);
  EXPECT_TRUE(details_.acdmkn);  // a stored 1 reads as true
  EXPECT_FALSE(details_.stknow);
  EXPECT_EQ('u', details_.RDelst[3]);  // 'n' reads as 'u'
  EXPECT_EQ(Vec({"agr"}), *elements_[DimSlot(2)]);
  EXPECT_EQ("agr", names_[DimSlot(2)]);  // an 'e' dimension shows its element
  EXPECT_EQ("SEC", details_.StName[2]);
  EXPECT_EQ("", details_.StName[3]);  // "UNK12" of size 12: invented, blanked
  EXPECT_EQ("", names_[DimSlot(3)]);
  EXPECT_EQ("Unk13", details_.StName[4]);  // not its size: kept
  EXPECT_EQ("Unk13", names_[DimSlot(4)]);
  // Status 'u' means the elements are unknown, so no vector is made for the dimension.
  EXPECT_FALSE(elements_[DimSlot(3)]);
  EXPECT_EQ(5, details_.elno[2]);
  EXPECT_EQ("agr", details_.eltnam[1]);
  EXPECT_EQ("#", details_.eltnam[2]);
}

TEST_P(REFileTest, V3DetailsAndList) {
  DetailsFields s;
  s.v3 = true;
  s.sets_to_read = 1;
  s.sets = {"REG", "REG"};
  s.statuses = "kk";
  s.sizes = {3, 3};
  RecordBuilder b = Start();
  b.DataRecord({}, Body(s));
  V3List(b, {"a", "b", "c"});
  Open(b);
  TV3Info info;
  info.V3NDim = 2;
  // Both the 64-bit and the 32-bit sizes are filled in, as the description passed along with a V3
  // header carries the two forms.
  info.V3Dims64[1] = info.V3Dims64[2] = 3;
  info.V3Dims[1] = info.V3Dims[2] = 3;
  std::string msg;
  ASSERT_TRUE(Read(DimsOf({3, 3}), msg, TV3Limits{}, true, info)) << msg;
  EXPECT_EQ(Vec({"a", "b", "c"}), *elements_[7]);
  // Compares pointers, not contents: the second REG must reuse the list read for the first.
  EXPECT_EQ(elements_[7], elements_[6]);
  EXPECT_EQ(3, details_.AllElno[2]);
  EXPECT_TRUE(AtEnd());
}

struct ReadFailCase {
  std::string what;
  DetailsFields fields;
  // The lists written behind the details record, in file order.
  std::vector<std::vector<std::string>> lists;
  std::vector<std::int32_t> dims;
  std::string want_msg;  // before " [GetOrgREData] [GetREData]"
  std::size_t cut = 0;   // bytes cut from the end of the record
  TV3Limits limits = TV3Limits{};
};

std::vector<ReadFailCase> ReadFailCases() {
  // One DetailsFields is reused and reset between cases. Where the reset is left out, the earlier
  // settings carry over on purpose.
  std::vector<ReadFailCase> cases;
  DetailsFields s;
  s.sets_to_read = 1;
  s.sets = {"REG", "REG"};
  s.statuses = "kk";
  // The same set cannot have 3 elements in one dimension and 4 in another.
  s.sizes = {3, 4};
  cases.push_back({"two sizes",
                   s,
                   {{"a", "b", "c"}},
                   {3, 4},
                   "Set REG has 2 different sizes in same header. "});
  s = DetailsFields{};
  s.sets = {"REG"};
  s.statuses = "x";
  s.sizes = {3};
  cases.push_back({"status", s, {}, {3}, "RDelst not k, e, u or n"});
  s = DetailsFields{};
  s.sets = {"REG", "AGR"};
  s.statuses = "ue";
  s.sizes = {3, 1};
  // The statuses hold a single 'e', yet two element names are announced and stored: J counts 1 and
  // NEltrd is 2.
  s.elts = {"agr", "mnf"};
  cases.push_back({"neltrd", s, {}, {3}, "neltrd mismatch: J=1,NEltrd=2"});
  s = DetailsFields{};
  // Announces two lists, although REG is the one set whose elements are stored.
  s.sets_to_read = 2;
  s.sets = {"REG"};
  s.statuses = "k";
  s.sizes = {1};
  cases.push_back({"sets to read", s, {{"a"}}, {1}, "SetsToRead mismatch"});
  s = DetailsFields{};
  // No sets are written, so the count has to be refused before names are looked for.
  s.acdim = 16;
  cases.push_back(
      {"acdim high", s, {}, {1}, "AcDim too large=16 but max is 15"});
  // Keeps the other fields of the previous case and changes just the count.
  s.acdim = -2;
  cases.push_back({"acdim low", s, {}, {1}, "AcDim too small=-2 but min is 0"});
  s = DetailsFields{};
  s.neltrd = 16;
  cases.push_back(
      {"neltrd high", s, {}, {1}, "NEltrd too large=16 but max is 15"});
  s = DetailsFields{};
  s.sets = {"REG"};
  s.statuses = "u";
  s.sizes = {3};
  // Cutting one byte leaves three of the four bytes of the closing element count.
  cases.push_back({"short", s, {}, {3}, "Set details record too short", 1});
  s = DetailsFields{};
  s.neltrd = 2;  // two names announced, none there
  cases.push_back({"short names", s, {}, {1}, "Set details record too short"});
  s = DetailsFields{};
  s.sets = {std::string(45, 'S')};
  s.statuses = "u";
  s.sizes = {3};
  // The stored width and the limit are both 50, so the name is read in full. It is refused for its
  // 45 characters, beyond the 40 allowed.
  s.name_len = 50;
  TV3Limits wide;
  wide.SetNameLength = 50;
  cases.push_back(
      {"long name",
       s,
       {},
       {3},
       "Name longer than 40 characters in set details: " + std::string(45, 'S'),
       0,
       wide});
  s = DetailsFields{};
  s.sets_to_read = 1;
  s.sets = {"REG"};
  s.statuses = "k";
  // The details promise 3 elements while the list record has a total of 2, so the refusal comes
  // from the string reader and its tag appears first.
  s.sizes = {3};
  cases.push_back(
      {"list too short",
       s,
       {{"a", "b"}},
       {3},
       "Expected 3 strings in record, but found 2 [GetHarStrings]"});
  return cases;
}

TEST_P(REFileTest, RefusesBadDetails) {
  for (const auto& c : ReadFailCases()) {
    SCOPED_TRACE(c.what);
    RecordBuilder b = Start();
    Bytes body = Body(c.fields);
    // Shortens the body before it becomes a record, so the record framing stays correct and it is
    // the details parser that finds the data missing.
    body.resize(body.size() - c.cut);
    b.DataRecord({}, body);
    for (const auto& l : c.lists) V1List(b, l);
    Open(b);
    std::string msg;
    EXPECT_FALSE(Read(DimsOf(c.dims), msg, c.limits));
    // Each function that passes a failure on adds its name in brackets, innermost first.
    EXPECT_EQ(c.want_msg + " [GetOrgREData] [GetREData]", msg);
  }
}

// The whole chain, through the header reader.
TEST_P(REFileTest, HeaderReaderReadsDetails) {
  RecordBuilder b(IsFujitsu());
  // The fixed part is 2 + 4 + 70 = 76 characters: type, storage and a blank long name.
  Bytes fixed;
  PutPadded(fixed, "RE", 2);
  PutPadded(fixed, "FULL", 4);
  PutPadded(fixed, "", 70);
  // The first value is the number of sizes, and the seven sizes follow with dimension 1 first.
  b.HeaderName("VAL1").DataRecord(fixed, Ints({7, 3, 2, 1, 1, 1, 1, 1}));
  DetailsFields s;
  s.sets_to_read = 2;
  s.coef = "val1coef";
  s.sets = {"REG", "COM"};
  s.statuses = "kk";
  s.sizes = {3, 2};
  b.DataRecord({}, Body(s));
  V1List(b, {"a", "b", "c"});
  V1List(b, {"x", "y"});
  b.HeaderName("BAD ").DataRecord(fixed, Ints({7, 3, 3, 1, 1, 1, 1, 1}));
  // Both dimensions now use REG, so one list is enough. It holds two names where the size is 3,
  // which makes this header fail.
  s.sets = {"REG", "REG"};
  s.sets_to_read = 1;
  s.sizes = {3, 3};
  b.DataRecord({}, Body(s));
  V1List(b, {"a", "b"});
  env_.SetFile("in.har", b.bytes());
  bool fuji = false;
  std::string msg;
  ASSERT_TRUE(OpenLaheyFile(file_, "in.har", fuji, msg, env_)) << msg;

  THeadRecz h;
  bool got = false;
  // Success must leave the file at the name of the second header, or the next call would not
  // report BAD.
  ASSERT_TRUE(GetHeaderRecord(file_, &h, IsFujitsu(), got, msg)) << msg;
  EXPECT_EQ("REG*COM", h.DimText);
  EXPECT_EQ("3*2", h.DimSizeText);
  EXPECT_EQ("val1coef", h.LongName);  // empty long name takes the coefficient
  EXPECT_EQ(2, h.OrigNDim);
  EXPECT_EQ("RE", h.OrgHeadType);
  EXPECT_EQ(Vec({"x", "y"}), *h.SetElements[6]);

  EXPECT_FALSE(GetHeaderRecord(file_, &h, IsFujitsu(), got, msg));
  EXPECT_EQ(
      "At header BAD \r\nExpected 3 strings in record, but found 2 "
      "[GetHarStrings] "
      "[GetOrgREData] [GetREData] [GetHeaderDetails] [GetHeaderRecord]",
      msg);
}

// Bool yields false and true, so the whole suite runs once under each record convention.
INSTANTIATE_TEST_SUITE_P(BothConventions, REFileTest, testing::Bool());

TEST(WriteOrgREDataTest, RefusesWhatCannotBeWritten) {
  FakeEnv env;
  LaheyFile file;
  std::string msg;
  ASSERT_TRUE(CreateLaheyFile(file, "out.har", true, msg, env)) << msg;
  TREDetails d;
  d.AcDim = 2;
  d.StName[1] = "A";
  d.StName[2] = "B";
  d.RDelst[1] = 'u';
  d.RDelst[2] = 'k';
  SlotElements elements;
  const SlotInts dims = DimsOf({2, 3});
  // Dimension 1 has status 'u' and needs no elements. Dimension 2 has status 'k' with no vector,
  // so the message names i=2.
  EXPECT_FALSE(WriteOrgREData(file, d, dims, elements, true, msg));
  EXPECT_EQ("nil SetElements for i=2 [WriteOrgREData]", msg);
  // Supplies two names for a dimension of size 3. The filler at index 0 does not count as a name.
  elements[6] = std::make_shared<StringVec>(Vec({"x", "y"}));
  EXPECT_FALSE(WriteOrgREData(file, d, dims, elements, true, msg));
  EXPECT_EQ("SetElements for i=2 hold fewer than 3 names [WriteOrgREData]",
            msg);
  // Writing stops at 7 dimensions, while the reader accepts a count of up to 15.
  d.AcDim = 8;
  EXPECT_FALSE(WriteOrgREData(file, d, dims, elements, true, msg));
  EXPECT_EQ("AcDim too large=8 but max is 7 [WriteOrgREData]", msg);
}

// Passes ValidREDetails as it stands, so every case below fails for the one thing it spoils. It
// has a 'k' and an 'e' dimension, which lets both kinds of check be reached.
THeadRecz ValidHeader() {
  THeadRecz h;
  h.Header = "ABCD";
  h.HeadType = "RE";
  h.OrgHeadType = "RL";
  h.OrigNDim = 2;
  TREDetails& d = h.REDetails;
  d.stknow = d.acdmkn = true;
  d.AcDim = 2;
  d.StName[1] = "REG";
  d.StName[2] = "AGR";
  d.RDelst[1] = 'k';
  d.RDelst[2] = 'e';
  d.elno[2] = 1;
  d.eltnam[2] = "agr";
  return h;
}

TEST(ValidREDetailsTest, ReasonsInOrder) {
  struct Case {
    std::string reason;
    void (*spoil)(THeadRecz&);
  };
  // The captureless lambdas convert to the plain function pointer in Case. The two cases with an
  // empty reason expect success.
  const Case cases[] = {
      {"", [](THeadRecz&) {}},
      {"stknow false",
       [](THeadRecz& h) {
         // Both flags are spoilt, and the message must name stknow, which shows that it is tested
         // before acdmkn.
         h.REDetails.stknow = false;
         h.REDetails.acdmkn = false;
       }},
      {"acdmkn false", [](THeadRecz& h) { h.REDetails.acdmkn = false; }},
      {"acdim<>OrigNDim", [](THeadRecz& h) { h.OrigNDim = 1; }},
      {"StName blank", [](THeadRecz& h) { h.REDetails.StName[2] = ""; }},
      {"elno<=0", [](THeadRecz& h) { h.REDetails.elno[2] = 0; }},
      {"eltnam blank", [](THeadRecz& h) { h.REDetails.eltnam[2] = ""; }},
      {"RDelst not e,u, or k",
       [](THeadRecz& h) { h.REDetails.RDelst[1] = 'n'; }},
      {"", [](THeadRecz& h) { h.REDetails.RDelst[1] = 'u'; }},
      {"AcDim>7", [](THeadRecz& h) { h.OrigNDim = h.REDetails.AcDim = 8; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    THeadRecz h = ValidHeader();
    c.spoil(h);
    // Old text in the message must be gone afterwards, on success as well.
    std::string msg = "stale";
    EXPECT_EQ(c.reason.empty(), ValidREDetails(&h, msg));
    EXPECT_EQ(c.reason.empty()
                  ? ""
                  : c.reason +
                        " Header:\"ABCD\" HeadType:\"RE\" OrgHeadType:\"RL\" "
                        "[ValidREDetails]",
              msg);
  }
  std::string msg;
  EXPECT_FALSE(ValidREDetails(nullptr, msg));
  EXPECT_EQ("Unexpected Nil Pointer HeadRec=nil [ValidREDetails]", msg);
}

TEST(TurnRLtoRETest, ResetsDetailsAndType) {
  THeadRecz h;
  // The second letter of the type changes from L to E and the first stays, so DL becomes DE.
  h.HeadType = "DL";
  h.OrigNDim = 3;
  h.REDetails.CoefName = "old";
  h.REDetails.StName[1] = "old";
  std::string msg;
  ASSERT_TRUE(TurnRLtoRE(&h, msg)) << msg;
  EXPECT_EQ("DE", h.HeadType);
  EXPECT_EQ(3, h.REDetails.AcDim);
  EXPECT_TRUE(h.REDetails.acdmkn);
  EXPECT_FALSE(h.REDetails.stknow);
  EXPECT_EQ("", h.REDetails.CoefName);
  EXPECT_EQ("", h.REDetails.StName[1]);
  EXPECT_EQ('u', h.REDetails.RDelst[7]);
  EXPECT_TRUE(h.IsRealData);
  EXPECT_TRUE(h.HasSetDetails);

  // The first call left the type as DE. A string header has no such counterpart and is refused.
  h.HeadType = "1C";
  EXPECT_FALSE(TurnRLtoRE(&h, msg));
  EXPECT_EQ("UnExpected header type 1C [TurnRLtoRE]", msg);
  EXPECT_FALSE(TurnRLtoRE(nullptr, msg));
  EXPECT_EQ("Unexpected Nil Pointer [TurnRLtoRE]", msg);
}

// Stores one matrix row for each header column, which is why the sizes are passed as dim2, dim1.
// Header row 3, column 2 holds 10 * 3 + 2 = 32.
TMat2Root Matrix(std::int32_t dim1, std::int32_t dim2) {
  TMat2Root m;
  std::string msg;
  FakeEnv env;  // large memory figures: the matrix is the test's data
  EXPECT_TRUE(AllocMat2(env, m, dim2, dim1, msg)) << msg;
  // Row c holds column c of the header; values 10 * (row + 1) + column + 1.
  for (std::int32_t c = 0; c < dim2; ++c) {
    for (std::int32_t r = 0; r < dim1; ++r) {
      Mat2Row(m, dim1, c)[r] = static_cast<float>(10 * (r + 1) + c + 1);
    }
  }
  return m;
}

TEST(Turn2RtoRLTest, OneRowBecomesOneDimension) {
  FakeEnv env;
  THeadRecz h;
  h.HeadType = "2R";
  h.Dim1 = 1;
  h.Dim2 = 5;
  TMat2Root m = Matrix(1, 5);
  // Column 4 of the single row held 14. The infinity must come out as 424242.
  Mat2Row(m, 1, 3)[0] = std::numeric_limits<float>::infinity();
  std::string msg;
  ASSERT_TRUE(Turn2RtoRL(env, h, m, msg)) << msg;
  EXPECT_FALSE(m);
  EXPECT_EQ("RL", h.HeadType);
  EXPECT_EQ(1, h.OrigNDim);
  EXPECT_EQ(5, h.Dims[7]);
  EXPECT_EQ(1, h.Dims[6]);
  ASSERT_EQ(5, h.HeadMat.NumElements());
  const float want[] = {11, 12, 13, 424242, 15};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(want[i], h.HeadMat.Data()[i]);
  // The conversion gives a header without set details. Completing the record turns it from RL into
  // RE, and the blank set name shows as the size 5.
  ASSERT_TRUE(CompleteHeaderRecord(&h, msg)) << msg;
  EXPECT_EQ("RE", h.HeadType);
  EXPECT_EQ("5", h.DimText);
}

TEST(Turn2RtoRLTest, MatrixStorageTakenOver) {
  FakeEnv env;
  THeadRecz h;
  h.HeadType = "2R";
  h.Dim1 = 3;
  h.Dim2 = 5;
  TMat2Root m = Matrix(3, 5);
  Mat2Row(m, 3, 4)[2] = std::numeric_limits<float>::quiet_NaN();
  // Remembered before the call because m is emptied by it. Equal addresses afterwards prove that
  // the values were not copied.
  const void* storage = m->data();
  std::string msg;
  ASSERT_TRUE(Turn2RtoRL(env, h, m, msg)) << msg;
  EXPECT_FALSE(m);
  EXPECT_EQ(storage, static_cast<const void*>(h.HeadMat.Data()));
  EXPECT_EQ(2, h.OrigNDim);
  EXPECT_EQ(3, h.Dims[7]);
  EXPECT_EQ(5, h.Dims[6]);
  EXPECT_EQ(h.Dims, h.HeadMat.Dims);
  Sizes7 j{1, 1, 1, 1, 1, 1, 2, 3};  // dimension 1 index 3, dimension 2 index 2
  EXPECT_EQ(32.0f, h.HeadMat.At(j));
  // Row 3, column 5 was 35 before the NaN replaced it, and it must now read as 424242.
  j[6] = 5;
  EXPECT_EQ(424242.0f, h.HeadMat.At(j));
}

TEST(Turn2RtoRLTest, RefusesMissingMatrix) {
  FakeEnv env;
  THeadRecz h;
  h.Dim1 = 3;
  h.Dim2 = 5;
  // A nil matrix is refused here because 3 * 5 announces values. The next test shows that it is
  // accepted when a size is 0.
  TMat2Root none;
  std::string msg;
  EXPECT_FALSE(Turn2RtoRL(env, h, none, msg));
  EXPECT_EQ("Unexpected Nil Pointer [Turn2RtoRL]", msg);
}

TEST(Turn2RtoRLTest, EmptyMatrixGivesEmptyArray) {
  FakeEnv env;
  // Covers a zero in either position and also a single row with no columns, which meets the
  // one-row rule as well.
  const std::array<std::int32_t, 2> shapes[] = {{3, 0}, {0, 4}, {1, 0}};
  for (const auto& [dim1, dim2] : shapes) {
    SCOPED_TRACE(std::to_string(dim1) + "x" + std::to_string(dim2));
    THeadRecz h;
    h.Dim1 = dim1;
    h.Dim2 = dim2;
    TMat2Root none;
    std::string msg;
    ASSERT_TRUE(Turn2RtoRL(env, h, none, msg)) << msg;
    EXPECT_FALSE(h.HeadMat.IsNil());  // allocated, so it can be written
    EXPECT_EQ(0, h.HeadMat.NumElements());
    EXPECT_EQ(1, h.OrigNDim);
    EXPECT_EQ(0, h.Dims[7] * h.Dims[6]);
  }
}

TEST(StoreSetDetails2Test, SetsNamesElementsAndStatus) {
  THeadRecz h;
  const StringVec reg = Vec({"a", "b", "c"});
  std::string msg;
  // The 17-character name is cut to 12 in both places that hold it. Elements are supplied, so the
  // status becomes 'k'.
  ASSERT_TRUE(StoreSetDetails2(h, 1, "REGIONSOFTHEWORLD", &reg, 3, msg)) << msg;
  EXPECT_EQ("REGIONSOFTHE", h.SetNames[7]);
  EXPECT_EQ("REGIONSOFTHE", h.REDetails.StName[1]);
  EXPECT_EQ('k', h.REDetails.RDelst[1]);
  ASSERT_TRUE(h.SetElements[7]);
  EXPECT_EQ(reg, *h.SetElements[7]);
  EXPECT_NE(&reg, h.SetElements[7].get());  // a copy

  ASSERT_TRUE(StoreSetDetails2(h, 2, "COM", nullptr, 0, msg)) << msg;
  EXPECT_EQ('u', h.REDetails.RDelst[2]);
  EXPECT_FALSE(h.SetElements[6]);

  // A status of 'e' set beforehand must survive the call, although elements are supplied. The
  // count of 1 copies just the first name.
  h.REDetails.RDelst[3] = 'e';
  ASSERT_TRUE(StoreSetDetails2(h, 3, "AGR", &reg, 1, msg)) << msg;
  EXPECT_EQ('e', h.REDetails.RDelst[3]);
  EXPECT_EQ(Vec({"a"}), *h.SetElements[5]);

  // The source has three names behind its filler, so asking for five must fail.
  EXPECT_FALSE(StoreSetDetails2(h, 4, "X", &reg, 5, msg));
  EXPECT_EQ("Source vector too short [DupePStrVec] [StoreSetDetails2]", msg);
  EXPECT_FALSE(StoreSetDetails2(h, 8, "X", nullptr, 0, msg));
  EXPECT_EQ("Dim too large=8 but max is 7 [StoreSetDetails2]", msg);
  EXPECT_EQ('k', GetRDelst(h, 1));
  // Dimension 0 does not exist and gives a null character instead of a status.
  EXPECT_EQ('\0', GetRDelst(h, 0));
}

TEST(FillUnkSetNamesTest, NamesBlankSets) {
  TREDetails d;
  d.AcDim = 3;
  d.StName[2] = "COM";
  // The size goes into the invented name, so 12 gives Unk12 and 0 gives Unk0. Dimension 2 already
  // has a name and keeps it.
  const SlotInts dims = DimsOf({12, 4, 0});
  bool incomplete = true;
  FillUnkSetNames(d, incomplete, dims);
  EXPECT_EQ("Unk12", d.StName[1]);
  EXPECT_EQ("COM", d.StName[2]);
  EXPECT_EQ("Unk0", d.StName[3]);
  // AcDim is 3, so entry 4 lies outside the range that is filled.
  EXPECT_EQ("", d.StName[4]);
  EXPECT_TRUE(d.stknow);
  EXPECT_FALSE(incomplete);

  // Then read back, the invented names are blanked again.
  d.RDelst[1] = d.RDelst[2] = d.RDelst[3] = 'u';
  SlotNames names;
  std::int32_t ndim = 0;
  std::string msg;
  EXPECT_TRUE(TransferREData(d, ndim, SlotElements{}, names, dims, msg));
  EXPECT_EQ("", d.StName[1]);
  EXPECT_EQ("COM", d.StName[2]);
  EXPECT_EQ("", d.StName[3]);
  EXPECT_EQ(3, ndim);
}

}  // namespace
}  // namespace scindor
