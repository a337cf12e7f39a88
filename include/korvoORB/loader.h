// korvoORB::loader: the object loader hooks. When a request or a locate
// request names a key that is not in the local object table, the server
// engine asks the installed function for an object to forward the client
// to. Keys of 12 octets (the keys this runtime makes) go to the hook for
// keys; keys of any other length but the bootstrap agent's "INIT", such as
// the textual keys of corbaloc URLs ("NameService"), go intact to the hook
// for any keys where one is installed, and as the null key to the hook for
// keys otherwise.
//
// The function returns a reference the engine owns (and releases), or a nil
// reference when it has none for the key. The hook is meant to be installed
// before the server starts accepting requests; it is held atomically, so
// installing or removing it while requests are handled is still safe.
#ifndef KORVOORB_LOADER_H
#define KORVOORB_LOADER_H

#include "korvoORB/basetypes.h"
#include "korvoORB/export.h"
#include "korvoORB/object_key.h"

namespace CORBA {
class Object;
}  // namespace CORBA

namespace korvoORB {

class KORVOORB_EXPORT loader {
 public:
  typedef CORBA::Object* (*mapKeyToObject_t)(const korvoObjectKey& key);
  // Given the key as received: its octets (not NUL-terminated) and length.
  typedef CORBA::Object* (*mapAnyKeyToObject_t)(const CORBA::Octet* key, CORBA::ULong length);

  // Installs the hook for keys; a null pointer removes it.
  static void set(mapKeyToObject_t NewKeyToObject);
  // The installed hook, or null.
  static mapKeyToObject_t get();
  // Installs the hook for keys that are not 12 octets long; a null pointer
  // removes it.
  static void setAnyKey(mapAnyKeyToObject_t NewAnyKeyToObject);
  static mapAnyKeyToObject_t getAnyKey();
  // Whether the objects the hooks give are the keys' new home for good: a
  // GIOP 1.2 client is then answered LOCATION_FORWARD_PERM (or
  // OBJECT_FORWARD_PERM) and replaces its reference's profiles; clients of
  // earlier versions get the plain forward. Off by default.
  static void setPermanent(CORBA::Boolean permanent);
  static CORBA::Boolean permanent();

  loader() = delete;
};

}  // namespace korvoORB

#endif  // KORVOORB_LOADER_H
