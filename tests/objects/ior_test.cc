// Object references: the CDR form of tagged profiles, profile lists and whole
// references (nil included), their sizes, the stringified "IOR:" form octet
// for octet in both byte orders, a big-endian reference from another writer,
// every refusal with its completion status, and the object-level entry points.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "korvoORB/ior.h"
#include "korvoORB/mem_buffered_stream.h"
#include "support/ior_fixtures.h"
#include "support/marshal_bytes.h"
#include "transport/endpoint.h"
#include "transport/tcp_socket_endpoint.h"
#include "transport/tcp_socket_factory_type.h"

using korvotest::Bytes;
using korvotest::cat;
using korvotest::expectSystemException;
using korvotest::held;
using korvotest::load;
using korvotest::ulongIn;

namespace {

// True on a little-endian host. Expected octets are built from it, so the tests hold on hosts of
// either byte order.
const CORBA::Boolean kHost = korvo::myByteOrder;

// Builds a profile from arbitrary octets without interpreting them. The copy is skipped for empty
// data, where the vector's pointer may be null.
IOP::TaggedProfile opaque(IOP::ProfileId tag, const Bytes& data) {
  IOP::TaggedProfile p;
  p.tag = tag;
  p.profile_data.length(static_cast<CORBA::ULong>(data.size()));
  if (!data.empty()) std::memcpy(p.profile_data.NP_data(), data.data(), data.size());
  return p;
}

Bytes dataOf(const IOP::TaggedProfile& p) {
  const CORBA::Octet* d = p.profile_data.NP_data();
  return Bytes(d, d + p.profile_data.length());
}

// The length is set first because assigning through the index does not grow the sequence.
IOP::TaggedProfileList listOf(const std::vector<IOP::TaggedProfile>& ps) {
  IOP::TaggedProfileList l;
  l.length(static_cast<CORBA::ULong>(ps.size()));
  for (CORBA::ULong i = 0; i < l.length(); ++i) l[i] = ps[i];
  return l;
}

// Lets the transport's own encoder build the profile, so these tests also cover a real IIOP body.
// init() comes before singleton() because the factory must exist by then.
IOP::TaggedProfile echoProfile() {
  tcpSocketFactoryType::init();
  tcpSocketEndpoint e(korvotest::kEchoHost, korvotest::kEchoPort);
  IOP::TaggedProfile p;
  tcpSocketFactoryType::singleton()->encodeProfile(&e, korvotest::kEchoKey, sizeof korvotest::kEchoKey, p);
  return p;
}

// Writes each octet as two lower-case digits, high half first, so 0xde becomes "de". This lets a
// test stringify malformed octets without going through the writer under test.
std::string hexOf(const Bytes& b) {
  static const char digits[] = "0123456789abcdef";
  std::string s = "IOR:";
  for (std::uint8_t o : b) {
    s += digits[o >> 4];
    s += digits[o & 15];
  }
  return s;
}

// What a successful parse gave, both outputs owned here.
struct Parsed {
  std::string id;
  std::unique_ptr<IOP::TaggedProfileList> profiles;
};

// Takes ownership of both raw outputs before any check. The expectations do not stop the function,
// hence the null test before the id is copied, and the id's buffer is freed on return.
Parsed parse(const std::string& text) {
  unsigned char* id = nullptr;
  IOP::TaggedProfileList* list = nullptr;
  IOP::EncapStrToIor(reinterpret_cast<const unsigned char*>(text.c_str()), id, list);
  std::unique_ptr<char[]> idHolder(reinterpret_cast<char*>(id));
  Parsed p;
  p.profiles.reset(list);
  EXPECT_NE(nullptr, id);
  EXPECT_NE(nullptr, list);
  if (id) p.id = reinterpret_cast<char*>(id);
  return p;
}

// The String_var frees the returned buffer when the function ends, after its text has been copied
// into the std::string result.
std::string stringify(const char* id, const IOP::TaggedProfileList* l) {
  CORBA::String_var s(IOP::iorToEncapStr(reinterpret_cast<const unsigned char*>(id), l));
  return s.in();
}

// The host, port and key of an IIOP profile.
struct IiopView {
  std::string host;
  CORBA::UShort port = 0;
  Bytes key;
};

// Decoding hands an endpoint and a key array to the caller, and both are held here until the view
// has its own copies. If the endpoint is not a TCP one, host stays empty and port 0, so the
// caller's comparisons fail without a null dereference.
IiopView iiopView(const IOP::TaggedProfile& p) {
  tcpSocketFactoryType::init();
  Endpoint* e = nullptr;
  CORBA::Octet* key = nullptr;
  std::size_t keysize = 0;
  EXPECT_TRUE(tcpSocketFactoryType::singleton()->decodeProfile(p, e, key, keysize));
  Endpoint_var eh(e);
  std::unique_ptr<CORBA::Octet[]> kh(key);
  IiopView v;
  if (tcpSocketEndpoint* t = tcpSocketEndpoint::asTcpEndpoint(e)) {
    v.host = t->host();
    v.port = t->port();
  }
  v.key.assign(key, key + keysize);
  return v;
}

const Bytes kEchoKeyBytes(korvotest::kEchoKey, korvotest::kEchoKey + 12);

TEST(TaggedProfile, CdrFormIsTagLengthAndOctetsInBothByteOrders) {
  // The tag's four octets all differ, so a read or write in the wrong byte order cannot go
  // unnoticed.
  const IOP::TaggedProfile p = opaque(0x01020304, {7, 8, 9});
  MemBufferedStream out;
  p >>= out;
  EXPECT_EQ(cat({ulongIn(0x01020304, kHost), ulongIn(3, kHost), {7, 8, 9}}), held(out));

  // Byte order affects the tag and the length, while the data octets 7, 8, 9 must come out the
  // same either way.
  for (CORBA::Boolean bo : {CORBA::Boolean(0), CORBA::Boolean(1)}) {
    MemBufferedStream in;
    load(in, cat({ulongIn(0x01020304, bo), ulongIn(3, bo), {7, 8, 9}}), bo);
    IOP::TaggedProfile back;
    back <<= in;
    EXPECT_EQ(0x01020304u, back.tag) << "byte order " << int(bo);
    EXPECT_EQ((Bytes{7, 8, 9}), dataOf(back)) << "byte order " << int(bo);
  }
}

TEST(TaggedProfile, AlignedSizeMatchesWhatIsWrittenAtEveryPhase) {
  // The first profile's three data octets leave the next tag misaligned: starting at 0 it ends at
  // 11, and one octet of padding must follow. The empty profile covers a zero length.
  const IOP::TaggedProfileList l = listOf({opaque(1, {1, 2, 3}), opaque(0, {}), echoProfile()});
  for (CORBA::ULong off = 0; off < 8; ++off) {
    MemBufferedStream s;
    // Puts off octets in front without alignment, so writing starts at that phase. NP_alignedSize
    // takes this start offset and returns the end offset, not a length: from 1, the tag ends at 8,
    // the length at 12 and the three data octets at 15.
    if (off) s.align_and_put_bytes(korvo::ALIGN_1, off);
    l[0] >>= s;
    EXPECT_EQ(s.alreadyWritten(), l[0].NP_alignedSize(off)) << off;
    MemBufferedStream whole;
    if (off) whole.align_and_put_bytes(korvo::ALIGN_1, off);
    l >>= whole;
    EXPECT_EQ(whole.alreadyWritten(), l.NP_alignedSize(off)) << off;
  }
  // align4(offset) + 4, then align4 + 4 + length.
  EXPECT_EQ(4u + 4 + 4 + 3, l[0].NP_alignedSize(1));
}

TEST(TaggedProfileList, ReadRefusesCountsAndLengthsBeyondTheData) {
  // A count of 1000 in a 40-octet stream: refused before any profile is read.
  MemBufferedStream big;
  // A profile needs at least 8 octets for its tag and length, so the 36 left after the count
  // cannot hold 1000 of them. Refusing on the count alone avoids sizing the list by an untrue
  // number.
  load(big, cat({ulongIn(1000, kHost), Bytes(36, 0)}), kHost);
  IOP::TaggedProfileList l;
  expectSystemException<CORBA::MARSHAL>([&] { l <<= big; }, CORBA::COMPLETED_NO, "count 1000");
  EXPECT_EQ(4u, big.alreadyRead()) << "nothing read past the count";
  EXPECT_EQ(0u, l.length());

  // Here the count is plausible and the fault lies one level down: the single profile announces 5
  // octets of data and 4 remain.
  MemBufferedStream longData;
  load(longData, cat({ulongIn(1, kHost), ulongIn(0, kHost), ulongIn(5, kHost), {1, 2, 3, 4}}), kHost);
  expectSystemException<CORBA::MARSHAL>([&] { l <<= longData; }, CORBA::COMPLETED_NO, "data length 5 of 4");
}

TEST(ObjectReference, NilIsTheEmptyIdAndNoProfiles) {
  MemBufferedStream s;
  korvo::marshalIor(nullptr, nullptr, s);
  // The empty id is written as length 1 and a NUL, then three octets of padding bring the profile
  // count, 0, to a 4-octet boundary: 12 octets in all.
  EXPECT_EQ(cat({ulongIn(1, kHost), {0, 0, 0, 0}, ulongIn(0, kHost)}), held(s));
  // The size is an end offset here too: starting at 4, the 12 octets end at 16. In the loop below,
  // a start at 5 is first aligned to 8 and ends at 20.
  EXPECT_EQ(16u, korvo::alignedSizeIor(nullptr, nullptr, 4));
  for (CORBA::ULong off = 0; off < 8; ++off)
    EXPECT_EQ(((off + 3) & ~3u) + 12, korvo::alignedSizeIor(nullptr, nullptr, off)) << off;
  const IOP::TaggedProfileList none;
  EXPECT_EQ(16u, korvo::alignedSizeIor("", &none, 4));
  EXPECT_TRUE(korvo::isNilIor("", &none));
  EXPECT_TRUE(korvo::isNilIor(nullptr, nullptr));
  // An id alone makes the reference non-nil, even without a profile list.
  EXPECT_FALSE(korvo::isNilIor("IDL:x:1.0", nullptr));
}

TEST(ObjectReference, AlignedSizeMatchesWhatIsWritten) {
  const IOP::TaggedProfileList l = listOf({echoProfile(), opaque(IOP::TAG_MULTIPLE_COMPONENTS, {1})});
  // Offsets 0 to 7 cover every phase up to 8-octet alignment, and 24 checks a start further into
  // the stream.
  for (CORBA::ULong off : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 24u}) {
    MemBufferedStream s;
    if (off) s.align_and_put_bytes(korvo::ALIGN_1, off);
    korvo::marshalIor(korvotest::kEchoTypeId, &l, s);
    EXPECT_EQ(s.alreadyWritten(), korvo::alignedSizeIor(korvotest::kEchoTypeId, &l, off)) << off;
  }
}

