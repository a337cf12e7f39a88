/*
 * Reports a broken strand invariant, either with an exception or by ending the process.
 */
#include "transport/connection_checks.h"

#include <cstdlib>

#include "korvoORB/fatal_exception.h"
#include "korvoORB/log.h"

namespace korvo {

void connectionAssertFailed(int line, const char* condition) {
  throw korvoORB::fatalException("strand", line, condition);
}

void connectionAssertAbort(int line, const char* condition) {
  if (korvoORB::traceLevel >= 1) {
    korvoORB::log << "strand: assertion failed at line " << line << ": " << condition << "\n";
    // Flushed by hand, since abort runs no destructors or exit handlers.
    korvoORB::log.flush();
  }
  std::abort();
}

}  // namespace korvo
