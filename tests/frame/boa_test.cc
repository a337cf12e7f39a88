// The object adapter in one process over real sockets: the endpoint BOA_init
// opens on a port the system chose, accepting started and stopped by
// impl_is_ready / impl_shutdown (blocking and not), the loop-back rope,
// registering and disposing of objects, the bootstrap agent this process
// serves under "INIT", the ORB's initial-reference and stringification
// operations. ORB_init and BOA_init run once per process; every test leaves
// the adapter idle.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "frame/boa_object_manager.h"
#include "korvoORB/CORBA.h"
#include "korvoORB/giop.h"
#include "korvoORB/giop_server.h"
#include "korvoORB/ior.h"
#include "korvoORB/object_table.h"
#include "objects/bootstrap_agent.h"
#include "support/arg_vector.h"
#include "support/boot_probe.h"
#include "support/giop_server_fixture.h"
#include "support/ior_fixtures.h"
#include "support/object_fixtures.h"
#include "support/scripted_server.h"
#include "support/tcp_plain.h"
#include "transport/rope_iterator.h"
#include "transport/tcp_socket_endpoint.h"

namespace {

using namespace std::chrono_literals;

CORBA::ORB_ptr orb;
CORBA::BOA_ptr boa;

class Boa : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (boa) return;
    ::setenv("KORVOORB_USEHOSTNAME", "127.0.0.1", 1);
    korvo_test::ArgVector args({"boa_test", "keep"});
    orb = CORBA::ORB_init(args.argc, args.argv(), "korvoORB2");
    boa = orb->BOA_init(args.argc, args.argv(), "korvoORB2_BOA");
    ASSERT_EQ(args.remaining(), (std::vector<std::string>{"boa_test", "keep"}));
  }
  void TearDown() override { boa->impl_shutdown(); }

  static CORBA::UShort port() {
    Rope_iterator ropes(&korvo::boaObjectManager()->tcpFactory());
    Rope* r = ropes();
    if (!r) return 0;
    Endpoint* e = nullptr;
    r->localEndpoint(e);
    std::unique_ptr<Endpoint> owned(e);
    return tcpSocketEndpoint::asTcpEndpoint(e)->port();
  }
  static int endpoints() {
    int n = 0;
    Rope_iterator ropes(&korvo::boaObjectManager()->tcpFactory());
    while (ropes()) ++n;
    return n;
  }
};

TEST_F(Boa, InitOpensOneEndpointOnASystemChosenPortAndLaterCallsReturnTheSameBoa) {
  EXPECT_EQ(CORBA::BOA::getBOA(), boa);
  EXPECT_EQ(korvoObjectManager::root(0), korvo::boaObjectManager());
  EXPECT_EQ(endpoints(), 1);
  EXPECT_NE(port(), 0);
  // Not accepting yet: the port listens, but no one answers.
  {
    korvotest::rawClient c(port());
    ASSERT_TRUE(c.send(korvotest::locateRequestTo(1, {'I', 'N', 'I', 'T'})));
    EXPECT_TRUE(c.silent(300ms));
  }
  // A later call ignores its arguments, a bad option included.
  korvo_test::ArgVector again({"prog", "-BOAbogus", "-BOAid", "other"});
  EXPECT_EQ(orb->BOA_init(again.argc, again.argv(), "wrong id"), boa);
  EXPECT_EQ(again.remaining(), (std::vector<std::string>{"prog", "-BOAbogus", "-BOAid", "other"}));
  EXPECT_EQ(endpoints(), 1);
}

TEST_F(Boa, NonBlockingReadyAcceptsUntilShutdownWhichDropsTheConnections) {
  boa->impl_shutdown();  // before any impl_is_ready: nothing
  EXPECT_EQ(korvo::boaReadyCount(), 0);

  boa->impl_is_ready(nullptr, 1);
  EXPECT_EQ(korvo::boaReadyCount(), 1);
  boa->impl_is_ready(nullptr, 1);  // already running: changes nothing
  EXPECT_EQ(korvo::boaReadyCount(), 1);

  korvotest::rawClient c(port());
  ASSERT_TRUE(c.send(korvotest::locateRequestTo(1, {'I', 'N', 'I', 'T'})));
  std::optional<korvotest::Bytes> reply = c.message();
  ASSERT_TRUE(reply);
  EXPECT_EQ(korvotest::messageULong(*reply, 16), std::uint32_t(GIOP::OBJECT_HERE));

  boa->impl_shutdown();
  EXPECT_EQ(korvo::boaReadyCount(), 0);
  EXPECT_TRUE(c.closed(10s, true));

  // Accepting again after a shutdown.
  boa->impl_is_ready(nullptr, 1);
  EXPECT_EQ(korvotest::locateInit(port()), std::optional<std::uint32_t>(GIOP::OBJECT_HERE));
}

