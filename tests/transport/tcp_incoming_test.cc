// The TCP incoming transport over real sockets on 127.0.0.1: endpoints and
// their profiles, the factory's states, stopping and removing with idle and
// busy connections (every connection closed, no thread left), waking the
// accepting thread when the published host is of no use or no socket can be
// made, the gatekeeper's allow and deny files end to end, the worker's log
// and the thread wrapper.
#include "transport/strand_iterator.h"
#include "transport/tcp_socket_incoming.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korvoORB/exceptions.h"
#include "korvoORB/fatal_exception.h"
#include "korvoORB/gatekeeper.h"
#include "korvoORB/giop.h"
#include "korvoORB/giop_server_thread_wrapper.h"
#include "korvoORB/log.h"
#include "korvoORB/strand.h"
#include "support/capture_stderr.h"
#include "support/giop_server_fixture.h"
#include "support/temp_dir.h"
#include "support/test_connection.h"
#include "transport/endpoint.h"
#include "transport/tcp_socket_endpoint.h"
#include "transport/tcp_socket_strand.h"

namespace {

using korvotest::Bytes;
using korvotest::rawClient;
using korvotest::request;
using korvotest::tcpTestServer;

Bytes echoRequest(CORBA::ULong id, const Bytes& key, const std::string& arg) {
  return request(id, key, "echoString").string(arg).bytes();
}

bool echoes(rawClient& c, const Bytes& key, CORBA::ULong id = 1) {
  if (!c.send(echoRequest(id, key, "ping"))) return false;
  auto got = c.message();
  return got && *got == korvotest::replyTo(id, GIOP::NO_EXCEPTION, korvo::myByteOrder != 0).string("ping").bytes();
}

// The strands an incoming rope holds now.
std::vector<Strand*> strandsOf(tcpTestServer& s) {
  tcpSocketEndpoint e("127.0.0.1", s.port());
  Rope_var r(s.factory().findIncoming(&e));
  std::vector<Strand*> all;
  if (!static_cast<Rope*>(r)) return all;
  Strand_iterator it(r);
  while (Strand* st = it()) all.push_back(st);
  return all;
}

bool connectRefused(CORBA::UShort port) {
  try {
    korvotest::rawClient c(port);
    return false;
  } catch (const std::exception&) {
    return true;
  }
}

class TcpIncoming : public ::testing::Test {
 protected:
  void SetUp() override {
    // A sanitizer's helper thread starts with the first thread created: it
    // belongs in the baseline.
    std::thread([] {}).join();
    baseline = korvotest::settledThreadCount();
  }
  void TearDown() override {
    korvoORB::gateKeeper::setAllowFile(nullptr);
    korvoORB::gateKeeper::setDenyFile(nullptr);
  }
  int baseline = 0;
};

TEST_F(TcpIncoming, EndpointsProfilesAndLookups) {
  tcpTestServer server("", false);
  EXPECT_NE(server.port(), 0);
  // This machine's name resolves to its first address, published as a dotted quad.
  in_addr a;
  EXPECT_EQ(inet_pton(AF_INET, server.host().c_str(), &a), 1) << server.host();

  tcpSocketMTincomingFactory& f = server.factory();
  tcpSocketEndpoint named("localhost.invalid", 0);
  f.instantiateIncoming(&named, 0);
  EXPECT_NE(named.port(), 0);
  EXPECT_STREQ(named.host(), "localhost.invalid");

  tcpSocketEndpoint first(server.host().c_str(), server.port());
  tcpSocketEndpoint other("127.0.0.1", server.port());
  EXPECT_TRUE(f.hasLocalEndpoint(&first));
  EXPECT_TRUE(f.hasLocalEndpoint(&named));
  EXPECT_FALSE(f.hasLocalEndpoint(nullptr));
  EXPECT_FALSE(f.hasRemoteEndpoint(&first));
  Rope_var r(f.findIncoming(&named));
  ASSERT_NE(static_cast<Rope*>(r), nullptr);
  EXPECT_TRUE(r->isIncomingRope());
  Endpoint* copy = nullptr;
  EXPECT_TRUE(r->localEndpoint(copy));
  Endpoint_var held(copy);
  EXPECT_TRUE(static_cast<const tcpSocketEndpoint*>(tcpSocketEndpoint::asTcpEndpoint(copy))->sameAs(&named));

  // Newest first, up to the first unpublished endpoint: none here.
  IOP::TaggedProfileList profiles;
  const CORBA::Octet key[3] = {1, 2, 3};
  f.addIncomingProfiles(key, 3, &profiles);
  EXPECT_EQ(profiles.length(), 0u);
  tcpSocketEndpoint published("127.0.0.1", 0);
  f.instantiateIncoming(&published, 1);
  f.addIncomingProfiles(key, 3, &profiles);
  ASSERT_EQ(profiles.length(), 1u);
  Endpoint* decoded = nullptr;
  CORBA::Octet* k = nullptr;
  std::size_t ks = 0;
  ASSERT_TRUE(f.factoryType()->decodeProfile(profiles[0], decoded, k, ks));
  Endpoint_var decodedHolder(decoded);
  std::unique_ptr<CORBA::Octet[]> keyHolder(k);
  EXPECT_TRUE(tcpSocketEndpoint::asTcpEndpoint(decoded)->sameAs(&published));
  EXPECT_EQ(ks, 3u);
  (void)other;
}

TEST_F(TcpIncoming, StatesAndThreads) {
  tcpTestServer server("127.0.0.1", false);
  tcpSocketMTincomingFactory& f = server.factory();
  EXPECT_EQ(f.state(), tcpSocketMTincomingFactory::IDLE);
  f.stopIncoming();  // nothing to stop
  EXPECT_EQ(korvotest::threadCount(), baseline);
  f.startIncoming();
  f.startIncoming();
  EXPECT_EQ(f.state(), tcpSocketMTincomingFactory::ACTIVE);
  EXPECT_EQ(korvotest::threadCount(), baseline + 1) << "one accepting thread per endpoint";
  // An endpoint added while active accepts at once.
  tcpSocketEndpoint second("127.0.0.1", 0);
  f.instantiateIncoming(&second, 1);
  EXPECT_EQ(korvotest::threadCount(), baseline + 2);
  {
    rawClient c(second.port());
    EXPECT_TRUE(echoes(c, server.key()));
  }
  f.stopIncoming();
  EXPECT_EQ(f.state(), tcpSocketMTincomingFactory::IDLE);
  EXPECT_TRUE(korvotest::threadsDownTo(baseline));
  f.removeIncoming();
  EXPECT_EQ(f.state(), tcpSocketMTincomingFactory::ZOMBIE);
  tcpSocketEndpoint late("127.0.0.1", 0);
  try {
    f.instantiateIncoming(&late, 1);
    ADD_FAILURE() << "instantiated in ZOMBIE state";
  } catch (const korvoORB::fatalException& ex) {
    EXPECT_STREQ(ex.file(), "tcpSocketMTfactory");
    EXPECT_STREQ(ex.errmsg(), "cannot instantiate incoming in ZOMBIE state");
  }
  EXPECT_TRUE(connectRefused(server.port()));
  EXPECT_TRUE(connectRefused(second.port()));
}

TEST_F(TcpIncoming, StopClosesIdleAndBusyConnectionsAndRestartServesAgain) {
  tcpTestServer server;
  rawClient idle(server.port());
  ASSERT_TRUE(echoes(idle, server.key()));
  rawClient busy(server.port());
  ASSERT_TRUE(busy.send(request(1, server.key(), "wait").bytes()));
  ASSERT_TRUE(korvotest::eventually([&] { return server.servant().waiting.load() == 1; }));
  EXPECT_EQ(korvotest::threadCount(), baseline + 3) << "accepting thread and two workers";

  server.factory().stopIncoming();
  // The idle connection is told and closed; the busy one is closed without
  // a message landing inside its reply.
  EXPECT_TRUE(idle.closed(std::chrono::seconds(10), true));
  EXPECT_TRUE(busy.closed());
  server.servant().release();
  EXPECT_TRUE(korvotest::threadsDownTo(baseline));
  EXPECT_TRUE(korvotest::eventually([&] { return strandsOf(server).empty(); }));

  // Not served while stopped; served once started again.
  rawClient later(server.port());
  ASSERT_TRUE(later.send(echoRequest(5, server.key(), "ping")));
  EXPECT_TRUE(later.silent(std::chrono::milliseconds(200)));
  server.factory().startIncoming();
  auto got = later.message();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, korvotest::replyTo(5, 0, korvo::myByteOrder != 0).string("ping").bytes());
}

