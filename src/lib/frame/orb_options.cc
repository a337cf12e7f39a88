/*
 * Takes the -ORB options out of a command line and applies them. parseORBOptions looks each
 * argument up in one table, kOptions, and calls the handler found there, which checks the value
 * and stores it either in a korvoORB tunable or in the file-level variables that the getters at
 * the end read. A refused value or unknown argument is logged, noted as the reason of the failure
 * and ends the parse, without undoing what was applied before. The stored values outlive the call,
 * so a later parse adds to them or replaces them.
 */
#include "frame/orb_options.h"
#include "korvoORB/string.h"

#include <strings.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frame/orb_state.h"
#include "frame/boa_options.h"
#include "frame/init_failure.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/iop.h"
#include "korvoORB/ior.h"
#include "korvoORB/log.h"
#include "korvoORB/tunables.h"
#include "objects/object_url.h"

namespace korvo {

const char* const orbIdentifier = "korvoORB2";

namespace {

constexpr const char* kFailed = "CORBA::ORB_init failed: ";

bool haveInitialHost = false;
std::string initialHostText;
CORBA::UShort initialPortValue = 900;
// -ORBInitRef names and URLs in the order first given; -ORBDefaultInitRef.
std::vector<std::pair<std::string, std::string>> initRefList;
// Entries are only appended: an endpoint given twice is listed twice, and a later parse adds to
// those of an earlier one.
std::vector<std::pair<std::string, CORBA::UShort>> listenEndpointList;
bool haveDefaultInitRef = false;
std::string defaultInitRefText;

// Logs text after kFailed and notes it, without its full stop and newline,
// as the reason of the failure.
void logFailure(const char* text) {
  if (korvoORB::traceLevel >= 1) {
    korvoORB::log << kFailed << text;
    korvoORB::log.flush();
  }
  // The log line needs its ending, the noted reason does not: "ORBid is not specified.\n" is noted
  // as "ORBid is not specified".
  std::string reason(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '.')) reason.pop_back();
  korvo::noteInitFailure(reason, true);
}

void logBadOrbId(const char* given) {
  if (korvoORB::traceLevel >= 1) {
    korvoORB::log << kFailed << "the ORBid (" << given << ") is not " << orbIdentifier << "\n";
    korvoORB::log.flush();
  }
  korvo::noteInitFailure(std::string("the ORBid (") + given + ") is not " + orbIdentifier, true);
}

// A value is valid only when it is exactly one decimal number: digits only,
// no sign, no blanks, nothing after it, and no larger than max.
bool scanNumber(const char* text, unsigned long max, unsigned long& out) {
  // Without this test an empty value would skip the loop and be accepted as 0.
  if (*text == '\0') return false;
  unsigned long value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    unsigned long digit = static_cast<unsigned long>(*p - '0');
    // Tests before multiplying, so value never passes max nor wraps. With max 4294967295 and value
    // 429496729, a next digit 5 gives the bound 429496729 and is taken, while 6 gives 429496728
    // and is refused. max must be at least 9, or max - digit itself would wrap.
    if (value > (max - digit) / 10) return false;
    value = value * 10 + digit;
  }
  // Written only on success; a caller must not read its variable after a false answer.
  out = value;
  return true;
}

constexpr unsigned long kULongMax = std::numeric_limits<CORBA::ULong>::max();
constexpr unsigned long kUIntMax = std::numeric_limits<unsigned int>::max();

// Lives for a single parseORBOptions call, so an -ORBid seen by an earlier call does not count for
// a later one.
struct ParseState {
  bool idSeen = false;
};

// Each handler applies a value and answers whether it was accepted; a handler
// that refuses a value logs its own message.
using Apply = bool (*)(const char* value, ParseState& state);

bool applyId(const char* value, ParseState& state) {
  if (std::strcmp(value, orbIdentifier) != 0) {
    logBadOrbId(value);
    return false;
  }
  state.idSeen = true;
  return true;
}

