/*
 * Decides whether a failed invocation is tried again. invocationPolicy calls the _korvo_call
 * functions with the retry count and the exception; a handler installed on the object is preferred
 * to the process-wide one, and a result of 0 means the failure goes to the caller. Handlers of
 * single objects live in a hash table keyed by object address, reached through
 * korvoExHandlers_iterator, which holds the table lock as long as it exists. A flag on the object
 * says whether the table needs to be searched at all. Without installed handlers only TRANSIENT is
 * retried, after a growing delay.
 */
#include "korvoORB/exception_handlers.h"

#include <atomic>
#include <cstdint>
#include <memory>

#include "korvoORB/corba_object.h"
#include "korvoORB/log.h"
#include "korvoORB/object.h"
#include "korvoORB/object_key.h"
#include "korvothread/korvothread.h"
#include "transport/call_deadline.h"

namespace korvoORB {

// In seconds. Setting either this or the maximum to 0 makes the retries follow each other without
// a wait.
CORBA::ULong defaultTransientRetryDelayIncrement = 1;
CORBA::ULong defaultTransientRetryDelayMaximum = 30;

CORBA::Boolean defaultTransientExceptionHandler(void*, CORBA::ULong n_retries, const CORBA::TRANSIENT& e) {
  // A request that ran or may have run is never sent again behind the
  // caller's back: only what provably did not run is retried.
  if (e.completed() != CORBA::COMPLETED_NO) return 0;
  if (traceLevel > 10) {
    log << "korvoORB::defaultTransientExceptionHandler: retry " << static_cast<unsigned long>(n_retries)
        << "th times.\n";
    log.flush();
  }
  // A count of 0 gives no delay, so that retry goes out at once.
  if (const CORBA::ULong delay = korvo::defaultTransientRetryDelay(n_retries)) {
    // Within a call deadline the wait ends with it; the invocation then
    // fails with the timeout rather than retrying.
    unsigned long long ms = delay * 1000ull;
    const int left = korvo::callDeadline::msLeft();
    // A negative value leaves the full delay in place. With a delay of 5 s and 1200 ms left, ms
    // becomes 1200 and the sleep is 1 s plus 200000000 ns.
    if (left >= 0 && static_cast<unsigned long long>(left) < ms) ms = static_cast<unsigned long long>(left);
    if (ms) korvo_thread::sleep(static_cast<unsigned long>(ms / 1000), static_cast<unsigned long>(ms % 1000) * 1000000ul);
  }
  // Also returned when the deadline cut the wait short: retryOrRethrow checks the deadline after
  // the handler and raises the timeout.
  return 1;
}

}  // namespace korvoORB

namespace korvo {

// The count times the increment, capped at the maximum: with 1 and 30, retry 7 waits 7 s and retry
// 45 waits 30 s.
CORBA::ULong defaultTransientRetryDelay(CORBA::ULong n_retries) {
  // In 64 bits, so that a long run of retries cannot wrap the delay back to
  // nothing.
  const std::uint64_t delay = std::uint64_t(n_retries) * korvoORB::defaultTransientRetryDelayIncrement;
  const CORBA::ULong maximum = korvoORB::defaultTransientRetryDelayMaximum;
  // The cast loses nothing, since a delay that gets there is no larger than the 32-bit maximum.
  return delay > maximum ? maximum : static_cast<CORBA::ULong>(delay);
}

}  // namespace korvo

namespace {

// Answering 0 makes PR_decide throw the failure on to the caller.
CORBA::Boolean defaultCommFailureExceptionHandler(void*, CORBA::ULong, const CORBA::COMM_FAILURE&) { return 0; }

CORBA::Boolean defaultSystemExceptionHandler(void*, CORBA::ULong, const CORBA::SystemException&) { return 0; }

// A process-wide handler with the cookie it is called with. Invocations read it without the table
// lock, hence the atomics.
template <class Fn>
struct handlerPair {
  std::atomic<Fn> fn;
  std::atomic<void*> cookie{nullptr};
};

handlerPair<korvoORB::transientExceptionHandler_t> transientHandler{{korvoORB::defaultTransientExceptionHandler}};
handlerPair<korvoORB::commFailureExceptionHandler_t> commFailureHandler{{defaultCommFailureExceptionHandler}};
handlerPair<korvoORB::systemExceptionHandler_t> systemHandler{{defaultSystemExceptionHandler}};

// The table. Made on first use and never freed, so that objects destroyed
// during static destruction still find it.
struct handlerTable {
  korvo_mutex lock;
  // Null until the first insert, so a process that installs no object handlers never allocates the
  // buckets.
  std::unique_ptr<korvoExHandlers*[]> buckets;
  CORBA::ULong size = 0;
};

handlerTable& table() {
  static handlerTable* t = new handlerTable;
  return *t;
}

// Made when the library is loaded, before any thread can race for it.
const handlerTable& tableAtLoad = table();

// The buckets must exist, because size is 0 before that and the modulus would divide by zero.
// insert makes them first; find and remove return early without them.
korvoExHandlers** bucketOf(handlerTable& t, const korvoObject* obj) {
  return &t.buckets[reinterpret_cast<std::uintptr_t>(obj) % t.size];
}

// Function pointers travel through the object's void* slots.
template <class Fn>
void* asSlot(Fn fn) {
  return reinterpret_cast<void*>(fn);
}

// Fn must be the very type the pointer had in asSlot; each slot therefore carries one handler type
// only.
template <class Fn>
Fn fromSlot(void* p) {
  return reinterpret_cast<Fn>(p);
}

// Null for nil, which turns installing a handler on a nil reference into a no-op.
korvoObject* coreOf(CORBA::Object* obj) { return CORBA::is_nil(obj) ? nullptr : obj->PR_getobj(); }

}  // namespace

