/*
 * Makes one echo call and reports its outcome on standard error. helloWithHandlers obtains the
 * reference and passes it to hello inside a single try block, so a failure in either step reaches
 * the same handlers. hello itself handles only the nil case and lets exceptions through to its
 * caller.
 */
#include "echo/echo_hello.h"

#include <iostream>

#include "echo/echo.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/fatal_exception.h"
#include "korvoORB/string.h"

void hello(CORBA::Object_ptr obj) {
  Echo_var e = Echo::_narrow(obj);
  // Nil here means either that obj was nil or that the object did not narrow to Echo.
  if (CORBA::is_nil(e)) {
    std::cerr << "hello: cannot invoke on a nil object reference.\n" << std::endl;
    return;
  }
  CORBA::String_var src = CORBA::string_dup("Hello!");
  CORBA::String_var dest = e->echoString(src);
  std::cerr << "I said,\"" << static_cast<const char*>(src) << "\"."
            << " The Object said,\"" << static_cast<const char*>(dest) << "\"" << std::endl;
}

void helloWithHandlers(const std::function<CORBA::Object_ptr()>& getReference) {
  try {
    // The _var releases the reference on leaving the try block, also when hello throws.
    CORBA::Object_var obj = getReference();
    hello(obj);
  } catch (const CORBA::COMM_FAILURE&) {
    std::cerr << "Caught system exception COMM_FAILURE, unable to contact the "
              << "object." << std::endl;
  } catch (const korvoORB::fatalException& ex) {
    std::cerr << "Caught korvoORB2 fatalException. This indicates a bug is caught "
              << "within korvoORB2.\nPlease send a bug report.\n"
              << "The exception was thrown in file: " << ex.file() << "\n"
              << "                            line: " << ex.line() << "\n"
              << "The error message is: " << ex.errmsg() << std::endl;
  } catch (...) {
    std::cerr << "Caught a system exception." << std::endl;
  }
}