bool applyTraceLevel(const char* value, ParseState&) {
  unsigned long v;
  if (!scanNumber(value, kULongMax, v)) {
    logFailure("invalid -ORBtraceLevel parameter.\n");
    return false;
  }
  // Takes effect in the middle of the parse: failures of later arguments are logged, or not, by
  // the new level. With 0 they are still noted through noteInitFailure, which does not depend on
  // the level.
  korvoORB::traceLevel = static_cast<CORBA::ULong>(v);
  return true;
}

bool applyStrictIIOP(const char* value, ParseState&) {
  unsigned long v;
  if (!scanNumber(value, kUIntMax, v)) {
    logFailure("invalid -ORBstrictIIOP parameter.\n");
    return false;
  }
  // Any non-zero number turns this on, so "2" has the effect of "1".
  korvoORB::strictIIOP = v != 0;
  return true;
}

bool applyTcAliasExpand(const char* value, ParseState&) {
  unsigned long v;
  if (!scanNumber(value, kUIntMax, v)) {
    logFailure("invalid -ORBtcAliasExpand parameter.\n");
    return false;
  }
  korvoORB::tcAliasExpand = v != 0;
  return true;
}

bool applyGiopMaxMsgSize(const char* value, ParseState&) {
  unsigned long v;
  if (!scanNumber(value, kULongMax, v)) {
    logFailure("invalid -ORBgiopMaxMsgSize parameter.\n");
    return false;
  }
  korvoORB::MaxMessageSize(static_cast<unsigned int>(v));
  return true;
}

bool applyGiopMaxVersion(const char* value, ParseState&) {
  static const char* const versions[] = {"1.0", "1.1", "1.2"};
  // The index into versions is the minor version itself: "1.2" stands at index 2 and sets
  // giopMaxMinor to 2. New entries must keep that order, and the loop bound must follow the
  // array's length.
  for (CORBA::Octet minor = 0; minor < 3; ++minor) {
    if (std::strcmp(value, versions[minor]) == 0) {
      korvoORB::giopMaxMinor = minor;
      return true;
    }
  }
  logFailure("invalid -ORBgiopMaxVersion parameter (1.0, 1.1 or 1.2).\n");
  return false;
}

bool applyGiopFragmentSize(const char* value, ParseState&) {
  unsigned long v;
  // 0 is let through as the value for no fragments; 1 to 15 are refused and 16 is the smallest
  // size taken.
  if (!scanNumber(value, kULongMax, v) || (v != 0 && v < 16)) {
    logFailure("invalid -ORBgiopFragmentSize parameter (0, or 16 and more).\n");
    return false;
  }
  korvoORB::giopFragmentSize = static_cast<CORBA::ULong>(v);
  return true;
}

bool applyWideByteOrderMark(const char* value, ParseState&) {
  if (std::strcmp(value, "0") != 0 && std::strcmp(value, "1") != 0) {
    logFailure("invalid -ORBwideByteOrderMark parameter (0 or 1).\n");
    return false;
  }
  // The value is exactly "0" or "1" here, so its first character decides.
  korvoORB::wideByteOrderMark = value[0] == '1';
  return true;
}

bool applyCallTimeout(const char* value, ParseState&) {
  unsigned long v;
  if (!scanNumber(value, kULongMax, v)) {
    logFailure("invalid -ORBcallTimeout parameter.\n");
    return false;
  }
  korvoORB::callTimeout = static_cast<CORBA::ULong>(v);
  return true;
}

bool applyServerName(const char* value, ParseState&) {
  // Replaces the name parseORBOptions took from argv[0] before it reached the options.
  setServerName(value);
  return true;
}

bool applyInitialHost(const char* value, ParseState&) {
  initialHostText = value;
  haveInitialHost = true;
  return true;
}

bool applyInitialPort(const char* value, ParseState&) {
  unsigned long v;
  // The range test must come before the cast to UShort below, which would turn 65536 into 0.
  if (!scanNumber(value, kUIntMax, v) || v < 1 || v > 65535) {
    logFailure("invalid -ORBInitialPort parameter.\n");
    return false;
  }
  initialPortValue = static_cast<CORBA::UShort>(v);
  return true;
}

