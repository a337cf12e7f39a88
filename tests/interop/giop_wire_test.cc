// Wireshark's GIOP dissector as an independent judge of the octets our
// programs put on the wire. The octets come from our own processes: an echo
// exchange of echo_ior_client with echo_ior_server recorded through a TCP
// relay, and a raw GIOP client of this test talking to echo_ior_server
// (LocateRequests for a live and an unknown key, an operation the object
// does not have, and a Reply sent to the server, which answers with a
// MessageError and closes). Each direction is cut into whole messages, one
// packet each, written as a text2pcap hex dump with TCP framing, and decoded
// by tshark as GIOP: type, request id, operation and status of every
// message, no malformed packet, no expert warning or error.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "any_echo.h"
#include "korvoORB/any.h"
#include "korvoORB/giop.h"
#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/string.h"
#include "korvoORB/tunables.h"
#include "korvoORB/typecode.h"
#include "korvoORB/wstring.h"
#include "support/any_values.h"
#include "support/child_process.h"
#include "support/child_run.h"
#include "support/combat_peer.h"
#include "support/giop_server_fixture.h"
#include "support/ior_address.h"
#include "support/marshal_bytes.h"
#include "support/scripted_peer.h"
#include "support/scripted_server.h"
#include "support/tcp_relay.h"
#include "support/temp_dir.h"

namespace {

using korvotest::binPath;
using korvotest::Bytes;
using korvotest::childProcess;
using korvotest::runChild;

const korvotest::EnvChanges kEnv = {{"KORVOORB_USEHOSTNAME", "127.0.0.1"}, {"KORVOORB_CONFIG", std::nullopt}};
// The ports in the capture file; tshark is told the server's is GIOP.
const char kPorts[] = "40001,9999";
const char kGiopPort[] = "tcp.port==9999,giop";

// One message as it travelled.
struct wireMessage {
  bool fromClient;
  Bytes octets;
};

// The messages a relay carried for a client that sends each request and
// waits for its reply: requests and replies alternate. connections counts
// the connections the relay saw.
std::vector<wireMessage> alternatingMessages(korvotest::tcpRelay& relay, std::set<int>& connections) {
  Bytes fromClient, fromServer;
  for (const auto& s : relay.segments()) {
    connections.insert(s.connection);
    Bytes& to = s.fromClient ? fromClient : fromServer;
    to.insert(to.end(), s.octets.begin(), s.octets.end());
  }
  const std::vector<Bytes> requests = korvotest::splitGiopMessages(fromClient);
  const std::vector<Bytes> replies = korvotest::splitGiopMessages(fromServer);
  std::vector<wireMessage> messages;
  if (requests.size() != replies.size()) {
    ADD_FAILURE() << requests.size() << " requests, " << replies.size() << " replies";
    return messages;
  }
  for (std::size_t i = 0; i < requests.size(); ++i) {
    messages.push_back({true, requests[i]});
    messages.push_back({false, replies[i]});
  }
  return messages;
}

// The text2pcap input: one packet per message, "I" for the client's (from
// the first port of kPorts to the second), "O" for the server's.
std::string hexDump(const std::vector<wireMessage>& messages) {
  std::ostringstream s;
  char buf[24];
  for (const wireMessage& m : messages) {
    s << (m.fromClient ? "I" : "O") << "\n";
    for (std::size_t i = 0; i < m.octets.size(); ++i) {
      if (i % 16 == 0) {
        std::snprintf(buf, sizeof buf, "%06zx", i);
        s << (i ? "\n" : "") << buf;
      }
      std::snprintf(buf, sizeof buf, " %02x", m.octets[i]);
      s << buf;
    }
    std::snprintf(buf, sizeof buf, "%06zx", m.octets.size());
    s << "\n" << buf << "\n\n";
  }
  return s.str();
}

// What tshark says about one packet.
struct decoded {
  std::string srcPort, type, id, op, replyStatus, locateStatus, exceptionId;
};

std::string requireTool(const std::string& name) {
  const std::string path = korvotest::findProgram(name);
  EXPECT_NE(path, "") << name
                      << " is not installed (Debian package wireshark-common/tshark, installed by scripts/test)";
  return path;
}

class GiopWire : public ::testing::Test {
 protected:
  void SetUp() override {
    korvotest::tcpClientRuntime();
    text2pcap = requireTool("text2pcap");
    tshark = requireTool("tshark");
    ASSERT_FALSE(text2pcap.empty() || tshark.empty());
    auto l = server.line(std::chrono::seconds(20));
    ASSERT_TRUE(l && l->size() > 2);
    ior = l->substr(1, l->size() - 2);
    address = korvotest::decodeIor(ior);
  }
  void TearDown() override { server.kill(); }

