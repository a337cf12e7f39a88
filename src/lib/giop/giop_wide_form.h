// The form wide characters take in a GIOP message: its version and the
// wchar transmission code set negotiated for its connection (UTF-16 unless
// the peer chose otherwise; 0 when the connection has none). The one place
// where the engines learn that code set.
#ifndef KORVOORB_GIOP_WIDE_FORM_H
#define KORVOORB_GIOP_WIDE_FORM_H

#include "korvoORB/basetypes.h"
#include "korvoORB/cdr.h"
#include "korvoORB/exceptions.h"

class NetBufferedStream;

namespace korvo {

// The form for a message of GIOP 1.minor on s's connection; refusal is the
// completion status of a wide character that cannot be written in it.
wideCharForm giopWideForm(const NetBufferedStream& s, CORBA::Octet minor, CORBA::CompletionStatus refusal);

// Makes that form s's and the calling thread's sizing form.
void useGiopWideForm(NetBufferedStream& s, CORBA::Octet minor, CORBA::CompletionStatus refusal);
// The same with the wchar code set given: a client's first request on a
// connection goes in the set it is about to announce in its CodeSets
// context, before the connection records it.
void useGiopWideForm(NetBufferedStream& s, CORBA::Octet minor, CORBA::ULong wcharSet, CORBA::CompletionStatus refusal);

}  // namespace korvo

#endif  // KORVOORB_GIOP_WIDE_FORM_H
