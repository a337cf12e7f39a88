// The naming service interfaces, module CosNaming, in the classes of
// generated code: the types (Istring, NameComponent, Name, BindingType,
// Binding, BindingList) with their CDR forms, the user exceptions of
// NamingContext, and for each of NamingContext and BindingIterator the
// interface class, the client proxy, the skeleton a server derives its
// implementation from, the nil object, the proxy factory (one static
// instance each in the runtime, registered when the library is loaded), the
// helper and the holders.
//
// Reading applies the checks of the runtime's own stubs: strings must be
// properly terminated, sequence counts must fit in what is left of the
// message, enum values must be in range (CORBA::MARSHAL(0, COMPLETED_NO)
// otherwise), and a user exception id longer than the longest one the
// operation declares is refused unread.
//
// Values are used by one thread at a time; references are counted by the
// object tables. Nothing here holds a lock.
#ifndef KORVOORB_COS_NAMING_H
#define KORVOORB_COS_NAMING_H

#include <cstddef>

#include "korvoORB/basetypes.h"
#include "korvoORB/cdr.h"
#include "korvoORB/corba_object.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/export.h"
#include "korvoORB/iop.h"
#include "korvoORB/object.h"
#include "korvoORB/object_key.h"
#include "korvoORB/objref_var.h"
#include "korvoORB/proxy_factory.h"
#include "korvoORB/rope.h"
#include "korvoORB/sequence.h"
#include "korvoORB/string.h"
#include "korvoORB/struct_var.h"

class GIOP_S;
class MemBufferedStream;
class NetBufferedStream;

#define CosNaming_NamingContext_IntfRepoID "IDL:omg.org/CosNaming/NamingContext:1.0"
#define CosNaming_BindingIterator_IntfRepoID "IDL:omg.org/CosNaming/BindingIterator:1.0"
#define CosNaming_NamingContext_NotFound_IntfRepoID "IDL:omg.org/CosNaming/NamingContext/NotFound:1.0"
#define CosNaming_NamingContext_CannotProceed_IntfRepoID "IDL:omg.org/CosNaming/NamingContext/CannotProceed:1.0"
#define CosNaming_NamingContext_InvalidName_IntfRepoID "IDL:omg.org/CosNaming/NamingContext/InvalidName:1.0"
#define CosNaming_NamingContext_AlreadyBound_IntfRepoID "IDL:omg.org/CosNaming/NamingContext/AlreadyBound:1.0"
#define CosNaming_NamingContext_NotEmpty_IntfRepoID "IDL:omg.org/CosNaming/NamingContext/NotEmpty:1.0"

namespace CosNaming {

typedef char* Istring;
typedef CORBA::String_var Istring_var;

struct KORVOORB_EXPORT NameComponent {
  CORBA::String_member id;
  CORBA::String_member kind;

  // The offset reached after writing this value at initialoffset.
  CORBA::ULong NP_alignedSize(CORBA::ULong initialoffset) const;
  void operator>>=(NetBufferedStream& s) const;
  void operator>>=(MemBufferedStream& s) const;
  void operator<<=(NetBufferedStream& s);
  void operator<<=(MemBufferedStream& s);
};

}  // namespace CosNaming

// Two strings of at least their 4-octet length each.
template <>
struct korvo::cdr_min_wire_size<CosNaming::NameComponent> {
  static constexpr unsigned int value = 8;
};

namespace CosNaming {

typedef korvo::structVar<NameComponent> NameComponent_var;
typedef korvo::structOut<NameComponent> NameComponent_out;

typedef _CORBA_Unbounded_Sequence<NameComponent> Name;
typedef _CORBA_Sequence_Var<Name, NameComponent> Name_var;
typedef _CORBA_Sequence_OUT_arg<Name, NameComponent> Name_out;

enum BindingType { nobject = 0, ncontext = 1 };
KORVO_CDR_ENUM_OPERATORS(BindingType, 2)

struct KORVOORB_EXPORT Binding {
  Name binding_name;
  BindingType binding_type = nobject;

  CORBA::ULong NP_alignedSize(CORBA::ULong initialoffset) const;
  void operator>>=(NetBufferedStream& s) const;
  void operator>>=(MemBufferedStream& s) const;
  void operator<<=(NetBufferedStream& s);
  void operator<<=(MemBufferedStream& s);
};

}  // namespace CosNaming

