// A client written from the standard C++ mapping: calls every operation of
// the Demo::Greeter whose reference it is given, last of all shutdown
// (left out with --stay, so that the server goes on). Exits 0 when every
// answer is right.
//
//   mapping_client IOR [--stay] [-ORB options]
#include <cstring>
#include <iostream>

#include "hello.h"
#include "korvoORB/CORBA.h"

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  if (ok) return;
  std::cerr << "mapping_client: " << what << "\n";
  ++failures;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    CORBA::ORB_var orb = CORBA::ORB_init(argc, argv);
    const bool stay = argc == 3 && std::strcmp(argv[2], "--stay") == 0;
    if (argc != 2 && !stay) {
      std::cerr << "usage: mapping_client IOR [--stay]\n";
      return 2;
    }
    CORBA::Object_var obj = orb->string_to_object(argv[1]);
    Demo::Greeter_var greeter = Demo::Greeter::_narrow(obj.in());
    check(!CORBA::is_nil(greeter.in()), "the reference is no Demo::Greeter");

    CORBA::String_var text = greeter->greet("mapping");
    check(std::strcmp(text.in(), "Hello, mapping") == 0, "greet answered wrong");
    greeter->note("one");
    greeter->note("two");
    // One connection serves its requests in order: both notes ran before.
    check(greeter->notes() == 2, "the oneway notes did not arrive");
    try {
      greeter->refuse("no reason");
      check(false, "refuse raised nothing");
    } catch (const Demo::Refused& r) {
      check(std::strcmp(r.reason.in(), "no reason") == 0, "Refused carried the wrong reason");
    }
    if (!stay) greeter->shutdown();
    orb->destroy();
  } catch (const CORBA::Exception& e) {
    std::cerr << "mapping_client: " << e << "\n";
    return 1;
  }
  return failures == 0 ? 0 : 1;
}
