// impl_shutdown while an operation runs, in one process over real sockets:
// called from another thread it lets the running call finish and send its
// reply before the connection is closed with CloseConnection, and closes an
// idle connection with CloseConnection at once; called from inside the
// operation it still lets that operation's reply out. Every wait is bounded.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "echo/echo.h"
#include "frame/boa_object_manager.h"
#include "korvoORB/CORBA.h"
#include "korvoORB/giop.h"
#include "support/arg_vector.h"
#include "support/echo_wire.h"
#include "support/giop_server_fixture.h"
#include "support/object_fixtures.h"
#include "transport/endpoint.h"
#include "transport/rope_iterator.h"
#include "transport/tcp_socket_endpoint.h"

namespace {

using namespace std::chrono_literals;
using korvotest::Bytes;

CORBA::ORB_ptr orb;
CORBA::BOA_ptr boa;

// "hold" waits until released; "stop" shuts the adapter down itself.
class Echo_i : public _sk_Echo {
 public:
  char* echoString(const char* mesg) override {
    const std::string m(mesg);
    if (m == "hold") {
      hold();
    } else if (m == "stop") {
      boa->impl_shutdown();
    } else if (m == "hold-then-make") {
      hold();
      // A new object and its reference, as a factory operation makes them.
      Echo_i* made = new Echo_i;
      boa->obj_is_ready(made);
      Echo_var ref(made->_this());
      CORBA::String_var text(orb->object_to_string(ref));
      boa->dispose(made);
    }
    return CORBA::string_dup(mesg);
  }
  void hold() {
    std::unique_lock<std::mutex> l(pd_m);
    pd_entered = true;
    pd_cv.notify_all();
    pd_cv.wait_for(l, 20s, [this] { return pd_released; });
  }
  bool awaitEntered() {
    std::unique_lock<std::mutex> l(pd_m);
    return pd_cv.wait_for(l, 10s, [this] { return pd_entered; });
  }
  void release() {
    std::lock_guard<std::mutex> l(pd_m);
    pd_released = true;
    pd_cv.notify_all();
  }

 private:
  std::mutex pd_m;
  std::condition_variable pd_cv;
  bool pd_entered = false;
  bool pd_released = false;
};

bool isCloseConnection(const Bytes& m) { return m.size() == 12 && m[7] == GIOP::CloseConnection; }

class EchoShutdown : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (boa) return;
    ::setenv("KORVOORB_USEHOSTNAME", "127.0.0.1", 1);
    korvo_test::ArgVector args({"echo_shutdown_test"});
    orb = CORBA::ORB_init(args.argc, args.argv(), "korvoORB2");
    boa = orb->BOA_init(args.argc, args.argv(), "korvoORB2_BOA");
    // Long enough for a slow machine: the test releases the call itself.
    korvoORB::shutdownGracePeriod = 30000;
  }
  void SetUp() override {
    servant = new Echo_i;
    boa->obj_is_ready(servant);
    key = korvotest::keyOf(servant);
    boa->impl_is_ready(nullptr, 1);
  }
  void TearDown() override {
    boa->impl_shutdown();
    boa->dispose(servant);
  }

  static CORBA::UShort port() {
    Rope_iterator ropes(&korvo::boaObjectManager()->tcpFactory());
    Rope* r = ropes();
    if (!r) return 0;
    Endpoint* e = nullptr;
    r->localEndpoint(e);
    std::unique_ptr<Endpoint> owned(e);
    return tcpSocketEndpoint::asTcpEndpoint(e)->port();
  }

  Echo_i* servant = nullptr;
  Bytes key;
};

TEST_F(EchoShutdown, FromAnotherThreadTheRunningCallIsAnsweredFirst) {
  korvotest::rawClient busy(port());
  korvotest::rawClient idle(port());
  // The idle connection is served before the shutdown.
  ASSERT_TRUE(idle.send(korvotest::echoRequest(1, key, "ready")));
  auto ready = idle.message();
  ASSERT_TRUE(ready);
  EXPECT_EQ(korvotest::echoReplyText(*ready, 1), std::optional<std::string>("ready"));

  ASSERT_TRUE(busy.send(korvotest::echoRequest(1, key, "hold")));
  ASSERT_TRUE(servant->awaitEntered());
  std::future<void> shutdown = std::async(std::launch::async, [] { boa->impl_shutdown(); });

  // The idle connection is closed in order while the call still runs.
  auto closing = idle.message();
  ASSERT_TRUE(closing) << "the idle connection got no CloseConnection";
  EXPECT_TRUE(isCloseConnection(*closing));
  EXPECT_TRUE(idle.closed());
  EXPECT_EQ(std::future_status::timeout, shutdown.wait_for(0s));

  servant->release();
  auto reply = busy.message();
  ASSERT_TRUE(reply) << "the running call's reply was lost";
  EXPECT_EQ(korvotest::echoReplyText(*reply, 1), std::optional<std::string>("hold"));
  EXPECT_TRUE(busy.closed(10s, true));
  ASSERT_EQ(std::future_status::ready, shutdown.wait_for(20s));
}

// The grace period passes without the adapter's locks: a running call that
// makes and registers an object before replying is not held up until the
// connection is cut (the grace period here is 30 s, the reply is awaited
// for 10 s).
TEST_F(EchoShutdown, ARunningCallMayRegisterObjectsDuringTheGracePeriod) {
  korvotest::rawClient busy(port());
  korvotest::rawClient idle(port());
  ASSERT_TRUE(idle.send(korvotest::echoRequest(1, key, "ready")));
  ASSERT_TRUE(idle.message());
  ASSERT_TRUE(busy.send(korvotest::echoRequest(1, key, "hold-then-make")));
  ASSERT_TRUE(servant->awaitEntered());
  std::future<void> shutdown = std::async(std::launch::async, [] { boa->impl_shutdown(); });
  // The idle connection's CloseConnection: the shutdown is in its grace period.
  auto closing = idle.message();
  ASSERT_TRUE(closing);
  EXPECT_TRUE(isCloseConnection(*closing));

  servant->release();
  auto reply = busy.message(10s);
  ASSERT_TRUE(reply) << "the running call was held up by the shutdown";
  EXPECT_EQ(korvotest::echoReplyText(*reply, 1), std::optional<std::string>("hold-then-make"));
  ASSERT_EQ(std::future_status::ready, shutdown.wait_for(20s));
}

TEST_F(EchoShutdown, FromInsideTheCallItsReplyStillGoesOut) {
  korvotest::rawClient c(port());
  ASSERT_TRUE(c.send(korvotest::echoRequest(1, key, "stop")));
  auto reply = c.message();
  ASSERT_TRUE(reply) << "the reply of the call that shut the adapter down was lost";
  EXPECT_EQ(korvotest::echoReplyText(*reply, 1), std::optional<std::string>("stop"));
  EXPECT_TRUE(c.closed(10s, true));
  EXPECT_EQ(korvo::boaReadyCount(), 0);
}

}  // namespace
