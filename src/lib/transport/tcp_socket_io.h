// Socket set-up shared by the outgoing and incoming halves of the TCP
// transport: turning an endpoint into an IPv4 address, opening and
// connecting a socket within a time limit, and the options every connection
// gets. Stateless functions; no lock. Only transport code includes this
// header (it brings in the platform's socket types).
#ifndef KORVO_TRANSPORT_TCP_SOCKET_IO_H
#define KORVO_TRANSPORT_TCP_SOCKET_IO_H

#include <netinet/in.h>

#include <string>

#include "korvoORB/basetypes.h"

namespace korvo {

// Fills addr with host and port: a dotted quad is converted directly (the
// all-ones address counts as unknown), any other name is looked up and its
// first IPv4 address taken. False when the host is unknown.
bool tcpAddress(const char* host, CORBA::UShort port, sockaddr_in& addr);

// A new IPv4 stream socket, non-blocking and closed on exec, ready for
// tcpConnect: the socket or -1 with errno set.
int tcpOpenSocket();

// Connects fd (from tcpOpenSocket) to addr, waiting at most timeoutSecs
// (0 is taken as 1), then makes the socket blocking and turns Nagle's
// algorithm off. Returns 0 on success, else the system error number
// (ETIMEDOUT when the limit passed). Interrupted waits are resumed. The
// caller closes fd on failure.
int tcpConnect(int fd, const sockaddr_in& addr, CORBA::ULong timeoutSecs);
// As tcpConnect with the limit in milliseconds (0 fails at once with
// ETIMEDOUT unless the connect completes immediately).
int tcpConnectMs(int fd, const sockaddr_in& addr, unsigned long timeoutMs);

// Sends every octet as soon as it is written: requests and replies are whole
// messages handed over in one call, so waiting to coalesce them only adds
// latency. Failure is harmless and ignored.
void tcpSetNoDelay(int fd);

// The system's text for error number err ("Connection refused").
std::string systemErrorText(int err);

}  // namespace korvo

#endif  // KORVO_TRANSPORT_TCP_SOCKET_IO_H
