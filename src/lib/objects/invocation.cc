#include "korvoORB/invocation.h"

#include <cstdint>
#include <cstring>

#include "korvoORB/corba_object.h"
#include "korvoORB/exception_handlers.h"
#include "korvoORB/fatal_exception.h"
#include "korvoORB/log.h"
#include "korvoORB/strict_string.h"
#include "korvoORB/string.h"

namespace korvo {

namespace {

// The same exception, of the same type and minor code, completed MAYBE.
[[noreturn]] void throwAsMaybe(const CORBA::SystemException& e) {
#define KORVO_THROW_AS_MAYBE(NAME) \
  if (dynamic_cast<const CORBA::NAME*>(&e)) throw CORBA::NAME(e.minor(), CORBA::COMPLETED_MAYBE);
  KORVO_FOR_EACH_SYSTEM_EXCEPTION(KORVO_THROW_AS_MAYBE)
#undef KORVO_THROW_AS_MAYBE
  throw;
}

}  // namespace

void invocationPolicy::retryOrRethrow(CORBA::Boolean reusedConnection, CORBA::Boolean forwarded) {
  try {
    PR_decide(reusedConnection, forwarded);
  } catch (const CORBA::SystemException& e) {
    // A request that may have run in an earlier attempt may have run,
    // whatever later attempts met: the caller must not be told it did not.
    if (pd_mayHaveRun && e.completed() == CORBA::COMPLETED_NO) throwAsMaybe(e);
    throw;
  }
}

void invocationPolicy::PR_decide(CORBA::Boolean reusedConnection, CORBA::Boolean forwarded) {
  // The forward count starts again with every retry the handlers allow:
  // they bound those retries, the count bounds a forwarding loop between.
  try {
    throw;
  } catch (const CORBA::SystemException& e) {
    if (e.completed() == CORBA::COMPLETED_MAYBE) pd_mayHaveRun = true;
  }
  try {
    throw;
  } catch (const CORBA::COMM_FAILURE& e) {
    // A reply arrived in full: another attempt would run the request twice,
    // and the address that answered is a good one.
    if (e.completed() == CORBA::COMPLETED_YES) throw;
    if (reusedConnection || forwarded) {
      if (forwarded) pd_obj->resetRopeAndKey();
      CORBA::TRANSIENT t(e.minor(), e.completed());
      if (!_korvo_callTransientExceptionHandler(pd_obj, pd_retries++, t)) throw t;
    } else if (!_korvo_callCommFailureExceptionHandler(pd_obj, pd_retries++, e)) {
      throw;
    }
  } catch (const CORBA::TRANSIENT& e) {
    if (!_korvo_callTransientExceptionHandler(pd_obj, pd_retries++, e)) throw;
  } catch (const CORBA::OBJECT_NOT_EXIST& e) {
    if (forwarded) {
      pd_obj->resetRopeAndKey();
      CORBA::TRANSIENT t(e.minor(), e.completed());
      if (!_korvo_callTransientExceptionHandler(pd_obj, pd_retries++, t)) throw t;
    } else if (!_korvo_callSystemExceptionHandler(pd_obj, pd_retries++, e)) {
      throw;
    }
  } catch (const CORBA::SystemException& e) {
    if (!_korvo_callSystemExceptionHandler(pd_obj, pd_retries++, e)) throw;
  }
  pd_forwards = 0;
}

void invocationPolicy::forwardedOnce() {
  if (++pd_forwards <= maxLocationForwards) return;
  if (korvoORB::traceLevel >= 1) {
    korvoORB::log << "Warning: more than " << maxLocationForwards
                  << " location forwards in one invocation, a CORBA::COMM_FAILURE is raised.\n";
    korvoORB::log.flush();
  }
  throw CORBA::COMM_FAILURE(0, pd_mayHaveRun ? CORBA::COMPLETED_MAYBE : CORBA::COMPLETED_NO);
}

void followForward(korvoObject* obj, GIOP_C& giop, CORBA::Boolean locateReply) {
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
    throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_NO);
  }
  korvoRopeAndKey rk;
  target->PR_getobj()->getRopeAndKey(rk);
  if (!rk.rope()) throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_NO);
  obj->setRopeAndKey(rk, 1);
  if (korvoORB::traceLevel > 10) {
    korvoORB::log << (locateReply ? "GIOP::OBJECT_FORWARD: retry request.\n"
                                  : "GIOP::LOCATION_FORWARD: retry request.\n");
    korvoORB::log.flush();
  }
}

CORBA::ULong stringArgSize(CORBA::ULong offset, std::size_t len) {
  const std::uint64_t end = ((std::uint64_t(offset) + 3) & ~std::uint64_t(3)) + 4 + len;
  if (end > 0xffffffffu) throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO);
  return static_cast<CORBA::ULong>(end);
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
