// Thread primitives of the runtime: a recursive mutex with its scoped guard, a
// condition variable, and a thread base class with detached and joinable bodies.
//
// The objects wrap POSIX threads but keep the system types out of this header:
// each class holds opaque storage whose size is checked where it is used.
// A korvo_condition is always used with the mutex given to its constructor.
// A detached thread object is deleted by the library when its body returns; a
// joinable one is deleted by join(). Neither may be deleted by its creator.
#ifndef KORVOTHREAD_KORVOTHREAD_H
#define KORVOTHREAD_KORVOTHREAD_H

#include <exception>

class korvo_condition;

// Recursive mutex: the holder may lock it again and it is free once every
// lock() is matched by an unlock().
class korvo_mutex {
 public:
  korvo_mutex();
  ~korvo_mutex();
  korvo_mutex(const korvo_mutex&) = delete;
  korvo_mutex& operator=(const korvo_mutex&) = delete;

  void lock();
  void unlock();

 private:
  friend class korvo_condition;
  alignas(8) unsigned char pd_storage[48];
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
// entered with that mutex held once by the caller.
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
  // Wakes every waiter.
  void broadcast();

 private:
  korvo_mutex* pd_mutex;
  alignas(8) unsigned char pd_storage[48];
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
