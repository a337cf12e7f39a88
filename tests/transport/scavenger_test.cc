// The idle-connection scavenger: single scans of a factory (test connections
// for the lock states, real TCP connections for closing and reconnecting),
// both scavenger threads with short periods, pokes and the disabled period,
// the incoming kind through a registered root manager with server-side
// strands over accepted sockets, and a child process that returns from main
// while the outgoing scavenger runs.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "korvoORB/exceptions.h"
#include "korvoORB/log.h"
#include "korvoORB/object_manager.h"
#include "korvoORB/rope.h"
#include "korvoORB/scavenger.h"
#include "korvoORB/strand.h"
#include "support/adapter_wiring.h"
#include "support/capture_stderr.h"
#include "support/tcp_plain.h"
#include "support/temp_dir.h"
#include "support/test_connection.h"
#include "transport/anchor.h"
#include "transport/rope_factory.h"
#include "transport/rope_iterator.h"
#include "transport/scavenger_control.h"
#include "transport/strand_iterator.h"
#include "transport/tcp_socket_endpoint.h"
#include "transport/tcp_socket_outgoing.h"
#include "transport/tcp_socket_strand.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using korvoORB::idleConnIncoming;
using korvoORB::idleConnOutgoing;
using korvoORB::idleConnType;
using korvotest::eventually;
using korvotest::testRope;
using korvotest::testStrand;

// The longest any single wait here may take; only a broken build gets near.
constexpr auto kBound = 10s;

void scanOnce(ropeFactory* f) { korvo::scanIdleConnections(f, "outScavenger"); }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int countOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto p = text.find(part); p != std::string::npos; p = text.find(part, p + part.size())) ++n;
  return n;
}

// ---------------------------------------------------------------------------
// Sockets.

using korvotest::connectPlain;
using korvotest::plainListener;
using korvotest::readToEnd;

using echoServer = korvotest::plainEchoServer;

// A stream user holding a strand's read and write locks, released on the way
// out as every stream user does.
class strandUser {
 public:
  explicit strandUser(Rope* r) : pd_sync(r, 1, 1) {}
  ~strandUser() {
    pd_sync.WrUnlock();
    pd_sync.RdUnlock();
  }
  Strand* strand() const { return pd_sync.get_strand(); }
  bool reused() const { return pd_sync.isReUsingExistingConnection(); }

 private:
  Strand::Sync pd_sync;
};

std::string echo(Strand* s, const std::string& text) {
  std::string out = text;
  s->send_from({reinterpret_cast<CORBA::Octet*>(&out[0]), out.size()}, 1, 1);
  std::string in(text.size(), '\0');
  s->receive_into({reinterpret_cast<CORBA::Octet*>(&in[0]), in.size()}, 1);
  return in;
}

// The live strands of r (an iteration collects the dead idle ones).
int liveStrands(Rope* r) {
  int n = 0;
  Strand_iterator it(r);
  while (Strand* s = it()) n += s->_strandIsDying() ? 0 : 1;
  return n;
}

// ---------------------------------------------------------------------------
// Factories of test connections.

// An outgoing factory with one rope of test strands, which it keeps.
class testConnFactory : public outgoingRopeFactory {
 public:
  testConnFactory() {
    korvo_mutex_lock g(anchor()->pd_lock);
    pd_rope = new testRope(anchor(), 8);
    pd_rope->incrRefCount(1);
  }
  ~testConnFactory() override {
    pd_rope->decrRefCount();
    Rope_iterator sweep(this);
    while (sweep()) {
    }
  }
  CORBA::Boolean hasRemoteEndpoint(Endpoint*) override { return 0; }
  ropeFactoryType* factoryType() override { return nullptr; }
  Rope* outgoingRopeTo(Endpoint*) override { return nullptr; }

