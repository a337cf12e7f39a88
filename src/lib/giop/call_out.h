// The call-out hook: what the calling thread holds that others may need
// while it waits for a reply. A layer above (the POA, serving a request
// under a lock of one request at a time) installs a callOutGuard for the
// thread; the client engine lets it go for the time the thread sends a
// request and waits for its reply (callOut), so a request the call leads
// to, on this process's own server threads, can take what the caller
// held. The guard belongs to whoever installed it and must outlive its
// installation. Thread-local: no lock.
#ifndef KORVO_GIOP_CALL_OUT_H
#define KORVO_GIOP_CALL_OUT_H

namespace korvo {

class callOutGuard {
 public:
  // The thread starts to send a request and wait for its reply.
  virtual void leave() = 0;
  // The reply (or the failure) is in: the thread goes back to its caller.
  // Must not throw.
  virtual void reenter() noexcept = 0;

 protected:
  ~callOutGuard() = default;
};

// Installs guard (null: none) for the calling thread; returns the one it
// replaces, which the installer puts back when it is done.
callOutGuard* setCallOutGuard(callOutGuard* guard);

// The time of one outgoing call's sending and waiting: the thread's guard
// is left in the constructor and re-entered in the destructor, however
// the wait ends. While it is out, the guard is not the thread's: a call
// made meanwhile on the same thread does not leave it twice.
class callOut {
 public:
  callOut() : pd_guard(setCallOutGuard(nullptr)) {
    if (pd_guard) pd_guard->leave();
  }
  ~callOut() {
    if (pd_guard) pd_guard->reenter();
    setCallOutGuard(pd_guard);
  }
  callOut(const callOut&) = delete;
  callOut& operator=(const callOut&) = delete;

 private:
  callOutGuard* pd_guard;
};

}  // namespace korvo

#endif  // KORVO_GIOP_CALL_OUT_H
