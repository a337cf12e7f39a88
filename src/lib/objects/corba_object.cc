/*
 * Reference handling for CORBA::Object: counting, writing and reading IORs, and the owning
 * holders. A reference points at an Object whose pd_obj is the object core, and the count is kept
 * through korvo::objectDuplicate and korvo::objectRelease. Nil is one shared static Object, not a
 * null pointer. Writing takes the repository id and profile list from the core, and reading hands
 * the decoded id and list to korvo::createObjRef. Object_var and Object_member own the reference
 * they hold and give it up through release() before they take another.
 */
#include "korvoORB/corba_object.h"

#include <cstring>
#include <memory>

#include "korvoORB/create_obj_ref.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/ior.h"
#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/net_buffered_stream.h"
#include "korvoORB/object.h"
#include "korvoORB/object_table.h"

namespace CORBA {

const char* const Object::repositoryID = "IDL:omg.org/CORBA/Object:1.0";

// Constant-initialised (constexpr constructor), so it is usable from other
// libraries' static initialisers whatever the order.
Object Object::CORBA_Object_nil;

Object::~Object() = default;

Object_ptr Object::_nil() { return &CORBA_Object_nil; }

// Returns the same pointer: the new reference shares the Object, and only the count of its core
// grows. Nil comes back uncounted.
Object_ptr Object::_duplicate(Object_ptr obj) {
  if (!CORBA::is_nil(obj)) korvo::objectDuplicate(obj->pd_obj);
  return obj;
}

// An Object with no core has nothing counted, so nothing is released for it.
void Object::NP_release() {
  if (pd_obj) korvo::objectRelease(pd_obj);
}

// Whether a null pointer passes for nil is a setting of the process; a pointer to an Object is
// asked itself.
CORBA::Boolean is_nil(Object_ptr obj) {
  if (!obj) return _CORBA_use_nil_ptr_as_nil_objref();
  return obj->NP_is_nil();
}

void release(Object_ptr obj) {
  if (!CORBA::is_nil(obj)) obj->NP_release();
}

namespace {

// The object core behind a reference, null for nil and for a null pointer
// (which is not reported: marshalling it is as good as marshalling nil). A
// local-interface object has no reference to write: CORBA::MARSHAL(0,
// COMPLETED_NO).
korvoObject* coreOf(Object_ptr obj) {
  korvoObject* core = obj ? obj->PR_getobj() : nullptr;
  if (core && core->is_localInterface()) throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO);
  return core;
}

// Both streams share this code. A null id with a null profile list stands for nil.
template <class S>
void marshalOn(Object_ptr obj, S& s) {
  if (korvoObject* core = coreOf(obj))
    korvo::marshalIor(core->NP_IRRepositoryId(), core->iopProfiles(), s);
  else
    korvo::marshalIor(nullptr, nullptr, s);
}

template <class S>
Object_ptr unmarshalOn(const char* repoId, S& s) {
  char* rawId = nullptr;
  IOP::TaggedProfileList* rawList = nullptr;
  korvo::unmarshalIor(s, CORBA::COMPLETED_MAYBE, rawId, rawList);
  // Both blocks are owned from here on, so the nil return and an exception free them.
  std::unique_ptr<char[]> id(rawId);
  std::unique_ptr<IOP::TaggedProfileList> list(rawList);
  if (korvo::isNilIor(id.get(), list.get())) return Object::_nil();
  // Released: createObjRef owns the list whatever happens.
  korvoObject* core = korvo::createObjRef(id.get(), repoId, list.release(), 1);
  // The result is a void pointer, so this cast holds only because a null id asks for the
  // CORBA::Object part, as AnonymousObject answers it.
  auto* obj = static_cast<Object_ptr>(core->_widenFromTheMostDerivedIntf(nullptr));
  if (!obj) {
    // An object core without a CORBA::Object part cannot be handed out.
    korvo::objectRelease(core);
    throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO);
  }
  return obj;
}

}  // namespace

void MarshalObjRef(Object_ptr obj, const char*, std::size_t, NetBufferedStream& s) { marshalOn(obj, s); }

void MarshalObjRef(Object_ptr obj, const char*, std::size_t, MemBufferedStream& s) { marshalOn(obj, s); }

