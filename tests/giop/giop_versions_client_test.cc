// The client engine speaking GIOP 1.1 and 1.2 to a scripted server over a
// real socket pair: the octets of requests and locate requests it writes in
// each version and target address form (spelled out by hand, as a
// little-endian host writes them), replies and locate replies of both byte
// orders, the 1.2 statuses it reports, and the replies it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "giop/principal.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/giop.h"
#include "korvoORB/giop_client.h"
#include "korvoORB/string.h"
#include "korvoORB/tunables.h"
#include "support/marshal_bytes.h"
#include "support/scripted_peer.h"
#include "support/socket_pair_strand.h"
#include "support/wide_values.h"
#include "transport/strand_iterator.h"

namespace {

using korvotest::Bytes;
using korvotest::scriptedPeer;
using korvotest::socketPairConnection;

constexpr auto hx = &korvotest::fromHex;

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

const Bytes kKey = hx("0102030405060708090a0b0c");
const Bytes kEcho = text(std::string("echoString") + '\0');

struct Wire {
  socketPairConnection conn;
  scriptedPeer peer{conn.server->fd()};
  bool clientRetired() {
    Strand_iterator it(conn.clientRope.get());
    Strand* s = it();
    return !s || s->_strandIsDying();
  }
};

// Writes echoString(arg) on c, sized by RequestHeaderSize.
void writeEcho(GIOP_C& c, const std::string& arg, bool oneway = false, const std::string& op = "echoString") {
  CORBA::ULong size = GIOP_C::RequestHeaderSize(12, static_cast<unsigned int>(op.size() + 1));
  size = korvo::giopAlign4(size) + 4 + static_cast<CORBA::ULong>(arg.size()) + 1;
  c.InitialiseRequest(kKey.data(), 12, op.c_str(), static_cast<unsigned int>(op.size() + 1), size, oneway ? 1 : 0);
  CORBA::ULong(arg.size() + 1) >>= c;
  c.put_char_array(arg.c_str(), static_cast<int>(arg.size() + 1));
}

class GiopVersionsClient : public ::testing::Test {
 protected:
  void SetUp() override {
    if (korvo::myByteOrder != 1) GTEST_SKIP() << "the literal octets are those of a little-endian host";
    korvo::setDefaultPrincipal();
    korvoORB::giopMaxMinor = 2;
  }
  void TearDown() override { korvoORB::giopMaxMinor = 0; }
};

// echoString("hi") in each version, and the reply read back.
TEST_F(GiopVersionsClient, RequestOctetsInEachVersion) {
  struct Case {
    const char* name;
    CORBA::Octet minor;
    bool oneway;
    Bytes request;
  };
  const std::vector<Case> cases = {
      {"1.1", 1, false,
       hx("47494f50 01010100 3f000000 00000000 01000000 01000000 0c000000") + kKey + hx("0b000000") + kEcho +
           hx("00 07000000") + text(std::string("nobody") + '\0') + hx("00 03000000 686900")},
      {"1.2", 2, false,
       hx("47494f50 01020100 3b000000 01000000 03000000 0000 0000 0c000000") + kKey + hx("0b000000") + kEcho +
           hx("00 00000000 00000000 03000000 686900")},
      {"1.2 oneway", 2, true,
       hx("47494f50 01020100 3b000000 01000000 00000000 0000 0000 0c000000") + kKey + hx("0b000000") + kEcho +
           hx("00 00000000 00000000 03000000 686900")},
      // Above -ORBgiopMaxVersion nothing changes: 1.2 stays the highest.
      {"1.3 asked", 3, false,
       hx("47494f50 01020100 3b000000 01000000 03000000 0000 0000 0c000000") + kKey + hx("0b000000") + kEcho +
           hx("00 00000000 00000000 03000000 686900")},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const CORBA::Octet minor = k.minor > 2 ? 2 : k.minor;
    Wire w;
    w.peer.expect(k.request);
    if (!k.oneway) {
      const Bytes reply = minor == 1 ? hx("47494f50 01010101 16000000 00000000 01000000 00000000 06000000") +
                                           text(std::string("hello") + '\0')
                                     : hx("47494f50 01020101 16000000 01000000 00000000 00000000 06000000") +
                                           text(std::string("hello") + '\0');
      w.peer.send(reply);
    }
    w.peer.start();
    {
      GIOP_C c(w.conn.clientRope.get());
      c.giopVersion(k.minor);
      EXPECT_EQ(c.giopMinor(), minor);
      writeEcho(c, "hi", k.oneway);
      EXPECT_EQ(c.WrMessageSpaceLeft(), 0u);
      ASSERT_EQ(c.ReceiveReply(), GIOP::NO_EXCEPTION);
      if (!k.oneway) {
        CORBA::String_member result;
        result <<= c;
        EXPECT_STREQ(result, "hello");
      }
      c.RequestCompleted();
    }
    EXPECT_TRUE(w.peer.finish()) << w.peer.failure();
    EXPECT_FALSE(w.clientRetired());
  }
}

// The boundary values of long long, unsigned long long, long double and
// fixed in request and reply bodies of each version. In 1.0 and 1.1 a body is
// aligned from the start of the message: this request's begins at 67, so a
// value aligned to 8 that comes first sits at 72 after 5 padding octets. In
// 1.2 the body begins 8-aligned after the header (at 64), so the same value
// has no padding, and one after a long has 4. Replies of both byte orders
// are read back; their bodies begin at 24 in every version.
TEST_F(GiopVersionsClient, WideValuesInTheBodiesOfEachVersion) {
  const Bytes head10 = hx("47494f50 01000100 00000000 00000000 01000000 01000000 0c000000") + kKey + hx("0b000000") +
                       kEcho + hx("00 07000000") + text(std::string("nobody") + '\0');
  const Bytes head12 = hx("47494f50 01020100 00000000 01000000 03000000 0000 0000 0c000000") + kKey + hx("0b000000") +
                       kEcho + hx("00 00000000 00000000");
  const struct {
    const char* name;
    CORBA::Octet minor;
    bool afterLong;   // the body begins with the long 0x11223344
    const char* pad8;  // the request's octets between its header and a value aligned to 8
    const char* pad1;  // and one aligned to 1 (fixed)
  } layouts[] = {
      {"1.0", 0, false, "0000000000", ""},
      {"1.0 after a long", 0, true, "00 44332211", "00 44332211"},
      {"1.1", 1, false, "0000000000", ""},
      {"1.1 after a long", 1, true, "00 44332211", "00 44332211"},
      {"1.2", 2, false, "", ""},
      {"1.2 after a long", 2, true, "44332211 00000000", "44332211"},
  };
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.name);
    for (const korvotest::wideValue& v : korvotest::wideBoundaryValues()) {
      SCOPED_TRACE(v.what());
      Bytes head = l.minor == 2 ? head12 : head10;
      head[5] = l.minor;
      const Bytes request = korvotest::giopSized(head + hx(v.alignment() == 8 ? l.pad8 : l.pad1) + v.wire(1), 1);
      for (const CORBA::Boolean order : {CORBA::Boolean(1), CORBA::Boolean(0)}) {
        SCOPED_TRACE(order ? "reply little-endian" : "reply big-endian");
        const Bytes id = korvotest::ulongIn(1, order), zero = hx("00000000");
        Bytes reply = hx("47494f50 01000001 00000000") +
                      (l.minor == 2 ? id + zero + zero : zero + id + zero);
        reply[5] = l.minor;
        reply[6] = order;
        if (l.afterLong) {
          reply = reply + korvotest::ulongIn(0x11223344, order);
          if (v.alignment() == 8) reply = reply + zero;
        }
        Wire w;
        w.peer.expect(request);
        w.peer.send(korvotest::giopSized(reply + v.wire(order), order));
        w.peer.start();
        {
          GIOP_C c(w.conn.clientRope.get());
          c.giopVersion(l.minor);
          CORBA::ULong size = GIOP_C::RequestHeaderSize(12, static_cast<unsigned int>(kEcho.size()));
          if (l.afterLong) size = korvo::giopAlign4(size) + 4;
          size = static_cast<CORBA::ULong>((size + v.alignment() - 1) / v.alignment() * v.alignment() +
                                           v.wire(1).size());
          c.InitialiseRequest(kKey.data(), 12, "echoString", static_cast<unsigned int>(kEcho.size()), size, 0);
          if (l.afterLong) CORBA::ULong(0x11223344) >>= c;
          korvotest::putWide(v, c);
          EXPECT_EQ(c.WrMessageSpaceLeft(), 0u);
          ASSERT_EQ(c.ReceiveReply(), GIOP::NO_EXCEPTION);
          if (l.afterLong) {
            CORBA::ULong first = 0;
            first <<= c;
            EXPECT_EQ(first, 0x11223344u);
          }
          EXPECT_TRUE(korvotest::getWideIsSame(v, c));
          c.RequestCompleted();
        }
        EXPECT_TRUE(w.peer.finish()) << w.peer.failure();
      }
    }
  }
}

