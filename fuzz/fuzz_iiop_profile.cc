// Decodes arbitrary octets as the body of an IIOP profile. A decoded profile
// must lie inside the input; it is encoded again and must decode to the same
// host, port and key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "korvoORB/exceptions.h"
#include "korvoORB/iop.h"
#include "korvoORB/log.h"
#include "transport/endpoint.h"
#include "transport/tcp_socket_endpoint.h"
#include "transport/tcp_socket_factory_type.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

struct Decoded {
  std::unique_ptr<Endpoint> endpoint;
  std::unique_ptr<CORBA::Octet[]> key;
  std::size_t keysize = 0;
};

// Returns true with out owning the endpoint and key, or false with out untouched when the profile
// is refused with MARSHAL; any other exception escapes and ends the run.
bool decode(const IOP::TaggedProfile& p, Decoded& out) {
  Endpoint* e = nullptr;
  CORBA::Octet* key = nullptr;
  std::size_t keysize = 0;
  try {
    require(tcpSocketFactoryType::singleton()->decodeProfile(p, e, key, keysize));
  } catch (const CORBA::MARSHAL& m) {
    // A refusal must leave both pointers null, since nothing here would free them.
    require(m.completed() == CORBA::COMPLETED_NO && e == nullptr && key == nullptr);
    return false;
  }
  // The key must be non-null even when keysize is 0.
  require(e != nullptr && key != nullptr);
  out.endpoint.reset(e);
  out.key.reset(key);
  out.keysize = keysize;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    korvoORB::traceLevel = 0;
    tcpSocketFactoryType::init();
    return true;
  }();
  (void)ready;
  // The sequence length is a 32-bit ULong; a larger size would be truncated by the cast below
  // while memcpy still copied all of it.
  if (size > 0xffffffffu) return 0;

  IOP::TaggedProfile p;
  p.tag = IOP::TAG_INTERNET_IOP;
  p.profile_data.length(static_cast<CORBA::ULong>(size));
  if (size) std::memcpy(p.profile_data.NP_data(), data, size);

  Decoded first;
  if (!decode(p, first)) return 0;
  const tcpSocketEndpoint* tcp = tcpSocketEndpoint::asTcpEndpoint(first.endpoint.get());
  require(tcp != nullptr);
  // For example, a 9-character host with a 12-octet key needs an input of at least 33 octets.
  require(std::strlen(tcp->host()) + 12 + first.keysize <= size);

  IOP::TaggedProfile again;
  tcpSocketFactoryType::singleton()->encodeProfile(tcp, first.key.get(), first.keysize, again);
  Decoded second;
  require(decode(again, second));
  const tcpSocketEndpoint* tcp2 = tcpSocketEndpoint::asTcpEndpoint(second.endpoint.get());
  require(tcp2 != nullptr && tcp2->sameAs(tcp));
  // Equal sizes must be established first, so that the memcmp below stays within both keys.
  require(second.keysize == first.keysize);
  require(first.keysize == 0 || std::memcmp(first.key.get(), second.key.get(), first.keysize) == 0);
  return 0;
}
