// Little-endian values inside Header Array records, and a byte cursor that
// parses one record payload.
//
// Every value is encoded one byte at a time, least significant byte first,
// with shifts on unsigned types, so the code is the same on any host and a
// byte never sign-extends.  Reals travel as their bit patterns
// (std::bit_cast), so every byte survives a round trip, -0.0 and NaN
// included.  Logical values are 32-bit integers: written -1 (true) or 0
// (false), read as true when not 0.
#ifndef SCINDOR_LHEYFILE_CODING_H_
#define SCINDOR_LHEYFILE_CODING_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace scindor {

// An owned run of bytes (a record payload being built, a file image).
using Bytes = std::vector<std::uint8_t>;

// Decoding from a position known to hold enough bytes.
// REQUIRES: p points at (at least) 4 or 8 readable bytes.

inline std::uint32_t DecodeU32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) |
         (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
inline std::uint64_t DecodeU64(const std::uint8_t* p) {
  return std::uint64_t{DecodeU32(p)} | (std::uint64_t{DecodeU32(p + 4)} << 32);
}
inline std::int32_t DecodeI32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(DecodeU32(p));
}
inline std::int64_t DecodeI64(const std::uint8_t* p) {
  return static_cast<std::int64_t>(DecodeU64(p));
}
inline float DecodeF32(const std::uint8_t* p) {
  return std::bit_cast<float>(DecodeU32(p));
}
inline double DecodeF64(const std::uint8_t* p) {
  return std::bit_cast<double>(DecodeU64(p));
}
inline bool DecodeLogical(const std::uint8_t* p) { return DecodeU32(p) != 0; }

// Encoding into a position known to have room.
// REQUIRES: dst points at (at least) 4 or 8 writable bytes.  For filling a
// fixed record buffer in place.

inline void EncodeU32(std::uint8_t* dst, std::uint32_t v) {
  dst[0] = static_cast<std::uint8_t>(v);
  dst[1] = static_cast<std::uint8_t>(v >> 8);
  dst[2] = static_cast<std::uint8_t>(v >> 16);
  dst[3] = static_cast<std::uint8_t>(v >> 24);
}
inline void EncodeU64(std::uint8_t* dst, std::uint64_t v) {
  EncodeU32(dst, static_cast<std::uint32_t>(v));
  EncodeU32(dst + 4, static_cast<std::uint32_t>(v >> 32));
}
inline void EncodeI32(std::uint8_t* dst, std::int32_t v) {
  EncodeU32(dst, static_cast<std::uint32_t>(v));
}
inline void EncodeI64(std::uint8_t* dst, std::int64_t v) {
  EncodeU64(dst, static_cast<std::uint64_t>(v));
}
inline void EncodeF32(std::uint8_t* dst, float v) {
  EncodeU32(dst, std::bit_cast<std::uint32_t>(v));
}
inline void EncodeF64(std::uint8_t* dst, double v) {
  EncodeU64(dst, std::bit_cast<std::uint64_t>(v));
}
inline void EncodeLogical(std::uint8_t* dst, bool v) {
  EncodeI32(dst, v ? -1 : 0);
}

// Runs of singles, for the bulk of real payloads.  On a little-endian host
// the file's bytes are the values' own bytes, so a run is one copy; other
// hosts take the values one at a time.
// REQUIRES: src and dst hold 4 * n bytes (n values) and do not overlap.
inline void DecodeF32s(const std::uint8_t* src, float* dst, std::size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    if (n > 0) std::memcpy(dst, src, 4 * n);
  } else {
    for (std::size_t i = 0; i < n; ++i) dst[i] = DecodeF32(src + 4 * i);
  }
}
inline void EncodeF32s(std::uint8_t* dst, const float* src, std::size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    if (n > 0) std::memcpy(dst, src, 4 * n);
  } else {
    for (std::size_t i = 0; i < n; ++i) EncodeF32(dst + 4 * i, src[i]);
  }
}

// Appending to a growing payload.

