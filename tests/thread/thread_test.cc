// Thread primitives: recursive mutex and guard, condition waits with and
// without deadline, detached and joinable threads, time helpers.
#include "korvothread/korvothread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace {

// Deadline for waits that should end long before it: keeps a broken
// primitive from hanging the test run.
constexpr unsigned long kSafetySecs = 30;

unsigned long long nanos(unsigned long s, unsigned long ns) { return s * 1000000000ULL + ns; }

bool notBefore(unsigned long s1, unsigned long ns1, unsigned long s2, unsigned long ns2) {
  return nanos(s1, ns1) >= nanos(s2, ns2);
}

// A flag guarded by a mutex with a condition to wait for it, bounded by
// kSafetySecs. Each waiter is signalled once.
struct Latch {
  korvo_mutex m;
  korvo_condition c{&m};
  bool set = false;

  void open() {
    korvo_mutex_lock g(m);
    set = true;
    c.signal();
  }
  bool waitOpen() {
    unsigned long s, ns;
    korvo_thread::get_time(&s, &ns, kSafetySecs, 0);
    korvo_mutex_lock g(m);
    while (!set) {
      if (c.timedwait(s, ns) == 0) return set;
    }
    return true;
  }
};

// A joinable thread that locks a mutex, records it and returns.
class Locker : public korvo_thread {
 public:
  Locker(korvo_mutex& m, std::atomic<bool>& got) : korvo_thread(nullptr, PRIORITY_NORMAL), pd_m(m), pd_got(got) {}

 protected:
  void* run_joinable(void*) override {
    korvo_mutex_lock g(pd_m);
    pd_got = true;
    return nullptr;
  }

 private:
  korvo_mutex& pd_m;
  std::atomic<bool>& pd_got;
};

TEST(KorvoMutex, HolderMayLockAgainAndReleasesOnLastUnlock) {
  korvo_mutex m;
  std::atomic<bool> got{false};
  m.lock();
  m.lock();
  auto* t = new Locker(m, got);
  t->start_undetached();
  m.unlock();
  // Still held once: the other thread must not get in. A short pause gives it
  // the chance to go wrong; passing cannot depend on timing.
  korvo_thread::sleep(0, 50000000);
  EXPECT_FALSE(got.load());
  m.unlock();
  t->join(nullptr);
  EXPECT_TRUE(got.load());
}

TEST(KorvoMutex, GuardReleasesWhenAnExceptionLeavesTheScope) {
  korvo_mutex m;
  try {
    korvo_mutex_lock g(m);
    korvo_mutex_lock again(m);
    throw std::runtime_error("leave");
  } catch (const std::runtime_error&) {
  }
  std::atomic<bool> got{false};
  auto* t = new Locker(m, got);
  t->start_undetached();
  t->join(nullptr);  // returns only if the guard released both locks
  EXPECT_TRUE(got.load());
}

// Many threads taking one mutex, nested, over and over: every increment made
// under it survives (a lost one means two holders at once), and the waiters
// queued behind a holder all get in.
class Incrementer : public korvo_thread {
 public:
  Incrementer(korvo_mutex& m, long& counter, int rounds)
      : korvo_thread(nullptr, PRIORITY_NORMAL), pd_m(m), pd_counter(counter), pd_rounds(rounds) {}

 protected:
  void* run_joinable(void*) override {
    for (int i = 0; i < pd_rounds; ++i) {
      korvo_mutex_lock g(pd_m);
      korvo_mutex_lock again(pd_m);
      const long v = pd_counter;
      if (i % 64 == 0) korvo_thread::yield();  // lets others queue on the held mutex
      pd_counter = v + 1;
    }
    return nullptr;
  }

 private:
  korvo_mutex& pd_m;
  long& pd_counter;
  int pd_rounds;
};

TEST(KorvoMutex, ContendedLockingLosesNoUpdate) {
  constexpr int kThreads = 8, kRounds = 20000;
  korvo_mutex m;
  long counter = 0;
  std::vector<korvo_thread*> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.push_back(new Incrementer(m, counter, kRounds));
    threads.back()->start_undetached();
  }
  for (auto* t : threads) t->join(nullptr);
  korvo_mutex_lock g(m);
  EXPECT_EQ(counter, long(kThreads) * kRounds);
}

TEST(KorvoMutexDeathTest, UnlockWithoutHoldingAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        korvo_mutex m;
        m.unlock();
      },
      "");
  EXPECT_DEATH(
      {
        korvo_mutex m;
        m.lock();
        m.unlock();
        m.unlock();
      },
      "");
}

// Waits on a condition until woken, recording what timedwait returned.
class SignalWaiter : public korvo_thread {
 public:
  SignalWaiter(korvo_mutex& m, korvo_condition& c, korvo_condition& ready, bool& waiting, bool& woken)
      : korvo_thread(nullptr, PRIORITY_NORMAL), m(m), c(c), ready(ready), waiting(waiting), woken(woken) {}

