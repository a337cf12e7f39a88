// heldStrandRope: the rope of a test or fuzz target's own strands. It holds
// the strands made on it and never makes one itself (a request for a new
// strand is CORBA::COMM_FAILURE(0, COMPLETED_NO)); it is outgoing unless
// made incoming (server side). Its owner deletes it; its anchor's lock
// guards it as for every rope.
#ifndef KORVO_TEST_SUPPORT_HELD_STRAND_ROPE_H
#define KORVO_TEST_SUPPORT_HELD_STRAND_ROPE_H

#include "korvoORB/exceptions.h"
#include "korvoORB/rope.h"

class Anchor;

namespace korvotest {

class heldStrandRope : public Rope {
 public:
  explicit heldStrandRope(Anchor* a, CORBA::Boolean incoming = 0, unsigned int maxStrands = 1)
      : Rope(a, maxStrands, 0), pd_incoming(incoming) {}
  CORBA::Boolean isIncomingRope() override { return pd_incoming; }
  CORBA::Boolean isOutgoingRope() override { return !pd_incoming; }
  CORBA::Boolean remoteEndpoint(Endpoint*&) override { return 0; }
  CORBA::Boolean localEndpoint(Endpoint*&) override { return 0; }

 protected:
  Strand* makeStrand() override { throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_NO); }

 private:
  CORBA::Boolean pd_incoming;
};

}  // namespace korvotest

#endif  // KORVO_TEST_SUPPORT_HELD_STRAND_ROPE_H