// A request whose body passes -ORBgiopFragmentSize goes out in fragments in
// 1.1 and 1.2 (1.2 keeping every piece but the last a multiple of 8 long);
// one of exactly that size goes out whole.
TEST_F(GiopVersionsClient, RequestsPastTheFragmentSizeGoInFragments) {
  struct Case {
    const char* name;
    CORBA::Octet minor;
    CORBA::ULong fragmentSize;
    Bytes request;
  };
  const std::vector<Case> cases = {
      {"1.1 in 32-octet fragments", 1, 32,
       hx("47494f50 01010300 20000000 00000000 01000000 01000000 0c000000") + kKey + hx("0b000000") +
           hx("47494f50 01010107 1f000000") + kEcho + hx("00 07000000") + text(std::string("nobody") + '\0') +
           hx("00 03000000 686900")},
      {"1.2 in 32-octet fragments", 2, 32,
       hx("47494f50 01020300 1c000000 01000000 03000000 0000 0000 0c000000") + kKey +
           hx("47494f50 01020307 1c000000 01000000 0b000000") + kEcho + hx("00 00000000 00000000") +
           hx("47494f50 01020107 0b000000 01000000 03000000 686900")},
      {"1.2 at exactly the fragment size", 2, 59,
       hx("47494f50 01020100 3b000000 01000000 03000000 0000 0000 0c000000") + kKey + hx("0b000000") + kEcho +
           hx("00 00000000 00000000 03000000 686900")},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    korvoORB::giopFragmentSize = k.fragmentSize;
    Wire w;
    w.peer.expect(k.request);
    w.peer.send(k.minor == 1 ? hx("47494f50 01010101 16000000 00000000 01000000 00000000 06000000") +
                                   text(std::string("hello") + '\0')
                             : hx("47494f50 01020101 16000000 01000000 00000000 00000000 06000000") +
                                   text(std::string("hello") + '\0'));
    w.peer.start();
    {
      GIOP_C c(w.conn.clientRope.get());
      c.giopVersion(k.minor);
      writeEcho(c, "hi");
      ASSERT_EQ(c.ReceiveReply(), GIOP::NO_EXCEPTION);
      CORBA::String_member result;
      result <<= c;
      EXPECT_STREQ(result, "hello");
      c.RequestCompleted();
    }
    korvoORB::giopFragmentSize = 0;
    EXPECT_TRUE(w.peer.finish()) << w.peer.failure();
    EXPECT_FALSE(w.clientRetired());
  }
}

