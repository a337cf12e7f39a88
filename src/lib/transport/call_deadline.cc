/*
 * Keeps one deadline per thread as an absolute steady-clock time and turns it into the time left
 * for a poll.
 */
#include "transport/call_deadline.h"

#include <chrono>
#include <limits>

namespace korvo {

namespace {

thread_local long long tlDeadline = 0;

}  // namespace

long long callDeadline::now() {
  using namespace std::chrono;
  // The added 1 keeps a clock reading of zero apart from 0, the mark for no deadline.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + 1;
}

long long callDeadline::current() { return tlDeadline; }

void callDeadline::set(long long at) { tlDeadline = at; }

int callDeadline::msLeft() {
  if (tlDeadline == 0) return -1;
  const long long left = tlDeadline - now();
  if (left <= 0) return 0;
  return left > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(left);
}

}  // namespace korvo