// Measures the same id and profile list that marshalOn writes, so size and output agree. The id
// and length passed by the caller are not used.
std::size_t AlignedObjRef(Object_ptr obj, const char*, std::size_t, std::size_t initialoffset) {
  const CORBA::ULong offset = static_cast<CORBA::ULong>(initialoffset);
  if (korvoObject* core = coreOf(obj)) return korvo::alignedSizeIor(core->NP_IRRepositoryId(), core->iopProfiles(), offset);
  return korvo::alignedSizeIor(nullptr, nullptr, offset);
}

Object_ptr UnMarshalObjRef(const char* repoId, NetBufferedStream& s) { return unmarshalOn(repoId, s); }

Object_ptr UnMarshalObjRef(const char* repoId, MemBufferedStream& s) { return unmarshalOn(repoId, s); }

std::size_t Object::NP_alignedSize(Object_ptr obj, std::size_t initialoffset) {
  if (korvoObject* core = coreOf(obj))
    return AlignedObjRef(obj, core->NP_IRRepositoryId(), core->NP_IRRepositoryIdSize(), initialoffset);
  return AlignedObjRef(obj, nullptr, 0, initialoffset);
}

void Object::marshalObjRef(Object_ptr obj, NetBufferedStream& s) { marshalOn(obj, s); }

void Object::marshalObjRef(Object_ptr obj, MemBufferedStream& s) { marshalOn(obj, s); }

// With no target id createObjRef checks no type, and an id without a proxy factory yields an
// AnonymousObject.
Object_ptr Object::unmarshalObjRef(NetBufferedStream& s) { return UnMarshalObjRef(nullptr, s); }

Object_ptr Object::unmarshalObjRef(MemBufferedStream& s) { return UnMarshalObjRef(nullptr, s); }

namespace {

// The nil Object for a nil source, else a new reference on it.
Object_ptr duplicateOrNil(Object_ptr p) {
  if (CORBA::is_nil(p)) return Object::_nil();
  return Object::_duplicate(p);
}

}  // namespace

Object_var::Object_var(const Object_var& v) : pd_obj(duplicateOrNil(v.pd_obj)) {}

Object_var::Object_var(const Object_member& m) : pd_obj(duplicateOrNil(m._ptr())) {}

// Takes over the caller's reference without counting it again; a caller that wants to keep its own
// must duplicate first.
Object_var& Object_var::operator=(Object_ptr p) {
  release(pd_obj);
  pd_obj = p;
  return *this;
}

Object_var& Object_var::operator=(const Object_var& v) {
  // Duplicated before the release: on self-assignment with a count of 1, releasing first would
  // destroy the object about to be copied.
  Object_ptr p = duplicateOrNil(v.pd_obj);
  release(pd_obj);
  pd_obj = p;
  return *this;
}

Object_var& Object_var::operator=(const Object_member& m) {
  Object_ptr p = duplicateOrNil(m._ptr());
  release(pd_obj);
  pd_obj = p;
  return *this;
}

// The callee overwrites pd_obj through the returned reference, so the old object is released first
// or its count would never drop.
Object_ptr& Object_var::out() {
  release(pd_obj);
  pd_obj = Object::_nil();
  return pd_obj;
}

// The reference passes to the caller; holding nil afterwards keeps it from being released a second
// time here.
Object_ptr Object_var::_retn() {
  Object_ptr p = pd_obj;
  pd_obj = Object::_nil();
  return p;
}

Object_member::Object_member(const Object_member& m) : pd_obj(duplicateOrNil(m.pd_obj)) {}

Object_member& Object_member::operator=(Object_ptr p) {
  release(pd_obj);
  pd_obj = p;
  return *this;
}

Object_member& Object_member::operator=(const Object_member& m) {
  Object_ptr p = duplicateOrNil(m.pd_obj);
  release(pd_obj);
  pd_obj = p;
  return *this;
}

// The var keeps its own reference and the member gets a new one.
Object_member& Object_member::operator=(const Object_var& v) {
  Object_ptr p = duplicateOrNil(v.in());
  release(pd_obj);
  pd_obj = p;
  return *this;
}

}  // namespace CORBA
