#include "korvoORB/loader.h"

#include <atomic>

namespace {
std::atomic<korvoORB::loader::mapKeyToObject_t> theHook{nullptr};
}  // namespace

namespace korvoORB {

void loader::set(mapKeyToObject_t NewKeyToObject) { theHook.store(NewKeyToObject, std::memory_order_release); }

loader::mapKeyToObject_t loader::get() { return theHook.load(std::memory_order_acquire); }

}  // namespace korvoORB
