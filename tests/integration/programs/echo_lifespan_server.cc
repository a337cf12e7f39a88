// An Echo server with one object of each lifespan: the id "durable" in the
// PERSISTENT POA "kept" and the same id in the TRANSIENT POA "passing", both
// with user ids, and an object the PERSISTENT POA "numbered" activates under
// a system id. Prints the three stringified references, one per line in that
// order, on standard output, then runs the ORB until SIGTERM or SIGINT. Its
// endpoints come from the ORB options (-ORBListenEndpoints); with --boa the
// basic adapter is made first, so that -BOAiiop_port names the port both
// adapters serve on.
//
//   echo_lifespan_server [--boa] [-ORB or -BOA options]
#include <cstring>
#include <iostream>
#include <string>

#include "echo/echo.h"
#include "korvoORB/CORBA.h"
#include "korvoORB/stop_on_signal.h"

namespace {

class poaEcho : public POA_Echo {
 public:
  char* echoString(const char* mesg) override { return CORBA::string_dup(mesg); }
};

PortableServer::POA_ptr makePOA(PortableServer::POA_ptr root, const char* name,
                                PortableServer::LifespanPolicyValue lifespan,
                                PortableServer::IdAssignmentPolicyValue assignment) {
  PortableServer::POAManager_var manager = root->the_POAManager();
  CORBA::PolicyList policies;
  policies.length(2);
  policies[0] = root->create_id_assignment_policy(assignment);
  policies[1] = root->create_lifespan_policy(lifespan);
  PortableServer::POA_ptr poa = root->create_POA(name, manager.in(), policies);
  for (CORBA::ULong i = 0; i < policies.length(); ++i) policies[i]->destroy();
  return poa;
}

}  // namespace

int main(int argc, char** argv) {
  korvoORB::stopOnSignal stop;
  CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
  CORBA::BOA_ptr boa = CORBA::BOA::_nil();
  if (argc > 1 && std::strcmp(argv[1], "--boa") == 0) boa = orb->BOA_init(argc, argv, "korvoORB2_BOA");
  CORBA::Object_var rootObj = orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var root = PortableServer::POA::_narrow(rootObj.in());
  PortableServer::POAManager_var manager = root->the_POAManager();

  PortableServer::ServantBase_var servant(new poaEcho);
  PortableServer::ObjectId_var id = PortableServer::string_to_ObjectId("durable");
  std::string iors;
  auto print = [&](CORBA::Object_ptr ref) {
    CORBA::String_var ior = orb->object_to_string(ref);
    iors += std::string(ior.in()) + "\n";
  };
  for (auto lifespan : {PortableServer::PERSISTENT, PortableServer::TRANSIENT}) {
    PortableServer::POA_var poa = makePOA(root.in(), lifespan == PortableServer::PERSISTENT ? "kept" : "passing",
                                          lifespan, PortableServer::USER_ID);
    poa->activate_object_with_id(id.in(), servant.in());
    CORBA::Object_var ref = poa->id_to_reference(id.in());
    print(ref.in());
  }
  PortableServer::POA_var numbered = makePOA(root.in(), "numbered", PortableServer::PERSISTENT,
                                             PortableServer::SYSTEM_ID);
  PortableServer::ServantBase_var other(new poaEcho);
  PortableServer::ObjectId_var systemId = numbered->activate_object(other.in());
  CORBA::Object_var numberedRef = numbered->id_to_reference(systemId.in());
  print(numberedRef.in());
  manager->activate();
  if (!CORBA::is_nil(boa)) boa->impl_is_ready(0, 1);
  std::cout << iors << std::flush;

  // The signal ends run through shutdown.
  stop.start([&] { orb->shutdown(0); });
  orb->run();
  if (!CORBA::is_nil(boa)) boa->impl_shutdown();
  orb->destroy();
  return 0;
}