  // The capture file made from messages.
  std::string capture(const std::string& name, const std::vector<wireMessage>& messages) {
    const std::string dump = dir.write(name + ".txt", hexDump(messages));
    const std::string pcap = dir.path() + "/" + name + ".pcap";
    auto r = runChild(text2pcap, {"-q", "-D", "-4", "127.0.0.1,127.0.0.1", "-T", kPorts, dump, pcap}, {}, "",
                      std::chrono::seconds(30));
    EXPECT_EQ(r.code, 0) << r.err;
    return pcap;
  }

  // Every packet as tshark decodes it, in order.
  std::vector<decoded> decode(const std::string& pcap) {
    auto r = runChild(tshark, {"-r", pcap,
                               "-d", kGiopPort,
                               "-T", "fields",
                               "-E", "separator=|",
                               "-e", "tcp.srcport",
                               "-e", "giop.type",
                               "-e", "giop.request_id",
                               "-e", "giop.request_op",
                               "-e", "giop.replystatus",
                               "-e", "giop.locale_status",
                               "-e", "giop.exceptionid"},
                      {}, "", std::chrono::seconds(60));
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<decoded> out;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
      std::vector<std::string> f;
      std::string field;
      std::istringstream fields(line);
      while (std::getline(fields, field, '|')) f.push_back(field);
      f.resize(7);
      out.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6]});
    }
    return out;
  }

  // The packets tshark finds malformed or warns about, one summary line each
  // ("" when there are none).
  std::string complaints(const std::string& pcap) {
    auto r = runChild(tshark, {"-r", pcap, "-d", kGiopPort, "-Y", "_ws.malformed || _ws.expert.severity >= warning"},
                      {}, "", std::chrono::seconds(60));
    EXPECT_EQ(r.code, 0) << r.err;
    auto e =
        runChild(tshark, {"-r", pcap, "-d", kGiopPort, "-q", "-z", "expert,warn"}, {}, "", std::chrono::seconds(60));
    std::string expert;
    if (e.out.find("Warnings") != std::string::npos || e.out.find("Errors") != std::string::npos) expert = e.out;
    return r.out + expert;
  }

  childProcess server{"/bin/sh", {"-c", "exec \"$0\" 2>&1", binPath("echo_ior_server")}};
  korvo_test::TempDir dir;
  std::string text2pcap, tshark, ior;
  korvotest::iorAddress address;
};

TEST_F(GiopWire, EchoExchangeOfOurClientAndServer) {
  korvotest::tcpRelay relay(address.port);
  korvotest::iorAddress viaRelay = address;
  viaRelay.port = relay.port();
  auto r = runChild(binPath("echo_ior_client"), {korvotest::encodeIor(viaRelay)}, kEnv, "", std::chrono::seconds(60));
  ASSERT_EQ(r.err, "I said,\"Hello!\". The Object said,\"Hello!\"\n");

  std::set<int> connections;
  const std::vector<wireMessage> messages = alternatingMessages(relay, connections);
  ASSERT_EQ(connections, std::set<int>{0}) << "one connection";
  ASSERT_FALSE(messages.empty());

  const std::string pcap = capture("echo", messages);
  const std::vector<decoded> d = decode(pcap);
  ASSERT_EQ(d.size(), messages.size());
  // The existence check first (a LocateRequest), then the call.
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d[0].srcPort, "40001");
  EXPECT_EQ(d[0].type, "3");
  EXPECT_EQ(d[1].srcPort, "9999");
  EXPECT_EQ(d[1].type, "4");
  EXPECT_EQ(d[1].id, d[0].id);
  EXPECT_EQ(d[1].locateStatus, "1") << "OBJECT_HERE";
  EXPECT_EQ(d[2].type, "0");
  EXPECT_EQ(d[2].op, "echoString");
  EXPECT_NE(d[2].id, d[0].id);
  EXPECT_EQ(d[3].type, "1");
  EXPECT_EQ(d[3].id, d[2].id);
  EXPECT_EQ(d[3].replyStatus, "0") << "NO_EXCEPTION";
  EXPECT_EQ(complaints(pcap), "");
}

