/*
 * Blocking IPv4 loopback sockets for tests: a listener on a kernel-chosen port, a client connect,
 * a bounded read to end of stream and a threaded echo server. The echo server's accepting thread
 * polls the listener and hands each accepted socket to a handler thread, which sends back what it
 * reads and closes the socket. Both loops poll in short slices so that the stop flag set by the
 * destructor ends them.
 */
#include "support/tcp_plain.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace korvotest {

plainListener::plainListener(int backlog) {
  pd_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (pd_fd < 0 || ::bind(pd_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      ::listen(pd_fd, backlog) != 0)
    throw std::runtime_error("listener set-up failed");
  // The address was bound with port 0, so the port is known only by asking the socket after the
  // bind.
  socklen_t len = sizeof(a);
  ::getsockname(pd_fd, reinterpret_cast<sockaddr*>(&a), &len);
  pd_port = ntohs(a.sin_port);
}

plainListener::~plainListener() { ::close(pd_fd); }

bool plainListener::pending(int waitMs) const {
  pollfd p{pd_fd, POLLIN, 0};
  return ::poll(&p, 1, waitMs) == 1;
}

int plainListener::acceptOne(std::chrono::milliseconds bound) const {
  if (!pending(static_cast<int>(bound.count()))) return -1;
  return ::accept4(pd_fd, nullptr, nullptr, SOCK_CLOEXEC);
}

int connectPlain(CORBA::UShort port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("client connect failed");
  }
  return fd;
}

std::string readToEnd(int fd, bool& eof, std::chrono::milliseconds bound) {
  std::string got;
  eof = false;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The bound restarts with each wait, so a peer that keeps sending can hold the call longer
    // than bound.
    if (::poll(&p, 1, static_cast<int>(bound.count())) != 1) return got;
    const ssize_t k = ::recv(fd, buf, sizeof(buf), 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      eof = k == 0;
      return got;
    }
    got.append(buf, static_cast<std::size_t>(k));
  }
}

// The thread uses the listener, flag and counters at once; pd_accepter is declared last so that
// they exist before it starts.
plainEchoServer::plainEchoServer() : pd_accepter([this] { acceptLoop(); }) {}

plainEchoServer::~plainEchoServer() {
  pd_stop = true;
  // The accepting thread goes first: it appends to pd_handlers, which must not grow during the
  // loop below.
  pd_accepter.join();
  for (auto& t : pd_handlers) t.join();
}

void plainEchoServer::acceptLoop() {
  while (!pd_stop) {
    if (!pd_listener.pending(50)) continue;
    const int c = ::accept4(pd_listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    ++pd_accepted;
    pd_handlers.emplace_back([this, c] { serve(c); });
  }
}

void plainEchoServer::serve(int c) {
  char buf[65536];
  while (!pd_stop) {
    pollfd p{c, POLLIN, 0};
    if (::poll(&p, 1, 50) != 1) continue;
    const ssize_t k = ::recv(c, buf, sizeof(buf), 0);
    if (k <= 0) {
      ++pd_closed;
      break;
    }
    if (::send(c, buf, static_cast<std::size_t>(k), MSG_NOSIGNAL) != k) break;
  }
  ::close(c);
}

}  // namespace korvotest
