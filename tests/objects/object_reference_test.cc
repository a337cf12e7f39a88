// Turning references into objects and back: proxies of a registered factory,
// anonymous proxies, the local object for references that name this process,
// the stringified form, and marshalling over both streams in both byte
// orders.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "korvoORB/anonymous_object.h"
#include "korvoORB/corba_object.h"
#include "korvoORB/create_obj_ref.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/ior.h"
#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/net_buffered_stream.h"
#include "korvoORB/object.h"
#include "korvoORB/object_table.h"
#include "korvoORB/rope_and_key.h"
#include "korvoORB/string.h"
#include "support/ior_fixtures.h"
#include "support/object_fixtures.h"
#include "support/object_test.h"
#include "support/socket_pair_strand.h"

namespace {

using korvotest::expectSystemException;
using TestIntf = korvotest::Test;
using Bytes = std::vector<CORBA::Octet>;

// Registered during static initialisation, as generated stubs do.
korvotest::Test_proxyObjectFactory testFactory;

const Bytes kKey(korvotest::kEchoKey, korvotest::kEchoKey + 12);

// The fixture reference with its type id replaced by one of equal length.
std::string fixtureWithId(std::string ior, const char* fourLetters) {
  const std::string echoHex = "4563686f";  // "Echo"
  char hex[9];
  // Each pass writes two digits and a NUL that the next pass overwrites, so the last one ends at
  // index 8 and fills the array. "Test" becomes 54657374.
  for (int i = 0; i < 4; ++i) std::snprintf(hex + 2 * i, 3, "%02x", static_cast<unsigned char>(fourLetters[i]));
  // Equal length keeps the encoded string lengths and the alignment valid. The reference must
  // contain the id in lower-case hex; otherwise find returns npos and replace throws
  // std::out_of_range.
  ior.replace(ior.find(echoHex), 8, hex);
  return ior;
}

// The octets of a marshalled reference: the encapsulation after its byte
// order octet and padding (the type id starts 4-aligned in both).
Bytes marshalledFromIor(const std::string& ior) {
  Bytes b;
  // Starts at character 12: four for "IOR:" and eight hex digits for the order octet and its three
  // octets of padding. Each following pair of digits gives one octet, and a lone last digit would
  // be ignored.
  for (std::size_t i = 4 + 8; i + 1 < ior.size(); i += 2) b.push_back(static_cast<CORBA::Octet>(std::stoi(ior.substr(i, 2), nullptr, 16)));
  return b;
}

IOP::TaggedProfileList oneProfile(CORBA::UShort port, const Bytes& key) {
  IOP::TaggedProfileList l;
  l.length(1);
  l[0] = korvotest::iiopProfile("127.0.0.1", port, key);
  return l;
}

Bytes keyOf(korvoObject* obj) {
  // The record holds its own rope reference, so the key is copied out before it goes. For a
  // forwarded proxy this would be the forwarded key, as the returned flag is ignored.
  korvoRopeAndKey rk;
  obj->getRopeAndKey(rk);
  return Bytes(rk.key(), rk.key() + rk.keysize());
}

class References : public korvotest::objectTest {
 protected:
  // This process as an adapter listening on 127.0.0.1:port, with one ready
  // Test implementation.
  TestIntf* serveOne(CORBA::UShort port) {
    // The order matters. The object takes its profiles from the manager's endpoints when it is
    // constructed, and its null manager argument stands for the root, so listening and setRoot
    // must both come first.
    manager_.incoming.listen("127.0.0.1", port);
    korvoObjectManager::setRoot(&manager_);
    auto* impl = new korvotest::Test_i(nullptr);
    // Gives the object its first reference; tests that use this end with disposeObject on its
    // core.
    korvo::objectIsReady(impl);
    return impl;
  }

