// The TCP transport's connections against real sockets on 127.0.0.1: the
// outgoing factory, rope and strand talking to a plain echo server run by the
// test, and server-side strands made from accepted sockets, as the incoming
// transport makes them.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "korvoORB/exceptions.h"
#include "korvoORB/rope.h"
#include "korvoORB/strand.h"
#include "korvoORB/tunables.h"
#include "support/adapter_wiring.h"
#include "support/child_process.h"
#include "support/tcp_plain.h"
#include "support/test_connection.h"
#include "transport/anchor.h"
#include "transport/call_deadline.h"
#include "transport/endpoint.h"
#include "transport/strand_iterator.h"
#include "transport/tcp_socket_endpoint.h"
#include "transport/tcp_socket_factory_type.h"
#include "transport/tcp_socket_outgoing.h"
#include "transport/tcp_socket_strand.h"

namespace {

using namespace std::chrono_literals;
using korvotest::eventually;

// How long any single wait in these tests may take before the test gives up:
// only a broken build gets near it.
constexpr auto kBound = 20s;

using korvotest::connectPlain;
using korvotest::plainListener;

using korvotest::readToEnd;

using echoServer = korvotest::plainEchoServer;

// A user of a strand holding both of its locks, released on the way out as
// every stream user does.
class strandUser {
 public:
  explicit strandUser(Rope* r) : pd_sync(r, 1, 1) {}
  explicit strandUser(Strand* s) : pd_sync(s, 1, 1) {}
  ~strandUser() {
    pd_sync.WrUnlock();
    pd_sync.RdUnlock();
  }
  tcpSocketStrand* strand() const { return dynamic_cast<tcpSocketStrand*>(pd_sync.get_strand()); }
  bool reused() const { return pd_sync.isReUsingExistingConnection(); }

 private:
  Strand::Sync pd_sync;
};

void sendText(Strand* s, const std::string& text) {
  std::string copy = text;
  s->send_from({reinterpret_cast<CORBA::Octet*>(&copy[0]), copy.size()}, 1, 1);
}

std::string receiveText(Strand* s, std::size_t n) {
  std::string got(n, '\0');
  s->receive_into({reinterpret_cast<CORBA::Octet*>(&got[0]), n}, 1);
  return got;
}

std::string echo(Strand* s, const std::string& text) {
  sendText(s, text);
  return receiveText(s, text.size());
}

int strandCount(Rope* r) {
  int n = 0;
  Strand_iterator it(r);
  while (it()) ++n;
  return n;
}

bool noDelayOn(int fd) {
  int v = 0;
  socklen_t len = sizeof(v);
  return ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, &len) == 0 && v != 0;
}

struct commFailure {
  bool raised = false;
  CORBA::ULong minor = 0;
  CORBA::CompletionStatus status = CORBA::COMPLETED_YES;
};

commFailure catchCommFailure(const std::function<void()>& f) {
  commFailure r;
  try {
    f();
  } catch (const CORBA::COMM_FAILURE& e) {
    r.raised = true;
    r.minor = e.minor();
    r.status = e.completed();
  }
  return r;
}

// Runs f on its own thread; finish() waits (bounded) for it.
class worker {
 public:
  explicit worker(std::function<void()> f) {
    auto task = std::make_shared<std::packaged_task<void()>>(std::move(f));
    pd_done = task->get_future();
    pd_thread = std::thread([task] { (*task)(); });
  }
  ~worker() {
    if (pd_thread.joinable()) pd_thread.join();
  }
  // Whether f has ended within the bound.
  bool finished(std::chrono::milliseconds bound = kBound) {
    return pd_done.wait_for(bound) == std::future_status::ready;
  }
  pthread_t native() { return pd_thread.native_handle(); }

 private:
  std::future<void> pd_done;
  std::thread pd_thread;
};

