// Ends a program on SIGTERM or SIGINT the ordinary way: main returns and the
// runtime shuts down as at any other end of the program.
//
// Made first in main, before ORB_init: it blocks both signals in the main
// thread, and every thread started later (the runtime's among them)
// inherits that mask, so the signals reach only the thread that waits for
// them. Either start() makes that thread, which runs the given action once
// (impl_shutdown() on an adapter, say) when a signal comes, or wait() waits
// in the calling thread. The destructor wakes a waiting thread that saw no
// signal, without running its action, and joins it.
//
// sigwait fails only for an invalid set, which would be a fault of this
// class; the waiter then reports it and aborts rather than spin or leave the
// program deaf to the signals it blocked.
#ifndef KORVO_SERVICES_STOP_ON_SIGNAL_H
#define KORVO_SERVICES_STOP_ON_SIGNAL_H

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>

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
    // The waiter takes this one as any other but, ending, skips the action.
    pd_ending.store(true);
    if (!pd_signalled.load()) pthread_kill(pd_waiter.native_handle(), SIGTERM);
    pd_waiter.join();
  }
  stopOnSignal(const stopOnSignal&) = delete;
  stopOnSignal& operator=(const stopOnSignal&) = delete;

  // A thread that runs onSignal when SIGTERM or SIGINT comes. Once only.
  void start(std::function<void()> onSignal) {
    if (pd_waiter.joinable()) return;
    pd_waiter = std::thread([this, action = std::move(onSignal)] {
      wait();
      pd_signalled.store(true);
      if (!pd_ending.load()) action();
    });
  }
  // A thread that ends boa's impl_is_ready when a signal comes.
  void start(CORBA::BOA_ptr boa) {
    start([boa] { boa->impl_shutdown(); });
  }

  // Waits in the calling thread for SIGTERM or SIGINT; the signal taken.
  int wait() {
    int sig = 0;
    const int rc = sigwait(&pd_set, &sig);
    if (rc != 0) {
      std::fprintf(stderr, "stopOnSignal: sigwait failed: %s\n", std::strerror(rc));
      std::abort();
    }
    return sig;
  }

 private:
  sigset_t pd_set;
  std::atomic<bool> pd_signalled{false};  // the waiter has taken a signal
  std::atomic<bool> pd_ending{false};     // the destructor runs: no action
  std::thread pd_waiter;
};

#endif  // KORVO_SERVICES_STOP_ON_SIGNAL_H
