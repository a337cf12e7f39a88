// The POA's operations in one process, calls included (they travel over
// 127.0.0.1 to this process's own endpoint): the policy combinations
// create_POA accepts and refuses, the exceptions of every operation under
// the policies that raise them, the tree of POAs, the conversions between
// servants, ids and references, servant reference counts, _this and
// Current, and the POA's keys beside the basic adapter's.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvoORB/boa.h"
#include "poa/poa_fixture.h"

namespace {

using PortableServer::POA;
using PortableServer::POA_ptr;
using PortableServer::POA_var;

// Runs POA operations against one live root adapter and checks what they return, which exception
// they raise and who still holds a servant afterwards. The root reference is shared by the whole
// suite and has to be filled before a test body runs, since child POAs and policy objects are both
// made through it. Tests describe a POA as (type, value) pairs, which become a policy list and
// then a child POA that is remembered for teardown. Failures are checked either by the exception's
// type or by turning it into its class name, so that a table of operations can be compared with a
// table of names. Calls on the references then show that the adapter's bookkeeping and the served
// objects agree.
class PoaOperations : public ::testing::Test {
 protected:
  // Runs once before the suite's first test. child and makePolicy dereference root() without a
  // check, so the root must be in place before either is used.
  static void SetUpTestSuite() { korvotest::poaTestOrb(root()); }
  // Returns a reference to the variable itself, so that poaTestOrb can fill the same POA_var the
  // tests read later. Being a function-local static, it is built on first use and keeps the root
  // for the rest of the process.
  static POA_var& root() {
    static POA_var r;
    return r;
  }

  // A child of the root under the root's manager, with the policies given
  // as (type, value) pairs; destroyed when the test ends.
  POA_var child(const std::string& name, const std::vector<std::pair<CORBA::PolicyType, int>>& values) {
    CORBA::PolicyList list = policies(values);
    // Sharing the root's manager puts the child in the root's state. With a nil manager the child
    // would get one of its own that starts out holding, and calls to its objects would wait until
    // that manager was activated.
    PortableServer::POAManager_var manager = root()->the_POAManager();
    POA_var made = root()->create_POA(name.c_str(), manager.in(), list);
    // Two references are needed here: the caller's POA_var releases one when the test body ends,
    // and made_ keeps the other so that TearDown can still destroy the POA.
    made_.push_back(POA::_duplicate(made.in()));
    return made;
  }
  // Keeps the order of the pairs, because InvalidPolicy reports a position in this list and the
  // tests compare that position with the one in their tables. Each list element takes over the
  // policy reference that makePolicy returns, so nothing is released here.
  static CORBA::PolicyList policies(const std::vector<std::pair<CORBA::PolicyType, int>>& values) {
    CORBA::PolicyList list;
    list.length(static_cast<CORBA::ULong>(values.size()));
    CORBA::ULong i = 0;
    for (auto& v : values) list[i++] = makePolicy(v.first, v.second);
    return list;
  }
  // The caller owns the returned policy. The value travels as a plain int, so that one pair type
  // fits every policy, and is cast back to the enum that belongs to the type.
  static CORBA::Policy_ptr makePolicy(CORBA::PolicyType type, int v) {
    POA_ptr r = root().in();
    switch (type) {
      case PortableServer::THREAD_POLICY_ID:
        return r->create_thread_policy(static_cast<PortableServer::ThreadPolicyValue>(v));
      case PortableServer::LIFESPAN_POLICY_ID:
        return r->create_lifespan_policy(static_cast<PortableServer::LifespanPolicyValue>(v));
      case PortableServer::ID_UNIQUENESS_POLICY_ID:
        return r->create_id_uniqueness_policy(static_cast<PortableServer::IdUniquenessPolicyValue>(v));
      case PortableServer::ID_ASSIGNMENT_POLICY_ID:
        return r->create_id_assignment_policy(static_cast<PortableServer::IdAssignmentPolicyValue>(v));
      case PortableServer::IMPLICIT_ACTIVATION_POLICY_ID:
        return r->create_implicit_activation_policy(static_cast<PortableServer::ImplicitActivationPolicyValue>(v));
      case PortableServer::SERVANT_RETENTION_POLICY_ID:
        return r->create_servant_retention_policy(static_cast<PortableServer::ServantRetentionPolicyValue>(v));
      // Serves REQUEST_PROCESSING_POLICY_ID, but a type without a case of its own would land here
      // too, so a further policy type needs its own case.
      default:
        return r->create_request_processing_policy(static_cast<PortableServer::RequestProcessingPolicyValue>(v));
    }
  }
  // Runs after the test body, when its local variables are already gone. A POA that the test
  // destroyed itself raises OBJECT_NOT_EXIST here; that is expected and must not stop the loop,
  // since the remaining POAs still have to be destroyed and each reference released.
  void TearDown() override {
    for (POA_ptr p : made_) {
      try {
        // The arguments are etherealize and wait for completion: requests still running finish
        // before the next test starts. Children go with their parent, so POAs created below a
        // child need no entry in made_.
        p->destroy(1, 1);
      } catch (const CORBA::OBJECT_NOT_EXIST&) {
      }
      CORBA::release(p);
    }
  }

