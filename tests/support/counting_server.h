// A GIOP fake server on 127.0.0.1 for tests of what a client sends again: it
// listens on a port the system chose, accepts any number of connections,
// answers every LocateRequest with OBJECT_HERE and every Request with what
// its answer function gives for it, and counts the Requests it received, so
// a test sees how many times one call reached it.
//
// The server may also start down or be taken down and brought up again on
// the same port: while down, its socket is bound but does not listen, so a
// connection to it is refused (a dead address that no other program can
// take meanwhile), and the connections it had are closed.
//
// Threads: one accepting thread and one per connection, each waking at least
// every 50 ms to notice the stop; the destructor stops and joins them all.
// The counters are atomic; the answer function runs on connection threads.
#ifndef KORVO_TESTS_SUPPORT_COUNTING_SERVER_H
#define KORVO_TESTS_SUPPORT_COUNTING_SERVER_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "korvoORB/basetypes.h"
#include "support/marshal_bytes.h"

namespace korvotest {

// One Request as the server read it.
struct countedRequest {
  int index;            // 0 for the first Request this server received
  std::uint32_t id;     // the request id
  std::string operation;
  Bytes message;        // the whole message, header included
};

// What the server does with a Request: send octets (a reply), stay silent
// (no octets), and then, if hangUp, close the connection.
struct countedAnswer {
  Bytes octets;
  bool hangUp = false;
};

class countingServer {
 public:
  using Answer = std::function<countedAnswer(const countedRequest&)>;

  // up: listening from the start, else down until up().
  explicit countingServer(Answer answer, bool up = true);
  ~countingServer();
  countingServer(const countingServer&) = delete;
  countingServer& operator=(const countingServer&) = delete;

  CORBA::UShort port() const { return pd_port; }
  // Starts listening on the port.
  void up();
  // Closes every connection and stops listening; the port stays bound.
  void down();
  int requests() const { return pd_requests.load(); }
  int locateRequests() const { return pd_locates.load(); }
  int connections() const { return pd_accepted.load(); }
  // The operations of the Requests so far, in order.
  std::vector<std::string> operations() const;

 private:
  void acceptLoop();
  void serve(int fd);

  // A socket bound to 127.0.0.1:port (0: a port the system chooses).
  static int bindSocket(CORBA::UShort port);

  Answer pd_answer;
  std::atomic<int> pd_fd{-1};
  CORBA::UShort pd_port = 0;
  std::atomic<bool> pd_listening{false};
  std::atomic<unsigned> pd_generation{0};  // advanced by down: connections close
  std::atomic<bool> pd_stop{false};
  std::atomic<int> pd_requests{0};
  std::atomic<int> pd_locates{0};
  std::atomic<int> pd_accepted{0};
  mutable std::mutex pd_m;
  std::vector<std::string> pd_operations;
  std::vector<std::thread> pd_handlers;
  std::thread pd_accepter;
};

// An answer function that replies NO_EXCEPTION with the string argument of
// an echoString Request sent back.
countedAnswer echoBack(const countedRequest& r);

}  // namespace korvotest

#endif  // KORVO_TESTS_SUPPORT_COUNTING_SERVER_H
