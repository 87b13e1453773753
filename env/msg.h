// Message helpers shared by every module.
//
// Every fallible routine has the form `bool Routine(..., std::string& msg)`:
// it clears msg on entry, returns true on success and on failure returns
// false with the innermost condition followed by one bracketed routine name
// for each level that passes the failure on.
#ifndef SCINDOR_ENV_MSG_H_
#define SCINDOR_ENV_MSG_H_

#include <string>
#include <string_view>

namespace scindor {

inline constexpr std::string_view kCrLf = "\r\n";

// Appends " [routine]": the form used by the record layer, the Header Array
// module and the allocation layer.
inline void AddLevel(std::string& msg, std::string_view routine) {
  msg += " [";
  msg += routine;
  msg += ']';
}

inline bool Fail(std::string& msg, std::string_view routine) {
  AddLevel(msg, routine);
  return false;
}

// The set store, the map store and the tree append "[routine]" with no blank.
inline void AddLevelNoBlank(std::string& msg, std::string_view routine) {
  msg += '[';
  msg += routine;
  msg += ']';
}

inline bool FailNoBlank(std::string& msg, std::string_view routine) {
  AddLevelNoBlank(msg, routine);
  return false;
}

// Upper-casing for keys and case-insensitive comparisons changes only a-z.
inline char UpCaseChar(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = UpCaseChar(c);
  return r;
}

inline bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpCaseChar(a[i]) != UpCaseChar(b[i])) return false;
  }
  return true;
}

}  // namespace scindor

#endif  // SCINDOR_ENV_MSG_H_
