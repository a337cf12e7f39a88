// CORBA::ORB, the one ORB object of the process, and CORBA::ORB_init, which
// parses the -ORB options, has the runtime started once and returns it.
//
// The ORB carries no state of its own: its operations work on process-wide
// state. It is created by the first successful ORB_init and never freed;
// ORB_init is serialised by the ORB initialisation lock.
#ifndef KORVOORB_ORB_H
#define KORVOORB_ORB_H

#include "korvoORB/basetypes.h"
#include "korvoORB/corba_object.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/export.h"
#include "korvoORB/sequence.h"
#include "korvoORB/string.h"

class MemBufferedStream;
class NetBufferedStream;

namespace CORBA {

class ORB;
typedef ORB* ORB_ptr;
class ORB_var;
class ORB_out;
class BOA;
typedef BOA* BOA_ptr;
class Any;
class TypeCode;
typedef TypeCode* TypeCode_ptr;
class DynAny;
typedef DynAny* DynAny_ptr;
class DynEnum;
class DynFixed;
class DynStruct;
class DynUnion;
class DynSequence;
class DynArray;
struct StructMember;
struct UnionMember;

class KORVOORB_EXPORT ORB {
 public:
  // Raised by resolve_initial_references for a name it does not know. It has
  // no members and never travels: its stream operators write and read nothing.
  class KORVOORB_EXPORT InvalidName : public UserException {
   public:
    InvalidName() = default;
    InvalidName(const InvalidName&) = default;
    InvalidName& operator=(const InvalidName&) = default;
    ~InvalidName() override;
    const char* _name() const override;
    const char* _rep_id() const override;

    CORBA::ULong NP_alignedSize(CORBA::ULong initialoffset) const { return initialoffset; }
    void operator>>=(NetBufferedStream&) const {}
    void operator>>=(MemBufferedStream&) const {}
    void operator<<=(NetBufferedStream&) {}
    void operator<<=(MemBufferedStream&) {}
  };

  // Raised by the typed DynAny factories for a TypeCode of another kind. No
  // members; it never travels.
  class KORVOORB_EXPORT InconsistentTypeCode : public UserException {
   public:
    ~InconsistentTypeCode() override;
  };

  // The names of the initial services.
  typedef _CORBA_Unbounded_Sequence<CORBA::String_member> ObjectIdList;
  typedef _CORBA_Sequence_Var<ObjectIdList, CORBA::String_member> ObjectIdList_var;

  typedef ORB_ptr _ptr_type;
  typedef ORB_var _var_type;

  static ORB_ptr _duplicate(ORB_ptr p) { return p; }
  static ORB_ptr _nil() { return nullptr; }

  // Life of the ORB. Requests are served on the runtime's connection
  // threads, so run only waits: it returns once shutdown has completed (at
  // once when it already has). shutdown destroys every portable adapter
  // (with etherealisation) and ends run; with wait_for_completion it first
  // waits until the requests being served in them have finished, which a
  // request itself cannot do: CORBA::BAD_INV_ORDER(3, COMPLETED_NO) from
  // inside one (false is allowed there). A second shutdown does nothing.
  // The basic adapter is left alone: its objects keep being served until
  // its own impl_shutdown or destroy.
  void run();
  void shutdown(Boolean wait_for_completion);
  // Shuts down (waiting for completion) unless that happened already; from
  // inside a request CORBA::BAD_INV_ORDER(3, COMPLETED_NO). Afterwards
  // every operation of this class raises CORBA::OBJECT_NOT_EXIST(0,
  // COMPLETED_NO), until a later ORB_init brings the ORB back (the same
  // object, with a new root adapter on first use; references to the old
  // adapters' objects stay dead).
  void destroy();
  // Whether the calling thread would find work to do: never, since no
  // request waits for it. After shutdown CORBA::BAD_INV_ORDER(4,
  // COMPLETED_NO).
  Boolean work_pending();
  // Does the work work_pending reports, that is nothing; the same
  // exceptions.
  void perform_work();

