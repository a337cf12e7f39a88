// CORBA::TypeCode: the run-time description of an IDL type, with its holders
// (TypeCode_var, TypeCode_member), the nil TypeCode, the predefined
// constants and the member descriptions that structs, unions and enums are
// built from.
//
// A TypeCode keeps its CDR form: the kind, the bound of a string, and for the
// other kinds with parameters the CDR encapsulation of those parameters
// (pd_params), byte for byte as it travels. Queries decode the encapsulation
// through read-only views; marshalling copies it out unchanged. A TypeCode
// read from a stream is checked whole once (lengths, terminating NULs,
// counts against the octets that remain, kinds, byte-order octets, nesting
// below korvo::typedNestingLimit), so queries on it never read outside it.
//
// Ownership: a TypeCode is a value, not a shared object. _duplicate makes a
// deep copy and CORBA::release deletes; every TypeCode a query returns is new
// and the caller's. Strings a query returns point into pd_params and live as
// long as the TypeCode is neither destroyed nor assigned to.
//
// Recursive types: a member that refers back to an enclosing struct or
// union is an indirection in the encapsulation, an offset back to the
// enclosing TypeCode's kind (only back, only to an enclosing TypeCode, and
// only with a sequence on the way, else BAD_TYPECODE). The octets are still
// the whole of the TypeCode: copies, nesting and release work as for any
// other, and no reference cycle exists. A TypeCode of a recursive type is
// built from a placeholder (NP_recursiveTc, CORBA::ORB::create_recursive_tc
// and create_recursive_sequence_tc) nested in the member types; the
// constructor of the struct or union the placeholder names completes it.
// Queries through a placeholder still unresolved, and marshalling a TypeCode
// that holds one, raise BAD_TYPECODE (0, COMPLETED_NO). member_type and
// content_type of a recursive member return a whole TypeCode: the enclosing
// type is written out again where the indirection pointed to it.
//
// Member walks are linear: the offsets of the members of a struct, union,
// enum or exception are indexed once, on the first query that needs them, and
// later member queries start from there.
//
// No lock. Any number of threads may query, compare, expand or marshal one
// TypeCode at once (the member index is published atomically); assignment
// and operator<<= need exclusive use.
#ifndef KORVOORB_TYPECODE_H
#define KORVOORB_TYPECODE_H

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <memory>

#include "korvoORB/basetypes.h"
#include "korvoORB/cdr.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/export.h"
#include "korvoORB/ir_object.h"
#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/sequence.h"
#include "korvoORB/string.h"

class NetBufferedStream;
class tcParseEngine;

namespace korvo {
class tcMemberIndex;
class tcAccess;
class tcRecursion;
}  // namespace korvo

namespace CORBA {

class Any;

enum TCKind {
  tk_null = 0,
  tk_void = 1,
  tk_short = 2,
  tk_long = 3,
  tk_ushort = 4,
  tk_ulong = 5,
  tk_float = 6,
  tk_double = 7,
  tk_boolean = 8,
  tk_char = 9,
  tk_octet = 10,
  tk_any = 11,
  tk_TypeCode = 12,
  tk_Principal = 13,
  tk_objref = 14,
  tk_struct = 15,
  tk_union = 16,
  tk_enum = 17,
  tk_string = 18,
  tk_sequence = 19,
  tk_array = 20,
  tk_alias = 21,
  tk_except = 22,
  tk_longlong = 23,
  tk_ulonglong = 24,
  tk_longdouble = 25,
  tk_wchar = 26,
  tk_wstring = 27,
  tk_fixed = 28
};
static_assert(sizeof(TCKind) == 4, "a TCKind travels as a ULong");

class TypeCode;
typedef TypeCode* TypeCode_ptr;
typedef TypeCode_ptr TypeCodeRef;
class TypeCode_member;

// Member tables handed in by callers (generated code); the constructors that
// take them release each member's type after writing it.
struct PR_structMember {
  const char* name;
  TypeCode_ptr type;
};
struct PR_unionMember {
  const char* name;
  TypeCode_ptr type;
  // The label's value; only the discriminator's width of it counts.
  ULongLong label;
};

struct StructMember;
struct UnionMember;  // with its Any label, in korvoORB/union_member.h
typedef _CORBA_Unbounded_Sequence<StructMember> StructMemberSeq;
typedef _CORBA_Unbounded_Sequence<UnionMember> UnionMemberSeq;
typedef _CORBA_Unbounded_Sequence<String_member> EnumMemberSeq;

class KORVOORB_EXPORT TypeCode {
 public:
  // A query not valid for the kind.
  class KORVOORB_EXPORT BadKind : public UserException {
   public:
    BadKind() = default;
    BadKind(const BadKind&) = default;
    BadKind& operator=(const BadKind&) = default;
    ~BadKind() override;
  };
  // A member or parameter index out of range.
  class KORVOORB_EXPORT Bounds : public UserException {
   public:
    Bounds() = default;
    Bounds(const Bounds&) = default;
    Bounds& operator=(const Bounds&) = default;
    ~Bounds() override;
  };

