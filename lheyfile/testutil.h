// Test-only: builds record files in memory, byte by byte, from the framing
// described at the top of lheyfile/lheyfile.h.  It shares no code with the
// record layer, so a framing fault in the layer cannot hide in a fixture.
//
//   FakeEnv env;  // given to the calls that open the file
//   env.SetFile("in.har", RecordBuilder(IsFujitsu)
//                             .HeaderName("ABCD")            // 4-byte record
//                             .DataRecord(fixed, elements)   // 4 blanks first
//                             .bytes());
//
// Old Lahey builders start with the leading 0xFD byte.  Payloads are built
// with the Put* helpers of lheyfile/coding.h.
#ifndef SCINDOR_LHEYFILE_TESTUTIL_H_
#define SCINDOR_LHEYFILE_TESTUTIL_H_

#include <cstdint>
#include <string_view>

#include "lheyfile/coding.h"

namespace scindor {

class RecordBuilder {
 public:
  // New Fujitsu (4-byte markers) when IsFujitsu, else Old Lahey.
  explicit RecordBuilder(bool IsFujitsu);

  // A header-name record: the characters of name, as given (normally 4).
  RecordBuilder& HeaderName(std::string_view name);
  // One record with this payload, framed in the builder's convention.
  RecordBuilder& Record(const Bytes& payload);
  // A data record: 4 blanks, then fixed, then elements.
  RecordBuilder& DataRecord(const Bytes& fixed, const Bytes& elements);
  // Bytes appended as they are, for corrupt or partial framing.
  RecordBuilder& Raw(const Bytes& raw);

  // The file so far (a copy).
  Bytes bytes() const { return bytes_; }
  bool IsFujitsu() const { return is_fujitsu_; }

  // The framing bytes alone, in file order, for a payload of length L.
  // Old Lahey: the leading marker of L / the trailing marker.
  static Bytes LeadingMarker(bool IsFujitsu, std::uint32_t L);
  static Bytes TrailingMarker(bool IsFujitsu, std::uint32_t L);

 private:
  bool is_fujitsu_;
  Bytes bytes_;
};

}  // namespace scindor

#endif  // SCINDOR_LHEYFILE_TESTUTIL_H_
