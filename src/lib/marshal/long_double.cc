// The conversion between the platform's long double and the IEEE binary128
// of a CDR long double. A platform binary128 is copied; a binary format of
// at most 64 significant bits (the x87 extended format, or a long double
// that is a double) is taken apart with frexp, whose parts are exact, and
// put together again with ldexp from an integer significand rounded here.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "korvoORB/cdr.h"

namespace korvo {

namespace {

using u128 = unsigned __int128;
using limits = std::numeric_limits<CORBA::LongDouble>;

constexpr int kFractionBits = 112;
constexpr int kBias = 16383;
constexpr std::uint64_t kSign = std::uint64_t(1) << 63;
constexpr std::uint64_t kExponentMask = 0x7fff;

constexpr bool kNative = limits::is_iec559 && limits::digits == 113 && sizeof(CORBA::LongDouble) == 16;
static_assert(kNative || (limits::radix == 2 && limits::digits <= 64),
              "long double is a binary128, or a binary format of at most 64 significant bits");

// The 128-bit number's halves: hi holds the sign, the 15 exponent bits and
// the top 48 bits of the fraction.
struct halves {
  std::uint64_t hi;
  std::uint64_t lo;
};

binary128 pack(halves h) {
  binary128 b;
  std::memcpy(b.octets + (hostByteOrder ? 8 : 0), &h.hi, 8);
  std::memcpy(b.octets + (hostByteOrder ? 0 : 8), &h.lo, 8);
  return b;
}

halves unpack(const binary128& b) {
  halves h;
  std::memcpy(&h.hi, b.octets + (hostByteOrder ? 8 : 0), 8);
  std::memcpy(&h.lo, b.octets + (hostByteOrder ? 0 : 8), 8);
  return h;
}

binary128 make(bool negative, std::uint64_t exponent, u128 fraction) {
  return pack({(negative ? kSign : 0) | (exponent << 48) | std::uint64_t(fraction >> 64), std::uint64_t(fraction)});
}

// The top set bit of a non-zero v.
int topBit(u128 v) {
  const std::uint64_t h = std::uint64_t(v >> 64);
  return h ? 127 - __builtin_clzll(h) : 63 - __builtin_clzll(std::uint64_t(v));
}

// s * 2^scale (s not 0) in the platform's format, rounded to nearest even.
CORBA::LongDouble rounded(u128 s, int scale) {
  // The weight of the last bit the platform keeps at this magnitude; its
  // subnormals keep fewer.
  int ulp = topBit(s) + scale - (limits::digits - 1);
  const int smallest = limits::min_exponent - limits::digits;
  if (ulp < smallest) ulp = smallest;
  const int drop = ulp - scale;
  if (drop <= 0) return std::ldexp(static_cast<CORBA::LongDouble>(std::uint64_t(s)), scale);
  if (drop > 113) return 0;  // below half the smallest step
  const u128 kept = s >> drop;
  const u128 rest = s - (kept << drop);
  const u128 half = u128(1) << (drop - 1);
  u128 q = kept;
  if (rest > half || (rest == half && (kept & 1))) ++q;
  if (q >> limits::digits) {
    q >>= 1;
    ++ulp;
  }
  // ldexp past the largest value gives infinity.
  return std::ldexp(static_cast<CORBA::LongDouble>(std::uint64_t(q)), ulp);
}

}  // namespace

binary128 toBinary128(CORBA::LongDouble x) {
  if constexpr (kNative) {
    binary128 b;
    std::memcpy(b.octets, &x, 16);
    return b;
  }
  const bool negative = std::signbit(x);
  if (std::isnan(x)) return make(negative, kExponentMask, u128(1) << (kFractionBits - 1));
  if (std::isinf(x)) return make(negative, kExponentMask, 0);
  if (x == 0) return make(negative, 0, 0);
  int e;
  // |x| = m * 2^e with m in [0.5, 1): m has at most 64 significant bits, so
  // mant is exact and |x| = mant * 2^(e - 64) with bit 63 of mant set.
  const CORBA::LongDouble m = std::frexp(std::fabs(x), &e);
  const std::uint64_t mant = static_cast<std::uint64_t>(std::ldexp(m, 64));
  if (e - 1 >= 1 - kBias) return make(negative, std::uint64_t(e - 1 + kBias), u128(mant & ~kSign) << (kFractionBits - 63));
  // Below binary128's normal range: the fraction counts steps of
  // 2^(1 - bias - 112); the low bits shifted out are zero.
  const int shift = e - 64 - (1 - kBias - kFractionBits);
  return make(negative, 0, shift >= 0 ? u128(mant) << shift : u128(mant) >> -shift);
}

CORBA::LongDouble fromBinary128(const binary128& b) {
  if constexpr (kNative) {
    CORBA::LongDouble x;
    std::memcpy(&x, b.octets, 16);
    return x;
  }
  const halves h = unpack(b);
  const bool negative = (h.hi & kSign) != 0;
  const std::uint64_t exponent = (h.hi >> 48) & kExponentMask;
  const u128 fraction = (u128(h.hi & 0xffffffffffffu) << 64) | h.lo;
  CORBA::LongDouble x;
  if (exponent == kExponentMask) {
    x = fraction ? limits::quiet_NaN() : limits::infinity();
  } else {
    const u128 s = exponent ? (u128(1) << kFractionBits) | fraction : fraction;
    const int scale = (exponent ? int(exponent) : 1) - kBias - kFractionBits;
    x = s ? rounded(s, scale) : 0;
  }
  return negative ? -x : x;
}

}  // namespace korvo
