/*
 * Exercises reading, skipping, detecting and writing of length-framed record files in two
 * conventions, Old Lahey and New Fujitsu. Files live in a FakeEnv and are mostly laid down by
 * RecordBuilder, whose markers are first held to literal bytes so that later comparisons rest on
 * known framing. A file is entered either through OpenLaheyFile, which detects the convention, or
 * through OpenRaw, which leaves detection out so that damage reaches the routine under test. The
 * LaheyFile carries the read position, so call order matters: GetHead stops just after a
 * header-name record, and GetRecBuf then takes the record that follows. Failures are compared as
 * whole texts, including the chain of routine names.
 */
#include "lheyfile/lheyfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "env/fake_env.h"
#include "lheyfile/testutil.h"

namespace scindor {
namespace {

const std::string kName = "in.har";

// Payload bytes that differ from their neighbours, so a shifted or
// truncated copy shows.
Bytes Pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Neighbours differ by 7 or 8. The i / 251 term breaks the repeat that i * 7 alone would have
    // after 256 bytes: with seed 3, b[0] is 3 while b[256] is 1792 + 3 + 1, which is 4 modulo 256,
    // so a copy displaced by 256 shows too.
    b[i] = static_cast<std::uint8_t>(i * 7 + seed + i / 251);
  }
  return b;
}

// Returns a new buffer and leaves both arguments alone, so calls can nest inside the static tables
// to build marker, payload and damaged trailer in one expression.
Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes r = a;
  r.insert(r.end(), b.begin(), b.end());
  return r;
}

// A handle on env's file, positioned at the first record, without the
// convention test (which would refuse many of the damaged files below).
LaheyFile OpenRaw(FakeEnv& env, const std::string& name, bool IsFujitsu,
                  bool skip_by_reading = false) {
  LaheyFile lf;
  lf.f = env.OpenRead(name);
  lf.name = name;
  // Set by hand here, so that both ways of skipping can be tried on small files; OpenLaheyFile
  // sets it from the file's size.
  lf.SkipByReading = skip_by_reading;
  // Skipping by seek needs the size to notice a record that is cut short, since moving the
  // position reads nothing that could come back short.
  lf.size = env.FileSize64(name);
  // An Old Lahey file opens with a single 0xFD byte, so its first leading marker is at offset 1; a
  // New Fujitsu file starts with the marker itself.
  if (!IsFujitsu) lf.f->Seek(1);
  return lf;
}

// Reads as the file it wraps but never lends its bytes (File::Borrow is
// left at its default), so that records take the path of being read into
// the caller's buffer.
class NoLendFile final : public File {
 public:
  // Takes ownership of the file and keeps its position, so a handle can be wrapped after it has
  // been opened and positioned.
  explicit NoLendFile(std::unique_ptr<File> f) : f_(std::move(f)) {}
  std::int64_t Read(std::span<std::uint8_t> dst) override {
    return f_->Read(dst);
  }
  std::int64_t Write(std::span<const std::uint8_t> src) override {
    return f_->Write(src);
  }
  void Seek(std::int64_t pos) override { f_->Seek(pos); }
  std::int64_t Tell() override { return f_->Tell(); }
  bool Close() override { return f_->Close(); }

 private:
  std::unique_ptr<File> f_;
};

// Makes lf's file one that cannot lend when lend is false.
void SetLending(LaheyFile& lf, bool lend) {
  // The wrapper forwards Seek and Tell, so reading goes on from the same offset. With lend true
  // the handle stays as it was.
  if (!lend) lf.f = std::make_unique<NoLendFile>(std::move(lf.f));
}

// Markers.

