// The network stream over a real socketpair connection: messages larger than
// the strand's buffers in both directions, the direct and copying paths,
// alignment across blocks and headers, message-size accounting, lock misuse,
// strings and sequences in both byte orders.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "korvoORB/code_sets.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/fatal_exception.h"
#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/net_buffered_stream.h"
#include "korvoORB/sequence.h"
#include "korvoORB/string.h"
#include "support/socket_pair_strand.h"

using korvotest::socketPairConnection;
using korvotest::socketPairStrand;

namespace {

using Bytes = std::vector<CORBA::Octet>;
using ULongSeq = _CORBA_Unbounded_Sequence_w_FixSizeElement<CORBA::ULong, 4, 4>;
using DoubleSeq = _CORBA_Unbounded_Sequence_w_FixSizeElement<CORBA::Double, 8, 8>;
using OctetSeq = _CORBA_Unbounded_Sequence__Octet;
using StringSeq = _CORBA_Unbounded_Sequence<CORBA::String_member>;

Bytes pattern(std::size_t n, unsigned seed = 1) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<CORBA::Octet>((i * 131 + seed * 7) & 0xff);
  return b;
}

CORBA::Char* chars(Bytes& b) { return reinterpret_cast<CORBA::Char*>(b.data()); }
const CORBA::Char* chars(const Bytes& b) { return reinterpret_cast<const CORBA::Char*>(b.data()); }

// Sends octets from one end as they are, without any message accounting.
void sendRaw(Strand* s, const Bytes& b) {
  NetBufferedStream out(s, 0, 1);
  out.put_char_array(chars(b), static_cast<int>(b.size()));
  out.flush(1);
}

Bytes recvRaw(Strand* s, std::size_t n) {
  Bytes b(n);
  NetBufferedStream in(s, 1, 0);
  in.get_char_array(chars(b), static_cast<int>(n));
  return b;
}

template <class F>
void expectMarshalNo(F f, const char* what) {
  try {
    f();
    ADD_FAILURE() << what << ": no CORBA::MARSHAL";
  } catch (const CORBA::MARSHAL& e) {
    EXPECT_EQ(e.minor(), 0u) << what;
    EXPECT_EQ(e.completed(), CORBA::COMPLETED_NO) << what;
  }
}

template <class F>
void expectFatal(F f, const std::string& msg, const char* what) {
  try {
    f();
    ADD_FAILURE() << what << ": no fatal exception";
  } catch (const korvoORB::fatalException& e) {
    EXPECT_STREQ(e.file(), "nbufferedStream") << what;
    EXPECT_EQ(std::string(e.errmsg()), msg) << what;
  }
}

// A message body mixing every kind of value, large enough to pass several
// strand buffers and to take the direct paths. Written and checked through
// the generic operators, so the same code serves both streams.
template <class S>
void writeBody(S& s, unsigned seed) {
  for (CORBA::ULong i = 0; i < 600; ++i) {
    CORBA::Octet o = static_cast<CORBA::Octet>(i + seed);
    o >>= s;
    CORBA::Double d = i * 0.5 + seed;
    d >>= s;
    CORBA::Short sh = static_cast<CORBA::Short>(-static_cast<int>(i));
    sh >>= s;
    CORBA::String_member str;
    str = CORBA::string_dup(("value " + std::to_string(i * seed)).c_str());
    str >>= s;
    CORBA::ULong u = i * 7919u + seed;
    u >>= s;
  }
  OctetSeq big;
  big.length(50000);
  const Bytes p = pattern(50000, seed);
  std::memcpy(big.NP_data(), p.data(), p.size());
  big >>= s;
  ULongSeq us;
  us.length(5000);
  for (CORBA::ULong i = 0; i < 5000; ++i) us[i] = i ^ seed;
  us >>= s;
  CORBA::String_member longString;
  longString = CORBA::string_dup(std::string(10000, static_cast<char>('a' + seed % 26)).c_str());
  longString >>= s;
  CORBA::Octet last = 0x5a;
  last >>= s;
  DoubleSeq ds;
  ds.length(3);
  ds[0] = 1.25, ds[1] = -2.5, ds[2] = seed;
  ds >>= s;
}

