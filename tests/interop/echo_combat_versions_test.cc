// GIOP 1.1 and 1.2 against Combat, both ways, on 127.0.0.1. Combat's client
// speaks the IIOP version of the profile it is given, so our servers publish
// 1.1 or 1.2 references (and corbaloc:iiop:1.x@ URLs name the version);
// Combat's servers publish IIOP 1.2 references, which our client speaks at
// the lower of 1.2 and -ORBgiopMaxVersion. A relay between the two records
// the messages, so that each case also shows the version on the wire. Echo
// with a short and a 100 KiB string, _is_a, _non_existent, the naming
// service through corbaloc:iiop:1.x@, and a LOCATION_FORWARD and a
// LOCATION_FORWARD_PERM in each direction. The code set exchange in both
// directions: the CodeSets context in the first request of a connection
// only, chosen from our component and from Combat's own reference.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "echo/echo.h"
#include "korvoORB/call_timeout.h"
#include "korvoORB/corba_object.h"
#include "korvoORB/create_obj_ref.h"
#include "korvoORB/iop.h"
#include "korvoORB/ior.h"
#include "korvoORB/object.h"
#include "korvoORB/string.h"
#include "korvoORB/tunables.h"
#include "support/capture_stderr.h"
#include "support/child_process.h"
#include "support/combat_peer.h"
#include "support/ior_address.h"
#include "support/naming_server_child.h"
#include "support/scripted_server.h"
#include "support/tcp_relay.h"
#include "support/temp_dir.h"

