// The object core: rope-and-key records, local and proxy construction, the
// flags, renaming, and the rope and key changes behind location forwarding,
// with real ropes of a real outgoing factory and real object managers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korvoORB/exceptions.h"
#include "korvoORB/fatal_exception.h"
#include "korvoORB/object.h"
#include "korvoORB/object_manager.h"
#include "korvoORB/object_table.h"
#include "korvoORB/rope_and_key.h"
#include "support/ior_fixtures.h"
#include "support/object_fixtures.h"
#include "support/object_test.h"
#include "transport/tcp_socket_factory_type.h"

namespace {

using korvotest::expectSystemException;
using korvotest::objTcpRope;

using Bytes = std::vector<CORBA::Octet>;

// The downcast is unchecked, so pass only ropes that come from the outgoing fixture. It exposes
// refs(), which the tests read before and after a step to see who holds a reference.
objTcpRope* tcp(Rope* r) { return static_cast<objTcpRope*>(r); }

// Copies the octets, so the result stays valid after the record gets another key or goes away. A
// key size of 0 gives an empty vector.
Bytes keyOf(const korvoRopeAndKey& rk) { return Bytes(rk.key(), rk.key() + rk.keysize()); }

// A proxy built directly on the core, the way generated proxies are.
class CoreProxy : public korvoObject {
 public:
  CoreProxy(const char* id, Rope* r, CORBA::Octet* key, CORBA::ULong keysize, IOP::TaggedProfileList* profiles,
            CORBA::Boolean release)
      : korvoObject(id, r, key, keysize, profiles, release) {}
};

class CoreLocal : public korvoObject {
 public:
  explicit CoreLocal(korvoObjectManager* m) : korvoObject(m) {}
};

// Runs f and compares the file, the position and the message carried by the exception, all
// exactly. The expected position is tied to the place in the library source that raises it, so
// moving that code means changing the number passed here. An exception of another type is not
// caught and fails the test through gtest.
template <class F>
void expectFatal(F f, const char* file, int line, const char* msg) {
  try {
    f();
    ADD_FAILURE() << "no fatalException";
  } catch (const korvoORB::fatalException& e) {
    EXPECT_STREQ(file, e.file());
    EXPECT_EQ(line, e.line());
    EXPECT_STREQ(msg, e.errmsg());
  }
}

class ObjectCore : public korvotest::objectTest {
 protected:
  // A ready proxy whose profiles name host:port with key.
  CoreProxy* proxyTo(CORBA::UShort port, const Bytes& key) {
    // The list is built on the test's side and passed with release 0, so the constructor copies it
    // and the key. The unique_ptr then frees the original, and the caller's key vector stays
    // untouched. The rope reference, by contrast, is handed over to the proxy.
    auto profiles = std::make_unique<IOP::TaggedProfileList>();
    profiles->length(1);
    (*profiles)[0] = korvotest::iiopProfile("127.0.0.1", port, key);
    auto* p = new CoreProxy("IDL:Test:1.0", korvotest::outgoingRope("127.0.0.1", port),
                            const_cast<CORBA::Octet*>(key.data()), static_cast<CORBA::ULong>(key.size()),
                            profiles.get(), 0);
    // The callers get the proxy with a reference of their own and end with objectRelease.
    korvo::objectIsReady(p);
    return p;
  }
};

TEST(RopeAndKey, ShortKeysInlineLongKeysOnTheHeap) {
  // The sizes sit on both sides of the inline limit of 12: 0, 1 and 12 octets must stay inside the
  // record, while 13, 16 and 300 must go to the heap.
  for (CORBA::ULong n : {0u, 1u, 12u, 13u, 16u, 300u}) {
    SCOPED_TRACE(n);
    Bytes k(n);
    // Neighbouring octets differ by 7 and wrap at 256, so a shifted or cut copy shows up. Octet 36
    // is 253, and octet 37 is 260, stored as 4.
    for (CORBA::ULong i = 0; i < n; ++i) k[i] = static_cast<CORBA::Octet>(i * 7 + 1);
    korvoRopeAndKey rk;
    rk.key(k.data(), n);
    EXPECT_EQ(n, rk.keysize());
    EXPECT_EQ(k, keyOf(rk));
    // Inline storage is recognised by address: the key pointer falls within the bytes of the
    // record itself. This must hold for an empty key too.
    const auto* inside = reinterpret_cast<const unsigned char*>(&rk);
    const bool inlineKey = rk.key() >= inside && rk.key() < inside + sizeof(rk);
    EXPECT_EQ(n <= 12, inlineKey);
    // Its own octets given back, shorter and longer ones after them: the
    // copy is taken before any storage is freed.
    rk.key(rk.key(), n);
    EXPECT_EQ(k, keyOf(rk));
    // Forty octets need the heap, so for a short key this goes from inline to heap and the next
    // assignment goes back. For 300 octets both steps replace one heap block by another.
    Bytes longer(40, 0xAB);
    rk.key(longer.data(), longer.size());
    EXPECT_EQ(longer, keyOf(rk));
    rk.key(k.data(), n);
    EXPECT_EQ(k, keyOf(rk));
  }
}

TEST(RopeAndKey, HoldsItsOwnRopeReference) {
  Rope_var r(korvotest::outgoingRope("127.0.0.1", 3001));
  // The checks are relative to this count, so they don't depend on how many references exist
  // besides the one in r.
  const int base = tcp(r)->refs();
  {
    korvoRopeAndKey rk(r, nullptr, 0);
    EXPECT_EQ(base + 1, tcp(r)->refs());
    rk.rope(r);  // the same rope again: still one reference
    EXPECT_EQ(base + 1, tcp(r)->refs());
    rk.rope(nullptr);
    EXPECT_EQ(base, tcp(r)->refs());
    // Takes the reference again so that the destructor has one to give back; the count after the
    // block shows that it did.
    rk.rope(r);
  }
  EXPECT_EQ(base, tcp(r)->refs());
  korvoRopeAndKey rk;
  // A null key is refused because its size is 3. The same null with size 0 was accepted by the
  // constructor above and means an empty key.
  expectSystemException<CORBA::BAD_PARAM>([&] { rk.key(nullptr, 3); }, CORBA::COMPLETED_NO, "octets missing");
}

TEST_F(ObjectCore, LocalObjectsGetAFreshKeyAndOneProfilePerEndpoint) {
  korvotest::objTestManager manager;
  manager.incoming.listen("127.0.0.1", 4001);
  manager.incoming.listen("127.0.0.1", 4002);
  CoreLocal a(&manager), b(&manager);
  EXPECT_FALSE(a.is_proxy());
  EXPECT_EQ(korvoObject::flagExistent, a.flags());
  // A new local object starts with no references; the first one comes with objectIsReady.
  EXPECT_EQ(0, a.getRefCount());
  EXPECT_EQ(&manager, a._objectManager());
  EXPECT_STREQ("", a.NP_IRRepositoryId());
  const Bytes ka = korvotest::keyOf(&a), kb = korvotest::keyOf(&b);
  // Twelve octets is the size that setRopeAndKey also demands for a local object, and it still
  // fits inline in a record.
  ASSERT_EQ(12u, ka.size());
  EXPECT_NE(ka, kb);
  ASSERT_NE(nullptr, a.iopProfiles());
  ASSERT_EQ(2u, a.iopProfiles()->length());
  // Each profile names one endpoint of the manager and the object's key.
  for (CORBA::ULong i = 0; i < 2; ++i) {
    Endpoint* e = nullptr;
    CORBA::Octet* key = nullptr;
    std::size_t keysize = 0;
    // On success the endpoint and the key array come back owned by the caller, which is why both
    // go into holders before anything is checked.
    ASSERT_TRUE(tcpSocketFactoryType::singleton()->decodeProfile((*a.iopProfiles())[i], e, key, keysize));
    Endpoint_var holder(e);
    std::unique_ptr<CORBA::Octet[]> keyHolder(key);
    EXPECT_TRUE(manager.incoming.hasLocalEndpoint(e));
    EXPECT_EQ(ka, Bytes(key, key + keysize));
  }

  // Null means the root manager; without one there is no local object.
  expectSystemException<CORBA::OBJ_ADAPTER>([] { CoreLocal orphan(nullptr); }, CORBA::COMPLETED_NO,
                                            "no root manager");
  // The argument chooses what happens when no root is set: 1 asks quietly and gets null, 0 raises
  // OBJ_ADAPTER.
  EXPECT_EQ(nullptr, korvoObjectManager::root(1));
  expectSystemException<CORBA::OBJ_ADAPTER>([] { korvoObjectManager::root(0); }, CORBA::COMPLETED_NO, "root(false)");
  korvoObjectManager::setRoot(&manager);
  CoreLocal rooted(nullptr);
  EXPECT_EQ(&manager, rooted._objectManager());
}

TEST_F(ObjectCore, NilObjectsHaveNoKeyAndTheirManagerRefusesEverything) {
  CoreLocal nil(korvoObject::nilObjectManager());
  EXPECT_EQ(0u, korvotest::keyOf(&nil).size());
  EXPECT_EQ(nullptr, nil.iopProfiles());
  korvoRopeAndKey rk;
  // False means not forwarded, and the record is left as it was constructed, with no rope and an
  // empty key.
  EXPECT_FALSE(nil.getRopeAndKey(rk));
  EXPECT_EQ(nullptr, rk.rope());
  EXPECT_EQ(0u, rk.keysize());
  expectSystemException<CORBA::INV_OBJREF>([&] { korvo::objectIsReady(&nil); }, CORBA::COMPLETED_NO,
                                           "a nil object is never ready");
  korvoObjectManager* m = korvoObject::nilObjectManager();
  // Repeated calls return the same manager, so its address can serve to recognise nil objects.
  EXPECT_EQ(m, korvoObject::nilObjectManager());
  expectFatal([&] { m->incomingFactories(); }, "object", 835, "Invalid call to nilObjectManger");
  expectFatal([&] { m->loopBackRope(); }, "object", 842, "Invalid call to nilObjectManger");
}

TEST_F(ObjectCore, ProxyConstructionAdoptsOrCopiesAndRefusesMissingParts) {
  Rope_var r(korvotest::outgoingRope("127.0.0.1", 4101));
  const int base = tcp(r)->refs();
  IOP::TaggedProfileList list;
  list.length(1);
  list[0] = korvotest::iiopProfile("127.0.0.1", 4101, {1, 2, 3});

  // Copies: the caller's pieces may change afterwards.
  Bytes key{1, 2, 3};
  // The constructor takes over one rope reference, so one is added for it and r keeps its own. The
  // count is base + 1 while the proxy lives and base once it is gone.
  r->incrRefCount();
  {
    CoreProxy copied("IDL:Test:1.0", r, key.data(), 3, &list, 0);
    // With release 0 the proxy must have made its own copies, so changing the key and emptying the
    // list here must not reach it.
    key[0] = 9;
    list.length(0);
    EXPECT_EQ((Bytes{1, 2, 3}), korvotest::keyOf(&copied));
    EXPECT_EQ(1u, copied.iopProfiles()->length());
    EXPECT_EQ(korvoObject::flagProxy, copied.flags());
    EXPECT_STREQ("IDL:Test:1.0", copied.NP_IRRepositoryId());
    // The size includes the terminating NUL: 12 characters and one more.
    EXPECT_EQ(13u, copied.NP_IRRepositoryIdSize());
    EXPECT_EQ(nullptr, copied._objectManager());
    EXPECT_EQ(base + 1, tcp(r)->refs()) << "the proxy holds the reference it was handed";
  }
  EXPECT_EQ(base, tcp(r)->refs());

  // Refusals free whatever was handed over (the leak checker watches the
  // adopted key and list).
  const struct {
    const char* what;
    bool id, rope, profiles;
  } cases[] = {{"no id", false, true, true}, {"no rope", true, false, true}, {"no profiles", true, true, false}};
  for (const auto& c : cases) {
    for (CORBA::Boolean release : {CORBA::Boolean(0), CORBA::Boolean(1)}) {
      // The reference meant for the proxy is used up even when construction fails. A constructor
      // that throws doesn't get its own destructor run, so the refusal path itself has to give the
      // rope back, and the count returns to base.
      if (c.rope) r->incrRefCount();
      CORBA::Octet* k = new CORBA::Octet[4]{1, 2, 3, 4};
      IOP::TaggedProfileList* l = c.profiles ? new IOP::TaggedProfileList : nullptr;
      expectSystemException<CORBA::BAD_PARAM>(
          [&] { CoreProxy p(c.id ? "IDL:Test:1.0" : nullptr, c.rope ? static_cast<Rope*>(r) : nullptr, k, 4, l, release); },
          CORBA::COMPLETED_NO, c.what);
      // With release 0 the key and list still belong to the caller after the refusal. With release
      // 1 the constructor has freed them already, and deleting them here would be a double free.
      if (!release) {
        delete[] k;
        delete l;
      }
      EXPECT_EQ(base, tcp(r)->refs()) << c.what;
    }
  }
}

TEST_F(ObjectCore, RenamingAProxyKeepsItsFirstIdPendingAndRenamingAnActiveLocalIsFatal) {
  CoreProxy* p = proxyTo(4201, {5});
  // Sets the existence flag first, so that the rename below has something to clear.
  p->noExistentCheck();
  EXPECT_TRUE(p->flags() & korvoObject::flagExistent);
  p->PR_IRRepositoryId("IDL:Derived:1.0");
  EXPECT_STREQ("IDL:Derived:1.0", p->NP_IRRepositoryId());
  EXPECT_FALSE(p->flags() & korvoObject::flagExistent);
  p->PR_IRRepositoryId("IDL:Other:1.0");
  EXPECT_STREQ("IDL:Other:1.0", p->NP_IRRepositoryId());
  korvo::objectRelease(p);

  korvotest::bareManager manager;
  // Allocated with new because disposeObject ends its life after it has been made ready; a stack
  // object would not do here.
  auto* local = new CoreLocal(&manager);
  local->PR_IRRepositoryId("IDL:Test:1.0");
  EXPECT_STREQ("IDL:Test:1.0", local->NP_IRRepositoryId());
  korvo::objectIsReady(local);
  // The same call worked before objectIsReady, so the activation is what makes it fatal. The
  // earlier id must survive the refused call.
  expectFatal([&] { local->PR_IRRepositoryId("IDL:Late:1.0"); }, "object", 341,
              "korvoObject::PR_IRRepositoryId()- tried to set IR Id for an activated object");
  EXPECT_STREQ("IDL:Test:1.0", local->NP_IRRepositoryId());
  korvo::disposeObject(local);
}

TEST_F(ObjectCore, ForwardKeepsTheProfilesAndResetReturnsToThem) {
  const Bytes firstKey{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const Bytes forwardKey(16, 0x44);
  CoreProxy* p = proxyTo(4301, firstKey);
  // This yields the very rope the proxy already uses, as the pointer comparison below confirms.
  // The base count therefore includes the proxy's reference as well as this one.
  Rope_var first(korvotest::outgoingRope("127.0.0.1", 4301));
  Rope_var second(korvotest::outgoingRope("127.0.0.1", 4302));
  const int firstBase = tcp(first)->refs(), secondBase = tcp(second)->refs();
  const IOP::TaggedProfileList profilesBefore = *p->iopProfiles();

  korvoRopeAndKey rk;
  EXPECT_FALSE(p->getRopeAndKey(rk));
  EXPECT_EQ(static_cast<Rope*>(first), rk.rope());
  EXPECT_EQ(firstKey, keyOf(rk));
  EXPECT_EQ(firstBase + 1, tcp(first)->refs()) << "the copy holds its own reference";

  p->noExistentCheck();
  {
    // The record lives in its own block so that its reference to the second rope is gone before
    // the counts are compared. What remains above the base is the proxy's.
    korvoRopeAndKey fwd(second, forwardKey.data(), 16);
    p->setRopeAndKey(fwd);
  }
  EXPECT_EQ(firstBase, tcp(first)->refs()) << "the proxy let go of the first rope, the copy still holds it";
  EXPECT_EQ(secondBase + 1, tcp(second)->refs()) << "the proxy holds the new rope";
  korvoRopeAndKey now;
  // True reports that the pair is a forwarded location, whereas the same call returned false
  // before the forward.
  EXPECT_TRUE(p->getRopeAndKey(now));
  EXPECT_EQ(static_cast<Rope*>(second), now.rope());
  EXPECT_EQ(forwardKey, keyOf(now));
  ASSERT_EQ(profilesBefore.length(), p->iopProfiles()->length());
  EXPECT_EQ(profilesBefore[0].profile_data.length(), (*p->iopProfiles())[0].profile_data.length());
  EXPECT_TRUE(p->flags() & korvoObject::flagForwarded);

  p->resetRopeAndKey();
  korvoRopeAndKey back;
  EXPECT_FALSE(p->getRopeAndKey(back));
  EXPECT_EQ(static_cast<Rope*>(first), back.rope());
  EXPECT_EQ(firstKey, keyOf(back));
  // Reset clears the existence flag along with the forwarded one, although noExistentCheck had set
  // it before the forward.
  EXPECT_FALSE(p->flags() & (korvoObject::flagForwarded | korvoObject::flagExistent));
  // A reset of a proxy that is not forwarded changes nothing.
  p->noExistentCheck();
  p->resetRopeAndKey();
  EXPECT_TRUE(p->flags() & korvoObject::flagExistent);

  korvo::objectRelease(p);
  // The proxy left the second rope at the reset, but this record still holds it. Without letting
  // go here the count would be one above the base.
  now.rope(nullptr);
  EXPECT_EQ(secondBase, tcp(second)->refs());
}

// A holder of a rope copied out of a proxy keeps it alive through a reset
// and an iterator's collection; the rope goes once the holder lets go.
TEST_F(ObjectCore, AHeldRopeSurvivesResetAndCollection) {
  CoreProxy* p = proxyTo(4401, {7});
  Rope* forwarded;
  {
    Rope_var r(korvotest::outgoingRope("127.0.0.1", 4402));
    // Kept as a bare pointer without a reference, so it doesn't influence the lifetime under test.
    // After the last collection it may dangle and is passed to alive() but no longer to tcp().
    forwarded = r;
    korvoRopeAndKey fwd(r, nullptr, 0);
    p->setRopeAndKey(fwd);
  }
  // On the heap so that the test can choose the moment its reference is dropped.
  auto held = std::make_unique<korvoRopeAndKey>();
  EXPECT_TRUE(p->getRopeAndKey(*held));
  ASSERT_EQ(forwarded, held->rope());
  p->resetRopeAndKey();
  korvotest::processOutgoingFactory().collect();
  ASSERT_TRUE(objTcpRope::alive(forwarded));
  // The Rope_var, the forward record and the proxy have all let go, so the one reference left is
  // the held copy's.
  EXPECT_EQ(1, tcp(forwarded)->refs());
  held.reset();
  korvotest::processOutgoingFactory().collect();
  EXPECT_FALSE(objTcpRope::alive(forwarded));
  korvo::objectRelease(p);
}

TEST_F(ObjectCore, MovingAProxyWithoutKeepingProfilesRewritesThem) {
  CoreProxy* p = proxyTo(4501, {1});
  Rope_var r(korvotest::outgoingRope("127.0.0.1", 4502));
  korvoRopeAndKey rk(r, reinterpret_cast<const CORBA::Octet*>("abc"), 3);
  // The 0 means the profiles are not kept: the proxy is moved rather than forwarded. Its one
  // profile is rebuilt from the new rope and key, the forwarded flag stays clear, and
  // getRopeAndKey answers false.
  p->setRopeAndKey(rk, 0);
  EXPECT_FALSE(p->flags() & korvoObject::flagForwarded);
  ASSERT_EQ(1u, p->iopProfiles()->length());
  EXPECT_EQ(korvotest::iiopProfile("127.0.0.1", 4502, {'a', 'b', 'c'}).profile_data.length(),
            (*p->iopProfiles())[0].profile_data.length());
  korvoRopeAndKey now;
  EXPECT_FALSE(p->getRopeAndKey(now));
  EXPECT_EQ(static_cast<Rope*>(r), now.rope());
  // A proxy can't be moved without a rope. A local object accepts a null one, because its rope
  // comes from the manager.
  korvoRopeAndKey noRope;
  expectSystemException<CORBA::BAD_PARAM>([&] { p->setRopeAndKey(noRope); }, CORBA::COMPLETED_NO, "no rope");
  korvo::objectRelease(p);
}

TEST_F(ObjectCore, LocalObjectsMoveOnlyBeforeTheyAreReady) {
  korvotest::objTestManager manager;
  manager.incoming.listen("127.0.0.1", 4601);
  auto* obj = new CoreLocal(&manager);
  const Bytes newKey{12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  // No rope is given, just a new key of the required 12 octets.
  korvoRopeAndKey rk(nullptr, newKey.data(), 12);
  obj->setRopeAndKey(rk, 0);
  EXPECT_EQ(newKey, korvotest::keyOf(obj));
  IOP::TaggedProfileList expect;
  // Asks the incoming factory for the profiles it would write for this key, which gives the exact
  // octets the object's own list must now hold.
  manager.incoming.addIncomingProfiles(newKey.data(), 12, &expect);
  ASSERT_EQ(1u, obj->iopProfiles()->length());
  EXPECT_EQ(expect[0].profile_data.length(), (*obj->iopProfiles())[0].profile_data.length());
  EXPECT_EQ(0, std::memcmp(expect[0].profile_data.NP_data(), (*obj->iopProfiles())[0].profile_data.NP_data(),
                           expect[0].profile_data.length()));

  // One octet short of the required 12. It is tried before the object is ready, so the refusal
  // comes from the key and not from the object's state.
  korvoRopeAndKey shortKey(nullptr, newKey.data(), 11);
  expectSystemException<CORBA::BAD_PARAM>([&] { obj->setRopeAndKey(shortKey); }, CORBA::COMPLETED_NO,
                                          "11-octet key");
  korvo::objectIsReady(obj);
  expectSystemException<CORBA::BAD_PARAM>([&] { obj->setRopeAndKey(rk); }, CORBA::COMPLETED_NO, "active object");

  // A local object's requests go through the manager's loop-back rope.
  korvoRopeAndKey here;
  EXPECT_FALSE(obj->getRopeAndKey(here));
  EXPECT_EQ(manager.loopBackRope(), here.rope());
  EXPECT_EQ(newKey, keyOf(here));
  korvo::disposeObject(obj);
}

// Callers copy the pair out while others forward and reset the proxy: every
// copy is one of the two locations, whole, and no rope reference is lost or
// left behind.
TEST_F(ObjectCore, ConcurrentForwardResetAndCopies) {
  // The keys differ in length as well as content: 3 octets are stored inline and 20 on the heap. A
  // copy that mixed the size of one with the octets of the other would match neither.
  const Bytes firstKey{1, 1, 1};
  const Bytes forwardKey(20, 2);
  CoreProxy* p = proxyTo(4701, firstKey);
  Rope_var first(korvotest::outgoingRope("127.0.0.1", 4701));
  Rope_var second(korvotest::outgoingRope("127.0.0.1", 4702));
  const int firstBase = tcp(first)->refs(), secondBase = tcp(second)->refs();

  std::atomic<int> torn{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000 && !stop; ++i) {
        korvoRopeAndKey rk;
        const CORBA::Boolean fwd = p->getRopeAndKey(rk);
        const bool atFirst = rk.rope() == static_cast<Rope*>(first) && keyOf(rk) == firstKey;
        const bool atSecond = rk.rope() == static_cast<Rope*>(second) && keyOf(rk) == forwardKey;
        // The flag has to agree with the pair: not forwarded with the first location, or forwarded
        // with the second. Anything else counts as torn, including a whole pair with the wrong
        // flag.
        if (!(atFirst && !fwd) && !(atSecond && fwd)) ++torn;
      }
    });
  }
  // One writer alternates between the two locations and finishes with a reset, so the proxy is
  // back at its first rope when the threads end. Its record's reference to the second rope goes
  // when the lambda returns, which is why the counts are read after the joins.
  threads.emplace_back([&] {
    korvoRopeAndKey fwd(second, forwardKey.data(), static_cast<CORBA::ULong>(forwardKey.size()));
    for (int i = 0; i < 500; ++i) {
      p->setRopeAndKey(fwd);
      p->resetRopeAndKey();
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, torn.load());
  korvoRopeAndKey last;
  EXPECT_FALSE(p->getRopeAndKey(last));
  // Drops this record's reference to the first rope, so that the comparison with the base is
  // exact.
  last.rope(nullptr);
  EXPECT_EQ(firstBase, tcp(first)->refs());
  EXPECT_EQ(secondBase, tcp(second)->refs());
  korvo::objectRelease(p);
}

}  // namespace
