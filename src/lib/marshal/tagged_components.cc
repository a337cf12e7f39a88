/*
 * Walks a component list in place, checking each header and length against the octets left before
 * reading or skipping them. The first match ends the walk, and data and length are written only
 * then.
 */
#include "marshal/tagged_components.h"

#include <cstdint>

namespace {

CORBA::ULong readULong(const CORBA::Octet* p, bool littleEndian) {
  if (littleEndian)
    return CORBA::ULong(p[0]) | CORBA::ULong(p[1]) << 8 | CORBA::ULong(p[2]) << 16 | CORBA::ULong(p[3]) << 24;
  return CORBA::ULong(p[3]) | CORBA::ULong(p[2]) << 8 | CORBA::ULong(p[1]) << 16 | CORBA::ULong(p[0]) << 24;
}

}  // namespace

namespace korvo {

bool findTaggedComponent(const CORBA::Octet* encap, std::size_t n, std::size_t at, IOP::ComponentId tag,
                         const CORBA::Octet*& data, CORBA::ULong& length) {
  if (!encap || n == 0) return false;
  const bool littleEndian = encap[0] != 0;
  // Every length is compared with what is left after the position it
  // applies to, never added to the position first.
  auto align4 = [&](std::size_t& p) {
    // Offsets are aligned relative to encap: 5 becomes 8. The result may pass n, so p <= n is
    // tested first, or n - p would wrap.
    p = (p + 3) & ~std::size_t(3);
    return p <= n && n - p >= 4;
  };
  if (!align4(at)) return false;
  const CORBA::ULong count = readULong(encap + at, littleEndian);
  at += 4;
  for (CORBA::ULong i = 0; i < count; ++i) {
    // The 8 octets are tag and length. An overstated count fails here once the octets run out, so
    // it needs no check beforehand.
    if (!align4(at) || n - at < 8) return false;
    const CORBA::ULong t = readULong(encap + at, littleEndian);
    const CORBA::ULong len = readULong(encap + at + 4, littleEndian);
    at += 8;
    if (len > n - at) return false;
    if (t == tag) {
      data = encap + at;
      length = len;
      return true;
    }
    at += len;
  }
  return false;
}

}  // namespace korvo
