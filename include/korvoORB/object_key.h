// korvoObjectKey: the 12-octet key that names an object of this process on
// the wire, and the generator of fresh keys.
//
// A key is three 32-bit words, each stored most significant octet first, so
// that its octets read as three big-endian numbers on every host: the seconds
// of the seeding time, the process id plus the milliseconds of that time, and
// a serial number counting the keys drawn from that seed.
//
// korvoORB::seed holds the last key generated and is guarded by the seed lock,
// which stands alone: no other lock is taken while it is held.
//
// Base of generated code: stubs and skeletons include this header; a program
// gets it through them.
#ifndef KORVOORB_OBJECT_KEY_H
#define KORVOORB_OBJECT_KEY_H

#include <cstring>
#include <type_traits>

#include "korvoORB/basetypes.h"
#include "korvoORB/export.h"

struct KORVOORB_EXPORT korvoObjectKey {
  static constexpr CORBA::ULong size = 12;

  // Words as they lie in memory: each holds its value most significant
  // octet first, so reading one as a host-order integer gives the wire
  // octets' host interpretation, not the number they encode.
  CORBA::ULong words[3];

  const CORBA::Octet* octets() const { return reinterpret_cast<const CORBA::Octet*>(words); }
  CORBA::Octet* octets() { return reinterpret_cast<CORBA::Octet*>(words); }

  // The key held in the first 12 octets at p. The caller guarantees that
  // 12 octets are there.
  static korvoObjectKey fromOctets(const CORBA::Octet* p) {
    korvoObjectKey k;
    std::memcpy(k.words, p, size);
    return k;
  }

  // The number a word encodes (octets read most significant first).
  CORBA::ULong value(int word) const;
  void value(int word, CORBA::ULong v);

  bool operator==(const korvoObjectKey& o) const {
    return words[0] == o.words[0] && words[1] == o.words[1] && words[2] == o.words[2];
  }
  bool operator!=(const korvoObjectKey& o) const { return !(*this == o); }
};

static_assert(sizeof(korvoObjectKey) == korvoObjectKey::size, "an object key is 12 octets on the wire");
static_assert(std::is_trivially_copyable<korvoObjectKey>::value && std::is_standard_layout<korvoObjectKey>::value,
              "object keys are copied as plain octets");

namespace korvoORB {

// The last key generated. Words 0 and 1 both zero mean that no seed has been
// drawn yet: the next generateNewKey draws one. Use korvo::resetKeySeed() to
// clear it while other threads may be generating keys.
extern KORVOORB_EXPORT korvoObjectKey seed;

// Buckets of the local object table (default 103). Read when the table is
// created; must not change afterwards. Zero counts as the default.
extern KORVOORB_EXPORT CORBA::ULong hash_table_size;

// Fills k with a fresh key, unique within this process.
KORVOORB_EXPORT void generateNewKey(korvoObjectKey& k);

// The key of nil objects: three zero words.
KORVOORB_EXPORT korvoObjectKey nullkey();

// (word 0 + word 1 + word 2) modulo hash_table_size, the words read as
// host-order unsigned integers and the sum wrapping modulo 2^32.
KORVOORB_EXPORT CORBA::ULong hash(const korvoObjectKey& k);

}  // namespace korvoORB

namespace korvo {

// The bucket count used when korvoORB::hash_table_size is zero.
constexpr CORBA::ULong defaultHashTableSize = 103;

// The bucket index of k among the given number of buckets (not zero), by the
// same sum as korvoORB::hash.
inline CORBA::ULong hash(const korvoObjectKey& k, CORBA::ULong buckets) {
  return (k.words[0] + k.words[1] + k.words[2]) % buckets;
}

// Clears words 0 and 1 of korvoORB::seed under the seed lock, so that the
// next key generated draws a new seed and starts again at serial 1.
KORVOORB_EXPORT void resetKeySeed();

}  // namespace korvo

#endif  // KORVOORB_OBJECT_KEY_H
