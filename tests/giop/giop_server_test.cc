// The server request engine behind a real TCP server in this process, driven
// over 127.0.0.1 by a raw GIOP client: request parsing in both byte orders,
// replies and system exception replies, malformed header fields answered by a
// MessageError on a connection that stays served, protocol violations that
// close it, oneway failures, LocateRequests, CancelRequest, the loader hook
// and the bootstrap key "INIT"; then the real client engine against it.
#include "korvoORB/giop_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "giop/principal.h"
#include "korvoORB/corba_object.h"
#include "korvoORB/giop.h"
#include "korvoORB/giop_client.h"
#include "korvoORB/loader.h"
#include "korvoORB/object_table.h"
#include "korvoORB/string.h"
#include "korvoORB/tunables.h"
#include "objects/bootstrap_agent.h"
#include "support/giop_server_fixture.h"
#include "support/test_connection.h"
#include "transport/tcp_socket_endpoint.h"
#include "transport/tcp_socket_outgoing.h"

namespace {

using korvotest::Bytes;
using korvotest::cstr;
using korvotest::giopMessage;
using korvotest::messageError;
using korvotest::rawClient;
using korvotest::request;
using korvotest::systemExceptionReply;

// The expected replies are built in the host's order even where the request came in the other one.
const bool kHostLE = korvo::myByteOrder != 0;

Bytes echoReply(CORBA::ULong id, const std::string& s) {
  return korvotest::replyTo(id, GIOP::NO_EXCEPTION, kHostLE).string(s).bytes();
}

// le sets the byte order of the request alone. The argument follows the header as a counted string
// with its NUL.
Bytes echoRequest(CORBA::ULong id, const Bytes& key, const std::string& arg, bool le = true) {
  return request(id, key, "echoString", true, le).string(arg).bytes();
}

// Copied out with memcpy because the offset in the vector need not be aligned for a ULong. No swap
// is needed, since the server replies in host order.
CORBA::ULong hostULong(const Bytes& m, std::size_t at) {
  CORBA::ULong v;
  std::memcpy(&v, m.data() + at, 4);
  return v;
}

// The loader hook's target and the number of times it was asked.
std::atomic<int> hookCalls{0};
// Shared with the server's threads without a lock. The tests change it only while no request is
// under way, and a new test has to keep to that.
CORBA::Object* hookAnswer = nullptr;

CORBA::Object* testLoader(const korvoObjectKey&) {
  ++hookCalls;
  // The caller gets a reference of its own, so the one hookAnswer borrows from the servant is not
  // used up by a call.
  return hookAnswer ? CORBA::Object::_duplicate(hookAnswer) : CORBA::Object::_nil();
}

// The key the hook for any keys was last given, and the number of calls.
std::atomic<int> anyKeyCalls{0};
Bytes anyKeySeen;
CORBA::Object* anyKeyLoader(const CORBA::Octet* key, CORBA::ULong length) {
  ++anyKeyCalls;
  // The length is kept as given, so an empty key is seen as an empty vector and not as a padded
  // one.
  anyKeySeen.assign(key, key + length);
  return hookAnswer ? CORBA::Object::_duplicate(hookAnswer) : CORBA::Object::_nil();
}

korvoObject* agentObject = nullptr;
korvoObject* testAgent() {
  // The lookup gives a reference away with each call. LocateRequests checks at its end that all of
  // them came back.
  if (agentObject) korvo::objectDuplicate(agentObject);
  return agentObject;
}

class GiopServer : public ::testing::Test {
 protected:
  void SetUp() override {
    korvo::setDefaultPrincipal();
    // The counters and answers are globals and would otherwise carry over from the test before.
    hookCalls = 0;
    anyKeyCalls = 0;
    anyKeySeen.clear();
    hookAnswer = nullptr;
    agentObject = nullptr;
  }
  void TearDown() override {
    // The hooks are process-wide. They are removed here, before the fixture's server member is
    // destroyed and before the next test starts.
    korvoORB::loader::set(nullptr);
    korvoORB::loader::setAnyKey(nullptr);
    korvo::setBootstrapAgentLookup(nullptr);
  }

