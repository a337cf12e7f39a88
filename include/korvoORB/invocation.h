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
// gets it through them.
#ifndef KORVOORB_INVOCATION_H
#define KORVOORB_INVOCATION_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvoORB/basetypes.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/export.h"
#include "korvoORB/giop.h"
#include "korvoORB/giop_client.h"
#include "korvoORB/object.h"
#include "korvoORB/rope_and_key.h"

class Rope;
class Strand;

namespace korvo {

// Location forwards followed within one invocation between two retries the
// handlers decided; the next forward fails the invocation.
constexpr unsigned int maxLocationForwards = 32;

// What one attempt ended in.
enum class attemptResult { done, forwarded };

// The retry policy of one invocation: the handler retry counter, the
// forward count and the call deadline.
//
// A proxy with several profiles moves to the next one, in order, when a
// call provably did not reach the server through the current one (a
// COMPLETED_NO COMM_FAILURE on a connection opened for the call: refused,
// unreachable, connect timed out, nothing sent), without asking a handler
// and within the call's deadline; it stays with the profile that answered.
// Each profile is tried once per call: when all have failed, the last
// failure, its detail naming every address tried, goes to the handlers as
// below and the next call starts from the first profile again.
//
// Only a failure that provably left the request unexecuted is retried
// without the program's say: a CloseConnection instead of the reply (the
// engine raises it as TRANSIENT), an idle connection found closed before
// the request was written (another one is taken at once), a COMPLETED_NO
// COMM_FAILURE (a connect that failed, a connection dying before use) on a
// reused connection, which becomes the TRANSIENT offered to the transient
// handler; on a connection opened during this invocation it goes to the
// communication-failure handler. Met at the address a location forward gave,
// it sends the proxy back to its own profiles (on to the next one after the
// profile that forwarded, when it has several), tried at once without a
// handler; only when a forward from the same profile leads nowhere again in
// the call does it become the TRANSIENT offered to the transient handler. A COMM_FAILURE
// after the request may have reached the server (COMPLETED_MAYBE) always
// goes to the communication-failure handler, whose default gives up; the
// default transient handler declines a TRANSIENT that ran or may have run,
// and an OBJECT_NOT_EXIST from a forwarded address goes back to the
// reference's own address, tried again there only when COMPLETED_NO: a
// request is never run twice unless the program's handler asks for it.
class KORVOORB_EXPORT invocationPolicy {
 public:
  // Starts the invocation's clock: obj's own call timeout, or
  // korvoORB::callTimeout; 0 means none.
  explicit invocationPolicy(korvoObject* obj);

  // Called inside a catch block for the CORBA::SystemException an attempt
  // raised. Returns when the handlers want another attempt, else rethrows
  // (a COMM_FAILURE turned into TRANSIENT as that TRANSIENT). A COMM_FAILURE
  // with COMPLETED_YES means the request ran: it reaches the caller at once,
  // untouched by handlers. Once the deadline has passed the exception
  // reaches the caller as it is; a retry the handlers allow when no time is
  // left ends in CORBA::COMM_FAILURE(ETIMEDOUT). Once an attempt has ended
  // COMPLETED_MAYBE, a later failure that reaches the caller as COMPLETED_NO
  // is raised as COMPLETED_MAYBE instead (same type and minor code): the
  // request may have run in that attempt.
  void retryOrRethrow(CORBA::Boolean reusedConnection, CORBA::Boolean forwarded);
  // Called after an attempt that was forwarded. Past maxLocationForwards it
  // logs at trace level 1 and throws CORBA::COMM_FAILURE(0, COMPLETED_NO)
  // for the caller, without consulting the handlers.
  void forwardedOnce();
  // The failure about to be raised ends the invocation: retryOrRethrow
  // passes it to the caller without asking the handlers (a forward to a nil
  // reference, too many forwards).
  void markFinal() { pd_final = true; }
  // Before an attempt: a passed deadline ends the invocation with
  // CORBA::COMM_FAILURE(ETIMEDOUT, COMPLETED_NO, or MAYBE once an attempt
  // may have run).
  void checkDeadline() const;

  CORBA::ULong retries() const { return pd_retries; }
  korvoObject* object() const { return pd_obj; }
  // The deadline in steady-clock milliseconds since its epoch, 0 for none.
  long long deadline() const { return pd_deadline; }

 private:
  // The handlers' decision on the exception in flight; rethrows it (or the
  // TRANSIENT made of it) when they decline.
  void PR_decide(CORBA::Boolean reusedConnection, CORBA::Boolean forwarded);
  // After a COMPLETED_NO COMM_FAILURE on a fresh connection (the request
  // did not reach the server): moves a proxy with several profiles to its
  // next one and returns true, unless every profile has failed once in this
  // call; then the proxy goes back to its first usable profile for the next
  // call and false is returned.
  bool PR_failOver();
  // After a COMPLETED_NO COMM_FAILURE at the address a location forward
  // gave (the request did not reach it): moves the proxy back to its own
  // profiles, on to the next one after the profile that forwarded when it
  // has several, and returns true, unless a forward from that profile has
  // already led nowhere in this call (or since the handlers' last retry);
  // then false.
  bool PR_fallBack();

