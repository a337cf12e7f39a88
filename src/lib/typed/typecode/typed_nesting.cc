/*
 * Counts nesting per thread; the constructor throws before incrementing, and a guard that failed
 * to construct runs no destructor, so the count stays balanced.
 */
#include "typed/typecode/typed_nesting.h"

#include "korvoORB/exceptions.h"

namespace korvo {

namespace {
thread_local unsigned int tl_depth = 0;
}  // namespace

typedNestingGuard::typedNestingGuard() {
  if (tl_depth >= typedNestingLimit) throw CORBA::BAD_TYPECODE(0, CORBA::COMPLETED_NO);
  ++tl_depth;
}

typedNestingGuard::~typedNestingGuard() { --tl_depth; }

unsigned int typedNestingGuard::depth() { return tl_depth; }

}  // namespace korvo
