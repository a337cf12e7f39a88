// A connection over a real kernel byte stream for transport and marshalling
// tests: socketPairStrand is a reliableStreamStrand whose raw I/O uses one
// end of a socketpair, and socketPairConnection holds both ends, each as the
// only strand of its own rope ("client" and "server").
//
// The connection owns its anchor, both ropes and (through the ropes) both
// strands. Streams on the strands must be gone before the connection is.
#ifndef KORVO_TESTS_SUPPORT_SOCKET_PAIR_STRAND_H
#define KORVO_TESTS_SUPPORT_SOCKET_PAIR_STRAND_H

#include <cstddef>
#include <memory>

#include "korvoORB/rope.h"
#include "support/held_strand_rope.h"
#include "transport/anchor.h"
#include "transport/reliable_stream_strand.h"

namespace korvotest {

class socketPairStrand : public reliableStreamStrand {
 public:
  // Takes ownership of fd. The caller holds r's lock.
  socketPairStrand(int fd, unsigned int bufsize, Rope* r);
  ~socketPairStrand() override;

  void shutdown() override;
  int fd() const { return pd_fd; }

  // Writes (raw_send, or raw_send_pair gathering two blocks into one
  // sendmsg) and raw_recv calls so far, for tests that tell the direct and
  // buffered paths apart. Touched by the lock holders only.
  long sends = 0;
  long recvs = 0;

  // The read- and write-lock counters (see strand.h), read under the rope lock.
  int rdState();
  int wrState();

 protected:
  void raw_send(const void* data, std::size_t n) override;
  void raw_send_pair(const void* a, std::size_t na, const void* b, std::size_t nb) override;
  std::size_t raw_recv(void* buf, std::size_t n) override;

 private:
  int pd_fd;
};

// The rope of each end: holds its strand and never makes another.
using socketPairRope = heldStrandRope;

class socketPairConnection {
 public:
  // Both strands with buffers of bufsize octets (the TCP size by default).
  explicit socketPairConnection(unsigned int bufsize = 8192 + 8);
  ~socketPairConnection();
  socketPairConnection(const socketPairConnection&) = delete;
  socketPairConnection& operator=(const socketPairConnection&) = delete;

  Anchor anchor;
  std::unique_ptr<socketPairRope> clientRope, serverRope;
  socketPairStrand* client;
  socketPairStrand* server;
};

}  // namespace korvotest

#endif  // KORVO_TESTS_SUPPORT_SOCKET_PAIR_STRAND_H