class tcpOutgoing : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KORVOORB_USEHOSTNAME", "127.0.0.1", 1);
    pd_savedMax = korvoORB::maxTcpConnectionPerServer;
    pd_savedTimeout = korvoORB::tcpConnectTimeout;
  }
  void TearDown() override {
    korvoORB::maxTcpConnectionPerServer = pd_savedMax;
    korvoORB::tcpConnectTimeout = pd_savedTimeout;
  }

  Rope* ropeTo(const char* host, CORBA::UShort port) {
    tcpSocketEndpoint e(host, port);
    return factory.outgoingRopeTo(&e);
  }

  tcpSocketMToutgoingFactory factory;

 private:
  CORBA::ULong pd_savedMax = 5;
  CORBA::ULong pd_savedTimeout = 10;
};

class otherEndpoint : public Endpoint {
 public:
  otherEndpoint() : Endpoint("UDS") {}
};

TEST_F(tcpOutgoing, FactoryKeepsOneRopePerEndpoint) {
  EXPECT_EQ(factory.factoryType(), tcpSocketFactoryType::singleton());
  EXPECT_NE(tcpSocketFactoryType::singleton(), nullptr);

  korvoORB::maxTcpConnectionPerServer = 3;
  Rope_var a(ropeTo("127.0.0.1", 4000));
  korvoORB::maxTcpConnectionPerServer = 5;
  Rope_var again(ropeTo("127.0.0.1", 4000));
  Rope_var otherPort(ropeTo("127.0.0.1", 4001));
  Rope_var byName(ropeTo("localhost", 4000));
  ASSERT_NE(static_cast<Rope*>(a), nullptr);
  EXPECT_EQ(static_cast<Rope*>(a), static_cast<Rope*>(again));
  EXPECT_NE(static_cast<Rope*>(a), static_cast<Rope*>(otherPort));
  EXPECT_NE(static_cast<Rope*>(a), static_cast<Rope*>(byName));
  EXPECT_EQ(a->maxStrands(), 3u) << "the limit in force when the rope was made";
  EXPECT_TRUE(a->isOutgoingRope());
  EXPECT_FALSE(a->isIncomingRope());

  otherEndpoint other;
  EXPECT_EQ(factory.outgoingRopeTo(&other), nullptr);
  EXPECT_EQ(factory.outgoingRopeTo(nullptr), nullptr);
  EXPECT_FALSE(factory.hasRemoteEndpoint(&other));
  EXPECT_FALSE(factory.hasRemoteEndpoint(nullptr));
  EXPECT_FALSE(factory.hasLocalEndpoint(nullptr));

  tcpSocketEndpoint known("127.0.0.1", 4000), unknown("127.0.0.1", 4002);
  EXPECT_TRUE(factory.hasRemoteEndpoint(&known));
  EXPECT_FALSE(factory.hasRemoteEndpoint(&unknown));

  Endpoint* copy = nullptr;
  ASSERT_TRUE(a->remoteEndpoint(copy));
  Endpoint_var held(copy);
  const tcpSocketEndpoint* tcp = tcpSocketEndpoint::asTcpEndpoint(copy);
  ASSERT_NE(tcp, nullptr);
  EXPECT_STREQ(tcp->host(), "127.0.0.1");
  EXPECT_EQ(tcp->port(), 4000);
  Endpoint* none = nullptr;
  EXPECT_FALSE(a->localEndpoint(none));
  EXPECT_EQ(none, nullptr);
  Endpoint* o = &other;
  EXPECT_FALSE(a->remoteEndpoint(o));
}

TEST_F(tcpOutgoing, ReleasedRopeIsDeletedByTheNextLookup) {
  {
    Rope_var r(ropeTo("127.0.0.1", 4100));
  }
  tcpSocketEndpoint e("127.0.0.1", 4100);
  EXPECT_FALSE(factory.hasRemoteEndpoint(&e)) << "an unused rope does not survive an iteration";
}

