// An in-memory transport for the fuzz targets: memoryStrand is a
// reliableStreamStrand whose reads come from a block of octets the caller
// keeps alive (at most cap octets a read when cap is not 0) and end, once the
// block is used up, with the strand dying and CORBA::COMM_FAILURE; its sends
// are counted and dropped. memoryRope holds such strands and never makes one
// itself. Both are used by one thread; the rope's lock is taken to make a
// strand, as for every strand. bareManager is an object manager with no
// incoming transports, for the objects those targets serve.
#ifndef KORVO_FUZZ_MEMORY_STRAND_H
#define KORVO_FUZZ_MEMORY_STRAND_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "korvoORB/exceptions.h"
#include "korvoORB/object_manager.h"
#include "korvoORB/rope.h"
#include "transport/reliable_stream_strand.h"
#include "transport/rope_factory.h"

namespace korvofuzz {

class memoryStrand : public reliableStreamStrand {
 public:
  memoryStrand(const std::uint8_t* data, std::size_t size, std::size_t cap, unsigned int bufsize, Rope* r)
      : reliableStreamStrand(bufsize, r, 1), pd_data(data), pd_left(size), pd_cap(cap) {}
  void shutdown() override { _setStrandIsDying(); }

  std::size_t sent = 0;

 protected:
  void raw_send(const void*, std::size_t n) override { sent += n; }
  std::size_t raw_recv(void* buf, std::size_t n) override {
    if (pd_left == 0) {
      _setStrandIsDying();
      throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_MAYBE);
    }
    std::size_t k = std::min(n, pd_left);
    if (pd_cap) k = std::min(k, pd_cap);
    std::memcpy(buf, pd_data, k);
    pd_data += k;
    pd_left -= k;
    return k;
  }

 private:
  const std::uint8_t* pd_data;
  std::size_t pd_left;
  std::size_t pd_cap;
};

class memoryRope : public Rope {
 public:
  // An incoming (server-side) or outgoing rope on a.
  memoryRope(Anchor* a, CORBA::Boolean incoming, unsigned int maxStrands = 1)
      : Rope(a, maxStrands, 0), pd_incoming(incoming) {}
  CORBA::Boolean isIncomingRope() override { return pd_incoming; }
  CORBA::Boolean isOutgoingRope() override { return !pd_incoming; }
  CORBA::Boolean remoteEndpoint(Endpoint*&) override { return 0; }
  CORBA::Boolean localEndpoint(Endpoint*&) override { return 0; }

 protected:
  Strand* makeStrand() override { throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_NO); }

 private:
  CORBA::Boolean pd_incoming;
};

class bareManager : public korvoObjectManager {
 public:
  ropeFactoryList* incomingFactories() override { return &pd_list; }
  Rope* loopBackRope() override { return nullptr; }

 private:
  ropeFactoryList pd_list;
};

}  // namespace korvofuzz

#endif  // KORVO_FUZZ_MEMORY_STRAND_H
