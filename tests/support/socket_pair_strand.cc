/*
 * Runs a reliable stream strand over a plain socket and joins two of them through a socketpair,
 * one rope at each end. The raw calls retry when interrupted; on other errors, or on a result of
 * 0, they mark the strand dying and then throw COMM_FAILURE with errno (or 0) as the minor code.
 * Sends go on until everything is taken, while a receive returns with the first octets it gets. A
 * strand closes its own descriptor.
 */
#include "support/socket_pair_strand.h"

#include <cerrno>
#include <stdexcept>

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include "korvoORB/exceptions.h"

namespace korvotest {

socketPairStrand::socketPairStrand(int fd, unsigned int bufsize, Rope* r)
    : reliableStreamStrand(bufsize, r, 1), pd_fd(fd) {}

socketPairStrand::~socketPairStrand() { ::close(pd_fd); }

// The descriptor stays open until the destructor, so its number cannot be reused while another
// thread is still in a call on it; shutting the socket down wakes such a thread.
void socketPairStrand::shutdown() {
  _setStrandIsDying();
  ::shutdown(pd_fd, SHUT_RDWR);
}

void socketPairStrand::raw_send(const void* data, std::size_t n) {
  // Counts calls of this method, not the system calls a partial send may need.
  ++sends;
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t k = ::send(pd_fd, p, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      _setStrandIsDying();
      throw CORBA::COMM_FAILURE(k < 0 ? static_cast<CORBA::ULong>(errno) : 0, CORBA::COMPLETED_MAYBE);
    }
    p += k;
    n -= static_cast<std::size_t>(k);
  }
}

void socketPairStrand::raw_send_pair(const void* a, std::size_t na, const void* b, std::size_t nb) {
  ++sends;
  // iovec has no const form; sendmsg only reads from these buffers.
  iovec parts[2] = {{const_cast<void*>(a), na}, {const_cast<void*>(b), nb}};
  iovec* next = parts;
  int count = 2;
  while (count > 0) {
    msghdr msg{};
    msg.msg_iov = next;
    msg.msg_iovlen = static_cast<decltype(msg.msg_iovlen)>(count);
    const ssize_t k = ::sendmsg(pd_fd, &msg, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      _setStrandIsDying();
      throw CORBA::COMM_FAILURE(k < 0 ? static_cast<CORBA::ULong>(errno) : 0, CORBA::COMPLETED_MAYBE);
    }
    std::size_t done = static_cast<std::size_t>(k);
    // Steps over the parts sent in full. With parts of 12 and 100 octets and 20 sent, the first
    // goes, 8 remain in done, and the second resumes at octet 8 with 92 left.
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

// Returns between 1 and n octets. n must not be 0, since a result of 0 is taken as the other end
// having closed.
std::size_t socketPairStrand::raw_recv(void* buf, std::size_t n) {
  ++recvs;
  for (;;) {
    const ssize_t k = ::recv(pd_fd, buf, n, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      _setStrandIsDying();
      throw CORBA::COMM_FAILURE(k < 0 ? static_cast<CORBA::ULong>(errno) : 0, CORBA::COMPLETED_MAYBE);
    }
    return static_cast<std::size_t>(k);
  }
}

int socketPairStrand::rdState() {
  // The count may change as soon as the lock is released, so a test should poll for the value it
  // expects.
  korvo_mutex_lock g(rope()->pd_lock);
  return pd_rd_nwaiting;
}

int socketPairStrand::wrState() {
  korvo_mutex_lock g(rope()->pd_lock);
  return pd_wr_nwaiting;
}

socketPairConnection::socketPairConnection(unsigned int bufsize) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair failed");
  clientRope = std::make_unique<socketPairRope>(&anchor);
  serverRope = std::make_unique<socketPairRope>(&anchor);
  {
    korvo_mutex_lock g(clientRope->pd_lock);
    // Made under its rope's lock and held here by a plain pointer, because the rope deletes it.
    client = new socketPairStrand(fds[0], bufsize, clientRope.get());
  }
  {
    korvo_mutex_lock g(serverRope->pd_lock);
    server = new socketPairStrand(fds[1], bufsize, serverRope.get());
  }
}

// The ropes shut down and delete their strands.
socketPairConnection::~socketPairConnection() {
  // Resetting here ends both ropes while the anchor they were made with still exists, whatever the
  // order of the members.
  serverRope.reset();
  clientRope.reset();
}

}  // namespace korvotest