TEST_F(tcpOutgoing, ConnectsLazilyAndReusesTheConnection) {
  echoServer server;
  Rope_var rope(ropeTo("127.0.0.1", server.port()));
  tcpSocketStrand* first = nullptr;
  {
    Strand::Sync registered(rope, 0, 0);
    first = dynamic_cast<tcpSocketStrand*>(registered.get_strand());
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(registered.isReUsingExistingConnection());
    EXPECT_FALSE(first->isServerSide());
    EXPECT_EQ(first->handle(), -1) << "no connection before the first I/O";
    EXPECT_EQ(server.accepted(), 0);

    registered.RdLock();
    registered.WrLock();
    EXPECT_EQ(echo(first, "first request"), "first request");
    registered.WrUnlock();
    registered.RdUnlock();
    EXPECT_GE(first->handle(), 0);
    EXPECT_TRUE(noDelayOn(first->handle()));
    CORBA::ULong peer = 0;
    ASSERT_TRUE(first->peerAddress(peer));
    EXPECT_EQ(peer, 0x7F000001u);
  }
  {
    strandUser again(rope);
    EXPECT_TRUE(again.reused());
    EXPECT_EQ(again.strand(), first);
    EXPECT_EQ(echo(again.strand(), std::string(20000, 'x')), std::string(20000, 'x'));
  }
  EXPECT_EQ(server.accepted(), 1);
  EXPECT_EQ(strandCount(rope), 1);
}

// Octets buffered on the strand and a block sent from the caller's memory
// behind them go out in one gathering write; the peer gets both whole and in
// order, also when the block is far larger than the socket buffers.
TEST_F(tcpOutgoing, BufferedOctetsAndALargeBlockArriveWholeAndInOrder) {
  echoServer server;
  Rope_var rope(ropeTo("127.0.0.1", server.port()));
  strandUser user(rope);
  tcpSocketStrand* s = user.strand();
  ASSERT_NE(s, nullptr);
  std::string head = "header:13oct";
  head.push_back('\0');
  std::string big(3 * 1024 * 1024 + 5, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
  StrandBuffer b = s->reserve(head.size(), 1, 8, 0, 0);
  std::copy(head.begin(), head.end(), b.buffer);
  // The echo comes back while the block is still going out: read it meanwhile.
  std::thread writer([&] { s->send_from({reinterpret_cast<CORBA::Octet*>(&big[0]), big.size()}, 0, 0); });
  const std::string got = receiveText(s, head.size() + big.size());
  writer.join();
  EXPECT_TRUE(got.compare(0, head.size(), head) == 0);
  EXPECT_TRUE(got.compare(head.size(), big.size(), big) == 0);
}

TEST_F(tcpOutgoing, LocalhostIsLookedUp) {
  echoServer server;
  Rope_var rope(ropeTo("localhost", server.port()));
  strandUser u(rope);
  EXPECT_EQ(echo(u.strand(), "by name"), "by name");
}

TEST_F(tcpOutgoing, SixthUserSharesOneOfFiveConnections) {
  korvoORB::maxTcpConnectionPerServer = 5;
  echoServer server;
  Rope_var rope(ropeTo("127.0.0.1", server.port()));
  std::vector<std::unique_ptr<Strand::Sync>> users;
  std::set<Strand*> strands;
  for (int i = 0; i < 5; ++i) {
    users.push_back(std::make_unique<Strand::Sync>(rope, 0, 0));
    Strand::Sync& u = *users.back();
    EXPECT_FALSE(u.isReUsingExistingConnection()) << "user " << i;
    strands.insert(u.get_strand());
    u.RdLock();
    u.WrLock();
    EXPECT_EQ(echo(u.get_strand(), "user " + std::to_string(i)), "user " + std::to_string(i));
    u.WrUnlock();
    u.RdUnlock();
  }
  EXPECT_EQ(strands.size(), 5u);
  EXPECT_TRUE(eventually([&] { return server.accepted() == 5; }));

  {
    strandUser sixth(rope);
    EXPECT_TRUE(sixth.reused());
    EXPECT_EQ(strands.count(sixth.strand()), 1u) << "shares one of the five";
    EXPECT_EQ(echo(sixth.strand(), "sixth"), "sixth");
  }
  EXPECT_EQ(server.accepted(), 5);
  EXPECT_EQ(strandCount(rope), 5);
}

TEST_F(tcpOutgoing, FailedConnectIsCompletedNoAndLeavesNoStrand) {
  // Bound and held, never listened on: connecting is refused.
  korvotest::reservedPort refusing;
  struct failing {
    const char* host;
    CORBA::UShort port;
    CORBA::ULong minor;
  } cases[] = {
      {"127.0.0.1", refusing.port(), static_cast<CORBA::ULong>(ECONNREFUSED)},
      {"255.255.255.255", 4000, 0},  // the all-ones address counts as unknown
      {"", 4000, 0},                 // no name to look up
  };
  for (const failing& c : cases) {
    SCOPED_TRACE(std::string("host '") + c.host + "'");
    Rope_var rope(ropeTo(c.host, c.port));
    {
      strandUser u(rope);
      tcpSocketStrand* s = u.strand();
      const commFailure f = catchCommFailure([&] { sendText(s, "never sent"); });
      EXPECT_TRUE(f.raised);
      EXPECT_EQ(f.minor, c.minor);
      EXPECT_EQ(f.status, CORBA::COMPLETED_NO);
      EXPECT_TRUE(s->_strandIsDying());
      EXPECT_EQ(s->handle(), -1);
      // A second attempt on the dead strand does not connect again.
      const commFailure again = catchCommFailure([&] { receiveText(s, 1); });
      EXPECT_TRUE(again.raised);
      EXPECT_EQ(again.status, CORBA::COMPLETED_NO);
    }
    EXPECT_EQ(strandCount(rope), 0) << "the failed strand is gone with its last user";
  }
}

// A listener whose accept queue is full, so the system drops further
// connection requests instead of answering them: a connect to it neither
// succeeds nor fails until the client gives up.
class silentListener {
 public:
  silentListener() : pd_listener(0) {
    for (int i = 0; i < 16 && !pd_full; ++i) {
      const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(pd_listener.port());
      ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof(a));
      pd_fillers.push_back(c);
      pollfd p{c, POLLOUT, 0};
      pd_full = ::poll(&p, 1, 300) == 0;
    }
  }
  ~silentListener() {
    for (int c : pd_fillers) ::close(c);
  }
  bool full() const { return pd_full; }
  CORBA::UShort port() const { return pd_listener.port(); }

 private:
  plainListener pd_listener;
  std::vector<int> pd_fillers;
  bool pd_full = false;
};

