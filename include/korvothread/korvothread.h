// Thread primitives of the runtime: a recursive mutex with its scoped guard, a
// condition variable, and a thread base class with detached and joinable bodies.
//
// Threads wrap POSIX threads; the mutex and the condition are atomic words
// the kernel waits on (Linux futexes). No system type appears in this header:
// the thread handle is opaque storage whose size is checked where it is used.
// A korvo_condition is always used with the mutex given to its constructor.
// A detached thread object is deleted by the library when its body returns; a
// joinable one is deleted by join(). Neither may be deleted by its creator.
#ifndef KORVOTHREAD_KORVOTHREAD_H
#define KORVOTHREAD_KORVOTHREAD_H

#include <atomic>
#include <exception>

class korvo_condition;

// One octet per thread whose address names the thread as a mutex owner
// (never 0). Initial-exec: the library is loaded with the program, so the
// address is a fixed offset from the thread pointer and costs no call.
extern __thread char korvo_thread_marker __attribute__((tls_model("initial-exec")));

// Recursive mutex: the holder may lock it again and it is free once every
// lock() is matched by an unlock(). An uncontended lock or unlock is one
// atomic operation; a contended one waits in the kernel (futex).
//
// pd_state: 0 free, 1 held, 2 held with threads possibly waiting. The
// owner's id is written only by the owner (read by any thread, hence
// atomic); the depth is touched only by the owner.
class korvo_mutex {
 public:
  korvo_mutex();
  ~korvo_mutex();
  korvo_mutex(const korvo_mutex&) = delete;
  korvo_mutex& operator=(const korvo_mutex&) = delete;

  // Inline: an uncontended lock or unlock is a few instructions and one
  // atomic operation; waiting and waking are out of line.
  void lock() {
    const unsigned long self = PR_self();
    if (pd_owner.load(std::memory_order_relaxed) == self) {
      ++pd_depth;
      return;
    }
    PR_acquire();
    pd_owner.store(self, std::memory_order_relaxed);
    pd_depth = 1;
  }
  // An unlock by a thread that does not hold the mutex is a broken caller:
  // the process aborts.
  void unlock() {
    if (pd_owner.load(std::memory_order_relaxed) != PR_self() || pd_depth == 0) PR_notHeld();
    if (--pd_depth != 0) return;
    pd_owner.store(0, std::memory_order_relaxed);
    PR_release();
  }

 private:
  friend class korvo_condition;
  static unsigned long PR_self() { return reinterpret_cast<unsigned long>(&korvo_thread_marker); }
  // Takes the free mutex for the calling thread, waiting as long as needed.
  void PR_acquire() {
    int c = 0;
    if (!pd_state.compare_exchange_strong(c, 1, std::memory_order_acquire, std::memory_order_relaxed))
      PR_acquireContended(c);
  }
  // Lets the mutex go, waking one waiter if there may be one.
  void PR_release() {
    if (pd_state.exchange(0, std::memory_order_release) == 2) PR_wakeOne();
  }
  void PR_acquireContended(int seen);
  void PR_wakeOne();
  [[noreturn]] static void PR_notHeld();

  std::atomic<int> pd_state{0};
  std::atomic<unsigned long> pd_owner{0};  // 0: no owner
  unsigned long pd_depth = 0;
};

// Locks in the constructor, unlocks in the destructor.
class korvo_mutex_lock {
 public:
  explicit korvo_mutex_lock(korvo_mutex& m) : pd_mutex(m) { pd_mutex.lock(); }
  ~korvo_mutex_lock() { pd_mutex.unlock(); }
  korvo_mutex_lock(const korvo_mutex_lock&) = delete;
  korvo_mutex_lock& operator=(const korvo_mutex_lock&) = delete;

 private:
  korvo_mutex& pd_mutex;
};

// Condition variable bound to one korvo_mutex. wait() and timedwait() are
// entered with that mutex held once by the caller. A waiter sleeps on the
// signal count it saw while still holding the mutex, so a signal given after
// that is never lost; like any condition it may also wake without a signal.
class korvo_condition {
 public:
  explicit korvo_condition(korvo_mutex* m);
  ~korvo_condition();
  korvo_condition(const korvo_condition&) = delete;
  korvo_condition& operator=(const korvo_condition&) = delete;

  void wait();
  // Waits until signalled or until the absolute deadline (from get_time).
  // Returns non-zero when signalled, zero when the deadline passed.
  int timedwait(unsigned long abs_secs, unsigned long abs_nanosecs);
  void signal();

 private:
  // Waits on the signal count: absDeadline null waits without deadline.
  // Returns false when the deadline passed.
  bool PR_wait(const void* absDeadline);

  korvo_mutex* pd_mutex;
  std::atomic<unsigned int> pd_signals{0};
};

// Raised by start() and start_undetached() when the system refuses a thread.
class korvo_thread_fatal : public std::exception {
 public:
  explicit korvo_thread_fatal(int error) : pd_error(error) {}
  int error() const { return pd_error; }
  const char* what() const noexcept override { return "korvo_thread: cannot start thread"; }

 private:
  int pd_error;
};

class korvo_thread {
 public:
  enum priority_t { PRIORITY_LOW = 0, PRIORITY_NORMAL = 1, PRIORITY_HIGH = 2 };

  korvo_thread(const korvo_thread&) = delete;
  korvo_thread& operator=(const korvo_thread&) = delete;

  // Starts a detached thread running run_detached(arg); the object is deleted
  // when the body returns.
  void start();
  // Starts a joinable thread running run_joinable(arg).
  void start_undetached();
  // Waits for a joinable thread, stores its result when result is not null,
  // and deletes the thread object.
  void join(void** result);

  static void yield();
  static void sleep(unsigned long secs, unsigned long nanosecs = 0);
  // The absolute time that lies rel_secs + rel_nanosecs from now.
  static void get_time(unsigned long* abs_secs, unsigned long* abs_nanosecs,
                       unsigned long rel_secs = 0, unsigned long rel_nanosecs = 0);

 protected:
  // Every thread runs at the system's normal priority; the argument is
  // accepted for the interface's sake.
  korvo_thread(void* arg = nullptr, priority_t priority = PRIORITY_NORMAL);
  virtual ~korvo_thread();

  virtual void run_detached(void* arg);
  virtual void* run_joinable(void* arg);

 private:
  static void* entry(void* self);

  void* pd_arg;
  bool pd_detached = false;
  bool pd_joinable = false;  // set once start_undetached() has succeeded
  alignas(8) unsigned char pd_handle[8];
};

#endif  // KORVOTHREAD_KORVOTHREAD_H
