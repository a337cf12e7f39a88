// The local object table and the proxy list: registration, reference counts,
// dispose and release order, lookups by key, and their use from many threads.
#include <atomic>
#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "korvoORB/exceptions.h"
#include "korvoORB/log.h"
#include "korvoORB/object.h"
#include "korvoORB/object_table.h"
#include "support/object_fixtures.h"

namespace {

korvoObjectManager* plainManager() {
  static korvotest::bareManager m;
  return &m;
}

// A heap object that counts its destruction: a local object, or a proxy with
// an empty key.
class TestObject : public korvoObject {
 public:
  explicit TestObject(std::atomic<int>* destroyed = nullptr) : korvoObject(plainManager()), destroyed_(destroyed) {}
  // The proxy: a rope reference, no key, no profiles.
  TestObject(std::atomic<int>* destroyed, bool /*proxy*/)
      : korvoObject("IDL:Test:1.0", korvotest::outgoingRope("127.0.0.1", 1), nullptr, 0, new IOP::TaggedProfileList, 1),
        destroyed_(destroyed) {}
  ~TestObject() override {
    if (destroyed_) destroyed_->fetch_add(1);
  }

  korvoObjectKey key() {
    unsigned char* octets = nullptr;
    unsigned long size = 0;
    getKey(octets, size);
    EXPECT_EQ(12u, size);
    return korvoObjectKey::fromOctets(octets);
  }

 private:
  std::atomic<int>* destroyed_;
};

int refCount(korvoObject* obj) {
  korvo_mutex_lock guard(korvoObject::objectTableLock());
  return obj->getRefCount();
}

void setRefCount(korvoObject* obj, int count) {
  korvo_mutex_lock guard(korvoObject::objectTableLock());
  obj->setRefCount(count);
}

bool isLocatable(const korvoObjectKey& key) {
  try {
    korvo::objectRelease(korvo::locateObject(nullptr, key));
    return true;
  } catch (const CORBA::OBJECT_NOT_EXIST&) {
    return false;
  }
}

// Runs f, which must throw E with minor 0 and COMPLETED_NO.
template <class E, class F>
void expectRaises(F f, const char* what) {
  try {
    f();
    ADD_FAILURE() << what << ": no exception";
  } catch (const E& e) {
    EXPECT_EQ(0u, e.minor()) << what;
    EXPECT_EQ(CORBA::COMPLETED_NO, e.completed()) << what;
  }
}

class ObjectTable : public ::testing::Test {
 protected:
  void SetUp() override {
    korvoObject::globalInit();
    savedTrace_ = korvoORB::traceLevel;
  }
  void TearDown() override { korvoORB::traceLevel = savedTrace_; }

