// The record file layer: sequential binary files of length-marked records,
// the layout Fortran compilers write for unformatted sequential files.  This
// is the only code that knows the framing; everything above it sees record
// payloads and passes along the convention flag `IsFujitsu` that
// OpenLaheyFile reported (this layer does not store it).
//
// Framing, "New Fujitsu" (IsFujitsu true):
//   file   := record*
//   record := L (int32, little-endian) | L payload bytes | L again
//
// Framing, "Old Lahey" (IsFujitsu false):
//   file   := FD | record*                     (one leading byte 0xFD = 253)
//   record := marker(L) | L payload bytes | reversed marker(L + 1 + Nextra)
//   A marker holds a value V >= 0 in 1 + Nextra bytes, Nextra the least of
//   0..3 that holds V (V < 64, < 16384, < 4194304, else 3):
//     byte 0 = (V mod 64) * 4 + Nextra
//     then (V div 64) mod 256, (V div 16384) mod 256, (V div 4194304) mod 256
//   The trailing marker holds L plus the size of the leading marker, and its
//   bytes are written in reverse, so the byte carrying the Nextra bits ends
//   the record.  Its size follows from its own value, so it can be one byte
//   longer than the leading marker (L = 63).  Worked markers (hex, file
//   order, leading / trailing):
//     L = 0        00          / 04
//     L = 4        10          / 14
//     L = 63       FC          / 01 01
//     L = 64       01 01       / 01 09
//     L = 100      91 01       / 01 99
//     L = 16383    FD FF       / 01 00 06   (first byte equals the file byte)
//     L = 16384    02 00 01    / 01 00 0E
//     L = 8000000  03 48 E8 01 / 01 E8 48 13
//
// Both: a record is one piece (no continuation); records longer than
// MaxHarBuf are refused on reading.  A record whose payload is exactly 4
// bytes is a header-name record; every other record is a data record:
//   payload := head (4 blanks, not checked on reading) | fixed part
//              (StrucSiz bytes, may be 0) | elements (count * sizelms bytes)
// so writers never write any other record of exactly 4 payload bytes.
//
// Errors: every fallible routine is `bool Routine(..., std::string& msg)`;
// it clears msg, and on failure returns false with the innermost condition
// followed by " [Routine]" for each level (env/msg.h).  An operating-system
// error while reading, seeking or closing a file opened for reading is not
// turned into a message here: the platform's File throws IoError
// (env/env.h), which ends the operation in progress and is caught once by
// the run driver.  Write failures are messages ("cannot write to disk
// (probably no space)").
#ifndef SCINDOR_LHEYFILE_LHEYFILE_H_
#define SCINDOR_LHEYFILE_LHEYFILE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "env/env.h"
#include "lheyfile/coding.h"

namespace scindor {

// Largest record payload accepted on reading (and written).
inline constexpr std::int32_t MaxHarBuf = 8000000;
// Size of the blank head that starts every data record.
inline constexpr std::int32_t LenHead = 4;
// The blank head; also the header name returned when no header is left.
inline constexpr std::string_view BlankHead = "    ";
// Most integers GetRecBufInts takes from a fixed part.
inline constexpr std::int32_t LenIntsArr = 15;
// Files of at least this many KB are skipped through by reading rather
// than by seeking (see SkipBytes).
inline constexpr std::int32_t kSkipByReadingKB = 2097151;

// An open record file.  Made by OpenLaheyFile (reading) or CreateLaheyFile
// (writing); closed by its destructor, or by CloseLaheyFile, which reports
// a failed flush of a written file.  The reading and skipping routines
// below REQUIRE an open file; the writing routines report a closed one as a
// failed write.
struct LaheyFile {
  std::unique_ptr<File> f;     // null when not open
  bool SkipByReading = false;  // skip forward by reading, not seeking
  std::string name;
  // Size in bytes when opened for reading, -1 when unknown.  Lets a skip by
  // seeking notice a record cut off by the end of the file.
  std::int64_t size = -1;
  // Scratch of this file alone, made on first use, kept for every later
  // record and released by CloseLaheyFile or with the file; null until
  // then.  rec_buf is the record buffer (see RecBuf); skip_piece the bounded
  // piece SkipBytes reads through when SkipByReading is set, apart from
  // rec_buf so that a skip leaves the last record read intact.
  std::unique_ptr<std::uint8_t[]> rec_buf;
  std::unique_ptr<std::uint8_t[]> skip_piece;
  // The platform the file was opened or created through (set by
  // OpenLaheyFile and the Create routines), whose memory figures the blocks
  // made for what is read from the file are tested against; null before.
  Env* env = nullptr;

