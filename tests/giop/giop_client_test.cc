// The client request engine against a scripted server over a real kernel
// socket: the octets of every request it writes, replies in both byte orders,
// reply matching past foreign request ids, LocateRequests, every refusal that
// retires the connection, the system exception replies of all 31 classes and
// their edge cases, oneway requests and the order of calls.
#include "korvoORB/giop_client.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>

#include "giop/principal.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/fatal_exception.h"
#include "korvoORB/giop.h"
#include "korvoORB/string.h"
#include "korvoORB/sys_except_repo_id.h"
#include "korvoORB/tunables.h"
#include "support/scripted_peer.h"
#include "support/socket_pair_strand.h"
#include "transport/strand_iterator.h"

namespace {

using korvotest::Bytes;
using korvotest::cat;
using korvotest::giopMessage;
using korvotest::scriptedPeer;
using korvotest::socketPairConnection;
using GIOP_Basetypes::SysExceptRepoID;

// Drives the client engine, GIOP_C, on one end of a socket pair while a scriptedPeer on the other
// end checks requests and sends prepared replies. A script is completed before start(), and
// finish() is asked once the engine has gone out of scope. exchange() makes one whole call and
// turns its status, exception and connection state into an Outcome, which the tables of refused
// and tolerated replies compare row by row. The message size limit and strictness are global
// settings, so the fixture saves and restores them. Scripts must use the ids the connection will
// assign, starting at 1.
const Bytes kKey = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c};

// Takes exactly n octets, so the caller decides about the NUL: text("echoString", 11) includes it,
// while text("IDL:", 4) leaves it out.
Bytes text(const char* s, std::size_t n) { return Bytes(s, s + n); }

// Writes an echoString request carrying arg.
void writeEcho(GIOP_C& c, const std::string& arg, bool oneway = false) {
  CORBA::ULong size = GIOP_C::RequestHeaderSize(12, 11);
  // The total must be known before the first octet is written and counts the 12-octet GIOP header.
  // For "hi" it is 67 padded to 68, plus 4 for the length, plus 3 for the text and its NUL: 75.
  size = korvo::giopAlign4(size) + 4 + static_cast<CORBA::ULong>(arg.size()) + 1;
  c.InitialiseRequest(kKey.data(), 12, "echoString", 11, size, oneway ? 1 : 0);
  CORBA::ULong(arg.size() + 1) >>= c;
  c.put_char_array(arg.c_str(), static_cast<int>(arg.size() + 1));
}

// The octets of that request as the peer should see them.
Bytes echoRequest(CORBA::ULong id, const std::string& arg, bool response = true) {
  // The fields are no service contexts, the id, the response flag, the key, the operation, the
  // principal and the argument. Lengths 11 and 7 count the NUL. The principal "nobody" is the one
  // the engine is expected to send after the fixture's setDefaultPrincipal().
  giopMessage m(0);
  m.ulong(0).ulong(id).octet(response ? 1 : 0).ulong(12).octets(kKey);
  m.ulong(11).octets(text("echoString", 11)).ulong(7).octets(text("nobody", 7)).string(arg);
  return m.bytes();
}

// The body is the id, the key length and the 12 key octets, 20 in all, with no operation or
// principal.
Bytes locateRequest(CORBA::ULong id) { return giopMessage(3).ulong(id).ulong(12).octets(kKey).bytes(); }

// A SYSTEM_EXCEPTION reply to id whose exception id is the given octets.
Bytes sysExcReply(CORBA::ULong id, const Bytes& repoId, CORBA::ULong minor, CORBA::ULong completion, bool le,
                  const Bytes& trailing = {}) {
  giopMessage m = korvotest::replyTo(id, GIOP::SYSTEM_EXCEPTION, le);
  // The length field is just the size of repoId and no NUL is added here. That lets callers send
  // ids that are empty, unterminated or too long; trailing puts octets behind a complete
  // exception.
  m.ulong(static_cast<CORBA::ULong>(repoId.size())).octets(repoId).ulong(minor).ulong(completion).octets(trailing);
  return m.bytes();
}

