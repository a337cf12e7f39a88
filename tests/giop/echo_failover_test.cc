// Failover between the profiles of a reference, against counting fake
// servers on 127.0.0.1, some of them down (a socket bound to its port that
// does not listen, so connecting is refused): which servers received a
// Request in each call, what the caller saw, and how long the call took
// against its timeout. A call moves to the next profile only when the
// request provably did not reach the server (COMPLETED_NO before anything
// was sent), in order, trying each profile once; a call that may have run
// (COMPLETED_MAYBE) is never sent elsewhere; the proxy stays with the
// profile that answered; when every profile has failed, the caller gets the
// last failure naming every address tried and the next call starts from the
// first profile again.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "echo/echo.h"
#include "korvoORB/call_timeout.h"
#include "korvoORB/create_obj_ref.h"
#include "korvoORB/exception_handlers.h"
#include "korvoORB/iop.h"
#include "korvoORB/object.h"
#include "korvoORB/string.h"
#include "korvoORB/tunables.h"
#include "support/counting_server.h"
#include "support/scripted_server.h"
#include "transport/tcp_socket_endpoint.h"
#include "transport/tcp_socket_factory_type.h"

namespace {

using korvotest::Bytes;
using korvotest::countedAnswer;
using korvotest::countedRequest;
using korvotest::countingServer;

const Bytes kKey = {0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB};
constexpr CORBA::ULong kTimeoutMs = 3000;

// An Echo reference with one IIOP profile per server, in order.
Echo_ptr echoAt(const std::vector<const countingServer*>& servers) {
  auto* profiles = new IOP::TaggedProfileList;
  profiles->length(static_cast<CORBA::ULong>(servers.size()));
  for (CORBA::ULong i = 0; i < servers.size(); ++i) {
    tcpSocketEndpoint e("127.0.0.1", servers[i]->port());
    tcpSocketFactoryType::singleton()->encodeProfile(&e, kKey.data(), kKey.size(), (*profiles)[i]);
  }
  korvoObject* core = korvo::createObjRef("IDL:Echo:1.0", nullptr, profiles, 1);
  CORBA::Object_var obj(static_cast<CORBA::Object_ptr>(core->_widenFromTheMostDerivedIntf(nullptr)));
  Echo_ptr e = Echo::_narrow(obj);
  korvoORB::setCallTimeout(e, kTimeoutMs);
  return e;
}

std::string at(const countingServer& s) { return "127.0.0.1:" + std::to_string(s.port()); }

// One call: what the caller saw ("ok" or the exception as printed), and
// how long it took.
struct outcome {
  std::string seen;
  long long ms;
};

outcome call(Echo_ptr e) {
  const auto start = std::chrono::steady_clock::now();
  outcome o;
  try {
    CORBA::String_var back(e->echoString("once"));
    o.seen = std::string(back.in()) == "once" ? "ok" : "wrong answer";
  } catch (const CORBA::SystemException& ex) {
    std::ostringstream text;
    text << ex;
    o.seen = text.str();
  }
  o.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  return o;
}

// The Requests each server has received, as "a b c".
std::string requests(const std::vector<const countingServer*>& servers) {
  std::string out;
  for (const countingServer* s : servers) out += (out.empty() ? "" : " ") + std::to_string(s->requests());
  return out;
}

class Failover : public ::testing::Test {
 protected:
  void SetUp() override { korvotest::tcpClientRuntime(); }

