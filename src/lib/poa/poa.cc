// The POA's operations: the tree of adapters, activation and the
// conversions between servants, ids and references.
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "korvoORB/create_obj_ref.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/iop.h"
#include "korvoORB/object.h"
#include "korvoORB/object_manager.h"
#include "korvoORB/object_table.h"
#include "korvoORB/string.h"
#include "poa/poa_impl.h"
#include "poa/poa_policies.h"
#include "transport/rope_factory.h"

namespace {

using PortableServer::POA;
using PortableServer::Servant;

constexpr std::size_t kSystemIdSize = 8;

// The servant and POA references a change drops, released once the adapter
// lock is let go (a release may delete).
struct laterReleases {
  // Declare the struct before the lock guard: locals are destroyed in reverse order, so the guard
  // unlocks first and the releases follow, also when an exception leaves the scope.
  std::vector<Servant> servants;
  std::vector<CORBA::Object_ptr> refs;
  laterReleases() = default;
  // A copy would release each reference a second time.
  laterReleases(const laterReleases&) = delete;
  laterReleases& operator=(const laterReleases&) = delete;
  ~laterReleases() {
    for (Servant s : servants) s->_remove_ref();
    for (CORBA::Object_ptr r : refs) r->NP_release();
  }
};

// The names below the root down to a child called name of parent.
std::vector<std::string> childPath(const std::vector<std::string>* parentPath, const std::string& name) {
  // The root has no parent and gets an empty path, its own name left out. A child A of the root
  // gets {A}, and a child B of that one {A, B}.
  if (!parentPath) return {};
  std::vector<std::string> path(*parentPath);
  path.push_back(name);
  return path;
}

}  // namespace

