// Split weights as SPLIT lines and shares files write them, and the check
// that a list of them can be shared out.
//
// A weight is a decimal number: an optional sign, digits with an optional
// decimal mark (digits may be absent on one side of it, not on both), and
// an optional exponent (E or e, an optional sign and at least one digit);
// nothing else (no blanks, no hexadecimal, no "inf" or "nan").  The decimal
// mark is "." ; a shares file whose fields are separated by ";" also takes
// "," (as spreadsheets write numbers where that is the custom).  Weights are
// kept in single precision: one beyond its range would become infinite and
// poison every share of its split.
#ifndef SCINDOR_JOB_WEIGHTS_H_
#define SCINDOR_JOB_WEIGHTS_H_

#include <string_view>

namespace scindor {

// Which decimal marks a weight may use.
enum class DecimalMark { kPoint, kPointOrComma };

enum class WeightRead { kOk, kNotNumber, kTooLarge };

// Reads token as a weight: value gets it as typed, weight the same rounded
// to single.  Both are left alone unless the result is kOk.
WeightRead ReadWeight(std::string_view token, double& value, float& weight,
                      DecimalMark mark = DecimalMark::kPoint);

// The totals of a list of weights, as typed and as rounded: the shares are
// computed from the rounded weights, so weights that add up to more than 0
// as typed but not once rounded (1e-50 and 1e-50) would divide by zero.
// Both must be above 0.
struct WeightTotals {
  double typed = 0;
  double rounded = 0;
  void Add(double value, float weight) {
    typed += value;
    rounded += static_cast<double>(weight);
  }
  bool Positive() const { return typed > 0 && rounded > 0; }
};

}  // namespace scindor

#endif  // SCINDOR_JOB_WEIGHTS_H_