  // Sends msg and expects exactly the reply octets back.
  void exchange(rawClient& c, const Bytes& msg, const Bytes& reply) {
    // A failed ASSERT leaves only this helper, and the calling test goes on with its next
    // statement.
    ASSERT_TRUE(c.send(msg));
    auto got = c.message();
    ASSERT_TRUE(got.has_value()) << "no answer";
    EXPECT_EQ(*got, reply);
  }
  // The connection still serves requests.
  void stillServed(rawClient& c, CORBA::ULong id = 99) { exchange(c, echoRequest(id, server.key(), "again"), echoReply(id, "again")); }

  // A new server and servant for each test, so the servant's call count and last note start
  // afresh.
  korvotest::tcpTestServer server;
  Bytes unknownKey = Bytes(12, 0xEE);
};

struct ReplyCase {
  const char* name;
  // A function and not plain octets, because the server's key is known only once the fixture's
  // server exists.
  std::function<Bytes(const Bytes& key)> message;
  Bytes reply;
};

TEST_F(GiopServer, RequestsAnsweredWithTheRightReply) {
  const std::string longName = "echoStringWithAVeryLongOperationName___";  // 39 characters + NUL = 40
  // Guards the case against edits to the name: with the NUL it must stay above 32 octets.
  ASSERT_EQ(longName.size() + 1, 40u);
  const Bytes unknown = unknownKey;
  // The last two arguments of systemExceptionReply are the minor code and the completion status: 0
  // is YES, 1 is NO, 2 is MAYBE. An unknown key is NO, as nothing ran; a foreign exception is
  // MAYBE; a reply that grows too big is YES, as the operation had already returned its result.
  const std::vector<ReplyCase> cases = {
      {"little-endian echo", [](const Bytes& k) { return echoRequest(1, k, "hello", true); }, echoReply(1, "hello")},
      {"big-endian echo", [](const Bytes& k) { return echoRequest(2, k, "big", false); }, echoReply(2, "big")},
      {"40-octet operation name",
       [&](const Bytes& k) { return request(3, k, longName).string("long").bytes(); }, echoReply(3, "long")},
      {"service contexts skipped",
       [](const Bytes& k) {
         giopMessage m(0);
         // Two contexts: id 1 with three octets of data, then id 2 with none. The three octets
         // need one of padding before the next ulong, so a reader that skips by the bare length
         // loses its place.
         m.ulong(2).ulong(1).ulong(3).octets({1, 2, 3}).ulong(2).ulong(0);
         // After the contexts come request id 4, the response flag, the key, the operation and an
         // empty principal. The argument "ctx" comes back only if each of them was passed over
         // exactly.
         m.ulong(4).octet(1).ulong(12).octets(k).string("echoString").ulong(0).string("ctx");
         return m.bytes();
       },
       echoReply(4, "ctx")},
      {"big principal on the heap",
       [](const Bytes& k) {
         giopMessage m(0);
         // The 100 octets of principal are a multiple of four, so the argument follows without
         // padding.
         m.ulong(0).ulong(5).octet(1).ulong(12).octets(k).string("echoString").ulong(100).octets(Bytes(100, 'p'));
         return m.string("pr").bytes();
       },
       echoReply(5, "pr")},
      {"unknown 12-octet key", [&](const Bytes&) { return echoRequest(6, unknown, "x"); },
       systemExceptionReply(6, "OBJECT_NOT_EXIST", 0, 1)},
      {"4-octet key other than INIT", [](const Bytes&) { return echoRequest(7, {'A', 'B', 'C', 'D'}, "x"); },
       systemExceptionReply(7, "OBJECT_NOT_EXIST", 0, 1)},
      {"7-octet key", [](const Bytes&) { return echoRequest(8, Bytes(7, 1), "x"); },
       systemExceptionReply(8, "OBJECT_NOT_EXIST", 0, 1)},
      {"INIT without an agent", [](const Bytes&) { return echoRequest(9, {'I', 'N', 'I', 'T'}, "x"); },
       systemExceptionReply(9, "OBJECT_NOT_EXIST", 0, 1)},
      {"unknown operation", [](const Bytes& k) { return request(10, k, "nosuch").bytes(); },
       systemExceptionReply(10, "BAD_OPERATION", 0, 1)},
      {"system exception from the implementation", [](const Bytes& k) { return request(11, k, "fail").bytes(); },
       systemExceptionReply(11, "TRANSIENT", 7, 1)},
      {"other exception from the implementation", [](const Bytes& k) { return request(12, k, "failStd").bytes(); },
       systemExceptionReply(12, "UNKNOWN", 0, 2)},
      {"reply beyond the limit", [](const Bytes& k) { return request(13, k, "hugeReply").bytes(); },
       systemExceptionReply(13, "MARSHAL", 0, 0)},
      {"argument missing", [](const Bytes& k) { return request(14, k, "echoString").bytes(); },
       systemExceptionReply(14, "MARSHAL", 0, 1)},
  };
  // All cases share one connection, so a reply that is wrong in length or a request not read to
  // its end also breaks the case after it.
  rawClient c(server.port());
  for (const ReplyCase& rc : cases) {
    SCOPED_TRACE(rc.name);
    exchange(c, rc.message(server.key()), rc.reply);
  }
  stillServed(c);
}

TEST_F(GiopServer, BadOperationReplyOctetsAreExact) {
  // Id length 36: the 31 characters of the base id, ":1.0" and the NUL.
  rawClient c(server.port());
  // The exact layout, spelled out by offset: 24 octets of headers, the id's length at 24, its text
  // at 28, the minor code at 64 and the completion status at 68, which makes 72.
  ASSERT_TRUE(c.send(request(1, server.key(), "nosuch").bytes()));
  auto got = c.message();
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 24u + 4 + 36 + 8);
  EXPECT_EQ(hostULong(*got, 24), 36u);
  // The length of 36 takes in the literal's terminating NUL, so the NUL on the wire is compared
  // too.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got->data()) + 28, 36), std::string("IDL:omg.org/CORBA/BAD_OPERATION:1.0", 36));
  EXPECT_EQ(hostULong(*got, 64), 0u);
  EXPECT_EQ(hostULong(*got, 68), 1u);
}

