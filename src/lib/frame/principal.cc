#include "frame/principal.h"

namespace korvo {

PrincipalID myPrincipalID;

void setDefaultPrincipal() {
  static const char kNobody[] = "nobody";  // sizeof counts the NUL: 7 octets
  myPrincipalID.assign(kNobody, kNobody + sizeof kNobody);
}

}  // namespace korvo
