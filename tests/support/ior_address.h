// Stringified references taken apart and put back together for tests: the
// type id and the first TCP profile's host, port and key of an "IOR:" text,
// the text of a reference made from those pieces, and a proxy for a
// stringified reference even when it names an object of this process (where
// korvo::stringToObject would give the local object itself), so that an
// in-process test can reach its own server over TCP.
#ifndef KORVO_TESTS_SUPPORT_IOR_ADDRESS_H
#define KORVO_TESTS_SUPPORT_IOR_ADDRESS_H

#include <string>

#include "korvoORB/basetypes.h"
#include "korvoORB/corba_object.h"
#include "support/marshal_bytes.h"

namespace korvotest {

struct iorAddress {
  std::string typeId;
  std::string host;
  CORBA::UShort port = 0;
  Bytes key;
  CORBA::Octet iiopMinor = 0;  // the profile's IIOP version 1.iiopMinor
};

// The pieces of a non-nil reference with a TCP profile; throws
// std::runtime_error otherwise.
iorAddress decodeIor(const std::string& ior);
// The stringified reference of typeId at host:port with key.
std::string encodeIor(const iorAddress& a);

// A proxy (never a local object) for a, made by the proxy factory of its type
// id when one is registered, else an anonymous one, on a rope from the
// process's outgoing factories; its CORBA::Object face, owned by the caller.
CORBA::Object_ptr proxyFor(const iorAddress& a);

}  // namespace korvotest

#endif  // KORVO_TESTS_SUPPORT_IOR_ADDRESS_H
