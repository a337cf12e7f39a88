// Writing TypeCode encapsulations: the byte-order octet, strings with their
// NUL, nested TypeCodes and union labels of a given width. Used by the
// constructors and the expansions; stateless.
#ifndef KORVO_TYPED_TC_WRITER_H
#define KORVO_TYPED_TC_WRITER_H

#include "korvoORB/basetypes.h"
#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/typecode.h"

namespace korvo {

// Empties s and writes the host byte order's octet.
void tcBeginParams(MemBufferedStream& s);
// A string with its terminating NUL; a null pointer is written as "".
void tcPutString(const char* str, MemBufferedStream& s);
// A nested TypeCode; a nil (or null) one raises BAD_TYPECODE (0, COMPLETED_NO).
// Returns whether it holds indirections or placeholders, which the
// TypeCode being built must then take into account.
bool tcPutTypeCode(const CORBA::TypeCode* tc, MemBufferedStream& s);
// A union label of width 1, 2, 4 or 8, cut from v.
void tcPutLabel(CORBA::ULong width, CORBA::ULongLong v, MemBufferedStream& s);

}  // namespace korvo

#endif  // KORVO_TYPED_TC_WRITER_H