TEST_F(GiopWire, LocateSystemExceptionAndMessageErrorFromARawClient) {
  const Bytes unknownKey(12, 0xEE);
  korvotest::rawClient c(address.port);
  std::vector<wireMessage> messages;
  auto exchange = [&](const Bytes& msg, bool answered) {
    messages.push_back({true, msg});
    ASSERT_TRUE(c.send(msg));
    if (!answered) return;
    auto got = c.message();
    ASSERT_TRUE(got) << "no answer";
    messages.push_back({false, *got});
  };
  exchange(korvotest::request(1, address.key, "echoString").string("on the wire").bytes(), true);
  exchange(korvotest::giopMessage(GIOP::LocateRequest).ulong(2).ulong(12).octets(address.key).bytes(), true);
  exchange(korvotest::giopMessage(GIOP::LocateRequest).ulong(3).ulong(12).octets(unknownKey).bytes(), true);
  exchange(korvotest::request(4, address.key, "noSuchOperation").bytes(), true);
  exchange(korvotest::request(5, unknownKey, "echoString").string("nobody").bytes(), true);
  // A Reply has no business at a server: MessageError, and the connection
  // is closed.
  exchange(korvotest::replyTo(6, GIOP::NO_EXCEPTION).bytes(), true);
  EXPECT_TRUE(c.closed());

  const std::string pcap = capture("raw", messages);
  const std::vector<decoded> got = decode(pcap);
  const std::string badOperation = "IDL:omg.org/CORBA/BAD_OPERATION:1.0";
  const std::string notExist = "IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0";
  // srcPort, type, id, op, reply status, locate status, exception id
  const std::vector<decoded> expected = {
      {"40001", "0", "1", "echoString", "", "", ""},
      {"9999", "1", "1", "", "0", "", ""},
      {"40001", "3", "2", "", "", "", ""},
      {"9999", "4", "2", "", "", "1", ""},  // OBJECT_HERE
      {"40001", "3", "3", "", "", "", ""},
      {"9999", "4", "3", "", "", "0", ""},  // UNKNOWN_OBJECT
      {"40001", "0", "4", "noSuchOperation", "", "", ""},
      {"9999", "1", "4", "", "2", "", badOperation},  // SYSTEM_EXCEPTION
      {"40001", "0", "5", "echoString", "", "", ""},
      {"9999", "1", "5", "", "2", "", notExist},
      {"40001", "1", "6", "", "0", "", ""},
      {"9999", "6", "", "", "", "", ""},  // MessageError
  };
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("packet " + std::to_string(i + 1));
    EXPECT_EQ(got[i].srcPort, expected[i].srcPort);
    EXPECT_EQ(got[i].type, expected[i].type);
    EXPECT_EQ(got[i].id, expected[i].id);
    EXPECT_EQ(got[i].op, expected[i].op);
    EXPECT_EQ(got[i].replyStatus, expected[i].replyStatus);
    EXPECT_EQ(got[i].locateStatus, expected[i].locateStatus);
    EXPECT_EQ(got[i].exceptionId, expected[i].exceptionId);
  }
  EXPECT_EQ(complaints(pcap), "");
}

