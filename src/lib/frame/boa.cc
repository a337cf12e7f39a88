#include "korvoORB/boa.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frame/boa_object_manager.h"
#include "frame/boa_options.h"
#include "frame/init_failure.h"
#include "frame/orb_options.h"
#include "frame/initial_references.h"
#include "giop/close_connection.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/fatal_exception.h"
#include "korvoORB/giop_server.h"
#include "korvoORB/log.h"
#include "korvoORB/object.h"
#include "korvoORB/object_table.h"
#include "korvoORB/orb.h"
#include "korvoORB/tunables.h"
#include "korvothread/korvothread.h"
#include "objects/object_table_targets.h"
#include "transport/endpoint.h"
#include "transport/rope_iterator.h"
#include "transport/scavenger_control.h"
#include "transport/tcp_socket_endpoint.h"

namespace {

// The BOA lock and its condition. Made on first use and never destroyed:
// worker threads may still ask for the loop-back rope while the process's
// static destructors run.
korvo_mutex& boaLock() {
  static korvo_mutex* const lock = new korvo_mutex;
  return *lock;
}

korvo_condition& boaCond() {
  static korvo_condition* const cond = new korvo_condition(&boaLock());
  return *cond;
}

// Made when the library is loaded, before any thread can race for them.
const korvo_condition& boaCondAtLoad = boaCond();

// Written under the BOA lock; atomic so that getBOA and the manager lookup
// may read them without it (an object core or a scavenger thread must not
// wait for a lock that impl_shutdown holds while it stops them).
std::atomic<CORBA::BOA_ptr> theBOA{nullptr};
std::atomic<BOAobjectManager*> theManager{nullptr};

// Under the BOA lock. readyCount > 0 while accepting: the callers blocked in
// impl_is_ready plus one for the running state. Every impl_shutdown or
// destroy that releases the callers starts a new generation, so a caller
// woken late is not held back by a new impl_is_ready made meanwhile.
int readyCount = 0;
unsigned long readyGeneration = 0;
bool noBootstrapAgent = false;

// Under the BOA lock. True while impl_shutdown stops the factories with the
// lock released (the running calls it waits for may make objects, which
// takes the lock); impl_is_ready and destroy wait on stopDone meanwhile.
bool stopping = false;
korvo_condition& stopDone() {
  static korvo_condition* const cond = new korvo_condition(&boaLock());
  return *cond;
}
const korvo_condition& stopDoneAtLoad = stopDone();

// Under the BOA lock, taken exactly once: waits until no impl_shutdown is
// stopping the factories.
void awaitStopped() {
  if (!stopping) return;
  while (stopping) stopDone().wait();
  // The condition wakes one waiter at a time: pass the wake-up on.
  stopDone().signal();
}

// Releases the BOA lock, held exactly once by the caller, for its scope.
class boaUnlocked {
 public:
  boaUnlocked() { boaLock().unlock(); }
  ~boaUnlocked() { boaLock().lock(); }
  boaUnlocked(const boaUnlocked&) = delete;
  boaUnlocked& operator=(const boaUnlocked&) = delete;
};

// The host for this server's endpoints: KORVOORB_USEHOSTNAME, else empty
// (the factory then uses this machine's own address).
const char* publishedHost() {
  const char* h = std::getenv("KORVOORB_USEHOSTNAME");
  return h ? h : "";
}

incomingRopeFactory* asTcpIncoming(ropeFactory* f) {
  if (!f->factoryType()->is_protocol(tcpSocketEndpoint::protocol)) return nullptr;
  return dynamic_cast<incomingRopeFactory*>(f);
}

// Opens one more endpoint on host (empty: the published host) and port;
// false, with what went wrong in why, when it cannot be used.
bool openEndpoint(BOAobjectManager& m, const char* host, CORBA::UShort port, std::string& why) {
  try {
    tcpSocketEndpoint e(*host ? host : publishedHost(), port);
    ropeFactory_iterator next(m.incomingFactories());
    while (ropeFactory* f = next()) {
      incomingRopeFactory* in = asTcpIncoming(f);
      if (!in) continue;
      if (in->hasLocalEndpoint(&e)) return true;
      in->instantiateIncoming(&e, 1);
      if (korvoORB::traceLevel >= 2) {
        korvoORB::log << "Accept IIOP calls on port " << static_cast<unsigned long>(e.port()) << "\n";
        korvoORB::log.flush();
      }
      return true;
    }
    return true;
  } catch (const CORBA::SystemException& e) {
    why = e._info();
  } catch (...) {
    // Whatever went wrong, the port is unusable for this adapter.
  }
  return false;
}

// Opens one more endpoint on port; false (logged) when it cannot be used.
bool openPort(BOAobjectManager& m, CORBA::UShort port) {
  std::string why;
  if (openEndpoint(m, "", port, why)) return true;
  char text[8];
  std::snprintf(text, sizeof text, "%u", static_cast<unsigned int>(port));
  korvo::logBOAFailure("BOA_init falied: cannot use port ", text, " to accept incoming IIOP calls.\n");
  // Not the arguments' fault: the port is taken or cannot be had.
  korvo::noteInitFailure(why.empty() ? std::string("cannot use port ") + text + " to accept incoming IIOP calls" : why,
                         false);
  return false;
}

// Under the BOA lock: the endpoints of -ORBListenEndpoints; false (logged)
// when one cannot be used.
bool openListenEndpoints(BOAobjectManager& m, const std::vector<std::pair<std::string, CORBA::UShort>>& endpoints) {
  for (const auto& e : endpoints) {
    std::string why;
    if (openEndpoint(m, e.first.c_str(), e.second, why)) continue;
    if (korvoORB::traceLevel >= 1) {
      korvoORB::log << "-ORBListenEndpoints: cannot accept IIOP calls on iiop://" << e.first.c_str() << ":"
                    << static_cast<unsigned long>(e.second) << (why.empty() ? "" : ": ") << why.c_str() << ".\n";
      korvoORB::log.flush();
    }
    return false;
  }
  return true;
}

// Under the BOA lock: a listening endpoint on a system-chosen port for every
// TCP factory that has none yet.
void openDefaultEndpoints(BOAobjectManager& m) {
  ropeFactory_iterator next(m.incomingFactories());
  while (ropeFactory* f = next()) {
    incomingRopeFactory* in = asTcpIncoming(f);
    if (!in) continue;
    bool hasRope;
    {
      Rope_iterator ropes(f);
      hasRope = ropes() != nullptr;
    }
    if (hasRope) continue;
    tcpSocketEndpoint e(publishedHost(), 0);
    in->instantiateIncoming(&e, 1);
  }
}

// Under the BOA lock: one more caller of impl_is_ready; the first starts the
// factories and the incoming scavenger.
void beginAccepting(BOAobjectManager& m) {
  if (++readyCount != 1) return;
  try {
    ropeFactory_iterator next(m.incomingFactories());
    while (ropeFactory* f = next())
      if (auto* in = dynamic_cast<incomingRopeFactory*>(f)) in->startIncoming();
  } catch (...) {
    --readyCount;
    throw;
  }
  korvo::startIncomingScavenger();
}

// Under the BOA lock: the factories' and the scavenger's part of impl_shutdown.
void stopAccepting(BOAobjectManager& m) {
  ropeFactory_iterator next(m.incomingFactories());
  while (ropeFactory* f = next())
    if (auto* in = dynamic_cast<incomingRopeFactory*>(f)) in->stopIncoming();
}

// Under the BOA lock, with readyCount > 0: releases every blocked caller.
void releaseWaiters() {
  korvo::stopIncomingScavenger();
  ++readyGeneration;
  while (readyCount > 0) {
    boaCond().signal();
    --readyCount;
  }
}

}  // namespace

