/*
 * Fixes the largest CDR alignment and the native byte order, 1 for little-endian.
 */
#include "korvoORB/cdr.h"

namespace korvo {

const unsigned long max_alignment = 8;

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
const CORBA::Boolean myByteOrder = 0;
#else
const CORBA::Boolean myByteOrder = 1;
#endif

}  // namespace korvo
