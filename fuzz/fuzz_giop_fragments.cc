// Sequences of GIOP 1.1 and 1.2 fragments against both engines' reassembly,
// on a reliable stream strand whose transport serves the sequence and drops
// what is written. The input describes messages rather than spelling their
// headers, so most of it reaches the reassembly itself: which messages start,
// continue or end a fragmented message, of which request, in which version
// and byte order, how long, with which octets.
//
// Server side: GIOP_S::dispatcher runs message after message in front of no
// object. Client side: the client engine, at 1.1 or 1.2, sends requests and
// locate requests and reads the sequence as their replies. Nothing may crash,
// hang, leak, or allocate beyond what arrived (the message size limit is
// small: 64 to 8192 octets); a message handled to its end leaves a live
// connection.
//
// Input: octet 0 bit 0 picks the side (0 server, 1 client), bit 1 the
// client's version, bits 2..3 the message size limit, bits 4..5 the strand's
// buffer size, bit 6 makes the client send its requests in 16-octet
// fragments; octet 1 caps how many octets one transport read delivers (0:
// no cap); octet 2 holds the client's four 2-bit exchange kinds. Then
// records of three octets and a payload: flags (bits 0..1 the type: Request
// or Reply, Fragment, LocateRequest or LocateReply, CancelRequest; bit 2
// more fragments follow; bit 3 GIOP 1.2, else 1.1; bit 4 big-endian; bit 5
// keep the length as given, else a 1.2 message with more to follow gets zero
// octets after its payload up to a multiple of 8), the request id and the
// payload length (payload octets missing at the end of the input are zeros).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "giop/principal.h"
#include "korvoORB/giop.h"
#include "korvoORB/tunables.h"
#include "support/client_exchange.h"
#include "support/fuzz_giop_sides.h"
#include "support/memory_strand.h"
#include "transport/anchor.h"
#include "transport/reliable_stream_strand.h"

namespace {

using korvotest::memoryRope;
using korvotest::memoryStrand;

void putULong(std::vector<std::uint8_t>& out, CORBA::ULong v, bool bigEndian) {
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (bigEndian ? 24 - 8 * i : 8 * i)));
}

// The wire octets the records describe; replies for the client side.
std::vector<std::uint8_t> messages(const std::uint8_t* data, std::size_t size, bool replies) {
  static const std::uint8_t serverTypes[] = {GIOP::Request, GIOP::Fragment, GIOP::LocateRequest, GIOP::CancelRequest};
  static const std::uint8_t clientTypes[] = {GIOP::Reply, GIOP::Fragment, GIOP::LocateReply, GIOP::CancelRequest};
  std::vector<std::uint8_t> out;
  std::size_t at = 0;
  while (at + 3 <= size && out.size() < 65536) {
    const std::uint8_t flags = data[at];
    const CORBA::ULong id = data[at + 1];
    std::size_t len = data[at + 2];
    at += 3;
    const std::uint8_t type = (replies ? clientTypes : serverTypes)[flags & 3];
    const bool more = flags & 4;
    const std::uint8_t minor = flags & 8 ? 2 : 1;
    const bool bigEndian = flags & 16;
    // A 1.2 message carries its request id first (a Fragment in its header).
    const std::size_t idOctets = minor == 2 ? 4 : 0;
    std::size_t pad = 0;
    if (minor == 2 && more && !(flags & 32)) pad = (8 - (12 + idOctets + len) % 8) % 8;
    const std::uint8_t head[8] = {'G', 'I', 'O', 'P', 1, minor,
                                  std::uint8_t((bigEndian ? 0 : 1) | (more ? 2 : 0)), type};
    out.insert(out.end(), head, head + 8);
    putULong(out, static_cast<CORBA::ULong>(idOctets + len + pad), bigEndian);
    if (idOctets) putULong(out, id, bigEndian);
    for (std::size_t i = 0; i < len; ++i) out.push_back(at < size ? data[at++] : 0);
    out.insert(out.end(), pad, 0);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  static const bool once = (korvo::setDefaultPrincipal(), true);
  (void)once;
  static const unsigned int bufsizes[] = {8192 + 8, 64, reliableStreamStrand::minBufferSize, 200};
  static const CORBA::ULong limits[] = {64, 256, 1024, 8192};
  const bool client = data[0] & 1;
  const CORBA::Octet minor = (data[0] >> 1) & 1 ? 2 : 1;
  korvoORB::MaxMessageSize(limits[(data[0] >> 2) & 3]);
  const unsigned int bufsize = bufsizes[(data[0] >> 4) & 3];
  korvoORB::giopMaxMinor = 2;
  korvoORB::giopFragmentSize = (data[0] >> 6) & 1 ? 16 : 0;
  const std::vector<std::uint8_t> wire = messages(data + 3, size - 3, client);

  Anchor anchor;
  auto rope = std::make_unique<memoryRope>(&anchor, client ? 0 : 1, 0);
  Strand* strand;
  {
    korvo_mutex_lock g(rope->pd_lock);
    strand = new memoryStrand(wire.data(), wire.size(), data[1], bufsize, rope.get());
  }
  if (client) {
    const auto prepare = [minor](GIOP_C& c) { c.giopVersion(minor); };
    korvotest::fuzzClientSide(rope.get(), data[2], prepare);
  } else {
    korvotest::fuzzServerSide(strand);
  }
  rope.reset();
  return 0;
}
