// An Echo server inside the test process, for the tests of the Echo interface
// (only they link its stubs, so this fixture is header-only): a root manager
// over a real tcpSocketMTincomingFactory listening on 127.0.0.1 at a port the
// system chose, with one testEcho implementation object made ready, and the
// client runtime pieces (one real outgoing TCP factory). A reference made
// from the server's stringified reference is the local object itself; a test
// reaches it over TCP through proxyFor (support/ior_address.h).
//
// testEcho echoes its argument, except for a few commands a test sends:
//   "raise system"  CORBA::NO_PERMISSION(5, COMPLETED_YES)
//   "raise user"    a user exception echoString does not declare
//   "raise other"   a C++ exception
//   "null"          returns a null string
//   "hold N"        waits N milliseconds (at most 20 s), then echoes
// One server at a time per process (it is the root manager).
#ifndef KORVO_TESTS_SUPPORT_ECHO_SERVER_FIXTURE_H
#define KORVO_TESTS_SUPPORT_ECHO_SERVER_FIXTURE_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "echo/echo.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/ior.h"
#include "korvoORB/object_manager.h"
#include "korvoORB/object_table.h"
#include "korvoORB/orb.h"
#include "korvoORB/string.h"
#include "support/giop_server_fixture.h"
#include "support/ior_address.h"
#include "support/scripted_server.h"
#include "transport/strand_iterator.h"
#include "transport/tcp_socket_endpoint.h"

namespace korvotest {

class testEcho : public _sk_Echo {
 public:
  testEcho() = default;
  explicit testEcho(const korvoObjectKey& k) : _sk_Echo(k) {}

  char* echoString(const char* mesg) override {
    ++calls;
    const std::string m = mesg;
    lastArgument = m.size();
    if (m == "raise system") throw CORBA::NO_PERMISSION(5, CORBA::COMPLETED_YES);
    if (m == "raise user") throw CORBA::ORB::InvalidName();
    if (m == "raise other") throw std::runtime_error("implementation failure");
    if (m == "null") return nullptr;
    if (m.rfind("hold ", 0) == 0) {
      const long ms = std::min(std::strtol(m.c_str() + 5, nullptr, 10), 20000L);
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    return CORBA::string_dup(mesg);
  }

  std::atomic<int> calls{0};
  std::atomic<std::size_t> lastArgument{0};
};

class echoServer {
 public:
  echoServer() {
    tcpClientRuntime();
    pd_manager = std::make_unique<tcpTestManager>();
    korvoObjectManager::setRoot(pd_manager.get());
    tcpSocketEndpoint e("127.0.0.1", 0);
    pd_manager->incoming.instantiateIncoming(&e, 1);
    pd_port = e.port();
    servant = new testEcho;
    korvo::objectIsReady(servant);
    pd_manager->incoming.startIncoming();
  }
  ~echoServer() {
    pd_manager->incoming.stopIncoming();
    pd_manager->incoming.removeIncoming();
    korvo::disposeObject(servant);
    korvoObjectManager::setRoot(nullptr);
  }
  echoServer(const echoServer&) = delete;
  echoServer& operator=(const echoServer&) = delete;

  CORBA::UShort port() const { return pd_port; }
  tcpSocketMTincomingFactory& factory() { return pd_manager->incoming; }

  // The servant's stringified reference.
  std::string ior() {
    Echo_var ref(servant->_this());
    CORBA::String_var s(korvo::objectToString(ref->PR_getobj()));
    return s.in();
  }
  // The servant's address, or the same with another type id or key.
  iorAddress address() { return decodeIor(ior()); }
  // An Echo proxy for the servant over TCP, owned by the caller.
  Echo_ptr proxy() {
    CORBA::Object_var obj(proxyFor(address()));
    return Echo::_narrow(obj);
  }
  // Connections the endpoint holds now, counted under its rope lock.
  int connections() {
    tcpSocketEndpoint e("127.0.0.1", pd_port);
    Rope_var r(pd_manager->incoming.findIncoming(&e));
    if (!static_cast<Rope*>(r)) return 0;
    int n = 0;
    Strand_iterator it(r);
    while (it()) ++n;
    return n;
  }

  testEcho* servant;

 private:
  std::unique_ptr<tcpTestManager> pd_manager;
  CORBA::UShort pd_port;
};

}  // namespace korvotest

#endif  // KORVO_TESTS_SUPPORT_ECHO_SERVER_FIXTURE_H