  // Owned references in order of creation. gtest builds a new fixture object for each test, so the
  // list starts empty every time.
  std::vector<POA_ptr> made_;
};

using PortableServer::ID_ASSIGNMENT_POLICY_ID;
using PortableServer::ID_UNIQUENESS_POLICY_ID;
using PortableServer::IMPLICIT_ACTIVATION_POLICY_ID;
using PortableServer::LIFESPAN_POLICY_ID;
using PortableServer::REQUEST_PROCESSING_POLICY_ID;
using PortableServer::SERVANT_RETENTION_POLICY_ID;
using PortableServer::THREAD_POLICY_ID;

// One row of the combination table. The order of the values matters, because invalidIndex is a
// position among them.
struct policyCase {
  const char* what;
  std::vector<std::pair<CORBA::PolicyType, int>> values;
  int invalidIndex;  // -1: accepted
};

// Policies that are not given take their defaults and can still cause a conflict; the index then
// names a policy that was given. NON_RETAIN alone, for example, clashes with the default of using
// the active object map only, and is blamed at index 0. When a type is given twice at odds, the
// later entry is blamed: ORB_CTRL_MODEL at 0, a lifespan at 1 and SINGLE_THREAD_MODEL at 2 give
// index 2.
TEST_F(PoaOperations, CreatePoaChecksThePolicyCombinations) {
  const policyCase cases[] = {
      {"no policies: the defaults", {}, -1},
      {"every policy once", {{THREAD_POLICY_ID, PortableServer::SINGLE_THREAD_MODEL}, {LIFESPAN_POLICY_ID, PortableServer::PERSISTENT},
        {ID_UNIQUENESS_POLICY_ID, PortableServer::UNIQUE_ID}, {ID_ASSIGNMENT_POLICY_ID, PortableServer::USER_ID},
        {IMPLICIT_ACTIVATION_POLICY_ID, PortableServer::NO_IMPLICIT_ACTIVATION},
        {SERVANT_RETENTION_POLICY_ID, PortableServer::RETAIN},
        {REQUEST_PROCESSING_POLICY_ID, PortableServer::USE_ACTIVE_OBJECT_MAP_ONLY}}, -1},
      {"implicit activation with system ids", {{IMPLICIT_ACTIVATION_POLICY_ID, PortableServer::IMPLICIT_ACTIVATION}}, -1},
      {"implicit activation with user ids", {{ID_ASSIGNMENT_POLICY_ID, PortableServer::USER_ID},
        {IMPLICIT_ACTIVATION_POLICY_ID, PortableServer::IMPLICIT_ACTIVATION}}, 1},
      {"implicit activation without retention", {{SERVANT_RETENTION_POLICY_ID, PortableServer::NON_RETAIN},
        {REQUEST_PROCESSING_POLICY_ID, PortableServer::USE_SERVANT_MANAGER},
        {IMPLICIT_ACTIVATION_POLICY_ID, PortableServer::IMPLICIT_ACTIVATION}}, 2},
      {"the map alone without retention", {{SERVANT_RETENTION_POLICY_ID, PortableServer::NON_RETAIN}}, 0},
      {"the map named without retention", {{REQUEST_PROCESSING_POLICY_ID, PortableServer::USE_ACTIVE_OBJECT_MAP_ONLY},
        {SERVANT_RETENTION_POLICY_ID, PortableServer::NON_RETAIN}}, 0},
      {"a default servant for unique ids", {{REQUEST_PROCESSING_POLICY_ID, PortableServer::USE_DEFAULT_SERVANT}}, 0},
      {"a default servant for many ids", {{ID_UNIQUENESS_POLICY_ID, PortableServer::MULTIPLE_ID},
        {REQUEST_PROCESSING_POLICY_ID, PortableServer::USE_DEFAULT_SERVANT}}, -1},
      {"no retention with a default servant", {{ID_UNIQUENESS_POLICY_ID, PortableServer::MULTIPLE_ID},
        {SERVANT_RETENTION_POLICY_ID, PortableServer::NON_RETAIN},
        {REQUEST_PROCESSING_POLICY_ID, PortableServer::USE_DEFAULT_SERVANT}}, -1},
      {"no retention with a servant manager", {{SERVANT_RETENTION_POLICY_ID, PortableServer::NON_RETAIN},
        {REQUEST_PROCESSING_POLICY_ID, PortableServer::USE_SERVANT_MANAGER}}, -1},
      {"the same policy twice alike", {{LIFESPAN_POLICY_ID, PortableServer::TRANSIENT},
        {LIFESPAN_POLICY_ID, PortableServer::TRANSIENT}}, -1},
      {"the same policy twice at odds", {{THREAD_POLICY_ID, PortableServer::ORB_CTRL_MODEL},
        {LIFESPAN_POLICY_ID, PortableServer::TRANSIENT}, {THREAD_POLICY_ID, PortableServer::SINGLE_THREAD_MODEL}}, 2},
  };
  int n = 0;
  for (const policyCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Numbered names (combination0, combination1 and so on) keep the cases from colliding with
    // AdapterAlreadyExists, which would hide the policy check.
    const std::string name = "combination" + std::to_string(n++);
    CORBA::PolicyList list = policies(c.values);
    try {
      POA_var made = root()->create_POA(name.c_str(), PortableServer::POAManager::_nil(), list);
      // These POAs bypass child() and are destroyed on the spot. Nothing was activated in them, so
      // there is nothing to etherealize or wait for.
      made->destroy(0, 0);
      // Reached only when create_POA accepted the list, so a row that expects a refusal fails
      // here.
      EXPECT_EQ(c.invalidIndex, -1);
    } catch (const POA::InvalidPolicy& e) {
      // A reported index is never negative, so a row that expects acceptance (-1) fails here if
      // its list is refused.
      EXPECT_EQ(static_cast<int>(e.index), c.invalidIndex);
    }
  }
  // A null policy in the list is no policy of this adapter.
  CORBA::PolicyList list;
  // Setting the length creates one element that holds a nil reference; nothing is assigned to it
  // on purpose.
  list.length(1);
  try {
    root()->create_POA("nullPolicy", PortableServer::POAManager::_nil(), list);
    ADD_FAILURE() << "a null policy was accepted";
  } catch (const POA::InvalidPolicy& e) {
    EXPECT_EQ(e.index, 0);
  }
}

// A policy comes back from its factory as the general Policy type, so the value can be read only
// after narrowing to the matching interface.
TEST_F(PoaOperations, PolicyFactoriesKeepTypeAndValue) {
  CORBA::Policy_var p = makePolicy(SERVANT_RETENTION_POLICY_ID, PortableServer::NON_RETAIN);
  EXPECT_EQ(p->policy_type(), SERVANT_RETENTION_POLICY_ID);
  PortableServer::ServantRetentionPolicy_var typed = PortableServer::ServantRetentionPolicy::_narrow(p.in());
  ASSERT_NE(typed.in(), nullptr);
  EXPECT_EQ(typed->value(), PortableServer::NON_RETAIN);
  CORBA::Policy_var copy = p->copy();
  EXPECT_EQ(copy->policy_type(), SERVANT_RETENTION_POLICY_ID);
  // Narrowing to the wrong policy interface gives nil instead of raising, so there is no reference
  // to release here.
  EXPECT_EQ(PortableServer::ThreadPolicy::_narrow(p.in()), nullptr);
  // Policies are local objects: they have no reference to write.
  CORBA::ORB_var orb = korvotest::theOrb();
  // The String_var would free the text if the call returned instead of raising. The other
  // EXPECT_THROW lines wrap their results in a _var for the same reason.
  EXPECT_THROW(CORBA::String_var(orb->object_to_string(p.in())), CORBA::MARSHAL);
}

// Which exception an operation raised: the name of its class, or "" for
// none.
std::string raised(const std::function<void()>& f) {
  // Only the exceptions listed below are turned into names. Another kind, such as InvalidPolicy,
  // leaves this function and fails the calling test.
  try {
    f();
  } catch (const POA::WrongPolicy&) {
    return "WrongPolicy";
  } catch (const POA::ObjectAlreadyActive&) {
    return "ObjectAlreadyActive";
  } catch (const POA::ServantAlreadyActive&) {
    return "ServantAlreadyActive";
  } catch (const POA::ObjectNotActive&) {
    return "ObjectNotActive";
  } catch (const POA::ServantNotActive&) {
    return "ServantNotActive";
  } catch (const POA::WrongAdapter&) {
    return "WrongAdapter";
  } catch (const POA::NoServant&) {
    return "NoServant";
  } catch (const POA::AdapterAlreadyExists&) {
    return "AdapterAlreadyExists";
  } catch (const POA::AdapterNonExistent&) {
    return "AdapterNonExistent";
  } catch (const CORBA::SystemException& e) {
    // System exceptions share this one branch and are told apart by their own name, such as
    // "BAD_PARAM" or "OBJ_ADAPTER".
    return e._name();
  }
  return "";
}

// The returned _var owns the id. Passed straight into a call, the temporary lives until the end of
// that full expression, so the callee can read it throughout.
PortableServer::ObjectId_var oid(const char* text) { return PortableServer::string_to_ObjectId(text); }

// Servant a is active in userIds under "a" and in systemIds under a generated id, while b must
// stay inactive everywhere: the ServantNotActive rows depend on it. The rows that pass b to an
// activation expect it to be refused, which keeps b inactive for the rows after them.
TEST_F(PoaOperations, EveryOperationRaisesItsExceptionsInItsPlace) {
  POA_var userIds = child("userIds", {{ID_ASSIGNMENT_POLICY_ID, PortableServer::USER_ID}});
  POA_var systemIds = child("systemIds", {});
  POA_var multiple = child("multiple", {{ID_UNIQUENESS_POLICY_ID, PortableServer::MULTIPLE_ID},
                                        {IMPLICIT_ACTIVATION_POLICY_ID, PortableServer::IMPLICIT_ACTIVATION}});
  POA_var defaults = child("defaults", {{ID_UNIQUENESS_POLICY_ID, PortableServer::MULTIPLE_ID},
                                        {SERVANT_RETENTION_POLICY_ID, PortableServer::NON_RETAIN},
                                        {REQUEST_PROCESSING_POLICY_ID, PortableServer::USE_DEFAULT_SERVANT}});
  POA_var located = child("located", {{SERVANT_RETENTION_POLICY_ID, PortableServer::NON_RETAIN},
                                      {REQUEST_PROCESSING_POLICY_ID, PortableServer::USE_SERVANT_MANAGER}});
  PortableServer::ServantBase_var a(new korvotest::echoServant);
  PortableServer::ServantBase_var b(new korvotest::echoServant);
  userIds->activate_object_with_id(oid("a"), a.in());
  PortableServer::ObjectId_var sysId = systemIds->activate_object(a.in());
  // A valid reference, but to an object of systemIds. Handing it to userIds is what brings out
  // WrongAdapter.
  CORBA::Object_var otherPoaRef = systemIds->id_to_reference(sysId.in());

  // expected is the text that raised() returns, with "" meaning that the operation succeeds. The
  // operations capture the test's locals by reference, so they may run only while the test body is
  // active.
  struct opCase {
    const char* what;
    std::function<void()> op;
    const char* expected;
  };
  const opCase cases[] = {
      {"activate_object under USER_ID", [&] { PortableServer::ObjectId_var i = userIds->activate_object(b.in()); },
       "WrongPolicy"},
      {"activate_object of an active servant, UNIQUE_ID",
       [&] { PortableServer::ObjectId_var i = systemIds->activate_object(a.in()); }, "ServantAlreadyActive"},
      {"activate_object of an active servant, MULTIPLE_ID",
       [&] {
         // Under MULTIPLE_ID the same servant may be activated twice, each time under a new id.
         // The systemIds row above refuses this because of UNIQUE_ID.
         PortableServer::ObjectId_var i = multiple->activate_object(a.in());
         PortableServer::ObjectId_var j = multiple->activate_object(a.in());
       },
       ""},
      {"activate_object_with_id of an active id", [&] { userIds->activate_object_with_id(oid("a"), b.in()); },
       "ObjectAlreadyActive"},
      {"activate_object_with_id of an active servant", [&] { userIds->activate_object_with_id(oid("b"), a.in()); },
       "ServantAlreadyActive"},
      {"activate_object_with_id of a foreign id under SYSTEM_ID",
       [&] { systemIds->activate_object_with_id(oid("mine"), b.in()); }, "BAD_PARAM"},
      {"activate_object_with_id without retention", [&] { defaults->activate_object_with_id(oid("x"), b.in()); },
       "WrongPolicy"},
      {"activate_object with a null servant",
       [&] { PortableServer::ObjectId_var i = systemIds->activate_object(nullptr); }, "BAD_PARAM"},
      {"deactivate_object of an inactive id", [&] { userIds->deactivate_object(oid("never")); }, "ObjectNotActive"},
      {"deactivate_object without retention", [&] { defaults->deactivate_object(oid("x")); }, "WrongPolicy"},
      {"create_reference under USER_ID", [&] { CORBA::Object_var r = userIds->create_reference(Echo_IntfRepoID); },
       "WrongPolicy"},
      {"create_reference_with_id of a foreign id under SYSTEM_ID",
       [&] { CORBA::Object_var r = systemIds->create_reference_with_id(oid("mine"), Echo_IntfRepoID); },
       "BAD_PARAM"},
      {"create_reference with a null interface", [&] { CORBA::Object_var r = systemIds->create_reference(nullptr); },
       "BAD_PARAM"},
      {"servant_to_id of an inactive servant, no implicit activation",
       [&] { PortableServer::ObjectId_var i = userIds->servant_to_id(b.in()); }, "ServantNotActive"},
      {"servant_to_id without retention or a default servant",
       [&] { PortableServer::ObjectId_var i = located->servant_to_id(b.in()); }, "WrongPolicy"},
      {"servant_to_id under USE_DEFAULT_SERVANT outside a request",
       [&] { PortableServer::ObjectId_var i = defaults->servant_to_id(b.in()); }, "ServantNotActive"},
      {"servant_to_reference of an inactive servant",
       [&] { CORBA::Object_var r = systemIds->servant_to_reference(b.in()); }, "ServantNotActive"},
      {"reference_to_servant of another POA's reference",
       [&] { PortableServer::ServantBase_var s = userIds->reference_to_servant(otherPoaRef.in()); },
       "WrongAdapter"},
      {"reference_to_id of another POA's reference",
       [&] { PortableServer::ObjectId_var i = userIds->reference_to_id(otherPoaRef.in()); }, "WrongAdapter"},
      {"reference_to_servant of an inactive object",
       [&] {
         // Creating a reference activates nothing. This one belongs to userIds and so passes the
         // adapter check, leaving the inactive id as the reason for the exception.
         CORBA::Object_var r = userIds->create_reference_with_id(oid("later"), Echo_IntfRepoID);
         PortableServer::ServantBase_var s = userIds->reference_to_servant(r.in());
       },
       "ObjectNotActive"},
      {"reference_to_servant without retention or default servant",
       [&] {
         // Created only when this row runs, and destroyed by TearDown like the others. The
         // reference comes from bare itself, so WrongAdapter cannot come before the WrongPolicy
         // that is expected.
         POA_var bare = child("bare", {{SERVANT_RETENTION_POLICY_ID, PortableServer::NON_RETAIN},
                                       {REQUEST_PROCESSING_POLICY_ID, PortableServer::USE_SERVANT_MANAGER}});
         CORBA::Object_var r = bare->create_reference(Echo_IntfRepoID);
         PortableServer::ServantBase_var s = bare->reference_to_servant(r.in());
       },
       "WrongPolicy"},
      {"id_to_servant of an inactive id",
       [&] { PortableServer::ServantBase_var s = userIds->id_to_servant(oid("never")); }, "ObjectNotActive"},
      {"id_to_servant with no default servant set",
       [&] { PortableServer::ServantBase_var s = defaults->id_to_servant(oid("x")); }, "ObjectNotActive"},
      {"id_to_reference of an inactive id", [&] { CORBA::Object_var r = userIds->id_to_reference(oid("never")); },
       "ObjectNotActive"},
      {"id_to_reference without retention", [&] { CORBA::Object_var r = defaults->id_to_reference(oid("x")); },
       "WrongPolicy"},
      {"get_servant with none set", [&] { PortableServer::ServantBase_var s = defaults->get_servant(); },
       "NoServant"},
      {"get_servant without USE_DEFAULT_SERVANT", [&] { PortableServer::ServantBase_var s = userIds->get_servant(); },
       "WrongPolicy"},
      {"set_servant without USE_DEFAULT_SERVANT", [&] { userIds->set_servant(b.in()); }, "WrongPolicy"},
      {"create_POA of an existing name",
       [&] { POA_var p = root()->create_POA("userIds", PortableServer::POAManager::_nil(), CORBA::PolicyList()); },
       "AdapterAlreadyExists"},
      {"find_POA of no child", [&] { POA_var p = root()->find_POA("nobody", 1); }, "AdapterNonExistent"},
      {"create_POA with a null name",
       [&] { POA_var p = root()->create_POA(nullptr, PortableServer::POAManager::_nil(), CORBA::PolicyList()); },
       "BAD_PARAM"},
  };
  // The rows run in table order on the same POAs. A new row that activates a servant or an id
  // changes what the rows after it see.
  for (const opCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(raised(c.op), c.expected);
  }
}

// Follows the servant's count through its life: 1 for the creator, 2 once the POA has activated
// it, 3 and then 4 while s and t are held, 2 after their block and 1 after deactivation.
TEST_F(PoaOperations, ConversionsRoundTripAndCountServantReferences) {
  POA_var poa = child("conversions", {{ID_ASSIGNMENT_POLICY_ID, PortableServer::USER_ID}});
  auto* servant = new korvotest::echoServant;
  // Takes over the creator's reference without adding one, which is why the count is still 1 on
  // the next line.
  PortableServer::ServantBase_var owner(servant);
  EXPECT_EQ(servant->_refcount_value(), 1u);
  poa->activate_object_with_id(oid("conv"), servant);
  EXPECT_EQ(servant->_refcount_value(), 2u);

  PortableServer::ObjectId_var id = poa->servant_to_id(servant);
  CORBA::String_var idText = PortableServer::ObjectId_to_string(id.in());
  EXPECT_STREQ(idText.in(), "conv");
  CORBA::Object_var ref = poa->servant_to_reference(servant);
  // Kept until after the deactivation below, where it serves to reach the object once it is active
  // again.
  CORBA::Object_var byId = poa->id_to_reference(oid("conv").in());
  PortableServer::ObjectId_var back = poa->reference_to_id(ref.in());
  EXPECT_EQ(korvotest::oidText(back.in()), "conv");
  {
    // The servant comes back with a reference of its own, which the _var gives up at the closing
    // brace. The inner block is there so that the count can be checked after both are gone.
    PortableServer::ServantBase_var s = poa->reference_to_servant(byId.in());
    EXPECT_EQ(s.in(), servant);
    EXPECT_EQ(servant->_refcount_value(), 3u);
    PortableServer::ServantBase_var t = poa->id_to_servant(oid("conv").in());
    EXPECT_EQ(t.in(), servant);
  }
  EXPECT_EQ(servant->_refcount_value(), 2u);

  Echo_var echo = Echo::_narrow(ref.in());
  ASSERT_FALSE(CORBA::is_nil(echo.in()));
  CORBA::String_var out = echo->echoString("round trip");
  EXPECT_STREQ(out.in(), "round trip");
  EXPECT_FALSE(echo->_non_existent());
  EXPECT_TRUE(echo->_is_a(Echo_IntfRepoID));

  poa->deactivate_object(oid("conv").in());
  // The request served last lets go of its reference once its reply is
  // out, which may be just after the client has it.
  EXPECT_TRUE(korvotest::eventually([&] { return servant->_refcount_value() == 1u; }));
  // The reference stays; its object is gone.
  EXPECT_TRUE(echo->_non_existent());
  EXPECT_THROW(CORBA::String_var(echo->echoString("gone")), CORBA::OBJECT_NOT_EXIST);
  // The id may be activated again, and the same reference reaches it.
  poa->activate_object_with_id(oid("conv"), servant);
  // byId was made before the deactivation. It works again because the POA is the same one and the
  // id was chosen by the user, so the new activation is found under the same name.
  Echo_var again = Echo::_narrow(byId.in());
  out = again->echoString("again");
  EXPECT_STREQ(out.in(), "again");
}

// A servant that reports its destruction.
struct countedServant : korvotest::echoServant {
  // Keeps a reference to the caller's flag, not a copy, so the flag must outlive the servant.
  explicit countedServant(bool& gone) : pd_gone(gone) {}
  ~countedServant() override { pd_gone = true; }
  bool& pd_gone;
};

// The count goes from 1 at creation to 2 at activation, to 1 when the creator lets go and to 0 at
// deactivation, which deletes the servant. No call is made to it, so no request can hold a further
// reference and the flag can be checked at once.
TEST_F(PoaOperations, TheLastServantReferenceDeletesTheServant) {
  POA_var poa = child("lastReference", {});
  bool gone = false;
  auto* servant = new countedServant(gone);
  PortableServer::ObjectId_var id = poa->activate_object(servant);
  servant->_remove_ref();  // the creator's: the POA holds the servant now
  EXPECT_FALSE(gone);
  // From here on the servant pointer must not be used: the POA held the last reference.
  poa->deactivate_object(id.in());
  EXPECT_TRUE(gone);

  bool goneToo = false;
  auto* other = new countedServant(goneToo);
  PortableServer::ObjectId_var otherId = poa->activate_object(other);
  other->_remove_ref();
  // Destroying the POA has to release its servants as deactivation does. It is done here and not
  // left to TearDown because goneToo is a local variable that the servant's destructor writes to.
  poa->destroy(0, 1);
  EXPECT_TRUE(goneToo);
}

// _this on a servant without an override of _default_POA goes to the root, which activates
// implicitly. The first call activates the servant and the second finds that activation, so both
// references carry the same id.
TEST_F(PoaOperations, ThisActivatesImplicitlyOnlyWhereThePolicySaysSo) {
  auto* servant = new korvotest::echoServant;
  PortableServer::ServantBase_var owner(servant);
  Echo_var first = servant->_this();
  Echo_var second = servant->_this();
  // UNIQUE_ID: one activation, one id.
  PortableServer::ObjectId_var a = root()->reference_to_id(first.in());
  PortableServer::ObjectId_var b = root()->reference_to_id(second.in());
  EXPECT_EQ(korvotest::oidText(a.in()), korvotest::oidText(b.in()));
  // One reference belongs to owner and one to the single activation; the second _this added none.
  EXPECT_EQ(servant->_refcount_value(), 2u);
  CORBA::String_var out = first->echoString("implicit");
  EXPECT_STREQ(out.in(), "implicit");

  // A servant whose default POA does not activate implicitly.
  POA_var plain = child("noImplicit", {});
  struct inPlain : korvotest::echoServant {
    explicit inPlain(POA_ptr p) : pd_poa(POA::_duplicate(p)) {}
    // The caller receives a reference of its own to release, so a duplicate is returned and pd_poa
    // keeps the servant's.
    POA_ptr _default_POA() override { return POA::_duplicate(pd_poa.in()); }
    // Once activated, servant and POA hold each other. Destroying the POA in TearDown breaks that
    // cycle.
    POA_var pd_poa;
  };
  auto* local = new inPlain(plain.in());
  PortableServer::ServantBase_var localOwner(local);
  // Outside a request, _this needs an existing activation or a POA that may create one. Here there
  // is neither, so it raises instead of returning nil.
  EXPECT_THROW(Echo_var(local->_this()), CORBA::OBJ_ADAPTER);
  PortableServer::ObjectId_var id = plain->activate_object(local);
  // After the explicit activation _this only looks up the existing one, so it succeeds without
  // implicit activation and yields the same id.
  Echo_var active = local->_this();
  PortableServer::ObjectId_var activeId = plain->reference_to_id(active.in());
  EXPECT_EQ(korvotest::oidText(activeId.in()), korvotest::oidText(id.in()));
}

// A servant that answers with what Current and _this say inside the call.
struct currentServant : POA_Echo {
  // Ignores its argument and returns the POA's name, the id from Current and the id behind _this,
  // joined by slashes. The result is allocated with string_dup because the caller of a servant
  // method takes ownership of the returned string.
  char* echoString(const char*) override {
    CORBA::ORB_var orb = korvotest::theOrb();
    CORBA::Object_var obj = orb->resolve_initial_references("POACurrent");
    PortableServer::Current_var current = PortableServer::Current::_narrow(obj.in());
    POA_var poa = current->get_POA();
    PortableServer::ObjectId_var id = current->get_object_id();
    // During a request _this names the object being called. That matters under MULTIPLE_ID, where
    // the servant alone does not settle which id is meant.
    Echo_var self = _this();
    PortableServer::ObjectId_var selfId = poa->reference_to_id(self.in());
    CORBA::String_var name = poa->the_name();
    const std::string answer = std::string(name.in()) + "/" + korvotest::oidText(id.in()) + "/" +
                               korvotest::oidText(selfId.in());
    return CORBA::string_dup(answer.c_str());
  }
};

// One servant is active under two ids, so a wrong lookup could answer "one". The call goes to
// "two", and both Current and _this have to report that id, giving "current/two/two".
TEST_F(PoaOperations, CurrentAndThisNameTheRequestsObject) {
  POA_var poa = child("current", {{ID_ASSIGNMENT_POLICY_ID, PortableServer::USER_ID},
                                  {ID_UNIQUENESS_POLICY_ID, PortableServer::MULTIPLE_ID}});
  PortableServer::ServantBase_var servant(new currentServant);
  poa->activate_object_with_id(oid("one"), servant.in());
  poa->activate_object_with_id(oid("two"), servant.in());
  CORBA::Object_var two = poa->id_to_reference(oid("two").in());
  Echo_var echo = Echo::_narrow(two.in());
  CORBA::String_var out = echo->echoString("");
  EXPECT_STREQ(out.in(), "current/two/two");

  CORBA::ORB_var orb = korvotest::theOrb();
  CORBA::Object_var obj = orb->resolve_initial_references("POACurrent");
  PortableServer::Current_var current = PortableServer::Current::_narrow(obj.in());
  // The test's own thread is not serving a request, so Current has nothing to report, although it
  // can still be resolved and narrowed.
  EXPECT_THROW(POA_var(current->get_POA()), PortableServer::Current::NoContext);
  EXPECT_THROW(PortableServer::ObjectId_var(current->get_object_id()), PortableServer::Current::NoContext);
}

TEST_F(PoaOperations, TheTreeOfPoasAndItsDestruction) {
  POA_var parent = child("parent", {});
  // Created through parent and not through child(), so TearDown does not know it; it is destroyed
  // together with its parent.
  POA_var kid = parent->create_POA("kid", PortableServer::POAManager::_nil(), CORBA::PolicyList());
  CORBA::String_var name = kid->the_name();
  EXPECT_STREQ(name.in(), "kid");
  POA_var up = kid->the_parent();
  // Compares pointers: navigating the tree has to give the same POA object, not an equal one.
  EXPECT_EQ(up.in(), parent.in());
  POA_var top = root()->the_parent();
  EXPECT_EQ(top.in(), nullptr);
  // The second argument asks for activation of a POA that is not there. Zero suffices, since kid
  // exists.
  POA_var found = parent->find_POA("kid", 0);
  EXPECT_EQ(found.in(), kid.in());
  PortableServer::POAList_var children = parent->the_children();
  ASSERT_EQ(children->length(), 1u);
  EXPECT_EQ(children[0].in(), kid.in());
  // A nil manager gives the child a manager of its own, holding.
  PortableServer::POAManager_var kidManager = kid->the_POAManager();
  PortableServer::POAManager_var parentManager = parent->the_POAManager();
  EXPECT_NE(kidManager.in(), parentManager.in());
  EXPECT_EQ(kidManager->get_state(), PortableServer::POAManager::HOLDING);

  // An object of the grandchild, then the parent destroyed with its child.
  kidManager->activate();
  PortableServer::ServantBase_var servant(new korvotest::echoServant);
  PortableServer::ObjectId_var id = kid->activate_object(servant.in());
  CORBA::Object_var ref = kid->id_to_reference(id.in());
  Echo_var echo = Echo::_narrow(ref.in());
  CORBA::String_var out = echo->echoString("deep");
  EXPECT_STREQ(out.in(), "deep");
  parent->destroy(1, 1);
  // The _var still keeps the C++ object alive after the destruction, so calling it is valid and
  // reports OBJECT_NOT_EXIST.
  EXPECT_THROW(CORBA::String_var(kid->the_name()), CORBA::OBJECT_NOT_EXIST);
  EXPECT_THROW(POA_var(parent->find_POA("kid", 0)), CORBA::OBJECT_NOT_EXIST);
  EXPECT_THROW(CORBA::String_var(echo->echoString("dead")), CORBA::OBJECT_NOT_EXIST);

  // The names may be used again; the old transient reference names none
  // of the new objects.
  POA_var parentAgain = child("parent", {});
  // Reuses the old manager, which is still active, so requests to the new POA are served and not
  // held.
  POA_var kidAgain = parentAgain->create_POA("kid", kidManager.in(), CORBA::PolicyList());
  // The POA path, id and servant are the same as before, so only the new life of the POA separates
  // this object from the old one. The check below therefore tests that a transient reference does
  // not outlive its POA.
  kidAgain->activate_object_with_id(id.in(), servant.in());
  EXPECT_THROW(CORBA::String_var(echo->echoString("still dead")), CORBA::OBJECT_NOT_EXIST);
}

TEST_F(PoaOperations, KeysCarryTheirMarkPathAndIdBesideTheBasicAdaptersKeys) {
  POA_var outer = child("outer", {{ID_ASSIGNMENT_POLICY_ID, PortableServer::USER_ID}});
  POA_var inner = outer->create_POA("inner", PortableServer::POAManager::_nil(), policies({{ID_ASSIGNMENT_POLICY_ID, PortableServer::USER_ID}}));
  PortableServer::POAManager_var innerManager = inner->the_POAManager();
  // inner has its own manager, which starts out holding; the call to poaRef further down needs it
  // active.
  innerManager->activate();
  PortableServer::ServantBase_var servant(new korvotest::echoServant);
  inner->activate_object_with_id(oid("the-id"), servant.in());
  CORBA::Object_var ref = inner->id_to_reference(oid("the-id").in());
  unsigned char* key = nullptr;
  unsigned long keysize = 0;
  ref->PR_getobj()->getKey(key, keysize);
  // Copied with its explicit size, because the key starts with a NUL byte and cannot be treated as
  // a C string.
  const std::string k(reinterpret_cast<const char*>(key), keysize);
  // The length 4 is needed here too: built from the literal alone, the string would end at its
  // leading NUL and be empty.
  EXPECT_EQ(k.substr(0, 4), std::string("\0KVP", 4));
  EXPECT_EQ(k[4], 'T');
  EXPECT_NE(k.find("outer"), std::string::npos);
  // The path runs from the outer POA to the inner one, and the object id closes the key: its last
  // 6 bytes are the 6 characters of "the-id".
  EXPECT_LT(k.find("outer"), k.find("inner"));
  EXPECT_EQ(k.substr(k.size() - 6), "the-id");
  // Longer than the 12 bytes checked below for the basic adapter's key, so the two kinds differ in
  // length as well.
  EXPECT_GT(keysize, 12u);

  // A BOA object in the same process, on the same endpoints.
  int argc = 0;
  CORBA::ORB_var orb = korvotest::theOrb();
  CORBA::BOA_ptr boa = orb->BOA_init(argc, nullptr, "korvoORB2_BOA");
  auto* boaEcho = new korvotest::boaEcho;
  boa->obj_is_ready(boaEcho);
  CORBA::String_var boaText = orb->object_to_string(boaEcho);
  CORBA::String_var poaText = orb->object_to_string(ref.in());
  // Both references go through their text form, so what is compared and called below is rebuilt
  // from the string and not the pointer that made it.
  CORBA::Object_var boaRef = orb->string_to_object(boaText.in());
  CORBA::Object_var poaRef = orb->string_to_object(poaText.in());
  unsigned char* boaKey = nullptr;
  unsigned long boaKeysize = 0;
  boaRef->PR_getobj()->getKey(boaKey, boaKeysize);
  EXPECT_EQ(boaKeysize, 12u);
  Echo_var e1 = Echo::_narrow(poaRef.in());
  CORBA::String_var out = e1->echoString("poa");
  EXPECT_STREQ(out.in(), "poa");
  // The key of a BOA object names no POA, so it has to be refused as another adapter's and not
  // misread as an id.
  EXPECT_THROW(PortableServer::ObjectId_var(inner->reference_to_id(boaRef.in())), POA::WrongAdapter);
  boa->dispose(boaEcho);
}

// A plain TEST without the fixture: the conversions work on their own and need neither the ORB nor
// a root POA. The id holds just the characters, so "abc" has length 3 with no terminator counted.
TEST(PoaObjectIds, TextConversions) {
  PortableServer::ObjectId_var id = PortableServer::string_to_ObjectId("abc");
  ASSERT_EQ(id->length(), 3u);
  EXPECT_EQ(id[0], 'a');
  CORBA::String_var text = PortableServer::ObjectId_to_string(id.in());
  EXPECT_STREQ(text.in(), "abc");
  PortableServer::ObjectId empty;
  // Assigning to text frees the string it held before. An empty id becomes an empty string, not a
  // null pointer.
  text = PortableServer::ObjectId_to_string(empty);
  EXPECT_STREQ(text.in(), "");
  // An id may hold any octets, but a C string ends at its first NUL. These two octets would read
  // back as just "x", so the conversion raises BAD_PARAM instead of shortening the id.
  PortableServer::ObjectId withNul;
  withNul.length(2);
  withNul[0] = 'x';
  withNul[1] = 0;
  EXPECT_THROW(CORBA::String_var(PortableServer::ObjectId_to_string(withNul)), CORBA::BAD_PARAM);
  EXPECT_THROW(PortableServer::ObjectId_var(PortableServer::string_to_ObjectId(nullptr)), CORBA::BAD_PARAM);
}

}  // namespace
