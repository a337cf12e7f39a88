// The idle-connection scan periods. Two background threads close connections
// that have gone unused for a whole scan period: the incoming scavenger for
// the connections accepted through the object adapter's incoming factories,
// the outgoing scavenger for those opened through the outgoing factories.
// An idle connection therefore lives between one and two periods.
//
// The periods are process-wide and may be read and changed from any thread;
// a thread already waiting uses the new value after its next scan.
#ifndef KORVOORB_SCAVENGER_H
#define KORVOORB_SCAVENGER_H

#include "korvoORB/basetypes.h"
#include "korvoORB/export.h"

namespace korvoORB {

// The underlying type is fixed so that any other value a caller passes is
// still a well-defined value, which the functions below treat as stated.
enum idleConnType : int { idleConnIncoming = 0, idleConnOutgoing = 1 };

// The scan period in seconds (30 unless changed; 0 means no scanning): the
// outgoing period for any non-zero t, else the incoming one.
KORVOORB_EXPORT CORBA::ULong idleConnectionScanPeriod(idleConnType t);

// Sets the period of kind t (other values of t are ignored). A running
// thread of that kind is woken at once: it scans now, unless the new period
// is 0, and then waits for the new period. A kind whose thread does not run
// yet is started when the new period is non-zero.
KORVOORB_EXPORT void idleConnectionScanPeriod(idleConnType t, CORBA::ULong seconds);

}  // namespace korvoORB

#endif  // KORVOORB_SCAVENGER_H
