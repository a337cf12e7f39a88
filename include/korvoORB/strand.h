// Strand: one connection, a bidirectional octet stream that many threads
// share, one reader and one writer at a time. Strand::Sync is the guard
// through which every user registers on a strand and takes its read and write
// locks; the library's Strand_iterator walks the strands of a rope.
//
// Ownership: a strand sits on its rope's list from construction to
// destruction. pd_refcount counts the registered guards (plus a temporary
// reference while an accepted connection is handed to its worker); a strand
// with references is never deleted. A strand that is idle and dying is
// deleted by whichever of ~Sync, Strand_iterator or Rope::CutStrands first
// sees it so.
//
// Every strand with no references is also on its rope's idle list, kept in
// the order of the rope's strand list, so that Rope::getStrand finds the
// first idle strand without walking the busy ones.
//
// Locking: everything here except the dying flag and the transmission code
// sets is guarded by the owning rope's lock. The read and write locks are not mutexes but counters over
// that lock and two conditions bound to it, so a holder keeps them across
// blocking I/O without holding the rope lock. Operations that may wait for a
// lock must be entered with the rope lock held exactly once (or not at all
// where they take it themselves).
//
// Base of generated code: stubs and skeletons include this header; a program
// gets it through them.
#ifndef KORVOORB_STRAND_H
#define KORVOORB_STRAND_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "korvoORB/basetypes.h"
#include "korvoORB/code_sets.h"
#include "korvoORB/export.h"
#include "korvothread/korvothread.h"

class Rope;

// A block of octets lent by a strand, or handed to it.
struct KORVOORB_EXPORT StrandBuffer {
  CORBA::Octet* buffer;
  std::size_t size;
};

class KORVOORB_EXPORT Strand {
 public:
  // Links the new strand at the front of r's list (r must not be null). The
  // caller normally holds r's lock.
  Strand(Rope* r, CORBA::Boolean heapAllocated = 0);
  // Unlinks the strand from its rope. A strand still in use is a broken
  // invariant ("is_idle(1)") and aborts.
  virtual ~Strand();
  Strand(const Strand&) = delete;
  Strand& operator=(const Strand&) = delete;

  // The buffered I/O operations used by the network stream. Sizes are octet
  // counts, alignments 1..8 (the CDR alignment of the next octet). receive*
  // and skip belong to the read-lock holder, reserve*, giveback_reserved and
  // send_from to the write-lock holder.
  virtual std::size_t MaxMessageSize() = 0;
  virtual StrandBuffer receive(std::size_t size, CORBA::Boolean exactSize, unsigned int alignment,
                               CORBA::Boolean startMessage) = 0;
  virtual void giveback_received(std::size_t size) = 0;
  virtual std::size_t receive_limit() = 0;
  virtual void receive_into(StrandBuffer b, CORBA::Boolean startMessage) = 0;
  virtual void skip(std::size_t size, CORBA::Boolean startMessage) = 0;
  virtual StrandBuffer reserve(std::size_t size, CORBA::Boolean exactSize, unsigned int alignment,
                               CORBA::Boolean sendNow, CORBA::Boolean endMessage) = 0;
  virtual StrandBuffer reserve_new_message(std::size_t size, CORBA::Boolean exactSize,
                                           unsigned int alignment, CORBA::Boolean sendNow,
                                           CORBA::Boolean deliveryHint) = 0;
  virtual void giveback_reserved(std::size_t size, CORBA::Boolean sendNow,
                                 CORBA::Boolean endMessage) = 0;
  virtual std::size_t reserve_limit() = 0;
  virtual void send_from(StrandBuffer b, CORBA::Boolean sendNow, CORBA::Boolean endMessage) = 0;
  // For a client about to reuse an idle connection, without blocking:
  // whether it can no longer carry a request, because the peer closed or
  // reset it or sent something no request asked for. This one says false.
  virtual CORBA::Boolean closedWhileIdle() { return 0; }
  // Closes the connection in both directions, releasing threads blocked in
  // its I/O, and marks the strand dying. Any thread may call it.
  virtual void shutdown() = 0;

  // The reference count, under the rope lock (taken here unless held).
  void incrRefCount(CORBA::Boolean held = 0);
  void decrRefCount(CORBA::Boolean held = 0);
  CORBA::Boolean is_idle(CORBA::Boolean held = 0) { return held ? pd_refcount == 0 : PR_isIdleLocking(); }

  // Once set the dying flag is never cleared. It is written by any thread
  // (the transport on failure, shutdown, users) and read without the lock.
  CORBA::Boolean _strandIsDying() const { return pd_dying.load(std::memory_order_acquire); }
  void _setStrandIsDying() { pd_dying.store(1, std::memory_order_release); }

  // The next GIOP request id: 1, 2, 3, ... The caller holds the write lock.
  CORBA::ULong sequenceNumber() { return pd_seqNumber++; }

  // The owning rope.
  Rope* rope() const { return pd_rope; }

  // The connection's transmission code sets: the defaults until the GIOP
  // layer records the choice made for the connection (the client engine when
  // it sends its first CodeSets context, the server engine when it accepts
  // the first one it receives). The choice is recorded at most once and then
  // never changes: the setter answers whether this call recorded it (the
  // record's negotiated flag is ignored; a char set of 0 is not recorded).
  // Read and written atomically, without the rope lock, by the holders of
  // the strand's locks.
  korvo::transmissionCodeSets codeSets() const;
  CORBA::Boolean codeSets(const korvo::transmissionCodeSets& chosen);

