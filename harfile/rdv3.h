// The V3 header preamble.
//
// A V3 header's description record carries the type "03"; it is followed by
// eight kinds of data record (A to H) that describe the header:
//   A  6 ints: I1 (>= 5), HeaderLength, LongNameLength, SetNameLength,
//      ElementLength, CoefNameLength
//   B  cursor: logical, int32, int32, int64 (not used)
//   C  2 ints: M (>= 1), not used
//   D  1 int (not used), then M - 1 further records, skipped
//   E  cursor: the V3 header name, HeaderLength bytes
//   F  cursor: type (2), storage method (4), V3NDim (int32), V3NDim int64 sizes
//   G  cursor: the V3 long name, LongNameLength bytes
//   H  1 int (not used)
// Extra bytes at the end of any of these records are ignored.
#ifndef SCINDOR_HARFILE_RDV3_H_
#define SCINDOR_HARFILE_RDV3_H_

#include <array>
#include <cstdint>
#include <string>

#include "lheyfile/lheyfile.h"

namespace scindor {

// Most dimensions a V3 header (and set details) may describe.
inline constexpr std::int32_t kMaxV3Dims = 15;
// Longest V3 name held (header name 40, long name 255).
inline constexpr std::int32_t kMaxV3HeaderName = 40;
inline constexpr std::int32_t kMaxV3LongName = 255;

// Name lengths and counts of a header's layout.  V1 values: 4, 70, 12, 12, 12.
struct TV3Limits {
  std::int32_t HeaderLength = 4;
  std::int32_t LongNameLength = 70;
  std::int32_t SetNameLength = 12;
  std::int32_t ElementLength = 12;
  std::int32_t CoefNameLength = 12;
};

// Resets the limits to the V1 values.
void ResetV1Limits(TV3Limits& limits);

// A V3 header's own description.  Sizes are 1-based (1..15); sizes beyond
// V3NDim are 1.
struct TV3Info {
  std::string V3Header;         // at most 40 characters
  std::string V3LongName;       // at most 255 characters
  std::string V3Type;           // 2 characters, e.g. "re"
  std::string V3StorageMethod;  // 4 characters
  std::int32_t V3NDim = 0;
  std::array<std::int32_t, kMaxV3Dims + 1> V3Dims{};    // [1..15]
  std::array<std::int64_t, kMaxV3Dims + 1> V3Dims64{};  // [1..15]
};

// Reads records A to H that follow a V3 description record.  Suffix
// " [ReadHAV3Info]".  A preamble that cannot be held (more than 15
// dimensions, a size that does not fit in 32 bits, a negative size, names
// longer than held) is refused.
[[nodiscard]] bool ReadHAV3Info(LaheyFile& file, bool IsFujitsu, TV3Info& Info,
                                TV3Limits& Limits, std::string& msg);

}  // namespace scindor

#endif  // SCINDOR_HARFILE_RDV3_H_
