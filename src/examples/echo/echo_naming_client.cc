// echo_naming_client: finds the Echo object under test/my_context,
// Echo/Object in the naming service and invokes it once.
#include <iostream>

#include "echo/echo_hello.h"
#include "echo/echo_program_guard.h"
#include "korvoORB/CORBA.h"
#include "korvoORB/cos_naming.h"

namespace {

// The caller owns the returned reference. Each failure handled here writes one line to standard
// error and ends in the nil reference, so nil covers both an unreachable service and an unbound
// name.
CORBA::Object_ptr getObjectReference(CORBA::ORB_ptr orb) {
  try {
    CORBA::Object_var initServ = orb->resolve_initial_references("NameService");
    CosNaming::NamingContext_var rootContext = CosNaming::NamingContext::_narrow(initServ);
    if (CORBA::is_nil(rootContext)) {
      std::cerr << "Failed to narrow naming context." << std::endl;
      return CORBA::Object::_nil();
    }
    CosNaming::Name name;
    // The length is set first because the elements are assigned by index. The first component
    // names the context and the second the object in it, so one resolve call walks both steps.
    name.length(2);
    name[0].id = static_cast<const char*>("test");
    name[0].kind = static_cast<const char*>("my_context");
    name[1].id = static_cast<const char*>("Echo");
    name[1].kind = static_cast<const char*>("Object");
    return rootContext->resolve(name);
  } catch (const CORBA::ORB::InvalidName&) {
    std::cerr << "Service required is invalid [does not exist]." << std::endl;
  } catch (const CosNaming::NamingContext::NotFound&) {
    std::cerr << "Context not found." << std::endl;
  } catch (const CORBA::COMM_FAILURE&) {
    std::cerr << "Caught system exception COMM_FAILURE, unable to contact the "
              << "naming service." << std::endl;
  } catch (const korvoORB::fatalException&) {
    // Rethrown ahead of the catch-all, which would otherwise report a runtime bug as a naming
    // failure.
    throw;
  } catch (...) {
    std::cerr << "Caught a system exception while using the naming service." << std::endl;
  }
  return CORBA::Object::_nil();
}

int invoke(int argc, char** argv) {
  CORBA::ORB_ptr orb = CORBA::ORB_init(argc, argv, "korvoORB2");
  orb->BOA_init(argc, argv, "korvoORB2_BOA");
  // The lookup is passed as a callable so that it runs inside the shared handlers, which receive
  // what getObjectReference rethrows.
  helloWithHandlers([&] { return getObjectReference(orb); });
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return runEchoProgram("echo_naming_client", &invoke, argc, argv); }
