// The Echo interface end to end inside one process: a _sk_Echo implementation
// served by the real TCP incoming transport and server engine, reached from
// its stringified reference as the local object itself and, over TCP, through
// an Echo proxy. Covered: strings of every length, the empty and null string,
// a 1 MiB string, narrowing to the right and the wrong interface, nil
// objects, exceptions raised by the implementation, the built-in operations
// through proxies, and raw requests that the skeleton and the built-ins must
// refuse without reading past the message or running the implementation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "echo/echo.h"
#include "korvoORB/corba_object.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/giop.h"
#include "korvoORB/ior.h"
#include "korvoORB/log.h"
#include "korvoORB/object.h"
#include "korvoORB/object_table.h"
#include "korvoORB/string.h"
#include "korvoORB/tunables.h"
#include "support/capture_stderr.h"
#include "support/echo_server_fixture.h"
#include "support/giop_server_fixture.h"
#include "support/ior_address.h"
#include "support/object_fixtures.h"

namespace {

using korvotest::Bytes;
using korvotest::giopMessage;
using korvotest::rawClient;

// Each test starts its own echo server in this process and drives it in one of three ways:
// directly through the local object, through a TCP proxy, or with hand-built GIOP messages whose
// replies are compared octet by octet. The servant's call counter and the server's connection
// counter show which path a call took and whether the implementation ran. Expected replies are
// built in the host's byte order, which this flag gives, whatever the order of the request.
const bool kHostLE = korvo::myByteOrder != 0;

// The letters repeat after 26, so lengthString(28) ends in "zab". Neighbouring characters differ,
// which makes a shifted or repeated piece visible where a uniform string would hide it.
std::string lengthString(std::size_t n) {
  std::string s(n, 'x');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

// A fresh server per test lets the counters start at zero, so tests can state exact totals.
class EchoEndToEnd : public ::testing::Test {
 protected:
  korvotest::echoServer server;
};

TEST_F(EchoEndToEnd, ReferenceFromTheStringifiedFormIsTheLocalObject) {
  const std::string ior = server.ior();
  ASSERT_EQ(0u, ior.rfind("IOR:", 0));
  korvoObject* core = korvo::stringToObject(ior.c_str());
  ASSERT_NE(nullptr, core);
  // The core object is not itself a CORBA::Object pointer; the widening call gives that view, and
  // the Object_var releases the reference at the end.
  CORBA::Object_var obj(static_cast<CORBA::Object_ptr>(core->_widenFromTheMostDerivedIntf(nullptr)));
  // Identity is what matters here: the key in the reference must lead back to the servant itself,
  // not to a proxy for it.
  EXPECT_EQ(static_cast<korvoObject*>(server.servant), core);
  Echo_var echo(Echo::_narrow(obj));
  ASSERT_FALSE(CORBA::is_nil(echo));
  EXPECT_EQ(static_cast<Echo*>(server.servant), echo.in());
  CORBA::String_var r(echo->echoString("direct"));
  EXPECT_STREQ("direct", r.in());
  EXPECT_EQ(1, server.servant->calls.load());
  EXPECT_EQ(0, server.connections()) << "a local call went over the network";
}

TEST_F(EchoEndToEnd, KeyGivenAtConstructionNamesTheObject) {
  korvoObjectKey k;
  // The last two octets have the high bit set, so a key treated as signed characters or text would
  // not survive the comparison.
  const CORBA::Octet octets[12] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0xAB, 0xCD};
  std::memcpy(k.octets(), octets, 12);
  auto* other = new korvotest::testEcho(k);
  EXPECT_EQ(0, std::memcmp(other->_key().octets(), octets, 12));
  // Not ready yet: there is no reference to hand out.
  EXPECT_THROW(other->_this(), CORBA::INV_OBJREF);
  // From here on the object can be found by its key and _this() works.
  korvo::objectIsReady(other);
  {
    // The inner block drops the local reference and the proxy before the object is disposed of.
    Echo_var ref(other->_this());
    CORBA::String_var s(korvo::objectToString(ref->PR_getobj()));
    const korvotest::iorAddress a = korvotest::decodeIor(s.in());
    EXPECT_EQ("IDL:Echo:1.0", a.typeId);
    EXPECT_EQ(Bytes(octets, octets + 12), a.key);
    EXPECT_EQ(server.port(), a.port);
    // The temporary Object_var owns the new proxy while _narrow runs; the result holds its own
    // reference, so the proxy survives the temporary.
    Echo_var remote(Echo::_narrow(CORBA::Object_var(korvotest::proxyFor(a))));
    CORBA::String_var r(remote->echoString("keyed"));
    EXPECT_STREQ("keyed", r.in());
  }
  // The two counters together prove that the server picked the object by key: both servants have
  // the same interface and port. They are read before disposal, after which other must not be
  // used.
  EXPECT_EQ(1, other->calls.load());
  EXPECT_EQ(0, server.servant->calls.load());
  korvo::disposeObject(other);
}

TEST_F(EchoEndToEnd, StringsOfEveryLengthThroughAProxy) {
  Echo_var echo(server.proxy());
  ASSERT_FALSE(CORBA::is_nil(echo));
  // Without this check a local shortcut could satisfy the whole test and nothing would be
  // marshalled.
  ASSERT_TRUE(echo->PR_getobj()->is_proxy());
  // Lengths 0 to 40 put the end of the string at every offset within an 8-octet unit several times
  // over, which exercises the padding and the terminating NUL.
  for (std::size_t n = 0; n <= 40; ++n) {
    CORBA::String_var r(echo->echoString(lengthString(n).c_str()));
    EXPECT_EQ(lengthString(n), std::string(r.in())) << n;
    // The servant's own record of the length catches an error on the way in that an equal error on
    // the way out would cancel.
    EXPECT_EQ(n, server.servant->lastArgument.load());
  }
  // A null argument arrives as the empty string; a null result as well.
  CORBA::String_var fromNull(echo->echoString(nullptr));
  EXPECT_STREQ("", fromNull.in());
  EXPECT_EQ(0u, server.servant->lastArgument.load());
  // The text "null" tells the implementation to return a null pointer; the caller must still get a
  // real, empty string.
  CORBA::String_var nullResult(echo->echoString("null"));
  ASSERT_NE(nullptr, nullResult.in());
  EXPECT_STREQ("", nullResult.in());
  // 41 lengths from the loop plus the null argument and the null result make 43 calls, all carried
  // by one reused connection.
  EXPECT_EQ(43, server.servant->calls.load());
  EXPECT_EQ(1, server.connections());
}

TEST_F(EchoEndToEnd, OneMebibyteStringBothWays) {
  std::string big(1u << 20, 'M');
  // The single odd character marks a position, so blocks delivered in the wrong order or twice are
  // noticed in otherwise uniform data.
  big[12345] = 'q';
  Echo_var echo(server.proxy());
  CORBA::String_var r(echo->echoString(big.c_str()));
  // The length is asserted first: a truncated result is then reported as two numbers, not as two
  // huge strings.
  ASSERT_EQ(big.size(), std::strlen(r.in()));
  EXPECT_EQ(big, std::string(r.in()));
}

TEST_F(EchoEndToEnd, NarrowingToTheRightAndTheWrongInterface) {
  CORBA::Object_var obj(korvotest::proxyFor(server.address()));
  Echo_var echo(Echo::_narrow(obj));
  ASSERT_FALSE(CORBA::is_nil(echo));
  // Narrowing gives another view of the same proxy, not a second one.
  EXPECT_EQ(static_cast<CORBA::Object_ptr>(echo.in()), obj.in());
  // Another interface: the proxy's own classes answer, nothing is sent.
  korvotest::Test* test = korvotest::Test::_narrow(obj);
  EXPECT_TRUE(CORBA::is_nil(test));
  EXPECT_EQ(0, server.connections());

  // An anonymous reference is asked remotely, through the built-in _is_a.
  korvotest::iorAddress a = server.address();
  // The proxy knows no interface by this id, so it cannot answer from its own classes and has to
  // ask the server.
  a.typeId = "IDL:Anonymous:1.0";
  CORBA::Object_var anon(korvotest::proxyFor(a));
  Echo_var asEcho(Echo::_narrow(anon));
  ASSERT_FALSE(CORBA::is_nil(asEcho));
  CORBA::String_var r(asEcho->echoString("narrowed"));
  EXPECT_STREQ("narrowed", r.in());
  // The remote answer can also be no: the servant behind the anonymous reference is an Echo, so
  // narrowing it to Test gives nil.
  EXPECT_TRUE(CORBA::is_nil(korvotest::Test::_narrow(anon)));
}

TEST_F(EchoEndToEnd, NilObjectsRaiseBadOperation) {
  // A nil reference is a real object here, so calling through it raises an exception and does not
  // dereference a null pointer.
  Echo_ptr nil = Echo::_nil();
  EXPECT_TRUE(CORBA::is_nil(nil));
  try {
    nil->echoString("x");
    FAIL() << "no exception";
  } catch (const CORBA::BAD_OPERATION& e) {
    EXPECT_EQ(0u, e.minor());
    EXPECT_EQ(CORBA::COMPLETED_NO, e.completed());
  }
  Echo_var fromNil(Echo::_narrow(CORBA::Object::_nil()));
  EXPECT_EQ(Echo::_nil(), fromNil.in());
  // A null object has a stringified form too, and reading it back gives null again.
  CORBA::String_var nilText(korvo::objectToString(nullptr));
  EXPECT_EQ(nullptr, korvo::stringToObject(nilText.in()));
}

TEST_F(EchoEndToEnd, ExceptionsOfTheImplementationReachTheCaller) {
  Echo_var echo(server.proxy());
  try {
    // The argument selects what the implementation throws. A system exception must arrive with its
    // minor code and completion status intact, hence 5 and COMPLETED_YES.
    CORBA::String_var r(echo->echoString("raise system"));
    FAIL() << "no exception";
  } catch (const CORBA::NO_PERMISSION& e) {
    EXPECT_EQ(5u, e.minor());
    EXPECT_EQ(CORBA::COMPLETED_YES, e.completed());
  }
  // Exceptions that are not system exceptions cannot be passed on as they are: the caller sees
  // UNKNOWN, and COMPLETED_MAYBE because the operation had started.
  for (const char* m : {"raise user", "raise other"}) {
    try {
      CORBA::String_var r(echo->echoString(m));
      FAIL() << m << ": no exception";
    } catch (const CORBA::UNKNOWN& e) {
      EXPECT_EQ(CORBA::COMPLETED_MAYBE, e.completed()) << m;
    }
  }
  CORBA::String_var r(echo->echoString("still served"));
  EXPECT_STREQ("still served", r.in());
  // One system exception, two others and the final call make 4; the single connection shows that a
  // throwing implementation does not cost the client its connection.
  EXPECT_EQ(4, server.servant->calls.load());
  EXPECT_EQ(1, server.connections());
}

TEST_F(EchoEndToEnd, BuiltInOperationsThroughProxies) {
  Echo_var echo(server.proxy());
  EXPECT_FALSE(echo->_non_existent());
  korvotest::iorAddress a = server.address();
  // The unknown id keeps the proxy from answering _is_a by itself, so the questions below reach
  // the server's built-in operation.
  a.typeId = "IDL:Anonymous:1.0";
  CORBA::Object_var anon(korvotest::proxyFor(a));
  EXPECT_TRUE(anon->_is_a("IDL:Echo:1.0"));
  EXPECT_TRUE(anon->_is_a("IDL:omg.org/CORBA/Object:1.0"));
  EXPECT_FALSE(anon->_is_a("IDL:Test:1.0"));
  EXPECT_FALSE(anon->_non_existent());

  korvotest::iorAddress gone = server.address();
  // A key of the right length that belongs to no object. The type id is still Echo's, so the later
  // _narrow succeeds and the missing object is noticed only by the call.
  gone.key.assign(12, 0xEE);
  CORBA::Object_var unknown(korvotest::proxyFor(gone));
  EXPECT_TRUE(unknown->_non_existent());
  Echo_var unknownEcho(Echo::_narrow(unknown));
  try {
    CORBA::String_var r(unknownEcho->echoString("x"));
    FAIL() << "no exception";
  } catch (const CORBA::OBJECT_NOT_EXIST& e) {
    EXPECT_EQ(CORBA::COMPLETED_NO, e.completed());
  }
  // The built-ins are answered without running echoString, and the call to the unknown key never
  // reached this servant.
  EXPECT_EQ(0, server.servant->calls.load());
}

// Raw requests on one connection: each answer, then the connection still
// serves an ordinary request. A request sent oneway runs and gets no answer
// at all (an empty one here): the ordinary request's reply comes first.
struct RawCase {
  const char* name;
  // A function of the key, because the key is known only once the server runs; lambdas without
  // captures convert to this pointer.
  Bytes (*message)(const Bytes& key);
  // Empty means that no reply may come.
  Bytes answer;
  bool upcall;  // the implementation runs
};

// The case under test is sent with request id 1, so the expected replies carry that id.
Bytes systemException(const char* name) {
  return korvotest::systemExceptionReply(1, name, 0, CORBA::COMPLETED_NO);
}

Bytes booleanReply(bool v) { return korvotest::replyTo(1, GIOP::NO_EXCEPTION, kHostLE).octet(v).bytes(); }

Bytes stringReply(const std::string& s) {
  return korvotest::replyTo(1, GIOP::NO_EXCEPTION, kHostLE).string(s).bytes();
}

TEST_F(EchoEndToEnd, RawRequestsToTheSkeletonAndTheBuiltIns) {
  // The optional arguments of request() are the response flag and the byte order. Malformed
  // arguments must be refused before the upcall, with MARSHAL and COMPLETED_NO. With the response
  // flag off, even a refusal stays silent, so those rows expect an empty answer.
  const std::vector<RawCase> cases = {
      {"echo", [](const Bytes& k) { return korvotest::request(1, k, "echoString").string("raw").bytes(); },
       stringReply("raw"), true},
      {"echo big-endian",
       [](const Bytes& k) { return korvotest::request(1, k, "echoString", true, false).string("be").bytes(); },
       stringReply("be"), true},
      {"zero-length argument is the empty string",
       [](const Bytes& k) { return korvotest::request(1, k, "echoString").ulong(0).bytes(); }, stringReply(""),
       true},
      {"argument longer than the message",
       [](const Bytes& k) { return korvotest::request(1, k, "echoString").ulong(200).octets({'a', 0}).bytes(); },
       systemException("MARSHAL"), false},
      {"argument without its NUL",
       [](const Bytes& k) { return korvotest::request(1, k, "echoString").ulong(3).octets({'a', 'b', 'c'}).bytes(); },
       systemException("MARSHAL"), false},
      {"argument missing",
       [](const Bytes& k) { return korvotest::request(1, k, "echoString").bytes(); }, systemException("MARSHAL"),
       false},
      // Runs, and the result goes nowhere: no answer, the connection stays.
      {"echo without a response", [](const Bytes& k) {
         return korvotest::request(1, k, "echoString", false).string("lost").bytes();
       }, {}, true},
      {"unknown operation without a response",
       [](const Bytes& k) { return korvotest::request(1, k, "echo", false).string("x").bytes(); }, {}, false},
      {"argument missing without a response",
       [](const Bytes& k) { return korvotest::request(1, k, "echoString", false).bytes(); }, {}, false},
      {"name in another case", [](const Bytes& k) { return korvotest::request(1, k, "EchoString").string("x").bytes(); },
       systemException("BAD_OPERATION"), false},
      {"unknown operation", [](const Bytes& k) { return korvotest::request(1, k, "echo").string("x").bytes(); },
       systemException("BAD_OPERATION"), false},
      {"_is_a Echo", [](const Bytes& k) { return korvotest::request(1, k, "_is_a").string("IDL:Echo:1.0").bytes(); },
       booleanReply(true), false},
      {"_is_a Object",
       [](const Bytes& k) { return korvotest::request(1, k, "_is_a").string("IDL:omg.org/CORBA/Object:1.0").bytes(); },
       booleanReply(true), false},
      {"_is_a other", [](const Bytes& k) { return korvotest::request(1, k, "_is_a").string("IDL:Nope:1.0").bytes(); },
       booleanReply(false), false},
      {"_is_a empty id", [](const Bytes& k) { return korvotest::request(1, k, "_is_a").ulong(0).bytes(); },
       systemException("MARSHAL"), false},
      {"_is_a id without its NUL",
       [](const Bytes& k) { return korvotest::request(1, k, "_is_a").ulong(4).octets({'I', 'D', 'L', ':'}).bytes(); },
       systemException("MARSHAL"), false},
      {"_is_a id longer than the message",
       [](const Bytes& k) { return korvotest::request(1, k, "_is_a").ulong(0x7fffffff).bytes(); },
       systemException("MARSHAL"), false},
      {"_is_a without a response",
       [](const Bytes& k) { return korvotest::request(1, k, "_is_a", false).string("IDL:Echo:1.0").bytes(); }, {},
       false},
      {"_non_existent", [](const Bytes& k) { return korvotest::request(1, k, "_non_existent").bytes(); },
       booleanReply(false), false},
      {"_non_existent without a response",
       [](const Bytes& k) { return korvotest::request(1, k, "_non_existent", false).bytes(); }, {}, false},
      {"_interface", [](const Bytes& k) { return korvotest::request(1, k, "_interface").bytes(); },
       systemException("BAD_OPERATION"), false},
      {"_implementation", [](const Bytes& k) { return korvotest::request(1, k, "_implementation").bytes(); },
       systemException("BAD_OPERATION"), false},
  };
  const Bytes key = server.address().key;
  rawClient c(server.port());
  // Follow-up requests use 101 and upwards, so their replies cannot be confused with a case's
  // reply to id 1.
  CORBA::ULong id = 100;
  int upcalls = 0;
  for (const RawCase& rc : cases) {
    SCOPED_TRACE(rc.name);
    ASSERT_TRUE(c.send(rc.message(key)));
    // Nothing is read for a silent case. A stray reply would be picked up by the next read and
    // fail the comparison there.
    if (!rc.answer.empty()) {
      auto got = c.message();
      ASSERT_TRUE(got.has_value()) << "no answer";
      EXPECT_EQ(rc.answer, *got);
    }
    if (rc.upcall) ++upcalls;
    ++id;
    // An ordinary call after each case proves that the server consumed exactly one message and is
    // still in step with the stream.
    ASSERT_TRUE(c.send(korvotest::request(id, key, "echoString").string("next").bytes()));
    auto next = c.message();
    ASSERT_TRUE(next.has_value()) << "connection no longer served";
    EXPECT_EQ(korvotest::replyTo(id, GIOP::NO_EXCEPTION, kHostLE).string("next").bytes(), *next);
    // The follow-up call counts too: "echo" brings the total to 2, the next two rows to 6, and the
    // refused over-long argument adds just its follow-up, giving 7.
    ++upcalls;
    // Requests on one connection are served in order: the one without an
    // answer has run by now.
    EXPECT_EQ(upcalls, server.servant->calls.load());
  }
}

// The trace level is changed only while no server thread of this test runs.
TEST(EchoBuiltIns, UnsupportedOnesWarnAtTraceLevelOne) {
  // A sanitizer's helper thread starts with the first thread created: it
  // belongs in the baseline.
  std::thread([] {}).join();
  // Taken before any server exists, so a return to this number means that the server's threads
  // have ended.
  const int baseline = korvotest::threadCount();
  struct Case {
    const char* op;
    const char* what;
  };
  // The warning uses a different name from the operation on the wire, so each case carries both.
  for (const Case& w : {Case{"_interface", "get_interface"}, Case{"_implementation", "get_implementation"}}) {
    for (int level : {0, 1}) {
      SCOPED_TRACE(std::string(w.op) + " at level " + std::to_string(level));
      // Set before the server is created, while no thread of it can be reading the level.
      korvoORB::traceLevel = level;
      std::string text;
      {
        korvotest::echoServer server;
        // Declared after the server, so capturing stops before the server shuts down and shutdown
        // output stays out of the text.
        korvo_test::CaptureStderr err;
        {
          rawClient c(server.port());
          ASSERT_TRUE(c.send(korvotest::request(1, server.address().key, w.op).bytes()));
          auto got = c.message();
          ASSERT_TRUE(got.has_value());
          EXPECT_EQ(systemException("BAD_OPERATION"), *got);
        }
        // Copied out once the reply has arrived, because the capture ends with this block while
        // the checks come later.
        text = err.text();
      }
      // The next round writes traceLevel, so the old server's threads must be gone first;
      // otherwise they could read it during the write.
      ASSERT_TRUE(korvotest::threadsDownTo(baseline));
      const std::string expected = std::string("Warning: received GIOP request - ") + w.what +
                                   ", this function is not supported yet.\n"
                                   "         A CORBA::BAD_OPERATION is raised.\n";
      // At level 0 even the start of the warning must be absent; at level 1 the full text must
      // appear, though other output may surround it. The exception sent to the client is the same
      // at both levels.
      if (level == 0) {
        EXPECT_EQ(std::string::npos, text.find("Warning: received GIOP request")) << text;
      } else {
        EXPECT_NE(std::string::npos, text.find(expected)) << text;
      }
    }
  }
  korvoORB::traceLevel = 1;
}

}  // namespace
