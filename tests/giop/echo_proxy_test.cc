// The Echo client stubs over the real TCP transport: scripted servers on
// 127.0.0.1 answer what _proxy_Echo and the runtime's built-in client
// operations send through tcpSocketMToutgoingFactory ropes. Covered: the
// request octets for strings of every length, a 1 MiB string, the existence
// check, narrowing with and without a remote _is_a, nil objects, location
// forwards and their limit, the retry paths through the exception handlers,
// system exception replies and malformed result strings.
#include <gtest/gtest.h>

#include <poll.h>

#include <memory>
#include <string>
#include <vector>

#include "echo/echo.h"
#include "korvoORB/exception_handlers.h"
#include "korvoORB/giop.h"
#include "korvoORB/giop_client.h"
#include "korvoORB/invocation.h"
#include "korvoORB/log.h"
#include "korvoORB/object.h"
#include "korvoORB/rope_and_key.h"
#include "korvoORB/string.h"
#include "korvoORB/strand.h"
#include "korvoORB/tunables.h"
#include "support/capture_stderr.h"
#include "support/scripted_peer.h"
#include "support/scripted_server.h"
#include "transport/rope_factory.h"
#include "transport/strand_iterator.h"
#include "transport/tcp_socket_endpoint.h"
#include "transport/tcp_socket_strand.h"

namespace {

using korvotest::Bytes;
using korvotest::giopMessage;
using korvotest::scriptedPeer;
using korvotest::scriptedServer;

// The length matters as well as the octets: the last test hands the engine this key with the
// literal size 12, so a key of another length would need that literal changed too.
const Bytes kKeyA = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
// It differs from kKeyA in length (5 octets against 12) as well as in content, so a request sent
// to a forwarded address with the old key, or with the old key size, cannot match the expected
// octets.
const Bytes kKeyB = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4};

Bytes str(const std::string& s) { return Bytes(s.begin(), s.end()); }

giopMessage request(CORBA::ULong id, const Bytes& key, const std::string& op) {
  return korvotest::requestTo(id, key, op);
}

// The expected octets include the request id, so each id in a script is also a claim about the
// connection. Ids start at 1 on a new connection and LocateRequests use them up too: after one
// existence check the first echoString is 2, while a retry on a fresh connection that needs no
// check is 1 again.
Bytes echoRequest(CORBA::ULong id, const Bytes& key, const std::string& arg) {
  return request(id, key, "echoString").string(arg).bytes();
}

Bytes isARequest(CORBA::ULong id, const Bytes& key, const std::string& repoId) {
  return request(id, key, "_is_a").string(repoId).bytes();
}

Bytes locateRequest(CORBA::ULong id, const Bytes& key) { return korvotest::locateRequestTo(id, key); }

Bytes objectHere(CORBA::ULong id) { return korvotest::locateReplyTo(id, GIOP::OBJECT_HERE).bytes(); }

Bytes echoReply(CORBA::ULong id, const std::string& s) {
  return korvotest::replyTo(id, GIOP::NO_EXCEPTION).string(s).bytes();
}

// Appends to m in place and hands m back for chaining. It takes a non-const reference, so callers
// first give the message a name, as forwardReply and the OBJECT_FORWARD scripts do.
giopMessage& ior(giopMessage& m, const std::string& typeId, CORBA::UShort port, const Bytes& key) {
  return korvotest::appendIor(m, typeId, port, key);
}

Bytes forwardReply(CORBA::ULong id, CORBA::UShort port, const Bytes& key) {
  giopMessage m = korvotest::replyTo(id, GIOP::LOCATION_FORWARD);
  return ior(m, "IDL:Echo:1.0", port, key).bytes();
}

Bytes systemExceptionReply(CORBA::ULong id, const std::string& name, CORBA::ULong minor, CORBA::ULong completed) {
  return korvotest::systemExceptionReplyTo(id, name, minor, completed);
}

// What a recording handler saw; the cookie is the record.
struct seen {
  // With calls at 4 and lastRetry at 3 the handler was asked with the counts 0, 1, 2 and 3: the
  // count starts at 0 and tells how many retries came before.
  int calls = 0;
  CORBA::ULong lastRetry = 0;
  CORBA::CompletionStatus lastCompletion = CORBA::COMPLETED_NO;
  // What the handler returns: true asks for another attempt, false lets the exception reach the
  // caller. Tests that expect no handler call leave it true, so a handler asked by mistake would
  // also cause a resend that the script does not expect.
  bool answer = true;
};

// One function per exception class, since each install function takes its own handler signature.
// The cookie given at installation comes back as the first argument, which lets one test keep
// separate records for several handlers.
CORBA::Boolean onTransient(void* cookie, CORBA::ULong n, const CORBA::TRANSIENT& e) {
  auto* s = static_cast<seen*>(cookie);
  ++s->calls;
  s->lastRetry = n;
  s->lastCompletion = e.completed();
  return s->answer;
}

CORBA::Boolean onCommFailure(void* cookie, CORBA::ULong n, const CORBA::COMM_FAILURE& e) {
  auto* s = static_cast<seen*>(cookie);
  ++s->calls;
  s->lastRetry = n;
  s->lastCompletion = e.completed();
  return s->answer;
}

CORBA::Boolean onSystem(void* cookie, CORBA::ULong n, const CORBA::SystemException& e) {
  auto* s = static_cast<seen*>(cookie);
  ++s->calls;
  s->lastRetry = n;
  s->lastCompletion = e.completed();
  return s->answer;
}

class EchoProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    korvotest::tcpClientRuntime();
    // The default transient handler keeps retrying, and with no delay increment those retries do
    // not slow the tests down. The setting is process-wide, hence the reset in TearDown.
    korvoORB::defaultTransientRetryDelayIncrement = 0;
  }
  // These are globals shared by the whole test program. Resetting them here rather than at the end
  // of a test body also covers a test that left early on a failed ASSERT; strictIIOP left at 1
  // would change how later tests treat surplus octets.
  void TearDown() override {
    korvoORB::strictIIOP = 0;
    korvoORB::traceLevel = 1;
    korvoORB::defaultTransientRetryDelayIncrement = 1;
  }

  // typeId is the type named in the reference, target the interface the proxy is made for. When
  // the two differ, as in PendingInterfaceDeniedIsInvObjref, the narrowing needs no remote call
  // but the first operation has to confirm the interface with _is_a.
  static CORBA::Object_ptr reference(CORBA::UShort port, const Bytes& key, const char* typeId = "IDL:Echo:1.0",
                                     const char* target = nullptr) {
    return korvotest::tcpReference(port, key, typeId, target);
  }

  // The caller owns the result and keeps it in an Echo_var. obj gives up its own reference on
  // return, and the proxy lives on through the one that _narrow returned.
  static Echo_ptr echoAt(CORBA::UShort port, const Bytes& key) {
    CORBA::Object_var obj(reference(port, key));
    return Echo::_narrow(obj);
  }
};