// -ORBgiopMaxVersion caps what the engine is asked to speak.
TEST_F(GiopVersionsClient, TheProcessMaximumCapsTheVersion) {
  Wire w;
  korvoORB::giopMaxMinor = 1;
  GIOP_C c(w.conn.clientRope.get());
  c.giopVersion(2);
  EXPECT_EQ(c.giopMinor(), 1);
  korvoORB::giopMaxMinor = 0;
  c.giopVersion(2);
  EXPECT_EQ(c.giopMinor(), 0);
  EXPECT_EQ(GIOP_C::RequestHeaderSize(12, 11), 67u);
}

// Request sizes of 1.2: to the body's boundary of 8; a request without a
// body ends with its service contexts; long headers are written field by
// field with the same octets.
TEST_F(GiopVersionsClient, HeaderSizesAndRequestsWithoutBody) {
  Wire w;
  const Bytes noBody = hx("47494f50 01020100 28000000 01000000 03000000 0000 0000 0c000000") + kKey +
                       hx("03000000 6f7000 00 00000000");
  const std::string longOp(600, 'x');
  const Bytes longHeader = hx("47494f50 01020100 8b020000 02000000 03000000 0000 0000 0c000000") + kKey +
                           hx("59020000") + text(longOp + '\0') + hx("000000 00000000 00000000 03000000 686900");
  w.peer.expect(noBody).send(hx("47494f50 01020101 0c000000 01000000 00000000 00000000"));
  w.peer.expect(longHeader).send(hx("47494f50 01020101 0c000000 02000000 00000000 00000000"));
  w.peer.start();
  {
    GIOP_C c(w.conn.clientRope.get());
    c.giopVersion(2);
    // 24 + 4 + 12 = 40, + 4 + 3 = 47, 48 + 4 = 52, to 56.
    EXPECT_EQ(GIOP_C::RequestHeaderSize(12, 3), 56u);
    c.InitialiseRequest(kKey.data(), 12, "op", 3, GIOP_C::RequestHeaderSize(12, 3), 0);
    EXPECT_EQ(c.WrMessageSpaceLeft(), 0u);
    ASSERT_EQ(c.ReceiveReply(), GIOP::NO_EXCEPTION);
    c.RequestCompleted();
  }
  {
    GIOP_C c(w.conn.clientRope.get());
    c.giopVersion(2);
    writeEcho(c, "hi", false, longOp);
    ASSERT_EQ(c.ReceiveReply(), GIOP::NO_EXCEPTION);
    c.RequestCompleted();
  }
  EXPECT_TRUE(w.peer.finish()) << w.peer.failure();
}