TEST_F(tcpOutgoing, ConnectToASilentPeerGivesUpAtTheLimit) {
  silentListener silent;
  if (!silent.full()) GTEST_SKIP() << "the system answers every connection request here";
  korvoORB::tcpConnectTimeout = 1;
  Rope_var rope(ropeTo("127.0.0.1", silent.port()));
  {
    strandUser u(rope);
    const commFailure f = catchCommFailure([&] { sendText(u.strand(), "x"); });
    EXPECT_TRUE(f.raised);
    EXPECT_EQ(f.minor, static_cast<CORBA::ULong>(ETIMEDOUT));
    EXPECT_EQ(f.status, CORBA::COMPLETED_NO);
  }
  EXPECT_EQ(strandCount(rope), 0);
}

TEST_F(tcpOutgoing, ShutdownInterruptsAConnectInProgress) {
  silentListener silent;
  if (!silent.full()) GTEST_SKIP() << "the system answers every connection request here";
  korvoORB::tcpConnectTimeout = 60;
  Rope_var rope(ropeTo("127.0.0.1", silent.port()));
  Strand::Sync registered(rope, 0, 0);
  Strand* s = registered.get_strand();
  commFailure f;
  worker connecting([&] {
    strandUser u(s);
    f = catchCommFailure([&] { sendText(u.strand(), "x"); });
  });
  std::this_thread::sleep_for(100ms);  // usually inside the connect by now; either way it must fail
  s->shutdown();
  ASSERT_TRUE(connecting.finished()) << "the connect went on after shutdown";
  EXPECT_TRUE(f.raised);
  EXPECT_EQ(f.status, CORBA::COMPLETED_NO);
}

