// The ORB's operations on references: initial references through the store,
// and the stringified form of references.
#include <cstring>

#include "frame/initial_references.h"
#include "korvoORB/corba_object.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/ior.h"
#include "korvoORB/object.h"
#include "korvoORB/object_table.h"
#include "korvoORB/orb.h"

namespace CORBA {

Object_ptr ORB::resolve_initial_references(const char* identifier) {
  if (!identifier) throw InvalidName();
  Object_var ref(korvoInitialReferences::singleton().get(identifier));
  if (!is_nil(ref)) return ref._retn();
  if (std::strcmp(identifier, "InterfaceRepository") == 0) throw INTF_REPOS(0, COMPLETED_NO);
  if (std::strcmp(identifier, "NameService") == 0) throw NO_RESOURCES(0, COMPLETED_NO);
  throw InvalidName();
}

ORB::ObjectIdList* ORB::list_initial_services() { return korvoInitialReferences::singleton().list(); }

char* ORB::object_to_string(Object_ptr obj) {
  return korvo::objectToString(is_nil(obj) ? nullptr : obj->PR_getobj());
}

Object_ptr ORB::string_to_object(const char* ior) {
  if (!ior) throw MARSHAL(0, COMPLETED_NO);
  korvoObject* obj = korvo::stringToObject(ior);
  if (!obj) return Object::_nil();
  auto* face = static_cast<Object_ptr>(obj->_widenFromTheMostDerivedIntf(nullptr, 0));
  if (!face) {
    // An object without a CORBA::Object face cannot be handed out.
    korvo::objectRelease(obj);
    return Object::_nil();
  }
  return face;
}

}  // namespace CORBA

void _korvo_set_NameService(CORBA::Object_ptr obj) { korvoInitialReferences::singleton().set("NameService", obj); }
