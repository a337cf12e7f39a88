// korvoORB::loader: the object loader hook. When a request or a locate request
// names a key that is not in the local object table, the server engine asks
// the installed function for an object to forward the client to.
//
// The function returns a reference the engine owns (and releases), or a nil
// reference when it has none for the key. The hook is meant to be installed
// before the server starts accepting requests; it is held atomically, so
// installing or removing it while requests are handled is still safe.
#ifndef KORVOORB_LOADER_H
#define KORVOORB_LOADER_H

#include "korvoORB/export.h"
#include "korvoORB/object_key.h"

namespace CORBA {
class Object;
}  // namespace CORBA

namespace korvoORB {

class KORVOORB_EXPORT loader {
 public:
  typedef CORBA::Object* (*mapKeyToObject_t)(const korvoObjectKey& key);

  // Installs the hook; a null pointer removes it.
  static void set(mapKeyToObject_t NewKeyToObject);
  // The installed hook, or null.
  static mapKeyToObject_t get();

  loader() = delete;
};

}  // namespace korvoORB

#endif  // KORVOORB_LOADER_H
