// POSIX implementation of the thread primitives.
#include "korvothread/korvothread.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

static_assert(sizeof(pthread_mutex_t) <= 48, "mutex storage too small");
static_assert(sizeof(pthread_cond_t) <= 48, "condition storage too small");
static_assert(sizeof(pthread_t) <= 8, "thread handle storage too small");

constexpr unsigned long kNanosPerSec = 1000000000UL;

unsigned long saturatingAdd(unsigned long a, unsigned long b) {
  return a > std::numeric_limits<unsigned long>::max() - b ? std::numeric_limits<unsigned long>::max() : a + b;
}

time_t clampToTime(unsigned long secs) {
  constexpr auto maxTime = static_cast<unsigned long>(std::numeric_limits<time_t>::max());
  return static_cast<time_t>(secs > maxTime ? maxTime : secs);
}

// A failure of these calls means the process state is broken (an invalid or
// corrupted object): there is nothing sensible to recover.
void check(int rc) {
  if (rc != 0) std::abort();
}

}  // namespace

korvo_mutex::korvo_mutex() {
  pthread_mutexattr_t attr;
  check(pthread_mutexattr_init(&attr));
  check(pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE));
  check(pthread_mutex_init(reinterpret_cast<pthread_mutex_t*>(pd_storage), &attr));
  pthread_mutexattr_destroy(&attr);
}

korvo_mutex::~korvo_mutex() { pthread_mutex_destroy(reinterpret_cast<pthread_mutex_t*>(pd_storage)); }

void korvo_mutex::lock() { check(pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(pd_storage))); }

void korvo_mutex::unlock() { check(pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(pd_storage))); }

korvo_condition::korvo_condition(korvo_mutex* m) : pd_mutex(m) {
  check(pthread_cond_init(reinterpret_cast<pthread_cond_t*>(pd_storage), nullptr));
}

korvo_condition::~korvo_condition() { pthread_cond_destroy(reinterpret_cast<pthread_cond_t*>(pd_storage)); }

void korvo_condition::wait() {
  check(pthread_cond_wait(reinterpret_cast<pthread_cond_t*>(pd_storage),
                          reinterpret_cast<pthread_mutex_t*>(pd_mutex->pd_storage)));
}

int korvo_condition::timedwait(unsigned long abs_secs, unsigned long abs_nanosecs) {
  // A nanosecond part of a second or more is carried into the seconds: the
  // system call would reject it and that must not end the process.
  // A deadline beyond what time_t holds is kept at the largest one rather
  // than wrapping into the past.
  timespec deadline{};
  deadline.tv_sec = clampToTime(saturatingAdd(abs_secs, abs_nanosecs / kNanosPerSec));
  deadline.tv_nsec = static_cast<long>(abs_nanosecs % kNanosPerSec);
  for (;;) {
    int rc = pthread_cond_timedwait(reinterpret_cast<pthread_cond_t*>(pd_storage),
                                    reinterpret_cast<pthread_mutex_t*>(pd_mutex->pd_storage), &deadline);
    if (rc == 0) return 1;
    if (rc == ETIMEDOUT) return 0;
    if (rc != EINTR) std::abort();
  }
}

void korvo_condition::signal() { check(pthread_cond_signal(reinterpret_cast<pthread_cond_t*>(pd_storage))); }

void korvo_condition::broadcast() { check(pthread_cond_broadcast(reinterpret_cast<pthread_cond_t*>(pd_storage))); }

korvo_thread::korvo_thread(void* arg, priority_t) : pd_arg(arg) {
  std::memset(pd_handle, 0, sizeof pd_handle);
}

korvo_thread::~korvo_thread() = default;

void korvo_thread::run_detached(void*) {}

void* korvo_thread::run_joinable(void*) { return nullptr; }

void* korvo_thread::entry(void* self) {
  auto* t = static_cast<korvo_thread*>(self);
  if (t->pd_detached) {
    t->run_detached(t->pd_arg);
    delete t;
    return nullptr;
  }
  return t->run_joinable(t->pd_arg);
}

void korvo_thread::start() {
  pd_detached = true;
  pthread_attr_t attr;
  check(pthread_attr_init(&attr));
  check(pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED));
  pthread_t handle;
  int rc = pthread_create(&handle, &attr, &korvo_thread::entry, this);
  pthread_attr_destroy(&attr);
  // The handle of a detached thread is not kept: the object may already be
  // gone by the time pthread_create returns.
  if (rc != 0) throw korvo_thread_fatal(rc);
}

void korvo_thread::start_undetached() {
  pd_detached = false;
  pthread_t handle;
  int rc = pthread_create(&handle, nullptr, &korvo_thread::entry, this);
  if (rc != 0) throw korvo_thread_fatal(rc);
  std::memcpy(pd_handle, &handle, sizeof handle);
  pd_joinable = true;
}

void korvo_thread::join(void** result) {
  // Joining a thread that was never started joinable would hand an invalid
  // handle to the system: a broken caller, not a recoverable state.
  if (!pd_joinable) std::abort();
  pthread_t handle;
  std::memcpy(&handle, pd_handle, sizeof handle);
  void* r = nullptr;
  check(pthread_join(handle, &r));
  if (result) *result = r;
  delete this;
}

void korvo_thread::yield() { sched_yield(); }

void korvo_thread::sleep(unsigned long secs, unsigned long nanosecs) {
  timespec req{};
  req.tv_sec = clampToTime(saturatingAdd(secs, nanosecs / kNanosPerSec));
  req.tv_nsec = static_cast<long>(nanosecs % kNanosPerSec);
  while (nanosleep(&req, &req) != 0 && errno == EINTR) {
  }
}

void korvo_thread::get_time(unsigned long* abs_secs, unsigned long* abs_nanosecs, unsigned long rel_secs,
                            unsigned long rel_nanosecs) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  unsigned long ns = static_cast<unsigned long>(now.tv_nsec) + rel_nanosecs % kNanosPerSec;
  unsigned long s = saturatingAdd(static_cast<unsigned long>(now.tv_sec),
                                  saturatingAdd(rel_secs, rel_nanosecs / kNanosPerSec));
  s = saturatingAdd(s, ns / kNanosPerSec);
  ns %= kNanosPerSec;
  *abs_secs = s;
  *abs_nanosecs = ns;
}