// ProfileAddr and ReferenceAddr members as given, in requests and locate
// requests.
TEST_F(GiopVersionsClient, TargetAddressForms) {
  const Bytes profile = hx("00000000 04000000 61626364");
  const Bytes reference = hx("00000000 01000000 00 000000 01000000") + profile;
  Wire w;
  w.peer.expect(hx("47494f50 01020100 33000000 01000000 03000000 0100 0000") + profile + hx("0b000000") + kEcho +
                hx("00 00000000 03000000 686900"))
      .send(hx("47494f50 01020101 11000000 01000000 00000000 00000000 01000000 00"));
  w.peer.expect(hx("47494f50 01020103 24000000 02000000 0200 0000") + reference)
      .send(hx("47494f50 01020104 08000000 02000000 01000000"));
  w.peer.start();
  {
    GIOP_C c(w.conn.clientRope.get());
    c.giopVersion(2);
    c.targetAddress(GIOP::ProfileAddr, profile.data(), static_cast<CORBA::ULong>(profile.size()));
    writeEcho(c, "hi");
    ASSERT_EQ(c.ReceiveReply(), GIOP::NO_EXCEPTION);
    c.RequestCompleted(1);
  }
  {
    GIOP_C c(w.conn.clientRope.get());
    c.giopVersion(2);
    c.targetAddress(GIOP::ReferenceAddr, reference.data(), static_cast<CORBA::ULong>(reference.size()));
    EXPECT_EQ(c.IssueLocateRequest(kKey.data(), 12), GIOP::OBJECT_HERE);
    c.RequestCompleted();
  }
  EXPECT_TRUE(w.peer.finish()) << w.peer.failure();
}

struct ReplyCase {
  const char* name;
  CORBA::Octet minor;
  bool locate;
  Bytes reply;  // answers request id 1
  long status;  // as returned, or -1 when refused or thrown
  GIOP_C::ForwardKind kind;
  const char* thrown;  // the exception's id, or ""
  CORBA::CompletionStatus completed;
  std::string body;  // a string read after the header, or ""
};

