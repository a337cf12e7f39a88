// The portable object adapter: PortableServer::POA, its POAManager, Current,
// the seven policies with their values, servants (ServantBase and
// RefCountServantBase) and object ids, as the standard C++ mapping defines
// them; with CORBA::Policy and CORBA::PolicyList.
//
// The RootPOA comes from CORBA::ORB::resolve_initial_references("RootPOA"),
// which makes it on first use together with the listening endpoints it
// shares with the basic adapter; POAManager::activate starts accepting
// connections. A POA's objects are named on the wire by keys that carry the
// adapter's mark, the POA path and the object id (and, for a TRANSIENT POA,
// a mark of this process and of the POA itself, so that no reference made
// before reaches a later object). A reference to a POA object made in this
// process is a proxy reaching it through this process's own endpoint.
//
// POA, POAManager, Current and the policies are local objects
// (korvoORB/local_object.h); their _var types release them. Every operation
// takes the adapter lock, which is never held while a servant runs (nor
// across _remove_ref); _add_ref of a servant is called under it and must not
// call the adapter.
#ifndef KORVOORB_PORTABLE_SERVER_H
#define KORVOORB_PORTABLE_SERVER_H

#include <atomic>

#include "korvoORB/basetypes.h"
#include "korvoORB/corba_object.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/export.h"
#include "korvoORB/local_object.h"
#include "korvoORB/objref_var.h"
#include "korvoORB/sequence.h"
#include "korvoORB/string.h"

class GIOP_S;

namespace korvo {

// The helper of a local interface's holders: nil is the null pointer.
template <class T>
struct localObjectHelper {
  static T* _nil() { return nullptr; }
  static CORBA::Boolean is_nil(T* p) { return p == nullptr; }
  static void release(T* p) {
    if (p) p->NP_release();
  }
  static T* duplicate(T* p) {
    if (p) CORBA::Object::_duplicate(p);
    return p;
  }
};

// obj as the local interface T with one more reference, or null.
template <class T>
T* localNarrow(CORBA::Object_ptr obj) {
  T* t = obj ? dynamic_cast<T*>(obj) : nullptr;
  return localObjectHelper<T>::duplicate(t);
}

}  // namespace korvo

#define KORVO_LOCAL_INTERFACE_TYPES(T)                             \
  class T;                                                         \
  typedef T* T##_ptr;                                              \
  typedef _CORBA_ObjRef_Var<T, korvo::localObjectHelper<T>> T##_var; \
  typedef _CORBA_ObjRef_OUT_arg<T, korvo::localObjectHelper<T>> T##_out;

#define KORVO_LOCAL_INTERFACE_STATICS(T)                                                  \
  typedef T##_ptr _ptr_type;                                                              \
  typedef T##_var _var_type;                                                              \
  static T##_ptr _duplicate(T##_ptr p) { return korvo::localObjectHelper<T>::duplicate(p); } \
  static T##_ptr _narrow(CORBA::Object_ptr obj) { return korvo::localNarrow<T>(obj); }      \
  static T##_ptr _nil() { return nullptr; }

namespace CORBA {

typedef ULong PolicyType;

KORVO_LOCAL_INTERFACE_TYPES(Policy)

class KORVOORB_EXPORT Policy : public virtual LocalObject {
 public:
  KORVO_LOCAL_INTERFACE_STATICS(Policy)
  virtual PolicyType policy_type() = 0;
  // A new policy of the same type and value, owned by the caller.
  virtual Policy_ptr copy() = 0;
  // Nothing to free: the policy goes with its last reference.
  virtual void destroy() {}

 protected:
  Policy() = default;
  ~Policy() override;
};

// The policies given to create_POA; each element owns one reference.
typedef _CORBA_Unbounded_Sequence<Policy_var> PolicyList;
typedef _CORBA_Sequence_Var<PolicyList, Policy_var> PolicyList_var;

}  // namespace CORBA

