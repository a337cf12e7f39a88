#include "korvoORB/tunables.h"

namespace korvoORB {

std::atomic<CORBA::ULong> traceLevel{1};
std::atomic<CORBA::Boolean> strictIIOP{0};
std::atomic<CORBA::Boolean> tcAliasExpand{0};
char* serverName = nullptr;
CORBA::ULong maxTcpConnectionPerServer = 5;
CORBA::ULong tcpConnectTimeout = 10;
std::atomic<CORBA::ULong> callTimeout{0};
CORBA::ULong shutdownGracePeriod = 5000;
std::atomic<CORBA::Octet> giopMaxMinor{0};
std::atomic<CORBA::ULong> giopFragmentSize{0};
std::atomic<CORBA::Boolean> wideByteOrderMark{0};

}  // namespace korvoORB