template <class S>
void checkBody(S& s, unsigned seed) {
  for (CORBA::ULong i = 0; i < 600; ++i) {
    CORBA::Octet o;
    o <<= s;
    ASSERT_EQ(o, static_cast<CORBA::Octet>(i + seed));
    CORBA::Double d;
    d <<= s;
    ASSERT_EQ(d, i * 0.5 + seed);
    CORBA::Short sh;
    sh <<= s;
    ASSERT_EQ(sh, static_cast<CORBA::Short>(-static_cast<int>(i)));
    CORBA::String_member str;
    str <<= s;
    ASSERT_STREQ(str, ("value " + std::to_string(i * seed)).c_str());
    CORBA::ULong u;
    u <<= s;
    ASSERT_EQ(u, i * 7919u + seed);
  }
  OctetSeq big;
  big <<= s;
  ASSERT_EQ(big.length(), 50000u);
  EXPECT_EQ(Bytes(big.NP_data(), big.NP_data() + 50000), pattern(50000, seed));
  ULongSeq us;
  us <<= s;
  ASSERT_EQ(us.length(), 5000u);
  for (CORBA::ULong i = 0; i < 5000; ++i) ASSERT_EQ(us[i], i ^ seed);
  CORBA::String_member longString;
  longString <<= s;
  EXPECT_EQ(std::string(longString), std::string(10000, static_cast<char>('a' + seed % 26)));
  CORBA::Octet last;
  last <<= s;
  EXPECT_EQ(last, 0x5a);
  DoubleSeq ds;
  ds <<= s;
  ASSERT_EQ(ds.length(), 3u);
  EXPECT_EQ(ds[0], 1.25);
  EXPECT_EQ(ds[1], -2.5);
  EXPECT_EQ(ds[2], static_cast<CORBA::Double>(seed));
}

// A message is a 4-octet body size and the body, as a GIOP header ends.
void sendMessage(NetBufferedStream& out, unsigned seed) {
  MemBufferedStream rehearsal;
  CORBA::ULong zero = 0;
  zero >>= rehearsal;
  writeBody(rehearsal, seed);
  const CORBA::ULong total = rehearsal.alreadyWritten();
  out.WrMessageSize(total);
  const CORBA::ULong body = total - 4;
  std::memcpy(out.align_and_put_bytes(korvo::ALIGN_4, 4, 1, 1), &body, 4);
  writeBody(out, seed);
  EXPECT_EQ(out.WrMessageSpaceLeft(), 0u);
  EXPECT_EQ(out.WrMessageAlreadyWritten(), total);
  out.flush(1);
}

void receiveMessage(NetBufferedStream& in, unsigned seed) {
  in.RdMessageSizeUnknown(korvo::myByteOrder);
  CORBA::ULong body;
  std::memcpy(&body, in.align_and_get_bytes(korvo::ALIGN_4, 4, 1), 4);
  in.RdMessageSize(body, korvo::myByteOrder);
  checkBody(in, seed);
  EXPECT_EQ(in.RdMessageUnRead(), 0u);
  EXPECT_EQ(in.RdMessageAlreadyRead(), body);
}

// Both directions at once, with a reader and a writer on each end working in
// different threads, for the default and a small strand buffer.
TEST(NetBufferedStream, LargeMessagesBothWays) {
  for (unsigned bufsize : {8192u + 8u, 64u}) {
    SCOPED_TRACE(bufsize);
    socketPairConnection c(bufsize);
    std::thread echo([&] {
      NetBufferedStream in(c.server, 1, 0);
      NetBufferedStream out(c.server, 0, 1);
      for (unsigned m = 1; m <= 2; ++m) {
        receiveMessage(in, m);
        sendMessage(out, m + 10);
      }
    });
    std::thread writer([&] {
      NetBufferedStream out(c.client, 0, 1);
      for (unsigned m = 1; m <= 2; ++m) sendMessage(out, m);
    });
    {
      NetBufferedStream in(c.client, 1, 0);
      for (unsigned m = 1; m <= 2; ++m) receiveMessage(in, m + 10);
    }
    writer.join();
    echo.join();
  }
}

// Encodes values by hand in either byte order, offsets counted from the
// message start.
struct encoder {
  explicit encoder(CORBA::Boolean order) : littleEndian(order) {}
  void align(std::size_t a) {
    while (b.size() % a) b.push_back(0);
  }
  void raw(std::uint64_t v, int n) {
    align(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      const int shift = 8 * (littleEndian ? i : n - 1 - i);
      b.push_back(static_cast<CORBA::Octet>(v >> shift));
    }
  }
  void ulong(CORBA::ULong v) { raw(v, 4); }
  void dbl(CORBA::Double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    raw(bits, 8);
  }
  void str(const std::string& s) {
    ulong(static_cast<CORBA::ULong>(s.size() + 1));
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
  }
  bool littleEndian;
  Bytes b;
};