namespace PortableServer {

typedef _CORBA_Unbounded_Sequence__Octet ObjectId;
typedef _CORBA_Sequence_Var<ObjectId, CORBA::Octet> ObjectId_var;
typedef _CORBA_Sequence_OUT_arg<ObjectId, CORBA::Octet> ObjectId_out;

// The text's octets (without the NUL) as an id, and back: the id's octets
// as a new text (a NUL octet in the id: CORBA::BAD_PARAM(0, COMPLETED_NO)).
// Null arguments: CORBA::BAD_PARAM(0, COMPLETED_NO).
KORVOORB_EXPORT ObjectId* string_to_ObjectId(const char* s);
KORVOORB_EXPORT char* ObjectId_to_string(const ObjectId& id);

KORVO_LOCAL_INTERFACE_TYPES(POA)
KORVO_LOCAL_INTERFACE_TYPES(POAManager)
KORVO_LOCAL_INTERFACE_TYPES(Current)
KORVO_LOCAL_INTERFACE_TYPES(ServantManager)
KORVO_LOCAL_INTERFACE_TYPES(ServantActivator)
KORVO_LOCAL_INTERFACE_TYPES(ServantLocator)
KORVO_LOCAL_INTERFACE_TYPES(AdapterActivator)

// ---------------------------------------------------------------- policies

constexpr CORBA::PolicyType THREAD_POLICY_ID = 16;
constexpr CORBA::PolicyType LIFESPAN_POLICY_ID = 17;
constexpr CORBA::PolicyType ID_UNIQUENESS_POLICY_ID = 18;
constexpr CORBA::PolicyType ID_ASSIGNMENT_POLICY_ID = 19;
constexpr CORBA::PolicyType IMPLICIT_ACTIVATION_POLICY_ID = 20;
constexpr CORBA::PolicyType SERVANT_RETENTION_POLICY_ID = 21;
constexpr CORBA::PolicyType REQUEST_PROCESSING_POLICY_ID = 22;

enum ThreadPolicyValue { ORB_CTRL_MODEL, SINGLE_THREAD_MODEL };
enum LifespanPolicyValue { TRANSIENT, PERSISTENT };
enum IdUniquenessPolicyValue { UNIQUE_ID, MULTIPLE_ID };
enum IdAssignmentPolicyValue { USER_ID, SYSTEM_ID };
enum ImplicitActivationPolicyValue { IMPLICIT_ACTIVATION, NO_IMPLICIT_ACTIVATION };
enum ServantRetentionPolicyValue { RETAIN, NON_RETAIN };
enum RequestProcessingPolicyValue { USE_ACTIVE_OBJECT_MAP_ONLY, USE_DEFAULT_SERVANT, USE_SERVANT_MANAGER };

#define KORVO_POA_POLICY(Name, Value)                                   \
  KORVO_LOCAL_INTERFACE_TYPES(Name)                                     \
  class KORVOORB_EXPORT Name : public virtual CORBA::Policy {           \
   public:                                                              \
    KORVO_LOCAL_INTERFACE_STATICS(Name)                                 \
    virtual Value value() = 0;                                          \
                                                                        \
   protected:                                                           \
    Name() = default;                                                   \
    ~Name() override;                                                   \
  };
KORVO_POA_POLICY(ThreadPolicy, ThreadPolicyValue)
KORVO_POA_POLICY(LifespanPolicy, LifespanPolicyValue)
KORVO_POA_POLICY(IdUniquenessPolicy, IdUniquenessPolicyValue)
KORVO_POA_POLICY(IdAssignmentPolicy, IdAssignmentPolicyValue)
KORVO_POA_POLICY(ImplicitActivationPolicy, ImplicitActivationPolicyValue)
KORVO_POA_POLICY(ServantRetentionPolicy, ServantRetentionPolicyValue)
KORVO_POA_POLICY(RequestProcessingPolicy, RequestProcessingPolicyValue)
#undef KORVO_POA_POLICY

// ---------------------------------------------------------------- servants

class ServantBase;
typedef ServantBase* Servant;

// The base of every servant. The reference count starts at 1 (the
// creator's); _remove_ref to 0 deletes the servant. A POA holds one
// reference for each activation and each request being served; the
// operations that return a servant (reference_to_servant, id_to_servant,
// get_servant) hand the caller one, released with _remove_ref (or a
// ServantBase_var).
class KORVOORB_EXPORT ServantBase {
 public:
  virtual ~ServantBase();