  // A simple kind, tk_string or tk_wstring (the bound is kept for the string
  // kinds only); also
  // a blank tk_null to unmarshal into.
  explicit TypeCode(TCKind kind, ULong bound = 0);
  // tk_objref.
  TypeCode(const char* repoId, const char* name);
  // tk_alias of aliased.
  TypeCode(const char* repoId, const char* name, const TypeCode& aliased);
  // tk_sequence or tk_array of element; another kind: BAD_PARAM (0, COMPLETED_NO).
  TypeCode(TCKind kind, ULong bound, const TypeCode& element);
  // tk_fixed of 1 to 31 digits, scale 0 to digits; else BAD_PARAM (0,
  // COMPLETED_NO).
  TypeCode(UShort digits, Short scale);
  // tk_struct or tk_except; another kind: BAD_PARAM (0, COMPLETED_NO).
  TypeCode(TCKind kind, const char* repoId, const char* name, const StructMemberSeq& members);
  // The same from a table; each members[i].type is released once written.
  TypeCode(TCKind kind, const char* repoId, const char* name, PR_structMember* members, ULong count);
  // tk_enum.
  TypeCode(const char* repoId, const char* name, const EnumMemberSeq& members);
  TypeCode(const char* repoId, const char* name, char** members, ULong count);
  // tk_union. The default member is the first whose label holds an octet;
  // every other label's TypeCode must be equal to discriminator, and the
  // discriminator a short, ushort, long, ulong, enum, boolean or char (aliases
  // looked through): else BAD_PARAM (0, COMPLETED_NO).
  TypeCode(const char* repoId, const char* name, const TypeCode& discriminator, const UnionMemberSeq& members);
  // The same from a table with the default index given (negative: none; not
  // below count: BAD_PARAM); each members[i].type is released once written.
  TypeCode(const char* repoId, const char* name, const TypeCode& discriminator, PR_unionMember* members,
           ULong count, Long defaultIndex);
  // Deep copies. A nil source copies as a blank tk_null; assigning to the
  // nil TypeCode raises BAD_OPERATION (0, COMPLETED_NO).
  TypeCode(const TypeCode& tc);
  TypeCode& operator=(const TypeCode& tc);
  virtual ~TypeCode();

  TCKind kind() const { return pd_kind; }
  virtual Boolean NP_is_nil() const;

  // Queries; a kind that does not have one raises BadKind, an index at or
  // beyond the count Bounds, a malformed encapsulation BAD_TYPECODE (0,
  // COMPLETED_NO).
  virtual const char* id() const;
  virtual const char* name() const;
  virtual ULong member_count() const;
  virtual const char* member_name(ULong index) const;
  virtual TypeCode_ptr member_type(ULong index) const;
  virtual Any* member_label(ULong index) const;
  virtual TypeCode_ptr discriminator_type() const;
  virtual Long default_index() const;
  virtual ULong length() const;
  virtual TypeCode_ptr content_type() const;
  virtual UShort fixed_digits() const;
  virtual Short fixed_scale() const;
  virtual Long param_count() const;
  virtual Any* parameter(Long index) const;

  // Strict structural comparison: NP_expandEqual(tc, 0).
  Boolean equal(TypeCode_ptr tc) const;
  // Comparison that looks through aliases at every depth when expand is set.
  // A nil side is equal only to another nil side.
  Boolean NP_expandEqual(TypeCode_ptr tc, Boolean expand) const;
  // The structural comparison both end in.
  Boolean PR_equal(TypeCode_ptr tc, Boolean expand) const;
  // New TypeCodes, the caller's: aliases stripped (the outer levels, and the
  // element of a sequence), or every alias at every depth.
  TypeCode_ptr NP_aliasExpand() const;
  TypeCode_ptr NP_completeExpand() const;

