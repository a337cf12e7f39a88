// The server engine's side of the code set negotiation, against a raw
// client over 127.0.0.1: the first CodeSets context of a connection's GIOP
// 1.1+ requests fixes its transmission code sets (the servant reads them
// from its stream), later ones and GIOP 1.0 ones change nothing, sets the
// runtime cannot use get CORBA::CODESET_INCOMPATIBLE with the connection
// serving on, a char set other than ISO 8859-1 is logged once per
// connection, and a malformed context costs a MessageError. Octets are
// spelled out by hand, little-endian as the server writes them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "giop/principal.h"
#include "korvoORB/code_sets.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/tunables.h"
#include "support/capture_stderr.h"
#include "support/giop_server_fixture.h"
#include "support/marshal_bytes.h"

namespace {

using korvotest::Bytes;
using korvotest::cat;
using korvotest::rawClient;

constexpr auto hx = &korvotest::fromHex;

constexpr std::uint32_t kISO = CONV_FRAME::ISO8859_1;
constexpr std::uint32_t kUTF8 = CONV_FRAME::UTF8;
constexpr std::uint32_t kUTF16 = CONV_FRAME::UTF16;

Bytes le32(std::uint32_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; }
Bytes be32(std::uint32_t v) { return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)}; }
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes padTo(Bytes b, std::size_t boundary) {
  while ((12 + b.size()) % boundary) b.push_back(0);
  return b;
}

// A CodeSets context entry (id 1) whose CodeSetContext is in the given
// order; a different id makes another context of the same shape.
Bytes codeSetsContext(std::uint32_t charSet, std::uint32_t wcharSet, bool bigEndian = false, std::uint32_t id = 1) {
  const Bytes data = bigEndian ? cat({Bytes{0, 0, 0, 0}, be32(charSet), be32(wcharSet)})
                               : cat({Bytes{1, 0, 0, 0}, le32(charSet), le32(wcharSet)});
  return cat({le32(id), le32(12), data});
}

// The service context list of the given entries.
Bytes contexts(const std::vector<Bytes>& entries) {
  Bytes b = le32(static_cast<std::uint32_t>(entries.size()));
  for (const Bytes& e : entries) b = cat({b, e});
  return b;
}

Bytes message(std::uint8_t minor, const Bytes& body) {
  return cat({Bytes{'G', 'I', 'O', 'P', 1, minor, 1, 0}, le32(static_cast<std::uint32_t>(body.size())), body});
}

// A two-way Request of GIOP 1.minor for op with no arguments (an empty
// principal before 1.2), carrying the given service context list.
Bytes request(std::uint8_t minor, std::uint32_t id, const Bytes& key, const std::string& op, const Bytes& list,
              bool responseExpected = true) {
  const Bytes opField = cat({le32(static_cast<std::uint32_t>(op.size() + 1)), text(op), Bytes{0}});
  if (minor >= 2) {
    Bytes b = cat({le32(id), Bytes{std::uint8_t(responseExpected ? 3 : 0), 0, 0, 0}, Bytes{0, 0, 0, 0}, le32(12), key});
    b = padTo(cat({padTo(b, 4), opField}), 4);
    return message(minor, cat({b, list}));
  }
  Bytes b = cat({list, le32(id), Bytes{std::uint8_t(responseExpected ? 1 : 0), 0, 0, 0}, le32(12), key, opField});
  return message(minor, cat({padTo(b, 4), le32(0)}));
}

// The Reply carrying the string s, in GIOP 1.minor.
Bytes stringReply(std::uint8_t minor, std::uint32_t id, const std::string& s) {
  const Bytes value = cat({le32(static_cast<std::uint32_t>(s.size() + 1)), text(s), Bytes{0}});
  const Bytes head = minor >= 2 ? cat({le32(id), le32(0), le32(0)}) : cat({le32(0), le32(id), le32(0)});
  return cat({Bytes{'G', 'I', 'O', 'P', 1, minor, 1, 1}, le32(static_cast<std::uint32_t>(12 + value.size())), head,
              value});
}

// The SYSTEM_EXCEPTION Reply for CODESET_INCOMPATIBLE: id length 43 and the
// full id with its NUL, one octet of padding, minor 0x4f4d0001, COMPLETED_NO.
Bytes codesetIncompatibleReply(std::uint8_t minor, std::uint32_t id) {
  const Bytes head = minor >= 2 ? cat({le32(id), le32(2), le32(0)}) : cat({le32(0), le32(id), le32(2)});
  return cat({Bytes{'G', 'I', 'O', 'P', 1, minor, 1, 1}, hx("44000000"), head, hx("2b000000"),
              text(std::string("IDL:omg.org/CORBA/CODESET_INCOMPATIBLE:1.0") + '\0'), hx("00 01004d4f 01000000")});
}

// The codeSets operation's answer for a connection: its record, and the
// wide char set the request's wide characters are read in, that of the
// record.
std::string setsText(std::uint32_t charSet, std::uint32_t wcharSet, bool negotiated) {
  char t[40];
  std::snprintf(t, sizeof t, "%08x %08x %d %08x", charSet, wcharSet, negotiated ? 1 : 0, wcharSet);
  return t;
}

const std::string kDefaults = setsText(kISO, kUTF16, false);

// Occurrences of needle in hay.
std::size_t count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

const char kUtf8Warning[] =
    "Warning: a client chose char code set UTF-8 (0x05010001) for its connection; its char data passes unconverted.\n";

class CodeSetsServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (korvo::myByteOrder != 1) GTEST_SKIP() << "the literal octets are those of a little-endian host";
    korvo::setDefaultPrincipal();
    key = server.key();
  }

  // Sends msg and expects reply.
  void exchange(rawClient& c, const Bytes& msg, const Bytes& reply) {
    ASSERT_TRUE(c.send(msg));
    auto got = c.message();
    ASSERT_TRUE(got.has_value()) << "no answer";
    EXPECT_EQ(*got, reply);
  }
  // Asks the servant for the connection's code sets in GIOP 1.minor,
  // sending the given service context list.
  void expectSets(rawClient& c, std::uint8_t minor, std::uint32_t id, const Bytes& list, const std::string& sets) {
    exchange(c, request(minor, id, key, "codeSets", list), stringReply(minor, id, sets));
  }

  korvotest::tcpTestServer server;
  Bytes key;
};

TEST_F(CodeSetsServer, TheFirstContextOfAConnectionFixesItsCodeSets) {
  const std::string utf8 = setsText(kUTF8, kUTF16, true);
  const std::string iso = setsText(kISO, kUTF16, true);
  korvo_test::CaptureStderr err;
  {
    rawClient c(server.port());
    // The choice is in place for the request that carries it.
    expectSets(c, 1, 1, contexts({codeSetsContext(kUTF8, kUTF16)}), utf8);
    // Later contexts, in either version and either order, change nothing.
    expectSets(c, 2, 2, contexts({codeSetsContext(kISO, kUTF16)}), utf8);
    expectSets(c, 1, 3, contexts({codeSetsContext(kISO, 0, true)}), utf8);
    expectSets(c, 2, 4, contexts({}), utf8);
  }
  {
    // Another connection starts from the defaults; the first context of a
    // request counts, beside others of other ids, and a big-endian
    // CodeSetContext in a little-endian message reads in its own order.
    rawClient c(server.port());
    expectSets(c, 1, 1, contexts({}), kDefaults);
    expectSets(c, 2, 2,
               contexts({codeSetsContext(kUTF8, kUTF16, false, 17), codeSetsContext(kISO, kUTF16, true),
                         codeSetsContext(kUTF8, kUTF16)}),
               iso);
    expectSets(c, 1, 3, contexts({codeSetsContext(kUTF8, kUTF16)}), iso);
  }
  {
    // No wide char set: accepted, recorded as 0, and the request that
    // chooses it reads its wide characters in none.
    rawClient c(server.port());
    expectSets(c, 2, 1, contexts({codeSetsContext(kISO, 0)}), setsText(kISO, 0, true));
  }
  {
    rawClient c(server.port());
    expectSets(c, 2, 1, contexts({codeSetsContext(kUTF8, kUTF16)}), utf8);
  }
  // One line for each connection that chose UTF-8, none for the others.
  EXPECT_EQ(count(err.text(), kUtf8Warning), 2u) << err.text();
  EXPECT_EQ(count(err.text(), "Warning: a client chose"), 2u) << err.text();
}

// GIOP 1.0 knows no negotiation: its contexts are skipped, and a later 1.1
// request still chooses.
TEST_F(CodeSetsServer, GiopOneZeroContextsAreSkipped) {
  rawClient c(server.port());
  expectSets(c, 0, 1, contexts({codeSetsContext(kUTF8, kUTF16)}), kDefaults);
  expectSets(c, 1, 2, contexts({codeSetsContext(kISO, kUTF16)}), setsText(kISO, kUTF16, true));
}

// Sets the runtime cannot use: the request is answered with
// CODESET_INCOMPATIBLE (minor 0x4f4d0001, COMPLETED_NO) without reaching
// the servant, nothing is recorded, and the connection serves on and may
// choose again.
TEST_F(CodeSetsServer, SetsItCannotUseGetCodesetIncompatible) {
  struct Case {
    const char* what;
    std::uint32_t charSet, wcharSet;
  };
  const Case cases[] = {
      {"char in UCS-2", CONV_FRAME::UCS2_LEVEL1, kUTF16},
      {"char in UTF-16", kUTF16, kUTF16},
      {"char in UCS-4", CONV_FRAME::UCS4_LEVEL1, kUTF16},
      {"no char set", 0, kUTF16},
      {"wide chars in UCS-4", kISO, CONV_FRAME::UCS4_LEVEL1},
      {"wide chars in UCS-2", kISO, CONV_FRAME::UCS2_LEVEL1},
      {"wide chars in UTF-8", kUTF8, kUTF8},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    for (const std::uint8_t minor : {std::uint8_t(1), std::uint8_t(2)}) {
      SCOPED_TRACE(int(minor));
      rawClient c(server.port());
      const int before = server.servant().calls.load();
      exchange(c, request(minor, 7, key, "codeSets", contexts({codeSetsContext(k.charSet, k.wcharSet)})),
               codesetIncompatibleReply(minor, 7));
      EXPECT_EQ(server.servant().calls.load(), before) << "the servant was called";
      // A oneway request so refused gets no answer.
      ASSERT_TRUE(c.send(
          request(minor, 8, key, "codeSets", contexts({codeSetsContext(k.charSet, k.wcharSet)}), false)));
      expectSets(c, minor, 9, contexts({}), kDefaults);
      expectSets(c, minor, 10, contexts({codeSetsContext(kISO, kUTF16)}), setsText(kISO, kUTF16, true));
    }
  }
}

// A CodeSets context too short for a CodeSetContext is malformed: a
// MessageError, and the connection serves on.
TEST_F(CodeSetsServer, AShortContextIsAMessageError) {
  rawClient c(server.port());
  const Bytes shortContext = cat({le32(1), le32(8), Bytes{1, 0, 0, 0}, le32(kISO)});
  exchange(c, request(1, 1, key, "codeSets", contexts({shortContext})), hx("47494f50 01010106 00000000"));
  expectSets(c, 1, 2, contexts({codeSetsContext(kISO, kUTF16)}), setsText(kISO, kUTF16, true));
}

}  // namespace
