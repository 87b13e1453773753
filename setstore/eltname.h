// The element-name rule: which texts may name a set element.
//
// Legal name characters are the digits 0-9, "@", the letters A-Z and a-z and
// "_"; nothing else, not even a blank.  A name starts with a letter and has
// at most MaxLen characters (12 for element names).
#ifndef SCINDOR_SETSTORE_ELTNAME_H_
#define SCINDOR_SETSTORE_ELTNAME_H_

#include <string>
#include <string_view>

namespace scindor {

// True for 0-9, @, A-Z, a-z and _.
bool IsLegalNameChar(char c);

// True when Name obeys the rule, with msg empty; otherwise false with the
// reason in msg (no routine suffix).  The first failing test decides: length
// above MaxLen, empty, first character not a letter, an illegal character.
[[nodiscard]] bool CheckName(std::string_view Name, int MaxLen,
                             std::string_view What, std::string& msg);

// CheckName with MaxLen 12 and What "Element name".
[[nodiscard]] bool CheckElementName(std::string_view Name, std::string& msg);

}  // namespace scindor

#endif  // SCINDOR_SETSTORE_ELTNAME_H_
