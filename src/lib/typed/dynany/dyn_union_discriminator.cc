/*
 * Keeps a union's selected member in step with its discriminator. A value written through a handle
 * is mapped to a member index by the union's label table, stored in the discriminator's node, and
 * followed by setMember(), which replaces the member component when the choice changes. A
 * selection that starts from the union calls setMember() directly and has it write a matching
 * discriminator value as well. Once the union pointer is null, writes are plain stores that select
 * nothing.
 */
#include "typed/dynany/dyn_union_discriminator.h"

#include <cstring>

#include "typed/dynany/dyn_any_engine.h"
#include "typed/dynany/dyn_any_lock.h"
#include "typed/dynany/dyn_union_labels.h"

void dynAnyUnionDisc::setMember(CORBA::Long i, bool setDiscriminator) {
  dynAnyP* u = pd_union;
  if (!u) return;
  const dynUnionLabels* labels = u->unionLabels();
  // The new discriminator value first: when no value selects the default,
  // nothing changes.
  std::int64_t v = 0;
  if (setDiscriminator) {
    // The default member has no label to use, so it takes a free value: with a boolean
    // discriminator and label 0 taken by another member, it gets 1.
    v = (i >= 0 && i != labels->defaultIndex()) ? labels->label(static_cast<CORBA::ULong>(i))
                                                : labels->defaultDiscriminator();
  }
  if (i < 0) {
    // The flag starts out false, so the first choice of no member still makes component 1 nil;
    // repeating that choice does nothing here.
    if (!pd_no_member) {
      pd_no_member = true;
      u->makeComponentDynAny(1, true, CORBA::TypeCode::_nil());
    }
  } else {
    pd_no_member = false;
    // Selecting the current member again keeps its handle and the value in it; a fresh one is made
    // only for another member or a nil component.
    if (i != pd_member_index || u->child(1)->NP_is_nil()) {
      CORBA::TypeCode_var mt = u->tcode()->member_type(static_cast<CORBA::ULong>(i));
      u->makeComponentDynAny(1, true, mt);
    }
  }
  pd_member_index = i;
  if (setDiscriminator) {
    dynAnyP* d = discNode();
    // Eight aligned bytes are enough for the widest discriminator kinds, the 64-bit integers.
    alignas(8) unsigned char storage[8];
    d->seekComponent(0);
    d->insertBasic(labels->discriminatorKind(), labels->asBasic(v, storage));
  }
}

void dynAnyUnionDisc::insertSelecting(CORBA::TCKind kind, const void* value) {
  dynAnyTreeLock tree;
  dynAnyP* d = discNode();
  if (!pd_union) {
    // The union is gone: the handle holds a plain value.
    d->insertBasic(kind, value);
    return;
  }
  // The index is worked out before the store, so a value of the wrong kind throws InvalidValue
  // while the discriminator and member are still unchanged.
  const CORBA::Long i = pd_union->unionLabels()->memberIndexFor(pd_union->unionLabels()->valueOf(kind, value));
  if (d->cur() < 0) throw CORBA::DynAny::InvalidValue();
  d->insertBasic(kind, value);
  // The flag is false because several values can select the default member, and the one just
  // stored must not be replaced by the first free one.
  setMember(i, false);
}

void dynAnyUnionDisc::fromAnySelecting(const CORBA::Any& value) {
  dynAnyP* d = discNode();
  if (!pd_union) {
    d->fromAny(value);
    return;
  }
  CORBA::TypeCode_var t = value.type();
  if (!t->NP_expandEqual(d->tcode(), 1)) throw CORBA::DynAny::Invalid();
  CORBA::Long i;
  try {
    i = pd_union->unionLabels()->memberIndexFor(pd_union->unionLabels()->valueOf(value, d->tcode()));
  } catch (const CORBA::DynAny::InvalidValue&) {
    // Callers of this path see Invalid both for a wrong type and for a value that cannot be read.
    throw CORBA::DynAny::Invalid();
  }
  d->fromAny(value);
  setMember(i, false);
}

// The value travels as a void pointer, so in each of these calls the kind must match the C++ type
// it points to.
void dynAnyUD1::insert_boolean(CORBA::Boolean value) { insertSelecting(CORBA::tk_boolean, &value); }
void dynAnyUD1::insert_octet(CORBA::Octet value) { insertSelecting(CORBA::tk_octet, &value); }
void dynAnyUD1::insert_char(CORBA::Char value) { insertSelecting(CORBA::tk_char, &value); }
void dynAnyUD1::insert_short(CORBA::Short value) { insertSelecting(CORBA::tk_short, &value); }
void dynAnyUD1::insert_ushort(CORBA::UShort value) { insertSelecting(CORBA::tk_ushort, &value); }
void dynAnyUD1::insert_long(CORBA::Long value) { insertSelecting(CORBA::tk_long, &value); }
void dynAnyUD1::insert_ulong(CORBA::ULong value) { insertSelecting(CORBA::tk_ulong, &value); }
void dynAnyUD1::insert_longlong(CORBA::LongLong value) { insertSelecting(CORBA::tk_longlong, &value); }
void dynAnyUD1::insert_ulonglong(CORBA::ULongLong value) { insertSelecting(CORBA::tk_ulonglong, &value); }
void dynAnyUD1::insert_wchar(CORBA::WChar value) { insertSelecting(CORBA::tk_wchar, &value); }
void dynAnyUD1::NP_real_from_any(const CORBA::Any& value) { fromAnySelecting(value); }

char* dynAnyUD2::value_as_string() { return CORBA::DynEnum::value_as_string(); }

void dynAnyUD2::value_as_string(const char* value) {
  if (!value) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
  CORBA::TypeCode_ptr tc = NP_pd()->tcode();
  const CORBA::ULong n = tc->member_count();
  CORBA::ULong i = 0;
  while (i < n && std::strcmp(tc->member_name(i), value) != 0) ++i;
  if (i == n) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
  // The position of the name is the enum's value, so the third name stores 2. Going through
  // value_as_ulong() also selects the member.
  value_as_ulong(i);
}

CORBA::ULong dynAnyUD2::value_as_ulong() { return CORBA::DynEnum::value_as_ulong(); }

void dynAnyUD2::value_as_ulong(CORBA::ULong value) {
  // insertSelecting() takes the tree lock again while it is held here, so one thread must be able
  // to take it twice.
  dynAnyTreeLock tree;
  if (!unionNode()) {
    CORBA::DynEnum::value_as_ulong(value);
    return;
  }
  insertSelecting(CORBA::tk_enum, &value);
}

void dynAnyUD2::NP_real_from_any(const CORBA::Any& value) { fromAnySelecting(value); }