struct MarkerCase {
  std::int32_t L;
  // Holds L * 4 + Nextra, low byte first, where Nextra, in the low two bits, is the number of
  // bytes after the first. L = 100 needs two bytes: 100 * 4 + 1 = 401 = 0x0191, stored as 0x91,
  // 0x01.
  Bytes lead;   // Old Lahey leading marker, file order
  // Encodes T = L + size of the leading marker in the same way, with the bytes reversed. L = 100
  // gives T = 102 and 102 * 4 + 1 = 409 = 0x0199, stored as 0x01, 0x99. L = 63 has a one-byte
  // lead, but T = 64 already needs two bytes.
  Bytes trail;  // Old Lahey trailing marker, file order
};
// From the worked examples of the format; 63 and 16383 are the points
// where the trailing marker outgrows the leading one.
const MarkerCase kMarkerCases[] = {
    {0, {0x00}, {0x04}},
    {4, {0x10}, {0x14}},
    {63, {0xFC}, {0x01, 0x01}},
    {64, {0x01, 0x01}, {0x01, 0x09}},
    {100, {0x91, 0x01}, {0x01, 0x99}},
    {16383, {0xFD, 0xFF}, {0x01, 0x00, 0x06}},
    {16384, {0x02, 0x00, 0x01}, {0x01, 0x00, 0x0E}},
    // T = 4194304: a 3-byte leading and a 4-byte trailing marker.
    {4194301, {0xF6, 0xFF, 0xFF}, {0x01, 0x00, 0x00, 0x03}},
    {8000000, {0x03, 0x48, 0xE8, 0x01}, {0x01, 0xE8, 0x48, 0x13}},
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of the
// type. It names a case by its length instead of dumping its bytes.
void PrintTo(const MarkerCase& c, std::ostream* os) { *os << "L=" << c.L; }

// Keeps just the size() bytes in use, as the rest of m.b is no part of the marker. Reversing the
// result gives a trailing marker, provided V already includes the leading marker's size.
Bytes LeadOf(std::int32_t V) {
  const LaheyLen m = EncodeLaheyLen(V);
  return Bytes(m.b.begin(), m.b.begin() + m.size());
}

TEST(MarkerTest, EncodeLaheyLenGolden) {
  for (const auto& c : kMarkerCases) {
    SCOPED_TRACE(c.L);
    EXPECT_EQ(c.lead, LeadOf(c.L));
    const std::int32_t lead_size = EncodeLaheyLen(c.L).size();
    // The trailing value must be built from the size of the leading marker actually used: for L =
    // 16383 that is 16383 + 2 = 16385, which takes three bytes although the lead takes two.
    Bytes trail = LeadOf(c.L + lead_size);
    std::reverse(trail.begin(), trail.end());
    EXPECT_EQ(c.trail, trail);
  }
}

// The fixture writer is checked against the same worked bytes, so a test
// that passes on its files passes on the format, not on a shared mistake.
TEST(MarkerTest, RecordBuilderGolden) {
  for (const auto& c : kMarkerCases) {
    SCOPED_TRACE(c.L);
    const auto L = static_cast<std::uint32_t>(c.L);
    EXPECT_EQ(c.lead, RecordBuilder::LeadingMarker(false, L));
    EXPECT_EQ(c.trail, RecordBuilder::TrailingMarker(false, L));
  }
  // New Fujitsu markers are plain 32-bit lengths, low byte first: 8,000,000 = 0x007A1200.
  EXPECT_EQ((Bytes{0x00, 0x12, 0x7A, 0x00}),
            RecordBuilder::LeadingMarker(true, 8000000));
  // 0xFD opens the file, 0x10 is 4 * 4 for the payload of four, and 0x14 is (4 + 1) * 4 for
  // payload plus leading marker.
  EXPECT_EQ((Bytes{0xFD, 0x10, 'A', 'B', 'C', 'D', 0x14}),
            RecordBuilder(false).HeaderName("ABCD").bytes());
  EXPECT_EQ((Bytes{4, 0, 0, 0, 'A', 'B', 'C', 'D', 4, 0, 0, 0}),
            RecordBuilder(true).HeaderName("ABCD").bytes());
}

// Two bits of the first byte go to Nextra, so one to four bytes carry 6, 14, 22 and 30 bits of
// value. The size therefore steps up at 64, 16384 and 4194304, and 2^30 - 1 is the largest value
// that fits.
TEST(MarkerTest, LaheyLenBytesBoundaries) {
  const std::pair<std::int32_t, std::int32_t> cases[] = {
      {0, 1},       {63, 1},      {64, 2},      {16383, 2},         {16384, 3},
      {4194303, 3}, {4194304, 4}, {8000000, 4}, {(1 << 30) - 1, 4},
  };
  for (const auto& [v, want] : cases) {
    SCOPED_TRACE(v);
    // The computed size and the encoded size must agree, or a trailing marker would be looked for
    // with the wrong length.
    EXPECT_EQ(want, LaheyLenBytes(v));
    EXPECT_EQ(want, EncodeLaheyLen(v).size());
  }
}

// Raw reads.

// A file that hands out one byte per Read call, as a pipe or a slow device
// may: a reader that takes one short count for the end is wrong.
class TrickleFile : public File {
 public:
  explicit TrickleFile(Bytes b) : b_(std::move(b)) {}
  std::int64_t Read(std::span<std::uint8_t> dst) override {
    // A return of 0 stands for the end of the file. The empty destination is caught here too,
    // because dst[0] below would be out of range.
    if (dst.empty() || pos_ >= b_.size()) return 0;
    dst[0] = b_[pos_++];
    return 1;
  }
  std::int64_t Write(std::span<const std::uint8_t>) override { return 0; }
  // A position past the end is accepted and makes the next Read return 0.
  void Seek(std::int64_t pos) override { pos_ = static_cast<std::size_t>(pos); }
  std::int64_t Tell() override { return static_cast<std::int64_t>(pos_); }
  bool Close() override { return true; }

 private:
  Bytes b_;
  std::size_t pos_ = 0;
};

TEST(FileReadTest, CollectsPartialReads) {
  TrickleFile f({1, 2, 3, 4, 5});
  std::array<std::uint8_t, 4> b{};
  // Starts with old text, so the check below shows that success clears the message.
  std::string msg = "stale";
  // Filling four bytes from this file takes four Read calls.
  ASSERT_TRUE(FileRead(f, b, msg));
  EXPECT_EQ("", msg);
  EXPECT_EQ((std::array<std::uint8_t, 4>{1, 2, 3, 4}), b);
  // One byte is left for a request of four: a part of the wanted bytes is a failure, not a short
  // success.
  EXPECT_FALSE(FileRead(f, b, msg));
  EXPECT_EQ("Unexpected end-of-file [FileRead]", msg);
}

TEST(FileReadTest, EofOnlyWhenNothingRead) {
  struct Case {
    std::size_t have;
    bool want_ok;
    // Set both for a clean end and for a cut one; the return value tells them apart. With 0 bytes
    // left the call succeeds, while with 1 or 3 of the 4 it fails with a message.
    bool want_at_end;
    std::string want_msg;
  };
  const Case cases[] = {
      {4, true, false, ""},
      {9, true, false, ""},
      {0, true, true, ""},
      {1, false, true, "Unexpected end-of-file [FileRead]"},
      {3, false, true, "Unexpected end-of-file [FileRead]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.have);
    TrickleFile f(Pattern(c.have, 1));
    std::array<std::uint8_t, 4> b{};
    // Begins as the wrong answer, so a call that leaves the flag untouched is caught.
    bool at_end = !c.want_at_end;
    std::string msg = "stale";
    EXPECT_EQ(c.want_ok, FileReadEof(f, b, at_end, msg));
    EXPECT_EQ(c.want_at_end, at_end);
    EXPECT_EQ(c.want_msg, msg);
  }
}

// Reading records.
class RecordLengthTest
    : public testing::TestWithParam<std::tuple<MarkerCase, bool>> {};

// A header-name record, then one of each worked length, read back whole,
// from a file that lends its bytes (no copy) and from one that does not
// (read into the file's RecBuf).
TEST_P(RecordLengthTest, ReadsRecordOfEveryMarkerSize) {
  const auto& [c, IsFujitsu] = GetParam();
  FakeEnv env;
  const Bytes payload = Pattern(static_cast<std::size_t>(c.L), 3);
  env.SetFile(
      kName,
      RecordBuilder(IsFujitsu).HeaderName("ABCD").Record(payload).bytes());
  for (const bool lend : {true, false}) {
    SCOPED_TRACE(lend ? "lent" : "read into RecBuf");
    LaheyFile lf;
    // Begins as the other convention, so the comparison below fails unless OpenLaheyFile sets it.
    bool fuji = !IsFujitsu;
    std::string msg;
    ASSERT_TRUE(OpenLaheyFile(lf, kName, fuji, msg, env)) << msg;
    EXPECT_EQ(IsFujitsu, fuji);
    // Wrapped after opening: detection has run by then and the handle stands at the first record,
    // where the wrapper goes on.
    SetLending(lf, lend);
    std::span<const std::uint8_t> rec;
    bool at_end = true;
    ASSERT_TRUE(GetLaheyRecA(lf, RecBuf(lf), IsFujitsu, rec, at_end, msg))
        << msg;
    EXPECT_FALSE(at_end);
    ASSERT_EQ(4u, rec.size());
    EXPECT_EQ(0, std::memcmp(rec.data(), "ABCD", 4));
    // A lent record points into the file's own bytes; otherwise it must start at the beginning of
    // the record buffer.
    EXPECT_EQ(!lend, rec.data() == RecBuf(lf).data());
    ASSERT_TRUE(GetLaheyRecA(lf, RecBuf(lf), IsFujitsu, rec, at_end, msg))
        << msg;
    EXPECT_FALSE(at_end);
    ASSERT_EQ(static_cast<std::size_t>(c.L), rec.size());
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), rec.begin()));
    // The data pointer of an empty span says nothing about where a record was placed, so L = 0 is
    // left out of this check.
    if (c.L > 0) {
      EXPECT_EQ(!lend, rec.data() == RecBuf(lf).data());
    }
    // The end of the file is a success with at_end set and an empty record. A caller must test
    // at_end and not the length, because a record with L = 0 is empty as well.
    ASSERT_TRUE(GetLaheyRecA(lf, RecBuf(lf), IsFujitsu, rec, at_end, msg))
        << msg;
    EXPECT_TRUE(at_end);
    EXPECT_TRUE(rec.empty());
    EXPECT_EQ("", msg);
    // GetLaheyRec takes the same end for a failure with no text.
    EXPECT_FALSE(GetLaheyRec(lf, RecBuf(lf), IsFujitsu, rec, msg));
    EXPECT_EQ("", msg);
  }
}

INSTANTIATE_TEST_SUITE_P(BothConventions, RecordLengthTest,
                         testing::Combine(testing::ValuesIn(kMarkerCases),
                                          testing::Bool()));

// Damaged framing met by GetLaheyRecA.  The bytes follow the file's 0xFD
// byte (Old Lahey) or start the file (New Fujitsu).
struct BadRecordCase {
  const char* what;
  bool IsFujitsu;
  Bytes bytes;
  // The reason comes first, then the routines from the innermost outwards, as each one adds its
  // bracketed name on the way back.
  std::string want_msg;
};

