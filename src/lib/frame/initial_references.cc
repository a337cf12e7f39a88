/*
 * Holds a mutex-guarded table of named object references and resolves a name from it first, then
 * from a remote agent. The agent's reference is built from a host and port by way of a stringified
 * IOR; get calls it without the lock and stores a non-nil answer in the table. In the other
 * direction, agentLookup hands out the local servant, which answers from the same table and never
 * goes remote. set works without either agent.
 */
#include "frame/initial_references.h"

#include <cstring>
#include <memory>
#include <new>
#include <sstream>
#include <string>

#include "korvoORB/exception_handlers.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/fatal_exception.h"
#include "korvoORB/giop_server.h"
#include "korvoORB/ior.h"
#include "korvoORB/log.h"
#include "korvoORB/object.h"
#include "korvoORB/object_table.h"
#include "korvoORB/tunables.h"
#include "objects/bootstrap_agent.h"
#include "transport/endpoint.h"
#include "transport/rope_factory.h"
#include "transport/tcp_socket_endpoint.h"

namespace {

// Spelled as single characters so that sizeof gives 4, the key length passed to encodeProfile; a
// string literal would add a terminating zero octet.
const CORBA::Octet kInitKey[4] = {'I', 'N', 'I', 'T'};

// The agent reference's own transient handler: a few prompt retries (a
// reused connection the agent closed is the usual cause), then the lookup
// gives up instead of blocking every later lookup of the process.
CORBA::Boolean agentTransientHandler(void*, CORBA::ULong n_retries, const CORBA::TRANSIENT&) {
  // With a limit of 3, a count of 0 sleeps 50000000 and retries, 1 sleeps 100000000 and retries,
  // and 2 returns 0 without sleeping.
  if (n_retries + 1 >= korvoInitialReferences::agentTransientRetries) return 0;
  korvo_thread::sleep(0, 50000000ul * (n_retries + 1));
  return 1;
}

// The server engine's way to the local agent.
korvoObject* agentLookup() { return korvoInitialReferences::singleton().bootstrapAgentImpl(); }

}  // namespace

korvoInitialReferences::korvoInitialReferences()
    : pd_remoteAgent(CORBA_InitialReferences::_nil()), pd_localAgent(nullptr) {}

korvoInitialReferences& korvoInitialReferences::singleton() {
  // Never destroyed: releasing the stored references while the process exits
  // would race with the object tables going.
  static korvoInitialReferences* const store = new korvoInitialReferences;
  return *store;
}

korvoInitialReferences::serviceRecord* korvoInitialReferences::PR_find(const char* name) {
  // The result points into the vector, so it is valid only while pd_lock is held and until the
  // next push_back, which may move the records.
  for (serviceRecord& r : pd_records)
    if (std::strcmp(r.name.in(), name) == 0) return &r;
  return nullptr;
}

void korvoInitialReferences::set(const char* name, CORBA::Object_ptr ref) {
  if (!name) return;
  // Nil is stored like any other value: the name then appears in list, and get still asks the
  // remote agent for it.
  CORBA::Object_ptr dup = CORBA::is_nil(ref) ? CORBA::Object::_nil() : CORBA::Object::_duplicate(ref);
  korvo_mutex_lock guard(pd_lock);
  if (serviceRecord* r = PR_find(name)) {
    r->ref = dup;  // releases the earlier reference
    return;
  }
  serviceRecord rec;
  rec.name = name;
  rec.ref = dup;
  pd_records.push_back(rec);
}

CORBA::Object_ptr korvoInitialReferences::getLocal(const char* name) {
  if (!name) return CORBA::Object::_nil();
  korvo_mutex_lock guard(pd_lock);
  // Duplicated while the lock is held; otherwise a concurrent set could release the reference
  // before the caller had its own.
  if (serviceRecord* r = PR_find(name)) return CORBA::Object::_duplicate(r->ref._ptr());
  return CORBA::Object::_nil();
}

