// How a request reaches a servant: the key names the POA and the object id,
// the POA manager's state decides whether the request is served, waits,
// or is turned away, and the servant's skeleton (or the built-in
// operations) serves it.
#include <cstring>
#include <memory>

#include "korvoORB/exceptions.h"
#include "korvoORB/giop.h"
#include "korvoORB/giop_server.h"
#include "korvoORB/object.h"
#include "korvoORB/strict_string.h"
#include "korvoORB/string.h"
#include "objects/adapter_key.h"
#include "poa/poa_dispatch.h"
#include "poa/poa_impl.h"

namespace korvoORB {
std::atomic<CORBA::ULong> poaHoldLimit{100};
}  // namespace korvoORB

namespace korvo {

namespace {

using PortableServer::POAManager;
using PortableServer::Servant;

// A Boolean result after the reply header.
constexpr unsigned int kBooleanReplySize = GIOP_S::ReplyHeaderSize() + 1;

void replyBoolean(GIOP_S& s, CORBA::Boolean response_expected, CORBA::Boolean result) {
  if (!response_expected) {
    s.ReplyCompleted();
    return;
  }
  s.InitialiseReply(GIOP::NO_EXCEPTION, kBooleanReplySize);
  result >>= s;
  s.ReplyCompleted();
}

// The operations every servant answers that its skeleton does not know.
bool servantBuiltin(Servant servant, GIOP_S& s, const char* op, CORBA::Boolean response_expected) {
  if (std::strcmp(op, "_is_a") == 0) {
    CORBA::String_var id(cdr_get_terminated_string(s, CORBA::COMPLETED_NO, false));
    s.RequestReceived();
    replyBoolean(s, response_expected, servant->_is_a(id.in()));
    return true;
  }
  if (std::strcmp(op, "_non_existent") == 0) {
    s.RequestReceived();
    replyBoolean(s, response_expected, servant->_non_existent());
    return true;
  }
  return false;
}

// Under poaLock: the servant for id in poa, or null.
Servant servantFor(const poaImpl& poa, const std::string& id) {
  if (poa.pd_policies.retention == PortableServer::RETAIN) {
    auto it = poa.pd_active.find(id);
    if (it != poa.pd_active.end()) return it->second;
  }
  if (poa.pd_policies.processing == PortableServer::USE_DEFAULT_SERVANT) return poa.pd_defaultServant;
  return nullptr;
}

// What a request holds while it is served: the counts it is in, the
// servant and POA references, the thread's request record and, under
// SINGLE_THREAD_MODEL, the POA's mutex. Let go in reverse, however the
// upcall ends.
class servedRequest {
 public:
  // Under poaLock: counts the request in and takes the references.
  servedRequest(poaImpl* poa, Servant servant, const std::string* id)
      : pd_poa(poa), pd_servant(servant), pd_context{poa, id, servant, currentRequest()} {
    servant->_add_ref();
    CORBA::Object::_duplicate(poa);
    ++poa->pd_running;
    ++poa->pd_manager->pd_running;
  }
  servedRequest(const servedRequest&) = delete;
  servedRequest& operator=(const servedRequest&) = delete;

  // Without poaLock.
  void begin() {
    setCurrentRequest(&pd_context);
    if (pd_poa->pd_policies.thread == PortableServer::SINGLE_THREAD_MODEL) {
      pd_poa->pd_singleThread.lock();
      pd_serialised = true;
    }
  }

  ~servedRequest() {
    if (pd_serialised) pd_poa->pd_singleThread.unlock();
    setCurrentRequest(pd_context.outer);
    {
      korvo_mutex_lock guard(poaLock());
      --pd_poa->pd_running;
      --pd_poa->pd_manager->pd_running;
      poaCond().broadcast();
    }
    pd_servant->_remove_ref();
    pd_poa->NP_release();
  }

 private:
  poaImpl* pd_poa;
  Servant pd_servant;
  poaRequestContext pd_context;
  bool pd_serialised = false;
};

class poaKeyedAdapter final : public keyedAdapter {
 public:
  constexpr poaKeyedAdapter() = default;

  giopServerTargets::upcallResult upcall(GIOP_S& s) override {
    poaKey key;
    if (!parsePoaKey(s.keyOctets(), s.keyLength(), key)) return giopServerTargets::noTarget;
    // The manager a held request waits on stays alive while it waits; it
    // is released once the adapter lock is let go.
    PortableServer::POAManager_var waitedOn;
    std::unique_ptr<servedRequest> request;
    {
      korvo_mutex_lock guard(poaLock());
      poaImpl* poa = nullptr;
      for (;;) {
        poa = findPOA(key);
        if (!poa) return giopServerTargets::noTarget;
        poaManagerImpl* manager = poa->pd_manager;
        if (manager->pd_state == POAManager::ACTIVE) break;
        if (manager->pd_state == POAManager::DISCARDING) throw CORBA::TRANSIENT(0, CORBA::COMPLETED_NO);
        if (manager->pd_state == POAManager::INACTIVE) throw CORBA::OBJ_ADAPTER(0, CORBA::COMPLETED_NO);
        // Holding: the request waits for the state to change, unless
        // too many wait already.
        if (manager->pd_held >= korvoORB::poaHoldLimit.load(std::memory_order_relaxed))
          throw CORBA::TRANSIENT(0, CORBA::COMPLETED_NO);
        if (!waitedOn.in()) waitedOn = localObjectHelper<POAManager>::duplicate(manager);
        ++manager->pd_held;
        poaCond().wait();
        --manager->pd_held;
      }
      Servant servant = servantFor(*poa, key.objectId);
      if (!servant) {
        // Servant managers are not there yet: such a POA has no way to
        // find the servant.
        if (poa->pd_policies.processing == PortableServer::USE_SERVANT_MANAGER)
          throw CORBA::OBJ_ADAPTER(0, CORBA::COMPLETED_NO);
        if (poa->pd_policies.processing == PortableServer::USE_DEFAULT_SERVANT)
          throw CORBA::OBJ_ADAPTER(kMinorNoDefaultServant, CORBA::COMPLETED_NO);
        return giopServerTargets::noTarget;
      }
      request.reset(new servedRequest(poa, servant, &key.objectId));
    }
    request->begin();
    const char* op = s.operation();
    const CORBA::Boolean response = s.response_expected();
    Servant servant = currentRequest()->servant;
    if (servant->_dispatch(s, op, response) || servantBuiltin(servant, s, op, response))
      return giopServerTargets::served;
    return giopServerTargets::unknownOperation;
  }

  bool exists(const CORBA::Octet* octets, CORBA::ULong length) override {
    poaKey key;
    if (!parsePoaKey(octets, length, key)) return false;
    korvo_mutex_lock guard(poaLock());
    const poaImpl* poa = findPOA(key);
    if (!poa) return false;
    // A POA that finds its servants otherwise than in the map answers for
    // every id; a request then learns what became of it.
    return servantFor(*poa, key.objectId) ||
           poa->pd_policies.processing != PortableServer::USE_ACTIVE_OBJECT_MAP_ONLY;
  }
};

poaKeyedAdapter theAdapter;

}  // namespace

keyedAdapter& poaAdapter() { return theAdapter; }

}  // namespace korvo
