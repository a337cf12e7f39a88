#include "korvoORB/rope.h"

#include "korvoORB/log.h"
#include "korvoORB/strand.h"
#include "transport/anchor.h"
#include "transport/connection_checks.h"
#include "transport/rope_iterator.h"
#include "transport/strand_iterator.h"

Rope::Rope(Anchor* a, unsigned int maxStrands, CORBA::Boolean heapAllocated)
    : pd_refcount(0),
      pd_maxStrands(maxStrands),
      pd_heapAllocated(heapAllocated),
      pd_head(nullptr),
      pd_next(nullptr),
      pd_anchor(a),
      pd_idleHead(nullptr),
      pd_nextSerial(0) {
  // The mutex is recursive: taking it again costs nothing when the caller
  // holds it, and keeps the list consistent when it does not.
  korvo_mutex_lock guard(a->pd_lock);
  pd_next = a->pd_head;
  a->pd_head = this;
}

Rope::~Rope() {
  if (pd_anchor) {
    korvo_mutex_lock guard(pd_anchor->pd_lock);
    if (!is_idle(1)) korvo::connectionAssertAbort(__LINE__, "is_idle(1)");
    Rope** link = &pd_anchor->pd_head;
    while (*link && *link != this) link = &(*link)->pd_next;
    if (*link) *link = pd_next;
    pd_anchor = nullptr;
    pd_next = nullptr;
  }
  // The strands' conditions are bound to pd_lock, so none may outlive it.
  korvo_mutex_lock guard(pd_lock);
  while (Strand* s = pd_head) {
    if (!s->is_idle(1)) korvo::connectionAssertAbort(__LINE__, "s->is_idle(1)");
    if (!s->_strandIsDying()) s->shutdown();
    s->PR_destroy();
  }
}

void Rope::PR_destroy() {
  if (pd_heapAllocated)
    delete this;
  else
    this->~Rope();
}

void Rope::CutStrands(CORBA::Boolean held) {
  Strand_iterator cut(this, held);
  while (Strand* s = cut()) {
    s->shutdown();
    // Lets the threads blocked in the connection's I/O notice the shutdown.
    korvo_thread::yield();
  }
  // A second pass deletes the strands that are now idle and dying; busy ones
  // stay until their last guard leaves them.
  Strand_iterator collect(this, 1);
  while (collect()) {
  }
}

Strand* Rope::getStrand(CORBA::Boolean& reuse) {
  // The idle list holds every strand without references in the list's order,
  // so its first live entry is the strand the walk below would stop at, and
  // its dying entries before that one are the idle dying strands the walk
  // would collect on the way.
  Strand* s = pd_idleHead;
  while (s && s->_strandIsDying()) {
    Strand* next = s->pd_idleNext;
    s->PR_destroy();
    s = next;
  }
  if (s) {
    reuse = 1;
    return s;
  }
  unsigned int live = 0;
  {
    Strand_iterator it(this, 1);
    while (Strand* s = it()) {
      if (s->_strandIsDying()) continue;
      ++live;
      if (s->is_idle(1)) {
        reuse = 1;
        return s;
      }
    }
  }
  if (live > 0 && live >= pd_maxStrands) {
    // Every live connection is busy and no more may be opened: share one, the
    // requests queue on its locks.
    Strand_iterator it(this, 1);
    while (Strand* s = it()) {
      if (!s->_strandIsDying()) {
        reuse = 1;
        return s;
      }
    }
  }
  reuse = 0;
  return makeStrand();
}

void Rope::PR_changeRefCount(int delta) {
  int old = pd_refcount.load(std::memory_order_relaxed);
  do {
    if (delta > 0 ? old < 0 : old <= 0) {
      if (korvoORB::traceLevel >= 20) {
        korvoORB::log << (delta > 0 ? "Rope::incrRefCount: old value = " : "Rope::decrRefCount: old value = ")
                      << old << "\n";
        korvoORB::log.flush();
      }
      // Checked before the change so that the count never goes negative.
      korvo::connectionAssertFailed(__LINE__, delta > 0 ? "pd_refcount >= 0" : "pd_refcount >=0");
    }
  } while (!pd_refcount.compare_exchange_weak(old, old + delta, std::memory_order_acq_rel,
                                              std::memory_order_relaxed));
  // Only the local copy from here on: a count just dropped to zero lets an
  // iterator delete the rope at once.
  if (korvoORB::traceLevel >= 20) {
    korvoORB::log << (delta > 0 ? "Rope::incrRefCount: old value = " : "Rope::decrRefCount: old value = ") << old
                  << "\n";
    korvoORB::log.flush();
  }
}

void Rope::incrRefCount(CORBA::Boolean held) {
  if (!held && pd_anchor && pd_refcount.load(std::memory_order_acquire) <= 0) {
    korvo_mutex_lock guard(pd_anchor->pd_lock);
    PR_changeRefCount(1);
    return;
  }
  PR_changeRefCount(1);
}

void Rope::decrRefCount(CORBA::Boolean) { PR_changeRefCount(-1); }

CORBA::Boolean Rope::is_idle(CORBA::Boolean) { return pd_refcount.load(std::memory_order_acquire) == 0; }

Rope_iterator::Rope_iterator(const Anchor* a) : pd_anchor(a), pd_last(nullptr), pd_started(false) {
  pd_anchor->pd_lock.lock();
}

Rope_iterator::~Rope_iterator() { pd_anchor->pd_lock.unlock(); }

Rope* Rope_iterator::operator()() {
  Rope* r = pd_started ? (pd_last ? pd_last->pd_next : nullptr) : pd_anchor->pd_head;
  pd_started = true;
  while (r) {
    if (!r->is_idle(1)) {
      pd_last = r;
      return r;
    }
    Rope* next = r->pd_next;
    bool strandsBusy = false;
    {
      korvo_mutex_lock guard(r->pd_lock);
      for (Strand* s = r->pd_head; s && !strandsBusy; s = s->pd_next) strandsBusy = !s->is_idle(1);
      if (!strandsBusy) {
        if (korvoORB::traceLevel > 10) {
          korvoORB::log << "Rope_iterator::operator() (): delete unused Rope.\n";
          korvoORB::log.flush();
        }
        while (Strand* s = r->pd_head) {
          s->shutdown();
          s->PR_destroy();
        }
      }
    }
    // An unused rope whose connections are still in use is left in place
    // (and not returned); a later pass deletes it once they are released.
    if (!strandsBusy) r->PR_destroy();
    r = next;
  }
  pd_last = nullptr;
  return nullptr;
}