TEST(ObjectReference, ReadingFromAMessageReportsTypeIdFaultsAsMaybeCompleted) {
  const IOP::TaggedProfileList l = listOf({echoProfile()});
  MemBufferedStream good;
  korvo::marshalIor(korvotest::kEchoTypeId, &l, good);
  char* id = nullptr;
  IOP::TaggedProfileList* list = nullptr;
  // The status argument is what a faulty type id is reported with. The cases below show that a
  // faulty profile list says COMPLETED_NO even when COMPLETED_MAYBE is passed.
  korvo::unmarshalIor(good, CORBA::COMPLETED_MAYBE, id, list);
  std::unique_ptr<char[]> idHolder(id);
  std::unique_ptr<IOP::TaggedProfileList> listHolder(list);
  EXPECT_STREQ(korvotest::kEchoTypeId, id);
  ASSERT_EQ(1u, list->length());
  EXPECT_EQ(dataOf(l[0]), dataOf((*list)[0]));

  const Bytes none = ulongIn(0, kHost);
  // Each entry breaks a single rule. The length 0xFFFFFFFF matters because adding it to a read
  // position of 4 wraps to 3 in 32 bits, which could pass a careless bounds check. In the last
  // entry the id is valid, but two profiles need at least 16 octets and 8 are left.
  const struct {
    const char* what;
    Bytes data;
    CORBA::CompletionStatus status;
  } cases[] = {
      {"id length beyond the data", cat({ulongIn(9, kHost), {'a', 'b', 0}}), CORBA::COMPLETED_MAYBE},
      {"id length 1 with a non-NUL octet", cat({ulongIn(1, kHost), {'x', 0, 0, 0}, none}), CORBA::COMPLETED_MAYBE},
      {"id not NUL-terminated", cat({ulongIn(4, kHost), {'a', 'b', 'c', 'd'}, none}), CORBA::COMPLETED_MAYBE},
      {"id length near 2^32", cat({ulongIn(0xFFFFFFFFu, kHost), {'a', 0}}), CORBA::COMPLETED_MAYBE},
      {"profile count beyond the data", cat({ulongIn(1, kHost), {0, 0, 0, 0}, ulongIn(2, kHost), Bytes(8, 0)}),
       CORBA::COMPLETED_NO},
  };
  for (const auto& c : cases) {
    MemBufferedStream s;
    load(s, c.data, kHost);
    // The value 1 is a marker that is compared but not dereferenced. A refused read must leave
    // both outputs alone, and a null start value would hide a reader that clears them before it
    // throws.
    char* cid = reinterpret_cast<char*>(1);
    IOP::TaggedProfileList* clist = reinterpret_cast<IOP::TaggedProfileList*>(1);
    expectSystemException<CORBA::MARSHAL>([&] { korvo::unmarshalIor(s, CORBA::COMPLETED_MAYBE, cid, clist); },
                                          c.status, c.what);
    EXPECT_EQ(reinterpret_cast<char*>(1), cid) << c.what;
    EXPECT_EQ(reinterpret_cast<IOP::TaggedProfileList*>(1), clist) << c.what;
  }

  // A zero-length id is the empty id.
  MemBufferedStream zero;
  load(zero, cat({ulongIn(0, kHost), none}), kHost);
  korvo::unmarshalIor(zero, CORBA::COMPLETED_MAYBE, id, list);
  // The holders still own the pair from the first read. Resetting them frees that pair and takes
  // over the new one, so id and list stay valid for the checks below.
  idHolder.reset(id);
  listHolder.reset(list);
  EXPECT_STREQ("", id);
  EXPECT_EQ(0u, list->length());
}

