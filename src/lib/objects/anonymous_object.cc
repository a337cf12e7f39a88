#include "korvoORB/anonymous_object.h"

#include "korvoORB/object_table.h"

AnonymousObject::AnonymousObject(const char* repoId, Rope* r, CORBA::Octet* key, CORBA::ULong keysize,
                                 IOP::TaggedProfileList* profiles, CORBA::Boolean release)
    : korvoObject(repoId, r, key, keysize, profiles, release) {
  PR_setobj(this);
  // The type is only what the reference claims: the first invocation asks
  // the remote object to confirm it.
  PR_IRRepositoryId(repoId);
  korvo::objectIsReady(this);
}

AnonymousObject::~AnonymousObject() = default;

void* AnonymousObject::_widenFromTheMostDerivedIntf(const char* repoId, CORBA::Boolean is_cxx_type_id) {
  if (is_cxx_type_id || repoId) return nullptr;
  return static_cast<CORBA::Object*>(this);
}
