// tcpSocketWorker: the worker thread of one accepted TCP connection. It asks
// the gatekeeper first and then calls its connection-serving function once
// per incoming message, inside the process's giopServerThreadWrapper, until
// the connection ends.
//
// Ownership: the worker keeps its strand registered for its whole life; the
// thread library deletes the worker when its body returns.
//
// Locking: none of its own; the serving function takes the connection's
// read and write locks.
#ifndef KORVO_TRANSPORT_TCP_SOCKET_WORKER_H
#define KORVO_TRANSPORT_TCP_SOCKET_WORKER_H

#include "korvoORB/strand.h"
#include "korvothread/korvothread.h"

namespace korvo {

// Reads and answers exactly one incoming message on s; a throw ends the
// connection's service (CORBA::COMM_FAILURE when the connection is closed).
using connectionServer = void (*)(Strand* s);

// The accepted connection the calling thread serves (an upcall runs on its
// connection's worker), null on any other thread.
Strand* servedStrand();

}  // namespace korvo

// The worker thread of one accepted connection (detached; its argument is the
// strand, which it keeps registered while it lives).
class tcpSocketWorker : public korvo_thread {
 public:
  // Registers a worker on s that serves it with serve and starts it; s must not be dying
  // (CORBA::COMM_FAILURE otherwise). Any failure leaves nothing behind and
  // passes the exception on; the caller's own reference on s is untouched.
  static void spawn(Strand* s, korvo::connectionServer serve);

 protected:
  void run_detached(void* arg) override;

 private:
  tcpSocketWorker(Strand* s, korvo::connectionServer serve);
  ~tcpSocketWorker() override;
  // The worker's body, run inside the thread wrapper; its argument is the
  // worker.
  static void body(void* worker);

  Strand* const pd_strand;
  const korvo::connectionServer pd_serve;
  // Keeps the strand registered (no locks) while the worker lives.
  Strand::Sync pd_sync;
};

#endif  // KORVO_TRANSPORT_TCP_SOCKET_WORKER_H
