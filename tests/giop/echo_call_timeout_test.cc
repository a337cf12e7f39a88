// Call timeouts against silent and stubborn servers on 127.0.0.1: a server
// that accepts the connection and never answers, with the limit set for the
// object or for the process, with and without the existence check before the
// request; the same server without any limit, where the call waits until the
// server closes; and a server answering TRANSIENT for ever, whose retries the
// limit ends. A call that runs out of time fails with COMM_FAILURE(ETIMEDOUT)
// and closes its connection. Every wait is bounded; the bounds only prove
// that nothing hangs.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "echo/echo.h"
#include "korvoORB/call_timeout.h"
#include "korvoORB/exception_handlers.h"
#include "korvoORB/string.h"
#include "korvoORB/tunables.h"
#include "support/counting_server.h"
#include "support/scripted_server.h"
#include "support/tcp_plain.h"

namespace {

using namespace std::chrono_literals;
using korvotest::Bytes;

const Bytes kKey = {7, 7, 7, 7, 1, 2, 3, 4, 5, 6, 7, 8};
constexpr CORBA::ULong kLimitMs = 300;

Echo_ptr echoAt(CORBA::UShort port) {
  CORBA::Object_var obj(korvotest::tcpReference(port, kKey, "IDL:Echo:1.0"));
  return Echo::_narrow(obj);
}

// Reads exactly n octets within bound; false on end of stream or timeout.
bool readExactly(int fd, void* buf, std::size_t n, std::chrono::milliseconds bound = 10s) {
  auto* p = static_cast<std::uint8_t*>(buf);
  const auto until = std::chrono::steady_clock::now() + bound;
  while (n > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd pf{fd, POLLIN, 0};
    if (::poll(&pf, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t k = ::recv(fd, p, n, 0);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// One whole GIOP message's header and body; its request id (the first body
// field after an empty service context list, or of a LocateRequest).
bool readRequest(int fd, std::uint32_t& id) {
  std::uint8_t header[12];
  if (!readExactly(fd, header, 12)) return false;
  std::uint32_t size;
  std::memcpy(&size, header + 8, 4);  // the client writes in host order
  if (size > 65536) return false;
  std::string body(size, '\0');
  if (!readExactly(fd, body.data(), size)) return false;
  std::memcpy(&id, body.data() + (header[7] == 0 ? 4 : 0), 4);
  return true;
}

struct timeoutCase {
  const char* name;
  bool perObject;       // korvoORB::setCallTimeout, else korvoORB::callTimeout
  bool existenceCheck;  // a LocateRequest goes first
  CORBA::CompletionStatus completion;
};

class EchoCallTimeout : public ::testing::TestWithParam<timeoutCase> {
 protected:
  void SetUp() override { korvotest::tcpClientRuntime(); }
  void TearDown() override {
    korvoORB::callTimeout = 0;
    korvoORB::defaultTransientRetryDelayIncrement = 1;
  }
};

TEST_P(EchoCallTimeout, ASilentServerEndsTheCallWithTheTimeout) {
  const timeoutCase& c = GetParam();
  korvotest::plainListener silent;
  Echo_var echo(echoAt(silent.port()));
  if (!c.existenceCheck) echo->PR_getobj()->noExistentCheck();
  if (c.perObject) {
    korvoORB::setCallTimeout(echo, kLimitMs);
  } else {
    korvoORB::callTimeout = kLimitMs;
  }
  std::future<void> call = std::async(std::launch::async, [&] {
    try {
      CORBA::String_var r(echo->echoString("anyone?"));
      ADD_FAILURE() << "answered";
    } catch (const CORBA::COMM_FAILURE& e) {
      EXPECT_EQ(CORBA::ULong(ETIMEDOUT), e.minor());
      EXPECT_EQ(c.completion, e.completed());
    }
  });
  const int fd = silent.acceptOne();
  ASSERT_GE(fd, 0);
  ASSERT_EQ(std::future_status::ready, call.wait_for(20s)) << "the call did not time out";
  call.get();
  // The client closed the connection: a late reply could not be taken for
  // another call's.
  bool eof = false;
  korvotest::readToEnd(fd, eof, 10s);
  EXPECT_TRUE(eof);
  ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, EchoCallTimeout,
    ::testing::Values(timeoutCase{"ForTheObject", true, false, CORBA::COMPLETED_MAYBE},
                      timeoutCase{"ForTheProcess", false, false, CORBA::COMPLETED_MAYBE},
                      // Only the LocateRequest was sent: the operation did not run.
                      timeoutCase{"InTheExistenceCheck", true, true, CORBA::COMPLETED_NO}),
    [](const ::testing::TestParamInfo<timeoutCase>& i) { return std::string(i.param.name); });

TEST_F(EchoCallTimeout, WithoutALimitTheCallWaitsForTheServer) {
  korvotest::plainListener silent;
  Echo_var echo(echoAt(silent.port()));
  echo->PR_getobj()->noExistentCheck();
  std::future<void> call = std::async(std::launch::async, [&] {
    try {
      CORBA::String_var r(echo->echoString("anyone?"));
      ADD_FAILURE() << "answered";
    } catch (const CORBA::COMM_FAILURE& e) {
      EXPECT_NE(CORBA::ULong(ETIMEDOUT), e.minor());
      EXPECT_EQ(CORBA::COMPLETED_MAYBE, e.completed());
    }
  });
  const int fd = silent.acceptOne();
  ASSERT_GE(fd, 0);
  std::uint32_t id = 0;
  ASSERT_TRUE(readRequest(fd, id));
  EXPECT_EQ(std::future_status::timeout, call.wait_for(0s));
  ::close(fd);
  ASSERT_EQ(std::future_status::ready, call.wait_for(20s));
  call.get();
}

TEST_F(EchoCallTimeout, TheLimitEndsTransientRetries) {
  korvotest::plainListener stubborn;
  std::atomic<int> answered{0};
  std::atomic<int> served{-1};
  std::thread server([&] {
    const int fd = stubborn.acceptOne();
    if (fd < 0) return;
    served = fd;
    // Bounded: the client gives up long before.
    for (int i = 0; i < 1000; ++i) {
      std::uint32_t id = 0;
      if (!readRequest(fd, id)) break;
      const Bytes reply = korvotest::systemExceptionReplyTo(id, "TRANSIENT", 0, CORBA::COMPLETED_NO);
      if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) break;
      ++answered;
    }
    ::close(fd);
  });
  Echo_var echo(echoAt(stubborn.port()));
  echo->PR_getobj()->noExistentCheck();
  korvoORB::setCallTimeout(echo, 1500);
  // The default handler retries for ever, waiting 0, 1, 2, ... seconds.
  try {
    CORBA::String_var r(echo->echoString("again"));
    ADD_FAILURE() << "answered";
  } catch (const CORBA::COMM_FAILURE& e) {
    EXPECT_EQ(CORBA::ULong(ETIMEDOUT), e.minor());
    EXPECT_EQ(CORBA::COMPLETED_NO, e.completed());
  }
  // The connection stays with the client, idle: the server stops reading.
  if (served >= 0) ::shutdown(served, SHUT_RDWR);
  server.join();
  EXPECT_GE(answered.load(), 2);
}

// A caller waiting for a server's only connection, busy with another call,
// waits no longer than its own limit: COMM_FAILURE(ETIMEDOUT, COMPLETED_NO),
// nothing of its request sent. Bounded generously: the limit plus 1 s.
TEST_F(EchoCallTimeout, WaitingForABusyConnectionEndsWithTheLimit) {
  const CORBA::ULong savedMax = korvoORB::maxTcpConnectionPerServer;
  korvoORB::maxTcpConnectionPerServer = 1;
  std::atomic<bool> release{false};
  korvotest::countingServer server([&release](const korvotest::countedRequest& q) {
    for (int i = 0; i < 200 && !release; ++i) std::this_thread::sleep_for(50ms);
    return korvotest::echoBack(q);
  });
  Echo_var busy(echoAt(server.port()));
  Echo_var waiting(echoAt(server.port()));
  korvoORB::maxTcpConnectionPerServer = savedMax;
  busy->PR_getobj()->noExistentCheck();
  waiting->PR_getobj()->noExistentCheck();
  std::future<std::string> first = std::async(std::launch::async, [&] {
    CORBA::String_var r(busy->echoString("first"));
    return std::string(r.in());
  });
  for (int i = 0; i < 400 && server.requests() == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(1, server.requests());

  constexpr CORBA::ULong kWaitLimitMs = 1000;
  korvoORB::setCallTimeout(waiting, kWaitLimitMs);
  const auto start = std::chrono::steady_clock::now();
  try {
    CORBA::String_var r(waiting->echoString("second"));
    ADD_FAILURE() << "answered";
  } catch (const CORBA::COMM_FAILURE& e) {
    EXPECT_EQ(CORBA::ULong(ETIMEDOUT), e.minor()) << e;
    EXPECT_EQ(CORBA::COMPLETED_NO, e.completed()) << e;
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  RecordProperty("waited_ms", static_cast<int>(took.count()));
  EXPECT_LT(took.count(), kWaitLimitMs + 1000) << "waited " << took.count() << " ms";
  EXPECT_EQ(1, server.requests());
  release = true;
  ASSERT_EQ(std::future_status::ready, first.wait_for(20s));
  EXPECT_EQ("first", first.get());
}

}  // namespace
