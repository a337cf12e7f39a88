// tcpSocketFactoryType: the TCP transport's profile codec, converting between
// a TCP endpoint plus object key and an IIOP profile (1.0, or 1.1 and later
// with a list of tagged components after the key). One instance exists
// per process, made by the first init() and linked into ropeFactoryTypeList;
// it has no state, so its operations need no lock.
//
// IIOP profile body (the profile data of a TAG_INTERNET_IOP profile), a CDR
// encapsulation, offsets from its first octet: byte order (0), version major
// 1 (1) and minor (2), padding (3); host length L counting the NUL (4); host
// and NUL (8); port at 8+L rounded up to 2; key length K at the next multiple
// of 4; then the K key octets; from IIOP 1.1 on, the tagged components at
// the next multiple of 4: a ULong count, then per component a ULong tag and
// an octet sequence.
#ifndef KORVO_TRANSPORT_TCP_SOCKET_FACTORY_TYPE_H
#define KORVO_TRANSPORT_TCP_SOCKET_FACTORY_TYPE_H

#include <cstddef>

#include "korvoORB/basetypes.h"
#include "korvoORB/iop.h"
#include "transport/rope_factory.h"

class tcpSocketFactoryType : public ropeFactoryType {
 public:
  // The tag is IOP::TAG_INTERNET_IOP.
  CORBA::Boolean handlesProfileTag(IOP::ProfileId tag) override;
  // The name is "TCPIP".
  CORBA::Boolean is_protocol(const char* name) override;
  // False for another tag. Otherwise reads the body (either byte order; a
  // non-zero byte order octet means little-endian): major version 1, a
  // NUL-terminated host inside its field, a port and a key that lie inside
  // the body; with minor version 0 nothing may follow the key, later minors
  // may carry more, which is ignored. A body that ends right after the key
  // length field has an empty key. Returns a new tcpSocketEndpoint and a new
  // key array (one octet when the key is empty). Malformed bodies:
  // CORBA::MARSHAL(0, COMPLETED_NO), nothing allocated.
  CORBA::Boolean decodeProfile(const IOP::TaggedProfile& profile, Endpoint*& addr, CORBA::Octet*& key,
                               std::size_t& keysize) override;
  // From IIOP 1.1 on: the offset just after the key, where the component
  // list begins (at the next multiple of 4). False for IIOP 1.0 and for a
  // body decodeProfile refuses.
  CORBA::Boolean componentsAt(const IOP::TaggedProfile& profile, std::size_t& at) override;
  // Writes an IIOP 1.iiopMinor body in host byte order (padding octets
  // zero); from 1.1 on with an empty component list. An
  // endpoint of another protocol is a broken invariant (fatalException,
  // "tcpSocket"); a host or key too long for the body's 32-bit lengths is
  // CORBA::MARSHAL(0, COMPLETED_NO).
  void encodeProfile(const Endpoint* addr, const CORBA::Octet* key, std::size_t keysize,
                     IOP::TaggedProfile& profile, CORBA::Octet iiopMinor) override;
  using ropeFactoryType::encodeProfile;
  ~tcpSocketFactoryType() override;

  // Makes the singleton if it does not exist yet. Called by the TCP
  // factories' constructors; safe to call from several threads.
  static void init();
  // The singleton, null before the first init().
  static tcpSocketFactoryType* singleton();

 private:
  tcpSocketFactoryType() = default;
};

#endif  // KORVO_TRANSPORT_TCP_SOCKET_FACTORY_TYPE_H
