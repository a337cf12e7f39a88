// CORBA::Object: the application's face of every object reference, the base
// of every generated interface class. It holds one pointer to the object core
// (korvoObject) of the same object; a null pointer makes it a nil reference.
// The nil reference of this runtime is CORBA::Object::_nil(), the address of
// one static Object, not a null pointer; a null pointer is still accepted
// wherever a reference is tested or released.
//
// Object_var and Object_member own one reference each (variables and
// structure or sequence members). Object_Helper gives generic code (sequence
// templates, typed values) the reference operations as static functions.
// Reference counts are kept by the object tables under their lock; nothing
// here takes a lock of its own.
#ifndef KORVOORB_CORBA_OBJECT_H
#define KORVOORB_CORBA_OBJECT_H

#include <cstddef>

#include "korvoORB/basetypes.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/export.h"

class korvoObject;
class MemBufferedStream;
class NetBufferedStream;

namespace CORBA {

class Object;
typedef Object* Object_ptr;
typedef Object_ptr ObjectRef;
// The interface repository and implementation repository are not part of this
// runtime: their types exist only so that the pseudo-operations naming them
// have their mapped signatures.
class ImplementationDef;
typedef ImplementationDef* ImplementationDef_ptr;
class InterfaceDef;
typedef InterfaceDef* InterfaceDef_ptr;

class KORVOORB_EXPORT Object {
 public:
  constexpr Object() noexcept : pd_obj(nullptr) {}
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // "IDL:omg.org/CORBA/Object:1.0"
  static const char* const repositoryID;

  // The one static nil Object.
  static Object_ptr _nil();
  // One more reference on obj unless it is nil (a null pointer included);
  // returns obj.
  static Object_ptr _duplicate(Object_ptr obj);

  CORBA::Boolean NP_is_nil() const { return pd_obj == nullptr; }
  // Drops one reference unless nil.
  void NP_release();

  // Pseudo-operations. _is_a: false for a null id; on a nil reference true
  // exactly for the empty id; otherwise the object core's _real_is_a, which
  // may ask the remote object. _non_existent: true for nil, false for a
  // local object; a proxy asks its object with the invocation loop of stubs
  // (an OBJECT_NOT_EXIST answer is true). _is_equivalent: same key and the
  // same way to reach it. _hash: a value below maximum from the key octets
  // (0 for nil or a maximum of 0). The last two always raise
  // korvoORB::fatalException: they are not implemented.
  CORBA::Boolean _is_a(const char* repoId);
  CORBA::Boolean _non_existent();
  CORBA::Boolean _is_equivalent(Object_ptr other_object);
  CORBA::ULong _hash(CORBA::ULong maximum);
  [[noreturn]] ImplementationDef_ptr _get_implementation();
  [[noreturn]] InterfaceDef_ptr _get_interface();

  void PR_setobj(korvoObject* obj) { pd_obj = obj; }
  korvoObject* PR_getobj() const { return pd_obj; }

  // The offset reached after writing obj at initialoffset.
  static std::size_t NP_alignedSize(Object_ptr obj, std::size_t initialoffset);
  // Writes obj (nil and null as the nil reference).
  static void marshalObjRef(Object_ptr obj, NetBufferedStream& s);
  static void marshalObjRef(Object_ptr obj, MemBufferedStream& s);
  // Reads a reference of any interface: a new reference for the caller, or
  // _nil(). Errors as for CORBA::UnMarshalObjRef.
  static Object_ptr unmarshalObjRef(NetBufferedStream& s);
  static Object_ptr unmarshalObjRef(MemBufferedStream& s);

  static Object CORBA_Object_nil;