// The letters cycle through the alphabet, so length 28 gives a to z followed by "ab". A lost,
// doubled or shifted octet then shows in the comparison, which it might not in a run of one
// letter.
std::string lengthString(std::size_t n) {
  std::string s(n, 'x');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

TEST_F(EchoProxy, StringsOfEveryLengthOverOneConnectionAfterOneLocateRequest) {
  scriptedServer server;
  server.play({[](scriptedPeer& p) {
    p.expect(locateRequest(1, kKeyA)).send(objectHere(1));
    // Lengths 0 to 40 take ids 2 to 42, which leaves 43 for the null argument below. The range
    // passes through each remainder of the string length modulo 4 and 8 several times, so padding
    // mistakes cannot hide behind a lucky length.
    for (CORBA::ULong n = 0; n <= 40; ++n) {
      const std::string s = lengthString(n);
      p.expect(echoRequest(2 + n, kKeyA, s)).send(echoReply(2 + n, s));
    }
    // A null argument goes out as the empty string.
    p.expect(echoRequest(43, kKeyA, "")).send(echoReply(43, "back"));
  }});
  Echo_var echo(echoAt(server.port(), kKeyA));
  ASSERT_FALSE(CORBA::is_nil(echo));
  for (std::size_t n = 0; n <= 40; ++n) {
    CORBA::String_var r(echo->echoString(lengthString(n).c_str()));
    EXPECT_EQ(lengthString(n), std::string(r.in())) << n;
  }
  CORBA::String_var r(echo->echoString(nullptr));
  EXPECT_STREQ("back", r.in());
  EXPECT_EQ("", server.finish());
  EXPECT_FALSE(server.pending(0)) << "a second connection was opened";
}

TEST_F(EchoProxy, OneMebibyteStringBothWays) {
  // 1,048,576 characters, so the length on the wire is 1,048,577 with the NUL.
  const std::string big(1u << 20, 'M');
  scriptedServer server;
  server.play({[&](scriptedPeer& p) {
    p.expect(locateRequest(1, kKeyA)).send(objectHere(1));
    p.expect(echoRequest(2, kKeyA, big)).send(echoReply(2, big));
  }});
  Echo_var echo(echoAt(server.port(), kKeyA));
  CORBA::String_var r(echo->echoString(big.c_str()));
  EXPECT_EQ(big.size(), std::strlen(r.in()));
  EXPECT_EQ(big, std::string(r.in()));
  EXPECT_EQ("", server.finish());
}

TEST_F(EchoProxy, NarrowingAnEchoReferenceNeedsNoRemoteCall) {
  scriptedServer server;
  // The server gets no script here. The _is_a answers below have to come from what the proxy knows
  // locally, and any attempt to connect would show up in pending().
  CORBA::Object_var obj(reference(server.port(), kKeyA));
  Echo_var echo(Echo::_narrow(obj));
  ASSERT_FALSE(CORBA::is_nil(echo));
  // Narrowing returned the same object with one more reference, because the reference was already
  // made with an Echo proxy. The anonymous case in the next test gets a new object instead.
  EXPECT_EQ(static_cast<CORBA::Object_ptr>(echo.in()), obj.in());
  EXPECT_TRUE(obj->_is_a("IDL:Echo:1.0"));
  EXPECT_TRUE(obj->_is_a("IDL:omg.org/CORBA/Object:1.0"));
  EXPECT_FALSE(obj->_is_a("IDL:Other:1.0"));
  EXPECT_FALSE(obj->_is_a(nullptr));
  EXPECT_FALSE(server.pending(50)) << "narrowing connected to the server";
}

// Request 1 comes from _narrow, request 2 from the first echoString, which confirms the new proxy
// before sending request 3. Request 4 goes out directly because the proxy is confirmed by then. No
// LocateRequest appears: the _is_a answer serves as the existence check as well.
TEST_F(EchoProxy, NarrowingAnAnonymousReferenceAsksTheObject) {
  scriptedServer server;
  server.play({[](scriptedPeer& p) {
    p.expect(isARequest(1, kKeyA, "IDL:Echo:1.0")).send(korvotest::replyTo(1, 0).octet(1).bytes());
    // The new Echo proxy still has its interface to confirm, once.
    p.expect(isARequest(2, kKeyA, "IDL:Echo:1.0")).send(korvotest::replyTo(2, 0).octet(1).bytes());
    p.expect(echoRequest(3, kKeyA, "hi")).send(echoReply(3, "hi"));
    p.expect(echoRequest(4, kKeyA, "again")).send(echoReply(4, "again"));
    // Narrowing the same anonymous reference a second time asks the object again, so the earlier
    // yes was not remembered on anon, and this no decides the result.
    p.expect(isARequest(5, kKeyA, "IDL:Echo:1.0")).send(korvotest::replyTo(5, 0).octet(0).bytes());
  }});
  CORBA::Object_var anon(reference(server.port(), kKeyA, "IDL:Other:1.0"));
  Echo_var echo(Echo::_narrow(anon));
  ASSERT_FALSE(CORBA::is_nil(echo));
  EXPECT_NE(static_cast<CORBA::Object_ptr>(echo.in()), anon.in());
  CORBA::String_var r(echo->echoString("hi"));
  EXPECT_STREQ("hi", r.in());
  r = echo->echoString("again");
  EXPECT_STREQ("again", r.in());
  // Answered false: the wrong interface narrows to nil.
  Echo_var none(Echo::_narrow(anon));
  EXPECT_TRUE(CORBA::is_nil(none));
  EXPECT_EQ("", server.finish());
}

TEST_F(EchoProxy, PendingInterfaceDeniedIsInvObjref) {
  scriptedServer server;
  server.play({[](scriptedPeer& p) {
    p.expect(isARequest(1, kKeyA, "IDL:Echo:1.0")).send(korvotest::replyTo(1, 0).octet(0).bytes());
  }});
  // The type id and the target differ, so _narrow succeeds without a call although the server has
  // not agreed to the interface. The single _is_a in the script is sent by echoString, and its
  // answer of 0 ends the call before any echoString request goes out.
  CORBA::Object_var obj(reference(server.port(), kKeyA, "IDL:Other:1.0", "IDL:Echo:1.0"));
  Echo_var echo(Echo::_narrow(obj));
  ASSERT_FALSE(CORBA::is_nil(echo));
  // The capture has to begin before the call, since the message is logged while the call is
  // failing. The test compares the wording and the indentation, so changing the log text means
  // changing it here too.
  korvo_test::CaptureStderr capture;
  try {
    CORBA::String_var r(echo->echoString("x"));
    ADD_FAILURE() << "no exception";
  } catch (const CORBA::INV_OBJREF& e) {
    EXPECT_EQ(CORBA::COMPLETED_NO, e.completed());
  }
  const std::string log = capture.text();
  EXPECT_NE(std::string::npos, log.find("         IDL:Other:1.0 returns FALSE to the query\n"
                                        "         is_a(\"IDL:Echo:1.0\").\n"))
      << log;
  EXPECT_EQ("", server.finish());
}

TEST_F(EchoProxy, NilObjectsRaiseBadOperation) {
  Echo_var nil;
  EXPECT_TRUE(CORBA::is_nil(nil));
  EXPECT_EQ(Echo::_nil(), nil.in());
  // A nil reference can be narrowed and a null pointer duplicated, and both give the nil Echo
  // rather than an exception. Invoking an operation on it is what raises.
  EXPECT_EQ(Echo::_nil(), Echo::_narrow(CORBA::Object::_nil()));
  EXPECT_EQ(Echo::_nil(), Echo::_duplicate(nullptr));
  try {
    CORBA::String_var r(Echo::_nil()->echoString("x"));
    ADD_FAILURE() << "no exception";
  } catch (const CORBA::BAD_OPERATION& e) {
    EXPECT_EQ(CORBA::COMPLETED_NO, e.completed());
  }
  // These are answered locally and do not raise: a nil object counts as non-existent and does not
  // even claim the Echo interface.
  EXPECT_TRUE(Echo::_nil()->_non_existent());
  EXPECT_TRUE(Echo::_nil()->_is_a(""));
  EXPECT_FALSE(Echo::_nil()->_is_a("IDL:Echo:1.0"));
}

// The forward arrives in a Reply, so the existence check is already done and the request goes to b
// at once as id 1, with no LocateRequest there. A forward in a LocateReply is different:
// ExistenceChecksShareTheCallsRetryCount expects a new LocateRequest at the target.
TEST_F(EchoProxy, LocationForwardIsFollowedAndKept) {
  scriptedServer a, b;
  a.play({[&](scriptedPeer& p) {
    p.expect(locateRequest(1, kKeyA)).send(objectHere(1));
    p.expect(echoRequest(2, kKeyA, "x")).send(forwardReply(2, b.port(), kKeyB));
  }});
  b.play({[](scriptedPeer& p) {
    p.expect(echoRequest(1, kKeyB, "x")).send(echoReply(1, "x at b"));
    p.expect(echoRequest(2, kKeyB, "y")).send(echoReply(2, "y at b"));
  }});
  Echo_var echo(echoAt(a.port(), kKeyA));
  CORBA::String_var r(echo->echoString("x"));
  EXPECT_STREQ("x at b", r.in());
  korvoRopeAndKey rk;
  // The proxy now holds b's address and key. That is why the second call goes to b as id 2 and a
  // sees nothing after its forward.
  EXPECT_TRUE(echo->PR_getobj()->getRopeAndKey(rk));
  EXPECT_EQ(kKeyB, Bytes(rk.key(), rk.key() + rk.keysize()));
  r = echo->echoString("y");
  EXPECT_STREQ("y at b", r.in());
  EXPECT_EQ("", a.finish());
  EXPECT_EQ("", b.finish());
}

// A forward to a nil reference, in a Reply or a LocateReply, on a connection
// that had carried requests: nowhere to go, the call ends at once with
// COMM_FAILURE(0, COMPLETED_NO) and no handler is asked.
class EchoNilForward : public EchoProxy, public ::testing::WithParamInterface<bool> {};

TEST_P(EchoNilForward, EndsTheCall) {
  const bool inLocateReply = GetParam();
  scriptedServer server;
  server.play({[inLocateReply](scriptedPeer& p) {
    if (inLocateReply) {
      p.expect(request(1, kKeyA, "_non_existent").bytes()).send(korvotest::replyTo(1, 0).octet(0).bytes());
      // A nil reference is an IOR without profiles: the ulong(0) is the profile count. The request
      // id is 2 because _non_existent took id 1 on this connection.
      giopMessage nil = korvotest::locateReplyTo(2, GIOP::OBJECT_FORWARD);
      p.expect(locateRequest(2, kKeyA)).send(nil.string("").ulong(0).bytes());
    } else {
      p.expect(locateRequest(1, kKeyA)).send(objectHere(1));
      p.expect(echoRequest(2, kKeyA, "first")).send(echoReply(2, "first"));
      giopMessage nil = korvotest::replyTo(3, GIOP::LOCATION_FORWARD);
      p.expect(echoRequest(3, kKeyA, "nil")).send(nil.string("").ulong(0).bytes());
    }
  }});
  Echo_var echo(echoAt(server.port(), kKeyA));
  // All three records answer true, so if one of the handlers were asked the call would be tried
  // again, and the script has no answer for another request.
  seen transient, comm, sys;
  korvoORB::installTransientExceptionHandler(echo, &transient, onTransient);
  korvoORB::installCommFailureExceptionHandler(echo, &comm, onCommFailure);
  korvoORB::installSystemExceptionHandler(echo, &sys, onSystem);
  // _non_existent does not confirm the proxy: the call after it starts with
  // a LocateRequest on the same connection.
  if (inLocateReply) {
    EXPECT_FALSE(echo->_non_existent());
  } else {
    CORBA::String_var first(echo->echoString("first"));
  }
  try {
    CORBA::String_var r(echo->echoString("nil"));
    ADD_FAILURE() << "no exception";
  } catch (const CORBA::COMM_FAILURE& e) {
    EXPECT_EQ(0u, e.minor());
    EXPECT_EQ(CORBA::COMPLETED_NO, e.completed());
  }
  EXPECT_EQ(0, transient.calls + comm.calls + sys.calls);
  EXPECT_EQ("", server.finish());
}

INSTANTIATE_TEST_SUITE_P(Forwards, EchoNilForward, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "InALocateReply" : "InAReply");
                         });

