/*
 * Tests names against fixed ASCII ranges, so the result does not depend on the locale. The
 * element-name check is the general one with its limit and wording filled in.
 */
#include "setstore/eltname.h"

namespace scindor {

bool IsLegalNameChar(char c) {
  return (c >= '0' && c <= '9') || c == '@' || (c >= 'A' && c <= 'Z') ||
         (c >= 'a' && c <= 'z') || c == '_';
}

bool CheckName(std::string_view Name, int MaxLen, std::string_view What,
               std::string& msg) {
  // The size is compared as a signed number, so a negative MaxLen rejects every name instead of
  // turning into a huge limit.
  msg.clear();
  // Length first: a name both too long and badly formed is reported as too
  // long.
  if (static_cast<long long>(Name.size()) > MaxLen) {
    msg = std::string(What) + " must be at most " + std::to_string(MaxLen) +
          " characters long";
    return false;
  }
  // Has to precede Name.front(), which is undefined on an empty view.
  if (Name.empty()) {
    msg = std::string(What) + " must not be blank";
    return false;
  }
  const char first = Name.front();
  if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z'))) {
    msg = std::string(What) + " must start with a letter A-Z";
    return false;
  }
  for (const char c : Name) {
    if (!IsLegalNameChar(c)) {
      // Appended as a single char, so even a NUL byte shows up in the message.
      msg = "Illegal character \"";
      msg += c;
      msg += "\" in ";
      msg += What;
      return false;
    }
  }
  return true;
}

bool CheckElementName(std::string_view Name, std::string& msg) {
  return CheckName(Name, 12, "Element name", msg);
}

}  // namespace scindor
