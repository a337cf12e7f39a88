// ServantBase: reference counting, _is_a, _default_POA and _this.
#include <cstring>

#include "korvoORB/exceptions.h"
#include "korvoORB/portable_server.h"
#include "poa/poa_impl.h"

namespace PortableServer {

// Counts the references to servants and turns a servant into an object reference. A servant starts
// with one reference, its creator's, and deletes itself when the last is removed; ServantBase_var
// removes its own when it is given another servant. _0KV_this prefers the request being served and
// falls back on the default POA.
ServantBase::ServantBase() : pd_refcount(1) {}

// A copy is a servant of its own, with its own count.
ServantBase::ServantBase(const ServantBase&) : pd_refcount(1) {}

// The count belongs to the object, not to its value, so assignment leaves it alone.
ServantBase& ServantBase::operator=(const ServantBase&) { return *this; }

ServantBase::~ServantBase() = default;

POA_ptr ServantBase::_default_POA() { return korvo::rootPOA(); }

CORBA::Boolean ServantBase::_is_a(const char* repoId) {
  if (!repoId) return 0;
  return std::strcmp(repoId, _0KV_mostDerivedRepoId()) == 0 || std::strcmp(repoId, CORBA::Object::repositoryID) == 0;
}

CORBA::Boolean ServantBase::_non_existent() { return 0; }

void ServantBase::_add_ref() { pd_refcount.fetch_add(1, std::memory_order_relaxed); }

void ServantBase::_remove_ref() {
  // acq_rel makes what other threads wrote before their releases visible to the one that deletes.
  if (pd_refcount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

CORBA::Object_ptr ServantBase::_0KV_this() {
  // Inside a request this servant serves: the object it came for.
  for (const korvo::poaRequestContext* c = korvo::currentRequest(); c; c = c->outer)
    if (c->servant == this) return c->poa->makeReference(*c->objectId, _0KV_mostDerivedRepoId());
  // Reached when no request on this thread, from the innermost outwards, is for this servant.
  POA_var poa = _default_POA();
  try {
    return poa->servant_to_reference(this);
  } catch (const POA::ServantNotActive&) {
  } catch (const POA::WrongPolicy&) {
  }
  throw CORBA::OBJ_ADAPTER(0, CORBA::COMPLETED_NO);
}

RefCountServantBase::~RefCountServantBase() = default;

// Takes over the caller's reference without adding one.
ServantBase_var& ServantBase_var::operator=(ServantBase* p) {
  if (p != pd_servant) {
    if (pd_servant) pd_servant->_remove_ref();
    pd_servant = p;
  }
  return *this;
}

ServantBase_var& ServantBase_var::operator=(const ServantBase_var& v) {
  // Added before the old one is removed, so that self-assignment cannot delete the servant.
  if (v.pd_servant) v.pd_servant->_add_ref();
  if (pd_servant) pd_servant->_remove_ref();
  pd_servant = v.pd_servant;
  return *this;
}

ServantBase*& ServantBase_var::out() {
  if (pd_servant) pd_servant->_remove_ref();
  pd_servant = nullptr;
  return pd_servant;
}

}  // namespace PortableServer
