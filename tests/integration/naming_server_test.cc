// naming_server as a separate process, driven through the CosNaming stubs
// over TCP on 127.0.0.1: every operation with its results, every user
// exception with its members, compound names that pass through a context of
// a second naming_server, the command line, and the store: a server killed
// in the middle of a stream of binds keeps every bind it answered and its
// port and keys across the restart, a torn last record is dropped with a
// warning, other damage refuses the start.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "korvoORB/cos_naming.h"
#include "korvoORB/exception_handlers.h"
#include "korvoORB/exceptions.h"
#include "support/child_process.h"
#include "support/child_run.h"
#include "support/naming_server_child.h"
#include "support/scripted_server.h"
#include "support/tcp_plain.h"
#include "support/temp_dir.h"

namespace {

using CosNaming::BindingIterator_var;
using CosNaming::BindingList_var;
using CosNaming::Name;
using CosNaming::NamingContext;
using CosNaming::NamingContext_ptr;
using CosNaming::NamingContext_var;
using korvotest::binPath;
using korvotest::nameOf;
using korvotest::namingServerChild;
using korvotest::referenceText;

using Parts = std::vector<std::pair<std::string, std::string>>;

// A reference the server only stores: an Echo at an address nobody serves.
CORBA::Object_ptr someObject(CORBA::Octet tag) {
  // Port 1 with the key {tag, 1, 2, 3}: two such references differ only in the first key octet,
  // which is enough for the referenceText comparisons to tell them apart. The caller owns the
  // result, so callers put it in an Object_var.
  return korvotest::tcpReference(1, korvotest::Bytes{tag, 1, 2, 3}, "IDL:Echo:1.0");
}

// Components are written as id.kind and joined with "/", and the dot stays when the kind is empty:
// {{"sub", "ctx"}, {"leaf", ""}} gives "sub.ctx/leaf.". That is why expected names in the tests
// end in a dot.
std::string nameText(const Name& n) {
  std::string s;
  for (CORBA::ULong i = 0; i < n.length(); ++i) {
    if (i) s += "/";
    s += std::string(n[i].id.in()) + "." + n[i].kind.in();
  }
  return s;
}

// A trailing "/" marks a binding of type ncontext, so "sub.ctx/" is a context and "obj." an
// object. The set makes comparisons independent of the order the server lists in, but it also
// merges duplicates, so tests that care about those check lengths too.
std::set<std::string> namesIn(const CosNaming::BindingList& bl) {
  std::set<std::string> s;
  for (CORBA::ULong i = 0; i < bl.length(); ++i)
    s.insert(nameText(bl[i].binding_name) + (bl[i].binding_type == CosNaming::ncontext ? "/" : ""));
  return s;
}

// Every binding of ctx, through list and its iterator.
std::set<std::string> allNames(NamingContext_ptr ctx) {
  BindingList_var bl;
  BindingIterator_var bi;
  ctx->list(1000, bl, bi);
  std::set<std::string> s = namesIn(bl);
  if (!CORBA::is_nil(bi)) bi->destroy();
  return s;
}

// One server for the table of operations; each test works in a context of
// its own, bound in the root under the test's name.
class NamingServerWire : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    korvotest::tcpClientRuntime();
    // The store goes into a folder below the temporary directory, so the directory has to exist
    // before the server is started and outlive it.
    dir = new korvo_test::TempDir;
    server = new namingServerChild(dir->path() + "/a");
  }
  static void TearDownTestSuite() {
    // The server goes first because its store lies inside dir.
    delete server;
    server = nullptr;
    delete dir;
    dir = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps gtest from running the test body, so no test works with a nil
    // context.
    ASSERT_TRUE(server->started()) << server->output();
    root = server->root();
    ASSERT_FALSE(CORBA::is_nil(root));
    // All tests of the suite share one root, so the running test's name serves as the id. A second
    // bind of the same name in the same root would raise AlreadyBound here.
    const char* test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ctx = root->bind_new_context(nameOf({{test, "case"}}));
    ASSERT_FALSE(CORBA::is_nil(ctx));
    // The tests count on exactly this start: ctx holds "obj." for object 1 and "sub.ctx/" for sub,
    // and sub holds "leaf." for object 2. Another binding added here would break the exact sets
    // and sizes they compare.
    obj = someObject(1);
    ctx->bind(nameOf({{"obj", ""}}), obj);
    sub = ctx->bind_new_context(nameOf({{"sub", "ctx"}}));
    CORBA::Object_var leaf(someObject(2));
    sub->bind(nameOf({{"leaf", ""}}), leaf);
  }

  // Static because gtest makes a new fixture object for each test while the server has to last for
  // the whole suite.
  static korvo_test::TempDir* dir;
  static namingServerChild* server;
  NamingContext_var root, ctx, sub;
  CORBA::Object_var obj;
};

