// CORBA::LocalObject: the base of local interfaces, objects that live in one
// process and are never reached through a request: the portable adapter's
// POA, POAManager, Current and policies, and the local interfaces of IDL.
// A local object is a CORBA::Object, so it is resolved, narrowed, duplicated
// and released as any reference is; it has no key and no profiles, writing
// its reference raises CORBA::MARSHAL(0, COMPLETED_NO), and the release of
// its last reference deletes it. Reference counts are kept under the object
// table lock, as every object's are.
//
// Base of generated code: stubs and skeletons include this header; a program
// gets it through them or korvoORB/CORBA.h.
#ifndef KORVOORB_LOCAL_OBJECT_H
#define KORVOORB_LOCAL_OBJECT_H

#include "korvoORB/corba_object.h"
#include "korvoORB/export.h"
#include "korvoORB/object.h"

namespace CORBA {

// Local interfaces derive from it virtually; the object core is a plain
// base here, so that no derived class constructs it as an object with a key.
class KORVOORB_EXPORT LocalObject : public korvoObject, public virtual Object {
 public:
  ~LocalObject() override;
  LocalObject(const LocalObject&) = delete;
  LocalObject& operator=(const LocalObject&) = delete;

  // Null names the CORBA::Object part; a local interface answers its own
  // repository ids.
  void* _widenFromTheMostDerivedIntf(const char* repoId, CORBA::Boolean is_cxx_type_id = 0) override;

 protected:
  // Reference count 1, the creator's reference.
  LocalObject();
};

}  // namespace CORBA

#endif  // KORVOORB_LOCAL_OBJECT_H