  testRope* rope() const { return pd_rope; }
  // A new strand, written once (its idle mark clear) and left unused.
  testStrand* newStrand() {
    Strand::Sync g(pd_rope, 0, 1);
    g.WrUnlock();
    return static_cast<testStrand*>(g.get_strand());
  }

 private:
  testRope* pd_rope;
};

// An incoming rope whose strands are server-side TCP strands over sockets
// the test accepted, as the incoming transport makes them.
class acceptedRope : public Rope {
 public:
  explicit acceptedRope(Anchor* a) : Rope(a, 1000, 1) {}
  CORBA::Boolean isIncomingRope() override { return 1; }
  CORBA::Boolean isOutgoingRope() override { return 0; }
  CORBA::Boolean remoteEndpoint(Endpoint*&) override { return 0; }
  CORBA::Boolean localEndpoint(Endpoint*&) override { return 0; }

 protected:
  Strand* makeStrand() override { throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_NO); }
};

class acceptingFactory : public incomingRopeFactory {
 public:
  acceptingFactory() {
    korvo_mutex_lock g(anchor()->pd_lock);
    pd_rope = new acceptedRope(anchor());
    pd_rope->incrRefCount(1);
  }
  ~acceptingFactory() override {
    pd_rope->decrRefCount();
    Rope_iterator sweep(this);
    while (sweep()) {
    }
  }
  CORBA::Boolean hasLocalEndpoint(Endpoint*) override { return 0; }
  ropeFactoryType* factoryType() override { return nullptr; }
  void instantiateIncoming(Endpoint*, CORBA::Boolean) override {}
  void startIncoming() override {}
  void stopIncoming() override {}
  void removeIncoming() override {}
  Rope* findIncoming(Endpoint*) override { return nullptr; }
  void addIncomingProfiles(const CORBA::Octet*, std::size_t, IOP::TaggedProfileList*) override {}

  // Accepts the next connection on l as a server-side strand.
  tcpSocketStrand* acceptFrom(const plainListener& l) {
    const int fd = l.acceptOne();
    if (fd < 0) throw std::runtime_error("no connection to accept");
    korvo_mutex_lock g(pd_rope->pd_lock);
    return new tcpSocketStrand(pd_rope, fd, korvotest::giopFarewell);
  }
  Rope* rope() const { return pd_rope; }

 private:
  acceptedRope* pd_rope;
};

class testManager : public korvoObjectManager {
 public:
  ropeFactoryList* incomingFactories() override { return &pd_incoming; }
  Rope* loopBackRope() override { return nullptr; }
  ropeFactoryList pd_incoming;
};

// A server worker reading its connection as the incoming transport's does:
// read lock held and blocked in the socket until the connection fails. On
// the way out the client's socket is shut down, so a failing test still ends
// the read.
class blockedReader {
 public:
  blockedReader(Strand* s, int clientFd)
      : pd_client(clientFd),
        pd_thread([this, s] {
          Strand::Sync g(s, 1, 0);
          pd_reading = true;
          try {
            CORBA::Octet b[12];
            g.get_strand()->receive_into({b, sizeof b}, 1);
          } catch (const CORBA::COMM_FAILURE&) {
            pd_failed = true;
          }
          g.RdUnlock();
          pd_done = true;
        }) {}
  ~blockedReader() {
    ::shutdown(pd_client, SHUT_RDWR);
    pd_thread.join();
  }
  bool reading() const { return pd_reading; }
  bool failed() const { return pd_failed; }
  bool done() const { return pd_done; }

 private:
  int pd_client;
  std::atomic<bool> pd_reading{false}, pd_failed{false}, pd_done{false};
  std::thread pd_thread;
};

// ---------------------------------------------------------------------------
// Single scans.

class scavengerScan : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("KORVOORB_USEHOSTNAME", "127.0.0.1", 1); }

  Rope* ropeTo(CORBA::UShort port) {
    tcpSocketEndpoint e("127.0.0.1", port);
    return tcp.outgoingRopeTo(&e);
  }

  tcpSocketMToutgoingFactory tcp;
};

