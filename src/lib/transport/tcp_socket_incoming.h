// tcpSocketMTincomingFactory: the server half of the TCP transport. It keeps
// one tcpSocketIncomingRope per listening endpoint on its anchor; while the
// factory is active each rope runs its accepting thread
// (tcp_socket_rendezvouser.h), and every accepted connection is served by
// its own worker thread (tcp_socket_worker.h) with the connection-serving
// function the factory was made with. The transport knows nothing of the
// protocol spoken on the connection: the object adapter hands it the GIOP
// server engine's dispatcher and GIOP's CloseConnection as the farewell its
// connections send before the server closes them.
//
// Ownership: the factory holds one reference on each of its ropes until
// removeIncoming.
//
// Locking: the factory's state and its rope list are guarded by the anchor
// lock (every factory operation runs inside a Rope_iterator).
#ifndef KORVO_TRANSPORT_TCP_SOCKET_INCOMING_H
#define KORVO_TRANSPORT_TCP_SOCKET_INCOMING_H

#include <cstddef>

#include "korvoORB/basetypes.h"
#include "korvoORB/iop.h"
#include "korvoORB/rope.h"
#include "transport/farewell.h"
#include "transport/rope_factory.h"
#include "transport/tcp_socket_worker.h"

class Endpoint;
class tcpSocketIncomingRope;

class tcpSocketMTincomingFactory : public incomingRopeFactory {
 public:
  enum State { IDLE = 0, ACTIVE = 1, ZOMBIE = 2 };

  // Makes sure the TCP profile type exists. Initial state IDLE. Every
  // accepted connection is served by serve, called once per incoming message
  // on the connection's worker thread until it throws, and says bye before
  // the server closes it.
  tcpSocketMTincomingFactory(korvo::connectionServer serve, korvo::farewell bye);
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
  // ACTIVE only: IDLE, then every rope's cancelThreads, run without the
  // anchor lock (the running calls it waits for may walk the ropes).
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
  // The function the workers serve connections with; fixed at construction.
  korvo::connectionServer connectionServer() const { return pd_serve; }
  // The message accepted connections send before the server closes them;
  // fixed at construction.
  const korvo::farewell& farewell() const { return pd_farewell; }

 private:
  friend class tcpSocketIncomingRope;

  const korvo::connectionServer pd_serve;
  const korvo::farewell pd_farewell;
  State pd_state;
  // Ropes alive on the anchor, under the anchor lock.
  int pd_ropes;
};

#endif  // KORVO_TRANSPORT_TCP_SOCKET_INCOMING_H
