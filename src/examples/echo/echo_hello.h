// What the two echo clients share: the one invocation (narrow a reference to
// Echo, send "Hello!", print what was sent and what came back) and the
// handlers around it.
#ifndef KORVO_EXAMPLES_ECHO_HELLO_H
#define KORVO_EXAMPLES_ECHO_HELLO_H

#include <functional>

#include "korvoORB/corba_object.h"

void hello(CORBA::Object_ptr obj);

// Obtains a reference with getReference and calls hello with it, inside the
// echo clients' handlers: COMM_FAILURE, a runtime bug report for
// korvoORB::fatalException, and a catch-all.
void helloWithHandlers(const std::function<CORBA::Object_ptr()>& getReference);

#endif  // KORVO_EXAMPLES_ECHO_HELLO_H
