#include "echo/echo_hello.h"

#include <iostream>

#include "echo/echo_stubs.h"
#include "korvoORB/string.h"

void hello(CORBA::Object_ptr obj) {
  Echo_var e = Echo::_narrow(obj);
  if (CORBA::is_nil(e)) {
    std::cerr << "hello: cannot invoke on a nil object reference.\n" << std::endl;
    return;
  }
  CORBA::String_var src = CORBA::string_dup("Hello!");
  CORBA::String_var dest = e->echoString(src);
  std::cerr << "I said,\"" << static_cast<const char*>(src) << "\"."
            << " The Object said,\"" << static_cast<const char*>(dest) << "\"" << std::endl;
}

void printFatalException(const korvoORB::fatalException& ex) {
  std::cerr << "Caught korvoORB2 fatalException. This indicates a bug is caught "
            << "within korvoORB2.\nPlease send a bug report.\n"
            << "The exception was thrown in file: " << ex.file() << "\n"
            << "                            line: " << ex.line() << "\n"
            << "The error message is: " << ex.errmsg() << std::endl;
}
