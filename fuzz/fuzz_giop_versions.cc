// Arbitrary octets against the GIOP 1.1 and 1.2 headers of both engines, on
// a reliable stream strand whose transport serves the input and drops what
// is written.
//
// Server side: GIOP_S::dispatcher runs message after message in front of no
// object (every target address, of any of the three forms, names nothing,
// or "INIT" with no agent), with the loader hook forwarding nothing or a
// proxy, plainly or permanently. Client side: the client engine, made to
// speak 1.1 or 1.2 with each target address form, sends requests and locate
// requests and reads the input as the replies. Nothing may crash, hang,
// leak, or allocate by a length read from the input rather than by octets
// that arrived; a message handled to its end leaves a live connection.
//
// Input: octet 0 bit 0 picks the side (0 server, 1 client), bit 1 the
// client's version (1.1 or 1.2), bits 2..3 the client's addressing form,
// bit 4 makes forwards permanent, bit 5 installs the forwarding hook, bits
// 6..7 pick the strand's buffer size; octet 1 caps how many octets one
// transport read delivers (0: no cap); octet 2 holds the client's four 2-bit
// exchange kinds, used in turn (echo request reading a string, request
// skipping its reply, LocateRequest, oneway request). The rest is the peer's
// side.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "giop/principal.h"
#include "korvoORB/corba_object.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/loader.h"
#include "korvoORB/tunables.h"
#include "support/client_exchange.h"
#include "support/fuzz_giop_sides.h"
#include "support/memory_strand.h"
#include "support/scripted_server.h"
#include "transport/anchor.h"
#include "transport/reliable_stream_strand.h"

namespace {

using korvotest::fuzzRequire;
using korvotest::memoryRope;
using korvotest::memoryStrand;

const CORBA::Octet* const kKey = korvotest::kExchangeKey;
// A ProfileAddr member (an IIOP 1.2 profile at 127.0.0.1:9 for kKey) and a
// ReferenceAddr member holding it, as the client engine is given them.
CORBA::Octet gProfile[256];
CORBA::ULong gProfileSize = 0;
CORBA::Octet gReference[320];
CORBA::ULong gReferenceSize = 0;

CORBA::Object_ptr theForward = nullptr;
bool forwarding = false;

CORBA::Object* forwardKey(const korvoObjectKey&) {
  return forwarding ? CORBA::Object::_duplicate(theForward) : CORBA::Object::_nil();
}
CORBA::Object* forwardAnyKey(const CORBA::Octet* key, CORBA::ULong length) {
  fuzzRequire(key != nullptr || length == 0);
  return forwardKey(korvoORB::nullkey());
}

void setUp() {
  korvotest::tcpClientRuntime();
  korvo::setDefaultPrincipal();
  theForward = korvotest::tcpReference(9, korvotest::Bytes(kKey, kKey + 12), "IDL:Test:1.0", nullptr, 2);
  korvoORB::loader::set(forwardKey);
  korvoORB::loader::setAnyKey(forwardAnyKey);
  // The members, little-endian as the host writes them: tag, length, body.
  korvotest::giopMessage m(0);
  korvotest::appendIor(m, "IDL:Test:1.0", 9, korvotest::Bytes(kKey, kKey + 12), 2);
  const korvotest::Bytes ior = m.bytes();
  // After the 12-octet header: type id length 13, the id, padding to 32,
  // the count, then the profile (from 36).
  const std::size_t profileAt = 12 + 4 + 13 + 3 + 4;
  gProfileSize = static_cast<CORBA::ULong>(ior.size() - profileAt);
  fuzzRequire(gProfileSize <= sizeof gProfile);
  std::copy(ior.begin() + static_cast<long>(profileAt), ior.end(), gProfile);
  const CORBA::Octet index[4] = {0, 0, 0, 0};
  std::copy(index, index + 4, gReference);
  std::copy(ior.begin() + 12, ior.end(), gReference + 4);
  gReferenceSize = static_cast<CORBA::ULong>(4 + ior.size() - 12);
  fuzzRequire(gReferenceSize <= sizeof gReference);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  static const bool once = (setUp(), true);
  (void)once;
  static const unsigned int bufsizes[] = {8192 + 8, 64, reliableStreamStrand::minBufferSize, 200};
  const bool client = data[0] & 1;
  const CORBA::Octet minor = (data[0] >> 1) & 1 ? 2 : 1;
  const auto form = static_cast<GIOP::AddressingDisposition>(((data[0] >> 2) & 3) % 3);
  korvoORB::loader::setPermanent((data[0] >> 4) & 1);
  forwarding = (data[0] >> 5) & 1;
  const unsigned int bufsize = bufsizes[(data[0] >> 6) & 3];
  korvoORB::giopMaxMinor = 2;

  Anchor anchor;
  auto rope = std::make_unique<memoryRope>(&anchor, client ? 0 : 1, 0);
  Strand* strand;
  {
    korvo_mutex_lock g(rope->pd_lock);
    strand = new memoryStrand(data + 3, size - 3, data[1], bufsize, rope.get());
  }
  if (client) {
    const auto prepare = [minor, form](GIOP_C& c) {
      c.giopVersion(minor);
      if (form == GIOP::ProfileAddr) c.targetAddress(form, gProfile, gProfileSize);
      if (form == GIOP::ReferenceAddr) c.targetAddress(form, gReference, gReferenceSize);
    };
    korvotest::fuzzClientSide(rope.get(), data[2], prepare);
  } else {
    korvotest::fuzzServerSide(strand);
  }
  rope.reset();
  return 0;
}
