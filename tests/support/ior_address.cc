#include "support/ior_address.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "korvoORB/anonymous_object.h"
#include "korvoORB/iop.h"
#include "korvoORB/ior.h"
#include "korvoORB/object.h"
#include "korvoORB/proxy_factory.h"
#include "korvoORB/rope.h"
#include "korvoORB/string.h"
#include "transport/endpoint.h"
#include "transport/rope_factory.h"
#include "transport/tcp_socket_endpoint.h"
#include "transport/tcp_socket_factory_type.h"

namespace korvotest {

iorAddress decodeIor(const std::string& ior) {
  char* rawId = nullptr;
  IOP::TaggedProfileList* rawProfiles = nullptr;
  if (!korvo::stringToIor(ior.c_str(), rawId, rawProfiles)) throw std::runtime_error("nil reference");
  std::unique_ptr<char[]> id(rawId);
  std::unique_ptr<IOP::TaggedProfileList> profiles(rawProfiles);
  for (CORBA::ULong i = 0; i < profiles->length(); ++i) {
    Endpoint_var e;
    CORBA::Octet* rawKey = nullptr;
    std::size_t keysize = 0;
    Endpoint* out = nullptr;
    if (!tcpSocketFactoryType::singleton()->decodeProfile((*profiles)[i], out, rawKey, keysize)) continue;
    e = out;
    std::unique_ptr<CORBA::Octet[]> key(rawKey);
    const tcpSocketEndpoint* tcp = tcpSocketEndpoint::asTcpEndpoint(static_cast<Endpoint*>(e));
    if (!tcp) continue;
    iorAddress a;
    a.typeId = id ? id.get() : "";
    a.host = tcp->host();
    a.port = tcp->port();
    a.key.assign(key.get(), key.get() + keysize);
    a.iiopMinor = (*profiles)[i].profile_data[2];
    return a;
  }
  throw std::runtime_error("no TCP profile");
}

namespace {

IOP::TaggedProfileList* profilesOf(const iorAddress& a) {
  tcpSocketEndpoint e(a.host.c_str(), a.port);
  auto profiles = std::make_unique<IOP::TaggedProfileList>();
  profiles->length(1);
  tcpSocketFactoryType::singleton()->encodeProfile(&e, a.key.data(), a.key.size(), (*profiles)[0], a.iiopMinor);
  return profiles.release();
}

}  // namespace

std::string encodeIor(const iorAddress& a) {
  std::unique_ptr<IOP::TaggedProfileList> profiles(profilesOf(a));
  CORBA::String_var s(
      IOP::iorToEncapStr(reinterpret_cast<const unsigned char*>(a.typeId.c_str()), profiles.get()));
  return s.in();
}

CORBA::Object_ptr proxyFor(const iorAddress& a) {
  tcpSocketEndpoint e(a.host.c_str(), a.port);
  Rope* rope = nullptr;
  ropeFactory_iterator it(outgoingRopeFactories);
  while (ropeFactory* f = it()) {
    auto* out = dynamic_cast<outgoingRopeFactory*>(f);
    // The assignment inside the condition is intended: rope stays null until an outgoing factory
    // supplies one, and the first that does ends the search.
    if (out && (rope = out->outgoingRopeTo(&e))) break;
  }
  if (!rope) throw std::runtime_error("no outgoing factory reaches the endpoint");
  // The proxy takes over its key, so it gets a heap copy rather than a pointer into a.
  auto key = std::make_unique<CORBA::Octet[]>(a.key.size());
  std::copy(a.key.begin(), a.key.end(), key.get());
  const auto keysize = static_cast<CORBA::ULong>(a.key.size());
  if (proxyObjectFactory* f = korvo::findProxyFactory(a.typeId.c_str()))
    return f->newProxyObject(rope, key.release(), keysize, profilesOf(a), 1);
  // No factory knows the type: an anonymous proxy, taking over the rope
  // reference, the key and the list.
  auto* anon = new AnonymousObject(a.typeId.c_str(), rope, key.release(), keysize, profilesOf(a), 1);
  return static_cast<CORBA::Object_ptr>(anon);
}

}  // namespace korvotest
