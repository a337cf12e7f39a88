#include "frame/runtime_startup.h"

#include <string>

#include "frame/init_file.h"
#include "frame/initial_references.h"
#include "giop/principal.h"
#include "korvoORB/corba_object.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/fatal_exception.h"
#include "korvoORB/gatekeeper.h"
#include "korvoORB/giop_server_thread_wrapper.h"
#include "korvoORB/log.h"
#include "korvoORB/tunables.h"
#include "korvoORB/ior.h"
#include "korvoORB/object.h"
#include "korvoORB/object_key.h"
#include "korvoORB/object_table.h"
#include "transport/rope_factory.h"
#include "transport/scavenger_control.h"
#include "transport/tcp_socket_outgoing.h"

namespace korvo {

RuntimeStartupHook runtimeStartupTestHook = nullptr;

namespace {

const char* const kNamingContextId = "IDL:omg.org/CosNaming/NamingContext:1.0";

// The process's outgoing TCP factory: made and put on outgoingRopeFactories
// by the first start-up that gets that far, and never again, so that a
// sequence that failed later on and is run again by the next ORB_init does
// not add a second one. Kept until the process ends.
tcpSocketMToutgoingFactory* outgoingFactory = nullptr;

// The configuration's way into the initial-reference store.
class storeTarget : public configTarget {
 public:
  bool checkNameService(const char* ior) override {
    korvoObject* obj = stringToObject(ior);
    if (!obj) return false;
    const bool namingContext = obj->_widenFromTheMostDerivedIntf(kNamingContextId) != nullptr;
    if (namingContext) pd_face = static_cast<CORBA::Object_ptr>(obj->_widenFromTheMostDerivedIntf(nullptr));
    if (!namingContext || CORBA::is_nil(pd_face)) {
      objectRelease(obj);
      pd_face = CORBA::Object::_nil();
      return false;
    }
    return true;
  }

  void setNameService(const char*) override { korvoInitialReferences::singleton().set("NameService", pd_face); }

  void useBootstrapAgent(const char* host, CORBA::UShort port) override {
    korvoInitialReferences::singleton().initialiseBootstrapAgent(host, port);
  }

 private:
  CORBA::Object_var pd_face;
};

// The start-up notice of the admission policy, written once, after the
// configuration has named the gatekeeper's files, so that it tells what is
// in force.
void logGateKeeper() {
  static bool written = false;
  if (written || korvoORB::traceLevel < 2) return;
  written = true;
  // Built first: building the policy may log a line of its own.
  const std::string policy = korvoORB::gateKeeper::description();
  korvoORB::log << "korvoORB2 gateKeeper is " << policy.c_str() << "\n";
  korvoORB::log.flush();
}

void readConfiguration() {
  storeTarget target;
  initFile config(target);
  config.initialize();
}

}  // namespace

void runtimeStartup(const char* initialHost, CORBA::UShort initialPort) {
  try {
    if (runtimeStartupTestHook) runtimeStartupTestHook(initialHost, initialPort);
    korvoObject::globalInit();
    if (!outgoingFactory) {
      outgoingFactory = new tcpSocketMToutgoingFactory;
      outgoingRopeFactories.insert(outgoingFactory);
    }
    readConfiguration();
    logGateKeeper();
    if (initialHost) {
      korvoInitialReferences& store = korvoInitialReferences::singleton();
      store.set("NameService", CORBA::Object::_nil());
      store.initialiseBootstrapAgent(initialHost, initialPort);
    }
    setDefaultPrincipal();
    resetKeySeed();
    // Plain BSD sockets need no start-up call on this platform.
    korvoORB::giopServerThreadWrapper::setGiopServerThreadWrapper(new korvoORB::giopServerThreadWrapper);
    startOutgoingScavenger();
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
