/*
 * Holds the one ORB of the process and starts the runtime behind it. CORBA::ORB_init takes the
 * initialisation lock, applies the -ORB options, then either returns a duplicate of the existing
 * ORB, set running again if it was destroyed, or starts the runtime and publishes the ORB.
 * korvo::orbSingleton reads the published pointer without that lock.
 */
#include "korvoORB/orb.h"

#include <atomic>

#include "frame/init_failure.h"
#include "frame/orb_lifecycle.h"
#include "frame/orb_options.h"
#include "frame/orb_state.h"
#include "frame/runtime_startup.h"
#include "korvoORB/tunables.h"

namespace korvo {

namespace {
// Written under the initialisation lock; atomic so that a reader outside it
// (BOA_init checking that ORB_init completed) sees either null or the ORB.
std::atomic<CORBA::ORB_ptr> theORB{nullptr};
}  // namespace

korvo_mutex& orbInitLock() {
  static korvo_mutex lock;
  return lock;
}

CORBA::ORB_ptr orbSingleton() { return theORB.load(std::memory_order_acquire); }

}  // namespace korvo

namespace CORBA {

ORB::InvalidName::~InvalidName() = default;
const char* ORB::InvalidName::_name() const { return "InvalidName"; }
const char* ORB::InvalidName::_rep_id() const { return "IDL:omg.org/CORBA/ORB/InvalidName:1.0"; }

ORB_ptr ORB_init(int& argc, char** argv, const char* orb_identifier) {
  korvo_mutex_lock guard(korvo::orbInitLock());
  if (!korvo::parseORBOptions(argc, argv, orb_identifier)) korvo::throwInitFailure();

  // The options are parsed before this test, so a repeated ORB_init still applies and removes
  // those in its argv.
  if (ORB_ptr existing = korvo::orbSingleton()) {
    korvo::reviveOrb();
    return ORB::_duplicate(existing);
  }

  if (!korvoORB::serverName) korvo::setServerName("unknown");
  try {
    korvo::runtimeStartup(korvo::initialHost(), korvo::initialPort());
  } catch (const INITIALIZE& e) {
    korvo::noteInitFailure(*e._info() ? e._info() : "the runtime could not start (the log says why)", false);
    korvo::throwInitFailure(e.minor(), e.completed());
  }

  // Published only after runtimeStartup has returned; until then orbSingleton answers null.
  static ORB theObject;
  korvo::theORB.store(&theObject, std::memory_order_release);
  return &theObject;
}

}  // namespace CORBA
