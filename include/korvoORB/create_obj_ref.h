// korvo::createObjRef: the one function that decides what object a decoded
// reference (type id and profile list) becomes: the implementation object of
// this process that its profiles name, or a proxy for the remote object.
// It takes no lock of its own.
//
// Base of generated code: stubs and skeletons include this header; a program
// gets it through them.
#ifndef KORVOORB_CREATE_OBJ_REF_H
#define KORVOORB_CREATE_OBJ_REF_H

#include "korvoORB/basetypes.h"
#include "korvoORB/export.h"

class korvoObject;
namespace IOP {
class TaggedProfileList;
}

namespace korvo {

// mostDerived: the reference's type id; target: the type the caller needs
// (null for any). Returns the object with one reference for the caller. With
// release true the function takes ownership of profiles in every outcome,
// with release false it copies the list where it keeps one.
KORVOORB_EXPORT korvoObject* createObjRef(const char* mostDerived, const char* target, IOP::TaggedProfileList* profiles,
                                          CORBA::Boolean release);

}  // namespace korvo

#endif  // KORVOORB_CREATE_OBJ_REF_H
