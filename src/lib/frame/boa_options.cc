#include "frame/boa_options.h"

#include <cstring>
#include <string>

#include "frame/init_failure.h"
#include "korvoORB/log.h"

namespace korvo {

const char* const boaIdentifier = "korvoORB2_BOA";

const boaOptionHelp boaOptionsHelp[3] = {
    {"-BOAid", "korvoORB2_BOA", "the adapter identifier, the only one accepted; needed when BOA_init is given none"},
    {"-BOAiiop_port", "PORT", "listen on this TCP port, 1 to 65535 (default: one the system chooses)"},
    {"-BOAno_bootstrap_agent", nullptr, "serve no bootstrap agent under the key INIT"},
};

void logBOAFailure(const char* a, const char* b, const char* c, const char* d, const char* e) {
  std::string reason(a);
  for (const char* p : {b, c, d, e})
    if (p) reason += p;
  if (korvoORB::traceLevel >= 1) {
    korvoORB::log << reason.c_str();
    korvoORB::log.flush();
  }
  // The reason without the log's prefix, full stop and newline.
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '.')) reason.pop_back();
  for (const char* prefix : {"BOA_init failed: ", "BOA_init falied: "})
    if (reason.rfind(prefix, 0) == 0) reason.erase(0, std::strlen(prefix));
  korvo::noteInitFailure(reason, true);
}

namespace {

// A port is exactly one decimal number from 1 to 65535: digits only, no
// sign, no blanks, nothing after it (as the -ORB options are read).
bool parsePort(const char* text, CORBA::UShort& port) {
  if (*text == '\0') return false;
  unsigned long v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<unsigned long>(*p - '0');
    // Testing after each digit keeps v small enough that the multiplication cannot overflow: 65536
    // arrives as 6553 * 10 + 6 and is refused.
    if (v > 65535) return false;
  }
  if (v == 0) return false;
  port = static_cast<CORBA::UShort>(v);
  return true;
}

// With argc 5, at 1 and n 2, entries 3 and 4 move to 1 and 2 and argc becomes 3.
void removeArgs(int& argc, char** argv, int at, int n) {
  for (int i = at; i + n < argc; ++i) argv[i] = argv[i + n];
  argc -= n;
}

}  // namespace

bool parseBOAOptions(int& argc, char** argv, const char* boa_identifier, const boaPortOpener& openPort,
                     bool& noBootstrapAgent) {
  if (boa_identifier && std::strcmp(boa_identifier, boaIdentifier) != 0) {
    logBOAFailure("BOA_init failed: the BOAid (", boa_identifier, ") is not ", boaIdentifier, "\n");
    return false;
  }
  bool idSeen = false;
  int i = 1;
  while (argv && i < argc) {
    const char* a = argv[i];
    if (!a || std::strncmp(a, "-BOA", 4) != 0) {
      ++i;
      continue;
    }
    if (std::strcmp(a, "-BOAid") == 0) {
      if (i + 1 >= argc || !argv[i + 1]) {
        logBOAFailure("BOA_init failed: missing -BOAid parameter.\n");
        return false;
      }
      if (std::strcmp(argv[i + 1], boaIdentifier) != 0) {
        logBOAFailure("BOA_init failed: the BOAid (", argv[i + 1], ") is not ", boaIdentifier, "\n");
        return false;
      }
      idSeen = true;
      removeArgs(argc, argv, i, 2);
    } else if (std::strcmp(a, "-BOAiiop_port") == 0) {
      if (i + 1 >= argc || !argv[i + 1]) {
        logBOAFailure("BOA_init failed: missing -BOAiiop_port parameter.\n");
        return false;
      }
      CORBA::UShort port = 0;
      if (!parsePort(argv[i + 1], port)) {
        logBOAFailure("BOA_init failed: invalid -BOAiiop_port parameter.\n");
        return false;
      }
      // Ports opened by earlier options are not closed here when a later argument fails.
      if (!openPort(port)) return false;
      removeArgs(argc, argv, i, 2);
    } else if (std::strcmp(a, "-BOAno_bootstrap_agent") == 0) {
      noBootstrapAgent = true;
      removeArgs(argc, argv, i, 1);
    } else {
      logBOAFailure("BOA_init failed: unknown BOA argument (", a, ")\n");
      return false;
    }
  }
  // Tested after the loop because -BOAid may stand anywhere in argv.
  if (!boa_identifier && !idSeen) {
    logBOAFailure("BOA_init failed: BOAid is not specified.\n");
    return false;
  }
  return true;
}

}  // namespace korvo
