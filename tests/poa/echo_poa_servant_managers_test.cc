// Servant managers and adapter activators in one process, their calls over
// 127.0.0.1 to this process's own endpoint: a ServantActivator incarnating
// on the first request and etherealizing at deactivation (after the last
// running request) and at destroy; a ServantLocator's preinvoke and
// postinvoke with its cookie, postinvoke also after user and system
// exceptions; ForwardRequest from either, which the client follows; the
// rules of get_servant_manager and set_servant_manager; an adapter
// activator making POAs for find_POA and for requests; destroy's
// wait_for_completion inside a request.
#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "poa/poa_fixture.h"
#include "teller.h"

namespace {

using PortableServer::POA;
using PortableServer::POA_ptr;
using PortableServer::POA_var;
using PortableServer::Servant;

// The servants of these tests, counting how many are alive.
std::atomic<int> alive{0};

class countedEcho : public korvotest::echoServant {
 public:
  countedEcho() { ++alive; }
  ~countedEcho() override { --alive; }
};

// tell("refuse") raises Refused, tell("system") NO_PERMISSION; any other
// text comes back.
class tellerServant : public POA_Teller {
 public:
  tellerServant() { ++alive; }
  ~tellerServant() override { --alive; }
  char* tell(const char* what) override {
    const std::string w = what;
    if (w == "refuse") {
      Teller::Refused refused;
      refused.why = CORBA::string_dup("asked to");
      throw refused;
    }
    if (w == "system") throw CORBA::NO_PERMISSION(9, CORBA::COMPLETED_NO);
    return CORBA::string_dup(what);
  }
};

// What the managers were called with, in order.
class callLog {
 public:
  void add(const std::string& line) {
    std::lock_guard<std::mutex> guard(pd_mutex);
    pd_lines.push_back(line);
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> guard(pd_mutex);
    return pd_lines;
  }
  bool has(const std::string& line) {
    for (const std::string& l : lines())
      if (l == line) return true;
    return false;
  }

 private:
  std::mutex pd_mutex;
  std::vector<std::string> pd_lines;
};

std::string currentId() {
  CORBA::ORB_var orb = korvotest::theOrb();
  CORBA::Object_var obj = orb->resolve_initial_references("POACurrent");
  PortableServer::Current_var current = PortableServer::Current::_narrow(obj.in());
  PortableServer::ObjectId_var id = current->get_object_id();
  return korvotest::oidText(id.in());
}

// Incarnates a countedEcho for every id but these: "forward" raises
// ForwardRequest to forwardTo, "null" answers no servant, "fail" raises
// NO_RESOURCES, "shared" answers the one servant given (with a reference
// for the map each time); "slowborn" takes 200 ms. Logs "incarnate ID" (with the id Current gives,
// which must be the same) and "etherealize ID CLEANUP REMAINING", and
// releases the servant it gets back.
class recordingActivator : public virtual PortableServer::ServantActivator, public virtual CORBA::LocalObject {
 public:
  Servant incarnate(const PortableServer::ObjectId& oid, POA_ptr) override {
    const std::string id = korvotest::oidText(oid);
    log.add("incarnate " + id + (currentId() == id ? "" : " (Current differs)"));
    if (id == "forward") throw PortableServer::ForwardRequest(forwardTo.in());
    if (id == "null") return nullptr;
    if (id == "fail") throw CORBA::NO_RESOURCES(0, CORBA::COMPLETED_NO);
    if (id == "slowborn") std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (id == "shared") {
      shared->_add_ref();
      return shared;
    }
    auto* servant = new countedEcho;
    std::lock_guard<std::mutex> guard(pd_mutex);
    pd_servants[id] = servant;
    return servant;
  }
  void etherealize(const PortableServer::ObjectId& oid, POA_ptr, Servant serv, CORBA::Boolean cleanup_in_progress,
                   CORBA::Boolean remaining_activations) override {
    log.add("etherealize " + korvotest::oidText(oid) + " " + std::to_string(int(cleanup_in_progress)) + " " +
            std::to_string(int(remaining_activations)));
    serv->_remove_ref();
  }
  // Whether the servant last incarnated for id has started calls calls.
  bool started(const std::string& id, int calls) {
    std::lock_guard<std::mutex> guard(pd_mutex);
    auto it = pd_servants.find(id);
    return it != pd_servants.end() && it->second->calls.load() == calls;
  }
  callLog log;
  CORBA::Object_var forwardTo;
  Servant shared = nullptr;

