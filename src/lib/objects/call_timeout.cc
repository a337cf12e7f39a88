/*
 * Passes a call timeout in milliseconds to the object core; a nil reference is ignored.
 */
#include "korvoORB/call_timeout.h"

#include "korvoORB/corba_object.h"
#include "korvoORB/object.h"

namespace korvoORB {

void setCallTimeout(CORBA::Object* obj, CORBA::ULong milliseconds) {
  if (CORBA::is_nil(obj)) return;
  obj->PR_getobj()->setCallTimeout(milliseconds);
}

}  // namespace korvoORB
