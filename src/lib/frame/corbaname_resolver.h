// The way from the ORB's string_to_object to the naming stubs, which sit
// above it: the naming code installs the function that resolves the name
// part of a corbaname URL during static initialisation, before any program
// code runs; it is read without a lock afterwards.
#ifndef KORVO_FRAME_CORBANAME_RESOLVER_H
#define KORVO_FRAME_CORBANAME_RESOLVER_H

#include "korvoORB/corba_object.h"

namespace korvo {

// Given the naming context (a CORBA::Object face) and the unescaped string
// name, returns the object bound to it, owned by the caller. A name that is
// not bound: CORBA::BAD_PARAM(korvoORB::minorNameNotBound, COMPLETED_NO); a
// malformed name or a context that is none: BAD_PARAM(korvoORB::minorBadURL,
// COMPLETED_NO), each with its detail; failures to reach the context: the
// system exception of the call.
typedef CORBA::Object_ptr (*corbanameResolver)(CORBA::Object_ptr context, const char* name);

void setCorbanameResolver(corbanameResolver resolver);
corbanameResolver getCorbanameResolver();

}  // namespace korvo

#endif  // KORVO_FRAME_CORBANAME_RESOLVER_H
