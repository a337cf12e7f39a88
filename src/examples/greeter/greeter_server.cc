// greeter_server: serves one Guide::Greeter, binds it in the naming service
// as guide/Greeter.Object and serves until SIGTERM or SIGINT.
#include <atomic>
#include <iostream>
#include <memory>
#include <string>

#include "greeter.h"
#include "korvoORB/CORBA.h"
#include "korvoORB/cos_naming.h"
#include "korvoORB/name_text.h"
#include "korvoORB/stop_on_signal.h"

class Greeter_i : public Guide::_sk_Greeter {
 public:
  // Runs on the server's worker threads, one per client connection.
  Guide::Greeting* greet(const char* name) override {
    if (!*name) throw Guide::Refused("an empty name");
    Guide::Greeting_var g = new Guide::Greeting;
    const std::string text = std::string("Hello, ") + name + "!";
    g->text = text.c_str();  // a const char*: the member keeps its own copy
    g->count = ++pd_count;
    return g._retn();  // the skeleton sends the result and frees it
  }

 private:
  std::atomic<CORBA::ULong> pd_count{0};
};

int main(int argc, char** argv) {
  korvoORB::stopOnSignal stop;  // first: before the runtime starts threads
  try {
    CORBA::ORB_ptr orb = CORBA::ORB_init(argc, argv, "korvoORB2");
    CORBA::BOA_ptr boa = orb->BOA_init(argc, argv, "korvoORB2_BOA");

    Greeter_i* servant = new Greeter_i;  // the adapter owns it from here on
    boa->obj_is_ready(servant);
    Guide::Greeter_var greeter = servant->_this();

    CORBA::Object_var ns = orb->resolve_initial_references("NameService");
    CosNaming::NamingContext_var root = CosNaming::NamingContext::_narrow(ns);
    if (CORBA::is_nil(root)) {
      std::cerr << "greeter_server: NameService is not a naming context" << std::endl;
      return 1;
    }
    std::unique_ptr<CosNaming::Name> context(korvoORB::stringToName("guide"));
    try {
      CosNaming::NamingContext_var made = root->bind_new_context(*context);
    } catch (const CosNaming::NamingContext::AlreadyBound&) {
      // made by an earlier run
    }
    std::unique_ptr<CosNaming::Name> name(korvoORB::stringToName("guide/Greeter.Object"));
    root->rebind(*name, greeter);

    std::cout << "greeter_server: ready" << std::endl;
    stop.start(boa);
    boa->impl_is_ready(0, 0);  // returns once a signal has come
  } catch (const CORBA::Exception& e) {
    std::cerr << "greeter_server: " << e << std::endl;
    return 1;
  }
  return 0;
}