  // The POA _this activates in: the RootPOA, with one reference for the
  // caller. Servants override it to choose another.
  virtual POA_ptr _default_POA();
  // The interfaces of the servant, for _is_a: the most derived one's id
  // and whether the servant is an id's interface.
  virtual const char* _0KV_mostDerivedRepoId() const = 0;
  virtual CORBA::Boolean _is_a(const char* repoId);
  virtual CORBA::Boolean _non_existent();

  virtual void _add_ref();
  virtual void _remove_ref();
  CORBA::ULong _refcount_value() const { return pd_refcount.load(std::memory_order_acquire); }

  // The skeleton's dispatch: reads the arguments of an operation of the
  // servant's interfaces, calls it and writes the reply; false for another
  // name (the built-in operations then answer).
  virtual CORBA::Boolean _dispatch(GIOP_S& s, const char* op, CORBA::Boolean response_expected) = 0;

 protected:
  ServantBase();
  ServantBase(const ServantBase&);
  ServantBase& operator=(const ServantBase&);

  // The reference _this returns, of the most derived interface: inside a
  // request this servant serves, the reference the request came through;
  // otherwise servant_to_reference on _default_POA (which activates the
  // servant there when the POA's policies let it). What cannot give one
  // raises CORBA::OBJ_ADAPTER(0, COMPLETED_NO).
  CORBA::Object_ptr _0KV_this();

 private:
  std::atomic<CORBA::ULong> pd_refcount;
};

// Kept for programs written for the mapping in which ServantBase did not
// count references; ServantBase counts them now.
class KORVOORB_EXPORT RefCountServantBase : public virtual ServantBase {
 public:
  ~RefCountServantBase() override;

 protected:
  RefCountServantBase() = default;
  RefCountServantBase(const RefCountServantBase&) = default;
  RefCountServantBase& operator=(const RefCountServantBase&) = default;
};

// Owns one servant reference: _remove_ref when it lets go.
class KORVOORB_EXPORT ServantBase_var {
 public:
  ServantBase_var() : pd_servant(nullptr) {}
  ServantBase_var(ServantBase* p) : pd_servant(p) {}
  ServantBase_var(const ServantBase_var& v) : pd_servant(v.pd_servant) {
    if (pd_servant) pd_servant->_add_ref();
  }
  ~ServantBase_var() {
    if (pd_servant) pd_servant->_remove_ref();
  }
  ServantBase_var& operator=(ServantBase* p);
  ServantBase_var& operator=(const ServantBase_var& v);

  ServantBase* operator->() const { return pd_servant; }
  ServantBase* in() const { return pd_servant; }
  ServantBase*& inout() { return pd_servant; }
  ServantBase*& out();
  ServantBase* _retn() {
    ServantBase* p = pd_servant;
    pd_servant = nullptr;
    return p;
  }

 private:
  ServantBase* pd_servant;
};

// ---------------------------------------------------------------- POAManager

class KORVOORB_EXPORT POAManager : public virtual CORBA::LocalObject {
 public:
  KORVO_LOCAL_INTERFACE_STATICS(POAManager)

  class KORVOORB_EXPORT AdapterInactive : public CORBA::UserException {
   public:
    ~AdapterInactive() override;
    const char* _name() const override;
    const char* _rep_id() const override;
  };

  enum State { HOLDING, ACTIVE, DISCARDING, INACTIVE };

