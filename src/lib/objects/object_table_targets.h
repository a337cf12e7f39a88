// korvo::objectTableTargets: the GIOP server engine's targets in this
// process: the local object table for 12-octet keys, the bootstrap agent of
// objects/bootstrap_agent.h for "INIT", and the loader hook for keys that
// name nothing. The object adapter hands them to the engine of every
// connection it serves. One instance for the process, constant-initialised;
// it holds no state of its own (each call takes the object table lock
// inside, never across).
#ifndef KORVO_OBJECTS_OBJECT_TABLE_TARGETS_H
#define KORVO_OBJECTS_OBJECT_TABLE_TARGETS_H

#include "giop/giop_server_targets.h"

namespace korvo {

giopServerTargets& objectTableTargets();

}  // namespace korvo

#endif  // KORVO_OBJECTS_OBJECT_TABLE_TARGETS_H
