/*
 * Copies a fixed-size object key into a new octet sequence and rebuilds a key from one.
 */
#include "objects/key_octet_sequence.h"

#include <cstring>
#include <memory>

#include "korvoORB/exceptions.h"

namespace korvoORB {

_CORBA_Unbounded_Sequence__Octet* keyToOctetSequence(const korvoObjectKey& k) {
  auto seq = std::make_unique<_CORBA_Unbounded_Sequence__Octet>(korvoObjectKey::size);
  seq->length(korvoObjectKey::size);
  std::memcpy(seq->NP_data(), k.octets(), korvoObjectKey::size);
  return seq.release();
}

korvoObjectKey octetSequenceToKey(const _CORBA_Unbounded_Sequence__Octet& seq) {
  // Checked before the octets are read, because fromOctets is given a pointer without a length.
  if (seq.length() != korvoObjectKey::size) throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO);
  return korvoObjectKey::fromOctets(seq.NP_data());
}

}  // namespace korvoORB
