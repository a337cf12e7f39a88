// Exception handlers: the process-wide pairs and the per-object table, which
// handler the dispatch functions call with which cookie and retry count, the
// default transient policy and its delays, the table records' life with the
// objects, and installations racing on many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korvoORB/exception_handlers.h"
#include "korvoORB/log.h"
#include "korvoORB/object.h"
#include "korvoORB/object_table.h"
#include "support/capture_stderr.h"
#include "support/object_fixtures.h"

namespace {

using Bytes = std::vector<CORBA::Octet>;

// What a recording handler saw last.
struct seen {
  // Counts calls across all three recording functions when they share one cookie, whereas the
  // fields below hold just the latest call's values.
  int calls = 0;
  void* cookie = nullptr;
  CORBA::ULong retries = 0;
  CORBA::ULong minor = 0;
  // What the recording handler returns: true asks for a retry, false gives up. A fresh seen{}
  // answers true.
  bool answer = true;
};

// The addresses of these two serve as cookies, so the recorder that changed shows which
// installation the dispatch chose. They outlive each test, which is why SetUp resets them.
seen processWide, perObject;

// The cookie must be the address of a live seen, since it is cast back and written through without
// a null check.
CORBA::Boolean recordTransient(void* cookie, CORBA::ULong n, const CORBA::TRANSIENT& e) {
  seen* s = static_cast<seen*>(cookie);
  ++s->calls;
  s->cookie = cookie;
  s->retries = n;
  s->minor = e.minor();
  return s->answer;
}

CORBA::Boolean recordCommFailure(void* cookie, CORBA::ULong n, const CORBA::COMM_FAILURE& e) {
  seen* s = static_cast<seen*>(cookie);
  ++s->calls;
  s->cookie = cookie;
  s->retries = n;
  s->minor = e.minor();
  return s->answer;
}

// Takes the base class by reference, so BAD_PARAM, NO_MEMORY and UNKNOWN all arrive here with
// their own minor code.
CORBA::Boolean recordSystem(void* cookie, CORBA::ULong n, const CORBA::SystemException& e) {
  seen* s = static_cast<seen*>(cookie);
  ++s->calls;
  s->cookie = cookie;
  s->retries = n;
  s->minor = e.minor();
  return s->answer;
}

class ExceptionHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    korvotest::processOutgoingFactory();
    processWide = seen{};
    perObject = seen{};
  }
  // Process-wide handlers, retry delays and the trace level outlast the fixture, so each is set
  // here for the next test. Without this a later test could still call a recorder or run with a
  // zero delay.
  void TearDown() override {
    korvoORB::installTransientExceptionHandler(nullptr, korvoORB::defaultTransientExceptionHandler);
    korvoORB::installCommFailureExceptionHandler(nullptr, defaultCommFailure);
    korvoORB::installSystemExceptionHandler(nullptr, defaultSystem);
    korvoORB::defaultTransientRetryDelayIncrement = 1;
    korvoORB::defaultTransientRetryDelayMaximum = 30;
    korvoORB::traceLevel = 1;
  }

  // Installed process-wide by TearDown. Both ignore their arguments and return 0, which the
  // dispatch functions hand back as "do not retry".
  static CORBA::Boolean defaultCommFailure(void*, CORBA::ULong, const CORBA::COMM_FAILURE&) { return 0; }
  static CORBA::Boolean defaultSystem(void*, CORBA::ULong, const CORBA::SystemException&) { return 0; }

  // A ready Test proxy to 127.0.0.1:port, one reference for the caller.
  korvotest::Test* proxy(CORBA::UShort port) {
    // The constructor call below passes the key as a bare pointer with a literal 4 as its size, so
    // the two must change together.
    const Bytes key = {1, 2, 3, 4};
    auto profiles = std::make_unique<IOP::TaggedProfileList>();
    profiles->length(1);
    (*profiles)[0] = korvotest::iiopProfile("127.0.0.1", port, key);
    return new korvotest::_proxy_Test(korvotest::outgoingRope("127.0.0.1", port),
                                      const_cast<CORBA::Octet*>(key.data()), 4, profiles.get(), 0);
  }
};

