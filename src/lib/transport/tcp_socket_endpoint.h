// tcpSocketEndpoint: a TCP address, a host (name or dotted-decimal IPv4
// address, never null) and a port in host byte order. A value owned by one
// holder and used by one thread at a time; no lock.
#ifndef KORVO_TRANSPORT_TCP_SOCKET_ENDPOINT_H
#define KORVO_TRANSPORT_TCP_SOCKET_ENDPOINT_H

#include <memory>
#include <string>

#include "korvoORB/basetypes.h"
#include "transport/endpoint.h"

class tcpSocketEndpoint : public Endpoint {
 public:
  static constexpr const char* protocol = "TCPIP";

  // A null host is stored as the empty string. Copies that cannot be made:
  // CORBA::NO_MEMORY(0, COMPLETED_NO).
  tcpSocketEndpoint(const char* host, CORBA::UShort port);
  // A deep copy of e.
  explicit tcpSocketEndpoint(const tcpSocketEndpoint* e);
  ~tcpSocketEndpoint() override;

  const char* host() const { return pd_host.get(); }
  void host(const char* h);
  CORBA::UShort port() const { return pd_port; }
  void port(CORBA::UShort p) { pd_port = p; }

  // Equal host strings and equal ports. A name and an address of the same
  // machine are different endpoints.
  CORBA::Boolean sameAs(const tcpSocketEndpoint* other) const;
  // "host:port".
  std::string text() const override;

  // e itself when it is a TCP endpoint, else null (also for null).
  static tcpSocketEndpoint* asTcpEndpoint(Endpoint* e);
  static const tcpSocketEndpoint* asTcpEndpoint(const Endpoint* e);

 private:
  std::unique_ptr<char[]> pd_host;
  CORBA::UShort pd_port;
};

#endif  // KORVO_TRANSPORT_TCP_SOCKET_ENDPOINT_H
