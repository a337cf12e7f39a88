#include "frame/runtime_startup.h"

#include "frame/principal.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/fatal_exception.h"

namespace korvo {

RuntimeStartupHook runtimeStartupTestHook = nullptr;

void runtimeStartup(const char* initialHost, CORBA::UShort initialPort) {
  try {
    if (runtimeStartupTestHook) runtimeStartupTestHook(initialHost, initialPort);
    setDefaultPrincipal();
  } catch (const CORBA::INITIALIZE&) {
    throw;
  } catch (const korvoORB::fatalException&) {
    // A broken invariant is never turned into an ordinary failure.
    throw;
  } catch (...) {
    throw CORBA::INITIALIZE(0, CORBA::COMPLETED_NO);
  }
}

}  // namespace korvo
