// The CORBA mapping in one include: the ORB, the basic and the portable
// object adapters,
// CORBA::Object and its holders, strings, sequences and exceptions, the
// exception handlers, the log, the tunables and the version marker, with the
// base of generated code that stubs and skeletons build on (objects, proxy
// factories, invocation).
//
// Included on their own, by the programs that use them: the naming stubs
// (korvoORB/cos_naming.h), the loader hook (loader.h), the gatekeeper
// (gatekeeper.h), the server-thread wrapper (giop_server_thread_wrapper.h)
// and the idle-connection scan periods (scavenger.h). Every installed header
// is listed, by tier, in cmake/KorvoPublicHeaders.cmake; the runtime's
// internals are not installed.
#ifndef KORVOORB_CORBA_H
#define KORVOORB_CORBA_H

#include "korvoORB/anonymous_object.h"
#include "korvoORB/any.h"
#include "korvoORB/basetypes.h"
#include "korvoORB/boa.h"
#include "korvoORB/call_timeout.h"
#include "korvoORB/corba_object.h"
#include "korvoORB/create_obj_ref.h"
#include "korvoORB/dynany.h"
#include "korvoORB/exception_handlers.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/fatal_exception.h"
#include "korvoORB/invocation.h"
#include "korvoORB/local_object.h"
#include "korvoORB/ir_object.h"
#include "korvoORB/log.h"
#include "korvoORB/object.h"
#include "korvoORB/object_manager.h"
#include "korvoORB/objref_var.h"
#include "korvoORB/orb.h"
#include "korvoORB/portable_server.h"
#include "korvoORB/proxy_factory.h"
#include "korvoORB/rope_and_key.h"
#include "korvoORB/strict_string.h"
#include "korvoORB/sys_except_repo_id.h"
#include "korvoORB/tc_parse_engine.h"
#include "korvoORB/tunables.h"
#include "korvoORB/typecode.h"
#include "korvoORB/typed_nesting.h"
#include "korvoORB/union_member.h"
#include "korvoORB/version.h"

#endif  // KORVOORB_CORBA_H
