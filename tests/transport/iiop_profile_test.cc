// TCP endpoints, the IIOP 1.0 profile body in both byte orders with its
// refusals (lengths that would wrap 32-bit sums included), the TCP profile
// type's registration, and the host-name utilities.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korvoORB/fatal_exception.h"
#include "korvoORB/log.h"
#include "support/capture_stderr.h"
#include "support/ior_fixtures.h"
#include "support/marshal_bytes.h"
#include "transport/endpoint.h"
#include "transport/libc_wrapper.h"
#include "transport/rope_factory.h"
#include "transport/tcp_socket_endpoint.h"
#include "transport/tcp_socket_factory_type.h"

using korvotest::Bytes;
using korvotest::cat;
using korvotest::ulongIn;

namespace {

// Checks the TCP profile codec against bodies assembled octet by octet, and the endpoint,
// registration and host-name code around it. Encoding tests compare the produced octets with
// hand-built ones; decoding tests start from abBody, alter one part of it and pass the result
// through profileOf to decodeProfile. Helpers reach the codec through tcpType, which runs init
// first, so no test depends on another having registered it. A nonzero byte order flag means
// little-endian, and encoded bodies are expected in the machine's own order, held here.
const CORBA::Boolean kHost = korvo::myByteOrder;

Bytes ushortIn(CORBA::UShort v, CORBA::Boolean byteOrder) {
  // The low octet comes first for little-endian: 2809 is 0x0AF9, giving F9 0A, or 0A F9 in the
  // other order.
  if (byteOrder) return {std::uint8_t(v), std::uint8_t(v >> 8)};
  return {std::uint8_t(v >> 8), std::uint8_t(v)};
}

IOP::TaggedProfile profileOf(const Bytes& body, IOP::ProfileId tag = IOP::TAG_INTERNET_IOP) {
  IOP::TaggedProfile p;
  p.tag = tag;
  p.profile_data.length(static_cast<CORBA::ULong>(body.size()));
  // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
  // octets.
  if (!body.empty()) std::memcpy(p.profile_data.NP_data(), body.data(), body.size());
  return p;
}

Bytes bodyOf(const IOP::TaggedProfile& p) {
  const CORBA::Octet* d = p.profile_data.NP_data();
  return Bytes(d, d + p.profile_data.length());
}

tcpSocketFactoryType& tcpType() {
  // Repeating init is harmless, since it keeps the one singleton already registered.
  tcpSocketFactoryType::init();
  return *tcpSocketFactoryType::singleton();
}

// What one decode gave.
struct Decoded {
  std::string host;
  CORBA::UShort port = 0;
  Bytes key;
};

Decoded decode(const IOP::TaggedProfile& p) {
  Endpoint* e = nullptr;
  CORBA::Octet* key = nullptr;
  // Starts at a nonzero value so that an empty key has to be reported as 0 by the decoder itself.
  std::size_t keysize = 99;
  EXPECT_TRUE(tcpType().decodeProfile(p, e, key, keysize));
  // The caller owns both results. The holders take them before any further expectation and free
  // them on return, which is why the host and key are copied into Decoded.
  Endpoint_var holder(e);
  std::unique_ptr<CORBA::Octet[]> keyHolder(key);
  Decoded d;
  tcpSocketEndpoint* tcp = tcpSocketEndpoint::asTcpEndpoint(e);
  EXPECT_NE(nullptr, tcp);
  EXPECT_NE(nullptr, key) << "a key array exists even for an empty key";
  if (tcp) {
    d.host = tcp->host();
    d.port = tcp->port();
  }
  if (key) d.key.assign(key, key + keysize);
  return d;
}

// The body for host "ab", port 2809 and key 01 02 03 in the given byte
// order, the padding octet after the host included.
Bytes abBody(CORBA::Boolean bo, CORBA::Octet minor = 0) {
  // Offsets that the tests below rely on: flag 0, version 1 and 2, host length 4, host 8 with its
  // NUL at 10, padding 11, port 12, padding 14, key length 16, key 20, end 23. The host length is
  // 3 because it counts the NUL.
  return cat({{bo, 1, minor, 0}, ulongIn(3, bo), {'a', 'b', 0, 0}, ushortIn(2809, bo), {0, 0}, ulongIn(3, bo),
              {1, 2, 3}});
}

TEST(TcpEndpoint, HoldsHostAndPortAndComparesExactly) {
  tcpSocketEndpoint a("host.example", 2809);
  EXPECT_TRUE(a.is_protocol("TCPIP"));
  EXPECT_FALSE(a.is_protocol("TCP"));
  EXPECT_FALSE(a.is_protocol(nullptr));
  EXPECT_STREQ("host.example", a.host());
  EXPECT_EQ(2809, a.port());

  tcpSocketEndpoint copy(&a);
  EXPECT_TRUE(copy.sameAs(&a));
  // Comparing two char pointers this way compares addresses, not text.
  EXPECT_NE(a.host(), copy.host()) << "the copy owns its own host";
  copy.port(2810);
  EXPECT_FALSE(copy.sameAs(&a));
  // With the port equal again, only the host can make the next comparison fail.
  copy.port(2809);
  copy.host("127.0.0.1");
  EXPECT_FALSE(copy.sameAs(&a)) << "a name and an address are different endpoints";
  EXPECT_FALSE(a.sameAs(nullptr));

  // A null host is kept as an empty string, whether it comes through the constructor or the
  // setter.
  tcpSocketEndpoint nullHost(nullptr, 1);
  EXPECT_STREQ("", nullHost.host());
  nullHost.host("x");
  nullHost.host(nullptr);
  EXPECT_STREQ("", nullHost.host());
  // Setting the host from its own current value keeps a valid copy.
  a.host(a.host() + 5);
  EXPECT_STREQ("example", a.host());
}

TEST(TcpEndpoint, AsTcpEndpointChecksTheProtocol) {
  tcpSocketEndpoint tcp("h", 1);
  Endpoint other("UDP");
  Endpoint impostor("TCPIP");  // right name, wrong class
  EXPECT_EQ(&tcp, tcpSocketEndpoint::asTcpEndpoint(static_cast<Endpoint*>(&tcp)));
  EXPECT_EQ(nullptr, tcpSocketEndpoint::asTcpEndpoint(&other));
  // A test of the protocol name alone would accept this plain Endpoint and hand back a pointer to
  // a class it is not.
  EXPECT_EQ(nullptr, tcpSocketEndpoint::asTcpEndpoint(&impostor));
  EXPECT_EQ(nullptr, tcpSocketEndpoint::asTcpEndpoint(static_cast<Endpoint*>(nullptr)));
}

TEST(TcpEndpoint, EndpointVarOwnsWhatItHolds) {
  Endpoint_var v(new tcpSocketEndpoint("a", 1));
  v = new tcpSocketEndpoint("b", 2);  // the first one is deleted (leak check)
  EXPECT_STREQ("b", tcpSocketEndpoint::asTcpEndpoint(v)->host());
  // out() empties the variable and exposes its pointer for a callee to fill; whatever is stored
  // there belongs to the variable again.
  Endpoint*& slot = v.out();
  EXPECT_EQ(nullptr, static_cast<Endpoint*>(v));
  slot = new tcpSocketEndpoint("c", 3);
  // _retn() gives up ownership and leaves null behind, so the unique_ptr is the sole owner and the
  // endpoint is deleted once.
  std::unique_ptr<Endpoint> taken(v._retn());
  EXPECT_EQ(nullptr, static_cast<Endpoint*>(v));
  EXPECT_TRUE(taken->is_protocol("TCPIP"));
}

TEST(IiopProfile, EncodesTheTwoCharacterHostExampleOctetForOctet) {
  tcpSocketEndpoint e("ab", 2809);
  const CORBA::Octet key[3] = {1, 2, 3};
  IOP::TaggedProfile p;
  // A wrong tag is set beforehand to show that encoding writes the tag itself.
  p.tag = 77;
  tcpType().encodeProfile(&e, key, sizeof key, p);
  EXPECT_EQ(IOP::TAG_INTERNET_IOP, p.tag);
  // 8 octets up to the host, 4 for the host with NUL and padding, 2 for the port, 2 of padding, 4
  // for the key length and 3 for the key make 23.
  ASSERT_EQ(23u, p.profile_data.length());
  EXPECT_EQ(abBody(kHost), bodyOf(p));
  // The literal is written without the helpers, so a mistake shared by abBody and ulongIn could
  // not hide here.
  if (kHost) {
    // Little-endian host: the literal octets of the example.
    EXPECT_EQ((Bytes{1, 1, 0, 0, 3, 0, 0, 0, 'a', 'b', 0, 0, 0xF9, 0x0A, 0, 0, 3, 0, 0, 0, 1, 2, 3}), bodyOf(p));
  }
}

TEST(IiopProfile, LayoutFollowsTheHostLength) {
  // Port offset and key length offset for host lengths 0..9, with the body
  // length rule: (h rounded down to even) + 12, rounded up to 4, + 4 + K.
  for (std::size_t h = 0; h < 10; ++h) {
    const std::string host(h, 'h');
    tcpSocketEndpoint e(host.c_str(), 0x1234);
    const CORBA::Octet key[5] = {9, 8, 7, 6, 5};
    IOP::TaggedProfile p;
    tcpType().encodeProfile(&e, key, sizeof key, p);
    // The host with its NUL starts at 8 and is padded to an even offset for the 2-octet port. For
    // h = 3 it ends at 12, the port ends at 14 and the key length moves up to 16; for h = 4 it
    // ends at 13, the port fills 14 and 15, and the key length follows at 16 without padding.
    const std::size_t portEnd = (h & ~std::size_t(1)) + 12;
    const std::size_t keyLengthAt = (portEnd + 3) & ~std::size_t(3);
    ASSERT_EQ(keyLengthAt + 4 + 5, p.profile_data.length()) << "h=" << h;
    const Bytes b = bodyOf(p);
    EXPECT_EQ(ushortIn(0x1234, kHost), Bytes(b.begin() + portEnd - 2, b.begin() + portEnd)) << "h=" << h;
    EXPECT_EQ(ulongIn(5, kHost), Bytes(b.begin() + keyLengthAt, b.begin() + keyLengthAt + 4)) << "h=" << h;
    if (h == 3) {
      EXPECT_EQ(14u, portEnd) << "abc: port at 12";
      EXPECT_EQ(16u, keyLengthAt) << "abc: key length at 16";
    }
    const Decoded d = decode(p);
    EXPECT_EQ(host, d.host);
    EXPECT_EQ(0x1234, d.port);
    EXPECT_EQ((Bytes{9, 8, 7, 6, 5}), d.key);
  }
}

TEST(IiopProfile, DecodesBothByteOrders) {
  // One of the two orders differs from the machine's own, so the decoder has to swap octets in one
  // of the passes.
  for (CORBA::Boolean bo : {CORBA::Boolean(0), CORBA::Boolean(1)}) {
    const Decoded d = decode(profileOf(abBody(bo)));
    EXPECT_EQ("ab", d.host) << "byte order " << int(bo);
    EXPECT_EQ(2809, d.port) << "byte order " << int(bo);
    EXPECT_EQ((Bytes{1, 2, 3}), d.key) << "byte order " << int(bo);
  }
}

TEST(IiopProfile, LaterMinorVersionsMayCarryMoreAfterTheKey) {
  // Minor version 1 makes the difference: the same trailing octet after a 1.0 key is refused in
  // MalformedBodiesAreRefusedWithNothingAllocated.
  Bytes body = abBody(kHost, 1);
  body.push_back(0xEE);
  const Decoded d = decode(profileOf(body));
  EXPECT_EQ((Bytes{1, 2, 3}), d.key);
}

TEST(IiopProfile, BodyEndingAfterTheKeyLengthHasAnEmptyKey) {
  Bytes body = abBody(kHost);
  // 20 octets end exactly after the key length, which still reads 3. Such a body yields an empty
  // key, whereas one cut at 19, inside the field, is refused.
  body.resize(20);
  const Decoded d = decode(profileOf(body));
  EXPECT_EQ("ab", d.host);
  EXPECT_TRUE(d.key.empty());

  tcpSocketEndpoint e("ab", 2809);
  IOP::TaggedProfile p;
  // An empty key may be passed as null; its length is still written, so the body is 20 octets
  // long.
  tcpType().encodeProfile(&e, nullptr, 0, p);
  EXPECT_EQ(20u, p.profile_data.length());
  EXPECT_TRUE(decode(p).key.empty());
}

TEST(IiopProfile, OtherTagsAreDeclinedNotRejected) {
  Endpoint* e = nullptr;
  CORBA::Octet* key = nullptr;
  std::size_t keysize = 0;
  // A foreign tag gives a false return without an exception and leaves the outputs as they were.
  EXPECT_FALSE(tcpType().decodeProfile(profileOf(abBody(kHost), IOP::TAG_MULTIPLE_COMPONENTS), e, key, keysize));
  EXPECT_EQ(nullptr, e);
  EXPECT_EQ(nullptr, key);
  EXPECT_FALSE(tcpType().handlesProfileTag(IOP::TAG_MULTIPLE_COMPONENTS));
  EXPECT_TRUE(tcpType().handlesProfileTag(IOP::TAG_INTERNET_IOP));
  EXPECT_TRUE(tcpType().is_protocol("TCPIP"));
  EXPECT_FALSE(tcpType().is_protocol("tcpip"));
}

TEST(IiopProfile, MalformedBodiesAreRefusedWithNothingAllocated) {
  const CORBA::Boolean bo = kHost;
  auto withHostLength = [&](CORBA::ULong l) {
    Bytes b = abBody(bo);
    const Bytes f = ulongIn(l, bo);
    // Overwrites the host length at offsets 4 to 7; withKeyLength does the same for the key length
    // at 16 to 19.
    std::copy(f.begin(), f.end(), b.begin() + 4);
    return b;
  };
  auto withKeyLength = [&](CORBA::ULong k) {
    Bytes b = abBody(bo);
    const Bytes f = ulongIn(k, bo);
    std::copy(f.begin(), f.end(), b.begin() + 16);
    return b;
  };
  auto truncated = [&](std::size_t n) {
    Bytes b = abBody(bo);
    b.resize(n);
    return b;
  };
  Bytes major2 = abBody(bo);
  major2[1] = 2;
  Bytes unterminated = abBody(bo);
  // Offset 10 holds the last octet counted by the host length, which must be NUL.
  unterminated[10] = 'c';
  Bytes extra = abBody(bo);
  extra.push_back(0);

  // Two cases traced: host length 15 gives 8 + 15 = 23, the whole body, leaving no room for a
  // port. Key length 0xFFFFFFEC gives 16 + 4 + 0xFFFFFFEC, which is 0 in 32 bits and would pass a
  // plain comparison with 23, so the bounds check must not rely on such a sum.
  const struct {
    const char* what;
    Bytes body;
  } cases[] = {
      {"empty", {}},
      {"three octets", truncated(3)},
      {"ends before the host length", truncated(8)},
      {"major version 2", major2},
      {"host length 0", withHostLength(0)},
      {"host field reaches the end", withHostLength(15)},
      // 8 + L wraps to 0 in 32 bits; so does 8 + L - 1 to 0xFFFFFFFF.
      {"host length 2^32 - 8", withHostLength(0xFFFFFFF8u)},
      {"host length 2^32 - 1", withHostLength(0xFFFFFFFFu)},
      {"host not NUL-terminated", unterminated},
      {"ends inside the port", truncated(13)},
      {"ends right after the port", truncated(14)},
      {"ends inside the key length", truncated(19)},
      {"key one octet longer than the body", withKeyLength(4)},
      // k + 4 + K wraps round to less than n in 32 bits.
      {"key length 2^32 - 1", withKeyLength(0xFFFFFFFFu)},
      {"key length 2^32 - 20", withKeyLength(0xFFFFFFECu)},
      {"1.0 body with an octet after the key", extra},
      {"1.0 key shorter than the rest", withKeyLength(2)},
  };
  for (const auto& c : cases) {
    Endpoint* e = nullptr;
    CORBA::Octet* key = nullptr;
    // The preset 7 must survive, showing that a refused body changes none of the outputs.
    std::size_t keysize = 7;
    korvotest::expectSystemException<CORBA::MARSHAL>(
        [&] { tcpType().decodeProfile(profileOf(c.body), e, key, keysize); }, CORBA::COMPLETED_NO, c.what);
    EXPECT_EQ(nullptr, e) << c.what;
    EXPECT_EQ(nullptr, key) << c.what;
    EXPECT_EQ(7u, keysize) << c.what;
  }
}

TEST(IiopProfile, NonZeroByteOrderFlagReadsAsLittleEndian) {
  Bytes body = abBody(1);
  // 0x80 has its lowest bit clear, so a decoder that looked at that bit alone would take this
  // little-endian body for big-endian and get the port wrong.
  body[0] = 0x80;
  EXPECT_EQ(2809, decode(profileOf(body)).port);
}

TEST(IiopProfile, EncodingAnotherProtocolsEndpointIsABrokenInvariant) {
  Endpoint other("UDP");
  IOP::TaggedProfile p;
  // Caught by hand because the exception's file and message are checked as well as its type.
  // Unlike a malformed body, which raises MARSHAL, a wrong endpoint type raises fatalException.
  try {
    tcpType().encodeProfile(&other, nullptr, 0, p);
    ADD_FAILURE() << "no exception";
  } catch (const korvoORB::fatalException& ex) {
    EXPECT_STREQ("tcpSocket", ex.file());
    EXPECT_STREQ("Endpoint is not tcpSocket", ex.errmsg());
  }
}

TEST(IiopProfile, KeysOfEverySizeSurviveARoundTrip) {
  for (std::size_t k : {0u, 1u, 3u, 12u, 100u, 4096u}) {
    std::vector<CORBA::Octet> key(k);
    // The cast keeps the value modulo 256: key[36] is 253 and key[37] is 260 - 256 = 4.
    // Neighbouring octets differ, so a shifted or cut key would not compare equal.
    for (std::size_t i = 0; i < k; ++i) key[i] = static_cast<CORBA::Octet>(i * 7 + 1);
    tcpSocketEndpoint e(korvotest::kEchoHost, korvotest::kEchoPort);
    IOP::TaggedProfile p;
    tcpType().encodeProfile(&e, key.data(), k, p);
    const Decoded d = decode(p);
    EXPECT_EQ(korvotest::kEchoHost, d.host);
    EXPECT_EQ(korvotest::kEchoPort, d.port);
    EXPECT_EQ(Bytes(key.begin(), key.end()), d.key) << "k=" << k;
  }
}

// The gatekeeper notice is the start-up's (once, after the configuration):
// making the codec writes nothing.
TEST(TcpFactoryType, InitMakesOneRegisteredSingletonQuietly) {
  const CORBA::ULong saved = korvoORB::traceLevel;
  // A high level would let a notice through if init wrote one; the old level is restored before
  // the assertions, since a failing ASSERT leaves the test at once.
  korvoORB::traceLevel = 20;
  std::string text;
  {
    korvo_test::CaptureStderr capture;
    tcpSocketFactoryType::init();
    tcpSocketFactoryType::init();
    text = capture.text();
  }
  korvoORB::traceLevel = saved;
  tcpSocketFactoryType* first = tcpSocketFactoryType::singleton();
  ASSERT_NE(nullptr, first);
  EXPECT_EQ("", text);

  int seen = 0;
  // Walks the whole registration list, because a second init that registered the singleton again
  // would show up only there.
  for (ropeFactoryType* t = ropeFactoryTypeList; t; t = t->next())
    if (t == first) ++seen;
  EXPECT_EQ(1, seen);
}

TEST(LibcWrapper, RecognisesDottedQuads) {
  // The refusals include parts of four digits even when their value is small: "0001.2.3.4" fails
  // although its first part is worth 1. Spaces and letters after the last part fail too.
  const struct {
    const char* text;
    bool quad;
  } cases[] = {
      {"192.168.0.1", true},   {"0.0.0.0", true},      {"255.255.255.255", true}, {"127.0.0.1", true},
      {"192.168.0", false},    {"256.1.1.1", false},   {"1.2.3.4.5", false},      {"a.b.c.d", false},
      {"1.2.3.", false},       {".1.2.3.4", false},    {"1..2.3", false},         {"1.2.3.1000", false},
      {"0001.2.3.4", false},   {"1.2.3.4 ", false},    {"", false},               {"1.2.3.4a", false},
      {"localhost", false},    {"1.2.3.-4", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.quad, bool(LibcWrapper::isDottedQuad(c.text))) << '"' << c.text << '"';
  EXPECT_FALSE(LibcWrapper::isDottedQuad(nullptr));
}

TEST(LibcWrapper, LooksUpLocalNames) {
  // Only names the machine answers itself: the loopback address and the
  // hosts file's localhost.
  for (const char* name : {"127.0.0.1", "localhost"}) {
    LibcWrapper::hostent_var h;
    int rc = 42;
    // Fatal on failure, as the lines below read the entry that a successful lookup fills in.
    ASSERT_EQ(0, LibcWrapper::lookupHost(name, h, rc)) << name;
    ASSERT_TRUE(h.valid());
    EXPECT_EQ(4, h.addrlength());
    ASSERT_GE(h.addressCount(), 1u);
    const CORBA::Octet* a = h.address(0);
    EXPECT_EQ((Bytes{127, 0, 0, 1}), Bytes(a, a + 4)) << name;
    // An index equal to the count is one past the last address and gives null.
    EXPECT_EQ(nullptr, h.address(h.addressCount()));
    EXPECT_STRNE("", h.name());
  }
}

TEST(LibcWrapper, ImpossibleNamesFailWithoutALookup) {
  LibcWrapper::hostent_var h;
  int rc = 0;
  // Fills the entry first, so the loop can show that failed lookups do not disturb it.
  ASSERT_EQ(0, LibcWrapper::lookupHost("127.0.0.1", h, rc));
  // A DNS label may have at most 63 octets, so 64 is one too many; the second name is 257
  // characters in all, longer than a DNS name may be.
  const std::string longLabel(64, 'x');
  const std::string longName = std::string(250, 'a') + ".bbbbbb";
  for (const char* name : {static_cast<const char*>(nullptr), "", longLabel.c_str(), longName.c_str()}) {
    // Reset for each name, so that the 0 expected afterwards must have been written by the lookup.
    rc = 42;
    EXPECT_EQ(-1, LibcWrapper::lookupHost(name, h, rc)) << (name ? name : "(null)");
    EXPECT_EQ(0, rc);
    // A failed lookup leaves the previous entry in place.
    ASSERT_TRUE(h.valid());
    EXPECT_EQ(127, h.address(0)[0]);
  }
}

}  // namespace

namespace {

TEST(TcpFactoryType, FirstInitFromManyThreadsMakesOneType) {
  // Run on its own, this is the process's first init.
  const CORBA::ULong saved = korvoORB::traceLevel;
  korvoORB::traceLevel = 0;
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes only its own element and the vector
  // never moves; no lock is needed.
  std::vector<tcpSocketFactoryType*> got(8, nullptr);
  for (std::size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&got, i] {
      tcpSocketFactoryType::init();
      got[i] = tcpSocketFactoryType::singleton();
    });
  // After the joins the slots can be read without racing with their writers.
  for (auto& t : threads) t.join();
  korvoORB::traceLevel = saved;
  for (tcpSocketFactoryType* t : got) EXPECT_EQ(got[0], t);
  int registered = 0;
  for (ropeFactoryType* t = ropeFactoryTypeList; t; t = t->next())
    if (dynamic_cast<tcpSocketFactoryType*>(t)) ++registered;
  EXPECT_EQ(1, registered);
}

}  // namespace
