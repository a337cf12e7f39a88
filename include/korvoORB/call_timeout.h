// Call timeouts: the time one remote invocation may take in all, from its
// first connect to its last reply, retries and location forwards included.
// The process default is korvoORB::callTimeout (tunables.h, option
// -ORBcallTimeout); an object reference may carry its own. When the time
// passes, the connection in use is closed (a late reply cannot be taken for
// another call's) and the caller gets CORBA::COMM_FAILURE with the minor
// code ETIMEDOUT, COMPLETED_MAYBE once the request may have been sent,
// COMPLETED_NO before. The setting is kept in the object behind the
// reference, read without a lock by invocations that start later.
#ifndef KORVOORB_CALL_TIMEOUT_H
#define KORVOORB_CALL_TIMEOUT_H

#include "korvoORB/basetypes.h"
#include "korvoORB/export.h"

namespace CORBA {
class Object;
}

namespace korvoORB {

// Gives the object behind obj its own call timeout in milliseconds, used
// instead of korvoORB::callTimeout; 0 = no limit for this object. A nil
// reference is ignored.
KORVOORB_EXPORT void setCallTimeout(CORBA::Object* obj, CORBA::ULong milliseconds);

}  // namespace korvoORB

#endif  // KORVOORB_CALL_TIMEOUT_H
