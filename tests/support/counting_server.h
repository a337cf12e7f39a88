// A GIOP fake server on 127.0.0.1 for tests of what a client sends again: it
// listens on a port the system chose, accepts any number of connections,
// answers every LocateRequest with OBJECT_HERE and every Request with what
// its answer function gives for it, and counts the Requests it received, so
// a test sees how many times one call reached it.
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
#include "support/tcp_plain.h"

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

  explicit countingServer(Answer answer);
  ~countingServer();
  countingServer(const countingServer&) = delete;
  countingServer& operator=(const countingServer&) = delete;

  CORBA::UShort port() const { return pd_listener.port(); }
  int requests() const { return pd_requests.load(); }
  int locateRequests() const { return pd_locates.load(); }
  int connections() const { return pd_accepted.load(); }
  // The operations of the Requests so far, in order.
  std::vector<std::string> operations() const;

 private:
  void acceptLoop();
  void serve(int fd);

  Answer pd_answer;
  plainListener pd_listener;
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
