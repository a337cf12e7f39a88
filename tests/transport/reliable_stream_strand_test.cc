// The reliable stream strand over a real socketpair: alignment-preserving
// blocks, buffer moves, the bypass paths, the order of transmitted octets and
// the checks on its callers.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "korvoORB/exceptions.h"
#include "support/socket_pair_strand.h"

using korvotest::socketPairConnection;
using korvotest::socketPairStrand;

namespace {

using Bytes = std::vector<CORBA::Octet>;

// Octet i is (i * 131 + seed * 7) mod 256. As 131 is odd, values repeat only after 256 octets, so
// a lost, doubled or shifted octet shows up as a mismatch in the comparisons. Seed 3 starts at 21
// and seed 5 at 35, which tells two blocks in one stream apart.
Bytes pattern(std::size_t n, unsigned seed = 1) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<CORBA::Octet>((i * 131 + seed * 7) & 0xff);
  return b;
}

// The address modulo 8, with 0 written as 8, to match the alignment argument of receive and
// reserve. It is a position within an 8-octet unit and not a divisor: an address ending in 0x7
// gives 7, one ending in 0x8 gives 8.
unsigned alignmentOf(const void* p) {
  const unsigned a = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p) & 7u);
  return a ? a : 8u;
}

// Puts octets on the connection from the other end.
void sendRaw(Strand* s, const Bytes& b) { s->send_from({const_cast<CORBA::Octet*>(b.data()), b.size()}, 1, 0); }

// Reads exactly n octets at the given end.
Bytes recvRaw(Strand* s, std::size_t n) {
  Bytes b(n);
  // A count of zero gives an empty vector without touching the strand, so it cannot block.
  if (n) s->receive_into({b.data(), n}, 0);
  return b;
}

// Copies the octets out, so the result does not depend on what later calls do to the lent memory.
Bytes bytesOf(const StrandBuffer& b) { return Bytes(b.buffer, b.buffer + b.size); }

TEST(ReliableStreamStrand, LimitsAndMaxMessageSize) {
  socketPairConnection c;
  EXPECT_EQ(c.client->MaxMessageSize(), 4294967295u);
  EXPECT_EQ(c.client->receive_limit(), 8192u);
  EXPECT_EQ(c.client->reserve_limit(), 8192u);
  socketPairConnection tiny(3);  // raised to the smallest usable buffer
  // The limit is 8 below the buffer size. The 64-octet connections further down therefore accept
  // exact requests up to 56 and refuse 57.
  EXPECT_EQ(tiny.client->receive_limit(), reliableStreamStrand::minBufferSize - 8);
}

TEST(ReliableStreamStrand, BlocksStartAtTheRequestedAlignment) {
  socketPairConnection c;
  const Bytes data = pattern(200);
  sendRaw(c.client, data);
  // A 12-octet header first: what follows is asked for at alignment 4.
  StrandBuffer h = c.server->receive(12, 1, 8, 1);
  ASSERT_EQ(h.size, 12u);
  EXPECT_EQ(alignmentOf(h.buffer), 8u);
  EXPECT_EQ(bytesOf(h), Bytes(data.begin(), data.begin() + 12));
  // Offset in data of the next octet not yet delivered.
  std::size_t at = 12;
  // Some steps fall where the previous block ended and others need a move. After 12 octets from
  // alignment 8 the next position is 4, as asked; after 10 more it is 14 mod 8 = 6, but 1 is asked
  // for.
  for (unsigned a : {4u, 1u, 7u, 8u, 2u, 3u, 5u, 6u, 4u}) {
    StrandBuffer b = c.server->receive(10, 1, a, 0);
    ASSERT_EQ(b.size, 10u);
    EXPECT_EQ(alignmentOf(b.buffer), a) << "alignment " << a;
    EXPECT_EQ(bytesOf(b), Bytes(data.begin() + at, data.begin() + at + 10)) << "alignment " << a;
    at += 10;
  }
  // Octets handed back are delivered again, at the alignment asked for next.
  c.server->giveback_received(4);
  // at is now 12 + 9 * 10 = 102, so the octets handed back are 98 to 101, the end of the last
  // block.
  StrandBuffer again = c.server->receive(4, 1, 6, 0);
  EXPECT_EQ(alignmentOf(again.buffer), 6u);
  EXPECT_EQ(bytesOf(again), Bytes(data.begin() + at - 4, data.begin() + at));
}

