// BOA_init from a process without an adapter: rejected arguments leave no
// adapter behind (not even an endpoint they opened), -BOAiiop_port and
// -BOAno_bootstrap_agent, and destroy followed by a new impl_is_ready. One
// test, since the adapter, once made, stays for the process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "frame/boa_object_manager.h"
#include "korvoORB/CORBA.h"
#include "korvoORB/giop.h"
#include "korvoORB/giop_server.h"
#include "objects/bootstrap_agent.h"
#include "support/arg_vector.h"
#include "support/boot_probe.h"
#include "support/capture_stderr.h"
#include "support/child_run.h"
#include "support/tcp_plain.h"
#include "transport/rope_iterator.h"
#include "transport/tcp_socket_endpoint.h"

namespace {

using namespace std::chrono_literals;

struct Rejected {
  std::vector<std::string> args;
  const char* id;
  std::string message;
  std::vector<std::string> left;  // the vector after the failure
};

std::vector<CORBA::UShort> listeningPorts() {
  std::vector<CORBA::UShort> ports;
  Rope_iterator ropes(&korvo::boaObjectManager()->tcpFactory());
  while (Rope* r = ropes()) {
    Endpoint* e = nullptr;
    r->localEndpoint(e);
    std::unique_ptr<Endpoint> owned(e);
    ports.push_back(tcpSocketEndpoint::asTcpEndpoint(e)->port());
  }
  return ports;
}

TEST(BoaInit, RejectedArgumentsThenPortAndNoAgentThenDestroy) {
  ::setenv("KORVOORB_USEHOSTNAME", "127.0.0.1", 1);
  korvo_test::ArgVector orbArgs({"boa_init_test"});
  CORBA::ORB_ptr orb = CORBA::ORB_init(orbArgs.argc, orbArgs.argv(), "korvoORB2");

  EXPECT_THROW(CORBA::BOA::getBOA(), CORBA::OBJ_ADAPTER);
  EXPECT_THROW(korvoObjectManager::root(0), CORBA::OBJ_ADAPTER);
  EXPECT_EQ(korvoORB::listeningPort(), 0);

  // The port -BOAiiop_port names is held for the whole test: only the
  // adapter, which binds it with SO_REUSEADDR, may take it.
  const korvotest::reservedPort held;
  const CORBA::UShort port = held.port();
  ASSERT_NE(port, 0);
  const std::string p = std::to_string(port);
  const std::string failed = "BOA_init failed: ";
  const std::vector<Rejected> table = {
      {{"prog"}, "wrong", failed + "the BOAid (wrong) is not korvoORB2_BOA\n", {"prog"}},
      {{"prog", "x"}, nullptr, failed + "BOAid is not specified.\n", {"prog", "x"}},
      {{"prog", "-BOAid"}, nullptr, failed + "missing -BOAid parameter.\n", {"prog", "-BOAid"}},
      {{"prog", "-BOAid", "other"}, nullptr, failed + "the BOAid (other) is not korvoORB2_BOA\n",
       {"prog", "-BOAid", "other"}},
      {{"prog", "-BOAiiop_port"}, "korvoORB2_BOA", failed + "missing -BOAiiop_port parameter.\n",
       {"prog", "-BOAiiop_port"}},
      {{"prog", "-BOAiiop_port", "0"}, nullptr, failed + "invalid -BOAiiop_port parameter.\n",
       {"prog", "-BOAiiop_port", "0"}},
      {{"prog", "-BOAiiop_port", "65536"}, nullptr, failed + "invalid -BOAiiop_port parameter.\n",
       {"prog", "-BOAiiop_port", "65536"}},
      {{"prog", "-BOAiiop_port", "4294967297"}, nullptr, failed + "invalid -BOAiiop_port parameter.\n",
       {"prog", "-BOAiiop_port", "4294967297"}},
      {{"prog", "-BOAiiop_port", "80x"}, nullptr, failed + "invalid -BOAiiop_port parameter.\n",
       {"prog", "-BOAiiop_port", "80x"}},
      {{"prog", "-BOA"}, "korvoORB2_BOA", failed + "unknown BOA argument (-BOA)\n", {"prog", "-BOA"}},
      // Options met before the bad one are removed; the port they opened is
      // closed again with the adapter.
      {{"prog", "-BOAno_bootstrap_agent", "-BOAiiop_port", p, "-BOAidx", "y"}, "korvoORB2_BOA",
       failed + "unknown BOA argument (-BOAidx)\n", {"prog", "-BOAidx", "y"}},
  };
  for (const Rejected& row : table) {
    SCOPED_TRACE(row.message);
    korvo_test::ArgVector av(row.args);
    std::string log;
    {
      korvo_test::CaptureStderr capture;
      try {
        orb->BOA_init(av.argc, av.argv(), row.id);
        ADD_FAILURE() << "accepted";
      } catch (const CORBA::INITIALIZE& e) {
        EXPECT_EQ(e.minor(), 0u);
        EXPECT_EQ(e.completed(), CORBA::COMPLETED_NO);
      }
      log = capture.text();
    }
    EXPECT_EQ(log, row.message);
    EXPECT_EQ(av.remaining(), row.left);
    EXPECT_THROW(CORBA::BOA::getBOA(), CORBA::OBJ_ADAPTER);
    EXPECT_EQ(korvoObjectManager::root(1), nullptr);
    EXPECT_EQ(korvo::boaObjectManager(), nullptr);
  }

  // The port is free again, the agent flag was not kept: this call opens the
  // port, serves no agent only because it says so itself.
  korvoORB::traceLevel = 2;
  korvo_test::ArgVector av({"prog", "-BO", "-BOAid", "korvoORB2_BOA", "-BOAiiop_port", p, "-BOAno_bootstrap_agent",
                            "file"});
  CORBA::BOA_ptr boa = nullptr;
  std::string log;
  {
    korvo_test::CaptureStderr capture;
    boa = orb->BOA_init(av.argc, av.argv(), nullptr);
    log = capture.text();
  }
  korvoORB::traceLevel = 1;
  ASSERT_NE(boa, nullptr);
  EXPECT_EQ(av.remaining(), (std::vector<std::string>{"prog", "-BO", "file"}));
  EXPECT_NE(log.find("Accept IIOP calls on port " + p + "\n"), std::string::npos) << log;
  EXPECT_EQ(listeningPorts(), std::vector<CORBA::UShort>{port});
  EXPECT_EQ(korvoORB::listeningPort(), port);
  EXPECT_EQ(CORBA::BOA::getBOA(), boa);
  EXPECT_FALSE(korvo::bootstrapAgentServed());

  boa->impl_is_ready(nullptr, 1);
  EXPECT_EQ(korvotest::locateInit(port), std::optional<std::uint32_t>(GIOP::UNKNOWN_OBJECT));
  std::optional<korvotest::initListAnswer> list = korvotest::listInit(port);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->status, std::uint32_t(GIOP::SYSTEM_EXCEPTION));
  EXPECT_EQ(list->exceptionId, "IDL:omg.org/CORBA/OBJECT_NOT_EXIST:1.0");

  // destroy: the endpoint is closed for good; a blocked caller is released.
  auto blocked = std::async(std::launch::async, [boa] { boa->impl_is_ready(); });
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (korvo::boaReadyCount() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(korvo::boaReadyCount(), 2);
  boa->destroy();
  EXPECT_EQ(blocked.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(korvo::boaReadyCount(), 0);
  EXPECT_THROW(korvotest::connectPlain(port), std::exception);
  EXPECT_EQ(korvoORB::listeningPort(), 0);
  EXPECT_EQ(CORBA::BOA::getBOA(), boa);

  // A new impl_is_ready after destroy: nothing to accept on, but it blocks
  // and is released as before.
  auto again = std::async(std::launch::async, [boa] { boa->impl_is_ready(); });
  const auto deadline2 = std::chrono::steady_clock::now() + 20s;
  while (korvo::boaReadyCount() < 1 && std::chrono::steady_clock::now() < deadline2)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(korvo::boaReadyCount(), 1);
  EXPECT_EQ(again.wait_for(50ms), std::future_status::timeout);
  boa->impl_shutdown();
  EXPECT_EQ(again.wait_for(20s), std::future_status::ready);
  boa->destroy();  // a second destroy does nothing more
}

}  // namespace
