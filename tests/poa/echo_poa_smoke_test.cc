/*
 * Calls a servant through the reference from its own _this(), with no explicit activation, and
 * checks the echo and the call count.
 */
#include "poa/poa_fixture.h"

namespace {

TEST(PoaSmoke, ThisActivatesImplicitlyAndCallsArrive) {
  PortableServer::POA_var root;
  CORBA::ORB_ptr orb = korvotest::poaTestOrb(root);
  ASSERT_NE(orb, nullptr);
  auto* servant = new korvotest::echoServant;
  // Takes over the creation reference, so an early return from an ASSERT still drops it.
  PortableServer::ServantBase_var owner(servant);
  Echo_var ref = servant->_this();
  ASSERT_FALSE(CORBA::is_nil(ref.in()));
  CORBA::String_var out = ref->echoString("hello");
  EXPECT_STREQ(out.in(), "hello");
  EXPECT_EQ(servant->calls.load(), 1);
}

}  // namespace
