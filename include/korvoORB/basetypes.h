// The basic types of the CORBA mapping and their fixed wire sizes.
#ifndef KORVOORB_BASETYPES_H
#define KORVOORB_BASETYPES_H

#include <cstdint>

namespace CORBA {

typedef unsigned char Boolean;
typedef char Char;
// A wide character: the platform's own wchar_t, which holds one code point
// here; on the wire UTF-16 units (korvoORB/wide_cdr.h).
typedef wchar_t WChar;
typedef unsigned char Octet;
typedef std::int16_t Short;
typedef std::uint16_t UShort;
typedef std::int32_t Long;
typedef std::uint32_t ULong;
typedef long long LongLong;
typedef unsigned long long ULongLong;
typedef float Float;
typedef double Double;
// On the wire an IEEE binary128 (korvo/cdr.h converts); in memory the
// platform's own.
typedef long double LongDouble;

static_assert(sizeof(Boolean) == 1 && sizeof(Char) == 1 && sizeof(Octet) == 1, "1-octet types");
static_assert(sizeof(Short) == 2 && sizeof(UShort) == 2, "2-octet types");
static_assert(sizeof(Long) == 4 && sizeof(ULong) == 4 && sizeof(Float) == 4, "4-octet types");
static_assert(sizeof(Double) == 8 && sizeof(LongLong) == 8 && sizeof(ULongLong) == 8, "8-octet types");

}  // namespace CORBA

#endif  // KORVOORB_BASETYPES_H
