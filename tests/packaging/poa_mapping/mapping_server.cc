// A server written from the standard C++ mapping: a Demo::Greeter servant
// activated under the id "main" in a POA of its own, a second one activated
// implicitly in the RootPOA through _this, and the object "kept" of a
// PERSISTENT POA whose servant activator incarnates a greeter on the
// object's first request. Writes the first one's reference to the file
// named by its first argument and the kept one's to the second, when given,
// serves until a client calls shutdown, then destroys the ORB. Started
// again with the same -ORBListenEndpoints address, even after kill -9, it
// serves the kept reference of the earlier run.
//
//   mapping_server IOR-FILE [KEPT-IOR-FILE] [-ORB options]
#include <atomic>
#include <fstream>
#include <iostream>
#include <string>

#include "hello.h"
#include "korvoORB/CORBA.h"

namespace {

class GreeterImpl : public virtual POA_Demo::Greeter {
 public:
  explicit GreeterImpl(CORBA::ORB_ptr orb) : orb_(CORBA::ORB::_duplicate(orb)) {}

  char* greet(const char* name) override { return CORBA::string_dup((std::string("Hello, ") + name).c_str()); }
  void note(const char*) override { ++notes_; }
  CORBA::Long notes() override { return notes_.load(); }
  void refuse(const char* reason) override { throw Demo::Refused(reason); }
  // From inside a request: shutdown(false) returns at once, and run ends.
  void shutdown() override { orb_->shutdown(false); }

 private:
  CORBA::ORB_var orb_;
  std::atomic<CORBA::Long> notes_{0};
};

// Incarnates a new greeter for every id of its POA; the POA keeps it until
// the object is deactivated or the POA destroyed, then hands it back here.
class GreeterActivator : public virtual PortableServer::ServantActivator, public virtual CORBA::LocalObject {
 public:
  explicit GreeterActivator(CORBA::ORB_ptr orb) : orb_(CORBA::ORB::_duplicate(orb)) {}

  PortableServer::Servant incarnate(const PortableServer::ObjectId&, PortableServer::POA_ptr) override {
    return new GreeterImpl(orb_.in());
  }
  void etherealize(const PortableServer::ObjectId&, PortableServer::POA_ptr, PortableServer::Servant servant,
                   CORBA::Boolean, CORBA::Boolean remaining_activations) override {
    if (!remaining_activations) servant->_remove_ref();
  }

 private:
  CORBA::ORB_var orb_;
};

void writeReference(const char* file, CORBA::ORB_ptr orb, CORBA::Object_ptr ref) {
  CORBA::String_var ior = orb->object_to_string(ref);
  std::ofstream(file) << ior.in() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  try {
    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
    if (argc != 2 && argc != 3) {
      std::cerr << "usage: mapping_server IOR-FILE [KEPT-IOR-FILE]\n";
      return 2;
    }
    CORBA::Object_var obj = orb->resolve_initial_references("RootPOA");
    PortableServer::POA_var root = PortableServer::POA::_narrow(obj.in());
    PortableServer::POAManager_var manager = root->the_POAManager();

    CORBA::PolicyList policies;
    policies.length(2);
    policies[0] = root->create_id_assignment_policy(PortableServer::USER_ID);
    policies[1] = root->create_lifespan_policy(PortableServer::TRANSIENT);
    PortableServer::POA_var poa = root->create_POA("greeters", manager.in(), policies);
    for (CORBA::ULong i = 0; i < policies.length(); ++i) policies[i]->destroy();

    PortableServer::ServantBase_var servant = new GreeterImpl(orb.in());
    PortableServer::ObjectId_var id = PortableServer::string_to_ObjectId("main");
    poa->activate_object_with_id(id.in(), servant.in());
    CORBA::Object_var ref = poa->id_to_reference(id.in());

    // The RootPOA activates it on first _this; the POA keeps it alive.
    GreeterImpl* second = new GreeterImpl(orb.in());
    Demo::Greeter_var implicit = second->_this();
    second->_remove_ref();

    // The kept object: its key holds the POA's name and the id only, so
    // that its reference stays valid from run to run.
    policies.length(3);
    policies[0] = root->create_id_assignment_policy(PortableServer::USER_ID);
    policies[1] = root->create_lifespan_policy(PortableServer::PERSISTENT);
    policies[2] = root->create_request_processing_policy(PortableServer::USE_SERVANT_MANAGER);
    PortableServer::POA_var keeper = root->create_POA("keeper", manager.in(), policies);
    for (CORBA::ULong i = 0; i < policies.length(); ++i) policies[i]->destroy();
    PortableServer::ServantActivator_var activator = new GreeterActivator(orb.in());
    keeper->set_servant_manager(activator.in());
    PortableServer::ObjectId_var keptId = PortableServer::string_to_ObjectId("kept");
    CORBA::Object_var kept = keeper->create_reference_with_id(keptId.in(), "IDL:Demo/Greeter:1.0");

    writeReference(argv[1], orb.in(), ref.in());
    if (argc == 3) writeReference(argv[2], orb.in(), kept.in());
    manager->activate();
    orb->run();
    orb->destroy();
    return 0;
  } catch (const CORBA::Exception& e) {
    std::cerr << "mapping_server: " << e << "\n";
    return 1;
  }
}
