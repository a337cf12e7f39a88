// The profiles of a context served by every replica of a shared naming
// graph: one IIOP 1.0 profile per replica, in the order the replicas were
// listed, each with the context's key, so that a client moves on to the
// next replica by itself when one is down.
#ifndef KORVO_SERVICES_NAMING_REPLICA_PROFILES_H
#define KORVO_SERVICES_NAMING_REPLICA_PROFILES_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korvoORB/iop.h"
#include "naming_server/naming_directory.h"

namespace korvo_naming {

struct ReplicaAddress {
  std::string host;
  std::uint16_t port = 0;
};

// Parses HOST:PORT (PORT 1 to 65535, HOST non-empty without ':' or
// spaces). False for anything else.
bool parseReplicaAddress(const std::string& text, ReplicaAddress* out);

// Whether profile is an IIOP profile at the address of one of replicas
// (host text and port as listed). A malformed profile is none.
bool namesReplica(const IOP::TaggedProfile& profile, const std::vector<ReplicaAddress>& replicas);

// A new profile list naming key at every replica of replicas.
std::unique_ptr<IOP::TaggedProfileList> replicaProfiles(const std::vector<ReplicaAddress>& replicas,
                                                        const ContextKey& key);

}  // namespace korvo_naming

#endif  // KORVO_SERVICES_NAMING_REPLICA_PROFILES_H
