// The outside tools of the interoperability tests: the Tcl shell with the
// Combat ORB, and tshark with text2pcap. A tool that is missing is reported
// (the tests fail on it rather than skip, since every CI run installs them).
// combatClient runs tests/interop/combat_client.tcl as a background child and
// evaluates one Tcl line at a time in it, each answer awaited within a bound;
// the child is stopped by its pid when the object goes.
#ifndef KORVO_TESTS_SUPPORT_COMBAT_PEER_H
#define KORVO_TESTS_SUPPORT_COMBAT_PEER_H

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/child_run.h"

namespace korvotest {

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

}  // namespace korvotest

#endif  // KORVO_TESTS_SUPPORT_COMBAT_PEER_H