// Records the call, then decides by the count alone and ignores the record's answer: 0, 1 and 2
// give another attempt and 3 ends the call, so a call that keeps failing asks it four times.
CORBA::Boolean threeRetries(void* cookie, CORBA::ULong n, const CORBA::COMM_FAILURE& e) {
  onCommFailure(cookie, n, e);
  return n < 3;
}

// The existence check runs under the invocation's policy: one retry count
// for the call, and a request that may have run in an earlier attempt is
// reported as such when a later existence check fails.
TEST_F(EchoProxy, ExistenceChecksShareTheCallsRetryCount) {
  // The first attempt is forwarded from a to b, where the request is sent and the connection
  // dropped (handler count 0). That resets the proxy to a, where three new connections each lose
  // their LocateRequest (counts 1, 2 and 3), and at 3 the handler gives up. A count restarted for
  // each existence check would allow more attempts than a has scripts.
  scriptedServer a, b;
  a.play({[&](scriptedPeer& p) {
            giopMessage fwd = korvotest::locateReplyTo(1, GIOP::OBJECT_FORWARD);
            p.expect(locateRequest(1, kKeyA)).send(ior(fwd, "IDL:Echo:1.0", b.port(), kKeyB).bytes());
          },
          [](scriptedPeer& p) { p.expect(locateRequest(1, kKeyA)).hangUp(); },
          [](scriptedPeer& p) { p.expect(locateRequest(1, kKeyA)).hangUp(); },
          [](scriptedPeer& p) { p.expect(locateRequest(1, kKeyA)).hangUp(); }});
  b.play({[](scriptedPeer& p) {
    p.expect(locateRequest(1, kKeyB)).send(objectHere(1));
    p.expect(echoRequest(2, kKeyB, "once")).hangUp();
  }});
  Echo_var echo(echoAt(a.port(), kKeyA));
  seen comm;
  korvoORB::installCommFailureExceptionHandler(echo, &comm, threeRetries);
  try {
    CORBA::String_var r(echo->echoString("once"));
    ADD_FAILURE() << "no exception";
  } catch (const CORBA::COMM_FAILURE& e) {
    // The last failure hit a LocateRequest, which by itself would mean COMPLETED_NO. The caller
    // still has to learn that the echoString sent to b in the first attempt may have run.
    EXPECT_EQ(CORBA::COMPLETED_MAYBE, e.completed());
  }
  EXPECT_EQ(4, comm.calls);
  EXPECT_EQ(3u, comm.lastRetry);
  EXPECT_EQ("", a.finish());
  EXPECT_EQ("", b.finish());
}

TEST_F(EchoProxy, EndlessForwardingEndsInCommFailureWithoutHandlers) {
  scriptedServer server;
  constexpr CORBA::ULong kFollowed = korvo::maxLocationForwards;
  server.play({[&](scriptedPeer& p) {
    p.expect(locateRequest(1, kKeyA)).send(objectHere(1));
    // The loop includes kFollowed itself, so it answers one request more than the limit: the
    // original, then one for each forward followed. With a limit of 3 these would be ids 2 to 5,
    // and the forward in reply 5 is the one refused. The server forwards to its own address, so
    // the requests stay on one connection with rising ids.
    for (CORBA::ULong i = 0; i <= kFollowed; ++i)
      p.expect(echoRequest(2 + i, kKeyA, "loop")).send(forwardReply(2 + i, server.port(), kKeyA));
  }});
  Echo_var echo(echoAt(server.port(), kKeyA));
  seen transient, comm, sys;
  korvoORB::installTransientExceptionHandler(echo, &transient, onTransient);
  korvoORB::installCommFailureExceptionHandler(echo, &comm, onCommFailure);
  korvoORB::installSystemExceptionHandler(echo, &sys, onSystem);
  korvo_test::CaptureStderr capture;
  try {
    CORBA::String_var r(echo->echoString("loop"));
    ADD_FAILURE() << "no exception";
  } catch (const CORBA::COMM_FAILURE& e) {
    EXPECT_EQ(0u, e.minor());
    EXPECT_EQ(CORBA::COMPLETED_NO, e.completed());
  }
  EXPECT_NE(std::string::npos, capture.text().find("location forwards"));
  EXPECT_EQ(0, transient.calls + comm.calls + sys.calls);
  EXPECT_EQ("", server.finish()) << "the forwards followed are not " << kFollowed;
}