// A name count and a type, 4 octets each.
template <>
struct korvo::cdr_min_wire_size<CosNaming::Binding> {
  static constexpr unsigned int value = 8;
};

namespace CosNaming {

typedef korvo::structVar<Binding> Binding_var;
typedef korvo::structOut<Binding> Binding_out;

typedef _CORBA_Unbounded_Sequence<Binding> BindingList;
typedef _CORBA_Sequence_Var<BindingList, Binding> BindingList_var;
typedef _CORBA_Sequence_OUT_arg<BindingList, Binding> BindingList_out;

class NamingContext;
typedef NamingContext* NamingContext_ptr;
typedef NamingContext_ptr NamingContextRef;
class NamingContext_Helper;
typedef _CORBA_ObjRef_Var<NamingContext, NamingContext_Helper> NamingContext_var;
typedef _CORBA_ObjRef_OUT_arg<NamingContext, NamingContext_Helper> NamingContext_out;

class BindingIterator;
typedef BindingIterator* BindingIterator_ptr;
typedef BindingIterator_ptr BindingIteratorRef;
class BindingIterator_Helper;
typedef _CORBA_ObjRef_Var<BindingIterator, BindingIterator_Helper> BindingIterator_var;
typedef _CORBA_ObjRef_OUT_arg<BindingIterator, BindingIterator_Helper> BindingIterator_out;

// ---------------------------------------------------------------- BindingIterator

class KORVOORB_EXPORT BindingIterator : public virtual korvoObject, public virtual CORBA::Object {
 public:
  // The next binding into b (a new value the caller owns); false, with an
  // empty binding, once none is left.
  CORBA::Boolean next_one(Binding_out b);
  // At most how_many further bindings into bl (a new list the caller owns);
  // false, with an empty list, once none is left.
  CORBA::Boolean next_n(CORBA::ULong how_many, BindingList_out bl);
  virtual void destroy() = 0;

  static BindingIterator_ptr _duplicate(BindingIterator_ptr obj);
  static BindingIterator_ptr _narrow(CORBA::Object_ptr obj);
  static BindingIterator_ptr _nil();
  static CORBA::Boolean _0KV_is_a(const char* id);

  static std::size_t NP_alignedSize(BindingIterator_ptr obj, std::size_t initialoffset);
  static void marshalObjRef(BindingIterator_ptr obj, NetBufferedStream& s);
  static void marshalObjRef(BindingIterator_ptr obj, MemBufferedStream& s);
  static BindingIterator_ptr unmarshalObjRef(NetBufferedStream& s);
  static BindingIterator_ptr unmarshalObjRef(MemBufferedStream& s);

  void* _widenFromTheMostDerivedIntf(const char* repoId, CORBA::Boolean is_cxx_type_id = 0) override;

 protected:
  BindingIterator();
  ~BindingIterator() override;

 private:
  // The forms the proxy, the skeleton's implementation and the nil object
  // provide; the result parameter receives a new value (never left null on
  // a normal return).
  virtual CORBA::Boolean _0KV__next_one(Binding*& b) = 0;
  virtual CORBA::Boolean _0KV__next_n(CORBA::ULong how_many, BindingList*& bl) = 0;

  BindingIterator(const BindingIterator&) = delete;
  BindingIterator& operator=(const BindingIterator&) = delete;
};

class KORVOORB_EXPORT _proxy_BindingIterator : public BindingIterator {
 public:
  _proxy_BindingIterator(Rope* r, CORBA::Octet* key, CORBA::ULong keysize, IOP::TaggedProfileList* profiles,
                         CORBA::Boolean release);
  ~_proxy_BindingIterator() override;
  void destroy() override;

 private:
  CORBA::Boolean _0KV__next_one(Binding*& b) override;
  CORBA::Boolean _0KV__next_n(CORBA::ULong how_many, BindingList*& bl) override;
};

class KORVOORB_EXPORT _nil_BindingIterator : public BindingIterator {
 public:
  _nil_BindingIterator();
  ~_nil_BindingIterator() override;
  // Every operation: CORBA::BAD_OPERATION(0, COMPLETED_NO).
  void destroy() override;

