/*
 * Gives the runtime's process-wide settings the values they have before anything assigns them;
 * traceLevel alone is atomic here, so one thread may change it while others read it.
 */
#include "korvoORB/tunables.h"

namespace GIOP_Basetypes {
CORBA::ULong max_giop_message_size = 2097152;
}  // namespace GIOP_Basetypes

namespace korvoORB {

std::atomic<CORBA::ULong> traceLevel{1};
CORBA::Boolean strictIIOP = 0;
CORBA::Boolean tcAliasExpand = 0;
char* serverName = nullptr;
CORBA::ULong maxTcpConnectionPerServer = 5;
CORBA::ULong tcpConnectTimeout = 10;
CORBA::ULong callTimeout = 0;
CORBA::ULong shutdownGracePeriod = 5000;

CORBA::ULong MaxMessageSize() { return GIOP_Basetypes::max_giop_message_size; }

void MaxMessageSize(unsigned int size) { GIOP_Basetypes::max_giop_message_size = size; }

}  // namespace korvoORB
