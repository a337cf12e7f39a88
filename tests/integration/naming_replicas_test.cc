// Three naming_server replicas sharing one graph in a three-member etcd
// cluster, all on this machine: etcd's members talk over unix sockets in a
// temporary folder (etcd must know its addresses before it starts), the
// replicas on ports held for them before they start. A change made at one
// replica is seen at the others; the naming rules hold across replicas; the
// references a replica hands out name every replica, so a client fails over
// when one is killed, and its binding iterators end with OBJECT_NOT_EXIST
// once their replica is gone; 300 binds made while a replica is killed and
// started again are all kept, each once; with etcd out of reach or without
// quorum a change fails with TRANSIENT. Skipped when etcd is not installed or the server was
// built without etcd support.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "korvoORB/CORBA.h"
#include "korvoORB/cos_naming.h"
#include "korvoORB/exception_handlers.h"
#include "korvoORB/object.h"
#include "objects/profile_to_rope.h"
#include "support/arg_vector.h"
#include "support/child_process.h"
#include "support/naming_server_child.h"

namespace {

using CosNaming::NamingContext;
using CosNaming::NamingContext_ptr;
using CosNaming::NamingContext_var;
using korvotest::childProcess;
using korvotest::nameOf;
using korvotest::referenceText;

constexpr int kMembers = 3;
constexpr int kReplicas = 3;
const char kEtcd[] = "/usr/bin/etcd";

// A folder under the system's temporary directory, removed with all it holds.
class scratchDir {
 public:
  scratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvo-replicas-XXXXXX").string();
    if (mkdtemp(pattern.data())) pd_path = pattern;
  }
  ~scratchDir() {
    std::error_code ignored;
    if (!pd_path.empty()) std::filesystem::remove_all(pd_path, ignored);
  }
  const std::string& path() const { return pd_path; }

 private:
  std::string pd_path;
};

// Retries of a TRANSIENT answer, bounded so that no call waits for long.
CORBA::Boolean fewRetries(void*, CORBA::ULong n, const CORBA::TRANSIENT&) { return n < 4; }

CORBA::ORB_ptr theOrb() {
  static CORBA::ORB_ptr orb = [] {
    static korvo_test::ArgVector args({"naming_replicas_test"});
    return CORBA::ORB_init(args.argc, args.argv(), "korvoORB2");
  }();
  return orb;
}

// The completion status of the TRANSIENT that call raised; nothing (and a
// failure) when it raised none.
template <class Call>
std::optional<CORBA::CompletionStatus> transientOf(Call&& call) {
  try {
    call();
  } catch (const CORBA::TRANSIENT& e) {
    return e.completed();
  }
  ADD_FAILURE() << "the call succeeded";
  return std::nullopt;
}

bool serverHasEtcd() {
  childProcess help(korvotest::binPath("naming_server"), {"--help"});
  const std::string text = help.transcript(std::chrono::seconds(10));
  help.wait();
  return text.find("--store etcd://") != std::string::npos;
}