// The lock is held until the destructor runs. A record from find or insert may be used only while
// the iterator lives, as another thread could remove it afterwards.
korvoExHandlers_iterator::korvoExHandlers_iterator() {
  (void)tableAtLoad;
  table().lock.lock();
}

korvoExHandlers_iterator::~korvoExHandlers_iterator() { table().lock.unlock(); }

korvoExHandlers* korvoExHandlers_iterator::find(const korvoObject* obj) {
  handlerTable& t = table();
  if (!t.buckets) return nullptr;
  for (korvoExHandlers* r = *bucketOf(t, obj); r; r = r->next)
    if (r->obj == obj) return r;
  return nullptr;
}

// An object has at most one record, which carries its handlers of all three kinds; a later install
// finds that record and overwrites its fields.
korvoExHandlers* korvoExHandlers_iterator::insert(const korvoObject* obj) {
  if (korvoExHandlers* r = find(obj)) return r;
  handlerTable& t = table();
  if (!t.buckets) {
    // Read once: the table is never resized, so later changes of hash_table_size have no effect. A
    // size of 0 is replaced by the default to keep the modulus valid.
    const CORBA::ULong n = korvoORB::hash_table_size ? korvoORB::hash_table_size : korvo::defaultHashTableSize;
    // The empty parentheses set every bucket head to null, which ends the chain walks.
    t.buckets.reset(new korvoExHandlers*[n]());
    t.size = n;
  }
  auto* r = new korvoExHandlers;
  r->obj = obj;
  korvoExHandlers** head = bucketOf(t, obj);
  r->next = *head;
  *head = r;
  return r;
}

void korvoExHandlers_iterator::remove(const korvoObject* obj) {
  handlerTable& t = table();
  if (!t.buckets) return;
  // Walks the links rather than the records, so the first record of a bucket is unlinked just like
  // one in the middle.
  for (korvoExHandlers** link = bucketOf(t, obj); *link; link = &(*link)->next) {
    if ((*link)->obj == obj) {
      // Takes the record before the link is overwritten; it is freed on return, still under the
      // lock.
      std::unique_ptr<korvoExHandlers> gone(*link);
      *link = gone->next;
      return;
    }
  }
}

namespace korvoORB {

// Applies to every object without a transient handler of its own, including invocations already
// running when they next fail.
void installTransientExceptionHandler(void* cookie, transientExceptionHandler_t fn) {
  transientHandler.fn.store(fn);
  transientHandler.cookie.store(cookie);
}

void installCommFailureExceptionHandler(void* cookie, commFailureExceptionHandler_t fn) {
  commFailureHandler.fn.store(fn);
  commFailureHandler.cookie.store(cookie);
}

void installSystemExceptionHandler(void* cookie, systemExceptionHandler_t fn) {
  systemHandler.fn.store(fn);
  systemHandler.cookie.store(cookie);
}

// Goes through the object's own slot, so other objects keep using the process-wide handler.
void installTransientExceptionHandler(CORBA::Object* obj, void* cookie, transientExceptionHandler_t fn) {
  if (korvoObject* core = coreOf(obj)) core->_transientExceptionHandler(asSlot(fn), cookie);
}

void installCommFailureExceptionHandler(CORBA::Object* obj, void* cookie, commFailureExceptionHandler_t fn) {
  if (korvoObject* core = coreOf(obj)) core->_commFailureExceptionHandler(asSlot(fn), cookie);
}

void installSystemExceptionHandler(CORBA::Object* obj, void* cookie, systemExceptionHandler_t fn) {
  if (korvoObject* core = coreOf(obj)) core->_systemExceptionHandler(asSlot(fn), cookie);
}

}  // namespace korvoORB

