// Conversions between an object key and the octet sequence that carries it in
// IORs and profiles. Plain functions over values; no state, no lock.
#ifndef KORVO_OBJECTS_KEY_OCTET_SEQUENCE_H
#define KORVO_OBJECTS_KEY_OCTET_SEQUENCE_H

#include "korvoORB/object_key.h"
#include "korvoORB/sequence.h"

namespace korvoORB {

// A new sequence of the key's 12 octets; the caller owns it.
_CORBA_Unbounded_Sequence__Octet* keyToOctetSequence(const korvoObjectKey& k);

// The key held in seq; a length other than 12 raises CORBA::MARSHAL
// (0, COMPLETED_NO).
korvoObjectKey octetSequenceToKey(const _CORBA_Unbounded_Sequence__Octet& seq);

}  // namespace korvoORB

#endif  // KORVO_OBJECTS_KEY_OCTET_SEQUENCE_H
