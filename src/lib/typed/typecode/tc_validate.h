// The whole-TypeCode check run on every TypeCode read from a stream: every
// length within its encapsulation, every string ending in its NUL inside its
// length, every count within the octets that remain, every kind known, every
// byte-order octet 0 or 1, every discriminator a kind that can discriminate,
// and the nesting within korvo::typedNestingLimit. After it, queries and
// walks over the TypeCode cannot leave its octets.
//
// Indirections pass when they point back to the kind of a TypeCode that
// encloses them, with a sequence on the way from there (the target counted)
// to the indirection, so that the loop can end in a value: an indirection
// that points forward, outside its TypeCode, to anything but an enclosing
// TypeCode, or round a loop without a sequence is BAD_TYPECODE. The check
// also builds the recursion table that cursors follow indirections with.
// Stateless.
#ifndef KORVO_TYPED_TC_VALIDATE_H
#define KORVO_TYPED_TC_VALIDATE_H

#include <memory>

#include "korvoORB/basetypes.h"
#include "korvoORB/typecode.h"
#include "typed/typecode/tc_recursion.h"

namespace korvo {

// Raises CORBA::BAD_TYPECODE (0, COMPLETED_NO) when tc is malformed; with
// placeholders allowed (a TypeCode built here, not read), placeholders pass
// and are noted as unresolved. Returns tc's recursion table, or null when
// tc holds no indirection and no placeholder.
std::unique_ptr<tcRecursion> tcValidate(const CORBA::TypeCode& tc, bool placeholders = false);

}  // namespace korvo

#endif  // KORVO_TYPED_TC_VALIDATE_H
