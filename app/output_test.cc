/*
 * Checks the building of output files at two levels. BuildOutputTest and ActionTest put headers
 * into an in-memory input, list and expand its sets, run BuildOutputFile on a fake disk, and
 * compare the console text and the out.har read back with worked values. SlotMapTest calls
 * SetUpMapsAndDims2 and CreateOutPutHeader directly on a small pair of sets joined by mappings,
 * including inputs they must refuse. Element lists count from 1 with a filler at index 0, and
 * dimension d of a header lies in slot 8 - d, so dimension 1 is slot 7.
 */
#include "app/output.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/expand.h"
#include "app/run.h"
#include "env/env.h"
#include "env/fake_env.h"
#include "harfile/build.h"
#include "harfile/harfile.h"
#include "harfile/readhar.h"
#include "harfile/writehar.h"
#include "job/instructions.h"
#include "setstore/mapstore.h"
#include "setstore/setstore.h"

namespace scindor {
namespace {

const std::vector<std::string> kCom10 = {"AGR",  "MIN",   "FOOD", "TEX",
                                         "CHEM", "METAL", "MACH", "UTIL",
                                         "CONS", "SERV"};
// kCom10 once AGR has given way to its three new elements. The other nine keep their order and
// move up two places, so MIN goes from position 2 to 4.
const std::vector<std::string> kCom12 = {
    "crops", "livestock", "othagr", "MIN",  "FOOD", "TEX",
    "CHEM",  "METAL",     "MACH",   "UTIL", "CONS", "SERV"};
const std::vector<std::string> kReg2 = {"NORTH", "SOUTH"};

// Job tables of one logical file writing out.har, AGR split 40/35/25.
JobTables Job(char action) {
  // The tables count files and splits from 1. The three weights add up to 100, so an AGR cell of
  // 100 splits into 40, 35 and 25, and one of 11 into 4.4, 3.85 and 2.75.
  JobTables job;
  job.NumFiles = 1;
  job.InputFiles[1] = "in.har";
  job.OutputFiles[1] = "out.har";
  job.FileActions[1] = action;
  job.NumSplits = 1;
  // Entry 0 of a split is the old element; its new elements follow from 1 and share their index
  // with SplitWeights.
  job.Tsplits[1][0] = "AGR";
  job.Tsplits[1][1] = "crops";
  job.Tsplits[1][2] = "livestock";
  job.Tsplits[1][3] = "othagr";
  job.SplitWeights[1][1] = 40;
  job.SplitWeights[1][2] = 35;
  job.SplitWeights[1][3] = 25;
  job.NumNewElts[1] = 3;
  return job;
}

// The vector starts with one empty filler, so that the first name lands at index 1, where the
// stores and headers expect it.
PStrVec Strings(const std::vector<std::string>& s) {
  PStrVec v(std::vector<std::string>(1));
  for (const std::string& e : s) v->push_back(e);
  return v;
}

// An ASSERT failing in here leaves this helper but not the calling test. len is the declared
// string length: 12 still lets the strings be expanded as element names, 13 does not.
void Add1C(THarFile& file, const std::string& header,
           const std::string& long_name, const std::vector<std::string>& s,
           std::int32_t len = 12) {
  std::string msg;
  std::unique_ptr<THeadRecz> head;
  ASSERT_TRUE(MakeSetHeader(head, header, long_name, s, len, msg)) << msg;
  ASSERT_TRUE(AddHeaderNil(&file, head, msg)) << msg;
}

// A real header with set details; dims are given dimension 1 first and
// values with dimension 1 varying fastest.  type relabels the header (the
// values stay single precision).
std::unique_ptr<THeadRecz> MakeRe(Env& env, const std::string& header,
                                  const std::string& long_name,
                                  const std::vector<SetSpec>& dims,
                                  const std::vector<float>& values,
                                  const std::string& type = "RE") {
  // EXPECT is used since ASSERT cannot leave a function that returns a value. A failed build is
  // therefore reported and comes back as null.
  std::string msg;
  std::unique_ptr<THeadRecz> head;
  EXPECT_TRUE(MakeRealHeader(env, head, header, long_name, dims, values, msg))
      << msg;
  if (head) head->HeadType = type;
  return head;
}

void AddHead(THarFile& file, std::unique_ptr<THeadRecz> head) {
  std::string msg;
  ASSERT_TRUE(AddHeaderNil(&file, head, msg)) << msg;
}

// Copies the cells in storage order, dimension 1 fastest. The header must hold its data: one made
// with kCheckOnly has no array to copy.
std::vector<float> Values(const THeadRecz& h) {
  const float* p = h.HeadMat.Data();
  return std::vector<float>(p, p + h.HeadMat.NumElements());
}

// Drops the filler at index 0, so a list that is given must have at least that entry. Null,
// meaning no elements are known, gives an empty list.
std::vector<std::string> List(const StringVec* v) {
  if (v == nullptr) return {};
  return std::vector<std::string>(v->begin() + 1, v->end());
}

// Runs the set expansion and BuildOutputFile on an in-memory input file
// against a fake disk.
class BuildOutputTest : public testing::Test {
 protected:
  // Also called by hand in SplitThreadsWriteTheSameBytes, which needs empty stores for each of its
  // two runs.
  void SetUp() override {
    std::string msg;
    ASSERT_TRUE(InitSetStore(sets_, msg)) << msg;
    ASSERT_TRUE(InitMapStore(maps_, msg)) << msg;
  }