// For a payload of 4 bytes the right Old Lahey trailing marker is 0x14, value 5. 0x18 decodes to 6
// with Nextra 0 and fails on the value, while 0x15 keeps value 5 and fails on Nextra. The Old
// Lahey length over the limit is 8000001 * 4 + 3 = 0x01E84807. No payload follows it, so a reader
// that tried to read before testing the length would report an end of file instead.
const BadRecordCase kBadRecords[] = {
    {"cut inside a leading marker",
     false,
     {0x01},
     "Unexpected end-of-file [FileRead] [GetLaheyRecA]"},
    {"cut inside a leading marker",
     true,
     {0x04, 0x00},
     "Unexpected end-of-file [FileRead] [FujiGetRecLen] [GetLaheyRecA]"},
    {"cut inside the payload",
     false,
     {0x10, 'A', 'B'},
     "Unexpected end-of-file [FileRead] [GetLaheyRecA]"},
    {"cut inside the payload",
     true,
     {4, 0, 0, 0, 'A'},
     "Unexpected end-of-file [FileRead] [GetLaheyRecA]"},
    {"no trailing marker",
     false,
     {0x10, 'A', 'B', 'C', 'D'},
     "Unexpected end-of-file [FileRead] [ChkRecLen] [GetLaheyRecA]"},
    // L = 63: the 2-byte trailing marker lacks its second byte.
    {"cut inside a two-byte trailing marker", false,
     Concat(Concat({0xFC}, Pattern(63, 0)), {0x01}),
     "Unexpected end-of-file [FileRead] [ChkRecLen] [GetLaheyRecA]"},
    {"cut inside the trailing marker",
     true,
     {4, 0, 0, 0, 'A', 'B', 'C', 'D', 4, 0},
     "Unexpected end-of-file [FileRead] [FujiChkRecLen] [GetLaheyRecA]"},
    {"trailing value wrong",
     false,
     {0x10, 'A', 'B', 'C', 'D', 0x18},
     "Bad RecLenCheck value [ChkRecLen] [GetLaheyRecA]"},
    {"trailing value wrong",
     true,
     {4, 0, 0, 0, 'A', 'B', 'C', 'D', 5, 0, 0, 0},
     "Bad RecLenCheck value [FujiChkRecLen] [GetLaheyRecA]"},
    {"trailing high byte wrong",
     true,
     {4, 0, 0, 0, 'A', 'B', 'C', 'D', 4, 0, 0, 1},
     "Bad RecLenCheck value [FujiChkRecLen] [GetLaheyRecA]"},
    // Value 5 (0x14 + 4) with Nextra 1 in its last byte.
    {"trailing Nextra bits wrong",
     false,
     {0x10, 'A', 'B', 'C', 'D', 0x15},
     "Bad NExtraCheck value [ChkRecLen] [GetLaheyRecA]"},
    // L = 64: right Nextra, wrong second-to-last byte.
    {"trailing upper byte wrong", false,
     Concat(Concat({0x01, 0x01}, Pattern(64, 0)), {0x02, 0x09}),
     "Bad RecLenCheck value [ChkRecLen] [GetLaheyRecA]"},
    // L = 4194301: the 4-byte trailing marker's first byte is wrong.
    {"four-byte trailing marker wrong", false,
     Concat(Concat({0xF6, 0xFF, 0xFF}, Bytes(4194301, 0)),
            {0x02, 0x00, 0x00, 0x03}),
     "Bad RecLenCheck value [ChkRecLen] [GetLaheyRecA]"},
    {"negative length",
     true,
     {0xFF, 0xFF, 0xFF, 0xFF},
     "RecLen<0 [FujiGetRecLen] [GetLaheyRecA]"},
    // 8,000,001 = 0x7A1201; the payload is never read.
    {"one byte over the limit",
     true,
     {0x01, 0x12, 0x7A, 0x00},
     "File record too long: is 8000001; max is 8000000 [GetLaheyRecA]"},
    {"one byte over the limit",
     false,
     {0x07, 0x48, 0xE8, 0x01},
     "File record too long [GetLaheyRecA]"},
};

void PrintTo(const BadRecordCase& c, std::ostream* os) {
  *os << c.what << (c.IsFujitsu ? " (New Fujitsu)" : " (Old Lahey)");
}

class BadRecordTest : public testing::TestWithParam<BadRecordCase> {};

TEST_P(BadRecordTest, RefusedWithItsChain) {
  const BadRecordCase& c = GetParam();
  SCOPED_TRACE(c.what);
  FakeEnv env;
  // Raw adds the bytes without framing them, after whatever RecordBuilder writes at the start of a
  // file.
  env.SetFile(kName, RecordBuilder(c.IsFujitsu).Raw(c.bytes).bytes());
  // Whether or not the file can lend the record, the refusal is the same.
  for (const bool lend : {true, false}) {
    SCOPED_TRACE(lend ? "lent" : "read into RecBuf");
    LaheyFile lf = OpenRaw(env, kName, c.IsFujitsu);
    SetLending(lf, lend);
    std::span<const std::uint8_t> rec;
    bool at_end = false;
    std::string msg;
    EXPECT_FALSE(GetLaheyRecA(lf, RecBuf(lf), c.IsFujitsu, rec, at_end, msg));
    EXPECT_EQ(c.want_msg, msg);
    // A fresh handle is needed, since the failed attempt may have moved the first one into the
    // damaged record.
    LaheyFile again = OpenRaw(env, kName, c.IsFujitsu);
    SetLending(again, lend);
    // GetLaheyRec must pass the same text on without adding a bracket of its own.
    EXPECT_FALSE(GetLaheyRec(again, RecBuf(again), c.IsFujitsu, rec, msg));
    EXPECT_EQ(c.want_msg, msg);
  }
}

INSTANTIATE_TEST_SUITE_P(Framing, BadRecordTest,
                         testing::ValuesIn(kBadRecords));

// The limit counts payload bytes without markers. Both records are in one file, so this also shows
// that the position after the largest record is right.
TEST(RecordLimitTest, MaxHarBufIsReadOnePastIsNot) {
  for (const bool IsFujitsu : {false, true}) {
    SCOPED_TRACE(IsFujitsu);
    FakeEnv env;
    env.SetFile(kName, RecordBuilder(IsFujitsu)
                           .Record(Bytes(MaxHarBuf, 0x5A))
                           .Record(Bytes(MaxHarBuf + 1, 0x5A))
                           .bytes());
    // OpenRaw is required: the first record is not 4 bytes long, so OpenLaheyFile would refuse the
    // file.
    LaheyFile lf = OpenRaw(env, kName, IsFujitsu);
    std::span<const std::uint8_t> rec;
    bool at_end = false;
    std::string msg;
    ASSERT_TRUE(GetLaheyRecA(lf, RecBuf(lf), IsFujitsu, rec, at_end, msg))
        << msg;
    EXPECT_EQ(static_cast<std::size_t>(MaxHarBuf), rec.size());
    EXPECT_FALSE(GetLaheyRecA(lf, RecBuf(lf), IsFujitsu, rec, at_end, msg));
    // The two conventions word this refusal differently; just the New Fujitsu text carries the
    // lengths.
    EXPECT_EQ(
        IsFujitsu
            ? "File record too long: is 8000001; max is 8000000 [GetLaheyRecA]"
            : "File record too long [GetLaheyRecA]",
        msg);
  }
}

TEST(RecordLimitTest, SmallerDestinationIsNeverOverrun) {
  FakeEnv env;
  env.SetFile(kName, RecordBuilder(true).Record(Pattern(9, 0)).bytes());
  LaheyFile lf = OpenRaw(env, kName, true);
  // One byte smaller than the record. The destination's size takes the place of MaxHarBuf as the
  // limit, and the record is refused although a FakeEnv file could lend its bytes without using
  // the destination.
  std::array<std::uint8_t, 8> small{};
  std::span<const std::uint8_t> rec;
  bool at_end = false;
  std::string msg;
  EXPECT_FALSE(GetLaheyRecA(lf, small, true, rec, at_end, msg));
  EXPECT_EQ("File record too long: is 9; max is 8 [GetLaheyRecA]", msg);
}

// Each file reads into a record buffer of its own, MaxHarBuf + 1 bytes: the
// same one for every record of that file, untouched by reading another
// file, and released when the file is closed.
TEST(RecBufTest, OneBufferPerFile) {
  for (const bool IsFujitsu : {false, true}) {
    SCOPED_TRACE(IsFujitsu);
    FakeEnv env;
    const Bytes first = Pattern(12, 1), second = Pattern(20, 2);
    const Bytes other = Pattern(16, 3);
    env.SetFile(kName,
                RecordBuilder(IsFujitsu).Record(first).Record(second).bytes());
    env.SetFile("other.har", RecordBuilder(IsFujitsu).Record(other).bytes());
    LaheyFile a = OpenRaw(env, kName, IsFujitsu);
    LaheyFile b = OpenRaw(env, "other.har", IsFujitsu);
    // Both files must be unable to lend, or the records would point into the files and the buffers
    // would not be used.
    SetLending(a, false);
    SetLending(b, false);
    EXPECT_EQ(static_cast<std::size_t>(MaxHarBuf) + 1, RecBuf(a).size());
    EXPECT_NE(RecBuf(a).data(), RecBuf(b).data());
    std::uint8_t* const buf_a = RecBuf(a).data();
    RecParts pa;
    RecParts pb;
    std::string msg;
    // With a fixed part of 0 bytes and elements of 1 byte, the elements are whatever follows the
    // head, so they start LenHead bytes into the buffer.
    ASSERT_TRUE(GetRecBuf(a, 0, 1, IsFujitsu, pa, msg)) << msg;
    EXPECT_EQ(buf_a + LenHead, pa.elements.data());
    ASSERT_TRUE(GetRecBuf(b, 0, 1, IsFujitsu, pb, msg)) << msg;
    EXPECT_EQ(RecBuf(b).data() + LenHead, pb.elements.data());
    // b's record left a's alone.
    EXPECT_TRUE(std::equal(pa.elements.begin(), pa.elements.end(),
                           first.begin() + LenHead, first.end()));
    // Reads over the same buffer, so the earlier pa.elements no longer shows the first record.
    // Whoever needs a record after the next read of its file must copy it.
    ASSERT_TRUE(GetRecBuf(a, 0, 1, IsFujitsu, pa, msg)) << msg;
    EXPECT_EQ(buf_a + LenHead, pa.elements.data());
    EXPECT_EQ(buf_a, RecBuf(a).data());
    EXPECT_TRUE(std::equal(pa.elements.begin(), pa.elements.end(),
                           second.begin() + LenHead, second.end()));
    // Closing frees the buffer, so buf_a and the views in pa must not be used from here on.
    ASSERT_TRUE(CloseLaheyFile(a, msg)) << msg;
    EXPECT_EQ(nullptr, a.rec_buf);
    EXPECT_NE(nullptr, b.rec_buf);
  }
}

