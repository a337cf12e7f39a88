// The echo programs by stringified reference, as separate processes on
// 127.0.0.1: the server's one quoted reference line, the client's line, the
// usage text once the runtime has taken its options, a reference to an
// object of another interface, and a server that has gone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvoORB/iop.h"
#include "korvoORB/ior.h"
#include "korvoORB/string.h"
#include "support/child_process.h"
#include "support/child_run.h"
#include "transport/tcp_socket_endpoint.h"
#include "transport/tcp_socket_factory_type.h"

namespace {

using korvotest::binPath;
using korvotest::childProcess;
using korvotest::runChild;

const korvotest::EnvChanges kEnv = {{"KORVOORB_USEHOSTNAME", "127.0.0.1"}, {"KORVOORB_CONFIG", std::nullopt}};

// echo_ior_server with its standard error (where it writes) read as lines;
// args go to the runtime.
struct echoServer {
  childProcess proc;
  std::string line;
  explicit echoServer(const std::vector<std::string>& args = {})
      : proc("/bin/sh", withShell(args)) {
    auto l = proc.line(std::chrono::seconds(20));
    if (l) line = *l;
  }
  static std::vector<std::string> withShell(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-c", "exec \"$0\" \"$@\" 2>&1", binPath("echo_ior_server")};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  // The reference without its quotes.
  std::string ior() const { return line.size() > 2 ? line.substr(1, line.size() - 2) : ""; }
};

korvotest::childResult runClient(const std::vector<std::string>& args) {
  return runChild(binPath("echo_ior_client"), args, kEnv, "", std::chrono::seconds(60));
}

TEST(EchoPrograms, ServerPrintsOneQuotedReferenceAndTheClientIsAnswered) {
  echoServer server;
  ASSERT_GE(server.line.size(), 7u) << server.proc.transcript();
  EXPECT_EQ(server.line.substr(0, 5), "'IOR:");
  EXPECT_EQ(server.line.back(), '\'');

  auto r = runClient({server.ior()});
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "I said,\"Hello!\". The Object said,\"Hello!\"\n");
  EXPECT_FALSE(server.proc.line(std::chrono::milliseconds(200))) << "the server wrote a second line";
}

TEST(EchoPrograms, OptionsAreRemovedBeforeTheUsageCheck) {
  auto r = runClient({"-ORBtraceLevel", "0"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "usage: eg2_clt <object reference>\n");
}

TEST(EchoPrograms, TextThatIsNoReferenceEndsInTheCatchAll) {
  auto r = runClient({"IOR:zz"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "Caught a system exception.\n");
}

TEST(EchoPrograms, ObjectOfAnotherInterfaceGivesTheNilMessage) {
  echoServer server;
  ASSERT_FALSE(server.ior().empty()) << server.proc.transcript();
  // The server's bootstrap agent: same address, key "INIT", another type.
  CORBA::Octet* typeId = nullptr;
  IOP::TaggedProfileList* profiles = nullptr;
  IOP::EncapStrToIor(reinterpret_cast<const unsigned char*>(server.ior().c_str()), typeId, profiles);
  Endpoint* addr = nullptr;
  CORBA::Octet* key = nullptr;
  std::size_t keysize = 0;
  tcpSocketFactoryType::init();
  ASSERT_TRUE(tcpSocketFactoryType::singleton()->decodeProfile((*profiles)[0], addr, key, keysize));
  IOP::TaggedProfileList agent;
  agent.length(1);
  const CORBA::Octet init[] = {'I', 'N', 'I', 'T'};
  tcpSocketFactoryType::singleton()->encodeProfile(addr, init, sizeof init, agent[0]);
  CORBA::String_var text = IOP::iorToEncapStr(
      reinterpret_cast<const unsigned char*>("IDL:omg.org/CORBA/InitialReferences:1.0"), &agent);
  delete addr;
  delete[] key;
  delete[] typeId;
  delete profiles;

  auto r = runClient({static_cast<const char*>(text)});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "hello: cannot invoke on a nil object reference.\n\n");
}

TEST(EchoPrograms, ServerThatHasGoneIsACommFailure) {
  // The server listens on a port held for the whole test: once it has
  // gone, no other program can listen there and answer in its place.
  const korvotest::reservedPort held;
  std::string ior;
  {
    echoServer server({"-BOAiiop_port", held.text()});
    ior = server.ior();
    ASSERT_FALSE(ior.empty()) << server.proc.transcript();
    server.proc.kill();
  }
  auto r = runClient({ior});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "Caught system exception COMM_FAILURE, unable to contact the object.\n");
}

}  // namespace
