#include "korvoORB/strand.h"

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "korvoORB/code_sets.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/rope.h"
#include "transport/call_deadline.h"
#include "transport/connection_checks.h"
#include "transport/endpoint.h"
#include "transport/strand_iterator.h"

namespace {

// The lock protocol over one counter n (pd_rd_nwaiting or pd_wr_nwaiting),
// always under the rope lock: n >= 0 is unlocked with n waiters, n < 0 is
// locked with -n-1 waiters.

// A waiter counts itself in while it waits and out once woken, whichever
// encoding n has by then.
void leaveWaiters(int& n) {
  if (n < 0)
    ++n;
  else
    --n;
}

void takeLock(int& n, korvo_condition& cond) {
  while (n < 0) {
    --n;
    cond.wait();
    leaveWaiters(n);
  }
  n = -n - 1;
}

// takeLock within the calling thread's call deadline, if it has one: false,
// with nothing taken, once the deadline has passed.
bool takeLockInTime(int& n, korvo_condition& cond) {
  if (n >= 0 || !korvo::callDeadline::active()) {
    takeLock(n, cond);
    return true;
  }
  const int left = korvo::callDeadline::msLeft();
  unsigned long secs = 0, nanosecs = 0;
  korvo_thread::get_time(&secs, &nanosecs, static_cast<unsigned long>(left / 1000),
                         static_cast<unsigned long>(left % 1000) * 1000000ul);
  bool timedOut = left == 0;
  while (n < 0 && !timedOut) {
    --n;
    timedOut = cond.timedwait(secs, nanosecs) == 0;
    leaveWaiters(n);
  }
  if (n < 0) return false;
  n = -n - 1;
  return true;
}

// One signal per unlock: a woken thread re-examines n and waits again if
// another took the lock first.
void releaseLock(int& n, korvo_condition& cond) {
  n = -n - 1;
  if (n > 0) cond.signal();
}

// The remote address of r for error texts, "the server" when it has none.
std::string remoteText(Rope* r) {
  Endpoint* e = nullptr;
  try {
    if (r && r->remoteEndpoint(e) && e) {
      Endpoint_var owned(e);
      return e->text();
    }
  } catch (const CORBA::SystemException&) {
    // No copy of the address: the text goes without it.
  }
  return "the server";
}

}  // namespace

Strand::Strand(Rope* r, CORBA::Boolean heapAllocated)
    : pd_rdcond(&r->pd_lock),
      pd_rd_nwaiting(0),
      pd_wrcond(&r->pd_lock),
      pd_wr_nwaiting(0),
      pd_idleMark(0),
      pd_refcount(0),
      pd_head(nullptr),
      pd_next(nullptr),
      pd_rope(r),
      pd_dying(0),
      pd_heapAllocated(heapAllocated),
      pd_seqNumber(1),
      pd_codeSets(0),
      pd_serial(0),
      pd_idlePrev(nullptr),
      pd_idleNext(nullptr) {
  korvo_mutex_lock guard(r->pd_lock);
  pd_serial = r->pd_nextSerial++;
  pd_next = r->pd_head;
  r->pd_head = this;
  PR_joinIdle();
}

Strand::~Strand() {
  if (!pd_rope) return;
  korvo_mutex_lock guard(pd_rope->pd_lock);
  if (!is_idle(1)) korvo::connectionAssertAbort(__LINE__, "is_idle(1)");
  PR_leaveIdle();
  Strand** link = &pd_rope->pd_head;
  while (*link && *link != this) link = &(*link)->pd_next;
  if (*link) *link = pd_next;
  pd_next = nullptr;
  pd_rope = nullptr;
}

korvo::transmissionCodeSets Strand::codeSets() const {
  const std::uint64_t v = pd_codeSets.load(std::memory_order_acquire);
  korvo::transmissionCodeSets out;
  if (v == 0) return out;
  out.charSet = static_cast<CONV_FRAME::CodeSetId>(v >> 32);
  out.wcharSet = static_cast<CONV_FRAME::CodeSetId>(v & 0xffffffffu);
  out.negotiated = 1;
  return out;
}

CORBA::Boolean Strand::codeSets(const korvo::transmissionCodeSets& chosen) {
  if (chosen.charSet == 0) return 0;
  std::uint64_t expected = 0;
  const std::uint64_t v = std::uint64_t(chosen.charSet) << 32 | chosen.wcharSet;
  return pd_codeSets.compare_exchange_strong(expected, v, std::memory_order_acq_rel) ? 1 : 0;
}

