// withFixedKind: the C++ type of a DynAny basic value of fixed size, picked
// by its TypeCode kind. The value and union-discriminator code keep such a
// value behind a void pointer (dynAnyP::insertBasic, extractBasic); this
// maps the kind to the type once, for every function that reads, writes or
// converts it. Boolean and octet share CORBA::Octet, ulong and enum
// CORBA::ULong. Header only; no state, no lock.
#ifndef KORVOORB_TYPED_FIXED_KIND_H
#define KORVOORB_TYPED_FIXED_KIND_H

#include "korvoORB/basetypes.h"
#include "korvoORB/typecode.h"

namespace korvo {

// Calls f with a value-initialised T, T the type holding a value of kind;
// returns false, without calling f, for any kind not of fixed size.
template <class F>
bool withFixedKind(CORBA::TCKind kind, F&& f) {
  switch (kind) {
    case CORBA::tk_short:
      f(CORBA::Short());
      return true;
    case CORBA::tk_ushort:
      f(CORBA::UShort());
      return true;
    case CORBA::tk_long:
      f(CORBA::Long());
      return true;
    case CORBA::tk_ulong:
    case CORBA::tk_enum:
      f(CORBA::ULong());
      return true;
    case CORBA::tk_float:
      f(CORBA::Float());
      return true;
    case CORBA::tk_double:
      f(CORBA::Double());
      return true;
    case CORBA::tk_longlong:
      f(CORBA::LongLong());
      return true;
    case CORBA::tk_ulonglong:
      f(CORBA::ULongLong());
      return true;
    case CORBA::tk_longdouble:
      f(CORBA::LongDouble());
      return true;
    case CORBA::tk_boolean:
    case CORBA::tk_octet:
      f(CORBA::Octet());
      return true;
    case CORBA::tk_char:
      f(CORBA::Char());
      return true;
    case CORBA::tk_wchar:
      f(CORBA::WChar());
      return true;
    default:
      return false;
  }
}

}  // namespace korvo

#endif  // KORVOORB_TYPED_FIXED_KIND_H
