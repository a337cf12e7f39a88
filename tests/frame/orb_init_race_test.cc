// CORBA::ORB_init called again with options while a server in the same
// process answers requests: the tunables the options set are read by the
// connection workers and the request engines, so the later calls must not
// race with them. Labelled "race": the thread-sanitizer stage runs it.
#include "korvoORB/orb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "korvoORB/tunables.h"
#include "support/arg_vector.h"
#include "support/echo_wire.h"
#include "support/giop_server_fixture.h"

namespace {

using korvo_test::ArgVector;
using korvotest::echoReplyText;
using korvotest::echoRequest;
using korvotest::rawClient;
using korvotest::tcpTestServer;

constexpr CORBA::ULong kRequests = 200;
// Enough calls to overlap the whole exchange; the loop also ends with it.
constexpr int kMaxCalls = 100000;

TEST(OrbInitRace, RepeatedOptionsWhileRequestsAreServed) {
  const CORBA::ULong savedLimit = korvoORB::MaxMessageSize();
  const CORBA::ULong savedTrace = korvoORB::traceLevel;
  tcpTestServer server;
  std::atomic<bool> done{false};
  CORBA::ULong answered = 0;
  std::thread client([&] {
    rawClient c(server.port());
    for (CORBA::ULong id = 1; id <= kRequests; ++id) {
      if (!c.send(echoRequest(id, server.key(), "race"))) break;
      const auto reply = c.message();
      if (!reply || echoReplyText(*reply, id) != std::string("race")) break;
      ++answered;
    }
    done = true;
  });

  int calls = 0;
  bool removed = true;
  while (!done && calls < kMaxCalls) {
    ArgVector av({"prog", "-ORBstrictIIOP", calls % 2 ? "1" : "0", "-ORBtcAliasExpand", calls % 2 ? "0" : "1",
                  "-ORBgiopMaxMsgSize", calls % 2 ? "2097152" : "1048576", "-ORBtraceLevel",
                  std::to_string(savedTrace)});
    CORBA::ORB_ptr orb = CORBA::ORB_init(av.argc, av.argv(), "korvoORB2");
    removed = removed && orb != nullptr && av.argc == 1;
    ++calls;
  }
  client.join();

  EXPECT_TRUE(removed) << "every call takes its options out of the vector";
  EXPECT_EQ(answered, kRequests) << "requests are answered whatever the calls set, after " << calls << " calls";
  korvoORB::strictIIOP = 0;
  korvoORB::tcAliasExpand = 0;
  korvoORB::MaxMessageSize(savedLimit);
}

}  // namespace