// The replies and locate replies of 1.1 and 1.2 as the engine reports them.
TEST_F(GiopVersionsClient, RepliesInEachVersionAndByteOrder) {
  const char* comm = "IDL:omg.org/CORBA/COMM_FAILURE";
  const Bytes ior = hx("02000000 4100 0000 00000000");  // type id "A", no profiles
  const Bytes iorBE = hx("00000002 4100 0000 00000000");
  const std::vector<ReplyCase> cases = {
      {"1.1 reply, big-endian", 1, false, hx("47494f50 01010001 00000016 00000000 00000001 00000000 00000006") +
                                              text(std::string("hello") + '\0'),
       GIOP::NO_EXCEPTION, GIOP_C::PlainForward, "", CORBA::COMPLETED_NO, "hello"},
      {"1.2 reply, big-endian", 2, false, hx("47494f50 01020001 00000016 00000001 00000000 00000000 00000006") +
                                              text(std::string("hello") + '\0'),
       GIOP::NO_EXCEPTION, GIOP_C::PlainForward, "", CORBA::COMPLETED_NO, "hello"},
      {"1.2 reply with a service context, body at 40", 2, false,
       hx("47494f50 01020101 26000000 01000000 00000000 01000000 07000000 05000000 6162636465 000000 06000000") +
           text(std::string("hello") + '\0'),
       GIOP::NO_EXCEPTION, GIOP_C::PlainForward, "", CORBA::COMPLETED_NO, "hello"},
      {"1.2 LOCATION_FORWARD_PERM", 2, false, hx("47494f50 01020101 18000000 01000000 04000000 00000000") + ior,
       GIOP::LOCATION_FORWARD, GIOP_C::PermanentForward, "", CORBA::COMPLETED_NO, ""},
      {"1.2 NEEDS_ADDRESSING_MODE, big-endian", 2, false,
       hx("47494f50 01020001 0000000e 00000001 00000005 00000000 0001"), GIOP::LOCATION_FORWARD,
       GIOP_C::AddressingMode, "", CORBA::COMPLETED_NO, ""},
      {"1.2 SYSTEM_EXCEPTION", 2, false,
       hx("47494f50 01020101 38000000 01000000 02000000 00000000 20000000") +
           text(std::string("IDL:omg.org/CORBA/TRANSIENT:1.0") + '\0') + hx("00000000 01000000"),
       -1, GIOP_C::PlainForward, "IDL:omg.org/CORBA/TRANSIENT", CORBA::COMPLETED_NO, ""},
      {"1.1 LOCATION_FORWARD_PERM", 1, false, hx("47494f50 01010101 18000000 00000000 01000000 04000000") + ior, -1,
       GIOP_C::PlainForward, comm, CORBA::COMPLETED_MAYBE, ""},
      {"1.2 reply status 6", 2, false, hx("47494f50 01020101 0c000000 01000000 06000000 00000000"), -1,
       GIOP_C::PlainForward, comm, CORBA::COMPLETED_MAYBE, ""},
      {"1.0 reply to a 1.2 request", 2, false, hx("47494f50 01000101 0c000000 00000000 01000000 00000000"), -1,
       GIOP_C::PlainForward, comm, CORBA::COMPLETED_MAYBE, ""},
      {"1.2 reply to a 1.1 request", 1, false, hx("47494f50 01020101 0c000000 01000000 00000000 00000000"), -1,
       GIOP_C::PlainForward, comm, CORBA::COMPLETED_MAYBE, ""},
      {"1.1 reply in three fragments", 1, false,
       hx("47494f50 01010301 08000000 00000000 01000000 47494f50 01010307 04000000 00000000"
          " 47494f50 01010107 0a000000 06000000") +
           text(std::string("hello") + '\0'),
       GIOP::NO_EXCEPTION, GIOP_C::PlainForward, "", CORBA::COMPLETED_NO, "hello"},
      {"1.2 reply in two fragments", 2, false,
       hx("47494f50 01020301 0c000000 01000000 00000000 00000000 47494f50 01020107 0e000000 01000000 06000000") +
           text(std::string("hello") + '\0'),
       GIOP::NO_EXCEPTION, GIOP_C::PlainForward, "", CORBA::COMPLETED_NO, "hello"},
      {"1.2 reply in fragments, big-endian", 2, false,
       hx("47494f50 01020201 0000000c 00000001 00000000 00000000 47494f50 01020007 0000000e 00000001 00000006") +
           text(std::string("hello") + '\0'),
       GIOP::NO_EXCEPTION, GIOP_C::PlainForward, "", CORBA::COMPLETED_NO, "hello"},
      {"1.2 locate reply in fragments", 2, true,
       hx("47494f50 01020304 04000000 01000000 47494f50 01020107 08000000 01000000 01000000"), GIOP::OBJECT_HERE,
       GIOP_C::PlainForward, "", CORBA::COMPLETED_NO, ""},
      {"1.2 reply fragment naming another request", 2, false,
       hx("47494f50 01020301 0c000000 01000000 00000000 00000000 47494f50 01020107 0e000000 02000000 06000000") +
           text(std::string("hello") + '\0'),
       -1, GIOP_C::PlainForward, comm, CORBA::COMPLETED_MAYBE, ""},
      {"1.2 reply in fragments continued by a Reply", 2, false,
       hx("47494f50 01020301 0c000000 01000000 00000000 00000000 47494f50 01020101 0c000000 01000000 00000000"
          " 00000000"),
       -1, GIOP_C::PlainForward, comm, CORBA::COMPLETED_MAYBE, ""},
      {"1.2 reply fragment not a multiple of 8 before the last", 2, false,
       hx("47494f50 01020301 0d000000 01000000 00000000 00000000 00"), -1, GIOP_C::PlainForward, comm,
       CORBA::COMPLETED_MAYBE, ""},
      {"1.2 body padding beyond the message", 2, false,
       hx("47494f50 01020101 1a000000 01000000 00000000 01000000 07000000 04000000 61626364 0000"), -1, GIOP_C::PlainForward, comm,
       CORBA::COMPLETED_MAYBE, ""},
      {"1.2 CloseConnection", 2, false, hx("47494f50 01020105 00000000"), -1, GIOP_C::PlainForward,
       "IDL:omg.org/CORBA/TRANSIENT", CORBA::COMPLETED_NO, ""},
      {"1.1 locate OBJECT_HERE", 1, true, hx("47494f50 01010104 08000000 01000000 01000000"), GIOP::OBJECT_HERE,
       GIOP_C::PlainForward, "", CORBA::COMPLETED_NO, ""},
      {"1.2 locate OBJECT_FORWARD, big-endian", 2, true,
       hx("47494f50 01020004 00000018 00000001 00000002 00000000") + iorBE, GIOP::OBJECT_FORWARD, GIOP_C::PlainForward,
       "", CORBA::COMPLETED_NO, ""},
      {"1.2 locate OBJECT_FORWARD_PERM", 2, true, hx("47494f50 01020104 18000000 01000000 03000000 00000000") + ior,
       GIOP::OBJECT_FORWARD, GIOP_C::PermanentForward, "", CORBA::COMPLETED_NO, ""},
      {"1.2 locate LOC_NEEDS_ADDRESSING_MODE", 2, true,
       hx("47494f50 01020104 0e000000 01000000 05000000 00000000 0200"), GIOP::OBJECT_FORWARD, GIOP_C::AddressingMode,
       "", CORBA::COMPLETED_NO, ""},
      {"1.2 locate LOC_SYSTEM_EXCEPTION", 2, true,
       hx("47494f50 01020104 38000000 01000000 04000000 00000000 20000000") +
           text(std::string("IDL:omg.org/CORBA/NO_MEMORY:1.0") + '\0') + hx("05000000 02000000"),
       -1, GIOP_C::PlainForward, "IDL:omg.org/CORBA/NO_MEMORY", CORBA::COMPLETED_MAYBE, ""},
      {"1.1 locate OBJECT_FORWARD_PERM", 1, true, hx("47494f50 01010104 08000000 01000000 03000000"), -1,
       GIOP_C::PlainForward, comm, CORBA::COMPLETED_MAYBE, ""},
      {"1.2 locate status 6", 2, true, hx("47494f50 01020104 08000000 01000000 06000000"), -1, GIOP_C::PlainForward,
       comm, CORBA::COMPLETED_MAYBE, ""},
  };
  for (const ReplyCase& k : cases) {
    SCOPED_TRACE(k.name);
    Wire w;
    w.peer.expectMessage().send(k.reply).start();
    long status = -1;
    std::string thrown;
    CORBA::CompletionStatus completed = CORBA::COMPLETED_NO;
    GIOP_C::ForwardKind kind = GIOP_C::PlainForward;
    std::string body;
    {
      GIOP_C c(w.conn.clientRope.get());
      c.giopVersion(k.minor);
      try {
        if (k.locate) {
          status = c.IssueLocateRequest(kKey.data(), 12);
        } else {
          writeEcho(c, "hi");
          status = c.ReceiveReply();
        }
        kind = c.forwardKind();
        if (!k.body.empty()) {
          CORBA::String_member s;
          s <<= c;
          body = s.in();
        }
        if (kind == GIOP_C::AddressingMode) {
          GIOP::AddressingDisposition form;
          form <<= c;
          EXPECT_GE(form, 1);
        }
        c.RequestCompleted(1);
      } catch (const CORBA::SystemException& e) {
        thrown = e.NP_RepositoryId();
        completed = e.completed();
      }
    }
    EXPECT_TRUE(w.peer.finish()) << w.peer.failure();
    EXPECT_EQ(status, k.status);
    EXPECT_EQ(kind, k.kind);
    EXPECT_EQ(thrown, k.thrown);
    if (!thrown.empty()) {
      EXPECT_EQ(completed, k.completed);
    }
    EXPECT_EQ(body, k.body);
    // A refused reply retires the connection; a reply read in full keeps it.
    if (thrown == comm) {
      EXPECT_TRUE(w.clientRetired());
    } else if (thrown.empty()) {
      EXPECT_FALSE(w.clientRetired());
    }
  }
}

}  // namespace
