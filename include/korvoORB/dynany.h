// CORBA::DynAny and its subclasses DynEnum, DynStruct, DynUnion, DynSequence
// and DynArray: local, reference-counted handles that build and take apart
// values of types known only at run time through their TypeCode.
//
// Each handle is a thin front on one node of the DynAny engine (dynAnyP, an
// internal class), which holds the value and the cursor. The node owns the
// handle's reference count; a parent node holds one reference to each child
// handle it made. Every operation that touches a value runs under the
// process-wide, re-entrant DynAny tree lock; reference counts change under a
// separate count lock, so _duplicate and release never wait for the tree.
//
// Each class has one static nil object whose operations raise
// CORBA::BAD_OPERATION(0, COMPLETED_NO). The _var and _member holders own one
// reference each.
#ifndef KORVOORB_DYNANY_H
#define KORVOORB_DYNANY_H

#include "korvoORB/any.h"
#include "korvoORB/basetypes.h"
#include "korvoORB/corba_object.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/export.h"
#include "korvoORB/sequence.h"
#include "korvoORB/string.h"
#include "korvoORB/wstring.h"
#include "korvoORB/typecode.h"

class dynAnyP;

namespace CORBA {

class DynAny;
typedef DynAny* DynAny_ptr;
typedef DynAny_ptr DynAnyRef;
class DynEnum;
typedef DynEnum* DynEnum_ptr;
class DynStruct;
typedef DynStruct* DynStruct_ptr;
class DynUnion;
typedef DynUnion* DynUnion_ptr;
class DynSequence;
typedef DynSequence* DynSequence_ptr;
class DynArray;
typedef DynArray* DynArray_ptr;
class DynFixed;
typedef DynFixed* DynFixed_ptr;

// One reference to an X held by a holder: the shared body of the _var and
// _member holders of the six classes.
template <class X>
class DynHolder_T {
 public:
  DynHolder_T() : pd_ptr(X::_nil()) {}
  DynHolder_T(X* p) : pd_ptr(p ? p : X::_nil()) {}  // adopts
  DynHolder_T(const DynHolder_T& h) : pd_ptr(X::_duplicate(h.pd_ptr)) {}
  ~DynHolder_T() { drop(); }

  DynHolder_T& operator=(X* p) {  // adopts
    drop();
    pd_ptr = p ? p : X::_nil();
    return *this;
  }
  DynHolder_T& operator=(const DynHolder_T& h) {
    if (&h == this) return *this;
    X* p = X::_duplicate(h.pd_ptr);
    drop();
    pd_ptr = p;
    return *this;
  }

  X* operator->() const { return pd_ptr; }
  operator X*() const { return pd_ptr; }
  X* in() const { return pd_ptr; }
  X* _retn() {
    X* p = pd_ptr;
    pd_ptr = X::_nil();
    return p;
  }

 private:
  void drop();
  X* pd_ptr;
};

// A struct member's name and value, as get_members and set_members use them.
struct KORVOORB_EXPORT NameValuePair {
  String_member id;
  Any value;
};
typedef _CORBA_Unbounded_Sequence<NameValuePair> NameValuePairSeq;
typedef _CORBA_Unbounded_Sequence<Any> AnySeq;

class KORVOORB_EXPORT DynAny {
 public:
  // The DynAny user exceptions; none has members.
  class KORVOORB_EXPORT Invalid : public UserException {
   public:
    ~Invalid() override;
  };
  class KORVOORB_EXPORT InvalidValue : public UserException {
   public:
    ~InvalidValue() override;
  };
  class KORVOORB_EXPORT TypeMismatch : public UserException {
   public:
    ~TypeMismatch() override;
  };
  class KORVOORB_EXPORT InvalidSeq : public UserException {
   public:
    ~InvalidSeq() override;
  };

  // A copy of the value's TypeCode, owned by the caller.
  virtual TypeCode_ptr type();
  // This value := other's. Another class, or other incomplete or of another
  // type: Invalid.
  virtual void assign(DynAny_ptr other);
  // Loads the whole value; a TypeCode not alias-equal to this one: Invalid.
  virtual void from_any(const Any& value);
  // A new Any holding the value; a component missing: Invalid.
  virtual Any* to_any();
  // Does nothing: handles go away at their last release.
  virtual void destroy();
  // A new handle on a copy of the value; this value incomplete: Invalid.
  virtual DynAny_ptr copy();