 private:
  std::mutex pd_mutex;
  std::map<std::string, countedEcho*> pd_servants;
};

// Lends a new tellerServant to each request (none for "null"; "forward"
// raises ForwardRequest to forwardTo) with a cookie of its own, and logs
// "preinvoke ID OP" and "postinvoke ID OP" with "cookie ok" when postinvoke
// gets back the cookie and the servant preinvoke gave.
class recordingLocator : public virtual PortableServer::ServantLocator, public virtual CORBA::LocalObject {
 public:
  Servant preinvoke(const PortableServer::ObjectId& oid, POA_ptr, const char* operation, Cookie& the_cookie) override {
    const std::string id = korvotest::oidText(oid);
    log.add("preinvoke " + id + " " + operation);
    if (id == "forward") throw PortableServer::ForwardRequest(forwardTo.in());
    if (id == "null") return nullptr;
    auto* servant = new tellerServant;
    auto* cookie = new std::pair<Servant, int>(servant, ++pd_serial);
    the_cookie = cookie;
    return servant;
  }
  void postinvoke(const PortableServer::ObjectId& oid, POA_ptr, const char* operation, Cookie the_cookie,
                  Servant the_servant) override {
    std::unique_ptr<std::pair<Servant, int>> cookie(static_cast<std::pair<Servant, int>*>(the_cookie));
    const bool ok = cookie && cookie->first == the_servant && currentId() == korvotest::oidText(oid);
    log.add("postinvoke " + korvotest::oidText(oid) + " " + operation + (ok ? " cookie ok" : " cookie wrong"));
    the_servant->_remove_ref();
  }
  callLog log;
  CORBA::Object_var forwardTo;

 private:
  std::atomic<int> pd_serial{0};
};

template <class T>
T* reference(POA_ptr poa, const std::string& id, const char* repoId) {
  PortableServer::ObjectId_var oid = PortableServer::string_to_ObjectId(id.c_str());
  CORBA::Object_var obj = poa->create_reference_with_id(oid.in(), repoId);
  return T::_narrow(obj.in());
}

Echo_ptr echoRef(POA_ptr poa, const std::string& id) { return reference<Echo>(poa, id, Echo_IntfRepoID); }

// The system exception a call raised, as "NAME minor", or what it answered.
template <class F>
std::string outcome(F call) {
  try {
    return call();
  } catch (const CORBA::SystemException& ex) {
    return std::string(ex._name()) + " " + std::to_string(ex.minor());
  } catch (const CORBA::UserException& ex) {
    return ex._name();
  }
}

std::string echoOutcome(Echo_ptr echo, const char* text) {
  return outcome([&] {
    CORBA::String_var out = echo->echoString(text);
    return std::string(out.in());
  });
}

class PoaServantManagers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { korvotest::poaTestOrb(root()); }
  static POA_var& root() {
    static POA_var r;
    return r;
  }
  // A child of the root under its manager with USER_ID, USE_SERVANT_MANAGER,
  // the retention and uniqueness given; destroyed when the test ends unless
  // the test destroyed it.
  POA_var child(const char* name, PortableServer::ServantRetentionPolicyValue retention,
                PortableServer::IdUniquenessPolicyValue uniqueness = PortableServer::UNIQUE_ID) {
    CORBA::PolicyList list;
    list.length(4);
    list[0] = root()->create_id_assignment_policy(PortableServer::USER_ID);
    list[1] = root()->create_servant_retention_policy(retention);
    list[2] = root()->create_request_processing_policy(PortableServer::USE_SERVANT_MANAGER);
    list[3] = root()->create_id_uniqueness_policy(uniqueness);
    PortableServer::POAManager_var manager = root()->the_POAManager();
    POA_var made = root()->create_POA(name, manager.in(), list);
    made_.push_back(POA::_duplicate(made.in()));
    return made;
  }
  void TearDown() override {
    root()->the_activator(PortableServer::AdapterActivator::_nil());
    for (POA_ptr p : made_) {
      try {
        p->destroy(1, 1);
      } catch (const CORBA::OBJECT_NOT_EXIST&) {
      }
      CORBA::release(p);
    }
    EXPECT_TRUE(korvotest::eventually([] { return alive.load() == 0; })) << alive.load() << " servants left";
  }
  // An object of the RootPOA requests are forwarded to.
  Echo_ptr target() {
    auto* servant = new korvotest::echoServant;
    targetServant_ = servant;
    Echo_ptr ref = servant->_this();
    servant->_remove_ref();
    return ref;
  }