 private:
  CORBA::Boolean _0KV__next_one(Binding*& b) override;
  CORBA::Boolean _0KV__next_n(CORBA::ULong how_many, BindingList*& bl) override;
};

// The base of BindingIterator implementations: a local object of the root
// manager with a fresh key, or with the key given. An implementation that
// constructs korvoObject itself (a virtual base) picks another manager.
class KORVOORB_EXPORT _sk_BindingIterator : public BindingIterator {
 public:
  _sk_BindingIterator();
  explicit _sk_BindingIterator(const korvoObjectKey& k);
  ~_sk_BindingIterator() override;

  // Reads the arguments of "next_one", "next_n" or "destroy", calls the
  // implementation and writes the reply. Another name: false. A request of
  // these operations that expects no reply: CORBA::BAD_OPERATION(0,
  // COMPLETED_NO), nothing called.
  CORBA::Boolean dispatch(GIOP_S& s, const char* op, CORBA::Boolean response_expected) override;
  korvoObjectKey _key();
};

class KORVOORB_EXPORT BindingIterator_proxyObjectFactory : public proxyObjectFactory {
 public:
  BindingIterator_proxyObjectFactory() = default;
  ~BindingIterator_proxyObjectFactory() override;

  const char* irRepoId() const override;
  CORBA::Object* newProxyObject(Rope* r, CORBA::Octet* key, CORBA::ULong keysize, IOP::TaggedProfileList* profiles,
                                CORBA::Boolean release) override;
  CORBA::Boolean is_a(const char* id) const override;

  // The process-wide nil object, made on first use and never destroyed.
  static BindingIterator_ptr _nil();

 private:
  static BindingIterator_ptr __nil_BindingIterator;
};

class KORVOORB_EXPORT BindingIterator_Helper {
 public:
  static BindingIterator_ptr _nil() { return BindingIterator::_nil(); }
  static CORBA::Boolean is_nil(BindingIterator_ptr p) { return CORBA::is_nil(p); }
  static void release(BindingIterator_ptr p) {
    if (!CORBA::is_nil(p)) p->NP_release();
  }
  static BindingIterator_ptr duplicate(BindingIterator_ptr p) { return BindingIterator::_duplicate(p); }
  static std::size_t NP_alignedSize(BindingIterator_ptr obj, std::size_t initialoffset) {
    return BindingIterator::NP_alignedSize(obj, initialoffset);
  }
  static void marshalObjRef(BindingIterator_ptr obj, NetBufferedStream& s) { BindingIterator::marshalObjRef(obj, s); }
  static void marshalObjRef(BindingIterator_ptr obj, MemBufferedStream& s) { BindingIterator::marshalObjRef(obj, s); }
  static BindingIterator_ptr unmarshalObjRef(NetBufferedStream& s) { return BindingIterator::unmarshalObjRef(s); }
  static BindingIterator_ptr unmarshalObjRef(MemBufferedStream& s) { return BindingIterator::unmarshalObjRef(s); }
};

// ---------------------------------------------------------------- NamingContext

class KORVOORB_EXPORT NamingContext : public virtual korvoObject, public virtual CORBA::Object {
 public:
  enum NotFoundReason { missing_node = 0, not_context = 1, not_object = 2 };

  class KORVOORB_EXPORT NotFound : public CORBA::UserException {
   public:
    NotFoundReason why = missing_node;
    Name rest_of_name;

    NotFound();
    NotFound(const NotFound& e);
    NotFound(NotFoundReason why, const Name& rest_of_name);
    NotFound& operator=(const NotFound& e);
    ~NotFound() override;
    const char* _name() const override;
    const char* _rep_id() const override;

    CORBA::ULong NP_alignedSize(CORBA::ULong initialoffset) const;
    void operator>>=(NetBufferedStream& s) const;
    void operator>>=(MemBufferedStream& s) const;
    void operator<<=(NetBufferedStream& s);
    void operator<<=(MemBufferedStream& s);
  };

  class KORVOORB_EXPORT CannotProceed : public CORBA::UserException {
   public:
    NamingContext_var cxt;
    Name rest_of_name;

    CannotProceed();
    CannotProceed(const CannotProceed& e);
    // Holds a duplicate of cxt.
    CannotProceed(NamingContext_ptr cxt, const Name& rest_of_name);
    CannotProceed& operator=(const CannotProceed& e);
    ~CannotProceed() override;
    const char* _name() const override;
    const char* _rep_id() const override;