  // Returns the console of BuildOutputFile only; ok and msg its result.
  std::string Build(std::unique_ptr<THarFile>& input, bool& ok,
                    std::string& msg,
                    const WriteOptions& options = WriteOptions()) {
    // Order matters: ListFileSets puts the file's sets into the store and yields their range
    // first..last, ExpandSplitSets adds the split mappings for that range, and BuildOutputFile
    // looks those mappings up. The first two print to listing, which is dropped.
    std::ostringstream listing;
    std::ostringstream out;
    std::istringstream in;
    std::int32_t first = 0;
    std::int32_t last = 0;
    {
      Console console(listing, in);
      EXPECT_TRUE(ListFileSets(console, job_, input.get(), 1, "in.har",
                               sets_.get(), first, last, msg, env_))
          << msg;
      EXPECT_TRUE(ExpandSplitSets(console, job_, first, last, sets_.get(),
                                  maps_.get(), msg, env_))
          << msg;
    }
    Console console(out, in);
    // The result is handed back and not asserted, because some tests expect a failure. Either way
    // input is null afterwards.
    ok = BuildOutputFile(console, job_, 1, input, sets_.get(), maps_.get(),
                         options, msg, env_);
    return out.str();
  }

  // Reads through the same fake disk that was written to, so the checks see the file's content and
  // not the records left in memory. Callers test for null before using the result.
  std::unique_ptr<THarFile> ReadOutput() {
    std::unique_ptr<THarFile> har;
    std::ostringstream console;
    std::string msg;
    EXPECT_TRUE(ReadHarFile("out.har", har, console, msg, env_)) << msg;
    return har;
  }

  // Header names are held blank-padded to four characters, so "VAL" is looked up as "VAL ". A name
  // that is not found fails the test and gives null.
  static const THeadRecz* Find(const THarFile& har, std::string name) {
    name.resize(4, ' ');
    for (const auto& h : har.Headers) {
      if (h && h->Header == name) return h.get();
    }
    ADD_FAILURE() << "no header " << name;
    return nullptr;
  }

