#include "transport/tcp_socket_factory_type.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "korvoORB/cdr.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/fatal_exception.h"
#include "korvoORB/code_sets.h"
#include "korvoORB/iop.h"
#include "transport/tcp_socket_endpoint.h"

namespace {

constexpr const char* kSource = "tcpSocket";

// Offsets of the fixed part of the body.
constexpr std::size_t kByteOrderAt = 0;
constexpr std::size_t kMajorAt = 1;
constexpr std::size_t kMinorAt = 2;
constexpr std::size_t kHostLengthAt = 4;
constexpr std::size_t kHostAt = 8;
// The TAG_CODE_SETS data: byte order and padding, then for char and for
// wide char a native set and an empty conversion set list.
constexpr std::size_t kCodeSetsSize = 4 + 2 * 8;

std::atomic<tcpSocketFactoryType*> theType{nullptr};

constexpr std::size_t roundUp(std::size_t v, std::size_t boundary) { return (v + boundary - 1) & ~(boundary - 1); }

[[noreturn]] void malformed() { throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO); }

// Reads a field of the body in the body's byte order.
template <class T>
T readField(const CORBA::Octet* body, std::size_t at, bool swap) {
  unsigned char b[sizeof(T)];
  std::memcpy(b, body + at, sizeof(T));
  if (swap) {
    for (std::size_t i = 0; i < sizeof(T) / 2; ++i) {
      const unsigned char t = b[i];
      b[i] = b[sizeof(T) - 1 - i];
      b[sizeof(T) - 1 - i] = t;
    }
  }
  T v;
  std::memcpy(&v, b, sizeof(T));
  return v;
}

template <class T>
void writeField(CORBA::Octet* body, std::size_t at, T v) {
  std::memcpy(body + at, &v, sizeof(T));
}

}  // namespace

CORBA::Boolean tcpSocketFactoryType::handlesProfileTag(IOP::ProfileId tag) { return tag == IOP::TAG_INTERNET_IOP; }

CORBA::Boolean tcpSocketFactoryType::is_protocol(const char* name) {
  return name && std::strcmp(name, tcpSocketEndpoint::protocol) == 0;
}

namespace {

// Where the fields of an IIOP body lie, once checked to lie inside it.
struct bodyLayout {
  bool swap = false;
  CORBA::Octet minor = 0;
  std::size_t hostLength = 0;
  CORBA::UShort port = 0;
  std::size_t keyAt = 0;
  std::size_t keyLength = 0;
};

// Reads the fixed part of a TAG_INTERNET_IOP body (either byte order; any
// non-zero flag reads as little-endian, on every host alike). Malformed:
// CORBA::MARSHAL(0, COMPLETED_NO).
bodyLayout readLayout(const IOP::TaggedProfile& profile) {
  // Every length read from the body is compared with what is left after the
  // position it applies to, never added to that position first: a length
  // near 2^32 cannot wrap round a check.
  const std::size_t n = profile.profile_data.length();
  const CORBA::Octet* body = profile.profile_data.NP_data();
  if (n <= 3) malformed();
  bodyLayout l;
  const bool littleEndian = body[kByteOrderAt] != 0;
  l.swap = littleEndian != (korvo::myByteOrder != 0);
  if (body[kMajorAt] != 1) malformed();
  l.minor = body[kMinorAt];

  if (n <= kHostAt) malformed();
  l.hostLength = readField<CORBA::ULong>(body, kHostLengthAt, l.swap);
  if (l.hostLength < 1 || l.hostLength >= n - kHostAt) malformed();
  if (body[kHostAt + l.hostLength - 1] != 0) malformed();

  // The host ends before n, so the rounded-up port offset is at most n.
  const std::size_t portAt = roundUp(kHostAt + l.hostLength, 2);
  if (portAt >= n || n - portAt <= 2) malformed();
  l.port = readField<CORBA::UShort>(body, portAt, l.swap);

  const std::size_t keyLengthAt = roundUp(portAt + 2, 4);
  if (keyLengthAt > n || n - keyLengthAt < 4) malformed();
  l.keyAt = keyLengthAt + 4;
  if (n != l.keyAt) {
    l.keyLength = readField<CORBA::ULong>(body, keyLengthAt, l.swap);
    const std::size_t left = n - l.keyAt;
    if (l.keyLength > left) malformed();
    // IIOP 1.0 allows nothing after the key; later minors may add data.
    if (l.minor == 0 && l.keyLength != left) malformed();
  }
  return l;
}

}  // namespace

