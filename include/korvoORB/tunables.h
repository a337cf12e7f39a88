// Process-wide runtime tunables. They are plain variables read without locks:
// programs set them before starting work (or through the -ORB options).
#ifndef KORVOORB_TUNABLES_H
#define KORVOORB_TUNABLES_H

#include "korvoORB/basetypes.h"
#include "korvoORB/export.h"
#include "korvoORB/log.h"

namespace korvoORB {

extern KORVOORB_EXPORT CORBA::Boolean strictIIOP;               // reject trailing octets after a message
extern KORVOORB_EXPORT CORBA::Boolean tcAliasExpand;            // expand aliases in TypeCode comparisons
extern KORVOORB_EXPORT char* serverName;                        // owned by the runtime; null until ORB_init
extern KORVOORB_EXPORT CORBA::ULong maxTcpConnectionPerServer;  // outgoing connections per server
// Seconds an outgoing TCP connect may take before it fails (0 counts as 1).
extern KORVOORB_EXPORT CORBA::ULong tcpConnectTimeout;

// The largest GIOP message the request engines accept, read when an engine is
// constructed. The setter stores the value without any check.
KORVOORB_EXPORT CORBA::ULong MaxMessageSize();
KORVOORB_EXPORT void MaxMessageSize(unsigned int size);

}  // namespace korvoORB

#endif  // KORVOORB_TUNABLES_H