  // gtest builds a new fixture for each test, so a manager and its endpoints are not carried over
  // from one test to the next.
  korvotest::objTestManager manager_;
};

TEST_F(References, FactoryRegistryFindsTheNewestFactoryOfAnId) {
  EXPECT_EQ(&testFactory, korvo::findProxyFactory(TestIntf::repoId));
  EXPECT_EQ(nullptr, korvo::findProxyFactory("IDL:Nobody:1.0"));
  EXPECT_EQ(nullptr, korvo::findProxyFactory(nullptr));
  {
    // The constructor puts the new factory at the head of the list, so a lookup for the same id
    // finds it before testFactory. The end of the block unlinks it again.
    korvotest::Test_proxyObjectFactory newer;
    EXPECT_EQ(&newer, proxyObjectFactory::proxyStubs);
    EXPECT_EQ(&newer, korvo::findProxyFactory(TestIntf::repoId));
  }
  EXPECT_EQ(&testFactory, korvo::findProxyFactory(TestIntf::repoId)) << "a factory that goes takes itself off";
}

TEST_F(References, StringifiedReferencesBecomeProxiesOfTheirFactoryOrAnonymous) {
  for (const char* base : {korvotest::kEchoIorBigEndian, korvotest::kEchoIorLittleEndian}) {
    SCOPED_TRACE(base);
    // Changing the id from Echo to Test makes it one that testFactory serves, while host, port and
    // key stay those of the fixture.
    korvoObject* known = korvo::stringToObject(fixtureWithId(base, "Test").c_str());
    ASSERT_NE(nullptr, known);
    EXPECT_NE(nullptr, dynamic_cast<korvotest::_proxy_Test*>(known));
    EXPECT_TRUE(known->is_proxy());
    EXPECT_STREQ(TestIntf::repoId, known->NP_IRRepositoryId());
    EXPECT_EQ(1, korvotest::refCount(known));
    EXPECT_EQ(kKey, keyOf(known));
    korvoRopeAndKey rk;
    known->getRopeAndKey(rk);
    tcpSocketEndpoint want(korvotest::kEchoHost, korvotest::kEchoPort);
    // Compares the endpoint behind the rope with the one encoded in the reference; the cast relies
    // on the test's outgoing factory making the rope.
    EXPECT_TRUE(static_cast<korvotest::objTcpRope*>(rk.rope())->endpoint().sameAs(&want));
    // Its interface is known: narrowing needs no remote call.
    CORBA::Object* asObject = static_cast<CORBA::Object*>(known->_widenFromTheMostDerivedIntf(nullptr));
    TestIntf* t = TestIntf::_narrow(asObject);
    EXPECT_EQ(known, t->PR_getobj());
    // Widening added no reference and narrowing added one, so two are held now. Releasing t
    // returns the narrowed one, and releasing asObject gives up the original that came with known.
    EXPECT_EQ(2, korvotest::refCount(known));
    CORBA::release(t);
    CORBA::release(asObject);

    // The unchanged text names Echo, for which no factory is registered. Instead of failing, the
    // call builds an anonymous proxy that keeps the id it read.
    korvoObject* unknown = korvo::stringToObject(base);
    ASSERT_NE(nullptr, unknown);
    auto* anon = dynamic_cast<AnonymousObject*>(unknown);
    ASSERT_NE(nullptr, anon);
    EXPECT_STREQ("IDL:Echo:1.0", unknown->NP_IRRepositoryId());
    EXPECT_FALSE(unknown->flags() & korvoObject::flagExistent) << "its type is still to be confirmed";
    EXPECT_EQ(static_cast<CORBA::Object*>(anon), unknown->_widenFromTheMostDerivedIntf(nullptr));
    // An anonymous proxy widens to CORBA::Object when asked with null, but not to a named
    // interface, even the one it carries as its id.
    EXPECT_EQ(nullptr, unknown->_widenFromTheMostDerivedIntf("IDL:Echo:1.0"));
    EXPECT_EQ(unknown, anon->PR_getobj());
    korvo::objectRelease(unknown);
  }
}

TEST_F(References, TheExpectedTypeDecidesForUnknownAndMismatchedTypes) {
  const IOP::TaggedProfileList l = oneProfile(5001, kKey);
  // Most derived type unknown, expected type known: a Test proxy whose id
  // reads the most derived type.
  korvoObject* derived = korvo::createObjRef("IDL:DerivedTest:1.0", TestIntf::repoId, const_cast<IOP::TaggedProfileList*>(&l), 0);
  EXPECT_NE(nullptr, dynamic_cast<korvotest::_proxy_Test*>(derived));
  EXPECT_STREQ("IDL:DerivedTest:1.0", derived->NP_IRRepositoryId());
  // The call passed release 0, which is what makes casting away the const of this shared list
  // acceptable.
  EXPECT_EQ(1u, l.length()) << "the caller's list is copied, not taken";
  korvo::objectRelease(derived);

  const struct {
    const char* what;
    const char* mostDerived;
    const char* target;
  } refused[] = {
      {"known type that is not the expected one", TestIntf::repoId, "IDL:Other:1.0"},
      {"unknown type, expected type without a factory", "IDL:A:1.0", "IDL:B:1.0"},
  };
  // Each refusal runs with both ownership modes, since the list must be dealt with correctly on
  // the failing path too.
  for (const auto& c : refused) {
    for (CORBA::Boolean release : {CORBA::Boolean(0), CORBA::Boolean(1)}) {
      // A fresh copy for each pass: with release 1 the call owns the list even when it throws, so
      // the test deletes it just for release 0.
      auto* list = new IOP::TaggedProfileList(l);
      expectSystemException<CORBA::MARSHAL>([&] { korvo::createObjRef(c.mostDerived, c.target, list, release); },
                                            CORBA::COMPLETED_NO, c.what);
      if (!release) delete list;
    }
  }
  // Profiles no transport can use.
  expectSystemException<CORBA::INV_OBJREF>(
      [] { korvo::createObjRef(TestIntf::repoId, nullptr, new IOP::TaggedProfileList, 1); }, CORBA::COMPLETED_NO,
      "no profile");
}

TEST_F(References, AReferenceToThisProcessIsTheLocalObjectItself) {
  TestIntf* impl = serveOne(5101);
  korvoObject* core = impl->PR_getobj();
  CORBA::String_var text = korvo::objectToString(core);
  EXPECT_EQ(0, std::strncmp(text, "IOR:01", 6)) << "written in this host's (little-endian) order";

  // The text names an endpoint of the root manager and the key of an active object, so the lookup
  // returns that object with one more reference instead of building a proxy.
  korvoObject* back = korvo::stringToObject(text);
  EXPECT_EQ(core, back);
  EXPECT_EQ(2, korvotest::refCount(core));
  CORBA::String_var again = korvo::objectToString(back);
  EXPECT_STREQ(text, again);
  korvo::objectRelease(back);

  // Expected as another type: refused, and the count is as it was.
  char* id = nullptr;
  IOP::TaggedProfileList* list = nullptr;
  // The id and the list come back allocated. The list is passed on with release 1, while the id
  // stays with the test and is freed by its holder.
  ASSERT_TRUE(korvo::stringToIor(text, id, list));
  std::unique_ptr<char[]> idHolder(id);
  expectSystemException<CORBA::MARSHAL>([&] { korvo::createObjRef(id, "IDL:Other:1.0", list, 1); },
                                        CORBA::COMPLETED_NO, "local object of another type");
  // The refused call may have found the object before checking its type; whatever it took must be
  // given back.
  EXPECT_EQ(1, korvotest::refCount(core));

  // Once the adapter has dropped its endpoints the same text names a remote
  // object again, reached through a rope to that endpoint.
  korvoObjectManager::setRoot(nullptr);
  korvoObject* remote = korvo::stringToObject(text);
  // The object still exists in this process, but without a root manager to claim the endpoint the
  // reference is treated as remote.
  EXPECT_TRUE(remote->is_proxy());
  EXPECT_EQ(keyOf(core), keyOf(remote));
  korvo::objectRelease(remote);
  korvo::disposeObject(core);
}

TEST_F(References, NilAndNullStringifyAsTheNilReference) {
  CORBA::String_var nil = korvo::objectToString(nullptr);
  EXPECT_STREQ(korvotest::kNilIorLittleEndian, nil);
  EXPECT_EQ(nullptr, korvo::stringToObject(nil));
  EXPECT_EQ(nullptr, korvo::stringToObject(korvotest::kNilIorBigEndian));
}

// Marshals obj and reads it back from a memory stream.
CORBA::Object* roundTripMem(CORBA::Object* obj, const char* expected, std::size_t& written) {
  // One stream serves for writing and then reading. The result carries a reference that the caller
  // has to release, except for nil.
  MemBufferedStream s;
  CORBA::MarshalObjRef(obj, nullptr, 0, s);
  written = s.alreadyWritten();
  return CORBA::UnMarshalObjRef(expected, s);
}

TEST_F(References, MarshalledReferencesComeBackAsTheSameObjects) {
  TestIntf* impl = serveOne(5201);
  korvoObject* proxy = korvo::stringToObject(fixtureWithId(korvotest::kEchoIorLittleEndian, "Test").c_str());
  CORBA::Object* proxyObj = static_cast<CORBA::Object*>(proxy->_widenFromTheMostDerivedIntf(nullptr));

  std::size_t written = 0;
  // The local object: itself, one more reference.
  CORBA::Object* local = roundTripMem(impl, TestIntf::repoId, written);
  EXPECT_EQ(static_cast<CORBA::Object*>(impl), local);
  // Started at offset 0, the computed end position must equal the number of octets actually
  // written.
  EXPECT_EQ(written, CORBA::AlignedObjRef(impl, nullptr, 0, 0));
  CORBA::release(local);

  // A proxy: a new proxy of the same class, key and rope.
  CORBA::Object* copy = roundTripMem(proxyObj, nullptr, written);
  // A remote reference is not matched to the existing proxy: reading it back creates a second one,
  // with its own count to release.
  ASSERT_NE(proxyObj, copy);
  EXPECT_NE(nullptr, dynamic_cast<korvotest::_proxy_Test*>(copy));
  EXPECT_EQ(keyOf(proxy), keyOf(copy->PR_getobj()));
  EXPECT_EQ(written, CORBA::Object::NP_alignedSize(proxyObj, 0));
  CORBA::release(copy);

  // Nil and null both travel as the nil reference: 12 octets.
  for (CORBA::Object* nil : {CORBA::Object::_nil(), static_cast<CORBA::Object*>(nullptr)}) {
    CORBA::Object* back = roundTripMem(nil, nullptr, written);
    EXPECT_EQ(CORBA::Object::_nil(), back);
    // The nil reference is a type id length of 1 (4 octets), the NUL with 3 octets of padding (4)
    // and a profile count of 0 (4).
    EXPECT_EQ(12u, written);
  }
  // The result is the end offset and not a size: starting at 4, the 12 octets of nil end at 16.
  EXPECT_EQ(16u, CORBA::AlignedObjRef(CORBA::Object::_nil(), nullptr, 0, 4));

  // Sizes from every start offset match what writing from there produces.
  for (CORBA::Object* obj : {static_cast<CORBA::Object*>(impl), proxyObj, CORBA::Object::_nil()}) {
    // The odd offsets force padding before the first length. For nil, a start of 1, 2 or 3 is
    // padded to 4 and ends at 16, and 5 or 7 is padded to 8 and ends at 20.
    for (std::size_t start : {0u, 1u, 2u, 3u, 5u, 7u, 24u}) {
      MemBufferedStream s;
      for (std::size_t i = 0; i < start; ++i) CORBA::Octet(0) >>= s;
      CORBA::Object::marshalObjRef(obj, s);
      EXPECT_EQ(s.alreadyWritten(), CORBA::Object::NP_alignedSize(obj, start)) << start;
    }
  }
  CORBA::release(proxyObj);
  korvo::disposeObject(impl->PR_getobj());
}

TEST_F(References, BigEndianReferencesReadFromAMemoryStream) {
  const Bytes be = marshalledFromIor(fixtureWithId(korvotest::kEchoIorBigEndian, "Test"));
  MemBufferedStream s;
  // setSize returns the buffer to fill. The octets are copied raw, so the read position must be
  // put back to the start and the byte order set by hand before reading.
  std::memcpy(s.setSize(static_cast<unsigned int>(be.size())), be.data(), be.size());
  s.rewind_in_mkr();
  // Tells the stream the octets are big-endian. Otherwise a little-endian host would read the id
  // length 13, stored as 00 00 00 0d, as 0x0d000000.
  s.byteOrder(0);
  CORBA::Object* obj = CORBA::UnMarshalObjRef(TestIntf::repoId, s);
  ASSERT_NE(nullptr, dynamic_cast<korvotest::_proxy_Test*>(obj));
  EXPECT_EQ(kKey, keyOf(obj->PR_getobj()));
  // Nothing is left over, so the profile was consumed to its last octet.
  EXPECT_EQ(0u, s.unRead());
  CORBA::release(obj);
}

TEST_F(References, ReferencesOverAConnectionInBothByteOrders) {
  // Ours, written by this host, and the fixture written big-endian.
  korvoObject* proxy = korvo::stringToObject(fixtureWithId(korvotest::kEchoIorLittleEndian, "Test").c_str());
  CORBA::Object* proxyObj = static_cast<CORBA::Object*>(proxy->_widenFromTheMostDerivedIntf(nullptr));
  MemBufferedStream mine;
  CORBA::MarshalObjRef(proxyObj, nullptr, 0, mine);
  // The nil follows directly in the same stream. It comes back right only if reading the first
  // reference stops exactly where writing it did.
  CORBA::MarshalObjRef(CORBA::Object::_nil(), nullptr, 0, mine);
  // Points into the stream's own buffer and is used until the end of the test, so nothing more may
  // be written to mine.
  const auto* p = static_cast<const CORBA::Octet*>(mine.startofstream());
  const struct {
    CORBA::Boolean order;
    Bytes octets;
  } cases[] = {{korvo::myByteOrder, Bytes(p, p + mine.alreadyWritten())},
               {0, [] {
                  Bytes b = marshalledFromIor(fixtureWithId(korvotest::kEchoIorBigEndian, "Test"));
                  // Nil written out big-endian: length 1, the NUL with three octets of padding,
                  // and no profiles.
                  const Bytes nil{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
                  b.insert(b.end(), nil.begin(), nil.end());
                  return b;
                }()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.order));
    korvotest::socketPairConnection conn;
    {
      // The writer has its own block, so it is flushed and gone before the other end starts to
      // read.
      NetBufferedStream out(conn.client, 0, 1);
      out.put_char_array(reinterpret_cast<const CORBA::Char*>(c.octets.data()), static_cast<int>(c.octets.size()));
      out.flush(1);
    }
    NetBufferedStream in(conn.server, 1, 0);
    // Must come before the first read: it sets the byte order and the number of octets the message
    // holds, which RdMessageUnRead counts down.
    in.RdMessageSize(static_cast<CORBA::ULong>(c.octets.size()), c.order);
    CORBA::Object* obj = CORBA::Object::unmarshalObjRef(in);
    ASSERT_NE(nullptr, dynamic_cast<korvotest::_proxy_Test*>(obj));
    EXPECT_EQ(kKey, keyOf(obj->PR_getobj()));
    EXPECT_EQ(CORBA::Object::_nil(), CORBA::UnMarshalObjRef(TestIntf::repoId, in));
    // Zero shows that the two references together used up exactly the announced size.
    EXPECT_EQ(0u, in.RdMessageUnRead());
    CORBA::release(obj);
  }

  // Writing on the connection produces the octets the memory stream holds.
  korvotest::socketPairConnection conn;
  {
    NetBufferedStream out(conn.client, 0, 1);
    CORBA::MarshalObjRef(proxyObj, nullptr, 0, out);
    CORBA::Object::marshalObjRef(CORBA::Object::_nil(), out);
    out.flush(1);
  }
  Bytes got(mine.alreadyWritten());
  NetBufferedStream in(conn.server, 1, 0);
  // Reads plain octets without interpreting them, so the comparison covers padding and lengths
  // too. The buffer is sized from the memory stream, so both writers must produce equally many
  // octets.
  in.get_char_array(reinterpret_cast<CORBA::Char*>(got.data()), static_cast<int>(got.size()));
  EXPECT_EQ(Bytes(p, p + mine.alreadyWritten()), got);
  CORBA::release(proxyObj);
}

TEST_F(References, MalformedReferencesAreRefused) {
  const Bytes good = marshalledFromIor(fixtureWithId(korvotest::kEchoIorBigEndian, "Test"));
  Bytes noNul = good;
  // Four octets of length and the 12 characters of the id come first, so index 16 is the
  // terminating NUL.
  noNul[4 + 12] = 'x';  // the id's NUL
  Bytes hugeId = good;
  // Overwrites the top octet of the big-endian length: 13 becomes 0x7f00000d, far more than the
  // message holds.
  hugeId[0] = 0x7f;
  // Declares an id of length 1, as nil does, but its one octet is not a NUL. It must not pass for
  // the nil reference.
  Bytes oneOctetId{0, 0, 0, 1, 'x', 0, 0, 0, 0, 0, 0, 0};
  // A valid empty id followed by a count of 0x10000000, or 268435456 profiles, with no octets
  // behind it. The count has to be checked against what is left.
  Bytes hugeCount{0, 0, 0, 1, 0, 0, 0, 0, 0x10, 0, 0, 0};
  // Drops the last three octets, while the lengths inside still describe the whole profile.
  Bytes truncated(good.begin(), good.end() - 3);
  // The status depends on where reading fails: errors in the type id report COMPLETED_MAYBE and
  // errors in the profiles COMPLETED_NO. Both streams must agree on it.
  const struct {
    const char* what;
    Bytes octets;
    CORBA::CompletionStatus status;
  } cases[] = {
      {"type id without NUL", noNul, CORBA::COMPLETED_MAYBE},
      {"type id longer than the message", hugeId, CORBA::COMPLETED_MAYBE},
      {"one-octet type id that is not NUL", oneOctetId, CORBA::COMPLETED_MAYBE},
      {"profile count beyond the message", hugeCount, CORBA::COMPLETED_NO},
      {"profile cut short", truncated, CORBA::COMPLETED_NO},
  };
  for (const auto& c : cases) {
    MemBufferedStream s;
    std::memcpy(s.setSize(static_cast<unsigned int>(c.octets.size())), c.octets.data(), c.octets.size());
    s.rewind_in_mkr();
    s.byteOrder(0);
    expectSystemException<CORBA::MARSHAL>([&] { CORBA::UnMarshalObjRef(nullptr, s); }, c.status, c.what);

    korvotest::socketPairConnection conn;
    {
      NetBufferedStream out(conn.client, 0, 1);
      out.put_char_array(reinterpret_cast<const CORBA::Char*>(c.octets.data()), static_cast<int>(c.octets.size()));
      out.flush(1);
    }
    NetBufferedStream in(conn.server, 1, 0);
    // Announces the number of octets really sent, so the excessive lengths inside them are judged
    // against the message's end.
    in.RdMessageSize(static_cast<CORBA::ULong>(c.octets.size()), 0);
    expectSystemException<CORBA::MARSHAL>([&] { CORBA::UnMarshalObjRef(nullptr, in); }, c.status, c.what);
  }
  // A type of the wrong kind is a type error, not a malformed reference.
  MemBufferedStream s;
  // Uses the unaltered octets, so the expected type is the one thing that can cause the refusal.
  std::memcpy(s.setSize(static_cast<unsigned int>(good.size())), good.data(), good.size());
  s.rewind_in_mkr();
  s.byteOrder(0);
  expectSystemException<CORBA::MARSHAL>([&] { CORBA::UnMarshalObjRef("IDL:Other:1.0", s); }, CORBA::COMPLETED_NO,
                                        "wrong type");
}

}  // namespace
