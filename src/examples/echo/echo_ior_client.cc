// echo_ior_client: invokes the Echo object named by the stringified
// reference given as its argument.
#include <iostream>

#include "echo/echo_hello.h"
#include "korvoORB/CORBA.h"

int main(int argc, char** argv) {
  CORBA::ORB_ptr orb = CORBA::ORB_init(argc, argv, "korvoORB2");
  orb->BOA_init(argc, argv, "korvoORB2_BOA");

  if (argc < 2) {
    std::cerr << "usage: eg2_clt <object reference>" << std::endl;
    return 1;
  }
  try {
    CORBA::Object_var obj = orb->string_to_object(argv[1]);
    hello(obj);
  } catch (const CORBA::COMM_FAILURE&) {
    std::cerr << "Caught system exception COMM_FAILURE, unable to contact the "
              << "object." << std::endl;
  } catch (const korvoORB::fatalException& ex) {
    printFatalException(ex);
  } catch (...) {
    std::cerr << "Caught a system exception." << std::endl;
  }
  return 0;
}
