// "2R" payloads: the integer block records of harfile/strint.h carrying
// 4-byte reals, read into a matrix whose rows are the header's columns.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "env/msg.h"
#include "harfile/reals.h"
#include "harfile/reals_parts.h"
#include "lheyfile/coding.h"
#include "newdim/newdim.h"

namespace scindor {
namespace {

// Reads a block record of the "2I" layout carrying 4-byte reals into a
// matrix of ncols values per row, row c holding column c.
bool Read2RBlocks(LaheyFile& file, std::int32_t dim1, std::int32_t dim2,
                  float* mat, bool IsFujitsu, std::string& msg) {
  constexpr char kWrongLength[] = "2R record wrong length";
  std::array<std::int32_t, 7> hdr{};
  RecParts parts;
  while (true) {
    if (!GetRecBuf(file, 28, 4, IsFujitsu, parts, msg)) return false;
    // GetRecBuf gave the fixed part its 28 bytes and the values are checked
    // against the block's extent below, so neither reader can run short; if
    // one did, the record's length would be wrong.
    ByteReader fixed(parts.fixed);
    for (std::int32_t& v : hdr) {
      if (!fixed.ReadI32(v)) {
        msg = kWrongLength;
        return false;
      }
    }
    const std::int32_t krec = hdr[0];
    const std::int64_t r0 = hdr[3], r1 = hdr[4], c0 = hdr[5], c1 = hdr[6];
    const std::int64_t nr = std::max<std::int64_t>(r1 - r0 + 1, 0);
    const std::int64_t nc = std::max<std::int64_t>(c1 - c0 + 1, 0);
    if (parts.count != reals::CappedProduct(nr, nc)) {
      msg = kWrongLength;
      return false;
    }
    if (parts.count > 0 && (r0 < 1 || r1 > dim1 || c0 < 1 || c1 > dim2)) {
      msg = "2R block rows " + std::to_string(r0) + ".." + std::to_string(r1) +
            ", columns " + std::to_string(c0) + ".." + std::to_string(c1) +
            " outside the " + std::to_string(dim1) + "*" +
            std::to_string(dim2) + " matrix";
      return false;
    }
    // Each column's rows r0..r1 are one run of the matrix; the values are
    // kept as stored, bit for bit.
    ByteReader values(parts.elements);
    const auto n = static_cast<std::size_t>(nr);
    for (std::int64_t c = c0; parts.count > 0 && c < c0 + nc; ++c) {
      std::span<const std::uint8_t> run;
      if (!values.ReadBytes(4 * n, run)) {
        msg = kWrongLength;
        return false;
      }
      DecodeF32s(run.data(), mat + (c - 1) * dim1 + (r0 - 1), n);
    }
    if (krec == 1) return true;
  }
}
}  // namespace

bool Get2RData(LaheyFile& file, const THeadRecz& HeadRec, TMat2Root& Mat,
               bool IsFujitsu, std::string& msg) {
  msg.clear();
  const std::int32_t dim1 = HeadRec.Dim1;
  const std::int32_t dim2 = HeadRec.Dim2;
  bool ok = false;
  if (dim1 < 0 || dim2 < 0) {
    msg = "Bad 2R matrix size " + std::to_string(dim1) + "*" +
          std::to_string(dim2);
  } else if (AllocMat2(*file.env, Mat, dim2, dim1, msg)) {
    float* data = Mat ? static_cast<float*>(Mat->data()) : nullptr;
    ok = Read2RBlocks(file, dim1, dim2, data, IsFujitsu, msg);
  }
  if (ok) return true;
  std::string ignored;
  FreeMat2(Mat, ignored);
  return Fail(msg, "Get2RData");
}

}  // namespace scindor
