// POA objects across processes: echo_dual_adapter_server serves an object of
// the basic adapter and three references of the portable adapter's on the
// same endpoints. Combat calls them all; this test's process, a client that
// never calls BOA_init, calls them too. A reference whose id was never
// activated, and the named object once deactivated, answer
// OBJECT_NOT_EXIST; the server ends on SIGTERM through ORB::shutdown.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "echo/echo.h"
#include "korvoORB/CORBA.h"
#include "support/child_process.h"
#include "support/combat_peer.h"

namespace {

std::string interopFile(const std::string& name) { return std::string(KORVO_SOURCE_DIR) + "/tests/interop/" + name; }

const std::vector<std::string> kCombatOptions = {"-ORBHostName", "127.0.0.1", "-ORBNativeCodeSet", "iso8859-1"};
// Compared as a whole string, so the minor code and the completion status must match as well as
// the exception's id.
const std::string kNotExist =
    "exc IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0 {minor_code_value 0 completion_status COMPLETED_NO}";

// The constructor reads one line per reference, so the order of slots must be the order in which
// the server prints them. When no line comes within 20 seconds the string stays empty, and the
// tests have to check for that. The destructor kills the process, so a test that returns early
// from a failed ASSERT leaves no server behind.
struct dualServer {
  korvotest::childProcess proc{korvotest::binPath("echo_dual_adapter_server"), {"echo_dual_adapter_server"}};
  std::string boa, implicit, named, never;
  dualServer() {
    std::string* slots[] = {&boa, &implicit, &named, &never};
    for (std::string* s : slots)
      if (auto l = proc.line(std::chrono::seconds(20))) *s = *l;
  }
  ~dualServer() { proc.kill(); }
};

TEST(PoaInterop, CombatCallsObjectsOfBothAdaptersInOneServer) {
  ASSERT_EQ(korvotest::combatProblem(), "");
  dualServer server;
  // The last slot to be filled. On an empty string substr(0, 4) gives "" and does not throw, so a
  // missing line fails here.
  ASSERT_EQ(server.never.substr(0, 4), "IOR:");
  korvotest::combatClient client(interopFile("combat_client.tcl"), kCombatOptions);
  ASSERT_TRUE(client.ready());
  const std::pair<const char*, const std::string*> refs[] = {
      {"b", &server.boa}, {"i", &server.implicit}, {"n", &server.named}, {"x", &server.never}};
  // Each reference becomes a variable of the Combat session, which the cases below use as $b, $i,
  // $n and $x. Only the "ok " prefix is compared.
  for (const auto& r : refs)
    ASSERT_EQ(client.eval(std::string("set ") + r.first + " [corba::string_to_object " + *r.second + "]").substr(0, 3),
              "ok ");
  struct evalCase {
    const char* what;
    std::string line;
    std::string answer;
  };
  // The rows share one session and one server, so their order matters: every row that needs $n
  // alive stands before "echoString deactivate", and the row expecting kNotExist from $n after it.
  const evalCase cases[] = {
      {"the basic adapter's object", "echo_check $b ascii", "ok same 18"},
      {"the RootPOA's object", "echo_check $i ascii", "ok same 18"},
      {"the RootPOA's object, 1 MiB", "echo_check $i mib", "ok same 1048576"},
      {"the child POA's object", "echo_check $n octets", "ok same 255"},
      {"_is_a on a POA object", "$n _is_a IDL:Echo:1.0", "ok 1"},
      {"_is_a with another id", "$n _is_a IDL:omg.org/CosNaming/NamingContext:1.0", "ok 0"},
      {"_non_existent on a POA object", "$i _non_existent", "ok 0"},
      {"an id never activated", "corba::dii $x {string echoString {{in string}}} x", kNotExist},
      {"the basic adapter's object again", "echo_check $b empty", "ok same 0"},
      {"the named object deactivates itself", "$n echoString deactivate", "ok deactivate"},
      {"the named object is gone", "corba::dii $n {string echoString {{in string}}} x", kNotExist},
      {"the RootPOA's object stays", "echo_check $i ascii", "ok same 18"},
  };
  for (const auto& c : cases) EXPECT_EQ(client.eval(c.line), c.answer) << c.what;
  client.stop();
  server.proc.signal(SIGTERM);
  auto status = server.proc.wait(std::chrono::seconds(20));
  ASSERT_TRUE(status.has_value());
  // WIFEXITED is false for a process that the signal itself killed, so this passes only if the
  // server handled SIGTERM and returned 0.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST(PoaInterop, AClientWithoutTheBasicAdapterCallsPoaObjects) {
  dualServer server;
  ASSERT_EQ(server.named.substr(0, 4), "IOR:");
  int argc = 0;
  CORBA::ORB_var orb = CORBA::ORB_init(argc, nullptr);
  for (const std::string* ior : {&server.boa, &server.implicit, &server.named}) {
    CORBA::Object_var obj = orb->string_to_object(ior->c_str());
    Echo_var echo = Echo::_narrow(obj.in());
    ASSERT_FALSE(CORBA::is_nil(echo.in()));
    CORBA::String_var out = echo->echoString("from afar");
    EXPECT_STREQ(out.in(), "from afar");
  }
  CORBA::Object_var never = orb->string_to_object(server.never.c_str());
  // Here the missing object is reported as a true result, not as an exception.
  EXPECT_TRUE(never->_non_existent());
  Echo_var neverEcho = Echo::_narrow(never.in());
  // Only the call stands inside EXPECT_THROW, so an exception out of _narrow would fail the test.
  // The String_var frees the string should the call return one after all.
  EXPECT_THROW(CORBA::String_var(neverEcho->echoString("x")), CORBA::OBJECT_NOT_EXIST);
}

}  // namespace
