/*
 * Checks how sets found on a header file are listed and how those holding a split element are
 * expanded, with each replacement element mapped back to its old one. A test fills job tables and
 * an in-memory header file, then usually hands both to the fixture's runner, which lists the sets
 * and passes the resulting range on to the expansion. The console text is compared word for word,
 * and the set and map stores are then inspected. Both stores live as long as one test, so files
 * processed in turn within it see the sets and mappings of earlier ones.
 */
#include "app/expand.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/run.h"
#include "env/fake_env.h"
#include "harfile/harfile.h"
#include "job/instructions.h"
#include "setstore/mapstore.h"
#include "setstore/setstore.h"

namespace scindor {
namespace {

// One SPLIT line: the element to replace, then its replacements with their weights. The order of
// parts matters, since the expanded set lists them in that order.
struct SplitLine {
  std::string old_element;
  std::vector<std::pair<std::string, float>> parts;
};

// The job tables ReadInstructions would fill for these SPLIT lines.
JobTables Splits(const std::vector<SplitLine>& splits) {
  JobTables job;
  for (const SplitLine& s : splits) {
    // Splits are numbered from 1, so the counter is raised before it is used as the row index.
    const int n = ++job.NumSplits;
    // Column 0 of a row holds the old element and columns 1..k its replacements. AGR with crops 40
    // gives Tsplits[1][0] = "AGR", Tsplits[1][1] = "crops" and SplitWeights[1][1] = 40.
    job.Tsplits[n][0] = s.old_element;
    int k = 0;
    for (const auto& [name, weight] : s.parts) {
      ++k;
      job.Tsplits[n][k] = name;
      job.SplitWeights[n][k] = weight;
    }
    // Counts the replacements only; the old element in column 0 is not included.
    job.NumNewElts[n] = k;
  }
  return job;
}

// A string header declaring a set: long name "Set <set> <description>".
void AddSetHeader(THarFile& file, const std::string& header,
                  const std::string& long_name,
                  const std::vector<std::string>& elements) {
  std::string msg;
  // Starts with one empty string at index 0, so that element i lands at index i. The size passed
  // to Create1C below is that of elements and so leaves this entry out.
  PStrVec strings(std::vector<std::string>(1));
  for (const std::string& e : elements) strings->push_back(e);
  std::unique_ptr<THeadRecz> head;
  // A failed ASSERT leaves only this helper; the calling test runs on without the header.
  ASSERT_TRUE(Create1C(head, header, long_name, strings,
                       static_cast<std::int32_t>(elements.size()), 12, msg))
      << msg;
  ASSERT_TRUE(AddHeaderNil(&file, head, msg)) << msg;
}

// A one-dimensional real header over a set whose element names are not
// stored (status 'u').
void AddUnlistedSetHeader(Env& env, THarFile& file, const std::string& header,
                          const std::string& set, std::int32_t size) {
  std::string msg;
  auto head = std::make_unique<THeadRecz>();
  head->Header = header;
  head->LongName = "values";
  head->HeadType = "RE";
  head->StorageMethod = "FULL";
  head->OrigNDim = 1;
  // The first dimension of a header stands in slot 7 of Dims and SetNames, whereas the REDetails
  // arrays below count dimensions from 1.
  head->Dims[7] = size;
  TREDetails& d = head->REDetails;
  d.AcDim = 1;
  d.acdmkn = true;
  d.stknow = true;
  d.StName[1] = set;
  d.RDelst[1] = 'u';
  d.elno[1] = size;
  head->SetNames[7] = set;
  // The matrix is sized from Dims, so the dimensions must be set before this call.
  ASSERT_TRUE(AllocMat7(env, head->HeadMat, head->Dims, msg)) << msg;
  ASSERT_TRUE(AddHeaderNil(&file, head, msg)) << msg;
}

// The names of a set without the unused entry 0, or an empty list when the set has no stored
// names.
std::vector<std::string> Elements(const TSetStoreRecxx& set) {
  if (!set.Elements) return {};
  return std::vector<std::string>(set.Elements->begin() + 1,
                                  set.Elements->begin() + 1 + set.NumElements);
}

// The expected mappings are 1-based positions in this list: AGR is 1, MIN 2, FOOD 3 and so on to
// SERV at 10. Reordering it changes the expected values.
const std::vector<std::string> kCom10 = {"AGR",  "MIN",   "FOOD", "TEX",
                                         "CHEM", "METAL", "MACH", "UTIL",
                                         "CONS", "SERV"};

class ExpandTest : public testing::Test {
 protected:
  // GoogleTest makes a new fixture for each test, so numbering in both stores starts afresh. If an
  // ASSERT fails here, the test body is not run.
  void SetUp() override {
    std::string msg;
    ASSERT_TRUE(InitSetStore(sets_, msg)) << msg;
    ASSERT_TRUE(InitMapStore(maps_, msg)) << msg;
  }

