/*
 * Checks the encoders, the appending functions and ByteReader against fixed bytes and against each
 * other. The tables pair a value with its bytes: the value is appended and compared, then the
 * bytes are read back, so a mistake made alike in both directions still shows. Reals are compared
 * as bit patterns, because == holds -0.0 equal to 0.0 and a NaN unequal to itself. The later tests
 * give the reader too few bytes, and walk it through a payload of mixed types.
 */
#include "lheyfile/coding.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace scindor {
namespace {

// Golden little-endian encodings: the bytes are what a Header Array file
// holds, least significant first.
struct I32Case {
  std::int32_t v;
  Bytes bytes;
};
// 0x12345678 has four different bytes, so a wrong order shows. 0x00800080 sets the top bit of two
// bytes, which would spill into the bytes above them if they were widened as signed.
const I32Case kI32Cases[] = {
    {0, {0x00, 0x00, 0x00, 0x00}},
    {1, {0x01, 0x00, 0x00, 0x00}},
    {255, {0xFF, 0x00, 0x00, 0x00}},  // a high low byte must not sign-extend
    {0x12345678, {0x78, 0x56, 0x34, 0x12}},
    {-1, {0xFF, 0xFF, 0xFF, 0xFF}},
    {-2, {0xFE, 0xFF, 0xFF, 0xFF}},
    {std::numeric_limits<std::int32_t>::min(), {0x00, 0x00, 0x00, 0x80}},
    {std::numeric_limits<std::int32_t>::max(), {0xFF, 0xFF, 0xFF, 0x7F}},
    {0x00800080, {0x80, 0x00, 0x80, 0x00}},
};

TEST(CodingTest, I32GoldenBytes) {
  for (const auto& c : kI32Cases) {
    SCOPED_TRACE(c.v);
    Bytes out;
    PutI32(out, c.v);
    EXPECT_EQ(c.bytes, out);
    EXPECT_EQ(c.v, DecodeI32(c.bytes.data()));
    // The reader keeps a view of the bytes, not a copy; here they belong to the static table and
    // outlive it.
    ByteReader r(c.bytes);
    std::int32_t got = 0;
    ASSERT_TRUE(r.ReadI32(got));
    EXPECT_EQ(c.v, got);
    EXPECT_EQ(0u, r.remaining());
  }
}

struct I64Case {
  std::int64_t v;
  Bytes bytes;
};
// 0x80000000 is positive in 64 bits, so its upper four bytes are 0. Widening the low half as a
// signed 32-bit value would turn them into FF.
const I64Case kI64Cases[] = {
    {1, {0x01, 0, 0, 0, 0, 0, 0, 0}},
    {0x0102030405060708, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
    {-1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {0x80000000LL, {0x00, 0x00, 0x00, 0x80, 0, 0, 0, 0}},  // no 32-bit carry
    {std::numeric_limits<std::int64_t>::min(), {0, 0, 0, 0, 0, 0, 0, 0x80}},
};

// Covers the joining of two 32-bit halves, low half first: 0x0102030405060708 begins with the
// bytes of 05060708.
TEST(CodingTest, I64GoldenBytes) {
  for (const auto& c : kI64Cases) {
    SCOPED_TRACE(c.v);
    Bytes out;
    PutI64(out, c.v);
    EXPECT_EQ(c.bytes, out);
    ByteReader r(c.bytes);
    std::int64_t got = 0;
    ASSERT_TRUE(r.ReadI64(got));
    EXPECT_EQ(c.v, got);
  }
}

// Reals are compared as bit patterns so -0.0 and NaN payloads count.
struct F32Case {
  // Held as an integer because a float literal cannot spell out the payload of a NaN.
  std::uint32_t bits;
  Bytes bytes;  // 1.0f is 3F800000
};
const F32Case kF32Cases[] = {
    {0x3F800000, {0x00, 0x00, 0x80, 0x3F}},  // 1.0
    {0xBF800000, {0x00, 0x00, 0x80, 0xBF}},  // -1.0
    {0x80000000, {0x00, 0x00, 0x00, 0x80}},  // -0.0
    {0x7FC00001, {0x01, 0x00, 0xC0, 0x7F}},  // NaN with a payload
    {0x00000001, {0x01, 0x00, 0x00, 0x00}},  // smallest subnormal
};

TEST(CodingTest, F32KeepsEveryBit) {
  for (const auto& c : kF32Cases) {
    SCOPED_TRACE(c.bits);
    float v = 0;
    // Copies the pattern instead of converting the number: assigning 0x3F800000 to v would give
    // 1065353216, not 1.0.
    std::memcpy(&v, &c.bits, 4);
    Bytes out;
    PutF32(out, v);
    EXPECT_EQ(c.bytes, out);
    ByteReader r(c.bytes);
    float got = 0;
    ASSERT_TRUE(r.ReadF32(got));
    std::uint32_t got_bits = 0;
    std::memcpy(&got_bits, &got, 4);
    EXPECT_EQ(c.bits, got_bits);
  }
}

struct F64Case {
  std::uint64_t bits;
  Bytes bytes;
};
// The sign and exponent are in the last two bytes, as the most significant byte comes last. The
// last case, pi, has eight different bytes, so a swap of two of them shows.
const F64Case kF64Cases[] = {
    {0x3FF0000000000000, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},     // 1.0
    {0x8000000000000000, {0, 0, 0, 0, 0, 0, 0, 0x80}},        // -0.0
    {0x7FF8000000000001, {0x01, 0, 0, 0, 0, 0, 0xF8, 0x7F}},  // NaN payload
    {0x400921FB54442D18, {0x18, 0x2D, 0x44, 0x54, 0xFB, 0x21, 0x09, 0x40}},
};

// The bulk forms must give exactly the bytes of the one-value forms, on any
// host, for every kind of single.
TEST(CodingTest, RunsOfSinglesMatchOneByOne) {
  // 0x7F800001 is a NaN whose quiet bit is clear. Arithmetic or a conversion could set that bit,
  // so it shows whether the functions do no more than move bits.
  const float values[] = {1.5f,
                          -0.0f,
                          std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN(),
                          std::bit_cast<float>(0x7F800001u),
                          std::numeric_limits<float>::denorm_min(),
                          -3.25e38f};
  constexpr std::size_t n = sizeof values / sizeof values[0];
  std::uint8_t one_by_one[4 * n];
  for (std::size_t i = 0; i < n; ++i) EncodeF32(one_by_one + 4 * i, values[i]);
  std::uint8_t bulk[4 * n];
  // On a little-endian host this is one memcpy, on others a loop over EncodeF32; the comparison
  // below holds for both.
  EncodeF32s(bulk, values, n);
  EXPECT_EQ(0, std::memcmp(one_by_one, bulk, sizeof bulk));
  float back[n];
  // Decodes the bytes written one by one, not those of the bulk encoder, so errors in the two bulk
  // functions cannot cancel out.
  DecodeF32s(one_by_one, back, n);
  for (std::size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(values[i]),
              std::bit_cast<std::uint32_t>(back[i]));
  }
  // Golden bytes of 1.5f: 00 00 C0 3F.
  EXPECT_EQ(0x00, bulk[0]);
  EXPECT_EQ(0x00, bulk[1]);
  EXPECT_EQ(0xC0, bulk[2]);
  EXPECT_EQ(0x3F, bulk[3]);
}

// The NaN case has bits set in both 32-bit halves, 01 in the low one and F8 7F in the high one, so
// losing or swapping a half shows.
TEST(CodingTest, F64KeepsEveryBit) {
  for (const auto& c : kF64Cases) {
    SCOPED_TRACE(c.bits);
    double v = 0;
    std::memcpy(&v, &c.bits, 8);
    Bytes out;
    PutF64(out, v);
    EXPECT_EQ(c.bytes, out);
    ByteReader r(c.bytes);
    double got = 0;
    ASSERT_TRUE(r.ReadF64(got));
    std::uint64_t got_bits = 0;
    std::memcpy(&got_bits, &got, 8);
    EXPECT_EQ(c.bits, got_bits);
  }
}

// True is -1, which fills four bytes with FF; a true written as 1 would give 01 00 00 00.
TEST(CodingTest, LogicalWrittenMinusOneOrZero) {
  Bytes out;
  PutLogical(out, true);
  PutLogical(out, false);
  EXPECT_EQ((Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}), out);
}

TEST(CodingTest, LogicalReadTrueWhenAnyByteNonZero) {
  struct Case {
    Bytes bytes;
    bool want;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, false},   {{1, 0, 0, 0}, true},
      {{0, 1, 0, 0}, true},  // a reader of the low byte alone says false
      {{0, 0, 0, 0x80}, true}, {{0xFF, 0xFF, 0xFF, 0xFF}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    ByteReader r(c.bytes);
    // Starts as the opposite of the wanted value, so a read that succeeds without setting it fails
    // the check.
    bool got = !c.want;
    ASSERT_TRUE(r.ReadLogical(got));
    EXPECT_EQ(c.want, got);
  }
}

// A name that is too long loses its tail without an error, and a width of 0 appends nothing.
TEST(CodingTest, PutPaddedBlankFillsAndCuts) {
  struct Case {
    std::string name;
    std::size_t width;
    std::string want;
  };
  const Case cases[] = {
      {"AB", 4, "AB  "}, {"ABCD", 4, "ABCD"}, {"ABCDEF", 4, "ABCD"},
      {"", 3, "   "},    {"x", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + "/" + std::to_string(c.width));
    Bytes out{0x01};  // appends after what is there
    PutPadded(out, c.name, c.width);
    // Stops the test on a wrong size before the byte and the range below are taken from out. The
    // extra 1 is the byte put there first.
    ASSERT_EQ(c.want.size() + 1, out.size());
    EXPECT_EQ(0x01, out[0]);
    EXPECT_EQ(c.want, std::string(out.begin() + 1, out.end()));
  }
}

TEST(CodingTest, PutBytesAndCharsAppend) {
  Bytes out;
  // The text goes in as a string_view, so the literal's closing NUL is not appended.
  PutChars(out, "ab");
  // A zero byte in the middle must be copied like the others and not end the run.
  const Bytes more{0x00, 0xFF};
  PutBytes(out, more);
  EXPECT_EQ((Bytes{'a', 'b', 0x00, 0xFF}), out);
}

TEST(CodingTest, EncodeInPlaceMatchesPut) {
  // The AA fill shows stray writes: the values take bytes 2 to 5 and 6 to 9, and the two bytes at
  // each end must keep it.
  Bytes buf(12, 0xAA);
  EncodeI32(buf.data() + 2, -2);
  EncodeF32(buf.data() + 6, 1.0f);
  EXPECT_EQ((Bytes{0xAA, 0xAA, 0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x3F,
                   0xAA, 0xAA}),
            buf);
}

// Every read that does not fit must fail, consume nothing and leave its
// output alone, however few bytes are short.
TEST(ByteReaderTest, NeverReadsPastItsEnd) {
  // Seven bytes are enough at some lengths for the reads of 3, 4, 5 and 6 bytes below, but one
  // short of an 8-byte value.
  const Bytes data{1, 2, 3, 4, 5, 6, 7};
  for (std::size_t avail = 0; avail <= data.size(); ++avail) {
    SCOPED_TRACE(avail);
    // The bytes after the view still exist in data, so reading too far would not crash; the
    // results checked below have to reveal it.
    const std::span<const std::uint8_t> view(data.data(), avail);
    {
      // Each block makes a new reader, because a read that succeeds moves the cursor on.
      ByteReader r(view);
      std::int32_t v = 42;
      EXPECT_EQ(avail >= 4, r.ReadI32(v));
      if (avail < 4) {
        EXPECT_EQ(42, v);
        EXPECT_EQ(avail, r.remaining());
      }
    }
    {
      ByteReader r(view);
      float v = 42;
      EXPECT_EQ(avail >= 4, r.ReadF32(v));
      if (avail < 4) {
        EXPECT_EQ(42.0f, v);
      }
    }
    {
      ByteReader r(view);
      bool v = true;
      EXPECT_EQ(avail >= 4, r.ReadLogical(v));
      if (avail < 4) {
        EXPECT_TRUE(v);
      }
    }
    {
      ByteReader r(view);
      std::int64_t v = 42;
      EXPECT_FALSE(r.ReadI64(v));  // never 8 bytes here
      EXPECT_EQ(42, v);
      EXPECT_EQ(avail, r.remaining());
    }
    {
      ByteReader r(view);
      double v = 42;
      EXPECT_FALSE(r.ReadF64(v));
      EXPECT_EQ(42.0, v);
    }
    {
      ByteReader r(view);
      std::span<const std::uint8_t> out;
      EXPECT_EQ(avail >= 5, r.ReadBytes(5, out));
      // With 6 bytes, 1 is left after the read; with 4, the read fails and the 4 remain.
      EXPECT_EQ(avail >= 5 ? avail - 5 : avail, r.remaining());
    }
    {
      ByteReader r(view);
      std::string s = "keep";
      EXPECT_EQ(avail >= 3, r.ReadChars(3, s));
      if (avail < 3) {
        EXPECT_EQ("keep", s);
      }
    }
    {
      ByteReader r(view);
      EXPECT_EQ(avail >= 6, r.Skip(6));
      EXPECT_EQ(avail >= 6 ? avail - 6 : avail, r.remaining());
    }
  }
}

// Character fields come back byte for byte: no trimming, NUL kept.
TEST(ByteReaderTest, CharsKeepEveryByte) {
  const std::uint8_t bytes[] = {'x', 0, ' '};
  ByteReader r(bytes);
  std::string s;
  ASSERT_TRUE(r.ReadChars(3, s));
  // The length 3 is needed: without it the wanted string would end at the NUL and be just "x".
  EXPECT_EQ(std::string("x\0 ", 3), s);
}

// The payload carries no marks between its values, so the reads must follow the order of the
// writes. The two characters at the front put the numbers at offsets that are not multiples of 4.
TEST(ByteReaderTest, WalksAMixedPayloadInOrder) {
  Bytes p;
  PutPadded(p, "RE", 2);
  PutI32(p, 7);
  PutF32(p, -2.5f);
  PutLogical(p, true);
  PutF64(p, 0.125);
  PutChars(p, "xyz");
  ByteReader r(p);
  std::string type;
  std::int32_t i = 0;
  float f = 0;
  bool b = false;
  double d = 0;
  std::span<const std::uint8_t> tail;
  ASSERT_TRUE(r.ReadChars(2, type));
  ASSERT_TRUE(r.ReadI32(i));
  ASSERT_TRUE(r.ReadF32(f));
  ASSERT_TRUE(r.ReadLogical(b));
  ASSERT_TRUE(r.ReadF64(d));
  // The fields before the tail take 2 + 4 + 4 + 4 + 8 = 22 of the 25 bytes.
  EXPECT_EQ(3u, r.remaining());
  // Comparing addresses shows that rest() points into p itself.
  EXPECT_EQ(p.data() + p.size() - 3, r.rest().data());
  ASSERT_TRUE(r.ReadBytes(3, tail));
  EXPECT_EQ("RE", type);
  EXPECT_EQ(7, i);
  EXPECT_EQ(-2.5f, f);
  EXPECT_TRUE(b);
  EXPECT_EQ(0.125, d);
  EXPECT_EQ(p.data() + p.size() - 3, tail.data());  // a view, not a copy
  EXPECT_EQ(0u, r.remaining());
  // At the end of the payload a skip of one byte fails, while a skip of none still fits.
  EXPECT_FALSE(r.Skip(1));
  EXPECT_TRUE(r.Skip(0));
}

}  // namespace
}  // namespace scindor
