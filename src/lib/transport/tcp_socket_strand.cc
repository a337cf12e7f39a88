#include "transport/tcp_socket_strand.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "korvoORB/exceptions.h"
#include "korvoORB/log.h"
#include "korvoORB/rope.h"
#include "korvoORB/strand.h"
#include "korvoORB/tunables.h"
#include "transport/call_deadline.h"
#include "transport/tcp_socket_endpoint.h"
#include "transport/tcp_socket_io.h"

namespace {

// One attempt to send the farewell message on fd. A socket that cannot take
// a dozen octets at once belongs to a peer that does not read; the message
// is dropped rather than waited for.
void sendFarewell(int fd, const korvo::farewell& bye) {
  for (;;) {
    const ssize_t k = ::send(fd, bye.octets, bye.size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (k < 0 && errno == EINTR) continue;
    return;
  }
}

}  // namespace

tcpSocketStrand::tcpSocketStrand(Rope* r, const tcpSocketEndpoint* remote, CORBA::Boolean heapAllocated)
    : reliableStreamStrand(bufferSize, r, heapAllocated),
      pd_socket(-1),
      pd_serverSide(0),
      pd_peer(remote->text()),
      pd_pendingEndpoint(new tcpSocketEndpoint(remote)),
      pd_connecting(-1) {}

tcpSocketStrand::tcpSocketStrand(Rope* r, int fd, korvo::farewell bye, CORBA::Boolean heapAllocated) try
    : reliableStreamStrand(bufferSize, r, heapAllocated),
      pd_socket(fd),
      pd_serverSide(1),
      pd_farewell(bye),
      pd_connecting(-1) {
  korvo::tcpSetNoDelay(fd);
} catch (...) {
  ::close(fd);
}

tcpSocketStrand::~tcpSocketStrand() {
  const int fd = pd_socket.load(std::memory_order_relaxed);
  if (korvoORB::traceLevel >= 5) {
    korvoORB::log << "tcpSocketStrand::~Strand() close socket no. " << fd << "\n";
    korvoORB::log.flush();
  }
  if (fd >= 0) ::close(fd);
}


void tcpSocketStrand::PR_fail(int err, CORBA::CompletionStatus status, const char* what) {
  _setStrandIsDying();
  std::string info = std::string(what) + " " + PR_peer();
  if (err) info += ": " + korvo::systemErrorText(err);
  throw CORBA::COMM_FAILURE(static_cast<CORBA::ULong>(err), status, info);
}

std::string tcpSocketStrand::PR_peer() const {
  if (!pd_serverSide) return pd_peer;
  CORBA::ULong a = 0;
  sockaddr_in peer;
  socklen_t len = sizeof(peer);
  const int fd = handle();
  if (fd < 0 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET)
    return "client";
  a = ntohl(peer.sin_addr.s_addr);
  return "client " + std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xff) + "." +
         std::to_string((a >> 8) & 0xff) + "." + std::to_string(a & 0xff) + ":" + std::to_string(ntohs(peer.sin_port));
}

int tcpSocketStrand::PR_connect() {
  korvo_mutex_lock connecting(pd_connectLock);
  // Another user of the strand may have connected while this one waited.
  int fd = pd_socket.load(std::memory_order_acquire);
  if (fd >= 0) return fd;
  // Dying before connecting: shut down, or an earlier attempt failed.
  if (_strandIsDying() || !pd_pendingEndpoint) PR_fail(0, CORBA::COMPLETED_NO, "the connection was shut down before it reached");

  sockaddr_in addr;
  if (!korvo::tcpAddress(pd_pendingEndpoint->host(), pd_pendingEndpoint->port(), addr))
    PR_fail(0, CORBA::COMPLETED_NO, "cannot find the address of");
  fd = korvo::tcpOpenSocket();
  if (fd < 0) PR_fail(errno, CORBA::COMPLETED_NO, "cannot open a socket to connect to");
  {
    korvo_mutex_lock g(pd_fdLock);
    if (_strandIsDying()) {
      ::close(fd);
      PR_fail(0, CORBA::COMPLETED_NO, "the connection was shut down before it reached");
    }
    pd_connecting = fd;
  }
  // The call's deadline, when nearer, bounds the connect; the request has
  // not been sent, so its expiry is COMPLETED_NO like any connect failure.
  unsigned long limitMs = (korvoORB::tcpConnectTimeout ? korvoORB::tcpConnectTimeout : 1) * 1000ul;
  const int left = korvo::callDeadline::msLeft();
  if (left >= 0 && static_cast<unsigned long>(left) < limitMs) limitMs = static_cast<unsigned long>(left);
  int err = korvo::tcpConnectMs(fd, addr, limitMs);
  {
    korvo_mutex_lock g(pd_fdLock);
    pd_connecting = -1;
    // A shutdown during the connect wins even if the connect got through.
    if (err == 0 && _strandIsDying()) err = ECONNABORTED;
    if (err != 0) {
      ::close(fd);
    } else {
      pd_socket.store(fd, std::memory_order_release);
    }
  }
  if (err != 0) PR_fail(err, CORBA::COMPLETED_NO, "cannot connect to");
  pd_pendingEndpoint.reset();
  if (korvoORB::traceLevel >= 5) {
    korvoORB::log << "tcpSocketStrand: connected socket no. " << fd << "\n";
    korvoORB::log.flush();
  }
  return fd;
}

