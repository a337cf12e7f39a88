// Rope factory lists and their iterator, rope factory type registration, and
// the resolution of a reference's profiles to a local object or to a rope,
// with real ropes on real anchors and real objects in the object table.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "korvoORB/exceptions.h"
#include "korvoORB/object.h"
#include "korvoORB/object_manager.h"
#include "korvoORB/object_table.h"
#include "korvoORB/rope.h"
#include "objects/profile_to_rope.h"
#include "support/ior_fixtures.h"
#include "transport/endpoint.h"
#include "transport/rope_factory.h"
#include "transport/rope_iterator.h"
#include "transport/tcp_socket_endpoint.h"
#include "transport/tcp_socket_factory_type.h"

namespace {

using korvotest::expectSystemException;

// A rope to, or listening on, one TCP endpoint. It never makes strands: the
// resolution under test only finds and counts ropes.
class tcpTestRope : public Rope {
 public:
  // The endpoint is copied out of e into pd_endpoint, so the caller's endpoint may die right after
  // construction, as the stack one in listen() does. The anchor is kept by pointer and has to
  // outlive the rope.
  tcpTestRope(Anchor* a, const tcpSocketEndpoint* e, bool incoming)
      : Rope(a, 1, 1), pd_anchorOf(a), pd_endpoint(e), pd_incoming(incoming) {}

  // Reads the count under the anchor's lock, because other threads may be taking or dropping
  // references on the same rope.
  int refs() {
    korvo_mutex_lock g(pd_anchorOf->pd_lock);
    return pd_refcount;
  }
  const tcpSocketEndpoint& endpoint() const { return pd_endpoint; }

  CORBA::Boolean isIncomingRope() override { return pd_incoming; }
  CORBA::Boolean isOutgoingRope() override { return !pd_incoming; }
  // The direction is tested first, so an incoming rope answers false here without touching e;
  // localEndpoint mirrors this for outgoing ropes.
  CORBA::Boolean remoteEndpoint(Endpoint*& e) override { return !pd_incoming && match(e); }
  CORBA::Boolean localEndpoint(Endpoint*& e) override { return pd_incoming && match(e); }

 protected:
  Strand* makeStrand() override { throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_NO); }

 private:
  // Works in two modes. With a null e it hands out a new copy of the endpoint, which the caller
  // then owns, and reports success. With a non-null e it only compares, and an endpoint that is
  // not TCP gives false.
  bool match(Endpoint*& e) {
    if (!e) {
      e = new tcpSocketEndpoint(&pd_endpoint);
      return true;
    }
    const tcpSocketEndpoint* t = tcpSocketEndpoint::asTcpEndpoint(e);
    return t && t->sameAs(&pd_endpoint);
  }

  Anchor* pd_anchorOf;
  tcpSocketEndpoint pd_endpoint;
  bool pd_incoming;
};

// Ropes no longer held are deleted by an iteration over the anchor.
void collect(ropeFactory* f) {
  Rope_iterator it(f);
  while (it()) {
  }
}

// An outgoing factory: one rope per remote TCP endpoint, found or made under
// the anchor lock. Endpoints on a refused port get no rope, as for a
// transport that cannot reach them.
class testOutgoingFactory : public outgoingRopeFactory {
 public:
  explicit testOutgoingFactory(CORBA::UShort refusedPort = 0) : pd_refused(refusedPort) {}
  // Runs while the anchor in the base class still exists. Holders must have dropped their
  // references by then, which is why the tests let every Rope_var go before the factory.
  ~testOutgoingFactory() override { collect(this); }

  CORBA::Boolean hasRemoteEndpoint(Endpoint* e) override {
    Rope_iterator it(this);
    while (Rope* r = it())
      if (r->remoteEndpoint(e)) return 1;
    return 0;
  }
  ropeFactoryType* factoryType() override { return tcpSocketFactoryType::singleton(); }

