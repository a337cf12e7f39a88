// korvoORB::giopServerThreadWrapper: the replaceable frame around the body of
// every connection's worker thread. The default run() calls the body
// directly; a program installs its own wrapper to set up per-thread state
// around each worker.
//
// One process-wide wrapper is in force. Installing a new one deletes the
// previous one only once no worker runs inside it any more, so a replacement
// never pulls the object from under a running thread. The installed wrapper
// is guarded by a private mutex; run() is called without it.
#ifndef KORVOORB_GIOP_SERVER_THREAD_WRAPPER_H
#define KORVOORB_GIOP_SERVER_THREAD_WRAPPER_H

#include "korvoORB/export.h"

#include <memory>

namespace korvoORB {

class KORVOORB_EXPORT giopServerThreadWrapper {
 public:
  giopServerThreadWrapper() = default;
  giopServerThreadWrapper(const giopServerThreadWrapper&) = delete;
  giopServerThreadWrapper& operator=(const giopServerThreadWrapper&) = delete;

  // Runs fn(arg) in the calling (worker) thread.
  virtual void run(void (*fn)(void*), void* arg);
  virtual ~giopServerThreadWrapper();

  // Puts w (taken over) in force; a null w leaves the current one in place.
  static void setGiopServerThreadWrapper(giopServerThreadWrapper* w);
  // The wrapper in force; a default one when none was installed. The
  // pointer stays valid until the next setGiopServerThreadWrapper.
  static giopServerThreadWrapper* getGiopServerThreadWrapper();
  // The wrapper in force, kept alive for as long as the holder keeps it: what
  // a worker thread runs inside.
  static std::shared_ptr<giopServerThreadWrapper> acquire();
};

}  // namespace korvoORB

#endif  // KORVOORB_GIOP_SERVER_THREAD_WRAPPER_H
