// Retries, exception handlers and location forwards against Echo servers in
// child processes (echo_test_server): a server killed with SIGKILL and
// restarted on the same port and key while the client retries, handlers that
// give up, a per-object handler taking precedence over the process-wide one,
// two servers forwarding every unknown key to each other, where the
// client gives up with COMM_FAILURE after the forward limit instead of
// looping, and forwards to an address where nothing listens, after which the
// call goes back to the reference's own profiles without asking a handler,
// once per profile and call. Every child is killed by its pid when its holder goes; every wait
// is bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "echo/echo.h"
#include "korvoORB/corba_object.h"
#include "korvoORB/create_obj_ref.h"
#include "korvoORB/exception_handlers.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/invocation.h"
#include "korvoORB/iop.h"
#include "korvoORB/ior.h"
#include "korvoORB/object.h"
#include "korvoORB/string.h"
#include "support/child_process.h"
#include "support/ior_address.h"
#include "support/scripted_server.h"
#include "transport/tcp_socket_endpoint.h"
#include "transport/tcp_socket_factory_type.h"

namespace {

using namespace std::chrono_literals;
using korvotest::childProcess;
using korvotest::iorAddress;

const char kKey[] = "0102030405060708090a0b0c";

struct startedServer {
  std::unique_ptr<childProcess> child;
  std::string ior;
};

// Starts echo_test_server with args and reads its reference (10 s bound);
// an empty ior when it printed none.
startedServer startServer(const std::vector<std::string>& args) {
  startedServer s;
  s.child = std::make_unique<childProcess>(korvotest::binPath("echo_test_server"), args);
  if (s.child->pid() <= 0) return s;
  auto line = s.child->line(10s);
  if (line && line->rfind("IOR:", 0) == 0) s.ior = *line;
  return s;
}

Echo_ptr echoFrom(const std::string& ior) {
  korvoObject* core = korvo::stringToObject(ior.c_str());
  if (!core) return Echo::_nil();
  CORBA::Object_var obj(static_cast<CORBA::Object_ptr>(core->_widenFromTheMostDerivedIntf(nullptr)));
  return Echo::_narrow(obj);
}

// What a handler saw; the cookie is the record. It answers true until its
// limit of calls is reached, waiting a little before each retry.
struct handlerRecord {
  std::atomic<int> calls{0};
  std::atomic<CORBA::ULong> lastRetry{0};
  int limit = 0;
  std::chrono::milliseconds pause{0};
};

CORBA::Boolean recordCall(handlerRecord* r, CORBA::ULong n) {
  r->lastRetry = n;
  const int seen = ++r->calls;
  if (seen > r->limit) return 0;
  if (r->pause.count()) std::this_thread::sleep_for(r->pause);
  return 1;
}

CORBA::Boolean onTransient(void* cookie, CORBA::ULong n, const CORBA::TRANSIENT&) {
  return recordCall(static_cast<handlerRecord*>(cookie), n);
}
CORBA::Boolean onCommFailure(void* cookie, CORBA::ULong n, const CORBA::COMM_FAILURE&) {
  return recordCall(static_cast<handlerRecord*>(cookie), n);
}
CORBA::Boolean giveUpOnCommFailure(void*, CORBA::ULong, const CORBA::COMM_FAILURE&) { return 0; }

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds bound = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class EchoRetry : public ::testing::Test {
 protected:
  void SetUp() override { korvotest::tcpClientRuntime(); }
  void TearDown() override {
    // The process-wide handlers as they were: the default transient handler
    // and a communication-failure handler that gives up, as the default does.
    korvoORB::installTransientExceptionHandler(nullptr, korvoORB::defaultTransientExceptionHandler);
    korvoORB::installCommFailureExceptionHandler(nullptr, giveUpOnCommFailure);
  }
};

TEST_F(EchoRetry, ServerKilledAndRestartedOnTheSamePortWhileTheClientRetries) {
  startedServer first = startServer({"--key", kKey});
  ASSERT_FALSE(first.ior.empty()) << first.child->transcript();
  const iorAddress a = korvotest::decodeIor(first.ior);
  Echo_var e(echoFrom(first.ior));
  ASSERT_FALSE(CORBA::is_nil(e));
  CORBA::String_var one(e->echoString("one"));
  EXPECT_STREQ("one", one.in());

  handlerRecord transient;
  transient.limit = 50;
  handlerRecord comm;
  comm.limit = 1000;  // 20 s of retries at most
  comm.pause = 20ms;
  korvoORB::installTransientExceptionHandler(e.in(), &transient, onTransient);
  korvoORB::installCommFailureExceptionHandler(e.in(), &comm, onCommFailure);

  first.child->kill();
  std::future<std::string> call = std::async(std::launch::async, [&] {
    CORBA::String_var r(e->echoString("two"));
    return std::string(r.in());
  });
  // Whether the dead connection is found closed before the request goes or
  // breaks under it (the request may have run: no transient failure), the
  // communication-failure handler decides, and it retries; every fresh
  // connection is refused until the server is back.
  ASSERT_TRUE(eventually([&] { return comm.calls.load() >= 2; })) << "the client is not retrying";
  EXPECT_EQ(0, transient.calls.load());

  startedServer second = startServer({"--port", std::to_string(a.port), "--key", kKey});
  ASSERT_FALSE(second.ior.empty()) << "the server could not start again on its port:\n" << second.child->transcript();
  EXPECT_EQ(first.ior, second.ior);
  ASSERT_EQ(std::future_status::ready, call.wait_for(30s));
  EXPECT_EQ("two", call.get());
  EXPECT_LE(comm.calls.load(), comm.limit);
  CORBA::String_var three(e->echoString("three"));
  EXPECT_STREQ("three", three.in());
}

TEST_F(EchoRetry, HandlersThatGiveUpLetTheFailureThrough) {
  startedServer s = startServer({});
  ASSERT_FALSE(s.ior.empty()) << s.child->transcript();
  Echo_var e(echoFrom(s.ior));
  CORBA::String_var one(e->echoString("one"));
  handlerRecord transient;  // limit 0: gives up at once
  korvoORB::installTransientExceptionHandler(e.in(), &transient, onTransient);
  s.child->kill();

  // The dead connection is found closed before use, or breaks after the
  // request went out (it may have run): either way the default
  // communication-failure handler gives up and the transient handler, which
  // would retry, is not asked. Then no fresh connection can be made.
  EXPECT_THROW(e->echoString("two"), CORBA::COMM_FAILURE);
  EXPECT_THROW(e->echoString("three"), CORBA::COMM_FAILURE);
  EXPECT_EQ(0, transient.calls.load());
}

TEST_F(EchoRetry, PerObjectHandlerTakesPrecedenceOverTheProcessWideOne) {
  // Nothing listens on a port held and never listened on: every attempt is
  // a refused connection.
  const korvotest::reservedPort held;
  iorAddress nowhere;
  nowhere.typeId = "IDL:Echo:1.0";
  nowhere.host = "127.0.0.1";
  nowhere.port = held.port();
  nowhere.key.assign(12, 0x42);
  ASSERT_NE(0, nowhere.port);
  Echo_var x(echoFrom(korvotest::encodeIor(nowhere)));
  nowhere.key.assign(12, 0x43);
  Echo_var y(echoFrom(korvotest::encodeIor(nowhere)));
  ASSERT_FALSE(CORBA::is_nil(x));
  ASSERT_FALSE(CORBA::is_nil(y));

  handlerRecord processWide;
  processWide.limit = 2;
  handlerRecord own;
  own.limit = 4;
  korvoORB::installCommFailureExceptionHandler(&processWide, onCommFailure);
  korvoORB::installCommFailureExceptionHandler(x.in(), &own, onCommFailure);

  EXPECT_THROW(x->echoString("x"), CORBA::COMM_FAILURE);
  EXPECT_EQ(5, own.calls.load());
  EXPECT_EQ(4u, own.lastRetry.load());
  EXPECT_EQ(0, processWide.calls.load());

  EXPECT_THROW(y->echoString("y"), CORBA::COMM_FAILURE);
  EXPECT_EQ(3, processWide.calls.load());
  EXPECT_EQ(5, own.calls.load());
}

// Two servers forward every unknown key to each other.
struct ForwardCase {
  const char* name;
  bool existenceCheck;  // false: the proxy skips it and forwards come in replies
};

class EchoForwardLimit : public EchoRetry, public ::testing::WithParamInterface<ForwardCase> {};

TEST_P(EchoForwardLimit, TwoServersForwardingToEachOtherEndInCommFailure) {
  // B's port is held until B listens on it: A must know it first.
  const korvotest::reservedPort heldB;
  const CORBA::UShort portB = heldB.port();
  ASSERT_NE(0, portB);
  startedServer a = startServer({"--forward-port", std::to_string(portB)});
  ASSERT_FALSE(a.ior.empty()) << a.child->transcript();
  const iorAddress atA = korvotest::decodeIor(a.ior);
  startedServer b = startServer({"--port", std::to_string(portB), "--forward-port", std::to_string(atA.port)});
  ASSERT_FALSE(b.ior.empty()) << "the second server could not listen on its port:\n" << b.child->transcript();

  iorAddress unknown = atA;
  unknown.key.assign(12, 0xEE);
  Echo_var e(echoFrom(korvotest::encodeIor(unknown)));
  ASSERT_FALSE(CORBA::is_nil(e));
  if (!GetParam().existenceCheck) e->PR_getobj()->noExistentCheck();

  std::future<void> call = std::async(std::launch::async, [&] {
    try {
      CORBA::String_var r(e->echoString("loop"));
      ADD_FAILURE() << "the call succeeded";
    } catch (const CORBA::COMM_FAILURE& ex) {
      EXPECT_EQ(CORBA::COMPLETED_NO, ex.completed());
    } catch (const CORBA::SystemException& ex) {
      ADD_FAILURE() << "unexpected " << ex.NP_RepositoryId();
    }
  });
  if (call.wait_for(60s) != std::future_status::ready) {
    // Without servers the call fails: the future can be waited for.
    a.child->kill();
    b.child->kill();
    call.wait();
    FAIL() << "the forwarding loop did not end";
  }
  call.get();

  // Each server wrote one line per forward before it answered; all of them
  // are in the pipes by now.
  const int limit = static_cast<int>(korvo::maxLocationForwards);
  int atServerA = 0;
  int atServerB = 0;
  while (atServerA + atServerB < limit + 1) {
    if (a.child->line(0ms)) {
      ++atServerA;
    } else if (b.child->line(0ms)) {
      ++atServerB;
    } else {
      break;
    }
  }
  EXPECT_FALSE(a.child->line(0ms).has_value());
  EXPECT_FALSE(b.child->line(0ms).has_value());
  EXPECT_EQ(limit + 1, atServerA + atServerB);
  EXPECT_EQ(limit / 2 + 1, atServerA);
}

INSTANTIATE_TEST_SUITE_P(Paths, EchoForwardLimit,
                         ::testing::Values(ForwardCase{"LocateRequests", true}, ForwardCase{"Requests", false}),
                         [](const ::testing::TestParamInfo<ForwardCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// An Echo reference with the key kKey and one profile per port, in order.
Echo_ptr echoAtPorts(const std::vector<CORBA::UShort>& ports) {
  korvoObjectKey key;
  for (CORBA::ULong i = 0; i < korvoObjectKey::size; ++i)
    key.octets()[i] = static_cast<CORBA::Octet>(std::stoul(std::string(kKey + 2 * i, 2), nullptr, 16));
  auto* profiles = new IOP::TaggedProfileList;
  profiles->length(static_cast<CORBA::ULong>(ports.size()));
  for (CORBA::ULong i = 0; i < ports.size(); ++i) {
    tcpSocketEndpoint e("127.0.0.1", ports[i]);
    tcpSocketFactoryType::singleton()->encodeProfile(&e, key.octets(), korvoObjectKey::size, (*profiles)[i]);
  }
  korvoObject* core = korvo::createObjRef(Echo_IntfRepoID, nullptr, profiles, 1);
  CORBA::Object_var obj(static_cast<CORBA::Object_ptr>(core->_widenFromTheMostDerivedIntf(nullptr)));
  return Echo::_narrow(obj);
}

// The "forward" lines a forwarding server has printed since the last count.
int forwardsSeen(childProcess& server) {
  int n = 0;
  while (server.line(200ms)) ++n;
  return n;
}

class EchoForwardToNowhere : public EchoRetry {
 protected:
  // Handlers that give up at once: any call they are asked about fails.
  void declineRetries(Echo_ptr e) {
    korvoORB::installTransientExceptionHandler(e, &transient, onTransient);
    korvoORB::installCommFailureExceptionHandler(e, &comm, onCommFailure);
  }
  handlerRecord transient;
  handlerRecord comm;
};

TEST_F(EchoForwardToNowhere, TheNextProfileServesTheCall) {
  const korvotest::reservedPort nowhere;
  ASSERT_NE(0, nowhere.port());
  startedServer forwarder = startServer({"--forward-port", nowhere.text()});
  ASSERT_FALSE(forwarder.ior.empty()) << forwarder.child->transcript();
  startedServer home = startServer({"--key", kKey});
  ASSERT_FALSE(home.ior.empty()) << home.child->transcript();
  Echo_var e(echoAtPorts({korvotest::decodeIor(forwarder.ior).port, korvotest::decodeIor(home.ior).port}));
  declineRetries(e);

  EXPECT_EQ("one", std::string(CORBA::String_var(e->echoString("one")).in()));
  EXPECT_EQ(1, forwardsSeen(*forwarder.child));
  // The reference stays with the profile that answered.
  EXPECT_EQ("two", std::string(CORBA::String_var(e->echoString("two")).in()));
  EXPECT_EQ(0, forwardsSeen(*forwarder.child));
  EXPECT_EQ(0, transient.calls.load());
  EXPECT_EQ(0, comm.calls.load());
}

TEST_F(EchoForwardToNowhere, TheReferencesOwnAddressServesTheObjectAgain) {
  // The object moves to another server and comes back home, the server it
  // moved to gone.
  startedServer away = startServer({"--key", kKey});
  ASSERT_FALSE(away.ior.empty()) << away.child->transcript();
  startedServer forwarder =
      startServer({"--forward-port", std::to_string(korvotest::decodeIor(away.ior).port)});
  ASSERT_FALSE(forwarder.ior.empty()) << forwarder.child->transcript();
  const CORBA::UShort homePort = korvotest::decodeIor(forwarder.ior).port;
  Echo_var e(echoAtPorts({homePort}));
  EXPECT_EQ("away", std::string(CORBA::String_var(e->echoString("away")).in()));
  EXPECT_EQ(1, forwardsSeen(*forwarder.child));

  declineRetries(e);
  away.child->kill();
  forwarder.child->kill();
  startedServer home = startServer({"--port", std::to_string(homePort), "--key", kKey});
  ASSERT_FALSE(home.ior.empty()) << "the server could not start again on its port:\n" << home.child->transcript();
  EXPECT_EQ("home", std::string(CORBA::String_var(e->echoString("home")).in()));
  EXPECT_EQ(0, transient.calls.load());
  EXPECT_EQ(0, comm.calls.load());
}

TEST_F(EchoForwardToNowhere, AForwardLeadingNowhereAgainGoesToTheTransientHandler) {
  const korvotest::reservedPort nowhere;
  ASSERT_NE(0, nowhere.port());
  startedServer forwarder = startServer({"--forward-port", nowhere.text()});
  ASSERT_FALSE(forwarder.ior.empty()) << forwarder.child->transcript();
  Echo_var e(echoAtPorts({korvotest::decodeIor(forwarder.ior).port}));
  declineRetries(e);
  try {
    CORBA::String_var r(e->echoString("nowhere"));
    ADD_FAILURE() << "the call succeeded";
  } catch (const CORBA::TRANSIENT& ex) {
    EXPECT_EQ(CORBA::COMPLETED_NO, ex.completed());
  }
  // Forwarded, back at the reference's address, forwarded again: then the
  // handler is asked, and declines.
  EXPECT_EQ(2, forwardsSeen(*forwarder.child));
  EXPECT_EQ(1, transient.calls.load());
  EXPECT_EQ(0, comm.calls.load());
}

}  // namespace