  // Runs ListFileSets and ExpandSplitSets on file; returns the console.
  std::string Process(THarFile& file, int file_number,
                      const std::string& name = "in.har") {
    std::ostringstream out;
    std::istringstream in;
    Console console(out, in);
    std::string msg;
    std::int32_t first = 0;
    std::int32_t last = 0;
    // EXPECT is used because ASSERT needs a function returning void. The listing must come first,
    // as it sets the first and last that the expansion takes.
    EXPECT_TRUE(ListFileSets(console, job_, &file, file_number, name,
                             sets_.get(), first, last, msg, env_))
        << msg;
    EXPECT_TRUE(ExpandSplitSets(console, job_, first, last, sets_.get(),
                                maps_.get(), msg, env_))
        << msg;
    return out.str();
  }

  FakeEnv env_;
  // Has to be filled before Process is called, which reads the splits from it.
  JobTables job_;
  std::unique_ptr<TSetStore> sets_;
  // Maps point at records held in sets_. Being declared after it, this store is destroyed before
  // them.
  std::unique_ptr<TMapStore> maps_;
};

TEST_F(ExpandTest, SplitIntoThreeBuildsSetAndWeightedMapping) {
  job_ = Splits({{"AGR", {{"crops", 40}, {"livestock", 35}, {"othagr", 25}}}});
  THarFile file;
  AddSetHeader(file, "COM", "Set COM commodities", kCom10);
  EXPECT_EQ(
      "\n"
      "The following sets were found (size in brackets) on input file in.har\n"
      "             COM(10) at 1C header COM   commodities // Splitting: AGR\n"
      "Remapping set COM(10)\n"
      "   Created new set COM(12)\n"
      "   Created new Mapping MAPCOM from COM(12) to COM(10)\n",
      Process(file, 1));

  // Set 1 is the one read from the file and set 2 its expansion, with 10 - 1 + 3 = 12 elements.
  ASSERT_EQ(2, sets_->NumSets);
  const TSetStoreRecxx& S = *sets_->Sets[1];
  const TSetStoreRecxx& E = *sets_->Sets[2];
  EXPECT_EQ(1, S.NumSplitElements);
  EXPECT_EQ(3, S.NumNewElements);
  // The replacements stand where AGR stood, and the other elements keep their order.
  EXPECT_EQ((std::vector<std::string>{"crops", "livestock", "othagr", "MIN",
                                      "FOOD", "TEX", "CHEM", "METAL", "MACH",
                                      "UTIL", "CONS", "SERV"}),
            Elements(E));
  EXPECT_EQ("COM", E.SetName);
  EXPECT_EQ("commodities", E.Description);
  EXPECT_EQ("????", E.HeaderName);
  EXPECT_FALSE(E.FromStrings);

  ASSERT_EQ(1, maps_->NumMaps);
  const TMapStoreRecxx& M = *maps_->Maps[1];
  EXPECT_EQ("MAPCOM", M.MapName);
  EXPECT_TRUE(M.IsSplitMap);
  EXPECT_TRUE(M.IsOnto);
  EXPECT_EQ(&E, M.FromSet);
  EXPECT_EQ(&S, M.ToSet);
  // Indexed from 0 by new element, with 1-based old positions as values: crops, livestock and
  // othagr all give 1, and MIN at index 3 gives 2.
  EXPECT_EQ((std::vector<std::int32_t>{1, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
            *M.IntMapping);
  // Unlike IntMapping, this has an unused entry 0, so new element j (from 0) has its weight at j +
  // 1. Weights stay as given on the SPLIT line, not scaled to shares, and unsplit elements get 1.
  EXPECT_EQ((std::vector<float>{0, 40, 35, 25, 1, 1, 1, 1, 1, 1, 1, 1, 1}),
            *M.Weights);
  // The old set refers to the map through ExpandMapIndex and the new set through OriginMapIndex.
  // Maps count from 1, so 0 means there is none.
  EXPECT_EQ(1, S.ExpandMapIndex);
  EXPECT_EQ(1, E.OriginMapIndex);
  EXPECT_EQ(0, S.OriginMapIndex);
  EXPECT_EQ(0, E.ExpandMapIndex);
}

// The listing names split elements in SPLIT line order and spelling, while the expanded set
// follows the order of the old set. Lower-case "min" also shows that matching ignores case.
TEST_F(ExpandTest, TwoSplitElementsInOneSetListedInSplitLineOrder) {
  // MIN comes after AGR in the set but its SPLIT line comes first.
  job_ = Splits({{"min", {{"coal", 1}, {"ore", 2}}},
                 {"AGR", {{"crops", 3}, {"beasts", 4}, {"trees", 5}}}});
  THarFile file;
  AddSetHeader(file, "COM", "Set COM commodities", kCom10);
  EXPECT_EQ(
      "\n"
      "The following sets were found (size in brackets) on input file in.har\n"
      "             COM(10) at 1C header COM   commodities // Splitting: min "
      "AGR\n"
      "Remapping set COM(10)\n"
      "   Created new set COM(13)\n"
      "   Created new Mapping MAPCOM from COM(13) to COM(10)\n",
      Process(file, 1));
  const TSetStoreRecxx& E = *sets_->Sets[2];
  // AGR's three parts come before MIN's two, giving 10 - 2 + 5 = 13 elements.
  EXPECT_EQ((std::vector<std::string>{"crops", "beasts", "trees", "coal", "ore",
                                      "FOOD", "TEX", "CHEM", "METAL", "MACH",
                                      "UTIL", "CONS", "SERV"}),
            Elements(E));
  const TMapStoreRecxx& M = *maps_->Maps[1];
  EXPECT_EQ((std::vector<std::int32_t>{1, 1, 1, 2, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
            *M.IntMapping);
  EXPECT_EQ((std::vector<float>{0, 3, 4, 5, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1}),
            *M.Weights);
}

// One SPLIT line acts on each set holding its old element, and "agr" matches AGR.
TEST_F(ExpandTest, SameSplitElementInTwoSetsGivesTwoMappings) {
  job_ = Splits({{"AGR", {{"crops", 1}, {"beasts", 1}}}});
  THarFile file;
  AddSetHeader(file, "COM", "Set COM commodities", kCom10);
  AddSetHeader(file, "SEC", "Set SEC sectors", {"agr", "IND"});
  EXPECT_EQ(
      "\n"
      "The following sets were found (size in brackets) on input file in.har\n"
      "             COM(10) at 1C header COM   commodities // Splitting: AGR\n"
      "              SEC(2) at 1C header SEC   sectors // Splitting: AGR\n"
      "Remapping set COM(10)\n"
      "   Created new set COM(11)\n"
      "   Created new Mapping MAPCOM from COM(11) to COM(10)\n"
      "Remapping set SEC(2)\n"
      "   Created new set SEC(3)\n"
      "   Created new Mapping MAPSEC from SEC(3) to SEC(2)\n",
      Process(file, 1));
  // Both file sets are stored before any expansion: COM and SEC are 1 and 2, their expansions 3
  // and 4.
  ASSERT_EQ(4, sets_->NumSets);
  EXPECT_EQ((std::vector<std::string>{"crops", "beasts", "IND"}),
            Elements(*sets_->Sets[4]));
  ASSERT_EQ(2, maps_->NumMaps);
  EXPECT_EQ(sets_->Sets[2].get(), maps_->Maps[2]->ToSet);
  EXPECT_EQ(2, sets_->Sets[2]->ExpandMapIndex);
  EXPECT_EQ(2, sets_->Sets[4]->OriginMapIndex);
}

// "Food" equals the member FOOD when case is ignored, so expanding would give the set the same
// element twice.
TEST_F(ExpandTest, SetHoldingANewElementIsRefusedWithWarning) {
  // The set also holds MIN, which is split too: it stays unsplit anyway.
  job_ = Splits({{"MIN", {{"coal", 1}, {"ore", 1}}},
                 {"AGR", {{"crops", 1}, {"Food", 1}}}});
  THarFile file;
  AddSetHeader(file, "COM", "Set COM commodities", kCom10);
  EXPECT_EQ(
      "\n"
      "The following sets were found (size in brackets) on input file in.har\n"
      "             COM(10) at 1C header COM   commodities // Splitting: MIN\n"
      "WARNING: this set contains old element \"AGR\", but cannot be split "
      "since\n"
      "new replacement element \"Food\" is already a member of the original "
      "set COM(10).\n"
      "so COM(10) is copied whole: its strings and every array over it are "
      "unchanged.\n"
      "\n",
      Process(file, 1));
  EXPECT_EQ(1, sets_->NumSets);
  // The listing had already reported MIN as split, yet the refusal leaves both counts at 0.
  EXPECT_EQ(0, sets_->Sets[1]->NumSplitElements);
  EXPECT_EQ(0, sets_->Sets[1]->NumNewElements);
  EXPECT_EQ(0, maps_->NumMaps);
}

// Only the name and size of REG are known, so there are no elements in which to look for AGR.
TEST_F(ExpandTest, SetWithoutElementNamesIsListedAndNeverExpanded) {
  job_ = Splits({{"AGR", {{"crops", 1}, {"beasts", 1}}}});
  THarFile file;
  AddUnlistedSetHeader(env_, file, "VAL", "REG", 3);
  EXPECT_EQ(
      "\n"
      "The following sets were found (size in brackets) on input file in.har\n"
      "            REG(3) at RE header VAL  No elements !!\n",
      Process(file, 1));
  EXPECT_EQ(0, maps_->NumMaps);
}

TEST_F(ExpandTest, NoSetsAndNoAdditionalSetsWording) {
  job_ = Splits({{"AGR", {{"crops", 1}, {"beasts", 1}}}});
  THarFile empty;
  EXPECT_EQ("\nNo sets were recognized on input file a.har\n",
            Process(empty, 1, "a.har"));
  THarFile first;
  AddSetHeader(first, "SEC", "Set SEC sectors", {"AGR", "IND"});
  // Puts SEC in the store, so that the next file has nothing new to declare. The console text is
  // not needed here.
  Process(first, 1);
  THarFile second;  // declares only the set the first file declared
  AddSetHeader(second, "SEC", "Set SEC sectors", {"AGR", "IND"});
  EXPECT_EQ("\nNo additional sets were recognized on input file b.har\n",
            Process(second, 2, "b.har"));
  THarFile third;
  AddSetHeader(third, "REG", "Set REG regions", {"NORTH", "SOUTH"});
  EXPECT_EQ(
      "\n"
      "The following additional sets were found (size in brackets) on input "
      "file c.har\n"
      "              REG(2) at 1C header REG   regions\n",
      Process(third, 3, "c.har"));
  EXPECT_EQ(1, maps_->NumMaps);  // SEC's, made once
}

// A set is told apart by name and size together. Expanding COM(2) gives 2 - 1 + 2 = 3 elements,
// and COM(3) exists, so the new set becomes COM1(3) while the mapping is still MAPCOM.
TEST_F(ExpandTest, ExpandedSetGetsNumberedNameWhenTaken) {
  job_ = Splits({{"AGR", {{"crops", 1}, {"beasts", 1}}}});
  THarFile file;
  // COM(3) is declared by the file itself, so COM cannot name the
  // expansion of COM(2).
  AddSetHeader(file, "COM", "Set COM commodities", {"AGR", "IND"});
  // The set name comes from the long name, not the header name, so this header declares a second
  // COM, of size 3.
  AddSetHeader(file, "COM3", "Set COM other", {"X", "Y", "Z"});
  EXPECT_EQ(
      "\n"
      "The following sets were found (size in brackets) on input file in.har\n"
      "              COM(2) at 1C header COM   commodities // Splitting: AGR\n"
      "              COM(3) at 1C header COM3  other\n"
      "Remapping set COM(2)\n"
      "   Created new set COM1(3)\n"
      "   Created new Mapping MAPCOM from COM1(3) to COM(2)\n",
      Process(file, 1));
}

TEST_F(ExpandTest, PausesAfterListingOnlyWhenAsked) {
  FakeEnv env;
  job_ = Splits({{"AGR", {{"crops", 1}, {"beasts", 1}}}});
  for (bool pause : {false, true}) {
    SCOPED_TRACE(pause);
    THarFile file;
    std::ostringstream out;
    // The empty first line is there for the pause to consume; "next" shows how far reading went.
    std::istringstream in("\nnext\n");
    Console console(out, in, pause);
    std::string msg;
    std::int32_t first = 0;
    std::int32_t last = 0;
    // The store holds no sets here, so the "additional" wording follows from file number 2 alone.
    ASSERT_TRUE(ListFileSets(console, job_, &file, 2, "x.har", sets_.get(),
                             first, last, msg, env));
    EXPECT_EQ(std::string("\nNo additional sets were recognized on input file "
                          "x.har\n") +
                  (pause ? "press enter to go on\n" : ""),
              out.str());
    // Without a pause the empty line is still unread and rest is ""; after a pause it is gone and
    // rest is "next".
    std::string rest;
    std::getline(in, rest);
    EXPECT_EQ(pause ? "next" : "", rest);
  }
}

// A null set store makes either call return false with a message naming the function, instead of
// being dereferenced.
TEST_F(ExpandTest, MissingStoresFail) {
  FakeEnv env;
  std::string msg;
  std::ostringstream out;
  std::istringstream in;
  Console console(out, in);
  EXPECT_FALSE(
      ExpandSplitSets(console, job_, 1, 1, nullptr, maps_.get(), msg, env));
  EXPECT_EQ("Unexpected Nil Pointer [ExpandSplitSets]", msg);
  std::int32_t first = 0;
  std::int32_t last = 0;
  THarFile file;
  EXPECT_FALSE(ListFileSets(console, job_, &file, 1, "a", nullptr, first, last,
                            msg, env));
  EXPECT_EQ("Unexpected Nil Pointer [ListFileSets]", msg);
}

// The width is a minimum: "ab" gets three spaces to reach 5, and the six characters of "abcdef"
// are not cut.
TEST(PadLeftTest, PadsOrKeepsWhole) {
  EXPECT_EQ("   ab", PadLeft("ab", 5));
  EXPECT_EQ("abcde", PadLeft("abcde", 5));
  EXPECT_EQ("abcdef", PadLeft("abcdef", 5));
}

}  // namespace
}  // namespace scindor
