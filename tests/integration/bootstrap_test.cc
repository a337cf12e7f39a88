// The bootstrap service and the adapter across processes, with
// korvo_boot_peer as server and client: a client started with
// -ORBInitialHost/-ORBInitialPort receives the server's "NameService" and
// answers the second lookup from its cache; "list" and LocateRequest on the
// key "INIT" over the wire; -BOAno_bootstrap_agent; agents that name each
// other or their own process give nil instead of deadlocking; a port held by
// another process.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "korvoORB/giop.h"
#include "support/boot_probe.h"
#include "support/child_run.h"

namespace {

using namespace std::chrono_literals;
using korvotest::backgroundChild;
using korvotest::EnvChanges;

const char* const kPeer = "korvo_boot_peer";
const EnvChanges kEnv = {{"KORVOORB_USEHOSTNAME", "127.0.0.1"}, {"KORVOORB_CONFIG", std::nullopt}};

// A running peer and the port it announced (0 when it did not: said then
// holds what it printed instead).
struct peer {
  std::unique_ptr<backgroundChild> child;
  CORBA::UShort port = 0;
  std::string said;
};

peer startPeer(const std::vector<std::string>& args) {
  peer p;
  p.child = std::make_unique<backgroundChild>(korvotest::binPath(kPeer), args, kEnv);
  std::optional<std::string> ready = p.child->readLine(30s);
  if (ready && ready->rfind("READY ", 0) == 0)
    p.port = static_cast<CORBA::UShort>(std::stoul(ready->substr(6)));
  else
    p.said = "korvo_boot_peer printed " + ready.value_or("nothing") + "; its standard error:\n" + p.child->stop().err;
  return p;
}

// Each command gets one line in reply. A failed send or a timeout becomes a bracketed text that
// matches no expected reply, so the test fails with a readable message instead of hanging.
std::string ask(backgroundChild& c, const std::string& command, std::chrono::milliseconds bound = 30s) {
  if (!c.send(command)) return "<not sent>";
  return c.readLine(bound).value_or("<no answer>");
}

// Moves on by one character after a match, so overlapping matches count too: "aa" occurs twice in
// "aaa".
int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

const std::string kServiceType = "IDL:Some/Service:1.0";

TEST(Bootstrap, ClientReceivesTheServersNameServiceAndCachesIt) {
  peer server = startPeer({"--boa", "--ns-type", kServiceType});
  ASSERT_NE(server.port, 0) << server.said;
  const std::string port = std::to_string(server.port);
  backgroundChild client(korvotest::binPath(kPeer),
                         {"-ORBInitialHost", "127.0.0.1", "-ORBInitialPort", port, "-ORBtraceLevel", "10"}, kEnv);
  EXPECT_EQ(ask(client, "agent"), "AGENT 127.0.0.1 " + port + " INIT");
  EXPECT_EQ(ask(client, "resolve NameService"), "OK " + kServiceType);
  EXPECT_EQ(ask(client, "agentlist"), "AGENTLIST NameService");

  // With the server gone the cached answer still comes.
  korvotest::childResult s = server.child->stop();
  EXPECT_TRUE(s.exited && s.code == 0) << s.err;
  EXPECT_EQ(ask(client, "resolve NameService"), "OK " + kServiceType);
  EXPECT_EQ(ask(client, "list"), "LIST NameService");
  korvotest::childResult c = client.stop();
  EXPECT_TRUE(c.exited && c.code == 0);
  EXPECT_EQ(count(c.err, "korvoORB2 getting initial object reference for NameService from 'IOR:"), 1) << c.err;
}

TEST(Bootstrap, AgentAnswersListAndLocateOverTheWire) {
  peer server = startPeer({"--boa", "--ns-type", kServiceType});
  ASSERT_NE(server.port, 0) << server.said;
  EXPECT_EQ(korvotest::locateInit(server.port), std::optional<std::uint32_t>(GIOP::OBJECT_HERE));
  std::optional<korvotest::initListAnswer> list = korvotest::listInit(server.port);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->status, std::uint32_t(GIOP::NO_EXCEPTION));
  EXPECT_EQ(list->names, (std::vector<std::string>{"NameService"}));
}