  // A new recordingActivator as poa's servant manager, held until the test
  // ends.
  recordingActivator* activatorFor(POA_ptr poa) {
    auto* activator = new recordingActivator;
    managers_.emplace_back(activator);
    poa->set_servant_manager(activator);
    return activator;
  }

  std::vector<POA_ptr> made_;
  std::vector<CORBA::Object_var> managers_;
  korvotest::echoServant* targetServant_ = nullptr;
};

using Log = std::vector<std::string>;

TEST_F(PoaServantManagers, ActivatorIncarnatesOnFirstRequestAndEtherealizesWhenTheObjectGoes) {
  POA_var poa = child("activated", PortableServer::RETAIN);
  recordingActivator* activator = activatorFor(poa.in());
  Echo_var one = echoRef(poa.in(), "one");
  Echo_var two = echoRef(poa.in(), "two");
  EXPECT_EQ(activator->log.lines(), Log{});
  EXPECT_EQ(echoOutcome(one.in(), "hi"), "hi");
  EXPECT_EQ(echoOutcome(one.in(), "again"), "again");
  EXPECT_EQ(echoOutcome(two.in(), "hi"), "hi");
  EXPECT_EQ(activator->log.lines(), (Log{"incarnate one", "incarnate two"}));
  // The incarnated servant is active under its id.
  PortableServer::ObjectId_var oneId = PortableServer::string_to_ObjectId("one");
  PortableServer::ServantBase_var active = poa->id_to_servant(oneId.in());
  EXPECT_NE(active.in(), nullptr);
  active = nullptr;

  poa->deactivate_object(oneId.in());
  EXPECT_EQ(activator->log.lines().back(), "etherealize one 0 0");
  EXPECT_EQ(alive.load(), 1);
  // The next request incarnates it anew.
  EXPECT_EQ(echoOutcome(one.in(), "back"), "back");
  EXPECT_EQ(activator->log.lines().back(), "incarnate one");

  // Both, in whichever order: the last call's request may still be ending.
  poa->destroy(1, 1);
  const Log lines = activator->log.lines();
  ASSERT_EQ(lines.size(), 6u);
  Log last(lines.begin() + 4, lines.end());
  std::sort(last.begin(), last.end());
  EXPECT_EQ(last, (Log{"etherealize one 1 0", "etherealize two 1 0"}));
  EXPECT_EQ(alive.load(), 0);
}

TEST_F(PoaServantManagers, ConcurrentFirstRequestsIncarnateOnce) {
  POA_var poa = child("concurrent", PortableServer::RETAIN);
  recordingActivator* activator = activatorFor(poa.in());
  Echo_var obj = echoRef(poa.in(), "slowborn");
  std::vector<std::future<std::string>> calls;
  for (int i = 0; i < 4; ++i) calls.push_back(korvotest::callAsync(obj.in(), "call " + std::to_string(i)));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(calls[i].get(), "call " + std::to_string(i));
  EXPECT_EQ(activator->log.lines(), Log{"incarnate slowborn"});
  EXPECT_TRUE(activator->started("slowborn", 4));
}

