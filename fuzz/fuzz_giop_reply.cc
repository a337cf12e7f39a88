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
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "giop/principal.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/giop_client.h"
#include "korvoORB/rope.h"
#include "korvoORB/string.h"
#include "korvoORB/tunables.h"
#include "support/memory_strand.h"
#include "transport/anchor.h"
#include "transport/reliable_stream_strand.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

using korvotest::memoryRope;
using korvotest::memoryStrand;

const CORBA::Octet kKey[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

void writeEcho(GIOP_C& c, bool oneway) {
  CORBA::ULong size = GIOP_C::RequestHeaderSize(12, 11);
  size = korvo::giopAlign4(size) + 4 + 3;
  c.InitialiseRequest(kKey, 12, "echoString", 11, size, oneway);
  CORBA::ULong(3) >>= c;
  c.put_char_array("hi", 3);
}

void checkReading(const GIOP_C& c) {
  require(c.RdMessageSizeKnown());
  require(c.RdMessageSize() <= c.MaxMessageSize());
  require(c.RdMessageAlreadyRead() + c.RdMessageUnRead() == c.RdMessageSize());
}

// One exchange of the given kind; false once the rope has no live strand.
bool exchange(Rope* rope, int kind) {
  std::unique_ptr<GIOP_C> c;
  try {
    c = std::make_unique<GIOP_C>(rope);
  } catch (const CORBA::COMM_FAILURE&) {
    return false;
  }
  try {
    switch (kind) {
      case 0: {
        writeEcho(*c, false);
        const GIOP::ReplyStatusType st = c->ReceiveReply();
        require(st == GIOP::NO_EXCEPTION || st == GIOP::USER_EXCEPTION || st == GIOP::LOCATION_FORWARD);
        checkReading(*c);
        CORBA::String_member s;
        s <<= *c;
        c->RequestCompleted(0);
        break;
      }
      case 1: {
        writeEcho(*c, false);
        c->ReceiveReply();
        checkReading(*c);
        CORBA::ULong v;
        v <<= *c;
        c->RequestCompleted(1);
        break;
      }
      case 2: {
        const GIOP::LocateStatusType st = c->IssueLocateRequest(kKey, 12);
        require(st <= GIOP::OBJECT_FORWARD);
        checkReading(*c);
        if (st == GIOP::OBJECT_FORWARD) {
          CORBA::String_member type;
          type <<= *c;
        }
        c->RequestCompleted(1);
        break;
      }
      default:
        writeEcho(*c, true);
        require(c->ReceiveReply() == GIOP::NO_EXCEPTION);
        c->RequestCompleted(0);
        break;
    }
    // A finished exchange leaves a live connection at a message boundary.
    require(c->state() == GIOP_C::NoRequest);
    require(!c->strandIsDying());
  } catch (const CORBA::SystemException&) {
    // Ended by the engine (a completed reply carrying an exception): the
    // connection stays usable. Anything else is retired by the destructor.
    if (c->state() == GIOP_C::NoRequest) require(!c->strandIsDying());
  }
  return true;
}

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
    if (!exchange(rope.get(), (plan >> ((k % 4) * 2)) & 3)) break;
  rope.reset();
  return 0;
}