// GIOP 1.1 and 1.2 as our processes speak them: echo_ior_client calling an
// echo_test_server directly (LocateRequest, Request and their replies) and
// through a forwarding server (a LocateReply with a forward, permanent in
// 1.2), and a raw client sending hand-built requests for an unknown key and
// a Reply, which the server answers with a system exception and a
// MessageError of the same version.
TEST_F(GiopWire, Giop11And12MessagesOfOurClientAndServer) {
  for (const int minor : {1, 2}) {
    const std::string version = "1." + std::to_string(minor);
    SCOPED_TRACE(version);
    childProcess target(binPath("echo_test_server"), {"--giop-version", version});
    auto line = target.line(std::chrono::seconds(20));
    ASSERT_TRUE(line && line->rfind("IOR:", 0) == 0);
    const korvotest::iorAddress t = korvotest::decodeIor(*line);
    ASSERT_EQ(t.iiopMinor, minor);
    childProcess forwarder(binPath("echo_test_server"), {"--giop-version", version, "--forward-port",
                                                          std::to_string(t.port), "--permanent", "1"});
    line = forwarder.line(std::chrono::seconds(20));
    ASSERT_TRUE(line && line->rfind("IOR:", 0) == 0);
    const korvotest::iorAddress f = korvotest::decodeIor(*line);

    std::vector<wireMessage> messages;
    const auto record = [&](korvotest::tcpRelay& relay) {
      const auto requests = relay.messages(0, true);
      const auto replies = relay.messages(0, false);
      ASSERT_EQ(requests.size(), replies.size());
      for (std::size_t i = 0; i < requests.size(); ++i) {
        messages.push_back({true, requests[i]});
        messages.push_back({false, replies[i]});
      }
    };
    for (const CORBA::UShort port : {t.port, f.port}) {
      korvotest::tcpRelay relay(port);
      korvotest::iorAddress via = t;
      via.port = relay.port();
      auto r = runChild(binPath("echo_ior_client"), {"-ORBgiopMaxVersion", version, korvotest::encodeIor(via)}, kEnv,
                        "", std::chrono::seconds(60));
      ASSERT_EQ(r.err, "I said,\"Hello!\". The Object said,\"Hello!\"\n");
      record(relay);
    }

    korvotest::rawClient c(t.port);
    const Bytes unknownKey(12, 0xEE);
    const std::uint8_t v = static_cast<std::uint8_t>(minor);
    korvotest::giopMessage request(GIOP::Request);
    request.headerBlock({'G', 'I', 'O', 'P', 1, v, 1, 0});
    if (minor == 1) {
      request.ulong(0).ulong(7).octets({1, 0, 0, 0}).ulong(12).octets(unknownKey).string("echoString").ulong(0);
    } else {
      request.ulong(7).octets({3, 0, 0, 0, 0, 0}).ulong(12).octets(unknownKey).string("echoString").ulong(0).align(8);
    }
    korvotest::giopMessage reply(GIOP::Reply);
    reply.headerBlock({'G', 'I', 'O', 'P', 1, v, 1, 1});
    if (minor == 1) {
      reply.ulong(0).ulong(8).ulong(0);
    } else {
      reply.ulong(8).ulong(0).ulong(0);
    }
    for (const Bytes& msg : {request.string("nobody").bytes(), reply.bytes()}) {
      messages.push_back({true, msg});
      ASSERT_TRUE(c.send(msg));
      auto got = c.message();
      ASSERT_TRUE(got) << "no answer";
      messages.push_back({false, *got});
    }
    EXPECT_TRUE(c.closed());

    const std::string pcap = capture("giop1" + std::to_string(minor), messages);
    const std::vector<decoded> got = decode(pcap);
    const std::string forward = minor == 2 ? "3" : "2";  // OBJECT_FORWARD_PERM only in 1.2
    // type, locate status or reply status, op
    const std::vector<std::vector<std::string>> expected = {
        {"3", "", ""},  {"4", "1", ""}, {"0", "", "echoString"}, {"1", "0", ""},
        {"3", "", ""},  {"4", forward, ""},
        {"0", "", "echoString"}, {"1", "2", ""}, {"1", "", ""}, {"6", "", ""},
    };
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE("packet " + std::to_string(i + 1));
      EXPECT_EQ(got[i].type, expected[i][0]);
      if (got[i].type == "4") {
        EXPECT_EQ(got[i].locateStatus, expected[i][1]);
      } else if (got[i].type == "1" && !expected[i][1].empty()) {
        EXPECT_EQ(got[i].replyStatus, expected[i][1]);
      }
      EXPECT_EQ(got[i].op, expected[i][2]);
    }
    EXPECT_EQ(got[7].exceptionId, "IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0");
    EXPECT_EQ(complaints(pcap), "");
    target.kill();
    forwarder.kill();
  }
}

