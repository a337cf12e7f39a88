// The client's answer to a GIOP 1.2 NEEDS_ADDRESSING_MODE reply; the rest of
// the target address's client side is korvo::prepareEngine
// (korvoORB/invocation.h). Stateless; the object records the form itself.
#ifndef KORVO_OBJECTS_TARGET_ADDRESS_H
#define KORVO_OBJECTS_TARGET_ADDRESS_H

class GIOP_C;
class korvoObject;

namespace korvo {

// Reads the AddressingDisposition the reply asks for, completes the reply
// and makes obj's later attempts use that form. A value outside the three
// forms is refused: CORBA::MARSHAL(0, COMPLETED_NO), the server did not run
// the request.
void followAddressingMode(korvoObject* obj, GIOP_C& giop);

}  // namespace korvo

#endif  // KORVO_OBJECTS_TARGET_ADDRESS_H
