// How the value copier copies a nested Any: read whole (TypeCode and value)
// from the source, then written to dest, re-encoded for memory alignment
// when memAlign is set. heldSource: the source is a buffer this process
// holds the value in, and the nested copy is bounded as the outer one
// (tcParseEngine::NP_heldSource).
#ifndef KORVO_TYPED_TC_PARSE_ANY_H
#define KORVO_TYPED_TC_PARSE_ANY_H

#include "korvoORB/basetypes.h"

class MemBufferedStream;
class NetBufferedStream;

namespace korvo {

void tcCopyAny(MemBufferedStream& src, MemBufferedStream& dest, CORBA::Boolean memAlign, bool heldSource);
void tcCopyAny(NetBufferedStream& src, MemBufferedStream& dest, CORBA::Boolean memAlign, bool heldSource);

}  // namespace korvo

#endif  // KORVO_TYPED_TC_PARSE_ANY_H
