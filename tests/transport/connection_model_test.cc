// The connection model under real threads: the read/write lock protocol,
// strand selection, reference counts, lazy deletion and the checks that
// report misuse.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "korvoORB/exceptions.h"
#include "korvoORB/fatal_exception.h"
#include "korvoORB/log.h"
#include "korvoORB/net_buffered_stream.h"
#include "korvoORB/rope.h"
#include "korvoORB/strand.h"
#include "support/test_connection.h"
#include "transport/anchor.h"
#include "transport/rope_iterator.h"
#include "transport/strand_iterator.h"

using korvotest::connRegistry;
using korvotest::eventually;
using korvotest::testRope;
using korvotest::testStrand;

namespace {

class ConnectionModel : public ::testing::Test {
 protected:
  void TearDown() override {
    Rope_iterator it(&anchor);
    while (it()) {
    }
  }

  testRope* makeRope(unsigned int maxStrands) { return new testRope(&anchor, maxStrands); }

  static testStrand* newStrand(testRope* r) {
    korvo_mutex_lock g(r->pd_lock);
    return new testStrand(r);
  }

  Anchor anchor;
};

// Restores the trace level when a test that raised it ends.
struct traceLevelScope {
  explicit traceLevelScope(CORBA::ULong level) : saved(korvoORB::traceLevel) {
    korvoORB::traceLevel = level;
  }
  ~traceLevelScope() { korvoORB::traceLevel = saved; }
  CORBA::ULong saved;
};

TEST_F(ConnectionModel, WriterWaitsForWriterWhileReaderProceeds) {
  testRope* r = makeRope(5);
  testStrand* s = newStrand(r);
  Strand::Sync holder(s, 0, 1);
  EXPECT_EQ(s->wrState(), -1);

  std::atomic<bool> writerIn{false}, readerIn{false};
  std::thread writer([&] {
    Strand::Sync w(s, 0, 1);
    writerIn = true;
    w.WrUnlock();
  });
  ASSERT_TRUE(eventually([&] { return s->wrState() == -2; }));  // queued behind the holder
  std::thread reader([&] {
    Strand::Sync rd(s, 1, 0);
    readerIn = true;
    rd.RdUnlock();
  });
  ASSERT_TRUE(eventually([&] { return readerIn.load(); }));
  reader.join();
  EXPECT_FALSE(writerIn.load());

  holder.WrUnlock();
  ASSERT_TRUE(eventually([&] { return writerIn.load(); }));
  writer.join();
  EXPECT_EQ(s->wrState(), 0);
  EXPECT_EQ(s->rdState(), 0);
}

// A stream that ends with both locks held gives them up together with its
// registration: a queued reader and a queued writer each get in, and on a
// dying strand the stream's end deletes the strand once nobody else uses it.
TEST_F(ConnectionModel, StreamEndingWithBothLocksAdmitsTheQueuedAndCollects) {
  testRope* r = makeRope(5);
  testStrand* s = newStrand(r);
  auto stream = std::make_unique<NetBufferedStream>(s, 1, 1);
  std::atomic<bool> readerIn{false}, writerIn{false};
  std::thread reader([&] {
    Strand::Sync rd(s, 1, 0);
    readerIn = true;
    rd.RdUnlock();
  });
  std::thread writer([&] {
    Strand::Sync w(s, 0, 1);
    writerIn = true;
    w.WrUnlock();
  });
  ASSERT_TRUE(eventually([&] { return s->rdState() == -2 && s->wrState() == -2; }));
  EXPECT_EQ(s->refs(), 3);
  stream.reset();
  ASSERT_TRUE(eventually([&] { return readerIn.load() && writerIn.load(); }));
  reader.join();
  writer.join();
  EXPECT_EQ(s->rdState(), 0);
  EXPECT_EQ(s->wrState(), 0);
  EXPECT_TRUE(s->is_idle());

  const int id = s->id();
  stream = std::make_unique<NetBufferedStream>(s, 1, 1);
  stream->setStrandIsDying();
  stream.reset();
  EXPECT_FALSE(connRegistry::get().strandAlive(id));
  EXPECT_TRUE(r->strands().empty());
}

class QueuedLockers : public ConnectionModel, public ::testing::WithParamInterface<bool> {};

// Three lockers queue behind a holder; every unlock lets exactly one in, and
// the counter ends unlocked with nobody waiting.
TEST_P(QueuedLockers, EachUnlockAdmitsExactlyOne) {
  const bool rd = GetParam();
  testRope* r = makeRope(5);
  testStrand* s = newStrand(r);
  auto state = [&] { return rd ? s->rdState() : s->wrState(); };
  auto holder = std::make_unique<Strand::Sync>(s, rd, !rd);

  std::atomic<int> acquired{0}, allowed{0}, inside{0};
  std::atomic<bool> overlap{false};
  std::vector<std::thread> lockers;
  for (int i = 0; i < 3; ++i) {
    lockers.emplace_back([&] {
      Strand::Sync g(s, rd, !rd);
      if (inside.fetch_add(1) != 0) overlap = true;
      int ticket = ++acquired;
      eventually([&] { return allowed.load() >= ticket; });
      inside.fetch_sub(1);
      if (rd)
        g.RdUnlock();
      else
        g.WrUnlock();
    });
  }
  ASSERT_TRUE(eventually([&] { return state() == -4; }));  // locked, three waiting

  if (rd)
    holder->RdUnlock();
  else
    holder->WrUnlock();
  for (int k = 1; k <= 3; ++k) {
    ASSERT_TRUE(eventually([&] { return acquired.load() == k; }));
    EXPECT_EQ(state(), -(3 - k) - 1);
    EXPECT_EQ(acquired.load(), k);
    allowed = k;
  }
  for (auto& t : lockers) t.join();
  EXPECT_FALSE(overlap.load());
  EXPECT_EQ(state(), 0);
  holder.reset();
  EXPECT_TRUE(s->is_idle());
}

INSTANTIATE_TEST_SUITE_P(ReadAndWrite, QueuedLockers, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? std::string("ReadLock") : std::string("WriteLock");
                         });

