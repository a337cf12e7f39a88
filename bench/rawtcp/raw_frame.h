// The frame of the raw TCP ping-pong: a 12-octet header (like a GIOP message
// header) carrying a tag, the size of the whole reply the client wants and
// the size of the body that follows. Plain sockets, no runtime code: this is
// the floor the ORB's round trip is compared with.
#ifndef KORVO_BENCH_RAW_FRAME_H
#define KORVO_BENCH_RAW_FRAME_H

#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace rawtcp {

struct Header {
  char tag[4];              // "PING", "PONG" or "QUIT"
  std::uint32_t replySize;  // octets of the whole reply, header included
  std::uint32_t bodySize;   // octets after this header
};
static_assert(sizeof(Header) == 12, "the raw frame header has the size of a GIOP header");

// Largest frame either side accepts.
constexpr std::uint32_t kMaxFrame = 80u << 20;

// Sends all n octets (false when the peer went away).
inline bool sendAll(int fd, const void* p, std::size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    const ssize_t k = ::send(fd, c, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    c += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// Receives exactly n octets (false on end of stream or error).
inline bool recvAll(int fd, void* p, std::size_t n) {
  char* c = static_cast<char*>(p);
  while (n > 0) {
    const ssize_t k = ::recv(fd, c, n, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    c += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

}  // namespace rawtcp

#endif  // KORVO_BENCH_RAW_FRAME_H