  // Requests are served (and connections accepted). Inactive:
  // AdapterInactive.
  virtual void activate() = 0;
  // Requests wait until the manager leaves the holding state; the waiting
  // ones beyond korvoORB::poaHoldLimit get CORBA::TRANSIENT(0,
  // COMPLETED_NO). With wait_for_completion, returns once the requests being
  // served have finished (from inside one: CORBA::BAD_INV_ORDER(3,
  // COMPLETED_NO)). Inactive: AdapterInactive.
  virtual void hold_requests(CORBA::Boolean wait_for_completion) = 0;
  // Requests, and those held, get CORBA::TRANSIENT(0, COMPLETED_NO).
  virtual void discard_requests(CORBA::Boolean wait_for_completion) = 0;
  // For good: requests get CORBA::OBJ_ADAPTER(0, COMPLETED_NO). With
  // etherealize_objects, the objects of its POAs that have a
  // ServantActivator leave their maps and are etherealized with
  // cleanup_in_progress set (each once its running requests end); with
  // wait_for_completion it returns once the requests and the
  // etherealizations have finished (from inside a request of its POAs:
  // CORBA::BAD_INV_ORDER(3, COMPLETED_NO)).
  virtual void deactivate(CORBA::Boolean etherealize_objects, CORBA::Boolean wait_for_completion) = 0;
  virtual State get_state() = 0;

 protected:
  POAManager() = default;
  ~POAManager() override;
};

// ---------------------------------------------------------------- POA

typedef _CORBA_Unbounded_Sequence<POA_var> POAList;
typedef _CORBA_Sequence_Var<POAList, POA_var> POAList_var;

class KORVOORB_EXPORT POA : public virtual CORBA::LocalObject {
 public:
  KORVO_LOCAL_INTERFACE_STATICS(POA)

#define KORVO_POA_EXCEPTION(Name)                  \
  class KORVOORB_EXPORT Name : public CORBA::UserException { \
   public:                                         \
    ~Name() override;                              \
    const char* _name() const override;            \
    const char* _rep_id() const override;          \
  };
  KORVO_POA_EXCEPTION(AdapterAlreadyExists)
  KORVO_POA_EXCEPTION(AdapterNonExistent)
  KORVO_POA_EXCEPTION(NoServant)
  KORVO_POA_EXCEPTION(ObjectAlreadyActive)
  KORVO_POA_EXCEPTION(ObjectNotActive)
  KORVO_POA_EXCEPTION(ServantAlreadyActive)
  KORVO_POA_EXCEPTION(ServantNotActive)
  KORVO_POA_EXCEPTION(WrongAdapter)
  KORVO_POA_EXCEPTION(WrongPolicy)
#undef KORVO_POA_EXCEPTION

  // Raised by create_POA: index names the first policy of the list that is
  // unknown, repeated with another value, or at odds with another.
  class KORVOORB_EXPORT InvalidPolicy : public CORBA::UserException {
   public:
    InvalidPolicy() : index(0) {}
    explicit InvalidPolicy(CORBA::UShort i) : index(i) {}
    ~InvalidPolicy() override;
    const char* _name() const override;
    const char* _rep_id() const override;
    CORBA::UShort index;
  };

  // Every operation on a destroyed POA raises CORBA::OBJECT_NOT_EXIST(0,
  // COMPLETED_NO).

  // A child POA of that name with the policies given (the others as the
  // standard defaults: ORB_CTRL_MODEL, TRANSIENT, UNIQUE_ID, SYSTEM_ID,
  // NO_IMPLICIT_ACTIVATION, RETAIN, USE_ACTIVE_OBJECT_MAP_ONLY), under the
  // manager given or, for a nil one, a new manager in the holding state.
  // A child of that name exists: AdapterAlreadyExists. A null name:
  // CORBA::BAD_PARAM(0, COMPLETED_NO).
  virtual POA_ptr create_POA(const char* adapter_name, POAManager_ptr a_POAManager,
                             const CORBA::PolicyList& policies) = 0;
  // The child of that name. None: with activate_it and an adapter
  // activator, the child unknown_adapter makes (its exceptions pass on);
  // else, or when it makes none, AdapterNonExistent.
  virtual POA_ptr find_POA(const char* adapter_name, CORBA::Boolean activate_it) = 0;
  // Destroys the children, then this POA: its objects are deactivated and
  // its requests answered CORBA::OBJECT_NOT_EXIST. With etherealize_objects
  // and a ServantActivator, each active object is etherealized with
  // cleanup_in_progress set (an object whose requests still run, once the
  // last one ends); else the POA lets its servant references go. With
  // wait_for_completion it returns once the requests it serves and the
  // etherealizations have finished; called so from a thread serving a
  // request: CORBA::BAD_INV_ORDER(3, COMPLETED_NO). Its name may be used
  // again.
  virtual void destroy(CORBA::Boolean etherealize_objects, CORBA::Boolean wait_for_completion) = 0;

