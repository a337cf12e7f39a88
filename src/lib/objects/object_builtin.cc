// The parts of korvoObject that talk to remote objects or answer remote
// requests: they need the GIOP request engines. Until those exist these
// stand in: a proxy cannot yet confirm an interface or its existence
// remotely (CORBA::NO_IMPLEMENT), and a local object answers no built-in
// operation.
#include "korvoORB/exceptions.h"
#include "korvoORB/fatal_exception.h"
#include "korvoORB/object.h"

CORBA::Boolean korvoObject::dispatch(GIOP_S&, const char*, CORBA::Boolean) {
  if (pd_proxy)
    throw korvoORB::fatalException("object", 362,
                                   "korvoObject::dispatch()- unexpected call to this function inside a proxy object.");
  return 0;
}

void korvoObject::assertObjectExistent() {
  if (PR_hasFlag(flagExistent)) return;
  if (pd_pendingRepoId && !_real_is_a(pd_pendingRepoId.get())) throw CORBA::INV_OBJREF(0, CORBA::COMPLETED_NO);
  throw CORBA::NO_IMPLEMENT(0, CORBA::COMPLETED_NO);
}

CORBA::Boolean korvoObject::PR_remoteIsA(const char*) { throw CORBA::NO_IMPLEMENT(0, CORBA::COMPLETED_NO); }
