#include "typed/typecode/tc_validate.h"

#include "korvoORB/fixed.h"

#include "korvoORB/exceptions.h"
#include "typed/typecode/tc_access.h"
#include "typed/typecode/tc_cursor.h"
#include "typed/typecode/tc_member_index.h"
#include "typed/typecode/typed_nesting.h"

namespace korvo {

namespace {

[[noreturn]] void badTypeCode() { throw CORBA::BAD_TYPECODE(0, CORBA::COMPLETED_NO); }

void validateBody(CORBA::ULong kind, tcCursor& c);

// One TypeCode in wire form at c; c moves past it.
void validateWire(tcCursor& c) {
  const CORBA::ULong kind = c.getKind();
  if (tcIsStringKind(kind)) {
    c.getULong();
  } else if (kind == CORBA::tk_fixed) {
    const CORBA::UShort digits = c.getUShort();
    if (!CORBA::Fixed::NP_validType(digits, static_cast<CORBA::Short>(c.getUShort()))) badTypeCode();
  } else if (tcIsComplex(kind)) {
    typedNestingGuard level;
    const tcCursor::Saved saved = c.enter();
    validateBody(kind, c);
    c.leave(saved);
  }
}

void validateBody(CORBA::ULong kind, tcCursor& c) {
  switch (kind) {
    case CORBA::tk_objref:
      c.getString();
      c.getString();
      break;
    case CORBA::tk_struct:
    case CORBA::tk_except: {
      c.getString();
      c.getString();
      const CORBA::ULong n = tcGetCount(c, 9);
      for (CORBA::ULong i = 0; i < n; ++i) {
        c.getString();
        validateWire(c);
      }
      break;
    }
    case CORBA::tk_union: {
      c.getString();
      c.getString();
      c.align(4);
      const tcCursor disc = c;
      validateWire(c);
      const CORBA::ULong discKind = tcExpandedKind(disc);
      if (tcLabelWidth(discKind) == 0) badTypeCode();
      const CORBA::Long def = tcGetDefaultIndex(c);
      const CORBA::ULong n = tcGetCount(c, 9);
      if (def >= 0 && static_cast<CORBA::ULong>(def) >= n) badTypeCode();
      for (CORBA::ULong i = 0; i < n; ++i) {
        c.getLabel(discKind);
        c.getString();
        validateWire(c);
      }
      break;
    }
    case CORBA::tk_enum: {
      c.getString();
      c.getString();
      const CORBA::ULong n = tcGetCount(c, 5);
      for (CORBA::ULong i = 0; i < n; ++i) c.getString();
      break;
    }
    case CORBA::tk_sequence:
    case CORBA::tk_array:
      validateWire(c);
      c.getULong();
      break;
    case CORBA::tk_alias:
      c.getString();
      c.getString();
      validateWire(c);
      break;
    default:
      badTypeCode();
  }
}

}  // namespace

void tcValidate(const CORBA::TypeCode& tc) {
  if (!tcIsComplex(tc.kind())) return;
  typedNestingGuard level;
  tcCursor c = tcAccess::cursor(tc);
  c.begin();
  validateBody(tc.kind(), c);
}

}  // namespace korvo