korvo_test::TempDir* NamingServerWire::dir = nullptr;
namingServerChild* NamingServerWire::server = nullptr;

TEST_F(NamingServerWire, BindResolveRebindUnbind) {
  CORBA::Object_var got(ctx->resolve(nameOf({{"obj", ""}})));
  EXPECT_EQ(referenceText(got), referenceText(obj));
  // A compound resolve started at ctx: the first component leads to sub, and the last is looked up
  // there.
  got = ctx->resolve(nameOf({{"sub", "ctx"}, {"leaf", ""}}));
  CORBA::Object_var leaf(someObject(2));
  EXPECT_EQ(referenceText(got), referenceText(leaf));

  CORBA::Object_var other(someObject(3));
  ctx->rebind(nameOf({{"obj", ""}}), other);
  got = ctx->resolve(nameOf({{"obj", ""}}));
  EXPECT_EQ(referenceText(got), referenceText(other));
  ctx->rebind(nameOf({{"new", "k"}}), other);  // rebind of an unbound name binds it
  // Compound binds land in the sub-context.
  ctx->bind(nameOf({{"sub", "ctx"}, {"deep", ""}}), other);
  // The exact set shows both that "deep" arrived in sub and that nothing else did.
  EXPECT_EQ(allNames(sub), (std::set<std::string>{"leaf.", "deep."}));

  // Unbinding a compound name removes the last component only: after "sub.ctx/deep." is unbound,
  // sub is still bound in ctx and still holds leaf.
  ctx->unbind(nameOf({{"obj", ""}}));
  ctx->unbind(nameOf({{"sub", "ctx"}, {"deep", ""}}));
  EXPECT_EQ(allNames(ctx), (std::set<std::string>{"new.k", "sub.ctx/"}));
  EXPECT_EQ(allNames(sub), (std::set<std::string>{"leaf."}));
}

TEST_F(NamingServerWire, ContextOperations) {
  // The new context has no name anywhere; until it is bound below, this reference is the only way
  // to it.
  NamingContext_var fresh = ctx->new_context();
  ASSERT_FALSE(CORBA::is_nil(fresh));
  EXPECT_TRUE(allNames(fresh).empty());
  // The two are obj and sub from SetUp.
  EXPECT_EQ(allNames(ctx).size(), 2u) << "new_context binds nothing";

  ctx->bind_context(nameOf({{"linked", ""}}), fresh);
  // resolve returns a plain object reference, so it is narrowed before use. The bind through back
  // then has to show up in fresh, which proves that both references lead to the same context.
  CORBA::Object_var o(ctx->resolve(nameOf({{"linked", ""}})));
  NamingContext_var back = NamingContext::_narrow(o);
  ASSERT_FALSE(CORBA::is_nil(back));
  back->bind(nameOf({{"x", ""}}), obj);
  EXPECT_EQ(allNames(fresh), (std::set<std::string>{"x."}));

  // rebind_context replaces a context binding; the name then leads to sub.
  ctx->rebind_context(nameOf({{"linked", ""}}), sub);
  // leaf is bound in sub and not in fresh, which holds only x, so this resolves only if "linked"
  // was really switched over.
  o = ctx->resolve(nameOf({{"linked", ""}, {"leaf", ""}}));
  EXPECT_FALSE(CORBA::is_nil(o));

  NamingContext_var made = ctx->bind_new_context(nameOf({{"sub", "ctx"}, {"made", ""}}));
  ASSERT_FALSE(CORBA::is_nil(made));
  EXPECT_EQ(allNames(sub), (std::set<std::string>{"leaf.", "made./"}));

  // An empty context can be destroyed; it then does not exist. Its binding
  // stays until unbound and leads nowhere.
  made->destroy();
  BindingList_var bl;
  BindingIterator_var bi;
  // The reference held by the client outlives the context; calls on it reach the server, which no
  // longer knows the object.
  EXPECT_THROW(made->list(1, bl, bi), CORBA::OBJECT_NOT_EXIST);
  // destroy refuses a context that still has bindings, so x has to go first. "linked" leads to sub
  // by now, and unbinding it removes only that name, not the context behind it.
  fresh->unbind(nameOf({{"x", ""}}));
  ctx->unbind(nameOf({{"linked", ""}}));
  fresh->destroy();
  EXPECT_THROW(fresh->bind(nameOf({{"y", ""}}), obj), CORBA::OBJECT_NOT_EXIST);

  // The root still holds this test's context, yet the answer is NO_PERMISSION and not NotEmpty:
  // the root is refused whatever it contains.
  EXPECT_THROW(root->destroy(), CORBA::NO_PERMISSION);
}

