// The naming servants served in-process over TCP on 127.0.0.1 and driven
// through the CosNaming client stubs: every operation and exception over the
// wire, compound names across two servers, the bound on binding iterators
// (their number and their idle time), and contexts that keep their keys
// across a restart of a store-backed server.
#include <gtest/gtest.h>

#include <cstring>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korvoORB/cos_naming.h"
#include "korvoORB/exception_handlers.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/giop.h"
#include "korvoORB/loader.h"
#include "korvoORB/object.h"
#include "naming_server/naming_context_impl.h"
#include "naming_server/naming_graph.h"
#include "naming_server/naming_log.h"
#include "support/giop_server_fixture.h"
#include "support/object_fixtures.h"
#include "support/scripted_server.h"
#include "support/temp_dir.h"
#include "transport/tcp_socket_endpoint.h"

namespace {

using CosNaming::Name;
using CosNaming::NamingContext;
using CosNaming::NamingContext_var;
using korvo_naming::ContextKey;
using korvo_naming::NamingGraph;
using korvo_naming::NamingService;
using korvo_naming::NamingServiceOptions;
using korvotest::Bytes;

Name nameOf(std::vector<std::pair<std::string, std::string>> parts) {
  Name n;
  n.length(static_cast<CORBA::ULong>(parts.size()));
  for (CORBA::ULong i = 0; i < n.length(); ++i) {
    n[i].id = parts[i].first.c_str();
    n[i].kind = parts[i].second.c_str();
  }
  return n;
}

// "a/b.k/c" as a name: components split at '/', id and kind at '.'.
Name path(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> parts;
  if (!text.empty()) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = text.find('/', start);
      const std::string c = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      const std::size_t dot = c.find('.');
      parts.emplace_back(c.substr(0, dot), dot == std::string::npos ? "" : c.substr(dot + 1));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return nameOf(parts);
}

std::string text(const Name& n) {
  std::string s;
  for (CORBA::ULong i = 0; i < n.length(); ++i) {
    if (i) s += '/';
    s += n[i].id.in();
    if (*n[i].kind.in()) s += std::string(".") + n[i].kind.in();
  }
  return s;
}

Bytes keyBytes(const ContextKey& k) { return Bytes(k.begin(), k.end()); }

// A naming server in this process: its own listening endpoint on
// 127.0.0.1 and a service over the graph given. Not the root manager, so
// that references to it are proxies and every call goes over TCP.
class namingServer {
 public:
  // Listens at once (on port, 0: a port the system picks) and serves the
  // graph given, or later through serve().
  explicit namingServer(NamingGraph* graph, CORBA::UShort port = 0, NamingServiceOptions options = {},
                        bool activate = true) {
    tcpSocketEndpoint e("127.0.0.1", port);
    pd_manager.incoming.instantiateIncoming(&e, 1);
    pd_port = e.port();
    if (graph) serve(*graph, options, activate);
  }
  // activate: make every servant now, as a server does at start; without
  // it servants are made only through the loader hook.
  void serve(NamingGraph& graph, NamingServiceOptions options = {}, bool activate = true) {
    options.manager = &pd_manager;
    pd_service = std::make_unique<NamingService>(graph, options);
    pd_rootKey = graph.root();
    if (activate) pd_service->activateAll();
    pd_manager.incoming.startIncoming();
  }
  ~namingServer() { stop(); }
  namingServer(const namingServer&) = delete;
  namingServer& operator=(const namingServer&) = delete;

  void stop() {
    if (!pd_service) return;
    pd_manager.incoming.stopIncoming();
    pd_manager.incoming.removeIncoming();
    pd_service.reset();
  }

  CORBA::UShort port() const { return pd_port; }
  NamingService& service() { return *pd_service; }

  // A client's reference to the context of key on this server.
  NamingContext_var context(const ContextKey& key) {
    CORBA::Object_var obj(korvotest::tcpReference(pd_port, keyBytes(key), CosNaming_NamingContext_IntfRepoID));
    return NamingContext::_narrow(obj);
  }
  NamingContext_var root() { return context(pd_rootKey); }

