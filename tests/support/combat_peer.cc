/*
 * Finds the Tcl shell on PATH and drives it in two ways: as a line-by-line evaluator whose answers
 * are matched to requests purely by order, and as a server whose first output line is taken as its
 * reference. Both wait at most 30 s for that first line, and a child that fails to deliver it
 * leaves an object that reports this through ready() or an empty ior instead of throwing.
 */
#include "support/combat_peer.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace korvotest {

std::string findProgram(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // The <= lets the last entry be handled; end is then dirs.size(), so start passes it and the
  // loop ends. Empty entries, as in "/a::/b", are skipped.
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    if (!dir.empty()) {
      const std::string full = dir + "/" + program;
      if (::access(full.c_str(), X_OK) == 0) return full;
    }
    start = end + 1;
  }
  return "";
}

std::string combatProblem() {
  static std::once_flag once;
  static std::string problem;
  std::call_once(once, [] {
    const std::string tclsh = findProgram("tclsh");
    if (tclsh.empty()) {
      problem = "tclsh is not installed (Debian package tcl-combat, installed by scripts/test)";
      return;
    }
    childResult r = runChild(tclsh, {}, {}, "puts [package require combat]\n", std::chrono::seconds(30));
    // The script's only output is what package require returns, so empty output counts as a
    // failure even when the exit status is 0.
    if (!r.exited || r.code != 0 || r.out.empty())
      problem = "tclsh cannot load the combat package (Debian package tcl-combat, installed by scripts/test): " + r.err;
  });
  return problem;
}

combatClient::combatClient(const std::string& script, const std::vector<std::string>& orbArgs) {
  std::vector<std::string> args = {script};
  args.insert(args.end(), orbArgs.begin(), orbArgs.end());
  pd_child =
      std::make_unique<backgroundChild>(findProgram("tclsh"), args, EnvChanges{{"KORVOORB_USEHOSTNAME", "127.0.0.1"}});
  // pd_ready stays false here, so eval() answers "no answer" without touching the child.
  if (!pd_child->running()) return;
  auto l = pd_child->readLine(std::chrono::seconds(30));
  pd_ready = l && *l == "ready";
}

combatClient::~combatClient() { stop(); }

std::string combatClient::eval(const std::string& line, std::chrono::milliseconds bound) {
  if (!pd_ready || !pd_child->send(line)) return "no answer";
  auto l = pd_child->readLine(bound);
  if (!l) {
    // A late answer would be taken for the next line's: nothing more is sent.
    pd_ready = false;
    return "no answer";
  }
  return *l;
}

std::string combatClient::stop() {
  // With no running child there is nothing to collect and the result is "", which also makes the
  // destructor harmless after an explicit stop().
  if (!pd_child || !pd_child->running()) return "";
  pd_ready = false;
  childResult r = pd_child->stop(std::chrono::seconds(10));
  return r.err;
}

std::string interopFile(const std::string& name) { return std::string(KORVO_SOURCE_DIR) + "/tests/interop/" + name; }

const std::vector<std::string> kCombatOptions = {"-ORBHostName", "127.0.0.1", "-ORBNativeCodeSet", "iso8859-1"};

combatServer::combatServer(const std::string& script, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {interopFile(script)};
  // The script's own arguments come before the common -ORB options.
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), kCombatOptions.begin(), kCombatOptions.end());
  proc = std::make_unique<childProcess>(findProgram("tclsh"), args);
  auto l = proc->line(std::chrono::seconds(30));
  if (l) ior = *l;
}

combatServer::~combatServer() { proc->kill(); }

}  // namespace korvotest
