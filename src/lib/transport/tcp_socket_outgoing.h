// The client half of the TCP transport. tcpSocketMToutgoingFactory keeps one
// tcpSocketOutgoingRope per remote endpoint on its anchor; each rope opens up
// to korvoORB::maxTcpConnectionPerServer (read when the rope is made)
// tcpSocketStrands to that endpoint, each connected on its first use, and
// beyond that lets requests share them.
//
// Ownership: the factory lives as long as the program (the start-up sequence
// puts it on outgoingRopeFactories); its ropes are deleted by Rope_iterator
// once unused, together with their strands. A rope owns its copy of the
// remote endpoint. Locking as for every rope and anchor (rope.h): the anchor
// lock guards the rope list and reference counts, each rope lock its strands.
#ifndef KORVO_TRANSPORT_TCP_SOCKET_OUTGOING_H
#define KORVO_TRANSPORT_TCP_SOCKET_OUTGOING_H

#include <memory>

#include "korvoORB/basetypes.h"
#include "korvoORB/rope.h"
#include "transport/rope_factory.h"

class Anchor;
class Endpoint;
class Strand;
class tcpSocketEndpoint;

class tcpSocketOutgoingRope : public Rope {
 public:
  // A heap-allocated rope on a (whose lock the caller holds) to a copy of
  // remote, with at most maxStrands connections.
  tcpSocketOutgoingRope(Anchor* a, unsigned int maxStrands, const tcpSocketEndpoint* remote);
  ~tcpSocketOutgoingRope() override;

  CORBA::Boolean isIncomingRope() override { return 0; }
  CORBA::Boolean isOutgoingRope() override { return 1; }
  // With e set: whether e is a TCP endpoint with the rope's host and port.
  // With e null: a new copy of the rope's endpoint, owned by the caller
  // (CORBA::NO_MEMORY(0, COMPLETED_NO) when it cannot be made).
  CORBA::Boolean remoteEndpoint(Endpoint*& e) override;
  CORBA::Boolean localEndpoint(Endpoint*&) override { return 0; }

 protected:
  // A new unconnected tcpSocketStrand to the remote endpoint.
  Strand* makeStrand() override;

 private:
  std::unique_ptr<tcpSocketEndpoint> pd_endpoint;
};

class tcpSocketMToutgoingFactory : public outgoingRopeFactory {
 public:
  // Makes sure the TCP profile type exists.
  tcpSocketMToutgoingFactory();
  // Whether one of the ropes leads to e.
  CORBA::Boolean hasRemoteEndpoint(Endpoint* e) override;
  // The TCP type singleton.
  ropeFactoryType* factoryType() override;
  // Deletes the ropes nobody uses any more; ropes still held are left
  // detached.
  ~tcpSocketMToutgoingFactory() override;
  // Null when e is not a TCP endpoint. Otherwise the rope to e, the existing
  // one or a new one, with a reference taken for the caller (who releases it,
  // normally through a Rope_var).
  Rope* outgoingRopeTo(Endpoint* e) override;
};

#endif  // KORVO_TRANSPORT_TCP_SOCKET_OUTGOING_H