TEST_F(TcpIncoming, RemoveClosesEverythingAndLeavesNoThread) {
  {
    tcpTestServer server;
    std::vector<std::unique_ptr<rawClient>> clients;
    for (int i = 0; i < 4; ++i) {
      clients.push_back(std::make_unique<rawClient>(server.port()));
      ASSERT_TRUE(echoes(*clients.back(), server.key()));
    }
    ASSERT_TRUE(clients[0]->send(request(2, server.key(), "wait").bytes()));
    ASSERT_TRUE(korvotest::eventually([&] { return server.servant().waiting.load() == 1; }));
    server.factory().removeIncoming();
    for (auto& c : clients) EXPECT_TRUE(c->closed(std::chrono::seconds(10), true));
    EXPECT_TRUE(connectRefused(server.port()));
    server.servant().release();
  }
  EXPECT_TRUE(korvotest::threadsDownTo(baseline));
}

TEST_F(TcpIncoming, ClosedConnectionsLeaveNoStrandBehind) {
  tcpTestServer server;
  for (int i = 0; i < 20; ++i) {
    rawClient c(server.port());
    if (i % 2) {
      ASSERT_TRUE(echoes(c, server.key()));
    }
  }
  EXPECT_TRUE(korvotest::eventually([&] { return strandsOf(server).empty(); }));
  EXPECT_TRUE(korvotest::threadsDownTo(baseline + 1));
}

