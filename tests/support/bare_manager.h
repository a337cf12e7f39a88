// bareManager: an object manager without endpoints, for objects that are
// served or made without transports (their references have no profiles).
// Owns its empty factory list; no lock.
#ifndef KORVO_TEST_SUPPORT_BARE_MANAGER_H
#define KORVO_TEST_SUPPORT_BARE_MANAGER_H

#include "korvoORB/object_manager.h"
#include "transport/rope_factory.h"

namespace korvotest {

class bareManager : public korvoObjectManager {
 public:
  ropeFactoryList* incomingFactories() override { return &pd_list; }
  Rope* loopBackRope() override { return nullptr; }

 private:
  ropeFactoryList pd_list;
};

}  // namespace korvotest

#endif  // KORVO_TEST_SUPPORT_BARE_MANAGER_H
