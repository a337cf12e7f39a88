#include "transport/tcp_socket_io.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "transport/libc_wrapper.h"

namespace korvo {

bool tcpAddress(const char* host, CORBA::UShort port, sockaddr_in& addr) {
  std::memset(&addr, 0, sizeof(addr));
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (LibcWrapper::isDottedQuad(host)) {
    if (::inet_pton(AF_INET, host, &addr.sin_addr) != 1) return false;
    return addr.sin_addr.s_addr != INADDR_NONE;
  }
  LibcWrapper::hostent_var h;
  int rc = 0;
  if (LibcWrapper::lookupHost(host, h, rc) != 0 || h.addrlength() != 4) return false;
  const CORBA::Octet* a = h.address(0);
  if (!a) return false;
  std::memcpy(&addr.sin_addr, a, 4);
  return true;
}

int tcpOpenSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

namespace {

// Waits until the connect in progress on fd has an outcome or the deadline
// passes; 0 or the error number.
int awaitConnect(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    pollfd p{fd, POLLOUT, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) continue;  // the loop head reports the timeout
    int err = 0;
    socklen_t len = sizeof(err);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    if (err != 0) return err;
    // Readiness without an error can also come from a socket shut down
    // while connecting; only a known peer means a connection.
    sockaddr_in peer;
    socklen_t plen = sizeof(peer);
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) != 0)
      return errno == ENOTCONN ? ECONNABORTED : errno;
    return 0;
  }
}

}  // namespace

int tcpConnect(int fd, const sockaddr_in& addr, CORBA::ULong timeoutSecs) {
  return tcpConnectMs(fd, addr, (timeoutSecs ? timeoutSecs : 1) * 1000ul);
}

int tcpConnectMs(int fd, const sockaddr_in& addr, unsigned long timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  tcpSetNoDelay(fd);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    // An interrupted non-blocking connect goes on in the background, as one
    // in progress does.
    if (errno != EINPROGRESS && errno != EINTR) return errno;
    if (const int err = awaitConnect(fd, deadline)) return err;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
  return 0;
}

void tcpSetNoDelay(int fd) {
  const int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

std::string systemErrorText(int err) {
  char buf[256];
  // The GNU strerror_r, which may return a static text instead of filling buf.
  return ::strerror_r(err, buf, sizeof buf);
}

}  // namespace korvo
