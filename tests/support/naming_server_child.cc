/*
 * Launches the server through a shell and reads its start-up lines until it has the root reference
 * and then the port. root() later turns that reference text into a proxy through
 * contextFromString; referenceText goes the other way, and nameOf builds naming-service names from
 * string pairs.
 */
#include "support/naming_server_child.h"

#include <chrono>
#include <cstdlib>

#include "korvoORB/ior.h"
#include "korvoORB/object.h"
#include "korvoORB/string.h"

namespace korvotest {

namespace {

const char kServing[] = "naming_server: serving on port ";

}  // namespace

namingServerChild::namingServerChild(const std::string& dataDir, unsigned short port) {
  // The shell takes the word after its command string as $0 and the rest as "$@". exec then puts
  // the server in the shell's place, so the pid held is the server's own.
  const std::vector<std::string> args = {"-c",       "exec \"$0\" \"$@\" 2>&1", binPath("naming_server"),
                                         "--data-dir", dataDir,                  "--port",
                                         std::to_string(port)};
  pd_proc = std::make_unique<childProcess>("/bin/sh", args);
  if (pd_proc->pid() <= 0) return;
  // A bounded number of lines, each within its own bound.
  for (int i = 0; i < 20 && pd_port == 0; ++i) {
    auto l = pd_proc->line(std::chrono::seconds(20));
    if (!l) return;
    if (pd_ior.empty() && l->rfind("IOR:", 0) == 0) {
      pd_ior = *l;
    } else if (!pd_ior.empty() && l->rfind(kServing, 0) == 0) {
      // The offset is the prefix length without its NUL. Text with no number there gives 0, so the
      // loop reads on.
      pd_port = static_cast<unsigned short>(std::strtoul(l->c_str() + sizeof kServing - 1, nullptr, 10));
    } else if (pd_ior.empty()) {
      pd_early.push_back(*l);
    }
  }
}

CosNaming::NamingContext_ptr namingServerChild::root() const { return contextFromString(pd_ior); }

CosNaming::NamingContext_ptr contextFromString(const std::string& ior) {
  korvoObject* core = korvo::stringToObject(ior.c_str());
  if (!core) return CosNaming::NamingContext::_nil();
  CORBA::Object_var obj(static_cast<CORBA::Object_ptr>(core->_widenFromTheMostDerivedIntf(nullptr)));
  return CosNaming::NamingContext::_narrow(obj);
}

std::string referenceText(CORBA::Object_ptr obj) {
  if (CORBA::is_nil(obj)) return "";
  // The String_var frees the text on return, after the result has copied it.
  CORBA::String_var text(korvo::objectToString(obj->PR_getobj()));
  return text.in();
}

CosNaming::Name nameOf(const std::vector<std::pair<std::string, std::string>>& parts) {
  CosNaming::Name n;
  n.length(static_cast<CORBA::ULong>(parts.size()));
  for (CORBA::ULong i = 0; i < n.length(); ++i) {
    n[i].id = parts[i].first.c_str();
    n[i].kind = parts[i].second.c_str();
  }
  return n;
}

}  // namespace korvotest
