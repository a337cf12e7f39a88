// The retry policy of one invocation across two failed attempts, with
// handlers that allow one retry: once an attempt has ended COMPLETED_MAYBE
// (a request sent on a connection that then broke), the failure the caller
// finally gets says COMPLETED_MAYBE too, even when the retry failed before
// sending anything; type and minor code stay. Which handler decides is in
// the case: a request that may have run goes to the communication-failure
// handler, one that provably did not on a reused connection to the transient
// one.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvoORB/exception_handlers.h"
#include "korvoORB/invocation.h"
#include "support/object_fixtures.h"

namespace {

using Bytes = std::vector<CORBA::Octet>;

int transientCalls = 0;
int commCalls = 0;

// Each allows one retry of the invocation between them, then gives up.
CORBA::Boolean retryOnce(void*, CORBA::ULong, const CORBA::TRANSIENT&) {
  ++transientCalls;
  return transientCalls + commCalls == 1;
}
CORBA::Boolean retryOnceComm(void*, CORBA::ULong, const CORBA::COMM_FAILURE&) {
  ++commCalls;
  return transientCalls + commCalls == 1;
}
CORBA::Boolean giveUpSystem(void*, CORBA::ULong, const CORBA::SystemException&) { return 0; }

struct attemptFailure {
  std::function<void()> raise;
  bool reused;
};

struct policyCase {
  const char* name;
  attemptFailure first;
  attemptFailure second;  // only reached when the first is retried
  std::string expectedId;
  CORBA::ULong expectedMinor;
  CORBA::CompletionStatus expectedCompletion;
  int expectedTransientCalls;
  int expectedCommCalls;
};

template <class E>
std::function<void()> raise(CORBA::ULong minor, CORBA::CompletionStatus c) {
  return [minor, c] { throw E(minor, c); };
}

class InvocationPolicy : public ::testing::TestWithParam<policyCase> {
 protected:
  void SetUp() override {
    korvotest::processOutgoingFactory();
    transientCalls = 0;
    commCalls = 0;
    const Bytes key = {9, 8, 7, 6};
    auto profiles = std::make_unique<IOP::TaggedProfileList>();
    profiles->length(1);
    (*profiles)[0] = korvotest::iiopProfile("127.0.0.1", 4101, key);
    pd_proxy = new korvotest::_proxy_Test(korvotest::outgoingRope("127.0.0.1", 4101),
                                          const_cast<CORBA::Octet*>(key.data()), 4, profiles.get(), 0);
    korvoORB::installTransientExceptionHandler(pd_proxy, nullptr, retryOnce);
    korvoORB::installCommFailureExceptionHandler(pd_proxy, nullptr, retryOnceComm);
    korvoORB::installSystemExceptionHandler(pd_proxy, nullptr, giveUpSystem);
  }
  void TearDown() override { CORBA::release(pd_proxy); }

  korvotest::Test* pd_proxy = nullptr;
};

TEST_P(InvocationPolicy, TheCallerLearnsThatTheRequestMayHaveRun) {
  const policyCase& c = GetParam();
  korvo::invocationPolicy policy(pd_proxy->PR_getobj());
  bool retried = false;
  try {
    for (const attemptFailure* a : {&c.first, &c.second}) {
      try {
        a->raise();
      } catch (const CORBA::SystemException&) {
        policy.retryOrRethrow(a->reused, 0);
        retried = true;
      }
    }
    FAIL() << "the policy retried both attempts";
  } catch (const CORBA::SystemException& e) {
    EXPECT_EQ(c.expectedId, e.NP_RepositoryId());
    EXPECT_EQ(c.expectedMinor, e.minor());
    EXPECT_EQ(c.expectedCompletion, e.completed());
  }
  EXPECT_TRUE(retried);
  EXPECT_EQ(c.expectedTransientCalls, transientCalls);
  EXPECT_EQ(c.expectedCommCalls, commCalls);
}

const CORBA::CompletionStatus NO = CORBA::COMPLETED_NO;
const CORBA::CompletionStatus MAYBE = CORBA::COMPLETED_MAYBE;

INSTANTIATE_TEST_SUITE_P(
    Attempts, InvocationPolicy,
    ::testing::Values(
        policyCase{"BrokenAfterSendingThenRefused", {raise<CORBA::COMM_FAILURE>(0, MAYBE), true},
                   {raise<CORBA::COMM_FAILURE>(111, NO), false}, "IDL:omg.org/CORBA/COMM_FAILURE", 111, MAYBE, 0, 2},
        policyCase{"NeverSentThenRefused", {raise<CORBA::COMM_FAILURE>(0, NO), true},
                   {raise<CORBA::COMM_FAILURE>(111, NO), false}, "IDL:omg.org/CORBA/COMM_FAILURE", 111, NO, 1, 1},
        policyCase{"BrokenAfterSendingThenTransient", {raise<CORBA::COMM_FAILURE>(0, MAYBE), true},
                   {raise<CORBA::TRANSIENT>(7, NO), false}, "IDL:omg.org/CORBA/TRANSIENT", 7, MAYBE, 1, 1},
        policyCase{"BrokenAfterSendingThenAnotherException", {raise<CORBA::COMM_FAILURE>(0, MAYBE), true},
                   {raise<CORBA::BAD_PARAM>(3, NO), false}, "IDL:omg.org/CORBA/BAD_PARAM", 3, MAYBE, 0, 1},
        policyCase{"BrokenAfterSendingThenRunForCertain", {raise<CORBA::COMM_FAILURE>(0, MAYBE), true},
                   {raise<CORBA::BAD_PARAM>(3, CORBA::COMPLETED_YES), false}, "IDL:omg.org/CORBA/BAD_PARAM", 3,
                   CORBA::COMPLETED_YES, 0, 1},
        policyCase{"BrokenAfterSendingOnAFreshConnection", {raise<CORBA::COMM_FAILURE>(5, MAYBE), false},
                   {raise<CORBA::COMM_FAILURE>(0, NO), false}, "IDL:omg.org/CORBA/COMM_FAILURE", 0, MAYBE, 0, 2}),
    [](const ::testing::TestParamInfo<policyCase>& i) { return std::string(i.param.name); });

}  // namespace
