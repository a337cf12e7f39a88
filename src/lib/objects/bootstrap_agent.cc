/*
 * Keeps one process-wide lookup function and calls it afresh for each query, so no agent reference
 * is stored between calls.
 */
#include "objects/bootstrap_agent.h"

#include <atomic>

#include "korvoORB/object_table.h"

namespace {

std::atomic<korvo::bootstrapAgentLookup> agentLookup{nullptr};

}  // namespace

namespace korvo {

void setBootstrapAgentLookup(bootstrapAgentLookup lookup) { agentLookup.store(lookup, std::memory_order_release); }

korvoObject* bootstrapAgentObject() {
  const bootstrapAgentLookup lookup = agentLookup.load(std::memory_order_acquire);
  return lookup ? lookup() : nullptr;
}

CORBA::Boolean bootstrapAgentServed() {
  korvoObject* agent = bootstrapAgentObject();
  if (!agent) return 0;
  // Only the agent's presence matters here, so the reference from the lookup goes straight back.
  objectRelease(agent);
  return 1;
}

}  // namespace korvo
