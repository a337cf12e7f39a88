// Plain-socket helpers for tests that need a real TCP peer on 127.0.0.1: a
// listening socket on a port the system chose, with a bounded accept, and a
// blocking client connect.
#ifndef KORVO_TESTS_SUPPORT_TCP_PLAIN_H
#define KORVO_TESTS_SUPPORT_TCP_PLAIN_H

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "korvoORB/basetypes.h"

namespace korvotest {

class plainListener {
 public:
  explicit plainListener(int backlog = 16);
  ~plainListener();
  plainListener(const plainListener&) = delete;
  plainListener& operator=(const plainListener&) = delete;

  int fd() const { return pd_fd; }
  CORBA::UShort port() const { return pd_port; }
  // Whether a connection is waiting, after at most waitMs milliseconds.
  bool pending(int waitMs = 0) const;
  // The next connection, or -1 when none comes within bound.
  int acceptOne(std::chrono::milliseconds bound = std::chrono::seconds(20)) const;

 private:
  int pd_fd;
  CORBA::UShort pd_port;
};

// A blocking client socket connected to 127.0.0.1:port; throws on failure.
int connectPlain(CORBA::UShort port);

// Everything fd delivers until end of stream (eof set) or until nothing has
// come for bound.
std::string readToEnd(int fd, bool& eof, std::chrono::milliseconds bound = std::chrono::seconds(20));

// A plain TCP echo server on 127.0.0.1: one accepting thread, one thread per
// connection, counting the connections it accepted and those its clients
// closed. Every loop wakes at least every 50 ms to notice the stop request.
class plainEchoServer {
 public:
  plainEchoServer();
  ~plainEchoServer();
  plainEchoServer(const plainEchoServer&) = delete;
  plainEchoServer& operator=(const plainEchoServer&) = delete;

  CORBA::UShort port() const { return pd_listener.port(); }
  int accepted() const { return pd_accepted.load(); }
  int closedByClient() const { return pd_closed.load(); }

 private:
  void acceptLoop();
  void serve(int c);

  plainListener pd_listener;
  std::atomic<bool> pd_stop{false};
  std::atomic<int> pd_accepted{0};
  std::atomic<int> pd_closed{0};
  std::vector<std::thread> pd_handlers;
  std::thread pd_accepter;
};

}  // namespace korvotest

#endif  // KORVO_TESTS_SUPPORT_TCP_PLAIN_H
