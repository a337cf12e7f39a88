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

#include <map>
#include <string>
#include <vector>

#include "korvoORB/portable_server.h"
#include "korvothread/korvothread.h"
#include "poa/poa_key.h"

namespace korvo {

// The minor codes the standard gives the adapter's system exceptions.
constexpr CORBA::ULong kMinorWouldDeadlock = 3;     // BAD_INV_ORDER: the call would wait for itself
constexpr CORBA::ULong kMinorNoDefaultServant = 3;  // OBJ_ADAPTER: USE_DEFAULT_SERVANT and none set

korvo_mutex& poaLock();
korvo_condition& poaCond();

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

  // A new reference of type repoId to the object id names in this POA.
  CORBA::Object_ptr makeReference(const std::string& id, const char* repoId) const;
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
  PortableServer::Servant pd_defaultServant = nullptr;       // one reference
  bool pd_destroyed = false;
  CORBA::ULong pd_running = 0;  // requests being served

 private:
  ~poaImpl() override;
  // CORBA::OBJECT_NOT_EXIST(0, COMPLETED_NO) once destroyed; under poaLock.
  void PR_checkAlive() const;
  // Under poaLock: activates servant under id (checks done by the caller).
  void PR_activate(const std::string& id, PortableServer::Servant servant);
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
// Under poaLock: the live POA key names, or null.
poaImpl* findPOA(const poaKey& key);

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
// Whether the thread serves a request of poa, of one of its descendants, or
// (for a manager) of one of the manager's POAs.
bool servingRequestIn(const poaImpl* poa);
bool servingRequestOf(const poaManagerImpl* manager);

// Octets and ids.
std::string idString(const PortableServer::ObjectId& id);
PortableServer::ObjectId* newObjectId(const std::string& id);

}  // namespace korvo

#endif  // KORVO_POA_POA_IMPL_H