  // Parses and removes the -BOA options on the first successful call, opens
  // the listening endpoints and makes the bootstrap agent; every later call
  // returns the same BOA without looking at the arguments. Rejected
  // arguments: CORBA::INITIALIZE(0, COMPLETED_NO), reason in korvoORB::log.
  // Expects ORB_init to have succeeded.
  BOA_ptr BOA_init(int& argc, char** argv, const char* boa_identifier);

  // The initial reference of that name, owned by the caller; a name the store
  // does not hold is asked of the bootstrap agent, if there is one. "RootPOA"
  // (made on first use, with its endpoints) and "POACurrent" are the
  // portable adapter's; after shutdown they raise CORBA::BAD_INV_ORDER(4,
  // COMPLETED_NO). A null or
  // unknown name: InvalidName; nothing for "NameService":
  // CORBA::NO_RESOURCES(0, COMPLETED_NO); for "InterfaceRepository":
  // CORBA::INTF_REPOS(0, COMPLETED_NO).
  Object_ptr resolve_initial_references(const char* identifier);
  // A new list of the names this process holds ("RootPOA" and "POACurrent"
  // among them), owned by the caller.
  ObjectIdList* list_initial_services();

  // The stringified form of obj (of the nil reference when obj is nil); the
  // caller frees it with CORBA::string_free.
  char* object_to_string(Object_ptr obj);
  // The reference the text names, owned by the caller; the nil reference for
  // a text that names none. Malformed text, a null pointer included:
  // CORBA::MARSHAL(0, COMPLETED_NO).
  Object_ptr string_to_object(const char* ior);

  // DynAny factories. Each alias-expands the TypeCode (which stays the
  // caller's) and returns a new handle with one reference for the caller.
  // create_dyn_any loads the Any's value (a failed load: DynAny::Invalid); a
  // nil TypeCode or a kind without a DynAny: BAD_TYPECODE(0, COMPLETED_MAYBE).
  // The typed ones raise InconsistentTypeCode for a TypeCode of another kind.
  DynAny_ptr create_dyn_any(const Any& value);
  DynAny_ptr create_basic_dyn_any(TypeCode_ptr type);
  DynStruct* create_dyn_struct(TypeCode_ptr type);
  DynSequence* create_dyn_sequence(TypeCode_ptr type);
  DynArray* create_dyn_array(TypeCode_ptr type);
  DynUnion* create_dyn_union(TypeCode_ptr type);
  DynEnum* create_dyn_enum(TypeCode_ptr type);
  DynFixed* create_dyn_fixed(TypeCode_ptr type);
  // TypeCode factories: each returns a new TypeCode owned by the caller,
  // built as the matching CORBA::TypeCode constructor builds it; a nil
  // TypeCode argument raises CORBA::BAD_TYPECODE (0, COMPLETED_NO).
  TypeCode_ptr create_struct_tc(const char* id, const char* name,
                                const _CORBA_Unbounded_Sequence<StructMember>& members);
  TypeCode_ptr create_exception_tc(const char* id, const char* name,
                                   const _CORBA_Unbounded_Sequence<StructMember>& members);
  TypeCode_ptr create_union_tc(const char* id, const char* name, TypeCode_ptr discriminator_type,
                               const _CORBA_Unbounded_Sequence<UnionMember>& members);
  TypeCode_ptr create_enum_tc(const char* id, const char* name,
                              const _CORBA_Unbounded_Sequence<String_member>& members);
  TypeCode_ptr create_alias_tc(const char* id, const char* name, TypeCode_ptr original_type);
  TypeCode_ptr create_interface_tc(const char* id, const char* name);
  TypeCode_ptr create_string_tc(ULong bound);
  TypeCode_ptr create_wstring_tc(ULong bound);
  // fixed<digits, scale>: 1 to 31 digits, scale 0 to digits; else BAD_PARAM.
  TypeCode_ptr create_fixed_tc(UShort digits, Short scale);
  TypeCode_ptr create_sequence_tc(ULong bound, TypeCode_ptr element_type);
  TypeCode_ptr create_array_tc(ULong length, TypeCode_ptr element_type);
  // Recursive types (CORBA::TypeCode::NP_recursiveTc): a placeholder for the
  // struct or union of that repository id, nested in its member types and
  // replaced by an indirection when create_struct_tc or create_union_tc
  // builds it.
  TypeCode_ptr create_recursive_tc(const char* id);
  // The CORBA 2.0 form: a sequence of the struct or union offset levels up
  // (1: the innermost around the sequence), completed the same way.
  TypeCode_ptr create_recursive_sequence_tc(ULong bound, ULong offset);

