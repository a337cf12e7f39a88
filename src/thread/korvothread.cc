// The thread primitives over POSIX threads, with the mutex and the condition
// built on Linux futexes.
#include "korvothread/korvothread.h"

#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

static_assert(sizeof(std::atomic<int>) == sizeof(int) && sizeof(std::atomic<unsigned int>) == sizeof(int),
              "futex words are plain ints");
static_assert(sizeof(pthread_t) <= 8, "thread handle storage too small");

constexpr unsigned long kNanosPerSec = 1000000000UL;


// Sleeps while *word == expected, until woken or past the absolute
// CLOCK_REALTIME deadline (null: none). 0 when woken, else the errno
// (EAGAIN: the word had changed already; ETIMEDOUT; EINTR).
template <class W>
int futexWait(std::atomic<W>* word, W expected, const timespec* absDeadline) {
  const long rc = syscall(SYS_futex, reinterpret_cast<W*>(word),
                          FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG | (absDeadline ? FUTEX_CLOCK_REALTIME : 0),
                          static_cast<int>(expected), absDeadline, nullptr, FUTEX_BITSET_MATCH_ANY);
  return rc == 0 ? 0 : errno;
}

// Wakes one thread sleeping on word.
template <class W>
void futexWake(std::atomic<W>* word) {
  syscall(SYS_futex, reinterpret_cast<W*>(word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr, nullptr, 0);
}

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

__thread char korvo_thread_marker;

korvo_mutex::korvo_mutex() = default;

korvo_mutex::~korvo_mutex() = default;

// Contended: mark the mutex as waited for, and sleep while it is held.
void korvo_mutex::PR_acquireContended(int c) {
  if (c != 2) c = pd_state.exchange(2, std::memory_order_acquire);
  while (c != 0) {
    futexWait(&pd_state, 2, nullptr);
    c = pd_state.exchange(2, std::memory_order_acquire);
  }
}

void korvo_mutex::PR_wakeOne() { futexWake(&pd_state); }

void korvo_mutex::PR_notHeld() { std::abort(); }

korvo_condition::korvo_condition(korvo_mutex* m) : pd_mutex(m) {}

korvo_condition::~korvo_condition() = default;

void korvo_condition::wait() { PR_wait(nullptr); }

int korvo_condition::timedwait(unsigned long abs_secs, unsigned long abs_nanosecs) {
  // A nanosecond part of a second or more is carried into the seconds: the
  // system call would reject it and that must not end the process.
  // A deadline beyond what time_t holds is kept at the largest one rather
  // than wrapping into the past.
  timespec deadline{};
  deadline.tv_sec = clampToTime(saturatingAdd(abs_secs, abs_nanosecs / kNanosPerSec));
  deadline.tv_nsec = static_cast<long>(abs_nanosecs % kNanosPerSec);
  return PR_wait(&deadline) ? 1 : 0;
}

// The count is read with the mutex held, so a signal given after this thread
// decided to wait changes it and the kernel does not let the thread sleep.
// The mutex is given up whole and taken back with the caller's depth.
bool korvo_condition::PR_wait(const void* absDeadline) {
  korvo_mutex& m = *pd_mutex;
  const unsigned long self = korvo_mutex::PR_self();
  if (m.pd_owner.load(std::memory_order_relaxed) != self) std::abort();
  const unsigned int seen = pd_signals.load(std::memory_order_relaxed);
  const unsigned long depth = m.pd_depth;
  m.pd_depth = 0;
  m.pd_owner.store(0, std::memory_order_relaxed);
  m.PR_release();
  int rc;
  do {
    rc = futexWait(&pd_signals, seen, static_cast<const timespec*>(absDeadline));
  } while (rc == EINTR);
  m.PR_acquire();
  m.pd_owner.store(self, std::memory_order_relaxed);
  m.pd_depth = depth;
  if (rc == ETIMEDOUT) return false;
  // EAGAIN: signalled between the count being read and the sleep.
  if (rc != 0 && rc != EAGAIN) std::abort();
  return true;
}

void korvo_condition::signal() {
  pd_signals.fetch_add(1, std::memory_order_acq_rel);
  futexWake(&pd_signals);
}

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