TEST(NetBufferedStream, StringsAndSequencesInBothByteOrders) {
  const std::string longText(3000, 'q');
  for (CORBA::Boolean order : {CORBA::Boolean(0), CORBA::Boolean(1)}) {
    SCOPED_TRACE(int(order));
    encoder e(order);
    e.b.assign(12, 0xee);  // a header's worth of octets first
    e.str("hello");
    e.ulong(3);
    e.str("a");
    e.str("bcd");
    e.str(longText);
    e.ulong(2);
    e.ulong(1);
    e.ulong(0x01020304);
    e.ulong(2);  // doubles: the count, then padding to 8
    e.dbl(1.5);
    e.dbl(-1e300);
    e.ulong(1500);
    const Bytes octets = pattern(1500);
    e.b.insert(e.b.end(), octets.begin(), octets.end());
    e.str("end");

    socketPairConnection c;
    sendRaw(c.client, e.b);
    NetBufferedStream in(c.server, 1, 0);
    in.RdMessageSize(12, order);
    Bytes header(12);
    in.get_char_array(chars(header), 12, 1);
    in.RdMessageSize(static_cast<CORBA::ULong>(e.b.size() - 12), order);
    EXPECT_EQ(in.RdMessageCurrentAlignment(), 4);

    CORBA::String_member s;
    s <<= in;
    EXPECT_STREQ(s, "hello");
    StringSeq ss;
    ss <<= in;
    ASSERT_EQ(ss.length(), 3u);
    EXPECT_STREQ(ss[0], "a");
    EXPECT_STREQ(ss[1], "bcd");
    EXPECT_EQ(std::string(ss[2]), longText);
    ULongSeq us;
    us <<= in;
    ASSERT_EQ(us.length(), 2u);
    EXPECT_EQ(us[0], 1u);
    EXPECT_EQ(us[1], 0x01020304u);
    DoubleSeq ds;
    ds <<= in;
    ASSERT_EQ(ds.length(), 2u);
    EXPECT_EQ(ds[0], 1.5);
    EXPECT_EQ(ds[1], -1e300);
    OctetSeq os;
    os <<= in;
    ASSERT_EQ(os.length(), 1500u);
    EXPECT_EQ(Bytes(os.NP_data(), os.NP_data() + 1500), octets);
    s <<= in;
    EXPECT_STREQ(s, "end");
    EXPECT_EQ(in.RdMessageUnRead(), 0u);
  }
}

// The paths differ in how they use the connection, not in what reaches it.
TEST(NetBufferedStream, DirectAndCopyingWritesProduceTheSameOctets) {
  struct Case {
    unsigned bufsize;
    int n;
    bool direct;
  } cases[] = {{8200, 8191, false}, {8200, 8192, true}, {8200, 20000, true}, {64, 56, false}, {64, 57, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.n);
    socketPairConnection c(k.bufsize);
    const Bytes data = pattern(static_cast<std::size_t>(k.n), 9);
    std::thread writer([&] {
      NetBufferedStream out(c.client, 0, 1);
      CORBA::Octet first = 0x77;
      first >>= out;  // one octet pending in the send buffer
      out.put_char_array(chars(data), k.n);
      // The direct path sends the pending octet and the array from the
      // caller's memory in one gathering write; the copying path has sent
      // nothing yet.
      EXPECT_EQ(c.client->sends, k.direct ? 1 : 0);
      EXPECT_EQ(out.WrMessageAlreadyWritten(), static_cast<CORBA::ULong>(k.n + 1));
      EXPECT_EQ(out.WrMessageCurrentAlignment(), (k.n + 1) % 8 ? (k.n + 1) % 8 : 8);
      out.flush(1);
    });
    Bytes expect{0x77};
    expect.insert(expect.end(), data.begin(), data.end());
    EXPECT_EQ(recvRaw(c.server, expect.size()), expect);
    writer.join();
  }
}

TEST(NetBufferedStream, DirectAndCopyingReadsDeliverTheSameOctets) {
  struct Case {
    int n;
    bool direct;
  } cases[] = {{1023, false}, {1024, true}, {2000, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.n);
    socketPairConnection c;
    const Bytes data = pattern(2048, 4);
    sendRaw(c.client, data);
    NetBufferedStream in(c.server, 1, 0);
    in.RdMessageSize(2048, korvo::myByteOrder);
    Bytes got(static_cast<std::size_t>(k.n));
    in.get_char_array(chars(got), k.n);
    EXPECT_EQ(got, Bytes(data.begin(), data.begin() + k.n));
    EXPECT_EQ(in.RdMessageAlreadyRead(), static_cast<CORBA::ULong>(k.n));
    EXPECT_EQ(in.RdMessageCurrentAlignment(), k.n % 8 ? k.n % 8 : 8);
    CORBA::Octet next;
    next <<= in;
    EXPECT_EQ(next, data[static_cast<std::size_t>(k.n)]);
    // The copying path read ahead into the strand buffer in one go; the
    // direct path read exactly the array, so the next octet needed a read.
    EXPECT_EQ(c.server->recvs, k.direct ? 2 : 1);
  }
}