// Detecting the convention.
struct DetectCase {
  std::string what;
  Bytes file;  // empty with missing: no file at all
  bool missing;
  bool want_ok;
  // The failing cases expect true as well: New Fujitsu is tried last, and that is the value left
  // behind on failure.
  bool want_fujitsu;
  std::string want_msg;
};

// A well-formed file: one header-name record, then n - 1 data records. Their payloads are 4 + 8 *
// i bytes, thus 12, 20, 28 and so on, and none has the 4 bytes of a header name.
Bytes Records(bool IsFujitsu, int n) {
  RecordBuilder b(IsFujitsu);
  b.HeaderName("ABCD");
  for (int i = 1; i < n; ++i) b.DataRecord(Pattern(8 * i, 1), {});
  return b.bytes();
}

// Built in a function because several cases take a good file and then damage a chosen byte of it.
std::vector<DetectCase> DetectCases() {
  std::vector<DetectCase> v;
  v.push_back({"missing file",
               {},
               true,
               false,
               true,
               "No such file:in.har [IsWhichLaheyFile]"});
  v.push_back({"empty file",
               {},
               false,
               false,
               true,
               "Empty file:in.har [IsWhichLaheyFile]"});
  v.push_back(
      {"only the 0xFD byte",
       {0xFD},
       false,
       false,
       true,
       "Unexpected end-of-file [FileRead] [FujiGetRecLen] [IsWhichLaheyFile]"});
  for (const bool fuji : {false, true}) {
    const std::string conv = fuji ? " (New Fujitsu)" : " (Old Lahey)";
    // The counts lie on both sides of the five records that detection reads, and include 5 itself.
    for (const int n : {1, 2, 5, 9}) {
      v.push_back({std::to_string(n) + " good records" + conv, Records(fuji, n),
                   false, true, fuji, ""});
    }
  }
  // Only five records are looked at: damage in the sixth is not seen here.
  Bytes six = Records(true, 6);
  // The last byte is the high byte of the trailing length, so flipping its low bit changes the
  // value by 0x01000000.
  six.back() ^= 1;
  v.push_back(
      {"sixth record damaged (New Fujitsu)", six, false, true, true, ""});
  Bytes five = Records(true, 5);
  five.back() ^= 1;
  v.push_back({"fifth record damaged (New Fujitsu)", five, false, false, true,
               "Bad RecLenCheck value [FujiChkRecLen] [IsWhichLaheyFile]"});
  Bytes cut = Records(true, 3);
  // The record ends in a 4-byte trailing marker, so dropping 6 bytes removes that marker and 2 of
  // the 20 payload bytes.
  cut.resize(cut.size() - 6);  // into the payload of the third record
  v.push_back({"third record cut (New Fujitsu)", cut, false, false, true,
               "Unexpected end-of-file [FileRead] [IsWhichLaheyFile]"});
  v.push_back({"first record 8 bytes (New Fujitsu)",
               RecordBuilder(true).Record(Pattern(8, 0)).bytes(), false, false,
               true, "First record not length 4 [IsWhichLaheyFile]"});
  v.push_back({"second record too long (New Fujitsu)",
               RecordBuilder(true)
                   .HeaderName("ABCD")
                   .Raw({0x01, 0x12, 0x7A, 0x00})
                   .bytes(),
               false, false, true, "File record too long [IsWhichLaheyFile]"});
  v.push_back({"first length negative (New Fujitsu)",
               {0x00, 0x00, 0x00, 0x80},
               false,
               false,
               true,
               "RecLen<0 [FujiGetRecLen] [IsWhichLaheyFile]"});
  // A damaged Old Lahey file is retried as New Fujitsu, whose first length
  // is then read from FD 10 'A' 'B' = 0x424110FD: far too long.  The Old
  // Lahey reason is dropped.
  Bytes bad_lahey = Records(false, 3);
  // The last payload is 20 bytes, so the marker holds 20 + 1 = 21 as 0x54. The flip makes it 0x50,
  // value 20 with Nextra unchanged, and the Old Lahey attempt fails on the value.
  bad_lahey.back() ^= 4;
  v.push_back({"Old Lahey trailing marker damaged", bad_lahey, false, false,
               true, "File record too long [IsWhichLaheyFile]"});
  v.push_back(
      {"Old Lahey first record 8 bytes",
       RecordBuilder(false).Record({'A', 'B', 0, 0, 0, 0, 0, 0}).bytes(), false,
       false, true, "File record too long [IsWhichLaheyFile]"});
  // A New Fujitsu file that happens to start with 0xFD (a first record of
  // 253 bytes) fails the Old Lahey try and is then judged as New Fujitsu.
  v.push_back({"New Fujitsu file starting FD",
               RecordBuilder(true).Record(Pattern(253, 0)).bytes(), false,
               false, true, "First record not length 4 [IsWhichLaheyFile]"});
  return v;
}

void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.what; }

class DetectTest : public testing::TestWithParam<DetectCase> {};