class namingReplicas : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kEtcd, X_OK) != 0) GTEST_SKIP() << "etcd is not installed (Debian etcd-server)";
    if (!serverHasEtcd()) GTEST_SKIP() << "naming_server was built without etcd support";
    korvoORB::installTransientExceptionHandler(nullptr, fewRetries);
    ASSERT_FALSE(pd_dir.path().empty());
    std::string cluster;
    for (int m = 0; m < kMembers; ++m)
      cluster += (m ? "," : "") + memberName(m) + "=unix://peer" + std::to_string(m) + ":1";
    for (int m = 0; m < kMembers; ++m) {
      const std::string n = std::to_string(m);
      // Unix socket URLs name a file in the working folder.
      const std::string command = "cd \"$0\" && exec " + std::string(kEtcd) + " --name " + memberName(m) +
                                  " --data-dir data" + n + " --listen-client-urls unix://client" + n +
                                  ":1 --advertise-client-urls unix://client" + n + ":1 --listen-peer-urls unix://peer" +
                                  n + ":1 --initial-advertise-peer-urls unix://peer" + n +
                                  ":1 --initial-cluster " + cluster +
                                  " --initial-cluster-state new --initial-cluster-token korvo-test" + " >etcd" + n +
                                  ".log 2>&1";
      pd_members.push_back(std::make_unique<childProcess>("/bin/sh", std::vector<std::string>{"-c", command, pd_dir.path()}));
      ASSERT_GT(pd_members.back()->pid(), 0);
    }
    for (int r = 0; r < kReplicas; ++r) {
      pd_ports.push_back(std::make_unique<korvotest::reservedPort>());
      ASSERT_NE(pd_ports.back()->port(), 0);
    }
    for (int r = 0; r < kReplicas; ++r) startReplica(r);
  }

  static std::string memberName(int m) { return "member" + std::to_string(m); }

  std::string storeURL() const {
    std::string url = "etcd://";
    for (int m = 0; m < kMembers; ++m) url += (m ? ",unix:" : "unix:") + pd_dir.path() + "/client" + std::to_string(m) + ":1";
    return url;
  }

  // Starts replica r and waits for its reference; the first start also
  // waits for the cluster to elect a leader.
  void startReplica(int r) {
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" 2>&1", korvotest::binPath("naming_server"),
                                     "--store", storeURL(), "--port", pd_ports[static_cast<std::size_t>(r)]->text()};
    for (const auto& p : pd_ports) {
      args.push_back("--replica");
      args.push_back("127.0.0.1:" + p->text());
    }
    if (pd_replicas.size() <= static_cast<std::size_t>(r)) pd_replicas.resize(static_cast<std::size_t>(r) + 1);
    if (pd_iors.size() <= static_cast<std::size_t>(r)) pd_iors.resize(static_cast<std::size_t>(r) + 1);
    auto& slot = pd_replicas[static_cast<std::size_t>(r)];
    // etcd's members need a few seconds to elect a leader: a replica that
    // found none exits at once and is started again, a bounded number of times.
    for (int attempt = 0; attempt < 20; ++attempt) {
      slot = std::make_unique<childProcess>("/bin/sh", args);
      ASSERT_GT(slot->pid(), 0);
      std::string ior;
      for (int i = 0; i < 40 && ior.empty(); ++i) {
        auto l = slot->line(std::chrono::seconds(15));
        if (!l) break;
        if (l->rfind("IOR:", 0) == 0) ior = *l;
      }
      if (!ior.empty()) {
        pd_iors[static_cast<std::size_t>(r)] = ior;
        return;
      }
      slot->wait(std::chrono::seconds(5));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    FAIL() << "replica " << r << " did not start:\n" << slot->transcript();
  }

  // A reference to bind: it names nothing that runs, and is never called.
  CORBA::Object_ptr anObject(const std::string& key) {
    return theOrb()->string_to_object(("corbaloc::127.0.0.1:1/" + key).c_str());
  }

  // The root as served by replica r alone.
  NamingContext_ptr rootAt(int r) {
    const std::string url = "corbaloc::127.0.0.1:" + pd_ports[static_cast<std::size_t>(r)]->text() + "/NameService";
    CORBA::Object_var obj(theOrb()->string_to_object(url.c_str()));
    return NamingContext::_narrow(obj);
  }
  // The root's reference as replica r handed it out: every replica's profile.
  NamingContext_ptr rootFrom(int r) {
    CORBA::Object_var obj(theOrb()->string_to_object(pd_iors[static_cast<std::size_t>(r)].c_str()));
    return NamingContext::_narrow(obj);
  }

  scratchDir pd_dir;
  std::vector<std::unique_ptr<childProcess>> pd_members;
  std::vector<std::unique_ptr<korvotest::reservedPort>> pd_ports;
  std::vector<std::unique_ptr<childProcess>> pd_replicas;
  std::vector<std::string> pd_iors;
};

TEST(namingServerHelp, DocumentsTheSharedStore) {
  childProcess help(korvotest::binPath("naming_server"), {"--help"});
  const std::string text = help.transcript(std::chrono::seconds(10));
  help.wait();
  for (const char* option : {"--store etcd://", "--etcd-prefix", "--replica HOST:PORT"})
    EXPECT_NE(text.find(option), std::string::npos) << option << " missing from:\n" << text;
}

