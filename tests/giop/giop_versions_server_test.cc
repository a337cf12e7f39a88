// The server engine speaking GIOP 1.1 and 1.2 to a raw client over
// 127.0.0.1: every message type in both byte orders, the three forms of the
// 1.2 target address, permanent forwards, and the refusals, each followed by
// a two-way call where the connection survives. Request and expected reply
// octets are spelled out by hand (the server writes in the host's order,
// little-endian here).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "giop/principal.h"
#include "korvoORB/corba_object.h"
#include "korvoORB/giop.h"
#include "korvoORB/loader.h"
#include "support/giop_server_fixture.h"
#include "support/marshal_bytes.h"
#include "support/wide_values.h"

namespace {

using korvotest::Bytes;
using korvotest::rawClient;

constexpr auto hx = &korvotest::fromHex;
using korvotest::cat;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The operation "echoString" with its NUL.
const Bytes kEcho = text(std::string("echoString") + '\0');

std::atomic<int> hookCalls{0};
CORBA::Object* hookAnswer = nullptr;
CORBA::Object* testLoader(const korvoObjectKey&) {
  ++hookCalls;
  return hookAnswer ? CORBA::Object::_duplicate(hookAnswer) : CORBA::Object::_nil();
}

CORBA::ULong le32(const Bytes& m, std::size_t at) {
  return CORBA::ULong(m[at]) | CORBA::ULong(m[at + 1]) << 8 | CORBA::ULong(m[at + 2]) << 16 |
         CORBA::ULong(m[at + 3]) << 24;
}

class GiopVersionsServer : public ::testing::Test {
 protected:
  void SetUp() override {
    korvo::setDefaultPrincipal();
    hookCalls = 0;
    hookAnswer = nullptr;
    key = server.key();
    const CORBA::UShort port = server.port();
    portLE = {std::uint8_t(port), std::uint8_t(port >> 8)};
    portBE = {std::uint8_t(port >> 8), std::uint8_t(port)};
    // IIOP 1.0 profile bodies naming the servant: byte order, version 1.0,
    // padding, host "127.0.0.1", port, key.
    profileLE = cat({hx("01 0100 00 0a000000"), text(std::string("127.0.0.1") + '\0'), portLE, hx("0c000000"), key});
    profileBE = cat({hx("00 0100 00 0000000a"), text(std::string("127.0.0.1") + '\0'), portBE, hx("0000000c"), key});
  }
  void TearDown() override {
    korvoORB::loader::set(nullptr);
    korvoORB::loader::setPermanent(0);
  }

  void exchange(rawClient& c, const Bytes& msg, const Bytes& reply) {
    ASSERT_TRUE(c.send(msg));
    auto got = c.message();
    ASSERT_TRUE(got.has_value()) << "no answer";
    EXPECT_EQ(*got, reply);
  }
  // A GIOP 1.2 echoString("hi") with request id 9, and its reply.
  Bytes echo12(CORBA::ULong id) const {
    return cat({hx("47494f50 01020100 3b000000"), Bytes{std::uint8_t(id), 0, 0, 0},
                hx("03000000 0000 0000 0c000000"), key, hx("0b000000"), kEcho, hx("00 00000000 00000000 03000000 686900")});
  }
  static Bytes echoReply12(CORBA::ULong id) {
    return cat({hx("47494f50 01020101 13000000"), Bytes{std::uint8_t(id), 0, 0, 0}, hx("00000000 00000000 03000000 686900")});
  }
  // The connection still serves a GIOP 1.2 two-way call.
  void stillServed(rawClient& c, CORBA::ULong id = 90) { exchange(c, echo12(id), echoReply12(id)); }

