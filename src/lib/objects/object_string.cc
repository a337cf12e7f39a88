#include <memory>

#include "korvoORB/create_obj_ref.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/iop.h"
#include "korvoORB/ior.h"

namespace korvo {

char* objectToString(const korvoObject* obj) {
  if (!obj) return IOP::iorToEncapStr(nullptr, nullptr);
  // korvoObject does not carry its repository id and profiles yet. The object
  // core completes this branch with
  // IOP::iorToEncapStr(obj->NP_IRRepositoryId(), obj->iopProfiles()).
  throw CORBA::NO_IMPLEMENT(0, CORBA::COMPLETED_NO);
}

korvoObject* stringToObject(const char* str) {
  char* rawId = nullptr;
  IOP::TaggedProfileList* profiles = nullptr;
  if (!stringToIor(str, rawId, profiles)) return nullptr;
  std::unique_ptr<char[]> id(rawId);
  // Released: createObjRef owns the list whatever happens.
  return createObjRef(id.get(), nullptr, profiles, 1);
}

}  // namespace korvo
