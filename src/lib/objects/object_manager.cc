#include "korvoORB/object_manager.h"

#include <atomic>

#include "korvoORB/exceptions.h"
#include "korvoORB/fatal_exception.h"
#include "korvoORB/object.h"
#include "transport/scavenger_control.h"

namespace {

std::atomic<korvoObjectManager*> rootManager{nullptr};

// The manager of nil objects: a nil object is reached through nothing, so
// asking its manager for a way in is a broken invariant.
class nilObjectManagerType : public korvoObjectManager {
 public:
  ropeFactoryList* incomingFactories() override {
    throw korvoORB::fatalException("object", 835, "Invalid call to nilObjectManger");
  }
  Rope* loopBackRope() override { throw korvoORB::fatalException("object", 842, "Invalid call to nilObjectManger"); }
};

}  // namespace

korvoObjectManager::~korvoObjectManager() = default;

korvoObjectManager* korvoObjectManager::root(CORBA::Boolean noThrow) {
  korvoObjectManager* m = rootManager.load(std::memory_order_acquire);
  if (!m && !noThrow) throw CORBA::OBJ_ADAPTER(0, CORBA::COMPLETED_NO);
  return m;
}

// The incoming scavenger scans the factories of the root manager: it is told
// of them here, so the transport does not look up the manager itself.
void korvoObjectManager::setRoot(korvoObjectManager* m) {
  rootManager.store(m, std::memory_order_release);
  korvo::incomingScavengerFactories(m ? m->incomingFactories() : nullptr);
}

korvoObjectManager* korvoObject::nilObjectManager() {
  // Never destroyed: nil objects of other libraries may outlive this one's
  // static destruction.
  static korvoObjectManager* const nil = new nilObjectManagerType;
  return nil;
}