TEST_F(NamingServerWire, ListAndTheIterator) {
  // Five more names on top of obj and sub make seven bindings, the number that the steps below
  // divide up.
  for (int i = 0; i < 5; ++i) {
    CORBA::Object_var o(someObject(static_cast<CORBA::Octet>(10 + i)));
    ctx->bind(nameOf({{"n" + std::to_string(i), ""}}), o);
  }
  const std::set<std::string> expected = {"obj.", "sub.ctx/", "n0.", "n1.", "n2.", "n3.", "n4."};

  BindingList_var bl;
  BindingIterator_var bi;
  ctx->list(100, bl, bi);
  EXPECT_EQ(namesIn(bl), expected);
  EXPECT_TRUE(CORBA::is_nil(bi)) << "no iterator when every binding fits";

  // The seven bindings are taken as 2 in the list, 1 by next_one, 3 by next_n(3) and the last 1 by
  // next_n(10). The counts add up to seven and the union equals expected, so nothing is left out
  // or handed out twice.
  ctx->list(2, bl, bi);
  ASSERT_EQ(bl->length(), 2u);
  ASSERT_FALSE(CORBA::is_nil(bi));
  std::set<std::string> seen = namesIn(bl);
  CosNaming::Binding_var one;
  ASSERT_TRUE(bi->next_one(one));
  seen.insert(nameText(one->binding_name) + (one->binding_type == CosNaming::ncontext ? "/" : ""));
  BindingList_var rest;
  ASSERT_TRUE(bi->next_n(3, rest));
  EXPECT_EQ(rest->length(), 3u);
  for (auto& s : namesIn(rest)) seen.insert(s);
  ASSERT_TRUE(bi->next_n(10, rest));
  EXPECT_EQ(rest->length(), 1u);
  for (auto& s : namesIn(rest)) seen.insert(s);
  EXPECT_EQ(seen, expected);
  // At the end the calls return false but still fill the out parameters: an empty list here, and a
  // binding with a name of no components from next_one.
  EXPECT_FALSE(bi->next_n(10, rest));
  EXPECT_EQ(rest->length(), 0u);
  EXPECT_FALSE(bi->next_one(one));
  EXPECT_EQ(one->binding_name.length(), 0u);
  bi->destroy();
  // The iterator is an object in the server, and destroy removes it there while the client still
  // holds its reference.
  EXPECT_THROW(bi->next_one(one), CORBA::OBJECT_NOT_EXIST);

  // how_many 0: nothing in the list, everything behind the iterator.
  ctx->list(0, bl, bi);
  EXPECT_EQ(bl->length(), 0u);
  ASSERT_FALSE(CORBA::is_nil(bi));
  ASSERT_TRUE(bi->next_n(100, rest));
  EXPECT_EQ(namesIn(rest), expected);
  bi->destroy();
}

// One failing call and what it must raise.
struct failureCase {
  // Shown through SCOPED_TRACE, so a failed check names the row it belongs to.
  const char* label;
  // The contexts and the object come in as arguments, so a row can use the fixture's members
  // without capturing the fixture.
  std::function<void(NamingContext_ptr ctx, NamingContext_ptr sub, CORBA::Object_ptr obj)> call;
  enum { notFound, alreadyBound, notEmpty, invalidName } expect;
  // why and rest are compared only for notFound; the rows for other exceptions leave them as {}.
  NamingContext::NotFoundReason why;
  Parts rest;
};

