// The bootstrap agent this process serves under the 4-octet key "INIT".
// The initial-reference store installs a lookup that returns its agent object
// with one reference for the caller, or null when it has none; a null lookup
// (the default) means no agent is served. The lookup is an atomic pointer:
// every function here is safe to call from any thread.
#ifndef KORVO_OBJECTS_BOOTSTRAP_AGENT_H
#define KORVO_OBJECTS_BOOTSTRAP_AGENT_H

#include "korvoORB/basetypes.h"

class korvoObject;

namespace korvo {

using bootstrapAgentLookup = korvoObject* (*)();
void setBootstrapAgentLookup(bootstrapAgentLookup lookup);
// The agent with one reference for the caller (release it with
// korvo::objectRelease), or null.
korvoObject* bootstrapAgentObject();
// Whether this process serves a bootstrap agent now.
CORBA::Boolean bootstrapAgentServed();

}  // namespace korvo

#endif  // KORVO_OBJECTS_BOOTSTRAP_AGENT_H
