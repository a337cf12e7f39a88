// CORBA::DynStruct: the members of a struct or an exception, by name and value.
#include <cstring>
#include <memory>

#include "korvoORB/dynany.h"
#include "typed/dynany/dyn_any_engine.h"
#include "typed/dynany/dyn_any_lock.h"

namespace CORBA {

char* DynStruct::current_member_name() {
  dynAnyTreeLock tree;
  dynAnyP* n = NP_pd();
  if (n->cur() < 0) return nullptr;
  const char* name = n->memberName(static_cast<ULong>(n->cur()));
  // The caller gets its own copy of the name and must free it with string_free.
  return name ? string_dup(name) : nullptr;
}

TCKind DynStruct::current_member_kind() {
  dynAnyTreeLock tree;
  dynAnyP* n = NP_pd();
  if (n->cur() < 0) return tk_null;
  return n->componentTypeCode(static_cast<ULong>(n->cur()))->kind();
}

NameValuePairSeq* DynStruct::get_members() {
  dynAnyTreeLock tree;
  dynAnyP* n = NP_pd();
  // The walk starts from the first member whatever the current position was, and that earlier
  // position is not put back afterwards.
  n->rewindComponent();
  std::unique_ptr<NameValuePairSeq> seq(new NameValuePairSeq(n->total()));
  seq->length(n->total());
  for (ULong i = 0; i < n->total(); ++i) {
    n->componentToAny((*seq)[i].value);
    (*seq)[i].id = n->memberName(i);
    n->nextComponent();
  }
  return seq.release();
}

void DynStruct::set_members(const NameValuePairSeq& value) {
  dynAnyTreeLock tree;
  dynAnyP* n = NP_pd();
  // Refusing a longer list first keeps the index passed to memberName() below the member count.
  if (value.length() > n->total()) throw InvalidSeq();
  n->rewindComponent();
  for (ULong i = 0; i < value.length(); ++i) {
    const char* id = value[i].id;
    // Names are compared position by position, so the right members in another order are refused.
    // A null id counts as an empty name, because strcmp must not be given null.
    if (std::strcmp(id ? id : "", n->memberName(i)) != 0) throw InvalidSeq();
    try {
      n->componentFromAny(value[i].value);
    } catch (const Exception&) {
      throw InvalidSeq();
    }
    n->nextComponent();
  }
}

DynStruct_ptr DynStruct::_duplicate(DynStruct_ptr p) {
  if (!p || p->NP_is_nil()) return _nil();
  DynAny::_duplicate(p);
  return p;
}

// The node type is tested before the static_cast, which checks nothing itself. A match returns a
// new reference that the caller must release; anything else gives nil.
DynStruct_ptr DynStruct::_narrow(DynAny_ptr p) {
  if (!p || p->NP_is_nil() || p->NP_nodetype() != dt_struct) return _nil();
  return _duplicate(static_cast<DynStruct_ptr>(p));
}

}  // namespace CORBA
