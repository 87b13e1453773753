/*
 * Tests the writing of Header Array files held in memory against a fake environment, so a run
 * touches no disk. Small helpers build headers and add them to a new file, or lay out the bytes of
 * an input file to be read first. The tests then call WriteHarFile and look at the outcome three
 * ways: as raw records, as a file read back with ReadHarFile, and as the message and folder
 * contents left by a failure. The round trips join these, going from bytes to memory and back
 * twice.
 */
#include "harfile/writehar.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "env/fake_env.h"
#include "harfile/readhar.h"
#include "harfile/reals.h"
#include "harfile/redetails.h"
#include "harfile/testutil_har.h"
#include "newdim/newdim.h"

namespace scindor {
namespace {

// The options the program writes with: each file in the convention its
// own record names, sparse threshold 60.
WriteOptions AsTheProgramWrites() {
  WriteOptions options;
  options.default_markers = false;
  return options;
}

std::unique_ptr<THeadRecz> Strings1C(const std::string& name,
                                     std::vector<std::string> strings,
                                     std::int32_t len = 12) {
  std::unique_ptr<THeadRecz> h;
  // The count is taken before the empty slot 0 goes in and before the vector is moved from, so it
  // covers the real strings alone: {"ab", "cd"} gives n = 2 with the strings at positions 1 and 2.
  const auto n = static_cast<std::int32_t>(strings.size());
  strings.insert(strings.begin(), "");
  PStrVec v(std::move(strings));
  std::string msg;
  // EXPECT and not ASSERT, since a fatal assertion can only stand in a function returning void;
  // after a failure here the caller still gets h.
  EXPECT_TRUE(Create1C(h, name, "strings " + name, v, n, len, msg)) << msg;
  return h;
}

// A real header "RL" of the given file dimensions (turned into "RE" when
// added), value i = fill(i).
template <class Fill>
std::unique_ptr<THeadRecz> Real(const std::string& name,
                                std::vector<std::int32_t> dims, Fill fill) {
  auto h = std::make_unique<THeadRecz>();
  h->Header = name;
  h->LongName = "reals " + name;
  h->HeadType = "RL";
  h->StorageMethod = "FULL";
  h->IsRealData = true;
  for (std::size_t k = 0; k < dims.size(); ++k) {
    // Dimensions are numbered from 1 while k starts at 0, hence the + 1. Slots past dims.size()
    // keep what a new THeadRecz holds. AllocMat7 sizes the array from Dims, so they must be set
    // before it is called.
    h->Dims[DimSlot(static_cast<int>(k) + 1)] = dims[k];
  }
  h->OrigNDim = static_cast<std::int32_t>(dims.size());
  std::string msg;
  FakeEnv env;  // large memory figures: the array is the test's data
  EXPECT_TRUE(AllocMat7(env, h->HeadMat, h->Dims, msg)) << msg;
  float* v = h->HeadMat.Data();
  for (std::int64_t i = 0; i < h->HeadMat.NumElements(); ++i) v[i] = fill(i);
  return h;
}

// Takes over the header, so a test that wants to alter it afterwards has to reach it through
// har.At(position), counted from 1. The ASSERT ends only this helper: after a failure the calling
// test goes on without the header.
void Add(THarFile& har, std::unique_ptr<THeadRecz> h) {
  std::string msg;
  ASSERT_TRUE(AddHeaderNil(&har, h, msg)) << msg;
}

std::unique_ptr<THarFile> NewFile() {
  std::unique_ptr<THarFile> har;
  std::string msg;
  // The program name and time given here differ from those passed to WriteHarFile in the tests, so
  // finding the latter in the output shows that they come from the write.
  EXPECT_TRUE(NewHarFile(har, "TESTPROG", "then", msg)) << msg;
  return har;
}

// Names of the headers in a written file, in order.
std::vector<std::string> HeaderNames(const Bytes& file, bool fj) {
  std::vector<Bytes> recs;
  EXPECT_TRUE(SplitRecords(file, fj, recs));
  std::vector<std::string> names;
  for (const Bytes& r : recs) {
    // Names are told from data by their length alone, so a data record of exactly 4 bytes would be
    // taken for a header name. Test data used with this helper must not produce one.
    if (r.size() == 4) names.emplace_back(r.begin(), r.end());
  }
  return names;
}

TEST(WriteHarFile, HeaderOrderAndStandardHeaders) {
  WriteOptions options = AsTheProgramWrites();
  FakeEnv env;
  auto har = NewFile();
  Add(*har, Strings1C("AAAA", {"a"}));
  Add(*har, Strings1C("XXFF", {"never"}));
  Add(*har, Strings1C("BBBB", {"b"}));
  // Added last but expected ahead of AAAA, because reserved names go before the others. XXFF,
  // added second, is expected nowhere.
  Add(*har, Strings1C("XXAB", {"reserved"}));
  std::string bad, msg;
  ASSERT_TRUE(
      WriteHarFile("out.har", "PROG", "now", har.get(), bad, msg, env, options))
      << msg;
  EXPECT_EQ((std::vector<std::string>{"XXCD", "XXCR", "XXCP", "XXAB", "AAAA",
                                      "BBBB"}),
            HeaderNames(env.GetFile("out.har"), true));
  // No temporary file is left beside the output.
  EXPECT_EQ(std::vector<std::string>{"out.har"}, env.FileNames());
  EXPECT_EQ("", bad);

  std::unique_ptr<THarFile> back;
  std::ostringstream out;
  ASSERT_TRUE(ReadHarFile("out.har", back, out, msg, env)) << msg;
  // Strings count from 1 here too. The time "now" was passed bare, so the "at " in front is put
  // there on the way to the file.
  EXPECT_EQ("at now", (*back->CreationHeader->Strings)[1]);
  EXPECT_EQ("PROG", (*back->ProgramHeader->Strings)[1]);
  EXPECT_EQ("HARFILE 28/May/2015", (*back->ProgramHeader->Strings)[2]);
  ASSERT_TRUE(back->CompilerHeader);
  EXPECT_EQ(6, back->CompilerHeader->LenString);

  // With a line of history, "XXHS" follows the compiler header.
  (*har->HistoryHeader->Strings).push_back("first line");
  // The number of strings is held apart from the vector, so a line pushed by hand counts only once
  // NStrings is raised with it. The write below also replaces the out.har of the first one.
  har->HistoryHeader->NStrings = 1;
  ASSERT_TRUE(
      WriteHarFile("out.har", "PROG", "now", har.get(), bad, msg, env, options))
      << msg;
  EXPECT_EQ((std::vector<std::string>{"XXCD", "XXCR", "XXCP", "XXHS", "XXAB",
                                      "AAAA", "BBBB"}),
            HeaderNames(env.GetFile("out.har"), true));
}

TEST(WriteHarFile, MarkersFollowTheFileOrTheDefault) {
  struct Case {
    bool use_default, old_lahey, want_fujitsu;
  };
  // With use_default false the file's own IsOldLahey decides; with it true the flag has no effect,
  // which is why the last two rows differ in old_lahey but want the same result.
  const Case cases[] = {
      {false, false, true},
      {false, true, false},
      {true, true, kDefaultFujitsu},
      {true, false, kDefaultFujitsu},
  };
  for (const Case& c : cases) {
    WriteOptions options;
    options.default_markers = c.use_default;
    FakeEnv env;
    auto har = NewFile();
    har->IsOldLahey = c.old_lahey;
    std::string bad, msg;
    ASSERT_TRUE(
        WriteHarFile("out.har", "P", "D", har.get(), bad, msg, env, options))
        << msg;
    const Bytes& f = env.GetFile("out.har");
    // The first byte tells the conventions apart: a Fujitsu record opens with its length, 4 for
    // the name "XXCD", low byte first, while the old Lahey form opens with 0xFD.
    EXPECT_EQ(c.want_fujitsu, f[0] == 4);  // 4-byte marker of "XXCD"
    EXPECT_EQ(!c.want_fujitsu, f[0] == 0xFD);
  }
}

// The name picks the setup branch in the loop below as well as labelling the trace. A row whose
// name matches no branch would write an intact file and fail at EXPECT_FALSE.
struct FailCase {
  std::string name;
  std::string want;
};

// Failures leave an existing output file untouched and no temporary file.
TEST(WriteHarFile, FailuresKeepTheExistingFile) {
  // The expected texts pin the whole chain of suffixes, innermost first, as each level adds its
  // own on the way out. Renaming a function in the chain or adding a level changes them.
  const std::vector<FailCase> cases = {
      {"HistoryLength",
       "History strings are of length 70 should be 60. [WriteHarFile]"},
      {"Duplicate",
       "Header \"AB  \" appears twice, at positions 1 and 2 [WriteHarFile]"},
      {"EightDims",
       "Cannot write header \"BIG8\" as v1 header, reason: More than 7 dimensions [WriteHead:BIG8] [WriteHarFile]"},
      {"UnknownType",
       "unknown header type: \"2R\" [WriteHead:TWOR] [WriteHarFile]"},
      {"DiskFull",
       "cannot write to disk (probably no space) [WriteLaheyRec] [Write1CData] [WriteHead:XXCD] [WriteHarFile]"},
      {"Rename", "Cannot rename out.har.tmp.1 to out.har [WriteHarFile]"},
      {"Create", "Can't create file: out.har [CreateLaheyFile] [WriteHarFile]"},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteOptions options = AsTheProgramWrites();
    FakeEnv env;
    const Bytes old = {1, 2, 3};
    env.SetFile("out.har", old);
    auto har = NewFile();
    if (c.name == "HistoryLength") {
      har->HistoryHeader->LenString = 70;
    } else if (c.name == "Duplicate") {
      // The two names differ only in case, so this also checks that names are compared without
      // regard to it. Adding both succeeds; the clash is reported by the write, with the name in
      // capitals and padded to four characters.
      Add(*har, Strings1C("ab", {"x"}));
      Add(*har, Strings1C("AB", {"y"}));
    } else if (c.name == "EightDims") {
      auto h = Real("BIG8", {2, 1}, [](auto) { return 1.0f; });
      Add(*har, std::move(h));
      // Only the recorded number of dimensions is raised; the array stays 2 by 1. The writer must
      // therefore refuse on OrigNDim, before any matter of size.
      har->At(1)->OrigNDim = 8;
    } else if (c.name == "UnknownType") {
      Add(*har, Strings1C("TWOR", {"x"}));
      // Changed after the header is built. "2R" is a type that files may hold and the reader
      // accepts, but the writer has no form for it.
      har->At(1)->HeadType = "2R";
    } else if (c.name == "DiskFull") {
      // Ten bytes run out within the very first header, as the XXCD in the expected message shows.
      env.write_budget = 10;
    } else if (c.name == "Rename") {
      env.fail_rename = true;
    } else if (c.name == "Create") {
      // The entry is the start of the temporary name, without the suffix that makes it unique,
      // whereas the message speaks of the final name out.har.
      env.fail_create.insert(TempWriteName("out.har"));
    }
    std::string bad, msg;
    EXPECT_FALSE(
        WriteHarFile("out.har", "P", "D", har.get(), bad, msg, env, options));
    EXPECT_EQ(c.want, msg);
    EXPECT_EQ(old, env.GetFile("out.har"));
    EXPECT_EQ(std::vector<std::string>{"out.har"}, env.FileNames());
  }
}

TEST(WriteHarFile, HeaderReadAsRLIsWrittenAsREWithUnkSets) {
  WriteOptions options = AsTheProgramWrites();
  FakeEnv env;
  env.SetFile("in.har", HarBuilder(false)
                            .HeaderFull("RLFU", "RL", "from rl",
                                        {3, 1, 1, 1, 1, 1, 1}, {1, 2, 3})
                            .bytes());
  std::unique_ptr<THarFile> har;
  std::ostringstream out;
  std::string bad, msg;
  ASSERT_TRUE(ReadHarFile("in.har", har, out, msg, env)) << msg;
  // The input was built with Lahey markers. Clearing the flag makes the output Fujitsu, which the
  // SplitRecords call below relies on.
  har->IsOldLahey = false;
  ASSERT_TRUE(
      WriteHarFile("out.har", "P", "D", har.get(), bad, msg, env, options))
      << msg;
  std::vector<Bytes> recs;
  ASSERT_TRUE(SplitRecords(env.GetFile("out.har"), true, recs));
  std::size_t at = 0;
  while (at < recs.size() && recs[at] != Bytes{'R', 'L', 'F', 'U'}) ++at;
  // Covers two cases at once: when the name is not found, at equals recs.size() and the test stops
  // here, and when it is found, the two records read next must exist.
  ASSERT_LT(at + 2, recs.size());
  EXPECT_EQ("RE",
            std::string(recs[at + 1].begin() + 4, recs[at + 1].begin() + 6));
  // Set details: SetsToRead 0, acdmkn, AcDim 1, coefficient (12), stknow,
  // then the set name.
  const Bytes& d = recs[at + 2];
  // Offsets within the record: SetsToRead at 4, acdmkn at 8, AcDim at 12, the coefficient from 16
  // to 27, stknow at 28, and the set name, padded to 12 characters, from 32 to 43.
  EXPECT_EQ(0, PayloadI32(d, 4));
  EXPECT_EQ(1, PayloadI32(d, 12));
  EXPECT_EQ("Unk3        ", std::string(d.begin() + 32, d.begin() + 44));
}

// ---- Round trips ----------------------------------------------------------

Bytes RichV1File(bool fj) {
  DetailsSpec sets;
  sets.coef = "FLOW";
  sets.sets = {"REG", "COM", "REG"};
  sets.statuses = "kkk";
  sets.sizes = {2, 3, 2};
  // REG stands for two dimensions but its elements are listed once, so three sets need two lists.
  // The sizes 2, 3 and 2 match the 12 values given for REFU.
  sets.lists = {{"north", "south"}, {"food", "mfg", "svc"}};
  DetailsSpec elt;
  elt.coef = "ONE";
  elt.sets = {"REG", "COM"};
  elt.statuses = "ke";
  elt.sizes = {2, 2};
  elt.eltnam = {"mfg"};
  elt.lists = {{"north", "south"}};
  std::vector<float> many(9000);
  for (std::size_t i = 0; i < many.size(); ++i) {
    // The values run from -2.5 to 3.5 in steps of 1 and so are never zero, which makes MANY a
    // dense header, and a float holds each of them exactly. The 9000 values fill its 100 by 90.
    many[i] = static_cast<float>(i % 7) - 2.5f;
  }
  std::vector<float> sparse(5000, 0.0f);
  sparse[17] = 1.5f;
  // Position 4999 is the last of the 5000, so a sparse write or read that stops one short would
  // show up as a difference.
  sparse[4999] = -0.75f;
  HarBuilder b(fj);
  b.Header1C("XXHS", "File History", 60, {"made by hand"});
  b.Header1C("STRS", "strings", 6, {"ab", "cdefgh", "", "z"});
  b.Header2I("INTS", "ints", 2, 3, {1, -2, 3, 4, 5, 2147483647});
  b.Name("TWOR").Desc("2R", "FULL", "two r", {2, 2, 2});
  b.RealBlock2R(1, 2, 2, 1, 2, 1, 2, {1, 2, 3, 4});
  b.HeaderFull("RLFU", "RL", "rl full", {3, 1, 1, 1, 1, 1, 1}, {1, 2, 3});
  b.HeaderFull("MANY", "RL", "big", {100, 90, 1, 1, 1, 1, 1}, many);
  b.HeaderFull("SPAR", "RL", "mostly zero", {5000, 1, 1, 1, 1, 1, 1}, sparse);
  b.HeaderFull("REFU", "RE", "", {2, 3, 2, 1, 1, 1, 1},
               {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, &sets);
  b.HeaderFull("ELEM", "RE", "with element", {2, 2, 1, 1, 1, 1, 1},
               {1, 0, 0, 0}, &elt);
  b.Name("DLSP").Desc("DL", "SPSE", "dl sparse", {7, 5, 1, 1, 1, 1, 1, 1});
  b.SparseStart(1, 4, 8).SparseRecordDbl(1, 1, {2}, {2.25});
  b.HeaderFull("EMPT", "RL", "empty", {4, 0, 1, 1, 1, 1, 1}, {});
  return b.bytes();
}

Bytes V3File(bool fj) {
  V3Spec rl{.type = "rl", .dims = {2, 3}, .long_name = "v3 reals"};
  V3Spec il{.type = "il", .dims = {3, 2}, .long_name = "v3 ints"};
  V3Spec de{.type = "de", .dims = {2, 2}, .long_name = "v3 doubles"};
  DetailsSpec d;
  d.coef = "COEF";
  d.sets = {"REG", "COM"};
  d.statuses = "kk";
  d.sizes = {2, 2};
  d.lists = {{"r1", "r2"}, {"c1", "c2"}};
  HarBuilder b(fj);
  b.V3Head("VREA", rl).V3Start().V3Sizes({2, 3});
  // The first argument counts down over a header's data records: 2 then 1 for the two records
  // here, and plain 1 where a single record holds all the values.
  b.V3Data(2, {1, 2, 3}).V3Data(1, {4, 5, 6});
  b.V3Head("VINT", il)
      .V3Start()
      .V3Sizes({3, 2})
      .V3DataInt(1, {1, 2, 3, 4, 5, 6});
  b.V3Head("VDBL", de).DetailsV3(d, de).V3Start().V3Sizes({2, 2});
  b.V3DataDbl(1, {1.25, 0, 0, 4});
  return b.bytes();
}

struct RoundTripCase {
  std::string name;
  Bytes (*make)(bool);
};

class RoundTripTest
    : public testing::TestWithParam<std::tuple<RoundTripCase, bool>> {};

TEST_P(RoundTripTest, ReadWriteReadHoldsTheSame) {
  const auto& [c, fj] = GetParam();
  WriteOptions options = AsTheProgramWrites();
  FakeEnv env;
  env.SetFile("in.har", c.make(fj));
  std::unique_ptr<THarFile> first;
  std::ostringstream out;
  std::string bad, msg;
  ASSERT_TRUE(ReadHarFile("in.har", first, out, msg, env)) << msg;
  // The output of a run is a new file: New Fujitsu whatever the input.
  first->IsOldLahey = false;
  ASSERT_TRUE(
      WriteHarFile("out.har", "P", "D", first.get(), bad, msg, env, options))
      << msg;
  EXPECT_EQ("", bad);
  std::unique_ptr<THarFile> second;
  ASSERT_TRUE(ReadHarFile("out.har", second, out, msg, env)) << msg;
  EXPECT_FALSE(second->IsOldLahey);
  // The comparison uses the first file after it has been written, and gives an empty text when
  // nothing differs.
  EXPECT_EQ("", DiffHarFiles(*first, *second));
  for (const auto& h : second->Headers) {
    EXPECT_FALSE(h->IsV3) << h->Header;
    if (h->IsRealData) {
      EXPECT_TRUE(h->HeadType == "RE" || h->HeadType == "DE") << h->Header;
    }
  }
  // Only header-name records have a 4-byte payload.
  std::vector<Bytes> recs;
  ASSERT_TRUE(SplitRecords(env.GetFile("out.har"), true, recs));
  std::size_t names = 0;
  for (const Bytes& r : recs) names += r.size() == 4;
  // The 3 stands for XXCD, XXCR and XXCP, and one more is added for XXHS when there is history.
  // The V1 input has 10 listed headers and a history line, giving 14; the V3 input has 3 and none,
  // giving 6.
  EXPECT_EQ(3 + static_cast<std::size_t>(second->NumHeaders()) +
                (second->HistoryHeader->NStrings > 0 ? 1 : 0),
            names);
  // Written once more, the file is the same byte for byte.
  const Bytes once = env.GetFile("out.har");
  ASSERT_TRUE(
      WriteHarFile("out.har", "P", "D", second.get(), bad, msg, env, options))
      << msg;
  EXPECT_EQ(once, env.GetFile("out.har"));
}

INSTANTIATE_TEST_SUITE_P(
    All, RoundTripTest,
    testing::Combine(testing::Values(RoundTripCase{"V1", RichV1File},
                                     RoundTripCase{"V3", V3File}),
                     testing::Bool()),
    [](const auto& info) {
      return std::get<0>(info.param).name +
             (std::get<1>(info.param) ? "Fujitsu" : "Lahey");
    });

TEST(RoundTrip, SparseChoiceAndDoublesSurviveWithUseSparseOff) {
  WriteOptions options = AsTheProgramWrites();
  FakeEnv env;
  env.SetFile("in.har", RichV1File(true));
  std::unique_ptr<THarFile> har;
  std::ostringstream out;
  std::string bad, msg;
  ASSERT_TRUE(ReadHarFile("in.har", har, out, msg, env)) << msg;
  // At threshold 60 the same input is written without error in the round trip. At 100 the
  // double-precision DLSP is sent to full storage, which takes no doubles, and the whole write
  // fails.
  options.sparse_threshold = 100;
  EXPECT_FALSE(
      WriteHarFile("out.har", "P", "D", har.get(), bad, msg, env, options));
  EXPECT_EQ(
      "WriteDouble not expected here [WriteV1RealFull] [WriteRLData] [WriteHead:DLSP] [WriteHarFile]",
      msg);
  EXPECT_FALSE(env.HasFile("out.har"));
}

TEST(WriteHarFile, DenseDoubleHeaderCannotBeWritten) {
  WriteOptions options = AsTheProgramWrites();
  FakeEnv env;
  // Half of the values are non-zero: the decision is full storage, which a
  // double-precision header cannot have.
  HarBuilder b(true);
  // Differs from the DLSP of RichV1File only in its second dimension, 2 in place of 5. That is
  // enough to turn the choice from sparse to full at the same threshold of 60.
  b.Name("DLSP").Desc("DL", "SPSE", "dl sparse", {7, 2, 1, 1, 1, 1, 1, 1});
  b.SparseStart(1, 4, 8).SparseRecordDbl(1, 1, {2}, {2.25});
  env.SetFile("in.har", b.bytes());
  std::unique_ptr<THarFile> har;
  std::ostringstream out;
  std::string bad, msg;
  ASSERT_TRUE(ReadHarFile("in.har", har, out, msg, env)) << msg;
  EXPECT_FALSE(
      WriteHarFile("out.har", "P", "D", har.get(), bad, msg, env, options));
  EXPECT_EQ(
      "WriteDouble not expected here [WriteV1RealFull] [WriteRLData] [WriteHead:DLSP] [WriteHarFile]",
      msg);
}

}  // namespace
}  // namespace scindor
