// The interface repository stubs: nothing but the nil IDLType works.
#include "korvoORB/ir_object.h"

#include "korvoORB/exceptions.h"

namespace CORBA {

namespace {
// Being marked noreturn lets the stubs that return a value end with this call and no return
// statement.
[[noreturn]] void noImplement() { throw NO_IMPLEMENT(0, COMPLETED_NO); }
}  // namespace

IRObject::~IRObject() = default;
DefinitionKind IRObject::def_kind() { noImplement(); }
void IRObject::destroy() { noImplement(); }
IRObject_ptr IRObject::_duplicate(IRObject_ptr) { noImplement(); }
IRObject_ptr IRObject::_narrow(Object_ptr) { noImplement(); }
IRObject_ptr IRObject::_nil() { noImplement(); }

IDLType::IDLType() = default;
IDLType::~IDLType() = default;
TypeCode_ptr IDLType::type() { noImplement(); }

IDLType_ptr IDLType::_duplicate(IDLType_ptr obj) {
  // Null and the shared nil object both give nil back; a pointer to another object reaches
  // noImplement().
  if (!obj || obj == _nil()) return _nil();
  noImplement();
}

IDLType_ptr IDLType::_narrow(Object_ptr) { noImplement(); }

// Every call returns the same pointer, which the comparison in _duplicate() relies on. The static
// is initialised once even if several threads make the first call together.
IDLType_ptr IDLType::_nil() {
  // Made on first use, never freed: it may be needed until the process ends.
  static _nil_IDLType* const nil = new _nil_IDLType();
  return nil;
}

std::size_t IDLType::NP_alignedSize(IDLType_ptr, std::size_t) { noImplement(); }
void IDLType::marshalObjRef(IDLType_ptr, NetBufferedStream&) { noImplement(); }
void IDLType::marshalObjRef(IDLType_ptr, MemBufferedStream&) { noImplement(); }
IDLType_ptr IDLType::unmarshalObjRef(NetBufferedStream&) { noImplement(); }
IDLType_ptr IDLType::unmarshalObjRef(MemBufferedStream&) { noImplement(); }

_nil_IDLType::_nil_IDLType() : korvoObject(korvoObject::nilObjectManager()) {}
_nil_IDLType::~_nil_IDLType() = default;
// Asking the nil object for its type is reported as BAD_OPERATION, unlike the base class, which
// throws NO_IMPLEMENT.
TypeCode_ptr _nil_IDLType::type() { throw BAD_OPERATION(0, COMPLETED_NO); }

}  // namespace CORBA
