// CORBA::Fixed. Arithmetic runs on decimal digit strings long enough for
// any exact intermediate result (a product has at most 62 digits), which are
// cut back to 31 digits at the end; a quotient is found by long division
// with a 128-bit remainder, since a divisor has at most 31 digits.
#include "korvoORB/fixed.h"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "korvoORB/exceptions.h"
#include "korvoORB/string.h"

namespace CORBA {

namespace {

[[noreturn]] void conversionError() { throw DATA_CONVERSION(0, COMPLETED_NO); }

// An exact decimal: digits little-endian, scale of them after the point.
struct decimal {
  // 12.34 is held as the digits 4, 3, 2, 1 with scale 2.
  std::vector<Octet> digits;
  // May be negative for a moment in divide and fromFloating, which widen it back to 0 before
  // fromDecimal sees it.
  int scale = 0;
  bool negative = false;

  bool isZero() const {
    for (Octet d : digits) {
      if (d) return false;
    }
    return true;
  }
  // Appends n zero digits at the low end, keeping the value.
  void widenScale(int n) {
    // n must not be negative. Inserting at the front multiplies the digit string by 10^n while the
    // scale grows by n: 1.5 widened by 2 becomes 0, 0, 5, 1 with scale 3.
    digits.insert(digits.begin(), static_cast<std::size_t>(n), Octet(0));
    scale += n;
  }
};

// Compares magnitudes of equal scale.
int compareMagnitude(const decimal& a, const decimal& b) {
  // The shorter number is read as if padded with zeros at the high end, so leading zeros never
  // affect the result.
  const std::size_t n = std::max(a.digits.size(), b.digits.size());
  for (std::size_t i = n; i-- > 0;) {
    const Octet x = i < a.digits.size() ? a.digits[i] : 0;
    const Octet y = i < b.digits.size() ? b.digits[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// a + b or, with subtract, a - b, for magnitudes of equal scale (a >= b when
// subtracting).
std::vector<Octet> addMagnitude(const decimal& a, const decimal& b, bool subtract) {
  const std::size_t n = std::max(a.digits.size(), b.digits.size());
  // One place more than the longer operand, for a last carry such as 99 + 1.
  std::vector<Octet> r(n + 1, 0);
  int carry = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int x = i < a.digits.size() ? a.digits[i] : 0;
    const int y = i < b.digits.size() ? b.digits[i] : 0;
    // carry serves as the borrow when subtracting: for 12 - 5 the lowest place gives -3, stored as
    // 7 with a borrow, and the next gives 1 - 0 - 1 = 0.
    int v = subtract ? x - y - carry : x + y + carry;
    carry = 0;
    if (v < 0) {
      v += 10;
      carry = 1;
    } else if (v > 9) {
      v -= 10;
      carry = 1;
    }
    r[i] = static_cast<Octet>(v);
  }
  // With a >= b no borrow can be left over here.
  r[n] = static_cast<Octet>(subtract ? 0 : carry);
  return r;
}

// Adds 1 at the lowest digit of a magnitude.
void increment(std::vector<Octet>& d) {
  // A 9 turns to 0 and passes the carry on; 99 becomes 0, 0 and then gains a new top digit 1.
  for (Octet& x : d) {
    if (x < 9) {
      ++x;
      return;
    }
    x = 0;
  }
  d.push_back(1);
}

}  // namespace

// The bridge between Fixed's digits and the decimals above.
class fixedOps {
 public:
  static decimal toDecimal(const Fixed& f) {
    decimal d;
    d.digits.assign(f.pd_val, f.pd_val + f.pd_digits);
    d.scale = f.pd_scale;
    d.negative = f.pd_negative;
    return d;
  }

  // The decimal as a Fixed: leading zeros go (the scale's digits stay), then
  // digits after the point are dropped until 31 digits remain.
  static Fixed fromDecimal(decimal d) {
    std::size_t n = d.digits.size();
    while (n > static_cast<std::size_t>(d.scale) && n > 1 && d.digits[n - 1] == 0) --n;
    // rescale can erase every digit, as when 0.5 is truncated to scale 0; the result is then a
    // single 0.
    if (n == 0) n = 1;
    d.digits.resize(std::max<std::size_t>(n, 1), 0);
    if (n > Fixed::max_digits) {
      // Only digits after the point may go, and they are cut, not rounded. A 62-digit product of
      // scale 40 loses 31 digits and keeps scale 9; a 32-digit integer can lose none and fails
      // below.
      const std::size_t drop = std::min<std::size_t>(n - Fixed::max_digits, static_cast<std::size_t>(d.scale));
      d.digits.erase(d.digits.begin(), d.digits.begin() + static_cast<long>(drop));
      d.scale -= static_cast<int>(drop);
      n -= drop;
      if (n > Fixed::max_digits) conversionError();
    }
    Fixed f{Fixed::rawTag{}};
    for (std::size_t i = 0; i < n; ++i) f.pd_val[i] = d.digits[i];
    f.pd_digits = static_cast<UShort>(n);
    f.pd_scale = static_cast<UShort>(d.scale);
    // Zero is never stored as negative: -0.4 truncated to scale 0 gives plain 0.
    f.pd_negative = d.negative && !d.isZero();
    return f;
  }

  // Subtraction is addition with y's sign flipped. After both are brought to one scale, equal
  // signs add magnitudes, while unlike signs subtract the smaller from the larger and take the
  // larger's sign. 1.5 - 2.25 becomes 150 against -225, so 225 - 150 = 75 and the result is -0.75.
  static Fixed add(const Fixed& x, const Fixed& y, bool subtract) {
    decimal a = toDecimal(x), b = toDecimal(y);
    if (subtract) b.negative = !b.negative;
    const int s = std::max(a.scale, b.scale);
    a.widenScale(s - a.scale);
    b.widenScale(s - b.scale);
    decimal r;
    r.scale = s;
    if (a.negative == b.negative) {
      r.digits = addMagnitude(a, b, false);
      r.negative = a.negative;
    } else if (compareMagnitude(a, b) >= 0) {
      r.digits = addMagnitude(a, b, true);
      r.negative = a.negative;
    } else {
      r.digits = addMagnitude(b, a, true);
      r.negative = b.negative;
    }
    return fromDecimal(r);
  }

  static Fixed multiply(const Fixed& x, const Fixed& y) {
    const decimal a = toDecimal(x), b = toDecimal(y);
    // Column sums are gathered first and carried afterwards. 12 * 34 gives the columns 8, 10, 3,
    // which carry to 8, 0, 4, that is 408. A column holds at most 31 * 81, far within an int.
    std::vector<int> acc(a.digits.size() + b.digits.size() + 1, 0);
    for (std::size_t i = 0; i < a.digits.size(); ++i) {
      for (std::size_t j = 0; j < b.digits.size(); ++j) acc[i + j] += a.digits[i] * b.digits[j];
    }
    decimal r;
    int carry = 0;
    for (int& v : acc) {
      v += carry;
      carry = v / 10;
      r.digits.push_back(static_cast<Octet>(v % 10));
    }
    r.scale = a.scale + b.scale;
    r.negative = a.negative != b.negative;
    return fromDecimal(r);
  }

  // Divides the digit strings as integers and settles the point afterwards from the scales. For 1
  // / 8 the steps give 0, 1, 2, 5 with three extra digits, hence scale 3 and 0.125. A quotient
  // that does not end is cut, not rounded.
  static Fixed divide(const Fixed& x, const Fixed& y) {
    const decimal a = toDecimal(x), b = toDecimal(y);
    if (b.isZero()) conversionError();
    unsigned __int128 divisor = 0;
    for (std::size_t i = b.digits.size(); i-- > 0;) divisor = divisor * 10 + b.digits[i];
    // Quotient digits most significant first: those of a's digits, then as
    // many after them as 31 significant digits need.
    std::vector<Octet> q;
    // Stays below the divisor between steps, so rest * 10 + next is below 10^32 and fits in 128
    // bits.
    unsigned __int128 rest = 0;
    int significant = 0;
    int extra = 0;
    const auto step = [&](Octet next) {
      rest = rest * 10 + next;
      const Octet digit = static_cast<Octet>(rest / divisor);
      rest %= divisor;
      q.push_back(digit);
      // Leading zeros do not count; after the first non-zero digit every digit does, zeros
      // included.
      if (significant || digit) ++significant;
    };
    for (std::size_t i = a.digits.size(); i-- > 0;) step(a.digits[i]);
    while (rest != 0 && significant < Fixed::max_digits) {
      step(0);
      ++extra;
    }
    decimal r;
    r.digits.assign(q.rbegin(), q.rend());
    r.scale = extra + a.scale - b.scale;
    // A divisor with more decimals than the dividend can push the scale below 0: 50 / 0.25 yields
    // the digits 02 with scale -2, widened to 0200, that is 200.
    if (r.scale < 0) r.widenScale(-r.scale);
    r.negative = a.negative != b.negative;
    // No trailing zeros after the point.
    while (r.scale > 0 && r.digits.size() > 1 && r.digits.front() == 0) {
      r.digits.erase(r.digits.begin());
      --r.scale;
    }
    return fromDecimal(r);
  }

  // Orders by value, not by representation: with scales made equal, 1.5 and 1.50 compare the same.
  static int compare(const Fixed& x, const Fixed& y) {
    decimal a = toDecimal(x), b = toDecimal(y);
    const int s = std::max(a.scale, b.scale);
    a.widenScale(s - a.scale);
    b.widenScale(s - b.scale);
    const bool za = a.isZero(), zb = b.isZero();
    if (za && zb) return 0;
    const bool na = a.negative && !za, nb = b.negative && !zb;
    if (na != nb) return na ? -1 : 1;
    const int m = compareMagnitude(a, b);
    // Both have the same sign here; among negatives the larger magnitude is the smaller value.
    return na ? -m : m;
  }

  static Fixed rescale(const Fixed& x, UShort scale, bool roundHalfUp) {
    // Never adds decimals, so the result's scale may be below the one asked for; toOctets makes up
    // the difference with its shift.
    if (x.pd_scale <= scale) return x;
    decimal d = toDecimal(x);
    const std::size_t drop = x.pd_scale - scale;
    // The highest dropped digit decides, and it exists because drop is at least 1. Working on the
    // magnitude sends halves away from zero: 1.25 at scale 1 gives 1.3, and -2.5 at scale 0 gives
    // -3.
    const bool up = roundHalfUp && d.digits[drop - 1] >= 5;
    d.digits.erase(d.digits.begin(), d.digits.begin() + static_cast<long>(drop));
    d.scale = scale;
    if (up) increment(d.digits);
    return fromDecimal(d);
  }

  // Parses a fixed-point literal; anything else: DATA_CONVERSION.
  static Fixed parse(const char* text) {
    if (!text) conversionError();
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    decimal d;
    // Compares the sign character first, then steps past it; a plus leaves the number positive.
    if (*p == '+' || *p == '-') d.negative = *p++ == '-';
    std::string digits;
    bool point = false, any = false;
    for (; *p; ++p) {
      if (std::isdigit(static_cast<unsigned char>(*p))) {
        digits.push_back(*p);
        any = true;
        if (point) ++d.scale;
      } else if (*p == '.' && !point) {
        point = true;
      } else {
        break;
      }
    }
    if (*p == 'd' || *p == 'D') ++p;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    // A lone sign or point has no digit, and a second point, as in 1.2.3, stops the loop with text
    // left over; both are refused.
    if (!any || *p) conversionError();
    // The text has its most significant digit first, so it is read backwards. Trailing zeros are
    // kept: 1.50 has scale 2.
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) d.digits.push_back(static_cast<Octet>(*it - '0'));
    // Digits beyond 31 are only allowed where they can be dropped.
    return fromDecimal(d);
  }

  static Fixed fromMagnitude(ULongLong m, bool negative) {
    decimal d;
    // The body runs at least once, so 0 yields one digit.
    do {
      d.digits.push_back(static_cast<Octet>(m % 10));
      m /= 10;
    } while (m);
    d.negative = negative;
    return fromDecimal(d);
  }

  // v rounded to the given number of significant digits (those its type
  // holds meaningfully), then as a Fixed.
  static Fixed fromFloating(LongDouble v, int significant) {
    // Bounds the digits to build; values from 1e31 up to this limit still fail in fromDecimal,
    // having 32 digits before the point.
    if (!std::isfinite(v) || std::fabs(v) >= 1e32L) conversionError();
    // Rounded by the formatting: d.ddd...e+x.
    char buf[64];
    // One digit before the point and significant - 1 after it. With 15 digits, 1234.5 prints as
    // 1.23450000000000e+03: its scale is 14 - 3 = 11, and removing ten trailing zeros leaves 12345
    // with scale 1.
    std::snprintf(buf, sizeof buf, "%.*Le", significant - 1, v);
    const char* e = std::strchr(buf, 'e');
    if (!e) conversionError();
    const int exponent = std::atoi(e + 1);
    decimal d;
    d.negative = buf[0] == '-';
    // Walking back from the exponent yields the lowest digit first and passes over the point and
    // sign.
    for (const char* q = e; q-- > buf;) {
      if (std::isdigit(static_cast<unsigned char>(*q))) d.digits.push_back(static_cast<Octet>(*q - '0'));
    }
    d.scale = significant - 1 - exponent;
    // Large values have fewer printed digits than integer places: 1e20 at 15 digits has scale -6
    // and gains six zeros.
    if (d.scale < 0) d.widenScale(-d.scale);
    while (d.scale > 0 && d.digits.size() > 1 && d.digits.front() == 0) {
      d.digits.erase(d.digits.begin());
      --d.scale;
    }
    return fromDecimal(d);
  }

  static std::string text(const Fixed& f) {
    std::string s;
    if (f.pd_negative) s.push_back('-');
    const int digits = f.pd_digits, scale = f.pd_scale;
    // With no digit before the point a 0 is written there: digits 5, 2 with scale 2 print as 0.25.
    if (digits == scale) s.push_back('0');
    for (int i = digits; i-- > 0;) {
      if (i == scale - 1) s.push_back('.');
      s.push_back(static_cast<char>('0' + f.pd_val[i]));
    }
    return s;
  }

  // Stops above the fraction, so the value is cut toward zero: -2.9 gives -2.
  static LongLong integerPart(const Fixed& f) {
    ULongLong m = 0;
    for (int i = f.pd_digits; i-- > f.pd_scale;) {
      // Tested before multiplying, since unsigned overflow would wrap unnoticed.
      if (m > (std::numeric_limits<ULongLong>::max() - f.pd_val[i]) / 10) conversionError();
      m = m * 10 + f.pd_val[i];
    }
    const ULongLong limit = static_cast<ULongLong>(std::numeric_limits<LongLong>::max()) + (f.pd_negative ? 1 : 0);
    if (m > limit) conversionError();
    if (!f.pd_negative) return static_cast<LongLong>(m);
    // The lowest LongLong has no positive counterpart, so it is returned directly instead of by
    // negation.
    return m == limit ? std::numeric_limits<LongLong>::min() : -static_cast<LongLong>(m);
  }

  // Writes packed decimal, two digits to an octet with the sign in the last nibble: 1.5 with 5
  // digits and scale 2 goes out as 00 15 0C. Excess decimals are cut, but integer digits that do
  // not fit raise DATA_CONVERSION.
  static void toOctets(const Fixed& f, UShort digits, UShort scale, Octet* out) {
    if (!Fixed::NP_validType(digits, static_cast<Short>(scale))) throw BAD_PARAM(0, COMPLETED_NO);
    const Fixed v = rescale(f, scale, false);
    // v's digit at position i counts 10^(i - v.scale); on the wire digit k
    // (from the last) counts 10^(k - scale).
    const int shift = scale - v.pd_scale;
    // Checks the digits that would land at or beyond position digits. 100 with 3 digits and scale
    // 1 has its 1 there and is refused; zeros may be left out.
    for (int i = v.pd_digits; i-- > std::max(0, digits - shift);) {
      if (v.pd_val[i]) conversionError();
    }
    const ULong octets = Fixed::NP_octets(digits);
    const int nibbles = static_cast<int>(octets * 2);
    // The digits are or-ed in, and the padding nibble of an even digit count is never written, so
    // both need zeroed octets.
    std::memset(out, 0, octets);
    for (int k = 0; k < digits; ++k) {
      const int i = k - shift;
      const Octet digit = (i >= 0 && i < v.pd_digits) ? v.pd_val[i] : 0;
      // Nibble nibbles - 2 - k, counted from the first.
      const int n = nibbles - 2 - k;
      out[n / 2] |= static_cast<Octet>(n % 2 ? digit : digit << 4);
    }
    out[octets - 1] |= v.pd_negative ? 0xD : 0xC;
  }

  static Fixed fromOctets(UShort digits, UShort scale, const Octet* in) {
    // A bad type here is reported as a marshalling error, unlike the BAD_PARAM of toOctets.
    if (!Fixed::NP_validType(digits, static_cast<Short>(scale))) _CORBA_marshal_error();
    const ULong octets = Fixed::NP_octets(digits);
    const int nibbles = static_cast<int>(octets * 2);
    const auto nibble = [&](int n) { return static_cast<Octet>(n % 2 ? in[n / 2] & 0xf : in[n / 2] >> 4); };
    const Octet sign = nibble(nibbles - 1);
    if (sign != 0xC && sign != 0xD) _CORBA_marshal_error();
    // With an even digit count the first nibble pads and must be 0.
    if (nibbles - 1 > digits && nibble(0) != 0) _CORBA_marshal_error();
    decimal d;
    for (int k = 0; k < digits; ++k) {
      // k = 0 is the nibble just before the sign, the lowest digit, so the digits arrive in
      // decimal's order.
      const Octet digit = nibble(nibbles - 2 - k);
      if (digit > 9) _CORBA_marshal_error();
      d.digits.push_back(digit);
    }
    d.scale = scale;
    d.negative = sign == 0xD;
    return fromDecimal(d);
  }
};

Fixed::Fixed(int v) : Fixed(static_cast<LongLong>(v)) {}
Fixed::Fixed(unsigned v) : Fixed(static_cast<ULongLong>(v)) {}
Fixed::Fixed(long v) : Fixed(static_cast<LongLong>(v)) {}
Fixed::Fixed(unsigned long v) : Fixed(static_cast<ULongLong>(v)) {}
Fixed::Fixed(LongLong v) : Fixed(rawTag{}) {
  // Adding 1 before negating keeps the lowest LongLong in range: -5 goes through 4 to 5, and -2^63
  // through 2^63 - 1 to 2^63.
  const ULongLong m = v < 0 ? static_cast<ULongLong>(-(v + 1)) + 1 : static_cast<ULongLong>(v);
  *this = fixedOps::fromMagnitude(m, v < 0);
}
Fixed::Fixed(ULongLong v) : Fixed(rawTag{}) { *this = fixedOps::fromMagnitude(v, false); }
// Rounding to the decimal digits a double holds reliably makes 0.1 exactly 0.1, without its binary
// tail.
Fixed::Fixed(Double v) : Fixed(rawTag{}) { *this = fixedOps::fromFloating(v, DBL_DIG); }
Fixed::Fixed(LongDouble v) : Fixed(rawTag{}) { *this = fixedOps::fromFloating(v, LDBL_DIG); }
Fixed::Fixed(const char* text) : Fixed(rawTag{}) { *this = fixedOps::parse(text); }

Fixed::operator LongLong() const { return fixedOps::integerPart(*this); }

Fixed::operator LongDouble() const {
  const std::string t = fixedOps::text(*this);
  return std::strtold(t.c_str(), nullptr);
}

Fixed Fixed::round(UShort scale) const { return fixedOps::rescale(*this, scale, true); }
Fixed Fixed::truncate(UShort scale) const { return fixedOps::rescale(*this, scale, false); }

// The caller owns the copy and frees it with CORBA::string_free.
char* Fixed::to_string() const { return string_dup(fixedOps::text(*this).c_str()); }

// The result is complete before it is assigned, so x += x works and an exception leaves the value
// as it was.
Fixed& Fixed::operator+=(const Fixed& v) { return *this = fixedOps::add(*this, v, false); }
Fixed& Fixed::operator-=(const Fixed& v) { return *this = fixedOps::add(*this, v, true); }
Fixed& Fixed::operator*=(const Fixed& v) { return *this = fixedOps::multiply(*this, v); }
Fixed& Fixed::operator/=(const Fixed& v) { return *this = fixedOps::divide(*this, v); }
Fixed& Fixed::operator++() { return *this += Fixed(1); }
Fixed Fixed::operator++(int) {
  const Fixed before = *this;
  ++*this;
  return before;
}
Fixed& Fixed::operator--() { return *this -= Fixed(1); }
Fixed Fixed::operator--(int) {
  const Fixed before = *this;
  --*this;
  return before;
}
Fixed Fixed::operator-() const { return fixedOps::add(Fixed(0), *this, true); }
Boolean Fixed::operator!() const { return fixedOps::compare(*this, Fixed(0)) == 0; }

void Fixed::NP_toOctets(UShort digits, UShort scale, Octet* out) const { fixedOps::toOctets(*this, digits, scale, out); }
Fixed Fixed::NP_fromOctets(UShort digits, UShort scale, const Octet* in) {
  return fixedOps::fromOctets(digits, scale, in);
}

Fixed operator+(const Fixed& a, const Fixed& b) { return fixedOps::add(a, b, false); }
Fixed operator-(const Fixed& a, const Fixed& b) { return fixedOps::add(a, b, true); }
Fixed operator*(const Fixed& a, const Fixed& b) { return fixedOps::multiply(a, b); }
Fixed operator/(const Fixed& a, const Fixed& b) { return fixedOps::divide(a, b); }
Boolean operator<(const Fixed& a, const Fixed& b) { return fixedOps::compare(a, b) < 0; }
Boolean operator>(const Fixed& a, const Fixed& b) { return fixedOps::compare(a, b) > 0; }
Boolean operator<=(const Fixed& a, const Fixed& b) { return fixedOps::compare(a, b) <= 0; }
Boolean operator>=(const Fixed& a, const Fixed& b) { return fixedOps::compare(a, b) >= 0; }
Boolean operator==(const Fixed& a, const Fixed& b) { return fixedOps::compare(a, b) == 0; }
Boolean operator!=(const Fixed& a, const Fixed& b) { return fixedOps::compare(a, b) != 0; }

std::ostream& operator<<(std::ostream& os, const Fixed& v) { return os << fixedOps::text(v); }

// Takes a whole blank-delimited word, so 1.5, with its comma fails. On failure v keeps its value
// and failbit is set.
std::istream& operator>>(std::istream& is, Fixed& v) {
  std::string word;
  if (is >> word) {
    try {
      v = Fixed(word.c_str());
    } catch (const DATA_CONVERSION&) {
      is.setstate(std::ios::failbit);
    }
  }
  return is;
}

}  // namespace CORBA
