// The keys of the portable object adapter, and the hook through which the
// server engine's targets hand that adapter the requests for them.
//
// An adapter key starts with the 4-octet mark below and is longer than 12
// octets, so that it is never a basic adapter key (12 octets), never the
// bootstrap agent's "INIT" and never a textual key (a NUL first octet): the
// engine's targets route every key that carries the mark to the adapter and
// none to the loader hook. What follows the mark is the adapter's own.
//
// The hook is an atomic pointer, installed once by the adapter when its root
// is made and never withdrawn while the process runs; it takes no lock.
#ifndef KORVO_OBJECTS_ADAPTER_KEY_H
#define KORVO_OBJECTS_ADAPTER_KEY_H

#include <cstddef>
#include <cstring>

#include "giop/giop_server_targets.h"
#include "korvoORB/basetypes.h"
#include "korvoORB/object_key.h"

namespace korvo {

constexpr CORBA::Octet adapterKeyMark[4] = {0, 'K', 'V', 'P'};

inline bool isAdapterKey(const CORBA::Octet* key, std::size_t length) {
  return length > korvoObjectKey::size && std::memcmp(key, adapterKeyMark, sizeof adapterKeyMark) == 0;
}

// What the engine's targets ask of the adapter that owns the marked keys.
class keyedAdapter {
 public:
  // Serves the Request s has read up to its arguments, whose key carries
  // the mark; as giopServerTargets::upcall.
  virtual giopServerTargets::upcallResult upcall(GIOP_S& s) = 0;
  // Whether a request for the key would find its object now.
  virtual bool exists(const CORBA::Octet* key, CORBA::ULong length) = 0;

 protected:
  constexpr keyedAdapter() = default;
  ~keyedAdapter() = default;
};

void setKeyedAdapter(keyedAdapter* adapter);
keyedAdapter* getKeyedAdapter();

}  // namespace korvo

#endif  // KORVO_OBJECTS_ADAPTER_KEY_H
