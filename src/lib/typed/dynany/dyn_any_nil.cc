// The nil objects of the six DynAny classes: no node, and every operation
// raises BAD_OPERATION(0, COMPLETED_NO). Built when the library is loaded.
#include "korvoORB/dynany.h"

namespace {

// Gives each DynAny handle class a static object to stand for nil, so that a call on a nil handle
// ends in an exception and not in a null node pointer. A shared macro overrides the operations
// common to the classes, each class adds its own, and the _nil functions at the end hand out the
// objects. All the overrides come through this one function, whose noreturn mark lets those with a
// result have no return statement.
[[noreturn]] void nilOperation() { _CORBA_invoked_on_nil_objref(); }

}  // namespace

// Every operation a DynAny has.
#define KORVO_NIL_DYNANY_SLOTS                                                              \
  CORBA::TypeCode_ptr type() override { nilOperation(); }                                   \
  void assign(CORBA::DynAny_ptr) override { nilOperation(); }                               \
  void from_any(const CORBA::Any&) override { nilOperation(); }                             \
  CORBA::Any* to_any() override { nilOperation(); }                                         \
  void destroy() override { nilOperation(); }                                               \
  CORBA::DynAny_ptr copy() override { nilOperation(); }                                     \
  void insert_boolean(CORBA::Boolean) override { nilOperation(); }                          \
  void insert_octet(CORBA::Octet) override { nilOperation(); }                              \
  void insert_char(CORBA::Char) override { nilOperation(); }                                \
  void insert_short(CORBA::Short) override { nilOperation(); }                              \
  void insert_ushort(CORBA::UShort) override { nilOperation(); }                            \
  void insert_long(CORBA::Long) override { nilOperation(); }                                \
  void insert_ulong(CORBA::ULong) override { nilOperation(); }                              \
  void insert_float(CORBA::Float) override { nilOperation(); }                              \
  void insert_double(CORBA::Double) override { nilOperation(); }                            \
  void insert_longlong(CORBA::LongLong) override { nilOperation(); }                        \
  void insert_ulonglong(CORBA::ULongLong) override { nilOperation(); }                      \
  void insert_longdouble(CORBA::LongDouble) override { nilOperation(); }                    \
  void insert_string(const char*) override { nilOperation(); }                              \
  void insert_wchar(CORBA::WChar) override { nilOperation(); }                              \
  void insert_wstring(const CORBA::WChar*) override { nilOperation(); }                     \
  void insert_reference(CORBA::Object_ptr) override { nilOperation(); }                     \
  void insert_typecode(CORBA::TypeCode_ptr) override { nilOperation(); }                    \
  void insert_any(const CORBA::Any&) override { nilOperation(); }                           \
  CORBA::Boolean get_boolean() override { nilOperation(); }                                 \
  CORBA::Octet get_octet() override { nilOperation(); }                                     \
  CORBA::Char get_char() override { nilOperation(); }                                       \
  CORBA::Short get_short() override { nilOperation(); }                                     \
  CORBA::UShort get_ushort() override { nilOperation(); }                                   \
  CORBA::Long get_long() override { nilOperation(); }                                       \
  CORBA::ULong get_ulong() override { nilOperation(); }                                     \
  CORBA::Float get_float() override { nilOperation(); }                                     \
  CORBA::Double get_double() override { nilOperation(); }                                   \
  CORBA::LongLong get_longlong() override { nilOperation(); }                               \
  CORBA::ULongLong get_ulonglong() override { nilOperation(); }                             \
  CORBA::LongDouble get_longdouble() override { nilOperation(); }                           \
  char* get_string() override { nilOperation(); }                                           \
  CORBA::WChar get_wchar() override { nilOperation(); }                                     \
  CORBA::WChar* get_wstring() override { nilOperation(); }                                  \
  CORBA::Object_ptr get_reference() override { nilOperation(); }                            \
  CORBA::TypeCode_ptr get_typecode() override { nilOperation(); }                           \
  CORBA::Any* get_any() override { nilOperation(); }                                        \
  CORBA::DynAny_ptr current_component() override { nilOperation(); }                       \
  CORBA::Boolean next() override { nilOperation(); }                                        \
  CORBA::Boolean seek(CORBA::Long) override { nilOperation(); }                             \
  void rewind() override { nilOperation(); }                                                \
  void NP_real_from_any(const CORBA::Any&) override { nilOperation(); }

// Passes a null node to its base, so an operation left without an override would run the base
// class's body with no node behind it. A virtual operation added to DynAny therefore needs a line
// in the macro too.
class _0KV_nil_DynAny : public CORBA::DynAny {
 public:
  // The second argument is the node type _narrow compares. A nil carries the tag of its class like
  // a real handle, which is why _narrow tests NP_is_nil() before the tag.
  _0KV_nil_DynAny() : CORBA::DynAny(nullptr, dt_any) {}
  KORVO_NIL_DYNANY_SLOTS
};

class _0KV_nil_DynEnum : public CORBA::DynEnum {
 public:
  _0KV_nil_DynEnum() : CORBA::DynEnum(nullptr, dt_enum) {}
  // The inherited operations have to be overridden again in each nil class: these classes derive
  // from their own handle class, not from the nil DynAny, and so get nothing from it.
  KORVO_NIL_DYNANY_SLOTS
  char* value_as_string() override { nilOperation(); }
  // Both overloads need an override. With the reader alone, a write through a DynEnum_ptr would
  // still reach DynEnum's own body, which goes on to use the node.
  void value_as_string(const char*) override { nilOperation(); }
  CORBA::ULong value_as_ulong() override { nilOperation(); }
  void value_as_ulong(CORBA::ULong) override { nilOperation(); }
};

