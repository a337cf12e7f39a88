// SINGLE_THREAD_MODEL and calls back into the POA: a servant that calls,
// through a reference over the loopback connection, an object of its own
// POA (itself, another one, or through a chain of such POAs) gets its
// answer, and the POA's upcalls still never overlap. Every reference
// carries a call timeout, so that a call that would wait forever fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "korvoORB/call_timeout.h"
#include "korvoORB/tunables.h"
#include "poa/poa_fixture.h"

namespace {

using PortableServer::POA_var;

constexpr CORBA::ULong kCallTimeoutMs = 5000;

// The upcalls of one POA running now, and the most seen at once.
struct upcallCount {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  void enter() {
    const int now = ++inside;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
  }
  void leave() { --inside; }
};

// A reference of its own to the object of ref (hence a connection of its
// own), with a call timeout of ms milliseconds.
Echo_var ownReference(CORBA::ORB_ptr orb, Echo_ptr ref, CORBA::ULong ms) {
  CORBA::String_var text = orb->object_to_string(ref);
  CORBA::Object_var obj = orb->string_to_object(text.in());
  Echo_var echo = Echo::_narrow(obj.in());
  korvoORB::setCallTimeout(echo.in(), ms);
  return echo;
}

// An Echo servant that answers a path: its own name, and for a path
// "n>rest" also what its peer n answered to rest, called through a
// reference; "wait" it answers after 300 ms. While it waits for its peer, its upcall is suspended in the
// ORB and not counted as running.
class relayServant : public POA_Echo {
 public:
  relayServant(std::string name, upcallCount& count) : pd_name(std::move(name)), pd_count(count) {}

  void addPeer(const std::string& name, Echo_var peer) { pd_peers[name] = peer._retn(); }

  char* echoString(const char* path) override {
    pd_count.enter();
    // Long enough for overlapping upcalls to be seen.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::string answer = pd_name;
    const std::string p = path;
    if (p == "wait") {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    } else if (!p.empty()) {
      const std::size_t cut = p.find('>');
      const std::string next = p.substr(0, cut);
      const std::string rest = cut == std::string::npos ? "" : p.substr(cut + 1);
      auto it = pd_peers.find(next);
      if (it == pd_peers.end()) {
        pd_count.leave();
        throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
      }
      pd_count.leave();
      const std::string got = korvotest::callOutcome(it->second.in(), rest);
      pd_count.enter();
      answer += ">" + got;
    }
    pd_count.leave();
    return CORBA::string_dup(answer.c_str());
  }

 private:
  const std::string pd_name;
  upcallCount& pd_count;
  std::map<std::string, Echo_var> pd_peers;
};

// Two SINGLE_THREAD_MODEL POAs, "first" with the objects A and B, "second"
// with C, each object knowing every other and itself by name, and C also
// as "impatient", with a call timeout of 100 ms.
class PoaSingleThread : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every concurrent call of the test its own connection: callers that
    // share a connection queue behind each other's replies.
    korvoORB::maxTcpConnectionPerServer = 64;
    pd_orb = korvotest::poaTestOrb(pd_root);
    CORBA::PolicyList list;
    list.length(1);
    list[0] = pd_root->create_thread_policy(PortableServer::SINGLE_THREAD_MODEL);
    PortableServer::POAManager_var manager = pd_root->the_POAManager();
    pd_first = pd_root->create_POA("single first", manager.in(), list);
    pd_second = pd_root->create_POA("single second", manager.in(), list);
    const struct {
      const char* name;
      PortableServer::POA_ptr poa;
      upcallCount* count;
    } objects[] = {{"A", pd_first.in(), &pd_firstCount}, {"B", pd_first.in(), &pd_firstCount},
                   {"C", pd_second.in(), &pd_secondCount}};
    for (const auto& o : objects) {
      auto* servant = new relayServant(o.name, *o.count);
      pd_owners.emplace_back(servant);
      pd_servants.push_back(servant);
      PortableServer::ObjectId_var id = o.poa->activate_object(servant);
      CORBA::Object_var obj = o.poa->id_to_reference(id.in());
      pd_refs[o.name] = Echo::_narrow(obj.in());
    }
    for (relayServant* s : pd_servants)
    {
      for (auto& r : pd_refs) s->addPeer(r.first, ownReference(pd_orb.in(), r.second.in(), kCallTimeoutMs));
      s->addPeer("impatient", ownReference(pd_orb.in(), pd_refs["C"].in(), 100));
    }
  }

  void TearDown() override {
    pd_first->destroy(1, 1);
    pd_second->destroy(1, 1);
  }

  // A caller's reference to name.
  Echo_var caller(const std::string& name) { return ownReference(pd_orb.in(), pd_refs[name].in(), kCallTimeoutMs); }

  CORBA::ORB_var pd_orb;
  POA_var pd_root;
  POA_var pd_first;
  POA_var pd_second;
  upcallCount pd_firstCount;
  upcallCount pd_secondCount;
  std::vector<PortableServer::ServantBase_var> pd_owners;
  std::vector<relayServant*> pd_servants;
  std::map<std::string, Echo_var> pd_refs;
};