TEST_F(TcpIncoming, AcceptedConnectionsHaveNoDelay) {
  tcpTestServer server;
  rawClient c(server.port());
  ASSERT_TRUE(echoes(c, server.key()));
  // The strand is looked at while the iterator holds the rope lock: the
  // worker deletes it under that lock once the connection ends.
  tcpSocketEndpoint e("127.0.0.1", server.port());
  Rope_var r(server.factory().findIncoming(&e));
  ASSERT_NE(static_cast<Rope*>(r), nullptr);
  Strand_iterator it(r);
  auto* tcp = dynamic_cast<tcpSocketStrand*>(it());
  ASSERT_NE(tcp, nullptr);
  EXPECT_EQ(it(), nullptr);
  EXPECT_TRUE(tcp->isServerSide());
  int v = 0;
  socklen_t len = sizeof(v);
  ASSERT_EQ(getsockopt(tcp->handle(), IPPROTO_TCP, TCP_NODELAY, &v, &len), 0);
  EXPECT_NE(v, 0);
}

// A burst of clients connecting before the accepting thread takes any of
// them: every handshake completes (the listening queue holds them all)
// instead of the attempts beyond a short queue being dropped and retried a
// second or more later.
TEST_F(TcpIncoming, ABurstOfConnectionsIsQueuedUntilAccepted) {
  tcpTestServer server("127.0.0.1", false);
  constexpr int kClients = 32;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(server.port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<pollfd> fds;
  for (int i = 0; i < kClients; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << std::strerror(errno);
    fds.push_back({fd, POLLOUT, 0});
  }
  // On the loopback a queued handshake completes at once; a dropped one
  // would stay pending far beyond this bound.
  std::vector<pollfd> pending = fds;
  int connected = 0;
  for (int round = 0; round < 50 && !pending.empty(); ++round) {
    ::poll(pending.data(), pending.size(), 100);
    std::vector<pollfd> still;
    for (pollfd& p : pending) {
      int err = 1;
      socklen_t len = sizeof(err);
      if (!(p.revents & POLLOUT)) {
        still.push_back({p.fd, POLLOUT, 0});
      } else if (::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
        ++connected;
      }
    }
    pending.swap(still);
  }
  EXPECT_EQ(connected, kClients);
  for (pollfd& p : fds) ::close(p.fd);
}

// The published host is a name that leads nowhere: stopping still wakes the
// accepting thread, through the loopback.
TEST_F(TcpIncoming, StopWithAnUnresolvablePublishedHost) {
  tcpTestServer server("no-such-host.invalid");
  EXPECT_EQ(server.host(), "no-such-host.invalid");
  EXPECT_EQ(korvotest::threadCount(), baseline + 1);
  server.factory().stopIncoming();
  EXPECT_TRUE(korvotest::threadsDownTo(baseline));
}

// Raises the limit of open files back when it goes.
class fdExhaustion {
 public:
  fdExhaustion() {
    getrlimit(RLIMIT_NOFILE, &pd_saved);
    int highest = 0;
    for (int fd = 0; fd < 4096; ++fd)
      if (fcntl(fd, F_GETFD) != -1) highest = fd;
    rlimit low = pd_saved;
    low.rlim_cur = static_cast<rlim_t>(highest + 1);
    setrlimit(RLIMIT_NOFILE, &low);
    for (;;) {
      const int fd = dup(0);
      if (fd < 0) break;
      pd_fillers.push_back(fd);
    }
  }
  ~fdExhaustion() {
    for (int fd : pd_fillers) close(fd);
    setrlimit(RLIMIT_NOFILE, &pd_saved);
  }

 private:
  rlimit pd_saved;
  std::vector<int> pd_fillers;
};

// No socket can be made to wake the accepting thread: the listening socket is
// shut down instead, the thread joined, and the endpoint listens again on its
// port for the next start.
TEST_F(TcpIncoming, StopWhenNoWakingSocketCanBeMade) {
  tcpTestServer server;
  EXPECT_EQ(korvotest::threadCount(), baseline + 1);
  {
    korvo_test::CaptureStderr err;
    fdExhaustion noFiles;
    server.factory().stopIncoming();
    EXPECT_NE(err.text().find("cannot create a socket"), std::string::npos);
  }
  EXPECT_TRUE(korvotest::threadsDownTo(baseline));
  server.factory().startIncoming();
  rawClient c(server.port());
  EXPECT_TRUE(echoes(c, server.key()));
}

// Allow and deny lists honoured for loopback peers; a list that cannot be
// read closes the gate. A refused peer sees its connection closed with not
// one octet sent.
TEST_F(TcpIncoming, GatekeeperFilesEndToEnd) {
  korvo_test::TempDir dir;
  const std::string allowLoop = dir.write("allow-loop", "# loopback\n127.0.0.0/8\n");
  const std::string allowOther = dir.write("allow-other", "10.1.2.3\n");
  const std::string denyLoop = dir.write("deny-loop", "127.0.0.1\n");
  const std::string denyOther = dir.write("deny-other", "192.0.2.0/24\n");
  const std::string missing = dir.path() + "/missing";
  struct Case {
    const char* name;
    const char* allow;
    const char* deny;
    bool served;
  };
  const std::vector<Case> cases = {
      {"no files", nullptr, nullptr, true},
      {"allowed", allowLoop.c_str(), nullptr, true},
      {"not on the allow list", allowOther.c_str(), nullptr, false},
      {"denied", nullptr, denyLoop.c_str(), false},
      {"not on the deny list", nullptr, denyOther.c_str(), true},
      {"allowed but denied", allowLoop.c_str(), denyLoop.c_str(), false},
      {"unreadable allow file", missing.c_str(), nullptr, false},
      {"unreadable deny file", nullptr, dir.path().c_str(), false},
  };
  tcpTestServer server;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    korvoORB::gateKeeper::setAllowFile(k.allow);
    korvoORB::gateKeeper::setDenyFile(k.deny);
    rawClient c(server.port());
    if (k.served) {
      EXPECT_TRUE(echoes(c, server.key()));
    } else {
      c.send(echoRequest(1, server.key(), "ping"));
      EXPECT_TRUE(c.closed());
    }
  }
  EXPECT_EQ(server.servant().calls.load(), 3);
}

