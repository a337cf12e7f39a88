#include "typed/dynany/dyn_any_lock.h"

namespace {

// Made on first use and never destroyed: a DynAny may still be used by a
// worker thread while the process's static destructors run.
korvo_mutex& tree_mutex() {
  static korvo_mutex* const m = new korvo_mutex;
  return *m;
}

korvo_mutex& count_mutex() {
  static korvo_mutex* const m = new korvo_mutex;
  return *m;
}

// How many tree-lock guards this thread holds; the mutex is taken by the
// first and given back by the last.
thread_local unsigned int tree_depth = 0;

}  // namespace

dynAnyTreeLock::dynAnyTreeLock() {
  if (tree_depth == 0) tree_mutex().lock();
  ++tree_depth;
}

dynAnyTreeLock::~dynAnyTreeLock() {
  if (--tree_depth == 0) tree_mutex().unlock();
}

korvo_mutex& dynAnyCountLock() { return count_mutex(); }