  ORB(const ORB&) = delete;
  ORB& operator=(const ORB&) = delete;

 private:
  friend ORB_ptr ORB_init(int& argc, char** argv, const char* orb_identifier);
  ORB() = default;
};

// Parses and removes the -ORB options of argv (argc is updated), sets the
// tunables and, on the first successful call, starts the runtime. Every call
// returns the same ORB (after ORB::destroy a call brings it back). A later
// call, made while the runtime serves requests, applies its options too:
// the tunables that running threads read are atomic (korvoORB/tunables.h).
// The identifier is "korvoORB2" or empty (the default ORB, which is this
// one); null asks for -ORBid in argv. Raises CORBA::INITIALIZE(0,
// COMPLETED_NO) on failure, with the reason in korvoORB::log.
KORVOORB_EXPORT ORB_ptr ORB_init(int& argc, char** argv, const char* orb_identifier = "");

// The ORB is never freed: release does nothing.
inline void release(ORB_ptr) {}
inline Boolean is_nil(ORB_ptr p) { return p == nullptr; }

// The ORB's holders. As the ORB is never freed they only hold the pointer.
class ORB_var {
 public:
  ORB_var() : pd_orb(nullptr) {}
  ORB_var(ORB_ptr p) : pd_orb(p) {}
  ORB_var(const ORB_var& v) = default;
  ORB_var& operator=(ORB_ptr p) {
    pd_orb = p;
    return *this;
  }
  ORB_var& operator=(const ORB_var& v) = default;
  ~ORB_var() = default;

  ORB_ptr operator->() const { return pd_orb; }
  operator ORB_ptr() const { return pd_orb; }
  ORB_ptr in() const { return pd_orb; }
  ORB_ptr& inout() { return pd_orb; }
  ORB_ptr& out() {
    pd_orb = nullptr;
    return pd_orb;
  }
  ORB_ptr _retn() {
    ORB_ptr p = pd_orb;
    pd_orb = nullptr;
    return p;
  }

 private:
  ORB_ptr pd_orb;
};

class ORB_out {
 public:
  ORB_out(ORB_ptr& p) : pd_slot(p) { pd_slot = nullptr; }
  ORB_out(ORB_var& v) : pd_slot(v.out()) {}
  ORB_out(const ORB_out& o) = default;
  ORB_out& operator=(ORB_ptr p) {
    pd_slot = p;
    return *this;
  }
  operator ORB_ptr&() { return pd_slot; }
  ORB_ptr& ptr() { return pd_slot; }
  ORB_ptr operator->() { return pd_slot; }

 private:
  ORB_ptr& pd_slot;
};

}  // namespace CORBA

namespace korvoORB {

// Whether the last CORBA::ORB_init or CORBA::ORB::BOA_init that raised
// CORBA::INITIALIZE on the calling thread failed on the program's arguments
// (an unknown, missing or invalid option) rather than while starting up:
// a program answers the former as a usage error. The exception's _info()
// says what was wrong.
KORVOORB_EXPORT CORBA::Boolean initFailedOnArguments();

}  // namespace korvoORB

// Sets the initial reference "NameService" to a duplicate of obj (nil is
// stored as nil), replacing the one held before.
KORVOORB_EXPORT void _korvo_set_NameService(CORBA::Object_ptr obj);

#endif  // KORVOORB_ORB_H