TEST(ReliableStreamStrand, ExactReceiveMovesShortTailToTheFront) {
  socketPairConnection c(128);
  const Bytes data = pattern(218);
  sendRaw(c.client, Bytes(data.begin(), data.begin() + 118));
  StrandBuffer first = c.server->receive(88, 1, 8, 0);
  ASSERT_EQ(first.size, 88u);
  // Sampled after the first block, so only reads made for the second one count.
  const long recvsBefore = c.server->recvs;
  sendRaw(c.client, Bytes(data.begin() + 118, data.end()));
  // 30 octets are buffered near the end; 100 do not fit behind them.
  StrandBuffer b = c.server->receive(100, 1, 8, 0);
  ASSERT_EQ(b.size, 100u);
  EXPECT_EQ(bytesOf(b), Bytes(data.begin() + 88, data.begin() + 188));
  EXPECT_GT(c.server->recvs, recvsBefore);
  // 218 - 188 = 30 octets remain, wherever they wait by now, in the strand's buffer or in the
  // socket.
  EXPECT_EQ(recvRaw(c.server, 30), Bytes(data.begin() + 188, data.end()));
}

TEST(ReliableStreamStrand, InexactReceiveLendsWhatIsBuffered) {
  socketPairConnection c;
  const Bytes data = pattern(40);
  sendRaw(c.client, data);
  ASSERT_EQ(c.server->receive(10, 1, 8, 0).size, 10u);
  const long recvs = c.server->recvs;
  // The remaining octets start 10 past an 8-aligned address, which is position 2, so alignment 3
  // still needs a move. The client sends nothing more, so waiting for the full 100 would hang the
  // test.
  StrandBuffer b = c.server->receive(100, 0, 3, 0);  // 30 left: no new read
  EXPECT_EQ(b.size, 30u);
  EXPECT_EQ(alignmentOf(b.buffer), 3u);
  EXPECT_EQ(bytesOf(b), Bytes(data.begin() + 10, data.end()));
  EXPECT_EQ(c.server->recvs, recvs);
}

// A full buffer realigned upwards keeps every octet.
TEST(ReliableStreamStrand, RealigningAFullBufferLosesNothing) {
  socketPairConnection c(reliableStreamStrand::minBufferSize);
  const Bytes data = pattern(40);
  sendRaw(c.client, data);
  StrandBuffer one = c.server->receive(1, 0, 1, 0);
  ASSERT_EQ(one.size, 1u);
  // After one octet at alignment 1 the next lies at 2, so asking for 7 shifts the data. How much
  // is lent is left open; only the joined stream is checked.
  StrandBuffer rest = c.server->receive(100, 0, 7, 0);
  EXPECT_EQ(alignmentOf(rest.buffer), 7u);
  ASSERT_GE(rest.size, 1u);
  Bytes got = bytesOf(rest);
  c.server->giveback_received(0);
  const Bytes tail = recvRaw(c.server, data.size() - 1 - got.size());
  got.insert(got.end(), tail.begin(), tail.end());
  EXPECT_EQ(got, Bytes(data.begin() + 1, data.end()));
}

TEST(ReliableStreamStrand, ReceiveIntoAndSkipDeliverInOrder) {
  socketPairConnection c;
  const Bytes data = pattern(30000);
  // Written from a second thread, since 30000 octets may be more than the socket holds and the
  // send could then block until the server reads.
  std::thread writer([&] { sendRaw(c.client, data); });
  ASSERT_EQ(c.server->receive(5, 1, 8, 0).size, 5u);
  // More than the 8192 limit, so the skip cannot be met from one buffer. 5 + 20000 = 20005 octets
  // are gone afterwards, leaving 9995.
  c.server->skip(20000, 0);
  EXPECT_EQ(recvRaw(c.server, 9995), Bytes(data.begin() + 20005, data.end()));
  writer.join();
}

