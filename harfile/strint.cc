/*
 * Reads and writes the records of string headers (1C) and integer matrix headers (2I). The readers
 * fetch one record after another, check its counts against the sizes in the header, copy the
 * values out and stop at the record whose leading number is 1. The file must already stand behind
 * the header's description, since that supplied the sizes. The writers check the header first,
 * then write its name, its description and the data records. On failure the public functions add
 * their name to msg, and the readers release what they allocated.
 */
#include "harfile/strint.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "env/msg.h"
#include "harfile/headrec.h"
#include "lheyfile/coding.h"
#include "newdim/memstat.h"
#include "newdim/newdim.h"

namespace scindor {
namespace {

// The body of GetHarStrings without its clean-up on failure.
bool ReadStringList(LaheyFile& file, PStrVec& Strings, std::int32_t NStrings,
                    std::int32_t LenString, bool IsV3, bool IsFujitsu,
                    std::string& msg) {
  // The target must be nil on entry, because the list is allocated here. GetHarStrings relies on
  // this when it decides what to free.
  if (NotNilError(Strings, msg)) return false;
  // Multiplied in 64 bits, as the product of two 32-bit counts can overflow and slip under the
  // limit.
  const std::int64_t total = std::int64_t{NStrings} * LenString;
  if (total > MaxHarBuf) {
    msg = "Cannot read " + std::to_string(NStrings) + " strings length " +
          std::to_string(LenString) + " (total size " + std::to_string(total) +
          ") since buffer size MaxHarBuf is set to just " +
          std::to_string(MaxHarBuf);
    return false;
  }
  // A negative count, or strings of no length that would still have to be
  // told apart, cannot be a list; refused before anything is allocated.
  if (NStrings < 0 || LenString < 0 || (NStrings > 0 && LenString == 0)) {
    msg = "Cannot read " + std::to_string(NStrings) + " strings length " +
          std::to_string(LenString);
    return false;
  }
  if (!AllocPStrVec(*file.env, Strings, NStrings, msg)) return false;
  std::vector<std::string>& vec = *Strings;
  // An empty list of zero-length strings still has its (empty) record; an
  // element size of 1 reads it without dividing by zero.
  const std::int32_t elem = LenString > 0 ? LenString : 1;

  RecParts parts;
  if (IsV3) {
    if (!GetRecBuf(file, 0, 1, IsFujitsu, parts, msg)) return false;
    // The element size was given as 1, so count is the number of bytes.
    if (parts.count != 4) {
      msg = "Expected 4 bytes start of V3 1C data";
      return false;
    }
    // The dimension record repeats what the description said; not used.
    if (!GetRecBuf(file, 0, 1, IsFujitsu, parts, msg)) return false;
  }

  // Strings stored so far over all records. It also gives the next place to fill, stored + 1, as
  // index 0 is left unused.
  std::int32_t stored = 0;
  while (true) {
    std::int64_t krec = 0;
    std::int64_t nhere = 0;
    std::span<const std::uint8_t> fields;  // the record's strings
    if (IsV3) {
      if (!GetRecBuf(file, 0, 1, IsFujitsu, parts, msg)) return false;
      ByteReader r(parts.elements);
      std::int64_t nchars = 0;
      std::int64_t unused = 0;
      if (!r.ReadI64(krec) || !r.ReadI64(nchars) || !r.ReadI64(unused)) {
        msg = "V3 1C data record too short: " +
              std::to_string(parts.elements.size()) + " bytes";
        return false;
      }
      // The sign is tested first because a negative count would turn into a huge unsigned one.
      // Bytes beyond nchars are tolerated and ignored.
      if (nchars < 0 || static_cast<std::uint64_t>(nchars) > r.remaining()) {
        msg = "V3 1C data record holds " + std::to_string(r.remaining()) +
              " characters but announces " + std::to_string(nchars);
        return false;
      }
      // Only the low 32 bits of a V3 KREC are compared with 1.
      krec = static_cast<std::int32_t>(static_cast<std::uint32_t>(krec));
      // With strings of length 12, 36 characters give 3 strings. A remainder shorter than one
      // string is dropped.
      nhere = nchars / elem;
      fields = r.rest();
    } else {
      if (!GetRecBuf(file, 12, elem, IsFujitsu, parts, msg)) return false;
      ByteReader fixed(parts.fixed);
      std::int32_t krec32 = 0;
      std::int32_t total_here = 0;
      std::int32_t nhere32 = 0;
      // GetRecBuf gave the fixed part its 12 bytes; a shorter one would be
      // a record of the wrong length.
      if (!fixed.ReadI32(krec32) || !fixed.ReadI32(total_here) ||
          !fixed.ReadI32(nhere32)) {
        msg = "1C record wrong length";
        return false;
      }
      // The total is repeated in every record of this layout and has to match the header each
      // time.
      if (total_here != NStrings) {
        msg = "Expected " + std::to_string(NStrings) +
              " strings in record, but found " + std::to_string(total_here);
        return false;
      }
      // The count comes from the record's real length, so the announced number cannot lead to
      // reading past the end.
      if (parts.count != nhere32) {
        msg = "1C record wrong length";
        return false;
      }
      krec = krec32;
      nhere = nhere32;
      fields = parts.elements;
    }
    // Tested before anything is stored, so the vector index stays in range. With 3 wanted and 2
    // stored, a record of 2 is refused and reported as 4.
    if (nhere > NStrings - stored) {
      msg = "Too many strings in 1C record: " + std::to_string(stored + nhere) +
            " but expected " + std::to_string(NStrings);
      return false;
    }
    // Both layouts were checked to hold nhere whole strings, so the reader
    // cannot run short; if it did, the record's length would be wrong.
    ByteReader r(fields);
    for (std::int64_t i = 0; i < nhere; ++i) {
      if (!ReadHeldString(r, LenString, vec[stored + 1])) {
        msg = "1C record wrong length";
        return false;
      }
      ++stored;
    }
    // The last record carries 1. Another value means that more follow, even if the expected number
    // of strings has been reached.
    if (krec == 1) {
      if (stored == NStrings) return true;
      msg = "Too few strings in 1C record";
      return false;
    }
  }
}

}  // namespace

// Takes the full LenString bytes from the reader even when fewer are kept, so the next string
// starts at the right place. LenString must not be negative, as it is converted to an unsigned
// size.
bool ReadHeldString(ByteReader& r, std::int32_t LenString, std::string& s) {
  std::span<const std::uint8_t> field;
  if (!r.ReadBytes(static_cast<std::size_t>(LenString), field)) return false;
  // Cuts to the maximum first and then strips trailing bytes up to 32, which covers spaces,
  // control characters and zeros. Leading ones stay: " ab  " becomes " ab", and a blank field
  // becomes empty.
  std::size_t n = std::min(field.size(), std::size_t{kMaxStringLen});
  while (n > 0 && field[n - 1] <= 32) --n;
  s.assign(reinterpret_cast<const char*>(field.data()), n);
  return true;
}

bool GetHarStrings(LaheyFile& file, PStrVec& Strings, std::int32_t NStrings,
                   std::int32_t LenString, bool IsV3, bool IsFujitsu,
                   std::string& msg) {
  msg.clear();
  // Must be noted before the read, which may allocate the vector and then fail halfway.
  const bool was_nil = !Strings;
  if (ReadStringList(file, Strings, NStrings, LenString, IsV3, IsFujitsu,
                     msg)) {
    return true;
  }
  // A vector the caller handed in is not ours to free.
  if (was_nil) Strings.reset();
  return Fail(msg, "GetHarStrings");
}

// NStrings, LenString and IsV3 must have been set from the description, and HeadRec.Strings must
// be nil. On failure it is nil again, unless the caller had passed a vector.
bool Get1CData(LaheyFile& file, THeadRecz& HeadRec, bool IsFujitsu,
               std::string& msg) {
  msg.clear();
  if (HeadRec.HeadType != "1C") {
    msg = "Not a String Header";
    return Fail(msg, "Get1CData");
  }
  if (!GetHarStrings(file, HeadRec.Strings, HeadRec.NStrings, HeadRec.LenString,
                     HeadRec.IsV3, IsFujitsu, msg)) {
    return Fail(msg, "Get1CData");
  }
  return true;
}

// The checks come before the first write, so a header refused by them leaves the file as it was. A
// failure further on can leave part of the header written.
bool Write1CData(LaheyFile& file, const THeadRecz* HeadRec, bool IsFujitsu,
                 std::string& msg) {
  msg.clear();
  if (IsNilError(HeadRec, msg)) return Fail(msg, "Write1CData");
  const THeadRecz& h = *HeadRec;
  if (h.HeadType != "1C") {
    msg = "Not a String Header";
    return Fail(msg, "Write1CData");
  }
  if (h.LenString < 1) {
    msg = "LenString<=0";
    return Fail(msg, "Write1CData");
  }
  const std::int32_t n = h.NStrings;
  // The vector needs n + 1 entries because strings start at index 1. A count of 0 is accepted even
  // without a vector.
  if (n < 0 || (n > 0 && (!h.Strings || h.Strings->size() <
                                            static_cast<std::size_t>(n) + 1))) {
    msg = "String vector does not hold " + std::to_string(n) + " strings";
    return Fail(msg, "Write1CData");
  }
  if (!WriteHeaderName(file, h.Header, IsFujitsu, msg)) {
    return Fail(msg, "Write1CData");
  }
  // The leading 2 is the number of sizes that follow: the count of strings and their length.
  const std::array<std::int32_t, 3> ints{2, n, h.LenString};
  if (!WriteDesc(file, "1C", h.StorageMethod, 3, ints, h.LongName, IsFujitsu,
                 msg)) {
    return Fail(msg, "Write1CData");
  }
  Bytes fixed;
  PutI32(fixed, 1);  // KREC: the whole list goes into one record
  PutI32(fixed, n);  // TOTAL
  PutI32(fixed, n);  // Nhere
  Bytes buf;
  buf.reserve(static_cast<std::size_t>(std::int64_t{n} * h.LenString));
  for (std::int32_t i = 1; i <= n; ++i) {
    const std::string& s = (*h.Strings)[i];
    std::string_view v(s);
    if (v.size() > static_cast<std::size_t>(kMaxStringLen)) {
      v = v.substr(0, kMaxStringLen);
    }
    // Pads to the full length, so that the reader can split the text by position alone.
    PutPadded(buf, v, static_cast<std::size_t>(h.LenString));
  }
  if (!WriteRecBuf(file, fixed, buf, IsFujitsu, msg)) {
    return Fail(msg, "Write1CData");
  }
  return true;
}

bool Get2IData(LaheyFile& file, THeadRecz& HeadRec, bool IsFujitsu,
               std::string& msg) {
  msg.clear();
  const std::int32_t dim1 = HeadRec.Dim1;
  const std::int32_t dim2 = HeadRec.Dim2;
  // Frees the matrix on each failing path, so the caller does not see a partly filled one.
  auto fail = [&]() {
    HeadRec.IntMat.reset();
    return Fail(msg, "Get2IData");
  };
  if (dim1 < 0 || dim2 < 0) {
    msg = "Bad 2I matrix size " + std::to_string(dim1) + "*" +
          std::to_string(dim2);
    return fail();
  }
  // The sizes come from the file: check them against the memory left before
  // the matrix is allocated.
  Sizes7 sizes{0, 1, 1, 1, 1, 1, dim2, dim1};
  if (!CheckMem7UK(*file.env, sizes, ElemKind::Integer, msg)) return fail();
  // Releases a matrix left from an earlier read before the new one is allocated.
  HeadRec.IntMat.reset();
  if (!AllocArr1(*file.env, HeadRec.IntMat, dim1, dim2, msg)) return fail();
  TIntArr& mat = *HeadRec.IntMat;

  IntsArr hdr{};
  RecParts parts;
  while (true) {
    // The 28 bytes are seven 32-bit integers, and the elements behind them are counted in units of
    // four bytes.
    if (!GetRecBuf(file, 28, 4, IsFujitsu, parts, msg)) return fail();
    // GetRecBuf gave the fixed part its 28 bytes and the values are checked
    // against the block's extent below, so neither reader can run short; if
    // one did, the record's length would be wrong.
    ByteReader fixed(parts.fixed);
    for (int k = 0; k < 7; ++k) {
      if (!fixed.ReadI32(hdr[k])) {
        msg = "2I record wrong length";
        return fail();
      }
    }
    const std::int32_t krec = hdr[0];
    // First and last row, then first and last column, counted from 1. They are widened to 64 bits
    // so that the differences below cannot overflow.
    const std::int64_t r0 = hdr[3], r1 = hdr[4], c0 = hdr[5], c1 = hdr[6];
    // A last row below the first makes an empty block instead of a negative size. Rows 1..3 and
    // columns 2..3 give 3 * 2 = 6 values.
    const std::int64_t nr = std::max<std::int64_t>(r1 - r0 + 1, 0);
    const std::int64_t nc = std::max<std::int64_t>(c1 - c0 + 1, 0);
    // Capped: two ranges of 2^32 would overflow, and no record holds more.
    const std::int64_t cap = std::int64_t{MaxHarBuf} + 1;
    const std::int64_t want =
        std::min(std::min(nr, cap) * std::min(nc, cap), cap);
    if (parts.count != want) {
      msg = "2I record wrong length";
      return fail();
    }
    // An empty block stores nothing, so its bounds are not checked. That lets the writer describe
    // a 3*0 matrix with columns 1..0.
    if (want > 0 && (r0 < 1 || r1 > dim1 || c0 < 1 || c1 > dim2)) {
      msg = "2I block rows " + std::to_string(r0) + ".." + std::to_string(r1) +
            ", columns " + std::to_string(c0) + ".." + std::to_string(c1) +
            " outside the " + std::to_string(dim1) + "*" +
            std::to_string(dim2) + " matrix";
      return fail();
    }
    ByteReader values(parts.elements);
    // The file holds the values column by column with the row running fastest. Swapping the loops
    // would scatter them.
    for (std::int64_t c = c0; c < c0 + nc; ++c) {
      for (std::int64_t r = r0; r < r0 + nr; ++r) {
        if (!values.ReadI32(mat.At(static_cast<std::int32_t>(r - 1),
                                   static_cast<std::int32_t>(c - 1)))) {
          msg = "2I record wrong length";
          return fail();
        }
      }
    }
    if (krec == 1) return true;
  }
}

bool Write2IData(LaheyFile& file, const THeadRecz* HeadRec, bool IsFujitsu,
                 std::string& msg) {
  msg.clear();
  if (IsNilError(HeadRec, msg)) return Fail(msg, "Write2IData");
  const THeadRecz& h = *HeadRec;
  if (h.HeadType != "2I") {
    msg = "Not a 2I Header";
    return Fail(msg, "Write2IData");
  }
  const std::int32_t dim1 = h.Dim1;
  const std::int32_t dim2 = h.Dim2;
  // A matrix with a zero size has no values, so IntMat may be nil then.
  if (dim1 > 0 && dim2 > 0 &&
      (!h.IntMat || h.IntMat->NRows != dim1 || h.IntMat->NCols != dim2)) {
    msg = "IntMat does not hold " + std::to_string(dim1) + "*" +
          std::to_string(dim2) + " values";
    return Fail(msg, "Write2IData");
  }
  if (!WriteHeaderName(file, h.Header, IsFujitsu, msg)) {
    return Fail(msg, "Write2IData");
  }
  const std::array<std::int32_t, 3> ints{2, dim1, dim2};
  if (!WriteDesc(file, "2I", h.StorageMethod, 3, ints, h.LongName, IsFujitsu,
                 msg)) {
    return Fail(msg, "Write2IData");
  }
  // Builds the seven-integer head that Get2IData takes apart. Each block spans the full rows
  // 1..dim1, and just the columns differ.
  auto block_fixed = [&](std::int32_t krec, std::int32_t c0, std::int32_t c1) {
    Bytes fixed;
    for (std::int32_t v : {krec, dim1, dim2, 1, dim1, c0, c1}) PutI32(fixed, v);
    return fixed;
  };
  // Even an empty matrix needs one data record, as the reader waits for one that starts with 1.
  if (dim1 <= 0 || dim2 <= 0) {
    if (!WriteRecBuf(file, block_fixed(1, 1, dim2), {}, IsFujitsu, msg)) {
      return Fail(msg, "Write2IData");
    }
    return true;
  }
  // Records hold whole columns. If one column alone exceeds kValuesPerRecord the division gives 0,
  // and the maximum still puts one column in each record.
  const std::int32_t cols_per_rec = std::max(kValuesPerRecord / dim1, 1);
  // Rounds up: 5 columns at 2 per record give (5 + 1) / 2 = 3 records, holding columns 1..2, 3..4
  // and 5..5.
  const std::int32_t nrecs = (dim2 + cols_per_rec - 1) / cols_per_rec;
  // Sized once for a full record and reused for each one.
  Bytes buf(static_cast<std::size_t>(std::int64_t{dim1} * cols_per_rec * 4));
  const TIntArr& mat = *h.IntMat;
  for (std::int32_t k = 1; k <= nrecs; ++k) {
    const std::int32_t c0 = (k - 1) * cols_per_rec + 1;
    const std::int32_t c1 = std::min(c0 + cols_per_rec - 1, dim2);
    std::uint8_t* p = buf.data();
    for (std::int32_t c = c0; c <= c1; ++c) {
      for (std::int32_t r = 0; r < dim1; ++r) {
        EncodeI32(p, mat.Row(r)[c - 1]);
        p += 4;
      }
    }
    // Covers just the bytes encoded in this round, because the last record may have fewer columns
    // and the buffer still holds old values behind them.
    const std::span<const std::uint8_t> values(
        buf.data(), static_cast<std::size_t>(p - buf.data()));
    // The leading number counts down to 1: three records carry 3, 2 and 1, and the reader stops at
    // the last.
    if (!WriteRecBuf(file, block_fixed(nrecs - k + 1, c0, c1), values,
                     IsFujitsu, msg)) {
      return Fail(msg, "Write2IData");
    }
  }
  return true;
}

}  // namespace scindor
