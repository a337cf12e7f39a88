#include "korvoORB/invocation.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "korvoORB/corba_object.h"
#include "korvoORB/exception_handlers.h"
#include "korvoORB/fatal_exception.h"
#include "korvoORB/log.h"
#include "korvoORB/strict_string.h"
#include "korvoORB/string.h"
#include "korvoORB/strand.h"
#include "korvoORB/tunables.h"
#include "objects/profile_to_rope.h"
#include "objects/target_address.h"
#include "transport/call_deadline.h"

namespace korvo {

namespace {

// The same exception, of the same type and minor code, with completion c.
[[noreturn]] void throwAs(const CORBA::SystemException& e, CORBA::CompletionStatus c) {
#define KORVO_THROW_AS(NAME) \
  if (dynamic_cast<const CORBA::NAME*>(&e)) throw CORBA::NAME(e.minor(), c, e._info());
  KORVO_FOR_EACH_SYSTEM_EXCEPTION(KORVO_THROW_AS)
#undef KORVO_THROW_AS
  throw;
}

[[noreturn]] void throwTimedOut(bool mayHaveRun, CORBA::ULong ms) {
  throw CORBA::COMM_FAILURE(ETIMEDOUT, mayHaveRun ? CORBA::COMPLETED_MAYBE : CORBA::COMPLETED_NO,
                            "the call timeout of " + std::to_string(ms) + " ms passed");
}

// The invocation running on this thread, innermost first.
thread_local invocationScope* tlScope = nullptr;

// Connections of a rope found closed while idle, retired one after another
// within one attempt before the attempt takes whatever it gets.
constexpr int kMaxStaleConnections = 16;

}  // namespace

invocationPolicy::invocationPolicy(korvoObject* obj) : pd_obj(obj) {
  CORBA::ULong ms = 0;
  if (!obj || !obj->callTimeout(ms)) ms = korvoORB::callTimeout;
  pd_timeoutMs = ms;
  if (ms) pd_deadline = callDeadline::now() + ms;
}

void invocationPolicy::checkDeadline() const {
  if (pd_deadline && callDeadline::now() >= pd_deadline) throwTimedOut(pd_mayHaveRun, pd_timeoutMs);
}

void invocationPolicy::retryOrRethrow(CORBA::Boolean reusedConnection, CORBA::Boolean forwarded) {
  try {
    PR_decide(reusedConnection, forwarded);
  } catch (const CORBA::SystemException& e) {
    // A request that may have run in an earlier attempt may have run,
    // whatever later attempts met: the caller must not be told it did not.
    if (pd_mayHaveRun && e.completed() == CORBA::COMPLETED_NO) throwAs(e, CORBA::COMPLETED_MAYBE);
    throw;
  }
  // The handlers want another attempt; there must be time left for it.
  checkDeadline();
}

void invocationPolicy::PR_decide(CORBA::Boolean reusedConnection, CORBA::Boolean forwarded) {
  try {
    throw;
  } catch (const CORBA::SystemException& e) {
    if (e.completed() != CORBA::COMPLETED_NO) pd_mayHaveRun = true;
  }
  if (pd_final) throw;
  // Out of time: no handler is asked, the caller gets the failure as it
  // came (a wait that ran out is COMM_FAILURE(ETIMEDOUT) already).
  if (pd_deadline && callDeadline::now() >= pd_deadline) throw;
  // The forward count starts again with every retry the handlers allow:
  // they bound those retries, the count bounds a forwarding loop between.
  try {
    throw;
  } catch (const CORBA::COMM_FAILURE& e) {
    // A reply arrived in full: another attempt would run the request twice,
    // and the address that answered is a good one.
    if (e.completed() == CORBA::COMPLETED_YES) throw;
    if (forwarded && e.completed() == CORBA::COMPLETED_NO && PR_fallBack()) {
      // The reference's own address is tried: no handler is asked.
      return;
    }
    if (forwarded) pd_obj->resetRopeAndKey();
    if (e.completed() == CORBA::COMPLETED_NO && (reusedConnection || forwarded)) {
      CORBA::TRANSIENT t(e.minor(), e.completed(), e._info());
      if (!_korvo_callTransientExceptionHandler(pd_obj, pd_retries++, t)) throw t;
    } else if (e.completed() == CORBA::COMPLETED_NO && PR_failOver()) {
      // The next profile is tried: no handler is asked.
      return;
    } else if (pd_failedProfiles.size() > 1) {
      // Every profile failed: the last failure names them all.
      const CORBA::COMM_FAILURE all(e.minor(), e.completed(),
                                    std::string(e._info()) + " (addresses tried: " + pd_failedAddresses + ")");
      pd_failedProfiles.clear();
      pd_failedAddresses.clear();
      if (!_korvo_callCommFailureExceptionHandler(pd_obj, pd_retries++, all)) throw all;
    } else if (!_korvo_callCommFailureExceptionHandler(pd_obj, pd_retries++, e)) {
      throw;
    }
  } catch (const CORBA::TRANSIENT& e) {
    if (!_korvo_callTransientExceptionHandler(pd_obj, pd_retries++, e)) throw;
  } catch (const CORBA::OBJECT_NOT_EXIST& e) {
    // The forwarded address no longer has the object: later calls go back to
    // the address the reference was made with. This call is tried there only
    // when the request provably did not run.
    if (forwarded) pd_obj->resetRopeAndKey();
    if (forwarded && e.completed() == CORBA::COMPLETED_NO) {
      CORBA::TRANSIENT t(e.minor(), e.completed(), e._info());
      if (!_korvo_callTransientExceptionHandler(pd_obj, pd_retries++, t)) throw t;
    } else if (!_korvo_callSystemExceptionHandler(pd_obj, pd_retries++, e)) {
      throw;
    }
  } catch (const CORBA::SystemException& e) {
    if (!_korvo_callSystemExceptionHandler(pd_obj, pd_retries++, e)) throw;
  }
  pd_forwards = 0;
  pd_fellBackFrom.clear();
}

bool invocationPolicy::PR_failOver() {
  const IOP::TaggedProfileList* profiles = pd_obj ? pd_obj->iopProfiles() : nullptr;
  if (!profiles || profiles->length() < 2 || pd_obj->_objectManager()) return false;
  const CORBA::ULong at = pd_obj->PR_profileInUse();
  if (at >= profiles->length()) return false;
  pd_failedProfiles.push_back(at);
  if (!pd_failedAddresses.empty()) pd_failedAddresses += ", ";
  pd_failedAddresses += korvo::profileAddress((*profiles)[at]);
  if (pd_obj->PR_nextProfile(at)) {
    const CORBA::ULong next = pd_obj->PR_profileInUse();
    bool tried = false;
    for (const CORBA::ULong i : pd_failedProfiles) tried = tried || i == next;
    if (!tried) {
      if (korvoORB::traceLevel > 10) {
        korvoORB::log << "korvo::invoke: " << korvo::profileAddress((*profiles)[at]).c_str()
                      << " cannot be reached, profile " << static_cast<unsigned long>(next) << " ("
                      << korvo::profileAddress((*profiles)[next]).c_str() << ") is tried.\n";
        korvoORB::log.flush();
      }
      return true;
    }
  }
  // Every usable profile failed once in this call; the next call starts
  // from the first one that may work.
  pd_obj->PR_useFirstProfile();
  return false;
}

bool invocationPolicy::PR_fallBack() {
  if (!pd_obj) return false;
  const CORBA::ULong at = pd_obj->PR_profileInUse();
  pd_obj->resetRopeAndKey();
  for (const CORBA::ULong i : pd_fellBackFrom)
    if (i == at) return false;
  pd_fellBackFrom.push_back(at);
  // The profile that forwarded led nowhere: a reference with more profiles
  // goes on with the next one.
  const IOP::TaggedProfileList* profiles = pd_obj->iopProfiles();
  if (profiles && profiles->length() > 1 && !pd_obj->_objectManager() && pd_obj->PR_profileInUse() == at)
    pd_obj->PR_nextProfile(at);
  if (korvoORB::traceLevel > 10) {
    korvoORB::log << "korvo::invoke: the address a location forward gave cannot be reached, profile "
                  << static_cast<unsigned long>(pd_obj->PR_profileInUse()) << " of the reference is tried.\n";
    korvoORB::log.flush();
  }
  return true;
}

void invocationPolicy::forwardedOnce() {
  if (++pd_forwards <= maxLocationForwards) return;
  if (korvoORB::traceLevel >= 1) {
    korvoORB::log << "Warning: more than " << maxLocationForwards
                  << " location forwards in one invocation, a CORBA::COMM_FAILURE is raised.\n";
    korvoORB::log.flush();
  }
  pd_final = true;
  throw CORBA::COMM_FAILURE(0, pd_mayHaveRun ? CORBA::COMPLETED_MAYBE : CORBA::COMPLETED_NO,
                            "more than " + std::to_string(maxLocationForwards) + " location forwards in one call");
}

invocationScope::invocationScope(korvoObject* obj)
    : pd_obj(obj),
      pd_outer(tlScope && tlScope->pd_obj == obj ? tlScope : nullptr),
      pd_root(pd_outer ? pd_outer->pd_root : this),
      pd_previous(tlScope),
      pd_policy(pd_outer ? nullptr : obj) {
  tlScope = this;
  if (pd_outer) return;
  pd_threadDeadline = callDeadline::current();
  if (const long long d = pd_policy.deadline()) {
    if (!pd_threadDeadline || d < pd_threadDeadline) callDeadline::set(d);
  }
}

invocationScope::~invocationScope() {
  tlScope = pd_previous;
  if (!pd_outer) callDeadline::set(pd_threadDeadline);
}

void invocationScope::open(std::optional<GIOP_C>& giop, Rope* r) {
  invocationScope& root = *pd_root;
  for (int stale = 0;; ++stale) {
    giop.emplace(r);
    Strand* s = giop->get_strand();
    if (!giop->isReUsingExistingConnection()) {
      if (root.pd_freshCount < kMaxFresh) root.pd_fresh[root.pd_freshCount++] = s;
      root.pd_lastReused = 0;
      return;
    }
    // A server may close an idle connection at any time: found closed now,
    // before the request is written, it is retired and another one taken.
    if (stale < kMaxStaleConnections && s->closedWhileIdle()) {
      if (korvoORB::traceLevel >= 5) {
        korvoORB::log << "korvo::invoke: an idle connection was closed by the server, another one is used.\n";
        korvoORB::log.flush();
      }
      giop->setStrandIsDying();
      giop.reset();
      continue;
    }
    bool fresh = false;
    for (int i = 0; i < root.pd_freshCount; ++i) fresh = fresh || root.pd_fresh[i] == s;
    root.pd_lastReused = fresh ? 0 : 1;
    return;
  }
}

void invocationScope::checkExistence() {
  policy().checkDeadline();
  try {
    pd_obj->assertObjectExistent();
  } catch (const CORBA::SystemException& e) {
    if (e.completed() == CORBA::COMPLETED_MAYBE) throwAs(e, CORBA::COMPLETED_NO);
    throw;
  }
}

void throwNoAddress() {
  throw CORBA::INV_OBJREF(0, CORBA::COMPLETED_NO, "the reference has no address this ORB can use");
}

void followForward(korvoObject* obj, GIOP_C& giop, CORBA::Boolean locateReply) {
  if (giop.forwardKind() == GIOP_C::AddressingMode) {
    followAddressingMode(obj, giop);
    return;
  }
  const bool permanent = giop.forwardKind() == GIOP_C::PermanentForward;
  CORBA::Object_var target(CORBA::Object::unmarshalObjRef(giop));
  giop.RequestCompleted();
  if (CORBA::is_nil(target)) {
    if (korvoORB::traceLevel > 10) {
      korvoORB::log << (locateReply ? "Received GIOP::OBJECT_FORWARD in LocateReply message that contains a nil "
                                      "object reference.\n"
                                    : "Received GIOP::LOCATION_FORWARD message that contains a nil object "
                                      "reference.\n");
      korvoORB::log.flush();
    }
    // Nowhere to go: trying the same address again would be forwarded the
    // same way.
    if (tlScope) tlScope->policy().markFinal();
    throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_NO, "forwarded to a nil object reference");
  }
  korvoRopeAndKey rk;
  korvoObject* core = target->PR_getobj();
  core->getRopeAndKey(rk);
  if (!rk.rope()) throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_NO, "forwarded to a reference with no usable address");
  if (permanent && core->iopProfiles()) {
    obj->setRopeAndKeyPermanently(rk, *core->iopProfiles());
  } else {
    obj->setRopeAndKey(rk, 1);
  }
  if (korvoORB::traceLevel > 10) {
    korvoORB::log << (locateReply ? "GIOP::OBJECT_FORWARD: retry request.\n"
                                  : "GIOP::LOCATION_FORWARD: retry request.\n");
    korvoORB::log.flush();
  }
}