    CORBA::ULong NP_alignedSize(CORBA::ULong initialoffset) const;
    void operator>>=(NetBufferedStream& s) const;
    void operator>>=(MemBufferedStream& s) const;
    void operator<<=(NetBufferedStream& s);
    void operator<<=(MemBufferedStream& s);
  };

// The exceptions without members: nothing written or read after the id.
#define KORVO_COSNAMING_EMPTY_EXCEPTION(NAME)                                    \
  class KORVOORB_EXPORT NAME : public CORBA::UserException {                     \
   public:                                                                       \
    NAME() = default;                                                            \
    NAME(const NAME&) = default;                                                 \
    NAME& operator=(const NAME&) = default;                                      \
    ~NAME() override;                                                            \
    const char* _name() const override { return #NAME; }                         \
    const char* _rep_id() const override {                                       \
      return "IDL:omg.org/CosNaming/NamingContext/" #NAME ":1.0";                \
    }                                                                            \
    CORBA::ULong NP_alignedSize(CORBA::ULong initialoffset) const { return initialoffset; } \
    void operator>>=(NetBufferedStream&) const {}                                \
    void operator>>=(MemBufferedStream&) const {}                                \
    void operator<<=(NetBufferedStream&) {}                                      \
    void operator<<=(MemBufferedStream&) {}                                      \
  };
  KORVO_COSNAMING_EMPTY_EXCEPTION(InvalidName)
  KORVO_COSNAMING_EMPTY_EXCEPTION(AlreadyBound)
  KORVO_COSNAMING_EMPTY_EXCEPTION(NotEmpty)
#undef KORVO_COSNAMING_EMPTY_EXCEPTION

  virtual void bind(const Name& n, CORBA::Object_ptr obj) = 0;
  virtual void rebind(const Name& n, CORBA::Object_ptr obj) = 0;
  virtual void bind_context(const Name& n, NamingContext_ptr nc) = 0;
  virtual void rebind_context(const Name& n, NamingContext_ptr nc) = 0;
  // The object bound to n, a new reference the caller owns.
  virtual CORBA::Object_ptr resolve(const Name& n) = 0;
  virtual void unbind(const Name& n) = 0;
  // A new context, a new reference the caller owns.
  virtual NamingContext_ptr new_context() = 0;
  virtual NamingContext_ptr bind_new_context(const Name& n) = 0;
  virtual void destroy() = 0;
  // At most how_many bindings in bl, and in bi an iterator over the rest
  // (nil when there is none); both new, owned by the caller.
  void list(CORBA::ULong how_many, BindingList_out bl, BindingIterator_out bi);

  static NamingContext_ptr _duplicate(NamingContext_ptr obj);
  static NamingContext_ptr _narrow(CORBA::Object_ptr obj);
  static NamingContext_ptr _nil();
  static CORBA::Boolean _0KV_is_a(const char* id);

  static std::size_t NP_alignedSize(NamingContext_ptr obj, std::size_t initialoffset);
  static void marshalObjRef(NamingContext_ptr obj, NetBufferedStream& s);
  static void marshalObjRef(NamingContext_ptr obj, MemBufferedStream& s);
  static NamingContext_ptr unmarshalObjRef(NetBufferedStream& s);
  static NamingContext_ptr unmarshalObjRef(MemBufferedStream& s);

  void* _widenFromTheMostDerivedIntf(const char* repoId, CORBA::Boolean is_cxx_type_id = 0) override;

 protected:
  NamingContext();
  ~NamingContext() override;

 private:
  virtual void _0KV__list(CORBA::ULong how_many, BindingList*& bl, BindingIterator_ptr& bi) = 0;

  NamingContext(const NamingContext&) = delete;
  NamingContext& operator=(const NamingContext&) = delete;
};

KORVO_CDR_ENUM_OPERATORS(NamingContext::NotFoundReason, 3)

class KORVOORB_EXPORT _proxy_NamingContext : public NamingContext {
 public:
  _proxy_NamingContext(Rope* r, CORBA::Octet* key, CORBA::ULong keysize, IOP::TaggedProfileList* profiles,
                       CORBA::Boolean release);
  ~_proxy_NamingContext() override;

