/*
 * Defines the out-of-line members of the CORBA exception classes, those of the system exceptions
 * generated by one macro, and the helpers that turn a failed allocation, bound check or
 * unmarshalling into a system exception with minor code 0 and COMPLETED_NO.
 */
#include "korvoORB/exceptions.h"

#include "korvoORB/log.h"

namespace CORBA {

Exception::~Exception() = default;
SystemException::~SystemException() = default;
UserException::~UserException() = default;

const char* SystemException::NP_RepositoryId() const { return ""; }

#define KORVO_DEFINE_SYSTEM_EXCEPTION(NAME) \
  NAME::~NAME() = default;                  \
  const char* NAME::NP_RepositoryId() const { return "IDL:omg.org/CORBA/" #NAME; }
KORVO_FOR_EACH_SYSTEM_EXCEPTION(KORVO_DEFINE_SYSTEM_EXCEPTION)
#undef KORVO_DEFINE_SYSTEM_EXCEPTION

}  // namespace CORBA

void _CORBA_new_operator_return_null() { throw CORBA::NO_MEMORY(0, CORBA::COMPLETED_NO); }

void _CORBA_bound_check_error() { throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO); }

void _CORBA_marshal_error() { throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO); }

// The answer is 1 at every trace level; only the warning depends on it, and needs a level above
// 10.
CORBA::Boolean _CORBA_use_nil_ptr_as_nil_objref() {
  if (korvoORB::traceLevel > 10) {
    korvoORB::log << "Warning: korvoORB2 detects that a nil pointer is wrongly used as a nil object reference.\n";
    korvoORB::log.flush();
  }
  return 1;
}
