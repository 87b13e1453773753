// String and integer payloads: the data records of "1C" headers (lists of
// strings of one common length) and "2I" headers (matrices of int32).
//
// Every payload record starts with KREC, the number of records of the
// payload still to come counting this one; the last record carries 1.
// Offsets count from the start of the record body (after the 4-byte blank
// head of a data record, lheyfile/lheyfile.h):
//
//   V1 string record     KREC, TOTAL (strings in the whole list), Nhere
//                        (int32 each), then Nhere strings of LenString bytes,
//                        blank-padded.
//   V3 string list       a start record whose body is exactly 4 bytes; a
//                        dimension record (int64, int32 n, n int64: unused);
//                        data records: KREC, character count, unused (int64
//                        each), then the characters, LenString per string.
//   integer block        KREC, Dim1, Dim2, RowFirst, RowLast, ColFirst,
//                        ColLast (int32 each), then the block's values,
//                        rows fastest: for each column, all its rows.
//
// Writers put a whole string list into one record and cut a matrix into
// blocks of whole columns of at most 7000 values (one column when a column
// alone is longer).
#ifndef SCINDOR_HARFILE_STRINT_H_
#define SCINDOR_HARFILE_STRINT_H_

#include <cstdint>
#include <string>

#include "harfile/harfile.h"
#include "lheyfile/coding.h"
#include "lheyfile/lheyfile.h"

namespace scindor {

// Values per record aimed at by the block writers.
inline constexpr std::int32_t kValuesPerRecord = 7000;
// Longest string held in memory; longer strings keep their first 255.
inline constexpr std::int32_t kMaxStringLen = 255;

// Reads the next string field, LenString bytes, into s as held in memory:
// its first kMaxStringLen characters at most, then trailing blanks and
// control characters (codes up to 32) removed.  False, consuming nothing and
// leaving s unchanged, when fewer than LenString bytes remain.
// REQUIRES: LenString >= 0.
[[nodiscard]] bool ReadHeldString(ByteReader& r, std::int32_t LenString,
                                  std::string& s);

// Reads one string list of NStrings strings of LenString characters into a
// new vector (entries 1..NStrings), V1 or V3 layout.  Strings must be nil on
// entry and is nil again after a failure.  Strings lose trailing blanks and
// control characters.  Suffix " [GetHarStrings]".  Lists of more than
// MaxHarBuf bytes, records bringing more strings than announced and V3
// character counts beyond their record are refused before anything is
// stored.
[[nodiscard]] bool GetHarStrings(LaheyFile& file, PStrVec& Strings,
                                 std::int32_t NStrings, std::int32_t LenString,
                                 bool IsV3, bool IsFujitsu, std::string& msg);

// Reads the payload of a "1C" header into HeadRec.Strings.
// Suffix " [Get1CData]".
[[nodiscard]] bool Get1CData(LaheyFile& file, THeadRecz& HeadRec,
                             bool IsFujitsu, std::string& msg);

// Writes a whole "1C" header: name record, description record and one
// string record.  Suffix " [Write1CData]".
[[nodiscard]] bool Write1CData(LaheyFile& file, const THeadRecz* HeadRec,
                               bool IsFujitsu, std::string& msg);

// Allocates HeadRec.IntMat (Dim1 rows x Dim2 columns, after a memory check)
// and fills it from the integer block records.  Blocks outside the matrix
// are refused.  On failure IntMat is nil.  Suffix " [Get2IData]".
[[nodiscard]] bool Get2IData(LaheyFile& file, THeadRecz& HeadRec,
                             bool IsFujitsu, std::string& msg);

// Writes a whole "2I" header: name record, description record and the
// integer block records.  Suffix " [Write2IData]".
[[nodiscard]] bool Write2IData(LaheyFile& file, const THeadRecz* HeadRec,
                               bool IsFujitsu, std::string& msg);

}  // namespace scindor

#endif  // SCINDOR_HARFILE_STRINT_H_