// Stands for nil exceptions as well as nil structs, since create_dyn_struct makes a DynStruct for
// either kind.
class _0KV_nil_DynStruct : public CORBA::DynStruct {
 public:
  _0KV_nil_DynStruct() : CORBA::DynStruct(nullptr, dt_struct) {}
  KORVO_NIL_DYNANY_SLOTS
  char* current_member_name() override { nilOperation(); }
  CORBA::TCKind current_member_kind() override { nilOperation(); }
  // Raises before any sequence is allocated, so the caller has nothing to free.
  CORBA::NameValuePairSeq* get_members() override { nilOperation(); }
  void set_members(const CORBA::NameValuePairSeq&) override { nilOperation(); }
};

class _0KV_nil_DynUnion : public CORBA::DynUnion {
 public:
  _0KV_nil_DynUnion() : CORBA::DynUnion(nullptr, dt_union) {}
  KORVO_NIL_DYNANY_SLOTS
  CORBA::Boolean set_as_default() override { nilOperation(); }
  void set_as_default(CORBA::Boolean) override { nilOperation(); }
  // Raises where it could have returned a nil DynAny, so a chain such as
  // u->discriminator()->get_long() stops at its first call.
  CORBA::DynAny_ptr discriminator() override { nilOperation(); }
  CORBA::TCKind discriminator_kind() override { nilOperation(); }
  CORBA::DynAny_ptr member() override { nilOperation(); }
  char* member_name() override { nilOperation(); }
  // Raises whatever the name is, so a caller can't take a nil union for one that lacks the named
  // member.
  void member_name(const char*) override { nilOperation(); }
  CORBA::TCKind member_kind() override { nilOperation(); }
};

class _0KV_nil_DynSequence : public CORBA::DynSequence {
 public:
  _0KV_nil_DynSequence() : CORBA::DynSequence(nullptr, dt_seq) {}
  KORVO_NIL_DYNANY_SLOTS
  CORBA::ULong length() override { nilOperation(); }
  // Setting a length can't turn a nil into a usable sequence; that takes a handle from
  // create_dyn_sequence.
  void length(CORBA::ULong) override { nilOperation(); }
  CORBA::AnySeq* get_elements() override { nilOperation(); }
  void set_elements(const CORBA::AnySeq&) override { nilOperation(); }
};

// Has no length pair to override, unlike the sequence, because an array's element count is part of
// its type.
class _0KV_nil_DynArray : public CORBA::DynArray {
 public:
  _0KV_nil_DynArray() : CORBA::DynArray(nullptr, dt_array) {}
  KORVO_NIL_DYNANY_SLOTS
  CORBA::AnySeq* get_elements() override { nilOperation(); }
  void set_elements(const CORBA::AnySeq&) override { nilOperation(); }
};

class _0KV_nil_DynFixed : public CORBA::DynFixed {
 public:
  _0KV_nil_DynFixed() : CORBA::DynFixed(nullptr, dt_fixed) {}
  KORVO_NIL_DYNANY_SLOTS
  char* value() override { nilOperation(); }
  // The text is not looked at, so malformed digits raise BAD_OPERATION here, where a real DynFixed
  // raises InvalidValue.
  void value(const char*) override { nilOperation(); }
};

#undef KORVO_NIL_DYNANY_SLOTS

namespace {

// Each class needs an object of its own because its _nil returns a pointer to that class, which a
// plain nil DynAny could not satisfy. The overrides raise without reading or changing the object,
// so they take neither DynAny lock.
_0KV_nil_DynAny nil_dyn_any;
_0KV_nil_DynEnum nil_dyn_enum;
_0KV_nil_DynStruct nil_dyn_struct;
_0KV_nil_DynUnion nil_dyn_union;
_0KV_nil_DynSequence nil_dyn_sequence;
_0KV_nil_DynArray nil_dyn_array;
_0KV_nil_DynFixed nil_dyn_fixed;

}  // namespace

namespace CORBA {

// Returns the same static object on each call and adds no reference; the caller must not delete
// it. Comparing a handle with this address is no full nil test: a nil DynEnum held as a DynAny_ptr
// points to nil_dyn_enum, not to nil_dyn_any. NP_is_nil() is the test the _duplicate and _narrow
// functions use.
DynAny_ptr DynAny::_nil() { return &nil_dyn_any; }
DynEnum_ptr DynEnum::_nil() { return &nil_dyn_enum; }
// Also the result of DynFixed::_narrow when the handle is of another class, so a failed narrow
// shows up as a nil and raises only when it is used.
DynFixed_ptr DynFixed::_nil() { return &nil_dyn_fixed; }
DynStruct_ptr DynStruct::_nil() { return &nil_dyn_struct; }
DynUnion_ptr DynUnion::_nil() { return &nil_dyn_union; }
DynSequence_ptr DynSequence::_nil() { return &nil_dyn_sequence; }
DynArray_ptr DynArray::_nil() { return &nil_dyn_array; }

}  // namespace CORBA
