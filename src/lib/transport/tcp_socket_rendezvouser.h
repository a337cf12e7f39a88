// tcpSocketRendezvouser: the accepting thread of one tcpSocketIncomingRope.
// Every accepted connection becomes a server-side tcpSocketStrand (Nagle's
// algorithm off) handed to a new worker thread.
//
// Ownership: the rope owns the thread and joins it; the thread holds one
// temporary reference on a new strand until its worker runs (or, when none
// can be made, until the strand is shut down).
//
// Locking: the thread reads the rope's shutdown state under the rope lock
// and never takes the anchor lock.
#ifndef KORVO_TRANSPORT_TCP_SOCKET_RENDEZVOUSER_H
#define KORVO_TRANSPORT_TCP_SOCKET_RENDEZVOUSER_H

#include "korvothread/korvothread.h"

class Strand;
class tcpSocketIncomingRope;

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

#endif  // KORVO_TRANSPORT_TCP_SOCKET_RENDEZVOUSER_H
