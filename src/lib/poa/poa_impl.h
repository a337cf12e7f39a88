// The portable adapter's own classes: the POA, the POA manager and the
// policies, and the registry that holds the RootPOA.
//
// Locking: one adapter lock (poaLock) guards every field below marked so:
// the POA tree, each POA's active object map and default servant, each
// manager's state and the counts of waiting and running requests; one
// condition (poaCond), broadcast whenever a state changes or a count drops,
// is what held requests and waiting operations sleep on. The lock is never
// held while a servant runs, while a servant's _remove_ref or a reference's
// release runs (either may delete), nor while the basic adapter's lock is
// taken; it may be held while the object table lock is taken (reference
// counts). A POA's single-thread mutex is taken without the adapter lock.
//
// Ownership: the registry holds one reference on the RootPOA; a POA holds
// one on each child, on its parent and on its manager; the active object
// map and the default servant hold one servant reference each.
#ifndef KORVO_POA_POA_IMPL_H
#define KORVO_POA_POA_IMPL_H

#include <exception>
#include <map>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "korvoORB/portable_server.h"
#include "korvothread/korvothread.h"
#include "poa/poa_key.h"

namespace korvo {

// The minor codes the standard gives the adapter's system exceptions.
constexpr CORBA::ULong kMinorWouldDeadlock = 3;         // BAD_INV_ORDER: the call would wait for itself
constexpr CORBA::ULong kMinorManagerAlreadySet = 6;     // BAD_INV_ORDER: set_servant_manager again
constexpr CORBA::ULong kMinorActivatorFailed = 1;       // OBJ_ADAPTER: unknown_adapter raised
constexpr CORBA::ULong kMinorNoDefaultServant = 3;      // OBJ_ADAPTER: USE_DEFAULT_SERVANT and none set
constexpr CORBA::ULong kMinorNoServantManager = 4;      // OBJ_ADAPTER: none set, or not of the kind
constexpr CORBA::ULong kMinorIncarnateViolation = 5;    // OBJ_ADAPTER: incarnate broke UNIQUE_ID
constexpr CORBA::ULong kMinorNullServant = 7;           // OBJ_ADAPTER: a servant manager gave none
constexpr CORBA::ULong kMinorNoAdapter = 2;             // OBJECT_NOT_EXIST: no POA was made

// An object leaving the active object map of a POA with a ServantActivator,
// due to be etherealized: the map's servant reference passes to it.
struct poaEtherealization {
  std::string id;
  PortableServer::Servant servant;
  bool cleanup;    // the POA is being destroyed
  bool remaining;  // the servant stays active under another id
};

korvo_mutex& poaLock();
korvo_condition& poaCond();

// Lets poaLock go for its scope (a call out to a servant manager or an
// adapter activator) and takes it again, also when the scope is left by an
// exception.
class poaUnlocked {
 public:
  poaUnlocked() { poaLock().unlock(); }
  ~poaUnlocked() { poaLock().lock(); }
  poaUnlocked(const poaUnlocked&) = delete;
  poaUnlocked& operator=(const poaUnlocked&) = delete;
};

struct poaPolicies {
  PortableServer::ThreadPolicyValue thread = PortableServer::ORB_CTRL_MODEL;
  PortableServer::LifespanPolicyValue lifespan = PortableServer::TRANSIENT;
  PortableServer::IdUniquenessPolicyValue uniqueness = PortableServer::UNIQUE_ID;
  PortableServer::IdAssignmentPolicyValue assignment = PortableServer::SYSTEM_ID;
  PortableServer::ImplicitActivationPolicyValue activation = PortableServer::NO_IMPLICIT_ACTIVATION;
  PortableServer::ServantRetentionPolicyValue retention = PortableServer::RETAIN;
  PortableServer::RequestProcessingPolicyValue processing = PortableServer::USE_ACTIVE_OBJECT_MAP_ONLY;

