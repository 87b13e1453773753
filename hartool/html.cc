/*
 * Escapes text, formats numbers and builds a page in one growing string. HtmlWriter keeps a stack
 * of the open tag names, from which Close spells the end tag and Finish closes what is left. Text
 * and attribute values pass through AppendEscaped, while tag names, attribute names and Raw markup
 * are appended as given.
 */
#include "hartool/html.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace scindor {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the valid UTF-8 sequence at the start of s, or 0.  Overlong
// forms, surrogates and code points above U+10FFFF are not valid.
std::size_t Utf8Length(std::string_view s) {
  const auto b = [&](std::size_t i) {
    return static_cast<unsigned char>(s[i]);
  };
  // s must not be empty; AppendEscaped calls this with at least one byte left.
  const unsigned char c = b(0);
  std::size_t n = 0;
  // The smallest code point that needs n bytes. E0 80 80 decodes to 0, below 0x800, and is refused
  // as overlong.
  std::uint32_t low = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    low = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    low = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    low = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  // The mask keeps the payload of the first byte: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. E2 82 AC
  // gives 0x2, then 0x82, then 0x20AC.
  std::uint32_t cp = c & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  if (cp < low || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&quot;";
          break;
        case '\'':
          out += "&#39;";
          break;
        case '\t':
        case '\n':
          out += static_cast<char>(c);
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += kReplacement;
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const std::size_t n = Utf8Length(text.substr(i));
    if (n > 0) {
      const std::string_view seq = text.substr(i, n);
      // C1 controls (U+0080..U+009F) are not allowed in a page either.
      const bool c1 = n == 2 && static_cast<unsigned char>(seq[0]) == 0xC2 &&
                      static_cast<unsigned char>(seq[1]) < 0xA0;
      if (c1) {
        out += kReplacement;
      } else {
        out += seq;
      }
      i += n;
      continue;
    }
    // The byte E9 becomes C3 A9: its top two bits go into the first byte, the low six into the
    // second.
    if (c >= 0xA0) {  // a Latin-1 character, in UTF-8
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += kReplacement;
    }
    // One byte is consumed, so the bytes after a broken start are examined afresh and may begin a
    // valid sequence.
    ++i;
  }
}

std::string Escaped(std::string_view text) {
  std::string out;
  AppendEscaped(out, text);
  return out;
}

std::string Fixed(double v, int decimals) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string s = buf;
  // Zeros are trimmed only behind a point; without this test "40" would become "4".
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  // -0.04 to one decimal prints as "-0.0", which the trimming leaves as "-0".
  if (s == "-0") s = "0";
  return s;
}

std::string Significant(double v, int digits) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*g", digits, v);
  std::string s = buf;
  if (s == "-0") s = "0";
  return s;
}

HtmlWriter& HtmlWriter::Open(std::string_view tag,
                             const std::vector<Attr>& attrs) {
  out_ += '<';
  out_ += tag;
  Attrs(attrs);
  out_ += '>';
  open_.emplace_back(tag);
  return *this;
}

HtmlWriter& HtmlWriter::Close() {
  out_ += "</";
  out_ += open_.back();
  out_ += '>';
  open_.pop_back();
  return *this;
}

HtmlWriter& HtmlWriter::Element(std::string_view tag,
                                const std::vector<Attr>& attrs,
                                std::string_view text) {
  return Open(tag, attrs).Text(text).Close();
}

HtmlWriter& HtmlWriter::Void(std::string_view tag,
                             const std::vector<Attr>& attrs) {
  out_ += '<';
  out_ += tag;
  Attrs(attrs);
  out_ += '>';
  return *this;
}

HtmlWriter& HtmlWriter::Text(std::string_view text) {
  AppendEscaped(out_, text);
  return *this;
}

HtmlWriter& HtmlWriter::Raw(std::string_view markup) {
  out_ += markup;
  return *this;
}

std::string HtmlWriter::Finish() {
  while (!open_.empty()) Close();
  // The swap hands over the text and leaves out_ empty, so the writer can start another page.
  std::string page;
  page.swap(out_);
  return page;
}

void HtmlWriter::Attrs(const std::vector<Attr>& attrs) {
  for (const Attr& a : attrs) {
    out_ += ' ';
    out_ += a.name;
    out_ += "=\"";
    AppendEscaped(out_, a.value);
    out_ += '"';
  }
}

}  // namespace scindor