TEST(StringifiedReference, WriterOutputIsTheHandWrittenFormOfItsByteOrder) {
  const IOP::TaggedProfileList l = listOf({echoProfile()});
  const std::string text = stringify(korvotest::kEchoTypeId, &l);
  EXPECT_EQ(kHost ? korvotest::kEchoIorLittleEndian : korvotest::kEchoIorBigEndian, text);
  // The first octet of the encapsulation is the byte order flag, so it shows up as the first two
  // digits after the prefix.
  EXPECT_EQ(kHost ? "IOR:01" : "IOR:00", text.substr(0, 6));
  // Skips the four prefix characters. The writer must produce lower-case digits, although the
  // reader takes both cases.
  for (char c : text.substr(4)) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'));

  EXPECT_EQ(kHost ? korvotest::kNilIorLittleEndian : korvotest::kNilIorBigEndian, stringify(nullptr, nullptr));
}

TEST(StringifiedReference, ReferencesFromEitherByteOrderDecodeAlike) {
  // Both texts describe the same reference, so id, host, port and key must match. The profile data
  // is 36 octets either way, because byte order rearranges numbers without changing their size.
  for (const char* text : {korvotest::kEchoIorBigEndian, korvotest::kEchoIorLittleEndian}) {
    const Parsed p = parse(text);
    EXPECT_EQ(korvotest::kEchoTypeId, p.id);
    ASSERT_EQ(1u, p.profiles->length());
    EXPECT_EQ(IOP::TAG_INTERNET_IOP, (*p.profiles)[0].tag);
    EXPECT_EQ(36u, (*p.profiles)[0].profile_data.length());
    const IiopView v = iiopView((*p.profiles)[0]);
    EXPECT_EQ(korvotest::kEchoHost, v.host);
    EXPECT_EQ(korvotest::kEchoPort, v.port);
    EXPECT_EQ(kEchoKeyBytes, v.key);
  }
  const Parsed nilBe = parse(korvotest::kNilIorBigEndian);
  EXPECT_EQ("", nilBe.id);
  EXPECT_EQ(0u, nilBe.profiles->length());
}

