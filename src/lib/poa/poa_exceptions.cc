// The user exceptions of the POA interface.
#include "korvoORB/portable_server.h"

namespace PortableServer {

// The one spelling of Name gives the class, the _name text and the repository id, so an argument
// must match the IDL exception exactly: NoServant yields
// IDL:omg.org/PortableServer/POA/NoServant:1.0. The # operator stringizes the argument, and the
// adjacent literals then join into a single constant, so _rep_id allocates nothing.
#define KORVO_POA_EXCEPTION_NAMES(Name)                                                        \
  POA::Name::~Name() = default;                                                               \
  const char* POA::Name::_name() const { return #Name; }                                      \
  const char* POA::Name::_rep_id() const { return "IDL:omg.org/PortableServer/POA/" #Name ":1.0"; }
KORVO_POA_EXCEPTION_NAMES(AdapterAlreadyExists)
KORVO_POA_EXCEPTION_NAMES(AdapterNonExistent)
KORVO_POA_EXCEPTION_NAMES(InvalidPolicy)
KORVO_POA_EXCEPTION_NAMES(NoServant)
KORVO_POA_EXCEPTION_NAMES(ObjectAlreadyActive)
KORVO_POA_EXCEPTION_NAMES(ObjectNotActive)
KORVO_POA_EXCEPTION_NAMES(ServantAlreadyActive)
KORVO_POA_EXCEPTION_NAMES(ServantNotActive)
KORVO_POA_EXCEPTION_NAMES(WrongAdapter)
KORVO_POA_EXCEPTION_NAMES(WrongPolicy)
#undef KORVO_POA_EXCEPTION_NAMES

POA::~POA() = default;

}  // namespace PortableServer
