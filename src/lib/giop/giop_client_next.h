// The shape of the next Request the calling thread's newest client engine
// will write: its GIOP version, target address form and service contexts.
// GIOP_C sets it (giopVersion, targetAddress, codeSets) and clears it when
// an engine is made or destroyed, so that the static
// GIOP_C::RequestHeaderSize a stub calls in between gives that request's
// header size. Thread-local: no lock.
#ifndef KORVO_GIOP_GIOP_CLIENT_NEXT_H
#define KORVO_GIOP_GIOP_CLIENT_NEXT_H

#include <cstdint>

#include "korvoORB/basetypes.h"
#include "korvoORB/giop.h"

namespace korvo {

struct giopRequestShape {
  CORBA::Octet minor = 0;
  GIOP::AddressingDisposition form = GIOP::KeyAddr;
  // The encoded union member of a ProfileAddr or ReferenceAddr form.
  CORBA::ULong addressSize = 0;
  // The octets of the service context entries (a CodeSets context or none).
  CORBA::ULong contextsSize = 0;
};

// The octets of a GIOP 1.2 target address's union member.
inline std::uint64_t memberSizeOf(const giopRequestShape& shape, std::uint64_t keysize) {
  return shape.form == GIOP::KeyAddr ? 4 + keysize : shape.addressSize;
}

// The size of a GIOP 1.2 Request header for shape, a key of keysize octets
// and an operation name of opnamesize octets, up to the end of the service
// context list; the body starts at the next multiple of 8. The fixed part:
// header 12, request id 4, response flags 1, reserved 3, discriminator 2
// and its padding 2.
inline std::uint64_t giopRequestContextsEnd12(const giopRequestShape& shape, std::uint64_t keysize,
                                              std::uint64_t opnamesize) {
  std::uint64_t at = 24 + memberSizeOf(shape, keysize);
  at = ((at + 3) & ~std::uint64_t(3)) + 4 + opnamesize;
  return ((at + 3) & ~std::uint64_t(3)) + 4 + shape.contextsSize;  // the service context list
}

// Records the shape of the calling thread's next request (defined beside
// the thread-local record, in giop_client.cc, which alone reads it).
void giopSetNextRequest(const giopRequestShape& shape);

}  // namespace korvo

#endif  // KORVO_GIOP_GIOP_CLIENT_NEXT_H
