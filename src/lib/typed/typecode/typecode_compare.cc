// TypeCode comparison and expansion. Both walk the encapsulations with
// cursors, stepping through the members of the two sides once, so the work
// is linear in their size; nesting counts against korvo::typedNestingLimit.
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "korvoORB/exceptions.h"
#include "korvoORB/tunables.h"
#include "korvoORB/typecode.h"
#include "typed/typecode/tc_access.h"
#include "typed/typecode/tc_cursor.h"
#include "typed/typecode/tc_member_index.h"
#include "typed/typecode/tc_writer.h"
#include "typed/typecode/typed_nesting.h"

namespace korvo {

namespace {

[[noreturn]] void badTypeCode() { throw CORBA::BAD_TYPECODE(0, CORBA::COMPLETED_NO); }

bool sameString(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// The pairs of TypeCodes (left and right position) a comparison of
// recursive TypeCodes has entered: met again through an indirection, a pair
// counts as equal, since any difference shows where the pair was entered
// first. So each pair is compared once and the comparison ends.
using tcPairsSeen = std::set<std::pair<CORBA::Long, CORBA::Long>>;

bool equalRefs(tcRef a, tcRef b, bool expand, bool stripTop, tcPairsSeen* seen);

// The structural comparison of two TypeCodes (the left side's discriminator
// decides how union labels are read).
bool structEqual(tcRef& a, tcRef& b, bool expand, tcPairsSeen* seen) {
  if (a.kind != b.kind) return false;
  const CORBA::ULong kind = a.kind;
  if (tcHasBound(kind)) return a.bound == b.bound;
  if (!tcIsComplex(kind)) return true;
  tcCursor& ca = a.cur;
  tcCursor& cb = b.cur;

  if (kind == CORBA::tk_sequence || kind == CORBA::tk_array) {
    if (!equalRefs(tcRef::fromWire(ca), tcRef::fromWire(cb), expand, true, seen)) return false;
    return ca.getULong() == cb.getULong();
  }

  const char* idA = ca.getString();
  const char* idB = cb.getString();
  if (!sameString(idA, idB)) {
    if (kind == CORBA::tk_objref || kind == CORBA::tk_except) return false;
    if (*idA && *idB) return false;
  }
  const char* nameA = ca.getString();
  const char* nameB = cb.getString();
  if (!sameString(nameA, nameB) && *nameA && *nameB) return false;
  if (kind == CORBA::tk_objref) return true;

  CORBA::ULong discKind = 0;
  CORBA::Long defA = -1;
  if (kind == CORBA::tk_union || kind == CORBA::tk_alias) {
    ca.align(4);
    const tcCursor discA = ca;
    if (!equalRefs(tcRef::fromWire(ca), tcRef::fromWire(cb), expand, true, seen)) return false;
    if (kind == CORBA::tk_alias) return true;
    discKind = tcExpandedKind(discA);
    if (tcLabelWidth(discKind) == 0) badTypeCode();
    defA = tcGetDefaultIndex(ca);
    const CORBA::Long defB = tcGetDefaultIndex(cb);
    if (defA != defB && (defA >= 0 || defB >= 0)) return false;
  }

  const CORBA::ULong n = tcGetCount(ca, 4);
  if (tcGetCount(cb, 4) != n) return false;
  for (CORBA::ULong i = 0; i < n; ++i) {
    switch (kind) {
      case CORBA::tk_union: {
        const CORBA::ULongLong la = ca.getLabel(discKind);
        const CORBA::ULongLong lb = cb.getLabel(discKind);
        if (la != lb && static_cast<CORBA::Long>(i) != defA) return false;
      }
        [[fallthrough]];
      case CORBA::tk_struct:
      case CORBA::tk_except: {
        const char* ma = ca.getString();
        const char* mb = cb.getString();
        if (!sameString(ma, mb) && *ma && *mb) return false;
        if (!equalRefs(tcRef::fromWire(ca), tcRef::fromWire(cb), expand, true, seen)) return false;
        break;
      }
      case CORBA::tk_enum:
        if (!sameString(ca.getString(), cb.getString())) return false;
        break;
      default:
        badTypeCode();
    }
  }
  return true;
}

bool equalRefs(tcRef a, tcRef b, bool expand, bool stripTop, tcPairsSeen* seen) {
  if (expand && stripTop) {
    a = a.expanded();
    b = b.expanded();
  }
  if (!tcIsComplex(a.kind) || a.kind != b.kind) return structEqual(a, b, expand, seen);
  if (seen && !seen->emplace(a.at, b.at).second) return true;
  typedNestingGuard level;
  return structEqual(a, b, expand, seen);
}

bool equalTypeCodes(const CORBA::TypeCode& a, const CORBA::TypeCode& b, bool expand, bool stripTop) {
  tcPairsSeen seen;
  const bool recursive = tcAccess::recursion(a) || tcAccess::recursion(b);
  return equalRefs(tcRef::of(a), tcRef::of(b), expand, stripTop, recursive ? &seen : nullptr);
}

// A TypeCode of this kind and encapsulation: a sequence of the element's
// alias expansion when that differs from the element, else a copy.
CORBA::TypeCode_ptr aliasExpand(const tcRef& r) {
  const tcRef e = r.expanded();
  if (e.kind == CORBA::tk_sequence) {
    tcCursor c = e.cur;
    const tcRef element = tcRef::fromWire(c);
    // An element reached through an indirection is the sequence's own
    // enclosing type: expanding it would go round the loop.
    if (!element.viaIndirection && (element.kind == CORBA::tk_alias || element.kind == CORBA::tk_sequence)) {
      typedNestingGuard level;
      const CORBA::ULong bound = c.getULong();
      CORBA::TypeCode_var inner = aliasExpand(element);
      return new CORBA::TypeCode(CORBA::tk_sequence, bound, *inner);
    }
  }
  return e.toTypeCode();
}

CORBA::TypeCode_ptr completeExpand(const tcRef& in);

// A struct, exception or union rebuilt with the complete expansion of each
// member type; everything else as it was.
CORBA::TypeCode_ptr rebuildMembers(const tcRef& r) {
  tcCursor c = r.cur;
  // Sized for the original up front: a stream grows in small steps.
  MemBufferedStream params(r.encLen + 64);
  tcBeginParams(params);
  tcPutString(c.getString(), params);
  tcPutString(c.getString(), params);
  CORBA::ULong discKind = 0;
  if (r.kind == CORBA::tk_union) {
    // The discriminator is kept as it was, aliases included.
    c.align(4);
    discKind = tcExpandedKind(c);
    CORBA::TypeCode_var disc = tcFromWire(c);
    *disc >>= params;
    tcGetDefaultIndex(c) >>= params;
  }
  const CORBA::ULong n = tcGetCount(c, 4);
  n >>= params;
  for (CORBA::ULong i = 0; i < n; ++i) {
    if (r.kind == CORBA::tk_union) {
      tcPutLabel(tcLabelWidth(discKind), c.getLabel(discKind), params);
    }
    tcPutString(c.getString(), params);
    CORBA::TypeCode_var member = completeExpand(tcRef::fromWire(c));
    *member >>= params;
  }
  auto tc = std::make_unique<CORBA::TypeCode>(CORBA::tk_null);
  // Recursive TypeCodes are expanded by the rewriter: nothing here recurses.
  tcAccess::assign(*tc, r.kind, 0, static_cast<const CORBA::Octet*>(params.startofstream()),
                   params.alreadyWritten(), false);
  return tc.release();
}

CORBA::TypeCode_ptr completeExpand(const tcRef& in) {
  const tcRef r = in.expanded();
  switch (r.kind) {
    case CORBA::tk_struct:
    case CORBA::tk_except:
    case CORBA::tk_union: {
      typedNestingGuard level;
      return rebuildMembers(r);
    }
    case CORBA::tk_sequence:
    case CORBA::tk_array: {
      typedNestingGuard level;
      tcCursor c = r.cur;
      CORBA::TypeCode_var element = completeExpand(tcRef::fromWire(c));
      return new CORBA::TypeCode(static_cast<CORBA::TCKind>(r.kind), c.getULong(), *element);
    }
    default:
      return r.toTypeCode();
  }
}

}  // namespace

}  // namespace korvo

namespace CORBA {

Boolean TypeCode::equal(TypeCode_ptr tc) const { return NP_expandEqual(tc, 0); }

Boolean TypeCode::NP_expandEqual(TypeCode_ptr tc, Boolean expand) const {
  if (NP_is_nil() || is_nil(tc)) return NP_is_nil() && is_nil(tc);
  return korvo::equalTypeCodes(*this, *tc, expand != 0, true);
}

Boolean TypeCode::PR_equal(TypeCode_ptr tc, Boolean expand) const {
  if (NP_is_nil() || is_nil(tc)) return NP_is_nil() && is_nil(tc);
  return korvo::equalTypeCodes(*this, *tc, expand != 0, false);
}

TypeCode_ptr TypeCode::NP_aliasExpand() const {
  if (NP_is_nil()) throw BAD_OPERATION(0, COMPLETED_NO);
  return korvo::aliasExpand(korvo::tcRef::of(*this));
}

TypeCode_ptr TypeCode::NP_completeExpand() const {
  if (NP_is_nil()) throw BAD_OPERATION(0, COMPLETED_NO);
  // A recursive TypeCode is written afresh in one walk that keeps its loops.
  if (korvo::tcAccess::recursion(*this)) return korvo::tcRewrite(korvo::tcRef::of(*this), true);
  return korvo::completeExpand(korvo::tcRef::of(*this));
}

}  // namespace CORBA