// Whether text is a reference string_to_object would take: a stringified
// reference or an object URL that parses.
bool validReference(const char* text) {
  // Only the outcome matters: what is parsed is thrown away and the caller keeps the text. A CORBA
  // system exception means the text is no reference; any other exception passes through to the
  // caller.
  try {
    if (isObjectURL(text)) {
      korvoObjectURL url;
      parseObjectURL(text, url);
      return true;
    }
    char* id = nullptr;
    IOP::TaggedProfileList* profiles = nullptr;
    stringToIor(text, id, profiles);
    // The id and the profile list are this function's to free once stringToIor has returned.
    delete[] id;
    delete profiles;
    return true;
  } catch (const CORBA::SystemException&) {
    return false;
  }
}

bool applyInitRef(const char* value, ParseState&) {
  // The first '=' ends the name, so the URL may hold more of them: "A=corbaloc::h/k=1" gives the
  // name "A" and the text "corbaloc::h/k=1". A value that starts with '=' has an empty name and is
  // refused.
  const char* eq = std::strchr(value, '=');
  if (!eq || eq == value || !validReference(eq + 1)) {
    logFailure("invalid -ORBInitRef parameter (Name=URL).\n");
    return false;
  }
  const std::string name(value, eq);
  // A name given again keeps its place in the list and takes the new text, so each name occurs
  // once.
  for (auto& ref : initRefList) {
    if (ref.first == name) {
      ref.second = eq + 1;
      return true;
    }
  }
  initRefList.emplace_back(name, eq + 1);
  return true;
}

bool applyDefaultInitRef(const char* value, ParseState&) {
  // A prefix: the name is appended before the URL is read, so it is checked
  // with a sample name.
  if (!isObjectURL(value) || !validReference((std::string(value) + "/NameService").c_str())) {
    logFailure("invalid -ORBDefaultInitRef parameter (a corbaloc or corbaname URL).\n");
    return false;
  }
  // The last one given wins.
  defaultInitRefText = value;
  haveDefaultInitRef = true;
  return true;
}

// iiop://HOST:PORT, the scheme in any case, HOST possibly empty (this
// server's published host), PORT from 0 (the system chooses) to 65535.
bool applyListenEndpoints(const char* value, ParseState&) {
  static const char kScheme[] = "iiop://";
  const char* colon = std::strrchr(value, ':');
  unsigned long port = 0;
  if (strncasecmp(value, kScheme, sizeof kScheme - 1) != 0 || !colon || colon < value + sizeof kScheme - 1 ||
      !scanNumber(colon + 1, kUIntMax, port) || port > 65535) {
    logFailure("invalid -ORBListenEndpoints parameter (iiop://HOST:PORT).\n");
    return false;
  }
  listenEndpointList.emplace_back(std::string(value + sizeof kScheme - 1, colon), static_cast<CORBA::UShort>(port));
  return true;
}

// A row with a null missing text is handled as the help option, and its apply is never called;
// every other row needs both, since the parser calls apply without testing it.
struct Option {
  const char* name;
  const char* missing;  // logged after kFailed when the value is absent; null: takes no value
  Apply apply;
  const char* value;    // what the value is, for -ORBhelp
  const char* help;     // one line of explanation, for -ORBhelp
};

