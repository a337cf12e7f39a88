// The -BOA option parser of CORBA::ORB::BOA_init, kept apart from the adapter
// so that it can be driven on its own: opening a port is left to a function
// the caller passes in. The parser keeps no state; BOA_init calls it under
// the BOA lock.
#ifndef KORVO_FRAME_BOA_OPTIONS_H
#define KORVO_FRAME_BOA_OPTIONS_H

#include <functional>

#include "korvoORB/basetypes.h"

namespace korvo {

// The only BOA identifier this runtime accepts.
extern const char* const boaIdentifier;  // "korvoORB2_BOA"

// At trace level 1 and above, logs the texts given (up to five, in order)
// as one message: why BOA_init refused its arguments or failed.
void logBOAFailure(const char* a, const char* b = nullptr, const char* c = nullptr, const char* d = nullptr,
                   const char* e = nullptr);

// One line of -ORBhelp's list of the adapter's options: the option, what its
// value is (null: it takes none) and what it does.
struct boaOptionHelp {
  const char* name;
  const char* value;
  const char* help;
};

// Every -BOA option, in the order -ORBhelp lists them.
extern const boaOptionHelp boaOptionsHelp[3];

// Opens one more endpoint on the port; false (after logging why) when the
// port cannot be used.
using boaPortOpener = std::function<bool(CORBA::UShort port)>;

// Parses argv[1..argc-1]: every recognised option (with its value) is
// removed, later entries moving down, and takes effect at once: a port is
// handed to openPort, -BOAno_bootstrap_agent sets noBootstrapAgent. Returns
// false after logging the reason (trace level 1) on the first bad argument
// or refused port, with the options met before it already removed. A null
// vector is taken as one without entries; a null entry is not an option, and
// as an option's value it counts as missing.
bool parseBOAOptions(int& argc, char** argv, const char* boa_identifier, const boaPortOpener& openPort,
                     bool& noBootstrapAgent);

}  // namespace korvo

#endif  // KORVO_FRAME_BOA_OPTIONS_H