TEST_P(DetectTest, DecidesConvention) {
  const DetectCase& c = GetParam();
  SCOPED_TRACE(c.what);
  FakeEnv env;
  if (!c.missing) env.SetFile(kName, c.file);
  // Starting from the opposite answer shows that the flag is set on failure too.
  bool IsFujitsu = !c.want_fujitsu;
  std::string msg = "stale";
  EXPECT_EQ(c.want_ok, IsWhichLaheyFile(kName, IsFujitsu, msg, env));
  EXPECT_EQ(c.want_fujitsu, IsFujitsu);
  EXPECT_EQ(c.want_msg, msg);
  EXPECT_EQ(c.want_ok, IsLaheyFile(kName, env));

  LaheyFile lf;
  msg = "stale";
  EXPECT_EQ(c.want_ok, OpenLaheyFile(lf, kName, IsFujitsu, msg, env));
  EXPECT_EQ(c.want_ok, lf.is_open());
  // On failure OpenLaheyFile adds its own bracket to the reason from IsWhichLaheyFile; on success
  // the stale text is cleared.
  EXPECT_EQ(c.want_ok ? "" : c.want_msg + " [OpenLaheyFile]", msg);
  if (c.want_ok) {
    // Positioned at the first record, whatever the convention.
    std::string name;
    bool found = false;
    // Detection has already read up to five records, so finding ABCD proves that the handle went
    // back to the start.
    ASSERT_TRUE(GetHead(lf, IsFujitsu, name, found, msg)) << msg;
    EXPECT_TRUE(found);
    EXPECT_EQ("ABCD", name);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, DetectTest, testing::ValuesIn(DetectCases()));

// An Env that reports a chosen size for every file, to reach the size at
// which skipping turns to reading without making a 2 GB file.
class SizedEnv : public FakeEnv {
 public:
  std::int64_t reported_size = 0;
  std::int64_t FileSize64(const std::string& name) override {
    // A missing file still reports -1, so the chosen size applies just to files that exist.
    return HasFile(name) ? reported_size : -1;
  }
};

TEST(OpenLaheyFileTest, SkipByReadingFromTwoGigabytes) {
  // The switch comes at 2097151 * 1024 = 2147482624 bytes, 1024 short of 2^31, and the row before
  // it is one byte smaller. The row with size 0 must still open, since the file has records to
  // read whatever size is reported.
  const std::pair<std::int64_t, bool> cases[] = {
      {0, false},
      {2097150LL * 1024 + 1023, false},
      {2097151LL * 1024, true},
      {5LL * 1024 * 1024 * 1024, true},
  };
  for (const auto& [size, want] : cases) {
    SCOPED_TRACE(size);
    SizedEnv env;
    env.reported_size = size;
    env.SetFile(kName, Records(true, 2));
    LaheyFile lf;
    bool IsFujitsu = false;
    std::string msg;
    ASSERT_TRUE(OpenLaheyFile(lf, kName, IsFujitsu, msg, env)) << msg;
    EXPECT_EQ(want, lf.SkipByReading);
    EXPECT_EQ(kName, lf.name);
  }
}

// An error of the device is an exception, unlike an end of file or bad framing, which come back as
// false with a text. The handle must not be left open when the exception passes through.
TEST(OpenLaheyFileTest, ReadErrorIsRaisedNotReported) {
  FakeEnv env;
  env.SetFile(kName, Records(true, 2));
  env.fail_read.insert(kName);
  LaheyFile lf;
  bool IsFujitsu = false;
  std::string msg;
  EXPECT_THROW((void)OpenLaheyFile(lf, kName, IsFujitsu, msg, env), IoError);
  EXPECT_FALSE(lf.is_open());
}

// Finding headers.
// Records of many sizes between three headers, one name in lower case.
Bytes HeaderFile(bool IsFujitsu) {
  // Payloads of 0, 3 and 5 bytes lie around the 4 of a header name, so a search that tests the
  // length loosely would stop at the wrong record. 63, 64 and 16383 lie where Old Lahey markers
  // change size. The last name is given with its length of 4, so its two blanks count as part of
  // it.
  return RecordBuilder(IsFujitsu)
      .HeaderName("abcd")
      .DataRecord(Pattern(59, 1), {})  // payload 63
      .DataRecord(Pattern(60, 2), {})  // payload 64
      .Record({})                      // payload 0
      .HeaderName("Xy_1")
      .DataRecord(Pattern(16379, 3), {})   // payload 16383
      .DataRecord(Pattern(200000, 4), {})  // several skip pieces
      .Record(Pattern(5, 5))
      .Record(Pattern(3, 6))
      .HeaderName({"\xE9z  ", 4})
      .DataRecord(Pattern(10, 7), {})
      .bytes();
}

class GetHeadTest : public testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P(GetHeadTest, FindsEveryHeaderThenTheEnd) {
  const auto [IsFujitsu, skip_by_reading] = GetParam();
  FakeEnv env;
  env.SetFile(kName, HeaderFile(IsFujitsu));
  LaheyFile lf = OpenRaw(env, kName, IsFujitsu, skip_by_reading);
  // Upper-casing touches a-z only.
  for (const std::string want : {"ABCD", "XY_1", "\xE9Z  "}) {
    // Declared anew in each round, so a name left from the previous header cannot pass.
    std::string name;
    bool found = false;
    std::string msg;
    ASSERT_TRUE(GetHead(lf, IsFujitsu, name, found, msg)) << msg;
    EXPECT_TRUE(found);
    EXPECT_EQ(want, name);
  }
  for (int i = 0; i < 2; ++i) {  // the end stays the end
    // At the end the name must be overwritten with four blanks, found cleared and the message
    // emptied, while the call itself succeeds.
    std::string name = "junk";
    bool found = true;
    std::string msg = "stale";
    ASSERT_TRUE(GetHead(lf, IsFujitsu, name, found, msg)) << msg;
    EXPECT_FALSE(found);
    EXPECT_EQ("    ", name);
    EXPECT_EQ("", msg);
  }
}

TEST_P(GetHeadTest, SkippingLeavesRecBufAlone) {
  const auto [IsFujitsu, skip_by_reading] = GetParam();
  FakeEnv env;
  env.SetFile(kName, HeaderFile(IsFujitsu));
  LaheyFile lf = OpenRaw(env, kName, IsFujitsu, skip_by_reading);
  std::string name;
  bool found = false;
  std::string msg;
  ASSERT_TRUE(GetHead(lf, IsFujitsu, name, found, msg)) << msg;
  RecParts parts;
  ASSERT_TRUE(GetRecBuf(lf, 0, 1, IsFujitsu, parts, msg)) << msg;
  // A copy is needed because parts holds just views; comparing it after the search shows whether
  // the viewed bytes changed.
  const Bytes kept(parts.elements.begin(), parts.elements.end());
  ASSERT_TRUE(GetHead(lf, IsFujitsu, name, found, msg)) << msg;
  EXPECT_EQ("XY_1", name);
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), parts.elements.begin()));
}

INSTANTIATE_TEST_SUITE_P(BothConventionsBothSkips, GetHeadTest,
                         testing::Combine(testing::Bool(), testing::Bool()));

struct BadHeadCase {
  const char* what;
  bool IsFujitsu;
  Bytes tail;            // after a good "ABCD" header and its data record
  std::string want_msg;  // empty: the next header "WXYZ" is found
};

// Old Lahey 0x20 announces 8 bytes, so the right trailing marker is (8 + 1) * 4 = 0x24. Flipping
// 0x40 gives 0x64, value 25, yet the marker is still one byte, so passing over it lands on the
// next record. A header-name record is checked in both conventions: after WXYZ, 0x18 decodes to 6
// where 5 is due. The lead 0x02 announces two more bytes, of which one is there.
const BadHeadCase kBadHeads[] = {
    {"skipped record cut in its payload", false,
     Bytes{0x40, 1, 2, 3},  // L = 16, 3 bytes
     "Unexpected end-of-file [FileRead] [SkipHead] [GetHead]"},
    {"skipped record cut in its payload", true, Bytes{16, 0, 0, 0, 1, 2, 3},
     "Unexpected end-of-file [FileRead] [SkipHead] [GetHead]"},
    // Old Lahey: the trailing marker of a skipped record is passed over.
    {"skipped record cut in its trailing marker", false,
     Concat(Concat({0xFC}, Pattern(63, 0)), {0x01}),
     "Unexpected end-of-file [FileRead] [SkipHead] [GetHead]"},
    {"skipped record cut in its trailing marker", true,
     Concat(Concat({8, 0, 0, 0}, Pattern(8, 0)), {8, 0}),
     "Unexpected end-of-file [FileRead] [FujiChkRecLen] [SkipHead] [GetHead]"},
    {"skipped record with a wrong trailing marker", true,
     Concat(Concat({8, 0, 0, 0}, Pattern(8, 0)), {9, 0, 0, 0}),
     "Bad RecLenCheck value [FujiChkRecLen] [SkipHead] [GetHead]"},
    // Unchecked while searching, on purpose: the next header is found.
    {"skipped record with a wrong trailing marker", false,
     Concat(Concat({0x20}, Pattern(8, 0)), {0x24 ^ 0x40}), ""},
    {"header name record with a wrong trailing marker",
     false,
     {0x10, 'W', 'X', 'Y', 'Z', 0x18},
     "Bad RecLenCheck value [ChkRecLen] [SkipHead] [GetHead]"},
    {"header name record cut",
     true,
     {4, 0, 0, 0, 'W', 'X'},
     "Unexpected end-of-file [FileRead] [SkipHead] [GetHead]"},
    {"cut inside a leading marker",
     false,
     {0x02, 0x00},
     "Unexpected end-of-file [FileRead] [SkipHead] [GetHead]"},
    {"cut inside a leading marker",
     true,
     {4, 0},
     "Unexpected end-of-file [FileRead] [FujiGetRecLen] [SkipHead] [GetHead]"},
    {"negative length",
     true,
     {0xF0, 0xFF, 0xFF, 0xFF},
     "RecLen<0 [FujiGetRecLen] [SkipHead] [GetHead]"},
};

void PrintTo(const BadHeadCase& c, std::ostream* os) {
  *os << c.what << (c.IsFujitsu ? " (New Fujitsu)" : " (Old Lahey)");
}

class BadHeadTest
    : public testing::TestWithParam<std::tuple<BadHeadCase, bool>> {};

TEST_P(BadHeadTest, SearchStopsWithItsChain) {
  const auto& [c, skip_by_reading] = GetParam();
  SCOPED_TRACE(c.what);
  FakeEnv env;
  RecordBuilder b(c.IsFujitsu);
  b.HeaderName("ABCD").DataRecord(Pattern(12, 0), {}).Raw(c.tail);
  // Added just for the case whose damage goes unnoticed, to give the search something to find
  // behind it.
  if (c.want_msg.empty()) b.HeaderName("WXYZ");
  env.SetFile(kName, b.bytes());
  LaheyFile lf = OpenRaw(env, kName, c.IsFujitsu, skip_by_reading);
  std::string name;
  bool found = false;
  std::string msg;
  // Stops after the ABCD record. The next call must first pass the good data record, 16 bytes of
  // payload, before it meets the damage.
  ASSERT_TRUE(GetHead(lf, c.IsFujitsu, name, found, msg)) << msg;
  ASSERT_EQ("ABCD", name);
  const bool ok = GetHead(lf, c.IsFujitsu, name, found, msg);
  EXPECT_EQ(c.want_msg.empty(), ok);
  // Where the search succeeds, this also requires an empty message.
  EXPECT_EQ(c.want_msg, msg);
  if (ok) {
    EXPECT_EQ("WXYZ", name);
  }
}

