// -ORBListenEndpoints: each value opens one more endpoint when the first
// adapter is made, both adapters' references name every endpoint, and calls
// arrive through each. Bad values fail ORB_init.
#include <string>
#include <vector>

#include "korvoORB/boa.h"
#include "korvoORB/iop.h"
#include "korvoORB/ior.h"
#include "poa/poa_fixture.h"
#include "support/arg_vector.h"
#include "support/ior_address.h"

namespace {

// The ports of the TCP profiles of obj, through a copy of its reference
// with only that profile's address.
std::vector<CORBA::UShort> profilePorts(CORBA::Object_ptr obj) {
  std::vector<CORBA::UShort> ports;
  const IOP::TaggedProfileList* profiles = obj->PR_getobj()->iopProfiles();
  // Each pass puts one profile into a list of its own, so that the decoded reference has just one
  // address and decodeIor can answer only with that one's port.
  for (CORBA::ULong i = 0; i < profiles->length(); ++i) {
    IOP::TaggedProfileList one;
    one.length(1);
    // Assigning the structure copies the profile's data too, so the list held by the object itself
    // stays as it was.
    one[0] = (*profiles)[i];
    CORBA::String_var text(IOP::iorToEncapStr(reinterpret_cast<const unsigned char*>(Echo_IntfRepoID), &one));
    ports.push_back(korvotest::decodeIor(text.in()).port);
  }
  return ports;
}

TEST(PoaListenEndpoints, EveryEndpointServesBothAdapters) {
  ::setenv("KORVOORB_USEHOSTNAME", "127.0.0.1", 1);
  // Port 0 lets the system choose a free port for each endpoint. The second value also tries an
  // upper-case scheme and an empty host, and "rest" stands for a program's own argument that must
  // be left in place.
  korvo_test::ArgVector args({"prog", "-ORBListenEndpoints", "iiop://127.0.0.1:0", "-ORBListenEndpoints",
                             "IIOP://:0", "rest"});
  CORBA::ORB_var orb = CORBA::ORB_init(args.argc, args.argv());
  EXPECT_EQ(args.remaining(), (std::vector<std::string>{"prog", "rest"}));
  CORBA::Object_var obj = orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var root = PortableServer::POA::_narrow(obj.in());
  PortableServer::POAManager_var manager = root->the_POAManager();
  manager->activate();
  auto* servant = new korvotest::echoServant;
  PortableServer::ServantBase_var owner(servant);
  Echo_var echo = servant->_this();
  const std::vector<CORBA::UShort> ports = profilePorts(echo.in());
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_NE(ports[0], ports[1]);

  int argc = 0;
  // The basic adapter comes second here and must open nothing more: its object is expected to name
  // the same ports in the same order as the POA's.
  CORBA::BOA_ptr boa = orb->BOA_init(argc, nullptr, "korvoORB2_BOA");
  auto* basic = new korvotest::boaEcho;
  boa->obj_is_ready(basic);
  EXPECT_EQ(profilePorts(basic), ports);

  CORBA::String_var text = orb->object_to_string(echo.in());
  korvotest::iorAddress a = korvotest::decodeIor(text.in());
  for (CORBA::UShort port : ports) {
    // Only the port changes. The key is still that of the POA's object, so both calls reach the
    // same servant, whose count must then be 2.
    a.port = port;
    CORBA::Object_var viaPort = korvotest::proxyFor(a);
    Echo_var e = Echo::_narrow(viaPort.in());
    CORBA::String_var out = e->echoString("through this port");
    EXPECT_STREQ(out.in(), "through this port");
  }
  EXPECT_EQ(servant->calls.load(), 2);
  boa->dispose(basic);
}

TEST(PoaListenEndpoints, BadValuesFailOrbInit) {
  // In turn: no scheme, a scheme other than iiop, no port, a port one above the 16-bit maximum of
  // 65535, and a port that is no number.
  for (const char* value : {"127.0.0.1:0", "tcp://127.0.0.1:0", "iiop://127.0.0.1", "iiop://127.0.0.1:65536",
                            "iiop://127.0.0.1:port"}) {
    SCOPED_TRACE(value);
    korvo_test::ArgVector args({"prog", "-ORBListenEndpoints", value});
    EXPECT_THROW(CORBA::ORB_init(args.argc, args.argv()), CORBA::INITIALIZE);
  }
  // Here the option is the last argument, so there is no value to take.
  korvo_test::ArgVector missing({"prog", "-ORBListenEndpoints"});
  EXPECT_THROW(CORBA::ORB_init(missing.argc, missing.argv()), CORBA::INITIALIZE);
}

}  // namespace
