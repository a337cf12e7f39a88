// CORBA::ORB::run, shutdown, destroy, work_pending and perform_work, and the
// state they move through.
#include "frame/orb_lifecycle.h"

#include <atomic>

#include "korvoORB/exceptions.h"
#include "korvoORB/orb.h"
#include "korvothread/korvothread.h"

namespace {

korvo_mutex lifecycleLock;
korvo_condition lifecycleCond(&lifecycleLock);
// Written under the lifecycle lock; atomic so that the checks of every ORB
// operation read it without the lock.
std::atomic<korvo::orbState> state{korvo::orbState::running};
// Under the lifecycle lock: a shutdown is under way (run still waits).
bool shuttingDown = false;

std::atomic<const korvo::orbAdapterHooks*> theHooks{nullptr};

// Minor codes of CORBA::BAD_INV_ORDER for the ORB's life.
constexpr CORBA::ULong kWouldDeadlock = 3;
constexpr CORBA::ULong kShutDown = 4;

bool inAdapterRequest() {
  const korvo::orbAdapterHooks* hooks = theHooks.load(std::memory_order_acquire);
  return hooks && hooks->inRequest();
}

void checkRunning() {
  korvo::checkOrbNotDestroyed();
  if (state.load(std::memory_order_acquire) != korvo::orbState::running)
    throw CORBA::BAD_INV_ORDER(kShutDown, CORBA::COMPLETED_NO);
}

}  // namespace

namespace korvo {

void setOrbAdapterHooks(const orbAdapterHooks* hooks) { theHooks.store(hooks, std::memory_order_release); }

const orbAdapterHooks* getOrbAdapterHooks() { return theHooks.load(std::memory_order_acquire); }

orbState currentOrbState() { return state.load(std::memory_order_acquire); }

void checkOrbNotDestroyed() {
  if (state.load(std::memory_order_acquire) == orbState::destroyed)
    throw CORBA::OBJECT_NOT_EXIST(0, CORBA::COMPLETED_NO);
}

void reviveOrb() {
  korvo_mutex_lock guard(lifecycleLock);
  if (state.load(std::memory_order_acquire) == orbState::destroyed)
    state.store(orbState::running, std::memory_order_release);
}

}  // namespace korvo

namespace CORBA {

void ORB::run() {
  korvo::checkOrbNotDestroyed();
  korvo_mutex_lock guard(lifecycleLock);
  while (state.load(std::memory_order_acquire) == korvo::orbState::running) lifecycleCond.wait();
}

void ORB::shutdown(Boolean wait_for_completion) {
  korvo::checkOrbNotDestroyed();
  if (wait_for_completion && inAdapterRequest()) throw BAD_INV_ORDER(kWouldDeadlock, COMPLETED_NO);
  {
    korvo_mutex_lock guard(lifecycleLock);
    // A shutdown under way in another thread: waiting for completion
    // waits for that one.
    if (shuttingDown) {
      while (wait_for_completion && shuttingDown) lifecycleCond.wait();
      return;
    }
    if (state.load(std::memory_order_acquire) != korvo::orbState::running) return;
    shuttingDown = true;
  }
  // The adapters go first: run returns once they have.
  struct finish {
    ~finish() {
      korvo_mutex_lock guard(lifecycleLock);
      shuttingDown = false;
      state.store(korvo::orbState::shutDown, std::memory_order_release);
      lifecycleCond.broadcast();
    }
  } done;
  if (const korvo::orbAdapterHooks* hooks = theHooks.load(std::memory_order_acquire))
    hooks->shutdown(wait_for_completion != 0);
}

void ORB::destroy() {
  korvo::checkOrbNotDestroyed();
  if (inAdapterRequest()) throw BAD_INV_ORDER(kWouldDeadlock, COMPLETED_NO);
  shutdown(1);
  korvo_mutex_lock guard(lifecycleLock);
  state.store(korvo::orbState::destroyed, std::memory_order_release);
  lifecycleCond.broadcast();
}

Boolean ORB::work_pending() {
  checkRunning();
  return 0;
}

void ORB::perform_work() { checkRunning(); }

}  // namespace CORBA
