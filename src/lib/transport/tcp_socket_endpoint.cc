#include "transport/tcp_socket_endpoint.h"

#include <cstring>
#include <new>

#include "korvoORB/exceptions.h"

namespace {

std::unique_ptr<char[]> copyHost(const char* h) {
  const char* p = h ? h : "";
  const std::size_t n = std::strlen(p) + 1;
  std::unique_ptr<char[]> c(new (std::nothrow) char[n]);
  if (!c) _CORBA_new_operator_return_null();
  std::memcpy(c.get(), p, n);
  return c;
}

}  // namespace

tcpSocketEndpoint::tcpSocketEndpoint(const char* host, CORBA::UShort port)
    : Endpoint(protocol), pd_host(copyHost(host)), pd_port(port) {}

tcpSocketEndpoint::tcpSocketEndpoint(const tcpSocketEndpoint* e)
    : Endpoint(protocol), pd_host(copyHost(e ? e->host() : nullptr)), pd_port(e ? e->port() : 0) {}

tcpSocketEndpoint::~tcpSocketEndpoint() = default;

void tcpSocketEndpoint::host(const char* h) {
  // Copied before the old value goes, so h may point into the current host.
  pd_host = copyHost(h);
}

CORBA::Boolean tcpSocketEndpoint::sameAs(const tcpSocketEndpoint* other) const {
  return other && pd_port == other->pd_port && std::strcmp(pd_host.get(), other->pd_host.get()) == 0;
}

tcpSocketEndpoint* tcpSocketEndpoint::asTcpEndpoint(Endpoint* e) {
  // The protocol name is what identifies the transport; the cast guards
  // against another class that claims the same name.
  return e && e->is_protocol(protocol) ? dynamic_cast<tcpSocketEndpoint*>(e) : nullptr;
}

const tcpSocketEndpoint* tcpSocketEndpoint::asTcpEndpoint(const Endpoint* e) {
  return e && e->is_protocol(protocol) ? dynamic_cast<const tcpSocketEndpoint*>(e) : nullptr;
}

std::string tcpSocketEndpoint::text() const { return std::string(host()) + ":" + std::to_string(port()); }
