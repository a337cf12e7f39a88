// The CORBA mapping in one include: the application interface. The ORB,
// the basic and the portable object adapters, CORBA::Object and its
// holders, strings, sequences and exceptions, TypeCodes, Any and DynAny,
// the exception
// handlers, call timeouts, the log, the tunables and the version marker.
// The base of generated code (objects, proxy factories, invocation, streams,
// the GIOP engines) is included by the stubs and skeletons that need it.
//
// Included on their own, by the programs that use them: the naming stubs
// (korvoORB/cos_naming.h), the loader hook (loader.h), the gatekeeper
// (gatekeeper.h), the server-thread wrapper (giop_server_thread_wrapper.h)
// and the idle-connection scan periods (scavenger.h). Every installed header
// is listed, by tier, in cmake/KorvoPublicHeaders.cmake; the runtime's
// internals are not installed.
#ifndef KORVOORB_CORBA_H
#define KORVOORB_CORBA_H

#include "korvoORB/any.h"
#include "korvoORB/basetypes.h"
#include "korvoORB/boa.h"
#include "korvoORB/call_timeout.h"
#include "korvoORB/corba_object.h"
#include "korvoORB/dynany.h"
#include "korvoORB/exception_handlers.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/fatal_exception.h"
#include "korvoORB/fixed.h"
#include "korvoORB/ir_object.h"
#include "korvoORB/log.h"
#include "korvoORB/objref_var.h"
#include "korvoORB/orb.h"
#include "korvoORB/portable_server.h"
#include "korvoORB/sequence.h"
#include "korvoORB/string.h"
#include "korvoORB/tunables.h"
#include "korvoORB/typecode.h"
#include "korvoORB/union_member.h"
#include "korvoORB/version.h"
#include "korvoORB/wstring.h"

#endif  // KORVOORB_CORBA_H
