// Fixed-point values from arbitrary octets. The first octet picks the
// digits (1 to 31) and the second the scale (0 to digits) of a fixed type;
// the octets after them are read as its packed-decimal form, which either is
// refused with MARSHAL or gives a value that writes back the same octets
// (the sign of a zero aside) and whose text parses back to it. The same
// octets taken as text are either refused with DATA_CONVERSION or give a
// value whose text parses back equal; arithmetic on the two values raises at
// most DATA_CONVERSION.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "korvoORB/exceptions.h"
#include "korvoORB/fixed.h"
#include "korvoORB/string.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

CORBA::Fixed reparsed(const CORBA::Fixed& f) {
  CORBA::String_var t = f.to_string();
  return CORBA::Fixed(t.in());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const CORBA::UShort digits = static_cast<CORBA::UShort>(1 + data[0] % 31);
  const CORBA::UShort scale = static_cast<CORBA::UShort>(data[1] % (digits + 1));
  const CORBA::ULong n = CORBA::Fixed::NP_octets(digits);
  CORBA::Fixed packed;
  bool havePacked = false;
  if (size >= 2 + n) {
    try {
      packed = CORBA::Fixed::NP_fromOctets(digits, scale, data + 2);
      havePacked = true;
    } catch (const CORBA::MARSHAL&) {
    }
    if (havePacked) {
      CORBA::Octet out[16];
      packed.NP_toOctets(digits, scale, out);
      // A negative zero is written as a positive one.
      std::uint8_t want[16];
      std::memcpy(want, data + 2, n);
      if (!packed) want[n - 1] = static_cast<std::uint8_t>((want[n - 1] & 0xf0) | 0xc);
      require(std::memcmp(out, want, n) == 0);
      require(reparsed(packed) == packed);
    }
  }
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  CORBA::Fixed parsed;
  try {
    parsed = CORBA::Fixed(text.c_str());
  } catch (const CORBA::DATA_CONVERSION&) {
    return 0;
  }
  require(reparsed(parsed) == parsed);
  require(parsed.fixed_digits() <= 31 && parsed.fixed_scale() <= parsed.fixed_digits());
  if (!havePacked) return 0;
  for (int op = 0; op < 4; ++op) {
    try {
      CORBA::Fixed r = op == 0 ? parsed + packed : op == 1 ? parsed - packed : op == 2 ? parsed * packed : parsed / packed;
      require(r.fixed_digits() <= 31 && reparsed(r) == r);
      (void)r.round(static_cast<CORBA::UShort>(data[1] % 32));
    } catch (const CORBA::DATA_CONVERSION&) {
    }
  }
  return 0;
}