TEST_F(PoaServantManagers, DeactivationEtherealizesAfterTheLastRunningRequest) {
  POA_var poa = child("waiting", PortableServer::RETAIN);
  recordingActivator* activator = activatorFor(poa.in());
  Echo_var obj = echoRef(poa.in(), "slow");
  auto running = korvotest::callAsync(obj.in(), "hold 300");
  ASSERT_TRUE(korvotest::eventually([&] { return activator->started("slow", 1); }));
  PortableServer::ObjectId_var id = PortableServer::string_to_ObjectId("slow");
  poa->deactivate_object(id.in());
  // Not while the call runs; a new call waits for the etherealization and
  // then incarnates the object anew.
  EXPECT_FALSE(activator->log.has("etherealize slow 0 0"));
  auto next = korvotest::callAsync(obj.in(), "next");
  EXPECT_EQ(running.get(), "hold 300");
  EXPECT_EQ(next.get(), "next");
  EXPECT_EQ(activator->log.lines(), (Log{"incarnate slow", "etherealize slow 0 0", "incarnate slow"}));
}

TEST_F(PoaServantManagers, DestroyEtherealizesOnceRequestsEndAndWaitsWhenAsked) {
  POA_var poa = child("destroyed", PortableServer::RETAIN);
  recordingActivator* activator = activatorFor(poa.in());
  Echo_var slow = echoRef(poa.in(), "slow");
  Echo_var idle = echoRef(poa.in(), "idle");
  EXPECT_EQ(echoOutcome(idle.in(), "x"), "x");
  auto running = korvotest::callAsync(slow.in(), "hold 300");
  ASSERT_TRUE(korvotest::eventually([&] { return activator->started("slow", 1); }));
  // Without waiting: the idle object at once, the busy one after its call.
  poa->destroy(1, 0);
  EXPECT_TRUE(activator->log.has("etherealize idle 1 0"));
  EXPECT_FALSE(activator->log.has("etherealize slow 1 0"));
  EXPECT_EQ(running.get(), "hold 300");
  EXPECT_TRUE(korvotest::eventually([&] { return activator->log.has("etherealize slow 1 0"); }));
  EXPECT_EQ(echoOutcome(idle.in(), "x"), "OBJECT_NOT_EXIST 0");

  // Waiting: destroy returns once the call and its etherealization are done.
  POA_var again = child("destroyed", PortableServer::RETAIN);
  recordingActivator* second = activatorFor(again.in());
  Echo_var slowAgain = echoRef(again.in(), "slow");
  auto runningAgain = korvotest::callAsync(slowAgain.in(), "hold 300");
  ASSERT_TRUE(korvotest::eventually([&] { return second->started("slow", 1); }));
  again->destroy(1, 1);
  EXPECT_EQ(second->log.lines(), (Log{"incarnate slow", "etherealize slow 1 0"}));
  EXPECT_EQ(runningAgain.get(), "hold 300");
}

TEST_F(PoaServantManagers, ManagerDeactivationEtherealizesWhenAsked) {
  // Two POAs, each under a manager of its own.
  auto makePoa = [&](const char* name) {
    CORBA::PolicyList list;
    list.length(2);
    list[0] = root()->create_id_assignment_policy(PortableServer::USER_ID);
    list[1] = root()->create_request_processing_policy(PortableServer::USE_SERVANT_MANAGER);
    POA_var made = root()->create_POA(name, PortableServer::POAManager::_nil(), list);
    made_.push_back(POA::_duplicate(made.in()));
    PortableServer::POAManager_var manager = made->the_POAManager();
    manager->activate();
    return made;
  };
  POA_var asked = makePoa("managerAsked");
  POA_var kept = makePoa("managerKept");
  recordingActivator* activator = activatorFor(asked.in());
  kept->set_servant_manager(activator);
  Echo_var one = echoRef(asked.in(), "one");
  Echo_var two = echoRef(kept.in(), "two");
  EXPECT_EQ(echoOutcome(one.in(), "x"), "x");
  EXPECT_EQ(echoOutcome(two.in(), "x"), "x");
  PortableServer::POAManager_var askedManager = asked->the_POAManager();
  PortableServer::POAManager_var keptManager = kept->the_POAManager();
  askedManager->deactivate(1, 1);
  keptManager->deactivate(0, 1);
  EXPECT_EQ(activator->log.lines(), (Log{"incarnate one", "incarnate two", "etherealize one 1 0"}));
  EXPECT_EQ(echoOutcome(one.in(), "x"), "OBJ_ADAPTER 0");
  // The other POA's object goes when its POA does.
  kept->destroy(1, 1);
  EXPECT_EQ(activator->log.lines().back(), "etherealize two 1 0");
}

