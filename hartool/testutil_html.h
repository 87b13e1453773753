// Test-only: a strict check that a page is well-formed HTML of the kind
// hartool writes, and a way to pick pieces out of it.  Stricter than a
// browser: every element that is not void must be closed in order, every
// attribute value quoted, every "&" a character reference, ids unique.
// Header-only: nothing here goes into a library.
#ifndef SCINDOR_HARTOOL_TESTUTIL_HTML_H_
#define SCINDOR_HARTOOL_TESTUTIL_HTML_H_

#include <cctype>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace scindor {

// "" when page is well-formed, else what is wrong first, with its offset.
inline std::string HtmlFault(std::string_view page) {
  // Names listed here are never pushed on open, so "<br>" needs no end tag and a "</br>" is
  // refused. The list is matched exactly, in lower case: "<BR>" counts as an element that must be
  // closed.
  static const std::set<std::string, std::less<>> kVoid = {
      "area",  "base", "br",   "col",    "embed", "hr", "img",
      "input", "link", "meta", "source", "track", "wbr"};
  std::vector<std::string> open;
  std::set<std::string> ids;
  std::size_t i = 0;
  // The offset is read from i, which stays at the start of the construct being checked. A fault
  // deep inside a tag therefore reports the offset of its "<", not of the bad attribute.
  auto fault = [&](const std::string& what) {
    return what + " at offset " + std::to_string(i);
  };
  auto is_name = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == ':';
  };
  // A character reference starting at page[at] ("&"): its length, or 0.
  auto reference = [&](std::size_t at) -> std::size_t {
    // Only decimal digits after "#", or letters alone, pass: "&#65;" and "&amp;" both give 5,
    // while "&#x41;" and "&frac12;" give 0.
    std::size_t j = at + 1;
    if (j < page.size() && page[j] == '#') {
      ++j;
      const std::size_t digits = j;
      while (j < page.size() &&
             std::isdigit(static_cast<unsigned char>(page[j])))
        ++j;
      if (j == digits) return 0;
    } else {
      const std::size_t letters = j;
      while (j < page.size() &&
             std::isalpha(static_cast<unsigned char>(page[j])))
        ++j;
      if (j == letters) return 0;
    }
    return j < page.size() && page[j] == ';' ? j + 1 - at : 0;
  };
  const std::string_view doctype = "<!DOCTYPE html>";
  // The match is exact and at offset 0, so leading blanks or a lower-case doctype fail.
  if (page.substr(0, doctype.size()) != doctype) return "no <!DOCTYPE html>";
  i = doctype.size();
  while (i < page.size()) {
    const char c = page[i];
    if (c == '&') {
      const std::size_t n = reference(i);
      if (n == 0) return fault("bare &");
      i += n;
      continue;
    }
    if (c == '>') return fault("bare >");
    if (c != '<') {
      if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') {
        return fault("control character");
      }
      ++i;
      continue;
    }
    if (page.substr(i, 2) == "</") {
      std::size_t j = i + 2;
      while (j < page.size() && is_name(page[j])) ++j;
      const std::string name(page.substr(i + 2, j - i - 2));
      if (j >= page.size() || page[j] != '>') return fault("bad end tag");
      // Only the innermost open element may be closed: in "<b><i></b>" the fault reads "</b>
      // closes <i>".
      if (open.empty() || open.back() != name) {
        return fault("</" + name + "> closes <" +
                     (open.empty() ? std::string("nothing") : open.back()) +
                     ">");
      }
      open.pop_back();
      i = j + 1;
      continue;
    }
    std::size_t j = i + 1;
    while (j < page.size() && is_name(page[j])) ++j;
    const std::string name(page.substr(i + 1, j - i - 1));
    if (name.empty()) return fault("bare <");
    std::set<std::string> attrs;
    bool self_closed = false;
    // Each attribute takes exactly one blank before it and none after the last. "<br/>" therefore
    // passes, but in "<br />" the blank is followed by no name and is refused.
    while (true) {
      if (j >= page.size()) return fault("tag <" + name + "> not ended");
      if (page[j] == '>') break;
      if (page.substr(j, 2) == "/>") {
        self_closed = true;
        // This leaves j on the ">" as the other way out of the loop does, so one step past j
        // starts the text after the tag in both cases.
        ++j;
        break;
      }
      if (page[j] != ' ')
        return fault("no blank before an attribute of <" + name + ">");
      ++j;
      const std::size_t a = j;
      while (j < page.size() && is_name(page[j])) ++j;
      const std::string attr(page.substr(a, j - a));
      if (attr.empty()) return fault("empty attribute name in <" + name + ">");
      if (!attrs.insert(attr).second)
        return fault("attribute " + attr + " twice");
      if (page.substr(j, 2) != "=\"")
        return fault("attribute " + attr + " not quoted");
      j += 2;
      const std::size_t v = j;
      while (j < page.size() && page[j] != '"') {
        // A "<" must be written as a reference inside a value, while a plain ">" is accepted
        // there.
        if (page[j] == '<') return fault("< in attribute " + attr);
        if (page[j] == '&') {
          const std::size_t n = reference(j);
          if (n == 0) return fault("bare & in attribute " + attr);
          j += n;
          continue;
        }
        ++j;
      }
      if (j >= page.size()) return fault("attribute " + attr + " not ended");
      // The ids are compared as written, with character references not decoded.
      if (attr == "id" &&
          !ids.insert(std::string(page.substr(v, j - v))).second) {
        return fault("id " + std::string(page.substr(v, j - v)) + " twice");
      }
      ++j;
    }
    i = j + 1;
    // The body is skipped as raw text, so "<", ">" and "&" in it are not checked. The end tag is
    // consumed here too, which is why these elements never reach open.
    if (name == "style" || name == "script") {
      const std::string end = "</" + name + ">";
      const std::size_t e = page.find(end, i);
      if (e == std::string_view::npos)
        return fault("<" + name + "> not closed");
      i = e + end.size();
      continue;
    }
    if (!self_closed && kVoid.count(name) == 0) open.push_back(name);
  }
  // Only the innermost unclosed element is named, without an offset.
  if (!open.empty()) return "<" + open.back() + "> not closed at the end";
  return "";
}

// Number of times needle occurs in hay.
inline std::size_t Occurrences(std::string_view hay, std::string_view needle) {
  std::size_t n = 0;
  // Matches do not overlap: "aa" occurs once in "aaa". The needle must not be empty, since its
  // length is what moves the search on.
  for (std::size_t at = hay.find(needle); at != std::string_view::npos;
       at = hay.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

}  // namespace scindor

#endif  // SCINDOR_HARTOOL_TESTUTIL_HTML_H_
