// The POA manager's states as calls see them, and the thread policies.
// Holding queues calls until the manager moves on, up to
// korvoORB::poaHoldLimit of them, and answers the ones beyond with
// TRANSIENT; discarding answers TRANSIENT(COMPLETED_NO); inactive
// OBJ_ADAPTER. The references carry a transient handler that does not
// retry (the default one retries TRANSIENT(COMPLETED_NO) without end).
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "poa/poa_fixture.h"

namespace {

using PortableServer::POA;
using PortableServer::POA_var;
using PortableServer::POAManager;

// Answering 0 lets the exception through to the caller, where it shows up as "TRANSIENT/NO".
CORBA::Boolean noRetry(void*, CORBA::ULong, const CORBA::TRANSIENT&) { return 0; }

// Gives each test a POA with a manager of its own, one active object in it and a reference to that
// object. The manager is left as created, so a test that wants calls served must activate it
// first.
class PoaManagerStates : public ::testing::Test {
 protected:
  void SetUp() override {
    korvotest::poaTestOrb(root_);
    // The counter outlives the fixture, which is made anew for each test, so the names run
    // "managed1", "managed2" and so on and never clash under the root.
    static int serial = 0;
    const std::string name = "managed" + std::to_string(++serial);
    // A nil manager asks for a new one. Holding or deactivating it then leaves the root's manager,
    // and the POAs under that, alone.
    poa_ = root_->create_POA(name.c_str(), POAManager::_nil(), policies());
    manager_ = poa_->the_POAManager();
    servant_ = new korvotest::echoServant;
    PortableServer::ObjectId_var id = poa_->activate_object(servant_.in());
    CORBA::Object_var obj = poa_->id_to_reference(id.in());
    echo_ = Echo::_narrow(obj.in());
    korvoORB::installTransientExceptionHandler(echo_.in(), nullptr, noRetry);
    // No call of these tests may wait without end, whatever goes wrong.
    korvoORB::setCallTimeout(echo_.in(), 20000);
  }
  void TearDown() override {
    // The second argument waits for running calls to end before the fixture lets go of its
    // servant. A POA that is already gone is no failure.
    try {
      poa_->destroy(1, 1);
    } catch (const CORBA::OBJECT_NOT_EXIST&) {
    }
  }
  // An empty list means the standard's default policies, among them system ids and an active
  // object map, which activate_object in SetUp relies on.
  virtual CORBA::PolicyList policies() { return CORBA::PolicyList(); }

  // The cast can't give null, since SetUp puts nothing but an echoServant into servant_.
  korvotest::echoServant& servant() { return *dynamic_cast<korvotest::echoServant*>(servant_.in()); }
  std::future<std::string> callAsync(const std::string& text) { return korvotest::callAsync(echo_.in(), text); }