 private:
  korvotest::tcpTestManager pd_manager;
  CORBA::UShort pd_port = 0;
  ContextKey pd_rootKey{};
  std::unique_ptr<NamingService> pd_service;
};

class NamingServants : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KORVOORB_USEHOSTNAME", "127.0.0.1", 1);
    // The fixtures' unconnected ropes first, then the real TCP factory in
    // front of them, so that proxies reach the servers.
    korvotest::processOutgoingFactory();
    korvotest::tcpClientRuntime();
    korvoORB::defaultTransientRetryDelayIncrement = 0;
  }
  void TearDown() override { korvoORB::defaultTransientRetryDelayIncrement = 1; }

  // An object to bind: a reference that is never invoked.
  static CORBA::Object_ptr thing(CORBA::Octet tag) {
    return korvotest::tcpReference(1, Bytes{tag, tag, tag}, "IDL:Thing:1.0");
  }
  static Bytes keyOfRef(CORBA::Object_ptr obj) { return korvotest::keyOf(obj->PR_getobj()); }
};

// ---------------------------------------------------------------- one server

TEST_F(NamingServants, OperationsAndTheirFailures) {
  NamingGraph graph(korvo_naming::freshContextKey());
  namingServer server(&graph);
  NamingContext_var root(server.root());
  ASSERT_FALSE(CORBA::is_nil(root));

  CORBA::Object_var one(thing(1)), two(thing(2)), three(thing(3));
  root->bind(path("obj"), one);
  NamingContext_var sub(root->bind_new_context(path("sub")));
  ASSERT_FALSE(CORBA::is_nil(sub));
  sub->bind(path("leaf.k"), two);
  NamingContext_var deep(root->bind_new_context(path("sub/deep")));
  NamingContext_var loose(root->new_context());
  root->bind_context(path("sub/loose"), loose);

  // Compound names resolve through the contexts of this server.
  {
    CORBA::Object_var got(root->resolve(path("sub/leaf.k")));
    EXPECT_EQ(keyOfRef(two), keyOfRef(got));
    CORBA::Object_var ctx(root->resolve(path("sub/deep")));
    NamingContext_var asContext(NamingContext::_narrow(ctx));
    ASSERT_FALSE(CORBA::is_nil(asContext));
    EXPECT_EQ(keyOfRef(deep), keyOfRef(asContext));
    root->bind(path("sub/loose/x"), three);
    CORBA::Object_var x(loose->resolve(path("x")));
    EXPECT_EQ(keyOfRef(three), keyOfRef(x));
    root->rebind(path("obj"), three);
    CORBA::Object_var again(root->resolve(path("obj")));
    EXPECT_EQ(keyOfRef(three), keyOfRef(again));
    root->rebind_context(path("sub/loose"), deep);
    CORBA::Object_var moved(root->resolve(path("sub/loose")));
    EXPECT_EQ(keyOfRef(deep), keyOfRef(moved));
  }

  struct Case {
    const char* what;
    std::function<void()> call;
    std::string raises;        // "NotFound", "InvalidName", ... or a system exception's id part
    NamingContext::NotFoundReason why = NamingContext::missing_node;
    std::string rest = "";     // NotFound's rest of name
  };
  const std::vector<Case> cases = {
      {"empty name", [&] { CORBA::Object_var o(root->resolve(Name())); }, "InvalidName"},
      {"empty component", [&] { CORBA::Object_var o(root->resolve(nameOf({{"", ""}}))); }, "InvalidName"},
      {"empty component deep down", [&] { root->bind(nameOf({{"sub", ""}, {"", ""}}), one); }, "InvalidName"},
      {"missing", [&] { CORBA::Object_var o(root->resolve(path("nothing"))); }, "NotFound",
       NamingContext::missing_node, "nothing"},
      {"missing on the way", [&] { CORBA::Object_var o(root->resolve(path("sub/nothing/x.y"))); }, "NotFound",
       NamingContext::missing_node, "nothing/x.y"},
      {"object on the way", [&] { CORBA::Object_var o(root->resolve(path("obj/x"))); }, "NotFound",
       NamingContext::not_context, "obj/x"},
      {"bind over a binding", [&] { root->bind(path("obj"), one); }, "AlreadyBound"},
      {"bind deep over a binding", [&] { root->bind(path("sub/leaf.k"), one); }, "AlreadyBound"},
      {"bind_new_context over a binding", [&] { NamingContext_var c(root->bind_new_context(path("sub"))); },
       "AlreadyBound"},
      {"bind_context over a binding", [&] { root->bind_context(path("sub/deep"), loose); }, "AlreadyBound"},
      {"rebind over a context", [&] { root->rebind(path("sub"), one); }, "NotFound", NamingContext::not_object,
       "sub"},
      {"rebind_context over an object", [&] { root->rebind_context(path("obj"), loose); }, "NotFound",
       NamingContext::not_context, "obj"},
      {"unbind of nothing", [&] { root->unbind(path("sub/nothing")); }, "NotFound", NamingContext::missing_node,
       "nothing"},
      {"destroy of a context in use", [&] { sub->destroy(); }, "NotEmpty"},
      {"destroy of the root", [&] { root->destroy(); }, "NO_PERMISSION"},
      {"bind_context of nil", [&] { root->bind_context(path("nil"), NamingContext::_nil()); }, "BAD_PARAM"},
  };
  for (const Case& c : cases) {
    std::string raised = "nothing";
    try {
      c.call();
    } catch (const NamingContext::NotFound& e) {
      raised = "NotFound";
      EXPECT_EQ(c.why, e.why) << c.what;
      EXPECT_EQ(c.rest, text(e.rest_of_name)) << c.what;
    } catch (const NamingContext::InvalidName&) {
      raised = "InvalidName";
    } catch (const NamingContext::AlreadyBound&) {
      raised = "AlreadyBound";
    } catch (const NamingContext::NotEmpty&) {
      raised = "NotEmpty";
    } catch (const NamingContext::CannotProceed&) {
      raised = "CannotProceed";
    } catch (const CORBA::SystemException& e) {
      raised = std::string(e.NP_RepositoryId()).substr(std::string("IDL:omg.org/CORBA/").size());
      EXPECT_EQ(CORBA::COMPLETED_NO, e.completed()) << c.what;
    }
    EXPECT_EQ(c.raises, raised) << c.what;
  }

  // Unbinding and destroying: a destroyed context no longer exists, and a
  // binding left naming it leads nowhere.
  root->unbind(path("obj"));
  EXPECT_THROW(CORBA::Object_var(root->resolve(path("obj"))), NamingContext::NotFound);
  deep->destroy();
  EXPECT_THROW(CORBA::Object_var(deep->resolve(path("x"))), CORBA::OBJECT_NOT_EXIST);
  try {
    root->unbind(path("sub/deep/x"));
    ADD_FAILURE() << "unbind through a destroyed context";
  } catch (const NamingContext::NotFound& e) {
    EXPECT_EQ(NamingContext::missing_node, e.why);
    EXPECT_EQ("x", text(e.rest_of_name));
  }
  EXPECT_THROW(CORBA::Object_var(root->resolve(path("sub/deep"))), NamingContext::NotFound);
}

