#include "typed/dyn_any_lock.h"

namespace {

korvo_mutex tree_mutex;
korvo_mutex count_mutex;
// How many tree-lock guards this thread holds; the mutex is taken by the
// first and given back by the last.
thread_local unsigned int tree_depth = 0;

}  // namespace

dynAnyTreeLock::dynAnyTreeLock() {
  if (tree_depth == 0) tree_mutex.lock();
  ++tree_depth;
}

dynAnyTreeLock::~dynAnyTreeLock() {
  if (--tree_depth == 0) tree_mutex.unlock();
}

korvo_mutex& dynAnyCountLock() { return count_mutex; }