// The body after a 12-octet header starts at alignment 4; a Double next is
// preceded by 4 padding octets, written as zeros whatever the buffer held.
TEST(NetBufferedStream, AlignmentAfterHeaderAndZeroPadding) {
  socketPairConnection c;
  {
    NetBufferedStream out(c.client, 0, 1);
    const Bytes dirt(64, 0xff);
    out.put_char_array(chars(dirt), 64);
    out.flush(1);
    for (int m = 0; m < 2; ++m) {
      out.WrMessageSize(24);
      const Bytes header(12, 0x11);
      out.put_char_array(chars(header), 12, 1, 1);
      EXPECT_EQ(out.WrMessageCurrentAlignment(), 4);
      CORBA::Double d = 2.75;
      d >>= out;
      EXPECT_EQ(out.WrMessageSpaceLeft(), 0u);
      out.flush(1);
      EXPECT_EQ(out.WrMessageCurrentAlignment(), 8);
      EXPECT_EQ(out.WrMessageAlreadyWritten(), 24u);
    }
  }
  EXPECT_EQ(recvRaw(c.server, 64), Bytes(64, 0xff));
  const Bytes raw = recvRaw(c.server, 24);
  EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 12), Bytes(12, 0x11));
  EXPECT_EQ(Bytes(raw.begin() + 12, raw.begin() + 16), Bytes(4, 0));
  CORBA::Double d;
  std::memcpy(&d, raw.data() + 16, 8);
  EXPECT_EQ(d, 2.75);

  NetBufferedStream in(c.server, 1, 0);
  in.RdMessageSize(12, korvo::myByteOrder);
  Bytes header(12);
  in.get_char_array(chars(header), 12, 1);
  in.RdMessageSize(12, korvo::myByteOrder);
  EXPECT_EQ(in.RdMessageCurrentAlignment(), 4);
  d = 0;
  d <<= in;
  EXPECT_EQ(d, 2.75);
  EXPECT_EQ(in.RdMessageAlreadyRead(), 12u);
  EXPECT_EQ(in.RdMessageUnRead(), 0u);
}