  // Returns a rope carrying one reference that belongs to the caller, or null when e is not TCP or
  // names the refused port.
  Rope* outgoingRopeTo(Endpoint* e) override {
    const tcpSocketEndpoint* tcp = tcpSocketEndpoint::asTcpEndpoint(e);
    // A pd_refused of 0 switches refusal off, so the default factory accepts every TCP port, while
    // one built with 1 turns away only port 1.
    if (!tcp || (pd_refused && tcp->port() == pd_refused)) return nullptr;
    // This iterator stays in scope until the return, including the creation below. Searching and
    // creating are therefore one step under the anchor lock, and two threads cannot both miss and
    // each make a rope to the same endpoint.
    Rope_iterator it(this);
    while (Rope* r = it()) {
      if (r->remoteEndpoint(e)) {
        // The reference is taken before the iterator goes away; a rope with no holder could
        // otherwise be deleted by the next walk over the anchor.
        r->incrRefCount(1);
        return r;
      }
    }
    // Constructing the rope on the anchor is enough for later walks to find it; there is no
    // separate insertion.
    Rope* r = new tcpTestRope(anchor(), tcp, false);
    r->incrRefCount(1);
    return r;
  }

 private:
  CORBA::UShort pd_refused;
};

// An incoming factory whose ropes stand for listening endpoints; the factory
// keeps one reference on each.
class testIncomingFactory : public incomingRopeFactory {
 public:
  // Dropping the factory's own references has to come before the base class and its anchor are
  // destroyed.
  ~testIncomingFactory() override { removeIncoming(); }

  void listen(const char* host, CORBA::UShort port) {
    tcpSocketEndpoint e(host, port);
    instantiateIncoming(&e, 1);
  }

  CORBA::Boolean hasLocalEndpoint(Endpoint* e) override {
    Rope_iterator it(this);
    while (Rope* r = it())
      if (r->localEndpoint(e)) return 1;
    return 0;
  }
  ropeFactoryType* factoryType() override { return tcpSocketFactoryType::singleton(); }

  void instantiateIncoming(Endpoint* e, CORBA::Boolean) override {
    // Not stepped at all: the iterator is here to hold the anchor lock while the new rope joins
    // the anchor.
    Rope_iterator it(this);
    Rope* r = new tcpTestRope(anchor(), tcpSocketEndpoint::asTcpEndpoint(e), true);
    r->incrRefCount(1);
    pd_ropes.push_back(r);
  }
  void startIncoming() override {}
  void stopIncoming() override {}
  // The order matters: references are dropped, then the pointers are forgotten, and only then does
  // the walk delete the ropes, so pd_ropes does not keep a dangling pointer. A second call finds
  // the vector empty and drops nothing twice.
  void removeIncoming() override {
    for (Rope* r : pd_ropes) r->decrRefCount();
    pd_ropes.clear();
    collect(this);
  }
  // As with outgoingRopeTo, a rope found here comes back with an extra reference that the caller
  // must drop.
  Rope* findIncoming(Endpoint* e) override {
    Rope_iterator it(this);
    while (Rope* r = it()) {
      if (r->localEndpoint(e)) {
        r->incrRefCount(1);
        return r;
      }
    }
    return nullptr;
  }
  // Appends one profile per listening rope and leaves the profiles already in the list alone. With
  // n = 0 and one rope, the list grows to length 1 and slot 0 is filled.
  void addIncomingProfiles(const CORBA::Octet* key, std::size_t keysize, IOP::TaggedProfileList* profiles) override {
    for (Rope* r : pd_ropes) {
      const CORBA::ULong n = profiles->length();
      profiles->length(n + 1);
      // The downcast holds because instantiateIncoming is the only place that fills pd_ropes, and
      // it makes nothing but tcpTestRope.
      factoryType()->encodeProfile(&static_cast<tcpTestRope*>(r)->endpoint(), key, keysize, (*profiles)[n]);
    }
  }

 private:
  std::vector<Rope*> pd_ropes;
};

// The adapter as the resolution sees it: a list of incoming factories, empty until a test inserts
// one, and no loopback rope to offer.
class testManager : public korvoObjectManager {
 public:
  ropeFactoryList* incomingFactories() override { return &pd_incoming; }
  Rope* loopBackRope() override { return nullptr; }
  ropeFactoryList pd_incoming;
};

