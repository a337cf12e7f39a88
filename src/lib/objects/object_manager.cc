#include "korvoORB/object_manager.h"

#include <atomic>

#include "korvoORB/exceptions.h"

namespace {

std::atomic<korvoObjectManager*> rootManager{nullptr};

}  // namespace

korvoObjectManager::~korvoObjectManager() = default;

korvoObjectManager* korvoObjectManager::root(CORBA::Boolean noThrow) {
  korvoObjectManager* m = rootManager.load(std::memory_order_acquire);
  if (!m && !noThrow) throw CORBA::OBJ_ADAPTER(0, CORBA::COMPLETED_NO);
  return m;
}

void korvoObjectManager::setRoot(korvoObjectManager* m) { rootManager.store(m, std::memory_order_release); }