TEST_F(ExceptionHandlers, DefaultsGiveUpOnCommFailureAndSystemExceptions) {
  korvotest::Test* p = proxy(4001);
  // With an increment of 0 the computed delay is 0 for any retry count, so the transient call with
  // count 7 can answer true without holding up the test.
  korvoORB::defaultTransientRetryDelayIncrement = 0;
  EXPECT_TRUE(_korvo_callTransientExceptionHandler(p, 7, CORBA::TRANSIENT(0, CORBA::COMPLETED_NO)));
  EXPECT_FALSE(_korvo_callCommFailureExceptionHandler(p, 0, CORBA::COMM_FAILURE(0, CORBA::COMPLETED_NO)));
  EXPECT_FALSE(_korvo_callSystemExceptionHandler(p, 0, CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO)));
  // A null object has no handlers of its own, so the dispatch falls back to the process-wide one
  // and gets its refusal.
  EXPECT_FALSE(_korvo_callSystemExceptionHandler(nullptr, 0, CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO)));
  CORBA::release(p);
}

TEST_F(ExceptionHandlers, PerObjectHandlerOverridesProcessWideForThatObjectOnly) {
  korvotest::Test* a = proxy(4002);
  korvotest::Test* b = proxy(4003);
  korvoORB::installTransientExceptionHandler(&processWide, recordTransient);
  korvoORB::installCommFailureExceptionHandler(&processWide, recordCommFailure);
  korvoORB::installSystemExceptionHandler(&processWide, recordSystem);
  // The process-wide recorder keeps answering true, so the return value as well as the counters
  // tells which of the two was asked.
  perObject.answer = false;
  korvoORB::installTransientExceptionHandler(a, &perObject, recordTransient);
  korvoORB::installCommFailureExceptionHandler(a, &perObject, recordCommFailure);
  korvoORB::installSystemExceptionHandler(a, &perObject, recordSystem);

  EXPECT_FALSE(_korvo_callTransientExceptionHandler(a, 3, CORBA::TRANSIENT(11, CORBA::COMPLETED_NO)));
  EXPECT_EQ(1, perObject.calls);
  EXPECT_EQ(&perObject, perObject.cookie);
  EXPECT_EQ(3u, perObject.retries);
  EXPECT_EQ(11u, perObject.minor);
  // Both calls go to the same recorder as the transient one: the count reaches 3 and the retry
  // count left behind is the 5 of the last call. The process-wide count staying at 0 shows that a
  // per-object handler replaces the process-wide one and is not called in addition to it.
  EXPECT_FALSE(_korvo_callCommFailureExceptionHandler(a, 4, CORBA::COMM_FAILURE(12, CORBA::COMPLETED_NO)));
  EXPECT_FALSE(_korvo_callSystemExceptionHandler(a, 5, CORBA::NO_MEMORY(13, CORBA::COMPLETED_NO)));
  EXPECT_EQ(3, perObject.calls);
  EXPECT_EQ(5u, perObject.retries);
  EXPECT_EQ(0, processWide.calls);

  // The other object still reaches the process-wide handlers, with their
  // cookie.
  EXPECT_TRUE(_korvo_callTransientExceptionHandler(b, 0, CORBA::TRANSIENT(21, CORBA::COMPLETED_NO)));
  EXPECT_TRUE(_korvo_callCommFailureExceptionHandler(b, 1, CORBA::COMM_FAILURE(22, CORBA::COMPLETED_NO)));
  EXPECT_TRUE(_korvo_callSystemExceptionHandler(b, 2, CORBA::UNKNOWN(23, CORBA::COMPLETED_NO)));
  EXPECT_EQ(3, processWide.calls);
  EXPECT_EQ(&processWide, processWide.cookie);
  EXPECT_EQ(2u, processWide.retries);
  EXPECT_EQ(23u, processWide.minor);
  CORBA::release(a);
  CORBA::release(b);
}

