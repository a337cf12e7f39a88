#include "korvoORB/loader.h"

#include <atomic>

namespace {
std::atomic<korvoORB::loader::mapKeyToObject_t> theHook{nullptr};
std::atomic<korvoORB::loader::mapAnyKeyToObject_t> theAnyKeyHook{nullptr};
std::atomic<bool> thePermanent{false};
}  // namespace

namespace korvoORB {

// Release pairs with the acquire in get(): a thread that sees the pointer also sees what was
// prepared before it was stored.
void loader::set(mapKeyToObject_t NewKeyToObject) { theHook.store(NewKeyToObject, std::memory_order_release); }

loader::mapKeyToObject_t loader::get() { return theHook.load(std::memory_order_acquire); }

void loader::setAnyKey(mapAnyKeyToObject_t NewAnyKeyToObject) {
  theAnyKeyHook.store(NewAnyKeyToObject, std::memory_order_release);
}

loader::mapAnyKeyToObject_t loader::getAnyKey() { return theAnyKeyHook.load(std::memory_order_acquire); }

void loader::setPermanent(CORBA::Boolean permanent) { thePermanent.store(permanent != 0, std::memory_order_release); }

CORBA::Boolean loader::permanent() { return thePermanent.load(std::memory_order_acquire); }

}  // namespace korvoORB
