// The whole program interface of the runtime in one include: the CORBA
// mapping, the korvoORB extensions and the base classes of generated code.
#ifndef KORVOORB_CORBA_H
#define KORVOORB_CORBA_H

#include "korvoORB/anonymous_object.h"
#include "korvoORB/basetypes.h"
#include "korvoORB/boa.h"
#include "korvoORB/call_timeout.h"
#include "korvoORB/corba_object.h"
#include "korvoORB/create_obj_ref.h"
#include "korvoORB/exception_handlers.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/fatal_exception.h"
#include "korvoORB/invocation.h"
#include "korvoORB/log.h"
#include "korvoORB/object.h"
#include "korvoORB/object_manager.h"
#include "korvoORB/objref_var.h"
#include "korvoORB/orb.h"
#include "korvoORB/proxy_factory.h"
#include "korvoORB/rope_and_key.h"
#include "korvoORB/strict_string.h"
#include "korvoORB/sys_except_repo_id.h"
#include "korvoORB/tunables.h"
#include "korvoORB/version.h"

#endif  // KORVOORB_CORBA_H