  korvotest::tcpTestServer server;
  Bytes key, portLE, portBE, profileLE, profileBE;
};

// A GIOP 1.2 reply carrying OBJECT_NOT_EXIST (0, COMPLETED_NO).
Bytes objectNotExist12(std::uint8_t id) {
  return cat({hx("47494f50 01020101 40000000"), Bytes{id, 0, 0, 0}, hx("02000000 00000000 27000000"),
              text(std::string("IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0") + '\0'), hx("00 00000000 01000000")});
}

TEST_F(GiopVersionsServer, RequestsOfEveryFormAreAnsweredInTheirOwnVersion) {
  const Bytes reply11 = hx("47494f50 01010101 13000000 00000000 05000000 00000000 03000000 686900");
  const Bytes reply12 = echoReply12(5);
  struct Case {
    const char* name;
    Bytes request;
    Bytes reply;
  };
  const std::vector<Case> cases = {
      {"1.1, little-endian",
       cat({hx("47494f50 01010100 37000000 00000000 05000000 01000000 0c000000"), key, hx("0b000000"), kEcho,
            hx("00 00000000 03000000 686900")}),
       reply11},
      {"1.1, big-endian",
       cat({hx("47494f50 01010000 00000037 00000000 00000005 01000000 0000000c"), key, hx("0000000b"), kEcho,
            hx("00 00000000 00000003 686900")}),
       reply11},
      {"1.2 key address, little-endian", echo12(5), reply12},
      {"1.2 key address, big-endian",
       cat({hx("47494f50 01020000 0000003b 00000005 03000000 0000 0000 0000000c"), key, hx("0000000b"), kEcho,
            hx("00 00000000 00000000 00000003 686900")}),
       reply12},
      {"1.2 profile address, little-endian",
       cat({hx("47494f50 01020100 53000000 05000000 03000000 0100 0000 00000000 24000000"), profileLE, hx("0b000000"),
            kEcho, hx("00 00000000 03000000 686900")}),
       reply12},
      {"1.2 reference address, big-endian, second profile",
       cat({hx("47494f50 01020000 0000007b 00000005 03000000 0002 0000 00000001 0000000d"),
            text(std::string("IDL:Test:1.0") + '\0'), hx("000000 00000002 00000063 00000004 61626364 00000000 00000024"),
            profileBE, hx("0000000b"), kEcho, hx("00 00000000 00000003 686900")}),
       reply12},
      // 1.2 service contexts follow the operation and are skipped; the
      // body still starts at a multiple of 8.
      {"1.2 with a service context",
       cat({hx("47494f50 01020100 43000000 05000000 03000000 0000 0000 0c000000"), key, hx("0b000000"), kEcho,
            hx("00 01000000 11000000 03000000 616263 00 03000000 686900")}),
       reply12},
  };
  rawClient c(server.port());
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    exchange(c, k.request, k.reply);
  }
  EXPECT_EQ(server.servant().calls.load(), static_cast<int>(cases.size()));
}

// The boundary values of long long, unsigned long long, long double and
// fixed read from request bodies of each version and byte order and sent
// back. These 1.0 and 1.1 request bodies begin at 60, aligned from the start
// of the message, so a value aligned to 8 that comes first has 4 padding
// octets and one after a long none; a 1.2 body begins 8-aligned after the
// header (at 64), so it is the other way round. Reply bodies begin at 24.
TEST_F(GiopVersionsServer, WideValuesInTheBodiesOfEachVersion) {
  if (korvo::myByteOrder != 1) GTEST_SKIP() << "the replies are spelled as a little-endian host writes them";
  const struct {
    const char* name;
    CORBA::Octet minor;
    CORBA::Boolean order;  // of the request
    bool afterLong;
    const char* pad8;  // the request's octets between the long (if any) and a value aligned to 8
    const char* pad1;  // and one aligned to 1 (fixed)
  } layouts[] = {
      {"1.0, little-endian", 0, 1, false, "00000000", ""},
      {"1.0, big-endian, after a long", 0, 0, true, "", ""},
      {"1.1, big-endian", 1, 0, false, "00000000", ""},
      {"1.1, little-endian, after a long", 1, 1, true, "", ""},
      {"1.2, little-endian", 2, 1, false, "", ""},
      {"1.2, big-endian", 2, 0, false, "", ""},
      {"1.2, little-endian, after a long", 2, 1, true, "00000000", ""},
      {"1.2, big-endian, after a long", 2, 0, true, "00000000", ""},
  };
  const std::vector<korvotest::wideValue> values = korvotest::wideBoundaryValues();
  rawClient c(server.port());
  CORBA::ULong id = 0;
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.name);
    for (std::size_t row = 0; row < values.size(); ++row) {
      const korvotest::wideValue& v = values[row];
      SCOPED_TRACE(v.what());
      const std::string op = std::string(l.afterLong ? "wideLong" : "wideOnly") + (row < 10 ? "0" : "") +
                             std::to_string(row);
      const Bytes opName = text(op + '\0');
      const Bytes idIn = korvotest::ulongIn(++id, l.order), idLE = korvotest::ulongIn(id, 1);
      const Bytes keyLength = korvotest::ulongIn(12, l.order), opLength = korvotest::ulongIn(11, l.order);
      Bytes request = l.minor == 2 ? cat({hx("47494f50 01020000 00000000"), idIn, hx("03000000 0000 0000"), keyLength,
                                          key, opLength, opName, hx("00 00000000 00000000")})
                                   : cat({hx("47494f50 01000000 00000000 00000000"), idIn, hx("01000000"), keyLength,
                                          key, opLength, opName, hx("00 00000000")});
      request[5] = l.minor;
      request[6] = l.order;
      const Bytes pad = hx(v.alignment() == 8 ? l.pad8 : l.pad1);
      const Bytes first = l.afterLong ? korvotest::ulongIn(0x11223344, l.order) : Bytes();
      request = cat({request, first, pad, v.wire(l.order)});
      Bytes reply = l.minor == 2 ? cat({hx("47494f50 01020101 00000000"), idLE, hx("00000000 00000000")})
                                 : cat({hx("47494f50 01000101 00000000 00000000"), idLE, hx("00000000")});
      reply[5] = l.minor;
      if (l.afterLong) reply = cat({reply, hx("44332211"), v.alignment() == 8 ? hx("00000000") : Bytes()});
      exchange(c, korvotest::giopSized(request, l.order), korvotest::giopSized(cat({reply, v.wire(1)}), 1));
    }
  }
  stillServed(c);
}