// If a nil reference were taken to mean "process-wide", the dispatch below would reach
// recordTransient and perObject.calls would be 1. The default handler answers instead, with its
// delay set to 0.
TEST_F(ExceptionHandlers, NilReferencesAreIgnored) {
  korvoORB::installTransientExceptionHandler(CORBA::Object::_nil(), &perObject, recordTransient);
  korvoORB::installSystemExceptionHandler(static_cast<CORBA::Object*>(nullptr), &perObject, recordSystem);
  korvoORB::defaultTransientRetryDelayIncrement = 0;
  EXPECT_TRUE(_korvo_callTransientExceptionHandler(nullptr, 0, CORBA::TRANSIENT(0, CORBA::COMPLETED_NO)));
  EXPECT_EQ(0, perObject.calls);
}

TEST_F(ExceptionHandlers, OneRecordPerObjectRemovedWithTheObject) {
  korvotest::Test* p = proxy(4004);
  // The table is keyed by the korvoObject base pointer. It is kept apart because the last lookup
  // comes after the proxy is gone, when the pointer serves purely as a key and must not be
  // dereferenced.
  const korvoObject* core = p;
  korvoORB::installTransientExceptionHandler(p, &perObject, recordTransient);
  korvoExHandlers* first;
  {
    // Each iterator lives in a block of its own, so none is alive while a handler is installed or
    // the object is released.
    korvoExHandlers_iterator it;
    first = it.find(core);
    ASSERT_NE(nullptr, first);
  }
  korvoORB::installSystemExceptionHandler(p, &processWide, recordSystem);
  {
    korvoExHandlers_iterator it;
    EXPECT_EQ(first, it.find(core)) << "a second class of handler made a second record";
    EXPECT_EQ(&perObject, first->transient_cookie);
    EXPECT_EQ(&processWide, first->sysexcpt_cookie);
    // The record has a slot for each class of handler, and a class that was not installed keeps a
    // null one.
    EXPECT_EQ(nullptr, first->commfail_hdr);
  }
  // The object's flags mirror the filled slots: transient and system are set, communication
  // failure is clear. The accessor below must likewise return null for the empty slot although the
  // object has a record.
  const CORBA::ULong f = p->flags();
  EXPECT_TRUE(f & korvoObject::flagTransientHandler);
  EXPECT_TRUE(f & korvoObject::flagSystemExceptionHandler);
  EXPECT_FALSE(f & korvoObject::flagCommFailureHandler);
  void* cookie = nullptr;
  EXPECT_EQ(nullptr, p->_commFailureExceptionHandler(cookie));

  // proxy() handed out a single reference, so this release destroys the object, and its table
  // record must go with it. A record left behind could be found by a later object at the same
  // address.
  CORBA::release(p);  // the last reference: the proxy goes
  korvoExHandlers_iterator it;
  EXPECT_EQ(nullptr, it.find(core));
}

TEST_F(ExceptionHandlers, DefaultTransientDelaysGrowToTheMaximum) {
  // The delay is increment times retries, capped at maximum: 3 * 3 gives 9, while 3 * 4 = 12 is
  // cut to 10. The last two rows overflow 32 bits: 2 * 0x80000000 would wrap to 0 and 0xffffffff *
  // 2 to 0xfffffffe, yet the result must be the maximum.
  struct row {
    CORBA::ULong increment, maximum, retries, delay;
  } rows[] = {
      {1, 30, 0, 0},  {1, 30, 1, 1},  {1, 30, 2, 2},       {1, 30, 29, 29}, {1, 30, 30, 30},
      {1, 30, 31, 30}, {1, 5, 5, 5},  {1, 5, 6, 5},        {3, 10, 3, 9},   {3, 10, 4, 10},
      {0, 30, 1000, 0}, {2, 30, 0x80000000u, 30}, {0xffffffffu, 0xffffffffu, 2, 0xffffffffu},
  };
  for (const row& r : rows) {
    korvoORB::defaultTransientRetryDelayIncrement = r.increment;
    korvoORB::defaultTransientRetryDelayMaximum = r.maximum;
    EXPECT_EQ(r.delay, korvo::defaultTransientRetryDelay(r.retries))
        << r.increment << " " << r.maximum << " " << r.retries;
  }
}

