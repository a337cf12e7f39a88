// tcpSocketIncomingRope: one listening TCP endpoint of a
// tcpSocketMTincomingFactory, with its listening socket and, while the
// factory accepts, its accepting thread.
//
// Ownership: the factory holds one reference on the rope until
// removeIncoming; the rope owns its endpoint copy and its listening socket
// and knows its accepting thread.
//
// Locking: the shutdown state and the relisten flag are guarded by the rope
// lock; the operations marked so run with the factory's anchor lock held.
// The accepting thread never takes the anchor lock, so stopping it under
// that lock cannot deadlock; it is joined only once it is certain to wake.
#ifndef KORVO_TRANSPORT_TCP_SOCKET_INCOMING_ROPE_H
#define KORVO_TRANSPORT_TCP_SOCKET_INCOMING_ROPE_H

#include <memory>

#include "korvoORB/basetypes.h"
#include "korvoORB/rope.h"

class Endpoint;
class Strand;
class tcpSocketEndpoint;
class tcpSocketMTincomingFactory;
class tcpSocketRendezvouser;

class tcpSocketIncomingRope : public Rope {
 public:
  enum ShutdownState { ACCEPTING = 0, SHUTDOWN = 1, NO_THREAD = 2 };

  // A heap-allocated rope of f listening on e's port on every local address
  // (SO_REUSEADDR when the port is given). e is updated with the actual port
  // and, when its host is empty, this machine's first IPv4 address in dotted
  // form; the rope keeps a copy. Socket failures: CORBA::COMM_FAILURE (system
  // error number, COMPLETED_NO); no host name or address for an empty host:
  // korvoORB::fatalException ("tcpSocketMTfactory"). The caller holds the
  // anchor lock.
  tcpSocketIncomingRope(tcpSocketMTincomingFactory* f, tcpSocketEndpoint* e, CORBA::Boolean publish);
  // Closes the listening socket if still open.
  ~tcpSocketIncomingRope() override;

  CORBA::Boolean isIncomingRope() override { return 1; }
  CORBA::Boolean isOutgoingRope() override { return 0; }
  CORBA::Boolean remoteEndpoint(Endpoint*&) override { return 0; }
  // With e set: whether e is a TCP endpoint with the rope's host and port.
  // With e null: a new copy of the rope's endpoint, owned by the caller
  // (CORBA::NO_MEMORY(0, COMPLETED_NO) when it cannot be made).
  CORBA::Boolean localEndpoint(Endpoint*& e) override;

  // Starts the accepting thread when none runs (state NO_THREAD); true when
  // one runs afterwards. A thread that cannot be created is logged at level
  // 1 and leaves the state NO_THREAD. Anchor lock held.
  CORBA::Boolean startAccepting();
  // Stops the accepting thread and shuts every accepted connection down.
  // The thread is woken by a connection to 127.0.0.1 and the rope's port or,
  // when that cannot be made, by shutting the listening socket down (a new
  // one is opened on the same port at the next start); it is joined only
  // then. Anchor lock held.
  // Running upcalls are first given korvoORB::shutdownGracePeriod to send
  // their replies, and idle connections are closed with CloseConnection.
  void cancelThreads();
  // Closes the listening socket and drops the factory's reference, once no
  // accepting thread runs; false (nothing done) otherwise. Anchor lock held.
  CORBA::Boolean close();

  CORBA::Boolean publish() const { return pd_publish; }
  const tcpSocketEndpoint* endpoint() const { return pd_endpoint.get(); }
  // The rope's shutdown state, read under the rope lock.
  ShutdownState shutdownState();

 protected:
  // Strands of an incoming rope come only from accept.
  Strand* makeStrand() override;

 private:
  friend class tcpSocketRendezvouser;

  // Closes every connection but own once it is idle (no write lock held),
  // until none is busy or the grace period has passed.
  void PR_drain(Strand* own);

  std::unique_ptr<tcpSocketEndpoint> pd_endpoint;
  int pd_rendezvous;
  CORBA::Boolean pd_publish;
  ShutdownState pd_shutdown;
  tcpSocketRendezvouser* pd_rendezvouser;
  // A listening socket on the rope's port: -1 or the socket.
  int PR_listen(CORBA::UShort port, int& err);
  // Replaces a listening socket that was shut down to wake the thread by a
  // new one on the same port; logs and leaves none when that fails.
  void PR_reopen();

  tcpSocketMTincomingFactory* pd_factory;
  // The local address bound: loopback for a loopback host, else any.
  CORBA::ULong pd_bindAddress;
  // The listening socket was shut down (to wake or by a dying thread) and
  // cannot accept again.
  bool pd_relisten;
};

#endif  // KORVO_TRANSPORT_TCP_SOCKET_INCOMING_ROPE_H