CORBA::Boolean tcpSocketFactoryType::decodeProfile(const IOP::TaggedProfile& profile, Endpoint*& addr,
                                                   CORBA::Octet*& key, std::size_t& keysize) {
  if (profile.tag != IOP::TAG_INTERNET_IOP) return 0;
  const bodyLayout l = readLayout(profile);
  const CORBA::Octet* body = profile.profile_data.NP_data();

  std::unique_ptr<tcpSocketEndpoint> endpoint(
      new (std::nothrow) tcpSocketEndpoint(reinterpret_cast<const char*>(body + kHostAt), l.port));
  if (!endpoint) _CORBA_new_operator_return_null();
  std::unique_ptr<CORBA::Octet[]> keyCopy(new (std::nothrow) CORBA::Octet[l.keyLength ? l.keyLength : 1]);
  if (!keyCopy) _CORBA_new_operator_return_null();
  if (l.keyLength) std::memcpy(keyCopy.get(), body + l.keyAt, l.keyLength);

  addr = endpoint.release();
  key = keyCopy.release();
  keysize = l.keyLength;
  return 1;
}

CORBA::Boolean tcpSocketFactoryType::componentsAt(const IOP::TaggedProfile& profile, std::size_t& at) {
  if (profile.tag != IOP::TAG_INTERNET_IOP) return 0;
  try {
    const bodyLayout l = readLayout(profile);
    if (l.minor == 0) return 0;
    at = l.keyAt + l.keyLength;
    return 1;
  } catch (const CORBA::MARSHAL&) {
    return 0;
  }
}

void tcpSocketFactoryType::encodeProfile(const Endpoint* addr, const CORBA::Octet* key, std::size_t keysize,
                                         IOP::TaggedProfile& profile, CORBA::Octet iiopMinor) {
  const tcpSocketEndpoint* tcp = tcpSocketEndpoint::asTcpEndpoint(addr);
  if (!tcp) throw korvoORB::fatalException(kSource, __LINE__, "Endpoint is not tcpSocket");

  const std::size_t hostLength = std::strlen(tcp->host()) + 1;
  const std::size_t portAt = roundUp(kHostAt + hostLength, 2);
  const std::size_t keyLengthAt = roundUp(portAt + 2, 4);
  const std::size_t keyAt = keyLengthAt + 4;
  // Computed in size_t: a body whose lengths cannot travel as ULongs is refused.
  if (hostLength > 0xffffffffu || keysize > 0xffffffffu || keysize > 0xffffffffu - keyAt - 8) malformed();
  // From IIOP 1.1 on a component list follows the key: TAG_CODE_SETS alone.
  const std::size_t componentsAt = roundUp(keyAt + keysize, 4);
  const std::size_t codeSetsAt = componentsAt + 12;
  const std::size_t total = iiopMinor ? codeSetsAt + kCodeSetsSize : keyAt + keysize;

  profile.tag = IOP::TAG_INTERNET_IOP;
  profile.profile_data.length(static_cast<CORBA::ULong>(total));
  CORBA::Octet* body = profile.profile_data.NP_data();
  // Padding carries no meaning, but zeroing it keeps stale heap contents
  // from going out on the wire.
  std::memset(body, 0, total);
  body[kByteOrderAt] = korvo::myByteOrder;
  body[kMajorAt] = 1;
  body[kMinorAt] = iiopMinor;
  writeField<CORBA::ULong>(body, kHostLengthAt, static_cast<CORBA::ULong>(hostLength));
  std::memcpy(body + kHostAt, tcp->host(), hostLength);
  writeField<CORBA::UShort>(body, portAt, tcp->port());
  writeField<CORBA::ULong>(body, keyLengthAt, static_cast<CORBA::ULong>(keysize));
  if (keysize) std::memcpy(body + keyAt, key, keysize);
  if (!iiopMinor) return;
  writeField<CORBA::ULong>(body, componentsAt, 1);
  writeField<CORBA::ULong>(body, componentsAt + 4, IOP::TAG_CODE_SETS);
  writeField<CORBA::ULong>(body, componentsAt + 8, static_cast<CORBA::ULong>(kCodeSetsSize));
  // The encapsulated CodeSetComponentInfo: native char set ISO 8859-1 and
  // native wide char set UTF-16, no conversion sets (char data is never
  // translated, so its sizes are known before marshalling).
  body[codeSetsAt] = korvo::myByteOrder;
  writeField<CORBA::ULong>(body, codeSetsAt + 4, CONV_FRAME::ISO8859_1);
  writeField<CORBA::ULong>(body, codeSetsAt + 12, CONV_FRAME::UTF16);
}

tcpSocketFactoryType::~tcpSocketFactoryType() = default;

void tcpSocketFactoryType::init() {
  // Made once, even when both TCP factories are constructed at the same time.
  static tcpSocketFactoryType* const made = [] {
    tcpSocketFactoryType* t = new tcpSocketFactoryType;
    theType.store(t, std::memory_order_release);
    return t;
  }();
  (void)made;
}

tcpSocketFactoryType* tcpSocketFactoryType::singleton() { return theType.load(std::memory_order_acquire); }