TEST_F(tcpOutgoing, PeerResetMidSendIsACommFailureNotASignal) {
  // The default disposition, whatever the test runner left: a SIGPIPE would
  // end this process.
  struct sigaction dfl{}, saved{};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, &saved);

  plainListener listener;
  Rope_var rope(ropeTo("127.0.0.1", listener.port()));
  std::atomic<bool> reset{false};
  worker peer([&] {
    const int c = listener.acceptOne();
    if (c < 0) return;
    char first;
    pollfd p{c, POLLIN, 0};
    if (::poll(&p, 1, 20000) == 1) (void)::recv(c, &first, 1, 0);
    linger l{1, 0};  // close with a reset, dropping what is unread
    ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    ::close(c);
    reset = true;
  });
  {
    strandUser u(rope);
    const std::string chunk(65536, 'p');
    const commFailure f = catchCommFailure([&] {
      for (int i = 0; i < 4096; ++i) sendText(u.strand(), chunk);
    });
    EXPECT_TRUE(f.raised);
    EXPECT_TRUE(f.minor == static_cast<CORBA::ULong>(EPIPE) || f.minor == static_cast<CORBA::ULong>(ECONNRESET))
        << "minor " << f.minor;
    EXPECT_EQ(f.status, CORBA::COMPLETED_MAYBE);
    EXPECT_TRUE(u.strand()->_strandIsDying());
    // Writing again on the reset connection (as a writer does whose reader
    // saw the reset first) is where the system raises the signal.
    const commFailure again = catchCommFailure([&] { sendText(u.strand(), chunk); });
    EXPECT_TRUE(again.raised);
    EXPECT_EQ(again.minor, static_cast<CORBA::ULong>(EPIPE));
    EXPECT_EQ(again.status, CORBA::COMPLETED_MAYBE);
  }
  EXPECT_TRUE(peer.finished());
  EXPECT_TRUE(reset);
  EXPECT_EQ(strandCount(rope), 0);
  ::sigaction(SIGPIPE, &saved, nullptr);
}

// Under a call deadline, a send that times out on a full connection: a
// message of which no octet has left is COMPLETED_NO (the peer cannot have
// any of it), one of which some octets have left COMPLETED_MAYBE.
TEST_F(tcpOutgoing, SendTimeoutSaysWhetherAnyOctetOfTheMessageLeft) {
  for (const bool partlySent : {false, true}) {
    plainListener listener;
    Rope_var rope(ropeTo("127.0.0.1", listener.port()));
    strandUser u(rope);
    tcpSocketStrand* s = u.strand();
    sendText(s, "x");  // connects
    const int peer = listener.acceptOne();
    ASSERT_GE(peer, 0);
    auto writeMessagePart = [s](bool start) {
      StrandBuffer b = start ? s->reserve_new_message(4, 1, 1, 0, 0) : s->reserve(4, 1, 1, 0, 0);
      std::memset(b.buffer, 'm', 4);
      s->giveback_reserved(0, 1, 0);
    };
    if (partlySent) writeMessagePart(true);
    // The peer reads nothing: fill the connection until it takes no more.
    const std::string fill(65536, 'f');
    for (int i = 0; i < 4096; ++i)
      if (::send(s->handle(), fill.data(), fill.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) break;
    korvo::callDeadline::set(korvo::callDeadline::now() + 200);
    const commFailure f = catchCommFailure([&] { writeMessagePart(!partlySent); });
    korvo::callDeadline::set(0);
    EXPECT_TRUE(f.raised);
    EXPECT_EQ(f.minor, static_cast<CORBA::ULong>(ETIMEDOUT));
    EXPECT_EQ(f.status, partlySent ? CORBA::COMPLETED_MAYBE : CORBA::COMPLETED_NO) << "partly sent " << partlySent;
    ::close(peer);
  }
}

TEST_F(tcpOutgoing, PeerCloseEndsReceivingWithMinorZero) {
  plainListener listener;
  Rope_var rope(ropeTo("127.0.0.1", listener.port()));
  worker peer([&] {
    const int c = listener.acceptOne();
    if (c < 0) return;
    const char hello[] = "hi";
    (void)::send(c, hello, 2, MSG_NOSIGNAL);
    ::shutdown(c, SHUT_WR);
    bool eof = false;
    readToEnd(c, eof);  // until the client's strand is closed
    ::close(c);
  });
  {
    strandUser u(rope);
    sendText(u.strand(), "?");
    EXPECT_EQ(receiveText(u.strand(), 2), "hi");
    const commFailure f = catchCommFailure([&] { receiveText(u.strand(), 1); });
    EXPECT_TRUE(f.raised);
    EXPECT_EQ(f.minor, 0u);
    EXPECT_EQ(f.status, CORBA::COMPLETED_MAYBE);
  }
  EXPECT_EQ(strandCount(rope), 0);
  EXPECT_TRUE(peer.finished());
}

// ---------------------------------------------------------------------------
// Server-side strands, made from accepted sockets.

class acceptingRope : public Rope {
 public:
  explicit acceptingRope(Anchor* a) : Rope(a, 0, 0) {}
  CORBA::Boolean isIncomingRope() override { return 1; }
  CORBA::Boolean isOutgoingRope() override { return 0; }
  CORBA::Boolean remoteEndpoint(Endpoint*&) override { return 0; }
  CORBA::Boolean localEndpoint(Endpoint*&) override { return 0; }

 protected:
  Strand* makeStrand() override { throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_NO); }
};

