/*
 * Keeps an endpoint's own copy of its protocol name, which comparison and the default text read.
 */
#include "transport/endpoint.h"

#include <cstring>
#include <new>

#include "korvoORB/exceptions.h"

Endpoint::Endpoint(const CORBA::Char* protocol) {
  const char* p = protocol ? protocol : "";
  // Counts the terminating zero: "TCPIP" takes 6 octets, the empty name 1.
  const std::size_t n = std::strlen(p) + 1;
  pd_protocol.reset(new (std::nothrow) CORBA::Char[n]);
  if (!pd_protocol) _CORBA_new_operator_return_null();
  std::memcpy(pd_protocol.get(), p, n);
}

Endpoint::~Endpoint() = default;

CORBA::Boolean Endpoint::is_protocol(const CORBA::Char* name) const {
  return name && std::strcmp(pd_protocol.get(), name) == 0;
}

std::string Endpoint::text() const { return reinterpret_cast<const char*>(pd_protocol.get()); }
