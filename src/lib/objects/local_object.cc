#include "korvoORB/local_object.h"

#include "korvoORB/object_table.h"

namespace CORBA {

LocalObject::LocalObject() : korvoObject(korvoObject::localInterfaceTag{}) {
  PR_setobj(this);
  korvo::objectIsReady(this);
}

// Normally entered at count 0; a derived constructor that throws leaves the
// creator's reference, which nobody else has seen.
LocalObject::~LocalObject() {
  korvo_mutex_lock guard(korvoObject::objectTableLock());
  setRefCount(0);
}

void* LocalObject::_widenFromTheMostDerivedIntf(const char* repoId, CORBA::Boolean is_cxx_type_id) {
  if (is_cxx_type_id || repoId) return nullptr;
  return static_cast<Object*>(this);
}

}  // namespace CORBA
