// The two process-wide DynAny locks. The tree lock serialises every operation
// on every DynAny value of the process and is re-entrant for the thread that
// holds it, because releasing a handle inside an operation can destroy a node,
// and destruction takes the tree lock again. The count lock guards only the
// reference counts, so duplicating and releasing never wait for the tree.
// Both mutexes live from library load to unload.
#ifndef KORVOORB_TYPED_DYN_ANY_LOCK_H
#define KORVOORB_TYPED_DYN_ANY_LOCK_H

#include "korvothread/korvothread.h"

// Holds the tree lock for its scope; nested guards on one thread share it.
class dynAnyTreeLock {
 public:
  dynAnyTreeLock();
  ~dynAnyTreeLock();
  dynAnyTreeLock(const dynAnyTreeLock&) = delete;
  dynAnyTreeLock& operator=(const dynAnyTreeLock&) = delete;
};

// The mutex held around every change of a node's reference count.
korvo_mutex& dynAnyCountLock();

#endif  // KORVOORB_TYPED_DYN_ANY_LOCK_H
