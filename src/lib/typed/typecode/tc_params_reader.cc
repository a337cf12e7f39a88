#include "typed/typecode/tc_params_reader.h"

#include <memory>

#include "typed/typecode/tc_cursor.h"
#include "typed/typecode/tc_recursion.h"

namespace {

[[noreturn]] void badTypeCode() { throw CORBA::BAD_TYPECODE(0, CORBA::COMPLETED_NO); }

}  // namespace

tcParamsReader::tcParamsReader(CORBA::TypeCode_ptr tc) {
  // The wire form: kind, encapsulation length, then the encapsulation,
  // which thus starts at offset 8 and keeps its own alignment.
  *tc >>= pd_stream;
  CORBA::ULong kind, length;
  kind <<= pd_stream;
  length <<= pd_stream;
  if (length == 0 || length != pd_stream.unRead()) badTypeCode();
  CORBA::Octet order;
  order <<= pd_stream;
  if (order > 1) badTypeCode();
  pd_stream.byteOrder(order);
}

CORBA::ULong tcParamsReader::readULong() {
  if (pd_stream.unRead() < 4) badTypeCode();
  CORBA::ULong v;
  v <<= pd_stream;
  return v;
}

void tcParamsReader::skipString() {
  const CORBA::ULong n = readULong();
  if (n > pd_stream.unRead()) badTypeCode();
  pd_stream.skip(n);
}

std::string tcParamsReader::readString() {
  const CORBA::ULong n = readULong();
  if (n > pd_stream.unRead()) badTypeCode();
  std::string s;
  if (n) {
    s.resize(n);
    pd_stream.get_char_array(&s[0], static_cast<int>(n));
    s.resize(s.find('\0') == std::string::npos ? n : s.find('\0'));
  }
  return s;
}

CORBA::TypeCode_ptr tcParamsReader::readTypeCode() {
  std::unique_ptr<CORBA::TypeCode> t(new CORBA::TypeCode(CORBA::tk_null, 0));
  try {
    *t <<= pd_stream;
  } catch (const CORBA::MARSHAL&) {
    badTypeCode();
  }
  return t.release();
}

void tcParamsReader::skipTypeCode() {
  // Stepped over without being read into a TypeCode of its own, which a
  // member that points back to an enclosing TypeCode could not be.
  const CORBA::ULong kind = readULong();
  if (korvo::tcHasBound(kind) || kind == korvo::tcIndirectionKind) {
    readULong();  // a string's bound, fixed's digits and scale, an indirection's offset
  } else if (korvo::tcIsComplex(kind)) {
    const CORBA::ULong len = readULong();
    if (len > pd_stream.unRead()) badTypeCode();
    pd_stream.skip(len);
  } else if (!korvo::tcIsKnownKind(kind)) {
    badTypeCode();
  }
}
