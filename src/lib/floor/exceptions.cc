/*
 * Gives the CORBA exception classes their names and repository ids, prints them, and raises the
 * standard ones for common runtime errors. Printing relies on the virtual _rep_id() and _name(),
 * so a handler that catches the base class still shows the actual exception. A system exception
 * adds its minor code, completion status and optional detail text, which NP_info stores.
 */
#include "korvoORB/exceptions.h"

#include <cstring>
#include <new>
#include <ostream>

#include "korvoORB/log.h"

namespace CORBA {

Exception::~Exception() = default;
SystemException::~SystemException() = default;
UserException::~UserException() = default;

const char* Exception::_name() const { return "Exception"; }
const char* Exception::_rep_id() const { return "IDL:omg.org/CORBA/Exception:1.0"; }
const char* SystemException::_name() const { return "SystemException"; }
const char* SystemException::_rep_id() const { return "IDL:omg.org/CORBA/SystemException:1.0"; }
const char* UserException::_name() const { return "UserException"; }
const char* UserException::_rep_id() const { return "IDL:omg.org/CORBA/UserException:1.0"; }

SystemException::SystemException(ULong minor, CompletionStatus status, const std::string& info)
    : pd_minor(minor), pd_status(status) {
  NP_info(info);
}

void SystemException::NP_info(const std::string& info) {
  // Without a text of its own the exception stays as cheap as the standard
  // one; a failed allocation leaves it without detail rather than throwing.
  try {
    // The text is held through a shared pointer to a const string, so copying the exception does
    // not copy the text.
    pd_info = info.empty() ? nullptr : std::make_shared<const std::string>(info);
  } catch (const std::bad_alloc&) {
    pd_info = nullptr;
  }
}

const char* SystemException::NP_RepositoryId() const { return ""; }

// Expands once for each listed exception. For COMM_FAILURE, NP_RepositoryId() gives
// "IDL:omg.org/CORBA/COMM_FAILURE", while _rep_id() adds the ":1.0" version.
#define KORVO_DEFINE_SYSTEM_EXCEPTION(NAME)                                        \
  NAME::~NAME() = default;                                                         \
  const char* NAME::NP_RepositoryId() const { return "IDL:omg.org/CORBA/" #NAME; } \
  const char* NAME::_name() const { return #NAME; }                                \
  const char* NAME::_rep_id() const { return "IDL:omg.org/CORBA/" #NAME ":1.0"; }
KORVO_FOR_EACH_SYSTEM_EXCEPTION(KORVO_DEFINE_SYSTEM_EXCEPTION)
#undef KORVO_DEFINE_SYSTEM_EXCEPTION

const char* completionStatusName(CompletionStatus status) {
  switch (status) {
    case COMPLETED_YES:
      return "COMPLETED_YES";
    case COMPLETED_NO:
      return "COMPLETED_NO";
    case COMPLETED_MAYBE:
      return "COMPLETED_MAYBE";
  }
  // Reached only when status holds a value outside the three enumerators, as a cast from an
  // integer can produce.
  return "COMPLETED_(invalid)";
}

namespace {

// Writes "IDL:[prefix/]A/B/C:version" as "A::B::C", where a prefix is a
// first segment holding a dot ("omg.org"). False, writing nothing, for an id
// of any other form.
bool writeScopedName(std::ostream& out, const char* id) {
  if (!id || std::strncmp(id, "IDL:", 4) != 0) return false;
  const char* body = id + 4;
  // The last colon starts the version. "IDL:Echo" has none after the "IDL:" part and is refused.
  const char* end = std::strrchr(body, ':');
  if (!end || end == body) return false;
  const char* firstSlash = static_cast<const char*>(std::memchr(body, '/', static_cast<std::size_t>(end - body)));
  // Only a dot before the first slash marks a prefix: "IDL:omg.org/CORBA/MARSHAL:1.0" prints as
  // "CORBA::MARSHAL", and "IDL:Echo:1.0" as "Echo".
  if (firstSlash && std::memchr(body, '.', static_cast<std::size_t>(firstSlash - body))) body = firstSlash + 1;
  // Catches an id with nothing after its prefix, before any output is written.
  if (body >= end) return false;
  for (const char* p = body; p < end; ++p) {
    if (*p == '/')
      out << "::";
    else
      out << *p;
  }
  return true;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Exception& e) {
  // Falls back to the plain name when the id has another form; writeScopedName has then written
  // nothing, so no partial text precedes it.
  if (!writeScopedName(out, e._rep_id())) out << e._name();
  if (const auto* sys = dynamic_cast<const SystemException*>(&e)) {
    out << " (minor ";
    // korvoORB's own codes read better as the range they are in.
    if ((sys->minor() & 0xfffff000u) == korvoORB::minorCodeBase)
      out << "0x" << std::hex << sys->minor() << std::dec;
    else
      out << sys->minor();
    out << ", " << completionStatusName(sys->completed()) << ")";
    if (*sys->_info()) out << ": " << sys->_info();
  }
  return out;
}

}  // namespace CORBA

void _CORBA_new_operator_return_null() { throw CORBA::NO_MEMORY(0, CORBA::COMPLETED_NO); }

void _CORBA_bound_check_error() { throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO); }

void _CORBA_marshal_error() { throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO); }

void _CORBA_invoked_on_nil_objref() {
  throw CORBA::BAD_OPERATION(0, CORBA::COMPLETED_NO, "invoked on a nil object reference");
}

// Answers 1 whatever the trace level, so a null pointer counts as nil; the warning appears only
// from level 11 up.
CORBA::Boolean _CORBA_use_nil_ptr_as_nil_objref() {
  if (korvoORB::traceLevel > 10) {
    korvoORB::log << "Warning: korvoORB2 detects that a nil pointer is wrongly used as a nil object reference.\n";
    korvoORB::log.flush();
  }
  return 1;
}
