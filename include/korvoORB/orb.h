// CORBA::ORB, the one ORB object of the process, and CORBA::ORB_init, which
// parses the -ORB options, has the runtime started once and returns it.
//
// The ORB carries no state of its own: its operations work on process-wide
// state. It is created by the first successful ORB_init and never freed;
// ORB_init is serialised by the ORB initialisation lock.
#ifndef KORVOORB_ORB_H
#define KORVOORB_ORB_H

#include "korvoORB/basetypes.h"
#include "korvoORB/exceptions.h"

class MemBufferedStream;
class NetBufferedStream;

namespace CORBA {

class ORB;
typedef ORB* ORB_ptr;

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

    CORBA::ULong NP_alignedSize(CORBA::ULong initialoffset) const { return initialoffset; }
    void operator>>=(NetBufferedStream&) const {}
    void operator>>=(MemBufferedStream&) const {}
    void operator<<=(NetBufferedStream&) {}
    void operator<<=(MemBufferedStream&) {}
  };

  static ORB_ptr _duplicate(ORB_ptr p) { return p; }
  static ORB_ptr _nil() { return nullptr; }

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

#endif  // KORVOORB_ORB_H