TEST_F(NamingServants, ListAndIterators) {
  NamingGraph graph(korvo_naming::freshContextKey());
  namingServer server(&graph);
  NamingContext_var root(server.root());
  CORBA::Object_var one(thing(1));
  for (const char* n : {"e", "d", "c.k", "b", "a"}) root->bind(path(n), one);
  NamingContext_var ctx(root->bind_new_context(path("z")));

  {
    CosNaming::BindingList_var bl;
    CosNaming::BindingIterator_var bi;
    root->list(10, bl, bi);
    EXPECT_TRUE(CORBA::is_nil(bi));
    ASSERT_EQ(6u, bl->length());
    EXPECT_STREQ("a", bl[0].binding_name[0].id.in());
    EXPECT_STREQ("k", bl[2].binding_name[0].kind.in());
    EXPECT_EQ(CosNaming::ncontext, bl[5].binding_type);
    EXPECT_EQ(CosNaming::nobject, bl[4].binding_type);
  }
  CosNaming::BindingList_var bl;
  CosNaming::BindingIterator_var bi;
  root->list(2, bl, bi);
  ASSERT_EQ(2u, bl->length());
  ASSERT_FALSE(CORBA::is_nil(bi));
  EXPECT_EQ(1u, server.service().iterators().live());
  CosNaming::Binding_var b;
  ASSERT_TRUE(bi->next_one(b));
  EXPECT_STREQ("c", b->binding_name[0].id.in());
  CosNaming::BindingList_var rest;
  ASSERT_TRUE(bi->next_n(10, rest));
  ASSERT_EQ(3u, rest->length());
  EXPECT_STREQ("z", rest[2].binding_name[0].id.in());
  EXPECT_FALSE(bi->next_n(10, rest));
  EXPECT_EQ(0u, rest->length());
  EXPECT_FALSE(bi->next_one(b));
  EXPECT_EQ(0u, b->binding_name.length());
  EXPECT_THROW(bi->next_n(0, rest), CORBA::BAD_PARAM);
  bi->destroy();
  EXPECT_EQ(0u, server.service().iterators().live());
  EXPECT_THROW(bi->next_one(b), CORBA::OBJECT_NOT_EXIST);

  // list(0): everything through the iterator.
  root->list(0, bl, bi);
  EXPECT_EQ(0u, bl->length());
  ASSERT_FALSE(CORBA::is_nil(bi));
  ASSERT_TRUE(bi->next_n(100, rest));
  EXPECT_EQ(6u, rest->length());
  bi->destroy();
}

