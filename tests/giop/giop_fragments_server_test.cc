// The server engine putting together requests that arrive in fragments, in
// GIOP 1.1 (Fragment messages continue the message at once) and 1.2 (each
// fragment names its request; fragments of several requests interleave),
// over 127.0.0.1 from a raw client. The fragments and the expected replies
// are spelled out by hand; the server writes little-endian here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "giop/principal.h"
#include "korvoORB/giop.h"
#include "korvoORB/tunables.h"
#include "support/giop_server_fixture.h"
#include "support/marshal_bytes.h"

namespace {

using korvotest::Bytes;
using korvotest::cat;
using korvotest::rawClient;

constexpr auto hx = &korvotest::fromHex;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

const Bytes kEcho = text(std::string("echoString") + '\0');
const Bytes kMessageError11 = hx("47494f50 01010106 00000000");
const Bytes kMessageError12 = hx("47494f50 01020106 00000000");

Bytes le(CORBA::ULong v) { return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; }
Bytes be(CORBA::ULong v) { return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)}; }

class GiopFragmentsServer : public ::testing::Test {
 protected:
  void SetUp() override {
    korvo::setDefaultPrincipal();
    key = server.key();
    savedLimit = korvoORB::MaxMessageSize();
  }
  void TearDown() override { korvoORB::MaxMessageSize(savedLimit); }

  Bytes keyPart(std::size_t from, std::size_t to) const {
    return Bytes(key.begin() + static_cast<long>(from), key.begin() + static_cast<long>(to));
  }

  // echoString("hi") in GIOP 1.1, little-endian, in three pieces: the
  // header fields up to the key length (16 octets), the key, the rest.
  Bytes echo11InThree() const {
    return cat({hx("47494f50 01010300 10000000 00000000 05000000 01000000 0c000000"),
                hx("47494f50 01010307 0c000000"), key,
                hx("47494f50 01010107 1b000000 0b000000"), kEcho, hx("00 00000000 03000000 686900")});
  }
  // The three GIOP 1.2 pieces of echoString("hi") with request id id: the
  // first 20 octets (to 32, a multiple of 8), 8 more, then the rest.
  Bytes first12(CORBA::ULong id) const {
    return cat({hx("47494f50 01020300 14000000"), le(id), hx("03000000 0000 0000 0c000000"), keyPart(0, 4)});
  }
  Bytes middle12(CORBA::ULong id) const { return cat({hx("47494f50 01020307 0c000000"), le(id), keyPart(4, 12)}); }
  Bytes last12(CORBA::ULong id) const {
    return cat({hx("47494f50 01020107 23000000"), le(id), hx("0b000000"), kEcho,
                hx("00 00000000 00000000 03000000 686900")});
  }
  static Bytes echoReply12(CORBA::ULong id) {
    return cat({hx("47494f50 01020101 13000000"), le(id), hx("00000000 00000000 03000000 686900")});
  }

  void exchange(rawClient& c, const Bytes& msg, const Bytes& reply) {
    ASSERT_TRUE(c.send(msg));
    auto got = c.message();
    ASSERT_TRUE(got.has_value()) << "no answer";
    EXPECT_EQ(*got, reply);
  }
  // The connection still serves a whole GIOP 1.2 call.
  void stillServed(rawClient& c, CORBA::ULong id = 90) {
    exchange(c, cat({first12(id), middle12(id), last12(id)}), echoReply12(id));
  }
  // msg is answered with answer (if any) and the connection closed.
  void refused(const Bytes& msg, const Bytes& answer) {
    rawClient c(server.port());
    ASSERT_TRUE(c.send(msg));
    if (!answer.empty()) {
      auto got = c.message();
      ASSERT_TRUE(got.has_value()) << "no answer";
      EXPECT_EQ(*got, answer);
    }
    EXPECT_TRUE(c.closed());
  }

  korvotest::tcpTestServer server;
  Bytes key;
  CORBA::ULong savedLimit = 0;
};

TEST_F(GiopFragmentsServer, RequestsInFragmentsAreServedAsWholeMessages) {
  struct Case {
    const char* name;
    Bytes fragments;
    Bytes reply;
  };
  const std::vector<Case> cases = {
      {"1.1, little-endian, three pieces", echo11InThree(),
       hx("47494f50 01010101 13000000 00000000 05000000 00000000 03000000 686900")},
      {"1.1, big-endian, two pieces",
       cat({hx("47494f50 01010200 00000010 00000000 00000005 01000000 0000000c"), hx("47494f50 01010007 00000027"),
            key, hx("0000000b"), kEcho, hx("00 00000000 00000003 686900")}),
       hx("47494f50 01010101 13000000 00000000 05000000 00000000 03000000 686900")},
      {"1.2, little-endian, three pieces", cat({first12(6), middle12(6), last12(6)}), echoReply12(6)},
      {"1.2, big-endian, two pieces",
       cat({hx("47494f50 01020200 00000014"), be(7), hx("03000000 0000 0000 0000000c"), keyPart(0, 4),
            hx("47494f50 01020007 0000002b"), be(7), keyPart(4, 12), hx("0000000b"), kEcho,
            hx("00 00000000 00000000 00000003 686900")}),
       echoReply12(7)},
      {"1.2 LocateRequest, two pieces",
       cat({hx("47494f50 01020303 0c000000 08000000 0000 0000 0c000000"), hx("47494f50 01020107 10000000 08000000"),
            key}),
       hx("47494f50 01020104 08000000 08000000 01000000")},
  };
  rawClient c(server.port());
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    exchange(c, k.fragments, k.reply);
  }
  stillServed(c);
  EXPECT_EQ(server.servant().calls.load(), 5);
}