 protected:
  void* run_joinable(void*) override {
    unsigned long s, ns;
    get_time(&s, &ns, kSafetySecs, 0);
    korvo_mutex_lock g(m);
    waiting = true;
    ready.signal();
    int rc = 1;
    while (!woken && rc != 0) rc = c.timedwait(s, ns);
    return reinterpret_cast<void*>(static_cast<long>(rc));
  }

 private:
  korvo_mutex& m;
  korvo_condition& c;
  korvo_condition& ready;
  bool& waiting;
  bool& woken;
};

TEST(KorvoCondition, TimedwaitReturnsNonZeroWhenSignalled) {
  korvo_mutex m;
  korvo_condition c(&m), ready(&m);
  bool waiting = false, woken = false;
  auto* t = new SignalWaiter(m, c, ready, waiting, woken);
  t->start_undetached();
  {
    unsigned long s, ns;
    korvo_thread::get_time(&s, &ns, kSafetySecs, 0);
    korvo_mutex_lock g(m);
    while (!waiting) ASSERT_NE(ready.timedwait(s, ns), 0);
    // The waiter released the mutex only by entering timedwait, so it is
    // waiting now.
    woken = true;
    c.signal();
  }
  void* rc = nullptr;
  t->join(&rc);
  EXPECT_NE(reinterpret_cast<long>(rc), 0);
}

TEST(KorvoCondition, TimedwaitReturnsZeroOnceTheDeadlinePassed) {
  korvo_mutex m;
  korvo_condition c(&m);
  unsigned long s, ns;
  korvo_thread::get_time(&s, &ns, 0, 20000000);
  korvo_mutex_lock g(m);
  int rc = 1;
  // Spurious wake-ups may return early; nobody signals, so the deadline ends it.
  for (int i = 0; i < 1000 && rc != 0; ++i) rc = c.timedwait(s, ns);
  EXPECT_EQ(rc, 0);
  unsigned long now_s, now_ns;
  korvo_thread::get_time(&now_s, &now_ns);
  EXPECT_TRUE(notBefore(now_s, now_ns, s, ns));
}

TEST(KorvoCondition, TimedwaitCarriesAnOversizedNanosecondPart) {
  korvo_mutex m;
  korvo_condition c(&m);
  unsigned long s, ns;
  korvo_thread::get_time(&s, &ns);
  korvo_mutex_lock g(m);
  // Two seconds in the past written with a nanosecond part of 1.5 seconds.
  EXPECT_EQ(c.timedwait(s - 2, 1500000000UL), 0);
}

TEST(KorvoCondition, TimedwaitWithAFarDeadlineStillWakesOnSignal) {
  korvo_mutex m;
  korvo_condition c(&m), ready(&m);
  bool waiting = false, woken = false;
  // A deadline beyond time_t must not be taken as one in the past.
  class FarWaiter : public korvo_thread {
   public:
    FarWaiter(korvo_mutex& m, korvo_condition& c, korvo_condition& r, bool& w, bool& k)
        : m(m), c(c), r(r), w(w), k(k) {}

   protected:
    void* run_joinable(void*) override {
      korvo_mutex_lock g(m);
      w = true;
      r.signal();
      int rc = 1;
      for (int i = 0; i < 1000 && !k && rc != 0; ++i) rc = c.timedwait(~0UL, 0);
      return reinterpret_cast<void*>(static_cast<long>(rc != 0 && k));
    }

   private:
    korvo_mutex& m;
    korvo_condition& c;
    korvo_condition& r;
    bool& w;
    bool& k;
  };
  auto* t = new FarWaiter(m, c, ready, waiting, woken);
  t->start_undetached();
  {
    unsigned long s, ns;
    korvo_thread::get_time(&s, &ns, kSafetySecs, 0);
    korvo_mutex_lock g(m);
    while (!waiting) ASSERT_NE(ready.timedwait(s, ns), 0);
    woken = true;
    c.signal();
  }
  void* ok = nullptr;
  t->join(&ok);
  EXPECT_NE(ok, nullptr);
}

// Several waiters, each released by its own signal.
class CountingWaiter : public korvo_thread {
 public:
  CountingWaiter(korvo_mutex& m, korvo_condition& c, korvo_condition& ready, int& waiting, int& tickets)
      : m(m), c(c), ready(ready), waiting(waiting), tickets(tickets) {}

 protected:
  void* run_joinable(void*) override {
    unsigned long s, ns;
    get_time(&s, &ns, kSafetySecs, 0);
    korvo_mutex_lock g(m);
    ++waiting;
    ready.signal();
    while (tickets == 0) {
      if (c.timedwait(s, ns) == 0) return nullptr;
    }
    --tickets;
    return this;
  }

