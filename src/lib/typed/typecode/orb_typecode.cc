// The TypeCode factories of CORBA::ORB.
#include "korvoORB/exceptions.h"
#include "korvoORB/orb.h"
#include "korvoORB/typecode.h"

namespace CORBA {

namespace {
// A nil or null argument cannot be written into a TypeCode.
const TypeCode& nonNil(TypeCode_ptr tc) {
  // The test must come before the dereference. The union, alias, sequence and array factories pass
  // their TypeCode argument through here, so their constructors receive a real object.
  if (is_nil(tc)) throw BAD_TYPECODE(0, COMPLETED_NO);
  return *tc;
}
}  // namespace

TypeCode_ptr ORB::create_struct_tc(const char* id, const char* name, const StructMemberSeq& members) {
  // Structs and exceptions share one constructor, and only the kind tells them apart. As with the
  // other factories that use new, the caller owns the result.
  return new TypeCode(tk_struct, id, name, members);
}

TypeCode_ptr ORB::create_exception_tc(const char* id, const char* name, const StructMemberSeq& members) {
  return new TypeCode(tk_except, id, name, members);
}

TypeCode_ptr ORB::create_union_tc(const char* id, const char* name, TypeCode_ptr discriminator_type,
                                  const UnionMemberSeq& members) {
  return new TypeCode(id, name, nonNil(discriminator_type), members);
}

TypeCode_ptr ORB::create_enum_tc(const char* id, const char* name, const EnumMemberSeq& members) {
  // No kind is passed here: the type of the third argument picks the constructor, an EnumMemberSeq
  // for an enum and a TypeCode for an alias.
  return new TypeCode(id, name, members);
}

TypeCode_ptr ORB::create_alias_tc(const char* id, const char* name, TypeCode_ptr original_type) {
  return new TypeCode(id, name, nonNil(original_type));
}

TypeCode_ptr ORB::create_interface_tc(const char* id, const char* name) { return new TypeCode(id, name); }

TypeCode_ptr ORB::create_string_tc(ULong bound) { return new TypeCode(tk_string, bound); }
TypeCode_ptr ORB::create_wstring_tc(ULong bound) { return new TypeCode(tk_wstring, bound); }
// For example, 5 digits with scale 2 describe values up to 999.99.
TypeCode_ptr ORB::create_fixed_tc(UShort digits, Short scale) { return new TypeCode(digits, scale); }

TypeCode_ptr ORB::create_sequence_tc(ULong bound, TypeCode_ptr element_type) {
  // The kind must be given, since sequences and arrays use the same constructor, with the number
  // being a bound for one and an exact length for the other.
  return new TypeCode(tk_sequence, bound, nonNil(element_type));
}

TypeCode_ptr ORB::create_array_tc(ULong length, TypeCode_ptr element_type) {
  return new TypeCode(tk_array, length, nonNil(element_type));
}

// Takes a repository id instead of a TypeCode, because the type it refers to is still being built
// when this is called.
TypeCode_ptr ORB::create_recursive_tc(const char* id) { return TypeCode::NP_recursiveTc(id); }

TypeCode_ptr ORB::create_recursive_sequence_tc(ULong bound, ULong offset) {
  return TypeCode::NP_recursiveSequenceTc(bound, offset);
}

}  // namespace CORBA