Bytes cstr(const std::string& s) {  // the characters and one NUL
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

Bytes echoReply(CORBA::ULong id, const std::string& result, bool le) {
  return korvotest::replyTo(id, GIOP::NO_EXCEPTION, le).string(result).bytes();
}

// One exchange's outcome as seen by a caller.
struct Outcome {
  // If threw is false, the exception fields keep their defaults and mean nothing. If status is
  // still -1, the call threw before it could report one.
  bool threw = false;
  std::string id;  // the exception's base repository id
  CORBA::ULong minor = 0;
  CORBA::CompletionStatus completed = CORBA::COMPLETED_NO;
  long status = -1;
  bool retired = false;
};

// A request (or LocateRequest) on the connection; the reply body is skipped.
Outcome exchange(socketPairConnection& conn, bool locate, unsigned char skipBody = 1) {
  Outcome o;
  GIOP_C c(conn.clientRope.get());
  try {
    if (locate) {
      o.status = c.IssueLocateRequest(kKey.data(), 12);
    } else {
      writeEcho(c, "hi");
      o.status = c.ReceiveReply();
    }
    // Completion stays inside the try block because strict mode reports leftover octets here and
    // not in ReceiveReply(). With skipBody 0 the unread rest of the reply is left for that check;
    // with 1 it is read and dropped.
    c.RequestCompleted(skipBody);
  } catch (const CORBA::SystemException& e) {
    o.threw = true;
    o.id = e.NP_RepositoryId();
    o.minor = e.minor();
    o.completed = e.completed();
  }
  // Asked while c still holds the strand. Once the engine is gone a retired strand may be deleted,
  // and then only the rope can tell, as Wire::clientRetired() does.
  o.retired = c.strandIsDying();
  return o;
}

class GiopClient : public ::testing::Test {
 protected:
  void SetUp() override {
    korvo::setDefaultPrincipal();
    // Tests change these globals freely. Restoring them in TearDown() also covers a test that a
    // failed ASSERT cuts short, so a limit of 64 or 100 cannot leak into the next test.
    pd_savedMax = korvoORB::MaxMessageSize();
    pd_savedStrict = korvoORB::strictIIOP;
  }
  void TearDown() override {
    korvoORB::MaxMessageSize(pd_savedMax);
    korvoORB::strictIIOP = pd_savedStrict;
  }

 private:
  CORBA::ULong pd_savedMax = 0;
  CORBA::Boolean pd_savedStrict = 0;
};

// Holds a connection and a peer on its server end; the peer goes first.
struct Wire {
  // conn has to be declared before peer, because members are initialised in declaration order and
  // peer takes its descriptor from conn.server.
  socketPairConnection conn;
  scriptedPeer peer{conn.server->fd()};
  // Whether the client's connection is gone or dying (a retired strand
  // that nobody uses any more has been deleted already).
  bool clientRetired() {
    // The iterator's first step gives the rope's first strand, or null if it has none. The null
    // test must come first, since a deleted strand cannot be asked whether it is dying.
    Strand_iterator it(conn.clientRope.get());
    Strand* s = it();
    return !s || s->_strandIsDying();
  }
};

TEST_F(GiopClient, RequestHeaderSizes) {
  // The fixed part is 24 octets: 12 of GIOP header, 4 for the context count, 4 for the id, and the
  // response flag with 3 of padding. Then 24+4+12=40, 40+4+11=55, and 56+4+7=67.
  EXPECT_EQ(GIOP_C::RequestHeaderSize(12, 11), 67u);
  EXPECT_EQ(GIOP_C::RequestHeaderSize(4, 5), 55u);  // 24+4+4=32, 32+4+5=41, 44+4+7=55
  EXPECT_EQ(GIOP_C::RequestHeaderSize(0, 1), 47u);  // 24+4=28, 28+4+1=33, 36+4+7=47
}

TEST_F(GiopClient, HeaderTemplatesCarryTypeAndHostOrder) {
  const GIOP_Basetypes::MessageHeader::HeaderType* all[] = {
      &GIOP_Basetypes::MessageHeader::Request,       &GIOP_Basetypes::MessageHeader::Reply,
      &GIOP_Basetypes::MessageHeader::CancelRequest, &GIOP_Basetypes::MessageHeader::LocateRequest,
      &GIOP_Basetypes::MessageHeader::LocateReply,   &GIOP_Basetypes::MessageHeader::CloseConnection,
      &GIOP_Basetypes::MessageHeader::MessageError};
  // The array is in order of message type, so the index t is also the value expected in the eighth
  // octet. The size field that follows these 8 octets is not compared.
  for (int t = 0; t < 7; ++t) {
    const CORBA::Octet* h = *all[t];
    EXPECT_EQ(Bytes(h, h + 8), (Bytes{'G', 'I', 'O', 'P', 1, 0, korvo::myByteOrder, CORBA::Octet(t)})) << t;
  }
}

// The echoString request of a little-endian host, spelled out octet by octet,
// then a little-endian reply read back through the engine.
TEST_F(GiopClient, EchoStringRequestOctetByOctet) {
  if (korvo::myByteOrder != 1) GTEST_SKIP() << "the literal octets are those of a little-endian host";
  const Bytes expected = cat({
      {'G', 'I', 'O', 'P', 1, 0, 1, 0},
      {66, 0, 0, 0},    // message size: 78 - 12
      {0, 0, 0, 0},     // no service contexts
      {1, 0, 0, 0},     // request id 1
      {1, 0, 0, 0},     // response expected, 3 padding octets
      {12, 0, 0, 0}, kKey,
      {11, 0, 0, 0}, text("echoString", 11), {0},  // one padding octet
      {7, 0, 0, 0}, text("nobody", 7),              // ends at offset 67
      {0},                                          // padding up to 68
      {6, 0, 0, 0}, text("hello", 6),
  });
  // Guards the literal itself: header to 12, key to 40, operation to 55, principal from 56 to 67,
  // argument length at 68 and text from 72 to 78. The size field above counts from offset 12,
  // hence 66.
  ASSERT_EQ(expected.size(), 78u);
  Wire w;
  w.peer.expect(expected).send(echoReply(1, "hello back", true)).start();
  {
    GIOP_C c(w.conn.clientRope.get());
    writeEcho(c, "hello");
    // No space left means the announced size was met exactly. ReceiveReply() treats any remainder
    // as a fatal error, so this has to hold before it is called.
    EXPECT_EQ(c.WrMessageSpaceLeft(), 0u);
    ASSERT_EQ(c.ReceiveReply(), GIOP::NO_EXCEPTION);
    CORBA::String_member result;
    result <<= c;
    EXPECT_STREQ(result, "hello back");
    c.RequestCompleted();
    // After completion the engine is back in its starting state and could carry another request on
    // the same connection.
    EXPECT_EQ(c.state(), GIOP_C::NoRequest);
  }
  EXPECT_TRUE(w.peer.finish()) << w.peer.failure();
  EXPECT_FALSE(w.clientRetired());
}

// A request header is written into one reserved block when it fits and
// field by field otherwise (a long operation name, a strand lending less than
// the header); the octets are the same either way, and with the usual buffer
// the whole request leaves in one send.
TEST_F(GiopClient, RequestOctetsAndSendsWhateverTheHeaderPath) {
  // Each row picks a header path by operation length and buffer size. With 600 characters the
  // header alone is 659 octets and the request 672, still well within the large buffer, so one
  // send is expected. A 48-octet buffer cannot hold even the 67-octet header of a short name.
  struct Case {
    const char* what;
    unsigned int bufsize;
    std::size_t opLength;  // without the NUL
    long sends;            // raw sends of the request, 0: not checked
  } cases[] = {
      {"one block", 8192 + 8, 10, 1},
      {"long operation name", 8192 + 8, 600, 1},
      {"strand lends less than the header", 48, 10, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string op(k.opLength, 'o');
    giopMessage m(0);
    m.ulong(0).ulong(1).octet(1).ulong(12).octets(kKey);
    m.ulong(static_cast<CORBA::ULong>(op.size() + 1)).octets(cstr(op)).ulong(7).octets(text("nobody", 7));
    m.string("payload");
    socketPairConnection conn(k.bufsize);
    scriptedPeer peer(conn.server->fd());
    peer.expect(m.bytes()).send(echoReply(1, "r", true)).start();
    {
      GIOP_C c(conn.clientRope.get());
      const unsigned int opSize = static_cast<unsigned int>(op.size() + 1);
      CORBA::ULong size = GIOP_C::RequestHeaderSize(12, opSize);
      // The 4 is the string's length field and the 8 is "payload" with its NUL. For the
      // 10-character operation this gives 68+12=80 octets.
      size = korvo::giopAlign4(size) + 4 + 8;
      c.InitialiseRequest(kKey.data(), 12, op.c_str(), opSize, size, 0);
      CORBA::ULong(8) >>= c;
      c.put_char_array(reinterpret_cast<const CORBA::Char*>("payload"), 8);
      if (k.sends) {
        // Marshalling only fills the buffer. The send belongs to ReceiveReply(), so the count is
        // looked at on both sides of that call.
        EXPECT_EQ(conn.client->sends, 0) << "nothing leaves before the request is complete";
      }
      ASSERT_EQ(c.ReceiveReply(), GIOP::NO_EXCEPTION);
      if (k.sends) {
        EXPECT_EQ(conn.client->sends, k.sends);
      }
      c.RequestCompleted(1);
    }
    EXPECT_TRUE(peer.finish()) << peer.failure();
  }
}

// Results aligned from the message start, in either byte order, with the size
// field reversed for a big-endian peer.
TEST_F(GiopClient, RepliesInBothByteOrders) {
  for (bool le : {true, false}) {
    SCOPED_TRACE(le ? "little-endian" : "big-endian");
    giopMessage reply = korvotest::replyTo(1, GIOP::NO_EXCEPTION, le);
    // The GIOP header and three reply words fill 24 octets and this ulong ends at 28, so 4 octets
    // of padding bring the double to 32. A reader that aligned from the body or from its buffer
    // could miss that place.
    reply.ulong(0xA1B2C3D4u).align(8);
    const double d = 1.5;  // 0x3FF8000000000000
    // Written most significant octet first, which is the big-endian form; the next line reverses
    // it for a little-endian reply. The double is put in as raw octets so that the expected
    // encoding does not depend on the host.
    Bytes dbl = {0x3f, 0xf8, 0, 0, 0, 0, 0, 0};
    if (le) dbl = Bytes(dbl.rbegin(), dbl.rend());
    ASSERT_EQ(12 + 12 + 8, 32);  // the double lands on offset 32
    reply.octets(dbl).string("ok");
    Wire w;
    w.peer.expect(echoRequest(1, "x")).send(reply.bytes()).start();
    {
      GIOP_C c(w.conn.clientRope.get());
      writeEcho(c, "x");
      ASSERT_EQ(c.ReceiveReply(), GIOP::NO_EXCEPTION);
      EXPECT_EQ(c.RdMessageByteOrder(), le ? 1 : 0);
      CORBA::ULong u;
      CORBA::Double got;
      CORBA::String_member str;
      u <<= c;
      got <<= c;
      str <<= c;
      EXPECT_EQ(u, 0xA1B2C3D4u);
      EXPECT_EQ(got, d);
      EXPECT_STREQ(str, "ok");
      // Everything has been consumed, so RequestCompleted() can be called without asking it to
      // skip a rest.
      EXPECT_EQ(c.RdMessageUnRead(), 0u);
      c.RequestCompleted();
    }
    EXPECT_TRUE(w.peer.finish()) << w.peer.failure();
    EXPECT_FALSE(w.clientRetired());
  }
}

TEST_F(GiopClient, ServiceContextsAreSkippedEntryByEntry) {
  for (bool le : {true, false}) {
    giopMessage reply(1, le);
    // Two entries: tag 77 with 3 octets of data, which need one octet of padding before the next
    // ulong, and tag 78 with none. A wrong step over either would make the engine read the request
    // id, status or the 42 from the wrong offset.
    reply.ulong(2).ulong(77).ulong(3).octets({9, 9, 9}).ulong(78).ulong(0);
    reply.ulong(1).ulong(GIOP::NO_EXCEPTION).ulong(42);
    Wire w;
    w.peer.expectMessage().send(reply.bytes()).start();
    {
      GIOP_C c(w.conn.clientRope.get());
      writeEcho(c, "x");
      ASSERT_EQ(c.ReceiveReply(), GIOP::NO_EXCEPTION);
      CORBA::ULong v;
      v <<= c;
      EXPECT_EQ(v, 42u);
      c.RequestCompleted();
    }
    EXPECT_TRUE(w.peer.finish()) << w.peer.failure();
  }
}

// Replies with foreign request ids are read and dropped one by one; so many
// of them cost no stack.
TEST_F(GiopClient, StaleRepliesAreSkipped) {
  constexpr int kStale = 10000;
  Bytes stale;
  // Request id 0 differs by one from the id the client waits for, so a match that is off by one
  // would return "one less" instead of "mine".
  stale = cat({stale, echoReply(0, "one less", true)});  // the id before ours
  for (int i = 0; i < kStale; ++i) {
    // The stale replies vary on purpose: byte order alternates, and every third has a service
    // context with 2 octets of data, so the next message is found only if each one's own order and
    // size are used.
    giopMessage m(1, i % 2 == 0);
    if (i % 3 == 0) m.ulong(1).ulong(5).ulong(2).octets({1, 2});
    else m.ulong(0);
    // Ids start at 1000 and cannot equal 1. The status runs through 0 to 3, so exceptions and
    // forwards meant for another request must be dropped too, without being raised or reported.
    m.ulong(1000 + i).ulong(i % 4).ulong(i);
    stale = cat({stale, m.bytes()});
  }
  Wire w;
  w.peer.expect(echoRequest(1, "x")).send(stale).send(echoReply(1, "mine", false)).start();
  {
    GIOP_C c(w.conn.clientRope.get());
    writeEcho(c, "x");
    ASSERT_EQ(c.ReceiveReply(), GIOP::NO_EXCEPTION);
    CORBA::String_member str;
    str <<= c;
    EXPECT_STREQ(str, "mine");
    c.RequestCompleted();
  }
  EXPECT_TRUE(w.peer.finish()) << w.peer.failure();
  EXPECT_FALSE(w.clientRetired());
}

TEST_F(GiopClient, StaleLocateRepliesAreSkipped) {
  Bytes stale;
  // Ids run from 2 to 10001, clear of the awaited 1. The statuses 0 to 2 include OBJECT_HERE
  // itself, so it is the id and not the status that must decide which reply is taken.
  for (int i = 0; i < 10000; ++i) stale = cat({stale, korvotest::locateReplyTo(2 + i, i % 3, i % 2).bytes()});
  Wire w;
  w.peer.expect(locateRequest(1)).send(stale).send(korvotest::locateReplyTo(1, GIOP::OBJECT_HERE).bytes()).start();
  EXPECT_EQ(exchange(w.conn, true).status, GIOP::OBJECT_HERE);
  EXPECT_TRUE(w.peer.finish()) << w.peer.failure();
  EXPECT_FALSE(w.clientRetired());
}

// Ids are per connection: a LocateRequest in between takes one too.
TEST_F(GiopClient, RequestIdsCountPerConnection) {
  Wire w;
  w.peer.expect(echoRequest(1, "hi")).send(echoReply(1, "a", true));
  w.peer.expect(locateRequest(2)).send(korvotest::locateReplyTo(2, GIOP::UNKNOWN_OBJECT, false).bytes());
  w.peer.expect(echoRequest(3, "hi")).send(echoReply(3, "b", false));
  w.peer.start();
  // Each exchange() builds a new GIOP_C, yet the ids go on as 1, 2, 3. The counter therefore has
  // to live with the connection and not with the engine object.
  EXPECT_EQ(exchange(w.conn, false).status, GIOP::NO_EXCEPTION);
  EXPECT_EQ(exchange(w.conn, true).status, GIOP::UNKNOWN_OBJECT);
  EXPECT_EQ(exchange(w.conn, false).status, GIOP::NO_EXCEPTION);
  EXPECT_TRUE(w.peer.finish()) << w.peer.failure();
  EXPECT_FALSE(w.clientRetired());
}

// The engine reports the forward and leaves the stream at the reference,
// which the caller reads.
TEST_F(GiopClient, ForwardsLeaveTheStreamAtTheReference) {
  for (bool le : {true, false}) {
    Wire w;
    w.peer.expect(locateRequest(1));
    // The reference here is a type id and a profile count of 0, just enough to show where the
    // stream stands after the status has been read.
    w.peer.send(korvotest::locateReplyTo(1, GIOP::OBJECT_FORWARD, le).string("IDL:Echo:1.0").ulong(0).bytes());
    w.peer.expect(echoRequest(2, "hi"));
    w.peer.send(korvotest::replyTo(2, GIOP::LOCATION_FORWARD, le).string("IDL:Echo:1.0").ulong(0).bytes());
    w.peer.start();
    {
      GIOP_C c(w.conn.clientRope.get());
      ASSERT_EQ(c.IssueLocateRequest(kKey.data(), 12), GIOP::OBJECT_FORWARD);
      CORBA::String_member type;
      CORBA::ULong profiles;
      type <<= c;
      profiles <<= c;
      EXPECT_STREQ(type, "IDL:Echo:1.0");
      EXPECT_EQ(profiles, 0u);
      c.RequestCompleted();
      // The same engine is used again for an ordinary request. This works because
      // RequestCompleted() returned it to NoRequest, and the request takes id 2 after the
      // LocateRequest's 1.
      writeEcho(c, "hi");
      ASSERT_EQ(c.ReceiveReply(), GIOP::LOCATION_FORWARD);
      type <<= c;
      profiles <<= c;
      EXPECT_STREQ(type, "IDL:Echo:1.0");
      c.RequestCompleted();
    }
    EXPECT_TRUE(w.peer.finish()) << w.peer.failure();
    EXPECT_FALSE(w.clientRetired());
  }
}

TEST_F(GiopClient, UserExceptionReplyLeavesTheBodyToTheCaller) {
  Wire w;
  w.peer.expectMessage().send(korvotest::replyTo(1, GIOP::USER_EXCEPTION).string("IDL:Mine:1.0").ulong(3).bytes());
  w.peer.start();
  {
    GIOP_C c(w.conn.clientRope.get());
    writeEcho(c, "x");
    ASSERT_EQ(c.ReceiveReply(), GIOP::USER_EXCEPTION);
    CORBA::String_member id;
    id <<= c;
    EXPECT_STREQ(id, "IDL:Mine:1.0");
    // The value 3 behind the id is still unread. The argument 1 makes the engine consume it, so
    // that the connection stays in step for another reply.
    c.RequestCompleted(1);  // members left unread
  }
  EXPECT_TRUE(w.peer.finish()) << w.peer.failure();
  EXPECT_FALSE(w.clientRetired());
}

TEST_F(GiopClient, OnewayRequestsReadNothing) {
  Wire w;
  // The first request carries response flag 0 and gets no answer, but it still uses up id 1. The
  // next must arrive as id 2.
  w.peer.expect(echoRequest(1, "fire", false)).expect(echoRequest(2, "hi")).send(echoReply(2, "r", true)).start();
  {
    GIOP_C c(w.conn.clientRope.get());
    writeEcho(c, "fire", true);
    // ReceiveReply() is part of a oneway call as well: it ends the request and moves the engine to
    // ReadingReply, which RequestCompleted() requires. It returns at once with NO_EXCEPTION,
    // having no reply to wait for.
    EXPECT_EQ(c.ReceiveReply(), GIOP::NO_EXCEPTION);
    EXPECT_EQ(c.state(), GIOP_C::ReadingReply);
    c.RequestCompleted();
    EXPECT_EQ(c.state(), GIOP_C::NoRequest);
  }
  EXPECT_EQ(exchange(w.conn, false).status, GIOP::NO_EXCEPTION);
  EXPECT_TRUE(w.peer.finish()) << w.peer.failure();
  EXPECT_FALSE(w.clientRetired());
}

// One bad reply and the exception it must cause. The reply is a function of the byte order, so
// every row runs twice, once for each order.
struct Refusal {
  const char* what;
  bool locate;
  std::function<Bytes(bool le)> reply;  // what the peer answers to request id 1
  const char* exception;
  CORBA::ULong minor;
  CORBA::CompletionStatus completed;
  CORBA::ULong maxSize = 0;  // engine limit for the row, 0: default
  bool strict = false;
  bool hangUp = false;  // the peer closes after sending
};

// Every refusal retires the connection with the stated exception.
TEST_F(GiopClient, RefusedRepliesRetireTheConnection) {
  const std::string transient = "IDL:omg.org/CORBA/TRANSIENT:1.0";
  const char* comm = "IDL:omg.org/CORBA/COMM_FAILURE";
  const char* unknown = "IDL:omg.org/CORBA/UNKNOWN";
  const char* marshal = "IDL:omg.org/CORBA/MARSHAL";
  // Builds replies that are well formed apart from the status under test. The inner lambda copies
  // status because it is called long after this one has returned.
  const auto reply = [](std::uint32_t status) {
    return [status](bool le) { return korvotest::replyTo(1, status, le).bytes(); };
  };
  // Puts the given 8 octets in front of a reply that is otherwise valid. Octet 6 is overwritten
  // with the real byte order, so a row fails for the magic, version or type it names and not for a
  // size read the wrong way round.
  const auto headed = [](Bytes head, bool locate) {
    return [head, locate](bool le) {
      Bytes h = head;
      h[6] = le;
      giopMessage m = locate ? korvotest::locateReplyTo(1, 1, le) : korvotest::replyTo(1, 0, le);
      return m.headerBlock(h).bytes();
    };
  };
  // The completion status separates the cases. A reply that breaks off or cannot be understood
  // leaves it open whether the operation ran, so it is MAYBE; leftover octets behind a complete
  // reply give YES. For the size limit of 64, the three reply words take 12 octets, and 52 more
  // plus 1 make 65.
  const Refusal rows[] = {
      {"wrong magic", false, headed({'G', 'I', 'O', 'Q', 1, 0, 0, 1}, false), comm, 0, CORBA::COMPLETED_MAYBE},
      {"version 1.1", false, headed({'G', 'I', 'O', 'P', 1, 1, 0, 1}, false), comm, 0, CORBA::COMPLETED_MAYBE},
      {"version 2.0", false, headed({'G', 'I', 'O', 'P', 2, 0, 0, 1}, false), comm, 0, CORBA::COMPLETED_MAYBE},
      {"Request for a reply", false, headed({'G', 'I', 'O', 'P', 1, 0, 0, 0}, false), comm, 0,
       CORBA::COMPLETED_MAYBE},
      {"LocateReply for a reply", false, headed({'G', 'I', 'O', 'P', 1, 0, 0, 4}, false), comm, 0,
       CORBA::COMPLETED_MAYBE},
      {"Reply for a locate reply", true, headed({'G', 'I', 'O', 'P', 1, 0, 0, 1}, true), comm, 0,
       CORBA::COMPLETED_MAYBE},
      {"locate magic", true, headed({'g', 'I', 'O', 'P', 1, 0, 0, 4}, true), comm, 0, CORBA::COMPLETED_MAYBE},
      {"size one above the limit", false,
       [](bool le) { return korvotest::replyTo(1, 0, le).octets(Bytes(52, 0)).octet(0).bytes(); }, comm, 0,
       CORBA::COMPLETED_MAYBE, 64},
      {"size 0xffffffff, nothing behind it", false,
       [](bool le) { return giopMessage(1, le).bytes(0xffffffffu); }, comm, 0, CORBA::COMPLETED_MAYBE},
      {"locate size above the limit", true,
       [](bool le) { return korvotest::locateReplyTo(1, 1, le).bytes(0x7fffffffu); }, comm, 0,
       CORBA::COMPLETED_MAYBE},
      {"size too small for the request id", false,
       [](bool le) { return giopMessage(1, le).ulong(0).octets({0, 0}).bytes(6); }, comm, 0, CORBA::COMPLETED_MAYBE},
      {"size too small for the status", false,
       [](bool le) { return giopMessage(1, le).ulong(0).ulong(1).bytes(); }, comm, 0, CORBA::COMPLETED_MAYBE},
      {"locate size too small for the status", true,
       [](bool le) { return giopMessage(4, le).ulong(1).bytes(); }, comm, 0, CORBA::COMPLETED_MAYBE},
      {"context count beyond the message", false,
       [](bool le) { return giopMessage(1, le).ulong(0x20000000u).ulong(1).ulong(0).bytes(); }, comm, 0,
       CORBA::COMPLETED_MAYBE},
      {"context data beyond the message", false,
       [](bool le) { return giopMessage(1, le).ulong(1).ulong(0).ulong(100000).ulong(1).ulong(0).bytes(); }, comm, 0,
       CORBA::COMPLETED_MAYBE},
      {"reply status 4", false, reply(4), comm, 0, CORBA::COMPLETED_MAYBE},
      {"reply status 0xffffffff", false, reply(0xffffffffu), comm, 0, CORBA::COMPLETED_MAYBE},
      {"locate status 3", true, [](bool le) { return korvotest::locateReplyTo(1, 3, le).bytes(); }, comm, 0,
       CORBA::COMPLETED_MAYBE},
      {"peer closes inside the header", false, [](bool) { return Bytes{'G', 'I', 'O', 'P', 1}; }, comm, 0,
       CORBA::COMPLETED_MAYBE, 0, false, true},
      {"peer closes inside the body", false,
       [](bool le) {
         // The header still announces 16 octets of body but only 14 are sent. The hang-up that
         // follows turns the missing two into an end of stream instead of an endless wait.
         Bytes b = korvotest::replyTo(1, 0, le).ulong(5).bytes();
         b.resize(b.size() - 2);
         return b;
       },
       comm, 0, CORBA::COMPLETED_MAYBE, 0, false, true},
      {"exception id of 47 octets", false,
       [transient](bool le) {
         // The id has 31 characters, so 15 are added to reach 46, and the NUL makes 47. That is
         // one more than the longest id accepted, which the table of tolerated replies tests with
         // 46.
         Bytes id = cstr(transient + std::string(47 - 1 - transient.size(), 'x'));
         return sysExcReply(1, id, 7, 1, le);
       },
       unknown, 0, CORBA::COMPLETED_MAYBE},
      {"exception id length 0xffffffff", false,
       [](bool le) { return korvotest::replyTo(1, 2, le).ulong(0xffffffffu).bytes(); }, unknown, 0,
       CORBA::COMPLETED_MAYBE},
      {"exception id beyond the message", false,
       [](bool le) { return korvotest::replyTo(1, 2, le).ulong(40).octets(text("IDL:", 4)).bytes(); }, marshal, 0,
       CORBA::COMPLETED_MAYBE},
      {"exception without completion status", false,
       [transient](bool le) {
         // The announced 32 is the 31 characters and their NUL. The id and minor code can be read,
         // and the message then ends where the completion status should be.
         return korvotest::replyTo(1, 2, le).ulong(32).octets(cstr(transient)).ulong(7).bytes();
       },
       marshal, 0, CORBA::COMPLETED_MAYBE},
      {"exception id length cut off", false,
       [](bool le) { return korvotest::replyTo(1, 2, le).octets({0, 0}).bytes(); }, marshal, 0,
       CORBA::COMPLETED_MAYBE},
      // The whole reply arrived, so the request ran: never reported as not done.
      {"strict: garbage after a read reply", false,
       [](bool le) { return korvotest::replyTo(1, 0, le).ulong(0xdeadbeef).bytes(); }, comm, 0,
       CORBA::COMPLETED_YES, 0, true},
      {"strict: garbage after an exception", false,
       [transient](bool le) { return sysExcReply(1, cstr(transient), 7, 1, le, {1, 2, 3, 4}); }, comm, 0,
       CORBA::COMPLETED_YES, 0, true},
      {"strict: garbage after a locate reply", true,
       [](bool le) { return korvotest::locateReplyTo(1, 1, le).ulong(9).bytes(); }, comm, 0, CORBA::COMPLETED_YES, 0,
       true},
  };
  for (const Refusal& row : rows) {
    for (bool le : {true, false}) {
      SCOPED_TRACE(std::string(row.what) + (le ? " (little-endian)" : " (big-endian)"));
      // The limit applies to requests as well. The "hi" request has a size field of 63, so it
      // passes even the row limit of 64 and the refusal comes from the reply.
      korvoORB::MaxMessageSize(row.maxSize ? row.maxSize : 2097152);
      korvoORB::strictIIOP = row.strict;
      // A fresh connection for every row and byte order, since each of these replies uses one up.
      Wire w;
      w.peer.expectMessage().send(row.reply(le));
      if (row.hangUp) w.peer.hangUp();
      w.peer.start();
      // The 0 leaves unread octets in place. With 1 they would be skipped and the strict rows
      // would find nothing to complain about.
      const Outcome o = exchange(w.conn, row.locate, 0);
      EXPECT_TRUE(o.threw);
      EXPECT_EQ(o.id, row.exception);
      EXPECT_EQ(o.minor, row.minor);
      EXPECT_EQ(o.completed, row.completed);
      EXPECT_TRUE(o.retired);
      // The engine is gone by now, so this looks at the rope: the strand must have been deleted or
      // be marked as dying.
      EXPECT_TRUE(w.clientRetired());
      EXPECT_TRUE(w.peer.finish()) << w.peer.failure();
    }
  }
}

// One reply that ends the call, perhaps with an exception, but leaves the stream at a message
// boundary, so that the connection can go on.
struct Kept {
  const char* what;
  std::function<Bytes(bool le)> reply;  // the answer to request id 1
  const char* exception;                // null: no exception
  CORBA::ULong minor;
  CORBA::CompletionStatus completed;
  CORBA::ULong maxSize = 0;
};

// Outcomes that end the exchange normally: the connection carries the next
// request (id 2) as if nothing had happened.
TEST_F(GiopClient, ExceptionRepliesKeepTheConnection) {
  const std::string base = "IDL:omg.org/CORBA/TRANSIENT";
  // An id counts as known if it begins with a known base id, whatever follows, so ":2.3" and "XYZ"
  // both give TRANSIENT. With an unknown id or a completion status above 2 the wire's values are
  // dropped, and the caller gets UNKNOWN with minor 0 and MAYBE. On the wire 0 is YES, 1 is NO and
  // 2 is MAYBE.
  const Kept rows[] = {
      {"TRANSIENT minor 7 completed no", [base](bool le) { return sysExcReply(1, cstr(base + ":1.0"), 7, 1, le); },
       "IDL:omg.org/CORBA/TRANSIENT", 7, CORBA::COMPLETED_NO},
      {"another version suffix", [base](bool le) { return sysExcReply(1, cstr(base + ":2.3"), 8, 0, le); },
       "IDL:omg.org/CORBA/TRANSIENT", 8, CORBA::COMPLETED_YES},
      {"anything behind the base id", [base](bool le) { return sysExcReply(1, cstr(base + "XYZ"), 9, 2, le); },
       "IDL:omg.org/CORBA/TRANSIENT", 9, CORBA::COMPLETED_MAYBE},
      {"bare base id", [](bool le) { return sysExcReply(1, cstr("IDL:omg.org/CORBA/UNKNOWN"), 5, 0, le); },
       "IDL:omg.org/CORBA/UNKNOWN", 5, CORBA::COMPLETED_YES},
      {"id of exactly 46 octets",
       [base](bool le) { return sysExcReply(1, cstr(base + std::string(45 - base.size(), 'y')), 10, 1, le); },
       "IDL:omg.org/CORBA/TRANSIENT", 10, CORBA::COMPLETED_NO},
      {"completion status 3", [base](bool le) { return sysExcReply(1, cstr(base + ":1.0"), 7, 3, le); },
       "IDL:omg.org/CORBA/UNKNOWN", 0, CORBA::COMPLETED_MAYBE},
      {"completion status 0xffffffff",
       [base](bool le) { return sysExcReply(1, cstr(base + ":1.0"), 7, 0xffffffffu, le); },
       "IDL:omg.org/CORBA/UNKNOWN", 0, CORBA::COMPLETED_MAYBE},
      {"unknown id", [](bool le) { return sysExcReply(1, cstr("IDL:omg.org/CORBA/NOPE:1.0"), 7, 1, le); },
       "IDL:omg.org/CORBA/UNKNOWN", 0, CORBA::COMPLETED_MAYBE},
      {"id shorter than any record", [](bool le) { return sysExcReply(1, cstr("IDL:omg.org/CORBA/"), 7, 1, le); },
       "IDL:omg.org/CORBA/UNKNOWN", 0, CORBA::COMPLETED_MAYBE},
      {"id cut short by a NUL",
       [](bool le) { return sysExcReply(1, cat({cstr("IDL:omg.org/CORBA/BAD"), cstr("PARAM:1.0")}), 7, 1, le); },
       "IDL:omg.org/CORBA/UNKNOWN", 0, CORBA::COMPLETED_MAYBE},
      {"prefix of a record only", [](bool le) { return sysExcReply(1, cstr("IDL:omg.org/CORBA/TRANSIEN"), 7, 1, le); },
       "IDL:omg.org/CORBA/UNKNOWN", 0, CORBA::COMPLETED_MAYBE},
      {"id without its NUL",
       [base](bool le) {
         // Sends the 31 characters alone. The announced length matches them, so the message can be
         // read to its end, but the missing terminator makes it a MARSHAL error and not TRANSIENT.
         const std::string id = base + ":1.0";
         return sysExcReply(1, Bytes(id.begin(), id.end()), 7, 1, le);
       },
       "IDL:omg.org/CORBA/MARSHAL", 0, CORBA::COMPLETED_MAYBE},
      {"empty id", [](bool le) { return sysExcReply(1, {}, 7, 1, le); }, "IDL:omg.org/CORBA/MARSHAL", 0,
       CORBA::COMPLETED_MAYBE},
      {"size exactly at the limit",
       [](bool le) { return korvotest::replyTo(1, 0, le).octets(Bytes(52, 0)).bytes(); }, nullptr, 0,
       CORBA::COMPLETED_NO, 64},
      {"lax: garbage after a read reply", [](bool le) { return korvotest::replyTo(1, 0, le).ulong(1).bytes(); },
       nullptr, 0, CORBA::COMPLETED_NO},
  };
  for (const Kept& row : rows) {
    for (bool le : {true, false}) {
      SCOPED_TRACE(std::string(row.what) + (le ? " (little-endian)" : " (big-endian)"));
      korvoORB::MaxMessageSize(row.maxSize ? row.maxSize : 2097152);
      // Lax mode is needed by more than the garbage row: the follow-up call below also completes
      // without reading its "ok", which strict mode would refuse.
      korvoORB::strictIIOP = 0;
      Wire w;
      w.peer.expectMessage().send(row.reply(le)).expect(echoRequest(2, "hi")).send(echoReply(2, "ok", le)).start();
      const Outcome o = exchange(w.conn, false, 0);
      if (row.exception) {
        EXPECT_TRUE(o.threw);
        EXPECT_EQ(o.id, row.exception);
        EXPECT_EQ(o.minor, row.minor);
        EXPECT_EQ(o.completed, row.completed);
      } else {
        EXPECT_FALSE(o.threw) << o.id;
      }
      EXPECT_FALSE(o.retired);
      // The real proof that the stream is in step: the peer only accepts id 2 here, and its reply
      // would be misread if any octet of the first one were left over.
      const Outcome next = exchange(w.conn, false, 0);
      EXPECT_FALSE(next.threw) << next.id;
      EXPECT_EQ(next.status, GIOP::NO_EXCEPTION);
      EXPECT_TRUE(w.peer.finish()) << w.peer.failure();
      EXPECT_FALSE(w.clientRetired());
    }
  }
}

// Each of the 31 arrives as its own class with the minor code and completion
// status from the wire, one after another on one connection.
TEST_F(GiopClient, EverySystemExceptionArrivesAsItsClass) {
  Wire w;
  // The whole script is queued first, one request and reply for each record. Ids run from 1, minor
  // codes from 1000, and the completion status and byte order change with i, so a value kept from
  // an earlier round would not match.
  for (int i = 0; i < SysExceptRepoID::count; ++i) {
    const SysExceptRepoID* r = SysExceptRepoID::record(i);
    const std::string id = std::string(r->id) + ":1.0";
    w.peer.expect(echoRequest(i + 1, "hi"));
    w.peer.send(sysExcReply(i + 1, cstr(id), 1000 + i, i % 3, i % 2 == 0));
  }
  w.peer.start();
  for (int i = 0; i < SysExceptRepoID::count; ++i) {
    const SysExceptRepoID* r = SysExceptRepoID::record(i);
    SCOPED_TRACE(r->id);
    // typeid(void) stands for no exception seen. If raise() did not throw, the comparison below
    // would fail instead of passing by chance.
    std::type_index expected = typeid(void);
    try {
      SysExceptRepoID::raise(i, 0, CORBA::COMPLETED_NO);
    } catch (const CORBA::SystemException& e) {
      // Since e is a reference to a polymorphic base, typeid gives the class that was really
      // thrown. Raising the exception locally supplies the expected class without listing the
      // names here.
      expected = typeid(e);
    }
    GIOP_C c(w.conn.clientRope.get());
    writeEcho(c, "hi");
    try {
      c.ReceiveReply();
      ADD_FAILURE() << "no exception";
    } catch (const CORBA::SystemException& e) {
      EXPECT_EQ(std::type_index(typeid(e)), expected);
      EXPECT_STREQ(e.NP_RepositoryId(), r->id);
      EXPECT_EQ(e.minor(), CORBA::ULong(1000 + i));
      EXPECT_EQ(e.completed(), static_cast<CORBA::CompletionStatus>(i % 3));
    }
    // A system exception ends the exchange inside ReceiveReply(), so the caller must not call
    // RequestCompleted() afterwards; in this state that would be a fatal error.
    EXPECT_EQ(c.state(), GIOP_C::NoRequest);
    EXPECT_FALSE(c.strandIsDying());
  }
  EXPECT_TRUE(w.peer.finish()) << w.peer.failure();
}

// Runs f and compares the file, line and message that the fatal exception carries. The line
// argument is therefore part of the expected result and must agree with what the engine reports.
// An exception of another type passes through and fails the test.
void expectFatal(const std::function<void()>& f, int line, const char* msg) {
  try {
    f();
    ADD_FAILURE() << "no fatal error";
  } catch (const korvoORB::fatalException& e) {
    EXPECT_STREQ(e.file(), "giopClient");
    EXPECT_EQ(e.line(), line);
    EXPECT_STREQ(e.errmsg(), msg);
  }
}

TEST_F(GiopClient, CallsOutOfOrderAreFatal) {
  Wire w;
  {
    GIOP_C c(w.conn.clientRope.get());
    expectFatal([&] { c.ReceiveReply(); }, 174, "GIOP_C::ReceiveReply() entered with the wrong state.");
    expectFatal([&] { c.RequestCompleted(); }, 274, "GIOP_C::RequestCompleted() entered with the wrong state.");
    EXPECT_EQ(c.state(), GIOP_C::NoRequest);
    writeEcho(c, "x");
    // InitialiseRequest() fails inside writeEcho(), before the argument is written. The first
    // request is untouched and the state below is still Marshalling.
    expectFatal([&] { writeEcho(c, "x"); }, 124, "GIOP_C::InitialiseRequest() entered with the wrong state.");
    expectFatal([&] { c.IssueLocateRequest(kKey.data(), 12); }, 326,
                "GIOP_C::IssueLocateRequest() entered with the wrong state.");
    expectFatal([&] { c.RequestCompleted(); }, 274, "GIOP_C::RequestCompleted() entered with the wrong state.");
    EXPECT_EQ(c.state(), GIOP_C::Marshalling);
  }
  // Abandoned after InitialiseRequest: the connection is retired.
  EXPECT_TRUE(w.clientRetired());
}

// Announcing 100 octets and writing 96 fails before anything is sent.
TEST_F(GiopClient, ShortRequestIsFatalAndNothingIsSent) {
  Wire w;
  // The script holds no message, only the close, in keeping with a request that is dropped while
  // still in the buffer.
  w.peer.expectClose().start();
  {
    GIOP_C c(w.conn.clientRope.get());
    c.InitialiseRequest(kKey.data(), 12, "echoString", 11, 100, 0);
    // The header takes 67 of the announced 100 octets and these 29 bring it to 96. They are plain
    // characters with no length field before them, so 4 octets stay open.
    c.put_char_array(std::string(96 - 67, 'z').c_str(), 96 - 67);
    EXPECT_EQ(c.WrMessageSpaceLeft(), 4u);
    expectFatal([&] { c.ReceiveReply(); }, 178, "GIOP_C::ReceiveReply() reported wrong request message size.");
  }
  EXPECT_TRUE(w.clientRetired());
  EXPECT_TRUE(w.peer.finish()) << w.peer.failure();
}

TEST_F(GiopClient, OversizedRequestIsRefusedBeforeAnythingIsWritten) {
  korvoORB::MaxMessageSize(100);
  Wire w;
  // The refused request takes no id: the next one is still 1.
  w.peer.expect(echoRequest(1, std::string(112 - 72 - 1, 'a'))).send(echoReply(1, "ok", true)).start();
  {
    GIOP_C c(w.conn.clientRope.get());
    EXPECT_EQ(c.MaxMessageSize(), 100u);
    try {
      // The limit of 100 applies to the size field, which leaves out the 12-octet header. A total
      // of 113 gives 101 and is refused; 112 gives 100 and passes further down. Nothing has been
      // sent, hence COMPLETED_NO.
      c.InitialiseRequest(kKey.data(), 12, "echoString", 11, 113, 0);
      ADD_FAILURE() << "accepted";
    } catch (const CORBA::MARSHAL& e) {
      EXPECT_EQ(e.minor(), 0u);
      EXPECT_EQ(e.completed(), CORBA::COMPLETED_NO);
    }
    EXPECT_EQ(c.state(), GIOP_C::NoRequest);
    EXPECT_THROW(c.InitialiseRequest(kKey.data(), 12, "echoString", 11, 66, 0), CORBA::MARSHAL);  // below the header
    // The key has only 12 octets while 100 are announced, so this relies on the size check coming
    // before the key is read.
    EXPECT_THROW(c.IssueLocateRequest(kKey.data(), 100), CORBA::MARSHAL);  // 8 + 100 above 100
    // The argument begins at 72, after the padded header of 68 and its length field. With 39
    // letters and a NUL it ends at 112.
    writeEcho(c, std::string(112 - 72 - 1, 'a'));  // exactly 112: size field 100
    ASSERT_EQ(c.ReceiveReply(), GIOP::NO_EXCEPTION);
    c.RequestCompleted(1);
  }
  EXPECT_TRUE(w.peer.finish()) << w.peer.failure();
  EXPECT_FALSE(w.clientRetired());
}

TEST_F(GiopClient, EngineOnlyConstructedLeavesTheConnectionUsable) {
  Wire w;
  w.peer.expect(echoRequest(1, "hi")).send(echoReply(1, "ok", true)).start();
  { GIOP_C idle(w.conn.clientRope.get()); }
  // Building and destroying an engine without a request takes no id and leaves the strand usable,
  // so the call below is still number 1.
  EXPECT_FALSE(w.clientRetired());
  EXPECT_EQ(exchange(w.conn, false).status, GIOP::NO_EXCEPTION);
  EXPECT_TRUE(w.peer.finish()) << w.peer.failure();
}

TEST_F(GiopClient, AbandonedReplyRetiresTheConnection) {
  Wire w;
  w.peer.expectMessage().send(echoReply(1, "unread", true)).start();
  {
    GIOP_C c(w.conn.clientRope.get());
    writeEcho(c, "hi");
    ASSERT_EQ(c.ReceiveReply(), GIOP::NO_EXCEPTION);
  }  // the caller left without RequestCompleted
  // The text "unread" is still in the stream. Another request on this connection would take it for
  // the start of its own reply, so the engine's destructor retires the connection.
  EXPECT_TRUE(w.clientRetired());
  EXPECT_TRUE(w.peer.finish()) << w.peer.failure();
}

TEST_F(GiopClient, StrictSkipOfTheRestIsNoGarbage) {
  korvoORB::strictIIOP = 1;
  Wire w;
  w.peer.expectMessage().send(echoReply(1, "unread", true)).expect(echoRequest(2, "hi")).send(echoReply(2, "x", 0));
  w.peer.start();
  // The last argument 1 asks for the rest to be skipped, so strict mode finds nothing left. The
  // same unread octets with 0 are what the strict rows of the refusal table report as garbage.
  EXPECT_FALSE(exchange(w.conn, false, 1).threw);
  EXPECT_FALSE(exchange(w.conn, false, 1).threw);
  EXPECT_TRUE(w.peer.finish()) << w.peer.failure();
  EXPECT_FALSE(w.clientRetired());
}

}  // namespace