// Malformed header fields: a MessageError, and the connection goes on.
TEST_F(GiopServer, MalformedHeaderFieldsGetMessageErrorAndTheConnectionStaysServed) {
  // Each message is well framed, with a true length in its GIOP header, and only a field inside it
  // is wrong. That is why the engine can skip to the next message. The huge lengths also probe
  // 32-bit arithmetic: 0xFFFFFFFF plus 1 wraps to 0, and so does 0x40000000 contexts times 8
  // octets.
  const std::vector<std::pair<const char*, std::function<Bytes(const Bytes&)>>> cases = {
      {"operation name of length 0",
       [](const Bytes& k) { return giopMessage(0).ulong(0).ulong(1).octet(1).ulong(12).octets(k).ulong(0).ulong(0).bytes(); }},
      {"operation name without its NUL",
       [](const Bytes& k) {
         // Ten octets are announced and present, but the tenth is the "g" and not a NUL.
         return giopMessage(0).ulong(0).ulong(1).octet(1).ulong(12).octets(k).ulong(10).octets(Bytes{'e', 'c', 'h', 'o', 'S', 't', 'r', 'i', 'n', 'g'}).ulong(0).bytes();
       }},
      {"short operation name whose last octet is not NUL",
       [](const Bytes& k) {
         return giopMessage(0).ulong(0).ulong(1).octet(1).ulong(12).octets(k).ulong(4).octets({'n', 'o', 't', 'e'}).ulong(0).bytes();
       }},
      {"operation name above 32 and longer than the message",
       [](const Bytes& k) { return giopMessage(0).ulong(0).ulong(1).octet(1).ulong(12).octets(k).ulong(1000).octets(Bytes(40, 'a')).bytes(); }},
      {"operation name length near 2^32",
       [](const Bytes& k) { return giopMessage(0).ulong(0).ulong(1).octet(1).ulong(12).octets(k).ulong(0xFFFFFFFF).octets(Bytes(8, 'a')).bytes(); }},
      {"principal longer than the message",
       [](const Bytes& k) { return giopMessage(0).ulong(0).ulong(1).octet(1).ulong(12).octets(k).string("echoString").ulong(0x7FFFFFFF).bytes(); }},
      {"key longer than the message",
       [](const Bytes&) { return giopMessage(0).ulong(0).ulong(1).octet(1).ulong(0x10000).octets(Bytes(12, 1)).bytes(); }},
      {"service context count too large",
       [](const Bytes&) { return giopMessage(0).ulong(0x40000000).ulong(1).bytes(); }},
      {"service context data longer than the message",
       [](const Bytes&) { return giopMessage(0).ulong(1).ulong(1).ulong(0xFFFFFFF0).bytes(); }},
      {"header cut short", [](const Bytes&) { return giopMessage(0).ulong(0).octet(1).bytes(); }},
  };
  rawClient c(server.port());
  // Raised before each use, so the follow-up requests carry 101, 102 and so on, and a late reply
  // to an earlier one cannot pass for the current one.
  CORBA::ULong id = 100;
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    exchange(c, make(server.key()), messageError());
    stillServed(c, ++id);
  }
  // One call for each follow-up echo and none for the malformed messages, which must not reach the
  // servant.
  EXPECT_EQ(server.servant().calls.load(), static_cast<int>(cases.size()));
}

