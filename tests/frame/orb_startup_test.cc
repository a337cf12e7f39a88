// The failure path of CORBA::ORB_init's start-up step: a failed start-up
// leaves the ORB singleton null and the next call runs it again.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "frame/orb_state.h"
#include "frame/runtime_startup.h"
#include "giop/principal.h"
#include "korvoORB/fatal_exception.h"
#include "korvoORB/orb.h"
#include "korvoORB/tunables.h"
#include "support/arg_vector.h"
#include "support/capture_stderr.h"

namespace {

// What the start-up hook saw and what it is told to do.
enum class Failure { none, initialize, initializeMinor5, badParam, stdException, fatal };
Failure nextFailure = Failure::none;
int startups = 0;
std::string seenHost;
bool seenHostNull = false;
CORBA::UShort seenPort = 0;

void hook(const char* host, CORBA::UShort port) {
  ++startups;
  seenHostNull = host == nullptr;
  seenHost = host ? host : "";
  seenPort = port;
  switch (nextFailure) {
    case Failure::none:
      return;
    case Failure::initialize:
      throw CORBA::INITIALIZE(0, CORBA::COMPLETED_NO);
    case Failure::initializeMinor5:
      throw CORBA::INITIALIZE(5, CORBA::COMPLETED_MAYBE);
    case Failure::badParam:
      throw CORBA::BAD_PARAM(3, CORBA::COMPLETED_MAYBE);
    case Failure::stdException:
      throw std::runtime_error("start-up step failed");
    case Failure::fatal:
      throw korvoORB::fatalException("orb_startup_test", 1, "broken");
  }
}

struct HookInstalled {
  HookInstalled() { korvo::runtimeStartupTestHook = &hook; }
  ~HookInstalled() { korvo::runtimeStartupTestHook = nullptr; }
};

struct InitFailure {
  bool raised = false;
  CORBA::ULong minor = 99;
  CORBA::CompletionStatus completed = CORBA::COMPLETED_YES;
};

InitFailure initExpectingFailure(std::vector<std::string> args) {
  korvo_test::ArgVector av(std::move(args));
  InitFailure f;
  try {
    CORBA::ORB_init(av.argc, av.argv(), "korvoORB2");
  } catch (const CORBA::INITIALIZE& e) {
    f.raised = true;
    f.minor = e.minor();
    f.completed = e.completed();
  }
  return f;
}

// One test: the steps depend on the process starting with no ORB.
TEST(OrbStartup, FailedStartUpLeavesNoOrbAndTheNextCallStartsAgain) {
  ASSERT_EQ(korvo::orbSingleton(), nullptr) << "run this test in a fresh process";
  HookInstalled installed;

  // An INITIALIZE from the sequence reaches the caller; nothing is logged by
  // ORB_init itself; the default server name was set before the sequence.
  nextFailure = Failure::initialize;
  InitFailure f;
  std::string log;
  {
    korvo_test::CaptureStderr capture;
    f = initExpectingFailure({});
    log = capture.text();
  }
  EXPECT_TRUE(f.raised);
  EXPECT_EQ(f.minor, 0u);
  EXPECT_EQ(f.completed, CORBA::COMPLETED_NO);
  EXPECT_EQ(log, "");
  EXPECT_EQ(startups, 1);
  EXPECT_TRUE(seenHostNull);
  EXPECT_EQ(seenPort, 900);
  EXPECT_EQ(korvo::orbSingleton(), nullptr);
  ASSERT_NE(korvoORB::serverName, nullptr);
  EXPECT_STREQ(korvoORB::serverName, "unknown");
  EXPECT_EQ(korvo::myPrincipalID.length(), 0u);

  // An INITIALIZE raised inside passes through unchanged.
  nextFailure = Failure::initializeMinor5;
  f = initExpectingFailure({"prog"});
  EXPECT_TRUE(f.raised);
  EXPECT_EQ(f.minor, 5u);
  EXPECT_EQ(f.completed, CORBA::COMPLETED_MAYBE);
  EXPECT_EQ(startups, 2);

  // Any other exception becomes INITIALIZE(0, COMPLETED_NO).
  for (Failure other : {Failure::badParam, Failure::stdException}) {
    nextFailure = other;
    f = initExpectingFailure({"prog"});
    EXPECT_TRUE(f.raised);
    EXPECT_EQ(f.minor, 0u);
    EXPECT_EQ(f.completed, CORBA::COMPLETED_NO);
    EXPECT_EQ(korvo::orbSingleton(), nullptr);
  }
  EXPECT_EQ(startups, 4);

  // A broken invariant is not disguised as a start-up failure.
  nextFailure = Failure::fatal;
  {
    korvo_test::ArgVector av({"prog"});
    EXPECT_THROW(CORBA::ORB_init(av.argc, av.argv(), "korvoORB2"), korvoORB::fatalException);
  }
  EXPECT_EQ(startups, 5);
  EXPECT_EQ(korvo::orbSingleton(), nullptr);

  // The next call parses and runs the sequence again, with the initial host
  // and port gathered by the parser; it succeeds this time.
  nextFailure = Failure::none;
  korvo_test::ArgVector av({"prog", "-ORBInitialHost", "127.0.0.1", "-ORBInitialPort", "2809", "rest"});
  CORBA::ORB_ptr orb = CORBA::ORB_init(av.argc, av.argv(), "korvoORB2");
  ASSERT_NE(orb, nullptr);
  EXPECT_EQ(av.remaining(), (std::vector<std::string>{"prog", "rest"}));
  EXPECT_EQ(startups, 6);
  EXPECT_FALSE(seenHostNull);
  EXPECT_EQ(seenHost, "127.0.0.1");
  EXPECT_EQ(seenPort, 2809);
  EXPECT_EQ(korvo::orbSingleton(), orb);
  EXPECT_EQ(korvo::myPrincipalID.length(), 7u);

  // Once initialised, the sequence never runs again, even if it would fail.
  nextFailure = Failure::initialize;
  korvo_test::ArgVector again({"prog"});
  EXPECT_EQ(CORBA::ORB_init(again.argc, again.argv(), "korvoORB2"), orb);
  EXPECT_EQ(startups, 6);
}

}  // namespace