CORBA::Object_ptr korvoInitialReferences::get(const char* name) {
  if (!name) return CORBA::Object::_nil();
  CORBA_InitialReferences_var agent;
  std::string agentHost;
  CORBA::UShort agentPort;
  {
    korvo_mutex_lock guard(pd_lock);
    if (serviceRecord* r = PR_find(name)) {
      // A record holding nil does not end the lookup: control falls through to the remote agent,
      // whose answer may fill that record later.
      if (!CORBA::is_nil(r->ref._ptr())) return CORBA::Object::_duplicate(r->ref._ptr());
    }
    if (CORBA::is_nil(pd_remoteAgent)) return CORBA::Object::_nil();
    // The agent reference and its address are copied together, so a concurrent
    // initialiseBootstrapAgent can neither release the agent during the call nor make the log name
    // the wrong address.
    agent = CORBA_InitialReferences::_duplicate(pd_remoteAgent);
    agentHost = pd_agentHost;
    agentPort = pd_agentPort;
  }
  auto logFailure = [&](const CORBA::Exception* e) {
    if (korvoORB::traceLevel >= 10) korvoORB::log << "caught exception in CORBA::InitialReferences::get().\n";
    if (korvoORB::traceLevel >= 1) {
      std::ostringstream what;
      if (e)
        what << *e;
      else
        what << "an exception that is not a CORBA exception";
      korvoORB::log << "Warning: initial reference " << name << ": the bootstrap agent at " << agentHost.c_str()
                    << ":" << static_cast<unsigned long>(agentPort) << " did not answer: " << what.str().c_str()
                    << "\n";
    }
    korvoORB::log.flush();
  };

  CORBA::Object_var answer;
  try {
    if (korvoORB::traceLevel >= 10) {
      CORBA::String_var text(korvo::objectToString(agent->PR_getobj()));
      korvoORB::log << "korvoORB2 getting initial object reference for " << name << " from '" << text.in() << "'...";
    }
    answer = agent->get(name);
    if (korvoORB::traceLevel >= 10) {
      korvoORB::log << "Done CORBA::InitialReferences::get()."
                    << (CORBA::is_nil(answer) ? " return value is nil.\n" : "\n");
      korvoORB::log.flush();
    }
  } catch (const korvoORB::fatalException&) {
    // Fatal exceptions pass to the caller; the handlers below turn everything else into a nil
    // answer.
    throw;
  } catch (const CORBA::Exception& e) {
    logFailure(&e);
    answer = CORBA::Object::_nil();
  } catch (...) {
    logFailure(nullptr);
    answer = CORBA::Object::_nil();
  }
  // A nil answer is not cached, so the next get for this name asks the agent again.
  if (CORBA::is_nil(answer)) return CORBA::Object::_nil();

  // Cached unless the program stored a reference of its own meanwhile.
  CORBA::Object_ptr cached = CORBA::Object::_duplicate(answer);
  {
    korvo_mutex_lock guard(pd_lock);
    // Searched afresh because the records may have changed during the unlocked call. If set stored
    // a reference meanwhile, that one stays in the table, while this caller still receives the
    // agent's answer.
    serviceRecord* r = PR_find(name);
    if (!r) {
      serviceRecord rec;
      rec.name = name;
      pd_records.push_back(rec);
      r = &pd_records.back();
    }
    if (CORBA::is_nil(r->ref._ptr())) {
      r->ref = cached;
      // The record now owns this duplicate, so the release below must not drop it.
      cached = nullptr;
    }
  }
  CORBA::release(cached);
  return answer._retn();
}

CORBA_InitialReferences::ObjIdList* korvoInitialReferences::list() {
  std::unique_ptr<CORBA_InitialReferences::ObjIdList> names(new (std::nothrow) CORBA_InitialReferences::ObjIdList);
  if (!names) throw CORBA::NO_MEMORY(0, CORBA::COMPLETED_NO);
  // Held over both the sizing and the copying, so the length matches the records. If a copy
  // throws, the unique_ptr frees the partial list.
  korvo_mutex_lock guard(pd_lock);
  names->length(static_cast<CORBA::ULong>(pd_records.size()));
  for (CORBA::ULong i = 0; i < pd_records.size(); ++i) (*names)[i] = pd_records[i].name.in();
  return names.release();
}