TEST(StringifiedReference, DigitsOfEitherCaseAndAnOddTrailingDigit) {
  std::string upper = korvotest::kEchoIorBigEndian;
  // Starts after "IOR:", so the digits alone change case. The prefix itself is case-sensitive, as
  // the refusal of a lower-case one in the malformed cases shows.
  for (std::size_t i = 4; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  const Parsed p = parse(upper);
  EXPECT_EQ(korvotest::kEchoTypeId, p.id);
  EXPECT_EQ(kEchoKeyBytes, iiopView((*p.profiles)[0]).key);

  // A single digit is half an octet. The reader drops it at the end of the text and still returns
  // the complete reference.
  const Parsed odd = parse(std::string(korvotest::kEchoIorBigEndian) + "7");
  EXPECT_EQ(korvotest::kEchoTypeId, odd.id);
  EXPECT_EQ(1u, odd.profiles->length());
}

TEST(StringifiedReference, RoundTripKeepsProfileOrderTagsAndData) {
  // Tag 0 comes with four octets that are too short for an IIOP body, so this passes only if the
  // list is carried without looking inside its profiles. The profile with no data checks that an
  // empty one keeps its place in the order.
  const IOP::TaggedProfileList l =
      listOf({echoProfile(), opaque(IOP::TAG_MULTIPLE_COMPONENTS, {0xde, 0xad, 0xbe, 0xef, 0x01}),
              opaque(0x12345678, {}), opaque(0, {1, 1, 0, 0})});
  // 308 characters and the NUL make a length of 309, which no longer fits in one octet and so
  // exercises more than the lowest octet of the length field.
  const std::string longId = "IDL:" + std::string(300, 'q') + ":1.0";
  for (const char* id : {korvotest::kEchoTypeId, "", longId.c_str()}) {
    const Parsed p = parse(stringify(id, &l));
    EXPECT_EQ(id, p.id);
    ASSERT_EQ(l.length(), p.profiles->length());
    for (CORBA::ULong i = 0; i < l.length(); ++i) {
      EXPECT_EQ(l[i].tag, (*p.profiles)[i].tag) << i;
      EXPECT_EQ(dataOf(l[i]), dataOf((*p.profiles)[i])) << i;
    }
  }
}

TEST(StringifiedReference, MalformedTextIsRefusedAsNotCompleted) {
  // The flag octet is followed by three octets of padding, so the id length starts at offset 4 of
  // the encapsulation.
  const Bytes bo = {kHost, 0, 0, 0};
  const Bytes emptyId = cat({ulongIn(1, kHost), {0, 0, 0, 0}});
  std::string nonHex = korvotest::kEchoIorBigEndian;
  nonHex[20] = 'g';
  std::string lowerPrefix = korvotest::kEchoIorBigEndian;
  lowerPrefix[0] = 'i';
  std::string truncated = korvotest::kEchoIorBigEndian;
  // Two digits are one octet, so the text still decodes as hex and the fault appears when the last
  // profile's data is read.
  truncated.resize(truncated.size() - 2);  // last key octet missing
  const std::string count1000 = hexOf(cat({bo, emptyId, ulongIn(1000, kHost), Bytes(24, 0)}));
  // The octets are 4 for the order, 8 for the empty id, 4 for the count and 24 of filler, 40 in
  // all. With two digits each and the prefix this gives 84 characters, which keeps the case true
  // to its name.
  ASSERT_EQ(4u + 2 * 40, count1000.size());

  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty string", ""},
      {"three characters", "IOR"},
      {"prefix alone", "IOR:"},
      {"one digit", "IOR:0"},
      {"byte order only", "IOR:01"},
      {"lower-case prefix", lowerPrefix},
      {"other prefix", "IOX:00000000"},
      {"non-hex digit", nonHex},
      {"space in the digits", "IOR:01 00000"},
      {"id length 1, octet not NUL", hexOf(cat({bo, ulongIn(1, kHost), {'x', 0, 0, 0}, ulongIn(0, kHost)}))},
      {"id without its NUL", hexOf(cat({bo, ulongIn(3, kHost), {'a', 'b', 'c', 0}, ulongIn(0, kHost)}))},
      {"id length beyond the text", hexOf(cat({bo, ulongIn(64, kHost), {'a', 0}}))},
      {"id length near 2^32", hexOf(cat({bo, ulongIn(0xFFFFFFF0u, kHost), {'a', 0}}))},
      {"no profile count", hexOf(cat({bo, emptyId}))},
      {"count 1000 in 40 octets", count1000},
      {"profile data beyond the text",
       hexOf(cat({bo, emptyId, ulongIn(1, kHost), ulongIn(0, kHost), ulongIn(100, kHost), {1, 2}}))},
      {"ends inside the last profile", truncated},
  };
  // Every text goes through all three entry points, which must agree on MARSHAL with COMPLETED_NO.
  // The first one is also checked for leaving its outputs untouched, again by means of the marker
  // value 1.
  for (const auto& c : cases) {
    unsigned char* id = reinterpret_cast<unsigned char*>(1);
    IOP::TaggedProfileList* list = reinterpret_cast<IOP::TaggedProfileList*>(1);
    expectSystemException<CORBA::MARSHAL>(
        [&] { IOP::EncapStrToIor(reinterpret_cast<const unsigned char*>(c.text.c_str()), id, list); },
        CORBA::COMPLETED_NO, c.what);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(1), id) << c.what;
    EXPECT_EQ(reinterpret_cast<IOP::TaggedProfileList*>(1), list) << c.what;

    char* sid = nullptr;
    IOP::TaggedProfileList* slist = nullptr;
    expectSystemException<CORBA::MARSHAL>([&] { korvo::stringToIor(c.text.c_str(), sid, slist); },
                                          CORBA::COMPLETED_NO, c.what);
    expectSystemException<CORBA::MARSHAL>([&] { korvo::stringToObject(c.text.c_str()); }, CORBA::COMPLETED_NO,
                                          c.what);
  }
}