// Protocol violations: MessageError (or nothing for the peer's own ending)
// and the connection is closed.
TEST_F(GiopServer, ProtocolViolationsCloseTheConnection) {
  struct Case {
    const char* name;
    Bytes message;
    // False where the client itself ends the conversation. Then no message is read before the
    // close is checked.
    bool messageError;
    std::uint8_t errorMinor = 0;  // the version of the MessageError
  };
  Bytes badMagic = echoRequest(1, server.key(), "x");
  // The fourth octet of the magic, normally "P".
  badMagic[3] = 'Q';
  Bytes badVersion = echoRequest(1, server.key(), "x");
  // Octet 5 is the minor version, so the message claims to be GIOP 1.3.
  badVersion[5] = 3;
  // An argument to bytes() replaces the body length in the header. One case announces just one
  // octet above MaxMessageSize(), the others lengths near the top of 32 and 31 bits.
  const std::vector<Case> cases = {
      {"Reply at the server", korvotest::replyTo(1, 0).string("x").bytes(), true},
      {"LocateReply at the server", korvotest::locateReplyTo(1, 1).bytes(), true},
      {"message type 7", giopMessage(7).bytes(), true},
      {"bad magic", badMagic, true},
      // Above what the engine speaks: refused in the highest it does.
      {"version 1.3", badVersion, true, 2},
      // Only the header: the body announced is never waited for, read or allocated.
      {"Request beyond the size limit", giopMessage(0).bytes(0xFFFFFFF0u), true},
      {"LocateRequest beyond the size limit", giopMessage(3).bytes(korvoORB::MaxMessageSize() + 1), true},
      {"CancelRequest beyond the size limit", giopMessage(2, false).bytes(0x7FFFFFFFu), true},
      {"CloseConnection from the client", giopMessage(5).bytes(), false},
      {"MessageError from the client", giopMessage(6).bytes(), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A connection for each case, since each is expected to end closed.
    rawClient c(server.port());
    ASSERT_TRUE(c.send(k.message));
    if (k.messageError) {
      auto got = c.message();
      ASSERT_TRUE(got);
      Bytes expected = messageError();
      // messageError() gives the common octets, and only the minor version differs from case to
      // case.
      expected[5] = k.errorMinor;
      EXPECT_EQ(*got, expected);
    }
    EXPECT_TRUE(c.closed());
  }
}

TEST_F(GiopServer, OnewayRequests) {
  // Installed only so that hookCalls can show at the end that a oneway to an unknown key did not
  // ask it.
  korvoORB::loader::set(testLoader);
  rawClient c(server.port());
  // Served: nothing is written back.
  ASSERT_TRUE(c.send(request(1, server.key(), "note", false).string("remember").bytes()));
  // The reply to request 2 must be the first thing read, which shows that request 1 wrote nothing.
  // It also means that the note has been handled by the time lastNote() is read.
  stillServed(c, 2);
  EXPECT_EQ(server.servant().lastNote(), "remember");
  // A failure is dropped as silently: no MessageError, which would tell the
  // client its connection is broken; the next two-way call is answered
  // first thing. The loader hook is not asked.
  const std::vector<std::pair<const char*, Bytes>> failing = {
      {"system exception", request(3, server.key(), "fail", false).bytes()},
      {"unknown operation", request(4, server.key(), "nosuch", false).bytes()},
      {"unknown key", request(5, unknownKey, "note", false).string("x").bytes()},
      {"other exception", request(6, server.key(), "failStd", false).bytes()},
      {"two-way operation", request(7, server.key(), "echoString", false).string("dropped").bytes()},
      {"built-in _is_a", request(8, server.key(), "_is_a", false).string("IDL:Echo:1.0").bytes()},
      {"built-in _non_existent", request(9, server.key(), "_non_existent", false).bytes()},
  };
  for (const auto& [name, msg] : failing) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(c.send(msg));
    // The same id serves each time, because the reply is consumed before the next failing request
    // is sent.
    stillServed(c, 10);
  }
  EXPECT_EQ(hookCalls.load(), 0);
}

