// AnonymousObject: the proxy of a reference whose type no proxy factory knows
// and for which the caller named no type. It is a plain CORBA::Object whose
// repository id is still to be confirmed: the id given is also its pending
// id, so the first invocation asks the remote object _is_a of it. It has no
// operations of its own besides those of CORBA::Object. Owned and locked as
// every proxy (object.h).
//
// Base of generated code: stubs and skeletons include this header; a program
// gets it through them.
#ifndef KORVOORB_ANONYMOUS_OBJECT_H
#define KORVOORB_ANONYMOUS_OBJECT_H

#include "korvoORB/basetypes.h"
#include "korvoORB/corba_object.h"
#include "korvoORB/export.h"
#include "korvoORB/iop.h"
#include "korvoORB/object.h"

class KORVOORB_EXPORT AnonymousObject : public virtual korvoObject, public virtual CORBA::Object {
 public:
  // The proxy constructor's arguments and ownership rules (object.h); the new
  // object is registered with one reference, the caller's.
  AnonymousObject(const char* repoId, Rope* r, CORBA::Octet* key, CORBA::ULong keysize,
                  IOP::TaggedProfileList* profiles, CORBA::Boolean release);
  ~AnonymousObject() override;

  // The CORBA::Object part for a null id; null for every other id and for a
  // language type id.
  void* _widenFromTheMostDerivedIntf(const char* repoId, CORBA::Boolean is_cxx_type_id = 0) override;
};

#endif  // KORVOORB_ANONYMOUS_OBJECT_H
