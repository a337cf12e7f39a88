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
#include "korvoORB/sequence.h"
#include "korvoORB/string.h"

class MemBufferedStream;
class NetBufferedStream;

namespace CORBA {

class ORB;
typedef ORB* ORB_ptr;
class BOA;
typedef BOA* BOA_ptr;

class ORB {
 public:
  // Raised by resolve_initial_references for a name it does not know. It has
  // no members and never travels: its stream operators write and read nothing.
  class InvalidName : public UserException {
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

  // The names of the initial services.
  typedef _CORBA_Unbounded_Sequence<CORBA::String_member> ObjectIdList;
  typedef _CORBA_Sequence_Var<ObjectIdList, CORBA::String_member> ObjectIdList_var;

  static ORB_ptr _duplicate(ORB_ptr p) { return p; }
  static ORB_ptr _nil() { return nullptr; }

  // Parses and removes the -BOA options on the first successful call, opens
  // the listening endpoints and makes the bootstrap agent; every later call
  // returns the same BOA without looking at the arguments. Rejected
  // arguments: CORBA::INITIALIZE(0, COMPLETED_NO), reason in korvoORB::log.
  // Expects ORB_init to have succeeded.
  BOA_ptr BOA_init(int& argc, char** argv, const char* boa_identifier);

  // The initial reference of that name, owned by the caller; a name the store
  // does not hold is asked of the bootstrap agent, if there is one. A null or
  // unknown name: InvalidName; nothing for "NameService":
  // CORBA::NO_RESOURCES(0, COMPLETED_NO); for "InterfaceRepository":
  // CORBA::INTF_REPOS(0, COMPLETED_NO).
  Object_ptr resolve_initial_references(const char* identifier);
  // A new list of the names this process holds, owned by the caller.
  ObjectIdList* list_initial_services();

  // The stringified form of obj (of the nil reference when obj is nil); the
  // caller frees it with CORBA::string_free.
  char* object_to_string(Object_ptr obj);
  // The reference the text names, owned by the caller; the nil reference for
  // a text that names none. Malformed text, a null pointer included:
  // CORBA::MARSHAL(0, COMPLETED_NO).
  Object_ptr string_to_object(const char* ior);

  ORB(const ORB&) = delete;
  ORB& operator=(const ORB&) = delete;

 private:
  friend ORB_ptr ORB_init(int& argc, char** argv, const char* orb_identifier);
  ORB() = default;
};

// Parses and removes the -ORB options of argv (argc is updated), sets the
// tunables and, on the first successful call, starts the runtime. Every call
// returns the same ORB. Raises CORBA::INITIALIZE(0, COMPLETED_NO) on failure,
// with the reason in korvoORB::log.
ORB_ptr ORB_init(int& argc, char** argv, const char* orb_identifier);

// The ORB is never freed: release does nothing.
inline void release(ORB_ptr) {}
inline Boolean is_nil(ORB_ptr p) { return p == nullptr; }

}  // namespace CORBA

// Sets the initial reference "NameService" to a duplicate of obj (nil is
// stored as nil), replacing the one held before.
void _korvo_set_NameService(CORBA::Object_ptr obj);

#endif  // KORVOORB_ORB_H
