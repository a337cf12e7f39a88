/*
 * Gives UnionMember its sizing and marshalling operations for both stream types, each of which
 * raises NO_IMPLEMENT with COMPLETED_NO before touching the stream or the member.
 */
#include "korvoORB/union_member.h"

#include "korvoORB/exceptions.h"

namespace CORBA {

ULong UnionMember::NP_alignedSize(ULong) const { throw NO_IMPLEMENT(0, COMPLETED_NO); }
void UnionMember::operator>>=(NetBufferedStream&) const { throw NO_IMPLEMENT(0, COMPLETED_NO); }
void UnionMember::operator>>=(MemBufferedStream&) const { throw NO_IMPLEMENT(0, COMPLETED_NO); }
void UnionMember::operator<<=(NetBufferedStream&) { throw NO_IMPLEMENT(0, COMPLETED_NO); }
void UnionMember::operator<<=(MemBufferedStream&) { throw NO_IMPLEMENT(0, COMPLETED_NO); }

}  // namespace CORBA