// Many threads share a rope of two connections; the plain counters on each
// strand are only safe if the locks admit one holder at a time.
TEST_F(ConnectionModel, ContendedRopeSerialisesEachStrand) {
  testRope* r = makeRope(2);
  constexpr int kThreads = 8, kRounds = 200;
  std::vector<std::thread> users;
  for (int t = 0; t < kThreads; ++t) {
    users.emplace_back([&, t] {
      const bool reader = t % 2 == 0;
      for (int i = 0; i < kRounds; ++i) {
        Strand::Sync g(r, reader, !reader);
        auto* s = static_cast<testStrand*>(g.get_strand());
        if (reader) {
          ++s->underRead;
          g.RdUnlock();
        } else {
          ++s->underWrite;
          g.WrUnlock();
        }
      }
    });
  }
  for (auto& u : users) u.join();

  long reads = 0, writes = 0;
  for (Strand* s : r->strands()) {
    reads += static_cast<testStrand*>(s)->underRead;
    writes += static_cast<testStrand*>(s)->underWrite;
    EXPECT_TRUE(s->is_idle());
  }
  EXPECT_EQ(reads, kThreads / 2 * kRounds);
  EXPECT_EQ(writes, kThreads / 2 * kRounds);
  EXPECT_GE(r->made(), 1);
  EXPECT_LE(r->made(), 2);
}

struct misuseCase {
  const char* name;
  std::function<void(testRope*, testStrand*, Strand::Sync&)> act;
  const char* message;
};

