// The adapter's process-wide state: its lock, the RootPOA and the Current
// object, and its part in the ORB's life (initial references, shutdown).
#include <cstring>

#include "frame/boa_object_manager.h"
#include "frame/orb_lifecycle.h"
#include "korvoORB/exceptions.h"
#include "poa/poa_dispatch.h"
#include "poa/poa_impl.h"

namespace korvo {

namespace {

// Under poaLock; one reference each.
poaImpl* theRoot = nullptr;
poaCurrentImpl* theCurrent = nullptr;

CORBA::Object_ptr resolveReference(const char* name) {
  if (std::strcmp(name, "RootPOA") == 0) return rootPOA();
  if (std::strcmp(name, "POACurrent") != 0) return nullptr;
  korvo_mutex_lock guard(poaLock());
  if (!theCurrent) theCurrent = new poaCurrentImpl;
  return localObjectHelper<PortableServer::Current>::duplicate(theCurrent);
}

const char* const kInitialNames[] = {"RootPOA", "POACurrent", nullptr};

bool inRequest() { return currentRequest() != nullptr; }

const orbAdapterHooks kHooks{resolveReference, kInitialNames, destroyPOAs, inRequest};

// The ORB learns of the adapter when the library is loaded.
struct hooksInstaller {
  hooksInstaller() { setOrbAdapterHooks(&kHooks); }
} theInstaller;

}  // namespace

// Never destroyed: detached connection threads may still serve while the
// process exits.
korvo_mutex& poaLock() {
  static korvo_mutex* lock = new korvo_mutex;
  return *lock;
}

korvo_condition& poaCond() {
  static korvo_condition* cond = new korvo_condition(&poaLock());
  return *cond;
}

poaImpl* rootPOA() {
  if (currentOrbState() != orbState::running) throw CORBA::BAD_INV_ORDER(4, CORBA::COMPLETED_NO);
  // The endpoints first, under the basic adapter's lock alone.
  adapterObjectManager();
  setKeyedAdapter(&poaAdapter());
  korvo_mutex_lock guard(poaLock());
  if (!theRoot) {
    poaPolicies policies;
    policies.activation = PortableServer::IMPLICIT_ACTIVATION;
    PortableServer::POAManager_var manager(new poaManagerImpl);
    theRoot = new poaImpl("RootPOA", nullptr, dynamic_cast<poaManagerImpl*>(manager.in()), policies);
  }
  CORBA::Object::_duplicate(theRoot);
  return theRoot;
}

void destroyPOAs(bool waitForCompletion) {
  PortableServer::POA_var root;
  {
    korvo_mutex_lock guard(poaLock());
    root = theRoot;
    theRoot = nullptr;
  }
  if (!root.in()) return;
  try {
    root->destroy(1, waitForCompletion);
  } catch (const CORBA::OBJECT_NOT_EXIST&) {
    // Destroyed by the program already.
  }
}

namespace {

void collectPOAs(poaImpl* poa, const poaManagerImpl* manager, std::vector<poaImpl*>& out) {
  if (poa->pd_manager == manager) out.push_back(poa);
  for (auto& c : poa->pd_children) collectPOAs(c.second, manager, out);
}

}  // namespace

std::vector<poaImpl*> poasOf(const poaManagerImpl* manager) {
  std::vector<poaImpl*> out;
  if (theRoot && !theRoot->pd_destroyed) collectPOAs(theRoot, manager, out);
  return out;
}

poaImpl* walkPOA(const poaKey& key, std::size_t& depth) {
  poaImpl* poa = theRoot;
  depth = 0;
  if (!poa || poa->pd_destroyed) return nullptr;
  for (const std::string& name : key.path) {
    auto it = poa->pd_children.find(name);
    if (it == poa->pd_children.end()) break;
    poa = it->second;
    ++depth;
  }
  return poa;
}

}  // namespace korvo
