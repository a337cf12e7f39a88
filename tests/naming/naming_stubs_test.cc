// The CosNaming client stubs against scripted servers on 127.0.0.1: the
// request octets of every operation, results and out parameters, each user
// exception with its members (in either byte order), the user exception id
// rules, and the nil objects.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "korvoORB/cos_naming.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/giop.h"
#include "korvoORB/object.h"
#include "support/scripted_peer.h"
#include "support/scripted_server.h"

namespace {

using CosNaming::BindingIterator;
using CosNaming::Name;
using CosNaming::NamingContext;
using korvotest::Bytes;
using korvotest::giopMessage;
using korvotest::scriptedPeer;
using korvotest::scriptedServer;

// Runs the CosNaming proxies against a scripted server that compares request octets and sends
// prepared replies. The helpers encode names and exceptions by hand, so the expected messages do
// not depend on the Name operators under test. Scripts and client calls must stay in step: request
// ids count up from 1 on a connection, and the calls have to follow the script's order. A test
// ends by checking that finish() returns an empty string, while the nil object test needs no
// server at all.
const Bytes kCtx = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
// Differs from the context key, so a request sent to the wrong object does not match the script.
const Bytes kIter = {9, 9, 9};

Name nameOf(std::vector<std::pair<std::string, std::string>> parts) {
  Name n;
  n.length(static_cast<CORBA::ULong>(parts.size()));
  for (CORBA::ULong i = 0; i < n.length(); ++i) {
    n[i].id = parts[i].first.c_str();
    n[i].kind = parts[i].second.c_str();
  }
  return n;
}

// Appends the component count and the id and kind strings to m, and returns m so that further
// fields can be chained.
giopMessage& withName(giopMessage& m, std::vector<std::pair<std::string, std::string>> parts) {
  m.ulong(static_cast<std::uint32_t>(parts.size()));
  for (auto& p : parts) m.string(p.first).string(p.second);
  return m;
}

giopMessage request(CORBA::ULong id, const std::string& op, const Bytes& key = kCtx) {
  return korvotest::requestTo(id, key, op);
}

// Ends after the repository id; the caller appends the members, if the exception has some. The
// byte order given here covers the whole reply.
giopMessage userException(CORBA::ULong id, const std::string& repoId, bool le = true) {
  return korvotest::replyTo(id, GIOP::USER_EXCEPTION, le).string(repoId);
}

class NamingStubs : public ::testing::Test {
 protected:
  void SetUp() override { korvotest::tcpClientRuntime(); }

