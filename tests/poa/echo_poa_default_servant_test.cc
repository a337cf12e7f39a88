// A default servant in one process, its calls over 127.0.0.1 to this
// process's own endpoint: one servant answering for a thousand ids, each
// call learning its id through Current, servant_to_id and _this; the active
// object map before the default servant under RETAIN; a POA without one
// answering OBJ_ADAPTER with the standard's minor code; get_servant and
// set_servant under their policies, with the servant references they take
// and give.
#include <string>

#include "poa/poa_fixture.h"

namespace {

using PortableServer::POA;
using PortableServer::POA_var;

// echoString("id"), ("servant_to_id") and ("this") answer the request's
// object id as Current, servant_to_id and reference_to_id(_this()) give it;
// any other text comes back with the id in front: "ID:TEXT".
class idServant : public POA_Echo {
 public:
  char* echoString(const char* mesg) override {
    ++calls;
    CORBA::ORB_var orb = korvotest::theOrb();
    CORBA::Object_var obj = orb->resolve_initial_references("POACurrent");
    PortableServer::Current_var current = PortableServer::Current::_narrow(obj.in());
    POA_var poa = current->get_POA();
    PortableServer::ObjectId_var id;
    const std::string m = mesg;
    if (m == "servant_to_id") {
      id = poa->servant_to_id(this);
    } else if (m == "this") {
      Echo_var self = _this();
      id = poa->reference_to_id(self.in());
    } else {
      id = current->get_object_id();
    }
    std::string answer = korvotest::oidText(id.in());
    if (m != "id" && m != "servant_to_id" && m != "this") answer += ":" + m;
    return CORBA::string_dup(answer.c_str());
  }
  std::atomic<int> calls{0};
};

class PoaDefaultServant : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { korvotest::poaTestOrb(root()); }
  static POA_var& root() {
    static POA_var r;
    return r;
  }
  // A child of the root under its manager with USER_ID and MULTIPLE_ID (a
  // default servant serves many ids), the retention and processing given;
  // destroyed when the test ends.
  POA_var child(const char* name, PortableServer::ServantRetentionPolicyValue retention,
                PortableServer::RequestProcessingPolicyValue processing) {
    CORBA::PolicyList list;
    list.length(4);
    list[0] = root()->create_id_assignment_policy(PortableServer::USER_ID);
    list[1] = root()->create_id_uniqueness_policy(PortableServer::MULTIPLE_ID);
    list[2] = root()->create_servant_retention_policy(retention);
    list[3] = root()->create_request_processing_policy(processing);
    PortableServer::POAManager_var manager = root()->the_POAManager();
    made_ = root()->create_POA(name, manager.in(), list);
    return POA::_duplicate(made_.in());
  }
  void TearDown() override {
    if (CORBA::is_nil(made_.in())) return;
    try {
      made_->destroy(1, 1);
    } catch (const CORBA::OBJECT_NOT_EXIST&) {
    }
  }
  static Echo_ptr echoOf(POA_var& poa, const std::string& id) {
    PortableServer::ObjectId_var oid = PortableServer::string_to_ObjectId(id.c_str());
    CORBA::Object_var obj = poa->create_reference_with_id(oid.in(), Echo_IntfRepoID);
    return Echo::_narrow(obj.in());
  }

  POA_var made_;
};

TEST_F(PoaDefaultServant, OneServantAnswersForAThousandIds) {
  POA_var poa = child("many", PortableServer::NON_RETAIN, PortableServer::USE_DEFAULT_SERVANT);
  auto* servant = new idServant;
  PortableServer::ServantBase_var owner(servant);
  poa->set_servant(servant);
  constexpr int kIds = 1000;
  for (int i = 0; i < kIds; ++i) {
    const std::string id = "object-" + std::to_string(i);
    Echo_var echo = echoOf(poa, id);
    ASSERT_EQ(korvotest::callOutcome(echo.in(), "hi"), id + ":hi");
  }
  EXPECT_EQ(servant->calls.load(), kIds);
}

TEST_F(PoaDefaultServant, InsideARequestTheServantFindsItsId) {
  POA_var poa = child("finds", PortableServer::NON_RETAIN, PortableServer::USE_DEFAULT_SERVANT);
  PortableServer::ServantBase_var servant(new idServant);
  poa->set_servant(servant.in());
  // An id that is no text, and an empty one.
  const std::string ids[] = {"plain", std::string("\x01\xff\x7f", 3), ""};
  for (const std::string& id : ids) {
    PortableServer::ObjectId oid;
    oid.length(static_cast<CORBA::ULong>(id.size()));
    for (CORBA::ULong i = 0; i < oid.length(); ++i) oid[i] = static_cast<CORBA::Octet>(id[i]);
    CORBA::Object_var obj = poa->create_reference_with_id(oid, Echo_IntfRepoID);
    Echo_var echo = Echo::_narrow(obj.in());
    for (const char* how : {"id", "servant_to_id", "this"}) EXPECT_EQ(korvotest::callOutcome(echo.in(), how), id) << how;
  }
  // Outside a request the default servant has no id.
  EXPECT_THROW(PortableServer::ObjectId_var(poa->servant_to_id(servant.in())), POA::ServantNotActive);
}