TEST_F(NamingServerWire, EveryUserExceptionWithItsMembers) {
  using Ctx = NamingContext_ptr;
  using Obj = CORBA::Object_ptr;
  // A name of no components. The last row covers the other invalid form, a component whose id and
  // kind are both empty.
  const Name empty;
  // In the NotFound rows rest_of_name starts at the component that could not be passed:
  // "sub.ctx/no.k" leaves "no.k", an unbound "a" leaves all of "a./b./c.", and "obj./x." is left
  // whole because obj itself is no context. Rebinding over a binding of the other type is reported
  // as NotFound too, with not_object or not_context as the reason.
  const std::vector<failureCase> cases = {
      {"resolve of an unbound name", [](Ctx c, Ctx, Obj) { CORBA::Object_var o(c->resolve(nameOf({{"no", ""}}))); },
       failureCase::notFound, NamingContext::missing_node, {{"no", ""}}},
      {"resolve of an unbound last component",
       [](Ctx c, Ctx, Obj) { CORBA::Object_var o(c->resolve(nameOf({{"sub", "ctx"}, {"no", "k"}}))); },
       failureCase::notFound, NamingContext::missing_node, {{"no", "k"}}},
      {"resolve of an unbound first of three",
       [](Ctx c, Ctx, Obj) { CORBA::Object_var o(c->resolve(nameOf({{"a", ""}, {"b", ""}, {"c", ""}}))); },
       failureCase::notFound, NamingContext::missing_node, {{"a", ""}, {"b", ""}, {"c", ""}}},
      {"resolve through an object",
       [](Ctx c, Ctx, Obj) { CORBA::Object_var o(c->resolve(nameOf({{"obj", ""}, {"x", ""}}))); },
       failureCase::notFound, NamingContext::not_context, {{"obj", ""}, {"x", ""}}},
      {"bind through an object", [](Ctx c, Ctx, Obj o) { c->bind(nameOf({{"obj", ""}, {"x", ""}}), o); },
       failureCase::notFound, NamingContext::not_context, {{"obj", ""}, {"x", ""}}},
      {"unbind of an unbound name", [](Ctx c, Ctx, Obj) { c->unbind(nameOf({{"gone", ""}})); },
       failureCase::notFound, NamingContext::missing_node, {{"gone", ""}}},
      {"rebind of an object over a context", [](Ctx c, Ctx, Obj o) { c->rebind(nameOf({{"sub", "ctx"}}), o); },
       failureCase::notFound, NamingContext::not_object, {{"sub", "ctx"}}},
      {"rebind_context over an object", [](Ctx c, Ctx s, Obj) { c->rebind_context(nameOf({{"obj", ""}}), s); },
       failureCase::notFound, NamingContext::not_context, {{"obj", ""}}},
      {"bind of a bound name", [](Ctx c, Ctx, Obj o) { c->bind(nameOf({{"obj", ""}}), o); },
       failureCase::alreadyBound, {}, {}},
      {"bind_context of a bound name", [](Ctx c, Ctx s, Obj) { c->bind_context(nameOf({{"obj", ""}}), s); },
       failureCase::alreadyBound, {}, {}},
      {"bind_new_context of a bound name",
       [](Ctx c, Ctx, Obj) { NamingContext_var n(c->bind_new_context(nameOf({{"sub", "ctx"}}))); },
       failureCase::alreadyBound, {}, {}},
      {"compound bind of a bound name", [](Ctx c, Ctx, Obj o) { c->bind(nameOf({{"sub", "ctx"}, {"leaf", ""}}), o); },
       failureCase::alreadyBound, {}, {}},
      {"destroy of a context with bindings", [](Ctx, Ctx s, Obj) { s->destroy(); }, failureCase::notEmpty, {}, {}},
      {"resolve of the empty name", [&](Ctx c, Ctx, Obj) { CORBA::Object_var o(c->resolve(empty)); },
       failureCase::invalidName, {}, {}},
      {"bind of the empty name", [&](Ctx c, Ctx, Obj o) { c->bind(empty, o); }, failureCase::invalidName, {}, {}},
      {"unbind of the empty name", [&](Ctx c, Ctx, Obj) { c->unbind(empty); }, failureCase::invalidName, {}, {}},
      {"bind_new_context of the empty name",
       [&](Ctx c, Ctx, Obj) { NamingContext_var n(c->bind_new_context(empty)); }, failureCase::invalidName, {}, {}},
      {"a component with empty id and kind", [](Ctx c, Ctx, Obj o) { c->bind(nameOf({{"sub", "ctx"}, {"", ""}}), o); },
       failureCase::invalidName, {}, {}},
  };
  // raised turns true only in the handler of the exception the row expects, so a call that returns
  // normally fails the row, and so does one that raises another exception. C++ takes the first
  // handler that fits, so the naming exceptions have to stand before the base class
  // CORBA::Exception.
  for (const auto& t : cases) {
    SCOPED_TRACE(t.label);
    bool raised = false;
    try {
      t.call(ctx, sub, obj);
    } catch (const NamingContext::NotFound& e) {
      raised = t.expect == failureCase::notFound;
      EXPECT_TRUE(raised) << "NotFound";
      EXPECT_EQ(e.why, t.why);
      // Comparing the text covers the number, the order, the ids and the kinds of the components
      // in one check.
      EXPECT_EQ(nameText(e.rest_of_name), nameText(nameOf(t.rest)));
    } catch (const NamingContext::AlreadyBound&) {
      raised = t.expect == failureCase::alreadyBound;
      EXPECT_TRUE(raised) << "AlreadyBound";
    } catch (const NamingContext::NotEmpty&) {
      raised = t.expect == failureCase::notEmpty;
      EXPECT_TRUE(raised) << "NotEmpty";
    } catch (const NamingContext::InvalidName&) {
      raised = t.expect == failureCase::invalidName;
      EXPECT_TRUE(raised) << "InvalidName";
    } catch (const CORBA::SystemException& e) {
      ADD_FAILURE() << "raised " << e.NP_RepositoryId();
    } catch (const CORBA::Exception&) {
      ADD_FAILURE() << "raised another user exception";
    }
    EXPECT_TRUE(raised) << "nothing raised";
  }
  // None of them changed anything.
  EXPECT_EQ(allNames(ctx), (std::set<std::string>{"obj.", "sub.ctx/"}));
  // The compound binds that failed, over leaf and with the empty component, were aimed at sub, so
  // it is checked as well as ctx.
  EXPECT_EQ(allNames(sub), (std::set<std::string>{"leaf."}));
}

