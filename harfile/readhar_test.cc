#include "harfile/readhar.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "env/fake_env.h"
#include "harfile/reals.h"
#include "harfile/reals_parts.h"
#include "harfile/testutil_har.h"
#include "harfile/values.h"
#include "harfile/writehar.h"
#include "newdim/newdim.h"

namespace scindor {
namespace {

std::vector<float> Floats(std::initializer_list<float> v) { return v; }

std::vector<float> Values(const THeadRecz& h) {
  const float* v = h.HeadMat.Data();
  return std::vector<float>(v, v + h.HeadMat.NumElements());
}

bool Read(FakeEnv& env, const Bytes& bytes, std::unique_ptr<THarFile>& har,
          std::string& msg, std::string* console = nullptr,
          ValueUse use = ValueUse::kKeep) {
  env.SetFile("in.har", bytes);
  std::ostringstream out;
  const bool ok = ReadHarFile("in.har", har, out, msg, env, use);
  if (console != nullptr) *console = out.str();
  return ok;
}

const THeadRecz& Head(const THarFile& har, const std::string& name) {
  for (const auto& h : har.Headers) {
    if (h && h->Header == name) return *h;
  }
  static const THeadRecz none;
  ADD_FAILURE() << "no header " << name;
  return none;
}

// ---- Every V1 type, both conventions ------------------------------------

class ReadV1Test : public testing::TestWithParam<bool> {};

// A file of every V1 type and storage method.
Bytes EveryTypeFile(bool fj) {
  DetailsSpec reg_com;
  reg_com.coef = "FLOW";
  reg_com.sets = {"REG", "COM", "REG"};
  reg_com.statuses = "kkk";
  reg_com.sizes = {2, 3, 2};
  reg_com.lists = {{"north", "south"}, {"food", "mfg", "svc"}};
  HarBuilder b(fj);
  b.Header1C("STRS", "strings", 6, {"ab", "cdefgh", ""});
  b.Header2I("INTS", "ints", 2, 3, {1, 2, 3, 4, 5, 6});
  b.Name("TWOR").Desc("2R", "FULL", "two r", {2, 2, 2});
  b.RealBlock2R(1, 2, 2, 1, 2, 1, 2, {1, 2, 3, 4});
  b.HeaderFull("RLFU", "RL", "rl full", {3, 1, 1, 1, 1, 1, 1}, {1, 2, 3});
  // "RL" stored sparse, as an "RE" with refused set details is written.
  b.Name("RLSP").Desc("RL", "SPSE", "rl sparse", {7, 4, 1, 1, 1, 1, 1, 1});
  b.SparseStart(1, 4, 4).SparseRecord(1, 1, {3}, {7.5f});
  b.HeaderFull("REFU", "RE", "re full", {2, 3, 2, 1, 1, 1, 1},
               {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, &reg_com);
  DetailsSpec unk;
  unk.sets = {"Unk2"};
  unk.statuses = "u";
  unk.sizes = {2};
  b.Name("DLSP").Desc("DL", "SPSE", "dl sparse", {7, 2, 1, 1, 1, 1, 1, 1});
  b.SparseStart(2, 4, 8).SparseRecordDbl(1, 2, {1, 2}, {0.5, 2.25});
  b.HeaderFull("DEFU", "DE", "de full", {2, 1, 1, 1, 1, 1, 1}, {3, 4}, &unk);
  b.Header1C("XXHS", "File History", 60, {"line one"});
  b.Header1C("XXFF", "ff", 4, {"x"});
  b.Header1C("XXAB", "reserved", 4, {"y"});
  return b.bytes();
}

TEST_P(ReadV1Test, EveryTypeAndStorage) {
  const bool fj = GetParam();
  FakeEnv env;
  std::unique_ptr<THarFile> har;
  std::string msg;
  ASSERT_TRUE(Read(env, EveryTypeFile(fj), har, msg)) << msg;
  EXPECT_EQ(!fj, har->IsOldLahey);

  // Reserved names go to their slots; "XXAB" is listed, and first.
  ASSERT_TRUE(har->HistoryHeader);
  EXPECT_EQ("line one", (*har->HistoryHeader->Strings)[1]);
  ASSERT_TRUE(har->FFHeader);
  ASSERT_EQ(9, har->NumHeaders());
  EXPECT_EQ("XXAB", har->At(1)->Header);
  EXPECT_EQ("STRS", har->At(2)->Header);

  const THeadRecz& s = Head(*har, "STRS");
  EXPECT_EQ((std::vector<std::string>{"", "ab", "cdefgh", ""}), *s.Strings);

  const THeadRecz& i = Head(*har, "INTS");
  EXPECT_EQ((std::vector<std::int32_t>{1, 3, 5, 2, 4, 6}), i.IntMat->data);

  const THeadRecz& r2 = Head(*har, "TWOR");
  EXPECT_EQ("RE", r2.HeadType);
  EXPECT_EQ(Floats({1, 2, 3, 4}), Values(r2));

  const THeadRecz& rl = Head(*har, "RLFU");
  EXPECT_EQ("RE", rl.HeadType);
  EXPECT_EQ("RL", rl.OrgHeadType);
  EXPECT_EQ(Floats({1, 2, 3}), Values(rl));

  const THeadRecz& rls = Head(*har, "RLSP");
  EXPECT_EQ("RE", rls.HeadType);
  EXPECT_EQ(Floats({0, 0, 7.5f, 0}), Values(rls));

  const THeadRecz& re = Head(*har, "REFU");
  EXPECT_EQ(3, re.OrigNDim);
  EXPECT_EQ("REG", re.SetNames[7]);
  EXPECT_EQ("COM", re.SetNames[6]);
  EXPECT_EQ("mfg", (*re.SetElements[6])[2]);
  EXPECT_EQ("south", (*re.SetElements[5])[2]);
  EXPECT_EQ(12, re.HeadMat.NumElements());
  EXPECT_EQ(12.0f, re.HeadMat.Data()[11]);

  const THeadRecz& dls = Head(*har, "DLSP");
  EXPECT_EQ("DE", dls.HeadType);
  EXPECT_EQ(Floats({0.5f, 2.25f}), Values(dls));
  const THeadRecz& de = Head(*har, "DEFU");
  EXPECT_EQ(Floats({3, 4}), Values(de));
}

// Checking the values without keeping them: real headers (but "2R", read
// whole) hold no values until loaded, in any order, from the file kept
// open; then the file is the one read with its values kept.
TEST_P(ReadV1Test, CheckedValuesLoadOnDemand) {
  const bool fj = GetParam();
  FakeEnv env;
  std::unique_ptr<THarFile> keep;
  std::unique_ptr<THarFile> check;
  std::string msg;
  ASSERT_TRUE(Read(env, EveryTypeFile(fj), keep, msg)) << msg;
  ASSERT_TRUE(
      Read(env, EveryTypeFile(fj), check, msg, nullptr, ValueUse::kCheckOnly))
      << msg;
  env.SetFile("in.har", {});  // the open file keeps what it had
  int loaded = 0;
  for (auto it = check->Headers.rbegin(); it != check->Headers.rend(); ++it) {
    THeadRecz& h = **it;
    SCOPED_TRACE(h.Header);
    if (!h.IsRealData || h.Header == "TWOR") {
      EXPECT_FALSE(ValuesOnDemand(h));
      continue;
    }
    EXPECT_TRUE(h.HeadMat.IsNil());
    EXPECT_TRUE(ValuesOnDemand(h));
    // Singles stored in the array's order, full or sparse, can also be
    // streamed.
    VectorSink streamed;
    const bool can_stream =
        h.Header == "RLFU" || h.Header == "REFU" || h.Header == "RLSP";
    EXPECT_EQ(can_stream, CanStreamValues(h));
    if (can_stream) {
      ASSERT_TRUE(StreamValues(h, streamed, msg)) << msg;
      EXPECT_TRUE(h.HeadMat.IsNil());
    }
    ASSERT_TRUE(LoadValues(h, msg)) << msg;
    if (can_stream) {
      EXPECT_EQ(Values(h), streamed.values);
    }
    // Values once held are given from where they lie.
    if (h.HeadMat.Kind == ElemKind::Real) {
      VectorSink held;
      ASSERT_TRUE(StreamValues(h, held, msg)) << msg;
      EXPECT_EQ(Values(h), held.values);
    }
    ++loaded;
  }
  EXPECT_EQ(5, loaded);  // RLFU, RLSP, REFU, DLSP, DEFU
  EXPECT_EQ("", DiffHarFiles(*keep, *check));

  // A header changed since reading is not read by the old layout.
  THeadRecz& re = *check->At(7);
  ASSERT_EQ("REFU", re.Header);
  FreeMat7(re.HeadMat, msg);
  re.Dims[7] = 3;
  EXPECT_FALSE(LoadValues(re, msg));
  EXPECT_EQ("Header changed since it was read [ReadHeaderData:REFU]", msg);
}

INSTANTIATE_TEST_SUITE_P(BothConventions, ReadV1Test, testing::Bool());

// The file read whole (keep) and only checked (check).
void ReadBothWays(FakeEnv& env, const Bytes& bytes,
                  std::unique_ptr<THarFile>& keep,
                  std::unique_ptr<THarFile>& check) {
  std::string msg;
  ASSERT_TRUE(Read(env, bytes, keep, msg)) << msg;
  ASSERT_TRUE(Read(env, bytes, check, msg, nullptr, ValueUse::kCheckOnly))
      << msg;
}

// Both written, to the same bytes.
void ExpectTheSameFileWritten(FakeEnv& env, THarFile& keep, THarFile& check,
                              const WriteOptions& options = WriteOptions()) {
  std::string bad;
  std::string msg;
  ASSERT_TRUE(
      WriteHarFile("keep.har", "T", "now", &keep, bad, msg, env, options))
      << msg;
  ASSERT_TRUE(
      WriteHarFile("check.har", "T", "now", &check, bad, msg, env, options))
      << msg;
  EXPECT_EQ(env.GetFile("keep.har"), env.GetFile("check.har"));
}

// Writing a file whose values are had on demand loads each header's values
// for its write only, and gives the bytes of the file read whole.
TEST(ReadHarFile, ValuesOnDemandWriteTheSameFile) {
  FakeEnv env;
  V3Spec v3{.type = "rl", .dims = {2, 3}, .long_name = "v3 reals"};
  HarBuilder b(true);
  b.HeaderFull("REFU", "RL", "full", {3, 2, 1, 1, 1, 1, 1}, {1, 2, 3, 4, 5, 6});
  b.Name("RLSP").Desc("RL", "SPSE", "sparse", {7, 40, 1, 1, 1, 1, 1, 1});
  b.SparseStart(2, 4, 4).SparseRecord(1, 2, {3, 39}, {7.5f, -1.0f});
  b.V3Head("VREA", v3).V3Start().V3Sizes({2, 3});
  b.V3Data(2, {1, 0}).V3Data(1, {0, 0, 0, 6});
  std::unique_ptr<THarFile> keep;
  std::unique_ptr<THarFile> check;
  ASSERT_NO_FATAL_FAILURE(ReadBothWays(env, b.bytes(), keep, check));
  ExpectTheSameFileWritten(env, *keep, *check);
  for (const auto& h : check->Headers) {
    EXPECT_TRUE(h->HeadMat.IsNil()) << h->Header;  // released after writing
  }
}

// Values stored in the array's order are written as they are read, with no
// array made.  The bytes are those of the file read whole: values cut into
// records of at most 7000, full-storage headers that turn out mostly zero
// written again sparse in their place, also as the last header (the file
// is then cut after it), sparse ones counted first, or written full when
// too many of their values are non-zero.  A failed write reads the same either
// way.  Both conventions: the file is written in the one it was read in.
TEST_P(ReadV1Test, StreamedWritesGiveTheBytesOfTheFileReadWhole) {
  FakeEnv env;
  WriteOptions options;
  options.default_markers = false;
  std::vector<float> big(70 * 120);
  for (std::size_t i = 0; i < big.size(); ++i) {
    big[i] = static_cast<float>(i % 13) - 6.0f;
  }
  std::vector<float> mostly_zero(50, 0.0f);
  mostly_zero[17] = 2.5f;
  HarBuilder b(GetParam());
  b.HeaderFull("BIGF", "RL", "two records", {70, 120, 1, 1, 1, 1, 1}, big);
  b.HeaderFull("ZMID", "RL", "mostly zero", {50, 1, 1, 1, 1, 1, 1},
               mostly_zero);
  b.HeaderFull("EMTY", "RL", "empty", {0, 3, 1, 1, 1, 1, 1}, {});
  b.Name("SPKP").Desc("RL", "SPSE", "stays sparse", {7, 30, 1, 1, 1, 1, 1, 1});
  b.SparseStart(2, 4, 4).SparseRecord(1, 2, {4, 30}, {1.5f, -2.0f});
  // Stored zeros, and a value replaced when read: the count made by the
  // check is of the values as read.
  b.Name("SPZR").Desc("RL", "SPSE", "stored zeros", {7, 40, 1, 1, 1, 1, 1, 1});
  b.SparseStart(5, 4, 4).SparseRecord(
      1, 5, {2, 5, 9, 20, 33},
      {0.0f, 3.0f, -0.0f, std::numeric_limits<float>::infinity(), -1.0f});
  b.Name("SPZF").Desc("RL", "SPSE", "finite, zeros", {7, 40, 1, 1, 1, 1, 1, 1});
  b.SparseStart(3, 4, 4).SparseRecord(1, 3, {3, 6, 30}, {0.0f, 4.0f, -0.0f});
  b.Name("SPFL").Desc("RL", "SPSE", "too full", {7, 10, 1, 1, 1, 1, 1, 1});
  b.SparseStart(8, 4, 4).SparseRecord(2, 8, {1, 2, 3, 4}, {1, 2, 3, 4});
  b.SparseRecord(1, 8, {6, 7, 9, 10}, {6, 7, 9, 10});
  // More non-zero values than the writer keeps while counting: written
  // sparse from the values taken a second time.
  const std::int32_t many =
      static_cast<std::int32_t>(reals::kKeptEntriesMost) + 3000;
  b.Name("SPBG").Desc("RL", "SPSE", "many entries",
                      {7, 1000, 3 * many / 1000 + 1, 1, 1, 1, 1, 1});
  b.SparseStart(many, 4, 4);
  for (std::int32_t k = 0, krec = (many + 2332) / 2333; k < many; --krec) {
    std::vector<std::int32_t> at;
    std::vector<float> v;
    for (; k < many && at.size() < 2333; ++k) {
      at.push_back(3 * k + 1);
      v.push_back(static_cast<float>(k % 7 + 1));
    }
    b.SparseRecord(krec, many, at, v);
  }
  b.HeaderFull("ZEND", "RL", "mostly zero last", {25, 2, 1, 1, 1, 1, 1},
               mostly_zero);
  std::unique_ptr<THarFile> keep;
  std::unique_ptr<THarFile> check;
  ASSERT_NO_FATAL_FAILURE(ReadBothWays(env, b.bytes(), keep, check));
  for (const auto& h : check->Headers) {
    EXPECT_TRUE(StreamsOnWrite(*h, options)) << h->Header;
  }
  // Sparse payloads are copied with the count their check made.
  const struct {
    const char* name;
    std::int64_t nonzero;
  } counts[] = {
      {"SPKP", 2}, {"SPZR", 3}, {"SPFL", 8}, {"SPBG", many}, {"BIGF", -1}};
  for (const auto& c : counts) {
    EXPECT_EQ(c.nonzero, KnownNonZero(Head(*check, c.name))) << c.name;
  }
  ExpectTheSameFileWritten(env, *keep, *check, options);
  EXPECT_EQ("SPSE", Head(*check, "ZMID").StorageMethod);
  EXPECT_EQ("SPSE", Head(*check, "ZEND").StorageMethod);
  EXPECT_EQ("FULL", Head(*check, "BIGF").StorageMethod);
  EXPECT_EQ("SPSE", Head(*check, "SPKP").StorageMethod);
  EXPECT_EQ("FULL", Head(*check, "SPFL").StorageMethod);
  EXPECT_EQ("SPSE", Head(*check, "SPZR").StorageMethod);
  EXPECT_EQ("SPSE", Head(*check, "SPZF").StorageMethod);
  EXPECT_EQ("SPSE", Head(*check, "SPBG").StorageMethod);
  for (const auto& h : check->Headers) EXPECT_TRUE(h->HeadMat.IsNil());

  // The disk fills inside the values of the large full header, and inside
  // the records of the header written sparse from its values taken again
  // (the last but one, the largest).
  const auto size = static_cast<std::int64_t>(env.GetFile("keep.har").size());
  const struct {
    std::int64_t budget;
    const char* want;
  } full_disks[] = {
      {20000,
       "cannot write to disk (probably no space) [WriteRecBuf] [WriteIt] "
       "[WriteV1RealFull] [WriteRLData] [WriteHead:BIGF] [WriteHarFile]"},
      {size - 100000,
       "cannot write to disk (probably no space) [WriteRecBuf] "
       "[WriteRealSparse] [WriteRLData] [WriteHead:SPBG] [WriteHarFile]"},
  };
  for (const auto& c : full_disks) {
    std::string bad;
    std::string msg;
    std::string keep_msg;
    env.write_budget = c.budget;
    EXPECT_FALSE(
        WriteHarFile("keep.har", "T", "now", keep.get(), bad, keep_msg, env));
    env.write_budget = c.budget;
    EXPECT_FALSE(
        WriteHarFile("check.har", "T", "now", check.get(), bad, msg, env));
    EXPECT_EQ(c.want, msg);
    EXPECT_EQ(keep_msg, msg);
  }
}

// ---- Whole-file failures ------------------------------------------------

TEST(ReadHarFile, MissingFile) {
  FakeEnv env;
  std::unique_ptr<THarFile> har;
  std::ostringstream out;
  std::string msg;
  EXPECT_FALSE(ReadHarFile("nope.har", har, out, msg, env));
  EXPECT_EQ(
      "File nope.har does not exist.  [ReadMoreIntoHarFile] [ReadHarFile]",
      msg);
  EXPECT_FALSE(har);
}

TEST(ReadHarFile, FileLargerThanFreeMemory) {
  FakeEnv env;
  env.memory.avail_virtual_kb = 51200 + 1024;  // FreeMemKB: 1 MB
  std::vector<std::string> strings(3000, std::string(800, 'a'));
  std::unique_ptr<THarFile> har;
  std::string msg;
  EXPECT_FALSE(Read(env,
                    HarBuilder(true).Header1C("BIG", "", 800, strings).bytes(),
                    har, msg));
  EXPECT_EQ(
      "Insufficient Memory to read HAR file in.har\r\n  required:2MB  available:1MB [ReadMoreIntoHarFile] [ReadHarFile]",
      msg);
}

// A file read to be checked, its values left on file, needs memory for what
// writing it a header at a time will hold, not for the whole file: values
// stored in the array's order stream through, so only the largest header
// that must be held whole counts, with the write buffers (16 MB).
TEST(ReadHarFile, CheckOnlyReadAsksForWhatIsHeld) {
  FakeEnv env;
  env.memory.avail_virtual_kb = 51200 + 17 * 1024;  // FreeMemKB: 17 MB
  HarBuilder streamed(true);
  std::vector<float> values(1750000, 1.5f);  // 7 MB a header, in order
  for (const char* name : {"AAAA", "BBBB", "CCCC"}) {
    streamed.HeaderFull(name, "RL", "in order", {1750000, 1, 1, 1, 1, 1, 1},
                        values);
  }
  std::unique_ptr<THarFile> har;
  std::string msg;
  ASSERT_TRUE(
      Read(env, streamed.bytes(), har, msg, nullptr, ValueUse::kCheckOnly))
      << msg;
  EXPECT_EQ(3, har->NumHeaders());
  har.reset();
  // A header of 21 MB, more than the memory left: streamed, it is kept (not
  // skipped as too large); stored out of order it must be held, and it is
  // skipped with the warning.
  for (const bool in_order : {true, false}) {
    SCOPED_TRACE(in_order);
    HarBuilder b(true);
    b.Name("BIGH").Desc("RL", "FULL", "three blocks",
                        {7, 5250000, 1, 1, 1, 1, 1, 1});
    b.DimRecord(7, {5250000, 1, 1, 1, 1, 1, 1});
    for (std::int32_t k = 0; k < 3; ++k) {
      const std::int32_t block = in_order ? k : 2 - k;
      b.PointerRecord(6 - 2 * k, {block * 1750000 + 1, (block + 1) * 1750000, 1,
                                  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
      b.FullData(5 - 2 * k, values);
    }
    b.Header2I("INTS", "small", 1, 1, {5});
    std::string console;
    ASSERT_TRUE(Read(env, b.bytes(), har, msg, &console, ValueUse::kCheckOnly))
        << msg;
    EXPECT_EQ(in_order ? 2 : 1, har->NumHeaders());
    if (in_order) {
      EXPECT_EQ("", console);
    } else {
      EXPECT_EQ(0u, console.find("Warning: At header BIGH   three blocks\r\n"))
          << console;
      EXPECT_NE(std::string::npos,
                console.find("This header will be ignored."));
    }
    har.reset();
  }
  // Read whole, the same 21,000,000-byte file does not fit.
  EXPECT_FALSE(Read(env, streamed.bytes(), har, msg));
  EXPECT_EQ(
      "Insufficient Memory to read HAR file in.har\r\n  required:20MB  available:17MB [ReadMoreIntoHarFile] [ReadHarFile]",
      msg);

  // A V3 header is read again whole to be written: its 2 MB and the
  // buffers are more than is left.
  V3Spec v3;
  v3.type = "rl";
  v3.dims = {524288};
  v3.long_name = "held whole";
  const Bytes held = HarBuilder(true)
                         .V3Head("HELD", v3)
                         .V3Start()
                         .V3Sizes({524288})
                         .V3Data(1, std::vector<float>(524288, 2.0f))
                         .bytes();
  EXPECT_FALSE(Read(env, held, har, msg, nullptr, ValueUse::kCheckOnly));
  EXPECT_EQ(
      "Insufficient Memory to read HAR file in.har\r\n  required:18MB  available:17MB [ReadMoreIntoHarFile] [ReadHarFile]",
      msg);
  EXPECT_FALSE(har);
}

TEST(ReadHarFile, PayloadFailureCarriesTheSuffixChain) {
  FakeEnv env;
  HarBuilder b(true);
  b.Name("INTS").Desc("2I", "FULL", "", {2, 2, 2});
  b.IntBlock(1, 2, 2, 1, 2, 1, 2, {1, 2, 3});
  std::unique_ptr<THarFile> har;
  std::string msg;
  EXPECT_FALSE(Read(env, b.bytes(), har, msg));
  EXPECT_EQ(
      "2I record wrong length [Get2IData] [ReadHeaderData:INTS] [ReadMoreIntoHarFile] [ReadHarFile]",
      msg);
  EXPECT_FALSE(har);
}

// A file that ends between two records of a header's data is damaged, and
// the message says so: the record layer gives no reason of its own at the
// end of a file (" [GetRecBuf]").  Cut after every record of each kind of
// header, description included.
TEST(ReadHarFile, EndOfFileInsideAHeadersDataIsNamed) {
  DetailsSpec details;
  details.coef = "V";
  details.sets = {"REG"};
  details.statuses = "k";
  details.sizes = {2};
  details.lists = {{"N", "S"}};
  std::vector<Bytes> files = {
      HarBuilder(true).Header1C("SETS", "Set REG", 12, {"N", "S"}).bytes(),
      HarBuilder(true).Header2I("INTS", "ints", 2, 2, {1, 2, 3, 4}).bytes(),
      HarBuilder(true)
          .HeaderFull("REFU", "RE", "re full", {2, 1, 1, 1, 1, 1, 1}, {3, 4},
                      &details)
          .bytes(),
  };
  for (const Bytes& whole : files) {
    std::vector<Bytes> records;
    ASSERT_TRUE(SplitRecords(whole, true, records));
    // Record 0 is the header's name, 1 its description; data follow.
    for (std::size_t keep = 2; keep < records.size(); ++keep) {
      SCOPED_TRACE(std::to_string(records.size()) + " records, " +
                   std::to_string(keep) + " kept");
      HarBuilder cut(true);
      for (std::size_t r = 0; r < keep; ++r) cut.Record(records[r]);
      FakeEnv env;
      std::unique_ptr<THarFile> har;
      std::string msg;
      EXPECT_FALSE(Read(env, cut.bytes(), har, msg));
      EXPECT_NE(std::string::npos,
                msg.find("Unexpected end-of-file [GetRecBuf]"))
          << msg;
      EXPECT_EQ(std::string::npos, msg.find("\n [GetRecBuf]")) << msg;
      EXPECT_FALSE(msg.starts_with(" [")) << msg;
    }
  }
}

TEST(ReadHarFile, HeaderLimit) {
  for (int n : {10050, 10051}) {
    SCOPED_TRACE(n);
    FakeEnv env;
    HarBuilder b(true);
    b.Header1C("XXCD", "Creation Date and Time", 70, {"at then"});
    for (int k = 0; k < n; ++k) {
      std::string name = "H";
      for (int x = k, j = 0; j < 3; ++j, x /= 36) {
        name += "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[x % 36];
      }
      b.Header1C(name, "", 1, {"x"});
    }
    std::unique_ptr<THarFile> har;
    std::string msg;
    const bool ok = Read(env, b.bytes(), har, msg);
    if (n == 10050) {
      ASSERT_TRUE(ok) << msg;
      EXPECT_EQ(10050, har->NumHeaders());
      ASSERT_TRUE(har->CreationHeader);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(
          "Too many headers: max is 10050 [ReadMoreIntoHarFile] [ReadHarFile]",
          msg);
    }
  }
}

TEST(ReadHarFile, RealHeaderTooLargeForMemoryIsSkippedWithWarning) {
  FakeEnv env;
  HarBuilder b(true);
  b.Name("HUGE").Desc("RL", "FULL", "too big",
                      {7, 100000, 100000, 1, 1, 1, 1, 1});
  b.DimRecord(3, {100000, 100000, 1, 1, 1, 1, 1});
  b.PointerRecord(2, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  b.FullData(1, {1});
  b.HeaderFull("NEXT", "RL", "", {2, 1, 1, 1, 1, 1, 1}, {5, 6});
  std::unique_ptr<THarFile> har;
  std::string msg;
  std::string console;
  ASSERT_TRUE(Read(env, b.bytes(), har, msg, &console)) << msg;
  ASSERT_EQ(1, har->NumHeaders());
  EXPECT_EQ(Floats({5, 6}), Values(*har->At(1)));
  Sizes7 sizes{0, 1, 1, 1, 1, 1, 100000, 100000};
  std::string mem;
  ASSERT_FALSE(CheckMem7(env, sizes, mem));
  EXPECT_EQ("Warning: At header HUGE   too big\r\nof file in.har\r\n" + mem +
                "\r\nThis header will be ignored. \n",
            console);
}

TEST(ReadHeaderData, RefusesWhatItCannotRead) {
  FakeEnv env;
  env.SetFile("t.har", HarBuilder(true).Name("ABCD").bytes());
  THeadRecz bad_type;
  bad_type.Header = "BADT";
  bad_type.HeadType = "XYZ";
  THeadRecz bad_method;
  bad_method.Header = "BADM";
  bad_method.HeadType = "RE";
  bad_method.StorageMethod = "PACK";
  struct Case {
    THeadRecz* h;
    std::string want;
  };
  const Case cases[] = {
      {nullptr, "Unexpected Nil Pointer [ReadHeaderData:]"},
      {&bad_type, "Bad HeadType: XY [ReadHeaderData:BADT]"},
      {&bad_method,
       "Unrecognized Storage Method: \"PACK\" [ReadHeaderData:BADM]"},
  };
  for (const Case& c : cases) {
    LaheyFile file;
    bool fj = true;
    std::string msg;
    ASSERT_TRUE(OpenLaheyFile(file, "t.har", fj, msg, env)) << msg;
    EXPECT_FALSE(ReadHeaderData(file, c.h, fj, msg));
    EXPECT_EQ(c.want, msg);
  }
}

// ---- V3 ----------------------------------------------------------------

TEST(ReadV3, RealAcrossThreeRecordsBothConventions) {
  for (bool fj : {true, false}) {
    SCOPED_TRACE(fj);
    FakeEnv env;
    V3Spec v3{.type = "rl", .dims = {2, 3}, .long_name = "v3 reals"};
    HarBuilder b(fj);
    b.V3Head("VREA", v3).V3Start().V3Sizes({2, 3});
    b.V3Data(3, {1, 2}).V3Data(2, {3, 4, 5}).V3Data(1, {6});
    std::unique_ptr<THarFile> har;
    std::string msg;
    ASSERT_TRUE(Read(env, b.bytes(), har, msg)) << msg;
    const THeadRecz& h = *har->At(1);
    EXPECT_EQ("RE", h.HeadType);
    EXPECT_EQ(2, h.OrigNDim);  // from the V3 sizes
    EXPECT_EQ(6, h.TotalSize);
    EXPECT_EQ(2, h.Dims[7]);
    EXPECT_EQ(3, h.Dims[6]);
    EXPECT_EQ(Floats({1, 2, 3, 4, 5, 6}), Values(h));
  }
}

TEST(ReadV3, IntegerMatrixRowsFromFlatOrder) {
  FakeEnv env;
  V3Spec v3{.type = "il", .dims = {3, 2}, .long_name = ""};
  HarBuilder b(true);
  b.V3Head("VINT", v3)
      .V3Start()
      .V3Sizes({3, 2})
      .V3DataInt(1, {1, 2, 3, 4, 5, 6});
  std::unique_ptr<THarFile> har;
  std::string msg;
  ASSERT_TRUE(Read(env, b.bytes(), har, msg)) << msg;
  const THeadRecz& h = *har->At(1);
  EXPECT_EQ("2I", h.HeadType);
  ASSERT_TRUE(h.IntMat);
  EXPECT_EQ(3, h.IntMat->NRows);
  EXPECT_EQ((std::vector<std::int32_t>{1, 4, 2, 5, 3, 6}), h.IntMat->data);
}

TEST(ReadV3, DoublesWithSetDetails) {
  FakeEnv env;
  V3Spec v3{.type = "de", .dims = {2, 2}, .long_name = "v3 doubles"};
  DetailsSpec d;
  d.coef = "COEF";
  d.sets = {"REG", "COM"};
  d.statuses = "kk";
  d.sizes = {2, 2};
  d.lists = {{"r1", "r2"}, {"c1", "c2"}};
  HarBuilder b(true);
  b.V3Head("VDBL", v3).DetailsV3(d, v3).V3Start().V3Sizes({2, 2});
  b.V3DataDbl(1, {1.25, std::numeric_limits<double>::infinity(), -3, 4});
  std::unique_ptr<THarFile> har;
  std::string msg;
  ASSERT_TRUE(Read(env, b.bytes(), har, msg)) << msg;
  const THeadRecz& h = *har->At(1);
  EXPECT_EQ("RE", h.HeadType);
  EXPECT_EQ(2, h.OrigNDim);
  EXPECT_TRUE(h.HasSetDetails);
  EXPECT_EQ("COM", h.SetNames[6]);
  EXPECT_EQ("c2", (*h.SetElements[6])[2]);
  EXPECT_EQ(Floats({1.25f, 424242.0f, -3, 4}), Values(h));
}

// Doubles are kept as stored when asked (full, sparse and V3 layouts), and
// rounded to single precision otherwise; singles stay singles either way.
TEST(ReadDoubles, KeptAsStoredWhenAsked) {
  FakeEnv env;
  const double tenth = 0.1;
  const double third = -1.0 / 3.0;
  const double inf = std::numeric_limits<double>::infinity();
  V3Spec v3{.type = "dl", .dims = {2}, .long_name = "v3 doubles"};
  HarBuilder b(true);
  b.Name("DFUL").Desc("DL", "FULL", "full", {7, 3, 1, 1, 1, 1, 1, 1});
  b.DimRecord(3, {3, 1, 1, 1, 1, 1, 1});
  b.PointerRecord(2, {1, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  b.FullDataDbl(1, {tenth, inf, third});
  b.Name("DSPA").Desc("DL", "SPSE", "sparse", {7, 4, 1, 1, 1, 1, 1, 1});
  b.SparseStart(2, 4, 8).SparseRecordDbl(1, 2, {2, 4}, {tenth, third});
  b.V3Head("VDBL", v3).V3Start().V3Sizes({2}).V3DataDbl(1, {third, 5e-324});
  b.HeaderFull("SING", "RL", "singles", {2, 1, 1, 1, 1, 1, 1}, {1.5f, 2.5f});
  auto doubles = [](const THeadRecz& h) {
    const double* v = h.HeadMat.DataDbl();
    return v == nullptr ? std::vector<double>{}
                        : std::vector<double>(v, v + h.HeadMat.NumElements());
  };
  std::unique_ptr<THarFile> har;
  std::string msg;
  ASSERT_TRUE(Read(env, b.bytes(), har, msg, nullptr, ValueUse::kKeepDoubles))
      << msg;
  EXPECT_EQ((std::vector<double>{tenth, 424242.0, third}),
            doubles(Head(*har, "DFUL")));
  EXPECT_EQ((std::vector<double>{0, tenth, 0, third}),
            doubles(Head(*har, "DSPA")));
  EXPECT_EQ((std::vector<double>{third, 5e-324}), doubles(Head(*har, "VDBL")));
  EXPECT_EQ(Floats({1.5f, 2.5f}), Values(Head(*har, "SING")));
  har.reset();
  ASSERT_TRUE(Read(env, b.bytes(), har, msg)) << msg;
  EXPECT_EQ(Floats({0.1f, 424242.0f, static_cast<float>(third)}),
            Values(Head(*har, "DFUL")));
  EXPECT_EQ(Floats({0, 0.1f, 0, static_cast<float>(third)}),
            Values(Head(*har, "DSPA")));
}

TEST(ReadV3, EightDimensionsCannotBeHeld) {
  FakeEnv env;
  V3Spec v3{
      .type = "rl", .dims = {2, 1, 1, 1, 1, 1, 1, 2}, .long_name = "eight"};
  HarBuilder b(true);
  b.V3Head("VEIG", v3).V3Start().V3Sizes(v3.dims).V3Data(1, {1, 2, 3, 4});
  std::unique_ptr<THarFile> har;
  std::string msg;
  EXPECT_FALSE(Read(env, b.bytes(), har, msg));
  EXPECT_EQ(
      "Too many dimensions [TransferV3Data] [ReadHeaderData:VEIG] [ReadMoreIntoHarFile] [ReadHarFile]",
      msg);
}

TEST(ReadV3, DamagedDataRefused) {
  struct Case {
    std::string name;
    std::vector<std::int64_t> sizes;  // of the sizes record
    Bytes start;                      // start record body
    std::int64_t n;                   // values announced in the data record
    std::int32_t held;                // values really held
    std::string want;
  };
  const std::string tail =
      " [ReadV3Data] [ReadHeaderData:VREA] "
      "[ReadMoreIntoHarFile] [ReadHarFile]";
  const Case cases[] = {
      {"StartNot4",
       {2, 3},
       Bytes(6, 0),
       6,
       6,
       "Expect 4 bytes start of V3 1C data"},
      {"SixteenSizes", std::vector<std::int64_t>(16, 1), Bytes(4, 0), 6, 6,
       "V3 sizes record has 16 sizes, max is 15"},
      {"ProductBeyond32Bits",
       {2, 3, 65536, 65536},
       Bytes(4, 0),
       6,
       6,
       "V3 data of more than 2147483647 values cannot be held"},
      {"NegativeSize",
       {2, -3},
       Bytes(4, 0),
       6,
       6,
       "V3 data of more than 2147483647 values cannot be held"},
      {"OtherThanHeaderSizes",
       {2, 4},
       Bytes(4, 0),
       6,
       6,
       "V3 data has 8 values but the header's sizes hold 6"},
      {"CountBeyondRecord",
       {2, 3},
       Bytes(4, 0),
       7,
       6,
       "V3 data record of 48 bytes cannot hold 7 values"},
      {"PastTheValues",
       {2, 3},
       Bytes(4, 0),
       7,
       7,
       "V3 data run past the 6 values announced"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnv env;
    V3Spec v3{.type = "rl", .dims = {2, 3}, .long_name = ""};
    HarBuilder b(true);
    b.V3Head("VREA", v3).Data({}, c.start).V3Sizes(c.sizes);
    Bytes vals;
    for (int k = 0; k < c.held; ++k) PutF32(vals, 1.0f);
    b.V3DataRaw(1, c.n, vals);
    for (ValueUse use_values : {ValueUse::kKeep, ValueUse::kCheckOnly}) {
      std::unique_ptr<THarFile> har;
      std::string msg;
      EXPECT_FALSE(Read(env, b.bytes(), har, msg, nullptr, use_values));
      EXPECT_EQ(c.want + tail, msg);
    }
  }
}

}  // namespace
}  // namespace scindor
