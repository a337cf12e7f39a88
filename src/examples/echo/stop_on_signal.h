// Ends a server's impl_is_ready on SIGTERM or SIGINT, so that main returns
// and the runtime shuts down as at any other end of the program.
//
// Made first in main, before ORB_init: it blocks both signals in the main
// thread, and every thread started later (the runtime's among them)
// inherits that mask, so the signals reach only the waiting thread that
// start() makes. That thread calls impl_shutdown() on the adapter. The
// destructor wakes it if no signal came and joins it.
#ifndef KORVO_EXAMPLES_ECHO_STOP_ON_SIGNAL_H
#define KORVO_EXAMPLES_ECHO_STOP_ON_SIGNAL_H

#include <signal.h>

#include <atomic>
#include <thread>

#include "korvoORB/CORBA.h"

class stopOnSignal {
 public:
  stopOnSignal() {
    sigemptyset(&pd_set);
    sigaddset(&pd_set, SIGTERM);
    sigaddset(&pd_set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &pd_set, nullptr);
  }
  ~stopOnSignal() {
    if (!pd_waiter.joinable()) return;
    // The waiter takes this one as any other and shuts down an adapter that
    // is not ready, which does nothing.
    if (!pd_signalled.load()) pthread_kill(pd_waiter.native_handle(), SIGTERM);
    pd_waiter.join();
  }
  stopOnSignal(const stopOnSignal&) = delete;
  stopOnSignal& operator=(const stopOnSignal&) = delete;

  void start(CORBA::BOA_ptr boa) {
    pd_waiter = std::thread([this, boa] {
      int sig = 0;
      while (sigwait(&pd_set, &sig) != 0) {
      }
      pd_signalled.store(true);
      boa->impl_shutdown();
    });
  }

 private:
  sigset_t pd_set;
  std::atomic<bool> pd_signalled{false};
  std::thread pd_waiter;
};

#endif  // KORVO_EXAMPLES_ECHO_STOP_ON_SIGNAL_H