TEST_F(GiopVersionsServer, AddressesNamingNothingHereAreObjectNotExistWithoutTheLoader) {
  korvoORB::loader::set(testLoader);
  hookAnswer = &server.servant();
  const Bytes unknownKey(12, 0xEE);
  const Bytes otherTransport = hx("47494f50 01020100 33000000 06000000 03000000 0100 0000 63000000 04000000 61626364"
                                  " 0b000000");
  struct Case {
    const char* name;
    Bytes request;
  };
  const std::vector<Case> cases = {
      {"profile of another transport", cat({otherTransport, kEcho, hx("00 00000000 03000000 686900")})},
      {"profile index beyond the reference",
       cat({hx("47494f50 01020100 63000000 06000000 03000000 0200 0000 05000000 01000000 00 000000 01000000"
               " 00000000 24000000"),
            profileLE, hx("0b000000"), kEcho, hx("00 00000000 03000000 686900")})},
      {"malformed IIOP profile",
       cat({hx("47494f50 01020100 33000000 06000000 03000000 0100 0000 00000000 04000000 01020000 0b000000"), kEcho,
            hx("00 00000000 03000000 686900")})},
  };
  rawClient c(server.port());
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    exchange(c, k.request, objectNotExist12(6));
  }
  EXPECT_EQ(hookCalls.load(), 0);
  // A profile that decodes to an unknown key is that key: the loader is asked.
  Bytes unknownProfile = profileLE;
  std::fill(unknownProfile.end() - 12, unknownProfile.end(), 0xEE);
  ASSERT_TRUE(c.send(cat({hx("47494f50 01020100 53000000 07000000 03000000 0100 0000 00000000 24000000"),
                          unknownProfile, hx("0b000000"), kEcho, hx("00 00000000 03000000 686900")})));
  auto got = c.message();
  ASSERT_TRUE(got);
  EXPECT_EQ(le32(*got, 16), CORBA::ULong(GIOP::LOCATION_FORWARD));
  EXPECT_EQ(hookCalls.load(), 1);
  stillServed(c);
}

// A request without a body may end right after its service contexts or
// carry the padding to the body's boundary.
TEST_F(GiopVersionsServer, RequestsWithoutABodyWithAndWithoutPadding) {
  rawClient c(server.port());
  // "_non_existent" on the servant: the contexts end at 64, a boundary.
  exchange(c,
           cat({hx("47494f50 01020100 34000000 01000000 03000000 0000 0000 0c000000"), key, hx("0e000000"),
                text(std::string("_non_existent") + '\0'), hx("0000 00000000")}),
           hx("47494f50 01020101 0d000000 01000000 00000000 00000000 00"));
  // A 5-octet key that names nothing: the contexts end at 60.
  const Bytes head = cat({hx("47494f50 01020100 30000000 02000000 03000000 0000 0000 05000000 6162636465 000000"
                             " 0e000000"),
                          text(std::string("_non_existent") + '\0'), hx("0000 00000000")});
  exchange(c, head, objectNotExist12(2));
  Bytes padded = cat({head, hx("00000000")});
  padded[8] = 0x34;
  exchange(c, padded, objectNotExist12(2));
  stillServed(c);
}

