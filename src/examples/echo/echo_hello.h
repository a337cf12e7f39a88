// What the two echo clients share: the one invocation (narrow a reference to
// Echo, send "Hello!", print what was sent and what came back) and the
// report of a runtime bug.
#ifndef KORVO_EXAMPLES_ECHO_HELLO_H
#define KORVO_EXAMPLES_ECHO_HELLO_H

#include "korvoORB/corba_object.h"
#include "korvoORB/fatal_exception.h"

void hello(CORBA::Object_ptr obj);

// Prints a runtime bug report for ex, as both echo clients do.
void printFatalException(const korvoORB::fatalException& ex);

#endif  // KORVO_EXAMPLES_ECHO_HELLO_H
