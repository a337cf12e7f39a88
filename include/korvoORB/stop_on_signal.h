// korvoORB::stopOnSignal: ends a program on SIGTERM or SIGINT the ordinary
// way, so that main returns and the runtime goes down as at any other end.
//
// Make it first in main, before CORBA::ORB_init: the constructor blocks both
// signals in the calling thread, and every thread started later (the
// runtime's among them) inherits that mask, so the signals reach only the
// thread that waits for them. Then either start() makes that thread, which
// runs the given action once when a signal comes (start(boa) ends
// impl_is_ready through impl_shutdown), or wait() waits in the calling
// thread. The destructor wakes a waiting thread that saw no signal, without
// running its action, and joins it.
//
//   int main(int argc, char** argv) {
//     korvoORB::stopOnSignal stop;
//     CORBA::ORB_ptr orb = CORBA::ORB_init(argc, argv, "korvoORB2");
//     CORBA::BOA_ptr boa = orb->BOA_init(argc, argv, "korvoORB2_BOA");
//     ...
//     stop.start(boa);
//     boa->impl_is_ready(0, 0);
//     return 0;
//   }
//
// One object per program, used from the thread that made it. sigwait fails
// only for an invalid set, which would be a fault of this class; the waiter
// then reports it and aborts rather than spin or leave the program deaf to
// the signals it blocked.
#ifndef KORVOORB_STOP_ON_SIGNAL_H
#define KORVOORB_STOP_ON_SIGNAL_H

#include <functional>
#include <memory>

#include "korvoORB/boa.h"
#include "korvoORB/export.h"

namespace korvoORB {

class KORVOORB_EXPORT stopOnSignal {
 public:
  stopOnSignal();
  ~stopOnSignal();
  stopOnSignal(const stopOnSignal&) = delete;
  stopOnSignal& operator=(const stopOnSignal&) = delete;

  // A thread that runs onSignal when SIGTERM or SIGINT comes. Once only: a
  // second call does nothing.
  void start(std::function<void()> onSignal);
  // A thread that ends boa's impl_is_ready when a signal comes.
  void start(CORBA::BOA_ptr boa);

  // Waits in the calling thread for SIGTERM or SIGINT; the signal taken.
  int wait();

 private:
  struct state;
  std::unique_ptr<state> pd_state;
};

}  // namespace korvoORB

#endif  // KORVOORB_STOP_ON_SIGNAL_H