// Each request is served when its last fragment is in, whatever came between.
TEST_F(GiopFragmentsServer, InterleavedGiop12FragmentsAreServedAsEachCompletes) {
  rawClient c(server.port());
  ASSERT_TRUE(c.send(cat({first12(7), first12(8), middle12(8), middle12(7), last12(7)})));
  auto got = c.message();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, echoReply12(7));
  // A whole request between the fragments of another.
  exchange(c, cat({hx("47494f50 01020100 3b000000"), le(9), hx("03000000 0000 0000 0c000000"), key, hx("0b000000"),
                   kEcho, hx("00 00000000 00000000 03000000 686900")}),
           echoReply12(9));
  exchange(c, last12(8), echoReply12(8));
  stillServed(c);
  // A fragment of a request served already continues nothing.
  ASSERT_TRUE(c.send(last12(8)));
  got = c.message();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, kMessageError12);
  EXPECT_TRUE(c.closed());
}

// A CancelRequest drops the pending request: a fragment of it afterwards
// continues nothing.
TEST_F(GiopFragmentsServer, CancelRequestDropsARequestStillInFragments) {
  rawClient c(server.port());
  ASSERT_TRUE(c.send(cat({first12(9), hx("47494f50 01020002 00000004 00000009")})));
  stillServed(c);
  ASSERT_TRUE(c.send(middle12(9)));
  auto got = c.message();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, kMessageError12);
  EXPECT_TRUE(c.closed());
  EXPECT_EQ(server.servant().calls.load(), 1);
}

TEST_F(GiopFragmentsServer, BrokenFragmentSequencesCloseTheConnection) {
  const Bytes first11 = hx("47494f50 01010300 10000000 00000000 05000000 01000000 0c000000");
  struct Case {
    const char* name;
    Bytes message;
    Bytes answer;
  };
  const std::vector<Case> cases = {
      {"Fragment in 1.0", hx("47494f50 01000107 00000000"), hx("47494f50 01000106 00000000")},
      {"1.1 Fragment of no message", hx("47494f50 01010107 04000000 00000000"), kMessageError11},
      {"1.2 Fragment naming no request", hx("47494f50 01020107 08000000 63000000 00000000"), kMessageError12},
      {"1.1 Request interrupted by another Request",
       cat({first11, hx("47494f50 01010100 37000000 00000000 06000000 01000000 0c000000"), key, hx("0b000000"),
            kEcho, hx("00 00000000 03000000 686900")}),
       kMessageError11},
      {"1.1 Request continued by a 1.2 Fragment", cat({first11, hx("47494f50 01020107 04000000 05000000")}),
       kMessageError12},
      {"1.2 Fragment in the other byte order", cat({first12(5), hx("47494f50 01020007 00000004 00000005")}),
       kMessageError12},
      {"1.2 second request with a pending id", cat({first12(5), first12(5)}), kMessageError12},
      {"1.2 Fragment not a multiple of 8 before the last",
       cat({first12(5), hx("47494f50 01020307 05000000 05000000 00")}), kMessageError12},
      {"1.2 Request not a multiple of 8 before the last",
       cat({hx("47494f50 01020300 3b000000 05000000 03000000 0000 0000 0c000000"), key, hx("0b000000"), kEcho,
            hx("00 00000000 00000000 03000000 686900")}),
       kMessageError12},
      {"1.1 LocateRequest in fragments", cat({hx("47494f50 01010303 04000000 07000000")}), kMessageError11},
      {"1.2 CancelRequest in fragments", hx("47494f50 01020302 04000000 05000000"), kMessageError12},
      {"1.1 Fragment larger than the limit", cat({first11, hx("47494f50 01010107 ffffff7f")}), kMessageError11},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    refused(k.message, k.answer);
  }
  EXPECT_EQ(server.servant().calls.load(), 0);
}

// The limit bounds all the messages pending on a connection together.
TEST_F(GiopFragmentsServer, FragmentsTotallingMoreThanTheLimitCloseTheConnection) {
  korvoORB::MaxMessageSize(512);
  // A first fragment of 196 octets (to 208, a multiple of 8).
  const auto first = [](CORBA::ULong id) { return cat({hx("47494f50 01020300 c4000000"), le(id), Bytes(192, 0)}); };
  struct Case {
    const char* name;
    Bytes message;
  };
  const std::vector<Case> cases = {
      {"one request", cat({first(5), hx("47494f50 01020107 30010000"), le(5), Bytes(300, 0)})},
      {"two requests", cat({first(5), first(6)})},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    refused(k.message, kMessageError12);
  }
  rawClient c(server.port());
  stillServed(c);
}

}  // namespace