  FakeEnv env_;
  JobTables job_;
  // The mappings in maps_ point at set records that sets_ owns, so the two stores must be replaced
  // together.
  std::unique_ptr<TSetStore> sets_;
  std::unique_ptr<TMapStore> maps_;
};

// One header for each path through BuildOutputFile, all under the default action 'S'. Every input
// value is chosen so that its place in the output can be told from the number.
TEST_F(BuildOutputTest, ExpandsSplitsDuplicatesAndCopiesEachKindOfHeader) {
  job_ = Job('S');
  auto input = std::make_unique<THarFile>();
  Add1C(*input, "COM", "Set COM commodities", kCom10);
  Add1C(*input, "REG", "Set REG regions", kReg2);
  std::vector<float> val;  // 10 * region + commodity
  for (int r = 1; r <= 2; ++r) {
    for (int c = 1; c <= 10; ++c) val.push_back(10.0f * r + c);
  }
  AddHead(*input, MakeRe(env_, "VAL", "value split",
                         {{"COM", kCom10}, {"REG", kReg2}}, val));
  // The bar at the end of the long name overrides the file's 'S', so AGR's 2 is repeated in three
  // cells and not shared.
  std::vector<float> dup;
  for (int c = 1; c <= 10; ++c) dup.push_back(2.0f * c);
  AddHead(*input, MakeRe(env_, "DUP", "dup values|", {{"COM", kCom10}}, dup));
  // The "@" asks for what the file does anyway, so no override line is printed. The set name "com"
  // in lower case must still find the mapping to COM.
  std::vector<float> spl = {100, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  AddHead(*input, MakeRe(env_, "SPL", "split anyway@", {{"com", kCom10}}, spl));
  // REG has no split element, hence no mapping and a slot count of 0, which sends this real header
  // down the copying path.
  AddHead(*input,
          MakeRe(env_, "RGN", "regions only", {{"REG", kReg2}}, {1.5f, 2.5f}));
  {
    // An integer header is neither real data nor a string header, so it reaches the copying step
    // without a look at its sets or strings.
    auto ints = std::make_unique<THeadRecz>();
    ints->Header = "INTS";
    ints->LongName = "two by three";
    ints->HeadType = "2I";
    ints->StorageMethod = "FULL";
    ints->Dim1 = 2;
    ints->Dim2 = 3;
    std::string msg;
    ASSERT_TRUE(AllocArr1(env_, ints->IntMat, 2, 3, msg)) << msg;
    for (int i = 0; i < 6; ++i) ints->IntMat->data[i] = i + 1;
    AddHead(*input, std::move(ints));
  }
  // LONG names AGR but its strings are 13 long, over the limit for element names, so it is copied.
  // LIST declares no set and is expanded wherever a string matches, here "agr" despite its case.
  Add1C(*input, "LONG", "long strings", {"AGR", "MIN"}, 13);
  Add1C(*input, "LIST", "some list", {"agr", "MIN"}, 5);

  bool ok = false;
  std::string msg;
  // The action texts are right-aligned in 20 columns: "Writing expanded set" fills them exactly
  // and "Copying original", with 16 characters, gets four blanks. An override line comes before
  // the report line of its header.
  EXPECT_EQ(
      "\n"
      "*******  Beginning to write headers to new file out.har\n"
      "Default action for this file is SPLIT\n"
      "Writing expanded set 1C header COM  Set COM commodities\n"
      "    Copying original 1C header REG  Set REG regions\n"
      "       Writing split RE header VAL  value split\n"
      "Found over-ride character \"|\" at end of long name in header DUP  -- "
      "so it will be duplicated\n"
      "  Writing duplicated RE header DUP  dup values|\n"
      "       Writing split RE header SPL  split anyway@\n"
      "    Copying original RE header RGN  regions only\n"
      "    Copying original 2I header INTS two by three\n"
      "    Copying original 1C header LONG long strings\n"
      "Writing expanded set 1C header LIST some list\n"
      "Created aggregated file: out.har\n",
      Build(input, ok, msg));
  ASSERT_TRUE(ok) << msg;
  EXPECT_EQ(nullptr, input);

  std::unique_ptr<THarFile> har = ReadOutput();
  ASSERT_NE(nullptr, har);
  // The nine headers added above; the standard ones, such as the program header, are held apart
  // and not counted.
  ASSERT_EQ(9, har->NumHeaders());
  const std::vector<std::string> order = {
      "COM ", "REG ", "VAL ", "DUP ", "SPL ", "RGN ", "INTS", "LONG", "LIST"};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(order[i], har->At(i + 1)->Header);
  EXPECT_EQ("Scindor", (*har->ProgramHeader->Strings)[1]);

  const THeadRecz* com = Find(*har, "COM");
  // Ten elements less AGR plus three new ones make 12. LenString is the longest string placed, not
  // the declared 12.
  EXPECT_EQ(12, com->NStrings);
  EXPECT_EQ(9, com->LenString);  // "livestock"
  EXPECT_EQ(kCom12, List(ElementsOf(com->Strings)));

  // Each AGR cell is shared 40/35/25; every other cell is kept.
  const THeadRecz* v = Find(*har, "VAL");
  // COM is dimension 1 and so sits in slot 7, REG in slot 6. REDetails is indexed by dimension
  // instead, which is why the same size appears below as elno[1].
  EXPECT_EQ(12, v->Dims[7]);
  EXPECT_EQ(2, v->Dims[6]);
  EXPECT_EQ("COM", v->SetNames[7]);
  EXPECT_EQ("REG", v->SetNames[6]);
  EXPECT_EQ(kCom12, List(v->SetElements[7].get()));
  EXPECT_EQ(kReg2, List(v->SetElements[6].get()));
  // The set details state the new size.
  EXPECT_EQ(12, v->REDetails.elno[1]);
  EXPECT_EQ(2, v->REDetails.elno[2]);
  // Each row is one region. AGR holds 10 * 1 + 1 = 11 in the first, giving 4.4, 3.85 and 2.75, and
  // 21 in the second, giving 8.4, 7.35 and 5.25; the other cells keep 12 to 20 and 22 to 30.
  const std::vector<float> want_val = {
      4.4f, 3.85f, 2.75f, 12, 13, 14, 15, 16, 17, 18, 19, 20,
      8.4f, 7.35f, 5.25f, 22, 23, 24, 25, 26, 27, 28, 29, 30};
  const std::vector<float> got_val = Values(*v);
  ASSERT_EQ(want_val.size(), got_val.size());
  for (std::size_t i = 0; i < want_val.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FLOAT_EQ(want_val[i], got_val[i]);
  }

  EXPECT_EQ((std::vector<float>{2, 2, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20}),
            Values(*Find(*har, "DUP")));
  const std::vector<float> got_spl = Values(*Find(*har, "SPL"));
  const std::vector<float> want_spl = {40, 35, 25, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_EQ(want_spl.size(), got_spl.size());
  for (std::size_t i = 0; i < want_spl.size(); ++i) {
    EXPECT_FLOAT_EQ(want_spl[i], got_spl[i]);
  }
  // The match ignores case, but the name written is the input's own spelling.
  EXPECT_EQ("com", Find(*har, "SPL")->SetNames[7]);

  EXPECT_EQ((std::vector<float>{1.5f, 2.5f}), Values(*Find(*har, "RGN")));
  const THeadRecz* ints = Find(*har, "INTS");
  EXPECT_EQ((std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}), ints->IntMat->data);
  const THeadRecz* long_strings = Find(*har, "LONG");
  // A copied header keeps its declared length of 13, while LIST below goes from 5 to 9 because
  // expanding it measures the strings again.
  EXPECT_EQ(13, long_strings->LenString);
  EXPECT_EQ((std::vector<std::string>{"AGR", "MIN"}),
            List(ElementsOf(long_strings->Strings)));
  const THeadRecz* list = Find(*har, "LIST");
  EXPECT_EQ(9, list->LenString);
  EXPECT_EQ((std::vector<std::string>{"crops", "livestock", "othagr", "MIN"}),
            List(ElementsOf(list->Strings)));
}

// One pairing of a file's default action with a long name, and what the console and the three AGR
// cells must then show.
struct ActionCase {
  // Becomes part of the test's name, so it must be unique and made of letters and digits.
  std::string name;
  char file_action;
  std::string long_name;
  std::string override_line;  // empty: none
  // The action text as printed, with the blanks that fill it to 20 columns.
  std::string report;
  std::vector<float> want;  // the three new cells of AGR = 100
};

// An override line is expected just where the long name changes the action: "plain|" under 'S' and
// "plain@" under 'D'. The same characters under the matching default print nothing, and a bar
// inside the name, as in "a|b", has no effect.
const ActionCase kActionCases[] = {
    {"SplitPlain", 'S', "plain", "", "       Writing split", {40, 35, 25}},
    {"SplitBar",
     'S',
     "plain|",
     "Found over-ride character \"|\" at end of long name in header X    -- so "
     "it will be duplicated",
     "  Writing duplicated",
     {100, 100, 100}},
    {"SplitAt", 'S', "plain@", "", "       Writing split", {40, 35, 25}},
    {"DupPlain", 'D', "plain", "", "  Writing duplicated", {100, 100, 100}},
    {"DupBar", 'D', "plain|", "", "  Writing duplicated", {100, 100, 100}},
    {"DupAt",
     'D',
     "plain@",
     "Found over-ride character \"@\" at end of long name in header X    -- so "
     "it will be split.",
     "       Writing split",
     {40, 35, 25}},
    {"BarInside", 'S', "a|b", "", "       Writing split", {40, 35, 25}},
};

class ActionTest : public BuildOutputTest,
                   public testing::WithParamInterface<ActionCase> {};

// The header has AGR = 100 followed by 2 to 10, so splitting shows as 40, 35, 25 and duplicating
// as 100 three times.
TEST_P(ActionTest, OverrideCharacterAtEndOfLongName) {
  const ActionCase& c = GetParam();
  job_ = Job(c.file_action);
  auto input = std::make_unique<THarFile>();
  Add1C(*input, "COM", "Set COM commodities", kCom10);
  AddHead(*input, MakeRe(env_, "X", c.long_name, {{"COM", kCom10}},
                         {100, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  bool ok = false;
  std::string msg;
  const std::string console = Build(input, ok, msg);
  ASSERT_TRUE(ok) << msg;
  std::string want =
      std::string(
          "\n*******  Beginning to write headers to new file out.har\n") +
      "Default action for this file is " +
      (c.file_action == 'D' ? "DUPLICATE" : "SPLIT") + "\n" +
      "Writing expanded set 1C header COM  Set COM commodities\n";
  if (!c.override_line.empty()) want += c.override_line + "\n";
  want += c.report + " RE header X    " + c.long_name + "\n";
  want += "Created aggregated file: out.har\n";
  EXPECT_EQ(want, console);
  std::unique_ptr<THarFile> har = ReadOutput();
  ASSERT_NE(nullptr, har);
  const std::vector<float> got = Values(*Find(*har, "X"));
  ASSERT_EQ(12u, got.size());
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(c.want[i], got[i]);
  // The unsplit elements move up two places: index 3 holds the old second value, 2, and index 11
  // the old tenth, 10.
  for (int i = 3; i < 12; ++i) EXPECT_EQ(static_cast<float>(i - 1), got[i]);
  // The override character stays in the long name written.
  EXPECT_EQ(c.long_name, Find(*har, "X")->LongName);
}

INSTANTIATE_TEST_SUITE_P(Actions, ActionTest, testing::ValuesIn(kActionCases),
                         [](const testing::TestParamInfo<ActionCase>& info) {
                           return info.param.name;
                         });

// Headers large enough to be shared out among the split's threads come
// out byte for byte as the caller alone writes them: split and duplicated,
// stored full, and mostly zero (written full, then again sparse).
TEST_F(BuildOutputTest, SplitThreadsWriteTheSameBytes) {
  // 6000 cells make 10 * 2 * 6000 = 120000 values in each real header, and 12 * 2 * 6000 = 144000
  // once AGR is split.
  std::vector<std::string> cells;
  for (int i = 1; i <= 6000; ++i) cells.push_back("c" + std::to_string(i));
  auto make_input = [&] {
    auto input = std::make_unique<THarFile>();
    Add1C(*input, "COM", "Set COM commodities", kCom10);
    Add1C(*input, "REG", "Set REG regions", kReg2);
    Add1C(*input, "CEL", "Set CEL cells", cells);
    const SetSpec com{"COM", kCom10};
    const SetSpec reg{"REG", kReg2};
    const SetSpec cel{"CEL", cells};
    // The same numbers serve headers whose dimensions come in different orders, since just the
    // count has to fit. COM is the first dimension of BIG and ZERO but the second of BIGD, so the
    // split is also tested away from the fastest dimension.
    std::vector<float> dense(10 * 2 * cells.size());
    std::vector<float> sparse(dense.size(), 0.0f);
    for (std::size_t i = 0; i < dense.size(); ++i) {
      dense[i] = static_cast<float>(i % 977) * 0.37f - 50.0f;
      // About one value in 41 is nonzero, few enough for the header to end up in sparse storage.
      if (i % 41 == 0) sparse[i] = static_cast<float>(i) / 3.0f;
    }
    AddHead(*input, MakeRe(env_, "BIG", "split", {com, reg, cel}, dense));
    AddHead(*input,
            MakeRe(env_, "BIGD", "duplicated|", {cel, com, reg}, dense));
    AddHead(*input,
            MakeRe(env_, "ZERO", "mostly zero", {com, cel, reg}, sparse));
    return input;
  };
  {
    // Written out and read to be checked, as a run reads its inputs: the
    // values are split as they are read again.
    std::unique_ptr<THarFile> input = make_input();
    std::string bad;
    std::string msg;
    ASSERT_TRUE(
        WriteHarFile("in.har", "test", "today", input.get(), bad, msg, env_))
        << msg;
  }
  std::vector<FakeBytes> written;
  // With 1 thread BuildOutputFile makes no pool and the caller does all the work; with 3 it shares
  // a SplitPool among the file's headers.
  for (const std::int32_t threads : {1, 3}) {
    SCOPED_TRACE(threads);
    // Both stores are emptied, or the second run would start with the sets and mappings left by
    // the first.
    sets_.reset();
    maps_.reset();
    SetUp();
    job_ = Job('S');
    std::unique_ptr<THarFile> input;
    std::ostringstream reader_out;
    std::string read_msg;
    // With kCheckOnly the values are not kept, so in.har has to stay on the fake disk until
    // out.har has been written.
    ASSERT_TRUE(ReadHarFile("in.har", input, reader_out, read_msg, env_,
                            ValueUse::kCheckOnly))
        << read_msg;
    WriteOptions options;
    options.split_threads = threads;
    bool ok = false;
    std::string msg;
    Build(input, ok, msg, options);
    ASSERT_TRUE(ok) << msg;
    // Both runs write to the same name, so the bytes are taken before the next run replaces them.
    written.push_back(env_.GetFile("out.har"));
  }
  // The floor is 3 * 4 * 120000 = 1440000 bytes, so that two equally short files cannot pass the
  // comparison below.
  EXPECT_GT(written[0].size(), 3u * 4u * 120000u);
  EXPECT_TRUE(written[0] == written[1]);
  std::unique_ptr<THarFile> har = ReadOutput();
  ASSERT_NE(nullptr, har);
  const THeadRecz* zero = Find(*har, "ZERO");
  ASSERT_NE(nullptr, zero);
  EXPECT_EQ("SPSE", zero->StorageMethod);
}

// The header is real data, so it goes to SetUpMapsAndDims2, which takes just "RE" and "RL". The
// run stops there even though REG is not split at all.
TEST_F(BuildOutputTest, DoublePrecisionHeaderStopsTheRun) {
  job_ = Job('S');
  auto input = std::make_unique<THarFile>();
  Add1C(*input, "REG", "Set REG regions", kReg2);
  AddHead(*input,
          MakeRe(env_, "DBL", "doubles", {{"REG", kReg2}}, {1, 2}, "DE"));
  bool ok = true;
  std::string msg;
  Build(input, ok, msg);
  EXPECT_FALSE(ok);
  EXPECT_EQ("Expected RE header [SetUpMapsAndDims2]", msg);
  // Writing begins after every header has been handled, so a failure among the headers leaves no
  // file behind.
  EXPECT_FALSE(env_.HasFile("out.har"));
  EXPECT_EQ(nullptr, input);
}

TEST_F(BuildOutputTest, StringsOfARefusedSetStayWhole) {
  // MIX holds AGR and one of its new elements: the set is refused with the
  // WARNING, so no mapping leads to it and its arrays keep 3 elements; its
  // strings stay as they are too, or the file's set would no longer match
  // them.
  job_ = Job('S');
  auto input = std::make_unique<THarFile>();
  // "Crops" counts as the new element crops because case is ignored. The long name declares the
  // set MIX, so StringsOfSplitSet wants a split mapping to it and, finding none, has the header
  // copied.
  Add1C(*input, "MIX", "Set MIX mixed", {"Crops", "AGR", "X"});
  bool ok = false;
  std::string msg;
  EXPECT_EQ(
      "\n"
      "*******  Beginning to write headers to new file out.har\n"
      "Default action for this file is SPLIT\n"
      "    Copying original 1C header MIX  Set MIX mixed\n"
      "Created aggregated file: out.har\n",
      Build(input, ok, msg));
  ASSERT_TRUE(ok) << msg;
  EXPECT_EQ(0, maps_->NumMaps);
  std::unique_ptr<THarFile> har = ReadOutput();
  ASSERT_NE(nullptr, har);
  EXPECT_EQ((std::vector<std::string>{"Crops", "AGR", "X"}),
            List(ElementsOf(Find(*har, "MIX")->Strings)));
}

// Slot maps and headers for SetUpMapsAndDims2 and CreateOutPutHeader.
class SlotMapTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string msg;
    ASSERT_TRUE(InitSetStore(sets_, msg));
    ASSERT_TRUE(InitMapStore(maps_, msg));
    std::int32_t index = 0;
    bool is_new = false;
    // Both lists are stored under the name SEC: the old one becomes set 1 and the expanded one set
    // 2, the numbers used throughout these tests.
    PStrVec old_names = Strings({"A", "B"});
    PStrVec new_names = Strings({"A1", "A2", "B"});
    ASSERT_TRUE(AddToSetStore(sets_.get(), "SEC", "", index, is_new,
                              ElementsOf(old_names), true, "SEC", 2, msg,
                              env_));
    ASSERT_TRUE(AddToSetStore(sets_.get(), "SEC", "", index, is_new,
                              ElementsOf(new_names), false, "????", 3, msg,
                              env_));
    // A mapping that is not a split mapping never expands anything.
    AddMap("OTHER", sets_->Sets[2].get(), sets_->Sets[1].get(), {1, 2, 2},
           false);
    // Runs from new to old positions: A1 and A2 both go to A (1), and B goes to B (2). It is added
    // second, so the tests find it as Maps[2], behind a mapping between the same sets that must be
    // passed over.
    AddMap("MAPSEC", sets_->Sets[2].get(), sets_->Sets[1].get(), {1, 1, 2},
           true);
  }

  // mapping holds, for each element of from, its position in to, counted from 1. The split mark is
  // set before the record is handed to the store.
  void AddMap(const std::string& name, const TSetStoreRecxx* from,
              const TSetStoreRecxx* to, std::vector<std::int32_t> mapping,
              bool split) {
    std::string msg;
    IntVec v(std::move(mapping));
    std::unique_ptr<TMapStoreRecxx> map;
    ASSERT_TRUE(CreateMap(map, name, from, "", v, to, msg, env_)) << msg;
    map->IsSplitMap = split;
    bool is_new = false;
    std::int32_t index = 0;
    ASSERT_TRUE(AddToMapStore(maps_.get(), map, is_new, index, msg, env_))
        << msg;
  }

  FakeEnv env_;
  std::unique_ptr<TSetStore> sets_;
  std::unique_ptr<TMapStore> maps_;
};

// Name and size must both fit the to-set, which has 2 elements. Dimension 3 has the name but size
// 3, so slot 5 stays null, and dimension 4 in slot 4 has no name to look up.
TEST_F(SlotMapTest, FindsFirstSplitMappingBySetNameAndSize) {
  // Dimension 1 sec(2), dimension 2 SEC(2), dimension 3 SEC of size 3 and
  // dimension 4 without a set name.
  auto h = MakeRe(env_, "H", "h",
                  {{"sec", {"A", "B"}},
                   {"SEC", {"A", "B"}},
                   {"SEC", {"A1", "A2", "B"}},
                   {"", {"A", "B"}}},
                  std::vector<float>(2 * 2 * 3 * 2));
  SlotMapRecs slot_maps;
  int count = -1;
  std::string msg;
  ASSERT_TRUE(SetUpMapsAndDims2(h.get(), maps_.get(), sets_.get(), slot_maps,
                                count, msg));
  EXPECT_EQ(2, count);
  EXPECT_EQ(maps_->Maps[2].get(), slot_maps[7]);
  EXPECT_EQ(maps_->Maps[2].get(), slot_maps[6]);
  for (int k : {1, 2, 3, 4, 5}) EXPECT_EQ(nullptr, slot_maps[k]) << k;
}

// The set store is tested for null but not searched, as the matching reads the to-sets through the
// mappings. Each case has one thing wrong, so the message shows which check refused it.
TEST_F(SlotMapTest, RefusesOtherTypesAndMissingInputs) {
  SlotMapRecs slot_maps;
  int count = 0;
  std::string msg;
  auto de = MakeRe(env_, "D", "d", {{"SEC", {"A", "B"}}}, {1, 2}, "DE");
  EXPECT_FALSE(SetUpMapsAndDims2(de.get(), maps_.get(), sets_.get(), slot_maps,
                                 count, msg));
  EXPECT_EQ("Expected RE header [SetUpMapsAndDims2]", msg);
  auto re = MakeRe(env_, "R", "r", {{"SEC", {"A", "B"}}}, {1, 2});
  EXPECT_FALSE(
      SetUpMapsAndDims2(re.get(), nullptr, sets_.get(), slot_maps, count, msg));
  EXPECT_EQ("Unexpected Nil Pointer [SetUpMapsAndDims2]", msg);
  EXPECT_FALSE(
      SetUpMapsAndDims2(re.get(), maps_.get(), nullptr, slot_maps, count, msg));
  EXPECT_EQ("Unexpected Nil Pointer [SetUpMapsAndDims2]", msg);
  EXPECT_FALSE(SetUpMapsAndDims2(nullptr, maps_.get(), sets_.get(), slot_maps,
                                 count, msg));
  EXPECT_EQ("Unexpected Nil Pointer [SetUpMapsAndDims2]", msg);
}

TEST_F(SlotMapTest, CreateOutPutHeaderGrowsMappedSlotsOnly) {
  // Dimension 1 over SEC (expanded), dimension 2 over REG (kept).
  auto h = MakeRe(env_, "H", "h", {{"SEC", {"A", "B"}}, {"REG", kReg2}},
                  {1, 2, 3, 4});
  // The braces matter: CreateOutPutHeader reads slots 1 to 7, and a slot without a mapping must be
  // null.
  SlotMapRecs slot_maps{};
  slot_maps[7] = maps_->Maps[2].get();
  std::unique_ptr<THeadRecz> n;
  std::string msg;
  ASSERT_TRUE(CreateOutPutHeader(h.get(), n, slot_maps, msg, env_)) << msg;
  EXPECT_EQ(3, n->Dims[7]);
  EXPECT_EQ(2, n->Dims[6]);
  EXPECT_EQ(1, n->Dims[5]);
  // With the default kKeep the new array is allocated, 3 * 2 = 6 cells, but left at zero; filling
  // it from h is a separate step.
  EXPECT_EQ((std::vector<float>(6, 0.0f)), Values(*n));
  EXPECT_EQ("SEC", n->SetNames[7]);
  EXPECT_EQ("REG", n->SetNames[6]);
  EXPECT_EQ((std::vector<std::string>{"A1", "A2", "B"}),
            List(n->SetElements[7].get()));
  EXPECT_EQ(kReg2, List(n->SetElements[6].get()));
  EXPECT_EQ(3, n->REDetails.elno[1]);
  EXPECT_EQ(2, n->REDetails.elno[2]);
  EXPECT_EQ('k', n->REDetails.RDelst[1]);
  // Counts the cells of the new header, 3 * 2, and not the 2 * 2 of h from which the record was
  // copied.
  EXPECT_EQ(6, n->TotalSize);
  EXPECT_EQ("SEC*REG", n->DimText);
  // The input header is untouched.
  EXPECT_EQ(2, h->Dims[7]);
  EXPECT_EQ((std::vector<float>{1, 2, 3, 4}), Values(*h));
}

TEST_F(SlotMapTest, SingleElementDimensionKeepsItsSetName) {
  // Dimension 2 is fixed to the element NORTH of the set REG: the header
  // shows NORTH as the dimension's set name, the details keep REG.
  auto h =
      MakeRe(env_, "H", "h", {{"SEC", {"A", "B"}}, {"REG", {"NORTH"}}}, {1, 2});
  // The mark 'e' makes CreateOutPutHeader put back the set name in the details after storing the
  // elements, for which it passes the shown name NORTH. Without that step StName[2] could turn
  // from REG into NORTH.
  h->REDetails.RDelst[2] = 'e';
  h->REDetails.NEltrd = 1;
  h->REDetails.eltnam[1] = "NORTH";
  h->SetNames[DimSlot(2)] = "NORTH";
  SlotMapRecs slot_maps{};
  slot_maps[7] = maps_->Maps[2].get();
  std::unique_ptr<THeadRecz> n;
  std::string msg;
  ASSERT_TRUE(CreateOutPutHeader(h.get(), n, slot_maps, msg, env_)) << msg;
  EXPECT_EQ("REG", n->REDetails.StName[2]);
  EXPECT_EQ('e', n->REDetails.RDelst[2]);
  EXPECT_EQ(1, n->REDetails.elno[2]);
  EXPECT_EQ("NORTH", n->SetNames[DimSlot(2)]);
  EXPECT_EQ(3, n->REDetails.elno[1]);
}

// The checks run in a fixed order: missing header, output already set, header type, then the
// mapping. Each case passes the checks before the one it is meant to trip.
TEST_F(SlotMapTest, CreateOutPutHeaderFailures) {
  auto h = MakeRe(env_, "H", "h", {{"SEC", {"A", "B"}}}, {1, 2});
  auto h3 = MakeRe(env_, "H", "h", {{"SEC", {"A", "B", "C"}}}, {1, 2, 3});
  SlotMapRecs none{};
  SlotMapRecs mapped{};
  mapped[7] = maps_->Maps[2].get();
  std::string msg;

  std::unique_ptr<THeadRecz> n;
  EXPECT_FALSE(CreateOutPutHeader(nullptr, n, none, msg, env_));
  EXPECT_EQ("Unexpected Nil Pointer [CreateOutPutHeader]", msg);

  n = std::make_unique<THeadRecz>();
  EXPECT_FALSE(CreateOutPutHeader(h.get(), n, none, msg, env_));
  EXPECT_EQ("Expected Nil Pointer [CreateOutPutHeader]", msg);
  // Must be null again, or the cases below would stop at "Expected Nil Pointer".
  n.reset();

  auto de = MakeRe(env_, "D", "d", {{"SEC", {"A", "B"}}}, {1, 2}, "DE");
  EXPECT_FALSE(CreateOutPutHeader(de.get(), n, none, msg, env_));
  EXPECT_EQ("Expected RE header [CreateOutPutHeader]", msg);

  // The mapping's to-set has 2 elements and the dimension of h3 has 3, hence "2<>3". The new
  // header is handed over when complete, so n is still null.
  EXPECT_FALSE(CreateOutPutHeader(h3.get(), n, mapped, msg, env_));
  EXPECT_EQ("Mapping Size mismatch: 2<>3 [CreateOutPutHeader]", msg);
  EXPECT_EQ(nullptr, n);

  // Entries out of the to-set's range (records built by hand: the map store
  // would refuse them).
  for (const auto& [entry, want] :
       std::vector<std::pair<std::int32_t, std::string>>{
           {0, "MapTo<1 [CreateOutPutHeader]"},
           {3, "MapTo>ToSetSize [CreateOutPutHeader]"}}) {
    TMapStoreRecxx bad;
    bad.FromSet = sets_->Sets[2].get();
    bad.ToSet = sets_->Sets[1].get();
    bad.IntMappingSize = 3;
    bad.IntMapping = std::vector<std::int32_t>{1, entry, 2};
    SlotMapRecs slots{};
    slots[7] = &bad;
    EXPECT_FALSE(CreateOutPutHeader(h.get(), n, slots, msg, env_));
    EXPECT_EQ(want, msg);
  }
  TMapStoreRecxx short_map;
  short_map.FromSet = sets_->Sets[2].get();
  short_map.ToSet = sets_->Sets[1].get();
  // The from-set has 3 elements but the mapping covers 2. This is refused before any entry is
  // looked at, so the valid entries 1 and 1 do not matter.
  short_map.IntMappingSize = 2;
  short_map.IntMapping = std::vector<std::int32_t>{1, 1};
  SlotMapRecs slots{};
  slots[7] = &short_map;
  EXPECT_FALSE(CreateOutPutHeader(h.get(), n, slots, msg, env_));
  EXPECT_EQ("FromSetSize <> IntMappingSize [CreateOutPutHeader]", msg);
}

// "Writing split" has 13 characters and gets 7 blanks in front. The name "AB", here not padded to
// four, gets 2, which with the blank after "header" makes three.
TEST(ReportHeaderTest, AlignsTextAndName) {
  std::ostringstream out;
  std::istringstream in;
  Console console(out, in);
  THeadRecz h;
  h.Header = "AB";
  h.HeadType = "RE";
  h.LongName = "long";
  ReportHeader(console, "Writing split", h);
  EXPECT_EQ("       Writing split RE header   AB long\n", out.str());
}

}  // namespace
}  // namespace scindor
