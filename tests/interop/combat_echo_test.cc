// The echo programs against Combat, an independent CORBA ORB written in Tcl,
// on 127.0.0.1. Combat's client calls echo_ior_server: strings from empty to
// 1 MiB and every octet value 1..255, the built-in operations, an operation
// the object does not have, an object key the server does not know, and a
// call after the server's idle scavenger closed the connection. Our clients
// call a Combat Echo server, by its stringified reference (an IIOP 1.2
// profile with tagged components and a key that is no 12-octet key of ours)
// and through naming_server, where the Combat server bound itself. Object
// URLs both ways: Combat reaches naming_server by corbaloc and corbaname and
// calls the Echo object bound there; our client reaches the Combat object by
// the corbaloc URL korvo_ior builds from its reference.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korvoORB/cos_naming.h"
#include "support/child_process.h"
#include "support/child_run.h"
#include "support/combat_peer.h"
#include "support/ior_address.h"
#include "support/naming_server_child.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace {

using korvotest::binPath;
using korvotest::childProcess;
using korvotest::combatClient;

const korvotest::EnvChanges kEnv = {{"KORVOORB_USEHOSTNAME", "127.0.0.1"}, {"KORVOORB_CONFIG", std::nullopt}};
const char kHello[] = "I said,\"Hello!\". The Object said,\"Hello!\"\n";

using korvotest::interopFile;

using korvotest::kCombatOptions;

// echo_ior_server with its standard error (where it writes) read as lines.
struct echoIorServer {
  childProcess proc{"/bin/sh", {"-c", "exec \"$0\" 2>&1", binPath("echo_ior_server")}};
  std::string ior;
  echoIorServer() {
    auto l = proc.line(std::chrono::seconds(20));
    if (l && l->size() > 2) ior = l->substr(1, l->size() - 2);
  }
};

class CombatClientToEchoServer : public ::testing::Test {
 protected:
  void SetUp() override {
    korvotest::tcpClientRuntime();
    ASSERT_EQ(korvotest::combatProblem(), "");
    ASSERT_EQ(server.ior.substr(0, 4), "IOR:") << server.proc.transcript();
    client = std::make_unique<combatClient>(interopFile("combat_client.tcl"), kCombatOptions);
    ASSERT_TRUE(client->ready());
    ASSERT_EQ(client->eval("set e [corba::string_to_object " + server.ior + "]").substr(0, 3), "ok ");
  }
  void TearDown() override {
    if (client) client->stop();
    server.proc.kill();
  }

  echoIorServer server;
  std::unique_ptr<combatClient> client;
};

struct evalCase {
  const char* what;
  std::string line;
  std::string answer;
};

