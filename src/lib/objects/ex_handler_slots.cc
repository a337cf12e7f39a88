// The per-object exception handler slots of korvoObject. They work on the
// process-wide handler table, which joins with the handler functions; until
// then no object can have a handler of its own: installing one is refused
// with CORBA::NO_IMPLEMENT, so no handler flag is ever set, every lookup
// answers null and there is never a record for the destructor to remove.
#include "korvoORB/exceptions.h"
#include "korvoORB/object.h"

void* korvoObject::_transientExceptionHandler(void*&) { return nullptr; }

void korvoObject::_transientExceptionHandler(void*, void*) { throw CORBA::NO_IMPLEMENT(0, CORBA::COMPLETED_NO); }

void* korvoObject::_commFailureExceptionHandler(void*&) { return nullptr; }

void korvoObject::_commFailureExceptionHandler(void*, void*) { throw CORBA::NO_IMPLEMENT(0, CORBA::COMPLETED_NO); }

void* korvoObject::_systemExceptionHandler(void*&) { return nullptr; }

void korvoObject::_systemExceptionHandler(void*, void*) { throw CORBA::NO_IMPLEMENT(0, CORBA::COMPLETED_NO); }

void korvoObject::PR_removeExceptionHandlers() {}
