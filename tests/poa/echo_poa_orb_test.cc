// The ORB's life with the portable adapter: ORB_init's identifiers, the
// initial references, run and shutdown (from another thread, from inside a
// request, waiting for the running requests), destroy, what the ORB does
// afterwards and how a later ORB_init brings it back. Each test runs in a
// process of its own (the ORB's state is the process's).
#include <future>
#include <string>

#include "poa/poa_fixture.h"

namespace {

using PortableServer::POA;
using PortableServer::POA_var;

// A servant whose calls drive the ORB.
struct orbServant : korvotest::echoServant {
  char* echoString(const char* mesg) override {
    const std::string m = mesg;
    CORBA::ORB_var orb = korvotest::theOrb();
    try {
      if (m == "shutdown") orb->shutdown(0);
      if (m == "shutdown and wait") orb->shutdown(1);
      if (m == "destroy") orb->destroy();
    } catch (const CORBA::BAD_INV_ORDER& e) {
      return CORBA::string_dup(("BAD_INV_ORDER " + std::to_string(e.minor())).c_str());
    }
    return korvotest::echoServant::echoString(mesg);
  }
};

struct served {
  POA_var root;
  CORBA::ORB_ptr orb = korvotest::poaTestOrb(root);
  PortableServer::ServantBase_var servant{new orbServant};
  Echo_var echo;
  served() {
    Echo_var made = dynamic_cast<orbServant*>(servant.in())->_this();
    echo = made._retn();
    korvoORB::setCallTimeout(echo.in(), 20000);
  }
  std::future<std::string> call(const std::string& text) { return korvotest::callAsync(echo.in(), text); }
};

std::string raisedBy(const std::function<void()>& f) {
  try {
    f();
  } catch (const CORBA::SystemException& e) {
    return std::string(e._name()) + " " + std::to_string(e.minor());
  } catch (const CORBA::Exception& e) {
    return e._name();
  }
  return "";
}

TEST(PoaOrb, IdentifiersAndInitialReferences) {
  int argc = 1;
  char name[] = "prog";
  char* argv[] = {name, nullptr};
  CORBA::ORB_var byDefault = CORBA::ORB_init(argc, argv);
  CORBA::ORB_var empty = CORBA::ORB_init(argc, argv, "");
  CORBA::ORB_var own = CORBA::ORB_init(argc, argv, "korvoORB2");
  EXPECT_EQ(byDefault.in(), empty.in());
  EXPECT_EQ(own.in(), empty.in());
  EXPECT_THROW(CORBA::ORB_init(argc, argv, "someOtherOrb"), CORBA::INITIALIZE);

  CORBA::ORB::ObjectIdList_var names = own->list_initial_services();
  bool root = false, current = false;
  for (CORBA::ULong i = 0; i < names->length(); ++i) {
    root = root || std::string(names[i].in()) == "RootPOA";
    current = current || std::string(names[i].in()) == "POACurrent";
  }
  EXPECT_TRUE(root);
  EXPECT_TRUE(current);
  CORBA::Object_var obj = own->resolve_initial_references("RootPOA");
  POA_var poa = POA::_narrow(obj.in());
  ASSERT_NE(poa.in(), nullptr);
  CORBA::String_var poaName = poa->the_name();
  EXPECT_STREQ(poaName.in(), "RootPOA");
  CORBA::Object_var again = own->resolve_initial_references("RootPOA");
  EXPECT_EQ(POA::_narrow(again.in()), poa.in());
  CORBA::release(poa.in());
  CORBA::Object_var cur = own->resolve_initial_references("POACurrent");
  PortableServer::Current_var c = PortableServer::Current::_narrow(cur.in());
  EXPECT_NE(c.in(), nullptr);
  EXPECT_FALSE(own->work_pending());
  own->perform_work();
}

TEST(PoaOrb, ShutdownFromInsideARequestEndsRun) {
  served s;
  // Waiting for completion from inside a request would wait for itself.
  EXPECT_EQ(s.call("shutdown and wait").get(), "BAD_INV_ORDER 3");
  EXPECT_EQ(s.call("destroy").get(), "BAD_INV_ORDER 3");
  auto stopping = s.call("shutdown");
  s.orb->run();  // returns once the request has shut the ORB down
  EXPECT_EQ(stopping.get(), "shutdown");
  // The adapters are gone; the ORB says so where they are asked for.
  EXPECT_EQ(s.call("after").get(), "OBJECT_NOT_EXIST/NO");
  EXPECT_EQ(raisedBy([&] { CORBA::Object_var o = s.orb->resolve_initial_references("RootPOA"); }),
            "BAD_INV_ORDER 4");
  EXPECT_EQ(raisedBy([&] { s.orb->work_pending(); }), "BAD_INV_ORDER 4");
  EXPECT_EQ(raisedBy([&] { s.orb->perform_work(); }), "BAD_INV_ORDER 4");
  s.orb->run();           // at once
  s.orb->shutdown(1);     // nothing more to do
  s.orb->destroy();
}

TEST(PoaOrb, ShutdownWaitingForCompletionLetsTheRunningRequestFinish) {
  served s;
  auto running = s.call("hold 300");
  ASSERT_TRUE(korvotest::eventually([&] { return dynamic_cast<orbServant*>(s.servant.in())->calls.load() == 1; }));
  s.orb->shutdown(1);
  EXPECT_EQ(dynamic_cast<orbServant*>(s.servant.in())->finished.load(), 1);
  EXPECT_EQ(running.get(), "hold 300");
}

TEST(PoaOrb, DestroyEndsTheOrbUntilOrbInitBringsItBack) {
  served s;
  EXPECT_EQ(s.call("before").get(), "before");
  CORBA::String_var text = s.orb->object_to_string(s.echo.in());
  s.orb->destroy();
  const char* const kGone = "OBJECT_NOT_EXIST 0";
  EXPECT_EQ(raisedBy([&] { s.orb->run(); }), kGone);
  EXPECT_EQ(raisedBy([&] { s.orb->shutdown(0); }), kGone);
  EXPECT_EQ(raisedBy([&] { s.orb->destroy(); }), kGone);
  EXPECT_EQ(raisedBy([&] { s.orb->work_pending(); }), kGone);
  EXPECT_EQ(raisedBy([&] { CORBA::Object_var o = s.orb->resolve_initial_references("RootPOA"); }), kGone);
  EXPECT_EQ(raisedBy([&] { CORBA::ORB::ObjectIdList_var l = s.orb->list_initial_services(); }), kGone);
  EXPECT_EQ(raisedBy([&] { CORBA::Object_var o = s.orb->string_to_object(text.in()); }), kGone);
  EXPECT_EQ(raisedBy([&] { CORBA::String_var t = s.orb->object_to_string(s.echo.in()); }), kGone);

  // ORB_init again: the same ORB, running, with a new RootPOA whose objects
  // the old references do not reach.
  POA_var root;
  CORBA::ORB_ptr orb = korvotest::poaTestOrb(root);
  EXPECT_EQ(orb, s.orb);
  EXPECT_FALSE(orb->work_pending());
  EXPECT_EQ(s.call("old").get(), "OBJECT_NOT_EXIST/NO");
  PortableServer::ServantBase_var servant(new korvotest::echoServant);
  PortableServer::ObjectId_var id = root->activate_object(servant.in());
  CORBA::Object_var obj = root->id_to_reference(id.in());
  Echo_var echo = Echo::_narrow(obj.in());
  CORBA::String_var out = echo->echoString("new");
  EXPECT_STREQ(out.in(), "new");
}

}  // namespace
