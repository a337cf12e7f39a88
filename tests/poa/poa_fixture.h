// The POA tests' process: the ORB with the RootPOA, its manager active,
// serving on 127.0.0.1; and echoServant, an Echo servant of the generated
// POA skeleton that counts its calls and can hold a call for a while
// ("hold N" waits N milliseconds, at most 20 s). Header-only: only the
// tests of the Echo interface link its stubs.
#ifndef KORVO_TESTS_POA_POA_FIXTURE_H
#define KORVO_TESTS_POA_POA_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "echo/echo.h"
#include "korvoORB/CORBA.h"

namespace korvotest {

class echoServant : public POA_Echo {
 public:
  char* echoString(const char* mesg) override {
    ++calls;
    const std::string m = mesg;
    if (m.rfind("hold ", 0) == 0) {
      const long ms = std::min(std::strtol(m.c_str() + 5, nullptr, 10), 20000L);
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    ++finished;
    return CORBA::string_dup(mesg);
  }
  std::atomic<int> calls{0};
  std::atomic<int> finished{0};
};

// An Echo object of the basic adapter, beside the POA's.
class boaEcho : public _sk_Echo {
 public:
  char* echoString(const char* mesg) override { return CORBA::string_dup(mesg); }
};

// Whether done() holds within five seconds, asked every millisecond.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 5000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

inline std::string oidText(const PortableServer::ObjectId& id) {
  return std::string(reinterpret_cast<const char*>(id.NP_data()), id.length());
}

// What a call of echoString answered: the text, or the system exception's
// name and "/NO" or "/other" for its completion status.
inline std::string callOutcome(Echo_ptr echo, const std::string& text) {
  try {
    CORBA::String_var out = echo->echoString(text.c_str());
    return out.in();
  } catch (const CORBA::SystemException& ex) {
    return std::string(ex._name()) + (ex.completed() == CORBA::COMPLETED_NO ? "/NO" : "/other");
  }
}

// The same call on a thread of its own.
inline std::future<std::string> callAsync(Echo_ptr echo, const std::string& text) {
  Echo_ptr held = Echo::_duplicate(echo);
  return std::async(std::launch::async, [held, text] {
    Echo_var owner(held);
    return callOutcome(owner.in(), text);
  });
}

// The ORB, initialised before.
inline CORBA::ORB_ptr theOrb() {
  int argc = 0;
  return CORBA::ORB_init(argc, nullptr);
}

// The ORB and the active RootPOA, made once per process.
inline CORBA::ORB_ptr poaTestOrb(PortableServer::POA_var& root) {
  ::setenv("KORVOORB_USEHOSTNAME", "127.0.0.1", 1);
  int argc = 1;
  char name[] = "poa_test";
  char* argv[] = {name, nullptr};
  CORBA::ORB_ptr orb = CORBA::ORB_init(argc, argv);
  CORBA::Object_var obj = orb->resolve_initial_references("RootPOA");
  root = PortableServer::POA::_narrow(obj.in());
  PortableServer::POAManager_var manager = root->the_POAManager();
  manager->activate();
  return orb;
}

}  // namespace korvotest

#endif  // KORVO_TESTS_POA_POA_FIXTURE_H
