#include <memory>

#include "korvoORB/create_obj_ref.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/iop.h"
#include "korvoORB/ior.h"
#include "korvoORB/object.h"

namespace korvo {

char* objectToString(const korvoObject* obj) {
  if (!obj) return IOP::iorToEncapStr(nullptr, nullptr);
  // A local-interface object has no reference to write.
  if (obj->is_localInterface()) throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO);
  return IOP::iorToEncapStr(reinterpret_cast<const unsigned char*>(obj->NP_IRRepositoryId()), obj->iopProfiles());
}

korvoObject* stringToObject(const char* str) {
  char* rawId = nullptr;
  IOP::TaggedProfileList* profiles = nullptr;
  if (!stringToIor(str, rawId, profiles)) return nullptr;
  // Frees the id array on return, also when createObjRef throws.
  std::unique_ptr<char[]> id(rawId);
  // Released: createObjRef owns the list whatever happens.
  return createObjRef(id.get(), nullptr, profiles, 1);
}

}  // namespace korvo