TEST(Bootstrap, NoBootstrapAgentServesNothingUnderInit) {
  peer server = startPeer({"--boa", "-BOAno_bootstrap_agent", "--ns-type", kServiceType});
  ASSERT_NE(server.port, 0) << server.said;
  EXPECT_EQ(korvotest::locateInit(server.port), std::optional<std::uint32_t>(GIOP::UNKNOWN_OBJECT));
  std::optional<korvotest::initListAnswer> list = korvotest::listInit(server.port);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->status, std::uint32_t(GIOP::SYSTEM_EXCEPTION));
  EXPECT_EQ(list->exceptionId, "IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0");
  // And a client asking it gets nothing.
  backgroundChild client(korvotest::binPath(kPeer),
                         {"-ORBInitialHost", "127.0.0.1", "-ORBInitialPort", std::to_string(server.port)}, kEnv);
  EXPECT_EQ(ask(client, "resolve NameService"), "EXC IDL:omg.org/CORBA/NO_RESOURCES");
}

TEST(Bootstrap, AgentsNamingEachOtherGiveNilWithoutDeadlock) {
  // Each must know the other's port before either listens: both are held.
  const korvotest::reservedPort heldA, heldB;
  const std::string pa = heldA.text();
  const std::string pb = heldB.text();
  peer a = startPeer({"--boa", "-BOAiiop_port", pa, "-ORBInitialHost", "127.0.0.1", "-ORBInitialPort", pb});
  peer b = startPeer({"--boa", "-BOAiiop_port", pb, "-ORBInitialHost", "127.0.0.1", "-ORBInitialPort", pa});
  ASSERT_EQ(std::to_string(a.port), pa) << a.said;
  ASSERT_EQ(std::to_string(b.port), pb) << b.said;
  EXPECT_EQ(ask(*a.child, "resolve NameService"), "EXC IDL:omg.org/CORBA/NO_RESOURCES");
  EXPECT_EQ(ask(*b.child, "resolve NameService"), "EXC IDL:omg.org/CORBA/NO_RESOURCES");
  EXPECT_EQ(ask(*a.child, "resolve Other"), "INVALIDNAME");
  // Both still answer: nothing was left holding a lock.
  EXPECT_EQ(korvotest::locateInit(a.port), std::optional<std::uint32_t>(GIOP::OBJECT_HERE));
  EXPECT_EQ(ask(*b.child, "list"), "LIST NameService");
}

TEST(Bootstrap, AgentResolvingToItsOwnProcessGivesNil) {
  const korvotest::reservedPort held;
  const std::string pa = held.text();
  peer a = startPeer({"--boa", "-BOAiiop_port", pa, "-ORBInitialHost", "127.0.0.1", "-ORBInitialPort", pa});
  ASSERT_EQ(std::to_string(a.port), pa) << a.said;
  EXPECT_EQ(ask(*a.child, "resolve NameService"), "EXC IDL:omg.org/CORBA/NO_RESOURCES");
  EXPECT_EQ(ask(*a.child, "agentlist"), "AGENTLIST NameService");
  korvotest::childResult r = a.child->stop();
  EXPECT_TRUE(r.exited && r.code == 0) << r.err;
}

TEST(Bootstrap, PortHeldByAnotherProcessIsRefused) {
  peer holder = startPeer({"--boa"});
  ASSERT_NE(holder.port, 0) << holder.said;
  const std::string port = std::to_string(holder.port);
  korvotest::childResult r =
      korvotest::runChild(korvotest::binPath(kPeer), {"--boa", "-BOAiiop_port", port}, kEnv, "", 60s);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 3) << r.out << r.err;
  EXPECT_NE(r.err.find("BOA_init falied: cannot use port " + port + " to accept incoming IIOP calls.\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "BOA_FAILED\n");
}

}  // namespace