 private:
  korvo_mutex& m;
  korvo_condition& c;
  korvo_condition& ready;
  int& waiting;
  int& tickets;
};

TEST(KorvoCondition, OneSignalPerWaiterReleasesEveryWaiter) {
  constexpr int kWaiters = 4;
  korvo_mutex m;
  korvo_condition c(&m), ready(&m);
  int waiting = 0, tickets = 0;
  std::vector<korvo_thread*> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.push_back(new CountingWaiter(m, c, ready, waiting, tickets));
    threads.back()->start_undetached();
  }
  {
    unsigned long s, ns;
    korvo_thread::get_time(&s, &ns, kSafetySecs, 0);
    korvo_mutex_lock g(m);
    while (waiting < kWaiters) ASSERT_NE(ready.timedwait(s, ns), 0);
    for (int i = 0; i < kWaiters; ++i) {
      ++tickets;
      c.signal();
    }
  }
  int released = 0;
  for (auto* t : threads) {
    void* r = nullptr;
    t->join(&r);
    if (r) ++released;
  }
  EXPECT_EQ(released, kWaiters);
  EXPECT_EQ(tickets, 0);
}

// A detached thread that reports its argument and its own destruction.
class DetachedBody : public korvo_thread {
 public:
  DetachedBody(void* arg, Latch& ran, Latch& gone, void*& seen)
      : korvo_thread(arg, PRIORITY_NORMAL), pd_ran(ran), pd_gone(gone), pd_seen(seen) {}

 protected:
  ~DetachedBody() override { pd_gone.open(); }
  void run_detached(void* arg) override {
    {
      korvo_mutex_lock g(pd_ran.m);
      pd_seen = arg;
    }
    pd_ran.open();
  }

 private:
  Latch& pd_ran;
  Latch& pd_gone;
  void*& pd_seen;
};

TEST(KorvoThread, DetachedThreadIsDisposedOfAfterItsBody) {
  Latch ran, gone;
  void* seen = nullptr;
  int token = 0;
  (new DetachedBody(&token, ran, gone, seen))->start();
  ASSERT_TRUE(ran.waitOpen());
  ASSERT_TRUE(gone.waitOpen());
  korvo_mutex_lock g(ran.m);
  EXPECT_EQ(seen, &token);
}

// A joinable thread whose result is derived from its argument.
class JoinableBody : public korvo_thread {
 public:
  JoinableBody(void* arg, bool& destroyed) : korvo_thread(arg, PRIORITY_NORMAL), pd_destroyed(destroyed) {}

 protected:
  ~JoinableBody() override { pd_destroyed = true; }
  void* run_joinable(void* arg) override { return static_cast<int*>(arg) + 1; }

 private:
  bool& pd_destroyed;
};

TEST(KorvoThread, JoinReturnsTheResultAndDisposesOfTheThread) {
  int values[2] = {0, 0};
  bool destroyed = false;
  auto* t = new JoinableBody(&values[0], destroyed);
  t->start_undetached();
  void* result = nullptr;
  t->join(&result);
  EXPECT_EQ(result, &values[1]);
  EXPECT_TRUE(destroyed);
}

TEST(KorvoThread, JoinWithoutResultPointer) {
  int value = 0;
  bool destroyed = false;
  auto* t = new JoinableBody(&value, destroyed);
  t->start_undetached();
  t->join(nullptr);
  EXPECT_TRUE(destroyed);
}

TEST(KorvoThread, SleepLastsAtLeastTheGivenTime) {
  unsigned long s, ns;
  korvo_thread::get_time(&s, &ns, 0, 30000000);
  korvo_thread::sleep(0, 30000000);
  unsigned long now_s, now_ns;
  korvo_thread::get_time(&now_s, &now_ns);
  EXPECT_TRUE(notBefore(now_s, now_ns, s, ns));
  korvo_thread::yield();
}

TEST(KorvoThread, GetTimeNormalisesAndAddsTheRelativeTime) {
  unsigned long s0, ns0, s1, ns1;
  korvo_thread::get_time(&s0, &ns0);
  korvo_thread::get_time(&s1, &ns1, 2, 1500000000UL);
  EXPECT_LT(ns0, 1000000000UL);
  EXPECT_LT(ns1, 1000000000UL);
  // At least 3.5 seconds after the first reading.
  EXPECT_GE(nanos(s1, ns1) - nanos(s0, ns0), 3500000000ULL);
  unsigned long far_s, far_ns;
  korvo_thread::get_time(&far_s, &far_ns, ~0UL, 0);
  EXPECT_EQ(far_s, ~0UL);  // saturates instead of wrapping into the past
}

}  // namespace
