// The one-time start-up sequence of the runtime, run by CORBA::ORB_init with
// the ORB initialisation lock held, before the ORB object exists.
#ifndef KORVO_FRAME_RUNTIME_STARTUP_H
#define KORVO_FRAME_RUNTIME_STARTUP_H

#include "korvoORB/basetypes.h"

namespace korvo {

// Runs the start-up steps in order. A CORBA::INITIALIZE raised by a step
// passes through unchanged; any other CORBA or library exception becomes
// CORBA::INITIALIZE(0, COMPLETED_NO). Steps that took effect before a failure
// stay; a later ORB_init runs the whole sequence again.
void runtimeStartup(const char* initialHost, CORBA::UShort initialPort);

// For tests only: when set, called as the first step with the same arguments,
// so that a test can make the sequence fail. Set and cleared by a single
// thread while no ORB_init runs.
using RuntimeStartupHook = void (*)(const char* initialHost, CORBA::UShort initialPort);
extern RuntimeStartupHook runtimeStartupTestHook;

}  // namespace korvo

#endif  // KORVO_FRAME_RUNTIME_STARTUP_H
