// How a request reaches a servant: the key names the POA and the object id,
// the POA manager's state decides whether the request is served, waits,
// or is turned away, and the servant's skeleton (or the built-in
// operations) serves it.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "giop/call_out.h"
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

// What a request holds while it is served: the counts it is in (in a POA
// with a ServantActivator also its id's), the POA reference, the servant
// (with a reference of the request's own, unless a ServantLocator lends
// it), the thread's request record and, under SINGLE_THREAD_MODEL, the
// POA's mutex. Let go in reverse, however the upcall ends; the last request
// of an object deactivated meanwhile etherealizes it. The mutex is the
// thread's call-out guard: while the servant waits in an outgoing call it
// is let go, so that a call back into the POA (itself, another object of
// it, or a chain through other such POAs) is served instead of waiting for
// it forever; the servant is suspended meanwhile, so the upcalls of the POA
// still run one at a time.
class servedRequest final : private callOutGuard {
 public:
  // Under poaLock: counts the request in and takes the POA reference.
  servedRequest(poaImpl* poa, const std::string* id)
      : pd_poa(poa), pd_id(id), pd_countsId(poa->activates()), pd_context{poa, id, nullptr, currentRequest()} {
    CORBA::Object::_duplicate(poa);
    ++poa->pd_running;
    ++poa->pd_manager->pd_running;
    if (pd_countsId) ++poa->pd_servingIds[*id];
  }
  servedRequest(const servedRequest&) = delete;
  servedRequest& operator=(const servedRequest&) = delete;

  // The servant that serves the request: under poaLock unless lent.
  void setServant(Servant servant, bool lent) {
    if (!lent) servant->_add_ref();
    pd_servant = servant;
    pd_lent = lent;
    pd_context.servant = servant;
  }

  // Without poaLock: the thread serves the request from now on.
  void begin() {
    setCurrentRequest(&pd_context);
    if (pd_poa->pd_policies.thread == PortableServer::SINGLE_THREAD_MODEL) {
      pd_poa->pd_singleThread.lock();
      pd_serialised = true;
      pd_outerGuard = setCallOutGuard(this);
    }
  }

  poaImpl* poa() const { return pd_poa; }

  ~servedRequest() {
    if (pd_servant && !pd_lent) pd_servant->_remove_ref();
    if (pd_serialised) {
      setCallOutGuard(pd_outerGuard);
      pd_poa->pd_singleThread.unlock();
    }
    setCurrentRequest(pd_context.outer);
    poaEtherealization due;
    bool etherealize = false;
    {
      korvo_mutex_lock guard(poaLock());
      --pd_poa->pd_running;
      --pd_poa->pd_manager->pd_running;
      if (pd_countsId) {
        auto it = pd_poa->pd_servingIds.find(*pd_id);
        if (it != pd_poa->pd_servingIds.end() && --it->second == 0) {
          pd_poa->pd_servingIds.erase(it);
          etherealize = pd_poa->PR_takeDueEtherealization(*pd_id, due);
        }
      }
      poaCond().broadcast();
    }
    if (etherealize) pd_poa->etherealize(due);
    pd_poa->NP_release();
  }

 private:
  poaImpl* pd_poa;
  const std::string* pd_id;
  const bool pd_countsId;
  poaRequestContext pd_context;
  Servant pd_servant = nullptr;
  bool pd_lent = false;
  bool pd_serialised = false;
  callOutGuard* pd_outerGuard = nullptr;

  void leave() override { pd_poa->pd_singleThread.unlock(); }
  void reenter() noexcept override { pd_poa->pd_singleThread.lock(); }
};

// The skeleton, then the built-in operations.
giopServerTargets::upcallResult dispatchTo(Servant servant, GIOP_S& s, const char* op, CORBA::Boolean response) {
  if (servant->_dispatch(s, op, response) || servantBuiltin(servant, s, op, response)) return giopServerTargets::served;
  return giopServerTargets::unknownOperation;
}

// The answer to a ForwardRequest: LOCATION_FORWARD to ref, the arguments
// left unread.
giopServerTargets::upcallResult forwardTo(GIOP_S& s, CORBA::Object_ptr ref, CORBA::Boolean response) {
  if (CORBA::is_nil(ref)) throw CORBA::OBJ_ADAPTER(0, CORBA::COMPLETED_NO);
  s.RequestReceived(1);
  if (response) {
    const std::size_t size = CORBA::Object::NP_alignedSize(ref, GIOP_S::ReplyHeaderSize());
    if (size > 0xffffffffu) throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO);
    s.InitialiseReply(GIOP::LOCATION_FORWARD, static_cast<unsigned int>(size));
    CORBA::Object::marshalObjRef(ref, s);
  }
  s.ReplyCompleted();
  return giopServerTargets::served;
}