  // The wire form: the kind, then the bound of a string or the length and
  // octets of the encapsulation. A nil TypeCode raises BAD_TYPECODE (0,
  // COMPLETED_NO).
  void operator>>=(NetBufferedStream& s) const;
  void operator>>=(MemBufferedStream& s) const;
  // Reads a TypeCode, replacing this one's contents. A kind not known, an
  // indirection that is not one back to an enclosing TypeCode with a
  // sequence on the way (a TypeCode that is itself an indirection among
  // them), a malformed or too deeply nested encapsulation: BAD_TYPECODE (0,
  // COMPLETED_NO); an encapsulation longer
  // than the data or with a byte-order octet other than 0 or 1: MARSHAL (0,
  // COMPLETED_NO). The whole wire form is consumed before the contents are
  // checked, so a message that carries a refused TypeCode stays readable.
  // The nil TypeCode cannot be read into: BAD_OPERATION (0, COMPLETED_NO).
  void operator<<=(NetBufferedStream& s);
  void operator<<=(MemBufferedStream& s);
  // The offset just past the wire form written at initialoffset.
  ULong NP_alignedSize(ULong initialoffset) const;
  // Writes the filler octets that begin an Any's value stream for this type
  // (korvoORB::tcAliasExpand taken into account).
  void NP_fillInit(MemBufferedStream& s) const;
  // Their number, 0 to 3.
  ULong NP_fillerCount() const;

  // A placeholder for the struct or union of repository id repoId, to be
  // nested (directly or in sequences) in the member types of that struct or
  // union, whose constructor replaces it by an indirection to itself. A new
  // TypeCode, the caller's; kind() is tk_null, and it is no TypeCode of its
  // own: queries on it raise BadKind, marshalling BAD_TYPECODE.
  static TypeCode_ptr NP_recursiveTc(const char* repoId);
  // The same for the CORBA 2.0 form: a sequence (bound 0: unbounded) whose
  // element is the struct or union that encloses it offset levels up
  // (1: the innermost struct or union around the sequence).
  static TypeCode_ptr NP_recursiveSequenceTc(ULong bound, ULong offset);

  // A new deep copy; the nil TypeCode for a nil or null argument.
  static TypeCode_ptr _duplicate(TypeCode_ptr tc);
  // The nil TypeCode, one object that lives as long as the process.
  static TypeCode_ptr _nil();

 protected:
  // For the nil TypeCode.
  struct NilTag {};
  explicit TypeCode(NilTag);

 private:
  friend class ::tcParseEngine;
  friend class korvo::tcAccess;

  // Throws BadKind unless the kind is one of those given.
  void PR_requireKind(std::initializer_list<TCKind> kinds) const;
  // The member index, built on first use.
  const korvo::tcMemberIndex& PR_index() const;
  void PR_dropIndex();
  // After the encapsulation was written or replaced: the recursion table
  // built (null for an ordinary TypeCode) and, with resolve, placeholders
  // that name this struct or union made indirections.
  void PR_finish(bool resolve);
  template <class S>
  void PR_marshal(S& s, bool nested = false) const;
  template <class S>
  void PR_unmarshal(S& s);

  TCKind pd_kind;
  ULong pd_bound;
  MemBufferedStream pd_params;
  mutable std::atomic<korvo::tcMemberIndex*> pd_index;
  std::unique_ptr<korvo::tcRecursion> pd_recursion;
};

// The nil TypeCode: kind tk_null; every virtual operation but NP_is_nil
// raises BAD_OPERATION (0, COMPLETED_NO).
class KORVOORB_EXPORT _nil_TypeCode : public virtual TypeCode {
 public:
  _nil_TypeCode();
  ~_nil_TypeCode() override;
  Boolean NP_is_nil() const override;
  const char* id() const override;
  const char* name() const override;
  ULong member_count() const override;
  const char* member_name(ULong index) const override;
  TypeCode_ptr member_type(ULong index) const override;
  Any* member_label(ULong index) const override;
  TypeCode_ptr discriminator_type() const override;
  Long default_index() const override;
  ULong length() const override;
  TypeCode_ptr content_type() const override;
  UShort fixed_digits() const override;
  Short fixed_scale() const override;
  Long param_count() const override;
  Any* parameter(Long index) const override;
};

// True for a null pointer and for the nil TypeCode.
KORVOORB_EXPORT Boolean is_nil(TypeCode_ptr tc);
// Deletes tc unless it is null or nil.
KORVOORB_EXPORT void release(TypeCode_ptr tc);

// The owning holder of the mapping: starts with the nil TypeCode; destruction
// and assignment of a pointer release the one held.
class KORVOORB_EXPORT TypeCode_var {
 public:
  TypeCode_var() : pd_tc(TypeCode::_nil()) {}
  // Adopts tc.
  TypeCode_var(TypeCode_ptr tc) : pd_tc(tc) {}
  // Deep copies.
  TypeCode_var(const TypeCode_var& v) : pd_tc(TypeCode::_duplicate(v.pd_tc)) {}
  TypeCode_var(const TypeCode_member& m);
  ~TypeCode_var() { release(pd_tc); }

  TypeCode_var& operator=(TypeCode_ptr tc);
  TypeCode_var& operator=(const TypeCode_var& v);
  TypeCode_var& operator=(const TypeCode_member& m);

