// Exception handlers: the policy that decides, for every failed remote
// invocation, whether the stub tries again. There are three classes of
// handler (transient failures, communication failures and every other system
// exception), each installed process-wide or for one object.
//
// The process-wide handler pairs (handler, cookie) are plain process state,
// meant to be installed before invocations start; they are kept in atomics so
// that a late installation is merely seen or not seen by a running
// invocation. Per-object handlers live in the table korvoExHandlers, keyed by
// the object's address and guarded by one mutex, which korvoExHandlers_iterator
// holds for its lifetime; a handler runs without that lock. The handler
// flag bits of a korvoObject spare the table lookup for objects without
// handlers of their own; destroying the object removes its record.
#ifndef KORVOORB_EXCEPTION_HANDLERS_H
#define KORVOORB_EXCEPTION_HANDLERS_H

#include "korvoORB/basetypes.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/export.h"

class korvoObject;
namespace CORBA {
class Object;
}

namespace korvoORB {

// A handler answers true to have the invocation tried again and false to give
// up, so that the exception reaches the caller. n_retries counts the handler
// calls already made for the current invocation (0 on the first failure).
typedef CORBA::Boolean (*transientExceptionHandler_t)(void* cookie, CORBA::ULong n_retries,
                                                      const CORBA::TRANSIENT& ex);
typedef CORBA::Boolean (*commFailureExceptionHandler_t)(void* cookie, CORBA::ULong n_retries,
                                                        const CORBA::COMM_FAILURE& ex);
typedef CORBA::Boolean (*systemExceptionHandler_t)(void* cookie, CORBA::ULong n_retries,
                                                   const CORBA::SystemException& ex);

// The default transient handler waits n_retries times the increment seconds,
// at most the maximum, before each new attempt (defaults 1 and 30).
extern KORVOORB_EXPORT CORBA::ULong defaultTransientRetryDelayIncrement;
extern KORVOORB_EXPORT CORBA::ULong defaultTransientRetryDelayMaximum;

// Logs the retry at trace level 11 and above, sleeps as above on the calling
// thread and answers true: transient failures are retried without end.
KORVOORB_EXPORT CORBA::Boolean defaultTransientExceptionHandler(void* cookie, CORBA::ULong n_retries,
                                                                const CORBA::TRANSIENT& ex);

// Process-wide installation (cookie first): replaces the handler of that
// class and its cookie.
KORVOORB_EXPORT void installTransientExceptionHandler(void* cookie, transientExceptionHandler_t fn);
KORVOORB_EXPORT void installCommFailureExceptionHandler(void* cookie, commFailureExceptionHandler_t fn);
KORVOORB_EXPORT void installSystemExceptionHandler(void* cookie, systemExceptionHandler_t fn);

// Installation for the object behind obj alone; a nil reference (a null
// pointer included) is ignored.
KORVOORB_EXPORT void installTransientExceptionHandler(CORBA::Object* obj, void* cookie, transientExceptionHandler_t fn);
KORVOORB_EXPORT void installCommFailureExceptionHandler(CORBA::Object* obj, void* cookie,
                                                        commFailureExceptionHandler_t fn);
KORVOORB_EXPORT void installSystemExceptionHandler(CORBA::Object* obj, void* cookie, systemExceptionHandler_t fn);

}  // namespace korvoORB

namespace korvo {

// The seconds the default transient handler waits before retry n_retries:
// n_retries times the increment, at most the maximum.
KORVOORB_EXPORT CORBA::ULong defaultTransientRetryDelay(CORBA::ULong n_retries);

}  // namespace korvo

// Called by stubs: the object's own handler of that class with its cookie if
// it has one, else the process-wide one; returns the handler's answer. A null
// object uses the process-wide handler.
KORVOORB_EXPORT CORBA::Boolean _korvo_callTransientExceptionHandler(korvoObject* obj, unsigned long n_retries,
                                                                    const CORBA::TRANSIENT& ex);
KORVOORB_EXPORT CORBA::Boolean _korvo_callCommFailureExceptionHandler(korvoObject* obj, unsigned long n_retries,
                                                                      const CORBA::COMM_FAILURE& ex);
KORVOORB_EXPORT CORBA::Boolean _korvo_callSystemExceptionHandler(korvoObject* obj, unsigned long n_retries,
                                                                 const CORBA::SystemException& ex);

// One record per object with at least one handler of its own; all fields
// start null.
struct KORVOORB_EXPORT korvoExHandlers {
  void* transient_hdr = nullptr;
  void* transient_cookie = nullptr;
  void* commfail_hdr = nullptr;
  void* commfail_cookie = nullptr;
  void* sysexcpt_hdr = nullptr;
  void* sysexcpt_cookie = nullptr;
  const korvoObject* obj = nullptr;
  korvoExHandlers* next = nullptr;
};

// Holds the table lock for its lifetime and gives access to the records. The
// bucket array (korvoORB::hash_table_size entries, as it was at the first
// insertion) is made by the first insertion and kept until the process ends.
class KORVOORB_EXPORT korvoExHandlers_iterator {
 public:
  korvoExHandlers_iterator();
  ~korvoExHandlers_iterator();
  korvoExHandlers_iterator(const korvoExHandlers_iterator&) = delete;
  korvoExHandlers_iterator& operator=(const korvoExHandlers_iterator&) = delete;

  // The record of obj, or null.
  korvoExHandlers* find(const korvoObject* obj);
  // The record of obj, made at the head of its bucket when there is none.
  korvoExHandlers* insert(const korvoObject* obj);
  // Unlinks and frees the record of obj, if any.
  void remove(const korvoObject* obj);
};

#endif  // KORVOORB_EXCEPTION_HANDLERS_H