TEST(namingServerOptions, SharedStoreOptionsAreChecked) {
  struct wrongCase {
    std::vector<std::string> args;
    const char* said;
  };
  const wrongCase cases[] = {
      {{"--replica", "127.0.0.1:9"}, "--replica needs --store etcd://"},
      {{"--etcd-prefix", "/x/"}, "--etcd-prefix needs --store etcd://"},
      {{"--store", "http://127.0.0.1:9"}, "invalid store"},
      {{"--store", "etcd://127.0.0.1:9", "--data-dir", "/nonexistent"}, "exclude each other"},
      {{"--store", "etcd://127.0.0.1:9", "--replica", "127.0.0.1:0"}, "invalid replica"},
      {{"--store", "etcd://127.0.0.1", "--port", "0"}, "invalid etcd endpoint"},
  };
  for (const wrongCase& c : cases) {
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" 2>&1", korvotest::binPath("naming_server")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    childProcess p("/bin/sh", args);
    const std::string text = p.transcript(std::chrono::seconds(10));
    const std::optional<int> status = p.wait();
    ASSERT_TRUE(status.has_value()) << c.said;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2) << c.said << ": " << text;
    EXPECT_NE(text.find(c.said), std::string::npos) << text;
  }
}

TEST_F(namingReplicas, BindAtOneIsResolvedAtEveryOther) {
  NamingContext_var r0(rootAt(0));
  CORBA::Object_var obj(anObject("printer"));
  r0->bind(nameOf({{"printer", "svc"}}), obj);
  for (int r = 0; r < kReplicas; ++r) {
    NamingContext_var root(rootAt(r));
    CORBA::Object_var got(root->resolve(nameOf({{"printer", "svc"}})));
    EXPECT_EQ(referenceText(got), referenceText(obj)) << "at replica " << r;
  }
  // Every replica hands out the root named at every replica, its own
  // profile first, under the same key.
  for (int r = 0; r < kReplicas; ++r) {
    NamingContext_var root(rootFrom(r));
    ASSERT_FALSE(CORBA::is_nil(root));
    ASSERT_NE(root->PR_getobj()->iopProfiles(), nullptr);
    EXPECT_EQ(root->PR_getobj()->iopProfiles()->length(), static_cast<CORBA::ULong>(kReplicas));
    EXPECT_EQ(korvo::profileAddress((*root->PR_getobj()->iopProfiles())[0]),
              "127.0.0.1:" + pd_ports[static_cast<std::size_t>(r)]->text());
  }
}

TEST_F(namingReplicas, ContextsAndListsAreShared) {
  NamingContext_var r1(rootAt(1));
  NamingContext_var dir(r1->bind_new_context(nameOf({{"dir", ""}})));
  ASSERT_EQ(dir->PR_getobj()->iopProfiles()->length(), static_cast<CORBA::ULong>(kReplicas));
  CORBA::Object_var obj(anObject("a"));
  dir->bind(nameOf({{"a", "x"}}), obj);
  NamingContext_var r2(rootAt(2));
  r2->bind(nameOf({{"dir", ""}, {"b", ""}}), obj);

  // Listed at a third replica, in component order.
  NamingContext_var r0(rootAt(0));
  CORBA::Object_var inner(r0->resolve(nameOf({{"dir", ""}})));
  NamingContext_var dirAt0(NamingContext::_narrow(inner));
  CosNaming::BindingList_var list;
  CosNaming::BindingIterator_var it;
  dirAt0->list(10, list.out(), it.out());
  ASSERT_EQ(list->length(), 2u);
  EXPECT_STREQ(list[0].binding_name[0].id.in(), "a");
  EXPECT_STREQ(list[1].binding_name[0].id.in(), "b");
  r0->list(10, list.out(), it.out());
  ASSERT_EQ(list->length(), 1u);
  EXPECT_EQ(list[0].binding_type, CosNaming::ncontext);

  CORBA::Object_var viaDir(dirAt0->resolve(nameOf({{"b", ""}})));
  EXPECT_EQ(referenceText(viaDir), referenceText(obj));
}

TEST_F(namingReplicas, AContextOfAnotherReplicaIsBoundAsTheGraphsOwn) {
  // Made at replica 1, its reference names replica 1 first; bound at
  // replica 0, it is stored by its key, so every replica hands it out as
  // its own, and a walk through it stays at the replica walking.
  NamingContext_var made(rootAt(1)->bind_new_context(nameOf({{"made", ""}})));
  CORBA::Object_var obj(anObject("inside"));
  made->bind(nameOf({{"inside", ""}}), obj);
  NamingContext_var r0(rootAt(0));
  r0->bind_context(nameOf({{"alias", ""}}), made);
  pd_replicas[1]->kill();
  for (int r : {0, 2}) {
    NamingContext_var root(rootAt(r));
    CORBA::Object_var alias(root->resolve(nameOf({{"alias", ""}})));
    ASSERT_NE(alias->PR_getobj()->iopProfiles(), nullptr);
    EXPECT_EQ(korvo::profileAddress((*alias->PR_getobj()->iopProfiles())[0]),
              "127.0.0.1:" + pd_ports[static_cast<std::size_t>(r)]->text())
        << "at replica " << r;
    CORBA::Object_var got(root->resolve(nameOf({{"alias", ""}, {"inside", ""}})));
    EXPECT_EQ(referenceText(got), referenceText(obj)) << "at replica " << r;
  }
}

