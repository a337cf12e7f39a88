// echo_naming_server and echo_naming_client as separate processes against a
// naming_server child on 127.0.0.1, found through its bootstrap agent: the
// first registration, a client before any server, a second server that
// rebinds the name, no naming service at all, a naming service reference of
// another interface, and a configured naming service that is not running.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korvoORB/cos_naming.h"
#include "korvoORB/exceptions.h"
#include "support/child_process.h"
#include "support/child_run.h"
#include "support/naming_server_child.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"

namespace {

using CosNaming::NamingContext;
using CosNaming::NamingContext_var;
using korvotest::binPath;
using korvotest::childProcess;
using korvotest::nameOf;
using korvotest::runChild;

const char kHello[] = "I said,\"Hello!\". The Object said,\"Hello!\"\n";
const char kNil[] = "hello: cannot invoke on a nil object reference.\n\n";
const char kNotFound[] = "Context not found.\n";
const char kSystem[] = "Caught a system exception while using the naming service.\n";
const char kNarrow[] = "Failed to narrow naming context.\n";
const char kComm[] = "Caught system exception COMM_FAILURE, unable to contact the naming service.\n";

const korvotest::EnvChanges kEnv = {{"KORVOORB_USEHOSTNAME", "127.0.0.1"}, {"KORVOORB_CONFIG", std::nullopt}};

std::vector<std::string> agentArgs(unsigned short port) {
  return {"-ORBInitialHost", "127.0.0.1", "-ORBInitialPort", std::to_string(port)};
}

korvotest::childResult runProgram(const std::string& program, const std::vector<std::string>& args,
                                  const korvotest::EnvChanges& env = kEnv) {
  return runChild(binPath(program), args, env, "", std::chrono::seconds(60));
}

// A running echo_naming_server, its standard error read as lines.
std::unique_ptr<childProcess> startEchoNamingServer(unsigned short agentPort) {
  std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" 2>&1", binPath("echo_naming_server")};
  for (auto& a : agentArgs(agentPort)) args.push_back(a);
  return std::make_unique<childProcess>("/bin/sh", args);
}

class EchoNamingPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    korvotest::tcpClientRuntime();
    naming = std::make_unique<korvotest::namingServerChild>(dir.path() + "/ns");
    ASSERT_TRUE(naming->started()) << naming->output();
    root = naming->root();
    ASSERT_FALSE(CORBA::is_nil(root));
  }
  void TearDown() override { naming.reset(); }

  // The reference bound to test/my_context, Echo/Object ("" when none), and
  // waits (bounded) until it is there and differs from previous.
  std::string waitForEcho(const std::string& previous) {
    for (int i = 0; i < 400; ++i) {
      try {
        CORBA::Object_var obj(root->resolve(nameOf({{"test", "my_context"}, {"Echo", "Object"}})));
        std::string text = korvotest::referenceText(obj);
        if (text != previous) return text;
      } catch (const NamingContext::NotFound&) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
  }

  korvo_test::TempDir dir;
  std::unique_ptr<korvotest::namingServerChild> naming;
  NamingContext_var root;
};

TEST_F(EchoNamingPrograms, ClientBeforeAnyServerFindsNoContext) {
  auto r = runProgram("echo_naming_client", agentArgs(naming->port()));
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, std::string(kNotFound) + kNil);
}