TEST_F(ExceptionHandlers, DefaultTransientHandlerLogsEachRetryAtLevel11) {
  korvoORB::defaultTransientRetryDelayIncrement = 0;
  korvoORB::traceLevel = 11;
  korvo_test::CaptureStderr capture;
  for (CORBA::ULong n = 0; n < 3; ++n)
    EXPECT_TRUE(korvoORB::defaultTransientExceptionHandler(nullptr, n, CORBA::TRANSIENT(0, CORBA::COMPLETED_NO)));
  // One level lower the handler still asks for a retry but logs nothing, so the captured text ends
  // with retry 2. The comparison is exact, including the fixed "th" suffix.
  korvoORB::traceLevel = 10;
  EXPECT_TRUE(korvoORB::defaultTransientExceptionHandler(nullptr, 3, CORBA::TRANSIENT(0, CORBA::COMPLETED_NO)));
  EXPECT_EQ(
      "korvoORB::defaultTransientExceptionHandler: retry 0th times.\n"
      "korvoORB::defaultTransientExceptionHandler: retry 1th times.\n"
      "korvoORB::defaultTransientExceptionHandler: retry 2th times.\n",
      capture.text());
}

// Repeating a request that ran, or may have run, could execute it twice. So the default handler
// agrees to a retry just for COMPLETED_NO.
TEST_F(ExceptionHandlers, DefaultTransientHandlerDeclinesWhatRanOrMayHaveRun) {
  korvoORB::defaultTransientRetryDelayIncrement = 0;
  EXPECT_FALSE(korvoORB::defaultTransientExceptionHandler(nullptr, 0, CORBA::TRANSIENT(0, CORBA::COMPLETED_YES)));
  EXPECT_FALSE(korvoORB::defaultTransientExceptionHandler(nullptr, 0, CORBA::TRANSIENT(0, CORBA::COMPLETED_MAYBE)));
  EXPECT_TRUE(korvoORB::defaultTransientExceptionHandler(nullptr, 0, CORBA::TRANSIENT(0, CORBA::COMPLETED_NO)));
}

TEST_F(ExceptionHandlers, ConcurrentInstallsLookupsAndDestructions) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  // Workers count mismatches here and the test checks the sum after the join. The counter is
  // atomic because all eight threads may increment it.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  // Each thread writes its own element, and the main thread reads them after the join, so the
  // plain int counters need no lock. The vector has its full size from the start, which keeps the
  // cookie addresses valid.
  std::vector<seen> cookies(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        korvotest::Test* p = proxy(static_cast<CORBA::UShort>(4100 + t));
        korvoORB::installCommFailureExceptionHandler(p, &cookies[t], recordCommFailure);
        // Odd rounds put a second class of handler on the object, so records with one and with two
        // classes come and go at the same time.
        if (i % 2) korvoORB::installTransientExceptionHandler(p, &cookies[t], recordTransient);
        cookies[t].answer = true;
        if (!_korvo_callCommFailureExceptionHandler(p, 0, CORBA::COMM_FAILURE(0, CORBA::COMPLETED_NO))) ++wrong;
        void* cookie = nullptr;
        if (p->_commFailureExceptionHandler(cookie) == nullptr || cookie != &cookies[t]) ++wrong;
        // Destroys the object in every round, so removals from the shared table run against other
        // threads' installs and lookups.
        CORBA::release(p);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, wrong.load());
  // Each round dispatches one communication failure and no transient exception, so a thread's
  // recorder must end at exactly 200 calls.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(kRounds, cookies[t].calls);
}

}  // namespace
