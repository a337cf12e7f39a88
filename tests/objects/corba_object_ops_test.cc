// The pseudo-operations of CORBA::Object that need no remote object: _is_a
// and _non_existent on nil and local references, _is_equivalent over ropes
// and keys, _hash over keys of several lengths, and the two operations that
// are not implemented.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvoORB/corba_object.h"
#include "korvoORB/fatal_exception.h"
#include "korvoORB/object.h"
#include "korvoORB/object_manager.h"
#include "korvoORB/object_table.h"
#include "support/object_fixtures.h"
#include "support/object_test.h"

namespace {

using Bytes = std::vector<CORBA::Octet>;
using TestIntf = korvotest::Test;

// Checks what object references can answer about themselves: type, existence, equivalence and
// hash. proxy() makes references from a port and a key, so two of them can differ in just one of
// these, and the caller gives them back with CORBA::release. Local objects are made ready before
// they are asked anything and end with disposeObject. Nil references are called through like the
// others.
class ObjectOps : public korvotest::objectTest {
 protected:
  // A ready Test proxy to 127.0.0.1:port with key; the caller owns it.
  static TestIntf* proxy(CORBA::UShort port, const Bytes& key) {
    // The list stays owned here and is freed on return; the constructor gets a plain pointer to
    // it.
    auto profiles = std::make_unique<IOP::TaggedProfileList>();
    profiles->length(1);
    (*profiles)[0] = korvotest::iiopProfile("127.0.0.1", port, key);
    return new korvotest::_proxy_Test(korvotest::outgoingRope("127.0.0.1", port),
                                      const_cast<CORBA::Octet*>(key.data()), static_cast<CORBA::ULong>(key.size()),
                                      profiles.get(), 0);
  }
};

TEST_F(ObjectOps, IsAAndNonExistentOnNilAndLocalReferences) {
  CORBA::Object_ptr nil = CORBA::Object::_nil();
  EXPECT_TRUE(nil->_is_a(""));
  // Nil does not match even the id of CORBA::Object, which the local object below does match.
  EXPECT_FALSE(nil->_is_a(CORBA::Object::repositoryID));
  EXPECT_FALSE(nil->_is_a(nullptr));
  EXPECT_TRUE(nil->_non_existent());

  korvotest::bareManager m;
  auto* local = new korvotest::Test_i(&m);
  korvo::objectIsReady(local);
  EXPECT_TRUE(local->_is_a(TestIntf::repoId));
  EXPECT_TRUE(local->_is_a(CORBA::Object::repositoryID));
  EXPECT_FALSE(local->_is_a("IDL:Other:1.0"));
  EXPECT_FALSE(local->_is_a(nullptr));
  EXPECT_FALSE(local->_non_existent());
  // The object was given the address of m, so it is disposed of while m still exists.
  korvo::disposeObject(local);
}

TEST_F(ObjectOps, EquivalenceNeedsTheSameKeyAndTheSameWayThere) {
  const Bytes k1 = {1, 2, 3, 4, 5};
  // The keys have the same length and differ in the last octet alone, so a comparison that stops
  // early would show.
  const Bytes k2 = {1, 2, 3, 4, 6};
  TestIntf* a = proxy(5101, k1);
  TestIntf* sameKeySameRope = proxy(5101, k1);
  TestIntf* sameKeyOtherRope = proxy(5102, k1);
  TestIntf* otherKey = proxy(5101, k2);
  EXPECT_TRUE(a->_is_equivalent(a));
  EXPECT_TRUE(a->_is_equivalent(sameKeySameRope));
  EXPECT_FALSE(a->_is_equivalent(sameKeyOtherRope));
  EXPECT_FALSE(a->_is_equivalent(otherKey));
  EXPECT_FALSE(a->_is_equivalent(CORBA::Object::_nil()));
  // A null pointer counts as nil: a proxy is not equivalent to it, but nil is.
  EXPECT_FALSE(a->_is_equivalent(nullptr));
  EXPECT_FALSE(CORBA::Object::_nil()->_is_equivalent(a));
  EXPECT_TRUE(CORBA::Object::_nil()->_is_equivalent(CORBA::Object::_nil()));
  EXPECT_TRUE(CORBA::Object::_nil()->_is_equivalent(nullptr));
  for (TestIntf* t : {a, sameKeySameRope, sameKeyOtherRope, otherKey}) CORBA::release(t);
}

TEST_F(ObjectOps, ALocalObjectIsEquivalentToAProxyOverTheLoopBackRope) {
  korvotest::objTestManager manager;
  // Listening on 5103 makes that address this process's own, so a proxy to it leads back to the
  // local object. The same key at 5104 leads elsewhere.
  manager.incoming.listen("127.0.0.1", 5103);
  korvoObjectManager::setRoot(&manager);
  auto* local = new korvotest::Test_i(nullptr);
  korvo::objectIsReady(local);
  const Bytes key = korvotest::keyOf(local);
  TestIntf* here = proxy(5103, key);
  TestIntf* elsewhere = proxy(5104, key);
  EXPECT_TRUE(local->_is_equivalent(here));
  EXPECT_TRUE(here->_is_equivalent(local));
  EXPECT_FALSE(local->_is_equivalent(elsewhere));
  auto* other = new korvotest::Test_i(nullptr);
  korvo::objectIsReady(other);
  // Both objects are local, so the key alone tells them apart.
  EXPECT_FALSE(local->_is_equivalent(other));
  CORBA::release(here);
  CORBA::release(elsewhere);
  korvo::disposeObject(local);
  korvo::disposeObject(other);
}

TEST_F(ObjectOps, HashOfKeyOctets) {
  // Groups of four octets are summed as big-endian words, except the last one to four octets,
  // which are folded separately from 0. For 1, 2, 3, 4 the fold gives 259, 66566, then 17107466,
  // and a maximum of 1000 leaves 466. Nine octets give two words and one folded octet, and the sum
  // wraps at 32 bits to 0x80ffffff.
  struct row {
    Bytes key;
    CORBA::ULong maximum;
    CORBA::ULong hash;
  } rows[] = {
      // Four octets: no word is summed, all go through the 257-fold step.
      {{1, 2, 3, 4}, 0xffffffffu, ((1u * 257 + 2) * 257 + 3) * 257 + 4},
      {{1, 2, 3, 4}, 1000, (((1u * 257 + 2) * 257 + 3) * 257 + 4) % 1000},
      // Eight octets: the last group of four is not summed as a word.
      {{0, 0, 0, 1, 0, 0, 0, 2}, 0xffffffffu, 1 + 2},
      // Octets count as signed: 0x80 is -128 and 0xff is -1.
      {{0x80, 0, 0, 0, 1, 0, 0, 0, 0xff}, 0xffffffffu, 0x80000000u + 0x01000000u + 0xffffffffu},
      {{0xff}, 7, 0xffffffffu % 7},
  };
  for (const row& r : rows) {
    TestIntf* p = proxy(5105, r.key);
    EXPECT_EQ(r.hash, p->_hash(r.maximum)) << r.key.size() << " octets";
    // A maximum of 0 has to give 0 and must not reach the remainder, which would divide by zero.
    EXPECT_EQ(0u, p->_hash(0));
    CORBA::release(p);
  }
  EXPECT_EQ(0u, CORBA::Object::_nil()->_hash(100));
}

TEST_F(ObjectOps, ImplementationAndInterfaceAreNotImplemented) {
  TestIntf* p = proxy(5106, {9});
  try {
    p->_get_implementation();
  } catch (const korvoORB::fatalException& e) {
    // The text is compared exactly, so a change to the message has to be made here too.
    EXPECT_STREQ("CORBA::Object::_get_implementation() has not been implemeted yet.", e.errmsg());
  }
  try {
    p->_get_interface();
  } catch (const korvoORB::fatalException& e) {
    EXPECT_STREQ("CORBA::Object::_get_interface() has not been implemeted yet.", e.errmsg());
  }
  CORBA::release(p);
}

}  // namespace
