/*
 * Turns the text of one weight into the double as typed and the single rounded from it. The text
 * must first pass a strict check of its form, since strtod alone would also take blanks,
 * hexadecimal and "inf"; the size is checked last, before either output is written.
 */
#include "job/weights.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <string>

namespace scindor {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsNumber(std::string_view t, DecimalMark mark) {
  auto is_mark = [mark](char c) {
    return c == '.' || (c == ',' && mark == DecimalMark::kPointOrComma);
  };
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < t.size() && IsDigit(t[i])) ++i, ++digits;
  if (i < t.size() && is_mark(t[i])) {
    ++i;
    while (i < t.size() && IsDigit(t[i])) ++i, ++digits;
  }
  // Digits on both sides of the mark are counted together, so "5." and ".5" pass while "." and "-"
  // fail.
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'E' || t[i] == 'e')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < t.size() && IsDigit(t[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  // Leftover text fails the token, as the x of "3x" does.
  return i == t.size();
}

}  // namespace

WeightRead ReadWeight(std::string_view token, double& value, float& weight,
                      DecimalMark mark) {
  if (!IsNumber(token, mark)) return WeightRead::kNotNumber;
  // strtod reads the C locale's ".", which the program never changes.
  std::string text(token);
  for (char& c : text) {
    if (c == ',') c = '.';
  }
  const double v = std::strtod(text.c_str(), nullptr);
  // Must come before the cast, which is undefined for a double beyond the range of float.
  if (!(std::fabs(v) <= FLT_MAX)) return WeightRead::kTooLarge;
  value = v;
  weight = static_cast<float>(v);
  return WeightRead::kOk;
}

}  // namespace scindor