TEST_F(namingReplicas, NamingRulesHoldAcrossReplicas) {
  NamingContext_var r0(rootAt(0)), r1(rootAt(1)), r2(rootAt(2));
  CORBA::Object_var obj(anObject("once"));
  r0->bind(nameOf({{"once", ""}}), obj);
  EXPECT_THROW(r1->bind(nameOf({{"once", ""}}), obj), NamingContext::AlreadyBound);
  EXPECT_THROW(r2->bind_new_context(nameOf({{"once", ""}})), NamingContext::AlreadyBound);
  r2->unbind(nameOf({{"once", ""}}));
  EXPECT_THROW(r0->unbind(nameOf({{"once", ""}})), NamingContext::NotFound);
  EXPECT_THROW(r1->resolve(nameOf({{"once", ""}})), NamingContext::NotFound);

  NamingContext_var box(r0->bind_new_context(nameOf({{"box", ""}})));
  r1->bind(nameOf({{"box", ""}, {"item", ""}}), obj);
  CORBA::Object_var boxAt2(r2->resolve(nameOf({{"box", ""}})));
  NamingContext_var box2(NamingContext::_narrow(boxAt2));
  EXPECT_THROW(box2->destroy(), NamingContext::NotEmpty);
  box2->unbind(nameOf({{"item", ""}}));
  box2->destroy();
  r0->unbind(nameOf({{"box", ""}}));
  EXPECT_THROW(box->bind(nameOf({{"late", ""}}), obj), CORBA::OBJECT_NOT_EXIST);
  // rebind keeps the kind of a binding, whichever replica made it.
  NamingContext_var sub(r0->bind_new_context(nameOf({{"sub", ""}})));
  try {
    r1->rebind(nameOf({{"sub", ""}}), obj);
    ADD_FAILURE() << "rebind replaced a context with an object";
  } catch (const NamingContext::NotFound& e) {
    EXPECT_EQ(e.why, CosNaming::NamingContext::not_object);
  }
}

TEST_F(namingReplicas, ClientsFailOverWhenAReplicaIsKilled) {
  NamingContext_var root(rootFrom(0));
  CORBA::Object_var obj(anObject("kept"));
  NamingContext_var dir(root->bind_new_context(nameOf({{"kept", ""}})));
  dir->bind(nameOf({{"obj", ""}}), obj);
  // The first profile of the references replica 0 hands out is its own,
  // and it made the context: from here on the others serve its key.
  pd_replicas[0]->kill();
  CORBA::Object_var got(root->resolve(nameOf({{"kept", ""}, {"obj", ""}})));
  EXPECT_EQ(referenceText(got), referenceText(obj));
  dir->bind(nameOf({{"after", ""}}), obj);
  pd_replicas[1]->kill();
  NamingContext_var r2(rootAt(2));
  CORBA::Object_var after(r2->resolve(nameOf({{"kept", ""}, {"after", ""}})));
  EXPECT_EQ(referenceText(after), referenceText(obj));
  // A replica that comes back has no state of its own to restore.
  startReplica(0);
  NamingContext_var r0(rootAt(0));
  CORBA::Object_var back(r0->resolve(nameOf({{"kept", ""}, {"after", ""}})));
  EXPECT_EQ(referenceText(back), referenceText(obj));
}

TEST_F(namingReplicas, AnIteratorEndsWithItsReplica) {
  NamingContext_var root(rootFrom(0));
  CORBA::Object_var obj(anObject("listed"));
  for (const char* id : {"a", "b", "c", "d"}) root->bind(nameOf({{id, ""}}), obj);
  CosNaming::BindingList_var first;
  CosNaming::BindingIterator_var it;
  root->list(1, first.out(), it.out());
  ASSERT_FALSE(CORBA::is_nil(it));
  // Named at every replica, its own first, as a context is.
  ASSERT_EQ(it->PR_getobj()->iopProfiles()->length(), static_cast<CORBA::ULong>(kReplicas));
  CosNaming::Binding_var one;
  ASSERT_TRUE(it->next_one(one.out()));
  // The client moves on to the next replica, which knows no such iterator;
  // and so does the replica started again.
  pd_replicas[0]->kill();
  EXPECT_THROW(it->next_one(one.out()), CORBA::OBJECT_NOT_EXIST);
  startReplica(0);
  CORBA::Object_var again(theOrb()->string_to_object(referenceText(it).c_str()));
  CosNaming::BindingIterator_var atRestarted(CosNaming::BindingIterator::_narrow(again));
  EXPECT_THROW(atRestarted->next_one(one.out()), CORBA::OBJECT_NOT_EXIST);
}