inline void PutI32(Bytes& dst, std::int32_t v) {
  const std::size_t at = dst.size();
  dst.resize(at + 4);
  EncodeI32(dst.data() + at, v);
}
inline void PutI64(Bytes& dst, std::int64_t v) {
  const std::size_t at = dst.size();
  dst.resize(at + 8);
  EncodeI64(dst.data() + at, v);
}
inline void PutF32(Bytes& dst, float v) {
  const std::size_t at = dst.size();
  dst.resize(at + 4);
  EncodeF32(dst.data() + at, v);
}
inline void PutF64(Bytes& dst, double v) {
  const std::size_t at = dst.size();
  dst.resize(at + 8);
  EncodeF64(dst.data() + at, v);
}
// Appends -1 for true, 0 for false, as a 32-bit integer.
inline void PutLogical(Bytes& dst, bool v) { PutI32(dst, v ? -1 : 0); }
inline void PutBytes(Bytes& dst, std::span<const std::uint8_t> src) {
  dst.insert(dst.end(), src.begin(), src.end());
}
// Appends the characters of s as bytes, unchanged.
inline void PutChars(Bytes& dst, std::string_view s) {
  for (char c : s) dst.push_back(static_cast<std::uint8_t>(c));
}
// Appends name blank-padded to exactly width bytes, the form of the
// fixed-capacity names on file (header name 4, long name 70, set and
// element names 12, ...).  A longer name is cut to width: the field holds no
// more.
inline void PutPadded(Bytes& dst, std::string_view name, std::size_t width) {
  if (name.size() > width) name = name.substr(0, width);
  PutChars(dst, name);
  dst.insert(dst.end(), width - name.size(), std::uint8_t{' '});
}

// Parsing a payload.

// A cursor over one payload.  It never reads past the end of its span: each
// Read*/Skip returns false, consuming nothing and leaving the output
// unchanged, when too few bytes remain.  The span must outlive the reader
// (a span from GetRecBuf is valid only until the next record is read).
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes) : rest_(bytes) {}

  [[nodiscard]] bool ReadI32(std::int32_t& v) {
    if (rest_.size() < 4) return false;
    v = DecodeI32(rest_.data());
    rest_ = rest_.subspan(4);
    return true;
  }
  [[nodiscard]] bool ReadI64(std::int64_t& v) {
    if (rest_.size() < 8) return false;
    v = DecodeI64(rest_.data());
    rest_ = rest_.subspan(8);
    return true;
  }
  [[nodiscard]] bool ReadF32(float& v) {
    if (rest_.size() < 4) return false;
    v = DecodeF32(rest_.data());
    rest_ = rest_.subspan(4);
    return true;
  }
  [[nodiscard]] bool ReadF64(double& v) {
    if (rest_.size() < 8) return false;
    v = DecodeF64(rest_.data());
    rest_ = rest_.subspan(8);
    return true;
  }
  // A 32-bit logical: true when not 0.
  [[nodiscard]] bool ReadLogical(bool& v) {
    if (rest_.size() < 4) return false;
    v = DecodeLogical(rest_.data());
    rest_ = rest_.subspan(4);
    return true;
  }
  // A view of the next n bytes (into the same storage as the reader's span).
  [[nodiscard]] bool ReadBytes(std::size_t n,
                               std::span<const std::uint8_t>& out) {
    if (rest_.size() < n) return false;
    out = rest_.first(n);
    rest_ = rest_.subspan(n);
    return true;
  }
  // The next n bytes as characters, unchanged (no trimming).
  [[nodiscard]] bool ReadChars(std::size_t n, std::string& out) {
    if (rest_.size() < n) return false;
    out.assign(reinterpret_cast<const char*>(rest_.data()), n);
    rest_ = rest_.subspan(n);
    return true;
  }
  [[nodiscard]] bool Skip(std::size_t n) {
    if (rest_.size() < n) return false;
    rest_ = rest_.subspan(n);
    return true;
  }

  std::size_t remaining() const { return rest_.size(); }
  // The bytes not yet consumed.
  std::span<const std::uint8_t> rest() const { return rest_; }

 private:
  std::span<const std::uint8_t> rest_;
};

}  // namespace scindor

#endif  // SCINDOR_LHEYFILE_CODING_H_