// Every -ORB option, in the order -ORBhelp lists them.
const Option kOptions[] = {
    {"-ORBid", "missing -ORBid parameter.\n", &applyId, "korvoORB2",
     "the ORB identifier, the only one accepted; needed when ORB_init is given none"},
    {"-ORBtraceLevel", "missing -ORBtraceLevel parameter.\n", &applyTraceLevel, "N",
     "log detail: 0 nothing, 1 failures (default), 2 start-up, 5 connections, 10 bootstrap, 11 retries"},
    {"-ORBstrictIIOP", "missing -ORBstrictIIOP parameter (0 or 1).\n", &applyStrictIIOP, "0|1",
     "1: a message with octets left after its body ends the connection"},
    {"-ORBtcAliasExpand", "missing -ORBtcAliasExpand parameter (0 or 1).\n", &applyTcAliasExpand, "0|1",
     "1: TypeCodes of aliases are replaced by the types they name"},
    {"-ORBgiopMaxMsgSize", "missing -ORBgiopMaxMsgSize parameter.\n", &applyGiopMaxMsgSize, "BYTES",
     "the largest GIOP message sent or accepted (default 2097152)"},
    {"-ORBgiopMaxVersion", "missing -ORBgiopMaxVersion parameter (1.0, 1.1 or 1.2).\n", &applyGiopMaxVersion,
     "1.0|1.1|1.2", "the highest GIOP version spoken as a client and published in references (default 1.0)"},
    {"-ORBgiopFragmentSize", "missing -ORBgiopFragmentSize parameter.\n", &applyGiopFragmentSize, "BYTES",
     "GIOP 1.1 and later: requests longer than BYTES go out in fragments (default 0: never)"},
    {"-ORBwideByteOrderMark", "missing -ORBwideByteOrderMark parameter (0 or 1).\n", &applyWideByteOrderMark, "0|1",
     "1: GIOP 1.2 wide characters and strings go out after a byte-order mark (default 0: none)"},
    {"-ORBcallTimeout", "missing -ORBcallTimeout parameter (milliseconds).\n", &applyCallTimeout, "MS",
     "the time one remote call may take in all, in milliseconds (default 0: no limit)"},
    {"-ORBserverName", "missing -ORBserverName parameter.\n", &applyServerName, "NAME",
     "the program's name as the runtime keeps it (default: the program's file name)"},
    {"-ORBInitialHost", "missing -ORBInitialHost parameter.\n", &applyInitialHost, "HOST",
     "host of the bootstrap agent asked for initial references"},
    {"-ORBInitialPort", "missing -ORBInitialPort parameter.\n", &applyInitialPort, "PORT",
     "port of that bootstrap agent (default 900)"},
    {"-ORBInitRef", "missing -ORBInitRef parameter (Name=URL).\n", &applyInitRef, "NAME=URL",
     "the initial reference NAME is URL (IOR:, corbaloc: or corbaname:); may be repeated"},
    {"-ORBDefaultInitRef", "missing -ORBDefaultInitRef parameter.\n", &applyDefaultInitRef, "URL",
     "initial references not given by -ORBInitRef are URL/NAME (corbaloc) or URL#NAME (corbaname)"},
    {"-ORBListenEndpoints", "missing -ORBListenEndpoints parameter (iiop://HOST:PORT).\n", &applyListenEndpoints,
     "iiop://HOST:PORT", "also accept calls there, for both adapters (port 0: any); may be repeated"},
    {"-ORBhelp", nullptr, nullptr, nullptr, "print these lists on standard error; the program runs on"},
};

helpWriter theHelpWriter = nullptr;

void helpLine(std::string& text, const char* name, const char* value, const char* help) {
  std::string head = std::string("  ") + name;
  if (value) head += std::string(" ") + value;
  if (head.size() < 32) head.resize(32, ' ');
  else head += " ";
  text += head + (help ? help : "") + "\n";
}

// Builds the whole text first, so that a help writer is called once with both lists.
void printHelp() {
  std::string text = "korvoORB2 options, taken from the command line by CORBA::ORB_init:\n";
  for (const Option& o : kOptions) helpLine(text, o.name, o.value, o.help);
  text += "korvoORB2 adapter options, taken from the command line by CORBA::ORB::BOA_init:\n";
  for (const boaOptionHelp& o : boaOptionsHelp) helpLine(text, o.name, o.value, o.help);
  if (theHelpWriter) {
    theHelpWriter(text);
    return;
  }
  korvoORB::log << text.c_str();
  korvoORB::log.flush();
}

// The match is exact and case-sensitive, with no abbreviations; null means the argument is
// unknown.
const Option* findOption(const char* arg) {
  for (const Option& o : kOptions)
    if (std::strcmp(arg, o.name) == 0) return &o;
  return nullptr;
}

