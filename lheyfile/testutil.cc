/*
 * Appends framed records to one growing byte buffer, so the order of the chained calls is the
 * order in the file. Named and data records both go through Record, which puts markers computed
 * from the payload length around it, while Raw bypasses framing.
 */
#include "lheyfile/testutil.h"

#include <algorithm>

namespace scindor {
namespace {

// An Old Lahey marker for v, leading order: the low six bits of v above the
// two Nextra bits, then whole bytes of v >> 6, as few as hold the rest.
Bytes OldMarker(std::uint32_t v) {
  Bytes higher;
  for (std::uint32_t rest = v >> 6; rest != 0; rest >>= 8) {
    higher.push_back(static_cast<std::uint8_t>(rest & 0xFF));
  }
  Bytes out;
  // The count fits its two bits only while v is below 2^30. For example, 300 gives B1 04: 44 << 2
  // with one higher byte, 4.
  out.push_back(static_cast<std::uint8_t>(((v & 63) << 2) | higher.size()));
  out.insert(out.end(), higher.begin(), higher.end());
  return out;
}

Bytes Le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

}  // namespace

RecordBuilder::RecordBuilder(bool IsFujitsu) : is_fujitsu_(IsFujitsu) {
  if (!is_fujitsu_) bytes_.push_back(0xFD);
}

Bytes RecordBuilder::LeadingMarker(bool IsFujitsu, std::uint32_t L) {
  return IsFujitsu ? Le32(L) : OldMarker(L);
}

Bytes RecordBuilder::TrailingMarker(bool IsFujitsu, std::uint32_t L) {
  if (IsFujitsu) return Le32(L);
  const auto lead = static_cast<std::uint32_t>(OldMarker(L).size());
  // The Old Lahey trailer counts the leading marker too, so it can be longer than that marker: L =
  // 63 leads with one byte but trails with two, encoding 64.
  Bytes m = OldMarker(L + lead);
  std::reverse(m.begin(), m.end());
  return m;
}

RecordBuilder& RecordBuilder::Record(const Bytes& payload) {
  const auto L = static_cast<std::uint32_t>(payload.size());
  const Bytes lead = LeadingMarker(is_fujitsu_, L);
  const Bytes trail = TrailingMarker(is_fujitsu_, L);
  bytes_.insert(bytes_.end(), lead.begin(), lead.end());
  bytes_.insert(bytes_.end(), payload.begin(), payload.end());
  bytes_.insert(bytes_.end(), trail.begin(), trail.end());
  return *this;
}

RecordBuilder& RecordBuilder::HeaderName(std::string_view name) {
  return Record(Bytes(name.begin(), name.end()));
}

RecordBuilder& RecordBuilder::DataRecord(const Bytes& fixed,
                                         const Bytes& elements) {
  // Parentheses matter: braces would make a two-byte list. These blanks count towards the record
  // length.
  Bytes payload(4, ' ');
  payload.insert(payload.end(), fixed.begin(), fixed.end());
  payload.insert(payload.end(), elements.begin(), elements.end());
  return Record(payload);
}

RecordBuilder& RecordBuilder::Raw(const Bytes& raw) {
  bytes_.insert(bytes_.end(), raw.begin(), raw.end());
  return *this;
}

}  // namespace scindor
