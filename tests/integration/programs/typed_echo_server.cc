// typed_echo_server: serves one TypeEcho object (tests/interop/
// type_echo.idl) until SIGTERM or SIGINT and prints its stringified
// reference as one line on standard output. echoType answers with a copy of
// the TypeCode it received.

#include "korvoORB/CORBA.h"
#include "support/serve_until_signal.h"
#include "type_echo.h"

namespace {

class TypeEcho_i : public _sk_TypeEcho {
 public:
  CORBA::TypeCode_ptr echoType(CORBA::TypeCode_ptr t) override { return CORBA::TypeCode::_duplicate(t); }
};

}  // namespace

int main(int argc, char** argv) { return korvotest::serveUntilSignal<TypeEcho_i>(argc, argv); }
