// The server half of the TCP transport. tcpSocketMTincomingFactory keeps one
// tcpSocketIncomingRope per listening endpoint on its anchor. While the
// factory is active each rope runs one joinable accepting thread
// (tcpSocketRendezvouser); every accepted connection becomes a server-side
// tcpSocketStrand (Nagle's algorithm off) served by its own detached worker
// thread (tcpSocketWorker), which asks the gatekeeper first and then runs
// GIOP_S::dispatcher inside the process's giopServerThreadWrapper until the
// connection ends.
//
// Ownership: the factory holds one reference on each of its ropes until
// removeIncoming; a rope owns its endpoint copy and its listening socket and
// knows its accepting thread. A worker holds its strand registered for its
// whole life; the accepting thread holds one temporary reference on a new
// strand until the worker is running (or, when none can be made, until the
// strand is shut down).
//
// Locking: the factory's state and its rope list are guarded by the anchor
// lock (every factory operation runs inside a Rope_iterator); a rope's
// shutdown state and relisten flag by the rope lock. The accepting thread
// never takes the anchor lock, so stopping it under that lock cannot
// deadlock; it is joined only once it is certain to wake.
#ifndef KORVOORB_TCP_SOCKET_INCOMING_H
#define KORVOORB_TCP_SOCKET_INCOMING_H

#include <cstddef>
#include <memory>

#include "korvoORB/basetypes.h"
#include "korvoORB/iop.h"
#include "korvoORB/rope.h"
#include "korvoORB/rope_factory.h"
#include "korvoORB/strand.h"
#include "korvothread/korvothread.h"

class Endpoint;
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

class tcpSocketMTincomingFactory : public incomingRopeFactory {
 public:
  enum State { IDLE = 0, ACTIVE = 1, ZOMBIE = 2 };

  // Makes sure the TCP profile type exists. Initial state IDLE.
  tcpSocketMTincomingFactory();
  // Removes the endpoints (stopping every thread) and deletes the ropes once
  // their connections are gone, waiting a bounded time for busy ones.
  ~tcpSocketMTincomingFactory() override;

  CORBA::Boolean hasLocalEndpoint(Endpoint* e) override;
  ropeFactoryType* factoryType() override;

  // e must be a TCP endpoint (else fatalException "wrong endpoint argument
  // type"); in state ZOMBIE fatalException "cannot instantiate incoming in
  // ZOMBIE state". Opens the endpoint (see tcpSocketIncomingRope), updating
  // e, and starts accepting at once when the factory is ACTIVE.
  void instantiateIncoming(Endpoint* e, CORBA::Boolean publish) override;
  // IDLE only: ACTIVE, and every rope without a thread starts one. A rope
  // whose thread cannot be created is logged and left without one; the
  // others still start.
  void startIncoming() override;
  // ACTIVE only: every rope's cancelThreads, then IDLE. An exception leaves
  // the state ACTIVE.
  void stopIncoming() override;
  // IDLE or ACTIVE: every rope's cancelThreads, its listening socket closed
  // and the factory's reference dropped; then ZOMBIE.
  void removeIncoming() override;
  Rope* findIncoming(Endpoint* e) override;
  // One IIOP profile per rope, newest first, up to the first rope that is
  // not published.
  void addIncomingProfiles(const CORBA::Octet* key, std::size_t keysize, IOP::TaggedProfileList* profiles) override;

  // Read under the anchor lock.
  State state();

 private:
  friend class tcpSocketIncomingRope;

  State pd_state;
  // Ropes alive on the anchor, under the anchor lock.
  int pd_ropes;
};

// The accepting thread of one rope (joinable; its argument is the rope).
class tcpSocketRendezvouser : public korvo_thread {
 public:
  explicit tcpSocketRendezvouser(tcpSocketIncomingRope* r);

 protected:
  void* run_joinable(void* arg) override;

 private:
  friend class tcpSocketIncomingRope;
  ~tcpSocketRendezvouser() override = default;
  // Hands a new connection to a worker, or shuts it down when none can be
  // made; either way the temporary reference is dropped exactly once.
  void PR_serve(Strand* s);
  // Accepts and closes whatever arrives until the rope releases the thread.
  void PR_drain(bool& die);

  tcpSocketIncomingRope* pd_rope;
};

// The worker thread of one accepted connection (detached; its argument is the
// strand, which it keeps registered while it lives).
class tcpSocketWorker : public korvo_thread {
 public:
  // Registers a worker on s and starts it; s must not be dying
  // (CORBA::COMM_FAILURE otherwise). Any failure leaves nothing behind and
  // passes the exception on; the caller's own reference on s is untouched.
  static void spawn(Strand* s);

 protected:
  void run_detached(void* arg) override;

 private:
  explicit tcpSocketWorker(Strand* s);
  ~tcpSocketWorker() override;
  // The worker's body, run inside the thread wrapper.
  static void body(void* strand);

  // Keeps the strand registered (no locks) while the worker lives.
  Strand::Sync pd_sync;
};

#endif  // KORVOORB_TCP_SOCKET_INCOMING_H
