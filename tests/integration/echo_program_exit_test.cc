// The servers of the project end cleanly on SIGTERM while clients are
// connected, one connection stopped in the middle of a message header, and
// the idle scavengers run: exit status 0, no crash, nothing from a
// sanitizer on their output (standard error merged into it); and
// korvo_boot_peer, sent SIGTERM while it waits for a command on its standard
// input, ends with status 0 as well. The clients' clean ends when main
// returns are checked by the tests of each program.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvoORB/cos_naming.h"
#include "korvoORB/string.h"
#include "support/child_run.h"
#include "support/echo_server_child.h"
#include "support/giop_server_fixture.h"
#include "support/ior_address.h"
#include "support/naming_server_child.h"
#include "support/proc_stats.h"
#include "support/temp_dir.h"

namespace {

using korvotest::binPath;
using korvotest::childProcess;

// A program under a shell that merges its standard error into the output.
std::unique_ptr<childProcess> startMerged(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-c", "exec \"$0\" \"$@\" 2>&1", binPath(program)};
  all.insert(all.end(), args.begin(), args.end());
  return std::make_unique<childProcess>("/bin/sh", all);
}

// The Echo reference a started server offers, or "" when it did not start.
using starter = std::function<std::string(std::unique_ptr<childProcess>&)>;

struct exitCase {
  const char* name;
  starter start;
};

std::string firstLineReference(std::unique_ptr<childProcess>& p, bool quoted) {
  auto l = p->line(std::chrono::seconds(20));
  if (!l) return "";
  std::string s = *l;
  if (quoted && s.size() > 2) s = s.substr(1, s.size() - 2);
  return s.rfind("IOR:", 0) == 0 ? s : "";
}

class ProgramExit : public ::testing::TestWithParam<exitCase> {
 protected:
  void SetUp() override { korvotest::tcpClientRuntime(); }
};

TEST_P(ProgramExit, SigtermWithConnectionsAndScavengersActiveEndsCleanly) {
  std::unique_ptr<childProcess> server;
  const std::string ior = GetParam().start(server);
  ASSERT_FALSE(ior.empty()) << "the server did not start; it printed:\n" << (server ? server->transcript() : "");
  const korvotest::iorAddress a = korvotest::decodeIor(ior);

  // A client that has made calls and keeps its connection, an idle one, and
  // one in the middle of a header.
  korvoObject* core = korvo::stringToObject(ior.c_str());
  ASSERT_NE(nullptr, core);
  CORBA::Object_var obj(static_cast<CORBA::Object_ptr>(core->_widenFromTheMostDerivedIntf(nullptr)));
  EXPECT_FALSE(obj->_non_existent());
  korvotest::rawClient idle(a.port);
  korvotest::rawClient half(a.port);
  ASSERT_TRUE(half.send(korvotest::Bytes{'G', 'I', 'O', 'P', 1}));
  ASSERT_TRUE(korvotest::pollUntil([&] { return korvotest::statsOf(server->pid()).threads >= 4; },
                                   std::chrono::seconds(10)));

  server->signal(SIGTERM);
  auto status = server->wait(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value()) << "the server did not end";
  EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
  EXPECT_EQ(0, WEXITSTATUS(*status));
  std::string rest;
  for (int i = 0; i < 10000; ++i) {
    auto l = server->line(std::chrono::seconds(5));
    if (!l) break;
    rest += *l + "\n";
  }
  EXPECT_EQ(std::string::npos, rest.find("Sanitizer")) << rest;
  EXPECT_EQ(std::string::npos, rest.find("runtime error")) << rest;
}

korvo_test::TempDir& dataRoot() {
  static korvo_test::TempDir dir;
  return dir;
}