void Strand::PR_destroy() {
  if (pd_heapAllocated)
    delete this;
  else
    this->~Strand();
}

// The idle list is short while the rope is busy, which is when this runs
// often: the walk passes only strands that are idle and newer.
void Strand::PR_joinIdle() {
  Strand** link = &pd_rope->pd_idleHead;
  Strand* prev = nullptr;
  while (*link && (*link)->pd_serial > pd_serial) {
    prev = *link;
    link = &prev->pd_idleNext;
  }
  pd_idleNext = *link;
  pd_idlePrev = prev;
  if (pd_idleNext) pd_idleNext->pd_idlePrev = this;
  *link = this;
}

void Strand::PR_leaveIdle() {
  if (pd_idlePrev)
    pd_idlePrev->pd_idleNext = pd_idleNext;
  else
    pd_rope->pd_idleHead = pd_idleNext;
  if (pd_idleNext) pd_idleNext->pd_idlePrev = pd_idlePrev;
  pd_idlePrev = pd_idleNext = nullptr;
}

void Strand::incrRefCount(CORBA::Boolean held) {
  korvo::heldLock guard(pd_rope->pd_lock, held);
  if (pd_refcount < 0) korvo::connectionAssertFailed(__LINE__, "pd_refcount >= 0");
  if (pd_refcount == 0) PR_leaveIdle();
  ++pd_refcount;
}

void Strand::decrRefCount(CORBA::Boolean held) {
  korvo::heldLock guard(pd_rope->pd_lock, held);
  // Checked before the change so that the count never goes negative.
  if (pd_refcount <= 0) korvo::connectionAssertFailed(__LINE__, "pd_refcount >= 0");
  if (--pd_refcount == 0) PR_joinIdle();
}

CORBA::Boolean Strand::PR_isIdleLocking() {
  korvo_mutex_lock guard(pd_rope->pd_lock);
  return pd_refcount == 0;
}

Strand::Sync::Sync(Strand* s, CORBA::Boolean rdLock, CORBA::Boolean wrLock)
    : pd_next(nullptr), pd_strand(s), pd_reuse(0) {
  korvo_mutex_lock guard(s->pd_rope->pd_lock);
  PR_register(rdLock, wrLock);
}

Strand::Sync::Sync(Rope* r, CORBA::Boolean rdLock, CORBA::Boolean wrLock)
    : pd_next(nullptr), pd_strand(nullptr), pd_reuse(0) {
  korvo_mutex_lock guard(r->pd_lock);
  pd_strand = r->getStrand(pd_reuse);
  PR_register(rdLock, wrLock);
}

// Rope lock held once. Registration comes before the locks: the reference
// keeps the strand alive while this thread waits with the rope lock released.
void Strand::Sync::PR_register(CORBA::Boolean rdLock, CORBA::Boolean wrLock) {
  if (pd_strand->_strandIsDying()) {
    Rope* r = pd_strand->rope();
    pd_strand = nullptr;
    throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_NO, "the connection to " + remoteText(r) + " is closing");
  }
  pd_next = pd_strand->pd_head;
  pd_strand->pd_head = this;
  pd_strand->incrRefCount(1);
  // A caller with a call deadline waits for a busy connection only until
  // then; nothing of its request has been written.
  const bool rdTaken = !rdLock || takeLockInTime(pd_strand->pd_rd_nwaiting, pd_strand->pd_rdcond);
  const bool wrTaken = rdTaken && (!wrLock || takeLockInTime(pd_strand->pd_wr_nwaiting, pd_strand->pd_wrcond));
  if (wrTaken) {
    if (wrLock) pd_strand->pd_idleMark = 0;
    return;
  }
  if (rdLock && rdTaken) RdUnlock(1);
  Rope* r = pd_strand->rope();
  PR_unregister();
  throw CORBA::COMM_FAILURE(ETIMEDOUT, CORBA::COMPLETED_NO,
                            "the call timeout passed waiting for a busy connection to " + remoteText(r));
}

Strand::Sync::~Sync() {
  if (!pd_strand) return;
  korvo_mutex_lock guard(pd_strand->pd_rope->pd_lock);
  PR_unregister();
}

void Strand::Sync::PR_leave(CORBA::Boolean rdUnlock, CORBA::Boolean wrUnlock) {
  if (!pd_strand) return;
  korvo_mutex_lock guard(pd_strand->pd_rope->pd_lock);
  if (rdUnlock) RdUnlock(1);
  if (wrUnlock) WrUnlock(1);
  PR_unregister();
}

