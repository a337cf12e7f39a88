// giopFragments: the messages of one connection that arrive in fragments,
// put together until their last fragment is in. GIOP 1.1 continues a message
// with the Fragment messages that follow it at once; GIOP 1.2 names the
// message in a fragment header (its request id), so the fragments of several
// messages may interleave.
//
// Memory is bounded: the bodies held, plus a fixed charge for each message
// pending, never exceed the limit given at construction (the engine's message
// size limit), and a body grows only as its octets arrive. Whatever breaks
// the rules (a fragment of no message, a fragment in another version or byte
// order, a second message while a 1.1 message waits for its continuation, a
// 1.2 fragment not a multiple of 8 octets long before the last, a total over
// the limit) makes take() answer refused, and the caller closes the
// connection.
//
// Owned by the engine that reads the connection; one thread uses it.
#ifndef KORVOORB_GIOP_FRAGMENTS_H
#define KORVOORB_GIOP_FRAGMENTS_H

#include <cstdint>
#include <vector>

#include "korvoORB/basetypes.h"

class NetBufferedStream;

class giopFragments {
 public:
  // A message put together. Its octets are stored from the start of an
  // 8-aligned block with room for the 12-octet header, so the address of
  // each body octet has the CDR alignment of its place in the message.
  struct message {
    CORBA::Octet type = 0;
    CORBA::Octet minor = 0;
    CORBA::Boolean byteorder = 0;
    CORBA::ULong requestId = 0;  // GIOP 1.2 only
    CORBA::ULong size = 0;       // octets of the body
    std::vector<std::uint64_t> storage;
    CORBA::Octet* body() { return reinterpret_cast<CORBA::Octet*>(storage.data()) + headerSize; }
  };
  enum result { incomplete, complete, refused };

  // What each pending message costs beyond its body.
  static constexpr CORBA::ULong pendingCharge = 64;
  static constexpr CORBA::ULong headerSize = 12;

  explicit giopFragments(CORBA::ULong limit) : pd_limit(limit) {}

  // Whether hdr (an 8-octet header block of GIOP 1.1 or later) starts or
  // continues a message in fragments.
  static bool isFragmentPart(const CORBA::Octet* hdr);

  // Takes the message whose header block hdr and size field size were just
  // read from s (the size no larger than the limit, announced on s), reading
  // its body. complete: done holds the message put together and it is no
  // longer pending.
  result take(NetBufferedStream& s, const CORBA::Octet* hdr, CORBA::ULong size, message& done);

  // Drops the GIOP 1.2 message pending with this request id; false when
  // there is none.
  bool cancel(CORBA::ULong requestId);

  bool empty() const { return pd_pending.empty(); }
  // A GIOP 1.1 message waits for its next fragment: nothing else may come.
  bool awaitsContinuation() const;

 private:
  // Appends n octets read from s to m's body, within the limit.
  bool PR_append(NetBufferedStream& s, message& m, CORBA::ULong n);

  CORBA::ULong pd_limit;
  CORBA::ULong pd_held = 0;
  std::vector<message> pd_pending;
};

#endif  // KORVOORB_GIOP_FRAGMENTS_H
