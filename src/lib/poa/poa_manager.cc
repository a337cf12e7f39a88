// The POA manager: the state its POAs' requests are served in.
#include <utility>
#include <vector>

#include "frame/boa_object_manager.h"
#include "korvoORB/exceptions.h"
#include "poa/poa_impl.h"

namespace PortableServer {

// Moves a POA manager between its states and wakes the threads that wait for a change. The state
// and the count of running requests are used under poaLock, and a state change broadcasts poaCond.
// INACTIVE is final: activate, hold_requests and discard_requests end in PR_change, which throws
// AdapterInactive from then on. deactivate sets the state itself, because it must also collect the
// servants to etherealize under the same lock and hand them over after letting it go.
POAManager::~POAManager() = default;
POAManager::AdapterInactive::~AdapterInactive() = default;
const char* POAManager::AdapterInactive::_name() const { return "AdapterInactive"; }
const char* POAManager::AdapterInactive::_rep_id() const {
  return "IDL:omg.org/PortableServer/POAManager/AdapterInactive:1.0";
}

}  // namespace PortableServer

namespace korvo {

poaManagerImpl::~poaManagerImpl() = default;

void poaManagerImpl::PR_change(State s, CORBA::Boolean wait_for_completion) {
  // A thread serving a request of this manager would wait for its own request to end, so it may
  // not ask for completion.
  if (wait_for_completion && servingRequestOf(this)) throw CORBA::BAD_INV_ORDER(kMinorWouldDeadlock, CORBA::COMPLETED_NO);
  korvo_mutex_lock guard(poaLock());
  if (pd_state == INACTIVE) throw AdapterInactive();
  pd_state = s;
  poaCond().broadcast();
  if (wait_for_completion)
    while (pd_running > 0) poaCond().wait();
}

void poaManagerImpl::activate() {
  {
    // Checked before connections are accepted, so that an inactive manager starts nothing;
    // PR_change checks again because the lock is let go in between.
    korvo_mutex_lock guard(poaLock());
    if (pd_state == INACTIVE) throw AdapterInactive();
  }
  // Connections are accepted from now on (the basic adapter's lock, taken
  // without the adapter lock).
  adapterStartAccepting();
  PR_change(ACTIVE, 0);
}

void poaManagerImpl::hold_requests(CORBA::Boolean wait_for_completion) { PR_change(HOLDING, wait_for_completion); }

void poaManagerImpl::discard_requests(CORBA::Boolean wait_for_completion) {
  PR_change(DISCARDING, wait_for_completion);
}

void poaManagerImpl::deactivate(CORBA::Boolean etherealize_objects, CORBA::Boolean wait_for_completion) {
  if (wait_for_completion && servingRequestOf(this))
    throw CORBA::BAD_INV_ORDER(kMinorWouldDeadlock, CORBA::COMPLETED_NO);
  // The POAs whose objects go, each held while they are etherealized (and
  // released once the adapter lock is let go).
  std::vector<PortableServer::POA_var> held;
  std::vector<std::pair<poaImpl*, std::vector<poaEtherealization>>> now;
  {
    korvo_mutex_lock guard(poaLock());
    // A repeated call etherealizes nothing and does not wait, whatever its arguments.
    if (pd_state == INACTIVE) return;
    pd_state = INACTIVE;
    poaCond().broadcast();
    if (etherealize_objects) {
      for (poaImpl* poa : poasOf(this)) {
        if (!poa->pd_servantManager || !poa->activates()) continue;
        held.emplace_back(localObjectHelper<PortableServer::POA>::duplicate(poa));
        now.emplace_back(poa, std::vector<poaEtherealization>());
        poa->PR_etherealizeAll(now.back().second);
      }
    }
  }
  // Without the lock, since etherealize takes poaLock itself and calls into the program.
  for (auto& n : now)
    for (const poaEtherealization& e : n.second) n.first->etherealize(e);
  if (!wait_for_completion) return;
  korvo_mutex_lock guard(poaLock());
  // Evaluated under the lock after each wake-up; the pointers in now stay valid because held keeps
  // a reference to each POA.
  auto busy = [&] {
    if (pd_running > 0) return true;
    for (auto& n : now)
      if (n.first->PR_etherealizing()) return true;
    return false;
  };
  while (busy()) poaCond().wait();
}

PortableServer::POAManager::State poaManagerImpl::get_state() {
  korvo_mutex_lock guard(poaLock());
  return pd_state;
}

}  // namespace korvo
