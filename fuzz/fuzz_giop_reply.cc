// Arbitrary octets as the server's side of a connection on which the client
// engine sends requests: a reliable stream strand whose transport reads the
// input and drops what is sent. Each exchange either decodes its reply or
// ends in a CORBA exception; an exchange that ended normally leaves a live
// connection at a message boundary, one that failed part way a retired one.
// Nothing may crash, hang or allocate by a size read from the input.
//
// Input: octet 0 bit 0 sets korvoORB::strictIIOP, bits 1..2 pick the strand's
// buffer size, bits 3..4 the engine's message size limit; octet 1 caps how
// many octets one transport read delivers (0: no cap); octet 2 holds four
// 2-bit exchange kinds, used in turn (echo request reading a string result,
// request reading a ULong and skipping the rest, LocateRequest, oneway
// request). The rest is what the server sends.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "giop/principal.h"
#include "korvoORB/giop_client.h"
#include "korvoORB/tunables.h"
#include "support/client_exchange.h"
#include "support/memory_strand.h"
#include "transport/anchor.h"
#include "transport/reliable_stream_strand.h"

namespace {

using korvotest::memoryRope;
using korvotest::memoryStrand;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  static const unsigned int bufsizes[] = {8192 + 8, 64, reliableStreamStrand::minBufferSize, 200};
  static const CORBA::ULong limits[] = {2097152, 64, 4096, 24};
  static const bool once = (korvo::setDefaultPrincipal(), true);
  (void)once;
  korvoORB::strictIIOP = data[0] & 1;
  korvoORB::MaxMessageSize(limits[(data[0] >> 3) & 3]);
  const unsigned int bufsize = bufsizes[(data[0] >> 1) & 3];
  const std::size_t cap = data[1];
  const std::uint8_t plan = data[2];

  Anchor anchor;
  auto rope = std::make_unique<memoryRope>(&anchor, 0);
  {
    korvo_mutex_lock g(rope->pd_lock);
    new memoryStrand(data + 3, size - 3, cap, bufsize, rope.get());
  }
  for (int k = 0; k < 64; ++k)
    if (!korvotest::clientExchange(rope.get(), (plan >> ((k % 4) * 2)) & 3, [](GIOP_C&) {})) break;
  rope.reset();
  return 0;
}
