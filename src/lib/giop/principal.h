// korvo::myPrincipalID, the principal every client request carries (the
// client engine writes it; it lives with the engines for that reason). The
// start-up sequence sets it under the ORB initialisation lock before the ORB
// exists; afterwards it is only read, without a lock.
#ifndef KORVO_GIOP_PRINCIPAL_H
#define KORVO_GIOP_PRINCIPAL_H

#include "korvoORB/sequence.h"

namespace korvo {

using PrincipalID = _CORBA_Unbounded_Sequence__Octet;

extern PrincipalID myPrincipalID;

// Sets myPrincipalID to the default principal: "nobody" and its NUL, 7 octets.
void setDefaultPrincipal();

}  // namespace korvo

#endif  // KORVO_GIOP_PRINCIPAL_H