INSTANTIATE_TEST_SUITE_P(Framing, BadHeadTest,
                         testing::Combine(testing::ValuesIn(kBadHeads),
                                          testing::Bool()));

// The end-of-file test of a seek depends on OpenLaheyFile recording the
// size: a record cut short after the five that the detection reads.
TEST(SkipHeadTest, CutRecordFoundThroughOpenLaheyFile) {
  FakeEnv env;
  Bytes file = Records(false, 7);
  // The seventh record has 4 + 48 = 52 payload bytes and a one-byte trailing marker, so this drops
  // the marker and 2 payload bytes. Detection stops after five records and lets the file open.
  file.resize(file.size() - 3);
  env.SetFile(kName, file);
  LaheyFile lf;
  bool IsFujitsu = true;
  std::string msg;
  ASSERT_TRUE(OpenLaheyFile(lf, kName, IsFujitsu, msg, env)) << msg;
  ASSERT_FALSE(IsFujitsu);
  std::string name;
  bool found = false;
  ASSERT_TRUE(GetHead(lf, IsFujitsu, name, found, msg));
  EXPECT_FALSE(GetHead(lf, IsFujitsu, name, found, msg));
  EXPECT_EQ("Unexpected end-of-file [FileRead] [SkipHead] [GetHead]", msg);
}

// Data records.
struct RecBufCase {
  // With 76 fixed bytes the least length is 4 + 76 = 80, and what remains must divide by the
  // element size of 4. So 92 gives 12 / 4 = 3 elements, 90 leaves 10 and is refused as non-unit,
  // and 79 is refused as too short.
  std::int32_t record_len;  // whole payload, 4-byte head included
  std::string want_msg;     // empty: success
  std::int32_t want_count;
};
const RecBufCase kRecBufCases[] = {
    {92, "", 3},  // head 4 + fixed part 76 + three 4-byte elements
    {80, "", 0},  // no elements
    {90, "Non-Unit Record Length [GetRecBuf]", 0},
    {81, "Non-Unit Record Length [GetRecBuf]", 0},
    {79, "Record too Short 79/80 [GetRecBuf]", 0},
    {60, "Record too Short 60/80 [GetRecBuf]", 0},
    {0, "Record too Short 0/80 [GetRecBuf]", 0},
};

void PrintTo(const RecBufCase& c, std::ostream* os) {
  *os << "record of " << c.record_len;
}

class GetRecBufTest
    : public testing::TestWithParam<std::tuple<RecBufCase, bool>> {};

TEST_P(GetRecBufTest, SplitsDataRecord) {
  const auto& [c, IsFujitsu] = GetParam();
  FakeEnv env;
  const Bytes payload = Pattern(static_cast<std::size_t>(c.record_len), 9);
  env.SetFile(
      kName,
      RecordBuilder(IsFujitsu).HeaderName("ABCD").Record(payload).bytes());
  LaheyFile lf;
  bool fuji = false;
  std::string msg;
  ASSERT_TRUE(OpenLaheyFile(lf, kName, fuji, msg, env)) << msg;
  std::string name;
  bool found = false;
  // Takes the header-name record, so that the next read meets the data record.
  ASSERT_TRUE(GetHead(lf, IsFujitsu, name, found, msg)) << msg;
  RecParts parts;
  // The arguments are the fixed part's length without the 4-byte head, then the size of one
  // element.
  const bool ok = GetRecBuf(lf, 76, 4, IsFujitsu, parts, msg);
  EXPECT_EQ(c.want_msg.empty(), ok);
  EXPECT_EQ(c.want_msg, msg);
  if (!ok) return;
  EXPECT_EQ(c.want_count, parts.count);
  // Views of the record (read in place): the fixed part after the head, the
  // elements right after it.
  ASSERT_EQ(76u, parts.fixed.size());
  // The elements must adjoin the fixed part in one buffer, which shows that they are views and not
  // separate copies.
  EXPECT_EQ(parts.fixed.data() + 76, parts.elements.data());
  EXPECT_TRUE(
      std::equal(parts.fixed.begin(), parts.fixed.end(), payload.begin() + 4));
  ASSERT_EQ(static_cast<std::size_t>(4 * c.want_count), parts.elements.size());
  EXPECT_TRUE(std::equal(parts.elements.begin(), parts.elements.end(),
                         payload.begin() + 80));
}

INSTANTIATE_TEST_SUITE_P(BothConventions, GetRecBufTest,
                         testing::Combine(testing::ValuesIn(kRecBufCases),
                                          testing::Bool()));

// GetRecBufSkipping passes over the elements unread but checks what
// GetRecBuf checks: on every record of the table and on every cut of a file
// of two records, the same outcome, message, count and position after it.
TEST(GetRecBufSkipping, ChecksAsGetRecBufDoes) {
  for (const bool IsFujitsu : {true, false}) {
    SCOPED_TRACE(IsFujitsu);
    std::vector<Bytes> files;
    for (const RecBufCase& c : kRecBufCases) {
      files.push_back(
          RecordBuilder(IsFujitsu)
              .Record(Pattern(static_cast<std::size_t>(c.record_len), 3))
              .bytes());
    }
    // The payloads are 1280 and 88 bytes. Both take two-byte Old Lahey markers, so the cuts below
    // also fall inside markers in either convention.
    const Bytes two = RecordBuilder(IsFujitsu)
                          .Record(Pattern(4 + 76 + 4 * 300, 5))
                          .Record(Pattern(4 + 76 + 4 * 2, 6))
                          .bytes();
    // Runs up to and including the full length, so the undamaged file is among the cases.
    for (std::size_t cut = 0; cut <= two.size(); ++cut) {
      files.emplace_back(two.begin(),
                         two.begin() + static_cast<std::ptrdiff_t>(cut));
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
      // The first seven indexes are the rows of kRecBufCases; from there on, index i is the file
      // cut to i - 7 bytes.
      SCOPED_TRACE(i);
      FakeEnv env;
      env.SetFile(kName, files[i]);
      LaheyFile a = OpenRaw(env, kName, IsFujitsu);
      LaheyFile b = OpenRaw(env, kName, IsFujitsu);
      // In a file with one good record the second round meets the end, so the two routines are
      // compared on that outcome as well.
      for (int rec = 0; rec < 2; ++rec) {
        RecParts pa;
        RecParts pb;
        std::string ma;
        std::string mb;
        const bool oka = GetRecBuf(a, 76, 4, IsFujitsu, pa, ma);
        const bool okb = GetRecBufSkipping(b, 76, 4, IsFujitsu, pb, mb);
        ASSERT_EQ(oka, okb);
        ASSERT_EQ(ma, mb);
        // After a failure neither the parts nor the position is compared, so this file is
        // finished.
        if (!oka) break;
        EXPECT_EQ(pa.count, pb.count);
        EXPECT_TRUE(std::equal(pa.fixed.begin(), pa.fixed.end(),
                               pb.fixed.begin(), pb.fixed.end()));
        // The skipping form returns the true count with an empty element span, so its caller must
        // go by count and not by the span's size.
        EXPECT_TRUE(pb.elements.empty() || pa.count == 0);
        EXPECT_EQ(a.f->Tell(), b.f->Tell());
      }
    }
  }
}

class RecBufEdgeTest : public testing::TestWithParam<bool> {};

TEST_P(RecBufEdgeTest, EndOfFileAndBadArguments) {
  const bool IsFujitsu = GetParam();
  FakeEnv env;
  env.SetFile(kName,
              RecordBuilder(IsFujitsu).DataRecord(Pattern(8, 0), {}).bytes());
  LaheyFile lf = OpenRaw(env, kName, IsFujitsu);
  RecParts parts;
  std::string msg;
  // Refused before the file is touched: the next call still gets the first record.
  EXPECT_FALSE(GetRecBuf(lf, 0, 0, IsFujitsu, parts, msg));
  EXPECT_EQ("sizelms=0 [GetRecBuf]", msg);
  ASSERT_TRUE(GetRecBuf(lf, 0, 1, IsFujitsu, parts, msg)) << msg;
  // The payload is 12 bytes; less the 4-byte head that leaves 8 elements of one byte.
  EXPECT_EQ(8, parts.count);
  EXPECT_FALSE(GetRecBuf(lf, 0, 1, IsFujitsu, parts, msg));
  // The end of the file gives GetRecBuf an empty reason, to which it adds its bracket with the
  // leading space. Its message at the end is therefore not empty, unlike that of GetLaheyRec.
  EXPECT_EQ(" [GetRecBuf]", msg);
}