  // Write the current component (then move on, except on a plain DynAny).
  // No current component, another kind, a non-basic component or a string
  // over its bound: InvalidValue.
  virtual void insert_boolean(Boolean value);
  virtual void insert_octet(Octet value);
  virtual void insert_char(Char value);
  virtual void insert_short(Short value);
  virtual void insert_ushort(UShort value);
  virtual void insert_long(Long value);
  virtual void insert_ulong(ULong value);
  virtual void insert_float(Float value);
  virtual void insert_double(Double value);
  virtual void insert_longlong(LongLong value);
  virtual void insert_ulonglong(ULongLong value);
  virtual void insert_longdouble(LongDouble value);
  virtual void insert_string(const char* value);
  // A wchar beyond the Basic Multilingual Plane, or a wide string with a
  // character UTF-16 cannot carry: InvalidValue.
  virtual void insert_wchar(WChar value);
  virtual void insert_wstring(const WChar* value);
  virtual void insert_reference(Object_ptr value);
  virtual void insert_typecode(TypeCode_ptr value);
  virtual void insert_any(const Any& value);

  // Read the current component (then move on, except on a plain DynAny).
  // No current component, another kind, not yet written or a string over its
  // bound: TypeMismatch. Strings, references, TypeCodes and Anys returned
  // are new and belong to the caller.
  virtual Boolean get_boolean();
  virtual Octet get_octet();
  virtual Char get_char();
  virtual Short get_short();
  virtual UShort get_ushort();
  virtual Long get_long();
  virtual ULong get_ulong();
  virtual Float get_float();
  virtual Double get_double();
  virtual LongLong get_longlong();
  virtual ULongLong get_ulonglong();
  virtual LongDouble get_longdouble();
  virtual char* get_string();
  virtual WChar get_wchar();
  virtual WChar* get_wstring();
  virtual Object_ptr get_reference();
  virtual TypeCode_ptr get_typecode();
  virtual Any* get_any();

  // The current component's handle with one reference for the caller; the
  // nil DynAny when there is none.
  virtual DynAny_ptr current_component();
  virtual Boolean next();
  virtual Boolean seek(Long index);
  virtual void rewind();

  virtual ~DynAny();

  // from_any without taking the tree lock (the caller holds it).
  virtual void NP_real_from_any(const Any& value);

  static DynAny_ptr _duplicate(DynAny_ptr p);
  static DynAny_ptr _narrow(DynAny_ptr p);
  static DynAny_ptr _nil();

  dynAnyP* NP_pd() const { return pd_node; }
  int NP_nodetype() const { return pd_nodetype; }
  Boolean NP_is_nil() const { return pd_node == nullptr; }
  // One reference fewer; the handle and its node go when the count reaches
  // 0 and no parent holds the node.
  void NP_release();

  DynAny(const DynAny&) = delete;
  DynAny& operator=(const DynAny&) = delete;

  // Node types: the handle class a node is wrapped in.
  enum { dt_any = 0, dt_enum = 1, dt_struct = 3, dt_union = 4, dt_seq = 5, dt_array = 6, dt_fixed = 7 };

 protected:
  // A handle on node (null for the nil objects) of the given node type.
  DynAny(dynAnyP* node, int nodetype);

 private:
  friend class ::dynAnyP;
  void NP_forget_node() { pd_node = nullptr; }

  dynAnyP* pd_node;
  int pd_nodetype;
};

class KORVOORB_EXPORT DynEnum : public DynAny {
 public:
  // The current enumerator's name, a new string for the caller.
  virtual char* value_as_string();
  // Selects the first enumerator of that name; none: BAD_PARAM.
  virtual void value_as_string(const char* value);
  // The enumerator's position; not yet set: TypeMismatch.
  virtual ULong value_as_ulong();
  // Stores the position; not below the enumerator count: BAD_PARAM.
  virtual void value_as_ulong(ULong value);

  static DynEnum_ptr _duplicate(DynEnum_ptr p);
  static DynEnum_ptr _narrow(DynAny_ptr p);
  static DynEnum_ptr _nil();

 protected:
  DynEnum(dynAnyP* node, int nodetype) : DynAny(node, nodetype) {}
  friend class ::dynAnyP;
};

class KORVOORB_EXPORT DynStruct : public DynAny {
 public:
  // The current member's name (a new string), or null with no current member.
  virtual char* current_member_name();
  // The current member's alias-expanded kind; tk_null with none.
  virtual TCKind current_member_kind();
  // Every member's name and value; a member not yet set: TypeMismatch.
  virtual NameValuePairSeq* get_members();
  // Stores the leading members from seq; too many entries, a wrong name or
  // a failed store: InvalidSeq.
  virtual void set_members(const NameValuePairSeq& value);

  static DynStruct_ptr _duplicate(DynStruct_ptr p);
  static DynStruct_ptr _narrow(DynAny_ptr p);
  static DynStruct_ptr _nil();

