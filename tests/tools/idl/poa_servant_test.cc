// The generated POA servant classes of the corpus's diamond of interfaces
// (inheritance.idl): a servant of the most derived class and a tie of it,
// reached through _this and called for the operations and attributes of
// every level, references as in, out and inout values included.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "inheritance.h"
#include "local.h"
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

namespace {

struct fwdImpl : Local::Fwd {
  void hit() override { ++hits; }
  int hits = 0;
};

struct namedImpl : Local::Named {
  explicit namedImpl(bool& gone) : pd_gone(gone) {}
  ~namedImpl() override { pd_gone = true; }
  CORBA::Long step() override { return pd_step; }
  void step(CORBA::Long v) override { pd_step = v; }
  CORBA::Long next() override { return pd_value += pd_step; }
  Local::Remote_ptr partner(Local::Remote_ptr r) override { return Local::Remote::_duplicate(r); }
  char* name() override { return CORBA::string_dup("named"); }
  Local::Fwd_ptr pass(Local::Fwd_ptr f, Local::Fwd_out g, Local::Counter_ptr& c) override {
    g = Local::Fwd::_duplicate(f);
    c = Local::Counter::_duplicate(this);
    return Local::Fwd::_duplicate(f);
  }
  bool& pd_gone;
  CORBA::Long pd_step = 1;
  CORBA::Long pd_value = 0;
};

TEST(LocalInterface, ImplementedNarrowedCountedAndNeverWritten) {
  bool gone = false;
  {
    Local::Named_var named = new namedImpl(gone);
    named->step(5);
    EXPECT_EQ(named->next(), 5);
    EXPECT_EQ(named->next(), 10);
    CORBA::String_var text = named->name();
    EXPECT_STREQ(text.in(), "named");

    // Up and down the inheritance, as CORBA::Object too.
    Local::Counter_var counter = Local::Counter::_duplicate(named.in());
    CORBA::Object_ptr asObject = named.in();
    Local::Named_var back = Local::Named::_narrow(asObject);
    EXPECT_EQ(back.in(), named.in());
    EXPECT_EQ(Local::Fwd::_narrow(asObject), nullptr);
    EXPECT_TRUE(CORBA::is_nil(Local::Named::_nil()));

    Local::Fwd_var f = new fwdImpl;
    Local::Fwd_var g;
    Local::Counter_ptr c = Local::Counter::_nil();
    Local::Fwd_var r = named->pass(f.in(), g.out(), c);
    Local::Counter_var cHeld(c);
    g->hit();
    r->hit();
    EXPECT_EQ(dynamic_cast<fwdImpl*>(f.in())->hits, 2);
    EXPECT_EQ(cHeld->next(), 15);

    // A local object has no reference to write.
    int argc = 0;
    CORBA::ORB_var orb = CORBA::ORB_init(argc, nullptr);
    EXPECT_THROW(CORBA::String_var(orb->object_to_string(named.in())), CORBA::MARSHAL);
    EXPECT_FALSE(gone);
  }
  // The last reference went with the holders.
  EXPECT_TRUE(gone);
}

}  // namespace