namespace korvo {

// Makes the BOA object for BOA_init.
struct boaFactory {
  static CORBA::BOA_ptr make() {
    static CORBA::BOA theObject;
    return &theObject;
  }
};

BOAobjectManager* boaObjectManager() { return theManager.load(std::memory_order_acquire); }

BOAobjectManager& adapterObjectManager() {
  const auto endpoints = listenEndpoints();
  korvo_mutex_lock guard(boaLock());
  if (BOAobjectManager* m = theManager.load(std::memory_order_acquire)) return *m;
  std::unique_ptr<BOAobjectManager> manager(new BOAobjectManager);
  if (!openListenEndpoints(*manager, endpoints)) throw CORBA::OBJ_ADAPTER(0, CORBA::COMPLETED_NO);
  openDefaultEndpoints(*manager);
  theManager.store(manager.get(), std::memory_order_release);
  korvoObjectManager::setRoot(manager.get());
  return *manager.release();
}

void adapterStartAccepting() {
  korvo_mutex_lock guard(boaLock());
  awaitStopped();
  BOAobjectManager* m = theManager.load(std::memory_order_acquire);
  if (!m) throw CORBA::OBJ_ADAPTER(0, CORBA::COMPLETED_NO);
  beginAccepting(*m);
  // As a non-blocking impl_is_ready: a running adapter stays as it is.
  if (readyCount != 1) --readyCount;
}

int boaReadyCount() {
  korvo_mutex_lock guard(boaLock());
  return readyCount;
}

}  // namespace korvo