CORBA::Boolean _korvo_callTransientExceptionHandler(korvoObject* obj, unsigned long n_retries,
                                                    const CORBA::TRANSIENT& ex) {
  const auto n = static_cast<CORBA::ULong>(n_retries);
  void* cookie = nullptr;
  // The lookup has dropped the table lock by the time the handler runs, so a handler may sleep or
  // install handlers itself.
  if (void* own = obj ? obj->_transientExceptionHandler(cookie) : nullptr)
    return fromSlot<korvoORB::transientExceptionHandler_t>(own)(cookie, n, ex);
  return transientHandler.fn.load()(transientHandler.cookie.load(), n, ex);
}

// PR_decide sends a COMM_FAILURE that did not run to the transient handler instead when the
// connection was reused or the address forwarded.
CORBA::Boolean _korvo_callCommFailureExceptionHandler(korvoObject* obj, unsigned long n_retries,
                                                      const CORBA::COMM_FAILURE& ex) {
  const auto n = static_cast<CORBA::ULong>(n_retries);
  void* cookie = nullptr;
  if (void* own = obj ? obj->_commFailureExceptionHandler(cookie) : nullptr)
    return fromSlot<korvoORB::commFailureExceptionHandler_t>(own)(cookie, n, ex);
  return commFailureHandler.fn.load()(commFailureHandler.cookie.load(), n, ex);
}

// Also gets OBJECT_NOT_EXIST, unless the address was forwarded and the request did not run.
CORBA::Boolean _korvo_callSystemExceptionHandler(korvoObject* obj, unsigned long n_retries,
                                                 const CORBA::SystemException& ex) {
  const auto n = static_cast<CORBA::ULong>(n_retries);
  void* cookie = nullptr;
  if (void* own = obj ? obj->_systemExceptionHandler(cookie) : nullptr)
    return fromSlot<korvoORB::systemExceptionHandler_t>(own)(cookie, n, ex);
  return systemHandler.fn.load()(systemHandler.cookie.load(), n, ex);
}

// The per-object slots of korvoObject work on the table above.

namespace {

// The member pointers pick the handler and cookie fields, so one function serves all three kinds.
// The cookie is left alone when there is no record.
void* getSlot(const korvoObject* obj, void* korvoExHandlers::*hdr, void* korvoExHandlers::*ck, void*& cookie) {
  korvoExHandlers_iterator it;
  if (korvoExHandlers* r = it.find(obj)) {
    cookie = r->*ck;
    return r->*hdr;
  }
  return nullptr;
}

void setSlot(const korvoObject* obj, void* korvoExHandlers::*hdr, void* korvoExHandlers::*ck, void* handler,
             void* cookie) {
  // Handler and cookie are written under one hold of the lock, so getSlot cannot pair a new
  // handler with an old cookie.
  korvoExHandlers_iterator it;
  korvoExHandlers* r = it.insert(obj);
  r->*hdr = handler;
  r->*ck = cookie;
}

}  // namespace

void* korvoObject::_transientExceptionHandler(void*& cookie) {
  // Without the flag the object has no handler of this kind, and the table lock is not taken.
  if (!PR_hasFlag(flagTransientHandler)) return nullptr;
  return getSlot(this, &korvoExHandlers::transient_hdr, &korvoExHandlers::transient_cookie, cookie);
}

// A null handler brings the process-wide one back: the flag stays set, but the lookup then returns
// null.
void korvoObject::_transientExceptionHandler(void* handler, void* cookie) {
  setSlot(this, &korvoExHandlers::transient_hdr, &korvoExHandlers::transient_cookie, handler, cookie);
  // Raised after the record is filled in, since lookups ignore the table until then.
  PR_setFlag(flagTransientHandler);
}

void* korvoObject::_commFailureExceptionHandler(void*& cookie) {
  if (!PR_hasFlag(flagCommFailureHandler)) return nullptr;
  return getSlot(this, &korvoExHandlers::commfail_hdr, &korvoExHandlers::commfail_cookie, cookie);
}

void korvoObject::_commFailureExceptionHandler(void* handler, void* cookie) {
  setSlot(this, &korvoExHandlers::commfail_hdr, &korvoExHandlers::commfail_cookie, handler, cookie);
  PR_setFlag(flagCommFailureHandler);
}

void* korvoObject::_systemExceptionHandler(void*& cookie) {
  if (!PR_hasFlag(flagSystemExceptionHandler)) return nullptr;
  return getSlot(this, &korvoExHandlers::sysexcpt_hdr, &korvoExHandlers::sysexcpt_cookie, cookie);
}

void korvoObject::_systemExceptionHandler(void* handler, void* cookie) {
  setSlot(this, &korvoExHandlers::sysexcpt_hdr, &korvoExHandlers::sysexcpt_cookie, handler, cookie);
  PR_setFlag(flagSystemExceptionHandler);
}

// The table is keyed by address: a record left behind would be found by a later object created at
// the same place, which would inherit its handlers.
void korvoObject::PR_removeExceptionHandlers() {
  korvoExHandlers_iterator it;
  it.remove(this);
}
