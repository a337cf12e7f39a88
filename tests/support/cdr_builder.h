// A small writer of CDR octets for tests, in either byte order, so that
// expected encodings are spelled out field by field instead of produced by
// the code under test. Alignment counts from the builder's own start, as it
// does inside an encapsulation; padding octets are zero.
#ifndef KORVO_TESTS_SUPPORT_CDR_BUILDER_H
#define KORVO_TESTS_SUPPORT_CDR_BUILDER_H

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "marshal_bytes.h"

namespace korvotest {

class CdrBuilder {
 public:
  explicit CdrBuilder(bool littleEndian) : pd_le(littleEndian) {}

  CdrBuilder& align(std::size_t n) {
    while (pd_bytes.size() % n) pd_bytes.push_back(0);
    return *this;
  }
  CdrBuilder& octet(std::uint8_t v) {
    pd_bytes.push_back(v);
    return *this;
  }
  CdrBuilder& u16(std::uint16_t v) {
    align(2);
    return pd_le ? octet(std::uint8_t(v)).octet(std::uint8_t(v >> 8)) : octet(std::uint8_t(v >> 8)).octet(std::uint8_t(v));
  }
  CdrBuilder& u32(std::uint32_t v) {
    align(4);
    for (int i = 0; i < 4; ++i) octet(std::uint8_t(pd_le ? v >> (8 * i) : v >> (8 * (3 - i))));
    return *this;
  }
  CdrBuilder& u64(std::uint64_t v) {
    align(8);
    for (int i = 0; i < 8; ++i) octet(std::uint8_t(pd_le ? v >> (8 * i) : v >> (8 * (7 - i))));
    return *this;
  }
  // A binary128 (hi: sign, exponent, top fraction bits), reversed as a whole
  // in little-endian order.
  CdrBuilder& u128(std::uint64_t hi, std::uint64_t lo) {
    align(8);
    return pd_le ? u64(lo).u64(hi) : u64(hi).u64(lo);
  }
  CdrBuilder& f64(double d) {
    align(8);
    std::uint64_t v;
    std::memcpy(&v, &d, 8);
    for (int i = 0; i < 8; ++i) octet(std::uint8_t(pd_le ? v >> (8 * i) : v >> (8 * (7 - i))));
    return *this;
  }
  // A CDR string: length with the NUL, the characters, the NUL.
  CdrBuilder& str(const std::string& s) {
    u32(static_cast<std::uint32_t>(s.size() + 1));
    for (char c : s) octet(static_cast<std::uint8_t>(c));
    return octet(0);
  }
  CdrBuilder& raw(const Bytes& b) {
    pd_bytes.insert(pd_bytes.end(), b.begin(), b.end());
    return *this;
  }
  // A TypeCode with an encapsulation: the kind, the length, then the
  // encapsulation (in the byte order given) whose fields body writes.
  CdrBuilder& tc(std::uint32_t kind, bool innerLittleEndian, const std::function<void(CdrBuilder&)>& body) {
    u32(kind);
    CdrBuilder inner(innerLittleEndian);
    inner.octet(innerLittleEndian ? 1 : 0);
    body(inner);
    u32(static_cast<std::uint32_t>(inner.bytes().size()));
    return raw(inner.bytes());
  }
  CdrBuilder& tc(std::uint32_t kind, const std::function<void(CdrBuilder&)>& body) { return tc(kind, pd_le, body); }

  bool littleEndian() const { return pd_le; }
  const Bytes& bytes() const { return pd_bytes; }

 private:
  bool pd_le;
  Bytes pd_bytes;
};

}  // namespace korvotest

#endif  // KORVO_TESTS_SUPPORT_CDR_BUILDER_H
