// Endpoint: a transport address, named by its protocol ("TCPIP" for
// tcpSocketEndpoint). Endpoint_var owns one endpoint. Endpoints are values
// owned by one holder and used by one thread at a time; no lock.
#ifndef KORVO_TRANSPORT_ENDPOINT_H
#define KORVO_TRANSPORT_ENDPOINT_H

#include <memory>
#include <string>

#include "korvoORB/basetypes.h"

class Endpoint {
 public:
  // Keeps its own copy of protocol (null is stored as the empty name).
  // CORBA::NO_MEMORY(0, COMPLETED_NO) when the copy cannot be made.
  explicit Endpoint(const CORBA::Char* protocol);
  virtual ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  // Exact comparison of the protocol name with name.
  CORBA::Boolean is_protocol(const CORBA::Char* name) const;
  const CORBA::Char* protocol_name() const { return pd_protocol.get(); }
  // The address as people write it, for error texts ("127.0.0.1:5601");
  // here the protocol name.
  virtual std::string text() const;

 private:
  std::unique_ptr<CORBA::Char[]> pd_protocol;
};

// Holds one endpoint: a new pointer replaces (and deletes) the old one; the
// destructor deletes the one held.
class Endpoint_var {
 public:
  Endpoint_var() : pd_e(nullptr) {}
  explicit Endpoint_var(Endpoint* e) : pd_e(e) {}
  ~Endpoint_var() { delete pd_e; }
  Endpoint_var(const Endpoint_var&) = delete;
  Endpoint_var& operator=(const Endpoint_var&) = delete;

  Endpoint_var& operator=(Endpoint* e) {
    if (e != pd_e) {
      delete pd_e;
      pd_e = e;
    }
    return *this;
  }
  operator Endpoint*() const { return pd_e; }
  Endpoint* operator->() const { return pd_e; }
  // Deletes the endpoint held and hands out the slot for a new one.
  Endpoint*& out() {
    delete pd_e;
    pd_e = nullptr;
    return pd_e;
  }
  Endpoint* _retn() {
    Endpoint* e = pd_e;
    pd_e = nullptr;
    return e;
  }

 private:
  Endpoint* pd_e;
};

#endif  // KORVO_TRANSPORT_ENDPOINT_H
