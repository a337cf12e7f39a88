#include "korvoORB/ior.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/string.h"

namespace {

constexpr char kPrefix[] = "IOR:";
constexpr std::size_t kPrefixLength = sizeof(kPrefix) - 1;
constexpr char kHexDigits[] = "0123456789abcdef";

// The value of one hex digit of either case, or -1.
int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

[[noreturn]] void refuse(const std::string& what) {
  throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO, "malformed stringified reference: " + what);
}

}  // namespace

namespace IOP {

char* iorToEncapStr(const unsigned char* repoId, const TaggedProfileList* profiles) {
  MemBufferedStream s;
  CORBA::Octet byteOrder = korvo::myByteOrder;
  byteOrder >>= s;
  korvo::marshalIor(reinterpret_cast<const char*>(repoId), profiles, s);

  const std::size_t n = s.alreadyWritten();
  const auto* octets = static_cast<const unsigned char*>(s.startofstream());
  if (n > (0xfffffffeu - kPrefixLength) / 2) _CORBA_new_operator_return_null();
  char* text = CORBA::string_alloc(static_cast<CORBA::ULong>(kPrefixLength + 2 * n));
  if (!text) _CORBA_new_operator_return_null();
  std::memcpy(text, kPrefix, kPrefixLength);
  char* d = text + kPrefixLength;
  for (std::size_t i = 0; i < n; ++i) {
    *d++ = kHexDigits[octets[i] >> 4];
    *d++ = kHexDigits[octets[i] & 0xf];
  }
  *d = '\0';
  return text;
}

void EncapStrToIor(const unsigned char* str, unsigned char*& repoId, TaggedProfileList*& profiles) {
  if (!str) refuse("no text");
  const std::size_t len = std::strlen(reinterpret_cast<const char*>(str));
  if (len <= 3 || std::memcmp(str, kPrefix, kPrefixLength) != 0) refuse("it does not begin with \"IOR:\"");

  // A trailing odd digit is dropped.
  const std::size_t n = (len - kPrefixLength) / 2;
  if (n > 0xffffffffu) refuse("too long");
  MemBufferedStream s;
  unsigned char* octets;
  try {
    octets = static_cast<unsigned char*>(s.setSize(static_cast<unsigned int>(n)));
  } catch (const std::bad_alloc&) {
    _CORBA_new_operator_return_null();
  }
  const unsigned char* digits = str + kPrefixLength;
  for (std::size_t i = 0; i < n; ++i) {
    const int hi = hexValue(digits[2 * i]);
    const int lo = hexValue(digits[2 * i + 1]);
    if (hi < 0 || lo < 0)
      refuse("character " + std::to_string(kPrefixLength + 2 * i + (hi < 0 ? 0 : 1)) + " is not a hex digit");
    octets[i] = static_cast<unsigned char>((hi << 4) | lo);
  }
  s.rewind_in_mkr();

  char* id = nullptr;
  TaggedProfileList* list = nullptr;
  try {
    CORBA::Octet byteOrder;
    byteOrder <<= s;
    // Any non-zero flag reads as little-endian, on every host alike.
    s.byteOrder(byteOrder != 0);
    korvo::unmarshalIor(s, CORBA::COMPLETED_NO, id, list);
  } catch (const CORBA::MARSHAL& e) {
    // Text that ends early is as malformed as text that lies about its
    // lengths; nothing was invoked, so nothing can have completed.
    // A read past the end leaves the stream at its end.
    const std::string what = *e._info()       ? e._info()
                             : s.unRead() == 0 ? "it ends early"
                                               : "a length or count runs past its end";
    refuse(what + " (at octet " + std::to_string(n - s.unRead()) + " of " + std::to_string(n) + ")");
  }
  repoId = reinterpret_cast<unsigned char*>(id);
  profiles = list;
}

}  // namespace IOP

namespace korvo {

CORBA::ULong alignedSizeIor(const char* repoId, const IOP::TaggedProfileList* profiles, CORBA::ULong offset) {
  // A null id counts like an empty one, as its terminator alone; "abc" counts 4.
  const CORBA::ULong idLength = repoId ? static_cast<CORBA::ULong>(std::strlen(repoId)) + 1 : 1;
  const CORBA::ULong afterId = aligned_size_step(offset, ALIGN_4, 4) + idLength;
  return profiles ? profiles->NP_alignedSize(afterId) : aligned_size_step(afterId, ALIGN_4, 4);
}

CORBA::Boolean stringToIor(const char* str, char*& repoId, IOP::TaggedProfileList*& profiles) {
  if (!str) refuse("no text");
  unsigned char* rawId = nullptr;
  IOP::TaggedProfileList* rawList = nullptr;
  IOP::EncapStrToIor(reinterpret_cast<const unsigned char*>(str), rawId, rawList);
  std::unique_ptr<char[]> id(reinterpret_cast<char*>(rawId));
  std::unique_ptr<IOP::TaggedProfileList> list(rawList);
  if (isNilIor(id.get(), list.get())) {
    repoId = nullptr;
    profiles = nullptr;
    return 0;
  }
  repoId = id.release();
  profiles = list.release();
  return 1;
}

}  // namespace korvo