TEST_F(PoaServantManagers, DestroyWithoutEtherealizeReleasesTheServants) {
  POA_var poa = child("released", PortableServer::RETAIN);
  recordingActivator* activator = activatorFor(poa.in());
  Echo_var obj = echoRef(poa.in(), "one");
  EXPECT_EQ(echoOutcome(obj.in(), "x"), "x");
  EXPECT_EQ(alive.load(), 1);
  poa->destroy(0, 1);
  EXPECT_EQ(activator->log.lines(), Log{"incarnate one"});
  EXPECT_EQ(alive.load(), 0);
}

TEST_F(PoaServantManagers, RemainingActivationsCountTheServantsOtherIds) {
  POA_var poa = child("shared", PortableServer::RETAIN, PortableServer::MULTIPLE_ID);
  recordingActivator* activator = activatorFor(poa.in());
  PortableServer::ServantBase_var shared(new countedEcho);
  activator->shared = shared.in();
  // The same servant under "shared" and, activated by the program, "also".
  PortableServer::ObjectId_var also = PortableServer::string_to_ObjectId("also");
  poa->activate_object_with_id(also.in(), shared.in());
  Echo_var obj = echoRef(poa.in(), "shared");
  EXPECT_EQ(echoOutcome(obj.in(), "x"), "x");
  poa->destroy(1, 1);
  EXPECT_EQ(activator->log.lines(), (Log{"incarnate shared", "etherealize also 1 1", "etherealize shared 1 0"}));
  EXPECT_EQ(shared->_refcount_value(), 1u);
}

TEST_F(PoaServantManagers, ActivatorFailuresAnswerAsTheStandardSays) {
  POA_var poa = child("failing", PortableServer::RETAIN);
  Echo_var before = echoRef(poa.in(), "before");
  EXPECT_EQ(echoOutcome(before.in(), "x"), "OBJ_ADAPTER 4");
  recordingActivator* activator = activatorFor(poa.in());
  Echo_var null = echoRef(poa.in(), "null");
  Echo_var fail = echoRef(poa.in(), "fail");
  EXPECT_EQ(echoOutcome(null.in(), "x"), "OBJ_ADAPTER 7");
  EXPECT_EQ(echoOutcome(fail.in(), "x"), "NO_RESOURCES 0");
  // Under UNIQUE_ID a servant active under another id may not be incarnated.
  PortableServer::ServantBase_var shared(new countedEcho);
  activator->shared = shared.in();
  PortableServer::ObjectId_var other = PortableServer::string_to_ObjectId("other");
  poa->activate_object_with_id(other.in(), shared.in());
  Echo_var twice = echoRef(poa.in(), "shared");
  EXPECT_EQ(echoOutcome(twice.in(), "x"), "OBJ_ADAPTER 5");
  shared->_remove_ref();  // the reference incarnate handed over
  // Each failure is tried again on the next request.
  EXPECT_EQ(echoOutcome(null.in(), "x"), "OBJ_ADAPTER 7");
  EXPECT_EQ(activator->log.lines(),
            (Log{"incarnate null", "incarnate fail", "incarnate shared", "incarnate null"}));
}