TEST_F(Boa, OneShutdownReleasesEveryBlockedCaller) {
  auto a = std::async(std::launch::async, [] { boa->impl_is_ready(); });
  auto b = std::async(std::launch::async, [] { boa->impl_is_ready(nullptr, 0); });
  // Both callers are inside: the running state plus one each, less the
  // first caller's share (it made the state).
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (korvo::boaReadyCount() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(korvo::boaReadyCount(), 2);
  EXPECT_EQ(a.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(korvotest::locateInit(port()), std::optional<std::uint32_t>(GIOP::OBJECT_HERE));

  // A non-blocking call on the running adapter leaves the count alone.
  boa->impl_is_ready(nullptr, 1);
  EXPECT_EQ(korvo::boaReadyCount(), 2);

  boa->impl_shutdown();
  EXPECT_EQ(a.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(b.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(korvo::boaReadyCount(), 0);
}

TEST_F(Boa, CallerWokenLateIsNotHeldByANewReady) {
  // Shutdown and a new non-blocking ready right behind it, before the
  // blocked caller has had the lock back: the caller still returns.
  for (int round = 0; round < 20; ++round) {
    auto waiter = std::async(std::launch::async, [] { boa->impl_is_ready(); });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (korvo::boaReadyCount() < 1 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    boa->impl_shutdown();
    boa->impl_is_ready(nullptr, 1);
    ASSERT_EQ(waiter.wait_for(20s), std::future_status::ready) << round;
    boa->impl_shutdown();
  }
}

TEST_F(Boa, LoopBackRopeLeadsToTheListeningEndpointAndIsKept) {
  BOAobjectManager* m = korvo::boaObjectManager();
  Rope* r = m->loopBackRope();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(m->loopBackRope(), r);
  Endpoint* e = nullptr;
  ASSERT_TRUE(r->remoteEndpoint(e));
  std::unique_ptr<Endpoint> owned(e);
  const tcpSocketEndpoint* tcp = tcpSocketEndpoint::asTcpEndpoint(e);
  ASSERT_NE(tcp, nullptr);
  EXPECT_STREQ(tcp->host(), "127.0.0.1");
  EXPECT_EQ(tcp->port(), port());
}

TEST_F(Boa, ObjectsAreReadyUntilDisposed) {
  auto* servant = new korvotest::Test_i(nullptr);
  EXPECT_EQ(servant->_objectManager(), korvo::boaObjectManager());
  boa->obj_is_ready(servant);
  const std::vector<CORBA::Octet> key = korvotest::keyOf(servant);
  korvoObject* found = korvo::locateObject(nullptr, key.data(), 12);
  EXPECT_EQ(found, static_cast<korvoObject*>(servant));
  korvo::objectRelease(found);

  // Its reference names this process: the string form comes back to it.
  CORBA::String_var text(orb->object_to_string(servant));
  CORBA::Object_var back(orb->string_to_object(text));
  EXPECT_EQ(back->PR_getobj(), static_cast<korvoObject*>(servant));
  EXPECT_TRUE(back->_is_equivalent(servant));
  back = CORBA::Object::_nil();

  // The table's reference was the last: disposing destroys it.
  boa->dispose(servant);
  EXPECT_THROW(korvo::locateObject(nullptr, key.data(), 12), CORBA::OBJECT_NOT_EXIST);
}

TEST_F(Boa, OperationsThatDoNothing) {
  CORBA::ReferenceData id;
  CORBA::Object_var made(boa->create(id, nullptr, nullptr));
  EXPECT_TRUE(CORBA::is_nil(made));
  EXPECT_EQ(boa->get_id(nullptr), nullptr);
  EXPECT_EQ(boa->get_principal(nullptr, nullptr), nullptr);
  boa->change_implementation(nullptr, nullptr);
  boa->deactivate_impl(nullptr);
  boa->deactivate_obj(nullptr);
  EXPECT_EQ(CORBA::BOA::_duplicate(boa), boa);
  EXPECT_EQ(CORBA::BOA::_nil(), nullptr);
  EXPECT_TRUE(CORBA::is_nil(CORBA::BOA::_nil()));
  CORBA::release(boa);
  EXPECT_FALSE(CORBA::is_nil(boa));
}

TEST_F(Boa, AgentServesTheStoreUnderInit) {
  EXPECT_TRUE(korvo::bootstrapAgentServed());
  CORBA::Object_var ns(orb->string_to_object(korvotest::kEchoIorLittleEndian));
  _korvo_set_NameService(ns);
  boa->impl_is_ready(nullptr, 1);

  std::optional<korvotest::initListAnswer> answer = korvotest::listInit(port());
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, std::uint32_t(GIOP::NO_EXCEPTION));
  EXPECT_EQ(answer->names, (std::vector<std::string>{"NameService"}));

  CORBA::Object_var resolved(orb->resolve_initial_references("NameService"));
  EXPECT_TRUE(resolved->_is_equivalent(ns));
  CORBA::ORB::ObjectIdList_var names(orb->list_initial_services());
  ASSERT_EQ(names->length(), 1u);
  EXPECT_STREQ(names[0], "NameService");
}

TEST_F(Boa, OnewayRequestsToTheAgentLeaveTheConnectionServing) {
  CORBA::Object_var ns(orb->string_to_object(korvotest::kEchoIorLittleEndian));
  _korvo_set_NameService(ns);
  boa->impl_is_ready(nullptr, 1);
  const korvotest::Bytes init = {'I', 'N', 'I', 'T'};
  korvotest::rawClient c(port());
  // Both operations sent oneway run and answer nothing, also for an unknown
  // name; the two-way "list" after them is the first thing answered.
  ASSERT_TRUE(c.send(korvotest::request(1, init, "get", false).string("NameService").bytes()));
  ASSERT_TRUE(c.send(korvotest::request(2, init, "get", false).string("NoSuchService").bytes()));
  ASSERT_TRUE(c.send(korvotest::request(3, init, "list", false).bytes()));
  ASSERT_TRUE(c.send(korvotest::request(4, init, "list").bytes()));
  std::optional<korvotest::Bytes> reply = c.message();
  ASSERT_TRUE(reply);
  EXPECT_EQ(GIOP::Reply, (*reply)[7]);
  EXPECT_EQ(korvotest::messageULong(*reply, 16), 4u);
  EXPECT_EQ(korvotest::messageULong(*reply, 20), std::uint32_t(GIOP::NO_EXCEPTION));
  EXPECT_TRUE(c.silent(100ms));
}

TEST_F(Boa, InitialReferenceNamesTheStoreDoesNotHold) {
  EXPECT_THROW(orb->resolve_initial_references(nullptr), CORBA::ORB::InvalidName);
  EXPECT_THROW(orb->resolve_initial_references("SomethingElse"), CORBA::ORB::InvalidName);
  korvotest::expectSystemException<CORBA::INTF_REPOS>(
      [] { orb->resolve_initial_references("InterfaceRepository"); }, CORBA::COMPLETED_NO, "InterfaceRepository");
  // A name stored as nil is not there.
  _korvo_set_NameService(CORBA::Object::_nil());
  korvotest::expectSystemException<CORBA::NO_RESOURCES>(
      [] { orb->resolve_initial_references("NameService"); }, CORBA::COMPLETED_NO, "NameService");
}

TEST_F(Boa, StringificationThroughTheOrb) {
  CORBA::String_var nilText(orb->object_to_string(CORBA::Object::_nil()));
  CORBA::Object_var nilBack(orb->string_to_object(nilText));
  EXPECT_TRUE(CORBA::is_nil(nilBack));
  CORBA::String_var nullText(orb->object_to_string(nullptr));
  EXPECT_STREQ(nullText, nilText);
  CORBA::Object_var fromNil(orb->string_to_object(korvotest::kNilIorBigEndian));
  EXPECT_TRUE(CORBA::is_nil(fromNil));

  korvotest::expectSystemException<CORBA::MARSHAL>([] { orb->string_to_object(nullptr); }, CORBA::COMPLETED_NO,
                                                  "null");
  korvotest::expectSystemException<CORBA::MARSHAL>([] { orb->string_to_object("IOR:0"); }, CORBA::COMPLETED_NO,
                                                  "short");
  korvotest::expectSystemException<CORBA::MARSHAL>([] { orb->string_to_object("ior:00"); }, CORBA::COMPLETED_NO,
                                                  "prefix");

  CORBA::Object_var remote(orb->string_to_object(korvotest::kEchoIorBigEndian));
  ASSERT_FALSE(CORBA::is_nil(remote));
  CORBA::String_var text(orb->object_to_string(remote));
  CORBA::Object_var again(orb->string_to_object(text));
  EXPECT_TRUE(again->_is_equivalent(remote));
  EXPECT_STREQ(again->PR_getobj()->NP_IRRepositoryId(), "IDL:Echo:1.0");
}

}  // namespace
