// An in-memory transport for the fuzz targets and tests: memoryStrand is a
// reliableStreamStrand whose reads come from a block of octets the caller
// keeps alive (at most cap octets a read when cap is not 0) and end, once the
// block is used up, with the strand dying and CORBA::COMM_FAILURE; its sends
// are counted and dropped. Given the sizes of the answers the block holds,
// in order, it answers as a peer does: each answer becomes readable only
// once something is sent after the one before has been read in full, so no
// octet of a reply waits in the buffer before its request goes (the client
// takes such octets for a connection its peer closed). memoryRope (a
// heldStrandRope) holds such strands and never makes one itself. Both are
// used by one thread; the rope's lock is taken to make a strand, as for
// every strand.
#ifndef KORVO_TEST_SUPPORT_MEMORY_STRAND_H
#define KORVO_TEST_SUPPORT_MEMORY_STRAND_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "korvoORB/exceptions.h"
#include "korvoORB/rope.h"
#include "support/held_strand_rope.h"
#include "transport/reliable_stream_strand.h"

namespace korvotest {

class memoryStrand : public reliableStreamStrand {
 public:
  // Every octet readable at once.
  memoryStrand(const std::uint8_t* data, std::size_t size, std::size_t cap, unsigned int bufsize, Rope* r)
      : reliableStreamStrand(bufsize, r, 1), pd_data(data), pd_left(size), pd_readable(size), pd_cap(cap) {}
  // The block holds answers of these sizes (the last one takes the rest).
  memoryStrand(const std::uint8_t* data, std::size_t size, std::size_t cap, unsigned int bufsize, Rope* r,
               std::vector<std::size_t> answers)
      : reliableStreamStrand(bufsize, r, 1),
        pd_data(data),
        pd_left(size),
        pd_readable(0),
        pd_cap(cap),
        pd_answers(std::move(answers)) {}
  void shutdown() override { _setStrandIsDying(); }

  std::size_t sent = 0;

 protected:
  void raw_send(const void*, std::size_t n) override {
    sent += n;
    if (pd_readable != 0 || pd_left == 0) return;
    pd_readable = pd_next < pd_answers.size() ? std::min(pd_answers[pd_next++], pd_left) : pd_left;
  }
  std::size_t raw_recv(void* buf, std::size_t n) override {
    // Nothing left, or nothing answered yet: the peer has gone silent.
    if (pd_readable == 0) {
      _setStrandIsDying();
      throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_MAYBE);
    }
    std::size_t k = std::min(n, pd_readable);
    if (pd_cap) k = std::min(k, pd_cap);
    std::memcpy(buf, pd_data, k);
    pd_data += k;
    pd_left -= k;
    pd_readable -= k;
    return k;
  }

 private:
  const std::uint8_t* pd_data;
  std::size_t pd_left;
  std::size_t pd_readable;
  std::size_t pd_cap;
  std::vector<std::size_t> pd_answers;
  std::size_t pd_next = 0;
};

// The rope of memory strands.
using memoryRope = heldStrandRope;

}  // namespace korvotest

#endif  // KORVO_TEST_SUPPORT_MEMORY_STRAND_H