  TypeCode_ptr operator->() const { return pd_tc; }
  operator TypeCode_ptr() const { return pd_tc; }
  TypeCode_ptr in() const { return pd_tc; }
  TypeCode_ptr& inout() { return pd_tc; }
  // Releases the held TypeCode and hands out the slot.
  TypeCode_ptr& out();
  // Gives the held TypeCode up to the caller; the holder keeps the nil one.
  TypeCode_ptr _retn();

 private:
  TypeCode_ptr pd_tc;
};

// The holder of struct fields and sequence elements.
class KORVOORB_EXPORT TypeCode_member {
 public:
  TypeCode_member() : pd_tc(TypeCode::_nil()) {}
  // Adopts tc.
  TypeCode_member(TypeCode_ptr tc) : pd_tc(tc) {}
  // Deep copies (a nil source gives the nil TypeCode).
  TypeCode_member(const TypeCode_member& m) : pd_tc(TypeCode::_duplicate(m.pd_tc)) {}
  ~TypeCode_member() { release(pd_tc); }

  // Releases the old TypeCode and adopts tc.
  TypeCode_member& operator=(TypeCode_ptr tc);
  // Store a deep copy, then release the old one: assigning a holder to
  // itself, or from a holder of the same TypeCode, keeps a valid TypeCode.
  TypeCode_member& operator=(const TypeCode_member& m);
  TypeCode_member& operator=(const TypeCode_var& v);

  TypeCode_ptr operator->() const { return pd_tc; }
  operator TypeCode_ptr() const { return pd_tc; }
  TypeCode_ptr in() const { return pd_tc; }

  void operator>>=(NetBufferedStream& s) const { *pd_tc >>= s; }
  void operator>>=(MemBufferedStream& s) const { *pd_tc >>= s; }
  // Reads into a new TypeCode, then releases the old one and holds the new.
  void operator<<=(NetBufferedStream& s);
  void operator<<=(MemBufferedStream& s);
  ULong NP_alignedSize(ULong initialoffset) const { return pd_tc->NP_alignedSize(initialoffset); }

 private:
  TypeCode_ptr pd_tc;
};

// One member of a struct or exception. Members do not travel: their
// marshalling and sizing raise NO_IMPLEMENT (0, COMPLETED_NO).
struct KORVOORB_EXPORT StructMember {
  String_member name;
  TypeCode_member type;
  IDLType_member type_def;

  ULong NP_alignedSize(ULong initialoffset) const;
  void operator>>=(NetBufferedStream& s) const;
  void operator>>=(MemBufferedStream& s) const;
  void operator<<=(NetBufferedStream& s);
  void operator<<=(MemBufferedStream& s);
};

// The predefined TypeCodes, built when the library is loaded; never released.
extern KORVOORB_EXPORT TypeCode_ptr const _tc_null;
extern KORVOORB_EXPORT TypeCode_ptr const _tc_void;
extern KORVOORB_EXPORT TypeCode_ptr const _tc_short;
extern KORVOORB_EXPORT TypeCode_ptr const _tc_long;
extern KORVOORB_EXPORT TypeCode_ptr const _tc_ushort;
extern KORVOORB_EXPORT TypeCode_ptr const _tc_ulong;
extern KORVOORB_EXPORT TypeCode_ptr const _tc_float;
extern KORVOORB_EXPORT TypeCode_ptr const _tc_double;
extern KORVOORB_EXPORT TypeCode_ptr const _tc_boolean;
extern KORVOORB_EXPORT TypeCode_ptr const _tc_char;
extern KORVOORB_EXPORT TypeCode_ptr const _tc_octet;
extern KORVOORB_EXPORT TypeCode_ptr const _tc_any;
extern KORVOORB_EXPORT TypeCode_ptr const _tc_TypeCode;
extern KORVOORB_EXPORT TypeCode_ptr const _tc_Principal;
// tk_objref "IDL:omg.org/CORBA/Object:1.0", name "Object".
extern KORVOORB_EXPORT TypeCode_ptr const _tc_Object;
// tk_string, unbounded.
extern KORVOORB_EXPORT TypeCode_ptr const _tc_string;
extern KORVOORB_EXPORT TypeCode_ptr const _tc_longlong;
extern KORVOORB_EXPORT TypeCode_ptr const _tc_ulonglong;
extern KORVOORB_EXPORT TypeCode_ptr const _tc_longdouble;
extern KORVOORB_EXPORT TypeCode_ptr const _tc_wchar;
// tk_wstring, unbounded.
extern KORVOORB_EXPORT TypeCode_ptr const _tc_wstring;

}  // namespace CORBA

#endif  // KORVOORB_TYPECODE_H
