// Floods and a soak against an Echo server in another process
// (echo_test_server on 127.0.0.1): a thousand connections open at once, each
// making calls; ten thousand connections sending random octets while a
// well-behaved client keeps calling; two hundred thousand calls from several
// client processes (echo_call_loop). Each prints its figures as a "FIGURE"
// line; sanitizer builds run a tenth of the sizes (support/proc_stats.h).
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "korvoORB/exceptions.h"
#include "korvoORB/string.h"
#include "support/echo_server_child.h"
#include "support/echo_wire.h"
#include "support/giop_server_fixture.h"
#include "support/proc_stats.h"
#include "support/tcp_plain.h"

namespace {

using korvotest::Bytes;
using korvotest::echoServerChild;
using korvotest::printFigure;
using korvotest::procStats;
using korvotest::rawClient;
using korvotest::scaled;

// How much a second flood may add to what the first left: a leak of a few
// kilobytes per connection would pass it.
constexpr long kRssSlackKb = 2 * 1024;

class EchoFlood : public ::testing::Test {
 protected:
  void SetUp() override { fdLimit = korvotest::raiseFdLimit(); }
  long fdLimit = 0;
};

TEST_F(EchoFlood, AThousandConcurrentConnectionsAreAllAnswered) {
  const int connections = scaled(1000);
  constexpr int kCalls = 5;
  ASSERT_GT(fdLimit, 2L * connections + 64) << "descriptor limit too low";
  echoServerChild server;
  ASSERT_TRUE(server.started()) << server.output();
  const int baseThreads = server.settledThreads();
  const procStats base = server.stats();

  // Two floods: the first brings the server to the size its allocator and
  // thread stacks keep once threads have come and gone, the second must
  // leave it there.
  procStats afterFirst;
  for (int flood = 0; flood < 2; ++flood) {
    std::vector<std::unique_ptr<rawClient>> clients;
    for (int i = 0; i < connections; ++i) {
      clients.push_back(std::make_unique<rawClient>(server.port()));
      // The listening backlog is small: connections come no faster than
      // they are accepted, a few at most waiting.
      ASSERT_TRUE(korvotest::pollUntil([&] { return server.stats().threads >= baseThreads + i - 3; },
                                       std::chrono::seconds(20), std::chrono::milliseconds(1)));
    }
    int answered = 0;
    for (int round = 0; round < kCalls; ++round) {
      const auto id = static_cast<CORBA::ULong>(round + 1);
      for (int i = 0; i < connections; ++i)
        ASSERT_TRUE(clients[i]->send(korvotest::echoRequest(id, server.key(), "c" + std::to_string(i))));
      for (int i = 0; i < connections; ++i) {
        auto m = clients[i]->message(std::chrono::seconds(30));
        ASSERT_TRUE(m.has_value()) << "connection " << i << " round " << round;
        if (korvotest::echoReplyText(*m, id) == "c" + std::to_string(i)) ++answered;
      }
    }
    const procStats peak = server.stats();
    clients.clear();

    EXPECT_EQ(connections * kCalls, answered);
    EXPECT_TRUE(server.threadsDownTo(baseThreads)) << server.stats().threads << " threads, " << baseThreads << " before";
    EXPECT_TRUE(korvotest::pollUntil([&] { return server.stats().fds <= base.fds; }, std::chrono::seconds(20)));
    const procStats end = server.stats();
    printFigure("concurrent_connections", {{"flood", flood + 1},
                                           {"connections", connections},
                                           {"calls", answered},
                                           {"threads_start", base.threads},
                                           {"threads_peak", peak.threads},
                                           {"threads_end", end.threads},
                                           {"fds_start", base.fds},
                                           {"fds_peak", peak.fds},
                                           {"fds_end", end.fds},
                                           {"rss_start_kb", base.rssKb},
                                           {"rss_peak_kb", peak.rssKb},
                                           {"rss_end_kb", end.rssKb}});
    EXPECT_EQ(base.fds, end.fds);
    if (flood == 0) afterFirst = end;
  }
  if (!korvotest::sanitizedBuild()) {
    EXPECT_LT(server.stats().rssKb - afterFirst.rssKb, kRssSlackKb);
  }
}

// Octets for one hostile connection: pure noise, noise behind a GIOP
// header, or a real request with some octets changed or cut short.
Bytes hostileOctets(std::mt19937& rng, const Bytes& key) {
  std::uniform_int_distribution<int> octet(0, 255);
  Bytes b;
  switch (rng() % 4) {
    case 0:
      b.resize(1 + rng() % 256);
      break;
    case 1:
      b = {'G', 'I', 'O', 'P', 1, 0};
      b.resize(12 + rng() % 200);
      for (std::size_t i = 6; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(octet(rng));
      return b;
    case 2: {
      b = korvotest::echoRequest(1, key, "noise");
      for (int n = 1 + static_cast<int>(rng() % 4); n > 0; --n) b[rng() % b.size()] = static_cast<std::uint8_t>(octet(rng));
      return b;
    }
    default:
      b = korvotest::echoRequest(1, key, "cut short");
      b.resize(rng() % b.size());
      return b;
  }
  for (auto& o : b) o = static_cast<std::uint8_t>(octet(rng));
  return b;
}

int connectTo(CORBA::UShort port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST_F(EchoFlood, RandomOctetsFromTenThousandConnectionsNeverStopTheServer) {
  const int connections = scaled(10000);
  // Fewer at a time than the listening backlog holds.
  constexpr int kBatch = 5;
  constexpr unsigned kSeed = 20261221;
  echoServerChild server;
  ASSERT_TRUE(server.started()) << server.output();
  Echo_var echo(server.echo());
  CORBA::String_var first(echo->echoString("first"));
  const int baseThreads = server.settledThreads();
  const procStats base = server.stats();

  std::mt19937 rng(kSeed);
  int opened = 0, wellBehaved = 0;
  for (int done = 0; done < connections; done += kBatch) {
    std::vector<int> fds;
    for (int i = 0; i < kBatch && done + i < connections; ++i) {
      const int fd = connectTo(server.port());
      ASSERT_GE(fd, 0) << "connection " << done + i << " refused";
      ++opened;
      const Bytes b = hostileOctets(rng, server.key());
      // The server may close first: a failed send is part of the game.
      (void)::send(fd, b.data(), b.size(), MSG_NOSIGNAL);
      fds.push_back(fd);
    }
    // Half go with a reset; the other half end their sending and wait for
    // the server to close, reading whatever it answers.
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (i % 2) {
        const linger reset{1, 0};
        ::setsockopt(fds[i], SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
      } else {
        ::shutdown(fds[i], SHUT_WR);
        bool eof = false;
        korvotest::readToEnd(fds[i], eof, std::chrono::seconds(10));
        EXPECT_TRUE(eof) << "connection " << done + i << " left open";
      }
      ::close(fds[i]);
    }
    const std::string text = "between " + std::to_string(done);
    CORBA::String_var r(echo->echoString(text.c_str()));
    ASSERT_EQ(text, r.in());
    ++wellBehaved;
    ASSERT_TRUE(server.alive());
  }
  EXPECT_TRUE(server.threadsDownTo(baseThreads)) << server.stats().threads << " threads, " << baseThreads << " before";
  EXPECT_TRUE(korvotest::pollUntil([&] { return server.stats().fds <= base.fds; }, std::chrono::seconds(20)));
  const procStats end = server.stats();
  printFigure("random_octets", {{"seed", kSeed},
                                {"connections", opened},
                                {"calls", wellBehaved},
                                {"threads_start", base.threads},
                                {"threads_end", end.threads},
                                {"fds_start", base.fds},
                                {"fds_end", end.fds},
                                {"rss_start_kb", base.rssKb},
                                {"rss_end_kb", end.rssKb}});
  EXPECT_TRUE(server.alive());
  EXPECT_EQ(base.fds, end.fds);
}

TEST_F(EchoFlood, SoakOfEchoCallsFromSeveralProcessesLeaksNothing) {
  constexpr int kProcesses = 4;
  const int total = scaled(200000);
  const int each = total / kProcesses;
  echoServerChild server;
  ASSERT_TRUE(server.started()) << server.output();
  const int baseThreads = server.settledThreads();

  // Runs kProcesses clients of n calls each to their end.
  auto runClients = [&](int n) {
    std::vector<std::unique_ptr<korvotest::childProcess>> clients;
    for (int p = 0; p < kProcesses; ++p)
      clients.push_back(std::make_unique<korvotest::childProcess>(
          korvotest::binPath("echo_call_loop"), std::vector<std::string>{server.ior(), std::to_string(n)}));
    int calls = 0;
    for (auto& c : clients) {
      auto line = c->line(std::chrono::seconds(240));
      EXPECT_TRUE(line.has_value()) << "a client gave no result";
      if (line && *line == "calls " + std::to_string(n)) {
        calls += n;
      } else if (line) {
        ADD_FAILURE() << *line;
      }
      auto status = c->wait(std::chrono::seconds(30));
      EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    }
    return calls;
  };

  // A first round brings the server to its working size.
  ASSERT_EQ(kProcesses * scaled(2000), runClients(scaled(2000)));
  ASSERT_TRUE(server.threadsDownTo(baseThreads));
  const procStats start = server.stats();
  const int calls = runClients(each);
  EXPECT_TRUE(server.threadsDownTo(baseThreads)) << server.stats().threads << " threads, " << baseThreads << " before";
  EXPECT_TRUE(korvotest::pollUntil([&] { return server.stats().fds <= start.fds; }, std::chrono::seconds(20)));
  const procStats end = server.stats();
  printFigure("soak", {{"processes", kProcesses},
                       {"calls", calls},
                       {"threads_start", start.threads},
                       {"threads_end", end.threads},
                       {"fds_start", start.fds},
                       {"fds_end", end.fds},
                       {"rss_start_kb", start.rssKb},
                       {"rss_end_kb", end.rssKb}});
  EXPECT_EQ(kProcesses * each, calls);
  EXPECT_EQ(start.threads, end.threads);
  EXPECT_EQ(start.fds, end.fds);
  // Flat: a leak of even a few octets a call would show over the calls.
  if (!korvotest::sanitizedBuild()) {
    EXPECT_LT(end.rssKb - start.rssKb, 2048);
  }
}

}  // namespace