TEST(ReliableStreamStrand, ReserveRepositionsOrTransmitsOnAlignmentChange) {
  socketPairConnection c;
  // Nothing pending: only a new position.
  StrandBuffer b = c.client->reserve(8, 1, 4, 0, 0);
  EXPECT_EQ(alignmentOf(b.buffer), 4u);
  std::fill(b.buffer, b.buffer + 8, CORBA::Octet(0xab));
  // Of the 8 octets lent, 3 come back unused and 5 stay pending. The next free position is 4 + 5 =
  // 9, which is alignment 1.
  c.client->giveback_reserved(3, 0, 0);
  EXPECT_EQ(c.client->sends, 0);
  // Five octets pending at alignment 1: asking for alignment 2 sends them.
  StrandBuffer d = c.client->reserve(4, 1, 2, 0, 0);
  EXPECT_EQ(c.client->sends, 1);
  EXPECT_EQ(alignmentOf(d.buffer), 2u);
  std::fill(d.buffer, d.buffer + 4, CORBA::Octet(0xcd));
  c.client->giveback_reserved(0, 1, 1);
  EXPECT_EQ(c.client->sends, 2);
  // Exactly 5 + 4 octets arrive: the step from alignment 1 to 2 puts no filler into the stream.
  EXPECT_EQ(recvRaw(c.server, 9), (Bytes{0xab, 0xab, 0xab, 0xab, 0xab, 0xcd, 0xcd, 0xcd, 0xcd}));
}

TEST(ReliableStreamStrand, NothingWrittenSendsNothing) {
  socketPairConnection c;
  c.client->giveback_reserved(0, 1, 1);
  c.client->reserve(16, 0, 8, 0, 0);
  // The whole block comes back unwritten, so the request to transmit finds nothing pending.
  c.client->giveback_reserved(16, 1, 1);
  EXPECT_EQ(c.client->sends, 0);
}

TEST(ReliableStreamStrand, FullBufferIsTransmittedInOneSend) {
  socketPairConnection c(64);
  // 100 is above the limit of 56, but an inexact request is cut down to the room available instead
  // of being refused.
  StrandBuffer b = c.client->reserve(100, 0, 8, 0, 0);
  EXPECT_EQ(b.size, 64u);  // inexact: the room there is
  std::fill(b.buffer, b.buffer + b.size, CORBA::Octet(1));
  StrandBuffer n = c.client->reserve(10, 1, 8, 0, 0);  // no room: the full buffer goes first
  EXPECT_EQ(c.client->sends, 1);
  std::fill(n.buffer, n.buffer + 10, CORBA::Octet(2));
  c.client->giveback_reserved(0, 1, 1);
  Bytes expect(64, 1);
  expect.insert(expect.end(), 10, 2);
  EXPECT_EQ(recvRaw(c.server, 74), expect);
}

TEST(ReliableStreamStrand, SendFromKeepsBufferedOctetsFirst) {
  socketPairConnection c;
  StrandBuffer b = c.client->reserve(10, 1, 8, 0, 0);
  const Bytes head = pattern(10, 3);
  // There is no giveback_reserved before send_from, so all 10 reserved octets count as written.
  std::copy(head.begin(), head.end(), b.buffer);
  const Bytes big = pattern(20000, 5);
  std::thread writer([&] { c.client->send_from({const_cast<CORBA::Octet*>(big.data()), big.size()}, 0, 0); });
  EXPECT_EQ(recvRaw(c.server, 10), head);
  EXPECT_EQ(recvRaw(c.server, 20000), big);
  // Joining before sends is read keeps the test from racing with the writer.
  writer.join();
  EXPECT_EQ(c.client->sends, 1) << "the buffered octets and the block leave in one gathering write";
}

