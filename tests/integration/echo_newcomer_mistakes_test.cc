// The mistakes a newcomer makes, and the one line each now prints: a wrong
// or truncated reference, a server or naming service that is down, a port
// already taken, a mistyped option, a name that is not bound, a malformed
// URL, a call on a nil reference. The shipped programs run as children on
// 127.0.0.1 and end with a line and a status, never an abort; the calls are
// made in this process through the runtime. The runtime's own log line at
// the default trace level comes first where the options' rules ask for it.
// docs/guide.md shows the same lines in its table of mistakes.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "echo/echo.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/ior.h"
#include "korvoORB/object.h"
#include "support/child_run.h"
#include "support/child_process.h"
#include "support/naming_server_child.h"
#include "support/scripted_server.h"
#include "support/tcp_plain.h"
#include "support/temp_dir.h"

namespace {

using korvotest::binPath;

const korvotest::EnvChanges kEnv = {{"KORVOORB_USEHOSTNAME", "127.0.0.1"}, {"KORVOORB_CONFIG", std::nullopt}};

struct mistake {
  std::string what;
  std::string program;
  std::vector<std::string> args;
  int status;
  std::string printed;  // standard error, all of it
};

void expectPrints(const std::vector<mistake>& cases) {
  for (const mistake& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = korvotest::runChild(binPath(c.program), c.args, kEnv, "", std::chrono::seconds(60));
    EXPECT_TRUE(r.exited) << "ended by a signal or killed";
    EXPECT_EQ(c.status, r.code);
    EXPECT_EQ(c.printed, r.err);
  }
}

// What the runtime logs at the default trace level when ORB_init refuses
// an option, before the program's own line.
const std::string kOrbLog = "CORBA::ORB_init failed: unknown ORB argument (-ORBtraceLvl)\n";

// A reference cut after its type id.
const char kTruncated[] = "IOR:010000000d00000049444c3a4563686f3a312e3000000000010000";

TEST(NewcomerMistakes, TheProgramsSayWhatWentWrong) {
  korvotest::tcpClientRuntime();
  const korvotest::reservedPort dead;
  const std::string deadAt = "127.0.0.1:" + dead.text();
  const korvotest::plainListener taken;
  const std::string takenPort = std::to_string(taken.port());
  korvo_test::TempDir dir;
  korvotest::namingServerChild ns(dir.path() + "/ns", 0);
  ASSERT_TRUE(ns.started());
  const std::string nsAt = "127.0.0.1:" + std::to_string(ns.port());

  expectPrints({
      {"truncated reference", "korvo_naming", {"--url", "corbaloc::" + nsAt + "/NameService", "bind", "a", kTruncated},
       1,
       "korvo_naming: bind a: CORBA::MARSHAL (minor 0, COMPLETED_NO): malformed stringified reference: it ends "
       "early (at octet 27 of 27)\n"},
      {"server down", "korvo_naming", {"--url", "corbaloc::" + deadAt + "/NameService", "list"}, 1,
       "korvo_naming: list: CORBA::COMM_FAILURE (minor 111, COMPLETED_NO): cannot connect to " + deadAt +
           ": Connection refused\n"},
      {"naming service down", "echo_naming_client", {"-ORBInitRef", "NameService=corbaloc::" + deadAt + "/NameService"},
       0,
       "Caught system exception COMM_FAILURE, unable to contact the naming service.\n"
       "hello: cannot invoke on a nil object reference.\n\n"},
      {"port taken", "echo_ior_server", {"-BOAiiop_port", takenPort}, 1,
       "BOA_init falied: cannot use port " + takenPort + " to accept incoming IIOP calls.\n"
       "echo_ior_server: CORBA::INITIALIZE (minor 0, COMPLETED_NO): cannot listen on port " + takenPort +
           ": Address already in use\n"},
      {"mistyped option, echo server", "echo_ior_server", {"-ORBtraceLvl", "5"}, 1,
       kOrbLog + "echo_ior_server: CORBA::INITIALIZE (minor 0, COMPLETED_NO): unknown argument '-ORBtraceLvl'\n"},
      {"mistyped option, echo client", "echo_ior_client", {"-ORBtraceLvl", "5", kTruncated}, 1,
       kOrbLog + "echo_ior_client: CORBA::INITIALIZE (minor 0, COMPLETED_NO): unknown argument '-ORBtraceLvl'\n"},
      {"mistyped option, naming server", "naming_server", {"-ORBtraceLvl", "5"}, 2,
       kOrbLog + "naming_server: unknown argument '-ORBtraceLvl' (try 'naming_server --help')\n"},
      {"mistyped option, tool", "korvo_ior", {"-ORBtraceLvl", "5", kTruncated}, 2,
       kOrbLog + "korvo_ior: unknown argument '-ORBtraceLvl' (try 'korvo_ior --help')\n"},
      {"unbound name", "korvo_ior", {"corbaname::" + nsAt + "#nope"}, 1,
       "korvo_ior: CORBA::BAD_PARAM (minor 0x4b560002, COMPLETED_NO): the name 'nope' is not bound in the naming "
       "context\n"},
      {"malformed URL", "korvo_ior", {"corbaloc::127.0.0.1:80a/Key"}, 1,
       "korvo_ior: CORBA::BAD_PARAM (minor 0x4b560001, COMPLETED_NO): malformed URL 'corbaloc::127.0.0.1:80a/Key': "
       "the port must be a number from 1 to 65535\n"},
  });
}

std::string printed(const CORBA::Exception& e) {
  std::ostringstream out;
  out << e;
  return out.str();
}

TEST(NewcomerMistakes, CallsSayWhatWentWrong) {
  korvotest::tcpClientRuntime();
  try {
    Echo_var nil = Echo::_nil();
    CORBA::String_var r(nil->echoString("Hello!"));
    ADD_FAILURE() << "a nil reference answered";
  } catch (const CORBA::BAD_OPERATION& e) {
    EXPECT_EQ("CORBA::BAD_OPERATION (minor 0, COMPLETED_NO): invoked on a nil object reference", printed(e));
  }
  try {
    korvo::stringToObject("IOR:0100zz");
    ADD_FAILURE() << "accepted";
  } catch (const CORBA::MARSHAL& e) {
    EXPECT_EQ("CORBA::MARSHAL (minor 0, COMPLETED_NO): malformed stringified reference: character 8 is not a hex "
              "digit",
              printed(e));
  }
}

}  // namespace
