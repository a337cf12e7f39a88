// The outside tools of the interoperability tests: the Tcl shell with the
// Combat ORB, and tshark with text2pcap. A tool that is missing is reported
// (the tests fail on it rather than skip, since every CI run installs them).
// combatClient runs tests/interop/combat_client.tcl as a background child and
// evaluates one Tcl line at a time in it, each answer awaited within a bound;
// the child is stopped by its pid when the object goes. combatServer runs one
// of the Combat server scripts of tests/interop and reads the reference it
// prints; referenceFromIor turns such a reference into a proxy.
#ifndef KORVO_TESTS_SUPPORT_COMBAT_PEER_H
#define KORVO_TESTS_SUPPORT_COMBAT_PEER_H

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "korvoORB/corba_object.h"
#include "korvoORB/ior.h"
#include "korvoORB/object.h"
#include "support/child_process.h"
#include "support/child_run.h"

namespace korvotest {

// The path of a file of tests/interop.
std::string interopFile(const std::string& name);

// Combat's -ORB options in every interoperability test: the host put into
// its references, and the native code set.
extern const std::vector<std::string> kCombatOptions;

// The full path of program on PATH, or "" when there is none.
std::string findProgram(const std::string& program);

// "" when tclsh runs and loads the combat package (checked once per
// process), else what is wrong.
std::string combatProblem();

class combatClient {
 public:
  // script: the path of combat_client.tcl; orbArgs: Combat's -ORB options.
  combatClient(const std::string& script, const std::vector<std::string>& orbArgs);
  ~combatClient();
  combatClient(const combatClient&) = delete;
  combatClient& operator=(const combatClient&) = delete;

  // The client printed "ready".
  bool ready() const { return pd_ready; }
  // Evaluates one line of Tcl: "ok RESULT" or "exc EXCEPTION" as the client
  // answers, or "no answer" when none comes within bound.
  std::string eval(const std::string& line, std::chrono::milliseconds bound = std::chrono::seconds(30));
  // Stops the client; its standard error (Combat's own messages).
  std::string stop();

 private:
  std::unique_ptr<backgroundChild> pd_child;
  bool pd_ready = false;
};

// A Combat server: tclsh running tests/interop/<script> with extra arguments
// and kCombatOptions; ior is the first line it prints within 30 s ("" when
// none). Killed by its pid when the object goes.
struct combatServer {
  explicit combatServer(const std::string& script, const std::vector<std::string>& extra = {});
  ~combatServer();
  combatServer(const combatServer&) = delete;
  combatServer& operator=(const combatServer&) = delete;

  std::unique_ptr<childProcess> proc;
  std::string ior;
};

// The proxy of interface T for a stringified reference, nil when the text is
// no reference or the object is not a T.
template <class T>
T* referenceFromIor(const std::string& ior) {
  korvoObject* core = korvo::stringToObject(ior.c_str());
  if (!core) return T::_nil();
  CORBA::Object_var obj(static_cast<CORBA::Object_ptr>(core->_widenFromTheMostDerivedIntf(nullptr)));
  return T::_narrow(obj);
}

}  // namespace korvotest

#endif  // KORVO_TESTS_SUPPORT_COMBAT_PEER_H