 protected:
  DynStruct(dynAnyP* node, int nodetype) : DynAny(node, nodetype) {}
  friend class ::dynAnyP;
};

class KORVOORB_EXPORT DynUnion : public DynAny {
 public:
  // True when the default member (or, without one, no member) is selected.
  virtual Boolean set_as_default();
  // With b true selects the default member, or no member when there is no
  // default and a discriminator value is free.
  virtual void set_as_default(Boolean b);
  // The discriminator's handle with one reference for the caller.
  virtual DynAny_ptr discriminator();
  virtual TCKind discriminator_kind();
  // The active member's handle with one reference, or the nil DynAny.
  virtual DynAny_ptr member();
  // The selected member's name (a new string), or null when none.
  virtual char* member_name();
  // Selects the member of that name and sets the discriminator to match;
  // no such member: BAD_PARAM. A null name does nothing.
  virtual void member_name(const char* name);
  virtual TCKind member_kind();

  static DynUnion_ptr _duplicate(DynUnion_ptr p);
  static DynUnion_ptr _narrow(DynAny_ptr p);
  static DynUnion_ptr _nil();

 protected:
  DynUnion(dynAnyP* node, int nodetype) : DynAny(node, nodetype) {}
  friend class ::dynAnyP;
};

class KORVOORB_EXPORT DynSequence : public DynAny {
 public:
  virtual ULong length();
  // Drops elements beyond n, adds unset ones; over the bound: BAD_PARAM.
  virtual void length(ULong n);
  // Every element's value; an unset element: TypeMismatch.
  virtual AnySeq* get_elements();
  // Sets the length and every element; over the bound or a failed store:
  // InvalidSeq.
  virtual void set_elements(const AnySeq& value);

  static DynSequence_ptr _duplicate(DynSequence_ptr p);
  static DynSequence_ptr _narrow(DynAny_ptr p);
  static DynSequence_ptr _nil();

 protected:
  DynSequence(dynAnyP* node, int nodetype) : DynAny(node, nodetype) {}
  friend class ::dynAnyP;
};

class KORVOORB_EXPORT DynArray : public DynAny {
 public:
  // Every element's value; an unset element: TypeMismatch.
  virtual AnySeq* get_elements();
  // Every element from seq; another count or a failed store: InvalidSeq.
  virtual void set_elements(const AnySeq& value);

  static DynArray_ptr _duplicate(DynArray_ptr p);
  static DynArray_ptr _narrow(DynAny_ptr p);
  static DynArray_ptr _nil();

 protected:
  DynArray(dynAnyP* node, int nodetype) : DynAny(node, nodetype) {}
  friend class ::dynAnyP;
};

// A fixed<digits, scale> value, read and written as its text.
class KORVOORB_EXPORT DynFixed : public DynAny {
 public:
  // The value as text (CORBA::Fixed::to_string), a new string for the
  // caller; not yet set: TypeMismatch.
  virtual char* value();
  // Stores the value of a fixed-point literal, its digits after the scale
  // dropped; no literal, or an integer part too long for the type:
  // InvalidValue.
  virtual void value(const char* text);

  static DynFixed_ptr _duplicate(DynFixed_ptr p);
  static DynFixed_ptr _narrow(DynAny_ptr p);
  static DynFixed_ptr _nil();

 protected:
  DynFixed(dynAnyP* node, int nodetype) : DynAny(node, nodetype) {}
  friend class ::dynAnyP;
};

typedef DynHolder_T<DynAny> DynAny_var;
typedef DynHolder_T<DynAny> DynAny_member;
typedef DynHolder_T<DynEnum> DynEnum_var;
typedef DynHolder_T<DynEnum> DynEnum_member;
typedef DynHolder_T<DynStruct> DynStruct_var;
typedef DynHolder_T<DynStruct> DynStruct_member;
typedef DynHolder_T<DynUnion> DynUnion_var;
typedef DynHolder_T<DynUnion> DynUnion_member;
typedef DynHolder_T<DynSequence> DynSequence_var;
typedef DynHolder_T<DynSequence> DynSequence_member;
typedef DynHolder_T<DynArray> DynArray_var;
typedef DynHolder_T<DynArray> DynArray_member;
typedef DynHolder_T<DynFixed> DynFixed_var;
typedef DynHolder_T<DynFixed> DynFixed_member;

// One reference fewer on a non-nil handle.
KORVOORB_EXPORT void release(DynAny_ptr p);
// True for the nil handles; a null pointer counts as nil.
KORVOORB_EXPORT Boolean is_nil(DynAny_ptr p);

template <class X>
void DynHolder_T<X>::drop() {
  if (!pd_ptr->NP_is_nil()) CORBA::release(pd_ptr);
  pd_ptr = X::_nil();
}

}  // namespace CORBA

#endif  // KORVOORB_DYNANY_H
