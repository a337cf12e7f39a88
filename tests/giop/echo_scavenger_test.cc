// The idle-connection scavengers under Echo traffic in one process: with scan
// periods of one second an idle accepted connection and an idle outgoing
// connection are closed, the client's next call reconnects without the
// caller noticing (and without running the operation twice), and connections
// in use, by one long call or by calls following each other, are never
// closed. Accepted connections are counted by a server thread wrapper.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "echo/echo.h"
#include "korvoORB/giop_server_thread_wrapper.h"
#include "korvoORB/rope_and_key.h"
#include "korvoORB/scavenger.h"
#include "korvoORB/strand.h"
#include "korvoORB/string.h"
#include "support/echo_server_fixture.h"
#include "transport/scavenger_control.h"
#include "transport/strand_iterator.h"

namespace {

using namespace std::chrono_literals;
using korvoORB::idleConnIncoming;
using korvoORB::idleConnOutgoing;

std::atomic<int> workersStarted{0};

// Counts the worker threads, one per accepted connection.
class countingWrapper : public korvoORB::giopServerThreadWrapper {
 public:
  void run(void (*fn)(void*), void* arg) override {
    ++workersStarted;
    fn(arg);
  }
};

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds bound = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The connections of the proxy's rope.
int clientConnections(Echo_ptr e) {
  korvoRopeAndKey rk;
  e->PR_getobj()->getRopeAndKey(rk);
  if (!rk.rope()) return 0;
  int n = 0;
  Strand_iterator it(rk.rope());
  while (it()) ++n;
  return n;
}

class EchoScavenger : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { korvoORB::giopServerThreadWrapper::setGiopServerThreadWrapper(new countingWrapper); }

  void SetUp() override {
    echo = server.proxy();
    ASSERT_FALSE(CORBA::is_nil(echo));
  }
  void TearDown() override {
    // Before the server goes: no scan runs while its endpoint is removed.
    korvoORB::idleConnectionScanPeriod(idleConnIncoming, 0);
    korvoORB::idleConnectionScanPeriod(idleConnOutgoing, 0);
    korvo::stopIncomingScavenger();
    korvo::stopOutgoingScavenger();
    echo = Echo::_nil();
  }

  void call(const std::string& m) {
    CORBA::String_var r(echo->echoString(m.c_str()));
    EXPECT_EQ(m, std::string(r.in()));
  }

  korvotest::echoServer server;
  Echo_var echo;
};

TEST_F(EchoScavenger, IdleIncomingConnectionIsClosedAndTheClientReconnects) {
  korvoORB::idleConnectionScanPeriod(idleConnOutgoing, 0);
  const int before = workersStarted.load();
  korvoORB::idleConnectionScanPeriod(idleConnIncoming, 1);
  call("first");
  EXPECT_EQ(1, server.connections());
  EXPECT_EQ(before + 1, workersStarted.load());
  ASSERT_TRUE(eventually([&] { return server.connections() == 0; })) << "the idle connection stayed open";
  call("second");
  EXPECT_EQ(before + 2, workersStarted.load());
  EXPECT_EQ(2, server.servant->calls.load()) << "the operation ran twice";
}

TEST_F(EchoScavenger, IdleOutgoingConnectionIsClosedAndTheClientReconnects) {
  korvoORB::idleConnectionScanPeriod(idleConnIncoming, 0);
  const int before = workersStarted.load();
  korvoORB::idleConnectionScanPeriod(idleConnOutgoing, 1);
  call("first");
  EXPECT_EQ(1, clientConnections(echo));
  ASSERT_TRUE(eventually([&] { return clientConnections(echo) == 0; })) << "the idle connection stayed open";
  // The server's worker sees the connection end.
  ASSERT_TRUE(eventually([&] { return server.connections() == 0; }));
  call("second");
  EXPECT_EQ(1, clientConnections(echo));
  EXPECT_EQ(before + 2, workersStarted.load());
  EXPECT_EQ(2, server.servant->calls.load());
}

TEST_F(EchoScavenger, ConnectionsInUseAreNeverClosed) {
  const int before = workersStarted.load();
  korvoORB::idleConnectionScanPeriod(idleConnIncoming, 1);
  korvoORB::idleConnectionScanPeriod(idleConnOutgoing, 1);
  // One call lasting several periods on both sides.
  call("hold 3500");
  EXPECT_EQ(1, server.servant->calls.load());
  // Calls following each other well within a period.
  for (int i = 0; i < 18; ++i) {
    call("again " + std::to_string(i));
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(before + 1, workersStarted.load()) << "a connection in use was closed";
  EXPECT_EQ(1, server.connections());
  EXPECT_EQ(1, clientConnections(echo));
  EXPECT_EQ(19, server.servant->calls.load());
}

}  // namespace