namespace {

using korvotest::binPath;
using korvotest::Bytes;
using korvotest::childProcess;
using korvotest::combatClient;

std::string interopFile(const std::string& name) { return std::string(KORVO_SOURCE_DIR) + "/tests/interop/" + name; }

const std::vector<std::string> kCombatOptions = {"-ORBHostName", "127.0.0.1", "-ORBNativeCodeSet", "iso8859-1"};

std::string corbaloc(int minor, CORBA::UShort port, const std::string& key) {
  return "corbaloc:iiop:1." + std::to_string(minor) + "@127.0.0.1:" + std::to_string(port) + "/" + key;
}

// The messages on the relay's first connection from one side that are or
// announce fragments.
std::size_t fragmentMessages(korvotest::tcpRelay& relay, bool fromClient) {
  std::size_t n = 0;
  for (const auto& m : relay.messages(0, fromClient)) n += m.size() >= 12 && (m[7] == 7 || (m[6] & 2));
  return n;
}

// Every message the relay saw on its first connection, both ways, is of
// GIOP 1.minor; at least one went each way.
::testing::AssertionResult allOfVersion(korvotest::tcpRelay& relay, int minor) {
  for (const bool fromClient : {true, false}) {
    const auto messages = relay.messages(0, fromClient);
    if (messages.empty()) return ::testing::AssertionFailure() << (fromClient ? "no request" : "no reply");
    for (const auto& m : messages) {
      if (m.size() < 12 || m[4] != 1 || m[5] != minor)
        return ::testing::AssertionFailure() << (fromClient ? "a request" : "a reply") << " of version 1."
                                             << int(m.size() > 5 ? m[5] : 0) << ", type " << int(m.size() > 7 ? m[7] : 0);
    }
  }
  return ::testing::AssertionSuccess();
}

std::uint32_t u32At(const Bytes& m, std::size_t at, bool littleEndian) {
  if (at + 4 > m.size()) return 0;
  return littleEndian ? std::uint32_t(m[at]) | std::uint32_t(m[at + 1]) << 8 | std::uint32_t(m[at + 2]) << 16 |
                            std::uint32_t(m[at + 3]) << 24
                      : std::uint32_t(m[at + 3]) | std::uint32_t(m[at + 2]) << 8 | std::uint32_t(m[at + 1]) << 16 |
                            std::uint32_t(m[at]) << 24;
}

// The char and wide char sets of the CodeSets context of a GIOP 1.1 or 1.2
// Request (by key), "none" when it carries none, "" when m is no such
// Request; as "CCCCCCCC/WWWWWWWW" in hex.
std::string codeSetsOf(const Bytes& m) {
  if (m.size() < 12 || m[7] != 0 || m[5] < 1) return "";
  const bool le = m[6] & 1;
  std::size_t at = 12;
  const auto ulong = [&]() {
    at = (at + 3) & ~std::size_t(3);
    const std::uint32_t v = u32At(m, at, le);
    at += 4;
    return v;
  };
  if (m[5] >= 2) {
    at += 8;  // request id, response flags, reserved
    if (at + 2 > m.size() || m[at] != 0 || m[at + 1] != 0) return "";  // not by key
    at += 2;
    at += ulong();  // the key
    at += ulong();  // the operation
  }
  const std::uint32_t n = ulong();
  for (std::uint32_t i = 0; i < n && at < m.size(); ++i) {
    const std::uint32_t id = ulong();
    const std::uint32_t len = ulong();
    if (id == 1 && len >= 12 && at + 12 <= m.size()) {
      const bool encapLE = m[at] != 0;
      char t[32];
      std::snprintf(t, sizeof t, "%08x/%08x", u32At(m, at + 4, encapLE), u32At(m, at + 8, encapLE));
      return t;
    }
    at += len;
  }
  return "none";
}

// What the Requests of the relay's first connection from the client carry,
// in order, "" for the other messages left out.
std::vector<std::string> codeSetsSent(korvotest::tcpRelay& relay) {
  std::vector<std::string> out;
  for (const auto& m : relay.messages(0, true)) {
    const std::string c = codeSetsOf(m);
    if (!c.empty()) out.push_back(c);
  }
  return out;
}

// The first Request names the sets, none of the later ones any.
::testing::AssertionResult firstRequestOnly(const std::vector<std::string>& sent, const std::string& sets) {
  if (sent.empty()) return ::testing::AssertionFailure() << "no request";
  if (sent[0] != sets) return ::testing::AssertionFailure() << "the first request carries " << sent[0];
  for (std::size_t i = 1; i < sent.size(); ++i)
    if (sent[i] != "none") return ::testing::AssertionFailure() << "request " << i << " carries " << sent[i];
  return ::testing::AssertionSuccess();
}

// echo_test_server speaking GIOP 1.minor, with its reference read.
struct echoServer {
  std::unique_ptr<childProcess> proc;
  korvotest::iorAddress address;
  echoServer(int minor, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--giop-version", "1." + std::to_string(minor)};
    args.insert(args.end(), extra.begin(), extra.end());
    proc = std::make_unique<childProcess>(binPath("echo_test_server"), args);
    auto l = proc->line(std::chrono::seconds(20));
    if (l && l->rfind("IOR:", 0) == 0) address = korvotest::decodeIor(*l);
  }
  ~echoServer() { proc->kill(); }
};

struct combatEchoServer {
  std::unique_ptr<childProcess> proc;
  korvotest::iorAddress address;
  std::string ior;
  explicit combatEchoServer(const std::vector<std::string>& options = kCombatOptions) {
    std::vector<std::string> args = {interopFile("combat_echo_server.tcl")};
    args.insert(args.end(), options.begin(), options.end());
    proc = std::make_unique<childProcess>(korvotest::findProgram("tclsh"), args);
    auto l = proc->line(std::chrono::seconds(30));
    if (l && l->rfind("IOR:", 0) == 0) {
      ior = *l;
      address = korvotest::decodeIor(*l);
    }
  }
  ~combatEchoServer() { proc->kill(); }
};

class CombatVersions : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    korvotest::tcpClientRuntime();
    ASSERT_EQ(korvotest::combatProblem(), "");
    minor = GetParam();
  }
  void TearDown() override {
    korvoORB::giopMaxMinor = 0;
    korvoORB::giopFragmentSize = 0;
  }

  // Combat's client, ready.
  std::unique_ptr<combatClient> combat() {
    auto c = std::make_unique<combatClient>(interopFile("combat_client.tcl"), kCombatOptions);
    EXPECT_TRUE(c->ready());
    return c;
  }

  int minor = 0;
};

struct evalCase {
  const char* what;
  std::string line;
  std::string answer;
};