char* readUserExceptionId(GIOP_C& giop, CORBA::ULong longestIdSize) {
  CORBA::ULong len;
  try {
    len <<= giop;
  } catch (const CORBA::MARSHAL&) {
    len = 0;
  }
  if (len == 0 || len > longestIdSize || giop.overrun(len)) {
    giop.RequestCompleted(1);
    throw CORBA::MARSHAL(0, CORBA::COMPLETED_MAYBE);
  }
  CORBA::String_var id(CORBA::string_alloc(len - 1));
  if (!id.in()) {
    giop.RequestCompleted(1);
    throw CORBA::NO_MEMORY(0, CORBA::COMPLETED_MAYBE);
  }
  giop.get_char_array(reinterpret_cast<CORBA::Char*>(static_cast<char*>(id)), static_cast<int>(len));
  if (id.in()[len - 1] != '\0') {
    giop.RequestCompleted(1);
    throw CORBA::MARSHAL(0, CORBA::COMPLETED_MAYBE);
  }
  return id._retn();
}

void unexpectedSystemExceptionStatus(GIOP_C& giop, const char* file, int line) {
  giop.RequestCompleted(1);
  throw korvoORB::fatalException(file, line, "GIOP::SYSTEM_EXCEPTION should not be returned by GIOP_C::ReceiveReply()");
}

}  // namespace korvo