  bool is_open() const { return f != nullptr; }
};

// The record buffer of file, MaxHarBuf + 1 bytes, made on its first use and
// the same one for every later record of that file.  Every record of file
// that GetRecBuf and GetRecBufInts cannot view in the file's own buffer, and
// every record of OpenLaheyFile's convention test, lands in it, replacing
// the previous one.  Reading another file never touches it.
std::span<std::uint8_t> RecBuf(LaheyFile& file);

// Raw reads.

// Reads exactly dst.size() bytes.  Fewer: "Unexpected end-of-file [FileRead]".
[[nodiscard]] bool FileRead(File& file, std::span<std::uint8_t> dst,
                            std::string& msg);
// Reads dst.size() bytes.  All read: at_end false; none: success with at_end
// true; some but not all: "Unexpected end-of-file [FileRead]" (at_end true).
[[nodiscard]] bool FileReadEof(File& file, std::span<std::uint8_t> dst,
                               bool& at_end, std::string& msg);

// Markers.

// An Old Lahey marker: bytes b[0..Nextra] in the order of a leading marker.
struct LaheyLen {
  std::array<std::uint8_t, 4> b{};
  std::int32_t Nextra = 0;
  std::int32_t size() const { return Nextra + 1; }
};

// 1, 2, 3 or 4: the size of the marker for V.
constexpr std::int32_t LaheyLenBytes(std::int32_t V) {
  return V < 64 ? 1 : V < 16384 ? 2 : V < 4194304 ? 3 : 4;
}
// The marker for V.  REQUIRES: 0 <= V < 2^30 (the most four bytes hold).
LaheyLen EncodeLaheyLen(std::int32_t V);

// Old Lahey leading marker: L, the expected trailing value T = L + Nextra + 1,
// at_end true (success) at a clean end of file.  A short read inside the
// marker fails with FileRead's message; this level adds no bracket.
[[nodiscard]] bool GetRecLenA(File& file, std::int32_t& L, std::int32_t& T,
                              bool& at_end, std::string& msg);
// Old Lahey trailing marker: must hold T.  "Bad NExtraCheck value" or
// "Bad RecLenCheck value", suffix " [ChkRecLen]".
[[nodiscard]] bool ChkRecLen(File& file, std::int32_t T, std::string& msg);
// New Fujitsu leading marker; at_end true (success) at a clean end of file.
// "RecLen<0", suffix " [FujiGetRecLen]".
[[nodiscard]] bool FujiGetRecLen(File& file, std::int32_t& L, bool& at_end,
                                 std::string& msg);
// New Fujitsu trailing marker: must equal L.  "Bad RecLenCheck value",
// suffix " [FujiChkRecLen]".
[[nodiscard]] bool FujiChkRecLen(File& file, std::int32_t L, std::string& msg);

// Whole records.
// Reads one record; rec views its payload.  Where the file can lend the
// record (File::Borrow) rec views the file's own bytes and nothing is
// copied; otherwise the payload is read into the front of dst (normally
// RecBuf(file)) and rec views that.  Either way rec is valid only until the
// next read from this file or the next use of dst.  At a clean end of file:
// success with at_end true and rec empty.  Records over MaxHarBuf (or over
// dst.size()) are refused, whether or not the file could lend them: New
// Fujitsu "File record too long: is <L>; max is 8000000", Old Lahey "File
// record too long".  Suffix " [GetLaheyRecA]".
[[nodiscard]] bool GetLaheyRecA(LaheyFile& file, std::span<std::uint8_t> dst,
                                bool IsFujitsu,
                                std::span<const std::uint8_t>& rec,
                                bool& at_end, std::string& msg);
// As GetLaheyRecA, but the end of the file is a failure with an empty msg.
[[nodiscard]] bool GetLaheyRec(LaheyFile& file, std::span<std::uint8_t> dst,
                               bool IsFujitsu,
                               std::span<const std::uint8_t>& rec,
                               std::string& msg);

// Detecting, opening, creating, closing.

// Decides the convention by reading at most five records through its own
// handle and into a record buffer of its own, both released before it
// returns; open files are not disturbed.
// Suffix " [IsWhichLaheyFile]".
[[nodiscard]] bool IsWhichLaheyFile(const std::string& name, bool& IsFujitsu,
                                    std::string& msg, Env& env);
// True when IsWhichLaheyFile succeeds, whatever the convention.
bool IsLaheyFile(const std::string& name, Env& env);
// Detects the convention and opens name read-only through env,
// positioned at the first record; SkipByReading is set for files of at
// least kSkipByReadingKB KB.  The convention test reads into RecBuf(file),
// which the file's records then reuse.  On failure file is left closed.
// Suffix " [OpenLaheyFile]".
[[nodiscard]] bool OpenLaheyFile(LaheyFile& file, const std::string& name,
                                 bool& IsFujitsu, std::string& msg, Env& env);
// Creates (or truncates) name through env for writing; Old Lahey
// writes the leading 0xFD.  "Can't create file: <name>" or "cannot write to
// disk (probably no space)", suffix " [CreateLaheyFile]".  On failure file
// is left closed.
[[nodiscard]] bool CreateLaheyFile(LaheyFile& file, const std::string& name,
                                   bool IsFujitsu, std::string& msg, Env& env);
// As CreateLaheyFile, but the file is new, named prefix followed by a suffix
// no other file has (Env::CreateUnique); file.name holds the name made.
// "Can't create file: <prefix>" when none could be made.
[[nodiscard]] bool CreateUniqueLaheyFile(LaheyFile& file,
                                         const std::string& prefix,
                                         bool IsFujitsu, std::string& msg,
                                         Env& env);
// Flushes and closes a written file (does nothing if it is not open).
// Writes are buffered, so a full disk may show only here: "cannot write to
// disk (probably no space) [CloseLaheyFile]".  The file is closed either way,
// and its scratch (rec_buf, skip_piece) released.
[[nodiscard]] bool CloseLaheyFile(LaheyFile& file, std::string& msg);
// Cuts a written file at its current position, dropping what an earlier
// write left past it (a header written again in its place can be shorter).
// "cannot write to disk (probably no space) [CutLaheyFile]", also for a
// file that is not open.
[[nodiscard]] bool CutLaheyFile(LaheyFile& file, std::string& msg);

// Writing.
// Writes one record whose payload is buf (header-name records: 4 bytes).
// "cannot write to disk (probably no space)"; a payload over MaxHarBuf, which
// no reader would accept, "File record too long: is <L>; max is 8000000".
// Suffix " [WriteLaheyRec]".  What was written before a failure stays.
[[nodiscard]] bool WriteLaheyRec(LaheyFile& file,
                                 std::span<const std::uint8_t> buf,
                                 bool IsFujitsu, std::string& msg);
// Writes one data record: the blank head, fixed (StrucSiz = fixed.size()
// bytes) and elements (count * sizelms = elements.size() bytes).  The caller
// must not make the payload exactly 4 bytes (both parts empty): it would be
// read as a header-name record.  Messages as WriteLaheyRec, suffix
// " [WriteRecBuf]".
[[nodiscard]] bool WriteRecBuf(LaheyFile& file,
                               std::span<const std::uint8_t> fixed,
                               std::span<const std::uint8_t> elements,
                               bool IsFujitsu, std::string& msg);

// Moving through a file.
// Moves forward n bytes: by reading in bounded pieces when SkipByReading is
// set, else by seeking.  Fewer than n bytes left: "Unexpected end-of-file
// [FileRead]" (no bracket of its own).  REQUIRES: n >= 0.
[[nodiscard]] bool SkipBytes(LaheyFile& file, std::int64_t n, std::string& msg);
// Skips records until one with a 4-byte payload, whose bytes go to name4:
// found true.  Clean end of file: success, found false.  Suffix " [SkipHead]".
[[nodiscard]] bool SkipHead(LaheyFile& file, std::array<std::uint8_t, 4>& name4,
                            bool IsFujitsu, bool& found, std::string& msg);
// SkipHead, then the 4 characters upper-cased (a-z only); when not found,
// name is BlankHead.  Suffix " [GetHead]".
[[nodiscard]] bool GetHead(LaheyFile& file, bool IsFujitsu, std::string& name,
                           bool& found, std::string& msg);

// Reading data records.
// The parts of a data record, in the file's RecBuf or, where the file could
// lend them, in the file's own buffer (no copy).  The spans stay valid only
// until the next record is read from that file, or the file is closed.
struct RecParts {
  std::span<const std::uint8_t> fixed;     // StrucSiz bytes
  std::span<const std::uint8_t> elements;  // count * sizelms bytes
  std::int32_t count = 0;
};

// Reads one data record with GetLaheyRec (in place where the file lends it,
// else into RecBuf(file)) and splits it after the 4-byte head.
// "sizelms=0", "Record too Short <L>/<StrucSiz + 4>", "Non-Unit Record
// Length"; at the end of the file the message is only " [GetRecBuf]".
// Suffix " [GetRecBuf]".  REQUIRES: StrucSiz >= 0, sizelms >= 0.
[[nodiscard]] bool GetRecBuf(LaheyFile& file, std::int32_t StrucSiz,
                             std::int32_t sizelms, bool IsFujitsu,
                             RecParts& parts, std::string& msg);

// GetRecBuf for a check that needs no elements: where the file can pass
// over them unread (File::Skip) they are, and parts.elements is then empty;
// parts.count is their count either way.  The same checks and messages.
[[nodiscard]] bool GetRecBufSkipping(LaheyFile& file, std::int32_t StrucSiz,
                                     std::int32_t sizelms, bool IsFujitsu,
                                     RecParts& parts, std::string& msg);

// For a caller that read a record which must be there (one of a header's):
// gives GetRecBuf's end of the file, which has no reason of its own, the
// reason "Unexpected end-of-file".  Other messages are left alone.
inline void NameEndOfFile(std::string& msg) {
  if (msg.starts_with(" [GetRecBuf]")) msg.insert(0, "Unexpected end-of-file");
}

using IntsArr = std::array<std::int32_t, LenIntsArr>;
// A GetRecBuf whose fixed part is NumInt 32-bit integers (trailing bytes of
// any number accepted), decoded into ints[0..NumInt-1]; the rest of ints is
// zeroed.  NumInt over LenIntsArr (or negative): "NumInt(<n>)>LenIntsArr(15)
// [GetRecBufInts]".  GetRecBuf's failures pass on with no further bracket.
[[nodiscard]] bool GetRecBufInts(LaheyFile& file, std::int32_t NumInt,
                                 bool IsFujitsu, IntsArr& ints,
                                 std::string& msg);

#ifdef SCINDOR_FAULT_INJECTION
// Makes the n-th record write from now on (counting WriteLaheyRec,
// WriteRecBuf and Old Lahey CreateLaheyFile's leading byte, from 1) fail as a
// full disk would, with the usual message; nothing of that record is written.
// 0 disables.  Only that one write fails.
void SetWriteFailAt(std::int64_t n);
#endif

}  // namespace scindor

#endif  // SCINDOR_LHEYFILE_LHEYFILE_H_
