// Starting and stopping the idle-connection scavenger threads, for the object
// adapter (the incoming kind) and the runtime start-up (the outgoing kind),
// the incoming factories handed to the incoming kind by its caller, and the
// scan of one factory that both threads run.
//
// A process-wide control lock guards which threads exist; it is taken by
// these functions only and never held while a caller's lock is awaited, so
// they may be called with the adapter lock held, provided the incoming
// factories can be listed without that lock. Threads still running when the
// process exits (or the library is unloaded) are stopped and joined before
// the runtime's static objects go; starts after that do nothing.
#ifndef KORVO_TRANSPORT_SCAVENGER_CONTROL_H
#define KORVO_TRANSPORT_SCAVENGER_CONTROL_H

#include "korvoORB/basetypes.h"
#include "korvoORB/scavenger.h"

class ropeFactory;
class ropeFactoryList;

namespace korvo {

// The factories the incoming thread scans, handed over by whoever registers
// the process's root object manager (null: nothing to scan, as before the
// adapter exists). The list must stay alive until it is replaced, or until
// the incoming thread has stopped.
void incomingScavengerFactories(ropeFactoryList* l);

// Starts the thread of the kind unless it runs already or its period is 0.
void startIncomingScavenger();
void startOutgoingScavenger();

// Tells the thread of the kind to finish, wakes it and joins it; nothing
// happens when it does not run. The wait for the thread is bounded: a thread
// that has not finished within it is left to end on its own (and logged).
// The adapter stops the incoming kind; the outgoing kind is stopped only at
// exit, or by tests.
void stopIncomingScavenger();
void stopOutgoingScavenger();

// Whether the thread of the kind exists.
CORBA::Boolean scavengerRunning(korvoORB::idleConnType t);

// One scan of f's connections, logging under name ("inScavenger",
// "outScavenger"): every strand that no one is using or waiting for has its
// idle mark set, and one whose mark was already set (no write since the last
// scan) is shut down. Takes the anchor lock, then each rope lock in turn;
// never waits for a busy strand.
void scanIdleConnections(ropeFactory* f, const char* name);

}  // namespace korvo

#endif  // KORVO_TRANSPORT_SCAVENGER_CONTROL_H