// Removes argv[i] and argv[i + 1]; the entries past the new argc keep their
// old contents.
void removePair(int& argc, char** argv, int i) {
  // With argc 5 and i 1, the entries 3 and 4 move to 1 and 2 and argc becomes 3. Only pointers
  // move; the strings are neither changed nor freed.
  for (int k = i; k + 2 < argc; ++k) argv[k] = argv[k + 2];
  argc -= 2;
}

}  // namespace

void setHelpWriter(helpWriter writer) { theHelpWriter = writer; }

void setServerName(const char* text) {
  // Copied before the old name is freed, so text may be korvoORB::serverName itself.
  char* copy = CORBA::string_dup(text);
  CORBA::string_free(korvoORB::serverName);
  korvoORB::serverName = copy;
}

// The pointer leads into initialHostText and is good only until another -ORBInitialHost is
// applied. The flag, not the text, tells whether a host was given, so an empty one is returned as
// "" rather than null.
const char* initialHost() { return haveInitialHost ? initialHostText.c_str() : nullptr; }

CORBA::UShort initialPort() { return initialPortValue; }

// Refers to the live list, which a later parse may change; hence the need for the caller to hold
// the initialisation lock while using it.
const std::vector<std::pair<std::string, std::string>>& initRefs() { return initRefList; }

// Unlike the other getters this one takes the initialisation lock itself, and returns a copy that
// stays valid after the lock is let go.
std::vector<std::pair<std::string, CORBA::UShort>> listenEndpoints() {
  korvo_mutex_lock guard(orbInitLock());
  return listenEndpointList;
}

const char* defaultInitRef() { return haveDefaultInitRef ? defaultInitRefText.c_str() : nullptr; }

bool parseORBOptions(int& argc, char** argv, const char* orb_identifier) {
  // The empty identifier names the default ORB, which is this one.
  if (orb_identifier && *orb_identifier && std::strcmp(orb_identifier, orbIdentifier) != 0) {
    // Refused before argv is looked at: no option is removed or applied, and the server name stays
    // as it was.
    logBadOrbId(orb_identifier);
    return false;
  }
  // A null vector is taken as one without entries, whatever argc says.
  if (argv && argc > 0 && argv[0]) setServerName(argv[0]);

  // The index starts at 1 because argv[0] is the program's name. It advances only over arguments
  // that are left in place; after a removal the next argument has moved down to i and is looked at
  // there.
  ParseState state;
  int i = 1;
  while (argv && i < argc) {
    const char* arg = argv[i];
    // Shorter than four characters or not starting with -ORB: not ours.
    if (!arg || std::strncmp(arg, "-ORB", 4) != 0) {
      ++i;
      continue;
    }
    const Option* option = findOption(arg);
    if (!option) {
      if (korvoORB::traceLevel >= 1) {
        korvoORB::log << kFailed << "unknown ORB argument (" << arg << ")\n";
        korvoORB::log.flush();
      }
      // Noted whatever the trace level, so the reason is kept even when nothing is logged.
      korvo::noteInitFailure(std::string("unknown argument '") + arg + "'", true);
      return false;
    }
    if (!option->missing) {
      // -ORBhelp, the one option without a value.
      printHelp();
      // Closes the gap of one entry, since this option has no value to remove with it.
      for (int k = i; k + 1 < argc; ++k) argv[k] = argv[k + 1];
      --argc;
      continue;
    }
    // The next entry is taken as the value whatever it looks like: "-ORBserverName -ORBid" sets
    // the name to "-ORBid". Only the end of the vector or a null entry counts as a missing value.
    if (i + 1 >= argc || !argv[i + 1]) {
      logFailure(option->missing);
      return false;
    }
    // Applied before it is removed, so a refused option and its value are still in argv when the
    // parse fails.
    if (!option->apply(argv[i + 1], state)) return false;
    removePair(argc, argv, i);
  }

  // Only a null identifier makes -ORBid compulsory; an empty one has already chosen the default
  // ORB. The test has to follow the loop, as -ORBid may stand anywhere, so on this failure every
  // option has been applied and removed.
  if (!orb_identifier && !state.idSeen) {
    logFailure("ORBid is not specified.\n");
    return false;
  }
  return true;
}

}  // namespace korvo
