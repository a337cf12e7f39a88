// echo_ior_client: invokes the Echo object named by the stringified
// reference given as its argument.
#include <iostream>

#include "echo/echo_hello.h"
#include "echo/echo_program_guard.h"
#include "korvoORB/CORBA.h"

namespace {

int invoke(int argc, char** argv) {
  CORBA::ORB_ptr orb = CORBA::ORB_init(argc, argv, "korvoORB2");
  orb->BOA_init(argc, argv, "korvoORB2_BOA");

  if (argc < 2) {
    std::cerr << "usage: eg2_clt <object reference>" << std::endl;
    return 1;
  }
  helloWithHandlers([&] { return orb->string_to_object(argv[1]); });
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return runEchoProgram("echo_ior_client", &invoke, argc, argv); }