namespace {

// The adapter serves every accepted connection with the GIOP server engine,
// for the process's objects, and closes it with GIOP's CloseConnection.
void serveObjectTable(Strand* s) { GIOP_S::dispatcher(s, korvo::objectTableTargets()); }

constexpr korvo::farewell kCloseConnection{korvo::giopCloseConnectionMessage, korvo::giopCloseConnectionSize};

}  // namespace

BOAobjectManager::BOAobjectManager() : pd_tcp(&serveObjectTable, kCloseConnection), pd_loopBack(nullptr) {
  pd_incoming.insert(&pd_tcp);
}

BOAobjectManager::~BOAobjectManager() {
  if (pd_loopBack) pd_loopBack->decrRefCount();
}

namespace {

// Under the BOA lock: the endpoint of the first TCP factory's first
// listening rope; null when there is no TCP factory, and when it has no rope
// yet (noRope then says so).
std::unique_ptr<Endpoint> firstTcpEndpoint(ropeFactoryList* incoming, bool& noRope) {
  noRope = false;
  ropeFactory_iterator next(incoming);
  while (ropeFactory* f = next()) {
    if (!asTcpIncoming(f)) continue;
    Endpoint* e = nullptr;
    Rope_iterator ropes(f);
    Rope* first = ropes();
    if (!first) {
      noRope = true;
      return nullptr;
    }
    first->localEndpoint(e);
    return std::unique_ptr<Endpoint>(e);
  }
  return nullptr;
}

}  // namespace

Rope* BOAobjectManager::loopBackRope() {
  korvo_mutex_lock guard(boaLock());
  if (pd_loopBack) return pd_loopBack;
  bool noRope = false;
  std::unique_ptr<Endpoint> endpoint = firstTcpEndpoint(&pd_incoming, noRope);
  if (noRope) throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_MAYBE);
  if (!endpoint) return nullptr;
  ropeFactory_iterator next(outgoingRopeFactories);
  while (ropeFactory* f = next()) {
    auto* out = dynamic_cast<outgoingRopeFactory*>(f);
    if (!out) continue;
    if (Rope* r = out->outgoingRopeTo(endpoint.get())) {
      pd_loopBack = r;
      break;
    }
  }
  return pd_loopBack;
}

