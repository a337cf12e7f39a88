// CORBA::Object: the nil reference, counting through _duplicate and release,
// the Object_var and Object_member holders (self-assignment included), the
// nil object of an interface, and counting from many threads at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "korvoORB/corba_object.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/log.h"
#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/object.h"
#include "korvoORB/object_table.h"
#include "support/capture_stderr.h"
#include "support/ior_fixtures.h"
#include "support/object_fixtures.h"

namespace {

using korvotest::refCount;
using TestIntf = korvotest::Test;

// No test refers to this object by name; what counts is that it exists from static initialisation
// until exit. The marshalling test below expects a _proxy_Test to come back from a stream.
korvotest::Test_proxyObjectFactory testFactory;

// Sets the global trace level for one scope. The old value is read in the initialiser list, before
// the body overwrites it, and the destructor puts it back however the scope is left.
struct traceLevelScope {
  explicit traceLevelScope(CORBA::ULong level) : saved(korvoORB::traceLevel) { korvoORB::traceLevel = level; }
  ~traceLevelScope() { korvoORB::traceLevel = saved; }
  CORBA::ULong saved;
};

class CorbaObject : public ::testing::Test {
 protected:
  void SetUp() override { korvotest::processOutgoingFactory(); }
  void TearDown() override { korvotest::processOutgoingFactory().collect(); }

