// Servant managers and adapter activators: the POA's operations that set
// them, the etherealization of a ServantActivator's objects, and the calls
// to an adapter activator. The calls out to them are made without the
// adapter lock.
#include <memory>
#include <utility>

#include "korvoORB/exceptions.h"
#include "korvoORB/log.h"
#include "poa/poa_impl.h"

namespace PortableServer {

// Ties a POA to the program's objects that retire its servants and make its child POAs.
// PR_scheduleEtherealization, under poaLock, marks an id busy and either hands the work out or
// parks it while the id is being served; PR_takeDueEtherealization hands out parked work later.
// Work handed out is counted in pd_etherealizing and must go to etherealize exactly once, which
// frees the id and lowers the count. PR_activateChild lets one thread at a time ask the activator
// for a given child name.
ForwardRequest::ForwardRequest(CORBA::Object_ptr forward_reference)
    : forward_reference(CORBA::Object::_duplicate(forward_reference)) {}
ForwardRequest::~ForwardRequest() = default;
const char* ForwardRequest::_name() const { return "ForwardRequest"; }
const char* ForwardRequest::_rep_id() const { return "IDL:omg.org/PortableServer/ForwardRequest:1.0"; }

ServantManager::~ServantManager() = default;
ServantActivator::~ServantActivator() = default;
ServantLocator::~ServantLocator() = default;
AdapterActivator::~AdapterActivator() = default;

}  // namespace PortableServer

namespace korvo {

using PortableServer::ServantManager;

void logDroppedException(const char* what, const char* exception) {
  if (korvoORB::traceLevel < 1) return;
  korvoORB::log << "Warning: " << what << " raised " << exception << "; the POA goes on without it.\n";
  korvoORB::log.flush();
}

ServantManager* poaImpl::get_servant_manager() {
  korvo_mutex_lock guard(poaLock());
  PR_checkAlive();
  if (pd_policies.processing != PortableServer::USE_SERVANT_MANAGER) throw WrongPolicy();
  return localObjectHelper<ServantManager>::duplicate(pd_servantManager);
}

void poaImpl::set_servant_manager(ServantManager* imgr) {
  // The kind the retention policy needs.
  const bool fits = pd_policies.retention == PortableServer::RETAIN
                        ? dynamic_cast<PortableServer::ServantActivator*>(imgr) != nullptr
                        : dynamic_cast<PortableServer::ServantLocator*>(imgr) != nullptr;
  korvo_mutex_lock guard(poaLock());
  PR_checkAlive();
  if (pd_policies.processing != PortableServer::USE_SERVANT_MANAGER) throw WrongPolicy();
  // Thrown only after the other checks, so that a destroyed POA or a wrong policy is reported
  // first. A null imgr fails both casts and ends here too.
  if (!fits) throw CORBA::OBJ_ADAPTER(kMinorNoServantManager, CORBA::COMPLETED_NO);
  // A manager is set once; even the same one again is refused.
  if (pd_servantManager) throw CORBA::BAD_INV_ORDER(kMinorManagerAlreadySet, CORBA::COMPLETED_NO);
  pd_servantManager = localObjectHelper<ServantManager>::duplicate(imgr);
}

PortableServer::AdapterActivator_ptr poaImpl::the_activator() {
  korvo_mutex_lock guard(poaLock());
  PR_checkAlive();
  return localObjectHelper<PortableServer::AdapterActivator>::duplicate(pd_activator);
}

void poaImpl::the_activator(PortableServer::AdapterActivator_ptr activator) {
  // Declared before the guard and so destroyed after it: dropping the last reference may run the
  // program's code.
  PortableServer::AdapterActivator_var previous;
  korvo_mutex_lock guard(poaLock());
  PR_checkAlive();
  previous = pd_activator;  // released once the lock is let go
  pd_activator = localObjectHelper<PortableServer::AdapterActivator>::duplicate(activator);
}

void poaImpl::PR_scheduleEtherealization(poaEtherealization e, std::vector<poaEtherealization>& now) {
  // Requests for the id wait until the etherealization is over.
  pd_busyIds.insert(e.id);
  if (pd_servingIds.count(e.id)) {
    // The key is a separate copy, so that the parked entry keeps its own id, which etherealize
    // needs later.
    std::string id = e.id;
    pd_dueEtherealizations[std::move(id)] = std::move(e);
  } else {
    // Counted when handed out, not when run, so that a waiter cannot see zero in between.
    ++pd_etherealizing;
    now.push_back(std::move(e));
  }
}

bool poaImpl::PR_takeDueEtherealization(const std::string& id, poaEtherealization& out) {
  auto it = pd_dueEtherealizations.find(id);
  // The entry stays parked as long as a request for the id is being served.
  if (it == pd_dueEtherealizations.end() || pd_servingIds.count(id)) return false;
  out = std::move(it->second);
  pd_dueEtherealizations.erase(it);
  ++pd_etherealizing;
  return true;
}

void poaImpl::etherealize(const poaEtherealization& e) {
  PortableServer::ServantActivator_var activator;
  {
    korvo_mutex_lock guard(poaLock());
    // This reference keeps the activator alive during the call, which is made without the lock.
    activator = localNarrow<PortableServer::ServantActivator>(pd_servantManager);
  }
  if (activator.in()) {
    std::unique_ptr<PortableServer::ObjectId> oid(newObjectId(e.id));
    // The steps after this call must be reached, or the id stays busy and the count never falls
    // back.
    callDroppingExceptions("ServantActivator::etherealize",
                           [&] { activator->etherealize(*oid, this, e.servant, e.cleanup, e.remaining); });
  } else {
    // With no activator to receive the servant, the POA gives up the reference itself.
    e.servant->_remove_ref();
  }
  korvo_mutex_lock guard(poaLock());
  // Both change under one hold of the lock, so a woken thread sees the id free and the count
  // lowered together.
  pd_busyIds.erase(e.id);
  --pd_etherealizing;
  poaCond().broadcast();
}

// The caller holds poaLock, but it is released while waiting and during the activator's call, so
// what the caller read from the POA before may be outdated afterwards.
bool poaImpl::PR_activateChild(const std::string& name) {
  for (;;) {
    // Looked at anew after each wait: another thread may have made the child, destroyed the POA or
    // removed the activator.
    if (pd_children.count(name)) return true;
    if (pd_destroyed || !pd_activator) return false;
    if (!pd_activating.count(name)) break;
    poaCond().wait();
  }
  // Frees the name for the next call however this one ends, under the lock.
  struct activating {
    poaImpl* poa;
    const std::string& name;
    ~activating() {
      poa->pd_activating.erase(name);
      poaCond().broadcast();
    }
  } mark{this, name};
  pd_activating.insert(name);
  // Duplicated under the lock, since the_activator may replace pd_activator during the call.
  PortableServer::AdapterActivator_ptr activator =
      localObjectHelper<PortableServer::AdapterActivator>::duplicate(pd_activator);
  CORBA::Boolean made = 0;
  {
    poaUnlocked unlocked;
    // Released before the lock is taken again.
    PortableServer::AdapterActivator_var held(activator);
    made = activator->unknown_adapter(this, name.c_str());
  }
  // A true answer is not enough: the child must really be there under that name.
  return made && pd_children.count(name) != 0;
}

}  // namespace korvo
