/*
 * Keeps the client-side ropes, one per remote TCP endpoint, and hands them out with a reference
 * for the caller. A request first compares its endpoint with those of the existing ropes; only
 * when none matches is a rope made, with its own copy of the endpoint. Strands to that endpoint
 * are made separately, through makeStrand.
 */
#include "transport/tcp_socket_outgoing.h"

#include <new>

#include "korvoORB/exceptions.h"
#include "korvoORB/log.h"
#include "korvoORB/tunables.h"
#include "transport/anchor.h"
#include "transport/endpoint.h"
#include "transport/rope_iterator.h"
#include "transport/tcp_socket_endpoint.h"
#include "transport/tcp_socket_factory_type.h"
#include "transport/tcp_socket_strand.h"

tcpSocketOutgoingRope::tcpSocketOutgoingRope(Anchor* a, unsigned int maxStrands,
                                             const tcpSocketEndpoint* remote)
    : Rope(a, maxStrands, 1), pd_endpoint(new tcpSocketEndpoint(remote)) {}

tcpSocketOutgoingRope::~tcpSocketOutgoingRope() {
  if (korvoORB::traceLevel >= 15) {
    korvoORB::log << "tcpSocketOutgoingRope::~tcpSocketOutgoingRope: called.\n";
    korvoORB::log.flush();
  }
}

// Serves two uses: a given endpoint is compared with the rope's, while a null one is replaced by a
// new copy that the caller owns.
CORBA::Boolean tcpSocketOutgoingRope::remoteEndpoint(Endpoint*& e) {
  if (e) return pd_endpoint->sameAs(tcpSocketEndpoint::asTcpEndpoint(e));
  e = new (std::nothrow) tcpSocketEndpoint(pd_endpoint.get());
  if (!e) throw CORBA::NO_MEMORY(0, CORBA::COMPLETED_NO);
  return 1;
}

Strand* tcpSocketOutgoingRope::makeStrand() { return new tcpSocketStrand(this, pd_endpoint.get(), 1); }

tcpSocketMToutgoingFactory::tcpSocketMToutgoingFactory() { tcpSocketFactoryType::init(); }

CORBA::Boolean tcpSocketMToutgoingFactory::hasRemoteEndpoint(Endpoint* e) {
  // A null endpoint would ask the ropes for copies of theirs.
  if (!tcpSocketEndpoint::asTcpEndpoint(e)) return 0;
  Rope_iterator it(this);
  while (Rope* r = it())
    if (r->remoteEndpoint(e)) return 1;
  return 0;
}

ropeFactoryType* tcpSocketMToutgoingFactory::factoryType() { return tcpSocketFactoryType::singleton(); }

tcpSocketMToutgoingFactory::~tcpSocketMToutgoingFactory() {
  Rope_iterator it(this);
  while (it()) {
  }
}

Rope* tcpSocketMToutgoingFactory::outgoingRopeTo(Endpoint* e) {
  const tcpSocketEndpoint* tcp = tcpSocketEndpoint::asTcpEndpoint(e);
  if (!tcp) return nullptr;
  // Held across both the search and the creation, so two threads asking for the same new endpoint
  // cannot each make a rope.
  Rope_iterator it(this);
  while (Rope* r = it()) {
    if (r->remoteEndpoint(e)) {
      r->incrRefCount(1);
      return r;
    }
  }
  Rope* r = new tcpSocketOutgoingRope(anchor(), korvoORB::maxTcpConnectionPerServer, tcp);
  // The strand limit is passed by value, so a later change of the tunable reaches only ropes made
  // afterwards.
  r->incrRefCount(1);
  return r;
}
