// CORBA::IRObject and CORBA::IDLType: the interface repository types, present
// only so that the type_def fields of struct and union members can be typed.
// There is no interface repository client: every operation but the nil
// IDLType's raises CORBA::NO_IMPLEMENT (0, COMPLETED_NO).
//
// The nil IDLType is one object made at library start-up and never freed.
// Nothing here takes a lock.
#ifndef KORVOORB_IR_OBJECT_H
#define KORVOORB_IR_OBJECT_H

#include <cstddef>

#include "korvoORB/basetypes.h"
#include "korvoORB/cdr.h"
#include "korvoORB/corba_object.h"
#include "korvoORB/export.h"
#include "korvoORB/object.h"

class MemBufferedStream;
class NetBufferedStream;

namespace CORBA {

class TypeCode;
typedef TypeCode* TypeCode_ptr;

enum DefinitionKind {
  dk_none,
  dk_all,
  dk_Attribute,
  dk_Constant,
  dk_Exception,
  dk_Interface,
  dk_Module,
  dk_Operation,
  dk_Typedef,
  dk_Alias,
  dk_Struct,
  dk_Union,
  dk_Enum,
  dk_Primitive,
  dk_String,
  dk_Sequence,
  dk_Array,
  dk_Repository
};
constexpr ULong DefinitionKindCount = 18;
// Travels as a ULong; reading 18 or more raises CORBA::MARSHAL (0, COMPLETED_NO).
KORVO_CDR_ENUM_OPERATORS(DefinitionKind, DefinitionKindCount)

class IRObject;
typedef IRObject* IRObject_ptr;
class IDLType;
typedef IDLType* IDLType_ptr;

class KORVOORB_EXPORT IRObject {
 public:
  virtual ~IRObject();
  virtual DefinitionKind def_kind();
  virtual void destroy();
  static IRObject_ptr _duplicate(IRObject_ptr obj);
  static IRObject_ptr _narrow(Object_ptr obj);
  static IRObject_ptr _nil();

 protected:
  IRObject() = default;
};

class KORVOORB_EXPORT IDLType : public virtual IRObject, public virtual korvoObject, public virtual Object {
 public:
  ~IDLType() override;
  virtual TypeCode_ptr type();

  // _nil() for a nil argument (a null pointer included); else NO_IMPLEMENT.
  static IDLType_ptr _duplicate(IDLType_ptr obj);
  static IDLType_ptr _narrow(Object_ptr obj);
  // The one nil IDLType.
  static IDLType_ptr _nil();
  static std::size_t NP_alignedSize(IDLType_ptr obj, std::size_t initialoffset);
  static void marshalObjRef(IDLType_ptr obj, NetBufferedStream& s);
  static void marshalObjRef(IDLType_ptr obj, MemBufferedStream& s);
  static IDLType_ptr unmarshalObjRef(NetBufferedStream& s);
  static IDLType_ptr unmarshalObjRef(MemBufferedStream& s);

 protected:
  IDLType();
};

// The nil IDLType: its object core uses the nil object manager; type()
// raises CORBA::BAD_OPERATION (0, COMPLETED_NO).
class KORVOORB_EXPORT _nil_IDLType : public virtual IDLType {
 public:
  _nil_IDLType();
  ~_nil_IDLType() override;
  TypeCode_ptr type() override;
};

// Holds one IDLType reference in a struct or union member; it is always the
// nil IDLType here, since nothing can make another.
class KORVOORB_EXPORT IDLType_member {
 public:
  IDLType_member() : pd_obj(IDLType::_nil()) {}
  IDLType_member(const IDLType_member& m) : pd_obj(IDLType::_duplicate(m.pd_obj)) {}
  IDLType_member& operator=(const IDLType_member& m) {
    pd_obj = IDLType::_duplicate(m.pd_obj);
    return *this;
  }
  IDLType_ptr operator->() const { return pd_obj; }
  operator IDLType_ptr() const { return pd_obj; }

 private:
  IDLType_ptr pd_obj;
};

}  // namespace CORBA

#endif  // KORVOORB_IR_OBJECT_H
