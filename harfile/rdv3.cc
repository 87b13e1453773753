#include "harfile/rdv3.h"

#include <limits>

#include "env/msg.h"
#include "harfile/harfile.h"

namespace scindor {

namespace {

constexpr std::string_view kShort = "V3 preamble record too short";

// Reads one record of the preamble for parsing with a cursor.
bool GetCursorRecord(LaheyFile& file, bool IsFujitsu, RecParts& parts,
                     std::string& msg) {
  return GetRecBuf(file, 0, 1, IsFujitsu, parts, msg);
}

// A name field of n bytes through the name filter.
bool ReadName(ByteReader& r, std::int32_t n, std::string& name) {
  std::string raw;
  if (!r.ReadChars(static_cast<std::size_t>(n), raw)) return false;
  name = FilterName(raw);
  return true;
}

}  // namespace

void ResetV1Limits(TV3Limits& limits) { limits = TV3Limits{}; }

bool ReadHAV3Info(LaheyFile& file, bool IsFujitsu, TV3Info& Info,
                  TV3Limits& Limits, std::string& msg) {
  msg.clear();
  Info = TV3Info{};
  IntsArr ints{};
  RecParts parts;
  // A: the name lengths of this header's layout.
  if (!GetRecBufInts(file, 6, IsFujitsu, ints, msg)) {
    return Fail(msg, "ReadHAV3Info");
  }
  if (ints[0] < 5) {
    msg = "expected Ints^[1]>=5";
    return Fail(msg, "ReadHAV3Info");
  }
  Limits.HeaderLength = ints[1];
  Limits.LongNameLength = ints[2];
  Limits.SetNameLength = ints[3];
  Limits.ElementLength = ints[4];
  Limits.CoefNameLength = ints[5];
  // Names of more than 255 characters cannot be held; negative lengths are
  // damage.  Refused here, before any of them is used as a read length.
  for (std::int32_t len :
       {Limits.HeaderLength, Limits.LongNameLength, Limits.SetNameLength,
        Limits.ElementLength, Limits.CoefNameLength}) {
    if (!CheckRange(len, 0, kMaxV3LongName, "V3 name length", msg)) {
      return Fail(msg, "ReadHAV3Info");
    }
  }
  // B: not used.
  if (!GetCursorRecord(file, IsFujitsu, parts, msg)) {
    return Fail(msg, "ReadHAV3Info");
  }
  // C: the number of records of the group that ends with D.
  if (!GetRecBufInts(file, 2, IsFujitsu, ints, msg)) {
    return Fail(msg, "ReadHAV3Info");
  }
  const std::int32_t m = ints[0];
  if (m < 1) {
    msg = "Expect 1 record here";
    return Fail(msg, "ReadHAV3Info");
  }
  // D, then M - 1 further records: not used.
  if (!GetRecBufInts(file, 1, IsFujitsu, ints, msg)) {
    return Fail(msg, "ReadHAV3Info");
  }
  for (std::int32_t i = 1; i < m; ++i) {
    if (!GetCursorRecord(file, IsFujitsu, parts, msg)) {
      return Fail(msg, "ReadHAV3Info");
    }
  }
  // E: the V3 header name (informational; the name record's name is used).
  if (!GetCursorRecord(file, IsFujitsu, parts, msg)) {
    return Fail(msg, "ReadHAV3Info");
  }
  {
    ByteReader r(parts.elements);
    std::string name;
    if (!ReadName(r, Limits.HeaderLength, name)) {
      msg = kShort;
      return Fail(msg, "ReadHAV3Info");
    }
    Info.V3Header =
        name.substr(0, std::min<std::size_t>(name.size(), kMaxV3HeaderName));
  }
  // F: type, storage method and sizes.
  if (!GetCursorRecord(file, IsFujitsu, parts, msg)) {
    return Fail(msg, "ReadHAV3Info");
  }
  {
    ByteReader r(parts.elements);
    if (!r.ReadChars(2, Info.V3Type) || !r.ReadChars(4, Info.V3StorageMethod) ||
        !r.ReadI32(Info.V3NDim)) {
      msg = kShort;
      return Fail(msg, "ReadHAV3Info");
    }
    if (!CheckRange(Info.V3NDim, 0, kMaxV3Dims, "V3 number of dimensions",
                    msg)) {
      return Fail(msg, "ReadHAV3Info");
    }
    for (std::int32_t k = 1; k <= kMaxV3Dims; ++k) {
      std::int64_t size = 1;
      if (k <= Info.V3NDim) {
        if (!r.ReadI64(size)) {
          msg = kShort;
          return Fail(msg, "ReadHAV3Info");
        }
        // Sizes are held in 32 bits as well; larger ones cannot be held.
        if (!CheckRange(size, 0, std::numeric_limits<std::int32_t>::max(),
                        "V3 size of dimension " + std::to_string(k), msg)) {
          return Fail(msg, "ReadHAV3Info");
        }
      }
      Info.V3Dims64[k] = size;
      Info.V3Dims[k] = static_cast<std::int32_t>(size);
    }
  }
  // G: the V3 long name.
  if (!GetCursorRecord(file, IsFujitsu, parts, msg)) {
    return Fail(msg, "ReadHAV3Info");
  }
  {
    ByteReader r(parts.elements);
    if (!ReadName(r, Limits.LongNameLength, Info.V3LongName)) {
      msg = kShort;
      return Fail(msg, "ReadHAV3Info");
    }
  }
  // H: not used.
  if (!GetRecBufInts(file, 1, IsFujitsu, ints, msg)) {
    return Fail(msg, "ReadHAV3Info");
  }
  return true;
}

}  // namespace scindor
