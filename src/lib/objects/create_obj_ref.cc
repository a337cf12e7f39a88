#include "korvoORB/create_obj_ref.h"

#include "korvoORB/exceptions.h"
#include "korvoORB/iop.h"

namespace korvo {

// Stands in until reference creation (proxy factories and the proxy half of
// korvoObject) exists: no reference can become an object yet. Keeps the
// ownership contract so that callers written against it stay leak-free.
korvoObject* createObjRef(const char*, const char*, IOP::TaggedProfileList* profiles, CORBA::Boolean release) {
  if (release) delete profiles;
  throw CORBA::NO_IMPLEMENT(0, CORBA::COMPLETED_NO);
}

}  // namespace korvo