// One accepted connection: the server-side strand on its rope, and the
// client's plain socket.
class acceptedConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KORVOORB_USEHOSTNAME", "127.0.0.1", 1);
    client = connectPlain(listener.port());
    const int fd = listener.acceptOne();
    ASSERT_GE(fd, 0);
    rope = std::make_unique<acceptingRope>(&anchor);
    korvo_mutex_lock g(rope->pd_lock);
    strand = new tcpSocketStrand(rope.get(), fd, korvotest::giopFarewell, 1);
  }
  void TearDown() override {
    rope.reset();
    if (client >= 0) ::close(client);
  }

  // Drops the client's end with a reset, failing any I/O the server side is
  // blocked in.
  void resetClient() {
    linger l{1, 0};
    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    ::close(client);
    client = -1;
  }

  std::string clientReadsToEnd() {
    bool eof = false;
    std::string got = readToEnd(client, eof);
    EXPECT_TRUE(eof) << "the server side did not close the connection";
    return got;
  }

  plainListener listener;
  Anchor anchor;
  std::unique_ptr<acceptingRope> rope;
  tcpSocketStrand* strand = nullptr;
  int client = -1;
};

const std::string kCloseConnection(reinterpret_cast<const char*>(korvo::giopCloseConnectionMessage),
                                   korvo::giopCloseConnectionSize);

TEST_F(acceptedConnection, IsServerSideWithNoDelay) {
  EXPECT_TRUE(strand->isServerSide());
  EXPECT_GE(strand->handle(), 0);
  EXPECT_TRUE(noDelayOn(strand->handle()));
  CORBA::ULong peer = 0;
  ASSERT_TRUE(strand->peerAddress(peer));
  EXPECT_EQ(peer, 0x7F000001u);
  EXPECT_EQ(kCloseConnection, std::string("GIOP\x01\x00\x01\x05\x00\x00\x00\x00", 12));

  ASSERT_EQ(::send(client, "request", 7, MSG_NOSIGNAL), 7);
  strandUser u(static_cast<Strand*>(strand));
  EXPECT_EQ(receiveText(strand, 7), "request");
  sendText(strand, "reply");
  char buf[5];
  ASSERT_EQ(::recv(client, buf, 5, MSG_WAITALL), 5);
  EXPECT_EQ(std::string(buf, 5), "reply");
}

// A worker blocked reading its connection, as the incoming transport's
// worker threads are between requests.
struct blockedReader {
  explicit blockedReader(Strand* s)
      : run([this, s] {
          Strand::Sync sync(s, 1, 0);
          result = catchCommFailure([&] { receiveText(s, 1); });
          sync.RdUnlock();
        }) {}
  commFailure result;
  worker run;
};

// The ways a connection is shut down while its worker waits for a request.
enum class shutdownWay { direct, cutStrands };

class acceptedConnectionShutdown : public acceptedConnection,
                                   public ::testing::WithParamInterface<shutdownWay> {};

