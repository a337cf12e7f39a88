// CORBA::DynEnum: an enum value read and written as its enumerator's position
// or name.
#include <cstring>

#include "korvoORB/dynany.h"
#include "typed/dynany/dyn_any_engine.h"
#include "typed/dynany/dyn_any_lock.h"

namespace CORBA {

namespace {

// The position of the first enumerator named name; none: BAD_PARAM.
ULong enumeratorNamed(TypeCode_ptr tc, const char* name) {
  const ULong n = tc->member_count();
  for (ULong i = 0; i < n; ++i) {
    if (std::strcmp(tc->member_name(i), name) == 0) return i;
  }
  throw BAD_PARAM(0, COMPLETED_NO);
}

}  // namespace

char* DynEnum::value_as_string() {
  dynAnyTreeLock tree;
  ULong v = 0;
  NP_pd()->extractBasic(tk_enum, &v);
  TypeCode_ptr tc = NP_pd()->tcode();
  // A value received from outside may name no enumerator.
  if (v >= tc->member_count()) throw TypeMismatch();
  return string_dup(tc->member_name(v));
}

void DynEnum::value_as_string(const char* value) {
  if (!value) throw BAD_PARAM(0, COMPLETED_NO);
  ULong v;
  {
    dynAnyTreeLock tree;
    v = enumeratorNamed(NP_pd()->tcode(), value);
  }
  value_as_ulong(v);
}

ULong DynEnum::value_as_ulong() {
  dynAnyTreeLock tree;
  ULong v = 0;
  NP_pd()->extractBasic(tk_enum, &v);
  return v;
}

void DynEnum::value_as_ulong(ULong value) {
  if (value >= NP_pd()->tcode()->member_count()) throw BAD_PARAM(0, COMPLETED_NO);
  dynAnyTreeLock tree;
  NP_pd()->insertBasic(tk_enum, &value);
}

DynEnum_ptr DynEnum::_duplicate(DynEnum_ptr p) {
  if (!p || p->NP_is_nil()) return _nil();
  DynAny::_duplicate(p);
  return p;
}

DynEnum_ptr DynEnum::_narrow(DynAny_ptr p) {
  if (!p || p->NP_is_nil() || p->NP_nodetype() != dt_enum) return _nil();
  return _duplicate(static_cast<DynEnum_ptr>(p));
}

}  // namespace CORBA
