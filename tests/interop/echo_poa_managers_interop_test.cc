// POA objects whose servants are found otherwise than in the active object
// map, across processes: echo_poa_managers_server serves objects behind a
// default servant, a ServantActivator, a ServantLocator, an adapter
// activator and a forward on 127.0.0.1; Combat calls each, and this test's
// process, a client of the standard mapping, calls them too. The server
// prints each servant manager call; at SIGTERM it ends through
// ORB::shutdown, which etherealizes the incarnated objects.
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
  std::string alpha, beta, incarnated, located, lazy, forward;
  managersServer() {
    std::string* slots[] = {&alpha, &beta, &incarnated, &located, &lazy, &forward};
    for (std::string* s : slots)
      if (auto l = proc.line(std::chrono::seconds(20))) *s = *l;
  }
  ~managersServer() { proc.kill(); }
  // SIGTERM: whether the server then ended with status 0.
  bool stop() {
    proc.signal(SIGTERM);
    auto status = proc.wait(std::chrono::seconds(20));
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  }
  // Whether the lines follow one another in what the server printed.
  bool printed(const std::vector<std::string>& lines) {
    std::string run;
    for (const std::string& l : lines) run += l + "\n";
    return proc.transcript(std::chrono::milliseconds(200)).find(run) != std::string::npos;
  }
};

const std::string kNoPermission =
    "exc IDL:omg.org/CORBA/NO_PERMISSION:1.0 {minor_code_value 0 completion_status COMPLETED_NO}";

TEST(PoaManagersInterop, CombatCallsObjectsBehindEachManager) {
  ASSERT_EQ(korvotest::combatProblem(), "");
  managersServer server;
  ASSERT_EQ(server.forward.substr(0, 4), "IOR:");
  korvotest::combatClient client(korvotest::interopFile("combat_client.tcl"), korvotest::kCombatOptions);
  ASSERT_TRUE(client.ready());
  const std::pair<const char*, const std::string*> refs[] = {{"a", &server.alpha},      {"b", &server.beta},
                                                             {"i", &server.incarnated}, {"l", &server.located},
                                                             {"z", &server.lazy},       {"f", &server.forward}};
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
      {"every octet value through the default servant", "echo_check $b octets", "ok same 255"},
      {"the first call incarnates", "$i echoString log", "ok incarnate incarnated"},
      {"the incarnated servant learns its id", "$i echoString id", "ok incarnated"},
      {"1 MiB through the incarnated servant", "echo_check $i mib", "ok same 1048576"},
      {"the object deactivates itself", "$i echoString deactivate", "ok deactivate"},
      {"etherealized after that call, incarnated again by the next",
       "$i echoString log", "ok incarnate incarnated; etherealize incarnated 0 0; incarnate incarnated"},
      {"the locator's servant learns its id", "$l echoString id", "ok located"},
      {"a raise through the locator's servant", "$l echoString raise", kNoPermission},
      {"the adapter activator makes the POA", "$z echoString id", "ok lazy"},
      {"the POA it made stays", "echo_check $z ascii", "ok same 18"},
      {"Combat follows the forward to alpha", "$f echoString id", "ok alpha"},
  };
  for (const auto& c : cases) EXPECT_EQ(client.eval(c.line), c.answer) << c.what;
  client.stop();
  // postinvoke after each call, the raising one too.
  EXPECT_TRUE(server.printed({"preinvoke located echoString", "postinvoke located echoString",
                              "preinvoke located echoString", "postinvoke located echoString"}));
  EXPECT_TRUE(server.printed({"unknown_adapter lazy"}));
  EXPECT_TRUE(server.printed({"incarnate forward"}));
  EXPECT_TRUE(server.stop());
  EXPECT_TRUE(server.printed({"etherealize incarnated 1 0"}));
}

TEST(PoaManagersInterop, AMappingClientCallsObjectsBehindEachManager) {
  managersServer server;
  ASSERT_EQ(server.forward.substr(0, 4), "IOR:");
  int argc = 0;
  CORBA::ORB_var orb = CORBA::ORB_init(argc, nullptr);
  const std::pair<const char*, const std::string*> refs[] = {
      {"alpha", &server.alpha}, {"beta", &server.beta}, {"incarnated", &server.incarnated},
      {"located", &server.located}, {"lazy", &server.lazy}, {"alpha", &server.forward}};
  for (const auto& r : refs) {
    CORBA::Object_var obj = orb->string_to_object(r.second->c_str());
    Echo_var echo = Echo::_narrow(obj.in());
    ASSERT_FALSE(CORBA::is_nil(echo.in()));
    CORBA::String_var id = echo->echoString("id");
    EXPECT_STREQ(id.in(), r.first);
    CORBA::String_var out = echo->echoString("from afar");
    EXPECT_STREQ(out.in(), "from afar");
  }
  CORBA::Object_var obj = orb->string_to_object(server.located.c_str());
  Echo_var located = Echo::_narrow(obj.in());
  EXPECT_THROW(CORBA::String_var(located->echoString("raise")), CORBA::NO_PERMISSION);
  EXPECT_TRUE(server.printed({"preinvoke located echoString", "postinvoke located echoString"}));
  EXPECT_TRUE(server.stop());
  EXPECT_TRUE(server.printed({"etherealize incarnated 1 0"}));
}

}  // namespace
