// A server written from the standard C++ mapping: a Demo::Greeter servant
// activated under the id "main" in a POA of its own, a second one activated
// implicitly in the RootPOA through _this. Writes the first one's reference
// to the file named by its argument, serves until a client calls shutdown,
// then destroys the ORB.
//
//   mapping_server IOR-FILE [-ORB options]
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

}  // namespace

int main(int argc, char** argv) {
  try {
    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
    if (argc != 2) {
      std::cerr << "usage: mapping_server IOR-FILE\n";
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

    CORBA::String_var ior = orb->object_to_string(ref.in());
    std::ofstream(argv[1]) << ior.in() << "\n";
    manager->activate();
    orb->run();
    orb->destroy();
    return 0;
  } catch (const CORBA::Exception& e) {
    std::cerr << "mapping_server: " << e << "\n";
    return 1;
  }
}
