// Process-wide runtime tunables. They are plain variables read without locks:
// programs set them before starting work (or through the -ORB options).
#ifndef KORVOORB_TUNABLES_H
#define KORVOORB_TUNABLES_H

#include "korvoORB/basetypes.h"
#include "korvoORB/export.h"
#include "korvoORB/log.h"

namespace korvoORB {

extern CORBA::Boolean strictIIOP;      // reject trailing octets after a message
extern CORBA::Boolean tcAliasExpand;   // expand aliases in TypeCode comparisons
extern char* serverName;               // owned by the runtime; null until ORB_init
extern CORBA::ULong maxTcpConnectionPerServer;  // outgoing connections per server
// Seconds an outgoing TCP connect may take before it fails (0 counts as 1).
extern CORBA::ULong tcpConnectTimeout;
// Milliseconds one remote invocation may take in all (connecting, sending,
// waiting for the reply, retries and forwards), 0 = no limit (the default).
// -ORBcallTimeout sets it; korvoORB::setCallTimeout overrides it per object.
extern KORVOORB_EXPORT CORBA::ULong callTimeout;
// Milliseconds CORBA::BOA::impl_shutdown waits for running upcalls to send
// their replies before it closes the connections (default 5000).
extern KORVOORB_EXPORT CORBA::ULong shutdownGracePeriod;

// The largest GIOP message the request engines accept, read when an engine is
// constructed. The setter stores the value without any check.
CORBA::ULong MaxMessageSize();
void MaxMessageSize(unsigned int size);

}  // namespace korvoORB

#endif  // KORVOORB_TUNABLES_H