TEST_F(PoaDefaultServant, UnderRetainTheActiveObjectComesFirst) {
  POA_var poa = child("retained", PortableServer::RETAIN, PortableServer::USE_DEFAULT_SERVANT);
  PortableServer::ServantBase_var fallback(new idServant);
  PortableServer::ServantBase_var active(new korvotest::echoServant);
  poa->set_servant(fallback.in());
  PortableServer::ObjectId_var oid = PortableServer::string_to_ObjectId("active");
  poa->activate_object_with_id(oid.in(), active.in());
  Echo_var activeEcho = echoOf(poa, "active");
  Echo_var other = echoOf(poa, "other");
  EXPECT_EQ(korvotest::callOutcome(activeEcho.in(), "hi"), "hi");
  EXPECT_EQ(korvotest::callOutcome(other.in(), "hi"), "other:hi");
  // Once deactivated the id falls to the default servant.
  poa->deactivate_object(oid.in());
  EXPECT_EQ(korvotest::callOutcome(activeEcho.in(), "hi"), "active:hi");
  PortableServer::ServantBase_var found = poa->id_to_servant(oid.in());
  EXPECT_EQ(found.in(), fallback.in());
}

TEST_F(PoaDefaultServant, WithoutAServantRequestsGetObjAdapter) {
  POA_var poa = child("none", PortableServer::NON_RETAIN, PortableServer::USE_DEFAULT_SERVANT);
  EXPECT_THROW(PortableServer::ServantBase_var(poa->get_servant()), POA::NoServant);
  Echo_var echo = echoOf(poa, "nobody");
  try {
    CORBA::String_var out = echo->echoString("x");
    ADD_FAILURE() << "answered " << out.in();
  } catch (const CORBA::OBJ_ADAPTER& ex) {
    EXPECT_EQ(ex.minor(), 3u);
    EXPECT_EQ(ex.completed(), CORBA::COMPLETED_NO);
  }
  PortableServer::ObjectId_var oid = PortableServer::string_to_ObjectId("nobody");
  EXPECT_THROW(PortableServer::ServantBase_var(poa->id_to_servant(oid.in())), POA::ObjectNotActive);
  // Set later, it serves the same reference.
  PortableServer::ServantBase_var servant(new idServant);
  poa->set_servant(servant.in());
  EXPECT_EQ(korvotest::callOutcome(echo.in(), "x"), "nobody:x");
}

TEST_F(PoaDefaultServant, ServantOperationsKeepTheirPoliciesAndReferences) {
  POA_var plain = child("plain", PortableServer::RETAIN, PortableServer::USE_ACTIVE_OBJECT_MAP_ONLY);
  PortableServer::ServantBase_var first(new idServant);
  EXPECT_THROW(PortableServer::ServantBase_var(plain->get_servant()), POA::WrongPolicy);
  EXPECT_THROW(plain->set_servant(first.in()), POA::WrongPolicy);
  plain->destroy(1, 1);

  POA_var poa = child("refs", PortableServer::NON_RETAIN, PortableServer::USE_DEFAULT_SERVANT);
  EXPECT_THROW(poa->set_servant(nullptr), CORBA::BAD_PARAM);
  poa->set_servant(first.in());
  EXPECT_EQ(first->_refcount_value(), 2u);
  {
    PortableServer::ServantBase_var got = poa->get_servant();
    EXPECT_EQ(got.in(), first.in());
    EXPECT_EQ(first->_refcount_value(), 3u);
  }
  // A second servant replaces the first, whose reference the POA lets go.
  PortableServer::ServantBase_var second(new idServant);
  poa->set_servant(second.in());
  EXPECT_EQ(first->_refcount_value(), 1u);
  EXPECT_EQ(second->_refcount_value(), 2u);
  Echo_var echo = echoOf(poa, "any");
  PortableServer::ServantBase_var byRef = poa->reference_to_servant(echo.in());
  EXPECT_EQ(byRef.in(), second.in());
  byRef = nullptr;
  // The POA's destruction lets go of its reference.
  poa->destroy(1, 1);
  EXPECT_EQ(second->_refcount_value(), 1u);
}

}  // namespace