  // The policies of the list over the defaults; InvalidPolicy names the
  // first that is unknown, repeats a type with another value or does not
  // go with the others.
  static poaPolicies from(const CORBA::PolicyList& list);
};

class poaManagerImpl final : public PortableServer::POAManager {
 public:
  poaManagerImpl() = default;

  void activate() override;
  void hold_requests(CORBA::Boolean wait_for_completion) override;
  void discard_requests(CORBA::Boolean wait_for_completion) override;
  void deactivate(CORBA::Boolean etherealize_objects, CORBA::Boolean wait_for_completion) override;
  State get_state() override;

  // Under poaLock.
  State pd_state = HOLDING;
  CORBA::ULong pd_held = 0;     // requests waiting while holding
  CORBA::ULong pd_running = 0;  // requests being served in its POAs

 private:
  ~poaManagerImpl() override;
  // Under poaLock: moves to s unless inactive (AdapterInactive) and wakes
  // the waiters; then, without the lock, waits for the running requests
  // when asked.
  void PR_change(State s, CORBA::Boolean wait_for_completion);
};

class poaImpl final : public PortableServer::POA {
 public:
  // A POA named name under parent (null for the root), with the manager
  // and policies given; the caller holds poaLock and enters the new POA
  // among the parent's children.
  poaImpl(const std::string& name, poaImpl* parent, poaManagerImpl* manager, const poaPolicies& policies);

  PortableServer::POA_ptr create_POA(const char* adapter_name, PortableServer::POAManager_ptr a_POAManager,
                                     const CORBA::PolicyList& policies) override;
  PortableServer::POA_ptr find_POA(const char* adapter_name, CORBA::Boolean activate_it) override;
  void destroy(CORBA::Boolean etherealize_objects, CORBA::Boolean wait_for_completion) override;
  char* the_name() override;
  PortableServer::POA_ptr the_parent() override;
  PortableServer::POAList* the_children() override;
  PortableServer::POAManager_ptr the_POAManager() override;

  PortableServer::ThreadPolicy_ptr create_thread_policy(PortableServer::ThreadPolicyValue value) override;
  PortableServer::LifespanPolicy_ptr create_lifespan_policy(PortableServer::LifespanPolicyValue value) override;
  PortableServer::IdUniquenessPolicy_ptr create_id_uniqueness_policy(
      PortableServer::IdUniquenessPolicyValue value) override;
  PortableServer::IdAssignmentPolicy_ptr create_id_assignment_policy(
      PortableServer::IdAssignmentPolicyValue value) override;
  PortableServer::ImplicitActivationPolicy_ptr create_implicit_activation_policy(
      PortableServer::ImplicitActivationPolicyValue value) override;
  PortableServer::ServantRetentionPolicy_ptr create_servant_retention_policy(
      PortableServer::ServantRetentionPolicyValue value) override;
  PortableServer::RequestProcessingPolicy_ptr create_request_processing_policy(
      PortableServer::RequestProcessingPolicyValue value) override;

  PortableServer::Servant get_servant() override;
  void set_servant(PortableServer::Servant p_servant) override;
  PortableServer::ObjectId* activate_object(PortableServer::Servant p_servant) override;
  void activate_object_with_id(const PortableServer::ObjectId& id, PortableServer::Servant p_servant) override;
  void deactivate_object(const PortableServer::ObjectId& oid) override;
  CORBA::Object_ptr create_reference(const char* intf) override;
  CORBA::Object_ptr create_reference_with_id(const PortableServer::ObjectId& oid, const char* intf) override;
  PortableServer::ObjectId* servant_to_id(PortableServer::Servant p_servant) override;
  CORBA::Object_ptr servant_to_reference(PortableServer::Servant p_servant) override;
  PortableServer::Servant reference_to_servant(CORBA::Object_ptr reference) override;
  PortableServer::ObjectId* reference_to_id(CORBA::Object_ptr reference) override;
  PortableServer::Servant id_to_servant(const PortableServer::ObjectId& oid) override;
  CORBA::Object_ptr id_to_reference(const PortableServer::ObjectId& oid) override;