TEST_F(NamingServerWire, CompoundNamesThroughASecondServer) {
  // Declared before the server so that it is destroyed after it, as the second store lies inside.
  korvo_test::TempDir otherDir;
  namingServerChild other(otherDir.path() + "/b");
  ASSERT_TRUE(other.started()) << other.output();
  NamingContext_var far = other.root();
  ctx->bind_context(nameOf({{"far", ""}}), far);

  // Each operation on a name through "far" is carried out by the other server.
  ctx->bind(nameOf({{"far", ""}, {"x", ""}}), obj);
  // Asking far directly shows that the binding sits in the other server's root; the resolve
  // through ctx then has to give the same reference.
  CORBA::Object_var got(far->resolve(nameOf({{"x", ""}})));
  EXPECT_EQ(referenceText(got), referenceText(obj));
  got = ctx->resolve(nameOf({{"far", ""}, {"x", ""}}));
  EXPECT_EQ(referenceText(got), referenceText(obj));
  CORBA::Object_var other3(someObject(3));
  ctx->rebind(nameOf({{"far", ""}, {"x", ""}}), other3);
  got = far->resolve(nameOf({{"x", ""}}));
  EXPECT_EQ(referenceText(got), referenceText(other3));
  // One bind_new_context through "far", then a bind two components deeper: the walk continues past
  // the first context found on the other server.
  NamingContext_var nested = ctx->bind_new_context(nameOf({{"far", ""}, {"nested", ""}}));
  ASSERT_FALSE(CORBA::is_nil(nested));
  ctx->bind(nameOf({{"far", ""}, {"nested", ""}, {"y", ""}}), obj);
  EXPECT_EQ(allNames(far), (std::set<std::string>{"x.", "nested./"}));
  EXPECT_EQ(allNames(nested), (std::set<std::string>{"y."}));
  // sub belongs to the first server, so resolving "far./back./leaf." goes from the first server to
  // the other and back again.
  ctx->bind_context(nameOf({{"far", ""}, {"back", ""}}), sub);
  got = ctx->resolve(nameOf({{"far", ""}, {"back", ""}, {"leaf", ""}}));
  EXPECT_FALSE(CORBA::is_nil(got));
  ctx->unbind(nameOf({{"far", ""}, {"back", ""}}));
  ctx->unbind(nameOf({{"far", ""}, {"nested", ""}, {"y", ""}}));
  EXPECT_TRUE(allNames(nested).empty());

  // The other server's exceptions reach the caller with their members.
  try {
    // far and nested are passed before the failure, so the rest of the name is "no." alone,
    // counted from where the walk stopped and not from ctx.
    got = ctx->resolve(nameOf({{"far", ""}, {"nested", ""}, {"no", ""}}));
    ADD_FAILURE() << "resolved";
  } catch (const NamingContext::NotFound& e) {
    EXPECT_EQ(e.why, NamingContext::missing_node);
    EXPECT_EQ(nameText(e.rest_of_name), "no.");
  }
  EXPECT_THROW(ctx->bind(nameOf({{"far", ""}, {"x", ""}}), obj), NamingContext::AlreadyBound);

  // With the other server gone, the caller is told where to go on itself.
  other.process().kill();
  try {
    got = ctx->resolve(nameOf({{"far", ""}, {"x", ""}}));
    ADD_FAILURE() << "resolved";
  } catch (const NamingContext::CannotProceed& e) {
    // cxt is the context that could not be reached and rest_of_name what was still to be done
    // there, so a caller could go on with cxt->resolve(rest_of_name) once that server is back.
    EXPECT_EQ(referenceText(e.cxt), referenceText(far));
    EXPECT_EQ(nameText(e.rest_of_name), "x.");
  }
}

// Retries of a TRANSIENT answer on one reference: a server that keeps
// answering it would otherwise keep the call going for ever.
CORBA::Boolean twoRetries(void*, CORBA::ULong n, const CORBA::TRANSIENT&) { return n < 2; }

// Builds cycle times over and then last: a cycle of two components, 40 times, with one last
// component gives a name of 81.
Name repeated(const Parts& cycle, int times, const Parts& last) {
  Parts parts;
  for (int i = 0; i < times; ++i) parts.insert(parts.end(), cycle.begin(), cycle.end());
  parts.insert(parts.end(), last.begin(), last.end());
  return nameOf(parts);
}