TEST_F(GiopServer, CancelRequestIsConsumedAndNothingWritten) {
  rawClient c(server.port());
  ASSERT_TRUE(c.send(giopMessage(2).ulong(1).bytes()));
  // The same message in big-endian order, which must be consumed as silently.
  ASSERT_TRUE(c.send(giopMessage(2, false).ulong(2).bytes()));
  ASSERT_TRUE(c.send(giopMessage(2).bytes()));  // even without its id
  // Had one of the three been answered, that answer would be read here in place of the echo.
  stillServed(c, 3);
}

TEST_F(GiopServer, TrailingOctetsRetireTheConnectionOnlyWhenStrict) {
  // The argument "t" is followed by eight octets that the operation does not read.
  const Bytes withTrailing = request(1, server.key(), "echoString").string("t").octets({0, 0, 0, 0, 9, 9, 9, 9}).bytes();
  {
    rawClient c(server.port());
    exchange(c, withTrailing, echoReply(1, "t"));
  }
  // The first client has gone out of scope, but its worker may still be running, so its end is
  // awaited before the tunable is written.
  ASSERT_TRUE(korvotest::eventually([&] { return server.connections() == 0; }));
  korvoORB::strictIIOP = 1;
  {
    rawClient c(server.port());
    ASSERT_TRUE(c.send(withTrailing));
    // In strict mode the client finds the connection closed, where the same message got its echo
    // above.
    EXPECT_TRUE(c.closed());
  }
  // The tunable changes only once no worker may read it.
  ASSERT_TRUE(korvotest::eventually([&] { return server.connections() == 0; }));
  korvoORB::strictIIOP = 0;
}

TEST_F(GiopServer, LoaderHookForwardsUnknownKeys) {
  korvoORB::loader::set(testLoader);
  rawClient c(server.port());
  // A nil answer: the key stays unknown.
  exchange(c, echoRequest(1, unknownKey, "x"), systemExceptionReply(1, "OBJECT_NOT_EXIST", 0, 1));
  // A nil answer still counts as a call, so the hook was really asked before the key was given up
  // as unknown.
  EXPECT_EQ(hookCalls.load(), 1);

  // From here the hook names the servant, and the same unknown key yields a forward.
  hookAnswer = &server.servant();
  ASSERT_TRUE(c.send(echoRequest(2, unknownKey, "x")));
  auto got = c.message();
  ASSERT_TRUE(got);
  EXPECT_EQ(hostULong(*got, 20), CORBA::ULong(GIOP::LOCATION_FORWARD));
  EXPECT_EQ(hostULong(*got, 16), 2u);
  ASSERT_GE(got->size(), 28u + 13);
  // The forwarded reference starts at 24 with its type id: 12 characters and the NUL, with the
  // text at 28.
  EXPECT_EQ(hostULong(*got, 24), 13u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got->data()) + 28), "IDL:Test:1.0");
  EXPECT_EQ(hookCalls.load(), 2);
  // The servant's own key is not forwarded.
  stillServed(c, 3);
  // The count stands at 2 because the key was found in the server, so the hook had no part in it.
  EXPECT_EQ(hookCalls.load(), 2);
}