  PortableServer::ServantManager_ptr get_servant_manager() override;
  void set_servant_manager(PortableServer::ServantManager_ptr imgr) override;
  PortableServer::AdapterActivator_ptr the_activator() override;
  void the_activator(PortableServer::AdapterActivator_ptr activator) override;

  // A new reference of type repoId to the object id names in this POA.
  CORBA::Object_ptr makeReference(const std::string& id, const char* repoId) const;
  // Whether this POA has a ServantActivator whose objects are counted per
  // id (RETAIN and USE_SERVANT_MANAGER).
  bool activates() const {
    return pd_policies.retention == PortableServer::RETAIN &&
           pd_policies.processing == PortableServer::USE_SERVANT_MANAGER;
  }
  // Under poaLock, the caller holding a reference to this POA: asks the
  // adapter activator for the child called name (after any call for that
  // name running already), letting the lock go during the call; whether the
  // child exists afterwards. What unknown_adapter raises passes on.
  bool PR_activateChild(const std::string& name);
  // Under poaLock, with a ServantActivator: empties the active object map,
  // each object due to be etherealized with cleanup_in_progress (into now
  // unless requests for it run).
  void PR_etherealizeAll(std::vector<poaEtherealization>& now);
  // Under poaLock: whether etherealizations are due or running.
  bool PR_etherealizing() const;
  // Under poaLock: moves the etherealization due for id (if any, and if no
  // request for it runs) to the caller, who calls etherealize.
  bool PR_takeDueEtherealization(const std::string& id, poaEtherealization& out);
  // Without poaLock: calls the ServantActivator's etherealize (or, without
  // one, releases the servant), then frees the id for new requests.
  void etherealize(const poaEtherealization& e);
  // Under poaLock: activates servant under id (checks done by the caller),
  // taking a reference unless the caller hands one over.
  void PR_activate(const std::string& id, PortableServer::Servant servant, bool takeReference = true);
  // Whether key (parsed) names this very POA: its mark and lifespan.
  bool owns(const poaKey& key) const { return key.persistent == pd_persistent && key.mark == pd_mark; }

  // Fixed at construction.
  const std::string pd_name;
  const poaPolicies pd_policies;
  poaManagerImpl* const pd_manager;  // one reference
  korvo_mutex pd_singleThread;       // SINGLE_THREAD_MODEL: one request at a time

  // Under poaLock.
  poaImpl* pd_parent;  // one reference; null for the root and once destroyed
  std::map<std::string, poaImpl*> pd_children;  // one reference each
  std::map<std::string, PortableServer::Servant> pd_active;  // id -> servant, one reference each
  std::map<PortableServer::Servant, std::string> pd_idOf;    // UNIQUE_ID: servant -> its id
  std::map<PortableServer::Servant, CORBA::ULong> pd_activations;  // MULTIPLE_ID: servant -> ids active under
  PortableServer::Servant pd_defaultServant = nullptr;       // one reference
  PortableServer::ServantManager_ptr pd_servantManager = nullptr;  // one reference, set once, kept until deleted
  PortableServer::AdapterActivator_ptr pd_activator = nullptr;     // one reference
  bool pd_destroyed = false;
  bool pd_etherealizeAtDestroy = false;  // what destroy was asked
  CORBA::ULong pd_running = 0;  // requests being served
  // With a ServantActivator: the requests served per id, the ids whose
  // incarnate or etherealize runs or is due (their requests wait), the
  // etherealizations due once an id's last request ends, and the count of
  // those running.
  std::map<std::string, CORBA::ULong> pd_servingIds;
  std::set<std::string> pd_busyIds;
  std::map<std::string, poaEtherealization> pd_dueEtherealizations;
  CORBA::ULong pd_etherealizing = 0;
  // Child names whose unknown_adapter runs: one call per name at a time.
  std::set<std::string> pd_activating;