TEST_F(NamingServerWire, ReferencesBackToThisServerAreBoundAndWalkedHere) {
  // The handler is set on ctx alone and allows a retry while n is below 2, so a lasting TRANSIENT
  // ends the test with an exception and not with a hang.
  korvoORB::installTransientExceptionHandler(ctx.in(), nullptr, twoRetries);
  const korvotest::Bytes nameService{'N', 'a', 'm', 'e', 'S', 'e', 'r', 'v', 'i', 'c', 'e'};
  struct objectCase {
    const char* name;
    korvotest::Bytes key;
  } objects[] = {
      {"the root by its text key", nameService},
      {"a key the server does not serve", {'O', 't', 'h', 'e', 'r'}},
      {"a 12-octet key of no object", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
  };
  // Storing a reference does not depend on whether its key names an object: each of the three is
  // bound as a plain object and has to come back with the same text, although it points at this
  // very server.
  for (const objectCase& c : objects) {
    // The form corbaloc::127.0.0.1:PORT/KEY takes: no type, this server's address.
    CORBA::Object_var self(korvotest::tcpReference(server->port(), c.key, ""));
    ctx->bind(nameOf({{c.name, ""}}), self);
    CORBA::Object_var got(ctx->resolve(nameOf({{c.name, ""}})));
    EXPECT_EQ(referenceText(got), referenceText(self)) << c.name;
  }

  // A context bound through such a reference is this server's own: a name
  // that passes through it many times is walked here, without a call to
  // itself per pass.
  CORBA::Object_var rootAgain(korvotest::tcpReference(server->port(), nameService, ""));
  NamingContext_var rootCtx(NamingContext::_narrow(rootAgain));
  ASSERT_FALSE(CORBA::is_nil(rootCtx));
  ctx->bind_context(nameOf({{"up", ""}}), rootCtx);
  const char* test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  // "up" leads from ctx to the root, and the test's own name leads from the root back to ctx.
  // After 40 such rounds the walk stands at ctx again, where "obj" is looked up as component 81.
  CORBA::Object_var deep(ctx->resolve(repeated({{"up", ""}, {test, "case"}}, 40, {{"obj", ""}})));
  EXPECT_EQ(referenceText(deep), referenceText(obj));
  // The trailing "/" shows that the binding was stored as a context, though the reference it came
  // from carried no type.
  EXPECT_EQ(allNames(ctx).count("up./"), 1u);
}

TEST_F(NamingServerWire, ServersBoundInEachOtherEndALongNameWithCannotProceed) {
  korvo_test::TempDir otherDir;
  namingServerChild other(otherDir.path() + "/b");
  ASSERT_TRUE(other.started()) << other.output();
  NamingContext_var far = other.root();
  // The two bindings form a ring: ctx/far is the other server's root, and back in that root is
  // ctx. One round crosses between the servers twice, so the name of 12 rounds below needs 24
  // nested hand-overs, with each caller waiting for the next.
  ctx->bind_context(nameOf({{"far", ""}}), far);
  far->bind_context(nameOf({{"back", ""}}), ctx);
  CORBA::Object_var got(ctx->resolve(nameOf({{"far", ""}, {"back", ""}, {"obj", ""}})));
  EXPECT_EQ(referenceText(got), referenceText(obj));
  // Each pass hands the name to the other server and holds a connection
  // there; past the connections between them the hand-overs time out.
  EXPECT_THROW(got = ctx->resolve(repeated({{"far", ""}, {"back", ""}}, 12, {{"obj", ""}})),
               NamingContext::CannotProceed);
  // The short name has to work again, so the failed long call must not leave the connections
  // between the servers occupied.
  got = ctx->resolve(nameOf({{"far", ""}, {"back", ""}, {"obj", ""}}));
  EXPECT_EQ(referenceText(got), referenceText(obj));
}

// ---------------------------------------------------------------- command line

const korvotest::EnvChanges kEnv = {{"KORVOORB_USEHOSTNAME", "127.0.0.1"}, {"KORVOORB_CONFIG", std::nullopt}};

// For starts that are expected to end by themselves, so that exit code, output and errors can be
// checked; servers meant to stay up are run through namingServerChild.
korvotest::childResult runServer(const std::vector<std::string>& args) {
  return korvotest::runChild(binPath("naming_server"), args, kEnv, "", std::chrono::seconds(60));
}

TEST(NamingServerCommandLine, TakenPortIsAClearErrorNamingIt) {
  // The listener lives until the end of the test, so the port stays taken for the whole run of the
  // child.
  korvotest::plainListener taken;
  korvo_test::TempDir dir;
  const std::string port = std::to_string(taken.port());
  auto r = runServer({"--port", port, "--data-dir", dir.path() + "/store"});
  EXPECT_TRUE(r.exited) << "ended by a signal: " << r.err;
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("naming_server: cannot start: cannot listen on port " + port), std::string::npos) << r.err;
  // The C++ runtime prints "terminate called" for an exception nobody caught; its absence shows
  // that the failure was handled and reported.
  EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty());
}