class LocalObject : public korvoObject {
 public:
  // The cast gives the null a type, which selects the constructor taking an object manager.
  LocalObject() : korvoObject(static_cast<korvoObjectManager*>(nullptr)) {}
  // Copies the key out so that it can be altered or compared freely. The tests call it after
  // objectIsReady, and they rely on a key of 12 octets.
  std::vector<CORBA::Octet> key() {
    unsigned char* k = nullptr;
    unsigned long n = 0;
    getKey(k, n);
    return std::vector<CORBA::Octet>(k, k + n);
  }
};

// The count is read under the object table lock, so callers must not already hold that lock.
int refCount(korvoObject* obj) {
  korvo_mutex_lock guard(korvoObject::objectTableLock());
  return obj->getRefCount();
}

IOP::TaggedProfile iiop(const char* host, CORBA::UShort port, const std::vector<CORBA::Octet>& key) {
  tcpSocketEndpoint e(host, port);
  IOP::TaggedProfile p;
  tcpSocketFactoryType::singleton()->encodeProfile(&e, key.data(), key.size(), p);
  return p;
}

IOP::TaggedProfile opaque(IOP::ProfileId tag, std::vector<CORBA::Octet> data) {
  IOP::TaggedProfile p;
  p.tag = tag;
  p.profile_data.length(static_cast<CORBA::ULong>(data.size()));
  // Empty data skips the copy, since both pointers may then be null and memcpy does not allow that
  // even for zero octets.
  if (!data.empty()) std::memcpy(p.profile_data.NP_data(), data.data(), data.size());
  return p;
}

IOP::TaggedProfileList listOf(std::vector<IOP::TaggedProfile> ps) {
  IOP::TaggedProfileList l;
  l.length(static_cast<CORBA::ULong>(ps.size()));
  for (CORBA::ULong i = 0; i < l.length(); ++i) l[i] = ps[i];
  return l;
}

// The end is fixed at 12 octets, so kEchoKey must hold at least that many.
const std::vector<CORBA::Octet> kKey(korvotest::kEchoKey, korvotest::kEchoKey + 12);

// One resolution's outcome, with the key copied out and freed.
struct Resolved {
  korvoObject* obj = nullptr;
  std::vector<CORBA::Octet> key;
};

// Two results come back by different ways: a local object in obj, with a reference the caller must
// release, or a rope through the rope argument. The key arrives in a new[] array, which holder
// frees once its octets are copied.
Resolved resolve(const IOP::TaggedProfileList& l, Rope_var& rope) {
  CORBA::Octet* key = nullptr;
  std::size_t keysize = 0;
  Resolved r;
  r.obj = korvo::iopProfilesToRope(&l, key, keysize, rope);
  std::unique_ptr<CORBA::Octet[]> holder(key);
  EXPECT_NE(nullptr, key);
  if (key) r.key.assign(key, key + keysize);
  return r;
}

class ProfileResolution : public ::testing::Test {
 protected:
  // The TCP type has to be registered before any profile is encoded or decoded, since iiop() works
  // through its singleton.
  void SetUp() override {
    korvoObject::globalInit();
    tcpSocketFactoryType::init();
    outgoingRopeFactories.insert(&out_);
  }
  // The root and the global factory list point at members of this fixture, so both must let go
  // before the fixture is destroyed. Clearing the root does no harm in tests that did not call
  // serveOn.
  void TearDown() override {
    korvoObjectManager::setRoot(nullptr);
    outgoingRopeFactories.remove(&out_);
  }

  // Makes this process an adapter listening on host:port.
  void serveOn(const char* host, CORBA::UShort port) {
    // The listening rope exists and its factory is in the list before the manager becomes the
    // root, so the root is complete from the moment it can be found.
    in_.listen(host, port);
    manager_.pd_incoming.insert(&in_);
    korvoObjectManager::setRoot(&manager_);
  }

  // Valid because both factories make only tcpTestRope. A null rope stays null, so tests that may
  // get none check for that before using the result.
  tcpTestRope* ropeOf(Rope_var& v) { return static_cast<tcpTestRope*>(static_cast<Rope*>(v)); }

  // Port 1 is the refused one; tests use it for a profile that decodes well but leads nowhere.
  testOutgoingFactory out_{1};
  testIncomingFactory in_;
  // Declared after in_, so it is destroyed first and its list does not outlive the factory it
  // points to.
  testManager manager_;
};