// The ServantActivator's servant for the request's id, which this request
// holds busy: entered in the map and set as the request's servant. The id
// is freed for the requests waiting on it however this ends.
void incarnate(servedRequest& request, PortableServer::ServantActivator& activator, const std::string& id) {
  poaImpl& poa = *request.poa();
  struct freeId {
    poaImpl& poa;
    const std::string& id;
    ~freeId() {
      korvo_mutex_lock guard(poaLock());
      poa.pd_busyIds.erase(id);
      poaCond().broadcast();
    }
  } release{poa, id};
  std::unique_ptr<PortableServer::ObjectId> oid(newObjectId(id));
  Servant servant = activator.incarnate(*oid, &poa);
  if (!servant) throw CORBA::OBJ_ADAPTER(kMinorNullServant, CORBA::COMPLETED_NO);
  // An incarnation the POA cannot keep (destroyed meanwhile, or the id
  // activated meanwhile by the program) goes back to etherealize.
  poaEtherealization unkept{id, servant, false, false};
  {
    korvo_mutex_lock guard(poaLock());
    if (!poa.pd_destroyed) {
      if (poa.pd_policies.uniqueness == PortableServer::UNIQUE_ID && poa.pd_idOf.count(servant))
        throw CORBA::OBJ_ADAPTER(kMinorIncarnateViolation, CORBA::COMPLETED_NO);
      auto it = poa.pd_active.find(id);
      if (it == poa.pd_active.end()) {
        poa.PR_activate(id, servant, false);
        request.setServant(servant, false);
        return;
      }
      request.setServant(it->second, false);
    }
    unkept.cleanup = poa.pd_destroyed;
    poa.pd_busyIds.insert(id);
    ++poa.pd_etherealizing;
  }
  poa.etherealize(unkept);
  if (unkept.cleanup) throw CORBA::OBJECT_NOT_EXIST(0, CORBA::COMPLETED_NO);
}

// Serves the request with the ServantLocator's servant: preinvoke, the
// operation, then postinvoke whether the operation returned or raised.
giopServerTargets::upcallResult locate(servedRequest& request, PortableServer::ServantLocator& locator,
                                       const std::string& id, GIOP_S& s) {
  poaImpl* poa = request.poa();
  // Copied: the request's fields are freed once the reply is sent.
  const std::string op = s.operation();
  const CORBA::Boolean response = s.response_expected();
  std::unique_ptr<PortableServer::ObjectId> oid(newObjectId(id));
  PortableServer::ServantLocator::Cookie cookie = nullptr;
  Servant servant = nullptr;
  try {
    servant = locator.preinvoke(*oid, poa, op.c_str(), cookie);
  } catch (const PortableServer::ForwardRequest& forward) {
    return forwardTo(s, forward.forward_reference.in(), response);
  }
  if (!servant) throw CORBA::OBJ_ADAPTER(kMinorNullServant, CORBA::COMPLETED_NO);
  request.setServant(servant, true);
  // The reply (or the exception the engine answers) is out of postinvoke's
  // reach: what it raises is logged and dropped.
  auto postinvoke = [&] {
    callDroppingExceptions("ServantLocator::postinvoke",
                           [&] { locator.postinvoke(*oid, poa, op.c_str(), cookie, servant); });
  };
  giopServerTargets::upcallResult result;
  try {
    result = dispatchTo(servant, s, op.c_str(), response);
  } catch (...) {
    postinvoke();
    throw;
  }
  postinvoke();
  return result;
}

class poaKeyedAdapter final : public keyedAdapter {
 public:
  constexpr poaKeyedAdapter() = default;

