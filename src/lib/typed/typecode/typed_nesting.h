// The nesting limit shared by the typed-value code: TypeCodes nested in
// TypeCodes, values nested in values while the copier walks them, Anys in
// Anys. Every level of such recursion holds one typedNestingGuard, which
// counts the levels of its own thread; a guard that would be level
// typedNestingLimit + 1 raises CORBA::BAD_TYPECODE (0, COMPLETED_NO) instead,
// so no input, however deeply nested, can exhaust the stack.
//
// The count is per thread and needs no lock.
#ifndef KORVOORB_TYPED_NESTING_H
#define KORVOORB_TYPED_NESTING_H

#include "korvoORB/basetypes.h"

namespace korvo {

// The deepest nesting decoded, compared or copied. A recursive type takes
// two levels (the struct or union and its sequence) or three (with a
// typedef between) for each level of its values, so 256 levels carry trees
// 85 to 128 deep, besides every non-recursive type an IDL compiler produces
// for real interfaces, and keep the stack use of the deepest walk far below
// a thread's stack.
constexpr unsigned int typedNestingLimit = 256;

class typedNestingGuard {
 public:
  // Enters one level; beyond the limit raises BAD_TYPECODE (0, COMPLETED_NO)
  // and enters nothing.
  typedNestingGuard();
  ~typedNestingGuard();
  typedNestingGuard(const typedNestingGuard&) = delete;
  typedNestingGuard& operator=(const typedNestingGuard&) = delete;

  // The levels this thread holds at the moment.
  static unsigned int depth();
};

}  // namespace korvo

#endif  // KORVOORB_TYPED_NESTING_H
