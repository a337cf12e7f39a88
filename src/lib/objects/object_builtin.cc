// The parts of korvoObject that talk to remote objects: the existence check
// before a proxy's first invocation and the remote half of _real_is_a, both
// run through the stubs' invocation loop; and the built-in operations every
// local object answers through the server engine when its skeleton does not
// know the operation name.
#include <cstring>

#include "korvoORB/exceptions.h"
#include "korvoORB/fatal_exception.h"
#include "korvoORB/giop.h"
#include "korvoORB/giop_client.h"
#include "korvoORB/giop_server.h"
#include "korvoORB/invocation.h"
#include "korvoORB/log.h"
#include "korvoORB/object.h"
#include "korvoORB/rope_and_key.h"
#include "korvoORB/strict_string.h"
#include "korvoORB/string.h"

namespace {

// A Boolean result after the reply header.
constexpr unsigned int kBooleanReplySize = GIOP_S::ReplyHeaderSize() + 1;

[[noreturn]] void unsupported(const char* what) {
  if (korvoORB::traceLevel > 0) {
    korvoORB::log << "Warning: received GIOP request - " << what << ", this function is not supported yet.\n"
                  << "         A CORBA::BAD_OPERATION is raised.\n";
    korvoORB::log.flush();
  }
  throw CORBA::BAD_OPERATION(0, CORBA::COMPLETED_NO);
}

}  // namespace

CORBA::Boolean korvoObject::dispatch(GIOP_S& s, const char* op, CORBA::Boolean response_expected) {
  if (pd_proxy)
    throw korvoORB::fatalException("object", 362,
                                   "korvoObject::dispatch()- unexpected call to this function inside a proxy object.");
  if (!op) return 0;

  // Each failure below is raised before the request has been taken in full:
  // the engine skips the rest and answers with the exception (nothing for a
  // request that expects no reply). Sent oneway, an operation runs and its
  // result is dropped.
  if (std::strcmp(op, "_is_a") == 0) {
    // An empty id is no repository id: a zero length is refused too.
    CORBA::String_var id(korvo::cdr_get_terminated_string(s, CORBA::COMPLETED_NO, false));
    s.RequestReceived();
    const CORBA::Boolean result = _real_is_a(id.in());
    if (!response_expected) {
      s.ReplyCompleted();
      return 1;
    }
    s.InitialiseReply(GIOP::NO_EXCEPTION, kBooleanReplySize);
    result >>= s;
    s.ReplyCompleted();
    return 1;
  }
  if (std::strcmp(op, "_non_existent") == 0) {
    s.RequestReceived();
    if (!response_expected) {
      s.ReplyCompleted();
      return 1;
    }
    const CORBA::Boolean result = 0;
    s.InitialiseReply(GIOP::NO_EXCEPTION, kBooleanReplySize);
    result >>= s;
    s.ReplyCompleted();
    return 1;
  }
  if (std::strcmp(op, "_interface") == 0) unsupported("get_interface");
  if (std::strcmp(op, "_implementation") == 0) unsupported("get_implementation");
  return 0;
}

void korvoObject::assertObjectExistent() {
  if (PR_hasFlag(flagExistent)) return;

  if (pd_pendingRepoId) {
    const char* pending = pd_pendingRepoId.get();
    if (_real_is_a(pending)) {
      PR_setFlag(flagExistent);
      return;
    }
    if (korvoORB::traceLevel > 0) {
      korvoORB::log << "Warning: in korvoObject::assertObjectExistent(), the object with the IR repository ID:\n"
                    << "         " << NP_IRRepositoryId() << " returns FALSE to the query\n"
                    << "         is_a(\"" << pending << "\").\n"
                    << "         A CORBA::INV_OBJREF is raised.\n";
      korvoORB::log.flush();
    }
    throw CORBA::INV_OBJREF(0, CORBA::COMPLETED_NO);
  }

  korvo::invoke(this, 0, [this](GIOP_C& giop, korvoRopeAndKey& rk) {
    switch (giop.IssueLocateRequest(rk.key(), rk.keysize())) {
      case GIOP::UNKNOWN_OBJECT:
        giop.RequestCompleted();
        throw CORBA::OBJECT_NOT_EXIST(0, CORBA::COMPLETED_NO);
      case GIOP::OBJECT_HERE:
        PR_setFlag(flagExistent);
        giop.RequestCompleted();
        return korvo::attemptResult::done;
      case GIOP::OBJECT_FORWARD:
      default:
        korvo::followForward(this, giop, 1);
        return korvo::attemptResult::forwarded;
    }
  });
}

CORBA::Boolean korvoObject::PR_remoteIsA(const char* repoId) {
  if (korvoORB::traceLevel > 10) {
    korvoORB::log << "Info: korvoORB uses CORBA::Object::_is_a operation to check if " << NP_IRRepositoryId()
                  << " is a " << repoId << "\n";
    korvoORB::log.flush();
  }
  static const char opname[] = "_is_a";
  CORBA::Boolean result = 0;
  korvo::invoke(this, 0, [&](GIOP_C& giop, korvoRopeAndKey& rk) {
    const std::size_t idLen = korvo::cdr_string_length(repoId);
    const CORBA::ULong size = korvo::stringArgSize(GIOP_C::RequestHeaderSize(rk.keysize(), sizeof(opname)), idLen);
    giop.InitialiseRequest(rk.key(), rk.keysize(), opname, sizeof(opname), size, 0);
    korvo::cdr_put_string(repoId, idLen, giop);
    switch (giop.ReceiveReply()) {
      case GIOP::NO_EXCEPTION:
        result <<= giop;
        giop.RequestCompleted();
        return korvo::attemptResult::done;
      case GIOP::USER_EXCEPTION:
        giop.RequestCompleted(1);
        throw CORBA::UNKNOWN(0, CORBA::COMPLETED_MAYBE);
      case GIOP::LOCATION_FORWARD:
        korvo::followForward(this, giop);
        return korvo::attemptResult::forwarded;
      default:
        korvo::unexpectedSystemExceptionStatus(giop, "object", 618);
    }
  });
  return result;
}