  virtual char* the_name() = 0;
  // Nil for the RootPOA.
  virtual POA_ptr the_parent() = 0;
  virtual POAList* the_children() = 0;
  virtual POAManager_ptr the_POAManager() = 0;

  // Policy factories: new policies owned by the caller.
  virtual ThreadPolicy_ptr create_thread_policy(ThreadPolicyValue value) = 0;
  virtual LifespanPolicy_ptr create_lifespan_policy(LifespanPolicyValue value) = 0;
  virtual IdUniquenessPolicy_ptr create_id_uniqueness_policy(IdUniquenessPolicyValue value) = 0;
  virtual IdAssignmentPolicy_ptr create_id_assignment_policy(IdAssignmentPolicyValue value) = 0;
  virtual ImplicitActivationPolicy_ptr create_implicit_activation_policy(ImplicitActivationPolicyValue value) = 0;
  virtual ServantRetentionPolicy_ptr create_servant_retention_policy(ServantRetentionPolicyValue value) = 0;
  virtual RequestProcessingPolicy_ptr create_request_processing_policy(RequestProcessingPolicyValue value) = 0;

  // The servant manager (USE_SERVANT_MANAGER, else WrongPolicy), with one
  // reference for the caller; nil while none is set. set_servant_manager
  // may be called once (again: CORBA::BAD_INV_ORDER(6, COMPLETED_NO)) and
  // takes a reference of its own; under RETAIN the manager must be a
  // ServantActivator, under NON_RETAIN a ServantLocator (else, or nil:
  // CORBA::OBJ_ADAPTER(4, COMPLETED_NO)). While none is set, requests for
  // ids the POA has no servant for get CORBA::OBJ_ADAPTER(4, COMPLETED_NO).
  virtual ServantManager_ptr get_servant_manager() = 0;
  virtual void set_servant_manager(ServantManager_ptr imgr) = 0;

  // The adapter activator, with one reference for the caller (nil while
  // none is set), and its replacement (nil: none). It is asked for a child
  // of this POA that a request names (of a PERSISTENT POA: only such a key
  // can name a POA made afterwards) or that find_POA asks for with
  // activate_it; calls for one name are made one at a time.
  virtual AdapterActivator_ptr the_activator() = 0;
  virtual void the_activator(AdapterActivator_ptr activator) = 0;

  // The default servant (USE_DEFAULT_SERVANT, else WrongPolicy): the
  // servant with one reference for the caller; none set: NoServant. It
  // serves every id the active object map (under RETAIN) does not hold, and
  // learns the id of each request from Current::get_object_id (or
  // servant_to_id); while none is set, such requests get
  // CORBA::OBJ_ADAPTER(3, COMPLETED_NO). set_servant takes a reference of
  // its own and lets the previous servant's go.
  virtual Servant get_servant() = 0;
  virtual void set_servant(Servant p_servant) = 0;

