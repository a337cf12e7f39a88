#include "korvoORB/sequence.h"

#include "korvoORB/string.h"

// The runtime's own instances, compiled once here; their marshalling members
// are templates over the stream and are instantiated where they are used.
template class _CORBA_Sequence<CORBA::Octet>;
template class _CORBA_Unbounded_Sequence_w_FixSizeElement<CORBA::Octet, 1, 1>;
template class _CORBA_Sequence<CORBA::String_member>;
template class _CORBA_Unbounded_Sequence<CORBA::String_member>;