// In GIOP this message tells the client that requests still unanswered were not processed. That is
// what turns a lost connection from COMPLETED_MAYBE into COMPLETED_NO in the cases below.
Bytes closeConnection() { return giopMessage(GIOP::CloseConnection).bytes(); }

// Waits (bounded) until the server has closed the idle connection of echo's
// rope, as seen from the client's socket.
void awaitServerClose(Echo_ptr echo) {
  korvoRopeAndKey rk;
  echo->PR_getobj()->getRopeAndKey(rk);
  int fd = -1;
  {
    Strand_iterator it(rk.rope());
    while (Strand* s = it())
      if (!s->_strandIsDying()) fd = static_cast<tcpSocketStrand*>(s)->handle();
  }
  // fd is still -1 when the rope has no strand or its strands are all dying.
  ASSERT_GE(fd, 0);
  // POLLIN reports arriving data as well as the end of the stream, so the CloseConnection message
  // is enough to end the wait. Nothing is read from the socket: the client has to discover the
  // closure itself in its next call. If nothing comes within 10 seconds poll returns 0 and the
  // assertion fails.
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(1, ::poll(&p, 1, 10000));
}

// Who decides on a failure, by what the server did with the request: only a
// request that provably did not run is offered for a retry as transient.
struct retryCase {
  const char* name;
  bool reuse;          // a first call leaves an idle connection
  bool closeIdle;      // the server then closes it before the next request
  bool closeInstead;   // CloseConnection instead of the reply
  int transientCalls;  // handler calls expected
  int commCalls;
  // Also compared with the exception the caller catches when the call fails. When no handler is
  // called and the call succeeds, as for the idle connection, this value is not checked.
  CORBA::CompletionStatus completion;  // as the handler saw it
  bool succeeds;       // the call's result after the handler's answer
};

class EchoRetryPolicy : public EchoProxy, public ::testing::WithParamInterface<retryCase> {};

TEST_P(EchoRetryPolicy, OnlyRequestsThatDidNotRunAreRetriedWithoutTheProgram) {
  const retryCase& c = GetParam();
  scriptedServer server;
  std::vector<scriptedServer::Script> scripts;
  scripts.push_back([c](scriptedPeer& p) {
    p.expect(locateRequest(1, kKeyA)).send(objectHere(1));
    // The id of the "again" request depends on the case: 2 straight after the LocateRequest, 3
    // when the "first" call was made on the same connection.
    CORBA::ULong id = 2;
    if (c.reuse) {
      p.expect(echoRequest(id, kKeyA, "first")).send(echoReply(id, "first"));
      ++id;
      // The script ends here because "again" must not arrive on this connection. It is expected by
      // the second script, on a new one.
      if (c.closeIdle) {
        p.send(closeConnection()).hangUp();
        return;
      }
    }
    p.expect(echoRequest(id, kKeyA, "again"));
    if (c.closeInstead) {
      p.send(closeConnection()).hangUp();
    } else {
      p.hangUp();
    }
  });
  // The resend opens a new connection and so has id 1, and the proxy is already confirmed, so no
  // LocateRequest precedes it. In the failing cases there is no second script, since the request
  // must not be sent again.
  if (c.succeeds)
    scripts.push_back([](scriptedPeer& p) { p.expect(echoRequest(1, kKeyA, "again")).send(echoReply(1, "again")); });
  server.play(std::move(scripts));
  Echo_var echo(echoAt(server.port(), kKeyA));
  seen transient, comm;
  // A COMM_FAILURE that reaches its handler is thereby passed to the caller, while the transient
  // handler keeps its default of true and lets the call be repeated.
  comm.answer = false;
  korvoORB::installTransientExceptionHandler(echo, &transient, onTransient);
  korvoORB::installCommFailureExceptionHandler(echo, &comm, onCommFailure);
  if (c.reuse) {
    CORBA::String_var first(echo->echoString("first"));
    EXPECT_STREQ("first", first.in());
    // Without this wait the next request could be written before the closure has arrived, which
    // would test a request lost in flight instead of an idle connection found closed.
    if (c.closeIdle) awaitServerClose(echo);
  }
  if (c.succeeds) {
    CORBA::String_var r(echo->echoString("again"));
    EXPECT_STREQ("again", r.in());
  } else {
    try {
      CORBA::String_var r(echo->echoString("again"));
      ADD_FAILURE() << "no exception";
    } catch (const CORBA::COMM_FAILURE& e) {
      EXPECT_EQ(c.completion, e.completed());
    }
  }
  EXPECT_EQ(c.transientCalls, transient.calls);
  EXPECT_EQ(c.commCalls, comm.calls);
  if (transient.calls + comm.calls > 0) {
    EXPECT_EQ(c.completion, comm.calls ? comm.lastCompletion : transient.lastCompletion);
  }
  EXPECT_EQ("", server.finish());
}