  void bind(const Name& n, CORBA::Object_ptr obj) override;
  void rebind(const Name& n, CORBA::Object_ptr obj) override;
  void bind_context(const Name& n, NamingContext_ptr nc) override;
  void rebind_context(const Name& n, NamingContext_ptr nc) override;
  CORBA::Object_ptr resolve(const Name& n) override;
  void unbind(const Name& n) override;
  NamingContext_ptr new_context() override;
  NamingContext_ptr bind_new_context(const Name& n) override;
  void destroy() override;

 private:
  void _0KV__list(CORBA::ULong how_many, BindingList*& bl, BindingIterator_ptr& bi) override;
};

class KORVOORB_EXPORT _nil_NamingContext : public NamingContext {
 public:
  _nil_NamingContext();
  ~_nil_NamingContext() override;

  // Every operation: CORBA::BAD_OPERATION(0, COMPLETED_NO).
  void bind(const Name& n, CORBA::Object_ptr obj) override;
  void rebind(const Name& n, CORBA::Object_ptr obj) override;
  void bind_context(const Name& n, NamingContext_ptr nc) override;
  void rebind_context(const Name& n, NamingContext_ptr nc) override;
  CORBA::Object_ptr resolve(const Name& n) override;
  void unbind(const Name& n) override;
  NamingContext_ptr new_context() override;
  NamingContext_ptr bind_new_context(const Name& n) override;
  void destroy() override;

 private:
  void _0KV__list(CORBA::ULong how_many, BindingList*& bl, BindingIterator_ptr& bi) override;
};

// The base of NamingContext implementations: a local object of the root
// manager with a fresh key, or with the key given (so that a context keeps
// the key its references name across restarts). An implementation that
// constructs korvoObject itself (a virtual base) picks another manager.
class KORVOORB_EXPORT _sk_NamingContext : public NamingContext {
 public:
  _sk_NamingContext();
  explicit _sk_NamingContext(const korvoObjectKey& k);
  ~_sk_NamingContext() override;

  // Reads the arguments of the ten operations, calls the implementation and
  // writes its result, or the declared user exception it raised as a
  // USER_EXCEPTION reply. Another name: false. A request of these operations
  // that expects no reply: CORBA::BAD_OPERATION(0, COMPLETED_NO), nothing
  // called. Also answers the extended context's resolve_str, to_name and
  // to_string (names as text, korvoORB/name_text.h), through resolve.
  CORBA::Boolean dispatch(GIOP_S& s, const char* op, CORBA::Boolean response_expected) override;
  korvoObjectKey _key();

 private:
  CORBA::Boolean PR_dispatchText(GIOP_S& s, const char* op);
};

class KORVOORB_EXPORT NamingContext_proxyObjectFactory : public proxyObjectFactory {
 public:
  NamingContext_proxyObjectFactory() = default;
  ~NamingContext_proxyObjectFactory() override;

  const char* irRepoId() const override;
  CORBA::Object* newProxyObject(Rope* r, CORBA::Octet* key, CORBA::ULong keysize, IOP::TaggedProfileList* profiles,
                                CORBA::Boolean release) override;
  CORBA::Boolean is_a(const char* id) const override;

  static NamingContext_ptr _nil();

 private:
  static NamingContext_ptr __nil_NamingContext;
};

class KORVOORB_EXPORT NamingContext_Helper {
 public:
  static NamingContext_ptr _nil() { return NamingContext::_nil(); }
  static CORBA::Boolean is_nil(NamingContext_ptr p) { return CORBA::is_nil(p); }
  static void release(NamingContext_ptr p) {
    if (!CORBA::is_nil(p)) p->NP_release();
  }
  static NamingContext_ptr duplicate(NamingContext_ptr p) { return NamingContext::_duplicate(p); }
  static std::size_t NP_alignedSize(NamingContext_ptr obj, std::size_t initialoffset) {
    return NamingContext::NP_alignedSize(obj, initialoffset);
  }
  static void marshalObjRef(NamingContext_ptr obj, NetBufferedStream& s) { NamingContext::marshalObjRef(obj, s); }
  static void marshalObjRef(NamingContext_ptr obj, MemBufferedStream& s) { NamingContext::marshalObjRef(obj, s); }
  static NamingContext_ptr unmarshalObjRef(NetBufferedStream& s) { return NamingContext::unmarshalObjRef(s); }
  static NamingContext_ptr unmarshalObjRef(MemBufferedStream& s) { return NamingContext::unmarshalObjRef(s); }
};

}  // namespace CosNaming

#endif  // KORVOORB_COS_NAMING_H