TEST_F(NamingServants, IteratorsAreBoundedInNumberAndIdleTime) {
  auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  NamingServiceOptions options;
  options.iterators.max_live = 3;
  options.iterators.idle_limit = std::chrono::seconds(60);
  options.clock = [&now] { return now; };
  NamingGraph graph(korvo_naming::freshContextKey());
  namingServer server(&graph, 0, options);
  NamingContext_var root(server.root());
  CORBA::Object_var one(thing(1));
  root->bind(path("a"), one);
  root->bind(path("b"), one);

  auto listOne = [&] {
    CosNaming::BindingList_var bl;
    CosNaming::BindingIterator_var bi;
    root->list(1, bl, bi);
    return bi._retn();
  };
  std::vector<CosNaming::BindingIterator_var> its;
  for (int i = 0; i < 5; ++i) its.emplace_back(listOne());
  EXPECT_EQ(3u, server.service().iterators().live());
  // The two oldest were reclaimed; the newest still answer.
  CosNaming::Binding_var b;
  EXPECT_THROW(its[0]->next_one(b), CORBA::OBJECT_NOT_EXIST);
  EXPECT_THROW(its[1]->next_one(b), CORBA::OBJECT_NOT_EXIST);
  EXPECT_TRUE(its[4]->next_one(b));

  // Use keeps an iterator; idleness reclaims the others at the next sweep.
  now += std::chrono::seconds(40);
  EXPECT_TRUE(its[3]->next_one(b));
  now += std::chrono::seconds(30);
  EXPECT_EQ(2u, server.service().iterators().reclaimIdle());
  EXPECT_EQ(1u, server.service().iterators().live());
  EXPECT_THROW(its[2]->next_one(b), CORBA::OBJECT_NOT_EXIST);
  EXPECT_THROW(its[4]->next_one(b), CORBA::OBJECT_NOT_EXIST);
  its[3]->destroy();
  EXPECT_EQ(0u, server.service().iterators().live());
  // A list() sweeps as well.
  its.emplace_back(listOne());
  now += std::chrono::seconds(61);
  its.emplace_back(listOne());
  EXPECT_EQ(1u, server.service().iterators().live());
}

// Requests no client stub sends: a two-way operation without a reply
// wanted, and an unknown operation.
TEST_F(NamingServants, RequestsOutsideTheOperationTable) {
  NamingGraph graph(korvo_naming::freshContextKey());
  namingServer server(&graph);
  NamingContext_var root(server.root());
  root->bind(path("a"), CORBA::Object::_nil());  // makes the servant

  korvotest::rawClient client(server.port());
  const Bytes key = keyBytes(graph.root());
  // Oneway "destroy" of a context that is not empty: NotEmpty is dropped,
  // nothing is sent back and the connection serves on; the two-way
  // "Resolve" that follows gets the first answer.
  ASSERT_TRUE(client.send(korvotest::request(1, key, "destroy", false).bytes()));
  ASSERT_TRUE(client.send(korvotest::request(3, key, "Resolve").ulong(0).bytes()));
  auto answer = client.message();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(GIOP::Reply, (*answer)[7]);
  CORBA::ULong id = 0;
  std::memcpy(&id, answer->data() + 16, 4);  // the server writes in host order
  EXPECT_EQ(3u, id);
  ASSERT_TRUE(graph.has_context(graph.root()));

  korvotest::rawClient second(server.port());
  ASSERT_TRUE(second.send(korvotest::request(3, key, "Resolve").ulong(0).bytes()));
  answer = second.message();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(GIOP::Reply, (*answer)[7]);
  // The reply status, after the empty context list and the request id.
  EXPECT_EQ(GIOP::SYSTEM_EXCEPTION, (*answer)[20]);
}