// Keys that are not 12 octets: intact to the hook for any keys, in Requests
// and LocateRequests alike; without that hook, as the null key to the hook
// for keys; "INIT" and 12-octet keys never to the hook for any keys.
TEST_F(GiopServer, TextualKeysReachTheLoaderIntact) {
  // The key length is taken from the key itself, so an empty key is sent as a length of 0 with no
  // octets after it.
  auto locate = [](CORBA::ULong id, const Bytes& key) {
    return giopMessage(3).ulong(id).ulong(static_cast<std::uint32_t>(key.size())).octets(key).bytes();
  };
  const std::string nameService = "NameService";
  const Bytes textKey(nameService.begin(), nameService.end());
  const Bytes longKey(300, 'k');  // beyond the engine's inline buffer
  hookAnswer = &server.servant();
  rawClient c(server.port());

  korvoORB::loader::set(testLoader);
  ASSERT_TRUE(c.send(echoRequest(1, textKey, "x")));
  auto got = c.message();
  ASSERT_TRUE(got);
  EXPECT_EQ(hostULong(*got, 20), CORBA::ULong(GIOP::LOCATION_FORWARD));
  EXPECT_EQ(hookCalls.load(), 1) << "without a hook for any keys the null key goes to the hook for keys";

  korvoORB::loader::setAnyKey(anyKeyLoader);
  // A textual key, one of 300 octets and an empty one each go through a Request and a
  // LocateRequest.
  for (const Bytes& key : {textKey, longKey, Bytes()}) {
    SCOPED_TRACE(key.size());
    const int before = anyKeyCalls.load();
    ASSERT_TRUE(c.send(echoRequest(2, key, "x")));
    got = c.message();
    ASSERT_TRUE(got);
    EXPECT_EQ(hostULong(*got, 20), CORBA::ULong(GIOP::LOCATION_FORWARD));
    EXPECT_EQ(anyKeySeen, key);
    ASSERT_TRUE(c.send(locate(3, key)));
    got = c.message();
    ASSERT_TRUE(got);
    // The status of a LocateReply is at 16, not 20, since no service context count precedes the
    // id.
    EXPECT_EQ(hostULong(*got, 16), CORBA::ULong(GIOP::OBJECT_FORWARD));
    EXPECT_EQ(anyKeySeen, key);
    // One call for the Request and one for the LocateRequest. An engine that asked twice for one
    // message would show here.
    EXPECT_EQ(anyKeyCalls.load(), before + 2);
  }
  // Still the one call from before setAnyKey: once the hook for any keys is set, these keys no
  // longer reach the other.
  EXPECT_EQ(hookCalls.load(), 1);

  // A 12-octet key, and "INIT" with no agent served, go to the hook for
  // keys.
  const int anyBefore = anyKeyCalls.load();
  for (const Bytes& key : {unknownKey, Bytes{'I', 'N', 'I', 'T'}}) {
    ASSERT_TRUE(c.send(echoRequest(4, key, "x")));
    got = c.message();
    ASSERT_TRUE(got);
    EXPECT_EQ(hostULong(*got, 20), CORBA::ULong(GIOP::LOCATION_FORWARD));
  }
  // The one earlier call plus one for each of the two keys.
  EXPECT_EQ(hookCalls.load(), 3);
  EXPECT_EQ(anyKeyCalls.load(), anyBefore);

  // A nil answer leaves the textual key unknown.
  hookAnswer = nullptr;
  // Both hooks are still installed here. A nil from the one for any keys settles the matter, and
  // the textual key is reported as unknown.
  exchange(c, echoRequest(6, textKey, "x"), systemExceptionReply(6, "OBJECT_NOT_EXIST", 0, 1));
  exchange(c, locate(6, textKey), korvotest::locateReplyTo(6, GIOP::UNKNOWN_OBJECT, kHostLE).bytes());
  stillServed(c, 7);
}