// A naming service for echo_naming_server, kept for the whole run.
korvotest::namingServerChild& namingService() {
  static korvotest::namingServerChild ns(dataRoot().path() + "/for-echo");
  return ns;
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ProgramExit,
    ::testing::Values(
        exitCase{"echo_ior_server",
                 [](std::unique_ptr<childProcess>& p) {
                   p = startMerged("echo_ior_server", {});
                   return firstLineReference(p, true);
                 }},
        exitCase{"echo_test_server",
                 [](std::unique_ptr<childProcess>& p) {
                   p = startMerged("echo_test_server", {"--scan-period", "1"});
                   return firstLineReference(p, false);
                 }},
        exitCase{"naming_server",
                 [](std::unique_ptr<childProcess>& p) {
                   p = startMerged("naming_server", {"--data-dir", dataRoot().path() + "/own", "--port", "0"});
                   return firstLineReference(p, false);
                 }},
        exitCase{"echo_naming_server",
                 [](std::unique_ptr<childProcess>& p) -> std::string {
                   korvotest::namingServerChild& ns = namingService();
                   if (!ns.started()) {
                     ADD_FAILURE() << ns.output();
                     return "";
                   }
                   p = startMerged("echo_naming_server", {"-ORBInitialHost", "127.0.0.1", "-ORBInitialPort",
                                                          std::to_string(ns.port())});
                   CosNaming::NamingContext_var root = ns.root();
                   const CosNaming::Name name = korvotest::nameOf({{"test", "my_context"}, {"Echo", "Object"}});
                   std::string ior;
                   korvotest::pollUntil(
                       [&] {
                         try {
                           CORBA::Object_var o = root->resolve(name);
                           ior = korvotest::referenceText(o);
                           return true;
                         } catch (const CORBA::Exception&) {
                           return false;
                         }
                       },
                       std::chrono::seconds(20), std::chrono::milliseconds(50));
                   return ior;
                 }}),
    [](const ::testing::TestParamInfo<exitCase>& i) { return std::string(i.param.name); });

// korvo_boot_peer blocks in a read of its standard input, which stays open:
// SIGTERM must end that wait, not the process. The input is closed only
// after the end was seen, so the end of input cannot stand in for it.
struct peerCase {
  const char* name;
  std::vector<std::string> args;
};

class BootPeerExit : public ::testing::TestWithParam<peerCase> {};

TEST_P(BootPeerExit, SigtermWhileReadingCommandsEndsCleanly) {
  const bool boa = GetParam().args.size() > 0 && GetParam().args[0] == "--boa";
  korvotest::backgroundChild peer(binPath("korvo_boot_peer"), GetParam().args,
                                  {{"KORVOORB_USEHOSTNAME", "127.0.0.1"}, {"KORVOORB_CONFIG", std::nullopt}});
  ASSERT_TRUE(peer.running());
  std::unique_ptr<korvotest::rawClient> idle, half;
  if (boa) {
    auto ready = peer.readLine();
    ASSERT_TRUE(ready && ready->rfind("READY ", 0) == 0) << (ready ? *ready : "no line");
    const auto port = static_cast<unsigned short>(std::stoul(ready->substr(6)));
    idle = std::make_unique<korvotest::rawClient>(port);
    half = std::make_unique<korvotest::rawClient>(port);
    ASSERT_TRUE(half->send(korvotest::Bytes{'G', 'I', 'O', 'P', 1}));
  }
  // Answered: it is in its command loop, waiting for the next line.
  ASSERT_TRUE(peer.send("list"));
  auto listed = peer.readLine();
  ASSERT_TRUE(listed && listed->rfind("LIST", 0) == 0) << (listed ? *listed : "no line");

  ASSERT_EQ(0, ::kill(peer.pid(), SIGTERM));
  siginfo_t info{};
  const bool ended = korvotest::pollUntil(
      [&] {
        info.si_pid = 0;
        return ::waitid(P_PID, static_cast<id_t>(peer.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == peer.pid();
      },
      std::chrono::seconds(30));
  EXPECT_TRUE(ended) << "still running with its input open";
  const korvotest::childResult r = peer.stop();
  EXPECT_TRUE(r.exited) << "ended by a signal";
  EXPECT_EQ(0, r.code);
  EXPECT_EQ(std::string::npos, r.err.find("Sanitizer")) << r.err;
  EXPECT_EQ(std::string::npos, r.err.find("runtime error")) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Peers, BootPeerExit,
                         ::testing::Values(peerCase{"client", {}}, peerCase{"server", {"--boa"}}),
                         [](const ::testing::TestParamInfo<peerCase>& i) { return std::string(i.param.name); });

}  // namespace
