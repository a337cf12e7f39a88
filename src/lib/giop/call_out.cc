/*
 * Keeps one guard pointer per thread and swaps it, returning the previous one.
 */
#include "giop/call_out.h"

namespace korvo {

namespace {

thread_local callOutGuard* tlGuard = nullptr;

}  // namespace

callOutGuard* setCallOutGuard(callOutGuard* guard) {
  callOutGuard* previous = tlGuard;
  tlGuard = guard;
  return previous;
}

}  // namespace korvo