TEST_F(CombatClientToEchoServer, OperationsAndBuiltInsAnswerAsCombatExpects) {
  const korvotest::iorAddress a = korvotest::decodeIor(server.ior);
  // An object key this server never made, in Combat's corbaloc form.
  const std::string unknown =
      "set g [corba::string_to_object corbaloc::127.0.0.1:" + std::to_string(a.port) + "/no-such-object]";
  const std::string badOperation =
      "exc IDL:omg.org/CORBA/BAD_OPERATION:1.0 {minor_code_value 0 completion_status COMPLETED_NO}";
  const std::string notExist =
      "exc IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0 {minor_code_value 0 completion_status COMPLETED_NO}";
  const evalCase cases[] = {
      {"the empty string", "echo_check $e empty", "ok same 0"},
      {"short ASCII", "echo_check $e ascii", "ok same 18"},
      {"every octet value 1..255", "echo_check $e octets", "ok same 255"},
      {"a 1 MiB string", "echo_check $e mib", "ok same 1048576"},
      {"_is_a with the object's own id", "$e _is_a IDL:Echo:1.0", "ok 1"},
      {"_is_a with another interface's id", "$e _is_a IDL:omg.org/CosNaming/NamingContext:1.0", "ok 0"},
      {"_non_existent on a live object", "$e _non_existent", "ok 0"},
      {"an operation Echo does not have", "corba::dii $e {string noSuchOperation {{in string}}} x", badOperation},
      {"an operation with no arguments", "corba::dii $e {void shutdown {}}", badOperation},
      {"the connection still serves", "echo_check $e ascii", "ok same 18"},
      {"a reference to an unknown key", unknown, "ok _combat_obj_2"},
      {"an operation on an unknown key", "corba::dii $g {string echoString {{in string}}} x", notExist},
      // The server answers a request for a key it does not own with
      // OBJECT_NOT_EXIST, the authoritative "no such object"; a client ORB
      // turns that into true for _non_existent (ours does). Combat's client
      // hands the exception to its caller instead: Combat's shortcoming.
      {"_non_existent on an unknown key", "$g _non_existent", notExist},
      {"one connection for all of it", "sockets", "ok 1"},
      // Last: once _is_a has said yes to the base id, Combat takes the
      // reference for a plain CORBA::Object and no longer knows echoString
      // (a quirk of Combat's; the answer itself is right).
      {"_is_a with the id every object has", "$e _is_a IDL:omg.org/CORBA/Object:1.0", "ok 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(client->eval(c.line), c.answer) << c.what;
}

// The server's idle scavenger (30 s period) closes the connection with a
// CloseConnection message between 30 and 60 s after its last use; Combat
// reconnects for the next call.
TEST_F(CombatClientToEchoServer, CallAfterTheServerClosedTheIdleConnection) {
  EXPECT_EQ(client->eval("echo_check $e ascii"), "ok same 18");
  EXPECT_EQ(client->eval("sockets"), "ok 1");
  EXPECT_EQ(client->eval("wait_closed 75", std::chrono::seconds(90)), "ok closed");
  EXPECT_EQ(client->eval("echo_check $e ascii"), "ok same 18");
  EXPECT_EQ(client->eval("sockets"), "ok 1");
}

// A Combat Echo server with its standard output read as lines.
struct combatEchoServer : korvotest::combatServer {
  explicit combatEchoServer(const std::vector<std::string>& extra = {}) : combatServer("combat_echo_server.tcl", extra) {}
};

TEST(OurClientsToCombatServer, EchoIorClientByStringifiedReference) {
  korvotest::tcpClientRuntime();
  ASSERT_EQ(korvotest::combatProblem(), "");
  combatEchoServer server;
  ASSERT_EQ(server.ior.substr(0, 4), "IOR:") << server.ior << server.proc->transcript();
  const korvotest::iorAddress a = korvotest::decodeIor(server.ior);
  EXPECT_EQ(a.typeId, "IDL:Echo:1.0");
  EXPECT_EQ(a.host, "127.0.0.1");

  auto r = korvotest::runChild(binPath("echo_ior_client"), {server.ior}, kEnv, "", std::chrono::seconds(60));
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, kHello);
}

TEST(OurClientsToCombatServer, EchoNamingClientThroughNamingServer) {
  ASSERT_EQ(korvotest::combatProblem(), "");
  korvotest::tcpClientRuntime();
  korvo_test::TempDir dir;
  korvotest::namingServerChild naming(dir.path() + "/ns");
  ASSERT_TRUE(naming.started()) << naming.output();

  combatEchoServer server({"-bind", naming.ior()});
  ASSERT_EQ(server.ior.substr(0, 4), "IOR:") << server.ior << server.proc->transcript();
  EXPECT_EQ(server.proc->line(std::chrono::seconds(30)), std::optional<std::string>("bound"));

  const std::vector<std::string> agent = {"-ORBInitialHost", "127.0.0.1", "-ORBInitialPort",
                                          std::to_string(naming.port())};
  auto r = korvotest::runChild(binPath("echo_naming_client"), agent, kEnv, "", std::chrono::seconds(60));
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, kHello);

  // A second Combat server finds the context there and rebinds the name.
  combatEchoServer second({"-bind", naming.ior()});
  ASSERT_EQ(second.ior.substr(0, 4), "IOR:") << second.ior << second.proc->transcript();
  EXPECT_EQ(second.proc->line(std::chrono::seconds(30)), std::optional<std::string>("bound"));
  server.proc->kill();
  r = korvotest::runChild(binPath("echo_naming_client"), agent, kEnv, "", std::chrono::seconds(60));
  EXPECT_EQ(r.err, kHello);
}

