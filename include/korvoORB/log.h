// korvoORB::log, the runtime's one trace stream, and the trace level that
// gates it. The stream writes to standard error, adds nothing of its own and
// holds no state, so it needs no lock: each message is one chain of insertions
// followed by one flush().
#ifndef KORVOORB_LOG_H
#define KORVOORB_LOG_H

#include <atomic>

#include "korvoORB/basetypes.h"
#include "korvoORB/export.h"

namespace korvoORB {

class KORVOORB_EXPORT logStream {
 public:
  logStream& operator<<(char c);
  logStream& operator<<(const char* s);
  logStream& operator<<(const void* p);
  logStream& operator<<(int n);
  logStream& operator<<(unsigned int n);
  logStream& operator<<(unsigned short n);
  logStream& operator<<(long n);
  logStream& operator<<(unsigned long n);
  logStream& operator<<(double d);
  logStream& flush();
};

extern KORVOORB_EXPORT logStream& log;

// Messages are written when traceLevel reaches their level: 1 failures and
// misuse, 2 start-up, 5 connection life, 10 bootstrap lookups, 11 retries and
// scans, 15 internal tracing, 20 reference counts. Atomic, because a later
// ORB_init may set it while the runtime's threads read it; it is still read
// and written as a plain number.
extern KORVOORB_EXPORT std::atomic<CORBA::ULong> traceLevel;

}  // namespace korvoORB

#endif  // KORVOORB_LOG_H
