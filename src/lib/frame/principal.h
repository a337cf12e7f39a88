// korvo::myPrincipalID, the principal every client request carries. The
// start-up sequence sets it under the ORB initialisation lock before the ORB
// exists; afterwards it is only read, without a lock.
#ifndef KORVO_FRAME_PRINCIPAL_H
#define KORVO_FRAME_PRINCIPAL_H

#include "korvoORB/sequence.h"

namespace korvo {

using PrincipalID = _CORBA_Unbounded_Sequence__Octet;

extern PrincipalID myPrincipalID;

// Sets myPrincipalID to the default principal: "nobody" and its NUL, 7 octets.
void setDefaultPrincipal();

}  // namespace korvo

#endif  // KORVO_FRAME_PRINCIPAL_H