// A request our client sends in GIOP 1.2 fragments (-ORBgiopFragmentSize 16),
// put together by our server and by tshark alike: tshark decodes the
// operation on the last fragment. It also dissects the first piece on its
// own, and finds it cut short: that complaint, on the Request packet, is
// its way; no Fragment packet may draw one. (tshark does not put together
// GIOP 1.1 fragments, which carry no request id.)
TEST_F(GiopWire, RequestsInGiop12FragmentsAreReassembledByTshark) {
  childProcess target(binPath("echo_test_server"), {"--giop-version", "1.2"});
  auto line = target.line(std::chrono::seconds(20));
  ASSERT_TRUE(line && line->rfind("IOR:", 0) == 0);
  const korvotest::iorAddress t = korvotest::decodeIor(*line);
  korvotest::tcpRelay relay(t.port);
  korvotest::iorAddress via = t;
  via.port = relay.port();
  auto r = runChild(binPath("echo_ior_client"),
                    {"-ORBgiopMaxVersion", "1.2", "-ORBgiopFragmentSize", "16", korvotest::encodeIor(via)}, kEnv, "",
                    std::chrono::seconds(60));
  ASSERT_EQ(r.err, "I said,\"Hello!\". The Object said,\"Hello!\"\n");
  std::vector<wireMessage> messages;
  const auto requests = relay.messages(0, true);
  const auto replies = relay.messages(0, false);
  for (const auto& m : requests) messages.push_back({true, m});
  for (const auto& m : replies) messages.push_back({false, m});
  const std::string pcap = capture("fragments12", messages);
  const std::vector<decoded> got = decode(pcap);
  ASSERT_EQ(got.size(), requests.size() + replies.size());
  // The LocateRequest, then the Request and its Fragments.
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(got[0].type, "3");
  EXPECT_EQ(got[1].type, "0");
  for (std::size_t i = 2; i < requests.size(); ++i) EXPECT_EQ(got[i].type, "7") << "packet " << i + 1;
  EXPECT_EQ(got[requests.size() - 1].op, "echoString");
  EXPECT_EQ(got[requests.size() - 1].id, got[1].id);
  const std::string complaints12 = complaints(pcap);
  EXPECT_EQ(complaints12.find("Fragment"), std::string::npos) << complaints12;
  target.kill();
}

}  // namespace

// Anys as tshark's event-channel sub-dissector decodes them: push(in any)
// and pull() of our client to any_echo_server through the relay, the
// dissector picking the operations by name. It must report the TypeCode
// kind and the repository id of every Any our side wrote, in both
// directions, without a malformed packet.
// One Any of each case pushed to any_echo_server and pulled back through a
// TCP relay (of GIOP 1.minor), every value back equal, and the exchange
// decoded by tshark's event channel dissector: the TypeCode kind and
// repository id of each Any, no malformed packet, no warning.
class AnyGiopWire : public ::testing::Test {
 protected:
  struct Case {
    const char* kind;
    CORBA::ULong number;  // the kind as tshark reports it
    const char* id;       // the repository id it must show, or ""
    std::function<void(CORBA::Any&)> build;
  };

  void SetUp() override {
    korvotest::tcpClientRuntime();
    text2pcap = requireTool("text2pcap");
    tshark = requireTool("tshark");
    ASSERT_FALSE(text2pcap.empty() || tshark.empty());
  }
  void TearDown() override {
    if (server) server->kill();
    korvoORB::giopMaxMinor = 0;
  }

  // Starts the server, publishing IIOP 1.minor references.
  void start(int minor) {
    std::vector<std::string> args = {binPath("any_echo_server")};
    if (minor) args.insert(args.end(), {"-ORBgiopMaxVersion", "1." + std::to_string(minor)});
    server = std::make_unique<childProcess>(binPath("any_echo_server"), args);
    auto l = server->line(std::chrono::seconds(20));
    ASSERT_TRUE(l && l->substr(0, 4) == "IOR:");
    address = korvotest::decodeIor(*l);
    korvoORB::giopMaxMinor = static_cast<CORBA::Octet>(minor);
  }