// Null must end in the same MARSHAL exception as the empty string at each entry point, so callers
// need no separate null check to get a defined refusal.
TEST(StringifiedReference, NullTextIsRefusedLikeAnEmptyString) {
  unsigned char* id = nullptr;
  IOP::TaggedProfileList* list = nullptr;
  expectSystemException<CORBA::MARSHAL>([&] { IOP::EncapStrToIor(nullptr, id, list); }, CORBA::COMPLETED_NO,
                                        "EncapStrToIor(null)");
  char* sid = nullptr;
  expectSystemException<CORBA::MARSHAL>([&] { korvo::stringToIor(nullptr, sid, list); }, CORBA::COMPLETED_NO,
                                        "stringToIor(null)");
  expectSystemException<CORBA::MARSHAL>([] { korvo::stringToObject(nullptr); }, CORBA::COMPLETED_NO,
                                        "stringToObject(null)");
}

TEST(StringifiedReference, TextLevelHalvesTellNilFromAReference) {
  // Starting from 1 proves that a nil reference makes stringToIor write null to both outputs,
  // unlike a refusal, which throws. The caller therefore has nothing to free when the result is
  // false.
  char* id = reinterpret_cast<char*>(1);
  IOP::TaggedProfileList* list = reinterpret_cast<IOP::TaggedProfileList*>(1);
  for (const char* nil : {korvotest::kNilIorLittleEndian, korvotest::kNilIorBigEndian}) {
    EXPECT_FALSE(korvo::stringToIor(nil, id, list));
    EXPECT_EQ(nullptr, id);
    EXPECT_EQ(nullptr, list);
  }
  // An empty id with a profile, or an id without profiles, is not nil.
  const IOP::TaggedProfileList one = listOf({echoProfile()});
  // The list holds its own copies of both strings, so c_str() stays valid inside the loop. A true
  // result passes ownership of id and list to the caller, hence the holders in each round.
  for (const std::string& text : {stringify("", &one), stringify(korvotest::kEchoTypeId, nullptr)}) {
    ASSERT_TRUE(korvo::stringToIor(text.c_str(), id, list));
    std::unique_ptr<char[]> idHolder(id);
    std::unique_ptr<IOP::TaggedProfileList> listHolder(list);
  }
}

// Nil is an ordinary value at this level: a null object becomes the nil text in host order, and
// nil text of the host's order or big-endian gives back null, where malformed text would throw.
TEST(StringifiedReference, ObjectEntryPointsHandleTheNilReference) {
  CORBA::String_var nil(korvo::objectToString(nullptr));
  EXPECT_STREQ(kHost ? korvotest::kNilIorLittleEndian : korvotest::kNilIorBigEndian, nil.in());
  EXPECT_EQ(nullptr, korvo::stringToObject(nil.in()));
  EXPECT_EQ(nullptr, korvo::stringToObject(korvotest::kNilIorBigEndian));
}

}  // namespace