// A plain drop after the request leaves open whether it ran, so COMM_FAILURE goes to its handler
// once. CloseConnection proves that it did not, so the transient handler is asked once and the
// resend succeeds. A connection closed while idle is replaced without asking either handler.
const retryCase kRetryCases[] = {
    // The LocateRequest opened the connection in this very call: not reused.
    {"DroppedAfterTheRequestOnANewConnection", false, false, false, 0, 1, CORBA::COMPLETED_MAYBE, false},
    {"DroppedAfterTheRequestOnAReusedConnection", true, false, false, 0, 1, CORBA::COMPLETED_MAYBE, false},
    {"CloseConnectionInsteadOfTheReply", false, false, true, 1, 0, CORBA::COMPLETED_NO, true},
    {"CloseConnectionOnAReusedConnection", true, false, true, 1, 0, CORBA::COMPLETED_NO, true},
    {"IdleConnectionClosedBeforeReuse", true, true, false, 0, 0, CORBA::COMPLETED_NO, true},
};

// The names become part of the test names, so each must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Faults, EchoRetryPolicy, ::testing::ValuesIn(kRetryCases),
                         [](const ::testing::TestParamInfo<retryCase>& i) { return std::string(i.param.name); });

TEST_F(EchoProxy, CommFailureOnAFreshConnectionGoesToItsHandler) {
  scriptedServer server;
  // What gets lost here is the existence check, the first message of a new proxy. expectMessage()
  // does not compare its octets; the test is about which handler is asked.
  server.play({[](scriptedPeer& p) { p.expectMessage().hangUp(); }});
  Echo_var echo(echoAt(server.port(), kKeyA));
  seen transient, comm;
  comm.answer = false;
  korvoORB::installTransientExceptionHandler(echo, &transient, onTransient);
  korvoORB::installCommFailureExceptionHandler(echo, &comm, onCommFailure);
  EXPECT_THROW(CORBA::String_var(echo->echoString("x")), CORBA::COMM_FAILURE);
  EXPECT_EQ(1, comm.calls);
  EXPECT_EQ(0, transient.calls);
  EXPECT_EQ("", server.finish());
}

TEST_F(EchoProxy, ATransientHandlerThatGivesUpFailsAtTheFirstTransient) {
  scriptedServer server;
  server.play({[](scriptedPeer& p) {
    // The default handler sees two TRANSIENT replies and resends with a new id each time (2, 3,
    // then 4). Request 5 is refused as well, but by then the proxy's own handler answers false, so
    // there is no request 6. Minor 6 instead of 5 shows that the exception caught belongs to the
    // second call.
    p.expect(locateRequest(1, kKeyA)).send(objectHere(1));
    p.expect(echoRequest(2, kKeyA, "t")).send(systemExceptionReply(2, "TRANSIENT", 5, CORBA::COMPLETED_NO));
    p.expect(echoRequest(3, kKeyA, "t")).send(systemExceptionReply(3, "TRANSIENT", 5, CORBA::COMPLETED_NO));
    p.expect(echoRequest(4, kKeyA, "t")).send(echoReply(4, "third time"));
    p.expect(echoRequest(5, kKeyA, "u")).send(systemExceptionReply(5, "TRANSIENT", 6, CORBA::COMPLETED_NO));
  }});
  Echo_var echo(echoAt(server.port(), kKeyA));
  // The process-wide default (without delays) retries until it succeeds.
  CORBA::String_var r(echo->echoString("t"));
  EXPECT_STREQ("third time", r.in());
  seen giveUp;
  giveUp.answer = false;
  korvoORB::installTransientExceptionHandler(echo, &giveUp, onTransient);
  try {
    r = echo->echoString("u");
    ADD_FAILURE() << "no exception";
  } catch (const CORBA::TRANSIENT& e) {
    EXPECT_EQ(6u, e.minor());
  }
  EXPECT_EQ(1, giveUp.calls);
  EXPECT_EQ("", server.finish());
}

TEST_F(EchoProxy, SystemExceptionRepliesAreRaisedAsTheirClass) {
  scriptedServer server;
  server.play({[](scriptedPeer& p) {
    p.expect(locateRequest(1, kKeyA)).send(objectHere(1));
    p.expect(echoRequest(2, kKeyA, "a")).send(systemExceptionReply(2, "BAD_PARAM", 7, CORBA::COMPLETED_YES));
    p.expect(echoRequest(3, kKeyA, "b")).send(systemExceptionReply(3, "OBJECT_NOT_EXIST", 8, CORBA::COMPLETED_NO));
  }});
  Echo_var echo(echoAt(server.port(), kKeyA));
  seen sys, transient;
  // Both exceptions go to the system handler, once each, and the answer false passes them on
  // unchanged. With true the request would be sent again.
  sys.answer = false;
  korvoORB::installSystemExceptionHandler(echo, &sys, onSystem);
  korvoORB::installTransientExceptionHandler(echo, &transient, onTransient);
  try {
    CORBA::String_var r(echo->echoString("a"));
    ADD_FAILURE() << "no exception";
  } catch (const CORBA::BAD_PARAM& e) {
    EXPECT_EQ(7u, e.minor());
    EXPECT_EQ(CORBA::COMPLETED_YES, e.completed());
  }
  // From the address the proxy was made with: not transient.
  try {
    CORBA::String_var r(echo->echoString("b"));
    ADD_FAILURE() << "no exception";
  } catch (const CORBA::OBJECT_NOT_EXIST& e) {
    EXPECT_EQ(8u, e.minor());
  }
  EXPECT_EQ(2, sys.calls);
  EXPECT_EQ(0, transient.calls);
  EXPECT_EQ("", server.finish());
}

