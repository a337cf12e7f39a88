// echo_naming_server: serves one Echo object, until SIGTERM or SIGINT, and
// registers it in the naming service as test/my_context, Echo/Object
// (rebinding the name when an earlier server left it there).
#include <iostream>

#include "echo/echo_i.h"
#include "echo/echo_program_guard.h"
#include "korvoORB/CORBA.h"
#include "korvoORB/cos_naming.h"
#include "korvoORB/stop_on_signal.h"

namespace {

// Returns 1 once the name refers to obj and 0 after reporting a failure. A fatalException is not
// turned into 0 but leaves the function.
CORBA::Boolean bindObjectToName(CORBA::ORB_ptr orb, CORBA::Object_ptr obj) {
  try {
    CORBA::Object_var initServ = orb->resolve_initial_references("NameService");
    CosNaming::NamingContext_var rootContext = CosNaming::NamingContext::_narrow(initServ);
    if (CORBA::is_nil(rootContext)) {
      std::cerr << "Failed to narrow naming context." << std::endl;
      return 0;
    }

    CosNaming::Name contextName;
    contextName.length(1);
    contextName[0].id = static_cast<const char*>("test");
    contextName[0].kind = static_cast<const char*>("my_context");

    CosNaming::NamingContext_var testContext;
    try {
      // Creates the context and binds it in one call. If the name is taken, the existing binding
      // is resolved and narrowed instead; that gives nil when the name belongs to something other
      // than a naming context.
      testContext = rootContext->bind_new_context(contextName);
    } catch (const CosNaming::NamingContext::AlreadyBound&) {
      CORBA::Object_var tmpobj = rootContext->resolve(contextName);
      testContext = CosNaming::NamingContext::_narrow(tmpobj);
      if (CORBA::is_nil(testContext)) {
        std::cerr << "Failed to narrow naming context." << std::endl;
        return 0;
      }
    }

    CosNaming::Name objectName;
    objectName.length(1);
    objectName[0].id = static_cast<const char*>("Echo");
    objectName[0].kind = static_cast<const char*>("Object");
    try {
      testContext->bind(objectName, obj);
    } catch (const CosNaming::NamingContext::AlreadyBound&) {
      // Replaces the entry an earlier run left, so clients resolve to this process's object.
      testContext->rebind(objectName, obj);
    }
  } catch (const CORBA::ORB::InvalidName&) {
    std::cerr << "Service required is invalid [does not exist]." << std::endl;
    return 0;
  } catch (const CORBA::COMM_FAILURE&) {
    std::cerr << "Caught system exception COMM_FAILURE, unable to contact the "
              << "naming service." << std::endl;
    return 0;
  } catch (const korvoORB::fatalException&) {
    throw;
  } catch (...) {
    std::cerr << "Caught a system exception while using the naming service." << std::endl;
    return 0;
  }
  return 1;
}

int serve(int argc, char** argv) {
  // Must precede ORB_init: threads inherit the signal mask in force when they are created, so
  // blocking later would leave the runtime's threads open to these signals.
  korvoORB::stopOnSignal stop;
  CORBA::ORB_ptr orb = CORBA::ORB_init(argc, argv, "korvoORB2");
  CORBA::BOA_ptr boa = orb->BOA_init(argc, argv, "korvoORB2_BOA");

  Echo_i* myobj = new Echo_i();
  // The object has to be ready before _this() is called, which otherwise raises INV_OBJREF.
  boa->obj_is_ready(myobj);
  {
    // The inner block releases this extra reference before serving begins.
    Echo_var myobjRef = myobj->_this();
    if (!bindObjectToName(orb, myobjRef)) return 1;
  }
  // Needs the adapter, and must come before impl_is_ready, which blocks until the waiting thread
  // shuts the adapter down.
  stop.start(boa);
  boa->impl_is_ready(0, 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return runEchoProgram("echo_naming_server", &serve, argc, argv); }