  // Records the figures of one call for the report.
  void record(const std::string& name, const outcome& o, const std::string& reached) {
    RecordProperty(name + "_ms", static_cast<int>(o.ms));
    std::cout << "[ figures ] " << name << ": requests " << reached << ", saw " << o.seen << ", " << o.ms
              << " ms of " << kTimeoutMs << " ms\n";
    EXPECT_LT(o.ms, kTimeoutMs + 1000) << name;
  }
};

TEST_F(Failover, DeadFirstThenStaysWithTheSecond) {
  countingServer dead(korvotest::echoBack, false);
  countingServer second(korvotest::echoBack);
  const std::vector<const countingServer*> all = {&dead, &second};
  Echo_var e(echoAt(all));
  for (int n = 1; n <= 2; ++n) {
    const outcome o = call(e);
    EXPECT_EQ("ok", o.seen);
    EXPECT_EQ("0 " + std::to_string(n), requests(all));
    record("dead_first_call" + std::to_string(n), o, requests(all));
  }
  // The second call went straight to the profile that answered.
  EXPECT_EQ(1, second.locateRequests());
  EXPECT_EQ(1u, e->PR_getobj()->PR_profileInUse());
}

TEST_F(Failover, DeadMiddleIsPassedOver) {
  countingServer first(korvotest::echoBack);
  countingServer middle(korvotest::echoBack, false);
  countingServer last(korvotest::echoBack);
  const std::vector<const countingServer*> all = {&first, &middle, &last};
  Echo_var e(echoAt(all));
  outcome o = call(e);
  EXPECT_EQ("ok", o.seen);
  EXPECT_EQ("1 0 0", requests(all));
  record("dead_middle_call1", o, requests(all));
  first.down();
  o = call(e);
  EXPECT_EQ("ok", o.seen);
  EXPECT_EQ("1 0 1", requests(all));
  record("dead_middle_call2", o, requests(all));
}

TEST_F(Failover, AllDeadNamesEveryAddressAndStartsAgainAtTheFirst) {
  countingServer a(korvotest::echoBack, false);
  countingServer b(korvotest::echoBack, false);
  countingServer c(korvotest::echoBack, false);
  const std::vector<const countingServer*> all = {&a, &b, &c};
  Echo_var e(echoAt(all));
  const outcome o = call(e);
  EXPECT_EQ("CORBA::COMM_FAILURE (minor 111, COMPLETED_NO): cannot connect to " + at(c) +
                ": Connection refused (addresses tried: " + at(a) + ", " + at(b) + ", " + at(c) + ")",
            o.seen);
  record("all_dead", o, requests(all));
  EXPECT_EQ(0u, e->PR_getobj()->PR_profileInUse());
  // Once the first is back, the next call reaches it.
  a.up();
  const outcome again = call(e);
  EXPECT_EQ("ok", again.seen);
  EXPECT_EQ("1 0 0", requests(all));
  record("all_dead_then_first_up", again, requests(all));
}

TEST_F(Failover, MaybeIsNeverSentElsewhere) {
  // The first reads the Request and breaks the connection: it may have run.
  countingServer first([](const countedRequest&) { return countedAnswer{{}, true}; });
  countingServer second(korvotest::echoBack);
  const std::vector<const countingServer*> all = {&first, &second};
  Echo_var e(echoAt(all));
  const outcome o = call(e);
  EXPECT_EQ("CORBA::COMM_FAILURE (minor 0, COMPLETED_MAYBE): connection closed by " + at(first), o.seen);
  EXPECT_EQ("1 0", requests(all));
  EXPECT_EQ(0, second.connections());
  record("first_maybe", o, requests(all));
}

TEST_F(Failover, TheFirstRecoversAfterAFailover) {
  countingServer first(korvotest::echoBack, false);
  countingServer second(korvotest::echoBack);
  const std::vector<const countingServer*> all = {&first, &second};
  Echo_var e(echoAt(all));
  outcome o = call(e);
  EXPECT_EQ("ok", o.seen);
  EXPECT_EQ("0 1", requests(all));
  record("recovery_call1", o, requests(all));
  // The second goes, the first comes back: the proxy moves on to it.
  second.down();
  first.up();
  o = call(e);
  EXPECT_EQ("ok", o.seen);
  EXPECT_EQ("1 1", requests(all));
  EXPECT_EQ(0u, e->PR_getobj()->PR_profileInUse());
  record("recovery_call2", o, requests(all));
}

}  // namespace
