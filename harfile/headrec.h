// Header-name and description records.
//
// Every header begins with a header-name record (payload: exactly the 4
// characters of the name, no blank head) and a description record, a data
// record whose fixed part is 76 bytes followed by int32 elements:
//   payload 0..3   blank head
//           4..5   type ("1C","2I","2R","RL","RE","DL","DE"; "03" = V3)
//           6..9   storage method ("FULL" or "SPSE")
//           10..79 long name, blank-padded
//           80..   N int32: 1C: 2, NStrings, LenString
//                           2I, 2R: 2, Dim1, Dim2
//                           real: 7, d1, ..., d7 (dimension 1 first)
// Example: a "2I" header ABCD of 2 x 3 in a New Fujitsu file begins
//   04 00 00 00  41 42 43 44  04 00 00 00          name record
//   5C 00 00 00  20 20 20 20  32 49  46 55 4C 4C  <70 x 20>
//   02 00 00 00  02 00 00 00  03 00 00 00  5C 00 00 00
// A V3 description ("03") is followed by the V3 preamble (harfile/rdv3.h).
#ifndef SCINDOR_HARFILE_HEADREC_H_
#define SCINDOR_HARFILE_HEADREC_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "harfile/rdv3.h"
#include "lheyfile/lheyfile.h"

namespace scindor {

// Size of the fixed part of a description record (type, method, long name).
inline constexpr std::int32_t kDescFixedLen = 76;

// Number of description integers of a V1 type and storage method (only the
// first two characters of the type count).  Suffix " [GetIntsExpected]".
[[nodiscard]] bool GetIntsExpected(std::string_view HeadType,
                                   std::string_view StorageMethod,
                                   std::int32_t& N, std::string& msg);

// Reads and interprets one description record; for type "03" also the V3
// preamble.  Ints receives the description integers (I1 = Ints[0]; at most
// 15).  LongName loses its trailing blanks.  Limits are reset to the V1
// values first.  Suffix " [GetDesc]".
[[nodiscard]] bool GetDesc(LaheyFile& file, bool IsFujitsu,
                           std::string& HeadType, std::string& StorageMethod,
                           std::string& LongName,
                           std::vector<std::int32_t>& Ints, TV3Limits& Limits,
                           TV3Info& Info, std::string& msg);

// value > limit: what + " " + value + " exceeds current limit=" + limit.
[[nodiscard]] bool CheckLimit(std::int64_t value, std::int64_t limit,
                              std::string_view what, std::string& msg);

// Checks that a V3 header fits what can be held and maps its type to the
// V1 type held in memory ("RL", "RE" or "2I").  Suffix " [CouldBeV1Header]".
[[nodiscard]] bool CouldBeV1Header(const TV3Info& Info, const TV3Limits& Limits,
                                   std::string& V1Type, std::string& msg);

// Writes a V1 description record.  N must equal GetIntsExpected, else
// "Bad NInts"; nothing is written then.  Suffix " [WriteDesc]".
[[nodiscard]] bool WriteDesc(LaheyFile& file, std::string_view HeadType,
                             std::string_view StorageMethod, std::int32_t N,
                             std::span<const std::int32_t> Ints,
                             std::string_view LongName, bool IsFujitsu,
                             std::string& msg);

// Writes the header-name record: the 4 name characters, blank-padded.
// Record-layer failures are passed on unchanged.
[[nodiscard]] bool WriteHeaderName(LaheyFile& file, std::string_view Header,
                                   bool IsFujitsu, std::string& msg);

}  // namespace scindor

#endif  // SCINDOR_HARFILE_HEADREC_H_