// Combat resolves corbaloc::HOST:PORT/NameService, which naming_server
// forwards to its root context, and a corbaname URL through it; our server
// and client find the naming service by -ORBInitRef alone.
TEST(ObjectURLs, CombatClientReachesOurNamingServerAndEchoObject) {
  ASSERT_EQ(korvotest::combatProblem(), "");
  korvotest::tcpClientRuntime();
  korvo_test::TempDir dir;
  korvotest::namingServerChild naming(dir.path() + "/ns");
  ASSERT_TRUE(naming.started()) << naming.output();
  const std::string port = std::to_string(naming.port());
  const std::string initRef = "NameService=corbaloc::127.0.0.1:" + port + "/NameService";

  childProcess echo("/bin/sh", {"-c", "exec \"$0\" \"$@\" 2>&1", binPath("echo_naming_server"), "-ORBInitRef", initRef});
  CosNaming::NamingContext_var root = naming.root();
  bool bound = false;
  for (int i = 0; i < 400 && !bound; ++i) {
    try {
      CORBA::Object_var obj(root->resolve(korvotest::nameOf({{"test", "my_context"}, {"Echo", "Object"}})));
      bound = true;
    } catch (const CosNaming::NamingContext::NotFound&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ASSERT_TRUE(bound) << "echo_naming_server bound nothing through -ORBInitRef";

  auto r = korvotest::runChild(binPath("echo_naming_client"), {"-ORBInitRef", initRef}, kEnv, "",
                               std::chrono::seconds(60));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, kHello);

  combatClient client(interopFile("combat_client.tcl"), kCombatOptions);
  ASSERT_TRUE(client.ready());
  const evalCase cases[] = {
      {"corbaloc to the root context",
       "set ns [corba::string_to_object corbaloc::127.0.0.1:" + port + "/NameService]; expr 1", "ok 1"},
      {"the forwarded root is a naming context", "$ns _is_a IDL:omg.org/CosNaming/NamingContext:1.0", "ok 1"},
      {"resolve and call", "echo_check [$ns resolve [name test.my_context/Echo.Object]] ascii", "ok same 18"},
      {"corbaname to the object",
       "set e [corba::string_to_object corbaname::127.0.0.1:" + port + "#test.my_context/Echo.Object]; expr 1",
       "ok 1"},
      {"call it", "echo_check $e octets", "ok same 255"},
  };
  for (const auto& c : cases) EXPECT_EQ(client.eval(c.line), c.answer) << c.what;
  client.stop();
  echo.kill();
}

TEST(ObjectURLs, OurClientReachesCombatByTheURLKorvoIorBuilds) {
  ASSERT_EQ(korvotest::combatProblem(), "");
  combatEchoServer server;
  ASSERT_EQ(server.ior.substr(0, 4), "IOR:") << server.ior << server.proc->transcript();
  auto url = korvotest::runChild(binPath("korvo_ior"), {"--url", server.ior}, kEnv, "", std::chrono::seconds(60));
  ASSERT_EQ(url.code, 0) << url.err;
  ASSERT_EQ(url.out.rfind("corbaloc:iiop:1.2@127.0.0.1:", 0), 0u) << url.out;
  ASSERT_NE(url.out.find('%'), std::string::npos) << "Combat's key has octets that need escapes: " << url.out;
  const std::string text = url.out.substr(0, url.out.size() - 1);

  auto r = korvotest::runChild(binPath("echo_ior_client"), {text}, kEnv, "", std::chrono::seconds(60));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, kHello);

  // korvo_ior shows what Combat's reference holds.
  auto shown = korvotest::runChild(binPath("korvo_ior"), {server.ior}, kEnv, "", std::chrono::seconds(60));
  EXPECT_EQ(shown.code, 0);
  EXPECT_NE(shown.out.find("type id: IDL:Echo:1.0\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("  IIOP version: 1.2\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("  component: TAG_CODE_SETS (tag 1, "), std::string::npos) << shown.out;
  // Combat is started with -ORBNativeCodeSet iso8859-1.
  EXPECT_NE(shown.out.find("    char code sets: native ISO 8859-1 (0x00010001), conversion "), std::string::npos)
      << shown.out;
  EXPECT_NE(shown.out.find("    wchar code sets: native "), std::string::npos) << shown.out;
}

}  // namespace
