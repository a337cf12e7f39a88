// tcpSocketStrand: one TCP connection, the reliableStreamStrand of the TCP
// transport, for outgoing connections (made unconnected by their rope and
// connected on first use) and accepted ones (made from the accepted socket)
// alike. Sockets are plain descriptors here; socket types stay in the
// transport's sources.
//
// Ownership: the strand owns its socket (closed by the destructor only, so a
// descriptor number is never reused while another thread may still use it)
// and, until it connects, its own copy of the remote endpoint.
//
// Locking: raw_send belongs to the write-lock holder and raw_recv to the
// read-lock holder (see strand.h); either may make the lazy connection, and a
// private connect lock lets only one of them do so. A private descriptor lock
// (a leaf, held only for non-blocking calls) orders the connection's set-up
// against shutdown(), which any thread may call, with or without the rope
// lock and the anchor lock held.
#ifndef KORVO_TRANSPORT_TCP_SOCKET_STRAND_H
#define KORVO_TRANSPORT_TCP_SOCKET_STRAND_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "korvoORB/basetypes.h"
#include "korvoORB/exceptions.h"
#include "korvothread/korvothread.h"
#include "transport/farewell.h"
#include "transport/reliable_stream_strand.h"

class Rope;
class tcpSocketEndpoint;

class tcpSocketStrand : public reliableStreamStrand {
 public:
  // 8192 octets of payload plus room to realign, per direction.
  static constexpr unsigned int bufferSize = 8192 + 8;

  // An outgoing strand of r, not yet connected; it connects to a copy of
  // remote on its first raw I/O. The caller holds r's lock.
  tcpSocketStrand(Rope* r, const tcpSocketEndpoint* remote, CORBA::Boolean heapAllocated = 1);
  // A server-side strand of r over the accepted socket fd, which it owns from
  // here on (also when construction fails); Nagle's algorithm is turned off
  // on it. bye is written before the server closes it (see shutdown). The
  // caller holds r's lock.
  tcpSocketStrand(Rope* r, int fd, korvo::farewell bye, CORBA::Boolean heapAllocated = 1);
  // Logs the socket number at level 5 and closes the socket.
  ~tcpSocketStrand() override;

  // Marks the strand dying and shuts the socket down in both directions,
  // which fails the I/O other threads are blocked in (a connect in progress
  // included). A server-side strand that is not dying yet first tells the
  // client with its farewell message (GIOP's CloseConnection), but only when no one holds or waits for its
  // write lock (as Strand::Sync::WrTryLock decides, under the rope lock), so
  // the message never lands inside a reply being written; a caller that
  // holds the write lock itself must release it first, keeping the rope lock
  // so no writer slips in. That message is sent without waiting: if the
  // socket cannot take it at once, the connection is only shut down. Never
  // blocks, so it may be called with the rope and anchor locks held.
  void shutdown() override;

  // An outgoing connection with anything to read, or closed by its peer.
  CORBA::Boolean closedWhileIdle() override;

  // The socket, -1 while an outgoing strand is not connected.
  int handle() const { return pd_socket.load(std::memory_order_acquire); }
  CORBA::Boolean isServerSide() const { return pd_serverSide; }
  // The peer's IPv4 address in host byte order (for the gatekeeper): false
  // when not connected or unknown.
  CORBA::Boolean peerAddress(CORBA::ULong& address) const;

 protected:
  // Connect failures raise CORBA::COMM_FAILURE (system error number or 0,
  // COMPLETED_NO); later failures COMM_FAILURE (system error number, or 0 for
  // a closed peer, COMPLETED_MAYBE). A peer that has gone never raises a
  // signal. Interrupted calls are resumed. The strand is dying after any
  // failure. Under the calling thread's call deadline every wait ends with
  // it: the connection is shut down and CORBA::COMM_FAILURE(ETIMEDOUT,
  // COMPLETED_MAYBE) raised (a connect that runs out of time is
  // COMPLETED_NO, as every connect failure, and so is a send that ends
  // before any octet of its message has left). Every failure's detail text
  // names the peer's address and the system's reason.
  void raw_send(const void* data, std::size_t n) override;
  // One gathering send for both blocks (sendmsg), continued after a partial
  // write.
  void raw_send_pair(const void* a, std::size_t na, const void* b, std::size_t nb) override;
  std::size_t raw_recv(void* buf, std::size_t n) override;

 private:
  // The connected socket, connecting first when needed.
  int PR_socket() {
    const int fd = pd_socket.load(std::memory_order_acquire);
    return fd >= 0 ? fd : PR_connect();
  }
  int PR_connect();
  // Waits with poll until fd is ready for events or the calling thread's
  // call deadline passes (PR_timedOut); failures are raised with status.
  void PR_await(int fd, short events, CORBA::CompletionStatus status);
  // Shuts the connection down and throws CORBA::COMM_FAILURE(ETIMEDOUT,
  // status), the detail saying whether it was sending or awaiting a reply.
  [[noreturn]] void PR_timedOut(short events, CORBA::CompletionStatus status);
  // The status of a send that failed: COMPLETED_NO while no octet of the
  // message being written has left (wrote: this call sent some), else MAYBE.
  CORBA::CompletionStatus PR_sendStatus(bool wrote) const {
    return !wrote && messageUnsent() ? CORBA::COMPLETED_NO : CORBA::COMPLETED_MAYBE;
  }
  // Marks the strand dying and throws CORBA::COMM_FAILURE(err, status) with
  // the detail "<what> <peer>: <the system's text for err>" (without the
  // last part when err is 0).
  [[noreturn]] void PR_fail(int err, CORBA::CompletionStatus status, const char* what);
  // "host:port" of an outgoing strand's server, "client host:port" of a
  // server-side one.
  std::string PR_peer() const;

  // Written once, when the connection is made (under pd_fdLock and
  // pd_connectLock); read without a lock by the I/O paths.
  std::atomic<int> pd_socket;
  const CORBA::Boolean pd_serverSide;
  // Server-side strands: written before a shutdown.
  const korvo::farewell pd_farewell;
  // An outgoing strand's server as "host:port"; set at construction.
  const std::string pd_peer;
  // Outgoing strands until connected; under pd_connectLock.
  std::unique_ptr<tcpSocketEndpoint> pd_pendingEndpoint;
  // A socket whose connect is in progress, so shutdown() can interrupt it;
  // under pd_fdLock.
  int pd_connecting;
  korvo_mutex pd_connectLock;
  korvo_mutex pd_fdLock;
};

#endif  // KORVO_TRANSPORT_TCP_SOCKET_STRAND_H