namespace korvo {

// The length is passed along, so NUL octets inside an id are kept.
std::string idString(const PortableServer::ObjectId& id) {
  return std::string(reinterpret_cast<const char*>(id.NP_data()), id.length());
}

// The caller owns the result. Until release() the unique_ptr frees it should setting the length
// throw; an empty id gives a sequence of length 0 with nothing copied.
PortableServer::ObjectId* newObjectId(const std::string& id) {
  std::unique_ptr<PortableServer::ObjectId> out(new PortableServer::ObjectId);
  out->length(static_cast<CORBA::ULong>(id.size()));
  if (!id.empty()) std::memcpy(out->NP_data(), id.data(), id.size());
  return out.release();
}

// Members are initialised in the order the class declares them, not the order written here:
// pd_mark reads pd_persistent, and pd_keyPrefix reads pd_persistent, pd_mark and pd_path, so those
// must be declared first. The new POA takes its own references to its manager and parent.
poaImpl::poaImpl(const std::string& name, poaImpl* parent, poaManagerImpl* manager, const poaPolicies& policies)
    : pd_name(name),
      pd_policies(policies),
      pd_manager(manager),
      pd_parent(parent),
      pd_path(childPath(parent ? &parent->pd_path : nullptr, name)),
      pd_persistent(policies.lifespan == PortableServer::PERSISTENT),
      pd_mark(pd_persistent ? poaMark{} : newTransientMark()),
      pd_keyPrefix(poaKeyPrefix(pd_persistent, pd_mark, pd_path)) {
  CORBA::Object::_duplicate(manager);
  if (parent) CORBA::Object::_duplicate(parent);
}

// The reference to the parent is not released here, because destroy hands it over when it detaches
// the POA. The manager and the servant manager are kept until this point.
poaImpl::~poaImpl() {
  if (pd_servantManager) pd_servantManager->NP_release();
  if (pd_activator) pd_activator->NP_release();
  pd_manager->NP_release();
}

// Call it with poaLock held: destroy sets pd_destroyed under that lock, so the answer holds until
// the caller lets go.
void poaImpl::PR_checkAlive() const {
  if (pd_destroyed) throw CORBA::OBJECT_NOT_EXIST(0, CORBA::COMPLETED_NO);
}

PortableServer::POA_ptr poaImpl::create_POA(const char* adapter_name, PortableServer::POAManager_ptr a_POAManager,
                                            const CORBA::PolicyList& policies) {
  if (!adapter_name) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
  const poaPolicies chosen = poaPolicies::from(policies);
  poaManagerImpl* manager = nullptr;
  if (a_POAManager) {
    manager = dynamic_cast<poaManagerImpl*>(a_POAManager);
    // A manager of no POA of this adapter cannot be served by it.
    if (!manager) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
  }
  // Owns the creation reference of a manager made here, while the POA takes another in its
  // constructor. If the name is already in use, made is the only owner and the unused manager goes
  // with it, after the guard has unlocked.
  PortableServer::POAManager_var made;
  if (!manager) {
    manager = new poaManagerImpl;
    made = manager;
  }
  korvo_mutex_lock guard(poaLock());
  PR_checkAlive();
  // Checked under the same lock that covers the insertion below, so two threads cannot both add
  // the name.
  if (pd_children.count(adapter_name)) throw AdapterAlreadyExists();
  auto* child = new poaImpl(adapter_name, this, manager, chosen);
  pd_children[adapter_name] = child;  // the creation's reference
  // The caller's reference is separate from the one the map keeps, so releasing the result does
  // not remove the child.
  return localObjectHelper<POA>::duplicate(child);
}

PortableServer::POA_ptr poaImpl::find_POA(const char* adapter_name, CORBA::Boolean activate_it) {
  if (!adapter_name) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
  korvo_mutex_lock guard(poaLock());
  PR_checkAlive();
  auto it = pd_children.find(adapter_name);
  // The old iterator is end() and says nothing about a child added by the activation, hence the
  // second lookup. If the name is still absent after a successful activation, the caller gets
  // AdapterNonExistent.
  if (it == pd_children.end() && activate_it && PR_activateChild(adapter_name)) it = pd_children.find(adapter_name);
  if (it == pd_children.end()) throw AdapterNonExistent();
  return localObjectHelper<POA>::duplicate(it->second);
}

// Works in stages: the children are listed under the lock and destroyed without it, this POA is
// then emptied under the lock, and the etherealizations and the optional wait come last. Each
// level takes poaLock itself, so the recursion must not run with it held.
void poaImpl::destroy(CORBA::Boolean etherealize_objects, CORBA::Boolean wait_for_completion) {
  // A request of this ORB would wait for itself, or for a request waiting
  // on it.
  if (wait_for_completion && currentRequest()) throw CORBA::BAD_INV_ORDER(kMinorWouldDeadlock, CORBA::COMPLETED_NO);
  // A separate list is needed because each child erases itself from pd_children as it is
  // destroyed, which would invalidate a loop over the map.
  std::vector<poaImpl*> children;
  {
    korvo_mutex_lock guard(poaLock());
    PR_checkAlive();
    for (auto& c : pd_children) {
      CORBA::Object::_duplicate(c.second);
      children.push_back(c.second);
    }
  }
  // Children first, each holding itself alive while it goes.
  for (poaImpl* child : children) {
    // Takes over the reference duplicated above, so the child outlives its own removal from the
    // map.
    PortableServer::POA_var hold(child);
    try {
      child->destroy(etherealize_objects, wait_for_completion);
    } catch (const CORBA::OBJECT_NOT_EXIST&) {
      // Destroyed meanwhile by another thread.
    }
  }
  std::vector<poaEtherealization> now;
  {
    laterReleases drop;
    korvo_mutex_lock guard(poaLock());
    // The lock was free while the children went, so another thread may have finished this part;
    // the state must be taken apart once only.
    if (pd_destroyed) return;
    pd_destroyed = true;
    pd_etherealizeAtDestroy = etherealize_objects;
    for (auto& c : pd_children) drop.refs.push_back(c.second);
    pd_children.clear();
    // Each pd_active entry owns one servant reference. It travels with the etherealization in the
    // first case and goes to drop in the second; pd_idOf and pd_activations own none and are
    // simply cleared.
    if (etherealize_objects && pd_servantManager && activates()) {
      PR_etherealizeAll(now);
    } else {
      for (auto& a : pd_active) drop.servants.push_back(a.second);
      pd_active.clear();
      pd_idOf.clear();
      pd_activations.clear();
    }
    if (pd_defaultServant) drop.servants.push_back(pd_defaultServant);
    pd_defaultServant = nullptr;
    if (pd_activator) drop.refs.push_back(pd_activator);
    pd_activator = nullptr;
    // The map entry and pd_parent each stand for a reference, so both are moved to drop in the
    // step that unlinks them. Releasing the parent here at once could delete it under the lock.
    if (pd_parent) {
      auto it = pd_parent->pd_children.find(pd_name);
      if (it != pd_parent->pd_children.end() && it->second == this) {
        pd_parent->pd_children.erase(it);
        drop.refs.push_back(this);
      }
      drop.refs.push_back(pd_parent);
      pd_parent = nullptr;
    }
    // Held requests find the POA gone.
    poaCond().broadcast();
  }
  // The objects no request holds, now; the others once their last request
  // ends.
  for (const poaEtherealization& e : now) etherealize(e);
  if (!wait_for_completion) return;
  // The condition is shared by the POAs, so a wake-up may concern another one and the test is
  // repeated. The wait ends when no request runs and no etherealization is due or under way.
  korvo_mutex_lock guard(poaLock());
  while (pd_running > 0 || PR_etherealizing()) poaCond().wait();
}

char* poaImpl::the_name() {
  korvo_mutex_lock guard(poaLock());
  PR_checkAlive();
  return CORBA::string_dup(pd_name.c_str());
}

PortableServer::POA_ptr poaImpl::the_parent() {
  korvo_mutex_lock guard(poaLock());
  PR_checkAlive();
  return localObjectHelper<POA>::duplicate(pd_parent);
}

// Each element carries its own reference, dropped with the list. The size and the elements are
// read under one lock, so they agree.
PortableServer::POAList* poaImpl::the_children() {
  std::unique_ptr<PortableServer::POAList> list(new PortableServer::POAList);
  korvo_mutex_lock guard(poaLock());
  PR_checkAlive();
  list->length(static_cast<CORBA::ULong>(pd_children.size()));
  CORBA::ULong i = 0;
  for (auto& c : pd_children) (*list)[i++] = localObjectHelper<POA>::duplicate(c.second);
  return list.release();
}

PortableServer::POAManager_ptr poaImpl::the_POAManager() {
  korvo_mutex_lock guard(poaLock());
  PR_checkAlive();
  return localObjectHelper<PortableServer::POAManager>::duplicate(pd_manager);
}

Servant poaImpl::get_servant() {
  korvo_mutex_lock guard(poaLock());
  PR_checkAlive();
  if (pd_policies.processing != PortableServer::USE_DEFAULT_SERVANT) throw WrongPolicy();
  if (!pd_defaultServant) throw NoServant();
  // The caller receives this reference and must remove it; it is added under the lock, before
  // another thread can replace the default servant.
  pd_defaultServant->_add_ref();
  return pd_defaultServant;
}

void poaImpl::set_servant(Servant p_servant) {
  if (!p_servant) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
  laterReleases drop;
  korvo_mutex_lock guard(poaLock());
  PR_checkAlive();
  if (pd_policies.processing != PortableServer::USE_DEFAULT_SERVANT) throw WrongPolicy();
  // Added before the old reference is queued for release, so setting the current default servant
  // again does not take its count to zero.
  p_servant->_add_ref();
  if (pd_defaultServant) drop.servants.push_back(pd_defaultServant);
  pd_defaultServant = p_servant;
}

std::string poaImpl::PR_newSystemId() {
  // Four octets of the process stamp, then a serial: a PERSISTENT POA's
  // ids differ from run to run, also when a restart comes within the
  // second, so a reference kept from an earlier run never reaches an object
  // activated since under a system id.
  static CORBA::ULong serial = 0;  // under poaLock
  const std::array<CORBA::Octet, 8>& stamp = processStamp();
  const CORBA::ULong n = ++serial;
  std::string id(kSystemIdSize, '\0');
  for (int i = 0; i < 4; ++i) {
    id[i] = static_cast<char>(stamp[i]);
    // The serial is written high octet first: for n = 258 the shifts by 24, 16, 8 and 0 give 0, 0,
    // 1, 2 in octets 4 to 7.
    id[4 + i] = static_cast<char>((n >> (24 - 8 * i)) & 0xff);
  }
  return id;
}

// Looks at the length alone: any eight octets pass, whether or not PR_newSystemId produced them.
bool poaImpl::PR_isSystemId(const std::string& id) const { return id.size() == kSystemIdSize; }

// Call it with poaLock held and an id that is not active, since overwriting an entry would lose
// the servant reference it owns. With takeReference false the map takes over a reference the
// caller already has. Under UNIQUE_ID the servant maps back to its one id; otherwise only the
// number of its activations is kept.
void poaImpl::PR_activate(const std::string& id, Servant servant, bool takeReference) {
  if (takeReference) servant->_add_ref();
  pd_active[id] = servant;
  if (pd_policies.uniqueness == PortableServer::UNIQUE_ID) {
    pd_idOf[servant] = id;
  } else {
    ++pd_activations[servant];
  }
}

void poaImpl::PR_etherealizeAll(std::vector<poaEtherealization>& now) {
  while (!pd_active.empty()) {
    auto it = pd_active.begin();
    // Id and servant are copied out before PR_removeEntry erases the entry. The servant reference
    // passes from the map to e, so no count changes here.
    poaEtherealization e{it->first, it->second, true, false};
    e.remaining = PR_removeEntry(it);
    PR_scheduleEtherealization(std::move(e), now);
  }
}

// Covers both the etherealizations still due and those in progress; destroy waits for both to end.
bool poaImpl::PR_etherealizing() const { return !pd_dueEtherealizations.empty() || pd_etherealizing > 0; }

// Tells whether the servant is still active under another id. A servant with two activations gives
// true on the first removal (2 to 1) and false on the second (1 to 0), which also erases its
// count; under UNIQUE_ID the result is always false. The servant reference is not released: it
// becomes the caller's to pass on or drop.
bool poaImpl::PR_removeEntry(std::map<std::string, Servant>::iterator it) {
  Servant servant = it->second;
  const std::string& id = it->first;
  bool remaining = false;
  if (pd_policies.uniqueness == PortableServer::UNIQUE_ID) {
    auto back = pd_idOf.find(servant);
    if (back != pd_idOf.end() && back->second == id) pd_idOf.erase(back);
  } else {
    auto count = pd_activations.find(servant);
    if (count != pd_activations.end() && --count->second == 0) {
      pd_activations.erase(count);
    } else {
      remaining = count != pd_activations.end();
    }
  }
  // Must come last, because id refers to the key inside this entry.
  pd_active.erase(it);
  return remaining;
}

PortableServer::ObjectId* poaImpl::activate_object(Servant p_servant) {
  if (!p_servant) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
  std::string id;
  {
    korvo_mutex_lock guard(poaLock());
    PR_checkAlive();
    if (pd_policies.assignment != PortableServer::SYSTEM_ID || pd_policies.retention != PortableServer::RETAIN)
      throw WrongPolicy();
    // The check and the activation share one hold of the lock, so a servant cannot gain two ids
    // under UNIQUE_ID through concurrent calls.
    if (pd_policies.uniqueness == PortableServer::UNIQUE_ID && pd_idOf.count(p_servant)) throw ServantAlreadyActive();
    id = PR_newSystemId();
    PR_activate(id, p_servant);
  }
  return newObjectId(id);
}

void poaImpl::activate_object_with_id(const PortableServer::ObjectId& oid, Servant p_servant) {
  if (!p_servant) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
  const std::string id = idString(oid);
  korvo_mutex_lock guard(poaLock());
  PR_checkAlive();
  if (pd_policies.retention != PortableServer::RETAIN) throw WrongPolicy();
  // A SYSTEM_ID POA accepts only ids of the system length, while a USER_ID one takes any octets.
  if (pd_policies.assignment == PortableServer::SYSTEM_ID && !PR_isSystemId(id))
    throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
  // Tested before the servant, so a call with both the id and the servant in use reports
  // ObjectAlreadyActive.
  if (pd_active.count(id)) throw ObjectAlreadyActive();
  if (pd_policies.uniqueness == PortableServer::UNIQUE_ID && pd_idOf.count(p_servant)) throw ServantAlreadyActive();
  PR_activate(id, p_servant);
}

void poaImpl::deactivate_object(const PortableServer::ObjectId& oid) {
  const std::string id = idString(oid);
  std::vector<poaEtherealization> now;
  {
    laterReleases drop;
    korvo_mutex_lock guard(poaLock());
    PR_checkAlive();
    if (pd_policies.retention != PortableServer::RETAIN) throw WrongPolicy();
    auto it = pd_active.find(id);
    if (it == pd_active.end()) throw ObjectNotActive();
    // Copied before the entry is erased. The servant reference now belongs to e, and either the
    // etherealization or drop has to take it, both acting after the unlock.
    poaEtherealization e{id, it->second, false, false};
    e.remaining = PR_removeEntry(it);
    if (pd_servantManager && activates()) {
      PR_scheduleEtherealization(std::move(e), now);
    } else {
      drop.servants.push_back(e.servant);
    }
  }
  for (const poaEtherealization& e : now) etherealize(e);
}

// Joins the POA's key prefix and the id into the object key, then has each incoming factory add
// its profiles for that key. It reads no state that activation changes, so callers let poaLock go
// first.
CORBA::Object_ptr poaImpl::makeReference(const std::string& id, const char* repoId) const {
  const std::string key = pd_keyPrefix + id;
  std::unique_ptr<IOP::TaggedProfileList> profiles(new IOP::TaggedProfileList);
  // Without incoming factories the reference is still made, with an empty profile list.
  if (ropeFactoryList* incoming = korvoObjectManager::root(0)->incomingFactories()) {
    ropeFactory_iterator it(incoming);
    while (ropeFactory* f = it())
      if (auto* in = dynamic_cast<incomingRopeFactory*>(f))
        in->addIncomingProfiles(reinterpret_cast<const CORBA::Octet*>(key.data()), key.size(), profiles.get());
  }
  korvoObject* core = createObjRef(repoId, nullptr, profiles.release(), 1);
  auto* obj = static_cast<CORBA::Object_ptr>(core->_widenFromTheMostDerivedIntf(nullptr));
  // No object took charge of core, so it is released here before the exception.
  if (!obj) {
    objectRelease(core);
    throw CORBA::INV_OBJREF(0, CORBA::COMPLETED_NO);
  }
  return obj;
}

CORBA::Object_ptr poaImpl::create_reference(const char* intf) {
  if (!intf) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
  std::string id;
  {
    korvo_mutex_lock guard(poaLock());
    PR_checkAlive();
    if (pd_policies.assignment != PortableServer::SYSTEM_ID) throw WrongPolicy();
    // The id is only drawn, not entered in pd_active: creating a reference activates nothing.
    id = PR_newSystemId();
  }
  return makeReference(id, intf);
}

CORBA::Object_ptr poaImpl::create_reference_with_id(const PortableServer::ObjectId& oid, const char* intf) {
  if (!intf) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
  const std::string id = idString(oid);
  {
    korvo_mutex_lock guard(poaLock());
    PR_checkAlive();
    if (pd_policies.assignment == PortableServer::SYSTEM_ID && !PR_isSystemId(id))
      throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
  }
  return makeReference(id, intf);
}

// Searches this thread's requests from the innermost outwards, so a nested call finds the nearest
// match. The chain belongs to the thread and needs no lock; the pointer returned is the request
// context's own and must not be kept beyond that request.
const std::string* poaImpl::requestIdFor(Servant servant) const {
  for (const poaRequestContext* c = currentRequest(); c; c = c->outer)
    if (c->poa == this && c->servant == servant) return c->objectId;
  return nullptr;
}

// Call it with poaLock held. It tries the servant's existing id, then implicit activation, then
// the request's id for the default servant. With IMPLICIT_ACTIVATION, two calls give the same id
// under UNIQUE_ID but two different ones under MULTIPLE_ID, where each call activates again.
std::string poaImpl::PR_servantId(Servant servant, const std::string* requestId) {
  PR_checkAlive();
  const bool retained = pd_policies.retention == PortableServer::RETAIN &&
                        (pd_policies.uniqueness == PortableServer::UNIQUE_ID ||
                         pd_policies.activation == PortableServer::IMPLICIT_ACTIVATION);
  const bool byDefault = pd_policies.processing == PortableServer::USE_DEFAULT_SERVANT;
  if (!retained && !byDefault) throw WrongPolicy();
  if (retained) {
    if (pd_policies.uniqueness == PortableServer::UNIQUE_ID) {
      auto it = pd_idOf.find(servant);
      if (it != pd_idOf.end()) return it->second;
    }
    if (pd_policies.activation == PortableServer::IMPLICIT_ACTIVATION) {
      std::string id = PR_newSystemId();
      PR_activate(id, servant);
      return id;
    }
  }
  // The default servant, asked while it serves a request: that request's id.
  if (byDefault && requestId && servant == pd_defaultServant) return *requestId;
  throw ServantNotActive();
}

PortableServer::ObjectId* poaImpl::servant_to_id(Servant p_servant) {
  if (!p_servant) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
  // Only a fallback here: PR_servantId uses it for the default servant once the retained cases
  // have given no id.
  const std::string* requestId = requestIdFor(p_servant);
  std::string id;
  {
    korvo_mutex_lock guard(poaLock());
    id = PR_servantId(p_servant, requestId);
  }
  return newObjectId(id);
}

CORBA::Object_ptr poaImpl::servant_to_reference(Servant p_servant) {
  if (!p_servant) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
  // Inside a request for this servant in this POA: that request's object.
  if (const std::string* requestId = requestIdFor(p_servant))
    return makeReference(*requestId, p_servant->_0KV_mostDerivedRepoId());
  std::string id;
  {
    korvo_mutex_lock guard(poaLock());
    // Null because the case of a request for this servant has already returned above.
    id = PR_servantId(p_servant, nullptr);
  }
  return makeReference(id, p_servant->_0KV_mostDerivedRepoId());
}

namespace {

// The id a reference of poa names: its key parsed and matched against poa.
// Any other reference: WrongAdapter.
std::string referenceId(const poaImpl& poa, CORBA::Object_ptr reference) {
  if (CORBA::is_nil(reference)) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
  korvoObject* core = reference->PR_getobj();
  // Only a proxy is asked for an object key; a reference of another kind cannot be matched to a
  // POA.
  if (!core->is_proxy()) throw POA::WrongAdapter();
  unsigned char* key = nullptr;
  unsigned long keysize = 0;
  core->getKey(key, keysize);
  poaKey parsed;
  // The order matters: owns reads what parsePoaKey has filled in, and parsePoaKey needs a key.
  if (!key || !parsePoaKey(key, keysize, parsed) || !poa.owns(parsed)) throw POA::WrongAdapter();
  return parsed.objectId;
}

}  // namespace

// The policy is checked before the reference is parsed, so WrongPolicy comes ahead of
// WrongAdapter. The lock is dropped in between because id_to_servant takes it again and repeats
// the checks.
Servant poaImpl::reference_to_servant(CORBA::Object_ptr reference) {
  {
    korvo_mutex_lock guard(poaLock());
    PR_checkAlive();
    if (pd_policies.retention != PortableServer::RETAIN &&
        pd_policies.processing != PortableServer::USE_DEFAULT_SERVANT)
      throw WrongPolicy();
  }
  return id_to_servant(*std::unique_ptr<PortableServer::ObjectId>(newObjectId(referenceId(*this, reference))));
}

// Needs no policy and no active object: the id is read out of the reference's key.
PortableServer::ObjectId* poaImpl::reference_to_id(CORBA::Object_ptr reference) {
  {
    korvo_mutex_lock guard(poaLock());
    PR_checkAlive();
  }
  return newObjectId(referenceId(*this, reference));
}

Servant poaImpl::id_to_servant(const PortableServer::ObjectId& oid) {
  const std::string id = idString(oid);
  korvo_mutex_lock guard(poaLock());
  PR_checkAlive();
  if (pd_policies.retention != PortableServer::RETAIN &&
      pd_policies.processing != PortableServer::USE_DEFAULT_SERVANT)
    throw WrongPolicy();
  Servant found = nullptr;
  if (pd_policies.retention == PortableServer::RETAIN) {
    auto it = pd_active.find(id);
    if (it != pd_active.end()) found = it->second;
  }
  // Reached when the id is not active or the POA does not retain; the default servant then stands
  // for any id.
  if (!found && pd_policies.processing == PortableServer::USE_DEFAULT_SERVANT) found = pd_defaultServant;
  if (!found) throw ObjectNotActive();
  // Added while the lock still keeps the entry in place, so a concurrent deactivation cannot drop
  // the last reference first. The caller must remove it.
  found->_add_ref();
  return found;
}

CORBA::Object_ptr poaImpl::id_to_reference(const PortableServer::ObjectId& oid) {
  const std::string id = idString(oid);
  std::string repoId;
  {
    korvo_mutex_lock guard(poaLock());
    PR_checkAlive();
    if (pd_policies.retention != PortableServer::RETAIN) throw WrongPolicy();
    auto it = pd_active.find(id);
    if (it == pd_active.end()) throw ObjectNotActive();
    // Copied into a string under the lock, since the servant may be deactivated and deleted once
    // it is released.
    repoId = it->second->_0KV_mostDerivedRepoId();
  }
  return makeReference(id, repoId.c_str());
}

}  // namespace korvo
