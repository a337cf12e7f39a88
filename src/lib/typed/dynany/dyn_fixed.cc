// CORBA::DynFixed: a fixed<digits, scale> value read and written as text,
// through an Any of the node's type.
#include "korvoORB/dynany.h"
#include "korvoORB/fixed.h"
#include "typed/dynany/dyn_any_engine.h"
#include "typed/dynany/dyn_any_lock.h"

namespace CORBA {

// Reads and writes the value through a temporary Any, with the digits and scale taken from the
// node's TypeCode both ways. The tree lock is held throughout, so the type and value stay in step.
// Reading reports failure as TypeMismatch, writing as InvalidValue.
char* DynFixed::value() {
  dynAnyTreeLock tree;
  TypeCode_ptr tc = NP_pd()->tcode();
  Any a;
  try {
    NP_pd()->toAny(a);
  } catch (const Invalid&) {
    throw TypeMismatch();
  }
  Fixed f;
  const UShort scale = static_cast<UShort>(tc->fixed_scale());
  if (!(a >>= Any::to_fixed(f, tc->fixed_digits(), scale))) throw TypeMismatch();
  return f.to_string();
}

void DynFixed::value(const char* text) {
  dynAnyTreeLock tree;
  TypeCode_ptr tc = NP_pd()->tcode();
  Any a;
  try {
    // Parsing the text and fitting it to the type share this try, and both come before fromAny, so
    // rejected text leaves the node unchanged.
    a <<= Any::from_fixed(Fixed(text), tc->fixed_digits(), static_cast<UShort>(tc->fixed_scale()));
  } catch (const DATA_CONVERSION&) {
    throw InvalidValue();
  }
  NP_pd()->fromAny(a);
}

DynFixed_ptr DynFixed::_duplicate(DynFixed_ptr p) {
  if (!p || p->NP_is_nil()) return _nil();
  DynAny::_duplicate(p);
  return p;
}

DynFixed_ptr DynFixed::_narrow(DynAny_ptr p) {
  if (!p || p->NP_is_nil() || p->NP_nodetype() != dt_fixed) return _nil();
  return _duplicate(static_cast<DynFixed_ptr>(p));
}

}  // namespace CORBA