TEST(RopeFactoryList, InsertsAtTheFrontAndIteratesUnderItsLock) {
  // Replaces the locking with counters; that is enough here because the test runs in one thread.
  struct countingList : ropeFactoryList {
    void lock() override { ++locks; }
    void unlock() override { ++unlocks; }
    int locks = 0, unlocks = 0;
  } list;
  testOutgoingFactory a, b, c;
  list.insert(&a);
  list.insert(&b);
  list.insert(&c);
  // Each call makes its own iterator, which ends with the call, so any lock it took has been given
  // back before the list is changed again.
  auto walk = [&] {
    std::vector<ropeFactory*> seen;
    ropeFactory_iterator it(list);
    while (ropeFactory* f = it()) seen.push_back(f);
    EXPECT_EQ(nullptr, it()) << "stays at the end";
    return seen;
  };
  EXPECT_EQ((std::vector<ropeFactory*>{&c, &b, &a}), walk());
  list.remove(&b);
  list.remove(&b);  // not there any more: nothing happens
  EXPECT_EQ((std::vector<ropeFactory*>{&c, &a}), walk());
  list.remove(&c);
  list.remove(&a);
  EXPECT_TRUE(walk().empty());
  EXPECT_EQ(list.locks, list.unlocks);
  // Three walks were made, so at least one lock for each. Insertions and removals may add to the
  // count, hence no exact number.
  EXPECT_GE(list.locks, 3);
}

TEST(RopeFactoryList, IncomingAndOutgoingFactoriesAnswerForTheirSideOnly) {
  tcpSocketFactoryType::init();
  testIncomingFactory in;
  testOutgoingFactory out;
  in.listen("127.0.0.1", 2809);
  // A separate endpoint object with the same host and port, so a match has to come from the values
  // and not from the pointer.
  tcpSocketEndpoint e("127.0.0.1", 2809);
  EXPECT_TRUE(in.hasLocalEndpoint(&e));
  EXPECT_FALSE(in.hasRemoteEndpoint(&e));
  // Declared after out, so its reference is dropped before the factory's destructor walks the
  // anchor.
  Rope_var r(out.outgoingRopeTo(&e));
  EXPECT_TRUE(out.hasRemoteEndpoint(&e));
  EXPECT_FALSE(out.hasLocalEndpoint(&e));
  EXPECT_EQ(tcpSocketFactoryType::singleton(), in.factoryType());
}

TEST(RopeFactoryList, RopeIteratorOnAFactoryWalksItsAnchor) {
  tcpSocketFactoryType::init();
  testOutgoingFactory out;
  tcpSocketEndpoint e1("h", 1), e2("h", 2);
  // Both references are held during the walk, since walking an anchor deletes ropes that nobody
  // holds.
  Rope_var r1(out.outgoingRopeTo(&e1));
  Rope_var r2(out.outgoingRopeTo(&e2));
  std::set<Rope*> seen;
  {
    Rope_iterator it(&out);
    while (Rope* r = it()) seen.insert(r);
  }
  EXPECT_EQ((std::set<Rope*>{r1, r2}), seen);
}

// A profile codec for a made-up tag 7 whose data is a port number.
class portTagType : public ropeFactoryType {
 public:
  CORBA::Boolean handlesProfileTag(IOP::ProfileId tag) override { return tag == 7; }
  CORBA::Boolean is_protocol(const char*) override { return 0; }
  CORBA::Boolean decodeProfile(const IOP::TaggedProfile& p, Endpoint*& addr, CORBA::Octet*& key,
                               std::size_t& keysize) override {
    // Checked before anything is allocated, so a malformed profile throws without leaving an
    // endpoint or key behind.
    if (p.tag != 7 || p.profile_data.length() != 2) throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO);
    // The port is read high octet first: data 0x0B, 0x00 gives 0x0B << 8 | 0x00 = 0x0B00, or 2816.
    addr = new tcpSocketEndpoint("127.0.0.1", CORBA::UShort(p.profile_data[0] << 8 | p.profile_data[1]));
    // Both addr and key pass to the caller. The single octet 0x77 differs from kKey, so a test can
    // tell which type decoded the profile.
    key = new CORBA::Octet[1]{0x77};
    keysize = 1;
    return 1;
  }
  void encodeProfile(const Endpoint*, const CORBA::Octet*, std::size_t, IOP::TaggedProfile&, CORBA::Octet) override {}
};