  class Sync;

 protected:
  korvo_condition pd_rdcond;
  // Read-lock state: n >= 0 unlocked with n waiters; n < 0 locked with
  // -n-1 waiters.
  int pd_rd_nwaiting;
  korvo_condition pd_wrcond;
  // Write-lock state, encoded as pd_rd_nwaiting.
  int pd_wr_nwaiting;
  // Cleared by write-lock acquisitions that ask for it, set by the idle
  // connection scavenger.
  CORBA::Boolean pd_idleMark;
  int pd_refcount;

 private:
  friend class Rope;
  friend class Strand_iterator;
  friend class Rope_iterator;

  // Deletes or only destroys the strand, as it was allocated.
  void PR_destroy();
  // is_idle taking the rope lock.
  CORBA::Boolean PR_isIdleLocking();
  // The rope's idle list, rope lock held: a strand joins it at its place in
  // the strand list when its last reference goes, and leaves it with its
  // first reference or its destruction.
  void PR_joinIdle();
  void PR_leaveIdle();

  Sync* pd_head;
  Strand* pd_next;
  Rope* pd_rope;
  std::atomic<CORBA::Boolean> pd_dying;
  CORBA::Boolean pd_heapAllocated;
  CORBA::ULong pd_seqNumber;
  // The recorded choice: the char set in the high half, the wide char set in
  // the low half; 0 while nothing is recorded (a recorded char set is never 0).
  std::atomic<std::uint64_t> pd_codeSets;
  // Creation order within the rope: the strand list runs from the highest to
  // the lowest, and so does the idle list.
  unsigned long long pd_serial;
  Strand* pd_idlePrev;
  Strand* pd_idleNext;
};

// Registers its user on a strand for the guard's lifetime and gives access to
// the strand's read and write locks. The destructor does not release the
// locks: the user releases them first. The last guard to leave an idle dying
// strand deletes it.
class KORVOORB_EXPORT Strand::Sync {
 public:
  // Registers on s and takes the locks asked for. A dying strand raises
  // CORBA::COMM_FAILURE (0, COMPLETED_NO) and nothing is registered. A
  // thread with a call deadline (a client call) waits for a busy lock only
  // until it: then CORBA::COMM_FAILURE (ETIMEDOUT, COMPLETED_NO), nothing
  // taken or registered.
  Sync(Strand* s, CORBA::Boolean rdLock, CORBA::Boolean wrLock);
  // As above on the strand that r->getStrand() picks. An exception from
  // getStrand propagates with nothing registered.
  Sync(Rope* r, CORBA::Boolean rdLock, CORBA::Boolean wrLock);
  ~Sync();
  Sync(const Sync&) = delete;
  Sync& operator=(const Sync&) = delete;

  // held: the caller holds the rope lock (exactly once for the lock calls,
  // which may wait).
  void RdLock(CORBA::Boolean held = 0);
  void RdUnlock(CORBA::Boolean held = 0);
  // clearMark: clear the strand's idle mark, as every stream user does.
  void WrLock(CORBA::Boolean held = 0, CORBA::Boolean clearMark = 1);
  void WrUnlock(CORBA::Boolean held = 0);
  // For the idle-connection scavenger, with the rope lock held exactly once:
  // takes s's write lock if it is free before the absolute deadline and then
  // exchanges s's idle mark with mark. While waiting the rope lock is
  // released; a temporary reference keeps s alive meanwhile.
  static CORBA::Boolean WrTimedLock(Strand* s, CORBA::Boolean& mark, unsigned long secs,
                                    unsigned long nanosecs);
  // As WrTimedLock but never waits, so the rope lock stays held throughout
  // and an iteration over the rope's strands stays valid. It also fails while
  // any thread is queued for s's read or write lock: s is about to be used.
  static CORBA::Boolean WrTryLock(Strand* s, CORBA::Boolean& mark);
  // Releases a write lock taken by WrTimedLock or WrTryLock; rope lock held.
  static void WrUnlock(Strand* s);

  void setStrandIsDying() { pd_strand->_setStrandIsDying(); }
  CORBA::Boolean strandIsDying() const { return pd_strand->_strandIsDying(); }
  Strand* get_strand() const { return pd_strand; }
  // Whether the strand came from a rope and was an existing connection.
  CORBA::Boolean isReUsingExistingConnection() const { return pd_reuse; }

 protected:
  // Releases the read and write locks as asked and unregisters, as RdUnlock,
  // WrUnlock and the destructor do, in one pass under the rope lock; the
  // destructor then has nothing left to do. A user that ends with its locks
  // held saves the rope lock round trips that every other connection of the
  // rope waits behind.
  void PR_leave(CORBA::Boolean rdUnlock, CORBA::Boolean wrUnlock);

 private:
  void PR_register(CORBA::Boolean rdLock, CORBA::Boolean wrLock);
  // Unlinks the guard and drops its reference, deleting the strand when that
  // leaves it idle and dying; rope lock held.
  void PR_unregister();

  Sync* pd_next;
  Strand* pd_strand;
  CORBA::Boolean pd_reuse;
};

#endif  // KORVOORB_STRAND_H