  POA_var root_;
  POA_var poa_;
  PortableServer::POAManager_var manager_;
  PortableServer::ServantBase_var servant_;
  Echo_var echo_;
};

std::string callNow(Echo_ptr e, const char* text) { return korvotest::callOutcome(e, text); }

TEST_F(PoaManagerStates, HoldingQueuesCallsUntilActivated) {
  EXPECT_EQ(manager_->get_state(), POAManager::HOLDING);
  auto first = callAsync("first");
  auto second = callAsync("second");
  // Both wait; the servant has seen neither.
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_EQ(servant().calls.load(), 0);
  manager_->activate();
  EXPECT_EQ(manager_->get_state(), POAManager::ACTIVE);
  EXPECT_EQ(first.get(), "first");
  EXPECT_EQ(second.get(), "second");
  EXPECT_EQ(servant().calls.load(), 2);
}

TEST_F(PoaManagerStates, HoldingBeyondTheLimitAnswersTransient) {
  // With one place in the queue, "held" fills it and "over" is the first call beyond.
  korvoORB::poaHoldLimit = 1;
  auto held = callAsync("held");
  // This wait also settles the order: "held" must have taken the place before "over" is sent, or
  // the two could swap answers.
  ASSERT_EQ(held.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_EQ(callNow(echo_.in(), "over"), "TRANSIENT/NO");
  manager_->activate();
  EXPECT_EQ(held.get(), "held");
  // The limit is a global shared by all POAs in the process, so later tests need it back.
  korvoORB::poaHoldLimit = 100;
}

TEST_F(PoaManagerStates, DiscardingAnswersTransientAndReleasesTheHeld) {
  auto held = callAsync("held");
  ASSERT_EQ(held.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  // The call already queued is answered too, not just the ones that come later. The 0 means not to
  // wait for completion.
  manager_->discard_requests(0);
  EXPECT_EQ(manager_->get_state(), POAManager::DISCARDING);
  EXPECT_EQ(held.get(), "TRANSIENT/NO");
  EXPECT_EQ(callNow(echo_.in(), "discarded"), "TRANSIENT/NO");
  EXPECT_EQ(servant().calls.load(), 0);
  // Discarding can be undone, unlike the inactive state, and the same reference is served again.
  manager_->activate();
  EXPECT_EQ(callNow(echo_.in(), "served"), "served");
}

TEST_F(PoaManagerStates, InactiveAnswersObjAdapterForGood) {
  manager_->activate();
  EXPECT_EQ(callNow(echo_.in(), "before"), "before");
  manager_->deactivate(1, 1);
  EXPECT_EQ(manager_->get_state(), POAManager::INACTIVE);
  EXPECT_EQ(callNow(echo_.in(), "after"), "OBJ_ADAPTER/NO");
  // No state can be reached from inactive, so each of the three changes raises AdapterInactive.
  EXPECT_THROW(manager_->activate(), POAManager::AdapterInactive);
  EXPECT_THROW(manager_->hold_requests(0), POAManager::AdapterInactive);
  EXPECT_THROW(manager_->discard_requests(0), POAManager::AdapterInactive);
  manager_->deactivate(0, 0);  // inactive already: nothing
}

TEST_F(PoaManagerStates, HoldingWithCompletionWaitsForTheRunningCall) {
  manager_->activate();
  auto running = callAsync("hold 300");
  // The call must be inside the servant before the manager holds. If it came later it would be
  // queued instead, and nothing here would release it.
  ASSERT_TRUE(korvotest::eventually([&] { return servant().calls.load() == 1; }));
  manager_->hold_requests(1);
  // The call that was running has finished by now.
  EXPECT_EQ(running.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(running.get(), "hold 300");
}

// A servant whose call changes its own manager, as a program may.
struct managingServant : korvotest::echoServant {
  // The text of the call picks the change to make; any other text is simply echoed. A refusal goes
  // back as ordinary text with its minor code, so the client can compare it as a string.
  char* echoString(const char* mesg) override {
    const std::string m = mesg;
    POA_var poa = current()->get_POA();
    PortableServer::POAManager_var manager = poa->the_POAManager();
    try {
      // Waiting here would mean waiting for the very call that asks, which could never end. That
      // is why the ORB must refuse it.
      if (m == "hold and wait") manager->hold_requests(1);
      if (m == "discard and wait") manager->discard_requests(1);
      if (m == "deactivate and wait") manager->deactivate(0, 1);
      if (m == "hold") manager->hold_requests(0);
    } catch (const CORBA::BAD_INV_ORDER& e) {
      return CORBA::string_dup(("BAD_INV_ORDER " + std::to_string(e.minor())).c_str());
    }
    return CORBA::string_dup(mesg);
  }
  static PortableServer::Current_ptr current() {
    CORBA::ORB_var orb = korvotest::theOrb();
    CORBA::Object_var obj = orb->resolve_initial_references("POACurrent");
    return PortableServer::Current::_narrow(obj.in());
  }
};

TEST(PoaManagerFromARequest, WaitingForCompletionInsideARequestIsRefused) {
  POA_var root;
  korvotest::poaTestOrb(root);
  POA_var poa = root->create_POA("selfManaged", POAManager::_nil(), CORBA::PolicyList());
  PortableServer::POAManager_var manager = poa->the_POAManager();
  manager->activate();
  PortableServer::ServantBase_var servant(new managingServant);
  PortableServer::ObjectId_var id = poa->activate_object(servant.in());
  CORBA::Object_var obj = poa->id_to_reference(id.in());
  Echo_var echo = Echo::_narrow(obj.in());
  korvoORB::installTransientExceptionHandler(echo.in(), nullptr, noRetry);
  // Each refusal must also leave the manager active: had "hold and wait" changed the state before
  // failing, the next call of the loop would be held and not answered.
  for (const char* op : {"hold and wait", "discard and wait", "deactivate and wait"}) {
    SCOPED_TRACE(op);
    EXPECT_EQ(callNow(echo.in(), op), "BAD_INV_ORDER 3");
  }
  // Without waiting it is allowed, and the next call is held.
  EXPECT_EQ(callNow(echo.in(), "hold"), "hold");
  EXPECT_EQ(manager->get_state(), POAManager::HOLDING);
  manager->activate();
  poa->destroy(1, 1);
}

// Counts the calls inside the servant at a time.
struct overlapServant : POA_Echo {
  char* echoString(const char*) override {
    const int now = ++inside;
    int seen = most.load();
    // Raises most to now unless another thread has stored as much already. A failed exchange
    // reloads seen: with now 2 and seen 1, if another call stores 3 in between, seen becomes 3 and
    // the loop ends.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // The pause keeps a call inside long enough for the others to arrive, so that calls running
    // side by side would be counted together.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    --inside;
    return CORBA::string_dup("done");
  }
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
};

TEST(PoaThreadPolicy, SingleThreadModelServesOneCallAtATime) {
  POA_var root;
  korvotest::poaTestOrb(root);
  CORBA::PolicyList list;
  list.length(1);
  list[0] = root->create_thread_policy(PortableServer::SINGLE_THREAD_MODEL);
  PortableServer::POAManager_var rootManager = root->the_POAManager();
  POA_var poa = root->create_POA("single", rootManager.in(), list);
  auto* servant = new overlapServant;
  PortableServer::ServantBase_var owner(servant);
  PortableServer::ObjectId_var id = poa->activate_object(servant);
  CORBA::Object_var obj = poa->id_to_reference(id.in());
  std::vector<std::future<std::string>> calls;
  for (int i = 0; i < 4; ++i) {
    // A reference, hence a connection, per caller.
    CORBA::ORB_var orb = korvotest::theOrb();
    CORBA::String_var text = orb->object_to_string(obj.in());
    // The temporary Object_var releases the general reference at the end of the statement, while e
    // keeps the one that _narrow returned.
    Echo_ptr e = Echo::_narrow(CORBA::Object_var(orb->string_to_object(text.in())).in());
    // The Echo_var takes over e inside the task and releases it only after the call has returned.
    // The async policy gives each caller a thread of its own, so all four can be under way at
    // once.
    calls.push_back(std::async(std::launch::async, [e] { return callNow(Echo_var(e).in(), "x"); }));
  }
  // Collecting every result first makes sure that no call is still running when most is read.
  for (auto& c : calls) EXPECT_EQ(c.get(), "done");
  EXPECT_EQ(servant->most.load(), 1);
  poa->destroy(1, 1);
}

}  // namespace