TEST_F(EchoNamingPrograms, FirstServerCreatesTheContextAndASecondRebindsIt) {
  auto first = startEchoNamingServer(naming->port());
  const std::string firstRef = waitForEcho("");
  ASSERT_FALSE(firstRef.empty()) << "the first server bound nothing";

  // The context is a context binding in the root, the object an object
  // binding in it, and nothing else was made.
  CosNaming::BindingList_var bl;
  CosNaming::BindingIterator_var bi;
  root->list(10, bl, bi);
  ASSERT_EQ(bl->length(), 1u);
  EXPECT_STREQ(bl[0].binding_name[0].id.in(), "test");
  EXPECT_STREQ(bl[0].binding_name[0].kind.in(), "my_context");
  EXPECT_EQ(bl[0].binding_type, CosNaming::ncontext);
  EXPECT_TRUE(CORBA::is_nil(bi));
  CORBA::Object_var ctxObj(root->resolve(nameOf({{"test", "my_context"}})));
  NamingContext_var test = NamingContext::_narrow(ctxObj);
  ASSERT_FALSE(CORBA::is_nil(test));
  test->list(10, bl, bi);
  ASSERT_EQ(bl->length(), 1u);
  EXPECT_STREQ(bl[0].binding_name[0].id.in(), "Echo");
  EXPECT_STREQ(bl[0].binding_name[0].kind.in(), "Object");
  EXPECT_EQ(bl[0].binding_type, CosNaming::nobject);

  auto r = runProgram("echo_naming_client", agentArgs(naming->port()));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, kHello);

  // The second server finds both names bound and rebinds the object; with
  // the first one gone, the client can only be answered by the second.
  auto second = startEchoNamingServer(naming->port());
  const std::string secondRef = waitForEcho(firstRef);
  ASSERT_FALSE(secondRef.empty()) << "the second server did not rebind the name";
  first->kill();
  root->list(10, bl, bi);
  EXPECT_EQ(bl->length(), 1u);
  test->list(10, bl, bi);
  EXPECT_EQ(bl->length(), 1u);

  r = runProgram("echo_naming_client", agentArgs(naming->port()));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, kHello);
  // Neither server wrote anything.
  EXPECT_FALSE(second->line(std::chrono::milliseconds(100)));
}

TEST(EchoNamingProgramsAlone, NoNamingServiceConfigured) {
  auto s = runProgram("echo_naming_server", {});
  EXPECT_TRUE(s.exited);
  EXPECT_EQ(s.code, 1);
  EXPECT_EQ(s.err, kSystem);
  auto c = runProgram("echo_naming_client", {});
  EXPECT_EQ(c.code, 0);
  EXPECT_EQ(c.err, std::string(kSystem) + kNil);
}

TEST(EchoNamingProgramsAlone, NamingServiceOfAnotherInterface) {
  // A live Echo object, offered as "NameService" by another process's agent.
  childProcess echo("/bin/sh", {"-c", "exec \"$0\" 2>&1", binPath("echo_ior_server")});
  auto quoted = echo.line(std::chrono::seconds(20));
  ASSERT_TRUE(quoted && quoted->size() > 2) << "no reference from echo_ior_server";
  const std::string echoIor = quoted->substr(1, quoted->size() - 2);
  korvotest::backgroundChild peer(binPath("korvo_boot_peer"), {"--boa", "--ns-ior", echoIor}, kEnv);
  auto ready = peer.readLine();
  ASSERT_TRUE(ready && ready->rfind("READY ", 0) == 0) << (ready ? *ready : "no line");
  const auto port = static_cast<unsigned short>(std::stoul(ready->substr(6)));

  auto s = runProgram("echo_naming_server", agentArgs(port));
  EXPECT_EQ(s.code, 1);
  EXPECT_EQ(s.err, kNarrow);
  auto c = runProgram("echo_naming_client", agentArgs(port));
  EXPECT_EQ(c.code, 0);
  EXPECT_EQ(c.err, std::string(kNarrow) + kNil);
  peer.stop();
}

TEST(EchoNamingProgramsAlone, ConfiguredNamingServiceThatIsNotRunning) {
  korvotest::tcpClientRuntime();
  korvo_test::TempDir dir;
  // Held for the whole test: once the server has gone, nothing can listen
  // on its port and answer in its place.
  const korvotest::reservedPort held;
  std::string ior;
  {
    korvotest::namingServerChild gone(dir.path() + "/ns", held.port());
    ASSERT_TRUE(gone.started()) << gone.output();
    ior = gone.ior();
    gone.process().kill();
  }
  const std::string config = dir.write("korvo.cfg", "NAMESERVICE " + ior + "\n");
  const korvotest::EnvChanges env = {{"KORVOORB_USEHOSTNAME", "127.0.0.1"}, {"KORVOORB_CONFIG", config}};

  auto s = runProgram("echo_naming_server", {}, env);
  EXPECT_EQ(s.code, 1);
  EXPECT_EQ(s.err, kComm);
  auto c = runProgram("echo_naming_client", {}, env);
  EXPECT_EQ(c.code, 0);
  EXPECT_EQ(c.err, std::string(kComm) + kNil);
}

}  // namespace
