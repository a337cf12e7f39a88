// korvoORB::gateKeeper: the admission check the incoming TCP transport makes
// for every accepted connection, and the names of the allow and deny files the
// configuration names for it.
//
// The built-in policy is built from the two files the first time it is needed
// (init() or the first check) and then kept:
//   - neither file named: every peer is admitted;
//   - a deny file: the peers it lists are refused;
//   - an allow file: only the peers it lists are admitted;
//   - both: a peer must be allowed and not denied (deny wins).
// Each line of a file is blank, a comment ("#" to the end of the line), or one
// IPv4 address in dotted form or address/prefix-length (0 to 32), optionally
// followed by a comment. A file that cannot be read or holds a malformed line
// closes the gate: every peer is refused and the reason is logged at level 1.
// Naming a file anew (setAllowFile/setDenyFile) drops a built-in policy already
// built, so the next check reads the files again.
//
// A program may install its own check (setCheck) in place of the built-in one.
// One mutex guards the file names and the policy in force; a check runs
// outside it, on a policy that never changes once built.
#ifndef KORVOORB_GATEKEEPER_H
#define KORVOORB_GATEKEEPER_H

#include <functional>
#include <string>

#include "korvoORB/basetypes.h"
#include "korvoORB/export.h"

namespace korvoORB {

class KORVOORB_EXPORT gateKeeper {
 public:
  // A replacement check: given the peer's IPv4 address in host byte order,
  // whether the connection is served. It may run on several threads at once.
  using checkFunction = std::function<CORBA::Boolean(CORBA::ULong peerAddress)>;

  // Builds the built-in policy now unless a policy is already in force, so
  // that file errors are logged at start-up rather than at the first peer.
  static void init();

  // Whether a connection from the peer is served. The text form takes the
  // dotted address; anything that is not one is refused.
  static CORBA::Boolean checkConnect(const char* peerAddress);
  static CORBA::Boolean checkConnect(CORBA::ULong peerAddress);

  // Says which policy is in force, completing "korvoORB2 gateKeeper is ".
  static std::string description();

  // Puts check in force with the given description. An empty check restores
  // the built-in policy, which reads the files again at its next use.
  static void setCheck(checkFunction check, const char* description);

  // The configured file names; empty when not named. A null name clears.
  static void setAllowFile(const char* name);
  static void setDenyFile(const char* name);
  static std::string allowFile();
  static std::string denyFile();
};

}  // namespace korvoORB

#endif  // KORVOORB_GATEKEEPER_H