  korvoObject* pd_obj;
  CORBA::ULong pd_retries = 0;
  unsigned int pd_forwards = 0;
  bool pd_mayHaveRun = false;
  bool pd_final = false;
  long long pd_deadline = 0;
  CORBA::ULong pd_timeoutMs = 0;
  // The profiles this call found unreachable, in order, and their addresses.
  std::vector<CORBA::ULong> pd_failedProfiles;
  std::string pd_failedAddresses;
  // The profiles whose forwards led to an address this call could not
  // reach.
  std::vector<CORBA::ULong> pd_fellBackFrom;
};

// The state of the invocation running on the calling thread, for the
// attempts of one invocation and the existence check that precedes them:
// they share one policy, one deadline and the list of connections opened
// during the invocation (not "reused" for the policy even when a later
// attempt takes them again). Made by invoke on the stack; an invoke for the
// same object inside it (the existence check's LocateRequest or _is_a) joins
// it instead of running a loop of its own.
class KORVOORB_EXPORT invocationScope {
 public:
  explicit invocationScope(korvoObject* obj);
  ~invocationScope();
  invocationScope(const invocationScope&) = delete;
  invocationScope& operator=(const invocationScope&) = delete;

  // Whether this scope joined an outer invocation on the same object.
  bool joined() const { return pd_outer != nullptr; }
  invocationPolicy& policy() { return pd_root->pd_policy; }

  // Opens the engine of one attempt on rope r into giop: an idle connection
  // the peer has closed meanwhile is retired and another one taken, without
  // counting as a failure. Records whether the attempt reuses a connection
  // that existed before this invocation.
  void open(std::optional<GIOP_C>& giop, Rope* r);
  // The existence check before an attempt: obj->assertObjectExistent(), its
  // failures completed NO (a LocateRequest or _is_a never runs the
  // operation), the deadline checked first.
  void checkExistence();

  // What the last attempt of the invocation met, for the policy.
  CORBA::Boolean lastReused() const { return pd_root->pd_lastReused; }
  CORBA::Boolean lastForwarded() const { return pd_root->pd_lastForwarded; }
  void setForwarded(CORBA::Boolean f) { pd_root->pd_lastForwarded = f; }

 private:
  static constexpr int kMaxFresh = 8;

  korvoObject* pd_obj;
  invocationScope* pd_outer;    // the scope this one joined, or null
  invocationScope* pd_root;     // the scope whose state is used
  invocationScope* pd_previous; // the thread's scope before this one
  invocationPolicy pd_policy;
  long long pd_threadDeadline = 0;  // the thread's deadline before this scope
  CORBA::Boolean pd_lastReused = 0;
  CORBA::Boolean pd_lastForwarded = 0;
  Strand* pd_fresh[kMaxFresh] = {};
  int pd_freshCount = 0;
};

// CORBA::INV_OBJREF(0, COMPLETED_NO): the reference names no address this
// ORB can use.
[[noreturn]] KORVOORB_EXPORT void throwNoAddress();

// Readies the engine of an attempt on obj's address rk: the GIOP version of
// rk's profile (as far as korvoORB::giopMaxMinor allows), its code set
// choice (GIOP_C::codeSets: CORBA::CODESET_INCOMPATIBLE for a server with
// no set in common) and, where obj's
// server asked for another GIOP 1.2 addressing form, that target address
// (a profile made for rk's rope and key, alone or in a reference of obj's
// type). An address that cannot be written so keeps the key form.
KORVOORB_EXPORT void prepareEngine(GIOP_C& giop, korvoObject* obj, const korvoRopeAndKey& rk);

// Runs attempts of one invocation on obj until one is done. attempt is
// called as attempt(GIOP_C&, korvoRopeAndKey&) with a fresh engine on the
// rope of rk and returns attemptResult; it raises what the exchange raises.
// checkExistence: run obj->assertObjectExistent() before each attempt,
// under the invocation's policy.
template <class Attempt>
void invoke(korvoObject* obj, CORBA::Boolean checkExistence, Attempt&& attempt) {
  invocationScope scope(obj);
  auto once = [&]() {
    if (checkExistence) scope.checkExistence();
    scope.policy().checkDeadline();
    korvoRopeAndKey rk;
    scope.setForwarded(obj->getRopeAndKey(rk));
    if (!rk.rope()) throwNoAddress();
    std::optional<GIOP_C> giop;
    scope.open(giop, rk.rope());
    // An engine speaks GIOP 1.0 with the key until told otherwise.
    if (rk.giopMinor() || rk.addressing()) prepareEngine(*giop, obj, rk);
    return attempt(*giop, rk);
  };
  for (;;) {
    attemptResult result = attemptResult::done;
    if (scope.joined()) {
      // The outer invocation's loop decides on failures.
      result = once();
    } else {
      try {
        result = once();
      } catch (const CORBA::SystemException&) {
        scope.policy().retryOrRethrow(scope.lastReused(), scope.lastForwarded());
        continue;
      }
    }
    if (result == attemptResult::done) return;
    scope.policy().forwardedOnce();
  }
}

// The reply to a LOCATION_FORWARD (locateReply false) or a LocateReply
// OBJECT_FORWARD (true): reads the new reference, completes the reply and
// moves obj there, marked as forwarded. A nil reference ends the invocation
// with CORBA::COMM_FAILURE(0, COMPLETED_NO), no handler asked. In GIOP 1.2
// the engine may say more (GIOP_C::forwardKind): a permanent forward moves
// obj for good, its profiles replaced by the new reference's; a
// NEEDS_ADDRESSING_MODE reply records the form the server wants for the
// next attempt. Both count as forwards.
KORVOORB_EXPORT void followForward(korvoObject* obj, GIOP_C& giop, CORBA::Boolean locateReply = 0);

// Where a string argument of CDR length len (cdr_string_length) ends when
// it starts at offset: its aligned length and its characters. Beyond 32
// bits: CORBA::MARSHAL(0, COMPLETED_NO). Inline: generated code sizes every
// string member with it.
inline CORBA::ULong stringArgSize(CORBA::ULong offset, std::size_t len) {
  const std::uint64_t end = ((std::uint64_t(offset) + 3) & ~std::uint64_t(3)) + 4 + len;
  if (end > 0xffffffffu) throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO);
  return static_cast<CORBA::ULong>(end);
}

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
