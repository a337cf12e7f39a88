/*
 * Small writers for the parameters of a TypeCode; tcBeginParams has to come first, as it empties
 * the stream and sets its byte order.
 */
#include "typed/typecode/tc_writer.h"

#include <cstring>

#include "korvoORB/cdr.h"
#include "korvoORB/exceptions.h"
#include "typed/typecode/tc_access.h"

namespace korvo {

void tcBeginParams(MemBufferedStream& s) {
  s.rewind_inout_mkr();
  s.byteOrder(myByteOrder);
  static_cast<CORBA::Octet>(myByteOrder) >>= s;
}

void tcPutString(const char* str, MemBufferedStream& s) {
  if (!str) str = "";
  const std::size_t n = std::strlen(str) + 1;
  // The length counts the NUL, so "abc" is written as 4, and it must fit the int passed below.
  if (n > 0x7fffffffu) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
  static_cast<CORBA::ULong>(n) >>= s;
  s.put_char_array(reinterpret_cast<const CORBA::Char*>(str), static_cast<int>(n));
}

bool tcPutTypeCode(const CORBA::TypeCode* tc, MemBufferedStream& s) {
  if (CORBA::is_nil(const_cast<CORBA::TypeCode*>(tc))) throw CORBA::BAD_TYPECODE(0, CORBA::COMPLETED_NO);
  return tcAccess::putNested(*tc, s);
}

void tcPutLabel(CORBA::ULong width, CORBA::ULongLong v, MemBufferedStream& s) {
  // The casts keep the low octets: a label of -1 held in 64 bits goes out as 0xffff at width 2.
  switch (width) {
    case 1:
      static_cast<CORBA::Octet>(v) >>= s;
      break;
    case 2:
      static_cast<CORBA::UShort>(v) >>= s;
      break;
    case 4:
      static_cast<CORBA::ULong>(v) >>= s;
      break;
    default:
      v >>= s;
  }
}

}  // namespace korvo