  giopServerTargets::upcallResult upcall(GIOP_S& s) override {
    poaKey key;
    if (!parsePoaKey(s.keyOctets(), s.keyLength(), key)) return giopServerTargets::noTarget;
    // Released once the adapter lock is let go: the manager a held request
    // waits on, the POAs an adapter activator is asked for a child of, and
    // the servant manager that finds the servant.
    PortableServer::POAManager_var waitedOn;
    std::vector<PortableServer::POA_var> asked;
    PortableServer::ServantManager_var manager;
    std::unique_ptr<servedRequest> request;
    {
      korvo_mutex_lock guard(poaLock());
      for (;;) {
        std::size_t depth = 0;
        poaImpl* poa = walkPOA(key, depth);
        if (!poa) return giopServerTargets::noTarget;
        const bool missing = depth < key.path.size();
        if (!missing && !poa->owns(key)) return giopServerTargets::noTarget;
        poaManagerImpl* state = poa->pd_manager;
        if (state->pd_state == POAManager::DISCARDING) throw CORBA::TRANSIENT(0, CORBA::COMPLETED_NO);
        if (state->pd_state == POAManager::INACTIVE) throw CORBA::OBJ_ADAPTER(0, CORBA::COMPLETED_NO);
        if (state->pd_state == POAManager::HOLDING) {
          // The request waits for the state to change, unless too many
          // wait already.
          if (state->pd_held >= korvoORB::poaHoldLimit.load(std::memory_order_relaxed))
            throw CORBA::TRANSIENT(0, CORBA::COMPLETED_NO);
          if (!waitedOn.in()) waitedOn = localObjectHelper<POAManager>::duplicate(state);
          ++state->pd_held;
          poaCond().wait();
          --state->pd_held;
          continue;
        }
        if (missing) {
          // Only a PERSISTENT key can name a POA made from now on.
          if (!key.persistent || !poa->pd_activator) return giopServerTargets::noTarget;
          asked.emplace_back(localObjectHelper<PortableServer::POA>::duplicate(poa));
          bool made = false;
          try {
            made = poa->PR_activateChild(key.path[depth]);
          } catch (const CORBA::SystemException&) {
            throw CORBA::OBJ_ADAPTER(kMinorActivatorFailed, CORBA::COMPLETED_NO);
          }
          if (!made) throw CORBA::OBJECT_NOT_EXIST(kMinorNoAdapter, CORBA::COMPLETED_NO);
          continue;
        }
        if (Servant servant = servantFor(*poa, key.objectId)) {
          request.reset(new servedRequest(poa, &key.objectId));
          request->setServant(servant, false);
          break;
        }
        if (poa->pd_policies.processing == PortableServer::USE_DEFAULT_SERVANT)
          throw CORBA::OBJ_ADAPTER(kMinorNoDefaultServant, CORBA::COMPLETED_NO);
        if (poa->pd_policies.processing != PortableServer::USE_SERVANT_MANAGER) return giopServerTargets::noTarget;
        if (!poa->pd_servantManager) throw CORBA::OBJ_ADAPTER(kMinorNoServantManager, CORBA::COMPLETED_NO);
        if (poa->activates()) {
          // One incarnation (or etherealization) of an id at a time.
          if (poa->pd_busyIds.count(key.objectId)) {
            poaCond().wait();
            continue;
          }
          poa->pd_busyIds.insert(key.objectId);
        }
        manager = localObjectHelper<PortableServer::ServantManager>::duplicate(poa->pd_servantManager);
        request.reset(new servedRequest(poa, &key.objectId));
        break;
      }
    }
    request->begin();
    const char* op = s.operation();
    const CORBA::Boolean response = s.response_expected();
    if (!manager.in()) return dispatchTo(currentRequest()->servant, s, op, response);
    if (!request->poa()->activates())
      return locate(*request, dynamic_cast<PortableServer::ServantLocator&>(*manager.in()), key.objectId, s);
    try {
      incarnate(*request, dynamic_cast<PortableServer::ServantActivator&>(*manager.in()), key.objectId);
    } catch (const PortableServer::ForwardRequest& forward) {
      return forwardTo(s, forward.forward_reference.in(), response);
    }
    return dispatchTo(currentRequest()->servant, s, op, response);
  }

  bool exists(const CORBA::Octet* octets, CORBA::ULong length) override {
    poaKey key;
    if (!parsePoaKey(octets, length, key)) return false;
    korvo_mutex_lock guard(poaLock());
    std::size_t depth = 0;
    const poaImpl* poa = walkPOA(key, depth);
    if (!poa) return false;
    // A POA an adapter activator may make: the request will tell.
    if (depth < key.path.size()) return key.persistent && poa->pd_activator;
    if (!poa->owns(key)) return false;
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
