// A naming_server child process for cross-process tests: started on a data
// directory and a port (0, the default: one the system chooses for a new
// store, the store's own for an existing one), with its standard error
// merged into the standard output read as lines. Start-up waits for the root
// context's reference line and the "serving on port" line, keeping every
// line before them (warnings). The child is killed by its pid when the
// object goes.
#ifndef KORVO_TESTS_SUPPORT_NAMING_SERVER_CHILD_H
#define KORVO_TESTS_SUPPORT_NAMING_SERVER_CHILD_H

#include <memory>
#include <string>
#include <vector>

#include "korvoORB/cos_naming.h"
#include "support/child_process.h"

namespace korvotest {

class namingServerChild {
 public:
  explicit namingServerChild(const std::string& dataDir, unsigned short port = 0);

  // Both lines arrived.
  bool started() const { return !pd_ior.empty() && pd_port != 0; }
  const std::string& ior() const { return pd_ior; }
  unsigned short port() const { return pd_port; }
  // The lines before the reference.
  const std::vector<std::string>& earlyLines() const { return pd_early; }
  childProcess& process() { return *pd_proc; }
  // What the server printed, for the message of a test it failed.
  std::string output() { return "naming_server printed:\n" + pd_proc->transcript(); }
  // A new proxy for the root context (nil when the text does not parse).
  CosNaming::NamingContext_ptr root() const;

 private:
  std::unique_ptr<childProcess> pd_proc;
  std::string pd_ior;
  unsigned short pd_port = 0;
  std::vector<std::string> pd_early;
};

// A context proxy for a stringified reference; nil when it does not parse.
CosNaming::NamingContext_ptr contextFromString(const std::string& ior);

// The stringified form of a reference ("" for nil).
std::string referenceText(CORBA::Object_ptr obj);

// A name of (id, kind) components.
CosNaming::Name nameOf(const std::vector<std::pair<std::string, std::string>>& parts);

}  // namespace korvotest

#endif  // KORVO_TESTS_SUPPORT_NAMING_SERVER_CHILD_H
