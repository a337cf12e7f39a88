// The client stubs of the bootstrap interface against a scripted agent on
// 127.0.0.1: "get" answers a reference, "list" the service names, and
// malformed names are refused; the nil object raises BAD_OPERATION.
#include <gtest/gtest.h>

#include <string>

#include "frame/initial_references_stubs.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/giop.h"
#include "korvoORB/object.h"
#include "support/scripted_peer.h"
#include "support/scripted_server.h"

namespace {

using korvotest::Bytes;
using korvotest::giopMessage;
using korvotest::scriptedPeer;

// Runs the client stubs over a real connection to a scripted server that expects exact request
// bytes and sends prepared replies. agentAt turns a port into a narrowed stub, and each scripted
// test then makes its calls in the order of the script, because the expected request ids count up
// from 1 on a connection. finish() returns the script's complaint, so an empty string means that
// the exchange ran as written.
const Bytes kInit = {'I', 'N', 'I', 'T'};

class InitialReferencesStubs : public ::testing::Test {
 protected:
  void SetUp() override { korvotest::tcpClientRuntime(); }

  // The caller owns the returned reference and puts it in a _var; obj releases the untyped one.
  // Request 1 of each script is the operation itself, so an extra message sent ahead of it would
  // fail the comparison.
  static CORBA_InitialReferences_ptr agentAt(CORBA::UShort port) {
    CORBA::Object_var obj(korvotest::tcpReference(port, kInit, CORBA_InitialReferences_IntfRepoID));
    CORBA_InitialReferences_ptr agent = CORBA_InitialReferences::_narrow(obj);
    // As the store sets its agent up: no existence check first.
    if (!CORBA::is_nil(agent)) agent->PR_getobj()->noExistentCheck();
    return agent;
  }
};

TEST_F(InitialReferencesStubs, GetAndListOverOneConnection) {
  korvotest::scriptedServer server;
  server.play({[&](scriptedPeer& p) {
    giopMessage answer = korvotest::replyTo(1, GIOP::NO_EXCEPTION);
    p.expect(korvotest::requestTo(1, kInit, "get").string("NameService").bytes())
        .send(korvotest::appendIor(answer, "IDL:Some/Service:1.0", server.port(), Bytes{7, 7}).bytes());
    // A nil reference travels as an empty type id followed by a profile count of 0.
    p.expect(korvotest::requestTo(2, kInit, "get").string("Nothing").bytes())
        .send(korvotest::replyTo(2, GIOP::NO_EXCEPTION).string("").ulong(0).bytes());
    p.expect(korvotest::requestTo(3, kInit, "list").bytes())
        .send(korvotest::replyTo(3, GIOP::NO_EXCEPTION).ulong(3).string("NameService").string("").string("X").bytes());
  }});
  CORBA_InitialReferences_var agent(agentAt(server.port()));
  ASSERT_FALSE(CORBA::is_nil(agent));
  CORBA::Object_var service(agent->get("NameService"));
  ASSERT_FALSE(CORBA::is_nil(service));
  EXPECT_STREQ("IDL:Some/Service:1.0", service->PR_getobj()->NP_IRRepositoryId());
  CORBA::Object_var none(agent->get("Nothing"));
  EXPECT_TRUE(CORBA::is_nil(none));
  CORBA_InitialReferences::ObjIdList_var names(agent->list());
  ASSERT_EQ(3u, names->length());
  EXPECT_STREQ("NameService", names[0]);
  EXPECT_STREQ("", names[1]);
  EXPECT_STREQ("X", names[2]);
  EXPECT_EQ("", server.finish());
}

TEST_F(InitialReferencesStubs, MalformedNameListsAreRefused) {
  korvotest::scriptedServer server;
  // Both scripts expect id 1, so the second list() has to arrive on a new connection. In the first
  // reply the string length 2 covers 'a' and 'b', though a CDR length counts a final NUL. The
  // second announces 1000000 names, at least 4 bytes each, with only 4 bytes left.
  server.play({[](scriptedPeer& p) {
                 // A name without its NUL.
                 p.expect(korvotest::requestTo(1, kInit, "list").bytes())
                     .send(korvotest::replyTo(1, 0).ulong(1).ulong(2).octets(Bytes{'a', 'b'}).bytes());
               },
               [](scriptedPeer& p) {
                 // More names than the message could hold.
                 p.expect(korvotest::requestTo(1, kInit, "list").bytes())
                     .send(korvotest::replyTo(1, 0).ulong(1000000).ulong(0).bytes());
               }});
  CORBA_InitialReferences_var agent(agentAt(server.port()));
  for (int i = 0; i < 2; ++i) {
    try {
      CORBA_InitialReferences::ObjIdList_var names(agent->list());
      ADD_FAILURE() << i << ": no exception";
    } catch (const CORBA::MARSHAL& e) {
      EXPECT_EQ(CORBA::COMPLETED_MAYBE, e.completed()) << i;
    }
  }
  EXPECT_EQ("", server.finish());
}

TEST_F(InitialReferencesStubs, NilAgentRaisesBadOperation) {
  CORBA_InitialReferences_var nil;
  EXPECT_TRUE(CORBA::is_nil(nil));
  // The nil object can still be called through, and it raises instead of crashing. The _var would
  // own the result if a call did return.
  EXPECT_THROW(CORBA::Object_var(nil->get("NameService")), CORBA::BAD_OPERATION);
  EXPECT_THROW(CORBA_InitialReferences::ObjIdList_var(nil->list()), CORBA::BAD_OPERATION);
  EXPECT_EQ(CORBA_InitialReferences::_nil(), CORBA_InitialReferences::_narrow(CORBA::Object::_nil()));
}

}  // namespace
