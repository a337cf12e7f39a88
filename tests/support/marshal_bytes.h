// Helpers for marshalling tests: the octets a memory stream holds, and a
// memory stream loaded with given octets announced in a given byte order.
#ifndef KORVO_TESTS_SUPPORT_MARSHAL_BYTES_H
#define KORVO_TESTS_SUPPORT_MARSHAL_BYTES_H

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "korvoORB/mem_buffered_stream.h"

namespace korvotest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes held(const MemBufferedStream& s) {
  const auto* p = static_cast<const std::uint8_t*>(s.startofstream());
  return Bytes(p, p + s.alreadyWritten());
}

inline void load(MemBufferedStream& s, const Bytes& b, CORBA::Boolean byteOrder) {
  s.rewind_inout_mkr();
  if (!b.empty()) s.put_char_array(reinterpret_cast<const CORBA::Char*>(b.data()), static_cast<int>(b.size()));
  s.byteOrder(byteOrder);
}

// A ULong in the given byte order (1 little-endian, 0 big-endian).
inline Bytes ulongIn(CORBA::ULong v, CORBA::Boolean byteOrder) {
  if (byteOrder)
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
  return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

// Octets from pairs of lower-case hex digits; anything else (spaces that
// group the fields) is skipped.
inline Bytes fromHex(std::string_view digits) {
  Bytes b;
  int hi = -1;
  for (char c : digits) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else {
      continue;
    }
    if (hi < 0) {
      hi = v;
    } else {
      b.push_back(static_cast<std::uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  return b;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The GIOP message m with its size field (octets 8 to 11, in the given byte
// order: 1 little-endian) set to its length after the 12-octet header.
inline Bytes giopSized(Bytes m, CORBA::Boolean byteOrder) {
  const Bytes size = ulongIn(static_cast<CORBA::ULong>(m.size() - 12), byteOrder);
  std::copy(size.begin(), size.end(), m.begin() + 8);
  return m;
}

// x = x, written so that compilers do not flag the deliberate self-assignment.
template <class T>
void selfAssign(T& x) {
  T& same = x;
  x = same;
}

}  // namespace korvotest

#endif  // KORVO_TESTS_SUPPORT_MARSHAL_BYTES_H
