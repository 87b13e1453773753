#include "lheyfile/lheyfile.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "env/msg.h"
#include "env/settings.h"

namespace scindor {
namespace {

constexpr std::string_view kNoSpace =
    "cannot write to disk (probably no space)";
constexpr std::string_view kUnexpectedEof = "Unexpected end-of-file [FileRead]";
constexpr std::uint8_t kLaheyFileByte = 0xFD;
// Most records the convention test looks at.
constexpr int kRecordsToTest = 5;
// Piece size when skipping by reading: bounded, and apart from the record
// buffer so a skip leaves the last record read intact.
constexpr std::size_t kSkipPiece = 64 * 1024;
constexpr std::size_t kRecBufSize = static_cast<std::size_t>(MaxHarBuf) + 1;

static_assert(LaheyLenBytes(63) == 1 && LaheyLenBytes(64) == 2 &&
              LaheyLenBytes(16384) == 3 && LaheyLenBytes(4194304) == 4);
// Every accepted length, and its trailing value, fits a four-byte marker.
static_assert(MaxHarBuf + 5 < (1 << 30));

#ifdef SCINDOR_FAULT_INJECTION
// Process-wide, in the fault-injection build only: the record write that
// tests make fail.
std::int64_t write_fail_at = 0;
std::int64_t writes_seen = 0;
#endif

// Counts one record write; true when it is the one made to fail.
bool InjectedWriteFailure() {
#ifdef SCINDOR_FAULT_INJECTION
  if (write_fail_at <= 0) return false;
  return ++writes_seen == write_fail_at;
#else
  return false;
#endif
}

bool WriteAll(File& file, std::span<const std::uint8_t> src) {
  return file.Write(src) == static_cast<std::int64_t>(src.size());
}

// The leading and trailing marker of a record of payload length L, in file
// order, for either convention.
struct Framing {
  std::array<std::uint8_t, 4> lead{};
  std::array<std::uint8_t, 4> trail{};
  std::size_t lead_size = 0;
  std::size_t trail_size = 0;
};

Framing FrameFor(std::int32_t L, bool IsFujitsu) {
  Framing fr;
  if (IsFujitsu) {
    EncodeI32(fr.lead.data(), L);
    EncodeI32(fr.trail.data(), L);
    fr.lead_size = fr.trail_size = 4;
    return fr;
  }
  const LaheyLen lead = EncodeLaheyLen(L);
  const LaheyLen trail = EncodeLaheyLen(L + lead.size());
  fr.lead = lead.b;
  fr.lead_size = static_cast<std::size_t>(lead.size());
  fr.trail_size = static_cast<std::size_t>(trail.size());
  // Written last byte first, so the byte with the Nextra bits ends the record.
  std::reverse_copy(trail.b.begin(), trail.b.begin() + trail.size(),
                    fr.trail.begin());
  return fr;
}

// Writes marker, the parts in order, marker.  False on any short write; msg
// then holds the bare condition and the caller adds its bracket.
bool WriteFramed(LaheyFile& file,
                 std::initializer_list<std::span<const std::uint8_t>> parts,
                 bool IsFujitsu, std::string& msg) {
  std::int64_t len = 0;
  for (const auto& p : parts) len += static_cast<std::int64_t>(p.size());
  if (len > MaxHarBuf) {
    // Nobody could read such a record back, this program included.
    msg = "File record too long: is " + std::to_string(len) + "; max is " +
          std::to_string(MaxHarBuf);
    return false;
  }
  if (!file.f || InjectedWriteFailure()) {
    msg = kNoSpace;
    return false;
  }
  const Framing fr = FrameFor(static_cast<std::int32_t>(len), IsFujitsu);
  bool ok = WriteAll(*file.f, std::span(fr.lead).first(fr.lead_size));
  for (const auto& p : parts) {
    if (ok && !p.empty()) ok = WriteAll(*file.f, p);
  }
  if (ok) ok = WriteAll(*file.f, std::span(fr.trail).first(fr.trail_size));
  if (!ok) msg = kNoSpace;
  return ok;
}

// n bytes of scratch held in owner, made when first asked for.  Left
// uncleared: bytes are read into it before they are looked at, and its
// pages are then only touched as far as the reads reach.
std::span<std::uint8_t> Scratch(std::unique_ptr<std::uint8_t[]>& owner,
                                std::size_t n) {
  if (!owner) owner = std::make_unique_for_overwrite<std::uint8_t[]>(n);
  return {owner.get(), n};
}

}  // namespace

std::span<std::uint8_t> RecBuf(LaheyFile& file) {
  return Scratch(file.rec_buf, kRecBufSize);
}

bool FileRead(File& file, std::span<std::uint8_t> dst, std::string& msg) {
  msg.clear();
  std::size_t done = 0;
  while (done < dst.size()) {
    const std::int64_t got = file.Read(dst.subspan(done));
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  if (done == dst.size()) return true;
  msg = kUnexpectedEof;
  return false;
}

bool FileReadEof(File& file, std::span<std::uint8_t> dst, bool& at_end,
                 std::string& msg) {
  msg.clear();
  at_end = false;
  std::size_t done = 0;
  while (done < dst.size()) {
    const std::int64_t got = file.Read(dst.subspan(done));
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  if (done == dst.size()) return true;
  at_end = true;
  if (done == 0) return true;
  msg = kUnexpectedEof;
  return false;
}

LaheyLen EncodeLaheyLen(std::int32_t V) {
  LaheyLen m;
  const auto v = static_cast<std::uint32_t>(V);
  m.Nextra = LaheyLenBytes(V) - 1;
  m.b[0] = static_cast<std::uint8_t>((v % 64) * 4 +
                                     static_cast<std::uint32_t>(m.Nextra));
  m.b[1] = static_cast<std::uint8_t>((v / 64) % 256);
  m.b[2] = static_cast<std::uint8_t>((v / 16384) % 256);
  m.b[3] = static_cast<std::uint8_t>((v / 4194304) % 256);
  for (std::int32_t i = m.Nextra + 1; i < 4; ++i) m.b[i] = 0;
  return m;
}

bool GetRecLenA(File& file, std::int32_t& L, std::int32_t& T, bool& at_end,
                std::string& msg) {
  msg.clear();
  L = 0;
  T = 0;
  std::array<std::uint8_t, 4> b{};
  if (!FileReadEof(file, std::span(b).first(1), at_end, msg)) return false;
  if (at_end) return true;
  const std::int32_t Nextra = b[0] & 3;
  L = b[0] / 4;
  if (Nextra > 0) {
    if (!FileRead(file, std::span(b).subspan(1, Nextra), msg)) return false;
    L += b[1] * 64;
    if (Nextra >= 2) L += b[2] * 16384;
    if (Nextra == 3) L += b[3] * 4194304;
  }
  T = L + Nextra + 1;
  return true;
}

bool ChkRecLen(File& file, std::int32_t T, std::string& msg) {
  msg.clear();
  std::array<std::uint8_t, 4> b{};
  const std::int32_t n = LaheyLenBytes(T);
  if (!FileRead(file, std::span(b).first(n), msg)) {
    return Fail(msg, "ChkRecLen");
  }
  if ((b[n - 1] & 3) != n - 1) {
    msg = "Bad NExtraCheck value";
    return Fail(msg, "ChkRecLen");
  }
  // The bytes are in reverse: the last holds the low six bits.
  std::int32_t v = b[n - 1] / 4;
  if (n >= 2) v += b[n - 2] * 64;
  if (n >= 3) v += b[n - 3] * 16384;
  if (n == 4) v += b[0] * 4194304;
  if (v != T) {
    msg = "Bad RecLenCheck value";
    return Fail(msg, "ChkRecLen");
  }
  return true;
}

bool FujiGetRecLen(File& file, std::int32_t& L, bool& at_end,
                   std::string& msg) {
  msg.clear();
  L = 0;
  std::array<std::uint8_t, 4> b{};
  if (!FileReadEof(file, b, at_end, msg)) return Fail(msg, "FujiGetRecLen");
  if (at_end) return true;
  L = DecodeI32(b.data());
  if (L < 0) {
    msg = "RecLen<0";
    return Fail(msg, "FujiGetRecLen");
  }
  return true;
}

bool FujiChkRecLen(File& file, std::int32_t L, std::string& msg) {
  msg.clear();
  std::array<std::uint8_t, 4> b{};
  if (!FileRead(file, b, msg)) return Fail(msg, "FujiChkRecLen");
  if (DecodeI32(b.data()) != L) {
    msg = "Bad RecLenCheck value";
    return Fail(msg, "FujiChkRecLen");
  }
  return true;
}

namespace {

// A File over bytes already in memory, so that the marker checks read a
// lent record's trailing marker exactly as they read it from a file.
class SpanFile final : public File {
 public:
  explicit SpanFile(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::int64_t Read(std::span<std::uint8_t> dst) override {
    const std::size_t n = std::min(dst.size(), bytes_.size() - pos_);
    if (n > 0) std::memcpy(dst.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return static_cast<std::int64_t>(n);
  }
  std::int64_t Write(std::span<const std::uint8_t>) override { return 0; }
  void Seek(std::int64_t pos) override {
    pos_ = static_cast<std::size_t>(
        std::clamp<std::int64_t>(pos, 0, std::int64_t(bytes_.size())));
  }
  std::int64_t Tell() override { return static_cast<std::int64_t>(pos_); }
  bool Close() override { return true; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

}  // namespace

namespace {

// GetLaheyRecA, reading only the first keep bytes of the payload where the
// file can pass over the rest (File::Skip); rec then views those alone.
// The checks, and so the outcome, are the same whatever is passed over.
bool ReadLaheyRec(LaheyFile& file, std::span<std::uint8_t> dst, bool IsFujitsu,
                  std::size_t keep, std::span<const std::uint8_t>& rec,
                  std::size_t& rec_len, bool& at_end, std::string& msg) {
  msg.clear();
  rec = {};
  std::int32_t L = 0;
  std::int32_t T = 0;
  const bool ok = IsFujitsu ? FujiGetRecLen(*file.f, L, at_end, msg)
                            : GetRecLenA(*file.f, L, T, at_end, msg);
  if (!ok) return Fail(msg, "GetLaheyRecA");
  if (at_end) return true;
  // Refused before anything is lent or read, so that the outcome does not
  // depend on whether the file could lend the record.  dst is the file's
  // RecBuf in the program; the second test only guards a smaller one.
  if (L > MaxHarBuf || static_cast<std::size_t>(L) > dst.size()) {
    const std::size_t max =
        std::min(static_cast<std::size_t>(MaxHarBuf), dst.size());
    msg = IsFujitsu ? "File record too long: is " + std::to_string(L) +
                          "; max is " + std::to_string(max)
                    : "File record too long";
    return Fail(msg, "GetLaheyRecA");
  }
  const auto len = static_cast<std::size_t>(L);
  rec_len = len;
  const std::size_t trail =
      IsFujitsu ? 4 : static_cast<std::size_t>(LaheyLenBytes(T));
  // The payload and its trailing marker in one piece where the file can
  // lend them; otherwise (too few bytes left, or more than the file buffers)
  // read into dst, so that a record cut off fails exactly as it would have.
  bool checked = false;
  if (keep < len && !file.SkipByReading) {
    if (!FileRead(*file.f, dst.first(keep), msg)) {
      return Fail(msg, "GetLaheyRecA");
    }
    const bool skipped = file.f->Skip(len - keep);
    if (!skipped && !FileRead(*file.f, dst.subspan(keep, len - keep), msg)) {
      return Fail(msg, "GetLaheyRecA");
    }
    checked =
        IsFujitsu ? FujiChkRecLen(*file.f, L, msg) : ChkRecLen(*file.f, T, msg);
    rec = dst.first(skipped ? keep : len);
    if (!checked) {
      rec = {};
      return Fail(msg, "GetLaheyRecA");
    }
    return true;
  }
  const std::span<const std::uint8_t> lent = file.f->Borrow(len + trail);
  if (lent.size() == len + trail) {
    SpanFile marker(lent.subspan(len));
    checked =
        IsFujitsu ? FujiChkRecLen(marker, L, msg) : ChkRecLen(marker, T, msg);
    rec = lent.first(len);
  } else {
    if (!FileRead(*file.f, dst.first(len), msg)) {
      return Fail(msg, "GetLaheyRecA");
    }
    checked =
        IsFujitsu ? FujiChkRecLen(*file.f, L, msg) : ChkRecLen(*file.f, T, msg);
    rec = dst.first(len);
  }
  if (!checked) {
    rec = {};
    return Fail(msg, "GetLaheyRecA");
  }
  return true;
}

}  // namespace

bool GetLaheyRecA(LaheyFile& file, std::span<std::uint8_t> dst, bool IsFujitsu,
                  std::span<const std::uint8_t>& rec, bool& at_end,
                  std::string& msg) {
  std::size_t rec_len = 0;
  return ReadLaheyRec(file, dst, IsFujitsu, SIZE_MAX, rec, rec_len, at_end,
                      msg);
}

bool GetLaheyRec(LaheyFile& file, std::span<std::uint8_t> dst, bool IsFujitsu,
                 std::span<const std::uint8_t>& rec, std::string& msg) {
  bool at_end = false;
  if (!GetLaheyRecA(file, dst, IsFujitsu, rec, at_end, msg)) return false;
  return !at_end;  // msg is empty here: the end is a failure without text
}

namespace {

// The Old Lahey half of the convention test, from just after the 0xFD byte.
// Any failure only means "not Old Lahey", so its message is dropped.
bool LooksOldLahey(File& file, std::span<std::uint8_t> buf) {
  std::string ignored;
  for (int i = 1; i <= kRecordsToTest; ++i) {
    std::int32_t L = 0;
    std::int32_t T = 0;
    bool at_end = false;
    if (!GetRecLenA(file, L, T, at_end, ignored)) return false;
    if (at_end) return i > 1;
    if (L > MaxHarBuf || (i == 1 && L != 4)) return false;
    if (!FileRead(file, buf.first(static_cast<std::size_t>(L)), ignored)) {
      return false;
    }
    if (!ChkRecLen(file, T, ignored)) return false;
  }
  return true;
}

// The New Fujitsu half, from byte 0.
bool LooksNewFujitsu(File& file, std::span<std::uint8_t> buf,
                     const std::string& name, std::string& msg) {
  for (int i = 1; i <= kRecordsToTest; ++i) {
    std::int32_t L = 0;
    bool at_end = false;
    if (!FujiGetRecLen(file, L, at_end, msg)) return false;
    if (at_end) {
      if (i > 1) return true;
      msg = "Strange? Empty file:" + name;
      return false;
    }
    if (L > MaxHarBuf) {
      msg = "File record too long";
      return false;
    }
    if (i == 1 && L != 4) {
      msg = "First record not length 4";
      return false;
    }
    if (!FileRead(file, buf.first(static_cast<std::size_t>(L)), msg)) {
      return false;
    }
    if (!FujiChkRecLen(file, L, msg)) return false;
  }
  return true;
}

// IsWhichLaheyFile, reading the records into owner's record buffer.
bool DetectConvention(const std::string& name, LaheyFile& owner,
                      bool& IsFujitsu, std::string& msg, Env& env) {
  msg.clear();
  IsFujitsu = true;
  std::unique_ptr<File> f = env.OpenRead(name);
  if (!f) {
    msg = "No such file:" + name;
    return Fail(msg, "IsWhichLaheyFile");
  }
  std::array<std::uint8_t, 1> first{};
  if (!FileRead(*f, first, msg)) {
    msg = "Empty file:" + name;
    return Fail(msg, "IsWhichLaheyFile");
  }
  if (first[0] == kLaheyFileByte && LooksOldLahey(*f, RecBuf(owner))) {
    IsFujitsu = false;
    return true;
  }
  IsFujitsu = true;
  f.reset();
  f = env.OpenRead(name);
  if (!f) {
    msg = "Strange? No such file:" + name;
    return Fail(msg, "IsWhichLaheyFile");
  }
  if (!LooksNewFujitsu(*f, RecBuf(owner), name, msg)) {
    return Fail(msg, "IsWhichLaheyFile");
  }
  return true;
}

}  // namespace

bool IsWhichLaheyFile(const std::string& name, bool& IsFujitsu,
                      std::string& msg, Env& env) {
  // The records go into the record buffer of a LaheyFile of its own,
  // released on return.
  LaheyFile probe;
  return DetectConvention(name, probe, IsFujitsu, msg, env);
}

bool IsLaheyFile(const std::string& name, Env& env) {
  bool IsFujitsu = false;
  std::string msg;
  return IsWhichLaheyFile(name, IsFujitsu, msg, env);
}

bool OpenLaheyFile(LaheyFile& file, const std::string& name, bool& IsFujitsu,
                   std::string& msg, Env& env) {
  msg.clear();
  file.f.reset();
  const std::int32_t size_kb = FileSizeKB(name, env);
  if (!DetectConvention(name, file, IsFujitsu, msg, env)) {
    return Fail(msg, "OpenLaheyFile");
  }
  std::unique_ptr<File> f = env.OpenRead(name);
  if (!f) {
    msg = "No such file:" + name;
    return Fail(msg, "OpenLaheyFile");
  }
  if (!IsFujitsu) {
    std::array<std::uint8_t, 1> first{};
    if (!FileRead(*f, first, msg)) {
      msg = "Empty file";
      return Fail(msg, "OpenLaheyFile");
    }
    if (first[0] != kLaheyFileByte) {
      msg = "Not a Lahey file";
      return Fail(msg, "OpenLaheyFile");
    }
  }
  file.f = std::move(f);
  file.env = &env;
  file.name = name;
  file.SkipByReading = size_kb >= kSkipByReadingKB;
  file.size = FileSize64(name, env);
  return true;
}

namespace {

// Takes a file just created for writing; Old Lahey writes the leading byte.
bool StartLaheyFile(LaheyFile& file, std::unique_ptr<File> f,
                    const std::string& name, bool IsFujitsu, std::string& msg,
                    Env& env) {
  file.f.reset();
  file.env = &env;
  file.name = name;
  file.SkipByReading = false;
  file.size = -1;
  if (!f) {
    msg = "Can't create file: " + name;
    return Fail(msg, "CreateLaheyFile");
  }
  if (!IsFujitsu) {
    const std::array<std::uint8_t, 1> lead{kLaheyFileByte};
    if (InjectedWriteFailure() || !WriteAll(*f, lead)) {
      msg = kNoSpace;
      return Fail(msg, "CreateLaheyFile");
    }
  }
  file.f = std::move(f);
  return true;
}

}  // namespace

bool CreateLaheyFile(LaheyFile& file, const std::string& name, bool IsFujitsu,
                     std::string& msg, Env& env) {
  msg.clear();
  return StartLaheyFile(file, env.Create(name), name, IsFujitsu, msg, env);
}

bool CreateUniqueLaheyFile(LaheyFile& file, const std::string& prefix,
                           bool IsFujitsu, std::string& msg, Env& env) {
  msg.clear();
  std::string name;
  std::unique_ptr<File> f = env.CreateUnique(prefix, name);
  if (!f) name = prefix;
  return StartLaheyFile(file, std::move(f), name, IsFujitsu, msg, env);
}

bool CloseLaheyFile(LaheyFile& file, std::string& msg) {
  msg.clear();
  file.rec_buf.reset();
  file.skip_piece.reset();
  if (!file.f) return true;
  const bool ok = file.f->Close();
  file.f.reset();
  if (!ok) {
    msg = kNoSpace;
    return Fail(msg, "CloseLaheyFile");
  }
  return true;
}

bool CutLaheyFile(LaheyFile& file, std::string& msg) {
  msg.clear();
  if (!file.f || !file.f->CutHere()) {
    msg = kNoSpace;
    return Fail(msg, "CutLaheyFile");
  }
  return true;
}

bool WriteLaheyRec(LaheyFile& file, std::span<const std::uint8_t> buf,
                   bool IsFujitsu, std::string& msg) {
  msg.clear();
  if (!WriteFramed(file, {buf}, IsFujitsu, msg)) {
    return Fail(msg, "WriteLaheyRec");
  }
  return true;
}

bool WriteRecBuf(LaheyFile& file, std::span<const std::uint8_t> fixed,
                 std::span<const std::uint8_t> elements, bool IsFujitsu,
                 std::string& msg) {
  msg.clear();
  static constexpr std::array<std::uint8_t, LenHead> kHead{' ', ' ', ' ', ' '};
  if (!WriteFramed(file, {kHead, fixed, elements}, IsFujitsu, msg)) {
    return Fail(msg, "WriteRecBuf");
  }
  return true;
}

bool SkipBytes(LaheyFile& file, std::int64_t n, std::string& msg) {
  msg.clear();
  if (n <= 0) return true;
  if (file.SkipByReading) {
    const std::span<std::uint8_t> piece = Scratch(file.skip_piece, kSkipPiece);
    while (n > 0) {
      const auto k = static_cast<std::size_t>(
          std::min<std::int64_t>(n, static_cast<std::int64_t>(piece.size())));
      if (!FileRead(*file.f, piece.first(k), msg)) return false;
      n -= static_cast<std::int64_t>(k);
    }
    return true;
  }
  const std::int64_t target = file.f->Tell() + n;
  // A seek past the end succeeds silently; without this test a record cut
  // off by the end of the file would pass for a clean end while searching.
  if (file.size >= 0 && target > file.size) {
    msg = kUnexpectedEof;
    return false;
  }
  file.f->Seek(target);
  return true;
}

bool SkipHead(LaheyFile& file, std::array<std::uint8_t, 4>& name4,
              bool IsFujitsu, bool& found, std::string& msg) {
  msg.clear();
  found = false;
  File& f = *file.f;
  for (;;) {
    std::int32_t L = 0;
    std::int32_t T = 0;
    bool at_end = false;
    const bool ok = IsFujitsu ? FujiGetRecLen(f, L, at_end, msg)
                              : GetRecLenA(f, L, T, at_end, msg);
    if (!ok) return Fail(msg, "SkipHead");
    if (at_end) return true;
    if (L == 4) {
      if (!FileRead(f, name4, msg)) return Fail(msg, "SkipHead");
      const bool checked =
          IsFujitsu ? FujiChkRecLen(f, 4, msg) : ChkRecLen(f, T, msg);
      if (!checked) return Fail(msg, "SkipHead");
      found = true;
      return true;
    }
    if (IsFujitsu) {
      if (!SkipBytes(file, L, msg) || !FujiChkRecLen(f, L, msg)) {
        return Fail(msg, "SkipHead");
      }
    } else {
      // Old Lahey: the payload and trailing marker are passed over together,
      // unchecked, as the format's own readers do while searching.
      if (!SkipBytes(file, std::int64_t{L} + LaheyLenBytes(T), msg)) {
        return Fail(msg, "SkipHead");
      }
    }
  }
}

bool GetHead(LaheyFile& file, bool IsFujitsu, std::string& name, bool& found,
             std::string& msg) {
  msg.clear();
  std::array<std::uint8_t, 4> name4{};
  if (!SkipHead(file, name4, IsFujitsu, found, msg))
    return Fail(msg, "GetHead");
  if (!found) {
    name = BlankHead;
    return true;
  }
  name.assign(name4.begin(), name4.end());
  name = UpperCase(name);
  return true;
}

namespace {

// GetRecBuf, reading of the elements no more than ReadLaheyRec's keep lets
// it (all of them with SIZE_MAX).
bool ReadRecParts(LaheyFile& file, std::int32_t StrucSiz, std::int32_t sizelms,
                  bool IsFujitsu, bool skip_elements, RecParts& parts,
                  std::string& msg) {
  msg.clear();
  parts = RecParts{};
  if (sizelms == 0) {
    msg = "sizelms=0";
    return Fail(msg, "GetRecBuf");
  }
  if (sizelms < 0 || StrucSiz < 0) {
    msg = "StrucSiz<0 or sizelms<0";
    return Fail(msg, "GetRecBuf");
  }
  const std::int64_t need = std::int64_t{StrucSiz} + LenHead;
  std::span<const std::uint8_t> rec;
  std::size_t rec_len = 0;
  bool at_end = false;
  const std::size_t keep =
      skip_elements ? static_cast<std::size_t>(need) : SIZE_MAX;
  // At the end of the file the failure has no text.
  if (!ReadLaheyRec(file, RecBuf(file), IsFujitsu, keep, rec, rec_len, at_end,
                    msg) ||
      at_end) {
    return Fail(msg, "GetRecBuf");
  }
  // The record's length, whether or not all of it was read.
  const auto L = static_cast<std::int64_t>(rec_len);
  if (L < need) {
    msg = "Record too Short " + std::to_string(L) + "/" + std::to_string(need);
    return Fail(msg, "GetRecBuf");
  }
  const std::int64_t R = L - need;
  if (R % sizelms != 0) {
    msg = "Non-Unit Record Length";
    return Fail(msg, "GetRecBuf");
  }
  parts.fixed = rec.subspan(LenHead, static_cast<std::size_t>(StrucSiz));
  parts.elements = rec.subspan(static_cast<std::size_t>(need));
  parts.count = static_cast<std::int32_t>(R / sizelms);
  return true;
}

}  // namespace

bool GetRecBuf(LaheyFile& file, std::int32_t StrucSiz, std::int32_t sizelms,
               bool IsFujitsu, RecParts& parts, std::string& msg) {
  return ReadRecParts(file, StrucSiz, sizelms, IsFujitsu, false, parts, msg);
}

bool GetRecBufSkipping(LaheyFile& file, std::int32_t StrucSiz,
                       std::int32_t sizelms, bool IsFujitsu, RecParts& parts,
                       std::string& msg) {
  return ReadRecParts(file, StrucSiz, sizelms, IsFujitsu, true, parts, msg);
}

bool GetRecBufInts(LaheyFile& file, std::int32_t NumInt, bool IsFujitsu,
                   IntsArr& ints, std::string& msg) {
  msg.clear();
  ints.fill(0);
  if (NumInt > LenIntsArr || NumInt < 0) {
    msg = "NumInt(" + std::to_string(NumInt) + ")>LenIntsArr(" +
          std::to_string(LenIntsArr) + ")";
    return Fail(msg, "GetRecBufInts");
  }
  RecParts parts;
  if (!GetRecBuf(file, 4 * NumInt, 1, IsFujitsu, parts, msg)) return false;
  // GetRecBuf made the fixed part exactly 4 * NumInt bytes long, so the
  // reader runs out exactly when the loop ends.
  ByteReader r(parts.fixed);
  for (std::int32_t i = 0; i < NumInt; ++i) {
    if (!r.ReadI32(ints[static_cast<std::size_t>(i)])) break;
  }
  return true;
}

#ifdef SCINDOR_FAULT_INJECTION
void SetWriteFailAt(std::int64_t n) {
  write_fail_at = n;
  writes_seen = 0;
}
#endif

}  // namespace scindor
