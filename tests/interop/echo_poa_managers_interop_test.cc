// POA objects whose servants are found otherwise than in the active object
// map, across processes: echo_poa_managers_server serves them on 127.0.0.1;
// Combat calls each, and this test's process, a client of the standard
// mapping, calls them too. Each object answers echoString("id") with the id
// its request came for. The server ends on SIGTERM through ORB::shutdown.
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

// The references the server prints, in its order.
struct managersServer {
  korvotest::childProcess proc{korvotest::binPath("echo_poa_managers_server"), {"echo_poa_managers_server"}};
  std::string alpha, beta;
  managersServer() {
    std::string* slots[] = {&alpha, &beta};
    for (std::string* s : slots)
      if (auto l = proc.line(std::chrono::seconds(20))) *s = *l;
  }
  ~managersServer() { proc.kill(); }
  // SIGTERM, and whether the server then ended with status 0.
  bool stop() {
    proc.signal(SIGTERM);
    auto status = proc.wait(std::chrono::seconds(20));
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  }
};

TEST(PoaManagersInterop, CombatCallsTheDefaultServantsObjects) {
  ASSERT_EQ(korvotest::combatProblem(), "");
  managersServer server;
  ASSERT_EQ(server.beta.substr(0, 4), "IOR:");
  korvotest::combatClient client(korvotest::interopFile("combat_client.tcl"), korvotest::kCombatOptions);
  ASSERT_TRUE(client.ready());
  const std::pair<const char*, const std::string*> refs[] = {{"a", &server.alpha}, {"b", &server.beta}};
  for (const auto& r : refs)
    ASSERT_EQ(client.eval(std::string("set ") + r.first + " [corba::string_to_object " + *r.second + "]").substr(0, 3),
              "ok ");
  struct evalCase {
    const char* what;
    std::string line;
    std::string answer;
  };
  const evalCase cases[] = {
      {"the default servant learns alpha's id", "$a echoString id", "ok alpha"},
      {"and beta's", "$b echoString id", "ok beta"},
      {"a short text", "echo_check $a ascii", "ok same 18"},
      {"every octet value", "echo_check $b octets", "ok same 255"},
      {"1 MiB", "echo_check $a mib", "ok same 1048576"},
      {"_is_a", "$b _is_a IDL:Echo:1.0", "ok 1"},
      {"_non_existent", "$a _non_existent", "ok 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(client.eval(c.line), c.answer) << c.what;
  client.stop();
  EXPECT_TRUE(server.stop());
}

TEST(PoaManagersInterop, AMappingClientCallsTheDefaultServantsObjects) {
  managersServer server;
  ASSERT_EQ(server.beta.substr(0, 4), "IOR:");
  int argc = 0;
  CORBA::ORB_var orb = CORBA::ORB_init(argc, nullptr);
  const std::pair<const char*, const std::string*> refs[] = {{"alpha", &server.alpha}, {"beta", &server.beta}};
  for (const auto& r : refs) {
    CORBA::Object_var obj = orb->string_to_object(r.second->c_str());
    Echo_var echo = Echo::_narrow(obj.in());
    ASSERT_FALSE(CORBA::is_nil(echo.in()));
    CORBA::String_var id = echo->echoString("id");
    EXPECT_STREQ(id.in(), r.first);
    CORBA::String_var out = echo->echoString("from afar");
    EXPECT_STREQ(out.in(), "from afar");
  }
  EXPECT_TRUE(server.stop());
}

}  // namespace