TEST_F(TcpIncoming, WorkerLogsTheEndOfAConnection) {
  std::string text;
  {
    // The level is set before any server thread runs and restored once none
    // can read it any more.
    korvoORB::traceLevel = 5;
    korvo_test::CaptureStderr err;
    {
      tcpTestServer server;
      {
        rawClient c(server.port());
        ASSERT_TRUE(echoes(c, server.key()));
      }
      ASSERT_TRUE(korvotest::eventually([&] { return server.connections() == 0; }));
    }
    text = err.text();
    korvoORB::traceLevel = 1;
  }
  EXPECT_NE(text.find("tcpSocketMT Rendezvouser thread: accept new strand.\n"), std::string::npos);
  EXPECT_NE(text.find("tcpSocketMT Worker thread: starts.\n"), std::string::npos);
  EXPECT_NE(text.find("#### Communication failure. Connection closed.\n"), std::string::npos);
  EXPECT_NE(text.find("tcpSocketMT Worker thread: exits.\n"), std::string::npos);
}

class countingWrapper : public korvoORB::giopServerThreadWrapper {
 public:
  explicit countingWrapper(std::atomic<int>& runs) : pd_runs(runs) {}
  void run(void (*fn)(void*), void* arg) override {
    ++pd_runs;
    fn(arg);
  }

 private:
  std::atomic<int>& pd_runs;
};

TEST_F(TcpIncoming, WorkersRunInsideTheWrapper) {
  std::atomic<int> runs{0};
  korvoORB::giopServerThreadWrapper::setGiopServerThreadWrapper(new countingWrapper(runs));
  korvoORB::giopServerThreadWrapper* installed = korvoORB::giopServerThreadWrapper::getGiopServerThreadWrapper();
  korvoORB::giopServerThreadWrapper::setGiopServerThreadWrapper(nullptr);
  EXPECT_EQ(korvoORB::giopServerThreadWrapper::getGiopServerThreadWrapper(), installed);
  {
    tcpTestServer server;
    rawClient a(server.port());
    rawClient b(server.port());
    EXPECT_TRUE(echoes(a, server.key()));
    EXPECT_TRUE(echoes(b, server.key()));
    // Replaced while workers run inside it: they go on unharmed.
    korvoORB::giopServerThreadWrapper::setGiopServerThreadWrapper(new korvoORB::giopServerThreadWrapper);
    EXPECT_TRUE(echoes(a, server.key(), 2));
  }
  EXPECT_EQ(runs.load(), 2);
  EXPECT_TRUE(korvotest::threadsDownTo(baseline));
}

}  // namespace
