// The initial-reference store against agents on 127.0.0.1 played by the
// test: a remote lookup runs without the store's lock (other lookups and
// settings go on meanwhile), its answer is cached, a TRANSIENT agent is
// given up after a bounded number of attempts, and the trace line of a
// lookup. Each test points the store at its own agent.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "frame/initial_references.h"
#include "korvoORB/CORBA.h"
#include "korvoORB/giop.h"
#include "support/arg_vector.h"
#include "support/boot_probe.h"
#include "support/capture_stderr.h"
#include "support/child_process.h"
#include "support/ior_fixtures.h"
#include "support/scripted_peer.h"
#include "support/scripted_server.h"
#include "support/tcp_plain.h"

namespace {

using namespace std::chrono_literals;
using korvotest::Bytes;

// Exercises the process-wide reference store through one ORB that the whole suite shares. Each
// test that needs a remote lookup first calls initialiseBootstrapAgent with the port of its own
// agent, then asks the store for a name. Entries stay in the store from one test to the next, so
// the tests use different names and search the list instead of relying on positions. Lookups that
// may block run in std::async, which lets the test bound its wait.
CORBA::ORB_ptr orb;

// Reads one whole GIOP message from fd within bound; empty on failure.
Bytes readMessage(int fd, std::chrono::milliseconds bound) {
  // One deadline covers the whole message, so a peer that trickles bytes cannot extend the bound.
  // A poll that times out or is interrupted goes round again, and the check of the remaining time
  // ends the loop.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  Bytes m;
  // A GIOP header is 12 bytes long; the full length is known only once it has been read.
  std::size_t want = 12;
  while (m.size() < want) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    std::uint8_t buf[4096];
    // Capped at what is still wanted, so the first phase stops at exactly 12 bytes and nothing of
    // a following message is taken.
    const ssize_t got = ::recv(fd, buf, std::min(sizeof buf, want - m.size()), 0);
    if (got <= 0) return {};
    m.insert(m.end(), buf, buf + got);
    // The size at offset 8 excludes the header: a body of 40 bytes gives want = 52. With a body of
    // 0, want stays 12 and the loop ends.
    if (m.size() == 12) want = 12 + korvotest::messageULong(m, 8);
  }
  return m;
}

// An agent that takes one "get", tells the test, and answers nil only when
// the test lets it.
class stallingAgent {
 public:
  // The thread starts in the constructor body, when the listener and both promises it uses already
  // exist. Its accept, reads and wait for the release all have time limits, so the join in the
  // destructor comes to an end.
  stallingAgent() {
    pd_thread = std::thread([this] {
      const int fd = pd_listener.acceptOne(20s);
      if (fd < 0) {
        // Fulfilled on failure too, so the test learns at once that no client came instead of
        // waiting out its own limit.
        pd_arrived.set_value(false);
        return;
      }
      const Bytes request = readMessage(fd, 20s);
      pd_arrived.set_value(!request.empty());
      // If the release never comes, the thread goes on without a reply and closes the connection,
      // which also frees a client blocked in its call.
      if (!request.empty() && pd_go.get_future().wait_for(30s) == std::future_status::ready) {
        // After the 12 header bytes come 4 bytes for the count of an empty service context list,
        // which puts the request id at offset 16.
        const std::uint32_t id = korvotest::messageULong(request, 16);
        const Bytes reply = korvotest::replyTo(id, GIOP::NO_EXCEPTION).string("").ulong(0).bytes();
        (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
      // Held until the client is done with it.
      readMessage(fd, 2s);
      ::close(fd);
    });
  }
  // Releases before joining, because a failed ASSERT can leave the test with the agent still
  // waiting.
  ~stallingAgent() {
    release();
    pd_thread.join();
  }
  CORBA::UShort port() const { return pd_listener.port(); }
  // May be called once per agent: a second get_future() on the same promise throws.
  std::future<bool> arrived() { return pd_arrived.get_future(); }
  void release() {
    // The destructor calls release() again after the test has done so, and a second set_value()
    // would throw.
    if (!pd_released) pd_go.set_value();
    pd_released = true;
  }

 private:
  korvotest::plainListener pd_listener;
  std::promise<bool> pd_arrived;
  std::promise<void> pd_go;
  bool pd_released = false;
  std::thread pd_thread;
};

class InitialReferences : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Keeps the first ORB if the suite is set up again in the same process, as with repeated runs.
    if (orb) return;
    ::setenv("KORVOORB_USEHOSTNAME", "127.0.0.1", 1);
    korvo_test::ArgVector args({"initial_references_test"});
    orb = CORBA::ORB_init(args.argc, args.argv(), "korvoORB2");
  }
  // Undoes the level 10 that two of the tests set, also when one of them stops at a failed ASSERT.
  void TearDown() override { korvoORB::traceLevel = 1; }