 private:
  korvoObject* pd_obj;
};

// True for a nil reference; a null pointer counts as nil and is reported
// through _CORBA_use_nil_ptr_as_nil_objref.
KORVOORB_EXPORT CORBA::Boolean is_nil(Object_ptr obj);
// Drops one reference unless obj is nil (a null pointer included).
KORVOORB_EXPORT void release(Object_ptr obj);

// Writes obj as a marshalled reference: its own repository id and profiles,
// or the nil reference (empty id, no profiles) when it is nil or null. The
// id arguments are not used; they are the stub's own type.
KORVOORB_EXPORT void MarshalObjRef(Object_ptr obj, const char* repoId, std::size_t repoIdSize, NetBufferedStream& s);
KORVOORB_EXPORT void MarshalObjRef(Object_ptr obj, const char* repoId, std::size_t repoIdSize, MemBufferedStream& s);
// The offset reached after writing obj at initialoffset.
KORVOORB_EXPORT std::size_t AlignedObjRef(Object_ptr obj, const char* repoId, std::size_t repoIdSize,
                                          std::size_t initialoffset);
// Reads a reference expected to be of type repoId (null: any type) and
// returns its CORBA::Object part with a new reference for the caller, or
// _nil(). A type id that does not fit in the rest of the message or does not
// end in NUL: CORBA::MARSHAL(0, COMPLETED_MAYBE); a failed allocation
// CORBA::NO_MEMORY(0, COMPLETED_MAYBE); profile lists as the IOR reader
// checks them; a reference of the wrong type CORBA::MARSHAL(0, COMPLETED_NO);
// profiles no transport can use as reference resolution reports them.
KORVOORB_EXPORT Object_ptr UnMarshalObjRef(const char* repoId, NetBufferedStream& s);
KORVOORB_EXPORT Object_ptr UnMarshalObjRef(const char* repoId, MemBufferedStream& s);

class Object_member;

class KORVOORB_EXPORT Object_var {
 public:
  Object_var() : pd_obj(Object::_nil()) {}
  // Takes the reference over.
  Object_var(Object_ptr p) : pd_obj(p) {}
  // A duplicate of the source's reference, the nil Object for a nil source.
  Object_var(const Object_var& v);
  Object_var(const Object_member& m);
  ~Object_var() { release(pd_obj); }

  // Releases the held reference and takes p over.
  Object_var& operator=(Object_ptr p);
  // Duplicates the source before it releases the held reference, so that
  // assigning a holder to itself keeps the reference alive.
  Object_var& operator=(const Object_var& v);
  Object_var& operator=(const Object_member& m);

  Object_ptr operator->() const { return pd_obj; }
  operator Object_ptr() const { return pd_obj; }
  Object_ptr in() const { return pd_obj; }
  Object_ptr& inout() { return pd_obj; }
  // Releases the held reference and hands out the slot for a new one.
  Object_ptr& out();
  // Gives the held reference away and holds the nil Object.
  Object_ptr _retn();

 private:
  Object_ptr pd_obj;
};

class KORVOORB_EXPORT Object_member {
 public:
  Object_member() : pd_obj(Object::_nil()) {}
  // Takes the reference over.
  Object_member(Object_ptr p) : pd_obj(p) {}
  Object_member(const Object_member& m);
  ~Object_member() { release(pd_obj); }

  // Releases the held reference and takes p over.
  Object_member& operator=(Object_ptr p);
  // Duplicate first, then release: self-assignment is safe.
  Object_member& operator=(const Object_member& m);
  Object_member& operator=(const Object_var& v);

  Object_ptr operator->() const { return pd_obj; }
  operator Object_ptr() const { return pd_obj; }
  Object_ptr _ptr() const { return pd_obj; }

  // Marshals the held reference.
  template <class S>
  void operator>>=(S& s) const {
    Object::marshalObjRef(pd_obj, s);
  }
  // Replaces the held reference by one read from s.
  template <class S>
  void operator<<=(S& s) {
    Object_ptr p = Object::unmarshalObjRef(s);
    release(pd_obj);
    pd_obj = p;
  }
  std::size_t NP_alignedSize(std::size_t initialoffset) const {
    return Object::NP_alignedSize(pd_obj, initialoffset);
  }

 private:
  Object_ptr pd_obj;
};

class KORVOORB_EXPORT Object_Helper {
 public:
  static Object_ptr _nil() { return Object::_nil(); }
  static CORBA::Boolean is_nil(Object_ptr obj) { return CORBA::is_nil(obj); }
  static void release(Object_ptr obj) { CORBA::release(obj); }
  static Object_ptr duplicate(Object_ptr obj) { return Object::_duplicate(obj); }
  static std::size_t NP_alignedSize(Object_ptr obj, std::size_t initialoffset) {
    return Object::NP_alignedSize(obj, initialoffset);
  }
  static void marshalObjRef(Object_ptr obj, NetBufferedStream& s) { Object::marshalObjRef(obj, s); }
  static void marshalObjRef(Object_ptr obj, MemBufferedStream& s) { Object::marshalObjRef(obj, s); }
  static Object_ptr unmarshalObjRef(NetBufferedStream& s) { return Object::unmarshalObjRef(s); }
  static Object_ptr unmarshalObjRef(MemBufferedStream& s) { return Object::unmarshalObjRef(s); }
};

}  // namespace CORBA

#endif  // KORVOORB_CORBA_OBJECT_H