void Strand::Sync::PR_unregister() {
  Strand* s = pd_strand;
  Sync** link = &s->pd_head;
  while (*link && *link != this) link = &(*link)->pd_next;
  if (*link) *link = pd_next;
  s->decrRefCount(1);
  if (s->is_idle(1) && s->_strandIsDying()) s->PR_destroy();
  pd_strand = nullptr;
}

void Strand::Sync::RdLock(CORBA::Boolean held) {
  korvo::heldLock guard(pd_strand->pd_rope->pd_lock, held);
  takeLock(pd_strand->pd_rd_nwaiting, pd_strand->pd_rdcond);
}

void Strand::Sync::RdUnlock(CORBA::Boolean held) {
  korvo::heldLock guard(pd_strand->pd_rope->pd_lock, held);
  if (pd_strand->pd_rd_nwaiting >= 0)
    korvo::connectionAssertFailed(__LINE__, "pd_strand->pd_rd_nwaiting < 0");
  releaseLock(pd_strand->pd_rd_nwaiting, pd_strand->pd_rdcond);
}

void Strand::Sync::WrLock(CORBA::Boolean held, CORBA::Boolean clearMark) {
  korvo::heldLock guard(pd_strand->pd_rope->pd_lock, held);
  takeLock(pd_strand->pd_wr_nwaiting, pd_strand->pd_wrcond);
  if (clearMark) pd_strand->pd_idleMark = 0;
}

void Strand::Sync::WrUnlock(CORBA::Boolean held) {
  korvo::heldLock guard(pd_strand->pd_rope->pd_lock, held);
  if (pd_strand->pd_wr_nwaiting >= 0)
    korvo::connectionAssertFailed(__LINE__, "pd_strand->pd_wr_nwaiting < 0");
  releaseLock(pd_strand->pd_wr_nwaiting, pd_strand->pd_wrcond);
}

CORBA::Boolean Strand::Sync::WrTimedLock(Strand* s, CORBA::Boolean& mark, unsigned long secs,
                                         unsigned long nanosecs) {
  int& n = s->pd_wr_nwaiting;
  if (n < 0) {
    // The caller holds no reference of its own; without this one the strand
    // could be deleted by its last guard while the rope lock is released.
    s->incrRefCount(1);
    bool timedOut = false;
    while (n < 0 && !timedOut) {
      --n;
      timedOut = s->pd_wrcond.timedwait(secs, nanosecs) == 0;
      leaveWaiters(n);
    }
    s->decrRefCount(1);
    // An idle dying strand is left in place for the caller's iteration, which
    // must stay valid; the next pass over the rope deletes it.
    if (n < 0) return 0;
  }
  n = -n - 1;
  std::swap(mark, s->pd_idleMark);
  return 1;
}

CORBA::Boolean Strand::Sync::WrTryLock(Strand* s, CORBA::Boolean& mark) {
  int& n = s->pd_wr_nwaiting;
  // A held write lock, or a thread queued for either lock, means the
  // connection is about to be used: it is not idle, whatever its mark says.
  const int rd = s->pd_rd_nwaiting;
  if (n != 0 || rd < -1 || rd > 0) return 0;
  n = -n - 1;
  std::swap(mark, s->pd_idleMark);
  return 1;
}

void Strand::Sync::WrUnlock(Strand* s) {
  if (s->pd_wr_nwaiting >= 0) korvo::connectionAssertFailed(__LINE__, "s->pd_wr_nwaiting < 0");
  releaseLock(s->pd_wr_nwaiting, s->pd_wrcond);
}

Strand_iterator::Strand_iterator(const Rope* r, CORBA::Boolean held)
    : pd_rope(r), pd_last(nullptr), pd_held(held), pd_started(false) {
  if (!pd_held) pd_rope->pd_lock.lock();
}

Strand_iterator::~Strand_iterator() {
  if (!pd_held) pd_rope->pd_lock.unlock();
}

Strand* Strand_iterator::operator()() {
  Strand* s = pd_started ? (pd_last ? pd_last->pd_next : nullptr) : pd_rope->pd_head;
  pd_started = true;
  while (s && s->is_idle(1) && s->_strandIsDying()) {
    Strand* next = s->pd_next;
    s->PR_destroy();
    s = next;
  }
  pd_last = s;
  return s;
}
