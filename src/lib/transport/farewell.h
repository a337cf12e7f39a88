// korvo::farewell: the message a server writes on an accepted connection
// before it closes the connection of its own accord (idle, or the adapter
// going down), so that the client knows no reply is lost. The transport
// does not know the protocol spoken on its connections: the layer that owns
// the protocol hands the message to the incoming factory together with the
// function that serves the connections. The octets are constant data that
// outlive every strand; nothing here is guarded.
#ifndef KORVO_TRANSPORT_FAREWELL_H
#define KORVO_TRANSPORT_FAREWELL_H

#include <cstddef>

#include "korvoORB/basetypes.h"

namespace korvo {

struct farewell {
  // A whole message, or null with size 0: the connection is closed without
  // a word.
  const CORBA::Octet* octets = nullptr;
  std::size_t size = 0;
};

}  // namespace korvo

#endif  // KORVO_TRANSPORT_FAREWELL_H