// Which locks users hold or wait for on a strand while it is scanned.
struct busyCase {
  const char* name;
  bool holdRead, holdWrite, queueReader, queueWriter;
  // Whether the strand counts as idle in that state: a worker blocked reading
  // a quiet connection is, a connection being written or waited for is not.
  bool idle;
};

TEST_F(scavengerScan, BusyStrandsAreNeverClosedIdleOnesAtTheSecondScan) {
  const busyCase cases[] = {
      {"write lock held", false, true, false, false, false},
      {"both locks held", true, true, false, false, false},
      {"write lock held, writer queued", false, true, false, true, false},
      {"read lock held, reader queued", true, false, true, false, false},
      {"read lock held only", true, false, false, false, true},
      {"unused", false, false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testConnFactory f;
    testStrand* s = f.newStrand();
    auto holder = std::make_unique<Strand::Sync>(s, c.holdRead, c.holdWrite);
    std::thread queued;
    if (c.queueReader || c.queueWriter) {
      queued = std::thread([&] {
        Strand::Sync q(s, c.queueReader, c.queueWriter);
        if (c.queueReader) q.RdUnlock();
        if (c.queueWriter) q.WrUnlock();
      });
      ASSERT_TRUE(eventually([&] { return (c.queueReader ? s->rdState() : s->wrState()) == -2; }, kBound));
    }

    scanOnce(&f);
    EXPECT_EQ(s->shutdowns(), 0) << "a strand written before a scan survives it";
    scanOnce(&f);
    scanOnce(&f);
    EXPECT_EQ(s->shutdowns() > 0, c.idle);
    if (!c.idle) {
      EXPECT_EQ(s->idleMark(), 0) << "a busy strand's mark is left alone";
    }

    if (c.holdRead) holder->RdUnlock();
    if (c.holdWrite) holder->WrUnlock();
    if (queued.joinable()) queued.join();
    if (!c.idle) {
      // Left alone, it goes the way of any idle strand.
      scanOnce(&f);
      EXPECT_EQ(s->shutdowns(), 0);
      scanOnce(&f);
      EXPECT_EQ(s->shutdowns(), 1);
    }
    holder.reset();
    EXPECT_EQ(liveStrands(f.rope()), 0);
  }
}

TEST_F(scavengerScan, WritingBetweenScansKeepsAConnection) {
  testConnFactory f;
  testStrand* s = f.newStrand();
  for (int i = 0; i < 4; ++i) {
    scanOnce(&f);
    Strand::Sync g(s, 0, 1);
    g.WrUnlock();
  }
  EXPECT_EQ(s->shutdowns(), 0);
  // A write lock taken without clearing the mark is no use of the stream.
  scanOnce(&f);
  {
    Strand::Sync g(s, 0, 0);
    g.WrLock(0, 0);
    g.WrUnlock();
  }
  scanOnce(&f);
  EXPECT_EQ(s->shutdowns(), 1);
}

TEST_F(scavengerScan, ScansEveryRopeAndCollectsWhatTheyClosed) {
  testConnFactory f;
  std::vector<int> ids;
  {
    // Three strands at once on the rope, then all idle.
    Strand::Sync a(f.rope(), 0, 1), b(f.rope(), 0, 1), c(f.rope(), 0, 1);
    for (Strand::Sync* g : {&a, &b, &c}) {
      ids.push_back(static_cast<testStrand*>(g->get_strand())->id());
      g->WrUnlock();
    }
  }
  testRope* second;
  {
    korvo_mutex_lock g(f.anchor()->pd_lock);
    second = new testRope(f.anchor(), 1);
    second->incrRefCount(1);
  }
  Rope_var secondVar(second);
  testStrand* other = nullptr;
  {
    Strand::Sync g(second, 0, 1);
    g.WrUnlock();
    other = static_cast<testStrand*>(g.get_strand());
  }
  ids.push_back(other->id());
  scanOnce(&f);
  scanOnce(&f);
  // The next scan's iteration deletes the closed idle strands.
  scanOnce(&f);
  for (int id : ids) {
    EXPECT_TRUE(korvotest::connRegistry::get().wasShutDown(id));
    EXPECT_FALSE(korvotest::connRegistry::get().strandAlive(id));
  }
}

// Scans run back to back while users keep taking strands of a shared rope,
// some of them leaving their strand dying, and short-lived ropes come and
// go: the walk holds each rope lock throughout, so no strand or rope is
// deleted under it, and no user is handed a strand the scan closed.
TEST_F(scavengerScan, ScanningWhileUsersComeAndGo) {
  testConnFactory f;
  constexpr int kUsers = 4, kRounds = 300;
  std::atomic<int> usersLeft{kUsers}, handedDying{0};
  std::vector<std::thread> users;
  for (int t = 0; t < kUsers; ++t) {
    users.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        Rope_var own;
        if (i % 10 == t) {
          korvo_mutex_lock g(f.anchor()->pd_lock);
          testRope* r = new testRope(f.anchor(), 1);
          r->incrRefCount(1);
          own = r;
        }
        Strand::Sync g(own ? static_cast<Rope*>(own) : f.rope(), 1, 1);
        if (g.strandIsDying()) ++handedDying;
        if (i % 3 == 0) g.setStrandIsDying();
        g.WrUnlock();
        g.RdUnlock();
      }
      --usersLeft;
    });
  }
  std::thread scanner([&] {
    for (int pass = 0; pass < 1000000 && usersLeft.load() > 0; ++pass) scanOnce(&f);
  });
  for (auto& u : users) u.join();
  scanner.join();
  EXPECT_EQ(handedDying.load(), 0);
  scanOnce(&f);
  scanOnce(&f);
  scanOnce(&f);
  EXPECT_EQ(liveStrands(f.rope()), 0) << "every idle strand is closed and collected";
}