  // SYSTEM_ID (else WrongPolicy): activates the servant under a new id.
  // UNIQUE_ID and the servant active already: ServantAlreadyActive.
  virtual ObjectId* activate_object(Servant p_servant) = 0;
  // RETAIN (else WrongPolicy). The id active: ObjectAlreadyActive; UNIQUE_ID
  // and the servant active: ServantAlreadyActive; under SYSTEM_ID an id this
  // POA did not make: CORBA::BAD_PARAM(0, COMPLETED_NO).
  virtual void activate_object_with_id(const ObjectId& id, Servant p_servant) = 0;
  // RETAIN (else WrongPolicy); not active: ObjectNotActive. The id is free
  // at once; requests already running keep their servant reference. With a
  // ServantActivator the object is etherealized once its last running
  // request ends (at once when none runs); until then requests for the id
  // wait, and the next one incarnates it anew.
  virtual void deactivate_object(const ObjectId& oid) = 0;

  // References, activating nothing. create_reference: SYSTEM_ID (else
  // WrongPolicy), a new id. create_reference_with_id: under SYSTEM_ID an id
  // this POA did not make: CORBA::BAD_PARAM(0, COMPLETED_NO). A null
  // interface id: CORBA::BAD_PARAM(0, COMPLETED_NO).
  virtual CORBA::Object_ptr create_reference(const char* intf) = 0;
  virtual CORBA::Object_ptr create_reference_with_id(const ObjectId& oid, const char* intf) = 0;

  // RETAIN and either UNIQUE_ID or IMPLICIT_ACTIVATION, or (servant_to_id)
  // USE_DEFAULT_SERVANT (else WrongPolicy). The servant's id when it is
  // active (UNIQUE_ID); else, with IMPLICIT_ACTIVATION, the id it is
  // activated under now; else, for the default servant serving a request of
  // this POA on the calling thread, that request's id; else
  // ServantNotActive. servant_to_reference called for the servant of the
  // request being served in this POA gives that request's reference, under
  // any policies.
  virtual ObjectId* servant_to_id(Servant p_servant) = 0;
  virtual CORBA::Object_ptr servant_to_reference(Servant p_servant) = 0;
  // RETAIN or USE_DEFAULT_SERVANT (else WrongPolicy); a reference of another
  // POA (or none of a POA): WrongAdapter; the active servant, else the
  // default servant, with one reference for the caller; else
  // ObjectNotActive.
  virtual Servant reference_to_servant(CORBA::Object_ptr reference) = 0;
  // WrongAdapter as above.
  virtual ObjectId* reference_to_id(CORBA::Object_ptr reference) = 0;
  // As reference_to_servant, for an id.
  virtual Servant id_to_servant(const ObjectId& oid) = 0;
  // RETAIN (else WrongPolicy); not active: ObjectNotActive.
  virtual CORBA::Object_ptr id_to_reference(const ObjectId& oid) = 0;

 protected:
  POA() = default;
  ~POA() override;
};

// ---------------------------------------------------------------- servant managers

// Raised by a servant manager (incarnate, preinvoke) to send the client to
// another object: the request is answered LOCATION_FORWARD with
// forward_reference (nil: CORBA::OBJ_ADAPTER(0, COMPLETED_NO)).
class KORVOORB_EXPORT ForwardRequest : public CORBA::UserException {
 public:
  ForwardRequest() = default;
  // Holds a copy of the reference.
  explicit ForwardRequest(CORBA::Object_ptr forward_reference);
  ~ForwardRequest() override;
  const char* _name() const override;
  const char* _rep_id() const override;
  CORBA::Object_var forward_reference;
};

// The base of the two kinds of servant manager, which programs write as
// local objects (deriving also from CORBA::LocalObject). Their operations
// are called without the adapter lock, on the thread of the request that
// needs them, with Current naming that request; they may call the POA.
class KORVOORB_EXPORT ServantManager : public virtual CORBA::LocalObject {
 public:
  KORVO_LOCAL_INTERFACE_STATICS(ServantManager)

