// A fixed-point constant of IDL as the compiler evaluates it: a sign, a
// decimal magnitude and a scale (the number of its digits after the point),
// kept exactly. Sums and differences keep the larger scale, products the sum
// of the scales; a quotient is carried to 31 digits (truncated) and loses
// its trailing zeros after the point. A result of more than 31 digits drops
// digits after the point (truncating, not rounding) until it has 31; one
// whose integer part alone has more than 31 digits is an overflow. These are
// the rules CORBA::Fixed applies to the same operations at run time, so a
// constant and the same expression computed in a program agree.
// A plain value: no sharing, no lock.
#ifndef KORVO_IDL_FIXED_VALUE_H
#define KORVO_IDL_FIXED_VALUE_H

#include <cstdint>
#include <string>

namespace idl {

class FixedValue {
 public:
  static constexpr std::uint32_t kMaxDigits = 31;

  enum class Status { Ok, Overflow, DivisionByZero };

  // The value of a literal's digits with at most one point ("1.25", ".5",
  // "5.", "007"); false when there are no digits or more than 31 of them
  // are significant. Leading zeros are not significant; zeros ending the
  // fraction count in the scale (001.50 is a fixed<3,2>) unless the value
  // has more than 31 digits with them.
  static bool parse(const std::string& text, FixedValue& out);

  // Digits (those of the integer part without leading zeros, plus the
  // scale; at least 1) and scale: the fixed<digits, scale> the value is.
  std::uint32_t digits() const;
  std::uint32_t scale() const { return pd_scale; }
  std::uint32_t integerDigits() const;
  bool isZero() const { return pd_magnitude == "0"; }

  // "-1.25", "0.05", "12": every digit of the scale written.
  std::string text() const;

  FixedValue negated() const;
  static Status add(const FixedValue& a, const FixedValue& b, bool subtract, FixedValue& out);
  static Status multiply(const FixedValue& a, const FixedValue& b, FixedValue& out);
  static Status divide(const FixedValue& a, const FixedValue& b, FixedValue& out);

  // The value with exactly `scale` digits after the point; false when that
  // would drop a digit that is not zero.
  bool rescaled(std::uint32_t scale, FixedValue& out) const;

 private:
  // Cuts the value to 31 digits; false when the integer part is too long.
  bool fit();

  bool pd_negative = false;
  std::string pd_magnitude = "0";  // decimal digits, no leading zeros
  std::uint32_t pd_scale = 0;
};

}  // namespace idl

#endif  // KORVO_IDL_FIXED_VALUE_H
