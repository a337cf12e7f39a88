// Rope: the set of strands (connections) that lead to one remote address space
// (outgoing) or that were accepted on one listening endpoint (incoming).
// Rope_var holds one reference on a rope; the library's Rope_iterator walks
// the ropes of an anchor and deletes the unused ones on the way.
//
// Ownership: a rope sits on its anchor's list from construction to
// destruction. Holders count themselves in pd_refcount; a rope with holders
// is never deleted. The count is atomic: a holder adds or drops its
// reference without the anchor lock, since no iterator can delete a rope
// somebody holds. The step up from zero, which hands out a rope nobody
// holds, is made under the anchor lock, where the iterators look. An unused
// rope is deleted by the next Rope_iterator pass that finds it unused and
// none of its strands in use, or by its creator. The rope lock (pd_lock)
// guards the strand list, the idle list and, for every strand on it, the
// strand's reference count, guard list, dying checks, lock counters and
// conditions (see strand.h).
//
// Lock order: anchor lock before rope lock, never the reverse.
//
// Base of generated code: stubs and skeletons include this header; a program
// gets it through them.
#ifndef KORVOORB_ROPE_H
#define KORVOORB_ROPE_H

#include <atomic>

#include "korvoORB/basetypes.h"
#include "korvoORB/export.h"
#include "korvothread/korvothread.h"

class Anchor;
class Endpoint;
class Strand;

class KORVOORB_EXPORT Rope {
 public:
  // Links the new rope at the front of a's list, with no holders and no
  // strands. The caller normally holds a's lock.
  Rope(Anchor* a, unsigned int maxStrands, CORBA::Boolean heapAllocated);
  // Unlinks the rope from its anchor. A rope still in use is a broken
  // invariant ("is_idle(1)") and aborts. Strands left on it are shut down
  // and deleted; one still in use aborts as well.
  virtual ~Rope();
  Rope(const Rope&) = delete;
  Rope& operator=(const Rope&) = delete;

  // Shuts down every strand of the rope and deletes those not in use; busy
  // ones are deleted by the last guard that leaves them. held: the caller
  // holds the rope lock already.
  virtual void CutStrands(CORBA::Boolean held = 0);

  virtual CORBA::Boolean isIncomingRope() = 0;
  virtual CORBA::Boolean isOutgoingRope() = 0;
  // With e set: whether e is the rope's remote (local) endpoint. With e null:
  // stores a new copy of that endpoint in e, owned by the caller. The variant
  // of the other direction answers false.
  virtual CORBA::Boolean remoteEndpoint(Endpoint*& e) = 0;
  virtual CORBA::Boolean localEndpoint(Endpoint*& e) = 0;

  // Picks the strand for a new user; the caller holds the rope lock exactly
  // once. The first idle live strand of the list is reused (reuse = 1);
  // below the maximum a new one is made (reuse = 0); otherwise the first live
  // strand is shared (reuse = 1). A rope without any live strand makes one
  // whatever its maximum, so a caller never gets a dead or missing
  // connection. Idle dying strands met on the way are deleted. The idle list
  // gives the strand to reuse at once, however many strands are busy.
  virtual Strand* getStrand(CORBA::Boolean& reuse);

  // The holder count. held: the caller holds the anchor lock; without it an
  // increment from zero takes the lock, every other change is lock-free.
  void incrRefCount(CORBA::Boolean held = 0);
  void decrRefCount(CORBA::Boolean held = 0);
  CORBA::Boolean is_idle(CORBA::Boolean held = 0);

  unsigned int maxStrands() const { return pd_maxStrands; }

  // Taken by Strand_iterator, also on a const rope.
  mutable korvo_mutex pd_lock;

 protected:
  // Creates a new strand of this rope; called with the rope lock held. The
  // Strand constructor links it into the rope.
  virtual Strand* makeStrand() = 0;

  std::atomic<int> pd_refcount;

 private:
  // Adds delta (1 or -1) once the count's check passes, and traces the value
  // before the change.
  void PR_changeRefCount(int delta);
  friend class Strand;
  friend class Strand_iterator;
  friend class Rope_iterator;
  friend class Anchor;

  // Deletes or only destroys the rope, as it was allocated.
  void PR_destroy();

  unsigned int pd_maxStrands;
  CORBA::Boolean pd_heapAllocated;
  Strand* pd_head;
  Rope* pd_next;
  Anchor* pd_anchor;
  // The strands with no references, newest first (see strand.h), and the
  // serial the next strand gets.
  Strand* pd_idleHead;
  unsigned long long pd_nextSerial;
};

// Owns one reference on the rope it holds. Assigning a pointer adopts it
// without taking a reference: functions that return ropes take the reference
// for their caller.
class KORVOORB_EXPORT Rope_var {
 public:
  Rope_var() : pd_rope(nullptr) {}
  explicit Rope_var(Rope* r) : pd_rope(r) {}
  ~Rope_var() { release(); }
  Rope_var(const Rope_var&) = delete;
  Rope_var& operator=(const Rope_var&) = delete;

  Rope_var& operator=(Rope* r) {
    release();
    pd_rope = r;
    return *this;
  }
  operator Rope*() const { return pd_rope; }
  Rope* operator->() const { return pd_rope; }

 private:
  void release() {
    if (pd_rope) pd_rope->decrRefCount(0);
  }

  Rope* pd_rope;
};

#endif  // KORVOORB_ROPE_H
