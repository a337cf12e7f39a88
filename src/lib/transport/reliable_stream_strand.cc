#include "transport/reliable_stream_strand.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "korvoORB/cdr.h"
#include "korvoORB/exceptions.h"

namespace {

// Alignments run from 1 to 8: an address ending in 0x14 gives 4, and a multiple of 8 gives 8, not
// 0.
unsigned int alignmentOf(const CORBA::Octet* p) {
  const unsigned int a = static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(p) & 7u);
  return a ? a : 8u;
}

[[noreturn]] void badRequest() { throw CORBA::INTERNAL(0, CORBA::COMPLETED_MAYBE); }

bool validAlignment(unsigned int a) { return a >= 1 && a <= 8; }

}  // namespace

// The receive buffer carries 8 spare octets behind its nominal size: moving
// the buffered octets to another alignment may shift them up to 7 octets
// towards the end, and they must not be lost when the buffer was full.
reliableStreamStrand::reliableStreamStrand(unsigned int bufsize, Rope* r, CORBA::Boolean heapAllocated)
    : Strand(r, heapAllocated),
      pd_tx_buffer(new CORBA::Octet[std::max(bufsize, minBufferSize)]()),
      pd_rx_buffer(new CORBA::Octet[std::max(bufsize, minBufferSize) + 8]()),
      pd_buffer_size(std::max(bufsize, minBufferSize)) {
  pd_tx_begin = pd_tx_end = pd_tx_lent_end = pd_tx_buffer.get();
  pd_rx_begin = pd_rx_end = pd_rx_lent_end = pd_rx_buffer.get();
}

reliableStreamStrand::~reliableStreamStrand() = default;

std::size_t reliableStreamStrand::MaxMessageSize() { return 4294967295u; }

CORBA::Boolean reliableStreamStrand::closedWhileIdle() { return pd_rx_begin != pd_rx_end; }

std::size_t reliableStreamStrand::receive_limit() { return pd_buffer_size - 8; }

std::size_t reliableStreamStrand::reserve_limit() { return pd_buffer_size - 8; }

// Finds the first position in buf with the wanted alignment, at most 7 octets in. If buf is a
// multiple of 8, alignment 4 gives offset 4 and alignment 8 gives offset 0.
CORBA::Octet* reliableStreamStrand::slot(CORBA::Octet* buf, unsigned int alignment) {
  const std::uintptr_t b = reinterpret_cast<std::uintptr_t>(buf);
  std::uintptr_t s = korvo::align_address(buf, korvo::ALIGN_8) + alignment;
  if (s >= b + 8) s -= 8;
  return buf + (s - b);
}

std::size_t reliableStreamStrand::rxRoom() const {
  const std::size_t used = static_cast<std::size_t>(pd_rx_end - pd_rx_buffer.get());
  // After a move into the spare octets the end may lie beyond the nominal size; the subtraction
  // would then wrap to a huge room.
  return used >= pd_buffer_size ? 0 : pd_buffer_size - used;
}

std::size_t reliableStreamStrand::recvSome(void* buf, std::size_t n) {
  const std::size_t got = raw_recv(buf, n);
  // A count above n would push pd_rx_end past the buffer, so it is treated like a lost connection.
  if (got == 0 || got > n) {
    _setStrandIsDying();
    throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_MAYBE);
  }
  return got;
}

void reliableStreamStrand::fill() {
  const std::size_t room = rxRoom();
  if (room == 0) badRequest();  // unreachable by the callers' arithmetic; never overrun the buffer
  pd_rx_end += recvSome(pd_rx_end, room);
}

StrandBuffer reliableStreamStrand::receive(std::size_t size, CORBA::Boolean exactSize, unsigned int alignment,
                                           CORBA::Boolean) {
  if (!validAlignment(alignment)) badRequest();
  // An exact request above the limit can be met only from octets already buffered. They are
  // counted from pd_rx_lent_end because the open loan is about to be consumed.
  if (exactSize && size > receive_limit() && size > static_cast<std::size_t>(pd_rx_end - pd_rx_lent_end))
    badRequest();
  for (;;) {
    giveback_received(0);
    if (pd_rx_begin == pd_rx_end) {
      pd_rx_begin = pd_rx_end = pd_rx_lent_end = slot(pd_rx_buffer.get(), alignment);
      fill();
      continue;
    }
    std::size_t len = static_cast<std::size_t>(pd_rx_end - pd_rx_begin);
    // The regions may overlap, hence memmove.
    if (alignmentOf(pd_rx_begin) != alignment) {
      CORBA::Octet* to = slot(pd_rx_buffer.get(), alignment);
      std::memmove(to, pd_rx_begin, len);
      pd_rx_begin = pd_rx_lent_end = to;
      pd_rx_end = to + len;
    }
    if (len < size) {
      if (!exactSize) {
        size = len;
      } else {
        // Gains room by moving the octets to the front without changing their alignment. With a
        // buffer size of 8192, 100 octets at offset 8000 leave room for 92, so an exact request
        // for 300 needs the move before filling.
        if (rxRoom() + len < size) {
          CORBA::Octet* to = slot(pd_rx_buffer.get(), alignmentOf(pd_rx_begin));
          std::memmove(to, pd_rx_begin, len);
          pd_rx_begin = pd_rx_lent_end = to;
          pd_rx_end = to + len;
        }
        fill();
        continue;
      }
    }
    pd_rx_lent_end = pd_rx_begin + size;
    return {pd_rx_begin, size};
  }
}