  void pushPullDecoded(const std::vector<Case>& cases) {
    korvotest::tcpRelay relay(address.port);
    korvotest::iorAddress viaRelay = address;
    viaRelay.port = relay.port();
    {
      AnyEcho_var target = AnyEcho::_narrow(CORBA::Object_var(korvotest::proxyFor(viaRelay)));
      ASSERT_FALSE(CORBA::is_nil(target));
      for (const Case& c : cases) {
        CORBA::Any a;
        c.build(a);
        target->push(a);
        CORBA::Any_var back(target->pull());
        MemBufferedStream x, y;
        a >>= x;
        back.in() >>= y;
        EXPECT_EQ(korvotest::held(x), korvotest::held(y)) << c.kind;
      }
    }
    std::set<int> connections;
    const std::vector<wireMessage> messages = alternatingMessages(relay, connections);
    ASSERT_FALSE(messages.empty());
    const std::string dump = dir.write("any.txt", hexDump(messages));
    const std::string pcap = dir.path() + "/any.pcap";
    auto t = runChild(text2pcap, {"-q", "-D", "-4", "127.0.0.1,127.0.0.1", "-T", kPorts, dump, pcap}, {}, "",
                      std::chrono::seconds(30));
    ASSERT_EQ(t.code, 0) << t.err;
    auto r = runChild(tshark,
                      {"-r", pcap, "-d", kGiopPort, "-T", "fields", "-E", "separator=|", "-e", "tcp.srcport", "-e",
                       "giop.type", "-e", "giop.request_op", "-e", "giop.TCKind", "-e", "giop.repoid"},
                      {}, "", std::chrono::seconds(60));
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
      std::vector<std::string> f;
      std::string field;
      std::istringstream fields(line);
      while (std::getline(fields, field, '|')) f.push_back(field);
      f.resize(5);
      rows.push_back(f);
    }
    // The existence check (LocateRequest and LocateReply), then per value the
    // push request and reply and the pull request and reply.
    ASSERT_EQ(rows.size(), 2 + 4 * cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].kind);
      const std::vector<std::string>& pushed = rows[2 + 4 * i];
      const std::vector<std::string>& pulled = rows[2 + 4 * i + 3];
      EXPECT_EQ(pushed[2], "push");
      EXPECT_EQ(rows[2 + 4 * i + 2][2], "pull");
      EXPECT_EQ(pulled[1], "1") << "a Reply";
      for (const std::vector<std::string>* row : {&pushed, &pulled}) {
        // The first TypeCode kind is the Any's own; the members' follow.
        const std::string first = (*row)[3].substr(0, (*row)[3].find(','));
        EXPECT_EQ(first, std::to_string(cases[i].number));
        EXPECT_EQ((*row)[4], cases[i].id);
      }
    }
    auto bad = runChild(tshark, {"-r", pcap, "-d", kGiopPort, "-Y", "_ws.malformed || _ws.expert.severity >= warning"},
                        {}, "", std::chrono::seconds(60));
    EXPECT_EQ(bad.code, 0) << bad.err;
    EXPECT_EQ(bad.out, "") << "malformed or warned packets";
  }

  std::unique_ptr<childProcess> server;
  korvo_test::TempDir dir;
  std::string text2pcap, tshark;
  korvotest::iorAddress address;
};

