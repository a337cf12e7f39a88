/*
 * Defines the largest CDR alignment and the host's byte order flag.
 */
#include "korvoORB/cdr.h"

namespace korvo {

const unsigned long max_alignment = 8;

const CORBA::Boolean myByteOrder = hostByteOrder;

}  // namespace korvo
