/*
 * Pins down the name rule and its exact messages. A table drives CheckName over limits, wordings
 * and the order in which its tests apply; two further tests cover the fixed element-name settings
 * and the full set of legal characters, byte by byte.
 */
#include "setstore/eltname.h"

#include <gtest/gtest.h>

#include <string>

namespace scindor {
namespace {

// One call of CheckName with its expected outcome; want_msg alone also decides the expected return
// value.
struct NameCase {
  std::string name;
  int max_len;
  std::string what;
  std::string want_msg;  // empty: the name is legal
};

// The illegal characters "/", ":", "?", "[", "`" and "{" are direct neighbours in ASCII of the
// legal ranges, so a bound that is off by one makes a row fail. "\xE9" covers bytes above 127,
// which are negative where char is signed.
const NameCase kNameCases[] = {
    {"ABCDEFGHIJKLM", 12, "Element name",
     "Element name must be at most 12 characters long"},
    {"ABCDEFGHIJKL", 12, "Element name", ""},  // exactly 12 letters
    {"abcdefghijkl", 12, "Element name", ""},  // lower case is legal
    {"", 12, "Element name", "Element name must not be blank"},
    {"1ABC", 12, "Element name", "Element name must start with a letter A-Z"},
    {"_ABC", 12, "Element name", "Element name must start with a letter A-Z"},
    {"@ABC", 12, "Element name", "Element name must start with a letter A-Z"},
    {" ABC", 12, "Element name", "Element name must start with a letter A-Z"},
    {"AB-C", 12, "Element name", "Illegal character \"-\" in Element name"},
    {"A B", 12, "Element name", "Illegal character \" \" in Element name"},
    {"a_b@1", 12, "Element name", ""},
    {"z09AZaz_@", 12, "Element name", ""},
    // The first illegal character is the one named.
    {"A.B-C", 12, "Element name", "Illegal character \".\" in Element name"},
    {"AB\tC", 12, "Element name", "Illegal character \"\t\" in Element name"},
    {"AB[C", 12, "Element name", "Illegal character \"[\" in Element name"},
    {"AB`C", 12, "Element name", "Illegal character \"`\" in Element name"},
    {"AB{C", 12, "Element name", "Illegal character \"{\" in Element name"},
    {"AB:C", 12, "Element name", "Illegal character \":\" in Element name"},
    {"AB?C", 12, "Element name", "Illegal character \"?\" in Element name"},
    {"AB/C", 12, "Element name", "Illegal character \"/\" in Element name"},
    {"AB\xE9", 12, "Element name",
     "Illegal character \"\xE9\" in Element name"},
    // Too long wins over badly formed.
    {"1-345678901234", 12, "Element name",
     "Element name must be at most 12 characters long"},
    // Other limits and wordings come from the caller.
    {"ABCDEFGHIJKLMNOP", 15, "Set name",
     "Set name must be at most 15 characters long"},
    {"ABCDEFGHIJKLMNO", 15, "Set name", ""},
    {"", 15, "Set name", "Set name must not be blank"},
    {"X", 0, "Set name", "Set name must be at most 0 characters long"},
};

TEST(CheckNameTest, Table) {
  for (const NameCase& c : kNameCases) {
    SCOPED_TRACE("name \"" + c.name + "\", max " + std::to_string(c.max_len));
    // Starts non-empty so that a legal name passes only if CheckName clears the old text.
    std::string msg = "left over";
    const bool ok = CheckName(c.name, c.max_len, c.what, msg);
    EXPECT_EQ(c.want_msg.empty(), ok);
    EXPECT_EQ(c.want_msg, msg);
  }
}

TEST(CheckElementNameTest, UsesTwelveAndElementName) {
  std::string msg = "left over";
  EXPECT_TRUE(CheckElementName("AGR_1@x", msg));
  EXPECT_EQ("", msg);
  // One character over the limit, and otherwise well formed, so only the length test can reject
  // it.
  EXPECT_FALSE(CheckElementName("livestock_all", msg));  // 13 characters
  EXPECT_EQ("Element name must be at most 12 characters long", msg);
  EXPECT_FALSE(CheckElementName("9lives", msg));
  EXPECT_EQ("Element name must start with a letter A-Z", msg);
  // The explicit length 3 keeps the NUL and the B; built from the literal alone, the string would
  // end after "A" and be legal.
  EXPECT_FALSE(CheckElementName(std::string("A\0B", 3), msg));
  EXPECT_EQ(std::string("Illegal character \"") + '\0' + "\" in Element name",
            msg);
}

TEST(IsLegalNameCharTest, ExactlyTheLegalSet) {
  std::string legal;
  // Runs over int because a char counter could not reach 256 and the loop would not end.
  for (int i = 0; i < 256; ++i) {
    const char c = static_cast<char>(i);
    if (IsLegalNameChar(c)) legal += c;
  }
  // Characters are collected in ascending byte order, which is why "@" stands between "9" and "A",
  // and "_" between "Z" and "a".
  EXPECT_EQ("0123456789@ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz",
            legal);
}

}  // namespace
}  // namespace scindor
