/*
 * Turns SIGTERM and SIGINT into an ordinary function call or return value. The constructor blocks
 * both signals, and a waiter thread from start(), or the caller of wait(), then collects one with
 * sigwait. The destructor wakes an idle waiter with a SIGTERM of its own and joins it, so it also
 * waits for an action still running.
 */
#include "korvoORB/stop_on_signal.h"

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

namespace korvoORB {

struct stopOnSignal::state {
  sigset_t set;
  std::atomic<bool> signalled{false};  // the waiter has taken a signal
  std::atomic<bool> ending{false};     // the destructor runs: no action
  std::thread waiter;
};

namespace {

int waitFor(const sigset_t& set) {
  int sig = 0;
  const int rc = sigwait(&set, &sig);
  if (rc != 0) {
    std::fprintf(stderr, "korvoORB::stopOnSignal: sigwait failed: %s\n", std::strerror(rc));
    std::abort();
  }
  return sig;
}

}  // namespace

stopOnSignal::stopOnSignal() : pd_state(new state) {
  sigemptyset(&pd_state->set);
  sigaddset(&pd_state->set, SIGTERM);
  sigaddset(&pd_state->set, SIGINT);
  // Threads inherit the mask of their creator, so build this object before starting others: a
  // thread with SIGTERM unblocked would take it and end the process.
  pthread_sigmask(SIG_BLOCK, &pd_state->set, nullptr);
}

stopOnSignal::~stopOnSignal() {
  if (!pd_state->waiter.joinable()) return;
  // The waiter takes this one as any other but, ending, skips the action.
  pd_state->ending.store(true);
  if (!pd_state->signalled.load()) pthread_kill(pd_state->waiter.native_handle(), SIGTERM);
  pd_state->waiter.join();
}

void stopOnSignal::start(std::function<void()> onSignal) {
  if (pd_state->waiter.joinable()) return;
  state* s = pd_state.get();
  s->waiter = std::thread([s, action = std::move(onSignal)] {
    waitFor(s->set);
    s->signalled.store(true);
    if (!s->ending.load()) action();
  });
}

void stopOnSignal::start(CORBA::BOA_ptr boa) {
  start([boa] { boa->impl_shutdown(); });
}

int stopOnSignal::wait() { return waitFor(pd_state->set); }

}  // namespace korvoORB
