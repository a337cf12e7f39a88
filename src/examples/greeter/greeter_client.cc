// greeter_client NAME: finds guide/Greeter.Object through the naming service
// and greets NAME.
#include <iostream>

#include "greeter.h"
#include "korvoORB/CORBA.h"

int main(int argc, char** argv) {
  try {
    CORBA::ORB_ptr orb = CORBA::ORB_init(argc, argv, "korvoORB2");  // takes the -ORB options
    if (argc != 2) {
      std::cerr << "usage: greeter_client [-ORB options] NAME" << std::endl;
      return 2;
    }
    CORBA::Object_var obj = orb->string_to_object("corbaname:rir:#guide/Greeter.Object");
    Guide::Greeter_var greeter = Guide::Greeter::_narrow(obj);
    if (CORBA::is_nil(greeter)) {
      std::cerr << "greeter_client: guide/Greeter.Object is no Greeter" << std::endl;
      return 1;
    }
    Guide::Greeting_var g = greeter->greet(argv[1]);  // the _var frees the result
    std::cout << g->text.in() << " (greeting " << g->count << ")" << std::endl;
  } catch (const Guide::Refused& e) {
    std::cerr << "greeter_client: refused: " << e.why.in() << std::endl;
    return 1;
  } catch (const CORBA::Exception& e) {
    std::cerr << "greeter_client: " << e << std::endl;
    return 1;
  }
  return 0;
}
