// The trace and bug-report lines of the TCP incoming transport, shared by
// its rope, accepting thread, worker and factory.
#ifndef KORVO_TRANSPORT_TCP_INCOMING_LOG_H
#define KORVO_TRANSPORT_TCP_INCOMING_LOG_H

#include "korvoORB/basetypes.h"
#include "korvoORB/fatal_exception.h"
#include "korvoORB/log.h"

namespace korvo {
namespace tcpincoming {

// The component named by the transport's fatal exceptions.
constexpr const char* kSource = "tcpSocketMTfactory";

inline void log(CORBA::ULong level, const char* text) {
  if (korvoORB::traceLevel >= level) {
    korvoORB::log << text;
    korvoORB::log.flush();
  }
}

// A broken invariant met on a server thread, which must not let it escape.
inline void logBug(const korvoORB::fatalException& ex) {
  if (korvoORB::traceLevel >= 1) {
    korvoORB::log << "#### You have caught an korvoORB2 bug, details are as follows:\n"
                  << ex.file() << " " << ex.line() << ":" << ex.errmsg() << "\n";
    korvoORB::log.flush();
  }
}

}  // namespace tcpincoming
}  // namespace korvo

#endif  // KORVO_TRANSPORT_TCP_INCOMING_LOG_H