TEST_F(PoaSingleThread, ServantCallsBackIntoItsOwnPoa) {
  const struct {
    const char* what;
    const char* target;
    const char* path;
    const char* answer;
  } cases[] = {
      {"a call of itself", "A", "A", "A>A"},
      {"a call of another object of the POA", "A", "B", "A>B"},
      {"two levels in the POA", "A", "B>A", "A>B>A"},
      {"through another single-thread POA and back", "A", "C>A", "A>C>A"},
      {"back and forth between the POAs", "C", "A>C>B", "C>A>C>B"},
      {"four levels", "A", "A>B>A>A", "A>A>B>A>A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Echo_var echo = caller(c.target);
    EXPECT_EQ(korvotest::callOutcome(echo.in(), c.path), c.answer);
  }
  // A failure of the nested call, raised in the reply or while the servant
  // waits for it, comes back to the servant, which holds the POA again when
  // it goes on: the POA serves the next call.
  Echo_var echo = caller("A");
  EXPECT_EQ(korvotest::callOutcome(echo.in(), "B>nobody"), "A>BAD_PARAM/NO");
  EXPECT_EQ(korvotest::callOutcome(echo.in(), "impatient>wait"), "A>COMM_FAILURE/other");
  EXPECT_EQ(korvotest::callOutcome(echo.in(), "B>impatient>wait"), "A>B>COMM_FAILURE/other");
  EXPECT_EQ(korvotest::callOutcome(echo.in(), "A"), "A>A");
  EXPECT_EQ(pd_firstCount.most.load(), 1);
  EXPECT_EQ(pd_secondCount.most.load(), 1);
}

TEST_F(PoaSingleThread, UpcallsNeverOverlapWhileNestedCallsRun) {
  const char* paths[] = {"", "A", "B>A", "C>B", "A>C>A", ""};
  std::vector<std::future<std::vector<std::string>>> clients;
  for (int i = 0; i < 6; ++i) {
    const std::string path = paths[i];
    const std::string expected = std::string("B") + (path.empty() ? "" : ">" + path);
    Echo_var echo = caller("B");
    Echo_ptr held = echo._retn();
    clients.push_back(std::async(std::launch::async, [held, path, expected] {
      Echo_var owner(held);
      std::vector<std::string> wrong;
      for (int n = 0; n < 10; ++n) {
        const std::string got = korvotest::callOutcome(owner.in(), path);
        if (got != expected) wrong.push_back(got);
      }
      return wrong;
    }));
  }
  for (auto& c : clients) {
    ASSERT_EQ(c.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(c.get(), std::vector<std::string>{});
  }
  EXPECT_EQ(pd_firstCount.most.load(), 1);
  EXPECT_EQ(pd_secondCount.most.load(), 1);
  EXPECT_EQ(pd_firstCount.inside.load(), 0);
}

}  // namespace