TEST_F(PoaServantManagers, ForwardRequestFromEitherManagerSendsTheClientOn) {
  Echo_var to = target();
  POA_var activated = child("forwardingActivator", PortableServer::RETAIN);
  auto* activator = new recordingActivator;
  PortableServer::ServantActivator_var activatorOwner(activator);
  activator->forwardTo = CORBA::Object::_duplicate(to.in());
  activated->set_servant_manager(activator);
  POA_var located = child("forwardingLocator", PortableServer::NON_RETAIN);
  auto* locator = new recordingLocator;
  PortableServer::ServantLocator_var locatorOwner(locator);
  locator->forwardTo = CORBA::Object::_duplicate(to.in());
  located->set_servant_manager(locator);

  Echo_var viaActivator = echoRef(activated.in(), "forward");
  Echo_var viaLocator = echoRef(located.in(), "forward");
  EXPECT_EQ(echoOutcome(viaActivator.in(), "one"), "one");
  EXPECT_EQ(echoOutcome(viaLocator.in(), "two"), "two");
  EXPECT_EQ(targetServant_->calls.load(), 2);
  EXPECT_EQ(activator->log.lines(), Log{"incarnate forward"});
  // No postinvoke after a preinvoke that raised.
  EXPECT_EQ(locator->log.lines(), Log{"preinvoke forward echoString"});
  // A forward to nil has nowhere to send the client.
  POA_var nowhereToGo = child("forwardingNowhere", PortableServer::RETAIN);
  PortableServer::ServantActivator_var nilForward(new recordingActivator);
  nowhereToGo->set_servant_manager(nilForward.in());
  Echo_var nowhere = echoRef(nowhereToGo.in(), "forward");
  EXPECT_EQ(echoOutcome(nowhere.in(), "x"), "OBJ_ADAPTER 0");
}

TEST_F(PoaServantManagers, LocatorGetsItsCookieBackAlsoWhenTheOperationRaises) {
  POA_var poa = child("located", PortableServer::NON_RETAIN);
  auto* locator = new recordingLocator;
  PortableServer::ServantLocator_var owner(locator);
  poa->set_servant_manager(locator);
  Teller_var teller = reference<Teller>(poa.in(), "t", Teller_IntfRepoID);
  auto tell = [&](const char* what) {
    return outcome([&] {
      CORBA::String_var out = teller->tell(what);
      return std::string(out.in());
    });
  };
  EXPECT_EQ(tell("plain"), "plain");
  EXPECT_EQ(tell("refuse"), "Refused");
  EXPECT_EQ(tell("system"), "NO_PERMISSION 9");
  // An operation the servant does not have.
  Echo_var asEcho = echoRef(poa.in(), "t");
  EXPECT_EQ(echoOutcome(asEcho.in(), "x"), "BAD_OPERATION 0");
  Log expected;
  for (const char* op : {"tell", "tell", "tell", "echoString"}) {
    expected.push_back(std::string("preinvoke t ") + op);
    expected.push_back(std::string("postinvoke t ") + op + " cookie ok");
  }
  EXPECT_EQ(locator->log.lines(), expected);
  EXPECT_EQ(alive.load(), 0);

  Teller_var null = reference<Teller>(poa.in(), "null", Teller_IntfRepoID);
  EXPECT_EQ(outcome([&] {
              CORBA::String_var out = null->tell("x");
              return std::string(out.in());
            }),
            "OBJ_ADAPTER 7");
}