TEST_F(ConnectionModel, MisuseRaisesFatalWithItsCondition) {
  const misuseCase cases[] = {
      {"read unlock while unlocked", [](testRope*, testStrand*, Strand::Sync& g) { g.RdUnlock(); },
       "pd_strand->pd_rd_nwaiting < 0"},
      {"write unlock while unlocked", [](testRope*, testStrand*, Strand::Sync& g) { g.WrUnlock(); },
       "pd_strand->pd_wr_nwaiting < 0"},
      {"scavenger unlock while unlocked",
       [](testRope* r, testStrand* s, Strand::Sync&) {
         korvo_mutex_lock l(r->pd_lock);
         Strand::Sync::WrUnlock(s);
       },
       "s->pd_wr_nwaiting < 0"},
      {"strand count below zero",
       [](testRope*, testStrand* s, Strand::Sync&) {
         s->decrRefCount();  // the guard's own reference
         s->decrRefCount();
       },
       "pd_refcount >= 0"},
      {"rope count below zero", [](testRope* r, testStrand*, Strand::Sync&) { r->decrRefCount(); },
       "pd_refcount >=0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testRope* r = makeRope(5);
    testStrand* s = newStrand(r);
    {
      Strand::Sync g(s, 0, 0);
      try {
        c.act(r, s, g);
        ADD_FAILURE() << "no fatal error";
      } catch (const korvoORB::fatalException& e) {
        EXPECT_STREQ(e.file(), "strand");
        EXPECT_STREQ(e.errmsg(), c.message);
      }
      // Nothing changed: counts never go negative, locks stay unlocked.
      EXPECT_EQ(s->rdState(), 0);
      EXPECT_EQ(s->wrState(), 0);
      EXPECT_EQ(r->refs(), 0);
      if (s->refs() == 0) s->incrRefCount();  // give the guard its reference back
    }
    EXPECT_TRUE(s->is_idle());
  }
}

TEST_F(ConnectionModel, DestroyingObjectsInUseAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  traceLevelScope level(1);
  EXPECT_DEATH(
      {
        testRope* r = makeRope(5);
        testStrand* s = newStrand(r);
        Strand::Sync g(s, 0, 0);
        delete s;
      },
      "is_idle\\(1\\)");
  EXPECT_DEATH(
      {
        testRope* r = makeRope(5);
        r->incrRefCount();
        delete r;
      },
      "is_idle\\(1\\)");
}

struct strandChoice {
  const char* name;
  unsigned int maxStrands;
  int idleDying, busyDying, idle, busy;
  enum { makes, sharesNewestBusy, reusesIdle } expect;
};

TEST_F(ConnectionModel, GetStrandReusesSharesOrMakes) {
  const strandChoice cases[] = {
      {"empty rope makes one", 5, 0, 0, 0, 0, strandChoice::makes},
      {"four busy: a fifth is made", 5, 0, 0, 0, 4, strandChoice::makes},
      {"five busy: the first is shared", 5, 0, 0, 0, 5, strandChoice::sharesNewestBusy},
      {"an idle strand is reused before making", 5, 0, 0, 1, 1, strandChoice::reusesIdle},
      {"busy dying strands do not count", 2, 0, 2, 0, 1, strandChoice::makes},
      {"only dying strands: made despite the limit", 1, 0, 1, 0, 0, strandChoice::makes},
      {"limit zero still gives a connection", 0, 0, 0, 0, 0, strandChoice::makes},
      {"limit zero shares a live one", 0, 0, 0, 0, 1, strandChoice::sharesNewestBusy},
      {"an idle dying strand is collected, not reused", 5, 1, 0, 0, 0, strandChoice::makes},
      {"dying strands are never shared", 1, 0, 1, 0, 1, strandChoice::sharesNewestBusy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testRope* r = makeRope(c.maxStrands);
    // Created oldest first, so dying strands lie at the front of the list
    // and idle ones before the busy ones.
    std::vector<std::unique_ptr<Strand::Sync>> users;
    testStrand* newestBusy = nullptr;
    for (int i = 0; i < c.busy; ++i) {
      newestBusy = newStrand(r);
      users.push_back(std::make_unique<Strand::Sync>(newestBusy, 0, 0));
    }
    testStrand* idle = nullptr;
    for (int i = 0; i < c.idle; ++i) idle = newStrand(r);
    for (int i = 0; i < c.busyDying; ++i) {
      users.push_back(std::make_unique<Strand::Sync>(newStrand(r), 0, 0));
      users.back()->setStrandIsDying();
    }
    std::vector<int> idleDyingIds;
    for (int i = 0; i < c.idleDying; ++i) {
      testStrand* s = newStrand(r);
      s->_setStrandIsDying();
      idleDyingIds.push_back(s->id());
    }

    CORBA::Boolean reuse = 2;
    Strand* got;
    {
      korvo_mutex_lock g(r->pd_lock);
      got = r->getStrand(reuse);
    }
    switch (c.expect) {
      case strandChoice::makes:
        EXPECT_EQ(r->made(), 1);
        EXPECT_EQ(reuse, 0);
        EXPECT_TRUE(got->is_idle());
        EXPECT_FALSE(got->_strandIsDying());
        break;
      case strandChoice::sharesNewestBusy:
        EXPECT_EQ(r->made(), 0);
        EXPECT_EQ(reuse, 1);
        EXPECT_EQ(got, newestBusy);
        break;
      case strandChoice::reusesIdle:
        EXPECT_EQ(r->made(), 0);
        EXPECT_EQ(reuse, 1);
        EXPECT_EQ(got, idle);
        break;
    }
    for (int id : idleDyingIds) EXPECT_FALSE(connRegistry::get().strandAlive(id));
    users.clear();
  }
}

// Strands become idle in any order; getStrand must still answer the first
// idle live strand of the rope's list (the newest), and collect exactly the
// idle dying strands that lie before it.
TEST_F(ConnectionModel, GetStrandReusesTheFirstIdleWhateverTheOrderOfRelease) {
  struct releaseCase {
    const char* name;
    std::vector<int> released;  // strand indexes, 0 oldest, in release order
    std::vector<int> dying;     // released strands then marked dying
    int expect;                 // index reused, or -1: none idle and live
  };
  const releaseCase cases[] = {
      {"oldest released alone", {0}, {}, 0},
      {"newest released alone", {5}, {}, 5},
      {"released oldest first", {0, 2, 4}, {}, 4},
      {"released newest first", {4, 2, 0}, {}, 4},
      {"released out of order", {3, 1, 5, 2}, {}, 5},
      {"a newer idle dying strand is collected", {1, 4, 3}, {4}, 3},
      {"an older idle dying strand stays", {1, 4, 3}, {1}, 4},
      {"all idle strands dying", {2, 3}, {2, 3}, -1},
  };
  constexpr int kStrands = 6;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testRope* r = makeRope(kStrands + 1);
    std::vector<testStrand*> strands;
    std::vector<std::unique_ptr<Strand::Sync>> users;
    for (int i = 0; i < kStrands; ++i) {
      strands.push_back(newStrand(r));
      users.push_back(std::make_unique<Strand::Sync>(strands.back(), 0, 0));
    }
    std::vector<int> ids;
    for (testStrand* s : strands) ids.push_back(s->id());
    for (int i : c.released) users[i].reset();
    for (int i : c.dying) strands[i]->_setStrandIsDying();

    CORBA::Boolean reuse = 2;
    Strand* got;
    {
      korvo_mutex_lock g(r->pd_lock);
      got = r->getStrand(reuse);
    }
    if (c.expect >= 0) {
      EXPECT_EQ(got, strands[c.expect]);
      EXPECT_EQ(reuse, 1);
      EXPECT_EQ(r->made(), 0);
    } else {
      EXPECT_EQ(reuse, 0);
      EXPECT_EQ(r->made(), 1);
    }
    for (int i : c.dying)
      EXPECT_EQ(connRegistry::get().strandAlive(ids[i]), c.expect >= 0 && i < c.expect) << "strand " << i;
    users.clear();
  }
}

TEST_F(ConnectionModel, GuardOnRopeReportsReuse) {
  testRope* r = makeRope(5);
  {
    Strand::Sync first(r, 0, 0);
    EXPECT_FALSE(first.isReUsingExistingConnection());
  }
  Strand::Sync second(r, 0, 0);
  EXPECT_TRUE(second.isReUsingExistingConnection());
  EXPECT_EQ(r->made(), 1);
}

TEST_F(ConnectionModel, FailingStrandCreationLeavesRopeUnlockedAndUntouched) {
  testRope* r = makeRope(5);
  r->failNextMake();
  EXPECT_THROW(Strand::Sync g(r, 1, 1), CORBA::COMM_FAILURE);
  std::atomic<bool> locked{false};
  std::thread other([&] {
    korvo_mutex_lock g(r->pd_lock);
    locked = true;
  });
  ASSERT_TRUE(eventually([&] { return locked.load(); }));
  other.join();
  EXPECT_EQ(r->made(), 0);
  EXPECT_TRUE(r->strands().empty());
}

TEST_F(ConnectionModel, GuardOnDyingStrandFailsAndRegistersNothing) {
  testRope* r = makeRope(5);
  testStrand* s = newStrand(r);
  Strand::Sync keep(s, 0, 0);
  keep.setStrandIsDying();
  EXPECT_TRUE(keep.strandIsDying());
  try {
    Strand::Sync g(s, 1, 1);
    ADD_FAILURE() << "attached to a dying strand";
  } catch (const CORBA::COMM_FAILURE& e) {
    EXPECT_EQ(e.minor(), 0u);
    EXPECT_EQ(e.completed(), CORBA::COMPLETED_NO);
  }
  EXPECT_EQ(s->refs(), 1);
  EXPECT_EQ(s->rdState(), 0);
  EXPECT_EQ(s->wrState(), 0);
}

TEST_F(ConnectionModel, DyingStrandsAreDeletedWhenLastUnused) {
  testRope* r = makeRope(5);

  testStrand* idleDying = newStrand(r);
  int idleDyingId = idleDying->id();
  idleDying->_setStrandIsDying();
  testStrand* busyDying = newStrand(r);
  int busyDyingId = busyDying->id();
  testStrand* idleLive = newStrand(r);

  auto user = std::make_unique<Strand::Sync>(busyDying, 0, 0);
  user->setStrandIsDying();
  auto seen = r->strands();
  EXPECT_FALSE(connRegistry::get().strandAlive(idleDyingId));  // collected by the iteration
  EXPECT_EQ(seen.count(busyDying), 1u);
  EXPECT_EQ(seen.count(idleLive), 1u);

  user.reset();  // the last guard deletes it
  EXPECT_FALSE(connRegistry::get().strandAlive(busyDyingId));
  EXPECT_EQ(r->strands(), std::set<Strand*>{idleLive});
}

TEST_F(ConnectionModel, StrandNotOnTheHeapIsOnlyDestroyed) {
  testRope* r = makeRope(5);
  alignas(testStrand) unsigned char storage[sizeof(testStrand)];
  testStrand* s;
  {
    korvo_mutex_lock g(r->pd_lock);
    s = new (storage) testStrand(r, 0);
  }
  int id = s->id();
  {
    Strand::Sync g(s, 0, 0);
    g.setStrandIsDying();
  }
  EXPECT_FALSE(connRegistry::get().strandAlive(id));
  EXPECT_TRUE(r->strands().empty());
}

TEST_F(ConnectionModel, SequenceNumbersCountFromOne) {
  testRope* r = makeRope(5);
  testStrand* s = newStrand(r);
  Strand::Sync g(s, 0, 1);
  for (CORBA::ULong want = 1; want <= 4; ++want) EXPECT_EQ(s->sequenceNumber(), want);
  g.WrUnlock();
}

TEST_F(ConnectionModel, RopeVarOwnsOneReference) {
  testRope* a = makeRope(5);
  testRope* b = makeRope(5);
  {
    a->incrRefCount();
    Rope_var v(a);
    EXPECT_EQ(a->refs(), 1);
    EXPECT_EQ(static_cast<Rope*>(v), a);
    EXPECT_EQ(v->maxStrands(), 5u);

    b->incrRefCount();
    v = b;  // releases a, adopts b without a new reference
    EXPECT_EQ(a->refs(), 0);
    EXPECT_EQ(b->refs(), 1);
  }
  EXPECT_EQ(b->refs(), 0);
  Rope_var empty;
  EXPECT_EQ(static_cast<Rope*>(empty), nullptr);
}

// Holders change a held rope's count without the anchor lock, so calls on
// different ropes of one factory never queue behind each other there; the
// step up from zero still waits for the lock, where the iterators decide
// which ropes are unused.
TEST_F(ConnectionModel, HoldersChangeTheRopeCountWithoutTheAnchorLock) {
  testRope* r = makeRope(5);
  r->incrRefCount();
  std::atomic<int> done{0};
  std::thread fromZero;
  {
    korvo_mutex_lock anchorHeld(anchor.pd_lock);
    std::thread holders([&] {
      for (int i = 0; i < 1000; ++i) {
        r->incrRefCount();
        r->decrRefCount();
      }
      done = 1;
    });
    ASSERT_TRUE(eventually([&] { return done.load() == 1; }));
    holders.join();
    EXPECT_EQ(r->refs(), 1);  // the anchor lock is recursive

    testRope* unused = makeRope(5);
    fromZero = std::thread([&, unused] {
      unused->incrRefCount();
      done = 2;
      unused->decrRefCount();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(done.load(), 1);  // still waiting for the anchor lock
  }
  ASSERT_TRUE(eventually([&] { return done.load() == 2; }));
  fromZero.join();
  r->decrRefCount();
}

// Many holders on one rope while iterators pass over the anchor: the rope
// stays (it is held throughout) and the count ends where it began.
TEST_F(ConnectionModel, ConcurrentHoldersAndIteratorsKeepTheCount) {
  testRope* r = makeRope(5);
  const int id = r->id();
  r->incrRefCount();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([r] {
      for (int i = 0; i < 2000; ++i) {
        Rope_var v;
        r->incrRefCount();
        v = r;
      }
    });
  threads.emplace_back([this] {
    for (int i = 0; i < 200; ++i) {
      Rope_iterator it(&anchor);
      while (it()) {
      }
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(connRegistry::get().ropeAlive(id));
  EXPECT_EQ(r->refs(), 1);
  r->decrRefCount();
}

TEST_F(ConnectionModel, ReferenceCountChangesAreTracedAtLevel20) {
  testRope* r = makeRope(5);
  traceLevelScope level(20);
  testing::internal::CaptureStderr();
  r->incrRefCount();
  r->decrRefCount();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Rope::incrRefCount: old value = 0\nRope::decrRefCount: old value = 1\n");
  korvoORB::traceLevel = 19;
  testing::internal::CaptureStderr();
  r->incrRefCount();
  r->decrRefCount();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(ConnectionModel, RopeIteratorDeletesUnusedRopesWithTheirStrands) {
  testRope* kept = makeRope(5);
  kept->incrRefCount();
  Rope_var holder(kept);
  testRope* unused = makeRope(5);
  int unusedId = unused->id();
  int strandIds[2] = {newStrand(unused)->id(), newStrand(unused)->id()};

  traceLevelScope level(11);
  testing::internal::CaptureStderr();
  std::vector<Rope*> seen;
  {
    Rope_iterator it(&anchor);
    while (Rope* r = it()) seen.push_back(r);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Rope_iterator::operator() (): delete unused Rope.\n");
  EXPECT_EQ(seen, std::vector<Rope*>{kept});
  EXPECT_FALSE(connRegistry::get().ropeAlive(unusedId));
  for (int id : strandIds) {
    EXPECT_FALSE(connRegistry::get().strandAlive(id));
    EXPECT_TRUE(connRegistry::get().wasShutDown(id));
  }
}

// A rope whose last holder left while one of its connections is still in use
// is left alone by a background pass and deleted by a later one.
TEST_F(ConnectionModel, UnusedRopeWithBusyStrandIsDeferred) {
  testRope* r = makeRope(5);
  int ropeId = r->id();
  testStrand* s = newStrand(r);
  auto user = std::make_unique<Strand::Sync>(s, 0, 1);

  std::vector<Rope*> seen;
  std::thread background([&] {
    Rope_iterator it(&anchor);
    while (Rope* x = it()) seen.push_back(x);
  });
  background.join();
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(connRegistry::get().ropeAlive(ropeId));
  EXPECT_EQ(s->wrState(), -1);

  user->WrUnlock();
  user.reset();
  {
    Rope_iterator it(&anchor);
    EXPECT_EQ(it(), nullptr);
  }
  EXPECT_FALSE(connRegistry::get().ropeAlive(ropeId));
}

TEST_F(ConnectionModel, CreatorDeletingARopeShutsItsIdleStrandsDown) {
  testRope* r = makeRope(5);
  int id = newStrand(r)->id();
  delete r;
  EXPECT_FALSE(connRegistry::get().strandAlive(id));
  EXPECT_TRUE(connRegistry::get().wasShutDown(id));
}

// The anchor's end detaches its ropes: the last reference dropped leaves the
// rope alone (no anchor pass can collect it), and deleting it touches no
// dead anchor (which the address sanitizer sees).
TEST_F(ConnectionModel, RopeOutlivingItsAnchorIsDetached) {
  auto a = std::make_unique<Anchor>();
  testRope* r = new testRope(a.get(), 5);
  const int id = r->id();
  a.reset();
  r->incrRefCount();
  r->decrRefCount();
  EXPECT_TRUE(connRegistry::get().ropeAlive(id)) << "a detached rope is not collected through its dead anchor";
  delete r;  // must not reach back into the dead anchor
  EXPECT_FALSE(connRegistry::get().ropeAlive(id));
}

// Idle connections go at once; a reader blocked in I/O is released by the
// shutdown, fails, and its guard deletes the strand; a registered user keeps
// its strand until it leaves.
TEST_F(ConnectionModel, CutStrandsShutsDownAndCollects) {
  testRope* r = makeRope(5);
  int idleId = newStrand(r)->id();
  testStrand* blocked = newStrand(r);
  int blockedId = blocked->id();
  testStrand* held = newStrand(r);
  int heldId = held->id();
  auto holder = std::make_unique<Strand::Sync>(held, 0, 0);

  std::atomic<bool> failed{false};
  std::thread reader([&] {
    Strand::Sync g(blocked, 1, 0);
    try {
      blocked->receive(12, 1, 8, 1);
    } catch (const CORBA::COMM_FAILURE&) {
      failed = true;
    }
    g.RdUnlock();
  });
  ASSERT_TRUE(eventually([&] { return blocked->blockedReaders() == 1; }));

  r->CutStrands();
  EXPECT_FALSE(connRegistry::get().strandAlive(idleId));
  reader.join();
  EXPECT_TRUE(failed.load());
  EXPECT_FALSE(connRegistry::get().strandAlive(blockedId));
  EXPECT_TRUE(connRegistry::get().strandAlive(heldId));
  EXPECT_TRUE(holder->strandIsDying());
  for (int id : {idleId, blockedId, heldId}) EXPECT_TRUE(connRegistry::get().wasShutDown(id));

  holder.reset();
  EXPECT_FALSE(connRegistry::get().strandAlive(heldId));

  int laterId = newStrand(r)->id();
  {
    korvo_mutex_lock g(r->pd_lock);
    r->CutStrands(1);
  }
  EXPECT_FALSE(connRegistry::get().strandAlive(laterId));
  EXPECT_TRUE(r->strands().empty());
}

struct scavengeCase {
  const char* name;
  bool timed;
  bool writeLocked;
  CORBA::Boolean strandMark;
  CORBA::Boolean expectResult, expectMark, expectStrandMark;
};

TEST_F(ConnectionModel, ScavengerLocksNeverWaitForABusyStrand) {
  const scavengeCase cases[] = {
      {"try: written since last scan", false, false, 0, 1, 0, 1},
      {"try: untouched since last scan", false, false, 1, 1, 1, 1},
      {"try: busy writer", false, true, 0, 0, 1, 0},
      {"timed: written since last scan", true, false, 0, 1, 0, 1},
      {"timed: untouched since last scan", true, false, 1, 1, 1, 1},
      {"timed: busy writer, deadline now", true, true, 0, 0, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testRope* r = makeRope(5);
    testStrand* s = newStrand(r);
    Strand::Sync user(s, 0, c.writeLocked);
    s->setIdleMark(c.strandMark);
    CORBA::Boolean mark = 1, got;
    {
      korvo_mutex_lock g(r->pd_lock);
      if (c.timed) {
        unsigned long secs, nsecs;
        korvo_thread::get_time(&secs, &nsecs);
        got = Strand::Sync::WrTimedLock(s, mark, secs, nsecs);
      } else {
        got = Strand::Sync::WrTryLock(s, mark);
      }
      if (got) Strand::Sync::WrUnlock(s);
    }
    EXPECT_EQ(got, c.expectResult);
    EXPECT_EQ(mark, c.expectMark);
    EXPECT_EQ(s->idleMark(), c.expectStrandMark);
    EXPECT_EQ(s->wrState(), c.writeLocked ? -1 : 0);
    EXPECT_EQ(s->refs(), 1);
    if (c.writeLocked) user.WrUnlock();
  }
}

TEST_F(ConnectionModel, WriteLockClearsIdleMarkOnlyWhenAsked) {
  testRope* r = makeRope(5);
  testStrand* s = newStrand(r);
  Strand::Sync g(s, 0, 0);
  s->setIdleMark(1);
  g.WrLock(0, 0);
  g.WrUnlock();
  EXPECT_EQ(s->idleMark(), 1);
  g.WrLock();
  g.WrUnlock();
  EXPECT_EQ(s->idleMark(), 0);
  s->setIdleMark(1);
  Strand::Sync other(s, 0, 1);
  EXPECT_EQ(s->idleMark(), 0);
  other.WrUnlock();
}

// While a timed write lock waits with the rope lock released, the strand's
// last user marks it dying and leaves: the waiter's own reference keeps the
// strand alive, and the next pass over the rope collects it.
TEST_F(ConnectionModel, TimedWriteLockKeepsAWaitedStrandAlive) {
  testRope* r = makeRope(5);
  testStrand* s = newStrand(r);
  int id = s->id();
  auto user = std::make_unique<Strand::Sync>(s, 0, 1);

  std::atomic<int> result{-1};
  std::thread scavenger([&] {
    korvo_mutex_lock g(r->pd_lock);
    unsigned long secs, nsecs;
    korvo_thread::get_time(&secs, &nsecs, 20);
    CORBA::Boolean mark = 1;
    CORBA::Boolean got = Strand::Sync::WrTimedLock(s, mark, secs, nsecs);
    if (got) Strand::Sync::WrUnlock(s);
    result = got;
  });
  ASSERT_TRUE(eventually([&] { return s->wrState() == -2; }));
  {
    // The waiter cannot run until this block releases the rope lock, so the
    // guard leaves while the waiter still waits.
    korvo_mutex_lock g(r->pd_lock);
    user->setStrandIsDying();
    user->WrUnlock(1);
    user.reset();
    EXPECT_TRUE(connRegistry::get().strandAlive(id));
  }
  scavenger.join();
  EXPECT_EQ(result.load(), 1);
  EXPECT_TRUE(connRegistry::get().strandAlive(id));
  EXPECT_TRUE(r->strands().empty());
  EXPECT_FALSE(connRegistry::get().strandAlive(id));
}

// A scavenger-like thread walks every rope and strand, shutting down the
// strands it finds unwritten since its last look, while users keep taking
// connections from a shared rope and from short-lived ropes of their own.
// Users never see a dead connection handed out, and every strand and rope
// is collected in the end.
TEST_F(ConnectionModel, ScanningWhileInUse) {
  testRope* shared = makeRope(3);
  shared->incrRefCount();
  Rope_var sharedVar(shared);

  constexpr int kUsers = 4, kRounds = 150;
  std::atomic<int> usersLeft{kUsers};
  std::atomic<int> failures{0};
  std::vector<std::thread> users;
  for (int t = 0; t < kUsers; ++t) {
    users.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        Rope_var own;
        if (i % 10 == 0) {
          Rope_iterator it(&anchor);
          testRope* r = new testRope(&anchor, 1);
          r->incrRefCount(1);
          own = r;
        }
        try {
          Strand::Sync g(own ? static_cast<Rope*>(own) : shared, 1, 1);
          if (g.strandIsDying()) failures++;
          g.WrUnlock();
          g.RdUnlock();
        } catch (const CORBA::COMM_FAILURE&) {
          failures++;
        }
      }
      usersLeft--;
    });
  }
  std::thread scanner([&] {
    for (int pass = 0; pass < 100000 && usersLeft.load() > 0; ++pass) {
      Rope_iterator ropes(&anchor);
      while (Rope* r = ropes()) {
        Strand_iterator strands(r);
        while (Strand* s = strands()) {
          CORBA::Boolean mark = 1;
          if (Strand::Sync::WrTryLock(s, mark)) {
            if (mark) s->shutdown();
            Strand::Sync::WrUnlock(s);
          }
        }
      }
    }
  });
  for (auto& u : users) u.join();
  scanner.join();
  EXPECT_EQ(failures.load(), 0);

  shared->CutStrands();
  EXPECT_TRUE(shared->strands().empty());
  sharedVar = nullptr;
  {
    Rope_iterator it(&anchor);
    EXPECT_EQ(it(), nullptr);
  }
  EXPECT_EQ(connRegistry::get().strandsAlive(), 0);
}

}  // namespace