TEST_P(acceptedConnectionShutdown, SendsCloseConnectionAndWakesTheReader) {
  Strand::Sync keep(strand, 0, 0);  // the worker's registration
  blockedReader reader(strand);
  std::this_thread::sleep_for(50ms);  // usually blocked in recv by now
  if (GetParam() == shutdownWay::direct)
    strand->shutdown();
  else
    rope->CutStrands(0);  // as the transport stops: the rope lock held around shutdown()
  if (!reader.run.finished()) {
    resetClient();  // releases the reader so the test can end
    FAIL() << "the blocked reader was not released";
  }
  EXPECT_TRUE(reader.result.raised);
  EXPECT_EQ(reader.result.status, CORBA::COMPLETED_MAYBE);
  EXPECT_TRUE(strand->_strandIsDying());
  EXPECT_EQ(clientReadsToEnd(), kCloseConnection);
}

INSTANTIATE_TEST_SUITE_P(Ways, acceptedConnectionShutdown,
                         ::testing::Values(shutdownWay::direct, shutdownWay::cutStrands));

TEST_F(acceptedConnection, ShutdownDuringAReplySendsNoCloseConnection) {
  std::promise<void> replyStarted, shutDown;
  std::future<void> shutDownSeen = shutDown.get_future();
  commFailure rest;
  worker replier([&] {
    Strand::Sync sync(strand, 0, 1);
    sendText(strand, std::string(100, 'R'));
    replyStarted.set_value();
    shutDownSeen.wait_for(kBound);
    rest = catchCommFailure([&] { sendText(strand, std::string(100, 'S')); });
    sync.WrUnlock();
  });
  ASSERT_EQ(replyStarted.get_future().wait_for(kBound), std::future_status::ready);
  strand->shutdown();
  shutDown.set_value();
  ASSERT_TRUE(replier.finished());
  EXPECT_TRUE(rest.raised) << "writing on a shut-down connection fails";
  EXPECT_EQ(rest.status, CORBA::COMPLETED_MAYBE);
  EXPECT_EQ(clientReadsToEnd(), std::string(100, 'R')) << "nothing may land inside the reply";
}

TEST_F(acceptedConnection, ShutdownDoesNotWaitForAPeerThatDoesNotRead) {
  // The client reads nothing: fill every buffer between the two sockets.
  const std::string chunk(65536, 'f');
  std::size_t queued = 0;
  for (int i = 0; i < 4096; ++i) {
    const ssize_t k = ::send(strand->handle(), chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (k <= 0) break;
    queued += static_cast<std::size_t>(k);
  }
  ASSERT_GT(queued, 0u);
  worker stopper([&] {
    // As the transport stops and the scavenger closes: anchor and rope lock held.
    korvo_mutex_lock a(anchor.pd_lock);
    korvo_mutex_lock r(rope->pd_lock);
    strand->shutdown();
  });
  if (!stopper.finished()) {
    resetClient();  // fails the blocked send so the test can end
    FAIL() << "shutdown blocked on a full connection";
  }
  const std::string got = clientReadsToEnd();
  // The message went out whole if it fitted, or not at all.
  const std::string filler(queued, 'f');
  EXPECT_TRUE(got == filler || got == filler + kCloseConnection) << got.size() << " of " << queued;
}

void onSignal(int) {}

TEST_F(acceptedConnection, InterruptedReceiveIsResumed) {
  struct sigaction sa{}, saved{};
  sa.sa_handler = onSignal;
  sa.sa_flags = 0;  // no automatic restart: recv sees EINTR
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGUSR1, &sa, &saved);

  std::string got;
  commFailure f;
  worker reader([&] {
    strandUser u(static_cast<Strand*>(strand));
    f = catchCommFailure([&] { got = receiveText(strand, 4); });
  });
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(30ms);
    ::pthread_kill(reader.native(), SIGUSR1);
  }
  ASSERT_EQ(::send(client, "ping", 4, MSG_NOSIGNAL), 4);
  ASSERT_TRUE(reader.finished());
  EXPECT_FALSE(f.raised) << "minor " << f.minor;
  EXPECT_EQ(got, "ping");
  ::sigaction(SIGUSR1, &saved, nullptr);
}

}  // namespace