TEST_F(PoaServantManagers, SettingAndGettingTheManagerFollowTheRules) {
  POA_var retained = child("rulesRetain", PortableServer::RETAIN);
  POA_var nonRetained = child("rulesNonRetain", PortableServer::NON_RETAIN);
  PortableServer::ServantActivator_var activator(new recordingActivator);
  PortableServer::ServantLocator_var locator(new recordingLocator);
  EXPECT_TRUE(CORBA::is_nil(PortableServer::ServantManager_var(retained->get_servant_manager()).in()));
  struct ruleCase {
    const char* what;
    std::function<void()> op;
    std::string expected;
  };
  const ruleCase cases[] = {
      {"get on the RootPOA", [&] { PortableServer::ServantManager_var m = root()->get_servant_manager(); },
       "WrongPolicy"},
      {"set on the RootPOA", [&] { root()->set_servant_manager(activator.in()); }, "WrongPolicy"},
      {"a locator under RETAIN", [&] { retained->set_servant_manager(locator.in()); }, "OBJ_ADAPTER 4"},
      {"an activator under NON_RETAIN", [&] { nonRetained->set_servant_manager(activator.in()); }, "OBJ_ADAPTER 4"},
      {"nil", [&] { retained->set_servant_manager(nullptr); }, "OBJ_ADAPTER 4"},
      {"an activator under RETAIN", [&] { retained->set_servant_manager(activator.in()); }, "set"},
      {"a second time", [&] { retained->set_servant_manager(activator.in()); }, "BAD_INV_ORDER 6"},
      {"a locator under NON_RETAIN", [&] { nonRetained->set_servant_manager(locator.in()); }, "set"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome([&] {
                c.op();
                return std::string("set");
              }),
              c.expected)
        << c.what;
  PortableServer::ServantManager_var got = retained->get_servant_manager();
  PortableServer::ServantActivator_var asActivator = PortableServer::ServantActivator::_narrow(got.in());
  EXPECT_EQ(asActivator.in(), activator.in());
  PortableServer::ServantLocator_var notLocator = PortableServer::ServantLocator::_narrow(got.in());
  EXPECT_TRUE(CORBA::is_nil(notLocator.in()));
}

// Makes the child a request or find_POA asks for: a PERSISTENT POA with
// USER_ID under the parent's manager whose default servant answers every
// id, and which asks this activator for its own children; "refused" is not
// made and "broken" raises NO_MEMORY. Logs "PARENT NAME".
class recordingAdapterActivator : public virtual PortableServer::AdapterActivator, public virtual CORBA::LocalObject {
 public:
  CORBA::Boolean unknown_adapter(POA_ptr parent, const char* name) override {
    CORBA::String_var parentName = parent->the_name();
    log.add(std::string(parentName.in()) + " " + name);
    if (std::string(name) == "refused") return 0;
    if (std::string(name) == "broken") throw CORBA::NO_MEMORY(0, CORBA::COMPLETED_NO);
    POA_var child = persistentChild(parent, name);
    PortableServer::ServantBase_var servant(new countedEcho);
    child->set_servant(servant.in());
    child->the_activator(this);
    return 1;
  }
  static POA_ptr persistentChild(POA_ptr parent, const char* name) {
    CORBA::PolicyList list;
    list.length(5);
    list[0] = parent->create_lifespan_policy(PortableServer::PERSISTENT);
    list[1] = parent->create_id_assignment_policy(PortableServer::USER_ID);
    list[2] = parent->create_id_uniqueness_policy(PortableServer::MULTIPLE_ID);
    list[3] = parent->create_servant_retention_policy(PortableServer::NON_RETAIN);
    list[4] = parent->create_request_processing_policy(PortableServer::USE_DEFAULT_SERVANT);
    PortableServer::POAManager_var manager = parent->the_POAManager();
    return parent->create_POA(name, manager.in(), list);
  }
  callLog log;
};

TEST_F(PoaServantManagers, AdapterActivatorMakesThePoasRequestsAndFindPoaName) {
  auto* activator = new recordingAdapterActivator;
  PortableServer::AdapterActivator_var owner(activator);
  EXPECT_TRUE(CORBA::is_nil(PortableServer::AdapterActivator_var(root()->the_activator()).in()));
  root()->the_activator(activator);
  EXPECT_EQ(PortableServer::AdapterActivator_var(root()->the_activator()).in(), activator);

  EXPECT_THROW(POA_var(root()->find_POA("lazy", 0)), POA::AdapterNonExistent);
  POA_var lazy = root()->find_POA("lazy", 1);
  made_.push_back(POA::_duplicate(lazy.in()));
  POA_var found = root()->find_POA("lazy", 1);
  EXPECT_EQ(found.in(), lazy.in());
  EXPECT_THROW(POA_var(root()->find_POA("refused", 1)), POA::AdapterNonExistent);
  EXPECT_THROW(POA_var(root()->find_POA("broken", 1)), CORBA::NO_MEMORY);
  EXPECT_EQ(activator->log.lines(), (Log{"RootPOA lazy", "RootPOA refused", "RootPOA broken"}));

  // References of POAs two levels down, made while the POAs are there; then
  // the POAs go, and the first request makes both again.
  Echo_var deep;
  {
    POA_var outer = recordingAdapterActivator::persistentChild(root().in(), "outer");
    POA_var inner = recordingAdapterActivator::persistentChild(outer.in(), "inner");
    deep = echoRef(inner.in(), "deep");
    outer->destroy(1, 1);
  }
  EXPECT_EQ(echoOutcome(deep.in(), "hi"), "hi");
  POA_var outer = root()->find_POA("outer", 0);
  made_.push_back(POA::_duplicate(outer.in()));
  POA_var inner = outer->find_POA("inner", 0);
  PortableServer::ObjectId_var deepId = inner->reference_to_id(deep.in());
  EXPECT_EQ(korvotest::oidText(deepId.in()), "deep");
  const Log lines = activator->log.lines();
  EXPECT_EQ(Log(lines.begin() + 3, lines.end()), (Log{"RootPOA outer", "outer inner"}));

  // Refused, raising, and a TRANSIENT POA's reference, which no POA made
  // later can serve: the activator is not asked for that one.
  Echo_var refused, broken, transient;
  {
    POA_var r = recordingAdapterActivator::persistentChild(root().in(), "refused");
    refused = echoRef(r.in(), "x");
    r->destroy(1, 1);
    POA_var b = recordingAdapterActivator::persistentChild(root().in(), "broken");
    broken = echoRef(b.in(), "x");
    b->destroy(1, 1);
    CORBA::PolicyList list;
    list.length(1);
    list[0] = root()->create_id_assignment_policy(PortableServer::USER_ID);
    PortableServer::POAManager_var manager = root()->the_POAManager();
    POA_var t = root()->create_POA("transient", manager.in(), list);
    transient = echoRef(t.in(), "x");
    t->destroy(1, 1);
  }
  EXPECT_EQ(echoOutcome(refused.in(), "x"), "OBJECT_NOT_EXIST 2");
  EXPECT_EQ(echoOutcome(broken.in(), "x"), "OBJ_ADAPTER 1");
  EXPECT_EQ(echoOutcome(transient.in(), "x"), "OBJECT_NOT_EXIST 0");
  EXPECT_FALSE(activator->log.has("RootPOA transient"));

  root()->the_activator(PortableServer::AdapterActivator::_nil());
  EXPECT_TRUE(CORBA::is_nil(PortableServer::AdapterActivator_var(root()->the_activator()).in()));
}

// echoString("NAME") destroys the child of the root called NAME, waiting
// for completion, and answers the minor code of the BAD_INV_ORDER that
// raises; "NAME nowait" destroys it without waiting and answers "done".
class destroyingServant : public POA_Echo {
 public:
  char* echoString(const char* mesg) override {
    std::string m = mesg;
    const bool wait = m.find(" nowait") == std::string::npos;
    if (!wait) m.resize(m.size() - 7);
    CORBA::ORB_var orb = korvotest::theOrb();
    CORBA::Object_var obj = orb->resolve_initial_references("RootPOA");
    POA_var root = POA::_narrow(obj.in());
    POA_var poa = root->find_POA(m.c_str(), 0);
    try {
      poa->destroy(1, wait);
    } catch (const CORBA::BAD_INV_ORDER& ex) {
      return CORBA::string_dup(std::to_string(ex.minor()).c_str());
    }
    return CORBA::string_dup("done");
  }
};

TEST_F(PoaServantManagers, DestroyWaitingFromInsideAnyRequestIsRefused) {
  POA_var other = child("other", PortableServer::RETAIN);
  auto* servant = new destroyingServant;
  Echo_var echo = servant->_this();
  servant->_remove_ref();
  EXPECT_EQ(echoOutcome(echo.in(), "other"), "3");
  EXPECT_EQ(echoOutcome(echo.in(), "other nowait"), "done");
  EXPECT_THROW(CORBA::String_var(other->the_name()), CORBA::OBJECT_NOT_EXIST);
}

}  // namespace