namespace CORBA {

BOA_ptr ORB::BOA_init(int& argc, char** argv, const char* boa_identifier) {
  const auto endpoints = korvo::listenEndpoints();
  korvo_mutex_lock guard(boaLock());
  if (BOA_ptr existing = theBOA.load(std::memory_order_acquire)) return existing;

  // The portable adapter may have made the manager and its endpoints
  // already: this adapter then serves on them too and adds its own.
  BOAobjectManager* shared = theManager.load(std::memory_order_acquire);
  std::unique_ptr<BOAobjectManager> manager(shared ? nullptr : new BOAobjectManager);
  BOAobjectManager& m = shared ? *shared : *manager;
  if (!shared) {
    theManager.store(manager.get(), std::memory_order_release);
    korvoObjectManager::setRoot(manager.get());
  }
  try {
    const korvo::boaPortOpener open = [&m](UShort port) { return openPort(m, port); };
    if (!korvo::parseBOAOptions(argc, argv, boa_identifier, open, noBootstrapAgent))
      korvo::throwInitFailure();
    // Those of -ORBListenEndpoints, unless the portable adapter opened
    // them already.
    if (!shared && !openListenEndpoints(m, endpoints)) korvo::throwInitFailure();
    openDefaultEndpoints(m);

    BOA_ptr boa = korvo::boaFactory::make();
    theBOA.store(boa, std::memory_order_release);
    if (!noBootstrapAgent) korvoInitialReferences::singleton().createBootstrapAgent();
    manager.release();
    return boa;
  } catch (...) {
    // Nothing of the adapter stays: a later BOA_init starts again. The
    // registration is withdrawn first and the incoming scavenger (which a
    // scan-period setting may have started) stopped, so that no scan still
    // walks the manager when it goes. A manager the portable adapter made
    // stays, with what it serves.
    theBOA.store(nullptr, std::memory_order_release);
    if (!shared) {
      korvoObjectManager::setRoot(nullptr);
      theManager.store(nullptr, std::memory_order_release);
      korvo::stopIncomingScavenger();
    }
    noBootstrapAgent = false;
    throw;
  }
}

BOA_ptr BOA::getBOA() {
  BOA_ptr boa = theBOA.load(std::memory_order_acquire);
  if (!boa) throw OBJ_ADAPTER(0, COMPLETED_NO);
  return boa;
}

void BOA::obj_is_ready(Object_ptr obj, ImplementationDef_ptr) {
  korvo::objectIsReady(is_nil(obj) ? nullptr : obj->PR_getobj());
}

void BOA::dispose(Object_ptr obj) {
  if (is_nil(obj)) throw INV_OBJREF(0, COMPLETED_NO);
  korvo::disposeObject(obj->PR_getobj());
}

void BOA::impl_is_ready(ImplementationDef_ptr, Boolean NonBlocking) {
  korvo_mutex_lock guard(boaLock());
  awaitStopped();
  BOAobjectManager* m = korvo::boaObjectManager();
  if (!m) throw OBJ_ADAPTER(0, COMPLETED_NO);
  beginAccepting(*m);
  if (NonBlocking) {
    if (readyCount != 1) --readyCount;
    return;
  }
  const unsigned long generation = readyGeneration;
  while (readyCount > 0 && generation == readyGeneration) boaCond().wait();
}

void BOA::impl_shutdown() {
  korvo_mutex_lock guard(boaLock());
  // A shutdown already under way releases the waiters itself.
  if (readyCount <= 0 || stopping) return;
  if (BOAobjectManager* m = korvo::boaObjectManager()) {
    // The grace period for the running calls passes without the BOA lock:
    // a call may register objects (obj_is_ready, _this) before it replies.
    stopping = true;
    try {
      boaUnlocked unlocked;
      stopAccepting(*m);
    } catch (...) {
      stopping = false;
      stopDone().signal();
      throw;
    }
    stopping = false;
    stopDone().signal();
  }
  releaseWaiters();
}

void BOA::destroy() {
  korvo_mutex_lock guard(boaLock());
  awaitStopped();
  if (BOAobjectManager* m = korvo::boaObjectManager()) {
    ropeFactory_iterator next(m->incomingFactories());
    while (ropeFactory* f = next()) {
      auto* in = dynamic_cast<incomingRopeFactory*>(f);
      if (!in) continue;
      if (readyCount > 0) in->stopIncoming();
      in->removeIncoming();
    }
  }
  if (readyCount > 0) releaseWaiters();
}

Object_ptr BOA::create(const ReferenceData&, InterfaceDef_ptr, ImplementationDef_ptr) { return Object::_nil(); }

ReferenceData* BOA::get_id(Object_ptr) { return nullptr; }

Principal_ptr BOA::get_principal(Object_ptr, Environment_ptr) { return nullptr; }

void BOA::change_implementation(Object_ptr, ImplementationDef_ptr) {}

void BOA::deactivate_impl(ImplementationDef_ptr) {}

void BOA::deactivate_obj(Object_ptr) {}

}  // namespace CORBA

CORBA::UShort korvoORB::listeningPort() {
  korvo_mutex_lock guard(boaLock());
  BOAobjectManager* m = korvo::boaObjectManager();
  if (!m) return 0;
  bool noRope = false;
  std::unique_ptr<Endpoint> endpoint = firstTcpEndpoint(m->incomingFactories(), noRope);
  const tcpSocketEndpoint* tcp = endpoint ? tcpSocketEndpoint::asTcpEndpoint(endpoint.get()) : nullptr;
  return tcp ? tcp->port() : 0;
}