TEST_F(EchoProxy, ResultStringsFollowTheStringRule) {
  korvoORB::strictIIOP = 1;  // any octet read too few or too many shows
  // Each script stands for one connection. "a" and "b" share the first as ids 2 and 3; after the
  // MARSHAL for "b", "c" starts the second as id 1, and after the one for "c", "d" starts the
  // third. The new connections begin without a LocateRequest because the proxy stays confirmed.
  scriptedServer server;
  server.play({[](scriptedPeer& p) {
                 p.expect(locateRequest(1, kKeyA)).send(objectHere(1));
                 // Length 0: the empty string, and nothing more is read.
                 p.expect(echoRequest(2, kKeyA, "a")).send(korvotest::replyTo(2, 0).ulong(0).bytes());
                 // Length 3 whose last octet is no NUL.
                 p.expect(echoRequest(3, kKeyA, "b")).send(korvotest::replyTo(3, 0).ulong(3).octets(str("abc")).bytes());
               },
               [](scriptedPeer& p) {
                 // A length beyond the message.
                 p.expect(echoRequest(1, kKeyA, "c"))
                     .send(korvotest::replyTo(1, 0).ulong(10).octets(Bytes{'a', 'b', 'c', 0}).bytes());
               },
               [](scriptedPeer& p) {
                 // A user exception echoString does not declare.
                 p.expect(echoRequest(1, kKeyA, "d"))
                     .send(korvotest::replyTo(1, GIOP::USER_EXCEPTION).string("IDL:X:1.0").bytes());
                 // Id 2 on the connection that carried "d": an undeclared user exception becomes
                 // UNKNOWN for the caller but leaves the connection usable for the next call.
                 p.expect(echoRequest(2, kKeyA, "e")).send(echoReply(2, "e"));
               }});
  Echo_var echo(echoAt(server.port(), kKeyA));
  CORBA::String_var r(echo->echoString("a"));
  EXPECT_STREQ("", r.in());
  // "b" has the right number of octets but no final NUL. "c" announces 10 octets where 4 follow,
  // so the length has to be checked against what the message still holds.
  for (const char* arg : {"b", "c"}) {
    try {
      r = echo->echoString(arg);
      ADD_FAILURE() << arg << ": no exception";
    } catch (const CORBA::MARSHAL& e) {
      EXPECT_EQ(CORBA::COMPLETED_MAYBE, e.completed()) << arg;
    }
  }
  try {
    r = echo->echoString("d");
    ADD_FAILURE() << "no exception";
  } catch (const CORBA::UNKNOWN& e) {
    EXPECT_EQ(CORBA::COMPLETED_MAYBE, e.completed());
  }
  r = echo->echoString("e");
  EXPECT_STREQ("e", r.in());
  EXPECT_EQ("", server.finish());
}

TEST_F(EchoProxy, CommFailureAfterACompleteReplyIsNeverRetried) {
  korvoORB::strictIIOP = 1;
  scriptedServer server;
  server.play({[](scriptedPeer& p) {
    p.expect(locateRequest(1, kKeyA)).send(objectHere(1));
    // The result string is complete and one surplus octet follows it. With strictIIOP set the
    // surplus makes the call fail, but only after the reply has arrived, hence COMPLETED_YES and a
    // failure for which no handler may ask for a retry.
    p.expect(echoRequest(2, kKeyA, "z")).send(korvotest::replyTo(2, 0).string("z").octet(9).bytes());
  }});
  Echo_var echo(echoAt(server.port(), kKeyA));
  seen transient, comm;
  korvoORB::installTransientExceptionHandler(echo, &transient, onTransient);
  korvoORB::installCommFailureExceptionHandler(echo, &comm, onCommFailure);
  try {
    CORBA::String_var r(echo->echoString("z"));
    ADD_FAILURE() << "no exception";
  } catch (const CORBA::COMM_FAILURE& e) {
    EXPECT_EQ(CORBA::COMPLETED_YES, e.completed());
  }
  EXPECT_EQ(0, transient.calls + comm.calls);
  EXPECT_EQ("", server.finish());
  EXPECT_FALSE(server.pending(50)) << "the request was sent again";
}

// A request lost at the forwarded address resets the proxy; one that
// provably did not run there (CloseConnection) is sent there again.
class EchoForwardedFailure : public EchoProxy, public ::testing::WithParamInterface<bool> {};

TEST_P(EchoForwardedFailure, ResetsTheProxyUnlessClosedInOrder) {
  const bool closeInstead = GetParam();
  // a has a script for one LocateRequest and no more, so neither case may go back to it within the
  // call. Both cases reach b through the forward in the LocateReply, check for the object there
  // and send "r" as id 2.
  scriptedServer a, b;
  a.play({[&](scriptedPeer& p) {
    giopMessage fwd = korvotest::locateReplyTo(1, GIOP::OBJECT_FORWARD);
    p.expect(locateRequest(1, kKeyA)).send(ior(fwd, "IDL:Echo:1.0", b.port(), kKeyB).bytes());
  }});
  std::vector<scriptedServer::Script> atB;
  atB.push_back([closeInstead](scriptedPeer& p) {
    p.expect(locateRequest(1, kKeyB)).send(objectHere(1));
    p.expect(echoRequest(2, kKeyB, "r"));
    if (closeInstead) p.send(closeConnection());
    p.hangUp();
  });
  // After CloseConnection the request is repeated at b, not at a: a new connection, id 1, and no
  // second existence check, since the proxy keeps the forwarded address.
  if (closeInstead)
    atB.push_back([](scriptedPeer& p) { p.expect(echoRequest(1, kKeyB, "r")).send(echoReply(1, "r at b")); });
  b.play(std::move(atB));
  Echo_var echo(echoAt(a.port(), kKeyA));
  seen transient;
  korvoORB::installTransientExceptionHandler(echo, &transient, onTransient);
  korvoRopeAndKey rk;
  if (closeInstead) {
    CORBA::String_var r(echo->echoString("r"));
    EXPECT_STREQ("r at b", r.in());
    EXPECT_EQ(1, transient.calls);
    // True while the proxy's address counts as confirmed. After the reset in the other branch the
    // result is false, yet rk is still filled in, and its key is the original one.
    EXPECT_TRUE(echo->PR_getobj()->getRopeAndKey(rk));
  } else {
    try {
      CORBA::String_var r(echo->echoString("r"));
      ADD_FAILURE() << "no exception";
    } catch (const CORBA::COMM_FAILURE& e) {
      EXPECT_EQ(CORBA::COMPLETED_MAYBE, e.completed());
    }
    EXPECT_EQ(0, transient.calls);
    EXPECT_FALSE(echo->PR_getobj()->getRopeAndKey(rk));
    EXPECT_EQ(kKeyA, Bytes(rk.key(), rk.key() + rk.keysize()));
  }
  EXPECT_EQ("", a.finish());
  EXPECT_EQ("", b.finish());
}