  // Returns a reference that the caller must own, usually in a _var. The object it was narrowed
  // from is released on return.
  static CosNaming::NamingContext_ptr contextAt(CORBA::UShort port, const Bytes& key = kCtx) {
    CORBA::Object_var obj(korvotest::tcpReference(port, key, CosNaming_NamingContext_IntfRepoID));
    CosNaming::NamingContext_ptr nc = NamingContext::_narrow(obj);
    // Turns off the LocateRequest a fresh proxy would send first, so request 1 is the operation
    // itself. A nil result has to be kept away from PR_getobj.
    if (!CORBA::is_nil(nc)) nc->PR_getobj()->noExistentCheck();
    return nc;
  }
};

TEST_F(NamingStubs, EveryOperationsRequestAndResult) {
  scriptedServer server;
  // The script is in place before the client's first call. Its lambda refers to server, which must
  // stay alive until finish().
  server.play({[&](scriptedPeer& p) {
    const CORBA::UShort port = server.port();
    giopMessage m = request(1, "bind");
    withName(m, {{"a", "b"}});
    // The type id, port and key must match the reference named some that the client builds below,
    // as the whole IOR is compared.
    korvotest::appendIor(m, "IDL:Some:1.0", port, Bytes{5});
    p.expect(m.bytes()).send(korvotest::replyTo(1, 0).bytes());

    giopMessage m2 = request(2, "rebind");
    withName(m2, {{"a", ""}, {"", "k"}});
    m2.string("").ulong(0);  // the nil object
    p.expect(m2.bytes()).send(korvotest::replyTo(2, 0).bytes());

    giopMessage m3 = request(3, "bind_context");
    withName(m3, {{"c", ""}});
    // The client passes nc as its own argument, so the reference in the request carries the
    // context's own key.
    korvotest::appendIor(m3, CosNaming_NamingContext_IntfRepoID, port, kCtx);
    p.expect(m3.bytes()).send(korvotest::replyTo(3, 0).bytes());

    giopMessage m4 = request(4, "rebind_context");
    withName(m4, {{"c", ""}});
    korvotest::appendIor(m4, CosNaming_NamingContext_IntfRepoID, port, kCtx);
    p.expect(m4.bytes()).send(korvotest::replyTo(4, 0).bytes());

    giopMessage m5 = request(5, "resolve");
    withName(m5, {{"a", "b"}});
    giopMessage r5 = korvotest::replyTo(5, 0);
    p.expect(m5.bytes()).send(korvotest::appendIor(r5, "IDL:Some:1.0", port, Bytes{5}).bytes());

    giopMessage m6 = request(6, "unbind");
    withName(m6, {{"a", "b"}});
    p.expect(m6.bytes()).send(korvotest::replyTo(6, 0).bytes());

    // The contexts returned here and by bind_new_context are only tested for nil, so no requests
    // to the keys {7, 7} and {8, 8} appear in the script.
    giopMessage r7 = korvotest::replyTo(7, 0);
    p.expect(request(7, "new_context").bytes())
        .send(korvotest::appendIor(r7, CosNaming_NamingContext_IntfRepoID, port, Bytes{7, 7}).bytes());

    giopMessage m8 = request(8, "bind_new_context");
    withName(m8, {{"n", "x"}});
    giopMessage r8 = korvotest::replyTo(8, 0);
    p.expect(m8.bytes())
        .send(korvotest::appendIor(r8, CosNaming_NamingContext_IntfRepoID, port, Bytes{8, 8}).bytes());

    p.expect(request(9, "destroy").bytes()).send(korvotest::replyTo(9, 0).bytes());

    // The reply holds the list and then the iterator. The 2 is the number of bindings, and the
    // ULong after each name is its type: 0 for an object, 1 for a context.
    giopMessage r10 = korvotest::replyTo(10, 0);
    withName(r10.ulong(2), {{"a", "b"}}).ulong(0);
    withName(r10, {{"c", ""}}).ulong(1);
    // The request carries just the requested count; the list and the iterator are out parameters
    // and travel in the reply.
    p.expect(request(10, "list").ulong(2).bytes())
        .send(korvotest::appendIor(r10, CosNaming_BindingIterator_IntfRepoID, port, kIter).bytes());

    // The iterator is a fresh proxy: one LocateRequest comes first.
    p.expect(korvotest::locateRequestTo(11, kIter)).send(korvotest::locateReplyTo(11, GIOP::OBJECT_HERE).bytes());
    // The boolean result comes first in the reply, before the out parameter.
    giopMessage r12 = korvotest::replyTo(12, 0).octet(1);
    p.expect(request(12, "next_one", kIter).bytes()).send(withName(r12, {{"d", "e"}}).ulong(1).bytes());
    // A false result is still followed by the list, here with a count of 0, because the out
    // parameter is read whatever the result.
    giopMessage r13 = korvotest::replyTo(13, 0).octet(0);
    p.expect(request(13, "next_n", kIter).ulong(5).bytes()).send(r13.ulong(0).bytes());
    p.expect(request(14, "destroy", kIter).bytes()).send(korvotest::replyTo(14, 0).bytes());
  }});

  // From here the calls must follow the order of the script above, since both the ids and the
  // contents are matched.
  CosNaming::NamingContext_var nc(contextAt(server.port()));
  ASSERT_FALSE(CORBA::is_nil(nc));
  CORBA::Object_var some(korvotest::tcpReference(server.port(), Bytes{5}, "IDL:Some:1.0"));
  nc->bind(nameOf({{"a", "b"}}), some);
  nc->rebind(nameOf({{"a", ""}, {"", "k"}}), CORBA::Object::_nil());
  nc->bind_context(nameOf({{"c", ""}}), nc);
  nc->rebind_context(nameOf({{"c", ""}}), nc);
  CORBA::Object_var got(nc->resolve(nameOf({{"a", "b"}})));
  ASSERT_FALSE(CORBA::is_nil(got));
  // The type id comes from the IOR in the reply and shows that the reference was kept under its
  // own type.
  EXPECT_STREQ("IDL:Some:1.0", got->PR_getobj()->NP_IRRepositoryId());
  nc->unbind(nameOf({{"a", "b"}}));
  CosNaming::NamingContext_var fresh(nc->new_context());
  EXPECT_FALSE(CORBA::is_nil(fresh));
  CosNaming::NamingContext_var bound(nc->bind_new_context(nameOf({{"n", "x"}})));
  EXPECT_FALSE(CORBA::is_nil(bound));
  nc->destroy();

  CosNaming::BindingList_var bl;
  CosNaming::BindingIterator_var bi;
  // Both _var arguments are filled by the call and own what they receive.
  nc->list(2, bl, bi);
  ASSERT_EQ(2u, bl->length());
  EXPECT_STREQ("a", bl[0].binding_name[0].id.in());
  EXPECT_EQ(CosNaming::nobject, bl[0].binding_type);
  EXPECT_EQ(CosNaming::ncontext, bl[1].binding_type);
  ASSERT_FALSE(CORBA::is_nil(bi));
  CosNaming::Binding_var b;
  // This first call on the iterator sets off the LocateRequest with id 11, so next_one itself goes
  // out as 12.
  EXPECT_TRUE(bi->next_one(b));
  EXPECT_STREQ("e", b->binding_name[0].kind.in());
  EXPECT_EQ(CosNaming::ncontext, b->binding_type);
  CosNaming::BindingList_var more;
  EXPECT_FALSE(bi->next_n(5, more));
  EXPECT_EQ(0u, more->length());
  bi->destroy();
  EXPECT_EQ("", server.finish());
}

// Each user exception of the operation table, in both byte orders.
TEST_F(NamingStubs, UserExceptionsWithTheirMembers) {
  // The order changes the replies alone; the requests expected from the client are the same in
  // both passes.
  for (bool le : {true, false}) {
    scriptedServer server;
    server.play({[&](scriptedPeer& p) {
      giopMessage m1 = request(1, "resolve");
      withName(m1, {{"a", ""}});
      // The 2 is the reason, not_object, and the remaining name follows it.
      giopMessage nf = userException(1, CosNaming_NamingContext_NotFound_IntfRepoID, le).ulong(2);
      p.expect(m1.bytes()).send(withName(nf, {{"x", "y"}, {"z", ""}}).bytes());

      giopMessage m2 = request(2, "unbind");
      withName(m2, {{"a", ""}});
      giopMessage cp = userException(2, CosNaming_NamingContext_CannotProceed_IntfRepoID, le);
      // The members go in declaration order, first the context reference and then the rest of the
      // name.
      korvotest::appendIor(cp, CosNaming_NamingContext_IntfRepoID, server.port(), Bytes{4, 4});
      p.expect(m2.bytes()).send(withName(cp, {{"q", ""}}).bytes());

      giopMessage m3 = request(3, "bind_new_context");
      withName(m3, {{"a", ""}});
      // This exception has no members, so the reply body ends with its id.
      p.expect(m3.bytes()).send(userException(3, CosNaming_NamingContext_AlreadyBound_IntfRepoID, le).bytes());

      giopMessage m4 = request(4, "unbind");
      withName(m4, {{"a", ""}});
      p.expect(m4.bytes()).send(userException(4, CosNaming_NamingContext_InvalidName_IntfRepoID, le).bytes());

      p.expect(request(5, "destroy").bytes())
          .send(userException(5, CosNaming_NamingContext_NotEmpty_IntfRepoID, le).bytes());
    }});
    CosNaming::NamingContext_var nc(contextAt(server.port()));
    try {
      CORBA::Object_var o(nc->resolve(nameOf({{"a", ""}})));
      ADD_FAILURE() << "resolve returned";
    } catch (const NamingContext::NotFound& e) {
      EXPECT_EQ(NamingContext::not_object, e.why);
      ASSERT_EQ(2u, e.rest_of_name.length());
      EXPECT_STREQ("y", e.rest_of_name[0].kind.in());
      EXPECT_STREQ("z", e.rest_of_name[1].id.in());
    }
    try {
      nc->unbind(nameOf({{"a", ""}}));
      ADD_FAILURE() << "unbind returned";
    } catch (const NamingContext::CannotProceed& e) {
      ASSERT_FALSE(CORBA::is_nil(e.cxt));
      ASSERT_EQ(1u, e.rest_of_name.length());
      EXPECT_STREQ("q", e.rest_of_name[0].id.in());
    }
    // The _var would release the context if the call returned one instead of throwing.
    EXPECT_THROW(CosNaming::NamingContext_var(nc->bind_new_context(nameOf({{"a", ""}}))),
                 NamingContext::AlreadyBound);
    EXPECT_THROW(nc->unbind(nameOf({{"a", ""}})), NamingContext::InvalidName);
    // The fifth exception on one connection: a user exception the operation declares leaves the
    // connection usable.
    EXPECT_THROW(nc->destroy(), NamingContext::NotEmpty);
    EXPECT_EQ("", server.finish()) << le;
  }
}

// Replies the stub must refuse. An id refused unread completes the reply and
// keeps the connection; members that fail to read retire it.
TEST_F(NamingStubs, RefusedUserExceptions) {
  struct Case {
    const char* what;
    std::string op;  // "resolve" (with a name) or "destroy"
    CORBA::CompletionStatus completed;
    // True when the client is expected to drop the connection after this reply, so that the next
    // case needs a new script.
    bool retires;
    // Takes the id as an argument because it depends on the case's position within its connection.
    std::function<Bytes(CORBA::ULong)> reply;
  };
  // With its NUL this is longer than the 54 octets of CannotProceed's id, the longest that resolve
  // declares, so the length alone is enough to refuse it.
  const std::string longId = "IDL:omg.org/CosNaming/NamingContext/" + std::string(19, 'X') + ":1.0";
  ASSERT_EQ(59u, longId.size());  // 60 octets with the NUL
  const std::vector<Case> cases = {
      {"id of 60 octets", "resolve", CORBA::COMPLETED_MAYBE, false,
       [&](CORBA::ULong id) { return userException(id, longId).bytes(); }},
      {"undeclared id", "resolve", CORBA::COMPLETED_MAYBE, false,
       [](CORBA::ULong id) { return userException(id, CosNaming_NamingContext_AlreadyBound_IntfRepoID).bytes(); }},
      {"id declared elsewhere, longer than destroy's", "destroy", CORBA::COMPLETED_MAYBE, false,
       [](CORBA::ULong id) { return userException(id, CosNaming_NamingContext_CannotProceed_IntfRepoID).bytes(); }},
      {"why of 3", "resolve", CORBA::COMPLETED_NO, true,
       [](CORBA::ULong id) {
         return userException(id, CosNaming_NamingContext_NotFound_IntfRepoID).ulong(3).ulong(0).bytes();
       }},
      {"rest of name beyond the message", "resolve", CORBA::COMPLETED_NO, true,
       [](CORBA::ULong id) {
         // A valid reason is followed by a count of 50000 with no components after it, so the
         // count has to be refused.
         return userException(id, CosNaming_NamingContext_NotFound_IntfRepoID).ulong(0).ulong(50000).bytes();
       }},
  };
  // Cases share a connection until one retires it.
  std::vector<scriptedServer::Script> scripts;
  std::vector<const Case*> pending;
  // Turns the pending cases into the script of one connection. The list is copied and captured by
  // value because the script runs later, after pending has been cleared and refilled.
  auto flush = [&] {
    std::vector<const Case*> batch = pending;
    pending.clear();
    scripts.push_back([batch](scriptedPeer& p) {
      // Ids start again at 1 on a new connection. The first four cases get ids 1 to 4 on the first
      // connection, and the last gets id 1 on the second.
      CORBA::ULong id = 1;
      for (const Case* c : batch) {
        giopMessage m = request(id, c->op);
        if (c->op == "resolve") withName(m, {{"a", ""}});
        p.expect(m.bytes()).send(c->reply(id));
        ++id;
      }
    });
  };
  for (const Case& c : cases) {
    pending.push_back(&c);
    if (c.retires) flush();
  }
  // Covers a table whose last case keeps the connection; otherwise that case would have no script.
  if (!pending.empty()) flush();

  scriptedServer server;
  server.play(scripts);
  // The proxy is kept across the reconnection. The second script also opens with the request
  // itself, so no LocateRequest may come before it.
  CosNaming::NamingContext_var nc(contextAt(server.port()));
  // Goes through the table in the order used to build the scripts, which keeps each call matched
  // to its reply.
  for (const Case& c : cases) {
    try {
      if (c.op == "resolve") {
        CORBA::Object_var o(nc->resolve(nameOf({{"a", ""}})));
      } else {
        nc->destroy();
      }
      ADD_FAILURE() << c.what << ": returned";
    } catch (const CORBA::MARSHAL& e) {
      EXPECT_EQ(c.completed, e.completed()) << c.what;
    } catch (const CORBA::Exception&) {
      // Reached by a user exception too, for example if the undeclared id were thrown as its own
      // type. The MARSHAL handler must come first, because this one catches its base class.
      ADD_FAILURE() << c.what << ": another exception";
    }
  }
  EXPECT_EQ("", server.finish());
}

// The iterator's operations declare no user exceptions, so a well-formed one becomes UNKNOWN, not
// MARSHAL as for an undeclared id on a context operation.
TEST_F(NamingStubs, IteratorUserExceptionIsUnknown) {
  scriptedServer server;
  server.play({[&](scriptedPeer& p) {
    p.expect(request(1, "next_one", kIter).bytes())
        .send(userException(1, CosNaming_NamingContext_NotFound_IntfRepoID).ulong(0).ulong(0).bytes());
  }});
  CORBA::Object_var obj(korvotest::tcpReference(server.port(), kIter, CosNaming_BindingIterator_IntfRepoID));
  CosNaming::BindingIterator_var bi(BindingIterator::_narrow(obj));
  // Without this the LocateRequest would take id 1 and the script's first expectation would not
  // match.
  bi->PR_getobj()->noExistentCheck();
  CosNaming::Binding_var b;
  try {
    bi->next_one(b);
    ADD_FAILURE() << "returned";
  } catch (const CORBA::UNKNOWN& e) {
    EXPECT_EQ(CORBA::COMPLETED_MAYBE, e.completed());
  }
  EXPECT_EQ("", server.finish());
}

TEST_F(NamingStubs, NilObjectsAndNarrowing) {
  // The nil object is a real object whose methods can be called. It is held in a plain pointer
  // here and not released.
  CosNaming::NamingContext_ptr nil = NamingContext::_nil();
  EXPECT_TRUE(CORBA::is_nil(nil));
  EXPECT_EQ(nil, NamingContext::_narrow(CORBA::Object::_nil()));
  const Name n = nameOf({{"a", ""}});
  // Each operation on the nil object must throw locally, as there is no server to answer.
  EXPECT_THROW(nil->bind(n, CORBA::Object::_nil()), CORBA::BAD_OPERATION);
  EXPECT_THROW(nil->rebind(n, CORBA::Object::_nil()), CORBA::BAD_OPERATION);
  EXPECT_THROW(nil->bind_context(n, nil), CORBA::BAD_OPERATION);
  EXPECT_THROW(nil->rebind_context(n, nil), CORBA::BAD_OPERATION);
  EXPECT_THROW(nil->resolve(n), CORBA::BAD_OPERATION);
  EXPECT_THROW(nil->unbind(n), CORBA::BAD_OPERATION);
  EXPECT_THROW(nil->new_context(), CORBA::BAD_OPERATION);
  EXPECT_THROW(nil->bind_new_context(n), CORBA::BAD_OPERATION);
  EXPECT_THROW(nil->destroy(), CORBA::BAD_OPERATION);
  CosNaming::BindingList_var bl;
  CosNaming::BindingIterator_var bi;
  EXPECT_THROW(nil->list(1, bl, bi), CORBA::BAD_OPERATION);

  CosNaming::BindingIterator_ptr inil = BindingIterator::_nil();
  EXPECT_TRUE(CORBA::is_nil(inil));
  CosNaming::Binding_var b;
  EXPECT_THROW(inil->next_one(b), CORBA::BAD_OPERATION);
  EXPECT_THROW(inil->next_n(1, bl), CORBA::BAD_OPERATION);
  EXPECT_THROW(inil->destroy(), CORBA::BAD_OPERATION);

  // A reference of the context type becomes its proxy without a remote call;
  // the wrong interface narrows to nil.
  CORBA::Object_var obj(korvotest::tcpReference(1, kCtx, CosNaming_NamingContext_IntfRepoID));
  CosNaming::NamingContext_var nc(NamingContext::_narrow(obj));
  ASSERT_FALSE(CORBA::is_nil(nc));
  // Shows that the narrowed reference is the client proxy class and not merely some non-nil
  // object.
  EXPECT_NE(nullptr, dynamic_cast<CosNaming::_proxy_NamingContext*>(nc.in()));
  EXPECT_TRUE(CORBA::is_nil(BindingIterator::_narrow(obj)));
  EXPECT_TRUE(NamingContext::_0KV_is_a(CosNaming_NamingContext_IntfRepoID));
  EXPECT_FALSE(NamingContext::_0KV_is_a(CosNaming_BindingIterator_IntfRepoID));
  // A null id is accepted as an argument and matches no interface.
  EXPECT_FALSE(NamingContext::_0KV_is_a(nullptr));
}

}  // namespace
