// The client's side of the code set negotiation, generated Echo stubs
// against scripted servers on 127.0.0.1: the octets of a connection's first
// GIOP 1.1 and 1.2 requests (with the CodeSets context) and of the later ones
// (without), GIOP 1.0 never carrying one, the choice made from the server's
// TAG_CODE_SETS component wherever the reference carries it (its IIOP profile
// or a TAG_MULTIPLE_COMPONENTS profile), no context for a reference without
// one, the log line for a char set other than ISO 8859-1, and
// CODESET_INCOMPATIBLE for a server with no set in common, raised before
// anything is sent.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "echo/echo.h"
#include "giop/principal.h"
#include "korvoORB/code_sets.h"
#include "korvoORB/corba_object.h"
#include "korvoORB/create_obj_ref.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/giop.h"
#include "korvoORB/giop_client.h"
#include "korvoORB/iop.h"
#include "korvoORB/object.h"
#include "korvoORB/string.h"
#include "korvoORB/tunables.h"
#include "support/capture_stderr.h"
#include "support/giop12_client_test.h"
#include "support/scripted_server.h"
#include "support/socket_pair_strand.h"

namespace {

using korvotest::Bytes;
using korvotest::giopMessage;
using korvotest::scriptedPeer;
using korvotest::scriptedServer;

constexpr std::uint32_t kISO = CONV_FRAME::ISO8859_1;
constexpr std::uint32_t kUTF8 = CONV_FRAME::UTF8;
constexpr std::uint32_t kUTF16 = CONV_FRAME::UTF16;

const Bytes kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes le32(std::uint32_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; }

// The CodeSets context entry as this host writes it.
Bytes codeSetsContext(std::uint32_t charSet, std::uint32_t wcharSet) {
  return le32(1) + le32(12) + Bytes{1, 0, 0, 0} + le32(charSet) + le32(wcharSet);
}

// echoString(arg) in GIOP 1.minor for kKey, with the given context entry
// (none when empty).
Bytes echoRequest(std::uint8_t minor, std::uint32_t id, const std::string& arg, const Bytes& context = {}) {
  giopMessage m(0);
  m.headerBlock({'G', 'I', 'O', 'P', 1, minor, 1, 0});
  const std::uint32_t count = context.empty() ? 0 : 1;
  if (minor >= 2) {
    m.ulong(id).octet(3).octets({0, 0, 0, 0, 0, 0}).ulong(12).octets(kKey).string("echoString");
    m.ulong(count).octets(context).align(8);
  } else {
    m.ulong(count).octets(context).ulong(id).octet(1).ulong(12).octets(kKey).string("echoString").string("nobody");
  }
  return m.string(arg).bytes();
}

Bytes locateRequest(std::uint8_t minor, std::uint32_t id) {
  giopMessage m(3);
  m.headerBlock({'G', 'I', 'O', 'P', 1, minor, 1, 3});
  m.ulong(id);
  if (minor >= 2) m.octets({0, 0, 0, 0});
  return m.ulong(12).octets(kKey).bytes();
}

Bytes locateHere(std::uint8_t minor, std::uint32_t id) {
  return korvotest::locateReplyTo(id, 1).headerBlock({'G', 'I', 'O', 'P', 1, minor, 1, 4}).bytes();
}

Bytes stringReply(std::uint8_t minor, std::uint32_t id, const std::string& s) {
  giopMessage m(1);
  m.headerBlock({'G', 'I', 'O', 'P', 1, minor, 1, 1});
  if (minor >= 2) {
    m.ulong(id).ulong(0).ulong(0);
  } else {
    m.ulong(0).ulong(id).ulong(0);
  }
  return m.string(s).bytes();
}

// A component entry: tag, length, data.
Bytes componentEntry(std::uint32_t tag, const Bytes& data) { return le32(tag) + le32(static_cast<std::uint32_t>(data.size())) + data; }

// TAG_CODE_SETS data naming native sets without conversion sets.
Bytes codeSetsData(std::uint32_t charSet, std::uint32_t wcharSet) {
  return Bytes{1, 0, 0, 0} + le32(charSet) + le32(0) + le32(wcharSet) + le32(0);
}

// An IIOP 1.minor profile body for 127.0.0.1:port and kKey, with the given
// component entries (1.1 and later).
Bytes iiopBody(std::uint8_t minor, CORBA::UShort port, const std::vector<Bytes>& components) {
  const std::string host = "127.0.0.1";
  Bytes b = Bytes{1, 1, minor, 0} + le32(10) + Bytes(host.begin(), host.end()) + Bytes{0} +
            Bytes{std::uint8_t(port), std::uint8_t(port >> 8)} + le32(12) + kKey;
  if (minor == 0) return b;
  b = b + le32(static_cast<std::uint32_t>(components.size()));
  for (const Bytes& c : components) b = b + c;
  return b;
}

IOP::TaggedProfile profile(IOP::ProfileId tag, const Bytes& body) {
  IOP::TaggedProfile p;
  p.tag = tag;
  p.profile_data.length(static_cast<CORBA::ULong>(body.size()));
  for (std::size_t i = 0; i < body.size(); ++i) p.profile_data[static_cast<CORBA::ULong>(i)] = body[i];
  return p;
}

Echo_ptr echoWith(const std::vector<IOP::TaggedProfile>& profiles) {
  auto* list = new IOP::TaggedProfileList;
  list->length(static_cast<CORBA::ULong>(profiles.size()));
  for (std::size_t i = 0; i < profiles.size(); ++i) (*list)[static_cast<CORBA::ULong>(i)] = profiles[i];
  korvoObject* core = korvo::createObjRef("IDL:Echo:1.0", nullptr, list, 1);
  CORBA::Object_var obj(static_cast<CORBA::Object_ptr>(core->_widenFromTheMostDerivedIntf(nullptr)));
  return Echo::_narrow(obj);
}

std::size_t count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

class CodeSetsClient : public korvotest::giop12ClientTest {
 protected:
  // Two calls, answered by script().
  static void twoCalls(Echo_ptr echo) {
    CORBA::String_var r(echo->echoString("one"));
    EXPECT_STREQ(r.in(), "one back");
    r = echo->echoString("two");
    EXPECT_STREQ(r.in(), "two back");
  }
  // The existence check, then two calls: the first request of the
  // connection carrying context (none when empty), the second none.
  static scriptedServer::Script script(std::uint8_t minor, const Bytes& context) {
    return [minor, context](scriptedPeer& p) {
      p.expect(locateRequest(minor, 1)).send(locateHere(minor, 1));
      p.expect(echoRequest(minor, 2, "one", context)).send(stringReply(minor, 2, "one back"));
      p.expect(echoRequest(minor, 3, "two")).send(stringReply(minor, 3, "two back"));
    };
  }
};

// A reference of ours: ISO 8859-1 and UTF-16 go in the first request of the
// connection, in either version; later requests carry no context.
TEST_F(CodeSetsClient, TheFirstRequestOfAConnectionCarriesTheContext) {
  for (const std::uint8_t minor : {std::uint8_t(1), std::uint8_t(2)}) {
    SCOPED_TRACE(int(minor));
    scriptedServer server;
    server.play({script(minor, codeSetsContext(kISO, kUTF16))});
    CORBA::Object_var obj(korvotest::tcpReference(server.port(), kKey, "IDL:Echo:1.0", nullptr, minor));
    Echo_var echo(Echo::_narrow(obj));
    twoCalls(echo);
    EXPECT_EQ(server.finish(), "");
  }
  // The octets of the 1.1 request, spelled out: the list of one entry at
  // 12, the request id at 36.
  EXPECT_EQ(echoRequest(1, 2, "one", codeSetsContext(kISO, kUTF16)),
            korvotest::fromHex("47494f50 01010100 54000000 01000000 01000000 0c000000 01000000 01000100 09010100"
                               "02000000 01000000 0c000000 0102030405060708090a0b0c 0b000000 6563686f537472696e6700"
                               "00 07000000 6e6f626f647900 00 04000000 6f6e6500"));
}

// GIOP 1.0 negotiates nothing: a 1.1 reference spoken at 1.0 sends no
// context, and its octets are those of GIOP 1.0.
TEST_F(CodeSetsClient, GiopOneZeroNeverCarriesTheContext) {
  korvoORB::giopMaxMinor = 0;
  scriptedServer server;
  server.play({[](scriptedPeer& p) {
    p.expect(locateRequest(0, 1)).send(locateHere(0, 1));
    p.expect(echoRequest(0, 2, "one")).send(stringReply(0, 2, "one back"));
    p.expect(echoRequest(0, 3, "two")).send(stringReply(0, 3, "two back"));
  }});
  CORBA::Object_var obj(korvotest::tcpReference(server.port(), kKey, "IDL:Echo:1.0", nullptr, 2));
  Echo_var echo(Echo::_narrow(obj));
  twoCalls(echo);
  EXPECT_EQ(server.finish(), "");
}

// The choice follows the server's component, found in the profile used or
// in a TAG_MULTIPLE_COMPONENTS profile; a reference without one is called
// by the default rule, without a context.
TEST_F(CodeSetsClient, TheChoiceFollowsTheServersComponent) {
  struct Case {
    const char* what;
    std::uint8_t minor;
    bool inMultiple;  // the component in a TAG_MULTIPLE_COMPONENTS profile
    Bytes component;  // TAG_CODE_SETS data; empty: none
    Bytes context;    // what the first request carries
  };
  const Case cases[] = {
      {"UTF-8 server: the fallback", 1, false, codeSetsData(kUTF8, kUTF16), codeSetsContext(kUTF8, kUTF16)},
      {"UCS-4 wide chars: UTF-16", 2, false, codeSetsData(kISO, CONV_FRAME::UCS4_LEVEL1), codeSetsContext(kISO, kUTF16)},
      {"no wide char set", 1, false, codeSetsData(kISO, 0), codeSetsContext(kISO, 0)},
      {"in a multiple components profile", 2, true, codeSetsData(kUTF8, kUTF16), codeSetsContext(kUTF8, kUTF16)},
      {"no component", 1, false, {}, {}},
      {"a component that does not decode", 2, false, Bytes{1, 0, 0, 0, 1, 0}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    scriptedServer server;
    server.play({script(k.minor, k.context)});
    std::vector<Bytes> inProfile;
    if (!k.component.empty() && !k.inMultiple) inProfile.push_back(componentEntry(IOP::TAG_CODE_SETS, k.component));
    std::vector<IOP::TaggedProfile> profiles = {
        profile(IOP::TAG_INTERNET_IOP, iiopBody(k.minor, server.port(), inProfile))};
    if (k.inMultiple)
      profiles.push_back(profile(IOP::TAG_MULTIPLE_COMPONENTS,
                                 Bytes{1, 0, 0, 0} + le32(1) + componentEntry(IOP::TAG_CODE_SETS, k.component)));
    Echo_var echo(echoWith(profiles));
    ASSERT_FALSE(CORBA::is_nil(echo));
    twoCalls(echo);
    EXPECT_EQ(server.finish(), "");
  }
}

// A char set other than ISO 8859-1 is said once for the connection.
TEST_F(CodeSetsClient, AForeignCharSetIsLoggedOncePerConnection) {
  scriptedServer server;
  server.play({script(1, codeSetsContext(kUTF8, kUTF16))});
  Echo_var echo(echoWith({profile(IOP::TAG_INTERNET_IOP, iiopBody(1, server.port(),
                                                                  {componentEntry(IOP::TAG_CODE_SETS,
                                                                                  codeSetsData(kUTF8, kUTF16))}))}));
  korvo_test::CaptureStderr err;
  twoCalls(echo);
  EXPECT_EQ(server.finish(), "");
  const std::string line = "Warning: the server at 127.0.0.1:" + std::to_string(server.port()) +
                           " takes char data in UTF-8 (0x05010001); this ORB sends and receives its char octets on "
                           "that connection unconverted.\n";
  EXPECT_EQ(count(err.text(), line), 1u) << err.text();
}

// No set in common: CODESET_INCOMPATIBLE (minor 0x4f4d0001, COMPLETED_NO)
// before the request is written (the existence check's LocateRequest, which
// carries no data, goes); the next request at GIOP 1.0, where no
// negotiation happens, takes the next request id on the same connection.
TEST_F(CodeSetsClient, NoSetInCommonIsCodesetIncompatibleBeforeSending) {
  const std::uint32_t ebcdic = 0x10020025;
  for (const Bytes& component : {codeSetsData(ebcdic, kUTF16), codeSetsData(kISO, ebcdic)}) {
    korvoORB::giopMaxMinor = 2;
    scriptedServer server;
    server.play({[](scriptedPeer& p) {
      p.expect(locateRequest(1, 1)).send(locateHere(1, 1));
      p.expect(echoRequest(0, 2, "again")).send(stringReply(0, 2, "at 1.0"));
    }});
    Echo_var echo(echoWith({profile(IOP::TAG_INTERNET_IOP,
                                    iiopBody(1, server.port(), {componentEntry(IOP::TAG_CODE_SETS, component)}))}));
    try {
      CORBA::String_var r(echo->echoString("lost"));
      ADD_FAILURE() << "no exception";
    } catch (const CORBA::CODESET_INCOMPATIBLE& e) {
      EXPECT_EQ(e.minor(), 0x4f4d0001u);
      EXPECT_EQ(e.minor(), korvoORB::minorCodesetIncompatible);
      EXPECT_EQ(e.completed(), CORBA::COMPLETED_NO);
      EXPECT_NE(std::string(e._info()).find("0x10020025"), std::string::npos) << e._info();
    }
    korvoORB::giopMaxMinor = 0;
    CORBA::String_var r(echo->echoString("again"));
    EXPECT_STREQ(r.in(), "at 1.0");
    EXPECT_EQ(server.finish(), "");
  }
}

// The wide characters of a connection's first request go in the wide char
// set its CodeSets context announces (none here), before the connection
// records it; later engines read it from the connection.
TEST_F(CodeSetsClient, TheFirstRequestsWideFormIsTheSetItAnnounces) {
  korvotest::socketPairConnection conn;
  korvo::codeSetChoice noWide;
  noWide.outcome = korvo::codeSetChoice::chosen;
  noWide.sets.wcharSet = 0;
  noWide.sets.negotiated = 1;
  {
    GIOP_C c(conn.clientRope.get());
    c.giopVersion(2);
    EXPECT_EQ(c.wideForm().codeSet, kUTF16);
    c.codeSets(noWide);
    EXPECT_EQ(c.wideForm().codeSet, 0u);
  }
  ASSERT_TRUE(conn.client->codeSets(noWide.sets));
  GIOP_C later(conn.clientRope.get());
  later.giopVersion(2);
  EXPECT_EQ(later.wideForm().codeSet, 0u);
}

}  // namespace
