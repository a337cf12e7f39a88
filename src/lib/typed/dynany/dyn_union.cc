// CORBA::DynUnion: a union as two components, the discriminator (0) and the
// selected member (1); selecting a member sets the discriminator to match.
#include <cstring>

#include "korvoORB/dynany.h"
#include "typed/dynany/dyn_any_engine.h"
#include "typed/dynany/dyn_any_lock.h"
#include "typed/dynany/dyn_union_discriminator.h"
#include "typed/dynany/dyn_union_labels.h"

namespace CORBA {

namespace {

// The handle is a DynAny, which is unrelated to dynAnyUnionDisc by inheritance, so only a
// dynamic_cast can cross from one base of the object to the other.
dynAnyUnionDisc* discOf(dynAnyP* u) { return dynamic_cast<dynAnyUnionDisc*>(u->child(0)); }

}  // namespace

Boolean DynUnion::set_as_default() {
  dynAnyTreeLock tree;
  const dynAnyUnionDisc* d = discOf(NP_pd());
  const Long def = NP_pd()->unionLabels()->defaultIndex();
  // A member index of -1 is also the state before anything was selected, so noMember() is what
  // tells a deliberate choice of no member from that.
  if (def < 0 && d->memberIndex() < 0) return d->noMember();
  return d->memberIndex() >= 0 && d->memberIndex() == def;
}

void DynUnion::set_as_default(Boolean b) {
  if (!b) return;
  dynAnyTreeLock tree;
  dynAnyUnionDisc* d = discOf(NP_pd());
  const dynUnionLabels* labels = NP_pd()->unionLabels();
  const Long def = labels->defaultIndex();
  if (def < 0) {
    // Without a default member, a union whose labels use up every value, such as a boolean one
    // with both labels, has nothing to select and is left as it is.
    if (!labels->hasFreeValue()) return;
    // When the wanted state already holds, the discriminator keeps its value instead of being
    // reset to the first free one.
    if (!d->noMember()) d->setMember(-1, true);
  } else if (d->memberIndex() != def) {
    d->setMember(def, true);
  }
}

DynAny_ptr DynUnion::discriminator() {
  dynAnyTreeLock tree;
  // Asking for the discriminator also makes it the union's current component, as member() does for
  // component 1.
  NP_pd()->seekComponent(0);
  return DynAny::_duplicate(NP_pd()->child(0));
}

TCKind DynUnion::discriminator_kind() {
  dynAnyTreeLock tree;
  return NP_pd()->unionLabels()->discriminatorKind();
}

DynAny_ptr DynUnion::member() {
  dynAnyTreeLock tree;
  if (NP_pd()->child(1)->NP_is_nil()) return DynAny::_nil();
  NP_pd()->seekComponent(1);
  return DynAny::_duplicate(NP_pd()->child(1));
}

char* DynUnion::member_name() {
  dynAnyTreeLock tree;
  const Long i = discOf(NP_pd())->memberIndex();
  if (i < 0) return nullptr;
  return string_dup(NP_pd()->unionLabels()->memberName(static_cast<ULong>(i)));
}

void DynUnion::member_name(const char* name) {
  if (!name) return;
  // The label table does not change after construction, so the name search runs before the tree
  // lock is taken.
  const dynUnionLabels* labels = NP_pd()->unionLabels();
  ULong i = 0;
  while (i < labels->memberCount() && std::strcmp(labels->memberName(i), name) != 0) ++i;
  if (i == labels->memberCount()) throw BAD_PARAM(0, COMPLETED_NO);
  dynAnyTreeLock tree;
  // The flag makes setMember() write a matching discriminator value too, so both components agree
  // afterwards.
  discOf(NP_pd())->setMember(static_cast<Long>(i), true);
}

TCKind DynUnion::member_kind() {
  dynAnyTreeLock tree;
  DynAny_ptr m = NP_pd()->child(1);
  if (m->NP_is_nil()) return tk_null;
  return m->NP_pd()->kind();
}

DynUnion_ptr DynUnion::_duplicate(DynUnion_ptr p) {
  if (!p || p->NP_is_nil()) return _nil();
  DynAny::_duplicate(p);
  return p;
}

DynUnion_ptr DynUnion::_narrow(DynAny_ptr p) {
  if (!p || p->NP_is_nil() || p->NP_nodetype() != dt_union) return _nil();
  return _duplicate(static_cast<DynUnion_ptr>(p));
}

}  // namespace CORBA