void korvoInitialReferences::createBootstrapAgent() {
  korvo_mutex_lock guard(pd_lock);
  // Only a finished agent is stored, so a call after a failed construction tries again.
  if (pd_localAgent) return;
  try {
    CORBA::BOA_ptr boa = CORBA::BOA::getBOA();
    pd_localAgent = new CORBA_InitialReferences_i(boa);
    korvo::setBootstrapAgentLookup(&agentLookup);
  } catch (const korvoORB::fatalException&) {
    throw;
  } catch (...) {
    // The process then serves no agent.
  }
}

korvoObject* korvoInitialReferences::bootstrapAgentImpl() {
  korvo_mutex_lock guard(pd_lock);
  if (!pd_localAgent) return nullptr;
  korvoObject* obj = pd_localAgent;
  // Counted under the lock on the caller's behalf; the store keeps its own reference.
  korvo::objectDuplicate(obj);
  return obj;
}

CORBA_InitialReferences_ptr korvoInitialReferences::remoteAgent() {
  korvo_mutex_lock guard(pd_lock);
  return CORBA_InitialReferences::_duplicate(pd_remoteAgent);
}

// Everything is prepared in a local variable without the lock, and the members change only at the
// end, so each early return leaves the previous agent in use.
void korvoInitialReferences::initialiseBootstrapAgent(const char* host, CORBA::UShort port) {
  CORBA_InitialReferences_ptr agent = CORBA_InitialReferences::_nil();
  try {
    ropeFactoryType* type = nullptr;
    {
      ropeFactory_iterator next(outgoingRopeFactories);
      // Takes the first outgoing transport whose type handles IIOP profiles; without one no agent
      // can be addressed.
      while (ropeFactory* f = next()) {
        if (f->factoryType()->handlesProfileTag(IOP::TAG_INTERNET_IOP)) {
          type = f->factoryType();
          break;
        }
      }
    }
    if (!type) return;
    tcpSocketEndpoint endpoint(host, port);
    IOP::TaggedProfileList profiles(1);
    profiles.length(1);
    // IIOP 1.0, which every bootstrap agent understands.
    type->encodeProfile(&endpoint, kInitKey, sizeof(kInitKey), profiles[0], 0);
    CORBA::String_var text(
        IOP::iorToEncapStr(reinterpret_cast<const unsigned char*>(CORBA_InitialReferences_IntfRepoID), &profiles));
    korvoObject* obj = korvo::stringToObject(text);
    if (!obj) return;
    // A null repository id asks for the CORBA::Object face. The var takes over the reference from
    // stringToObject, so agent needs the one _narrow gives it.
    CORBA::Object_var face(static_cast<CORBA::Object*>(obj->_widenFromTheMostDerivedIntf(nullptr)));
    if (CORBA::is_nil(face)) {
      // No CORBA::Object face: drop the object's reference directly.
      korvo::objectRelease(obj);
      return;
    }
    agent = CORBA_InitialReferences::_narrow(face);
    if (CORBA::is_nil(agent)) return;
    agent->PR_getobj()->noExistentCheck();
    // Installed before the agent is published in pd_remoteAgent, so no lookup can use it without
    // the retry limit.
    korvoORB::installTransientExceptionHandler(agent, nullptr, &agentTransientHandler);
  } catch (const korvoORB::fatalException&) {
    throw;
  } catch (...) {
    CORBA::release(agent);
    return;
  }
  // Declared before the guard and therefore destroyed after it: the old agent is released once
  // pd_lock is free.
  CORBA_InitialReferences_var previous;
  korvo_mutex_lock guard(pd_lock);
  previous = pd_remoteAgent;
  pd_remoteAgent = agent;
  pd_agentHost = host ? host : "";
  pd_agentPort = port;
}

CORBA_InitialReferences_i::CORBA_InitialReferences_i(CORBA::BOA_ptr boa) : korvoObject(nullptr) {
  boa->obj_is_ready(this);
}

CORBA_InitialReferences_i::~CORBA_InitialReferences_i() = default;

// getLocal returns a reference the caller owns, which dispatch releases after marshalling it.
CORBA::Object_ptr CORBA_InitialReferences_i::get(const char* name) {
  return korvoInitialReferences::singleton().getLocal(name);
}

CORBA_InitialReferences::ObjIdList* CORBA_InitialReferences_i::list() {
  return korvoInitialReferences::singleton().list();
}
