/*
 * Reads and writes the two records that open a header, its name and its description, and decides
 * whether a V3 header can be held as a V1 one. For V1 types GetDesc and WriteDesc both take the
 * integer count from GetIntsExpected, so reading and writing accept the same types and storage
 * methods. For V3, GetDesc has Info and Limits filled, the same kinds of data that CouldBeV1Header
 * judges. Nested failures pass through Fail at each level, so a message names the call chain from
 * the inside out.
 */
#include "harfile/headrec.h"

#include <algorithm>

#include "env/msg.h"
#include "harfile/harfile.h"

namespace scindor {

// The description record's fixed part: data type, storage method, long name.
static_assert(static_cast<std::size_t>(kDescFixedLen) == 2 + 4 + kLongNameLen);

bool GetIntsExpected(std::string_view HeadType, std::string_view StorageMethod,
                     std::int32_t& N, std::string& msg) {
  msg.clear();
  N = 0;
  const std::string_view t =
      HeadType.substr(0, std::min<std::size_t>(2, HeadType.size()));
  const bool real = t == "RL" || t == "RE" || t == "DL" || t == "DE";
  const bool small = t == "1C" || t == "2I" || t == "2R";
  if (real || small) {
    // Sparse storage is accepted for the real types alone. The match is exact: "2I" with "SPSE"
    // and "RL" with "FUL " both fail on the method, not on the type.
    if (StorageMethod == "FULL" || (real && StorageMethod == "SPSE")) {
      // The count includes the leading integer that tells how many follow: 1 + 7 for real types, 1
      // + 2 for the others.
      N = real ? 8 : 3;
      return true;
    }
    msg = "Unrecognized Storage Method: " + std::string(StorageMethod);
    return Fail(msg, "GetIntsExpected");
  }
  msg =
      "Unrecognized Data Type " + std::string(HeadType) + std::string(kCrLf) +
      "You may be able to read this data using a more recent version of this program." +
      std::string(kCrLf) +
      "The Vizlark option \"Ignore Bad Headers\" lets you see remaining good headers." +
      std::string(kCrLf);
  return Fail(msg, "GetIntsExpected");
}

// The outputs are filled as the record is read, so after a failure some of them may already hold
// new values. Use them only when the result is true.
bool GetDesc(LaheyFile& file, bool IsFujitsu, std::string& HeadType,
             std::string& StorageMethod, std::string& LongName,
             std::vector<std::int32_t>& Ints, TV3Limits& Limits, TV3Info& Info,
             std::string& msg) {
  msg.clear();
  Ints.clear();
  RecParts parts;
  if (!GetRecBuf(file, kDescFixedLen, 4, IsFujitsu, parts, msg)) {
    return Fail(msg, "GetDesc");
  }
  // GetRecBuf gave the fixed part its kDescFixedLen bytes and the integers
  // their 4 bytes each, so neither reader can run short; if one did, the
  // record's length would be wrong.
  ByteReader fixed(parts.fixed);
  std::string long_name;
  if (!fixed.ReadChars(2, HeadType) || !fixed.ReadChars(4, StorageMethod) ||
      !fixed.ReadChars(kLongNameLen, long_name)) {
    msg = "Description Record wrong length";
    return Fail(msg, "GetDesc");
  }
  LongName = TrimRight(long_name);
  // Refused before the integers are looked at, so this type gets its own message instead of the
  // longer one for unknown types.
  if (HeadType == "02") {
    msg = "Illegal data type " + HeadType;
    return Fail(msg, "GetDesc");
  }
  // Must come before ReadHAV3Info, since a reset after it would wipe out limits set from the file.
  ResetV1Limits(Limits);
  // The integers live in the file's record buffer: copy them before any
  // further record is read.
  const std::int32_t count =
      HeadType == "03" ? std::min(parts.count, kMaxV3Dims) : parts.count;
  // For V3, integers past kMaxV3Dims are dropped without an error. V1 counts are not capped.
  Ints.reserve(static_cast<std::size_t>(count));
  ByteReader ints(parts.elements);
  for (std::int32_t i = 0; i < count; ++i) {
    std::int32_t v = 0;
    if (!ints.ReadI32(v)) {
      msg = "Description Record wrong length";
      return Fail(msg, "GetDesc");
    }
    Ints.push_back(v);
  }
  // V3 leaves before the count check, because GetIntsExpected does not know "03" and would refuse
  // it.
  if (HeadType == "03") {
    if (!ReadHAV3Info(file, IsFujitsu, Info, Limits, msg)) {
      return Fail(msg, "GetDesc");
    }
    return true;
  }
  std::int32_t expected = 0;
  if (!GetIntsExpected(HeadType, StorageMethod, expected, msg)) {
    return Fail(msg, "GetDesc");
  }
  // A "2I" record with four integers fails here, as 4 is not 3.
  if (parts.count != expected) {
    msg = "Description Record wrong length";
    return Fail(msg, "GetDesc");
  }
  return true;
}

// The limit itself is allowed: 12 passes against 12 and 13 fails. The caller adds its own suffix.
bool CheckLimit(std::int64_t value, std::int64_t limit, std::string_view what,
                std::string& msg) {
  msg.clear();
  if (value > limit) {
    msg = std::string(what) + " " + std::to_string(value) +
          " exceeds current limit=" + std::to_string(limit);
    return false;
  }
  return true;
}

bool CouldBeV1Header(const TV3Info& Info, const TV3Limits& Limits,
                     std::string& V1Type, std::string& msg) {
  msg.clear();
  V1Type = "??";
  // The chain stops at the first limit exceeded. That matters because CheckLimit clears msg on
  // entry, so a further call would erase the message.
  if (!CheckLimit(Limits.LongNameLength, 70, "Longname length", msg) ||
      !CheckLimit(Limits.CoefNameLength, 12, "Coefficient name length", msg) ||
      !CheckLimit(Limits.SetNameLength, 12, "Set name length", msg) ||
      !CheckLimit(Limits.ElementLength, 12, "Set element length", msg) ||
      !CheckLimit(Info.V3NDim, 17, "Number of dimensions", msg)) {
    return Fail(msg, "CouldBeV1Header");
  }
  const std::string& t = Info.V3Type;
  // A "2I" description has room for two dimensions only, so an integer header with 3 passes the
  // limit of 17 above and fails here.
  if (IsIntegerType(t) &&
      !CheckLimit(Info.V3NDim, 2, "Number of dimensions", msg)) {
    return Fail(msg, "CouldBeV1Header");
  }
  if (t == "cl" || t == "ce") {
    msg = "v3 string type not yet supported";
    return Fail(msg, "CouldBeV1Header");
  }
  // "dl" maps to the same type as "rl", so V1Type alone no longer tells double from single
  // precision.
  if (t == "rl" || t == "dl") {
    V1Type = "RL";
  } else if (t == "re" || t == "de") {
    V1Type = "RE";
  } else if (t == "il" || t == "ie") {
    V1Type = "2I";
  } else {
    msg = "unrecognized v3 data type \"" + t + "\"";
    return Fail(msg, "CouldBeV1Header");
  }
  return true;
}

bool WriteDesc(LaheyFile& file, std::string_view HeadType,
               std::string_view StorageMethod, std::int32_t N,
               std::span<const std::int32_t> Ints, std::string_view LongName,
               bool IsFujitsu, std::string& msg) {
  msg.clear();
  std::int32_t expected = 0;
  if (!GetIntsExpected(HeadType, StorageMethod, expected, msg)) {
    return Fail(msg, "WriteDesc");
  }
  // Testing N against expected first also stops a negative N before the cast to an unsigned size.
  // Ints may be longer than N; just the first N are written.
  if (N != expected || Ints.size() < static_cast<std::size_t>(N)) {
    msg = "Bad NInts";
    return Fail(msg, "WriteDesc");
  }
  // The fixed part is 2 + 4 + 70 = 76 bytes. The 4 blanks that head the payload are not put in
  // here, so a "2I" payload comes to 4 + 76 + 12 = 92.
  Bytes fixed;
  fixed.reserve(kDescFixedLen);
  PutPadded(fixed, HeadType, 2);
  PutPadded(fixed, StorageMethod, 4);
  PutPadded(fixed, LongName, kLongNameLen);
  Bytes elements;
  elements.reserve(static_cast<std::size_t>(N) * 4);
  for (std::int32_t i = 0; i < N; ++i) PutI32(elements, Ints[i]);
  if (!WriteRecBuf(file, fixed, elements, IsFujitsu, msg)) {
    return Fail(msg, "WriteDesc");
  }
  return true;
}

bool WriteHeaderName(LaheyFile& file, std::string_view Header, bool IsFujitsu,
                     std::string& msg) {
  // Goes through WriteLaheyRec, not WriteRecBuf, because a name record has no blank head. The name
  // is padded but its characters are not checked.
  Bytes name;
  PutPadded(name, Header, kHeaderNameLen);
  return WriteLaheyRec(file, name, IsFujitsu, msg);
}

}  // namespace scindor
