// Generated Echo stubs calling scripted servers over IIOP 1.2 references:
// the version spoken (the lower of the profile's and -ORBgiopMaxVersion),
// the octets of the existence check and the call in GIOP 1.2 (the first
// request of each connection carrying the CodeSets context), a
// NEEDS_ADDRESSING_MODE answered by resending in the form asked for, and a
// LOCATION_FORWARD_PERM that replaces the reference's profiles where a plain
// forward leaves them.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "echo/echo.h"
#include "korvoORB/corba_object.h"
#include "korvoORB/giop.h"
#include "korvoORB/ior.h"
#include "korvoORB/object.h"
#include "korvoORB/string.h"
#include "korvoORB/tunables.h"
#include "support/ior_address.h"
#include "support/giop12_client_test.h"
#include "support/scripted_server.h"

namespace {

using korvotest::Bytes;
using korvotest::giopMessage;
using korvotest::scriptedPeer;
using korvotest::scriptedServer;

const Bytes kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes le32(std::uint32_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; }

// A GIOP 1.2 message of the given type, little-endian, with body after the
// size field.
Bytes giop12(std::uint8_t type, const Bytes& body) {
  return Bytes{'G', 'I', 'O', 'P', 1, 2, 1, type} + le32(static_cast<std::uint32_t>(body.size())) + body;
}

// A 1.2 Reply: request id, status, no service contexts, then body (at 24).
Bytes reply12(std::uint32_t id, std::uint32_t status, const Bytes& body) {
  return giop12(1, le32(id) + le32(status) + le32(0) + body);
}

Bytes stringBody(const std::string& s) { return le32(static_cast<std::uint32_t>(s.size() + 1)) + Bytes(s.begin(), s.end()) + Bytes{0}; }

// A 1.2 LocateRequest for kKey by key, and a LocateReply.
Bytes locate12(std::uint32_t id) { return giop12(3, le32(id) + Bytes{0, 0, 0, 0} + le32(12) + kKey); }
Bytes locateReply12(std::uint32_t id, std::uint32_t status, const Bytes& body = {}) {
  return giop12(4, le32(id) + le32(status) + (body.empty() ? Bytes{} : Bytes{0, 0, 0, 0} + body));
}

// The CodeSets context a connection's first request carries for a
// reference of ours: id 1, 12 octets, little-endian, ISO 8859-1 and UTF-16.
const Bytes kCodeSetsContext = le32(1) + le32(12) + Bytes{1, 0, 0, 0} + le32(0x00010001) + le32(0x00010109);

// echoString(arg) in GIOP 1.2 for kKey by key; first: the connection's first
// request, with the CodeSets context (the list ends at 80, the body's
// boundary), else none (the list ends at 60, padded to 64).
Bytes echo12(std::uint32_t id, const std::string& arg, bool first = false) {
  const std::string op = "echoString";
  const Bytes contexts = first ? le32(1) + kCodeSetsContext : le32(0) + le32(0);
  return giop12(0, le32(id) + Bytes{3, 0, 0, 0} + Bytes{0, 0, 0, 0} + le32(12) + kKey + le32(11) +
                       Bytes(op.begin(), op.end()) + Bytes{0, 0} + contexts + stringBody(arg));
}

// The octets of an IOR of "IDL:Echo:1.0" at 127.0.0.1:port in an IIOP 1.2
// profile, as a reply body starting at a multiple of 8.
Bytes iorBody(CORBA::UShort port) {
  giopMessage m(1);
  korvotest::appendIor(m, "IDL:Echo:1.0", port, kKey, 2);
  const Bytes all = m.bytes();
  return Bytes(all.begin() + 12, all.end());
}

class EchoGiopVersions : public korvotest::giop12ClientTest {
 protected:
  static Echo_ptr echoAt(CORBA::UShort port, CORBA::Octet iiopMinor) {
    CORBA::Object_var obj(korvotest::tcpReference(port, kKey, "IDL:Echo:1.0", nullptr, iiopMinor));
    return Echo::_narrow(obj);
  }
  static CORBA::UShort portOf(Echo_ptr e) {
    CORBA::String_var text(korvo::objectToString(e->PR_getobj()));
    return korvotest::decodeIor(text.in()).port;
  }
};

TEST_F(EchoGiopVersions, CallsSpeakTheLowerOfProfileAndMaximum) {
  scriptedServer server;
  server.play({[](scriptedPeer& p) {
    p.expect(locate12(1)).send(locateReply12(1, GIOP::OBJECT_HERE));
    p.expect(echo12(2, "twelve", true)).send(reply12(2, GIOP::NO_EXCEPTION, stringBody("twelve back")));
  }});
  Echo_var echo(echoAt(server.port(), 2));
  CORBA::String_var r(echo->echoString("twelve"));
  EXPECT_STREQ(r.in(), "twelve back");
  EXPECT_EQ(server.finish(), "");

  // A 1.1 profile is spoken at 1.1; with the maximum at 1.0 a 1.2 profile
  // is spoken at 1.0.
  for (const auto& [iiop, max, spoken] : {std::tuple<int, int, int>{1, 2, 1}, {2, 0, 0}}) {
    SCOPED_TRACE(std::to_string(iiop) + " " + std::to_string(max));
    korvoORB::giopMaxMinor = static_cast<CORBA::Octet>(max);
    scriptedServer s;
    s.play({[spoken = spoken](scriptedPeer& p) {
      giopMessage here = korvotest::locateReplyTo(1, GIOP::OBJECT_HERE);
      p.expectMessage().send(here.headerBlock({'G', 'I', 'O', 'P', 1, std::uint8_t(spoken), 1, 4}).bytes());
      giopMessage reply = korvotest::replyTo(2, GIOP::NO_EXCEPTION);
      p.expectMessage().send(reply.headerBlock({'G', 'I', 'O', 'P', 1, std::uint8_t(spoken), 1, 1}).string("ok").bytes());
    }});
    Echo_var e(echoAt(s.port(), static_cast<CORBA::Octet>(iiop)));
    CORBA::String_var got(e->echoString("v"));
    EXPECT_STREQ(got.in(), "ok");
    EXPECT_EQ(s.finish(), "");
  }
}

// NEEDS_ADDRESSING_MODE, in a LocateReply and in a Reply: the request goes
// again on the same connection in the form asked for (a profile of the
// address, or a reference of the object's type holding it), and later
// requests keep that form.
TEST_F(EchoGiopVersions, NeedsAddressingModeIsAnsweredInTheFormAskedFor) {
  scriptedServer server;
  const CORBA::UShort port = server.port();
  // The IIOP 1.2 profile body: version, host, port, key, TAG_CODE_SETS
  // (ISO 8859-1, UTF-16, no conversion sets).
  const std::string host = "127.0.0.1";
  const Bytes profile = Bytes{1, 1, 2, 0} + le32(10) + Bytes(host.begin(), host.end()) + Bytes{0} +
                        Bytes{std::uint8_t(port), std::uint8_t(port >> 8)} + le32(12) + kKey + le32(1) + le32(1) +
                        le32(20) + Bytes{1, 0, 0, 0} + le32(0x00010001) + le32(0) + le32(0x00010109) + le32(0);
  ASSERT_EQ(profile.size(), 68u);
  const Bytes profileAddr = le32(0) + le32(68) + profile;
  const std::string id = "IDL:Echo:1.0";
  const Bytes referenceAddr = le32(0) + le32(13) + Bytes(id.begin(), id.end()) + Bytes{0, 0, 0, 0} + le32(1) + profileAddr;
  const std::string op = "echoString";
  // Padding counted from the message start, the body after the 12 octets.
  const auto pad = [](Bytes b, std::size_t boundary) {
    while ((12 + b.size()) % boundary) b.push_back(0);
    return b;
  };
  const auto echoBy = [&](std::uint32_t rid, const Bytes& member, const std::string& arg, bool first = false) {
    Bytes b = le32(rid) + Bytes{3, 0, 0, 0} + Bytes{2, 0, 0, 0} + member + le32(11) + Bytes(op.begin(), op.end()) +
              Bytes{0};
    b = pad(pad(b, 4) + (first ? le32(1) + kCodeSetsContext : le32(0)), 8) + stringBody(arg);
    return giop12(0, b);
  };
  server.play({[&](scriptedPeer& p) {
    p.expect(locate12(1)).send(locateReply12(1, GIOP::LOC_NEEDS_ADDRESSING_MODE, Bytes{1, 0}));
    p.expect(giop12(3, le32(2) + Bytes{1, 0, 0, 0} + profileAddr)).send(locateReply12(2, GIOP::OBJECT_HERE));
    // The profile form, then the reference form the server asks for.
    Bytes byProfile = echoBy(3, profileAddr, "x", true);
    byProfile[20] = 1;
    p.expect(byProfile).send(reply12(3, GIOP::NEEDS_ADDRESSING_MODE, Bytes{2, 0}));
    p.expect(echoBy(4, referenceAddr, "x")).send(reply12(4, GIOP::NO_EXCEPTION, stringBody("by reference")));
    p.expect(echoBy(5, referenceAddr, "y")).send(reply12(5, GIOP::NO_EXCEPTION, stringBody("again")));
  }});
  Echo_var echo(echoAt(port, 2));
  CORBA::String_var r(echo->echoString("x"));
  EXPECT_STREQ(r.in(), "by reference");
  r = echo->echoString("y");
  EXPECT_STREQ(r.in(), "again");
  EXPECT_EQ(server.finish(), "");
}

// A permanent forward replaces the profiles: the reference marshals as its
// new address. A plain forward moves the calls but not the reference.
TEST_F(EchoGiopVersions, PermanentForwardReplacesTheProfiles) {
  for (const bool permanent : {true, false}) {
    SCOPED_TRACE(permanent ? "LOCATION_FORWARD_PERM" : "LOCATION_FORWARD");
    scriptedServer target;
    target.play({[](scriptedPeer& p) {
      p.expect(echo12(1, "b", true)).send(reply12(1, GIOP::NO_EXCEPTION, stringBody("at the target")));
    }});
    scriptedServer first;
    const CORBA::UShort targetPort = target.port();
    first.play({[permanent, targetPort](scriptedPeer& p) {
      p.expect(locate12(1)).send(locateReply12(1, GIOP::OBJECT_HERE));
      p.expect(echo12(2, "b", true))
          .send(reply12(2, permanent ? GIOP::LOCATION_FORWARD_PERM : GIOP::LOCATION_FORWARD, iorBody(targetPort)));
    }});
    Echo_var echo(echoAt(first.port(), 2));
    CORBA::String_var r(echo->echoString("b"));
    EXPECT_STREQ(r.in(), "at the target");
    EXPECT_EQ(portOf(echo), permanent ? targetPort : first.port());
    EXPECT_EQ(first.finish(), "");
    EXPECT_EQ(target.finish(), "");
  }
}

}  // namespace