TEST(RopeFactoryTypeList, TypesJoinAtTheFrontAndLeaveWhenDestroyed) {
  tcpSocketFactoryType::init();
  ropeFactoryType* before = ropeFactoryTypeList;
  {
    portTagType t;
    EXPECT_EQ(&t, ropeFactoryTypeList);
    EXPECT_EQ(before, t.next());
  }
  EXPECT_EQ(before, ropeFactoryTypeList);
}

TEST_F(ProfileResolution, ARemoteEndpointGivesARopeAndTheKey) {
  const IOP::TaggedProfileList l = listOf({iiop("127.0.0.1", 2809, kKey)});
  Rope_var rope;
  const Resolved r = resolve(l, rope);
  EXPECT_EQ(nullptr, r.obj);
  EXPECT_EQ(kKey, r.key);
  ASSERT_NE(nullptr, static_cast<Rope*>(rope));
  // The one reference is the Rope_var's own; the outgoing factory keeps none.
  EXPECT_EQ(1, ropeOf(rope)->refs());
  tcpSocketEndpoint want("127.0.0.1", 2809);
  EXPECT_TRUE(ropeOf(rope)->endpoint().sameAs(&want));
}

TEST_F(ProfileResolution, TwoReferencesToOneServerShareItsRope) {
  const IOP::TaggedProfileList a = listOf({iiop("127.0.0.1", 2809, kKey)});
  // A different key for the same endpoint: sharing depends on the endpoint alone, while each
  // resolution still returns its own key.
  const IOP::TaggedProfileList b = listOf({iiop("127.0.0.1", 2809, {1, 2, 3})});
  Rope_var ra, rb;
  resolve(a, ra);
  EXPECT_EQ((std::vector<CORBA::Octet>{1, 2, 3}), resolve(b, rb).key);
  EXPECT_EQ(static_cast<Rope*>(ra), static_cast<Rope*>(rb));
  EXPECT_EQ(2, ropeOf(ra)->refs());
}

TEST_F(ProfileResolution, UnknownTagsArePassedOver) {
  const IOP::TaggedProfileList l =
      listOf({opaque(IOP::TAG_MULTIPLE_COMPONENTS, {1, 2, 3, 4, 5}), iiop("127.0.0.1", 2810, kKey)});
  Rope_var rope;
  const Resolved r = resolve(l, rope);
  EXPECT_EQ(nullptr, r.obj);
  ASSERT_NE(nullptr, static_cast<Rope*>(rope));
  EXPECT_EQ(2810, ropeOf(rope)->endpoint().port());
}

TEST_F(ProfileResolution, AProfileNoFactoryReachesIsPassedOverWithoutLeakingItsKey) {
  // Port 1 is refused by the outgoing factory; the second profile is used.
  const IOP::TaggedProfileList l = listOf({iiop("127.0.0.1", 1, kKey), iiop("127.0.0.1", 2811, {5})});
  Rope_var rope;
  const Resolved r = resolve(l, rope);
  EXPECT_EQ(2811, ropeOf(rope)->endpoint().port());
  // The key must come from the profile that was used, not from the first one, which was decoded
  // and then dropped.
  EXPECT_EQ((std::vector<CORBA::Octet>{5}), r.key);
}

TEST_F(ProfileResolution, TypesAreTriedInListOrderBeforeProfileOrder) {
  portTagType newest;  // now first in ropeFactoryTypeList
  // The IIOP profile comes first in the reference, yet the tag 7 profile wins because its type is
  // first in the type list. The result is port 2816 and not 2812.
  const IOP::TaggedProfileList l = listOf({iiop("127.0.0.1", 2812, kKey), opaque(7, {0x0B, 0x00})});
  Rope_var rope;
  const Resolved r = resolve(l, rope);
  EXPECT_EQ(0x0B00, ropeOf(rope)->endpoint().port());
  EXPECT_EQ((std::vector<CORBA::Octet>{0x77}), r.key);
}

