// Process-wide runtime tunables, exported variables set by programs or by the
// -ORB options of CORBA::ORB_init.
//
// Every call of CORBA::ORB_init applies the options it is given, the first
// and any later one, so a later call may set a tunable while server and
// client threads read it: the tunables those threads read (strictIIOP,
// tcAliasExpand, callTimeout, giopMaxMinor, korvoORB::traceLevel in log.h, the message size
// limit behind MaxMessageSize) are atomic, and a value set is seen by requests that start
// after it. The rest are read by the runtime only while it starts or makes a
// connection and are best set before work starts: serverName is replaced
// under the ORB initialisation lock (the old text is freed, so a program must
// not keep a pointer to it across an ORB_init), maxTcpConnectionPerServer,
// tcpConnectTimeout and shutdownGracePeriod are plain variables for the
// program to set.
#ifndef KORVOORB_TUNABLES_H
#define KORVOORB_TUNABLES_H

#include <atomic>

#include "korvoORB/basetypes.h"
#include "korvoORB/export.h"
#include "korvoORB/log.h"

namespace korvoORB {

extern KORVOORB_EXPORT std::atomic<CORBA::Boolean> strictIIOP;     // reject trailing octets after a message
extern KORVOORB_EXPORT std::atomic<CORBA::Boolean> tcAliasExpand;  // expand aliases in TypeCode comparisons
extern KORVOORB_EXPORT char* serverName;                        // owned by the runtime; null until ORB_init
extern KORVOORB_EXPORT CORBA::ULong maxTcpConnectionPerServer;  // outgoing connections per server
// Seconds an outgoing TCP connect may take before it fails (0 counts as 1).
extern KORVOORB_EXPORT CORBA::ULong tcpConnectTimeout;
// Milliseconds one remote invocation may take in all (connecting, sending,
// waiting for the reply, retries and forwards), 0 = no limit (the default).
// -ORBcallTimeout sets it; korvoORB::setCallTimeout overrides it per object.
extern KORVOORB_EXPORT std::atomic<CORBA::ULong> callTimeout;
// Milliseconds CORBA::BOA::impl_shutdown waits for running upcalls to send
// their replies before it closes the connections (default 5000).
extern KORVOORB_EXPORT CORBA::ULong shutdownGracePeriod;
// The highest GIOP minor version (of major version 1) this process speaks as
// a client and the IIOP version of the profiles it publishes: 0, 1 or 2,
// set by -ORBgiopMaxVersion 1.0|1.1|1.2 (default 0, GIOP 1.0). A request
// goes out in the lower of this and the target profile's IIOP version. As a
// server the runtime answers every version up to 1.2 whatever this says.
extern KORVOORB_EXPORT std::atomic<CORBA::Octet> giopMaxMinor;
// The largest body of one fragment of a request the client sends in GIOP 1.1
// or later, set by -ORBgiopFragmentSize BYTES (default 0: requests are never
// sent in fragments; otherwise at least 16). A request whose body passes it
// goes out as a first message and Fragment messages, each at most this long
// (1.2 shortens them to keep the lengths of all but the last a multiple of 8).
extern KORVOORB_EXPORT std::atomic<CORBA::ULong> giopFragmentSize;
// 1: wide characters and wide strings of GIOP 1.2 messages go out after a
// byte-order mark, so that a peer that reads unmarked UTF-16 as big-endian
// (Combat does) reads them right; set by -ORBwideByteOrderMark 0|1 (default
// 0: no mark, the units in the message's byte order). Read as each message
// is begun.
extern KORVOORB_EXPORT std::atomic<CORBA::Boolean> wideByteOrderMark;

// The largest GIOP message the request engines accept, read when an engine is
// constructed. The setter stores the value without any check; both are
// safe to call from any thread.
KORVOORB_EXPORT CORBA::ULong MaxMessageSize();
KORVOORB_EXPORT void MaxMessageSize(unsigned int size);

}  // namespace korvoORB

#endif  // KORVOORB_TUNABLES_H
