// reliableStreamStrand: the strand for any transport that offers a reliable,
// ordered byte stream. It implements every buffer operation the network
// stream uses over one receive buffer and one send buffer, and leaves three
// operations to the transport: raw_send, raw_recv and shutdown.
//
// Every block it lends starts at an address congruent, modulo 8, to the CDR
// alignment the caller says the next octet has, so CDR alignment can be
// computed on buffer addresses.
//
// Ownership: the strand owns both buffers. At most one block per side is lent
// at a time and it stays valid until the next operation on that side.
//
// Locking: the receive side belongs to the holder of the strand's read lock,
// the send side to the holder of its write lock (see strand.h), so neither
// side has a lock of its own and one reader and one writer work at once.
// shutdown may be called by any thread while others are blocked in I/O.
#ifndef KORVO_TRANSPORT_RELIABLE_STREAM_STRAND_H
#define KORVO_TRANSPORT_RELIABLE_STREAM_STRAND_H

#include <cstddef>
#include <memory>

#include "korvoORB/basetypes.h"
#include "korvoORB/strand.h"

class Rope;

class reliableStreamStrand : public Strand {
 public:
  // The smallest buffer accepted: it leaves room for the largest basic value
  // together with its padding in one block. Smaller requests are raised to it.
  static constexpr unsigned int minBufferSize = 24;

  // Both buffers of bufsize octets (the TCP transport uses 8192 + 8). The
  // caller holds r's lock, as for any strand.
  reliableStreamStrand(unsigned int bufsize, Rope* r, CORBA::Boolean heapAllocated = 0);
  ~reliableStreamStrand() override;

  // Received octets no reader has consumed.
  CORBA::Boolean closedWhileIdle() override;

  // No limit: 4294967295.
  std::size_t MaxMessageSize() override;

  // Lends at least 1 and at most size buffered octets placed at alignment
  // (exactly size with exactSize), reading from the connection when nothing
  // (or, with exactSize, too little) is buffered. An alignment outside 1..8
  // or an exact size above receive_limit() raises CORBA::INTERNAL
  // (0, COMPLETED_MAYBE). startMessage is not used.
  StrandBuffer receive(std::size_t size, CORBA::Boolean exactSize, unsigned int alignment,
                       CORBA::Boolean startMessage) override;
  // Returns the last size octets of the lent block unconsumed; more than was
  // lent raises CORBA::MARSHAL (0, COMPLETED_MAYBE).
  void giveback_received(std::size_t size) override;
  // Buffer size - 8.
  std::size_t receive_limit() override;
  // Fills b completely: buffered octets first, then straight from the
  // connection, bypassing the buffer.
  void receive_into(StrandBuffer b, CORBA::Boolean startMessage) override;
  // Consumes size octets.
  void skip(std::size_t size, CORBA::Boolean startMessage) override;

  // Lends room for size octets (or, without exactSize, whatever room is left
  // if less) placed at alignment, transmitting buffered octets first when
  // needed. The block lent before counts as filled; sendNow transmits it.
  // Errors as for receive. endMessage is not used.
  StrandBuffer reserve(std::size_t size, CORBA::Boolean exactSize, unsigned int alignment,
                       CORBA::Boolean sendNow, CORBA::Boolean endMessage) override;
  // reserve; the delivery hint is not used.
  StrandBuffer reserve_new_message(std::size_t size, CORBA::Boolean exactSize, unsigned int alignment,
                                   CORBA::Boolean sendNow, CORBA::Boolean deliveryHint) override;
  // Returns the last size octets of the lent block unfilled (more than lent:
  // CORBA::MARSHAL (0, COMPLETED_MAYBE)); sendNow transmits what is buffered.
  void giveback_reserved(std::size_t size, CORBA::Boolean sendNow, CORBA::Boolean endMessage) override;
  // Buffer size - 8.
  std::size_t reserve_limit() override;
  // Transmits what is buffered, then b straight from the caller's memory,
  // both in one raw_send_pair when there are both.
  void send_from(StrandBuffer b, CORBA::Boolean sendNow, CORBA::Boolean endMessage) override;

 protected:
  // Sends all n octets or, after marking the strand dying, throws
  // CORBA::COMM_FAILURE.
  virtual void raw_send(const void* data, std::size_t n) = 0;
  // Sends the na octets at a and then the nb octets at b, as raw_send does;
  // a transport that can gather both into one write overrides it (a request
  // whose buffered header precedes a large body then leaves in one piece).
  // This one calls raw_send twice.
  virtual void raw_send_pair(const void* a, std::size_t na, const void* b, std::size_t nb);
  // Blocks until at least one octet is there and returns between 1 and n of
  // them; end of stream or an error marks the strand dying and throws
  // CORBA::COMM_FAILURE.
  virtual std::size_t raw_recv(void* buf, std::size_t n) = 0;
  // For raw_send's failures: true while no octet of the message being
  // written has been handed to raw_send successfully (a message starts at
  // reserve_new_message with nothing buffered), so a failure now means the
  // peer cannot have received any of it.
  CORBA::Boolean messageUnsent() const { return pd_tx_unsent; }

 private:
  // The address among the first 8 octets of buf congruent to alignment mod 8.
  static CORBA::Octet* slot(CORBA::Octet* buf, unsigned int alignment);
  // Free octets behind the receive data end (0 once it reaches the end).
  std::size_t rxRoom() const;
  // One raw_recv of as much as fits behind the receive data end.
  void fill();
  // Calls raw_recv, refusing a result outside 1..n as a broken connection.
  std::size_t recvSome(void* buf, std::size_t n);
  // Sends what is buffered and empties the send buffer.
  void transmit();

  // Send side: octets [pd_tx_begin, pd_tx_end) are filled and not yet sent,
  // [pd_tx_end, pd_tx_lent_end) is lent to the writer.
  std::unique_ptr<CORBA::Octet[]> pd_tx_buffer;
  CORBA::Octet* pd_tx_begin;
  CORBA::Octet* pd_tx_end;
  CORBA::Octet* pd_tx_lent_end;
  CORBA::Boolean pd_tx_unsent = 0;
  // Receive side: octets [pd_rx_begin, pd_rx_end) are received and not
  // consumed, [pd_rx_begin, pd_rx_lent_end) is lent to the reader.
  std::unique_ptr<CORBA::Octet[]> pd_rx_buffer;
  CORBA::Octet* pd_rx_begin;
  CORBA::Octet* pd_rx_end;
  CORBA::Octet* pd_rx_lent_end;
  unsigned int pd_buffer_size;
};

#endif  // KORVO_TRANSPORT_RELIABLE_STREAM_STRAND_H