TEST_F(ProfileResolution, UnusableReferencesAreRefused) {
  const IOP::TaggedProfileList noIiop = listOf({opaque(IOP::TAG_MULTIPLE_COMPONENTS, {}), opaque(9, {1})});
  const IOP::TaggedProfileList empty;
  const IOP::TaggedProfileList unreachable = listOf({iiop("127.0.0.1", 1, kKey)});
  IOP::TaggedProfile broken = iiop("127.0.0.1", 2809, kKey);
  // The octet after the byte order flag holds the IIOP major version. The tag is still recognised,
  // so this profile is claimed and then fails to decode, giving MARSHAL where the other cases give
  // INV_OBJREF.
  broken.profile_data[1] = 2;  // major version 2
  const IOP::TaggedProfileList malformed = listOf({broken});

  const struct {
    const char* what;
    const IOP::TaggedProfileList* list;
    bool marshal;
  } cases[] = {
      {"no IIOP profile", &noIiop, false},
      {"no profile", &empty, false},
      {"no list", nullptr, false},
      {"only profile unreachable", &unreachable, false},
      {"only IIOP profile malformed", &malformed, true},
  };
  for (const auto& c : cases) {
    // Both outputs start with junk so that the checks below can see them being cleared. The
    // pointer is not a real allocation, so the call must overwrite it without freeing it.
    CORBA::Octet* key = reinterpret_cast<CORBA::Octet*>(1);
    std::size_t keysize = 5;
    Rope_var rope;
    auto run = [&] { korvo::iopProfilesToRope(c.list, key, keysize, rope); };
    if (c.marshal)
      expectSystemException<CORBA::MARSHAL>(run, CORBA::COMPLETED_NO, c.what);
    else
      expectSystemException<CORBA::INV_OBJREF>(run, CORBA::COMPLETED_NO, c.what);
    EXPECT_EQ(nullptr, key) << c.what;
    EXPECT_EQ(0u, keysize) << c.what;
    EXPECT_EQ(nullptr, static_cast<Rope*>(rope)) << c.what;
  }
}

TEST_F(ProfileResolution, AnEndpointOfThisProcessGivesTheLocalObject) {
  serveOn("127.0.0.1", 2809);
  LocalObject* obj = new LocalObject;
  korvo::objectIsReady(obj);
  const std::vector<CORBA::Octet> key = obj->key();

  IOP::TaggedProfileList l;
  // The profile is written by the listening factory itself, so its endpoint matches a local one
  // and the key names an object in the table.
  in_.addIncomingProfiles(key.data(), key.size(), &l);
  ASSERT_EQ(1u, l.length());
  Rope_var rope;
  const Resolved r = resolve(l, rope);
  EXPECT_EQ(obj, r.obj);
  EXPECT_EQ(key, r.key);
  EXPECT_EQ(nullptr, static_cast<Rope*>(rope));
  // One reference was there once the object was made ready, and the resolution added the second.
  EXPECT_EQ(2, refCount(obj)) << "one reference for the caller";

  // The caller's reference goes back first, then disposeObject ends the object's own registration.
  korvo::objectRelease(r.obj);
  korvo::disposeObject(obj);
}

TEST_F(ProfileResolution, ALocalEndpointWithAKeyNamingNoObjectIsRefusedOrConnected) {
  serveOn("127.0.0.1", 2809);
  LocalObject* obj = new LocalObject;
  korvo::objectIsReady(obj);
  std::vector<CORBA::Octet> key = obj->key();
  std::vector<CORBA::Octet> unknown = key;
  // Flipping every bit of the last octet keeps the length at 12 but is certain to change the key.
  unknown[11] ^= 0xFF;
  std::vector<CORBA::Octet> prefix(key.begin(), key.begin() + 11);
  std::vector<CORBA::Octet> longer = key;
  longer.push_back(0);

  const struct {
    const char* what;
    std::vector<CORBA::Octet> key;
  } cases[] = {
      {"12 octets, no such object", unknown},
      {"first 11 octets of a real key", prefix},
      {"a real key and one more octet", longer},
      {"empty key", {}},
  };
  for (const auto& c : cases) {
    const IOP::TaggedProfileList l = listOf({iiop("127.0.0.1", 2809, c.key)});
    CORBA::Octet* k = nullptr;
    std::size_t ks = 9;
    Rope_var rope;
    // By default, a local endpoint whose key names no object is an error, not a reason to connect
    // to this very process.
    expectSystemException<CORBA::OBJECT_NOT_EXIST>([&] { korvo::iopProfilesToRope(&l, k, ks, rope); },
                                                   CORBA::COMPLETED_NO, c.what);
    EXPECT_EQ(nullptr, k) << c.what;
    EXPECT_EQ(nullptr, static_cast<Rope*>(rope)) << c.what;

    // Building a reference, the same profile leads back to this process.
    EXPECT_EQ(nullptr, korvo::iopProfilesToRope(&l, k, ks, rope, 0, nullptr, korvo::unknownLocalKey::connect))
        << c.what;
    std::unique_ptr<CORBA::Octet[]> held(k);
    ASSERT_NE(nullptr, static_cast<Rope*>(rope)) << c.what;
    EXPECT_EQ("127.0.0.1:2809", ropeOf(rope)->endpoint().text()) << c.what;
    EXPECT_EQ(c.key, std::vector<CORBA::Octet>(k, k + ks)) << c.what;
  }
  // Still only the original reference: none of the failed lookups on similar keys took one on the
  // real object.
  EXPECT_EQ(1, refCount(obj));
  korvo::disposeObject(obj);
}

