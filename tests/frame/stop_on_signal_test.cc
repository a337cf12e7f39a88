// korvoORB::stopOnSignal in this process: a SIGTERM or SIGINT sent to the
// process runs the action once on the waiting thread; a helper destroyed
// without a signal joins its thread without running the action; wait()
// returns the signal taken.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "korvoORB/stop_on_signal.h"

namespace {

struct Flag {
  std::mutex m;
  std::condition_variable cv;
  int runs = 0;

  void raise() {
    std::lock_guard<std::mutex> g(m);
    ++runs;
    cv.notify_all();
  }
  bool waitForRun() {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::seconds(20), [this] { return runs > 0; });
  }
};

TEST(StopOnSignal, EitherSignalRunsTheActionOnce) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    Flag flag;
    {
      korvoORB::stopOnSignal stop;
      stop.start([&flag] { flag.raise(); });
      stop.start([] { ADD_FAILURE() << "a second start made a second waiter"; });
      ASSERT_EQ(kill(getpid(), sig), 0);
      EXPECT_TRUE(flag.waitForRun());
    }
    EXPECT_EQ(flag.runs, 1);
  }
}

TEST(StopOnSignal, EndingWithoutASignalSkipsTheAction) {
  Flag flag;
  {
    korvoORB::stopOnSignal stop;
    stop.start([&flag] { flag.raise(); });
  }
  EXPECT_EQ(flag.runs, 0);
}

TEST(StopOnSignal, WaitReturnsTheSignal) {
  korvoORB::stopOnSignal stop;
  ASSERT_EQ(kill(getpid(), SIGINT), 0);  // blocked: pending until taken
  EXPECT_EQ(stop.wait(), SIGINT);
}

}  // namespace