TEST_F(GiopServer, LocateRequests) {
  // le sets the byte order of the question only, and answer below always builds its octets in the
  // host's.
  auto locate = [](CORBA::ULong id, const Bytes& key, bool le = true) {
    return giopMessage(3, le).ulong(id).ulong(static_cast<std::uint32_t>(key.size())).octets(key).bytes();
  };
  auto answer = [](CORBA::ULong id, GIOP::LocateStatusType st) { return korvotest::locateReplyTo(id, st, kHostLE).bytes(); };
  const Bytes init = {'I', 'N', 'I', 'T'};
  rawClient c(server.port());
  exchange(c, locate(1, server.key()), answer(1, GIOP::OBJECT_HERE));
  exchange(c, locate(2, server.key(), false), answer(2, GIOP::OBJECT_HERE));
  exchange(c, locate(3, unknownKey), answer(3, GIOP::UNKNOWN_OBJECT));
  exchange(c, locate(4, Bytes(5, 1)), answer(4, GIOP::UNKNOWN_OBJECT));
  exchange(c, locate(5, init), answer(5, GIOP::UNKNOWN_OBJECT));
  // Lengths that do not fit: MessageError, still served.
  exchange(c, giopMessage(3).ulong(6).ulong(0x7FFFFFFF).octets(Bytes(12, 1)).bytes(), messageError());
  // The message ends after the id, so there is not even a key length to read.
  exchange(c, giopMessage(3).ulong(7).bytes(), messageError());
  exchange(c, locate(8, server.key()), answer(8, GIOP::OBJECT_HERE));

  // The hook: nil leaves the key unknown, a reference forwards.
  korvoORB::loader::set(testLoader);
  exchange(c, locate(9, unknownKey), answer(9, GIOP::UNKNOWN_OBJECT));
  hookAnswer = &server.servant();
  ASSERT_TRUE(c.send(locate(10, unknownKey)));
  auto got = c.message();
  ASSERT_TRUE(got);
  EXPECT_EQ(hostULong(*got, 12), 10u);
  EXPECT_EQ(hostULong(*got, 16), CORBA::ULong(GIOP::OBJECT_FORWARD));
  // In a forwarding LocateReply the type id's length is at 20 and its text at 24, four octets
  // earlier than in a Reply. The NUL on the wire ends the string here.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got->data()) + 24), "IDL:Test:1.0");

  // INIT answers as a Request to it would be served.
  agentObject = &server.servant();
  korvo::setBootstrapAgentLookup(testAgent);
  EXPECT_TRUE(korvo::bootstrapAgentServed());
  // A LocateRequest and a Request must agree: both find the agent while the lookup is installed.
  exchange(c, locate(11, init), answer(11, GIOP::OBJECT_HERE));
  exchange(c, echoRequest(12, init, "agent"), echoReply(12, "agent"));
  korvo::setBootstrapAgentLookup(nullptr);
  // agentObject is still set, so the answer changes only because the lookup is gone.
  exchange(c, locate(13, init), answer(13, GIOP::UNKNOWN_OBJECT));
  // The servant's own reference is the one left. The count would be higher if a lookup of the
  // agent or the forward above had kept one.
  EXPECT_EQ(korvotest::refCount(&server.servant()), 1) << "the agent's references were all released";
}

TEST_F(GiopServer, SystemExceptionRecordsMatchTheirClasses) {
  // The records are compared by address, so an equal copy would not do.
  EXPECT_EQ(korvo::systemExceptionRecord(CORBA::TRANSIENT(0, CORBA::COMPLETED_NO)),
            &GIOP_Basetypes::SysExceptRepoID::TRANSIENT);
  EXPECT_EQ(korvo::systemExceptionRecord(CORBA::WRONG_TRANSACTION(0, CORBA::COMPLETED_NO)),
            &GIOP_Basetypes::SysExceptRepoID::WRONG_TRANSACTION);
  // The base class itself has no record, and null is the answer for it.
  EXPECT_EQ(korvo::systemExceptionRecord(CORBA::SystemException(0, CORBA::COMPLETED_NO)), nullptr);
}

