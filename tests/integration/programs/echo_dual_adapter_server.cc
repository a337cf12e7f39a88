// An Echo server with both object adapters side by side on the same
// endpoints: an object of the basic adapter, an object the RootPOA activates
// through _this, an object of a child POA with the user id "named", and a
// reference of that POA whose id was never activated. Prints the four
// stringified references, one per line in that order, on standard output,
// then runs the ORB until SIGTERM or SIGINT. The call "deactivate" takes the
// named object out of service (it still answers that one call).
#include <csignal>
#include <cstring>
#include <iostream>
#include <thread>

#include "echo/echo.h"
#include "korvoORB/CORBA.h"

namespace {

class boaEcho : public _sk_Echo {
 public:
  char* echoString(const char* mesg) override { return CORBA::string_dup(mesg); }
};

class poaEcho : public POA_Echo {
 public:
  char* echoString(const char* mesg) override {
    if (std::strcmp(mesg, "deactivate") == 0) {
      CORBA::ORB_var orb = CORBA::ORB_init(*argcZero(), nullptr);
      CORBA::Object_var obj = orb->resolve_initial_references("POACurrent");
      PortableServer::Current_var current = PortableServer::Current::_narrow(obj.in());
      PortableServer::POA_var poa = current->get_POA();
      PortableServer::ObjectId_var id = current->get_object_id();
      poa->deactivate_object(id.in());
    }
    return CORBA::string_dup(mesg);
  }
  static int* argcZero() {
    static int zero = 0;
    return &zero;
  }
};

void print(CORBA::ORB_ptr orb, CORBA::Object_ptr obj) {
  CORBA::String_var ior = orb->object_to_string(obj);
  std::cout << ior.in() << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  // The signal ends run through shutdown, on a thread of its own.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
  CORBA::BOA_ptr boa = orb->BOA_init(argc, argv, "korvoORB2_BOA");
  CORBA::Object_var rootObj = orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var root = PortableServer::POA::_narrow(rootObj.in());
  PortableServer::POAManager_var manager = root->the_POAManager();

  auto* basic = new boaEcho;
  boa->obj_is_ready(basic);

  PortableServer::ServantBase_var implicit(new poaEcho);
  Echo_var viaThis = dynamic_cast<poaEcho*>(implicit.in())->_this();

  CORBA::PolicyList policies;
  policies.length(1);
  policies[0] = root->create_id_assignment_policy(PortableServer::USER_ID);
  PortableServer::POA_var child = root->create_POA("child", manager.in(), policies);
  PortableServer::ServantBase_var named(new poaEcho);
  PortableServer::ObjectId_var id = PortableServer::string_to_ObjectId("named");
  child->activate_object_with_id(id.in(), named.in());
  CORBA::Object_var namedRef = child->id_to_reference(id.in());
  PortableServer::ObjectId_var never = PortableServer::string_to_ObjectId("never");
  CORBA::Object_var neverRef = child->create_reference_with_id(never.in(), Echo_IntfRepoID);

  manager->activate();
  boa->impl_is_ready(0, 1);
  print(orb.in(), basic);
  print(orb.in(), viaThis.in());
  print(orb.in(), namedRef.in());
  print(orb.in(), neverRef.in());

  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    orb->shutdown(0);
  });
  orb->run();
  stopper.join();
  boa->impl_shutdown();
  orb->destroy();
  return 0;
}
