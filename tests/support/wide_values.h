// Boundary values of long long, unsigned long long, long double and fixed
// with their CDR octets: one table, walked by the CDR tests (a stream at
// both 8-octet phases, each byte order) and by the GIOP tests (request and
// reply bodies of every version, each byte order), so that the values and
// octets are written down once. Header only; no state.
#ifndef KORVO_TESTS_SUPPORT_WIDE_VALUES_H
#define KORVO_TESTS_SUPPORT_WIDE_VALUES_H

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "korvoORB/basetypes.h"
#include "korvoORB/cdr.h"
#include "korvoORB/fixed.h"
#include "support/marshal_bytes.h"

namespace korvotest {

struct wideValue {
  enum Kind { LongLong, ULongLong, LongDouble, Fixed };
  Kind kind;
  const char* octets;  // big-endian hex; a fixed's packed decimal, alike in both orders
  CORBA::LongLong ll = 0;
  CORBA::ULongLong ull = 0;
  CORBA::LongDouble ld = 0;
  const char* fixedText = nullptr;  // Fixed: the value, of fixed<digits, scale>
  CORBA::UShort digits = 0;
  CORBA::UShort scale = 0;

  // The boundary the value is aligned to.
  std::size_t alignment() const { return kind == Fixed ? 1 : 8; }
  // The octets in the given byte order (1: little-endian).
  Bytes wire(CORBA::Boolean littleEndian) const {
    Bytes b = fromHex(octets);
    if (littleEndian && kind != Fixed) std::reverse(b.begin(), b.end());
    return b;
  }
  std::string what() const { return std::string(kindName()) + " " + octets; }
  const char* kindName() const {
    switch (kind) {
      case LongLong: return "long long";
      case ULongLong: return "unsigned long long";
      case LongDouble: return "long double";
      case Fixed: return "fixed";
    }
    return "";
  }
};

inline wideValue wideLongLong(CORBA::LongLong v, const char* octets) {
  wideValue w{wideValue::LongLong, octets};
  w.ll = v;
  return w;
}
inline wideValue wideULongLong(CORBA::ULongLong v, const char* octets) {
  wideValue w{wideValue::ULongLong, octets};
  w.ull = v;
  return w;
}
inline wideValue wideLongDouble(CORBA::LongDouble v, const char* octets) {
  wideValue w{wideValue::LongDouble, octets};
  w.ld = v;
  return w;
}
inline wideValue wideFixed(const char* v, CORBA::UShort digits, CORBA::UShort scale, const char* octets) {
  wideValue w{wideValue::Fixed, octets};
  w.fixedText = v;
  w.digits = digits;
  w.scale = scale;
  return w;
}

// The table. The long doubles are values every platform's long double holds
// exactly, so they travel as their binary128 octets and come back unchanged.
inline std::vector<wideValue> wideBoundaryValues() {
  using LL = std::numeric_limits<CORBA::LongLong>;
  using L = std::numeric_limits<CORBA::LongDouble>;
  return {
      wideLongLong(LL::min(), "8000000000000000"),
      wideLongLong(-1, "ffffffffffffffff"),
      wideLongLong(0, "0000000000000000"),
      wideLongLong(1, "0000000000000001"),
      wideLongLong(0x0102030405060708LL, "0102030405060708"),
      wideLongLong(LL::max(), "7fffffffffffffff"),
      wideULongLong(0, "0000000000000000"),
      wideULongLong(1, "0000000000000001"),
      wideULongLong(0xffffffffULL, "00000000ffffffff"),
      wideULongLong(0x8000000000000000ULL, "8000000000000000"),
      wideULongLong(std::numeric_limits<CORBA::ULongLong>::max(), "ffffffffffffffff"),
      wideLongDouble(0.0L, "00000000000000000000000000000000"),
      wideLongDouble(-0.0L, "80000000000000000000000000000000"),
      wideLongDouble(1.0L, "3fff0000000000000000000000000000"),
      wideLongDouble(-2.0L, "c0000000000000000000000000000000"),
      wideLongDouble(0.5L, "3ffe0000000000000000000000000000"),
      wideLongDouble(1.5L, "3fff8000000000000000000000000000"),
      wideLongDouble(L::infinity(), "7fff0000000000000000000000000000"),
      wideLongDouble(-L::infinity(), "ffff0000000000000000000000000000"),
      wideLongDouble(static_cast<CORBA::LongDouble>(DBL_MAX), "43fefffffffffffff000000000000000"),
      wideLongDouble(static_cast<CORBA::LongDouble>(DBL_MIN), "3c010000000000000000000000000000"),
      wideFixed("1.25", 3, 2, "125c"),
      wideFixed("-123.45", 7, 2, "0012345d"),
      wideFixed("0", 1, 0, "0c"),
      wideFixed("-9999999999999999999999999999999", 31, 0, "9999999999999999999999999999999d"),
      wideFixed("0.0000000000000000000000000000001", 31, 31, "0000000000000000000000000000001c"),
  };
}

template <class S>
void putWide(const wideValue& v, S& s) {
  switch (v.kind) {
    case wideValue::LongLong: v.ll >>= s; break;
    case wideValue::ULongLong: v.ull >>= s; break;
    case wideValue::LongDouble: v.ld >>= s; break;
    case wideValue::Fixed: korvo::cdr_put_fixed(CORBA::Fixed(v.fixedText), v.digits, v.scale, s); break;
  }
}

// Reads a value of v's type from s: true when it is v (a zero of v's sign).
template <class S>
bool getWideIsSame(const wideValue& v, S& s) {
  switch (v.kind) {
    case wideValue::LongLong: {
      CORBA::LongLong x = 0;
      x <<= s;
      return x == v.ll;
    }
    case wideValue::ULongLong: {
      CORBA::ULongLong x = 0;
      x <<= s;
      return x == v.ull;
    }
    case wideValue::LongDouble: {
      CORBA::LongDouble x = 0;
      x <<= s;
      return x == v.ld && std::signbit(x) == std::signbit(v.ld);
    }
    case wideValue::Fixed: {
      const CORBA::Fixed x = korvo::cdr_get_fixed(v.digits, v.scale, s);
      return x == CORBA::Fixed(v.fixedText) && x.fixed_scale() == v.scale;
    }
  }
  return false;
}

}  // namespace korvotest

#endif  // KORVO_TESTS_SUPPORT_WIDE_VALUES_H
