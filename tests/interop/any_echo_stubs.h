// The classes of the IDL interface the typed-value tests talk through,
//
//   interface AnyEcho {
//     any echoAny(in any a);
//     long echoAfterLong(in long l, in any a, out any r);
//     void push(in any data);
//     any pull();
//   };
//
// written by hand to the pattern of generated code (proxy, skeleton, nil
// object, proxy factory, helper). echoAfterLong returns l and r = a, so the
// Any travels 4 octets later in the message than with echoAny, in both
// directions. push and pull carry the operation names of the event-channel
// interfaces, which the protocol analyser decodes by name. References are
// counted by the runtime; the classes hold no lock.
#ifndef KORVO_TESTS_INTEROP_ANY_ECHO_STUBS_H
#define KORVO_TESTS_INTEROP_ANY_ECHO_STUBS_H

#include <cstddef>

#include "korvoORB/any.h"
#include "korvoORB/basetypes.h"
#include "korvoORB/corba_object.h"
#include "korvoORB/iop.h"
#include "korvoORB/object.h"
#include "korvoORB/object_key.h"
#include "korvoORB/objref_var.h"
#include "korvoORB/proxy_factory.h"
#include "korvoORB/rope.h"

class GIOP_S;

#define AnyEcho_IntfRepoID "IDL:AnyEcho:1.0"

class AnyEcho;
typedef AnyEcho* AnyEcho_ptr;
class AnyEcho_Helper;
typedef _CORBA_ObjRef_Var<AnyEcho, AnyEcho_Helper> AnyEcho_var;

class AnyEcho : public virtual korvoObject, public virtual CORBA::Object {
 public:
  // Results are new Anys owned by the caller.
  virtual CORBA::Any* echoAny(const CORBA::Any& a) = 0;
  virtual CORBA::Long echoAfterLong(CORBA::Long l, const CORBA::Any& a, CORBA::Any*& r) = 0;
  virtual void push(const CORBA::Any& data) = 0;
  virtual CORBA::Any* pull() = 0;

  static AnyEcho_ptr _duplicate(AnyEcho_ptr obj);
  static AnyEcho_ptr _narrow(CORBA::Object_ptr obj);
  static AnyEcho_ptr _nil();
  static CORBA::Boolean _0KV_is_a(const char* id);

  void* _widenFromTheMostDerivedIntf(const char* repoId, CORBA::Boolean is_cxx_type_id = 0) override;

 protected:
  AnyEcho();
  ~AnyEcho() override;
};

class _proxy_AnyEcho : public AnyEcho {
 public:
  _proxy_AnyEcho(Rope* r, CORBA::Octet* key, CORBA::ULong keysize, IOP::TaggedProfileList* profiles,
                 CORBA::Boolean release);
  ~_proxy_AnyEcho() override;

  CORBA::Any* echoAny(const CORBA::Any& a) override;
  CORBA::Long echoAfterLong(CORBA::Long l, const CORBA::Any& a, CORBA::Any*& r) override;
  void push(const CORBA::Any& data) override;
  CORBA::Any* pull() override;
};

class _sk_AnyEcho : public AnyEcho {
 public:
  _sk_AnyEcho() = default;
  ~_sk_AnyEcho() override = default;
  AnyEcho_ptr _this() { return AnyEcho::_duplicate(this); }
  // The four operations; any other name is left to the built-in ones.
  CORBA::Boolean dispatch(GIOP_S& s, const char* op, CORBA::Boolean response_expected) override;
};

class _nil_AnyEcho : public AnyEcho {
 public:
  _nil_AnyEcho();
  // CORBA::BAD_OPERATION(0, COMPLETED_NO).
  CORBA::Any* echoAny(const CORBA::Any& a) override;
  CORBA::Long echoAfterLong(CORBA::Long l, const CORBA::Any& a, CORBA::Any*& r) override;
  void push(const CORBA::Any& data) override;
  CORBA::Any* pull() override;
};

class AnyEcho_proxyObjectFactory : public proxyObjectFactory {
 public:
  const char* irRepoId() const override;
  CORBA::Object* newProxyObject(Rope* r, CORBA::Octet* key, CORBA::ULong keysize, IOP::TaggedProfileList* profiles,
                                CORBA::Boolean release) override;
  CORBA::Boolean is_a(const char* id) const override;
};

class AnyEcho_Helper {
 public:
  static AnyEcho_ptr _nil() { return AnyEcho::_nil(); }
  static CORBA::Boolean is_nil(AnyEcho_ptr p) { return CORBA::is_nil(p); }
  static void release(AnyEcho_ptr p) {
    if (!CORBA::is_nil(p)) p->NP_release();
  }
  static AnyEcho_ptr duplicate(AnyEcho_ptr p) { return AnyEcho::_duplicate(p); }
};

#endif  // KORVO_TESTS_INTEROP_ANY_ECHO_STUBS_H