TEST_F(scavengerScan, IdleTcpConnectionIsClosedAndTheNextUseReconnects) {
  echoServer server;
  Rope_var rope(ropeTo(server.port()));
  {
    strandUser u(rope);
    EXPECT_EQ(echo(u.strand(), "first"), "first");
  }
  scanOnce(&tcp);
  EXPECT_EQ(liveStrands(rope), 1);
  EXPECT_EQ(server.closedByClient(), 0);
  scanOnce(&tcp);
  EXPECT_EQ(liveStrands(rope), 0);
  EXPECT_TRUE(eventually([&] { return server.closedByClient() == 1; }, kBound));

  strandUser u(rope);
  EXPECT_FALSE(u.reused()) << "a fresh connection replaces the closed one";
  EXPECT_EQ(echo(u.strand(), "second"), "second");
  EXPECT_EQ(server.accepted(), 2);
}

TEST_F(scavengerScan, IdleServerSideConnectionSendsCloseConnection) {
  plainListener l;
  acceptingFactory f;
  const int client = connectPlain(l.port());
  tcpSocketStrand* s = f.acceptFrom(l);
  {
    blockedReader worker(s, client);
    ASSERT_TRUE(eventually([&] { return worker.reading(); }, kBound));
    scanOnce(&f);
    pollfd p{client, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "nothing is sent at the first scan";
    korvo::scanIdleConnections(&f, "inScavenger");
    bool eof = false;
    const std::string got = readToEnd(client, eof);
    EXPECT_TRUE(eof);
    ASSERT_EQ(got.size(), korvo::giopCloseConnectionSize);
    EXPECT_EQ(std::memcmp(got.data(), korvo::giopCloseConnectionMessage, got.size()), 0);
    ASSERT_TRUE(eventually([&] { return worker.done(); }, kBound));
    EXPECT_TRUE(worker.failed()) << "the worker's read fails with COMM_FAILURE";
  }
  EXPECT_EQ(liveStrands(f.rope()), 0);
  ::close(client);
}

// ---------------------------------------------------------------------------
// The threads.

// Registers m as the root manager for the scope, and stops the incoming
// thread before m and its factories go.
class rootForScope {
 public:
  explicit rootForScope(korvoObjectManager* m) { korvoObjectManager::setRoot(m); }
  ~rootForScope() {
    korvo::stopIncomingScavenger();
    korvoObjectManager::setRoot(nullptr);
  }
  rootForScope(const rootForScope&) = delete;
  rootForScope& operator=(const rootForScope&) = delete;
};

class scavengerThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KORVOORB_USEHOSTNAME", "127.0.0.1", 1);
    stopBoth();
    pd_savedLevel = korvoORB::traceLevel;
  }
  void TearDown() override {
    stopBoth();
    // Setting a period while no thread runs would start one.
    korvoORB::idleConnectionScanPeriod(idleConnIncoming, 0);
    korvoORB::idleConnectionScanPeriod(idleConnOutgoing, 0);
    korvoORB::idleConnectionScanPeriod(idleConnIncoming, 30);
    korvoORB::idleConnectionScanPeriod(idleConnOutgoing, 30);
    stopBoth();
    korvoORB::traceLevel = pd_savedLevel;
    korvoObjectManager::setRoot(nullptr);
  }

  static void stopBoth() {
    korvo::stopIncomingScavenger();
    korvo::stopOutgoingScavenger();
    EXPECT_FALSE(korvo::scavengerRunning(idleConnIncoming));
    EXPECT_FALSE(korvo::scavengerRunning(idleConnOutgoing));
  }

  // Stops the kind's thread and, for a non-zero period, starts a new one
  // with it (setting a period starts a kind that does not run).
  static void restartWith(idleConnType t, CORBA::ULong seconds) {
    if (t == idleConnIncoming)
      korvo::stopIncomingScavenger();
    else
      korvo::stopOutgoingScavenger();
    korvoORB::idleConnectionScanPeriod(t, 0);
    if (seconds != 0) korvoORB::idleConnectionScanPeriod(t, seconds);
  }

 private:
  CORBA::ULong pd_savedLevel = 1;
};

