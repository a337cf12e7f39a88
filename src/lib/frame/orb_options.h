// The -ORB option parser of CORBA::ORB_init and the values it gathers for
// the runtime's own use (initial host and port, initial references). The
// options are one table in orb_options.cc, which -ORBhelp prints. Everything here is guarded by the
// ORB initialisation lock, which the caller holds.
#ifndef KORVO_FRAME_ORB_OPTIONS_H
#define KORVO_FRAME_ORB_OPTIONS_H

#include <string>
#include <utility>
#include <vector>

#include "korvoORB/basetypes.h"

namespace korvo {

// The only ORB identifier this runtime accepts.
extern const char* const orbIdentifier;  // "korvoORB2"

// Parses argv[1..argc-1]: every recognised option and its value are removed
// (argc decreases by two, later entries move down, entries past the new argc
// are left as they were) and take effect at once. Returns false after logging
// the reason (trace level 1) on the first bad argument, with the options met
// before it already removed and applied. Also records argv[0] as
// korvoORB::serverName. -ORBhelp, which takes no value, prints the table of
// the -ORB options and of the -BOA options BOA_init takes, through the help
// writer, whatever the trace level, and is removed alone.
bool parseORBOptions(int& argc, char** argv, const char* orb_identifier);

// Where -ORBhelp's text goes: the log stream (standard error), unless a
// writer is set. The fuzz target of the parser sets one that drops it, so
// that its log holds what went wrong rather than thousands of copies of the
// list. Null restores the log stream.
using helpWriter = void (*)(const std::string& text);
void setHelpWriter(helpWriter writer);

// -ORBInitialHost: null until given. -ORBInitialPort: 900 until given.
const char* initialHost();
CORBA::UShort initialPort();

// -ORBInitRef: (name, reference text) in the order the names were first
// given, a later value for a name replacing the earlier one.
const std::vector<std::pair<std::string, std::string>>& initRefs();
// -ORBListenEndpoints: (host, port) in the order given; a copy taken under
// the ORB initialisation lock, for the adapters, which open them when the
// first of them is made.
std::vector<std::pair<std::string, CORBA::UShort>> listenEndpoints();
// -ORBDefaultInitRef: null until given.
const char* defaultInitRef();

// Replaces korvoORB::serverName by a copy of text, freeing the old one.
void setServerName(const char* text);

}  // namespace korvo

#endif  // KORVO_FRAME_ORB_OPTIONS_H
