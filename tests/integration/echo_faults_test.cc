// Faults around an Echo server in another process (echo_test_server on
// 127.0.0.1): a server killed or hanging up in the middle of a request, a
// client that goes while its large reply is being written, and peers that
// stall inside a message header or announce one far beyond the limit. The
// server must keep serving other clients, end the workers of the failed
// connections (its thread count returns to where it was) and allocate
// nothing of an announced size.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "korvoORB/exceptions.h"
#include "korvoORB/giop.h"
#include "korvoORB/string.h"
#include "support/echo_server_child.h"
#include "support/echo_wire.h"
#include "support/giop_server_fixture.h"
#include "support/proc_stats.h"
#include "support/scripted_server.h"
#include "support/tcp_plain.h"

namespace {

using korvotest::Bytes;
using korvotest::echoServerChild;
using korvotest::rawClient;

// The outcome of one call made on another thread, so that a hang shows as a
// failed bounded wait rather than a stuck test.
struct callOutcome {
  bool commFailure = false;
  CORBA::CompletionStatus completed = CORBA::COMPLETED_NO;
  std::string other;  // anything else that came back
};

std::future<callOutcome> callAsync(Echo_ptr echo, const std::string& text) {
  return std::async(std::launch::async, [echo, text] {
    callOutcome o;
    try {
      CORBA::String_var r(echo->echoString(text.c_str()));
      o.other = std::string("answered: ") + r.in();
    } catch (const CORBA::COMM_FAILURE& ex) {
      o.commFailure = true;
      o.completed = ex.completed();
    } catch (const CORBA::SystemException& ex) {
      o.other = ex.NP_RepositoryId();
    }
    return o;
  });
}

void expectCommFailureMaybe(std::future<callOutcome>& f) {
  ASSERT_EQ(std::future_status::ready, f.wait_for(std::chrono::seconds(20))) << "the caller hangs";
  const callOutcome o = f.get();
  EXPECT_TRUE(o.commFailure) << o.other;
  EXPECT_EQ(CORBA::COMPLETED_MAYBE, o.completed);
}

// One echo call on a fresh plain connection, closed again.
bool answeredOnNewConnection(CORBA::UShort port, const Bytes& key, const std::string& text) {
  rawClient c(port);
  if (!c.send(korvotest::echoRequest(7, key, text))) return false;
  auto m = c.message(std::chrono::seconds(20));
  return m && korvotest::echoReplyText(*m, 7) == text;
}

TEST(EchoFaults, ServerKilledInTheMiddleOfARequestIsACommFailureMaybe) {
  echoServerChild server;
  ASSERT_TRUE(server.started()) << server.output();
  Echo_var echo(server.echo());
  CORBA::String_var first(echo->echoString("before"));
  EXPECT_STREQ("before", first.in());

  auto f = callAsync(echo, "hold: until killed");
  ASSERT_EQ(std::optional<std::string>("holding"), server.process().line(std::chrono::seconds(20)));
  server.process().kill();
  expectCommFailureMaybe(f);
}

TEST(EchoFaults, ServerClosingAfterReadingTheRequestIsACommFailureMaybe) {
  korvotest::tcpClientRuntime();
  const Bytes key(12, 0x42);
  // One connection only: the listener is closed once it has come, so a
  // retry of the request finds nobody.
  auto listener = std::make_unique<korvotest::plainListener>();
  const CORBA::UShort port = listener->port();
  CORBA::Object_var obj(korvotest::tcpReference(port, key, "IDL:Echo:1.0", "IDL:Echo:1.0"));
  Echo_var echo(Echo::_narrow(obj));
  ASSERT_FALSE(CORBA::is_nil(echo));
  auto f = callAsync(echo, "read, never answered");

  const int fd = listener->acceptOne(std::chrono::seconds(20));
  ASSERT_GE(fd, 0);
  listener.reset();
  // The existence check first, then the request read in full, then the
  // connection closed without a reply.
  korvotest::scriptedPeer peer(fd);
  peer.expectMessage().send(korvotest::locateReplyTo(1, GIOP::OBJECT_HERE).bytes()).expectMessage().hangUp();
  peer.start();
  EXPECT_TRUE(peer.finish()) << peer.failure();
  expectCommFailureMaybe(f);
}

TEST(EchoFaults, ClientGoneWhileItsLargeReplyIsWrittenEndsOnlyItsWorker) {
  constexpr int kReplySize = 24 << 20;
  echoServerChild server({"--max-message", std::to_string(kReplySize + 4096)});
  ASSERT_TRUE(server.started()) << server.output();
  const int baseline = server.settledThreads();

  // A small receive window, so that the reply cannot sit in the socket
  // buffers: the server is still writing when the client goes.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(server.port());
  ASSERT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
  const Bytes req = korvotest::echoRequest(1, server.key(), std::string(kReplySize, 'r'));
  std::size_t sent = 0;
  while (sent < req.size()) {
    const ssize_t k = ::send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
    ASSERT_GT(k, 0);
    sent += static_cast<std::size_t>(k);
  }
  // The reply has begun: its first octets are here.
  std::uint8_t head[4096];
  ssize_t got = 0;
  while (got < 12) {
    const ssize_t k = ::recv(fd, head + got, sizeof(head) - static_cast<std::size_t>(got), 0);
    ASSERT_GT(k, 0);
    got += k;
  }
  EXPECT_EQ(0, std::memcmp(head, "GIOP", 4));
  const linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
  ::close(fd);

  EXPECT_TRUE(answeredOnNewConnection(server.port(), server.key(), "another client"));
  EXPECT_TRUE(server.threadsDownTo(baseline)) << server.stats().threads << " threads, " << baseline << " before";
  EXPECT_TRUE(answeredOnNewConnection(server.port(), server.key(), "and after"));
  EXPECT_TRUE(server.alive());
}

TEST(EchoFaults, StalledHeadersAreClosedAndNothingOfAnAnnouncedSizeIsAllocated) {
  echoServerChild server({"--scan-period", "1"});
  ASSERT_TRUE(server.started()) << server.output();
  const int baseline = server.settledThreads();
  const long rssBefore = server.stats().rssKb;

  // Half a header, then nothing.
  rawClient half(server.port());
  ASSERT_TRUE(half.send(Bytes{'G', 'I', 'O', 'P', 1, 0}));
  // A whole header announcing 2 GiB of Request, then nothing.
  rawClient huge(server.port());
  ASSERT_TRUE(huge.send(Bytes{'G', 'I', 'O', 'P', 1, 0, 1, GIOP::Request, 0x00, 0x00, 0x00, 0x80}));

  // Others are served meanwhile.
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(answeredOnNewConnection(server.port(), server.key(), "meanwhile " + std::to_string(i)));

  // The announced size is refused on its header: a MessageError, then the
  // connection is closed.
  auto refusal = huge.message(std::chrono::seconds(10));
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(GIOP::MessageError, (*refusal)[7]);
  EXPECT_TRUE(huge.closed(std::chrono::seconds(10), true));
  const long rssAfter = server.stats().rssKb;
  // Far below the 2 GiB announced: only what serving a few calls takes.
  EXPECT_LT(rssAfter - rssBefore, 64 * 1024) << rssBefore << " kB before, " << rssAfter << " kB after";

  // The half header is closed by the idle scan, within two periods.
  EXPECT_TRUE(half.closed(std::chrono::seconds(15), true));
  EXPECT_TRUE(server.threadsDownTo(baseline)) << server.stats().threads << " threads, " << baseline << " before";
  EXPECT_TRUE(answeredOnNewConnection(server.port(), server.key(), "after"));
  korvotest::printFigure("stalled_headers", {{"rss_start_kb", rssBefore},
                                             {"rss_end_kb", server.stats().rssKb},
                                             {"threads_start", baseline},
                                             {"threads_end", server.stats().threads}});
}

}  // namespace