TEST_F(AnyGiopWire, PushAndPullOfAnysDecodedByTheEventChannelDissector) {
  using korvotest::dupTc;
  start(0);
  const std::vector<Case> cases = {
      {"tk_long", 3, "", [](CORBA::Any& a) { a <<= CORBA::Long(42); }},
      {"tk_double", 7, "", [](CORBA::Any& a) { a <<= CORBA::Double(0.5); }},
      {"tk_longlong", 23, "", [](CORBA::Any& a) { a <<= CORBA::LongLong(-9223372036854775807LL - 1); }},
      {"tk_ulonglong", 24, "", [](CORBA::Any& a) { a <<= CORBA::ULongLong(18446744073709551615ULL); }},
      {"tk_longdouble", 25, "", [](CORBA::Any& a) { a <<= CORBA::LongDouble(-1.5L); }},
      {"tk_fixed", 28, "", [](CORBA::Any& a) { a <<= CORBA::Any::from_fixed(CORBA::Fixed("-123.45"), 7, 2); }},
      {"tk_struct of wide members", 15, "IDL:Wire/Stamp:1.0",
       [](CORBA::Any& a) {
         korvotest::fillAnyAdopt(a,
                                 korvotest::structTc(CORBA::tk_struct, "IDL:Wire/Stamp:1.0", "Stamp",
                                                     {{"flag", dupTc(CORBA::_tc_octet)},
                                                      {"at", dupTc(CORBA::_tc_ulonglong)},
                                                      {"error", dupTc(CORBA::_tc_longdouble)}}),
                                 [](MemBufferedStream& s) {
                                   CORBA::Octet(1) >>= s;
                                   CORBA::ULongLong(0x8000000000000001ULL) >>= s;
                                   CORBA::LongDouble(0.25L) >>= s;
                                 });
       }},
      {"tk_string", 18, "",
       [](CORBA::Any& a) {
         const char* s = "pushed";
         a <<= s;
       }},
      {"tk_struct", 15, "IDL:Wire/Sample:1.0",
       [](CORBA::Any& a) {
         korvotest::fillAnyAdopt(a,
                                 korvotest::structTc(CORBA::tk_struct, "IDL:Wire/Sample:1.0", "Sample",
                                                     {{"count", dupTc(CORBA::_tc_long)},
                                                      {"weight", dupTc(CORBA::_tc_double)},
                                                      {"label", dupTc(CORBA::_tc_string)}}),
                                 [](MemBufferedStream& s) {
                                   CORBA::Long(3) >>= s;
                                   CORBA::Double(2.25) >>= s;
                                   korvo::cdr_put_string("three", s);
                                 });
       }},
      {"tk_enum", 17, "IDL:Wire/Colour:1.0",
       [](CORBA::Any& a) {
         korvotest::fillAnyAdopt(a, korvotest::enumTc("IDL:Wire/Colour:1.0", "Colour", {"red", "green"}),
                                 [](MemBufferedStream& s) { CORBA::ULong(1) >>= s; });
       }},
      {"tk_sequence", 19, "",
       [](CORBA::Any& a) {
         korvotest::fillAnyAdopt(a, korvotest::seqTc(0, dupTc(CORBA::_tc_double)), [](MemBufferedStream& s) {
           CORBA::ULong(2) >>= s;
           CORBA::Double(1.0) >>= s;
           CORBA::Double(2.0) >>= s;
         });
       }},
      {"tk_alias", 21, "IDL:Wire/Count:1.0",
       [](CORBA::Any& a) {
         CORBA::TypeCode_var t(korvotest::aliasTc("IDL:Wire/Count:1.0", "Count", dupTc(CORBA::_tc_long)));
         CORBA::Long image[2] = {7, 0};
         a.replace(t, image);
       }},
  };
  pushPullDecoded(cases);
}

// Wide characters at GIOP 1.2, in the same way.
TEST_F(AnyGiopWire, WideAnysInGiop12DecodedByTheEventChannelDissector) {
  using korvotest::dupTc;
  start(2);
  const std::vector<Case> cases = {
      {"tk_wchar", 26, "", [](CORBA::Any& a) { a <<= CORBA::Any::from_wchar(L'\u4e2d'); }},
      {"tk_wstring", 27, "", [](CORBA::Any& a) { a <<= static_cast<const CORBA::WChar*>(L"h\u00e9 \U0001F600"); }},
      {"bounded tk_wstring", 27, "", [](CORBA::Any& a) { a <<= CORBA::Any::from_wstring(L"\u6587", 4); }},
      {"tk_struct of wide and 64-bit members", 15, "IDL:Wire/Glyph:1.0",
       [](CORBA::Any& a) {
         korvotest::fillAnyAdopt(a,
                                 korvotest::structTc(CORBA::tk_struct, "IDL:Wire/Glyph:1.0", "Glyph",
                                                     {{"c", dupTc(CORBA::_tc_wchar)},
                                                      {"at", dupTc(CORBA::_tc_ulonglong)},
                                                      {"name", dupTc(CORBA::_tc_wstring)}}),
                                 [](MemBufferedStream& s) {
                                   CORBA::WChar(L'\u00e9') >>= s;
                                   CORBA::ULongLong(0x8000000000000001ULL) >>= s;
                                   korvo::cdr_put_wstring(L"\u4e2d\u6587", s);
                                 });
       }},
  };
  pushPullDecoded(cases);
}