// Lines of the bind loop until one starts with prefix; false when the loop
// ends first or says nothing for long.
bool awaitLine(childProcess& loop, const std::string& prefix, std::vector<std::string>* seen) {
  for (int i = 0; i < 2000; ++i) {
    std::optional<std::string> l = loop.line(std::chrono::seconds(30));
    if (!l) return false;
    seen->push_back(*l);
    if (l->rfind(prefix, 0) == 0) return true;
  }
  return false;
}

TEST_F(namingReplicas, BindsAcknowledgedWhileAReplicaRestartsAreAllKeptOnce) {
  constexpr int kBinds = 300;
  // Through the root as replica 0 hands it out: replica 0 first, the others
  // after it. A bind whose outcome is unknown (the replica died with it in
  // hand) is tried again; AlreadyBound then says the first attempt landed.
  childProcess loop(korvotest::binPath("naming_bind_loop"),
                    {pd_iors[0], "7", std::to_string(kBinds), "--retry", "20"});
  std::vector<std::string> seen;
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(awaitLine(loop, "bound ", &seen)) << loop.transcript();
  pd_replicas[0]->kill();
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(awaitLine(loop, "bound ", &seen)) << loop.transcript();
  startReplica(0);
  ASSERT_TRUE(awaitLine(loop, "done ", &seen)) << loop.transcript();
  loop.wait();

  std::map<std::string, std::string> acknowledged;  // id -> reference
  std::map<std::string, std::string> sent;
  for (const std::string& l : seen) {
    std::istringstream words(l);
    std::string what, id, ior;
    words >> what >> id >> ior;
    if (what == "binding") sent[id] = ior;
    if (what == "bound" || what == "landed") acknowledged[id] = sent[id];
  }
  ASSERT_EQ(acknowledged.size(), static_cast<std::size_t>(kBinds));
  for (int r = 0; r < kReplicas; ++r) {
    NamingContext_var root(rootAt(r));
    CosNaming::BindingList_var list;
    CosNaming::BindingIterator_var it;
    root->list(2 * kBinds, list.out(), it.out());
    std::map<std::string, int> listed;
    for (CORBA::ULong i = 0; i < list->length(); ++i) ++listed[list[i].binding_name[0].id.in()];
    EXPECT_EQ(list->length(), static_cast<CORBA::ULong>(kBinds)) << "at replica " << r;
    for (const auto& [id, ior] : acknowledged) {
      EXPECT_EQ(listed[id], 1) << id << " at replica " << r;
      CORBA::Object_var got(root->resolve(nameOf({{id, "bind"}})));
      EXPECT_EQ(referenceText(got), ior) << id << " at replica " << r;
    }
  }
}

TEST_F(namingReplicas, ChangesFailWithTransientWithoutQuorum) {
  NamingContext_var r0(rootAt(0));
  CORBA::Object_var obj(anObject("before"));
  r0->bind(nameOf({{"before", ""}}), obj);
  // Two members of three gone: no quorum. The change may or may not have
  // been proposed when the answer times out.
  pd_members[1]->kill();
  pd_members[2]->kill();
  EXPECT_NE(transientOf([&] { r0->bind(nameOf({{"lost", ""}}), obj); }), std::optional(CORBA::COMPLETED_YES));
  // Every member gone: nothing can have been written, nothing read.
  pd_members[0]->kill();
  EXPECT_EQ(transientOf([&] { r0->bind(nameOf({{"never", ""}}), obj); }), std::optional(CORBA::COMPLETED_NO));
  EXPECT_EQ(transientOf([&] { CORBA::Object_var o(r0->resolve(nameOf({{"before", ""}}))); }),
            std::optional(CORBA::COMPLETED_NO));
  const std::string said = pd_replicas[0]->transcript();
  EXPECT_NE(said.find("naming_server: etcd unix:" + pd_dir.path() + "/client0:1: "), std::string::npos) << said;
}

}  // namespace
