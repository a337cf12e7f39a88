// echo_ior_server: serves one Echo object, until SIGTERM or SIGINT, and
// prints its stringified reference, between single quotes, on standard
// error.
#include <iostream>

#include "echo/echo_i.h"
#include "echo/echo_program_guard.h"
#include "korvoORB/CORBA.h"
#include "korvoORB/stop_on_signal.h"

namespace {

int serve(int argc, char** argv) {
  korvoORB::stopOnSignal stop;
  CORBA::ORB_ptr orb = CORBA::ORB_init(argc, argv, "korvoORB2");
  CORBA::BOA_ptr boa = orb->BOA_init(argc, argv, "korvoORB2_BOA");

  Echo_i* myobj = new Echo_i();
  boa->obj_is_ready(myobj);
  {
    Echo_var myobjRef = myobj->_this();
    CORBA::String_var p = orb->object_to_string(myobjRef);
    std::cerr << "'" << static_cast<const char*>(p) << "'" << std::endl;
  }
  stop.start(boa);
  boa->impl_is_ready(0, 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return runEchoProgram("echo_ior_server", &serve, argc, argv); }
