// At most once with the default exception handlers, against counting fake
// servers on 127.0.0.1: for COMM_FAILURE, TRANSIENT and OBJECT_NOT_EXIST
// replies with each completion status, directly and at an address a
// location forward gave, how many Requests of one call reached the server
// and what the caller saw. Only a failure that provably left the request
// unexecuted (COMPLETED_NO) may be sent again; one that ran or may have run
// reaches the caller after one Request, with its type and status, with or
// without a call timeout.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "echo/echo.h"
#include "korvoORB/call_timeout.h"
#include "korvoORB/exception_handlers.h"
#include "korvoORB/giop.h"
#include "korvoORB/string.h"
#include "korvoORB/tunables.h"
#include "support/counting_server.h"
#include "support/scripted_server.h"

namespace {

using korvotest::Bytes;
using korvotest::countedAnswer;
using korvotest::countedRequest;
using korvotest::countingServer;

const Bytes kKey = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC};

struct row {
  const char* name;
  const char* exception;  // raised by the target for its first Request
  CORBA::CompletionStatus status;
  bool forwarded;         // the target is reached through a LOCATION_FORWARD
  CORBA::ULong timeoutMs; // the call timeout, 0 for none
  int requestsAtTarget;   // Requests the target received in the call
  bool succeeds;          // the call ends with the echoed text, else the exception
};

void PrintTo(const row& r, std::ostream* os) { *os << r.name; }

Echo_ptr echoAt(CORBA::UShort port) {
  CORBA::Object_var obj(korvotest::tcpReference(port, kKey, "IDL:Echo:1.0"));
  return Echo::_narrow(obj);
}

class AtMostOnce : public ::testing::TestWithParam<row> {
 protected:
  void SetUp() override {
    korvotest::tcpClientRuntime();
    korvoORB::installTransientExceptionHandler(nullptr, korvoORB::defaultTransientExceptionHandler);
    korvoORB::defaultTransientRetryDelayIncrement = 0;
  }
  void TearDown() override { korvoORB::defaultTransientRetryDelayIncrement = 1; }
};

TEST_P(AtMostOnce, OneRequestWheneverTheRequestMayHaveRun) {
  const row& c = GetParam();
  const std::string exception = c.exception;
  const CORBA::CompletionStatus status = c.status;
  countingServer target([&exception, status](const countedRequest& q) -> countedAnswer {
    if (q.index > 0) return korvotest::echoBack(q);
    return {korvotest::systemExceptionReplyTo(q.id, exception, 0, status)};
  });
  const CORBA::UShort targetPort = target.port();
  // Forwards every Request to the target: a forward runs nothing.
  countingServer forwarder([targetPort](const countedRequest& q) -> countedAnswer {
    korvotest::giopMessage m = korvotest::replyTo(q.id, GIOP::LOCATION_FORWARD);
    return {korvotest::appendIor(m, "IDL:Echo:1.0", targetPort, kKey).bytes()};
  });

  Echo_var e(echoAt(c.forwarded ? forwarder.port() : target.port()));
  ASSERT_FALSE(CORBA::is_nil(e));
  if (c.timeoutMs) korvoORB::setCallTimeout(e, c.timeoutMs);
  try {
    CORBA::String_var back(e->echoString("once"));
    EXPECT_TRUE(c.succeeds) << "the call succeeded";
    EXPECT_STREQ("once", back.in());
  } catch (const CORBA::SystemException& ex) {
    EXPECT_FALSE(c.succeeds) << ex;
    EXPECT_STREQ(c.exception, ex._name()) << ex;
    EXPECT_EQ(c.status, ex.completed()) << ex;
  }
  EXPECT_EQ(c.requestsAtTarget, target.requests());
}

const CORBA::CompletionStatus YES = CORBA::COMPLETED_YES;
const CORBA::CompletionStatus NO = CORBA::COMPLETED_NO;
const CORBA::CompletionStatus MAYBE = CORBA::COMPLETED_MAYBE;

INSTANTIATE_TEST_SUITE_P(
    Replies, AtMostOnce,
    ::testing::Values(row{"CommFailureNo", "COMM_FAILURE", NO, false, 0, 1, false},
                      row{"CommFailureYes", "COMM_FAILURE", YES, false, 0, 1, false},
                      row{"CommFailureMaybe", "COMM_FAILURE", MAYBE, false, 0, 1, false},
                      row{"TransientNo", "TRANSIENT", NO, false, 0, 2, true},
                      row{"TransientYes", "TRANSIENT", YES, false, 0, 1, false},
                      row{"TransientMaybe", "TRANSIENT", MAYBE, false, 0, 1, false},
                      row{"TransientYesWithTimeout", "TRANSIENT", YES, false, 2000, 1, false},
                      row{"TransientMaybeWithTimeout", "TRANSIENT", MAYBE, false, 2000, 1, false},
                      row{"ObjectNotExistNo", "OBJECT_NOT_EXIST", NO, false, 0, 1, false},
                      row{"ObjectNotExistYes", "OBJECT_NOT_EXIST", YES, false, 0, 1, false},
                      row{"ObjectNotExistMaybe", "OBJECT_NOT_EXIST", MAYBE, false, 0, 1, false},
                      row{"ForwardedCommFailureNo", "COMM_FAILURE", NO, true, 0, 2, true},
                      row{"ForwardedCommFailureYes", "COMM_FAILURE", YES, true, 0, 1, false},
                      row{"ForwardedCommFailureMaybe", "COMM_FAILURE", MAYBE, true, 0, 1, false},
                      row{"ForwardedTransientNo", "TRANSIENT", NO, true, 0, 2, true},
                      row{"ForwardedTransientYes", "TRANSIENT", YES, true, 0, 1, false},
                      row{"ForwardedTransientMaybe", "TRANSIENT", MAYBE, true, 0, 1, false},
                      row{"ForwardedObjectNotExistNo", "OBJECT_NOT_EXIST", NO, true, 0, 2, true},
                      row{"ForwardedObjectNotExistYes", "OBJECT_NOT_EXIST", YES, true, 0, 1, false},
                      row{"ForwardedObjectNotExistMaybe", "OBJECT_NOT_EXIST", MAYBE, true, 0, 1, false}),
    [](const ::testing::TestParamInfo<row>& i) { return std::string(i.param.name); });

// A server that breaks the connection after reading the Request: the caller
// is told the request may have run, after one Request.
TEST_F(AtMostOnce, ConnectionLostAfterTheRequestIsSentOnce) {
  countingServer target([](const countedRequest&) { return countedAnswer{{}, true}; });
  Echo_var e(echoAt(target.port()));
  try {
    CORBA::String_var back(e->echoString("once"));
    FAIL() << "the call succeeded";
  } catch (const CORBA::COMM_FAILURE& ex) {
    EXPECT_EQ(CORBA::COMPLETED_MAYBE, ex.completed()) << ex;
  }
  EXPECT_EQ(1, target.requests());
}

}  // namespace
