// An Echo server whose POA objects are found otherwise than in the active
// object map: two references ("alpha" and "beta") of a POA whose default
// servant answers every id. Prints the stringified references, one per line
// in that order, on standard output, then runs the ORB until SIGTERM or
// SIGINT. Every servant answers echoString("id") with the object id the
// request came for, as Current gives it, and any other text with the text.
#include <csignal>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "echo/echo.h"
#include "korvoORB/CORBA.h"

namespace {

CORBA::ORB_ptr theOrb() {
  int argc = 0;
  return CORBA::ORB_init(argc, nullptr);
}

class idEcho : public POA_Echo {
 public:
  char* echoString(const char* mesg) override {
    if (std::strcmp(mesg, "id") != 0) return CORBA::string_dup(mesg);
    CORBA::ORB_var orb = theOrb();
    CORBA::Object_var obj = orb->resolve_initial_references("POACurrent");
    PortableServer::Current_var current = PortableServer::Current::_narrow(obj.in());
    PortableServer::ObjectId_var id = current->get_object_id();
    CORBA::String_var text = PortableServer::ObjectId_to_string(id.in());
    return text._retn();
  }
};

void print(CORBA::ORB_ptr orb, CORBA::Object_ptr obj) {
  CORBA::String_var ior = orb->object_to_string(obj);
  std::cout << ior.in() << std::endl;
}

CORBA::Object_ptr referenceOf(PortableServer::POA_ptr poa, const char* id) {
  PortableServer::ObjectId_var oid = PortableServer::string_to_ObjectId(id);
  return poa->create_reference_with_id(oid.in(), Echo_IntfRepoID);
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
  CORBA::Object_var rootObj = orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var root = PortableServer::POA::_narrow(rootObj.in());
  PortableServer::POAManager_var manager = root->the_POAManager();

  CORBA::PolicyList policies;
  policies.length(4);
  policies[0] = root->create_id_assignment_policy(PortableServer::USER_ID);
  policies[1] = root->create_id_uniqueness_policy(PortableServer::MULTIPLE_ID);
  policies[2] = root->create_servant_retention_policy(PortableServer::NON_RETAIN);
  policies[3] = root->create_request_processing_policy(PortableServer::USE_DEFAULT_SERVANT);
  PortableServer::POA_var defaults = root->create_POA("defaults", manager.in(), policies);
  PortableServer::ServantBase_var servant(new idEcho);
  defaults->set_servant(servant.in());

  manager->activate();
  for (const char* id : {"alpha", "beta"}) {
    CORBA::Object_var ref = referenceOf(defaults.in(), id);
    print(orb.in(), ref.in());
  }

  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    orb->shutdown(0);
  });
  orb->run();
  stopper.join();
  orb->destroy();
  return 0;
}