  static korvoInitialReferences& store() { return korvoInitialReferences::singleton(); }
};

TEST_F(InitialReferences, RemoteLookupRunsWithoutTheStoreLock) {
  stallingAgent agent;
  store().initialiseBootstrapAgent("127.0.0.1", agent.port());
  auto lookup = std::async(std::launch::async, [] { return CORBA::Object_var(store().get("Remote")); });
  std::future<bool> arrived = agent.arrived();
  ASSERT_EQ(arrived.wait_for(20s), std::future_status::ready);
  ASSERT_TRUE(arrived.get());

  // The lookup is now inside its remote call: the store still serves.
  auto others = std::async(std::launch::async, [] {
    CORBA::Object_var ref(orb->string_to_object(korvotest::kEchoIorBigEndian));
    // Setting, finding and listing each need the store, so one of them would hang if the pending
    // lookup held the lock.
    store().set("Local", ref);
    CORBA::Object_var back(store().get("Local"));
    CORBA_InitialReferences::ObjIdList_var names(store().list());
    return !CORBA::is_nil(back) && names->length() >= 1;
  });
  const bool served = others.wait_for(20s) == std::future_status::ready;
  // The agent is released before the assertion. Otherwise a failed ASSERT would run the
  // destructors of the futures first, and these wait for calls that are still blocked.
  agent.release();
  ASSERT_TRUE(served) << "the store's lock is held across the remote call";
  EXPECT_TRUE(others.get());
  ASSERT_EQ(lookup.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(CORBA::is_nil(lookup.get().in()));
}

TEST_F(InitialReferences, AnswerIsCachedAndLaterLookupsStayLocal) {
  korvotest::scriptedServer server;
  // The script answers a single request, so a second lookup that went out would find no reply.
  server.play({[&](korvotest::scriptedPeer& p) {
    korvotest::giopMessage answer = korvotest::replyTo(1, GIOP::NO_EXCEPTION);
    p.expect(korvotest::requestTo(1, {'I', 'N', 'I', 'T'}, "get").string("Cached").bytes())
        .send(korvotest::appendIor(answer, "IDL:Some/Service:1.0", server.port(), Bytes{7, 7}).bytes());
  }});
  store().initialiseBootstrapAgent("127.0.0.1", server.port());
  korvoORB::traceLevel = 10;
  std::string log;
  {
    korvo_test::CaptureStderr capture;
    CORBA::Object_var first(store().get("Cached"));
    ASSERT_FALSE(CORBA::is_nil(first));
    EXPECT_STREQ(first->PR_getobj()->NP_IRRepositoryId(), "IDL:Some/Service:1.0");
    CORBA::Object_var second(store().get("Cached"));
    EXPECT_TRUE(second->_is_equivalent(first));
    log = capture.text();
  }
  EXPECT_EQ(server.finish(), "");
  // One lookup went out, in one line.
  const std::string begin = "korvoORB2 getting initial object reference for Cached from 'IOR:";
  // The line has to start the log, at position 0; the search from position 1 then shows that it
  // does not occur twice.
  ASSERT_EQ(log.find(begin), 0u) << log;
  EXPECT_EQ(log.find(begin, 1), std::string::npos) << log;
  // (Connection messages of level 5 may stand between its pieces.)
  EXPECT_NE(log.find("Done CORBA::InitialReferences::get().\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("return value is nil"), std::string::npos) << log;
  CORBA_InitialReferences::ObjIdList_var names(store().list());
  bool listed = false;
  for (CORBA::ULong i = 0; i < names->length(); ++i) listed = listed || std::string(names[i]) == "Cached";
  EXPECT_TRUE(listed);
}

TEST_F(InitialReferences, TransientAgentIsGivenUpAfterBoundedAttempts) {
  const Bytes key = {'I', 'N', 'I', 'T'};
  korvotest::scriptedServer server;
  server.play({[&](korvotest::scriptedPeer& p) {
    // The attempts share one connection, with ids running from 1 to the retry limit.
    for (std::uint32_t id = 1; id <= korvoInitialReferences::agentTransientRetries; ++id)
      p.expect(korvotest::requestTo(id, key, "get").string("Flaky").bytes())
          .send(korvotest::systemExceptionReplyTo(id, "TRANSIENT", 0, 1));
  }});
  store().initialiseBootstrapAgent("127.0.0.1", server.port());
  auto lookup = std::async(std::launch::async, [] { return CORBA::Object_var(store().get("Flaky")); });
  // Another attempt would wait for an answer the script never sends (until
  // finish() drops the connection).
  const bool gaveUp = lookup.wait_for(30s) == std::future_status::ready;
  // Comes before the assertion so that a lookup still waiting is cut off; otherwise the destructor
  // of its future would block.
  EXPECT_EQ(server.finish(), "");
  ASSERT_TRUE(gaveUp) << "the TRANSIENT agent is retried without end";
  EXPECT_TRUE(CORBA::is_nil(lookup.get().in()));
  // Nothing was cached.
  CORBA::Object_var local(store().getLocal("Flaky"));
  EXPECT_TRUE(CORBA::is_nil(local));
}

TEST_F(InitialReferences, UnreachableAgentGivesNilAndTheFailureIsTraced) {
  // Held for the whole test and never listened on: every connection to it
  // is refused, and no other program can take it meanwhile.
  const korvotest::reservedPort held;
  const CORBA::UShort closedPort = held.port();
  store().initialiseBootstrapAgent("127.0.0.1", closedPort);
  korvoORB::traceLevel = 10;
  std::string log;
  {
    korvo_test::CaptureStderr capture;
    CORBA::Object_var none(store().get("Nowhere"));
    EXPECT_TRUE(CORBA::is_nil(none));
    log = capture.text();
  }
  EXPECT_NE(log.find("caught exception in CORBA::InitialReferences::get().\n"), std::string::npos) << log;
  // Null names never go out.
  CORBA::Object_var null(store().get(nullptr));
  EXPECT_TRUE(CORBA::is_nil(null));
}

TEST_F(InitialReferences, SetReplacesInPlaceAndKeepsTheOrder) {
  CORBA::Object_var a(orb->string_to_object(korvotest::kEchoIorBigEndian));
  store().set("First", a);
  // A nil reference is stored as an entry of its own, so the name still appears in the list.
  store().set("Second", CORBA::Object::_nil());
  store().set("First", CORBA::Object::_nil());
  // A null name has to be ignored without an exception.
  store().set(nullptr, a);
  CORBA_InitialReferences::ObjIdList_var names(store().list());
  std::vector<std::string> seen;
  for (CORBA::ULong i = 0; i < names->length(); ++i) seen.emplace_back(names[i]);
  const auto first = std::find(seen.begin(), seen.end(), "First");
  const auto second = std::find(seen.begin(), seen.end(), "Second");
  ASSERT_NE(first, seen.end());
  ASSERT_NE(second, seen.end());
  // Replacing "First" after "Second" was added must not move it to the end.
  EXPECT_LT(first, second);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "First"), 1);
  CORBA::Object_var local(store().getLocal("First"));
  EXPECT_TRUE(CORBA::is_nil(local));
}

}  // namespace