TEST_P(CombatVersions, CombatClientCallsOurServer) {
  echoServer server(minor);
  ASSERT_EQ(server.address.iiopMinor, minor) << "the reference's IIOP version";
  korvotest::tcpRelay relay(server.address.port);
  auto client = combat();
  korvotest::iorAddress viaRelay = server.address;
  viaRelay.port = relay.port();
  ASSERT_EQ(client->eval("set e [corba::string_to_object " + korvotest::encodeIor(viaRelay) + "]; expr 1"), "ok 1");
  const evalCase cases[] = {
      {"short string", "echo_check $e ascii", "ok same 18"},
      {"100 KiB string", "echo_check $e kib100", "ok same 102400"},
      {"_is_a", "$e _is_a IDL:Echo:1.0", "ok 1"},
      {"_is_a of another type", "$e _is_a IDL:omg.org/CosNaming/NamingContext:1.0", "ok 0"},
      {"_non_existent", "$e _non_existent", "ok 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(client->eval(c.line), c.answer) << c.what;
  client->stop();
  EXPECT_TRUE(allOfVersion(relay, minor));
  // Combat (native ISO 8859-1 here) chooses from our component: ISO 8859-1
  // and UTF-16, announced in its first request only.
  EXPECT_TRUE(firstRequestOnly(codeSetsSent(relay), "00010001/00010109"));
}

// Combat resolves corbaloc:iiop:1.x@HOST:PORT/NameService, which
// naming_server forwards to its root context, and uses the context.
TEST_P(CombatVersions, CombatClientUsesOurNamingServiceByCorbaloc) {
  korvo_test::TempDir dir;
  korvotest::namingServerChild naming(dir.path() + "/ns");
  ASSERT_TRUE(naming.started());
  korvotest::tcpRelay relay(naming.port());
  auto client = combat();
  const evalCase cases[] = {
      {"the root context", "set ns [corba::string_to_object " + corbaloc(minor, relay.port(), "NameService") + "]; expr 1",
       "ok 1"},
      {"it is a naming context", "$ns _is_a IDL:omg.org/CosNaming/NamingContext:1.0", "ok 1"},
      {"a new context", "set c [$ns bind_new_context [name v1.test]]; expr 1", "ok 1"},
      {"found by name", "[$ns resolve [name v1.test]] _is_a IDL:omg.org/CosNaming/NamingContext:1.0", "ok 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(client->eval(c.line), c.answer) << c.what;
  client->stop();
  // The URL's version reaches the naming service (the forward to the root
  // context comes back in it).
  const auto requests = relay.messages(0, true);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0][5], minor);
}

// Our forwarding server sends Combat on to the echo server; a permanent
// forward (GIOP 1.2) becomes the reference Combat passes on.
TEST_P(CombatVersions, CombatClientFollowsOurForwards) {
  echoServer target(minor);
  for (const bool permanent : {false, true}) {
    SCOPED_TRACE(permanent ? "permanent" : "plain");
    echoServer forwarder(minor, {"--forward-port", std::to_string(target.address.port), "--permanent",
                                 permanent ? "1" : "0"});
    auto client = combat();
    // The target's key at the forwarder's address.
    korvotest::iorAddress there = target.address;
    there.port = forwarder.address.port;
    ASSERT_EQ(client->eval("set f [corba::string_to_object " + korvotest::encodeIor(there) + "]; expr 1"), "ok 1");
    EXPECT_EQ(client->eval("echo_check $f kib100"), "ok same 102400");
    EXPECT_EQ(forwarder.proc->line(std::chrono::seconds(20)), std::optional<std::string>("forward"));
    EXPECT_EQ(client->eval("echo_check $f ascii"), "ok same 18");
    const std::string text = client->eval("corba::object_to_string $f");
    ASSERT_EQ(text.substr(0, 7), "ok IOR:") << text;
    const CORBA::UShort named = korvotest::decodeIor(text.substr(3)).port;
    // Only GIOP 1.2 has the permanent forward; 1.1 gets the plain one.
    EXPECT_EQ(named, permanent && minor == 2 ? target.address.port : forwarder.address.port);
    client->stop();
  }
}

TEST_P(CombatVersions, OurClientCallsCombatServer) {
  combatEchoServer server;
  ASSERT_EQ(server.address.iiopMinor, 2) << "Combat publishes IIOP 1.2";
  korvotest::tcpRelay relay(server.address.port);
  korvoORB::giopMaxMinor = static_cast<CORBA::Octet>(minor);
  CORBA::Object_var obj(
      korvotest::tcpReference(relay.port(), server.address.key, "IDL:Echo:1.0", nullptr, server.address.iiopMinor));
  Echo_var echo(Echo::_narrow(obj));
  ASSERT_FALSE(CORBA::is_nil(echo));
  CORBA::String_var r(echo->echoString("short"));
  EXPECT_STREQ(r.in(), "short");
  const std::string big(100 * 1024, 'k');
  r = echo->echoString(big.c_str());
  EXPECT_EQ(std::string(r.in()), big);
  EXPECT_TRUE(echo->_is_a("IDL:Echo:1.0"));
  EXPECT_FALSE(echo->_is_a("IDL:omg.org/CosNaming/NamingContext:1.0"));
  EXPECT_FALSE(echo->_non_existent());
  EXPECT_TRUE(allOfVersion(relay, minor));
  EXPECT_TRUE(firstRequestOnly(codeSetsSent(relay), "00010001/00010109"));
}

// Combat's own reference puts TAG_CODE_SETS in a TAG_MULTIPLE_COMPONENTS
// profile beside an IIOP 1.2 profile without components. Started with
// native UTF-8, it gets our fallback choice, UTF-8 and UTF-16, said once in
// the log; the calls go through (ASCII is the same octets in both).
TEST_P(CombatVersions, OurClientNegotiatesFromCombatsOwnReference) {
  combatEchoServer server({"-ORBHostName", "127.0.0.1", "-ORBNativeCodeSet", "utf-8"});
  ASSERT_FALSE(server.ior.empty());
  korvotest::tcpRelay relay(server.address.port);
  korvoORB::giopMaxMinor = static_cast<CORBA::Octet>(minor);
  // The reference as Combat wrote it, its IIOP profile naming the relay.
  korvoObject* core = korvo::stringToObject(server.ior.c_str());
  ASSERT_NE(core, nullptr);
  CORBA::Object_var original(static_cast<CORBA::Object_ptr>(core->_widenFromTheMostDerivedIntf(nullptr)));
  auto* profiles = new IOP::TaggedProfileList(*core->iopProfiles());
  bool moved = false;
  for (CORBA::ULong i = 0; i < profiles->length(); ++i) {
    IOP::TaggedProfile& p = (*profiles)[i];
    if (p.tag != IOP::TAG_INTERNET_IOP) continue;
    CORBA::Octet* body = p.profile_data.NP_data();
    const bool le = body[0] != 0;
    const std::size_t portAt = (8 + u32At(Bytes(body, body + 8), 4, le) + 1) & ~std::size_t(1);
    const CORBA::UShort port = relay.port();
    body[portAt] = static_cast<CORBA::Octet>(le ? port : port >> 8);
    body[portAt + 1] = static_cast<CORBA::Octet>(le ? port >> 8 : port);
    moved = true;
  }
  ASSERT_TRUE(moved);
  CORBA::Object_var obj(static_cast<CORBA::Object_ptr>(
      korvo::createObjRef("IDL:Echo:1.0", nullptr, profiles, 1)->_widenFromTheMostDerivedIntf(nullptr)));
  Echo_var echo(Echo::_narrow(obj));
  ASSERT_FALSE(CORBA::is_nil(echo));
  korvo_test::CaptureStderr err;
  CORBA::String_var r(echo->echoString("short"));
  EXPECT_STREQ(r.in(), "short");
  r = echo->echoString("again");
  EXPECT_STREQ(r.in(), "again");
  const std::string log = err.text();
  EXPECT_TRUE(firstRequestOnly(codeSetsSent(relay), "05010001/00010109"));
  EXPECT_NE(log.find(" takes char data in UTF-8 (0x05010001); this ORB sends and receives its char octets on that "
                     "connection unconverted.\n"),
            std::string::npos)
      << log;
}

// Combat's documentation names no way to make it send fragments: its large
// requests (100 KiB) come whole, at 1.1 and 1.2 alike.
TEST_P(CombatVersions, CombatSendsLargeRequestsWhole) {
  echoServer server(minor);
  korvotest::tcpRelay relay(server.address.port);
  auto client = combat();
  korvotest::iorAddress viaRelay = server.address;
  viaRelay.port = relay.port();
  ASSERT_EQ(client->eval("set e [corba::string_to_object " + korvotest::encodeIor(viaRelay) + "]; expr 1"), "ok 1");
  EXPECT_EQ(client->eval("echo_check $e kib100"), "ok same 102400");
  client->stop();
  EXPECT_EQ(fragmentMessages(relay, true), 0u);
  EXPECT_TRUE(allOfVersion(relay, minor));
}

// With -ORBgiopFragmentSize our client sends the 100 KiB request in
// fragments, which Combat puts together in GIOP 1.2. Combat refuses GIOP 1.1
// fragments (it logs "don't wanna handle GIOP 1.1 fragments." and the call
// fails on our side with a system exception).
TEST_P(CombatVersions, OurClientSendsFragmentsToCombat) {
  combatEchoServer server;
  korvotest::tcpRelay relay(server.address.port);
  korvoORB::giopMaxMinor = static_cast<CORBA::Octet>(minor);
  korvoORB::giopFragmentSize = 4096;
  CORBA::Object_var obj(
      korvotest::tcpReference(relay.port(), server.address.key, "IDL:Echo:1.0", nullptr, server.address.iiopMinor));
  Echo_var echo(Echo::_narrow(obj));
  ASSERT_FALSE(CORBA::is_nil(echo));
  const std::string big(100 * 1024, 'f');
  if (minor == 1) {
    // Combat refuses 1.1 fragments and may then leave the request
    // unanswered: the call is bounded, and only its failure is checked (the
    // relay's record of the fragments may lag behind the refusal).
    korvoORB::setCallTimeout(echo, 10000);
    EXPECT_THROW(echo->echoString(big.c_str()), CORBA::SystemException);
    return;
  }
  CORBA::String_var r(echo->echoString(big.c_str()));
  EXPECT_EQ(std::string(r.in()), big);
  r = echo->echoString("short");
  EXPECT_STREQ(r.in(), "short");
  EXPECT_GE(fragmentMessages(relay, true), 25u);
  EXPECT_TRUE(allOfVersion(relay, minor));
}

// Our forwarding server sends our client on to the Combat server (its key
// is no key of ours: the forward goes by the loader for any keys). After a
// permanent forward the reference names Combat's server.
TEST_P(CombatVersions, OurClientFollowsForwardsToCombat) {
  combatEchoServer server;
  korvoORB::giopMaxMinor = static_cast<CORBA::Octet>(minor);
  for (const bool permanent : {false, true}) {
    SCOPED_TRACE(permanent ? "permanent" : "plain");
    echoServer forwarder(minor, {"--forward-port", std::to_string(server.address.port), "--permanent",
                                 permanent ? "1" : "0"});
    CORBA::Object_var obj(korvotest::tcpReference(forwarder.address.port, server.address.key, "IDL:Echo:1.0",
                                                  nullptr, static_cast<CORBA::Octet>(minor)));
    Echo_var echo(Echo::_narrow(obj));
    ASSERT_FALSE(CORBA::is_nil(echo));
    CORBA::String_var r(echo->echoString("forwarded"));
    EXPECT_STREQ(r.in(), "forwarded");
    EXPECT_EQ(forwarder.proc->line(std::chrono::seconds(20)), std::optional<std::string>("forward"));
    CORBA::String_var text(korvo::objectToString(echo->PR_getobj()));
    EXPECT_EQ(korvotest::decodeIor(text.in()).port,
              permanent && minor == 2 ? server.address.port : forwarder.address.port);
  }
}

INSTANTIATE_TEST_SUITE_P(Giop, CombatVersions, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& i) { return "1_" + std::to_string(i.param); });

}  // namespace
