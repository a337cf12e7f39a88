// korvo::findTaggedComponent: finds a tagged component in the component list
// of an encapsulation (an IIOP 1.1+ profile body, a TAG_MULTIPLE_COMPONENTS
// profile). The list is a ULong count, then per component a ULong tag and an
// octet sequence (ULong length and octets), in the byte order the
// encapsulation's first octet gives (non-zero: little-endian). Stateless; the
// answer points into the caller's octets.
#ifndef KORVO_MARSHAL_TAGGED_COMPONENTS_H
#define KORVO_MARSHAL_TAGGED_COMPONENTS_H

#include <cstddef>

#include "korvoORB/basetypes.h"
#include "korvoORB/iop.h"

namespace korvo {

// The data of the first component of the given tag in the list whose count
// is at offset at (rounded up to a multiple of 4) of the n octets of encap.
// False when there is none, and when the list does not lie inside the
// octets (a count or a length that claims more than is left): a malformed
// list names no component.
bool findTaggedComponent(const CORBA::Octet* encap, std::size_t n, std::size_t at, IOP::ComponentId tag,
                         const CORBA::Octet*& data, CORBA::ULong& length);

}  // namespace korvo

#endif  // KORVO_MARSHAL_TAGGED_COMPONENTS_H
