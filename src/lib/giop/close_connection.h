// korvo::giopCloseConnection: the GIOP 1.0 CloseConnection message a server
// sends before it closes a connection of its own accord: "GIOP", version
// 1.0, little-endian, type 5, no body. The object adapter hands it to its
// incoming transport as the connections' farewell. Constant data, no lock.
#ifndef KORVO_GIOP_CLOSE_CONNECTION_H
#define KORVO_GIOP_CLOSE_CONNECTION_H

#include <cstddef>

#include "korvoORB/basetypes.h"
#include "korvoORB/giop.h"

namespace korvo {

inline constexpr std::size_t giopCloseConnectionSize = GIOP_Basetypes::MessageHeader::size;
inline constexpr CORBA::Octet giopCloseConnectionMessage[giopCloseConnectionSize] = {
    'G', 'I', 'O', 'P', 1, 0, 1, GIOP::CloseConnection, 0, 0, 0, 0};

}  // namespace korvo

#endif  // KORVO_GIOP_CLOSE_CONNECTION_H
