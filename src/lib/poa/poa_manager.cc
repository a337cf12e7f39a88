// The POA manager: the state its POAs' requests are served in.
#include "frame/boa_object_manager.h"
#include "korvoORB/exceptions.h"
#include "poa/poa_impl.h"

namespace PortableServer {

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

void poaManagerImpl::deactivate(CORBA::Boolean, CORBA::Boolean wait_for_completion) {
  if (wait_for_completion && servingRequestOf(this)) throw CORBA::BAD_INV_ORDER(kMinorWouldDeadlock, CORBA::COMPLETED_NO);
  korvo_mutex_lock guard(poaLock());
  if (pd_state == INACTIVE) return;
  pd_state = INACTIVE;
  poaCond().broadcast();
  if (wait_for_completion)
    while (pd_running > 0) poaCond().wait();
}

PortableServer::POAManager::State poaManagerImpl::get_state() {
  korvo_mutex_lock guard(poaLock());
  return pd_state;
}

}  // namespace korvo