// Keeps f on the outgoing list for the scope, and stops the outgoing
// thread before f goes.
class onOutgoingList {
 public:
  explicit onOutgoingList(ropeFactory* f) : pd_f(f) { outgoingRopeFactories.insert(f); }
  ~onOutgoingList() {
    korvo::stopOutgoingScavenger();
    outgoingRopeFactories.remove(pd_f);
  }
  onOutgoingList(const onOutgoingList&) = delete;
  onOutgoingList& operator=(const onOutgoingList&) = delete;

 private:
  ropeFactory* pd_f;
};

TEST_F(scavengerThreads, PeriodsAreReadAndSetPerKind) {
  struct periodCase {
    const char* name;
    idleConnType set;
    CORBA::ULong seconds;
    CORBA::ULong expectIn, expectOut;
  };
  const periodCase cases[] = {
      {"incoming", idleConnIncoming, 0, 0, 30},
      {"outgoing", idleConnOutgoing, 0, 30, 0},
      {"unknown kind is ignored", static_cast<idleConnType>(7), 0, 30, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    korvoORB::idleConnectionScanPeriod(idleConnIncoming, 30);
    korvoORB::idleConnectionScanPeriod(idleConnOutgoing, 30);
    stopBoth();
    korvoORB::idleConnectionScanPeriod(c.set, c.seconds);
    EXPECT_EQ(korvoORB::idleConnectionScanPeriod(idleConnIncoming), c.expectIn);
    EXPECT_EQ(korvoORB::idleConnectionScanPeriod(idleConnOutgoing), c.expectOut);
    EXPECT_EQ(korvoORB::idleConnectionScanPeriod(static_cast<idleConnType>(7)), c.expectOut)
        << "any non-zero kind reads the outgoing period";
  }
  // A period of 0 starts nothing; a start with period 0 does nothing either.
  stopBoth();
  korvoORB::idleConnectionScanPeriod(idleConnOutgoing, 0);
  korvo::startOutgoingScavenger();
  EXPECT_FALSE(korvo::scavengerRunning(idleConnOutgoing));
  // A non-zero period starts the kind's thread; a second start keeps it.
  korvoORB::idleConnectionScanPeriod(idleConnOutgoing, 30);
  EXPECT_TRUE(korvo::scavengerRunning(idleConnOutgoing));
  EXPECT_FALSE(korvo::scavengerRunning(idleConnIncoming));
  korvo::startOutgoingScavenger();
  EXPECT_TRUE(korvo::scavengerRunning(idleConnOutgoing));
}

// The texts each trace level shows for one thread life: start, one poke
// that closes an idle connection, exit.
TEST_F(scavengerThreads, LogTextsFollowTheTraceLevel) {
  struct levelCase {
    CORBA::ULong level;
    bool scanTexts, traceTexts;
  };
  const levelCase cases[] = {{10, false, false}, {11, true, false}, {15, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    testConnFactory f;
    testStrand* s = f.newStrand();
    s->setIdleMark(1);
    onOutgoingList listed(&f);
    restartWith(idleConnOutgoing, 0);
    korvoORB::traceLevel = c.level;
    std::string text;
    {
      korvo_test::CaptureStderr capture;
      korvoORB::idleConnectionScanPeriod(idleConnOutgoing, 30);  // starts
      korvoORB::idleConnectionScanPeriod(idleConnOutgoing, 30);  // pokes
      const bool closed = eventually([&] { return s->shutdowns() > 0; }, kBound);
      korvo::stopOutgoingScavenger();
      text = capture.text();
      EXPECT_TRUE(closed) << "a poke scans at once, long before the 30 s period";
    }
    korvoORB::traceLevel = 1;
    EXPECT_EQ(contains(text, "outScavenger: scanning for idle outgoing connections\n"), c.scanTexts) << text;
    EXPECT_EQ(contains(text, "outScavenger: shutting down idle connection\n"), c.scanTexts) << text;
    EXPECT_EQ(contains(text, "outScavenger: start.\n"), c.traceTexts) << text;
    EXPECT_EQ(contains(text, "outScavenger: woken by poke()\n"), c.traceTexts) << text;
    EXPECT_EQ(contains(text, "outScavenger: exit.\n"), c.traceTexts) << text;
    EXPECT_FALSE(contains(text, "inScavenger")) << text;
  }
}

TEST_F(scavengerThreads, IdleOutgoingConnectionClosedWithinTwoPeriodsAndReopened) {
  echoServer server;
  tcpSocketMToutgoingFactory tcp;
  onOutgoingList listed(&tcp);
  tcpSocketEndpoint e("127.0.0.1", server.port());
  Rope_var rope(tcp.outgoingRopeTo(&e));
  {
    strandUser u(rope);
    EXPECT_EQ(echo(u.strand(), "before"), "before");
  }
  restartWith(idleConnOutgoing, 1);
  ASSERT_TRUE(korvo::scavengerRunning(idleConnOutgoing));
  EXPECT_TRUE(eventually([&] { return server.closedByClient() == 1; }, kBound));

  strandUser u(rope);
  EXPECT_EQ(echo(u.strand(), "after"), "after");
  EXPECT_EQ(server.accepted(), 2);
}

TEST_F(scavengerThreads, ConnectionHeldForALongRequestIsNotClosed) {
  echoServer server;
  tcpSocketMToutgoingFactory tcp;
  onOutgoingList listed(&tcp);
  tcpSocketEndpoint e("127.0.0.1", server.port());
  Rope_var rope(tcp.outgoingRopeTo(&e));
  restartWith(idleConnOutgoing, 1);
  {
    strandUser u(rope);
    EXPECT_EQ(echo(u.strand(), "start"), "start");
    // Several scans pass, each hurried on by a poke, while the request runs.
    for (int i = 0; i < 6; ++i) {
      korvoORB::idleConnectionScanPeriod(idleConnOutgoing, 1);
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_FALSE(u.strand()->_strandIsDying());
    EXPECT_EQ(echo(u.strand(), "end"), "end");
  }
  EXPECT_TRUE(eventually([&] { return server.closedByClient() == 1; }, kBound));
}

TEST_F(scavengerThreads, PeriodZeroStopsClosingAndANewPeriodScansAtOnce) {
  testConnFactory f;
  onOutgoingList listed(&f);
  restartWith(idleConnOutgoing, 30);
  korvoORB::idleConnectionScanPeriod(idleConnOutgoing, 0);
  EXPECT_TRUE(korvo::scavengerRunning(idleConnOutgoing)) << "the thread stays, waiting";
  testStrand* s = f.newStrand();
  s->setIdleMark(1);
  // Pokes while disabled close nothing either.
  for (int i = 0; i < 5; ++i) {
    korvoORB::idleConnectionScanPeriod(idleConnOutgoing, 0);
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(s->shutdowns(), 0);
  korvoORB::idleConnectionScanPeriod(idleConnOutgoing, 30);
  EXPECT_TRUE(eventually([&] { return s->shutdowns() > 0; }, kBound));
}

TEST_F(scavengerThreads, IncomingConnectionsOfTheRootManagerAreClosed) {
  plainListener l;
  acceptingFactory f;
  testManager m;
  m.pd_incoming.insert(&f);
  const int client = connectPlain(l.port());
  tcpSocketStrand* s = f.acceptFrom(l);
  {
    blockedReader worker(s, client);
    ASSERT_TRUE(eventually([&] { return worker.reading(); }, kBound));
    rootForScope root(&m);
    restartWith(idleConnIncoming, 1);
    ASSERT_TRUE(korvo::scavengerRunning(idleConnIncoming));
    EXPECT_FALSE(korvo::scavengerRunning(idleConnOutgoing));
    bool eof = false;
    const std::string got = readToEnd(client, eof);
    EXPECT_TRUE(eof);
    ASSERT_EQ(got.size(), korvo::giopCloseConnectionSize);
    EXPECT_EQ(std::memcmp(got.data(), korvo::giopCloseConnectionMessage, got.size()), 0);
    EXPECT_TRUE(eventually([&] { return worker.done(); }, kBound));
    EXPECT_TRUE(worker.failed());
  }
  ::close(client);
}

TEST_F(scavengerThreads, IncomingKindStartsWithoutAdapterAndRestartsAfterStop) {
  korvoObjectManager::setRoot(nullptr);
  restartWith(idleConnIncoming, 0);
  korvoORB::traceLevel = 15;
  std::string text;
  {
    korvo_test::CaptureStderr capture;
    korvoORB::idleConnectionScanPeriod(idleConnIncoming, 5);
    EXPECT_TRUE(korvo::scavengerRunning(idleConnIncoming));
    // With no adapter the scan finds nothing.
    korvoORB::idleConnectionScanPeriod(idleConnIncoming, 5);
    korvo::stopIncomingScavenger();
    EXPECT_FALSE(korvo::scavengerRunning(idleConnIncoming));
    korvo::stopIncomingScavenger();
    korvo::startIncomingScavenger();
    EXPECT_TRUE(korvo::scavengerRunning(idleConnIncoming));
    korvo::stopIncomingScavenger();
    text = capture.text();
  }
  korvoORB::traceLevel = 1;
  EXPECT_EQ(countOf(text, "inScavenger: start.\n"), 2) << text;
  EXPECT_EQ(countOf(text, "inScavenger: exit.\n"), 2) << text;
  EXPECT_LE(countOf(text, "inScavenger: woken by poke()\n"), 1) << text;
  EXPECT_FALSE(contains(text, "shutting down")) << text;
}

// ---------------------------------------------------------------------------
// Exit while the outgoing scavenger runs.

constexpr const char* kChildPortVar = "KORVO_SCAVENGER_EXIT_PORT";

// Run only as the child of the test below: connections, the outgoing
// scavenger scanning them, and a return from main. The factory is deleted
// by a static holder and a later static destructor pokes the scavenger, as
// an exit path that still touches the runtime may: a scan after the holder
// went would walk freed memory.
TEST(ScavengerExitChild, ReturnsFromMainWhileScanning) {
  const char* port = std::getenv(kChildPortVar);
  if (!port) GTEST_SKIP() << "runs only as the child of ScavengerExit";

  struct lateDestructor {
    ~lateDestructor() {
      korvoORB::idleConnectionScanPeriod(idleConnOutgoing, 1);
      std::this_thread::sleep_for(300ms);
    }
  };
  static lateDestructor late;
  static std::unique_ptr<tcpSocketMToutgoingFactory> factory(new tcpSocketMToutgoingFactory);
  outgoingRopeFactories.insert(factory.get());
  tcpSocketEndpoint e("127.0.0.1", static_cast<CORBA::UShort>(std::atoi(port)));
  static Rope_var rope;
  rope = factory->outgoingRopeTo(&e);
  {
    Strand::Sync a(rope, 0, 1), b(rope, 0, 1), c(rope, 0, 1);
    for (Strand::Sync* g : {&a, &b, &c}) {
      CORBA::Octet data[4] = {1, 2, 3, 4};
      g->get_strand()->send_from({data, sizeof data}, 1, 1);
      g->WrUnlock();
    }
  }
  korvoORB::idleConnectionScanPeriod(idleConnOutgoing, 1);
  ASSERT_TRUE(korvo::scavengerRunning(idleConnOutgoing));
  for (int i = 0; i < 50; ++i) {
    korvoORB::idleConnectionScanPeriod(idleConnOutgoing, 1);
    std::this_thread::sleep_for(2ms);
  }
}

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ScavengerExit, ReturningFromMainWhileScanningExitsCleanly) {
  plainListener server;
  korvo_test::TempDir dir;
  const std::string out = dir.write("child.out", ""), err = dir.write("child.err", "");

  std::vector<std::string> env;
  for (char** v = environ; *v; ++v)
    if (std::strncmp(*v, kChildPortVar, std::strlen(kChildPortVar)) != 0) env.emplace_back(*v);
  env.push_back(std::string(kChildPortVar) + "=" + std::to_string(server.port()));
  env.push_back("KORVOORB_USEHOSTNAME=127.0.0.1");
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(&v[0]);
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe", filter = "--gtest_filter=ScavengerExitChild.ReturnsFromMainWhileScanning";
  char* argv[] = {&self[0], &filter[0], nullptr};

  posix_spawn_file_actions_t actions;
  ASSERT_EQ(posix_spawn_file_actions_init(&actions), 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t child = -1;
  const int rc = posix_spawn(&child, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(rc, 0);

  int status = 0;
  pid_t done = 0;
  // Generous: sanitizer builds start slowly.
  for (int i = 0; i < 1200 && done == 0; ++i) {
    done = ::waitpid(child, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(50ms);
  }
  if (done == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the child did not exit";
  }
  const std::string childOut = fileText(out), childErr = fileText(err);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n" << childErr;
  EXPECT_EQ(WEXITSTATUS(status), 0) << childOut << childErr;
  EXPECT_TRUE(contains(childOut, "[  PASSED  ] 1 test")) << childOut;
  EXPECT_FALSE(contains(childOut, "SKIPPED")) << childOut;
  for (const char* bad : {"Sanitizer", "runtime error", "ERROR"}) EXPECT_FALSE(contains(childErr, bad)) << childErr;
}

}  // namespace
