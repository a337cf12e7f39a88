// CORBA::Fixed: a decimal fixed-point value of at most 31 digits, as IDL's
// fixed<digits, scale> holds it, with the mapping's arithmetic, comparison,
// rounding, truncation and conversions; and its CDR form, packed decimal.
//
// A value is a sign, up to 31 decimal digits and a scale (the number of those
// digits after the point), kept exactly: 1.20 has 3 digits and scale 2.
// Arithmetic is exact until a result needs more than 31 digits; then digits
// after the point are dropped (truncated) until it fits, and a result whose
// integer part alone exceeds 31 digits raises CORBA::DATA_CONVERSION, as does
// division by zero, a text that is no fixed-point literal, and a conversion to
// an integer type or from a floating value outside the other's range. The
// quotient of a division keeps 31 significant digits (truncated), without
// trailing zeros after the point.
//
// On the wire a fixed<d, s> is (d + 2) / 2 octets: one decimal digit per
// nibble, most significant first, a leading 0 nibble when d is even, and a
// last nibble 0xC (positive) or 0xD (negative). Reading another digit or sign
// nibble raises CORBA::MARSHAL (0, COMPLETED_NO).
//
// A Fixed is a plain value: no sharing, no lock.
#ifndef KORVOORB_FIXED_H
#define KORVOORB_FIXED_H

#include <iosfwd>

#include "korvoORB/basetypes.h"
#include "korvoORB/cdr.h"
#include "korvoORB/export.h"

namespace CORBA {

class KORVOORB_EXPORT Fixed {
 public:
  static constexpr UShort max_digits = 31;

  Fixed(int v = 0);
  Fixed(unsigned v);
  Fixed(long v);
  Fixed(unsigned long v);
  Fixed(LongLong v);
  Fixed(ULongLong v);
  // The value rounded to the significant digits its type holds (DBL_DIG,
  // LDBL_DIG: 0.1 is 0.1); not finite, or 10^31 and more once rounded:
  // DATA_CONVERSION.
  Fixed(Double v);
  Fixed(LongDouble v);
  // A fixed-point literal: optional sign, digits with at most one point,
  // an optional d or D; blanks around it are allowed.
  Fixed(const char* text);

  // The integer part; outside LongLong: DATA_CONVERSION.
  operator LongLong() const;
  operator LongDouble() const;

  // Rounded (half away from zero) or truncated to at most scale digits after
  // the point.
  Fixed round(UShort scale) const;
  Fixed truncate(UShort scale) const;

  // The value as text ("-1.25", "0.5", "12"), a new string for
  // CORBA::string_free.
  char* to_string() const;

  UShort fixed_digits() const { return pd_digits; }
  UShort fixed_scale() const { return pd_scale; }

  Fixed& operator+=(const Fixed& v);
  Fixed& operator-=(const Fixed& v);
  Fixed& operator*=(const Fixed& v);
  Fixed& operator/=(const Fixed& v);
  Fixed& operator++();
  Fixed operator++(int);
  Fixed& operator--();
  Fixed operator--(int);
  Fixed operator+() const { return *this; }
  Fixed operator-() const;
  Boolean operator!() const;

  // The packed-decimal octets of this value as a fixed<digits, scale>
  // ((digits + 2) / 2 of them at out): digits after the point beyond scale
  // are dropped; an integer part that does not fit: DATA_CONVERSION.
  void NP_toOctets(UShort digits, UShort scale, Octet* out) const;
  // The fixed<digits, scale> value of the packed-decimal octets at in; a bad
  // digit or sign nibble: MARSHAL (0, COMPLETED_NO).
  static Fixed NP_fromOctets(UShort digits, UShort scale, const Octet* in);
  // Octets of a fixed<digits, scale> on the wire.
  static ULong NP_octets(UShort digits) { return (static_cast<ULong>(digits) + 2) / 2; }
  // Whether digits and scale describe an IDL fixed type (1 to 31 digits,
  // scale at most digits).
  static bool NP_validType(UShort digits, Short scale) {
    return digits >= 1 && digits <= max_digits && scale >= 0 && scale <= static_cast<Short>(digits);
  }

 private:
  // Zero, made without arithmetic.
  struct rawTag {};
  explicit Fixed(rawTag) : pd_val(), pd_digits(1), pd_scale(0), pd_negative(false) {}

  // Digits little-endian (pd_val[0] the last), pd_digits of them used.
  Octet pd_val[max_digits];
  UShort pd_digits;
  UShort pd_scale;
  bool pd_negative;

  friend class fixedOps;
};

KORVOORB_EXPORT Fixed operator+(const Fixed& a, const Fixed& b);
KORVOORB_EXPORT Fixed operator-(const Fixed& a, const Fixed& b);
KORVOORB_EXPORT Fixed operator*(const Fixed& a, const Fixed& b);
KORVOORB_EXPORT Fixed operator/(const Fixed& a, const Fixed& b);
KORVOORB_EXPORT Boolean operator<(const Fixed& a, const Fixed& b);
KORVOORB_EXPORT Boolean operator>(const Fixed& a, const Fixed& b);
KORVOORB_EXPORT Boolean operator<=(const Fixed& a, const Fixed& b);
KORVOORB_EXPORT Boolean operator>=(const Fixed& a, const Fixed& b);
KORVOORB_EXPORT Boolean operator==(const Fixed& a, const Fixed& b);
KORVOORB_EXPORT Boolean operator!=(const Fixed& a, const Fixed& b);

KORVOORB_EXPORT std::ostream& operator<<(std::ostream& os, const Fixed& v);
KORVOORB_EXPORT std::istream& operator>>(std::istream& is, Fixed& v);

}  // namespace CORBA

namespace korvo {

// A Fixed as a fixed<digits, scale> in CDR (octets at boundary 1).
template <class S>
void cdr_put_fixed(const CORBA::Fixed& v, CORBA::UShort digits, CORBA::UShort scale, S& s) {
  v.NP_toOctets(digits, scale,
                static_cast<CORBA::Octet*>(s.align_and_put_bytes(ALIGN_1, CORBA::Fixed::NP_octets(digits))));
}

template <class S>
CORBA::Fixed cdr_get_fixed(CORBA::UShort digits, CORBA::UShort scale, S& s) {
  return CORBA::Fixed::NP_fromOctets(
      digits, scale, static_cast<const CORBA::Octet*>(s.align_and_get_bytes(ALIGN_1, CORBA::Fixed::NP_octets(digits))));
}

}  // namespace korvo

#endif  // KORVOORB_FIXED_H
