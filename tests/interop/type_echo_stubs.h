// The classes of the IDL interface the TypeCode interoperability tests talk
// through,
//
//   interface TypeEcho {
//     TypeCode echoType(in TypeCode t);
//   };
//
// written by hand to the pattern of generated code (proxy, skeleton, nil
// object, proxy factory, helper). References are counted by the runtime;
// the classes hold no lock.
#ifndef KORVO_TESTS_INTEROP_TYPE_ECHO_STUBS_H
#define KORVO_TESTS_INTEROP_TYPE_ECHO_STUBS_H

#include "korvoORB/basetypes.h"
#include "korvoORB/corba_object.h"
#include "korvoORB/iop.h"
#include "korvoORB/object.h"
#include "korvoORB/objref_var.h"
#include "korvoORB/proxy_factory.h"
#include "korvoORB/rope.h"
#include "korvoORB/typecode.h"

class GIOP_S;

#define TypeEcho_IntfRepoID "IDL:TypeEcho:1.0"

class TypeEcho;
typedef TypeEcho* TypeEcho_ptr;
class TypeEcho_Helper;
typedef _CORBA_ObjRef_Var<TypeEcho, TypeEcho_Helper> TypeEcho_var;

class TypeEcho : public virtual korvoObject, public virtual CORBA::Object {
 public:
  // The result is a new TypeCode owned by the caller.
  virtual CORBA::TypeCode_ptr echoType(CORBA::TypeCode_ptr t) = 0;

  static TypeEcho_ptr _duplicate(TypeEcho_ptr obj);
  static TypeEcho_ptr _narrow(CORBA::Object_ptr obj);
  static TypeEcho_ptr _nil();
  static CORBA::Boolean _0KV_is_a(const char* id);

  void* _widenFromTheMostDerivedIntf(const char* repoId, CORBA::Boolean is_cxx_type_id = 0) override;

 protected:
  TypeEcho();
  ~TypeEcho() override;
};

class _proxy_TypeEcho : public TypeEcho {
 public:
  _proxy_TypeEcho(Rope* r, CORBA::Octet* key, CORBA::ULong keysize, IOP::TaggedProfileList* profiles,
                  CORBA::Boolean release);
  ~_proxy_TypeEcho() override;
  CORBA::TypeCode_ptr echoType(CORBA::TypeCode_ptr t) override;
};

class _sk_TypeEcho : public TypeEcho {
 public:
  _sk_TypeEcho() = default;
  ~_sk_TypeEcho() override = default;
  TypeEcho_ptr _this() { return TypeEcho::_duplicate(this); }
  // echoType; any other name is left to the built-in operations.
  CORBA::Boolean dispatch(GIOP_S& s, const char* op, CORBA::Boolean response_expected) override;
};

class _nil_TypeEcho : public TypeEcho {
 public:
  _nil_TypeEcho();
  // CORBA::BAD_OPERATION(0, COMPLETED_NO).
  CORBA::TypeCode_ptr echoType(CORBA::TypeCode_ptr t) override;
};

class TypeEcho_proxyObjectFactory : public proxyObjectFactory {
 public:
  const char* irRepoId() const override;
  CORBA::Object* newProxyObject(Rope* r, CORBA::Octet* key, CORBA::ULong keysize, IOP::TaggedProfileList* profiles,
                                CORBA::Boolean release) override;
  CORBA::Boolean is_a(const char* id) const override;
};

class TypeEcho_Helper {
 public:
  static TypeEcho_ptr _nil() { return TypeEcho::_nil(); }
  static CORBA::Boolean is_nil(TypeEcho_ptr p) { return CORBA::is_nil(p); }
  static void release(TypeEcho_ptr p) {
    if (!CORBA::is_nil(p)) p->NP_release();
  }
  static TypeEcho_ptr duplicate(TypeEcho_ptr p) { return TypeEcho::_duplicate(p); }
};

#endif  // KORVO_TESTS_INTEROP_TYPE_ECHO_STUBS_H