// ---------------------------------------------------------------- the store

std::string logPath(const std::string& dataDir) { return dataDir + "/naming.log"; }

// Binary mode keeps each octet as stored. A file that cannot be opened reads as an empty string,
// which the size checks in the tests turn into a failure.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the whole content. The stream is closed on return, so a server started afterwards reads
// the new bytes.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class NamingServerStore : public ::testing::Test {
 protected:
  void SetUp() override { korvotest::tcpClientRuntime(); }
  korvo_test::TempDir dir;
  std::string data = dir.path() + "/store";
};

TEST_F(NamingServerStore, KilledInAStreamOfBindsKeepsEveryAnsweredBind) {
  // Port 0 for the new store; the restart below must get the same one.
  auto server = std::make_unique<namingServerChild>(data);
  ASSERT_TRUE(server->started()) << server->output();
  // Port and root reference are noted before the kill, to be compared with those of the restarted
  // server.
  const unsigned short port = server->port();
  const std::string rootIor = server->ior();
  NamingContext_var root = server->root();
  // A context with a binding inside, made before the stream begins: the restart has to bring back
  // nested contexts and their keys, not just names in the root.
  NamingContext_var keep = root->bind_new_context(nameOf({{"keep", ""}}));
  CORBA::Object_var o(someObject(7));
  keep->bind(nameOf({{"inside", ""}}), o);

  // Four threads bind names of their own until told to stop or refused.
  std::mutex lock;
  // answered is guarded by lock; stop and count are atomic because the main thread and the binding
  // threads use them without it.
  std::set<std::string> answered;
  std::atomic<bool> stop{false};
  std::atomic<int> count{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      NamingContext_var mine = korvotest::contextFromString(rootIor);
      for (int i = 0; i < 100000 && !stop; ++i) {
        // Thread and counter make each id unique, such as "t2_17", so no bind can fail with
        // AlreadyBound and end its thread early.
        const std::string id = "t" + std::to_string(t) + "_" + std::to_string(i);
        try {
          CORBA::Object_var target(someObject(static_cast<CORBA::Octet>(t)));
          // The name is recorded only after bind has returned, so answered holds nothing the
          // server did not confirm. The reverse can happen: a bind may be stored although its
          // answer was lost in the kill.
          mine->bind(nameOf({{id, "stream"}}), target);
        } catch (const CORBA::Exception&) {
          return;
        }
        // Taken after the call and not around it, so that the binds of the four threads overlap in
        // the server.
        std::lock_guard<std::mutex> g(lock);
        answered.insert(id + ".stream");
        ++count;
      }
    });
  }
  // Waits for 200 answered binds, but no longer than about 2000 times 5 ms, that is 10 seconds.
  for (int i = 0; i < 2000 && count < 200; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // SIGKILL cannot be caught, so the server gets no chance to finish or flush anything. It is sent
  // before stop is set; the other way round the threads could have run dry and no bind would be
  // under way.
  server->process().signal(SIGKILL);
  stop = true;

  // --port 0: the store's port is used again, and the root keeps its key.
  server.reset();
  server = std::make_unique<namingServerChild>(data);
  ASSERT_TRUE(server->started()) << server->output();
  // With the threads joined, answered no longer changes and can be read below without the lock.
  for (auto& th : threads) th.join();
  EXPECT_EQ(server->port(), port);
  EXPECT_EQ(server->ior(), rootIor);
  // The kill may or may not have hit a record half written, so both no early line and the warning
  // about an incomplete record are accepted.
  EXPECT_TRUE(server->earlyLines().empty() || server->earlyLines()[0].find("dropped an incomplete") != std::string::npos);

  // Without a single answered bind the loop below would check nothing and still pass.
  ASSERT_GE(answered.size(), 1u);
  std::set<std::string> present = allNames(root);  // the proxy from before the kill
  for (const auto& name : answered) EXPECT_EQ(present.count(name), 1u) << name << " was answered but is gone";
  EXPECT_EQ(present.count("keep./"), 1u);
  // Nothing but the names attempted: the answered ones and at most one in
  // flight per thread.
  EXPECT_LE(present.size(), answered.size() + 1 + 4);

  // keep is also a reference from before the kill, so the key of this context has to survive the
  // restart like that of the root.
  CORBA::Object_var got(keep->resolve(nameOf({{"inside", ""}})));
  EXPECT_EQ(referenceText(got), referenceText(o));
  CORBA::Object_var again(someObject(8));
  // The restarted server has to take new binds into a restored context, not only read the old
  // ones.
  keep->bind(nameOf({{"after", ""}}), again);
  EXPECT_EQ(allNames(keep), (std::set<std::string>{"inside.", "after."}));
}

