// Servers ended by SIGTERM while clients keep calling, round after round:
// main returns and the static destructors run while the connections'
// worker threads (detached) are still inside an upcall or releasing the
// servant's reference. Each round must end with exit status 0 and nothing
// from a sanitizer on the server's output (standard error merged into it).
// Built with the thread sanitizer, this is the test of the exit race: a lock
// of static storage destroyed under a worker that takes it. The rounds are
// bounded in count and each wait in time.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "echo/echo.h"
#include "korvoORB/ior.h"
#include "korvoORB/object.h"
#include "korvoORB/string.h"
#include "support/child_process.h"
#include "support/proc_stats.h"
#include "support/scripted_server.h"

namespace {

using korvotest::binPath;
using korvotest::childProcess;

constexpr int kRounds = 12;
constexpr int kClients = 6;

struct raceCase {
  const char* name;
  // Starts the server in p (with a port held in held when it needs one) and
  // returns its Echo reference, "" when it printed none.
  std::function<std::string(std::unique_ptr<childProcess>& p, korvotest::reservedPort& held)> start;
};

std::unique_ptr<childProcess> startMerged(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-c", "exec \"$0\" \"$@\" 2>&1", binPath(program)};
  all.insert(all.end(), args.begin(), args.end());
  return std::make_unique<childProcess>("/bin/sh", all);
}

std::string referenceLine(childProcess& p) {
  auto l = p.line(std::chrono::seconds(20));
  if (!l) return "";
  std::string s = *l;
  if (s.size() > 2 && s.front() == '\'' && s.back() == '\'') s = s.substr(1, s.size() - 2);
  return s.rfind("IOR:", 0) == 0 ? s : "";
}

Echo_ptr echoFrom(const std::string& ior) {
  korvoObject* core = korvo::stringToObject(ior.c_str());
  if (!core) return Echo::_nil();
  CORBA::Object_var obj(static_cast<CORBA::Object_ptr>(core->_widenFromTheMostDerivedIntf(nullptr)));
  return Echo::_narrow(obj);
}

class ExitRace : public ::testing::TestWithParam<raceCase> {
 protected:
  void SetUp() override { korvotest::tcpClientRuntime(); }
};

TEST_P(ExitRace, SigtermWhileClientsCallEndsCleanlyEveryRound) {
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    korvotest::reservedPort held;
    std::unique_ptr<childProcess> server;
    const std::string ior = GetParam().start(server, held);
    ASSERT_FALSE(ior.empty()) << "the server did not start; it printed:\n" << server->transcript();

    // Each client has its own reference, so the calls travel on several
    // connections, each served by its own worker thread; they call until
    // the server has gone.
    std::atomic<int> calls{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        Echo_var e(echoFrom(ior));
        if (CORBA::is_nil(e)) return;
        const std::string text = "client " + std::to_string(c);
        for (int i = 0; i < 1000000 && !stop; ++i) {
          try {
            CORBA::String_var r(e->echoString(text.c_str()));
            ++calls;
          } catch (const CORBA::SystemException&) {
            return;
          }
        }
      });
    }
    const bool calling = korvotest::pollUntil([&] { return calls.load() >= 4 * kClients; }, std::chrono::seconds(20));

    // The server's output is read while it ends, so that a server writing a
    // line per call never waits for the pipe.
    server->signal(SIGTERM);
    std::optional<int> status;
    std::string out;
    for (int i = 0; i < 600 && !status; ++i) {
      out = server->transcript(std::chrono::milliseconds(50));
      status = server->wait(std::chrono::milliseconds(50));
    }
    stop = true;
    for (auto& t : clients) t.join();
    ASSERT_TRUE(calling) << calls.load() << " calls answered before the signal";
    ASSERT_TRUE(status.has_value()) << "the server did not end";
    out = server->transcript(std::chrono::seconds(2));
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0) << "\n"
                                    << out;
    EXPECT_EQ(0, WEXITSTATUS(*status)) << out;
    EXPECT_EQ(std::string::npos, out.find("Sanitizer")) << out;
    EXPECT_EQ(std::string::npos, out.find("runtime error")) << out;
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ExitRace,
    ::testing::Values(raceCase{"echo_ior_server",
                               [](std::unique_ptr<childProcess>& p, korvotest::reservedPort&) {
                                 p = startMerged("echo_ior_server", {});
                                 return referenceLine(*p);
                               }},
                      raceCase{"echo_counting_server",
                               [](std::unique_ptr<childProcess>& p, korvotest::reservedPort& held) {
                                 // It prints "ran TEXT" for every call after
                                 // its reference line.
                                 p = startMerged("echo_counting_server", {held.text()});
                                 return referenceLine(*p);
                               }}),
    [](const ::testing::TestParamInfo<raceCase>& info) { return std::string(info.param.name); });

}  // namespace
