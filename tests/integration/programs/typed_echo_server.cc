// typed_echo_server: serves one TypeEcho object (tests/interop/
// type_echo.idl) until SIGTERM or SIGINT and prints its stringified
// reference as one line on standard output. echoType answers with a copy of
// the TypeCode it received.
#include <iostream>

#include "korvoORB/CORBA.h"
#include "stop_on_signal.h"
#include "type_echo.h"

namespace {

class TypeEcho_i : public _sk_TypeEcho {
 public:
  CORBA::TypeCode_ptr echoType(CORBA::TypeCode_ptr t) override { return CORBA::TypeCode::_duplicate(t); }
};

}  // namespace

int main(int argc, char** argv) {
  stopOnSignal stop;
  CORBA::ORB_ptr orb = CORBA::ORB_init(argc, argv, "korvoORB2");
  CORBA::BOA_ptr boa = orb->BOA_init(argc, argv, "korvoORB2_BOA");
  TypeEcho_i* servant = new TypeEcho_i();
  boa->obj_is_ready(servant);
  {
    TypeEcho_var ref = servant->_this();
    CORBA::String_var p = orb->object_to_string(ref);
    std::cout << static_cast<const char*>(p) << std::endl;
  }
  stop.start(boa);
  boa->impl_is_ready(0, 0);
  return 0;
}
