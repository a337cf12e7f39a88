// An echo_test_server child process for the fault and flood tests: started
// with its options, its reference line read, taken apart, and an Echo
// proxy made from it on demand; what /proc shows of it. The child is killed
// by its pid when the object goes. The client runtime (support/
// scripted_server.h) is made first. Header-only: only the tests of the Echo
// interface link its stubs.
#ifndef KORVO_TESTS_SUPPORT_ECHO_SERVER_CHILD_H
#define KORVO_TESTS_SUPPORT_ECHO_SERVER_CHILD_H

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "echo/echo.h"
#include "korvoORB/ior.h"
#include "korvoORB/object.h"
#include "support/child_process.h"
#include "support/ior_address.h"
#include "support/proc_stats.h"
#include "support/scripted_server.h"

namespace korvotest {

class echoServerChild {
 public:
  explicit echoServerChild(const std::vector<std::string>& options = {});

  // The reference line came and names a TCP address.
  bool started() const { return pd_address.port != 0; }
  const std::string& ior() const { return pd_ior; }
  CORBA::UShort port() const { return pd_address.port; }
  const Bytes& key() const { return pd_address.key; }
  childProcess& process() { return *pd_proc; }
  // What the server printed, for the message of a test it failed.
  std::string output() { return "echo_test_server printed:\n" + pd_proc->transcript(); }
  // A new Echo proxy for the server's object.
  Echo_ptr echo() const;

  procStats stats() const { return statsOf(pd_proc->pid()); }
  // The thread count once it has stayed the same for a few polls (bounded).
  int settledThreads();
  // Polls until the server has at most n threads; false after the bound.
  bool threadsDownTo(int n, std::chrono::milliseconds bound = std::chrono::seconds(60));
  // Whether the child still runs (it has not exited nor been killed).
  bool alive();

 private:
  std::unique_ptr<childProcess> pd_proc;
  std::string pd_ior;
  iorAddress pd_address;
};

// ---------------------------------------------------------------- bodies


inline echoServerChild::echoServerChild(const std::vector<std::string>& options)
    : pd_proc(std::make_unique<childProcess>(binPath("echo_test_server"), options)) {
  tcpClientRuntime();
  if (pd_proc->pid() <= 0) return;
  auto line = pd_proc->line(std::chrono::seconds(20));
  if (!line || line->rfind("IOR:", 0) != 0) return;
  try {
    pd_address = decodeIor(*line);
    pd_ior = *line;
  } catch (const std::runtime_error&) {
    pd_address = iorAddress{};
  }
}

inline Echo_ptr echoServerChild::echo() const {
  korvoObject* core = korvo::stringToObject(pd_ior.c_str());
  if (!core) return Echo::_nil();
  CORBA::Object_var obj(static_cast<CORBA::Object_ptr>(core->_widenFromTheMostDerivedIntf(nullptr)));
  return Echo::_narrow(obj);
}

inline int echoServerChild::settledThreads() {
  int last = stats().threads;
  int same = 0;
  for (int i = 0; i < 100 && same < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int now = stats().threads;
    same = now == last ? same + 1 : 0;
    last = now;
  }
  return last;
}

inline bool echoServerChild::threadsDownTo(int n, std::chrono::milliseconds bound) {
  return pollUntil([&] { return stats().threads <= n; }, bound);
}

inline bool echoServerChild::alive() {
  if (pd_proc->pid() <= 0) return false;
  int status = 0;
  return ::waitpid(pd_proc->pid(), &status, WNOHANG) == 0;
}


}  // namespace korvotest

#endif  // KORVO_TESTS_SUPPORT_ECHO_SERVER_CHILD_H
