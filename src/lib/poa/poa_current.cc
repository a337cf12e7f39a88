// PortableServer::Current and the record of the request each thread serves.
#include "korvoORB/exceptions.h"
#include "poa/poa_impl.h"

namespace PortableServer {

Current::~Current() = default;
Current::NoContext::~NoContext() = default;
const char* Current::NoContext::_name() const { return "NoContext"; }
const char* Current::NoContext::_rep_id() const { return "IDL:omg.org/PortableServer/Current/NoContext:1.0"; }

}  // namespace PortableServer

namespace korvo {

namespace {

// Innermost request of this thread, linked to the enclosing ones by outer; null outside a request.
// Being per thread, it needs no lock.
thread_local const poaRequestContext* tlRequest = nullptr;

}  // namespace

const poaRequestContext* currentRequest() { return tlRequest; }

// Keeps only the pointer, so the context must outlive its time as the current one.
void setCurrentRequest(const poaRequestContext* context) { tlRequest = context; }

bool servingRequestOf(const poaManagerImpl* manager) {
  // Enclosing requests count too: a nested call into another manager's POA does not hide them.
  for (const poaRequestContext* c = tlRequest; c; c = c->outer)
    if (c->poa->pd_manager == manager) return true;
  return false;
}

poaCurrentImpl::~poaCurrentImpl() = default;

PortableServer::POA_ptr poaCurrentImpl::get_POA() {
  if (!tlRequest) throw NoContext();
  return localObjectHelper<PortableServer::POA>::duplicate(tlRequest->poa);
}

PortableServer::ObjectId* poaCurrentImpl::get_object_id() {
  if (!tlRequest) throw NoContext();
  // A copy, which the caller may keep after the request ends.
  return newObjectId(*tlRequest->objectId);
}

}  // namespace korvo