// The real client engine over the real outgoing transport against the server.
class GiopClientToServer : public GiopServer {
 protected:
  void SetUp() override {
    // The base comes first, so the hooks and counters are reset before the client side is set up.
    GiopServer::SetUp();
    tcpSocketEndpoint ep("127.0.0.1", server.port());
    // The rope leads to this fixture's own server, so client and server engines run in one
    // process.
    rope = outgoing.outgoingRopeTo(&ep);
  }
  std::string echo(const std::string& arg) {
    GIOP_C c(rope);
    const Bytes k = server.key();
    // 12 is the key's length and 11 that of "echoString" with its NUL.
    CORBA::ULong size = GIOP_C::RequestHeaderSize(12, 11);
    // The size is announced before the argument is marshalled, so it must match what is written
    // later. For "one" that is the header rounded up to 4, then 4 for the length and 4 for the
    // text with its NUL.
    size = korvo::giopAlign4(size) + 4 + static_cast<CORBA::ULong>(arg.size()) + 1;
    c.InitialiseRequest(k.data(), 12, "echoString", 11, size, 0);
    CORBA::String_member a;
    a = arg.c_str();
    a >>= c;
    EXPECT_EQ(c.ReceiveReply(), GIOP::NO_EXCEPTION);
    CORBA::String_member result;
    // The result has to be read before RequestCompleted ends the call.
    result <<= c;
    c.RequestCompleted();
    // Copied into the returned std::string before result goes out of scope and frees its buffer.
    return result.in();
  }

  // Declared before rope so that it is destroyed after it: the rope is let go while its factory
  // still exists.
  tcpSocketMToutgoingFactory outgoing;
  Rope_var rope;
};

TEST_F(GiopClientToServer, EchoExceptionsLocateAndForward) {
  EXPECT_EQ(echo("one"), "one");
  // A long argument, to carry a message of some 20000 octets in both directions through the real
  // transport.
  EXPECT_EQ(echo(std::string(20000, 'z')), std::string(20000, 'z'));
  {
    // Each GIOP_C lives in a block of its own, so one call is over before the next starts on the
    // same rope.
    GIOP_C c(rope);
    const Bytes k = server.key();
    // The operation takes no arguments, so the size is that of the header alone. 5 counts the NUL
    // of "fail".
    c.InitialiseRequest(k.data(), 12, "fail", 5, GIOP_C::RequestHeaderSize(12, 5), 0);
    try {
      // The system exception in the reply is thrown here as its own C++ class, with the servant's
      // minor code and completion status kept.
      c.ReceiveReply();
      ADD_FAILURE() << "no exception";
    } catch (const CORBA::TRANSIENT& ex) {
      EXPECT_EQ(ex.minor(), 7u);
      EXPECT_EQ(ex.completed(), CORBA::COMPLETED_NO);
    }
  }
  {
    GIOP_C c(rope);
    const Bytes k = server.key();
    EXPECT_EQ(c.IssueLocateRequest(k.data(), 12), GIOP::OBJECT_HERE);
    c.RequestCompleted();
  }
  hookAnswer = &server.servant();
  korvoORB::loader::set(testLoader);
  {
    GIOP_C c(rope);
    // After the aligned header come 4 octets of string length and 2 for "x" with its NUL.
    const CORBA::ULong size = korvo::giopAlign4(GIOP_C::RequestHeaderSize(12, 11)) + 4 + 2;
    c.InitialiseRequest(unknownKey.data(), 12, "echoString", 11, size, 0);
    CORBA::String_member a;
    a = "x";
    a >>= c;
    ASSERT_EQ(c.ReceiveReply(), GIOP::LOCATION_FORWARD);
    // With LOCATION_FORWARD the body holds an object reference in place of a result, and it must
    // be read before the call is completed.
    CORBA::Object_var target = CORBA::Object::unmarshalObjRef(c);
    c.RequestCompleted();
    // The servant lives in this same process, so the reference resolves to the servant itself.
    EXPECT_EQ(target->PR_getobj(), static_cast<korvoObject*>(&server.servant()));
  }
  // The rope still works after the exception, the locate and the forward, and the server's own key
  // is answered although the hook is still installed.
  EXPECT_EQ(echo("after"), "after");
}

}  // namespace
