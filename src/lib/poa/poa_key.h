// The object keys of the portable adapter. A key is
//
//   mark (4, objects/adapter_key.h) | lifespan (1: 'T' transient, 'P'
//   persistent) | POA mark (12) | component count (4) | per component:
//   length (4) and name octets | object id (the rest)
//
// with every number big-endian. The POA mark of a TRANSIENT POA is 8
// octets of this process followed by the POA's serial in the process, so a
// key of another process or of a POA since destroyed names nothing here;
// a PERSISTENT POA's is 12 zero octets, so its keys stay valid across runs.
// Keys are at least 21 octets long: never a basic adapter key (12), never
// "INIT" (4). Values only; no lock.
#ifndef KORVO_POA_POA_KEY_H
#define KORVO_POA_POA_KEY_H

#include <array>
#include <string>
#include <vector>

#include "korvoORB/basetypes.h"

namespace korvo {

using poaMark = std::array<CORBA::Octet, 12>;

struct poaKey {
  bool persistent = false;
  poaMark mark{};
  // Names from below the RootPOA down to the POA itself; empty for the root.
  std::vector<std::string> path;
  std::string objectId;
};

// The key octets up to the object id.
std::string poaKeyPrefix(bool persistent, const poaMark& mark, const std::vector<std::string>& path);
// False for octets that are not a well-formed key of this adapter.
bool parsePoaKey(const CORBA::Octet* key, std::size_t length, poaKey& out);
// Eight octets drawn once per process, which another process on this host,
// or this program run again, draws differently.
const std::array<CORBA::Octet, 8>& processStamp();
// A TRANSIENT POA's mark: processStamp and the next serial.
poaMark newTransientMark();

}  // namespace korvo

#endif  // KORVO_POA_POA_KEY_H