TEST_F(GiopVersionsServer, OnewayAndCancelRequestWriteNothing) {
  rawClient c(server.port());
  // "note" with response flags 0 (no response).
  ASSERT_TRUE(c.send(cat({hx("47494f50 01020100 39000000 03000000 00000000 0000 0000 0c000000"), key,
                          hx("05000000"), text(std::string("note") + '\0'), hx("000000 00000000 09000000"),
                          text(std::string("remember") + '\0')})));
  ASSERT_TRUE(c.send(hx("47494f50 01010102 04000000 03000000")));
  ASSERT_TRUE(c.send(hx("47494f50 01020002 00000004 00000003")));
  stillServed(c);
  EXPECT_EQ(server.servant().lastNote(), "remember");
}

TEST_F(GiopVersionsServer, LocateRequestsInEachVersionAndForm) {
  rawClient c(server.port());
  struct Case {
    const char* name;
    Bytes request;
    Bytes reply;
  };
  const std::vector<Case> cases = {
      {"1.1, little-endian", cat({hx("47494f50 01010103 14000000 07000000 0c000000"), key}),
       hx("47494f50 01010104 08000000 07000000 01000000")},
      {"1.1, big-endian", cat({hx("47494f50 01010003 00000014 00000007 0000000c"), key}),
       hx("47494f50 01010104 08000000 07000000 01000000")},
      {"1.2 key address, big-endian", cat({hx("47494f50 01020003 00000018 00000007 0000 0000 0000000c"), key}),
       hx("47494f50 01020104 08000000 07000000 01000000")},
      {"1.2 profile address, little-endian",
       cat({hx("47494f50 01020103 34000000 07000000 0100 0000 00000000 24000000"), profileLE}),
       hx("47494f50 01020104 08000000 07000000 01000000")},
      {"1.2 unknown key", cat({hx("47494f50 01020103 18000000 08000000 0000 0000 0c000000"), Bytes(12, 0xEE)}),
       hx("47494f50 01020104 08000000 08000000 00000000")},
      {"1.2 profile of another transport",
       hx("47494f50 01020103 10000000 08000000 0100 0000 63000000 00000000"),
       hx("47494f50 01020104 08000000 08000000 00000000")},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    exchange(c, k.request, k.reply);
  }
  stillServed(c);
}

// With permanent forwards the loader's answer is LOCATION_FORWARD_PERM and
// OBJECT_FORWARD_PERM in GIOP 1.2; 1.1 knows only the plain forward.
TEST_F(GiopVersionsServer, PermanentForwardsInGiop12Only) {
  korvoORB::loader::set(testLoader);
  korvoORB::loader::setPermanent(1);
  hookAnswer = &server.servant();
  const Bytes unknown(12, 0xEE);
  rawClient c(server.port());
  const auto status = [&](const Bytes& msg, std::size_t at, std::uint8_t version) {
    EXPECT_TRUE(c.send(msg));
    auto got = c.message();
    if (!got) return ~0u;
    EXPECT_EQ((*got)[5], version);
    // The reference follows: "IDL:Test:1.0".
    const std::string all(got->begin(), got->end());
    EXPECT_NE(all.find("IDL:Test:1.0"), std::string::npos);
    return le32(*got, at);
  };
  EXPECT_EQ(status(cat({hx("47494f50 01020100 3b000000 05000000 03000000 0000 0000 0c000000"), unknown,
                        hx("0b000000"), kEcho, hx("00 00000000 00000000 03000000 686900")}),
                   16, 2),
            CORBA::ULong(GIOP::LOCATION_FORWARD_PERM));
  EXPECT_EQ(status(cat({hx("47494f50 01010100 37000000 00000000 05000000 01000000 0c000000"), unknown,
                        hx("0b000000"), kEcho, hx("00 00000000 03000000 686900")}),
                   20, 1),
            CORBA::ULong(GIOP::LOCATION_FORWARD));
  EXPECT_EQ(status(cat({hx("47494f50 01020103 18000000 08000000 0000 0000 0c000000"), unknown}), 16, 2),
            CORBA::ULong(GIOP::OBJECT_FORWARD_PERM));
  EXPECT_EQ(status(cat({hx("47494f50 01010103 14000000 08000000 0c000000"), unknown}), 16, 1),
            CORBA::ULong(GIOP::OBJECT_FORWARD));
  // The 1.2 LocateReply body starts at 24, after four octets of padding.
  ASSERT_TRUE(c.send(cat({hx("47494f50 01020103 18000000 08000000 0000 0000 0c000000"), unknown})));
  auto forward = c.message();
  ASSERT_TRUE(forward && forward->size() > 28);
  EXPECT_EQ(Bytes(forward->begin() + 16, forward->begin() + 28), hx("03000000 00000000 0d000000"));
  korvoORB::loader::setPermanent(0);
  EXPECT_EQ(status(cat({hx("47494f50 01020103 18000000 08000000 0000 0000 0c000000"), unknown}), 16, 2),
            CORBA::ULong(GIOP::OBJECT_FORWARD));
  EXPECT_EQ(hookCalls.load(), 6);
  stillServed(c);
}