INSTANTIATE_TEST_SUITE_P(Faults, EchoForwardedFailure, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "CloseConnectionThere" : "DroppedThere");
                         });

TEST_F(EchoProxy, NonExistentAsksTheObject) {
  scriptedServer server;
  server.play({[](scriptedPeer& p) {
    // The operation is sent as it stands, with no LocateRequest before it. Reply octet 0 means
    // that the object exists; an OBJECT_NOT_EXIST exception is turned into the answer true instead
    // of being raised.
    p.expect(request(1, kKeyA, "_non_existent").bytes()).send(korvotest::replyTo(1, 0).octet(0).bytes());
    p.expect(request(2, kKeyA, "_non_existent").bytes())
        .send(systemExceptionReply(2, "OBJECT_NOT_EXIST", 0, CORBA::COMPLETED_NO));
  }});
  Echo_var echo(echoAt(server.port(), kKeyA));
  EXPECT_FALSE(echo->_non_existent());
  EXPECT_TRUE(echo->_non_existent());
  EXPECT_EQ("", server.finish());
}

// The user exception id rule for operations that declare exceptions, on a
// bare engine: the longest declared id here is "IDL:Ex:1.0" (11 octets with
// its NUL).
TEST_F(EchoProxy, UserExceptionIdsAreBoundedAndTerminated) {
  struct row {
    const char* what;
    Bytes body;  // after the reply status
    bool accepted;
  };
  // The bound is 11, the 10 characters of "IDL:Ex:1.0" and the NUL. Up to 11 octets ending in NUL
  // are accepted, 12 are not. Length 0 is refused here although an echoString result of length 0
  // is read as the empty string. The last row claims 11 octets but carries 3.
  const std::vector<row> rows = {
      {"the longest id", giopMessage(1).ulong(11).octets(str("IDL:Ex:1.0")).octet(0).bytes(), true},
      {"a shorter id", giopMessage(1).ulong(6).octets(str("IDL:E")).octet(0).bytes(), true},
      {"one octet longer", giopMessage(1).ulong(12).octets(str("IDL:Ex:1.0x")).octet(0).bytes(), false},
      {"no final NUL", giopMessage(1).ulong(11).octets(str("IDL:Ex:1.0x")).bytes(), false},
      {"length 0", giopMessage(1).ulong(0).ulong(0).bytes(), false},
      {"length beyond the message", giopMessage(1).ulong(11).octets(str("IDL")).bytes(), false},
  };
  scriptedServer server;
  server.play({[&](scriptedPeer& p) {
    // One script answers all the rows, so they share a connection and the ids run from 1 to 6. A
    // refused id must therefore leave the connection fit for the row after it.
    CORBA::ULong id = 1;
    for (const row& r : rows) {
      p.expect(request(id, kKeyA, "op").bytes());
      // The body octets of the row, after a USER_EXCEPTION reply header.
      giopMessage m = korvotest::replyTo(id, GIOP::USER_EXCEPTION);
      // The row bodies were built as whole messages, so their own 12-octet GIOP header is cut off
      // before they are appended to this reply.
      m.octets(Bytes(r.body.begin() + 12, r.body.end()));
      p.send(m.bytes());
      ++id;
    }
  }});
  tcpSocketEndpoint e("127.0.0.1", server.port());
  Rope_var rope;
  {
    // The iterator hands out general rope factories; the cast passes over any that do not make
    // outgoing ropes. The assertion after the loop stops the test if none gave a rope for the
    // endpoint.
    ropeFactory_iterator it(outgoingRopeFactories);
    while (ropeFactory* f = it())
      if (auto* out = dynamic_cast<outgoingRopeFactory*>(f)) rope = out->outgoingRopeTo(&e);
  }
  ASSERT_NE(static_cast<Rope*>(rope), nullptr);
  for (const row& r : rows) {
    // A new engine for each row on the shared rope, so no state of a refused reply carries over
    // into the next request.
    GIOP_C giop(rope);
    // 12 is the size of kKeyA and 3 the size of "op" with its NUL. Both must agree with the sizes
    // given to RequestHeaderSize, which works out the header's length from them.
    giop.InitialiseRequest(kKeyA.data(), 12, "op", 3, GIOP_C::RequestHeaderSize(12, 3), 0);
    ASSERT_EQ(GIOP::USER_EXCEPTION, giop.ReceiveReply());
    try {
      CORBA::String_var id(korvo::readUserExceptionId(giop, 11));
      EXPECT_TRUE(r.accepted) << r.what;
      // Needed on this path because a good id leaves the reply open for the exception's members.
      // On the refusing path readUserExceptionId has already completed the reply before throwing,
      // which the NoRequest check in the handler confirms.
      giop.RequestCompleted(1);
    } catch (const CORBA::MARSHAL& ex) {
      EXPECT_FALSE(r.accepted) << r.what;
      EXPECT_EQ(CORBA::COMPLETED_MAYBE, ex.completed());
      EXPECT_EQ(GIOP_C::NoRequest, giop.state()) << r.what << ": the reply was not completed";
    }
  }
  EXPECT_EQ("", server.finish());
}

}  // namespace
