#include "giop/principal.h"

namespace korvo {

PrincipalID myPrincipalID;

void setDefaultPrincipal() {
  static const char kNobody[] = "nobody";  // sizeof counts the NUL: 7 octets
  myPrincipalID.length(sizeof kNobody);
  for (CORBA::ULong i = 0; i < sizeof kNobody; ++i) myPrincipalID[i] = static_cast<CORBA::Octet>(kNobody[i]);
}

}  // namespace korvo
