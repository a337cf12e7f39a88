// The invocation loop of client stubs: every remote operation, generated or
// the runtime's own (the existence check, _is_a, _non_existent, the bootstrap
// and naming stubs), runs its attempts through korvo::invoke, which takes the
// proxy's rope and key, opens a GIOP_C on the rope, lets the stub's attempt
// marshal the request and read the reply, follows location forwards and asks
// the exception handlers (exception_handlers.h) whether a failed attempt is
// tried again.
//
// The loop holds no lock. Each attempt works on its own copy of the rope and
// key and its own engine, so concurrent calls on one proxy are independent;
// a forward or reset made by one affects only later attempts of the others.
//
// Base of generated code: stubs and skeletons include this header; a program
// gets it through them or korvoORB/CORBA.h.
#ifndef KORVOORB_INVOCATION_H
#define KORVOORB_INVOCATION_H

#include <cstddef>

#include "korvoORB/basetypes.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/export.h"
#include "korvoORB/giop.h"
#include "korvoORB/giop_client.h"
#include "korvoORB/object.h"
#include "korvoORB/rope_and_key.h"

namespace korvo {

// Location forwards followed within one invocation between two retries the
// handlers decided; the next forward fails the invocation.
constexpr unsigned int maxLocationForwards = 32;

// What one attempt ended in.
enum class attemptResult { done, forwarded };

// The retry policy of one invocation: the handler retry counter and the
// forward count.
class KORVOORB_EXPORT invocationPolicy {
 public:
  explicit invocationPolicy(korvoObject* obj) : pd_obj(obj) {}

  // Called inside a catch block for the CORBA::SystemException an attempt
  // raised. Returns when the handlers want another attempt, else rethrows
  // (a COMM_FAILURE on a reused connection or at a forwarded address as the
  // TRANSIENT it was turned into). A COMM_FAILURE with COMPLETED_YES means
  // the request ran: it reaches the caller at once, untouched by handlers.
  // Once an attempt has ended COMPLETED_MAYBE, a later failure that reaches
  // the caller as COMPLETED_NO is raised as COMPLETED_MAYBE instead (same
  // type and minor code): the request may have run in that attempt.
  void retryOrRethrow(CORBA::Boolean reusedConnection, CORBA::Boolean forwarded);
  // Called after an attempt that was forwarded. Past maxLocationForwards it
  // logs at trace level 1 and throws CORBA::COMM_FAILURE(0, COMPLETED_NO)
  // for the caller, without consulting the handlers.
  void forwardedOnce();

  CORBA::ULong retries() const { return pd_retries; }

 private:
  // The handlers' decision on the exception in flight; rethrows it (or the
  // TRANSIENT made of it) when they decline.
  void PR_decide(CORBA::Boolean reusedConnection, CORBA::Boolean forwarded);

  korvoObject* pd_obj;
  CORBA::ULong pd_retries = 0;
  unsigned int pd_forwards = 0;
  bool pd_mayHaveRun = false;
};

// Runs attempts of one invocation on obj until one is done. attempt is
// called as attempt(GIOP_C&, korvoRopeAndKey&) with a fresh engine on the
// rope of rk and returns attemptResult; it raises what the exchange raises.
// checkExistence: run obj->assertObjectExistent() before each attempt (its
// exceptions go to the caller, it protects itself).
template <class Attempt>
void invoke(korvoObject* obj, CORBA::Boolean checkExistence, Attempt&& attempt) {
  invocationPolicy policy(obj);
  for (;;) {
    if (checkExistence) obj->assertObjectExistent();
    CORBA::Boolean forwarded = 0;
    CORBA::Boolean reused = 0;
    attemptResult result = attemptResult::done;
    try {
      korvoRopeAndKey rk;
      forwarded = obj->getRopeAndKey(rk);
      if (!rk.rope()) throw CORBA::INV_OBJREF(0, CORBA::COMPLETED_NO);
      GIOP_C giop(rk.rope());
      reused = giop.isReUsingExistingConnection();
      result = attempt(giop, rk);
    } catch (const CORBA::SystemException&) {
      policy.retryOrRethrow(reused, forwarded);
      continue;
    }
    if (result == attemptResult::done) return;
    policy.forwardedOnce();
  }
}

// The reply to a LOCATION_FORWARD (locateReply false) or a LocateReply
// OBJECT_FORWARD (true): reads the new reference, completes the reply and
// moves obj there, marked as forwarded. A nil reference is
// CORBA::COMM_FAILURE(0, COMPLETED_NO).
KORVOORB_EXPORT void followForward(korvoObject* obj, GIOP_C& giop, CORBA::Boolean locateReply = 0);

// Where a string argument of CDR length len (cdr_string_length) ends when
// it starts at offset: its aligned length and its characters. Beyond 32
// bits: CORBA::MARSHAL(0, COMPLETED_NO).
KORVOORB_EXPORT CORBA::ULong stringArgSize(CORBA::ULong offset, std::size_t len);

// The repository id of a USER_EXCEPTION reply, for an operation whose
// longest declared id has longestIdSize octets with its NUL. An id longer
// than that, an empty one or one without its final NUL is refused: the reply
// is completed with skip and CORBA::MARSHAL(0, COMPLETED_MAYBE) raised.
// Returns a string_alloc'd id owned by the caller.
KORVOORB_EXPORT char* readUserExceptionId(GIOP_C& giop, CORBA::ULong longestIdSize);

// A SYSTEM_EXCEPTION status that reached a stub (the engine throws those
// replies itself): completes the reply with skip and throws
// korvoORB::fatalException(file, line, ...).
[[noreturn]] KORVOORB_EXPORT void unexpectedSystemExceptionStatus(GIOP_C& giop, const char* file, int line);

}  // namespace korvo

#endif  // KORVOORB_INVOCATION_H
