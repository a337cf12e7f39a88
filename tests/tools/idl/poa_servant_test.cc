// The generated POA servant classes of the corpus's diamond of interfaces
// (inheritance.idl): a servant of the most derived class and a tie of it,
// reached through _this and called for the operations and attributes of
// every level, references as in, out and inout values included.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "inheritance.h"
#include "korvoORB/CORBA.h"

namespace {

// The operations of the whole diamond, as a plain class for the tie and as
// the body of the servant.
struct diamondBody {
  CORBA::Long top() { return pd_top; }
  void top(CORBA::Long v) { pd_top = v; }
  char* left() { return CORBA::string_dup("left"); }
  void l() { ++pd_l; }
  Diamond::Top_ptr r(Diamond::Left_ptr x, Diamond::Right_out y, Diamond::Top_ptr& z) {
    // y: the inout's old value; z: the in value; the result: z's old one.
    Diamond::Top_ptr old = z;
    y = Diamond::Right::_narrow(old);
    z = Diamond::Top::_duplicate(x);
    return old;
  }
  Diamond::Bottom_ptr b(Diamond::Bottom_ptr self) { return Diamond::Bottom::_duplicate(self); }
  CORBA::Long pd_top = 0;
  int pd_l = 0;
};

struct bottomServant : POA_Diamond::Bottom {
  CORBA::Long top() override { return body.top(); }
  void top(CORBA::Long v) override { body.top(v); }
  char* left() override { return body.left(); }
  void l() override { body.l(); }
  Diamond::Top_ptr r(Diamond::Left_ptr x, Diamond::Right_out y, Diamond::Top_ptr& z) override {
    return body.r(x, y, z);
  }
  Diamond::Bottom_ptr b(Diamond::Bottom_ptr self) override { return body.b(self); }
  diamondBody body;
};

class PoaServant : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("KORVOORB_USEHOSTNAME", "127.0.0.1", 1);
    int argc = 0;
    CORBA::ORB_var orb = CORBA::ORB_init(argc, nullptr);
    CORBA::Object_var obj = orb->resolve_initial_references("RootPOA");
    PortableServer::POA_var root = PortableServer::POA::_narrow(obj.in());
    PortableServer::POAManager_var manager = root->the_POAManager();
    manager->activate();
  }

  // Every level of the diamond through bottom, a reference of the object.
  static void callEveryLevel(Diamond::Bottom_ptr bottom, const diamondBody& body) {
    bottom->top(41);
    EXPECT_EQ(bottom->top(), 41);
    EXPECT_EQ(body.pd_top, 41);
    CORBA::String_var left = bottom->left();
    EXPECT_STREQ(left.in(), "left");
    bottom->l();
    EXPECT_EQ(body.pd_l, 1);
    Diamond::Bottom_var same = bottom->b(bottom);
    EXPECT_TRUE(same->_is_a("IDL:Diamond/Bottom:1.0"));
    Diamond::Right_var y;
    Diamond::Top_ptr z = Diamond::Top::_duplicate(bottom);
    Diamond::Top_var result = bottom->r(bottom, y.out(), z);
    Diamond::Top_var zHeld(z);
    EXPECT_FALSE(CORBA::is_nil(result.in()));
    EXPECT_FALSE(CORBA::is_nil(y.in()));
    EXPECT_FALSE(CORBA::is_nil(zHeld.in()));
    EXPECT_EQ(zHeld->top(), 41);
    // Narrowing the base reference to each level.
    Diamond::Left_var asLeft = Diamond::Left::_narrow(result.in());
    ASSERT_FALSE(CORBA::is_nil(asLeft.in()));
    CORBA::String_var again = asLeft->left();
    EXPECT_STREQ(again.in(), "left");
  }
};

TEST_F(PoaServant, TheMostDerivedServantAnswersEveryLevel) {
  auto* servant = new bottomServant;
  Diamond::Bottom_var bottom = servant->_this();
  servant->_remove_ref();
  ASSERT_FALSE(CORBA::is_nil(bottom.in()));
  EXPECT_TRUE(bottom->_is_a("IDL:Diamond/Top:1.0"));
  EXPECT_TRUE(bottom->_is_a("IDL:Diamond/Right:1.0"));
  EXPECT_FALSE(bottom->_is_a("IDL:Diamond/Other:1.0"));
  callEveryLevel(bottom.in(), servant->body);
}

TEST_F(PoaServant, ATieHandsEveryOperationToItsObject) {
  diamondBody body;
  auto* tie = new POA_Diamond::Bottom_tie<diamondBody>(body);
  EXPECT_EQ(tie->_tied_object(), &body);
  EXPECT_FALSE(tie->_is_owner());
  Diamond::Bottom_var bottom = tie->_this();
  callEveryLevel(bottom.in(), body);
  // body goes with this scope: so does the tie.
  {
    PortableServer::POA_var poa = tie->_default_POA();
    PortableServer::ObjectId_var id = poa->servant_to_id(tie);
    poa->deactivate_object(id.in());
  }
  tie->_remove_ref();

  // An owning tie deletes its object with itself.
  auto* owned = new POA_Diamond::Top_tie<diamondBody>(new diamondBody);
  EXPECT_TRUE(owned->_is_owner());
  Diamond::Top_var top = owned->_this();
  top->top(7);
  EXPECT_EQ(owned->_tied_object()->pd_top, 7);
  PortableServer::POA_var poa = owned->_default_POA();
  PortableServer::ObjectId_var id = poa->servant_to_id(owned);
  owned->_remove_ref();
  poa->deactivate_object(id.in());
}

}  // namespace