TEST_F(ProfileResolution, WithAnAdapterOtherEndpointsStayRemote) {
  serveOn("127.0.0.1", 2809);
  // Same port under another host text, and the same host on another port.
  const IOP::TaggedProfileList byName = listOf({iiop("localhost", 2809, kKey)});
  const IOP::TaggedProfileList byPort = listOf({iiop("127.0.0.1", 2808, kKey)});
  Rope_var r1, r2;
  EXPECT_EQ(nullptr, resolve(byName, r1).obj);
  EXPECT_EQ(nullptr, resolve(byPort, r2).obj);
  ASSERT_NE(nullptr, static_cast<Rope*>(r1));
  ASSERT_NE(nullptr, static_cast<Rope*>(r2));
  EXPECT_TRUE(ropeOf(r1)->isOutgoingRope());
  EXPECT_EQ(2808, ropeOf(r2)->endpoint().port());
}

TEST_F(ProfileResolution, ManyThreadsResolvingOneServerShareOneRope) {
  const IOP::TaggedProfileList l = listOf({iiop("127.0.0.1", 2813, kKey)});
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  // Holds the first rope published by a thread; the others compare theirs against it.
  std::atomic<Rope*> seen{nullptr};
  std::atomic<int> different{0};
  Rope_var keep;  // keeps the rope alive so every thread sees the same one
  resolve(l, keep);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        // Declared inside the loop, so every round takes a reference and drops it again: 4 threads
        // times 200 rounds is 800 pairs competing for one count.
        Rope_var rope;
        CORBA::Octet* key = nullptr;
        std::size_t keysize = 0;
        korvo::iopProfilesToRope(&l, key, keysize, rope);
        delete[] key;
        Rope* expected = nullptr;
        // The first exchange finds null and stores the rope. Later ones fail and load the stored
        // rope into expected, so a mismatch is counted only when the two differ.
        if (!seen.compare_exchange_strong(expected, rope) && expected != rope) different.fetch_add(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, different.load());
  EXPECT_EQ(static_cast<Rope*>(keep), seen.load());
  // Only keep's reference remains; a higher count would mean that some round lost track of one.
  EXPECT_EQ(1, ropeOf(keep)->refs());
}

TEST(ObjectManager, RootIsNullOrRefusedUntilRegistered) {
  // Relies on no root being registered, which the fixture ensures by clearing it in TearDown. An
  // argument of 1 accepts a missing root and returns null, while 0 raises OBJ_ADAPTER.
  EXPECT_EQ(nullptr, korvoObjectManager::root(1));
  expectSystemException<CORBA::OBJ_ADAPTER>([] { korvoObjectManager::root(0); }, CORBA::COMPLETED_NO,
                                            "root(false)");
  testManager m;
  korvoObjectManager::setRoot(&m);
  EXPECT_EQ(&m, korvoObjectManager::root(0));
  // The root is a plain pointer to the local m, so it has to be cleared before m goes out of
  // scope.
  korvoObjectManager::setRoot(nullptr);
  EXPECT_EQ(nullptr, korvoObjectManager::root(1));
}

}  // namespace