// Malformed 1.2 headers cost a MessageError of 1.2; the connection serves on.
TEST_F(GiopVersionsServer, MalformedHeadersAreRefusedAndTheConnectionServesOn) {
  const Bytes error12 = hx("47494f50 01020106 00000000");
  const Bytes error11 = hx("47494f50 01010106 00000000");
  struct Case {
    const char* name;
    Bytes message;
    Bytes answer;
  };
  const std::vector<Case> cases = {
      {"addressing disposition 3", hx("47494f50 01020100 10000000 05000000 03000000 0300 0000 00000000"), error12},
      {"profile longer than the message",
       hx("47494f50 01020100 14000000 05000000 03000000 0100 0000 00000000 ffffff7f"), error12},
      {"reference with a profile count beyond the message",
       hx("47494f50 01020100 1c000000 05000000 03000000 0200 0000 00000000 01000000 00000000 ffffff0f"), error12},
      {"reference type id without its NUL",
       cat({hx("47494f50 01020100 3b000000 05000000 03000000 0200 0000 00000000 04000000 41424344 00000000"
               " 0b000000"),
            kEcho, hx("00 00000000 00000000 03000000 686900")}),
       error12},
      {"header cut short in the reserved octets", hx("47494f50 01020100 06000000 05000000 0300"), error12},
      {"operation without its NUL",
       cat({hx("47494f50 01020100 24000000 05000000 03000000 0000 0000 0c000000"), key, hx("03000000 616263 00")}),
       error12},
      {"body padding beyond the message",
       cat({hx("47494f50 01020100 32000000 05000000 03000000 0000 0000 0c000000"), key, hx("0b000000"), kEcho,
            hx("00 00000000 0000")}),
       error12},
      {"1.1 key longer than the message", hx("47494f50 01010100 10000000 00000000 05000000 01000000 00000100"), error11},
      {"1.2 locate request with disposition 7", hx("47494f50 01020103 08000000 05000000 0700 0000"), error12},
  };
  rawClient c(server.port());
  CORBA::ULong id = 20;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    exchange(c, k.message, k.answer);
    stillServed(c, ++id);
  }
}

// Protocol violations in 1.1 and 1.2: the answer (if any) is in the
// message's version, and the connection is closed.
TEST_F(GiopVersionsServer, ProtocolViolationsCloseTheConnection) {
  struct Case {
    const char* name;
    Bytes message;
    Bytes answer;  // empty: nothing but the close
  };
  const std::vector<Case> cases = {
      {"Fragment in 1.1", hx("47494f50 01010107 04000000 00000000"), hx("47494f50 01010106 00000000")},
      {"Fragment in 1.2", hx("47494f50 01020107 04000000 05000000"), hx("47494f50 01020106 00000000")},
      {"1.2 Request in fragments of a length not a multiple of 8",
       cat({hx("47494f50 01020300 3b000000 05000000 03000000 0000 0000 0c000000"), key, hx("0b000000"), kEcho,
            hx("00 00000000 00000000 03000000 686900")}),
       hx("47494f50 01020106 00000000")},
      {"Reply at the server", hx("47494f50 01020101 0c000000 05000000 00000000 00000000"),
       hx("47494f50 01020106 00000000")},
      {"LocateReply at the server", hx("47494f50 01010104 08000000 05000000 01000000"),
       hx("47494f50 01010106 00000000")},
      {"version 2.0", hx("47494f50 02000100 04000000 05000000"), hx("47494f50 01020106 00000000")},
      {"version 0.9", hx("47494f50 00090100 04000000 05000000"), hx("47494f50 01000106 00000000")},
      {"CloseConnection 1.2", hx("47494f50 01020105 00000000"), {}},
      {"MessageError 1.1", hx("47494f50 01010106 00000000"), {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    rawClient c(server.port());
    ASSERT_TRUE(c.send(k.message));
    if (!k.answer.empty()) {
      auto got = c.message();
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, k.answer);
    }
    EXPECT_TRUE(c.closed());
  }
}

}  // namespace
