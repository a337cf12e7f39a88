// Why the last CORBA::ORB_init or CORBA::ORB::BOA_init on the calling thread
// failed: the option parsers and the start-up note the reason here as they
// log it, and the entry points raise CORBA::INITIALIZE with it as the detail
// text. Thread-local state: no lock.
#ifndef KORVO_FRAME_INIT_FAILURE_H
#define KORVO_FRAME_INIT_FAILURE_H

#include <string>

#include "korvoORB/exceptions.h"

namespace korvo {

// Records reason (one line, no newline); arguments: the program's arguments
// were at fault (an unknown, missing or invalid option).
void noteInitFailure(const std::string& reason, bool arguments);
// Throws CORBA::INITIALIZE(minor, status) with the reason noted since the
// last call (none noted: the exception has no detail).
[[noreturn]] void throwInitFailure(CORBA::ULong minor = 0, CORBA::CompletionStatus status = CORBA::COMPLETED_NO);

}  // namespace korvo

#endif  // KORVO_FRAME_INIT_FAILURE_H