// The operations on names as text, asked as raw requests: the reply status
// and a text the reply body must carry (a resolved object's type id, the
// name's components, an exception's repository id).
TEST_F(NamingServants, NamesAsTextOperations) {
  NamingGraph graph(korvo_naming::freshContextKey());
  namingServer server(&graph);
  NamingContext_var root(server.root());
  NamingContext_var sub(root->bind_new_context(path("a.k")));
  CORBA::Object_var obj(thing(7));
  sub->bind(path("b"), obj);

  struct textCase {
    const char* what;
    korvotest::giopMessage request;
    CORBA::ULong status;
    std::string inBody;
  };
  const Bytes key = keyBytes(graph.root());
  const textCase cases[] = {
      {"resolve_str through a context", korvotest::request(1, key, "resolve_str").string("a.k/b"),
       GIOP::NO_EXCEPTION, "IDL:Thing:1.0"},
      {"resolve_str of an unbound name", korvotest::request(2, key, "resolve_str").string("none"),
       GIOP::USER_EXCEPTION, CosNaming_NamingContext_NotFound_IntfRepoID},
      {"resolve_str of malformed text", korvotest::request(3, key, "resolve_str").string("a//b"),
       GIOP::USER_EXCEPTION, CosNaming_NamingContext_InvalidName_IntfRepoID},
      // The first component: id "x", then its kind "y" after the length 2.
      {"to_name", korvotest::request(4, key, "to_name").string("x.y/z"), GIOP::NO_EXCEPTION,
       std::string("x\0\0\0\2\0\0\0y", 9)},
      {"to_name of malformed text", korvotest::request(5, key, "to_name").string("x.y."), GIOP::USER_EXCEPTION,
       CosNaming_NamingContext_InvalidName_IntfRepoID},
      {"to_string", korvotest::request(6, key, "to_string").ulong(2).string("x").string("y").string("z").string(""),
       GIOP::NO_EXCEPTION, "x.y/z"},
      {"to_string of an empty name", korvotest::request(7, key, "to_string").ulong(0), GIOP::USER_EXCEPTION,
       CosNaming_NamingContext_InvalidName_IntfRepoID},
  };
  korvotest::rawClient client(server.port());
  for (const textCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(client.send(c.request.bytes()));
    auto answer = client.message();
    ASSERT_TRUE(answer.has_value());
    ASSERT_GE(answer->size(), 24u);
    EXPECT_EQ(GIOP::Reply, (*answer)[7]);
    CORBA::ULong status = 0;
    std::memcpy(&status, answer->data() + 20, 4);  // the server writes in host order
    EXPECT_EQ(c.status, status);
    const std::string body(answer->begin() + 24, answer->end());
    EXPECT_NE(body.find(c.inBody), std::string::npos) << body;
  }
}