// The chain of the format's own example, end to end.
TEST_P(RecBufEdgeTest, ShortTrailingMarkerChain) {
  const bool IsFujitsu = GetParam();
  FakeEnv env;
  Bytes file = RecordBuilder(IsFujitsu).DataRecord(Pattern(8, 0), {}).bytes();
  // For Old Lahey this removes the whole one-byte marker (12 + 1 = 13, a single byte); for New
  // Fujitsu it removes the last of four bytes.
  file.pop_back();
  env.SetFile(kName, file);
  LaheyFile lf = OpenRaw(env, kName, IsFujitsu);
  RecParts parts;
  std::string msg;
  EXPECT_FALSE(GetRecBuf(lf, 0, 1, IsFujitsu, parts, msg));
  EXPECT_EQ(
      IsFujitsu
          ? "Unexpected end-of-file [FileRead] [FujiChkRecLen] [GetLaheyRecA] [GetRecBuf]"
          : "Unexpected end-of-file [FileRead] [ChkRecLen] [GetLaheyRecA] [GetRecBuf]",
      msg);
}

TEST_P(RecBufEdgeTest, GetRecBufInts) {
  const bool IsFujitsu = GetParam();
  FakeEnv env;
  Bytes fifteen;
  // Entry i is 1000 * i + 1, except for a -7 at index 3 that tests the sign.
  for (std::int32_t i = 0; i < 15; ++i)
    PutI32(fifteen, i == 3 ? -7 : 1000 * i + 1);
  // One record for each call that reads below. The last has 4 + 36 = 40 bytes, short of the 44
  // that ten integers need.
  env.SetFile(kName, RecordBuilder(IsFujitsu)
                         .DataRecord(fifteen, {'t', 'a', 'i', 'l', '!'})
                         .DataRecord(fifteen, {})
                         .DataRecord(Pattern(36, 0), {})
                         .bytes());
  LaheyFile lf = OpenRaw(env, kName, IsFujitsu);
  IntsArr ints{};
  std::string msg;
  // Too many integers for the array is refused without reading, so the first record is still there
  // for the next call.
  EXPECT_FALSE(GetRecBufInts(lf, 16, IsFujitsu, ints, msg));
  EXPECT_EQ("NumInt(16)>LenIntsArr(15) [GetRecBufInts]", msg);
  // Trailing bytes of any number are accepted.
  ASSERT_TRUE(GetRecBufInts(lf, 15, IsFujitsu, ints, msg)) << msg;
  EXPECT_EQ(1, ints[0]);
  EXPECT_EQ(-7, ints[3]);
  EXPECT_EQ(14001, ints[14]);
  // Fewer than the record holds: the rest of the array is zero.
  ASSERT_TRUE(GetRecBufInts(lf, 2, IsFujitsu, ints, msg)) << msg;
  // The array held fifteen values from the call before, so the zeros expected after the second
  // entry must have been written by this call.
  EXPECT_EQ((IntsArr{1, 1001}), ints);
  // A GetRecBuf failure passes on with no bracket of GetRecBufInts.
  EXPECT_FALSE(GetRecBufInts(lf, 10, IsFujitsu, ints, msg));
  EXPECT_EQ("Record too Short 40/44 [GetRecBuf]", msg);
}

INSTANTIATE_TEST_SUITE_P(BothConventions, RecBufEdgeTest, testing::Bool());

// Writing.
class WriteGoldenTest
    : public testing::TestWithParam<std::tuple<MarkerCase, bool>> {};

TEST_P(WriteGoldenTest, WriteLaheyRecFramesLikeTheFormat) {
  const auto& [c, IsFujitsu] = GetParam();
  FakeEnv env;
  const Bytes payload = Pattern(static_cast<std::size_t>(c.L), 2);
  LaheyFile lf;
  std::string msg;
  ASSERT_TRUE(CreateLaheyFile(lf, "out.har", IsFujitsu, msg, env)) << msg;
  ASSERT_TRUE(WriteLaheyRec(lf, payload, IsFujitsu, msg)) << msg;
  ASSERT_TRUE(CloseLaheyFile(lf, msg)) << msg;
  EXPECT_FALSE(lf.is_open());
  Bytes want;
  // New Fujitsu puts the same 32-bit length on both sides of the payload and has no byte of its
  // own at the start of the file.
  if (IsFujitsu) {
    PutI32(want, c.L);
    PutBytes(want, payload);
    PutI32(want, c.L);
  } else {
    want = Concat(Concat(Concat({0xFD}, c.lead), payload), c.trail);
  }
  const Bytes& got = env.GetFile("out.har");
  // Sizes are compared first, and the contents below as a plain bool, so a mismatch does not print
  // up to 8,000,000 bytes.
  ASSERT_EQ(want.size(), got.size());
  EXPECT_TRUE(want == got);
}

INSTANTIATE_TEST_SUITE_P(BothConventions, WriteGoldenTest,
                         testing::Combine(testing::ValuesIn(kMarkerCases),
                                          testing::Bool()));

class WriteTest : public testing::TestWithParam<bool> {};

TEST_P(WriteTest, WriteRecBufRoundTrip) {
  const bool IsFujitsu = GetParam();
  FakeEnv env;
  Bytes fixed;
  PutI32(fixed, 3);
  PutPadded(fixed, "RE", 2);
  Bytes elements;
  // The values are compared as bytes further on, so the sign of -0.0f must survive, which a
  // comparison of floats would not show.
  for (float v : {1.5f, -0.0f, 3e30f}) PutF32(elements, v);
  LaheyFile lf;
  std::string msg;
  ASSERT_TRUE(CreateLaheyFile(lf, "out.har", IsFujitsu, msg, env)) << msg;
  // The 4-byte first record is needed for OpenLaheyFile to accept the file later in this test.
  ASSERT_TRUE(WriteLaheyRec(lf, Bytes{'A', 'B', 'C', 'D'}, IsFujitsu, msg));
  ASSERT_TRUE(WriteRecBuf(lf, fixed, elements, IsFujitsu, msg)) << msg;
  ASSERT_TRUE(WriteRecBuf(lf, {}, elements, IsFujitsu, msg)) << msg;
  ASSERT_TRUE(WriteRecBuf(lf, fixed, {}, IsFujitsu, msg)) << msg;
  ASSERT_TRUE(CloseLaheyFile(lf, msg)) << msg;
  EXPECT_EQ(RecordBuilder(IsFujitsu)
                .HeaderName("ABCD")
                .DataRecord(fixed, elements)
                .DataRecord({}, elements)
                .DataRecord(fixed, {})
                .bytes(),
            env.GetFile("out.har"));

  bool fuji = !IsFujitsu;
  ASSERT_TRUE(OpenLaheyFile(lf, "out.har", fuji, msg, env)) << msg;
  EXPECT_EQ(IsFujitsu, fuji);
  std::string name;
  bool found = false;
  ASSERT_TRUE(GetHead(lf, fuji, name, found, msg));
  RecParts parts;
  // The payload is 4 + 6 + 12 = 22 bytes, so a fixed part of 6 and elements of 4 give a count of
  // 3.
  ASSERT_TRUE(GetRecBuf(lf, 6, 4, fuji, parts, msg)) << msg;
  EXPECT_EQ(3, parts.count);
  EXPECT_TRUE(std::equal(fixed.begin(), fixed.end(), parts.fixed.begin()));
  EXPECT_TRUE(
      std::equal(elements.begin(), elements.end(), parts.elements.begin()));
}