void tcpSocketStrand::PR_timedOut(short events, CORBA::CompletionStatus status) {
  // Closed, so that a reply arriving late is never read as another call's.
  shutdown();
  throw CORBA::COMM_FAILURE(ETIMEDOUT, status,
                            std::string(events == POLLIN ? "the call timeout passed waiting for the reply from "
                                                         : "the call timeout passed sending to ") +
                                PR_peer());
}

void tcpSocketStrand::PR_await(int fd, short events, CORBA::CompletionStatus status) {
  for (;;) {
    const int left = korvo::callDeadline::msLeft();
    if (left == 0) PR_timedOut(events, status);
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, left);
    if (n > 0) return;  // ready, or an error the next call reports
    if (n < 0 && errno != EINTR) PR_fail(errno, status, "cannot wait for the connection to");
  }
}

void tcpSocketStrand::raw_send(const void* data, std::size_t n) {
  const int fd = PR_socket();
  // Under a call deadline a full socket is waited for with poll, so the wait
  // ends with the deadline.
  const int flags = MSG_NOSIGNAL | (korvo::callDeadline::active() ? MSG_DONTWAIT : 0);
  const char* p = static_cast<const char*>(data);
  bool wrote = false;
  while (n > 0) {
    // MSG_NOSIGNAL: a peer that has gone is a failed call, not SIGPIPE.
    const ssize_t k = ::send(fd, p, n, flags);
    if (k > 0) {
      p += k;
      n -= static_cast<std::size_t>(k);
      wrote = true;
      continue;
    }
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && (flags & MSG_DONTWAIT) && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      PR_await(fd, POLLOUT, PR_sendStatus(wrote));
      continue;
    }
    PR_fail(k < 0 ? errno : 0, PR_sendStatus(wrote), "connection lost sending to");
  }
}

void tcpSocketStrand::raw_send_pair(const void* a, std::size_t na, const void* b, std::size_t nb) {
  const int fd = PR_socket();
  const int flags = MSG_NOSIGNAL | (korvo::callDeadline::active() ? MSG_DONTWAIT : 0);
  iovec parts[2] = {{const_cast<void*>(a), na}, {const_cast<void*>(b), nb}};
  iovec* next = parts;
  int count = 2;
  bool wrote = false;
  while (count > 0) {
    msghdr msg{};
    msg.msg_iov = next;
    msg.msg_iovlen = static_cast<decltype(msg.msg_iovlen)>(count);
    const ssize_t k = ::sendmsg(fd, &msg, flags);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && (flags & MSG_DONTWAIT) && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      PR_await(fd, POLLOUT, PR_sendStatus(wrote));
      continue;
    }
    if (k <= 0) PR_fail(k < 0 ? errno : 0, PR_sendStatus(wrote), "connection lost sending to");
    wrote = true;
    // Drop what was written, part by part.
    std::size_t done = static_cast<std::size_t>(k);
    while (count > 0 && done >= next->iov_len) {
      done -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + done;
      next->iov_len -= done;
    }
  }
}

std::size_t tcpSocketStrand::raw_recv(void* buf, std::size_t n) {
  const int fd = PR_socket();
  if (n == 0) return 0;
  if (korvo::callDeadline::active()) PR_await(fd, POLLIN, CORBA::COMPLETED_MAYBE);
  for (;;) {
    const ssize_t k = ::recv(fd, buf, n, 0);
    if (k > 0) return static_cast<std::size_t>(k);
    if (k < 0 && errno == EINTR) continue;
    if (k == 0) PR_fail(0, CORBA::COMPLETED_MAYBE, "connection closed by");
    PR_fail(errno, CORBA::COMPLETED_MAYBE, "connection lost receiving from");
  }
}

void tcpSocketStrand::shutdown() {
  if (pd_serverSide && pd_farewell.size) {
    // The rope lock is recursive, so callers that hold it (CutStrands, the
    // scavenger) come through here as well. While it is held no thread can
    // take the write lock, so a successful try means no reply is in progress
    // and none starts before the message is out.
    korvo_mutex_lock guard(rope()->pd_lock);
    if (!_strandIsDying()) {
      // The try exchanges the idle mark with this one: it stays as it was.
      CORBA::Boolean mark = pd_idleMark;
      if (Strand::Sync::WrTryLock(this, mark)) {
        sendFarewell(pd_socket.load(std::memory_order_acquire), pd_farewell);
        Strand::Sync::WrUnlock(this);
      }
    }
  }
  korvo_mutex_lock g(pd_fdLock);
  _setStrandIsDying();
  const int fd = pd_socket.load(std::memory_order_acquire);
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  if (pd_connecting >= 0) ::shutdown(pd_connecting, SHUT_RDWR);
}

CORBA::Boolean tcpSocketStrand::closedWhileIdle() {
  if (reliableStreamStrand::closedWhileIdle()) return 1;
  const int fd = handle();
  if (fd < 0 || pd_serverSide) return 0;
  // An idle client connection has nothing to read: readable means the peer
  // closed or reset it, or sent what no request asked for (CloseConnection).
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  int n;
  do {
    n = ::poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

CORBA::Boolean tcpSocketStrand::peerAddress(CORBA::ULong& address) const {
  const int fd = handle();
  if (fd < 0) return 0;
  sockaddr_in peer;
  socklen_t len = sizeof(peer);
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET)
    return 0;
  address = ntohl(peer.sin_addr.s_addr);
  return 1;
}
