// The classes of the IDL interface
//
//   interface Echo { string echoString(in string mesg); };
//
// written by hand to the pattern of generated code: the interface class
// Echo, the proxy _proxy_Echo, the server skeleton _sk_Echo, the nil object
// _nil_Echo, the proxy factory Echo_proxyObjectFactory (one static instance,
// registered before main), the helper Echo_Helper and the holders Echo_var
// and Echo_out. A server's implementation class derives from _sk_Echo and
// implements echoString; the server engine reaches it through dispatch.
//
// Each example program compiles its own copy of these sources. References
// are counted by the runtime (object_table.h); the classes hold no lock.
#ifndef KORVO_EXAMPLES_ECHO_STUBS_H
#define KORVO_EXAMPLES_ECHO_STUBS_H

#include <cstddef>

#include "korvoORB/basetypes.h"
#include "korvoORB/corba_object.h"
#include "korvoORB/iop.h"
#include "korvoORB/object.h"
#include "korvoORB/object_key.h"
#include "korvoORB/objref_var.h"
#include "korvoORB/proxy_factory.h"
#include "korvoORB/rope.h"

class GIOP_S;
class MemBufferedStream;
class NetBufferedStream;

#define Echo_IntfRepoID "IDL:Echo:1.0"

class Echo;
typedef Echo* Echo_ptr;
typedef Echo_ptr EchoRef;
class Echo_Helper;
typedef _CORBA_ObjRef_Var<Echo, Echo_Helper> Echo_var;
typedef _CORBA_ObjRef_OUT_arg<Echo, Echo_Helper> Echo_out;

class Echo : public virtual korvoObject, public virtual CORBA::Object {
 public:
  // The message echoed, as a new string the caller owns.
  virtual char* echoString(const char* mesg) = 0;

  // nil gives _nil(); otherwise one more reference on obj, which is returned.
  static Echo_ptr _duplicate(Echo_ptr obj);
  // The Echo interface of obj with a new reference, or _nil() (nil, or not
  // an Echo; a reference of unknown type is asked remotely).
  static Echo_ptr _narrow(CORBA::Object_ptr obj);
  static Echo_ptr _nil();
  static CORBA::Boolean _0KV_is_a(const char* id);

  static std::size_t NP_alignedSize(Echo_ptr obj, std::size_t initialoffset);
  static void marshalObjRef(Echo_ptr obj, NetBufferedStream& s);
  static void marshalObjRef(Echo_ptr obj, MemBufferedStream& s);
  // A reference read and narrowed to Echo, owned by the caller.
  static Echo_ptr unmarshalObjRef(NetBufferedStream& s);
  static Echo_ptr unmarshalObjRef(MemBufferedStream& s);

  // The CORBA::Object part for a null id, this Echo for "IDL:Echo:1.0",
  // null otherwise and for a language type id.
  void* _widenFromTheMostDerivedIntf(const char* repoId, CORBA::Boolean is_cxx_type_id = 0) override;

 protected:
  Echo();
  ~Echo() override;

 private:
  Echo(const Echo&) = delete;
  Echo& operator=(const Echo&) = delete;
};

class _proxy_Echo : public Echo {
 public:
  // The proxy constructor's arguments and ownership (korvoORB/object.h); the
  // new proxy is registered with one reference, the caller's.
  _proxy_Echo(Rope* r, CORBA::Octet* key, CORBA::ULong keysize, IOP::TaggedProfileList* profiles,
              CORBA::Boolean release);
  ~_proxy_Echo() override;

  // One remote "echoString" through the runtime's invocation loop.
  char* echoString(const char* mesg) override;
};

class _sk_Echo : public Echo {
 public:
  // A local object of the root manager with a fresh key.
  _sk_Echo();
  // The same, named by k instead (its profiles name k).
  explicit _sk_Echo(const korvoObjectKey& k);
  ~_sk_Echo() override;

  // One more reference on this object, for the caller. The object must have
  // been made ready (CORBA::INV_OBJREF(0, COMPLETED_NO) otherwise).
  Echo_ptr _this();
  korvoObjectKey _key();

  // "echoString": reads the argument, calls the implementation and writes its
  // result as the reply. Any other name is left to the built-in operations
  // (false). A request for echoString that expects no reply cannot be
  // answered as the operation requires: CORBA::BAD_OPERATION(0, COMPLETED_NO)
  // before anything runs.
  CORBA::Boolean dispatch(GIOP_S& s, const char* op, CORBA::Boolean response_expected) override;

 private:
  _sk_Echo(const _sk_Echo&) = delete;
  _sk_Echo& operator=(const _sk_Echo&) = delete;
};

class _nil_Echo : public Echo {
 public:
  _nil_Echo();
  ~_nil_Echo() override;
  // CORBA::BAD_OPERATION(0, COMPLETED_NO).
  char* echoString(const char* mesg) override;
};

class Echo_proxyObjectFactory : public proxyObjectFactory {
 public:
  Echo_proxyObjectFactory() = default;
  ~Echo_proxyObjectFactory() override;

  const char* irRepoId() const override;
  CORBA::Object* newProxyObject(Rope* r, CORBA::Octet* key, CORBA::ULong keysize, IOP::TaggedProfileList* profiles,
                                CORBA::Boolean release) override;
  CORBA::Boolean is_a(const char* id) const override;

  // The process-wide nil Echo, made on first use and never destroyed.
  static Echo_ptr _nil();

 private:
  static Echo_ptr __nil_Echo;
};

class Echo_Helper {
 public:
  static Echo_ptr _nil() { return Echo::_nil(); }
  // A null pointer counts as nil.
  static CORBA::Boolean is_nil(Echo_ptr p);
  static void release(Echo_ptr p);
  static Echo_ptr duplicate(Echo_ptr p) { return Echo::_duplicate(p); }
  static std::size_t NP_alignedSize(Echo_ptr obj, std::size_t initialoffset) {
    return Echo::NP_alignedSize(obj, initialoffset);
  }
  static void marshalObjRef(Echo_ptr obj, NetBufferedStream& s) { Echo::marshalObjRef(obj, s); }
  static void marshalObjRef(Echo_ptr obj, MemBufferedStream& s) { Echo::marshalObjRef(obj, s); }
  static Echo_ptr unmarshalObjRef(NetBufferedStream& s) { return Echo::unmarshalObjRef(s); }
  static Echo_ptr unmarshalObjRef(MemBufferedStream& s) { return Echo::unmarshalObjRef(s); }
};

#endif  // KORVO_EXAMPLES_ECHO_STUBS_H