 private:
  ~poaImpl() override;
  // CORBA::OBJECT_NOT_EXIST(0, COMPLETED_NO) once destroyed; under poaLock.
  void PR_checkAlive() const;
  // Under poaLock: takes the entry out of the map; whether its servant
  // stays active under another id.
  bool PR_removeEntry(std::map<std::string, PortableServer::Servant>::iterator it);
  // Under poaLock: how entry e leaves (deactivation or destruction): due
  // later when requests for it run, else into now (to etherealize once the
  // lock is let go).
  void PR_scheduleEtherealization(poaEtherealization e, std::vector<poaEtherealization>& now);
  // Under poaLock: a new system id.
  std::string PR_newSystemId();
  // Under SYSTEM_ID, whether id is one this adapter makes.
  bool PR_isSystemId(const std::string& id) const;
  // The id of the request this thread serves with servant in this POA, or
  // null; without poaLock.
  const std::string* requestIdFor(PortableServer::Servant servant) const;
  // servant_to_id's rules, under poaLock: the id the servant is (or now is)
  // active under, or, for the default servant, requestId when not null.
  std::string PR_servantId(PortableServer::Servant servant, const std::string* requestId);

  const std::vector<std::string> pd_path;  // names below the root, down to this one
  const bool pd_persistent;
  const poaMark pd_mark;
  const std::string pd_keyPrefix;  // the key octets before the object id
};

class poaCurrentImpl final : public PortableServer::Current {
 public:
  poaCurrentImpl() = default;
  PortableServer::POA_ptr get_POA() override;
  PortableServer::ObjectId* get_object_id() override;

 private:
  ~poaCurrentImpl() override;
};

// The RootPOA with one reference for the caller, made (with the endpoints
// it serves on) on first use. After ORB shutdown, until ORB_init again:
// CORBA::BAD_INV_ORDER(4, COMPLETED_NO).
poaImpl* rootPOA();
// Destroys the POA tree (ORB shutdown); the next rootPOA makes a new one.
void destroyPOAs(bool waitForCompletion);
// Under poaLock: the live POAs under manager.
std::vector<poaImpl*> poasOf(const poaManagerImpl* manager);
// Under poaLock: the deepest live POA along key's path (null without a
// root), and in depth the number of path names it stands for: the key's
// POA when depth is the path's length (whether it owns the key or not).
poaImpl* walkPOA(const poaKey& key, std::size_t& depth);

// The request the calling thread serves, innermost first; for Current,
// _this and the checks that no operation waits for its own request.
struct poaRequestContext {
  poaImpl* poa;
  const std::string* objectId;
  PortableServer::Servant servant;
  const poaRequestContext* outer;
};
const poaRequestContext* currentRequest();
void setCurrentRequest(const poaRequestContext* context);
// Whether the thread serves a request of one of the manager's POAs.
bool servingRequestOf(const poaManagerImpl* manager);

// Logs (at trace level 1) that a servant manager's callback, what, raised
// the exception named where nobody can be told.
void logDroppedException(const char* what, const char* exception);

// Runs call, a servant manager's callback whose exceptions nobody can be
// told of (CORBA's and the standard library's): logs and drops them.
template <class F>
void callDroppingExceptions(const char* what, F&& call) {
  try {
    call();
  } catch (const CORBA::Exception& ex) {
    logDroppedException(what, ex._rep_id());
  } catch (const std::exception& ex) {
    logDroppedException(what, typeid(ex).name());
  }
}

// Octets and ids.
std::string idString(const PortableServer::ObjectId& id);
PortableServer::ObjectId* newObjectId(const std::string& id);

}  // namespace korvo

#endif  // KORVO_POA_POA_IMPL_H
