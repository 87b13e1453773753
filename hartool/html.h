// A small writer of HTML with inline SVG: elements opened and closed in
// order, attribute values and text escaped, numbers written without locale.
// Text that comes from files (header, set and element names, long names)
// is untrusted: it only ever enters the page through Text or an attribute
// value, both escaped.  Markup that the program itself spells (the style
// sheet) goes in through Raw.
//
// Escaping: & < > " ' become character references.  Bytes that do not
// form valid UTF-8 are taken as Latin-1 characters (files from older
// tools are often written so) where they are printable (A0..FF); control
// characters other than tab and line feed, the C1 range 80..9F and the
// replacement of a broken sequence become U+FFFD, so that no byte of a
// file can end an element, start one, or make the page invalid.
#ifndef SCINDOR_HARTOOL_HTML_H_
#define SCINDOR_HARTOOL_HTML_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace scindor {

// Appends text to out, escaped for both element content and attribute
// values (see above).
void AppendEscaped(std::string& out, std::string_view text);
std::string Escaped(std::string_view text);

// v with at most decimals digits after the point, trailing zeros and a
// trailing point dropped, "-0" written "0": "12.5", "40", "0.333".  Not
// finite: "NaN", "inf", "-inf".  No locale.
std::string Fixed(double v, int decimals);
// v with digits significant digits, as printf's %g writes it: "1.5e+06".
std::string Significant(double v, int digits);

// One attribute: a name the program spells and a value that is escaped.
struct Attr {
  std::string_view name;
  std::string value;
};

// Builds a page element by element.  Every element opened is closed by
// Close (the innermost first) or, at the end, by Finish.  Elements of
// HTML that have no end (meta, br, ...) are written with Void.
class HtmlWriter {
 public:
  // <tag attrs...>; its content follows until the matching Close.
  HtmlWriter& Open(std::string_view tag, const std::vector<Attr>& attrs = {});
  // </tag> of the innermost open element.  REQUIRES: one is open.
  HtmlWriter& Close();
  // Open, Text, Close.
  HtmlWriter& Element(std::string_view tag, const std::vector<Attr>& attrs,
                      std::string_view text);
  HtmlWriter& Element(std::string_view tag, std::string_view text) {
    return Element(tag, {}, text);
  }
  // An element without content or end tag: <meta charset="utf-8">.
  HtmlWriter& Void(std::string_view tag, const std::vector<Attr>& attrs);
  HtmlWriter& Text(std::string_view text);
  // Markup written as it is.  Only for text the program spells itself.
  HtmlWriter& Raw(std::string_view markup);

  // Number of elements open.
  std::size_t depth() const { return open_.size(); }
  // The page, every element still open closed.  The writer is empty after.
  std::string Finish();

 private:
  void Attrs(const std::vector<Attr>& attrs);

  std::string out_;
  std::vector<std::string> open_;
};

}  // namespace scindor

#endif  // SCINDOR_HARTOOL_HTML_H_