 protected:
  ServantManager() = default;
  ~ServantManager() override;
};

// The servant manager of a RETAIN POA. incarnate gives the servant for an
// id the active object map lacks; the POA activates it under the id (one
// call at a time per id: other requests for it wait). The servant reference
// incarnate returns passes to the map (as does the one the POA takes at
// activate_object_with_id); etherealize gets it back when the object leaves
// the map (deactivate_object, destroy, POAManager::deactivate), after the
// object's last running request, and then owns it: release it with
// _remove_ref. remaining_activations tells whether the servant is still
// active under another id of the POA. A null servant:
// CORBA::OBJ_ADAPTER(7, COMPLETED_NO); under UNIQUE_ID a servant active
// already: CORBA::OBJ_ADAPTER(5, COMPLETED_NO), the servant left alone.
// What etherealize raises is logged and dropped.
class KORVOORB_EXPORT ServantActivator : public virtual ServantManager {
 public:
  KORVO_LOCAL_INTERFACE_STATICS(ServantActivator)
  virtual Servant incarnate(const ObjectId& oid, POA_ptr adapter) = 0;
  virtual void etherealize(const ObjectId& oid, POA_ptr adapter, Servant serv, CORBA::Boolean cleanup_in_progress,
                           CORBA::Boolean remaining_activations) = 0;

 protected:
  ServantActivator() = default;
  ~ServantActivator() override;
};

// The servant manager of a NON_RETAIN POA: preinvoke gives the servant for
// one request and may leave a cookie; postinvoke gets both back once the
// operation has ended, whether it returned or raised (not when preinvoke
// raised). The servant reference passes to the request and back to
// postinvoke. A null servant: CORBA::OBJ_ADAPTER(7, COMPLETED_NO). The reply
// is sent before postinvoke runs: what postinvoke raises is logged and
// dropped.
class KORVOORB_EXPORT ServantLocator : public virtual ServantManager {
 public:
  KORVO_LOCAL_INTERFACE_STATICS(ServantLocator)
  typedef void* Cookie;
  virtual Servant preinvoke(const ObjectId& oid, POA_ptr adapter, const char* operation, Cookie& the_cookie) = 0;
  virtual void postinvoke(const ObjectId& oid, POA_ptr adapter, const char* operation, Cookie the_cookie,
                          Servant the_servant) = 0;

 protected:
  ServantLocator() = default;
  ~ServantLocator() override;
};

// Makes the child POAs that requests and find_POA name: unknown_adapter
// creates the child called name under parent (with create_POA, and
// whatever servants it needs) and answers whether it did. A request for a
// POA it does not make gets CORBA::OBJECT_NOT_EXIST(2, COMPLETED_NO); one
// for which it raises a system exception CORBA::OBJ_ADAPTER(1,
// COMPLETED_NO). Called without the adapter lock, on the request's thread.
class KORVOORB_EXPORT AdapterActivator : public virtual CORBA::LocalObject {
 public:
  KORVO_LOCAL_INTERFACE_STATICS(AdapterActivator)
  virtual CORBA::Boolean unknown_adapter(POA_ptr parent, const char* name) = 0;

 protected:
  AdapterActivator() = default;
  ~AdapterActivator() override;
};

// ---------------------------------------------------------------- Current

class KORVOORB_EXPORT Current : public virtual CORBA::LocalObject {
 public:
  KORVO_LOCAL_INTERFACE_STATICS(Current)

  class KORVOORB_EXPORT NoContext : public CORBA::UserException {
   public:
    ~NoContext() override;
    const char* _name() const override;
    const char* _rep_id() const override;
  };

  // The POA and the id of the request the calling thread serves; outside
  // one: NoContext.
  virtual POA_ptr get_POA() = 0;
  virtual ObjectId* get_object_id() = 0;

 protected:
  Current() = default;
  ~Current() override;
};

}  // namespace PortableServer

namespace korvoORB {

// The number of requests that may wait in a holding POA manager at a time
// (100 by default); the requests beyond it get CORBA::TRANSIENT(0,
// COMPLETED_NO). Read as each request arrives.
KORVOORB_EXPORT extern std::atomic<CORBA::ULong> poaHoldLimit;

}  // namespace korvoORB

#endif  // KORVOORB_PORTABLE_SERVER_H