  // A new proxy with one reference, as its CORBA::Object part.
  static CORBA::Object* newProxy() {
    // The list and the key octets are both allocated with new and not freed here: the last
    // argument 1 passes them to the proxy. Stack or vector storage must not be used with that
    // value.
    IOP::TaggedProfileList* l = new IOP::TaggedProfileList;
    l->length(1);
    (*l)[0] = korvotest::iiopProfile("127.0.0.1", 6001, {1, 2});
    return new korvotest::_proxy_Test(korvotest::outgoingRope("127.0.0.1", 6001), new CORBA::Octet[2]{1, 2}, 2, l,
                                      1);
  }
};

TEST_F(CorbaObject, TheNilReferenceIsOneStaticObject) {
  CORBA::Object* nil = CORBA::Object::_nil();
  EXPECT_EQ(&CORBA::Object::CORBA_Object_nil, nil);
  EXPECT_TRUE(nil->NP_is_nil());
  EXPECT_TRUE(CORBA::is_nil(nil));
  EXPECT_EQ(nullptr, nil->PR_getobj());
  EXPECT_EQ(nil, CORBA::Object::_duplicate(nil));
  // One duplicate is followed by two releases, yet nil stays usable: it is not counted, so
  // unbalanced calls do no harm.
  CORBA::release(nil);
  nil->NP_release();
  EXPECT_TRUE(CORBA::is_nil(CORBA::Object::_nil()));
  EXPECT_STREQ("IDL:omg.org/CORBA/Object:1.0", CORBA::Object::repositoryID);
  EXPECT_EQ(nil, CORBA::Object_Helper::_nil());
}

TEST_F(CorbaObject, ANullPointerCountsAsNilAndIsReportedAtTraceLevel11) {
  // The two levels lie on either side of the threshold: 10 must stay silent and 11 must warn.
  for (CORBA::ULong level : {10u, 11u}) {
    traceLevelScope trace(level);
    korvo_test::CaptureStderr capture;
    EXPECT_TRUE(CORBA::is_nil(nullptr));
    EXPECT_EQ(nullptr, CORBA::Object::_duplicate(nullptr));
    const std::string text = capture.text();
    // Expected twice at level 11, because is_nil and _duplicate each test the pointer once.
    const std::string line = "Warning: korvoORB2 detects that a nil pointer is wrongly used as a nil object reference.\n";
    if (level == 10)
      EXPECT_EQ("", text);
    else
      EXPECT_EQ(line + line, text) << "once per test of a null pointer";
  }
  CORBA::release(nullptr);
}

TEST_F(CorbaObject, DuplicateAndReleaseCountTheObjectCore) {
  CORBA::Object* p = newProxy();
  // The count belongs to the korvoObject core, so it is read there and not through the
  // CORBA::Object part.
  korvoObject* core = p->PR_getobj();
  EXPECT_EQ(1, refCount(core));
  EXPECT_EQ(p, CORBA::Object::_duplicate(p));
  EXPECT_EQ(2, refCount(core));
  CORBA::release(p);
  EXPECT_EQ(1, refCount(core));
  EXPECT_FALSE(CORBA::Object_Helper::is_nil(p));
  // The pair balances: the count goes from 1 to 2 and back to 1.
  CORBA::Object_Helper::release(CORBA::Object_Helper::duplicate(p));
  EXPECT_EQ(1, refCount(core));
  CORBA::release(p);  // the last reference: the proxy is gone (ASan watches)
}

TEST_F(CorbaObject, HoldersOwnOneReferenceEach) {
  CORBA::Object* p = newProxy();
  korvoObject* core = p->PR_getobj();
  {
    CORBA::Object_var v(p);  // taken over
    EXPECT_EQ(1, refCount(core));
    {
      CORBA::Object_var copy(v);
      // A member built from a plain pointer takes over a reference without adding one, so the next
      // line has to supply it. The count then runs: v 1, copy 2, m 3, m2 4, fromMember 5. Without
      // that duplicate the inner scope would release one reference too many.
      CORBA::Object_member m(v.in());
      CORBA::Object::_duplicate(p);  // m's own reference
      CORBA::Object_member m2(m);
      CORBA::Object_var fromMember(m2);
      EXPECT_EQ(5, refCount(core));
      EXPECT_EQ(p, static_cast<CORBA::Object*>(fromMember));
      EXPECT_EQ(p, fromMember.operator->());
    }
    EXPECT_EQ(1, refCount(core));

    // Self-assignment, directly and through aliases: duplicate first, then
    // release, so the reference held stays alive.
    CORBA::Object_var& alias = v;
    v = alias;
    EXPECT_EQ(1, refCount(core));
    CORBA::Object_member m(CORBA::Object::_duplicate(p));
    CORBA::Object_member& mAlias = m;
    m = mAlias;
    EXPECT_EQ(2, refCount(core));
    // Both holders already refer to the same proxy. Each assignment adds one reference and drops
    // one, so the count stays at 2.
    v = m;  // var from a member holding the same object
    m = v;
    EXPECT_EQ(2, refCount(core));
    EXPECT_EQ(p, static_cast<CORBA::Object*>(v));
    EXPECT_EQ(p, m._ptr());

    // A nil source stores the nil Object; a null pointer too.
    CORBA::Object_member nilMember;
    CORBA::Object_member nullMember(static_cast<CORBA::Object*>(nullptr));
    // Overwriting m gives up its reference, which leaves v's as the only one and explains the
    // count of 1 below.
    m = nilMember;
    EXPECT_EQ(CORBA::Object::_nil(), m._ptr());
    m = nullMember;
    EXPECT_EQ(CORBA::Object::_nil(), m._ptr());
    EXPECT_EQ(1, refCount(core));

    // _retn gives the reference to the caller and leaves v nil. Assigning the plain pointer back
    // takes it over again, so neither step changes the count.
    CORBA::Object* given = v._retn();
    EXPECT_EQ(CORBA::Object::_nil(), static_cast<CORBA::Object*>(v));
    v = given;
    // The duplicate raises the count to 2 and out() drops the reference v held, so it ends at 1.
    // The duplicate has to come first, or the proxy would lose its last reference; C++17 evaluates
    // the right side of an assignment first.
    v.out() = CORBA::Object::_duplicate(p);
    EXPECT_EQ(1, refCount(core));
  }
}

TEST_F(CorbaObject, MembersMarshalThroughTheObjectFunctions) {
  CORBA::Object_member m(newProxy());
  MemBufferedStream s;
  m >>= s;
  // The size computed from offset 0 must equal the octets really written, padding included.
  EXPECT_EQ(s.alreadyWritten(), m.NP_alignedSize(0));
  CORBA::Object_member back;
  back <<= s;
  // Reading the stream builds a new proxy and does not hand back the original; the cast below
  // checks that it is of the specific proxy class.
  ASSERT_NE(m._ptr(), back._ptr());
  EXPECT_NE(nullptr, dynamic_cast<korvotest::_proxy_Test*>(back._ptr()));
}

TEST_F(CorbaObject, AnInterfaceNilObjectRefusesItsOperations) {
  TestIntf* nil = TestIntf::_nil();
  EXPECT_EQ(nil, TestIntf::_nil());
  EXPECT_TRUE(CORBA::is_nil(nil));
  korvotest::expectSystemException<CORBA::BAD_OPERATION>([&] { nil->ping(); }, CORBA::COMPLETED_NO, "nil ping");
  // Narrowing nil or null returns the interface's own nil object, so callers can compare the
  // result with TestIntf::_nil().
  EXPECT_EQ(nil, TestIntf::_narrow(CORBA::Object::_nil()));
  EXPECT_EQ(nil, TestIntf::_narrow(nullptr));
  // Written as the nil reference.
  MemBufferedStream s;
  CORBA::Object::marshalObjRef(nil, s);
  // A nil reference is an empty type id and no profiles: 4 octets of string length, 1 terminating
  // zero, 3 of padding and 4 for the profile count make 12.
  EXPECT_EQ(12u, s.alreadyWritten());
}

TEST_F(CorbaObject, NarrowingAKnownProxyAddsAReference) {
  CORBA::Object_var p(newProxy());
  TestIntf* t = TestIntf::_narrow(p);
  // A failed narrow is reported as the interface's nil, not as a null pointer, so that is what the
  // result is checked against.
  ASSERT_NE(TestIntf::_nil(), t);
  EXPECT_EQ(1, t->ping());
  EXPECT_EQ(2, refCount(p->PR_getobj()));
  EXPECT_TRUE(p->PR_getobj()->_real_is_a(TestIntf::repoId));
  EXPECT_TRUE(p->PR_getobj()->_real_is_a(CORBA::Object::repositoryID));
  EXPECT_FALSE(p->PR_getobj()->_real_is_a("IDL:Other:1.0"));
  EXPECT_FALSE(p->PR_getobj()->_real_is_a(nullptr));
  // Gives back the reference that _narrow added; the one from newProxy goes with p.
  CORBA::release(t);
}

// Threads copy, assign and drop holders of one proxy: the count ends where
// it started and the proxy is destroyed exactly at the last release.
TEST_F(CorbaObject, ConcurrentDuplicateAndRelease) {
  CORBA::Object_var shared(newProxy());
  korvoObject* core = shared->PR_getobj();
  constexpr int kThreads = 6;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      CORBA::Object_member mine;
      for (int i = 0; i < kRounds; ++i) {
        CORBA::Object_var copy(shared);
        // Adding t puts neighbouring threads on different branches in the same round, so
        // assignment from a holder and from a plain pointer overlap in time.
        if ((i + t) % 2) {
          mine = copy;
        } else {
          mine = CORBA::Object::_duplicate(copy);
          CORBA::release(CORBA::Object::_duplicate(mine));
        }
        mine = mine;
      }
    });
  }
  for (auto& th : threads) th.join();
  // Each thread's copy and mine are destroyed before its join returns, so only the reference held
  // by shared is left.
  EXPECT_EQ(1, refCount(core));
}

}  // namespace