// Every way of reading past the end of a message with a known size fails
// before anything is consumed, and leaves the rest of the message readable.
TEST(NetBufferedStream, ReadingPastTheMessageEndIsRefused) {
  struct Case {
    const char* what;
    CORBA::ULong size;
    std::function<void(NetBufferedStream&)> before, past;
  } cases[] = {
      {"Double beyond the end", 8, [](NetBufferedStream& s) { CORBA::ULong u; u <<= s; },
       [](NetBufferedStream& s) { CORBA::Double d; d <<= s; }},
      {"copied array", 8, nullptr, [](NetBufferedStream& s) { Bytes b(9); s.get_char_array(chars(b), 9); }},
      {"direct array", 1100, nullptr,
       [](NetBufferedStream& s) { Bytes b(1101); s.get_char_array(chars(b), 1101); }},
      {"skip beyond the end", 8, nullptr, [](NetBufferedStream& s) { s.skip(9); }},
      {"skip with nothing left", 8, [](NetBufferedStream& s) { s.skip(8); },
       [](NetBufferedStream& s) { s.skip(4); }},
      {"skip starting a message with nothing left", 8, [](NetBufferedStream& s) { s.skip(8); },
       [](NetBufferedStream& s) { s.skip(4, 1); }},
      {"receive with nothing left", 4, [](NetBufferedStream& s) { CORBA::ULong u; u <<= s; },
       [](NetBufferedStream& s) { s.receive(1); }},
      {"ULong from an empty body", 0, nullptr, [](NetBufferedStream& s) { CORBA::ULong u; u <<= s; }},
      {"octet from an empty body", 0, nullptr, [](NetBufferedStream& s) { CORBA::Octet o; o <<= s; }},
      {"skip in an empty body", 0, nullptr, [](NetBufferedStream& s) { s.skip(1); }},
      {"string longer than the message", 12, nullptr, [](NetBufferedStream& s) {
         CORBA::String_member str;
         str <<= s;
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    socketPairConnection c;
    const Bytes data = pattern(4096, 2);
    sendRaw(c.client, data);
    NetBufferedStream in(c.server, 1, 0);
    in.RdMessageSize(k.size, korvo::myByteOrder);
    if (k.before) k.before(in);
    const CORBA::ULong read = in.RdMessageAlreadyRead(), unread = in.RdMessageUnRead();
    EXPECT_EQ(read + unread, k.size);
    bool threw = false;
    try {
      k.past(in);
    } catch (const CORBA::MARSHAL& e) {
      threw = true;
      EXPECT_EQ(e.minor(), 0u);
      // A string whose announced length passes the end is refused before its
      // octets are read, with the string reader's own completion status.
      if (std::string(k.what).find("string") == std::string::npos) {
        EXPECT_EQ(e.completed(), CORBA::COMPLETED_NO);
      }
    }
    EXPECT_TRUE(threw);
    if (std::string(k.what).find("string") == std::string::npos) {
      EXPECT_EQ(in.RdMessageAlreadyRead(), read);
      EXPECT_EQ(in.RdMessageUnRead(), unread);
    }
    // The unread count never wraps: what is left is still exactly readable.
    const CORBA::ULong left = in.RdMessageUnRead();
    EXPECT_LE(left, k.size);
    Bytes rest(left);
    if (left) in.get_char_array(chars(rest), static_cast<int>(left));
    const CORBA::ULong done = in.RdMessageAlreadyRead();
    EXPECT_EQ(done, k.size);
    EXPECT_EQ(rest, Bytes(data.begin() + (k.size - left), data.begin() + k.size));
    EXPECT_EQ(in.RdMessageUnRead(), 0u);
    EXPECT_TRUE(in.overrun(1));
    EXPECT_FALSE(in.overrun(0));
    expectMarshalNo([&] { CORBA::Octet o; o <<= in; }, "after the end");
    in.skip(0);  // a skip of nothing is always fine
  }
}

// A header announcing a body of no octets is a known size of 0, not an
// unknown one: nothing of the next message is taken for it.
TEST(NetBufferedStream, EmptyBodyIsAKnownSize) {
  socketPairConnection c;
  encoder e(korvo::myByteOrder);
  e.ulong(0);       // message 1: size 0, no body
  e.ulong(4);       // message 2: size 4
  e.ulong(0xbeef);  // its body
  sendRaw(c.client, e.b);
  NetBufferedStream in(c.server, 1, 0);
  EXPECT_FALSE(in.RdMessageSizeKnown());
  for (CORBA::ULong expectSize : {0u, 4u}) {
    in.RdMessageSizeUnknown(korvo::myByteOrder);
    EXPECT_FALSE(in.RdMessageSizeKnown());
    EXPECT_EQ(in.RdMessageUnRead(), 0u);
    EXPECT_TRUE(in.overrun(1));
    CORBA::ULong size;
    std::memcpy(&size, in.align_and_get_bytes(korvo::ALIGN_4, 4, 1), 4);
    ASSERT_EQ(size, expectSize);
    in.RdMessageSize(size, korvo::myByteOrder);
    EXPECT_TRUE(in.RdMessageSizeKnown());
    if (size == 0) {
      expectMarshalNo([&] { CORBA::ULong u; u <<= in; }, "read from an empty body");
      expectMarshalNo([&] { in.skip(4); }, "skip in an empty body");
      // Asking for no octets neither fails nor waits for the connection.
      in.align_and_get_bytes(korvo::ALIGN_1, 0);
      in.receive(0);
      EXPECT_EQ(in.RdMessageAlreadyRead(), 0u);
    } else {
      CORBA::ULong v;
      v <<= in;
      EXPECT_EQ(v, 0xbeefu);
    }
    in.skip(0, 1);  // the message boundary
  }
}

TEST(NetBufferedStream, WritingPastTheAnnouncedSizeIsRefused) {
  struct Case {
    const char* what;
    CORBA::ULong size;
    std::function<void(NetBufferedStream&)> past;
  } cases[] = {
      {"Double beyond the end", 8, [](NetBufferedStream& s) { CORBA::Double d = 1; d >>= s; }},
      {"copied array", 8, [](NetBufferedStream& s) { Bytes b(5); s.put_char_array(chars(b), 5); }},
      {"direct array", 100, [](NetBufferedStream& s) { Bytes b(9000); s.put_char_array(chars(b), 9000); }},
      {"string", 6, [](NetBufferedStream& s) {
         CORBA::String_member str;
         str = CORBA::string_dup("too long");
         str >>= s;
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    socketPairConnection c;
    {
      NetBufferedStream out(c.client, 0, 1);
      out.WrMessageSize(k.size);
      CORBA::ULong u = 0x01020304;
      u >>= out;
      expectMarshalNo([&] { k.past(out); }, k.what);
      EXPECT_EQ(out.WrMessageAlreadyWritten(), 4u);
      EXPECT_EQ(out.WrMessageSpaceLeft(), k.size - 4);
      // The message can still be completed as announced.
      const Bytes rest = pattern(k.size - 4, 6);
      out.put_char_array(chars(rest), static_cast<int>(rest.size()));
      EXPECT_EQ(out.WrMessageSpaceLeft(), 0u);
      expectMarshalNo([&] { CORBA::Octet o = 1; o >>= out; }, "after the end");
      out.flush(1);
    }
    const Bytes got = recvRaw(c.server, k.size);
    CORBA::ULong u;
    std::memcpy(&u, got.data(), 4);
    EXPECT_EQ(u, 0x01020304u);
    EXPECT_EQ(Bytes(got.begin() + 4, got.end()), pattern(k.size - 4, 6));
  }
}

TEST(NetBufferedStream, UnknownSizeReadsWhatTheConnectionDelivers) {
  socketPairConnection c;
  encoder e(korvo::myByteOrder);
  e.ulong(7);
  e.dbl(0.125);
  sendRaw(c.client, e.b);
  NetBufferedStream in(c.server, 1, 0);
  EXPECT_TRUE(in.overrun(1));
  EXPECT_EQ(in.RdMessageUnRead(), 0u);
  CORBA::ULong u;
  u <<= in;
  CORBA::Double d;
  d <<= in;
  EXPECT_EQ(u, 7u);
  EXPECT_EQ(d, 0.125);
  EXPECT_EQ(in.RdMessageAlreadyRead(), 16u);
  EXPECT_EQ(in.RdMessageUnRead(), 0u);
}

TEST(NetBufferedStream, BlockOperationsWithoutTheLockAreFatal) {
  const std::string rd = "NetBufferedStream::ensure_rdlocked()- read lock is not held";
  const std::string wr = "NetBufferedStream::ensure_wrlocked()- write lock is not held";
  socketPairConnection c;
  NetBufferedStream s(c.client, 0, 0);
  Bytes big(10000);
  expectFatal([&] { s.receive(1); }, rd, "receive");
  expectFatal([&] { s.giveback_received(); }, rd, "giveback_received");
  expectFatal([&] { CORBA::ULong u; u <<= s; }, rd, "read a ULong");
  expectFatal([&] { s.skip(1); }, rd, "skip");
  expectFatal([&] { s.get_char_array(chars(big), 5000); }, rd, "direct read");
  expectFatal([&] { s.RdMessageSize(4, 1); }, rd, "RdMessageSize");
  expectFatal([&] { s.reserve(1); }, wr, "reserve");
  expectFatal([&] { CORBA::ULong u = 1; u >>= s; }, wr, "write a ULong");
  expectFatal([&] { s.put_char_array(chars(big), 10000); }, wr, "direct write");
  expectFatal([&] { s.flush(); }, wr, "flush");
  expectFatal([&] { s.WrMessageSize(4); }, wr, "WrMessageSize");
  expectFatal([&] { s.newRequestID(); }, wr, "newRequestID");
  EXPECT_EQ(c.client->sends, 0);

  // Taken later, the locks make the same calls work.
  s.WrLock();
  EXPECT_EQ(c.client->wrState(), -1);
  CORBA::ULong u = 42;
  u >>= s;
  s.flush();
  s.RdLock();
  s.WrUnlock();
  EXPECT_EQ(c.client->wrState(), 0);
  {
    NetBufferedStream in(c.server, 1, 0);
    CORBA::ULong v;
    v <<= in;
    EXPECT_EQ(v, 42u);
  }
  EXPECT_EQ(c.client->rdState(), -1);
  s.RdUnlock();
  EXPECT_EQ(c.client->rdState(), 0);
}

TEST(NetBufferedStream, OversizedBlockRequestReleasesTheLocks) {
  socketPairConnection c;
  expectFatal([&] { NetBufferedStream s(c.client, 1, 1, 8193); },
              "NetBufferedStream::NetbufferedStream() cannot allocate the requested buffer size.", "constructor");
  EXPECT_EQ(c.client->rdState(), 0);
  EXPECT_EQ(c.client->wrState(), 0);
  EXPECT_TRUE(c.client->is_idle());

  // A block size within the limits is what the stream asks for when unbounded.
  std::thread writer([&] { sendRaw(c.client, pattern(100)); });
  NetBufferedStream in(c.server, 1, 0, 16);
  CORBA::Octet o;
  o <<= in;
  in.giveback_received();
  EXPECT_EQ(in.RdMessageAlreadyRead(), 1u);
  writer.join();
}

TEST(NetBufferedStream, FlushKeepsTheCountAndRestartsAlignment) {
  socketPairConnection c;
  NetBufferedStream out(c.client, 0, 1);
  CORBA::Octet o = 1;
  o >>= out;
  CORBA::Short sh = 2;
  sh >>= out;
  EXPECT_EQ(out.WrMessageAlreadyWritten(), 4u);
  EXPECT_EQ(out.WrMessageCurrentAlignment(), 4);
  out.flush(0);
  EXPECT_EQ(out.WrMessageCurrentAlignment(), 4);
  out.flush(1);
  EXPECT_EQ(out.WrMessageCurrentAlignment(), 8);
  EXPECT_EQ(out.WrMessageAlreadyWritten(), 4u);
  EXPECT_EQ(recvRaw(c.server, 4), (Bytes{1, 0, 2, 0}));
}

// Headers read with an unknown size and the body then announced, for a
// message alone in the buffer (the block held lies within the body and is
// kept) and for messages arriving together (the block reaches into the next
// one and goes back): the counts restart, the body reads exactly, nothing past
// it is taken, and the next message starts where this one ended.
TEST(NetBufferedStream, AnnouncingTheBodyWithABlockHeld) {
  for (int together : {1, 3}) {
    SCOPED_TRACE(together);
    socketPairConnection c;
    // Each message: 8 header octets, the body size, a body of i * 5 + 3 octets.
    Bytes wire;
    std::vector<Bytes> bodies;
    for (int i = 0; i < together; ++i) {
      const Bytes body = pattern(static_cast<std::size_t>(i) * 5 + 3, static_cast<unsigned>(i) + 3);
      const Bytes head = {'H', 'E', 'A', 'D', 'E', 'R', CORBA::Octet('0' + i), 0};
      wire.insert(wire.end(), head.begin(), head.end());
      const CORBA::ULong size = static_cast<CORBA::ULong>(body.size());
      const CORBA::Octet* sp = reinterpret_cast<const CORBA::Octet*>(&size);
      wire.insert(wire.end(), sp, sp + 4);
      wire.insert(wire.end(), body.begin(), body.end());
      bodies.push_back(body);
    }
    sendRaw(c.client, wire);
    NetBufferedStream in(c.server, 1, 0);
    for (int i = 0; i < together; ++i) {
      in.RdMessageSizeUnknown(korvo::myByteOrder);
      const auto* head = static_cast<const CORBA::Octet*>(in.align_and_get_bytes(korvo::ALIGN_1, 8, 1));
      EXPECT_EQ(head[6], CORBA::Octet('0' + i));
      CORBA::ULong size;
      size <<= in;
      ASSERT_EQ(size, bodies[i].size());
      in.RdMessageSize(size, korvo::myByteOrder);
      EXPECT_EQ(in.RdMessageAlreadyRead(), 0u);
      EXPECT_EQ(in.RdMessageUnRead(), size);
      Bytes got(size);
      in.get_char_array(chars(got), static_cast<int>(size));
      EXPECT_EQ(got, bodies[i]);
      EXPECT_EQ(in.RdMessageUnRead(), 0u);
      expectMarshalNo([&] { CORBA::Octet o; o <<= in; }, "past the body");
      in.skip(0, 1);
    }
  }
}

// One piece for the start of a message: alignment 8 whatever came before,
// what was buffered goes out first, counted against the write size; nothing
// for 0 octets or for more than the strand lends at once.
TEST(NetBufferedStream, MessageStartReservedInOnePiece) {
  socketPairConnection c(64 + 8);
  {
    NetBufferedStream out(c.client, 0, 1);
    CORBA::Octet o = 7;
    o >>= out;
    out.WrMessageSize(20);
    EXPECT_EQ(out.reserveMessageStart(0, 1), nullptr);
    EXPECT_EQ(out.reserveMessageStart(65, 1), nullptr);
    EXPECT_EQ(out.WrMessageAlreadyWritten(), 0u);
    const long sendsBefore = c.client->sends;
    CORBA::Octet* p = out.reserveMessageStart(16, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(c.client->sends, sendsBefore + 1) << "the octet buffered before went out first";
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) & 7u, 0u);
    for (int i = 0; i < 16; ++i) p[i] = static_cast<CORBA::Octet>(i);
    EXPECT_EQ(out.WrMessageAlreadyWritten(), 16u);
    CORBA::ULong tail = 0x01020304;
    tail >>= out;
    EXPECT_EQ(out.WrMessageSpaceLeft(), 0u);
    out.flush(1);
    EXPECT_EQ(c.client->sends, sendsBefore + 2) << "the message left in one send";
  }
  Bytes expected = {7};
  for (int i = 0; i < 16; ++i) expected.push_back(static_cast<CORBA::Octet>(i));
  const CORBA::ULong tail = 0x01020304;
  const CORBA::Octet* tp = reinterpret_cast<const CORBA::Octet*>(&tail);
  expected.insert(expected.end(), tp, tp + 4);
  EXPECT_EQ(recvRaw(c.server, expected.size()), expected);
}

TEST(NetBufferedStream, RequestIdsAndRopeConstruction) {
  socketPairConnection c;
  {
    NetBufferedStream s(c.clientRope.get(), 1, 1);
    EXPECT_EQ(s.get_strand(), c.client);
    EXPECT_TRUE(s.isReUsingExistingConnection());
    EXPECT_EQ(s.MaxMessageSize(), 4294967295u);
    EXPECT_EQ(s.newRequestID(), 1u);
    EXPECT_EQ(s.newRequestID(), 2u);
  }
  NetBufferedStream again(c.client, 0, 1);
  EXPECT_EQ(again.newRequestID(), 3u);  // per connection, not per stream
  NetBufferedStream other(c.server, 0, 1);
  EXPECT_EQ(other.newRequestID(), 1u);
}

TEST(NetBufferedStream, BrokenConnectionSurfacesAsCommFailure) {
  socketPairConnection c;
  sendRaw(c.client, pattern(10));
  c.client->shutdown();
  NetBufferedStream in(c.server, 1, 0);
  in.RdMessageSize(100, korvo::myByteOrder);
  Bytes got(10);
  in.get_char_array(chars(got), 10);
  EXPECT_EQ(got, pattern(10));
  EXPECT_THROW({ CORBA::ULong u; u <<= in; }, CORBA::COMM_FAILURE);
  EXPECT_TRUE(in.strandIsDying());
}

// A send that fails while a block is held (the peer gone) surfaces once;
// the stream holds nothing afterwards, so its destructor does not hand the
// block back again (which used to throw from the destructor and terminate).
TEST(NetBufferedStream, AFailedSendLeavesNoBlockBehind) {
  socketPairConnection c;
  c.server->shutdown();
  Bytes b = pattern(100);
  NetBufferedStream out(c.client, 0, 1);
  EXPECT_THROW(
      {
        out.put_char_array(chars(b), static_cast<int>(b.size()));
        out.flush(1);
      },
      CORBA::COMM_FAILURE);
  EXPECT_TRUE(c.client->_strandIsDying());
}

// A stream answers with its connection's code sets: the defaults until a
// choice is recorded, then that choice, recorded once and for that
// connection alone.
TEST(NetBufferedStream, CodeSetsAreTheConnectionsRecordedOnce) {
  socketPairConnection c;
  const korvo::transmissionCodeSets defaults;
  korvo::transmissionCodeSets chosen;
  chosen.charSet = CONV_FRAME::UTF8;
  chosen.wcharSet = CONV_FRAME::UTF16;
  korvo::transmissionCodeSets other;
  other.charSet = CONV_FRAME::ISO8859_1;
  other.wcharSet = 0;
  korvo::transmissionCodeSets noCharSet;
  noCharSet.charSet = 0;
  {
    NetBufferedStream s(c.client, 1, 1);
    EXPECT_EQ(s.codeSets(), defaults);
    EXPECT_FALSE(c.client->codeSets(noCharSet));
    EXPECT_FALSE(s.codeSets().negotiated);
    EXPECT_TRUE(c.client->codeSets(chosen));
    EXPECT_FALSE(c.client->codeSets(other));
    chosen.negotiated = 1;
    EXPECT_EQ(s.codeSets(), chosen);
  }
  NetBufferedStream later(c.client, 1, 0);
  EXPECT_EQ(later.codeSets(), chosen);
  NetBufferedStream peer(c.server, 1, 0);
  EXPECT_EQ(peer.codeSets(), defaults);
  EXPECT_TRUE(c.server->codeSets(other));
  other.negotiated = 1;
  EXPECT_EQ(peer.codeSets(), other);
  EXPECT_EQ(peer.codeSets().wcharSet, 0u);
}

}  // namespace