void reliableStreamStrand::giveback_received(std::size_t size) {
  const std::size_t lent = static_cast<std::size_t>(pd_rx_lent_end - pd_rx_begin);
  if (size > lent) throw CORBA::MARSHAL(0, CORBA::COMPLETED_MAYBE);
  // size is the unused tail: with 12 octets lent and 4 given back, 8 are consumed.
  pd_rx_begin += lent - size;
  pd_rx_lent_end = pd_rx_begin;
}

void reliableStreamStrand::receive_into(StrandBuffer b, CORBA::Boolean) {
  giveback_received(0);
  // Buffered octets come first in the stream; only the rest is read straight into the caller's
  // memory.
  const std::size_t buffered = std::min(b.size, static_cast<std::size_t>(pd_rx_end - pd_rx_begin));
  if (buffered) std::memcpy(b.buffer, pd_rx_begin, buffered);
  pd_rx_begin += buffered;
  pd_rx_lent_end = pd_rx_begin;
  for (std::size_t done = buffered; done < b.size;) done += recvSome(b.buffer + done, b.size - done);
}

void reliableStreamStrand::skip(std::size_t size, CORBA::Boolean) {
  giveback_received(0);
  while (size > 0) {
    // Asking for the alignment the data already has avoids moving octets that are about to be
    // dropped.
    const StrandBuffer b = receive(std::min(size, receive_limit()), 0, alignmentOf(pd_rx_begin), 0);
    size -= b.size;
    giveback_received(0);
  }
}

void reliableStreamStrand::transmit() {
  if (pd_tx_begin != pd_tx_end) {
    raw_send(pd_tx_begin, static_cast<std::size_t>(pd_tx_end - pd_tx_begin));
    pd_tx_unsent = 0;
  }
  pd_tx_begin = pd_tx_end = pd_tx_lent_end = pd_tx_buffer.get();
}

StrandBuffer reliableStreamStrand::reserve(std::size_t size, CORBA::Boolean exactSize, unsigned int alignment,
                                           CORBA::Boolean sendNow, CORBA::Boolean) {
  if (!validAlignment(alignment) || (exactSize && size > reserve_limit())) badRequest();
  giveback_reserved(0, sendNow, 0);
  for (;;) {
    std::size_t room = pd_buffer_size - static_cast<std::size_t>(pd_tx_end - pd_tx_buffer.get());
    if (room == 0) {
      transmit();
      continue;
    }
    if (alignmentOf(pd_tx_end) != alignment) {
      // Pending octets must go out first, because a gap left for alignment would be sent as part
      // of the stream.
      if (pd_tx_begin != pd_tx_end) {
        transmit();
        continue;
      }
      pd_tx_begin = pd_tx_end = pd_tx_lent_end = slot(pd_tx_buffer.get(), alignment);
      room = pd_buffer_size - static_cast<std::size_t>(pd_tx_end - pd_tx_buffer.get());
    }
    std::size_t lend = size;
    if (room < size) {
      if (exactSize) {
        // Emptying the buffer is enough: reserve_limit leaves space for the up to 7 octets that
        // slot may skip.
        transmit();
        continue;
      }
      lend = room;
    }
    pd_tx_lent_end = pd_tx_end + lend;
    return {pd_tx_end, lend};
  }
}

StrandBuffer reliableStreamStrand::reserve_new_message(std::size_t size, CORBA::Boolean exactSize,
                                                       unsigned int alignment, CORBA::Boolean sendNow,
                                                       CORBA::Boolean) {
  giveback_reserved(0, 0, 0);
  if (pd_tx_begin == pd_tx_end) pd_tx_unsent = 1;
  return reserve(size, exactSize, alignment, sendNow, 0);
}

void reliableStreamStrand::giveback_reserved(std::size_t size, CORBA::Boolean sendNow, CORBA::Boolean) {
  const std::size_t lent = static_cast<std::size_t>(pd_tx_lent_end - pd_tx_end);
  if (size > lent) throw CORBA::MARSHAL(0, CORBA::COMPLETED_MAYBE);
  pd_tx_end += lent - size;
  pd_tx_lent_end = pd_tx_end;
  if (sendNow) transmit();
}

void reliableStreamStrand::send_from(StrandBuffer b, CORBA::Boolean, CORBA::Boolean) {
  giveback_reserved(0, 0, 0);
  if (b.size == 0) {
    transmit();
    return;
  }
  if (pd_tx_begin == pd_tx_end) {
    raw_send(b.buffer, b.size);
    pd_tx_unsent = 0;
    return;
  }
  raw_send_pair(pd_tx_begin, static_cast<std::size_t>(pd_tx_end - pd_tx_begin), b.buffer, b.size);
  pd_tx_unsent = 0;
  pd_tx_begin = pd_tx_end = pd_tx_lent_end = pd_tx_buffer.get();
}

void reliableStreamStrand::raw_send_pair(const void* a, std::size_t na, const void* b, std::size_t nb) {
  raw_send(a, na);
  raw_send(b, nb);
}