// Clients on their own connections change and list one context at once.
TEST_F(NamingServants, ConcurrentClients) {
  NamingServiceOptions options;
  options.iterators.max_live = 8;
  NamingGraph graph(korvo_naming::freshContextKey());
  namingServer server(&graph, 0, options);
  NamingContext_var shared(server.root()->bind_new_context(path("shared")));
  constexpr int kThreads = 4;
  constexpr int kNames = 15;
  std::vector<std::thread> threads;
  std::vector<std::string> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      try {
        NamingContext_var root(server.root());  // a proxy of this thread's own
        CORBA::Object_var one(thing(static_cast<CORBA::Octet>(t)));
        for (int i = 0; i < kNames; ++i) {
          const std::string mine = "shared/t" + std::to_string(t) + "_" + std::to_string(i);
          root->bind(path(mine), one);
          CORBA::Object_var back(root->resolve(path(mine)));
          if (keyOfRef(back) != keyOfRef(one)) failures[t] = "resolved another object";
          CosNaming::BindingList_var bl;
          CosNaming::BindingIterator_var bi;
          root->list(1, bl, bi);
          if (!CORBA::is_nil(bi)) {
            CosNaming::BindingList_var rest;
            try {
              bi->next_n(3, rest);
              bi->destroy();
            } catch (const CORBA::OBJECT_NOT_EXIST&) {
              // Reclaimed by another thread's list: the limit at work.
            }
          }
        }
      } catch (const CORBA::Exception&) {
        failures[t] = "exception";
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ("", failures[t]) << t;
  CosNaming::BindingList_var bl;
  CosNaming::BindingIterator_var bi;
  shared->list(1000, bl, bi);
  EXPECT_EQ(static_cast<CORBA::ULong>(kThreads * kNames), bl->length());
  EXPECT_LE(server.service().iterators().live(), 8u);
}

// ---------------------------------------------------------------- two servers

TEST_F(NamingServants, CompoundNamesAcrossTwoServers) {
  NamingGraph graphA(korvo_naming::freshContextKey());
  NamingGraph graphB(korvo_naming::freshContextKey());
  namingServer a(&graphA);
  auto b = std::make_unique<namingServer>(&graphB);
  NamingContext_var rootA(a.root());
  NamingContext_var rootB(b->root());
  CORBA::Object_var one(thing(1)), two(thing(2));

  rootB->bind(path("b1"), one);
  NamingContext_var local(rootA->bind_new_context(path("local")));
  rootA->bind_context(path("local/toB"), rootB);

  CORBA::Object_var got(rootA->resolve(path("local/toB/b1")));
  EXPECT_EQ(keyOfRef(one), keyOfRef(got));
  // Changes made through A land in B's graph.
  rootA->bind(path("local/toB/b2"), two);
  NamingContext_var inB(rootA->bind_new_context(path("local/toB/ctx")));
  rootA->bind(path("local/toB/ctx/leaf"), one);
  EXPECT_EQ(0u, graphA.context_count() - 2);  // root and "local" only
  CORBA::Object_var leaf(rootB->resolve(path("ctx/leaf")));
  EXPECT_EQ(keyOfRef(one), keyOfRef(leaf));
  rootA->unbind(path("local/toB/b2"));
  EXPECT_THROW(CORBA::Object_var(rootB->resolve(path("b2"))), NamingContext::NotFound);

  // B's exceptions reach the client with B's rest of the name.
  try {
    CORBA::Object_var o(rootA->resolve(path("local/toB/nothing/z")));
    ADD_FAILURE() << "resolved";
  } catch (const NamingContext::NotFound& e) {
    EXPECT_EQ(NamingContext::missing_node, e.why);
    EXPECT_EQ("nothing/z", text(e.rest_of_name));
  }
  EXPECT_THROW(rootA->bind(path("local/toB/b1"), one), NamingContext::AlreadyBound);

  // A's list shows B's context as a context.
  {
    CosNaming::BindingList_var bl;
    CosNaming::BindingIterator_var bi;
    NamingContext_var viaResolve(NamingContext::_narrow(CORBA::Object_var(rootA->resolve(path("local")))));
    viaResolve->list(10, bl, bi);
    ASSERT_EQ(1u, bl->length());
    EXPECT_EQ(CosNaming::ncontext, bl[0].binding_type);
  }

  // B gone: A cannot proceed, and says where the client could.
  b.reset();
  try {
    CORBA::Object_var o(rootA->resolve(path("local/toB/b1")));
    ADD_FAILURE() << "resolved";
  } catch (const NamingContext::CannotProceed& e) {
    EXPECT_EQ("b1", text(e.rest_of_name));
    ASSERT_FALSE(CORBA::is_nil(e.cxt));
    EXPECT_EQ(keyBytes(graphB.root()), keyOfRef(e.cxt));
  }
}

// ---------------------------------------------------------------- restarts

TEST_F(NamingServants, StoredContextsSurviveARestart) {
  korvo_test::TempDir dir;
  CORBA::UShort port = 0;
  NamingContext_var subBefore;
  CORBA::Object_var one(thing(1));
  {
    namingServer server(nullptr);
    port = server.port();
    auto store = korvo_naming::NamingStore::create(dir.path(), port, korvo_naming::freshContextKey());
    server.serve(store->graph());
    NamingContext_var root(server.root());
    subBefore = root->bind_new_context(path("sub"));
    NamingContext_var deeper(subBefore->bind_new_context(path("deeper")));
    deeper->bind(path("x"), one);
  }
  auto store = korvo_naming::NamingStore::open(dir.path());
  ASSERT_NE(nullptr, store);
  ASSERT_EQ(port, store->port());
  namingServer server(&store->graph(), port, {}, false);
  server.service().installLoader();
  EXPECT_EQ(0u, server.service().servants());
  // The reference taken before the restart: its servant is made on demand
  // through the loader hook, under the stored key.
  CORBA::Object_var x(subBefore->resolve(path("deeper/x")));
  EXPECT_EQ(keyOfRef(one), keyOfRef(x));
  // The walk below it stays in the graph: only that one servant was made.
  EXPECT_EQ(1u, server.service().servants());
  // Context references received as arguments need every servant made.
  server.service().activateAll();
  EXPECT_EQ(3u, server.service().servants());
  NamingContext_var root(server.root());
  root->bind_context(path("again"), subBefore);
  CORBA::Object_var viaAgain(root->resolve(path("again/deeper/x")));
  EXPECT_EQ(keyOfRef(one), keyOfRef(viaAgain));
  server.service().removeLoader();
  EXPECT_EQ(nullptr, korvoORB::loader::get());
}

}  // namespace
