// A real GIOP server inside the test process and a raw client for it.
//
// tcpTestManager is the adapter's part over a real tcpSocketMTincomingFactory;
// tcpTestServer makes one, registers it as the root manager, listens on
// 127.0.0.1 with a port the system chose, makes one ready echoServant and
// starts accepting. The destructor stops and removes the endpoint, disposes
// of the servant and withdraws the manager. One server at a time per process
// (it is the root manager).
//
// echoServant answers, by hand through GIOP_S as a skeleton would:
//   "echoString..." (any name so beginning; string) -> string;  "note" (string, oneway) -> nothing;
//   "fail" -> CORBA::TRANSIENT(7, COMPLETED_NO);  "failStd" -> a C++ exception;
//   "hugeReply" -> a reply announced beyond the engine's limit;
//   "wait" -> blocks until release() or a bound, then answers the empty string;
//   "codeSets" -> the connection's code sets as its stream reports them and
//   the request's wide char set, "CCCCCCCC WWWWWWWW N FFFFFFFF" (char set,
//   wide char set in hex, negotiated 0/1, the set of the stream's wide form);
//   "wideOnlyNN", "wideLongNN" -> row NN of wideBoundaryValues() (support/wide_values.h), alone or
//   after the long 0x11223344, read and sent back so; another value: BAD_PARAM.
//
// rawClient is a blocking TCP client on 127.0.0.1 whose every read is
// bounded in time; request() builds GIOP 1.0 Request octets.
#ifndef KORVO_TESTS_SUPPORT_GIOP_SERVER_FIXTURE_H
#define KORVO_TESTS_SUPPORT_GIOP_SERVER_FIXTURE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "korvoORB/giop_server.h"
#include "support/adapter_wiring.h"
#include "support/object_fixtures.h"
#include "support/scripted_peer.h"
#include "transport/rope_factory.h"
#include "transport/tcp_socket_incoming.h"

namespace korvotest {

class echoServant : public Test_i {
 public:
  explicit echoServant(korvoObjectManager* m) : korvoObject(m), Test_i(m) {}
  CORBA::Boolean dispatch(GIOP_S& s, const char* op, CORBA::Boolean response_expected) override;

  // Operations dispatched so far, and the last oneway note.
  std::atomic<int> calls{0};
  std::string lastNote();
  // Threads inside "wait" now; release() lets them all answer.
  std::atomic<int> waiting{0};
  void release();

 private:
  std::mutex pd_m;
  std::condition_variable pd_cv;
  bool pd_released = false;
  std::string pd_note;
};

class tcpTestManager : public korvoObjectManager {
 public:
  tcpTestManager() { pd_list.insert(&incoming); }
  ropeFactoryList* incomingFactories() override { return &pd_list; }
  Rope* loopBackRope() override { return nullptr; }

  tcpSocketMTincomingFactory incoming{&korvotest::serveObjectTable, korvotest::giopFarewell};

 private:
  ropeFactoryList pd_list;
};

class tcpTestServer {
 public:
  // host: the endpoint's host ("" lets the factory choose); start: accept now.
  explicit tcpTestServer(const char* host = "127.0.0.1", bool start = true);
  ~tcpTestServer();
  tcpTestServer(const tcpTestServer&) = delete;
  tcpTestServer& operator=(const tcpTestServer&) = delete;

  CORBA::UShort port() const { return pd_port; }
  const std::string& host() const { return pd_host; }
  tcpSocketMTincomingFactory& factory() { return pd_manager->incoming; }
  echoServant& servant() { return *pd_servant; }
  // The servant's 12-octet key.
  Bytes key() const { return pd_key; }
  // Connections the endpoint holds now, counted under its rope lock (so a
  // worker's last steps happen before whatever the caller does next).
  int connections();

 private:
  std::unique_ptr<tcpTestManager> pd_manager;
  echoServant* pd_servant;
  Bytes pd_key;
  CORBA::UShort pd_port;
  std::string pd_host;
};

// A Request in the given order up to and including the principal; the
// arguments follow through the builder's own calls.
giopMessage request(CORBA::ULong id, const Bytes& key, const std::string& op, bool responseExpected = true,
                    bool littleEndian = true);
// A Reply carrying a system exception, as the server writes it (host order).
Bytes systemExceptionReply(CORBA::ULong id, const std::string& name, CORBA::ULong minor, CORBA::ULong completion);
// The 12 octets of a MessageError as this host writes it.
Bytes messageError();
// The octets of a text and its NUL.
Bytes cstr(const std::string& s);

class rawClient {
 public:
  explicit rawClient(CORBA::UShort port);
  ~rawClient();
  rawClient(const rawClient&) = delete;
  rawClient& operator=(const rawClient&) = delete;

  bool send(const Bytes& b);
  // The next whole GIOP message, or nothing when none arrives in bound (or
  // the connection ends first).
  std::optional<Bytes> message(std::chrono::milliseconds bound = std::chrono::seconds(10));
  // True when the server closes the connection within bound without sending
  // anything more (a CloseConnection message is allowed when closeOk).
  bool closed(std::chrono::milliseconds bound = std::chrono::seconds(10), bool closeOk = false);
  // Whether nothing arrives within bound.
  bool silent(std::chrono::milliseconds bound);
  int fd() const { return pd_fd; }

 private:
  bool readExactly(std::uint8_t* p, std::size_t n, std::chrono::steady_clock::time_point deadline, bool& eof);
  int pd_fd;
};

// Threads of this process now (entries of /proc/self/task).
int threadCount();
// The thread count once it has stopped changing (bounded to about a second).
int settledThreadCount();
// Polls until at most n threads are left, within a generous bound.
bool threadsDownTo(int n, std::chrono::milliseconds bound = std::chrono::seconds(20));

}  // namespace korvotest

#endif  // KORVO_TESTS_SUPPORT_GIOP_SERVER_FIXTURE_H