// A store with three binds, the server gone.
void makeStore(const std::string& data) {
  // The binds are made one after another, so c is in the last record. A failed ASSERT returns from
  // this helper only, which is why the callers look at HasFatalFailure before they go on.
  namingServerChild server(data);
  ASSERT_TRUE(server.started()) << server.output();
  NamingContext_var root = server.root();
  for (const char* id : {"a", "b", "c"}) {
    CORBA::Object_var o(someObject(static_cast<CORBA::Octet>(id[0])));
    root->bind(nameOf({{id, ""}}), o);
  }
  server.process().kill();
}

TEST_F(NamingServerStore, MissingParentFoldersOfTheDataDirectoryAreMade) {
  const std::string deep = dir.path() + "/one/two/store";
  {
    // The inner scope ends the first server before a second one opens the same store.
    namingServerChild server(deep);
    ASSERT_TRUE(server.started()) << server.output();
    NamingContext_var root = server.root();
    CORBA::Object_var o(someObject(1));
    root->bind(nameOf({{"here", ""}}), o);
  }
  // The port the system chose is the store's: --port 0 serves on it again.
  namingServerChild again(deep);
  ASSERT_TRUE(again.started()) << again.output();
  NamingContext_var root = again.root();
  EXPECT_EQ(allNames(root), (std::set<std::string>{"here."}));
}

TEST_F(NamingServerStore, TornLastRecordIsDroppedWithAWarning) {
  makeStore(data);
  if (HasFatalFailure()) return;
  std::string bytes = readFile(logPath(data));
  // The first record's payload begins at octet 40, after 32 octets of header and 8 of record head,
  // so a longer file holds more than bare heads. Cutting 3 octets off the end then touches the
  // last record alone.
  ASSERT_GT(bytes.size(), 40u);
  bytes.resize(bytes.size() - 3);  // the last bind written only in part
  writeFile(logPath(data), bytes);

  namingServerChild server(data);
  ASSERT_TRUE(server.started()) << server.output();
  ASSERT_EQ(server.earlyLines().size(), 1u);
  // rfind with position 0 can match only at the start of the string, so this checks that the line
  // begins with the text.
  EXPECT_EQ(server.earlyLines()[0].rfind("naming_server: warning: " + logPath(data) +
                                          ": dropped an incomplete last record", 0), 0u)
      << server.earlyLines()[0];
  NamingContext_var root = server.root();
  // The torn record was the bind of c; it is gone as a whole, while a and b before it are kept.
  EXPECT_EQ(allNames(root), (std::set<std::string>{"a.", "b."}));
  // The file was cut back: a new bind follows the last whole record.
  CORBA::Object_var o(someObject(9));
  root->bind(nameOf({{"d", ""}}), o);
  server.process().kill();
  namingServerChild again(data);
  ASSERT_TRUE(again.started()) << again.output();
  // The warning comes once: the first start removed the torn octets from the file, so the second
  // one finds whole records only.
  EXPECT_TRUE(again.earlyLines().empty());
  NamingContext_var root2 = again.root();
  EXPECT_EQ(allNames(root2), (std::set<std::string>{"a.", "b.", "d."}));
}

TEST_F(NamingServerStore, DamageBeforeTheLastRecordRefusesToStart) {
  makeStore(data);
  if (HasFatalFailure()) return;
  std::string bytes = readFile(logPath(data));
  ASSERT_GT(bytes.size(), 60u);
  // Index 41 is the second octet of that payload. XOR with a nonzero value changes the octet
  // whatever it was, and two more records follow, so this cannot be taken for a write cut short at
  // the end.
  bytes[32 + 8 + 1] ^= 0x5a;  // inside the first record's payload
  writeFile(logPath(data), bytes);

  auto r = runServer({"--data-dir", data});
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 1);
  // The message counts records from 1 and gives the offset where the record begins, 32, not that
  // of the changed octet, 41.
  EXPECT_EQ(r.err.rfind("naming_server: cannot start: " + logPath(data) + ": record 1 at offset 32", 0), 0u)
      << r.err;
  EXPECT_NE(r.err.find("the log is damaged and the naming server will not start on it"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty());
  // Unlike a torn last record, which is cut off, damage further up must leave the file as it was,
  // so the records after it are not lost.
  EXPECT_EQ(readFile(logPath(data)), bytes) << "the refused file was changed";

  // A damaged header is refused as well.
  bytes[3] ^= 0x01;
  writeFile(logPath(data), bytes);
  r = runServer({"--data-dir", data});
  EXPECT_EQ(r.code, 1);
  // For the header only the exit code and the start of the message with the path are fixed; the
  // wording of the reason is left open.
  EXPECT_EQ(r.err.rfind("naming_server: cannot start: " + logPath(data), 0), 0u) << r.err;
}

}  // namespace