TEST(ReliableStreamStrand, CallerErrorsLeaveTheBuffersAlone) {
  socketPairConnection c(64);
  const Bytes data = pattern(20);
  sendRaw(c.client, data);
  const long sent = c.client->sends;
  // Runs f and requires CORBA::INTERNAL with minor 0 and COMPLETED_MAYBE; returning normally is a
  // failure too.
  auto internal = [](auto f) {
    try {
      f();
      ADD_FAILURE() << "no CORBA::INTERNAL";
    } catch (const CORBA::INTERNAL& e) {
      EXPECT_EQ(e.minor(), 0u);
      EXPECT_EQ(e.completed(), CORBA::COMPLETED_MAYBE);
    }
  };
  // Alignments run from 1 to 8, so 0 and 9 lie just outside. 57 is one more than the limit of 56
  // for a 64-octet buffer.
  internal([&] { c.server->receive(4, 1, 0, 0); });
  internal([&] { c.server->receive(4, 1, 9, 0); });
  internal([&] { c.server->receive(57, 1, 8, 0); });
  internal([&] { c.client->reserve(4, 1, 9, 0, 0); });
  internal([&] { c.client->reserve(57, 1, 8, 0, 0); });

  StrandBuffer r = c.server->receive(4, 1, 8, 0);
  // Only 4 octets were lent, so 5 cannot be handed back.
  EXPECT_THROW(c.server->giveback_received(5), CORBA::MARSHAL);
  StrandBuffer w = c.client->reserve(4, 1, 8, 0, 0);
  try {
    c.client->giveback_reserved(5, 0, 0);
    ADD_FAILURE() << "no CORBA::MARSHAL";
  } catch (const CORBA::MARSHAL& e) {
    EXPECT_EQ(e.completed(), CORBA::COMPLETED_MAYBE);
  }
  // Compared after all the refused calls, so it also shows that the lent block was not moved or
  // overwritten.
  EXPECT_EQ(bytesOf(r), Bytes(data.begin(), data.begin() + 4));
  (void)w;
  // After the refused 5, handing back the correct 4 still works and leaves nothing to send.
  c.client->giveback_reserved(4, 1, 0);
  EXPECT_EQ(c.client->sends, sent);
  // The refused giveback returned nothing to the stream: delivery goes on at octet 4.
  EXPECT_EQ(recvRaw(c.server, 16), Bytes(data.begin() + 4, data.end()));
}

TEST(ReliableStreamStrand, EndOfStreamAndShutdownFailTheConnection) {
  {
    socketPairConnection c;
    c.client->shutdown();
    EXPECT_TRUE(c.client->_strandIsDying());
    // The peer's shutdown reaches this end as end of stream, which fails the receive and marks
    // this strand as dying too.
    EXPECT_THROW(c.server->receive(1, 0, 8, 0), CORBA::COMM_FAILURE);
    EXPECT_TRUE(c.server->_strandIsDying());
  }
  {
    socketPairConnection c;
    c.server->shutdown();
    const Bytes data = pattern(100);
    EXPECT_THROW(sendRaw(c.client, data), CORBA::COMM_FAILURE);  // no SIGPIPE either
    EXPECT_TRUE(c.client->_strandIsDying());
  }
  {
    // A reader blocked in the connection is released by a shutdown elsewhere.
    socketPairConnection c;
    // A plain bool is enough: the reader writes it and the test reads it only after join.
    bool failed = false;
    std::thread reader([&] {
      try {
        c.server->receive(1, 0, 8, 0);
      } catch (const CORBA::COMM_FAILURE&) {
        failed = true;
      }
    });
    // Makes it likely, though not certain, that the reader is already blocked when the shutdown
    // comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c.server->shutdown();
    reader.join();
    EXPECT_TRUE(failed);
  }
}

}  // namespace