TEST_P(WriteTest, ExactlyMaxHarBufIsWrittenOneMoreIsNot) {
  const bool IsFujitsu = GetParam();
  FakeEnv env;
  LaheyFile lf;
  std::string msg;
  ASSERT_TRUE(CreateLaheyFile(lf, "out.har", IsFujitsu, msg, env)) << msg;
  // One byte for Old Lahey, its 0xFD, and none for New Fujitsu.
  const std::size_t size_after_create = env.GetFile("out.har").size();
  // Together with the 4-byte head that WriteRecBuf puts in front, this makes a payload of exactly
  // MaxHarBuf.
  const Bytes big(MaxHarBuf - 4, 0x33);
  const Bytes one{0x44};
  // One element byte more gives 8000001. The refusal must come before the leading marker is
  // written, as the file's size shows below.
  EXPECT_FALSE(WriteRecBuf(lf, big, one, IsFujitsu, msg));
  EXPECT_EQ("File record too long: is 8000001; max is 8000000 [WriteRecBuf]",
            msg);
  const Bytes over(MaxHarBuf + 1, 0x33);
  EXPECT_FALSE(WriteLaheyRec(lf, over, IsFujitsu, msg));
  EXPECT_EQ("File record too long: is 8000001; max is 8000000 [WriteLaheyRec]",
            msg);
  EXPECT_EQ(size_after_create,
            env.GetFile("out.har").size());  // nothing written
  ASSERT_TRUE(WriteRecBuf(lf, big, {}, IsFujitsu, msg)) << msg;
  ASSERT_TRUE(CloseLaheyFile(lf, msg)) << msg;
  EXPECT_EQ(RecordBuilder(IsFujitsu).DataRecord(big, {}).bytes(),
            env.GetFile("out.har"));
}

TEST_P(WriteTest, CannotCreate) {
  const bool IsFujitsu = GetParam();
  FakeEnv env;
  env.fail_create.insert("out.har");
  LaheyFile lf;
  std::string msg;
  EXPECT_FALSE(CreateLaheyFile(lf, "out.har", IsFujitsu, msg, env));
  EXPECT_EQ("Can't create file: out.har [CreateLaheyFile]", msg);
  EXPECT_FALSE(lf.is_open());
}

// Every byte budget short of the whole file: the first operation that runs
// out fails with its own text, and the bytes written before it stay.
TEST_P(WriteTest, DiskFullAtEveryByte) {
  const bool IsFujitsu = GetParam();
  const Bytes fixed = Pattern(6, 1);
  // With the head the payload is 4 + 6 + 70 = 80 bytes, which takes two-byte Old Lahey markers, so
  // some budgets run out in the middle of a marker.
  const Bytes elements = Pattern(70, 2);
  // The whole file and where each operation's bytes end, from the builder.
  const Bytes whole = RecordBuilder(IsFujitsu)
                          .HeaderName("ABCD")
                          .DataRecord(fixed, elements)
                          .bytes();
  // CreateLaheyFile writes 0xFD for Old Lahey and nothing for New Fujitsu. A New Fujitsu file is
  // therefore created even with a budget of 0 and fails at its first record.
  const std::size_t create_end = IsFujitsu ? 0 : 1;
  const std::size_t name_end =
      RecordBuilder(IsFujitsu).HeaderName("ABCD").bytes().size();
  // Stops before the full size, where nothing would fail.
  for (std::size_t budget = 0; budget < whole.size(); ++budget) {
    SCOPED_TRACE(budget);
    FakeEnv env;
    env.write_budget = static_cast<std::int64_t>(budget);
    LaheyFile lf;
    std::string msg;
    std::string want;
    bool ok = CreateLaheyFile(lf, "out.har", IsFujitsu, msg, env);
    if (budget < create_end) {
      want = "cannot write to disk (probably no space) [CreateLaheyFile]";
      EXPECT_FALSE(lf.is_open());
    } else {
      ASSERT_TRUE(ok) << msg;
      ok = WriteLaheyRec(lf, Bytes{'A', 'B', 'C', 'D'}, IsFujitsu, msg);
      // An operation fails if its last byte lies beyond the budget. In Old Lahey the name record
      // ends at byte 7, so budgets 1 to 6 fail here and 7 upwards fail in WriteRecBuf.
      if (budget < name_end) {
        want = "cannot write to disk (probably no space) [WriteLaheyRec]";
      } else {
        ASSERT_TRUE(ok) << msg;
        ok = WriteRecBuf(lf, fixed, elements, IsFujitsu, msg);
        want = "cannot write to disk (probably no space) [WriteRecBuf]";
      }
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(want, msg);
    // What is left must be a prefix of the good file, cut exactly at the budget, even within a
    // marker or payload.
    const Bytes& got = env.GetFile("out.har");
    EXPECT_EQ(Bytes(whole.begin(),
                    whole.begin() + static_cast<std::ptrdiff_t>(budget)),
              got);
  }
}

// A File whose buffered data cannot be flushed at Close.
class FailingCloseEnv : public FakeEnv {
 public:
  std::unique_ptr<File> Create(const std::string& name) override {
    class Wrapped : public File {
     public:
      explicit Wrapped(std::unique_ptr<File> f) : f_(std::move(f)) {}
      std::int64_t Read(std::span<std::uint8_t> d) override {
        return f_->Read(d);
      }
      std::int64_t Write(std::span<const std::uint8_t> s) override {
        return f_->Write(s);
      }
      void Seek(std::int64_t p) override { f_->Seek(p); }
      std::int64_t Tell() override { return f_->Tell(); }
      // Reports failure without touching the wrapped file, so the writes before it succeed and the
      // loss appears just at closing.
      bool Close() override { return false; }

     private:
      std::unique_ptr<File> f_;
    };
    return std::make_unique<Wrapped>(FakeEnv::Create(name));
  }
};

TEST_P(WriteTest, FailedCloseIsDiskFull) {
  const bool IsFujitsu = GetParam();
  FailingCloseEnv env;
  LaheyFile lf;
  std::string msg;
  ASSERT_TRUE(CreateLaheyFile(lf, "out.har", IsFujitsu, msg, env)) << msg;
  ASSERT_TRUE(WriteLaheyRec(lf, Bytes{'A', 'B', 'C', 'D'}, IsFujitsu, msg));
  // The result of closing has to be tested: the writes above reported success, and this is the
  // first sign of trouble.
  EXPECT_FALSE(CloseLaheyFile(lf, msg));
  EXPECT_EQ("cannot write to disk (probably no space) [CloseLaheyFile]", msg);
  // The handle is given up even though closing failed, so a second close finds nothing to do and
  // succeeds.
  EXPECT_FALSE(lf.is_open());
  EXPECT_TRUE(CloseLaheyFile(lf, msg));  // nothing left to close
  EXPECT_EQ("", msg);
}

#ifdef SCINDOR_FAULT_INJECTION
TEST_P(WriteTest, InjectedFailureAtTheNthRecordWrite) {
  const bool IsFujitsu = GetParam();
  // Old Lahey counts the leading byte as write 1.
  const int writes = (IsFujitsu ? 0 : 1) + 3;
  for (int n = 1; n <= writes; ++n) {
    SCOPED_TRACE(n);
    FakeEnv env;
    // Set before the file is created, so that the 0xFD byte of Old Lahey is counted.
    SetWriteFailAt(n);
    LaheyFile lf;
    std::string msg;
    int failed_at = 0;
    int count = 0;
    // Counts the operations expected to write and remembers the first that failed, checking its
    // text. Operations after that one still run, but their outcome is not judged.
    auto step = [&](bool ok, const char* routine) {
      ++count;
      if (!ok && failed_at == 0) {
        failed_at = count;
        EXPECT_EQ(std::string("cannot write to disk (probably no space) [") +
                      routine + "]",
                  msg);
      }
    };
    const bool created = CreateLaheyFile(lf, "out.har", IsFujitsu, msg, env);
    // Creating a New Fujitsu file writes nothing, so counting it here would put failed_at one
    // ahead of n.
    if (!IsFujitsu) step(created, "CreateLaheyFile");
    if (created) {
      step(WriteLaheyRec(lf, Bytes{'A', 'B', 'C', 'D'}, IsFujitsu, msg),
           "WriteLaheyRec");
      step(WriteRecBuf(lf, Pattern(4, 0), {}, IsFujitsu, msg), "WriteRecBuf");
      step(WriteRecBuf(lf, Pattern(8, 0), {}, IsFujitsu, msg), "WriteRecBuf");
    }
    EXPECT_EQ(n, failed_at);
    // The setting belongs to no env or file and could reach later writes if it stayed. The loop
    // uses EXPECT throughout, since a failing ASSERT would return before this line.
    SetWriteFailAt(0);
  }
  // 0 disables: every write goes through.
  FakeEnv env;
  SetWriteFailAt(0);
  LaheyFile lf;
  std::string msg;
  ASSERT_TRUE(CreateLaheyFile(lf, "out.har", IsFujitsu, msg, env));
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(WriteLaheyRec(lf, Bytes{'A', 'B', 'C', 'D'}, IsFujitsu, msg));
  }
}
#endif

INSTANTIATE_TEST_SUITE_P(BothConventions, WriteTest, testing::Bool());

}  // namespace
}  // namespace scindor
