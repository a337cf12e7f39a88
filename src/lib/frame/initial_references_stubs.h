// The client classes of the bootstrap interface "omg.org/CORBA/InitialReferences:1.0"
// (operations "get" and "list"), to the pattern of generated code with the
// prefix CORBA_ in place of a namespace: the interface class, its proxy, nil
// object, proxy factory (one static instance in the runtime, registered when
// the library is loaded), helper and holder. The initial reference store
// reaches a remote bootstrap agent through them; the skeleton is what the
// agent this process serves derives from.
//
// Internal to the runtime. References are counted by the object tables; the
// classes hold no lock.
#ifndef KORVOORB_FRAME_INITIAL_REFERENCES_STUBS_H
#define KORVOORB_FRAME_INITIAL_REFERENCES_STUBS_H

#include <cstddef>

#include "korvoORB/basetypes.h"
#include "korvoORB/corba_object.h"
#include "korvoORB/iop.h"
#include "korvoORB/object.h"
#include "korvoORB/objref_var.h"
#include "korvoORB/proxy_factory.h"
#include "korvoORB/rope.h"
#include "korvoORB/sequence.h"
#include "korvoORB/string.h"

class GIOP_S;
class MemBufferedStream;
class NetBufferedStream;

#define CORBA_InitialReferences_IntfRepoID "omg.org/CORBA/InitialReferences:1.0"

class CORBA_InitialReferences;
typedef CORBA_InitialReferences* CORBA_InitialReferences_ptr;
class CORBA_InitialReferences_Helper;
typedef _CORBA_ObjRef_Var<CORBA_InitialReferences, CORBA_InitialReferences_Helper> CORBA_InitialReferences_var;

class CORBA_InitialReferences : public virtual korvoObject, public virtual CORBA::Object {
 public:
  // The service names "list" answers with.
  typedef _CORBA_Unbounded_Sequence<CORBA::String_member> ObjIdList;
  typedef _CORBA_Sequence_Var<ObjIdList, CORBA::String_member> ObjIdList_var;

  // The reference stored under name (nil when there is none), owned by the
  // caller.
  virtual CORBA::Object_ptr get(const char* name) = 0;
  // A new list of the stored names, owned by the caller.
  virtual ObjIdList* list() = 0;

  static CORBA_InitialReferences_ptr _duplicate(CORBA_InitialReferences_ptr obj);
  static CORBA_InitialReferences_ptr _narrow(CORBA::Object_ptr obj);
  static CORBA_InitialReferences_ptr _nil();
  static CORBA::Boolean _0KV_is_a(const char* id);

  static std::size_t NP_alignedSize(CORBA_InitialReferences_ptr obj, std::size_t initialoffset);
  static void marshalObjRef(CORBA_InitialReferences_ptr obj, NetBufferedStream& s);
  static void marshalObjRef(CORBA_InitialReferences_ptr obj, MemBufferedStream& s);
  static CORBA_InitialReferences_ptr unmarshalObjRef(NetBufferedStream& s);
  static CORBA_InitialReferences_ptr unmarshalObjRef(MemBufferedStream& s);

  void* _widenFromTheMostDerivedIntf(const char* repoId, CORBA::Boolean is_cxx_type_id = 0) override;

 protected:
  CORBA_InitialReferences();
  ~CORBA_InitialReferences() override;

 private:
  CORBA_InitialReferences(const CORBA_InitialReferences&) = delete;
  CORBA_InitialReferences& operator=(const CORBA_InitialReferences&) = delete;
};

class _proxy_CORBA_InitialReferences : public CORBA_InitialReferences {
 public:
  _proxy_CORBA_InitialReferences(Rope* r, CORBA::Octet* key, CORBA::ULong keysize,
                                 IOP::TaggedProfileList* profiles, CORBA::Boolean release);
  ~_proxy_CORBA_InitialReferences() override;

  CORBA::Object_ptr get(const char* name) override;
  ObjIdList* list() override;
};

class _nil_CORBA_InitialReferences : public CORBA_InitialReferences {
 public:
  _nil_CORBA_InitialReferences();
  ~_nil_CORBA_InitialReferences() override;
  // Both CORBA::BAD_OPERATION(0, COMPLETED_NO).
  CORBA::Object_ptr get(const char* name) override;
  ObjIdList* list() override;
};

// The server side: reads "get" and "list" requests and calls the
// implementation's get and list; any other operation is left to the built-in
// operations. A new skeleton is a local object of the root manager with a
// fresh key (CORBA::OBJ_ADAPTER(0, COMPLETED_NO) while there is no adapter);
// it is reachable once made ready. A derived class names the virtual base:
// korvoObject(nullptr).
class _sk_CORBA_InitialReferences : public CORBA_InitialReferences {
 public:
  // Malformed arguments: CORBA::MARSHAL(0, COMPLETED_NO).
  CORBA::Boolean dispatch(GIOP_S& s, const char* op, CORBA::Boolean response_expected) override;
  void* _widenFromTheMostDerivedIntf(const char* repoId, CORBA::Boolean is_cxx_type_id = 0) override {
    return CORBA_InitialReferences::_widenFromTheMostDerivedIntf(repoId, is_cxx_type_id);
  }

 protected:
  _sk_CORBA_InitialReferences() : korvoObject(nullptr) {}
  ~_sk_CORBA_InitialReferences() override;
};

class CORBA_InitialReferences_proxyObjectFactory : public proxyObjectFactory {
 public:
  CORBA_InitialReferences_proxyObjectFactory() = default;
  ~CORBA_InitialReferences_proxyObjectFactory() override;

  const char* irRepoId() const override;
  CORBA::Object* newProxyObject(Rope* r, CORBA::Octet* key, CORBA::ULong keysize, IOP::TaggedProfileList* profiles,
                                CORBA::Boolean release) override;
  CORBA::Boolean is_a(const char* id) const override;

  // The process-wide nil object, made on first use and never destroyed.
  static CORBA_InitialReferences_ptr _nil();

 private:
  static CORBA_InitialReferences_ptr __nil_CORBA_InitialReferences;
};

class CORBA_InitialReferences_Helper {
 public:
  static CORBA_InitialReferences_ptr _nil() { return CORBA_InitialReferences::_nil(); }
  static CORBA::Boolean is_nil(CORBA_InitialReferences_ptr p) { return CORBA::is_nil(p); }
  static void release(CORBA_InitialReferences_ptr p) {
    if (!CORBA::is_nil(p)) p->NP_release();
  }
  static CORBA_InitialReferences_ptr duplicate(CORBA_InitialReferences_ptr p) {
    return CORBA_InitialReferences::_duplicate(p);
  }
  static std::size_t NP_alignedSize(CORBA_InitialReferences_ptr obj, std::size_t initialoffset) {
    return CORBA_InitialReferences::NP_alignedSize(obj, initialoffset);
  }
  static void marshalObjRef(CORBA_InitialReferences_ptr obj, NetBufferedStream& s) {
    CORBA_InitialReferences::marshalObjRef(obj, s);
  }
  static void marshalObjRef(CORBA_InitialReferences_ptr obj, MemBufferedStream& s) {
    CORBA_InitialReferences::marshalObjRef(obj, s);
  }
  static CORBA_InitialReferences_ptr unmarshalObjRef(NetBufferedStream& s) {
    return CORBA_InitialReferences::unmarshalObjRef(s);
  }
  static CORBA_InitialReferences_ptr unmarshalObjRef(MemBufferedStream& s) {
    return CORBA_InitialReferences::unmarshalObjRef(s);
  }
};

#endif  // KORVOORB_FRAME_INITIAL_REFERENCES_STUBS_H
