// The whole-TypeCode check run on every TypeCode read from a stream: every
// length within its encapsulation, every string ending in its NUL inside its
// length, every count within the octets that remain, every kind known, every
// byte-order octet 0 or 1, every discriminator a kind that can discriminate,
// and the nesting within korvo::typedNestingLimit. After it, queries and
// walks over the TypeCode cannot leave its octets. Stateless.
#ifndef KORVO_TYPED_TC_VALIDATE_H
#define KORVO_TYPED_TC_VALIDATE_H

#include "korvoORB/basetypes.h"
#include "korvoORB/typecode.h"

namespace korvo {

// Raises CORBA::BAD_TYPECODE (0, COMPLETED_NO) when tc is malformed.
void tcValidate(const CORBA::TypeCode& tc);

}  // namespace korvo

#endif  // KORVO_TYPED_TC_VALIDATE_H
