// Internal helpers of the connection model: an optional lock guard for the
// "held" convention, and the reporting of broken invariants.
#ifndef KORVO_TRANSPORT_CONNECTION_CHECKS_H
#define KORVO_TRANSPORT_CONNECTION_CHECKS_H

#include "korvothread/korvothread.h"

namespace korvo {

// Takes m for the scope unless the caller holds it already.
class heldLock {
 public:
  heldLock(korvo_mutex& m, bool held) : pd_mutex(held ? nullptr : &m) {
    if (pd_mutex) pd_mutex->lock();
  }
  ~heldLock() {
    if (pd_mutex) pd_mutex->unlock();
  }
  heldLock(const heldLock&) = delete;
  heldLock& operator=(const heldLock&) = delete;

 private:
  korvo_mutex* pd_mutex;
};

// A failed check in an ordinary operation: throws korvoORB::fatalException
// with the component "strand" and the checked condition as its message.
[[noreturn]] void connectionAssertFailed(int line, const char* condition);

// A failed check inside a destructor, where nothing may be thrown: logs the
// condition at trace level 1 and aborts.
[[noreturn]] void connectionAssertAbort(int line, const char* condition);

}  // namespace korvo

#endif  // KORVO_TRANSPORT_CONNECTION_CHECKS_H