  CORBA::ULong savedTrace_ = 0;
  std::atomic<int> destroyed_{0};
};

TEST_F(ObjectTable, GlobalInitCreatesTablesOnce) {
  korvoObject** table = korvoObject::localObjectTable;
  ASSERT_NE(nullptr, table);
  korvoObject::globalInit();
  EXPECT_EQ(table, korvoObject::localObjectTable);
}

TEST_F(ObjectTable, ReadyLocateReleaseOfLocalObject) {
  auto* obj = new TestObject(&destroyed_);
  const korvoObjectKey key = obj->key();
  EXPECT_EQ(0, obj->getRefCount());
  EXPECT_FALSE(isLocatable(key));

  korvo::objectIsReady(obj);
  EXPECT_EQ(1, refCount(obj));
  korvoObject* found = korvo::locateObject(nullptr, key);
  EXPECT_EQ(obj, found);
  EXPECT_EQ(2, refCount(obj));

  // Released down to zero without dispose: out of the table, still alive,
  // owned by its implementation again.
  korvo::objectRelease(found);
  korvo::objectRelease(obj);
  EXPECT_EQ(0, refCount(obj));
  EXPECT_EQ(0, destroyed_.load());
  expectRaises<CORBA::OBJECT_NOT_EXIST>([&] { korvo::locateObject(nullptr, key); }, "locate after release");

  // It may be made ready again.
  korvo::objectIsReady(obj);
  EXPECT_TRUE(isLocatable(key));
  korvo::disposeObject(obj);
  EXPECT_EQ(1, destroyed_.load());
  EXPECT_FALSE(isLocatable(key));
}

TEST_F(ObjectTable, MisuseRaisesAndLeavesCountsAlone) {
  auto* obj = new TestObject(&destroyed_);
  expectRaises<CORBA::INV_OBJREF>([&] { korvo::objectDuplicate(obj); }, "duplicate before ready");
  expectRaises<CORBA::INV_OBJREF>([&] { korvo::disposeObject(obj); }, "dispose before ready");
  EXPECT_EQ(0, refCount(obj));

  korvo::objectIsReady(obj);
  korvo::objectDuplicate(obj);
  expectRaises<CORBA::INV_OBJREF>([&] { korvo::objectIsReady(obj); }, "ready twice");
  EXPECT_EQ(2, refCount(obj));
  EXPECT_TRUE(isLocatable(obj->key()));

  expectRaises<CORBA::BAD_PARAM>([] { korvo::objectIsReady(nullptr); }, "ready null");
  expectRaises<CORBA::BAD_PARAM>([] { korvo::objectDuplicate(nullptr); }, "duplicate null");
  expectRaises<CORBA::BAD_PARAM>([] { korvo::disposeObject(nullptr); }, "dispose null");
  korvo::objectRelease(nullptr);

  korvo::disposeObject(obj);
  korvo::objectRelease(obj);
  EXPECT_EQ(1, destroyed_.load());
}

TEST_F(ObjectTable, SecondLocalObjectWithSameKeyIsRefused) {
  korvoObjectKey drawn;
  korvoORB::generateNewKey(drawn);  // make sure a seed is in place
  const korvoObjectKey savedSeed = korvoORB::seed;
  auto* first = new TestObject(&destroyed_);
  korvoORB::seed = savedSeed;  // the next key repeats the first one
  auto* second = new TestObject(&destroyed_);
  const korvoObjectKey key = first->key();
  ASSERT_EQ(key, second->key());

  korvo::objectIsReady(first);
  expectRaises<CORBA::INV_OBJREF>([&] { korvo::objectIsReady(second); }, "duplicate key");
  EXPECT_EQ(0, refCount(second));
  korvoObject* found = korvo::locateObject(nullptr, key);
  EXPECT_EQ(first, found);
  korvo::objectRelease(found);

  // The refused object never entered the table, so deleting it leaves the
  // first one in place.
  delete second;
  EXPECT_TRUE(isLocatable(key));
  korvo::disposeObject(first);
  EXPECT_EQ(2, destroyed_.load());
  EXPECT_FALSE(isLocatable(key));
}

// The sequence of operations on one local object, and after which step it
// must have been destroyed (-1: never, the implementation still owns it).
TEST_F(ObjectTable, DisposeAndReleaseOrder) {
  enum Op { Dup, Locate, Dispose, Release };
  struct Case {
    const char* name;
    std::vector<Op> ops;  // after objectIsReady
    int destroyedAfter;
  } cases[] = {
      {"dispose with only the table's reference", {Dispose}, 0},
      {"dispose with two outside references", {Dup, Locate, Dispose, Release, Release}, 4},
      {"outside references gone before dispose", {Dup, Release, Dispose}, 2},
      {"released to zero, never disposed", {Dup, Release, Release}, -1},
      {"dispose between releases", {Dup, Dup, Release, Dispose, Release}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> destroyed{0};
    auto* obj = new TestObject(&destroyed);
    const korvoObjectKey key = obj->key();
    korvo::objectIsReady(obj);
    bool disposed = false;
    for (int i = 0; i < static_cast<int>(c.ops.size()); ++i) {
      switch (c.ops[i]) {
        case Dup:
          korvo::objectDuplicate(obj);
          break;
        case Locate:
          ASSERT_EQ(obj, korvo::locateObject(nullptr, key));
          break;
        case Dispose:
          korvo::disposeObject(obj);
          disposed = true;
          break;
        case Release:
          korvo::objectRelease(obj);
          break;
      }
      const bool gone = c.destroyedAfter >= 0 && i >= c.destroyedAfter;
      ASSERT_EQ(gone ? 1 : 0, destroyed.load()) << "after step " << i;
      // A disposed object that still has references is found until the
      // last one goes; once out of the table it is never found.
      if (gone) {
        EXPECT_FALSE(isLocatable(key)) << "after step " << i;
      } else if (disposed) {
        EXPECT_TRUE(isLocatable(key)) << "after step " << i;
      }
    }
    if (c.destroyedAfter < 0) {
      EXPECT_FALSE(isLocatable(key));
      EXPECT_EQ(0, refCount(obj));
      delete obj;
    }
  }
}

TEST_F(ObjectTable, SecondDisposeIsRefusedAndCannotStealAReference) {
  auto* obj = new TestObject(&destroyed_);
  korvo::objectIsReady(obj);
  korvo::objectDuplicate(obj);
  korvo::objectDuplicate(obj);
  korvo::disposeObject(obj);
  EXPECT_EQ(2, refCount(obj));
  expectRaises<CORBA::INV_OBJREF>([&] { korvo::disposeObject(obj); }, "second dispose");
  EXPECT_EQ(2, refCount(obj));
  korvo::objectRelease(obj);
  EXPECT_EQ(0, destroyed_.load());
  korvo::objectRelease(obj);
  EXPECT_EQ(1, destroyed_.load());
}

TEST_F(ObjectTable, ProxiesLiveInTheProxyListUntilTheirLastRelease) {
  auto* p1 = new TestObject(&destroyed_, true);
  auto* p2 = new TestObject(&destroyed_, true);
  EXPECT_TRUE(p1->is_proxy());
  korvo::objectIsReady(p1);
  korvo::objectIsReady(p2);
  EXPECT_EQ(1, refCount(p1));
  {
    korvo_mutex_lock guard(korvoObject::objectTableLock());
    EXPECT_EQ(p2, korvoObject::proxyObjectTable);  // newest first
  }
  expectRaises<CORBA::INV_OBJREF>([&] { korvo::objectIsReady(p1); }, "proxy ready twice");

  // Dispose is the adapter's business with local objects only.
  korvo::disposeObject(p1);
  EXPECT_EQ(1, refCount(p1));

  korvo::objectDuplicate(p2);
  korvo::objectRelease(p2);
  EXPECT_EQ(0, destroyed_.load());
  korvo::objectRelease(p2);
  EXPECT_EQ(1, destroyed_.load());
  {
    korvo_mutex_lock guard(korvoObject::objectTableLock());
    EXPECT_EQ(p1, korvoObject::proxyObjectTable);
  }
  korvo::objectRelease(p1);
  EXPECT_EQ(2, destroyed_.load());
}

TEST_F(ObjectTable, OverReleaseWarnsAtTraceLevelOneAndAbove) {
  const std::string warning =
      "Warning: try to release an object with reference count <= 0.\n"
      "Has CORBA::release() been called more than once on an object reference?\n";
  struct Case {
    CORBA::ULong traceLevel;
    bool proxy;
    std::string expected;
  } cases[] = {
      {1, false, warning + warning},
      {0, false, ""},
      {1, true, warning + warning},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("trace level " + std::to_string(c.traceLevel) + (c.proxy ? " proxy" : " local"));
    std::atomic<int> destroyed{0};
    auto* obj = new TestObject(&destroyed);
    korvo::objectIsReady(obj);
    korvo::objectDuplicate(obj);
    korvo::objectRelease(obj);
    korvo::objectRelease(obj);  // count 0: out of the table, alive
    korvoORB::traceLevel = c.traceLevel;
    ::testing::internal::CaptureStderr();
    korvo::objectRelease(obj);
    korvo::objectRelease(obj);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    korvoORB::traceLevel = savedTrace_;
    EXPECT_EQ(c.expected, logged);
    EXPECT_EQ(0, refCount(obj));
    EXPECT_EQ(0, destroyed.load());
    delete obj;
  }
}

TEST_F(ObjectTable, ReferenceCountCannotOverflow) {
  auto* obj = new TestObject(&destroyed_);
  korvo::objectIsReady(obj);
  setRefCount(obj, INT_MAX);
  expectRaises<CORBA::IMP_LIMIT>([&] { korvo::objectDuplicate(obj); }, "duplicate at the limit");
  expectRaises<CORBA::IMP_LIMIT>([&] { korvo::locateObject(nullptr, obj->key()); }, "locate at the limit");
  EXPECT_EQ(INT_MAX, refCount(obj));
  setRefCount(obj, 1);
  korvo::disposeObject(obj);
  EXPECT_EQ(1, destroyed_.load());
}

// A key received as octets names a local object only when it has exactly 12
// of them. Each key lies in a heap block of exactly its own size, so a read
// past its end shows under the address sanitizer.
TEST_F(ObjectTable, LocateByOctetsChecksTheKeySize) {
  auto* obj = new TestObject(&destroyed_);
  korvo::objectIsReady(obj);
  const korvoObjectKey key = obj->key();

  struct Case {
    const char* name;
    std::size_t size;
    bool known;
  } cases[] = {
      {"empty", 0, false},   {"INIT-sized", 4, false},   {"one short", 11, false},
      {"one long", 13, false}, {"unknown 12", 12, false}, {"our key", 12, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CORBA::Octet[]> block(new CORBA::Octet[c.size ? c.size : 1]);
    for (std::size_t i = 0; i < c.size; ++i) block[i] = key.octets()[i % 12];
    if (c.size == 12 && !c.known) block[11] ^= 0xFF;
    if (c.known) {
      korvoObject* found = korvo::locateObject(nullptr, block.get(), c.size);
      EXPECT_EQ(obj, found);
      EXPECT_EQ(2, refCount(obj));
      korvo::objectRelease(found);
    } else {
      expectRaises<CORBA::OBJECT_NOT_EXIST>([&] { korvo::locateObject(nullptr, block.get(), c.size); }, c.name);
    }
  }
  expectRaises<CORBA::OBJECT_NOT_EXIST>([] { korvo::locateObject(nullptr, nullptr, 12); }, "no octets");
  expectRaises<CORBA::OBJECT_NOT_EXIST>([] { korvo::locateObject(nullptr, korvoORB::nullkey()); }, "null key");
  korvo::disposeObject(obj);
}

// The bucket count is fixed when the table is made; changing the tunable
// later must not send lookups outside the table.
TEST_F(ObjectTable, TunableChangedAfterInitDoesNotBreakLookups) {
  const CORBA::ULong saved = korvoORB::hash_table_size;
  std::vector<TestObject*> objs;
  for (int i = 0; i < 40; ++i) {
    objs.push_back(new TestObject(&destroyed_));
    korvo::objectIsReady(objs.back());
  }
  for (CORBA::ULong size : {1u, 100000u}) {
    korvoORB::hash_table_size = size;
    for (auto* o : objs) EXPECT_TRUE(isLocatable(o->key()));
  }
  korvoORB::hash_table_size = saved;
  for (auto* o : objs) korvo::disposeObject(o);
  EXPECT_EQ(40, destroyed_.load());
}

// An object whose destructor needs the table from another thread: it can
// only finish while the destructor runs if the table lock is free then.
class LockProbe : public korvoObject {
 public:
  LockProbe(const korvoObjectKey& other, std::atomic<bool>* sawUnlocked)
      : korvoObject("IDL:Test:1.0", korvotest::outgoingRope("127.0.0.1", 1), nullptr, 0, new IOP::TaggedProfileList, 1),
        other_(other),
        sawUnlocked_(sawUnlocked) {}
  ~LockProbe() override {
    std::atomic<bool> done{false};
    prober_ = std::thread([&] {
      korvo::objectRelease(korvo::locateObject(nullptr, other_));
      done = true;
    });
    for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    *sawUnlocked_ = done.load();
    prober_.join();  // finishes once the lock is released, whichever way
  }

 private:
  korvoObjectKey other_;
  std::atomic<bool>* sawUnlocked_;
  std::thread prober_;
};

TEST_F(ObjectTable, DestructorsRunWithTheTableLockReleased) {
  auto* target = new TestObject(&destroyed_);
  korvo::objectIsReady(target);
  std::atomic<bool> sawUnlocked{false};
  auto* probe = new LockProbe(target->key(), &sawUnlocked);
  korvo::objectIsReady(probe);
  korvo::objectRelease(probe);
  EXPECT_TRUE(sawUnlocked.load());
  korvo::disposeObject(target);
}

// Threads share one ready object: every locate, duplicate and release is
// counted exactly, and the object survives until its dispose.
TEST_F(ObjectTable, ConcurrentCountingOnOneObject) {
  auto* obj = new TestObject(&destroyed_);
  korvo::objectIsReady(obj);
  const korvoObjectKey key = obj->key();
  constexpr int kThreads = 8;
  constexpr int kRounds = 3000;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        try {
          korvoObject* found = korvo::locateObject(nullptr, key);
          korvo::objectDuplicate(found);
          korvo::objectRelease(found);
          korvo::objectRelease(found);
        } catch (...) {
          ++failures;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(1, refCount(obj));
  EXPECT_EQ(0, destroyed_.load());
  korvo::disposeObject(obj);
  EXPECT_EQ(1, destroyed_.load());
}

// Threads make, use and dispose their own local objects and proxies at the
// same time; every object is destroyed exactly once and none stays behind.
TEST_F(ObjectTable, ConcurrentLifecyclesOfManyObjects) {
  constexpr int kThreads = 8;
  constexpr int kObjects = 300;
  std::atomic<int> failures{0};
  std::vector<std::vector<korvoObjectKey>> keys(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kObjects; ++i) {
        try {
          auto* local = new TestObject(&destroyed_);
          auto* proxy = new TestObject(&destroyed_, true);
          korvo::objectIsReady(local);
          korvo::objectIsReady(proxy);
          keys[t].push_back(local->key());
          korvoObject* found = korvo::locateObject(nullptr, local->key());
          if (found != local) ++failures;
          korvo::objectDuplicate(proxy);
          korvo::disposeObject(local);  // the located reference keeps it
          korvo::objectRelease(proxy);
          korvo::objectRelease(found);
          korvo::objectRelease(proxy);
        } catch (...) {
          ++failures;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(2 * kThreads * kObjects, destroyed_.load());
  for (const auto& mine : keys) {
    for (const auto& k : mine) EXPECT_FALSE(isLocatable(k));
  }
}

// The dispose and the releases of the outside references race; whichever
// comes last destroys the object, and only once.
TEST_F(ObjectTable, DisposeRacingWithReleases) {
  constexpr int kRounds = 200;
  constexpr int kHolders = 4;
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<int> destroyed{0};
    auto* obj = new TestObject(&destroyed);
    korvo::objectIsReady(obj);
    for (int i = 0; i < kHolders; ++i) korvo::objectDuplicate(obj);
    std::vector<std::thread> threads;
    for (int i = 0; i < kHolders; ++i) threads.emplace_back([obj] { korvo::objectRelease(obj); });
    threads.emplace_back([obj] { korvo::disposeObject(obj); });
    for (auto& th : threads) th.join();
    ASSERT_EQ(1, destroyed.load()) << "round " << round;
  }
}

}  // namespace
