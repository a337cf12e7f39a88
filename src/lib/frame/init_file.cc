#include "frame/init_file.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "floor/bounded_file.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/gatekeeper.h"
#include "korvoORB/log.h"

namespace korvo {

namespace {

constexpr const char* kRegistryKey = "SOFTWARE\\KVT\\korvoORB\\2.0";
constexpr CORBA::UShort kDefaultBootstrapPort = 900;

// The whitespace of the file format, independent of the locale.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char* copyToken(const char* start, std::size_t length) {
  char* s = CORBA::string_alloc(static_cast<CORBA::ULong>(length));
  if (!s) throw CORBA::NO_MEMORY(0, CORBA::COMPLETED_NO);
  std::memcpy(s, start, length);
  s[length] = '\0';
  return s;
}

[[noreturn]] void fail() { throw CORBA::INITIALIZE(0, CORBA::COMPLETED_NO); }

// A port is exactly one decimal number from 1 to 65535: no sign, no blanks,
// nothing after the digits.
bool parsePort(const char* text, CORBA::UShort& port) {
  unsigned long value = 0;
  if (*text == '\0') return false;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<unsigned long>(*p - '0');
    if (value > 65535) return false;
  }
  if (value == 0) return false;
  port = static_cast<CORBA::UShort>(value);
  return true;
}

}  // namespace

initFile::initFile(configTarget& target) : pd_target(target) {}

initFile::~initFile() = default;

void initFile::initialize() {
  const char* path = std::getenv("KORVOORB_CONFIG");
  if (!path) return;  // no registry on this platform: no configuration
  if (read_file(path) != 0) return;
  applyEntries();
}

int initFile::read_file(const char* path) {
  std::string contents;
  boundedFileStatus status;
  try {
    status = readBoundedFile(path, maxConfigFileSize, contents);
  } catch (const std::bad_alloc&) {
    throw CORBA::NO_MEMORY(0, CORBA::COMPLETED_NO);
  }
  switch (status) {
    case boundedFileStatus::ok: break;
    // A KORVOORB_CONFIG that names no readable file is most likely a
    // mistake: said at the default level, and the program runs on without.
    case boundedFileStatus::notRegular:
      if (korvoORB::traceLevel >= 1) {
        korvoORB::log << "korvoORB configuration file: " << path << " either does not exist or is not a file.\n";
        korvoORB::log.flush();
      }
      return -1;
    case boundedFileStatus::cannotOpen:
    case boundedFileStatus::readError:
      if (korvoORB::traceLevel >= 1) {
        korvoORB::log << "korvoORB configuration file: " << path << " cannot be read.\n";
        korvoORB::log.flush();
      }
      return -1;
    case boundedFileStatus::tooLarge:
      if (korvoORB::traceLevel >= 1) {
        korvoORB::log << "Configuration error: Configuration file " << path << " is larger than "
                      << static_cast<unsigned long>(maxConfigFileSize) << " octets.\n";
        korvoORB::log.flush();
      }
      fail();
  }
  read_buffer(contents.data(), contents.size());
  return 0;
}

void initFile::read_buffer(const char* data, std::size_t length) {
  pd_buffer.assign(data, length);
  pd_pos = 0;
}

// A NUL octet cannot belong to a name or a value (they become C strings) and
// does not occur in a text file, so wherever the reader meets one it reports a
// parse error rather than cutting a token short or skipping what follows.
int initFile::getnextentry(CORBA::String_var& name, CORBA::String_var& value) {
  const char* const b = pd_buffer.data();
  const std::size_t n = pd_buffer.size();
  std::size_t& p = pd_pos;

  // Whitespace and comments up to the next name.
  for (;;) {
    if (p >= n) return 0;
    const char c = b[p];
    if (c == '\0') parseerr();
    if (c == '#') {
      while (p < n && b[p] != '\n') {
        if (b[p] == '\0') parseerr();
        ++p;
      }
      continue;
    }
    if (!isSpace(c)) break;
    ++p;
  }

  // The name ends at whitespace on the same line.
  std::size_t s = p;
  for (;;) {
    ++p;
    if (p >= n || b[p] == '\n' || b[p] == '\0') parseerr();
    if (isSpace(b[p])) break;
  }
  name = copyToken(b + s, p - s);

  // The gap before the value stays on the name's line. A "#" where the value
  // would begin starts a comment, so the value is missing.
  while (p < n && isSpace(b[p])) {
    if (b[p] == '\n') dataerr(name);
    ++p;
  }
  if (p >= n || b[p] == '\0') parseerr();
  if (b[p] == '#') dataerr(name);

  s = p;
  while (p < n && !isSpace(b[p])) {
    if (b[p] == '\0') parseerr();
    ++p;
  }
  value = copyToken(b + s, p - s);
  return 1;
}

void initFile::applyEntries() {
  CORBA::String_var name, value;
  CORBA::String_var nameService;  // the accepted NAMESERVICE text
  CORBA::String_var initialHost;
  CORBA::UShort initialPort = kDefaultBootstrapPort;

  while (getnextentry(name, value)) {
    if (std::strcmp(name, "NAMESERVICE") == 0) {
      if (nameService.in()) multerr(name);
      bool accepted = false;
      try {
        accepted = pd_target.checkNameService(value);
      } catch (const CORBA::MARSHAL&) {
        accepted = false;
      }
      if (!accepted) invref(name);
      nameService = value;
    } else if (std::strcmp(name, "GATEKEEPER_ALLOWFILE") == 0) {
      korvoORB::gateKeeper::setAllowFile(value);
    } else if (std::strcmp(name, "GATEKEEPER_DENYFILE") == 0) {
      korvoORB::gateKeeper::setDenyFile(value);
    } else if (std::strcmp(name, "ORBInitialHost") == 0) {
      initialHost = value;
    } else if (std::strcmp(name, "ORBInitialPort") == 0) {
      if (!parsePort(value, initialPort)) invref(name);
    } else {
      if (korvoORB::traceLevel >= 1) {
        korvoORB::log << "Configuration error:  Unknown field (" << name.in() << ") "
                      << " found in configuration.\n";
        korvoORB::log.flush();
      }
      fail();
    }
  }

  if (nameService.in())
    pd_target.setNameService(nameService);
  else if (initialHost.in())
    pd_target.useBootstrapAgent(initialHost, initialPort);
}

void initFile::multerr(const char* name) {
  if (korvoORB::traceLevel >= 1) {
    korvoORB::log << "Configuration error: Multiple entries found for field " << name << " .\n";
    korvoORB::log.flush();
  }
  fail();
}

void initFile::dataerr(const char* name) {
  if (korvoORB::traceLevel >= 1) {
    korvoORB::log << "Configuration error: No data found for field " << name << " in configuration file.\n";
    korvoORB::log.flush();
  }
  fail();
}

void initFile::parseerr() {
  if (korvoORB::traceLevel >= 1) {
    korvoORB::log << "Configuration error: Parse error in config file.\n";
    korvoORB::log.flush();
  }
  fail();
}

void initFile::invref(const char* name) {
  if (korvoORB::traceLevel >= 1) {
    korvoORB::log << "Configuration error: Invalid object reference supplied for " << name << ".\n";
    korvoORB::log.flush();
  }
  fail();
}

void initFile::formaterr(const char* name) {
  if (korvoORB::traceLevel >= 1) {
    korvoORB::log << "Configuration error: Data for value " << name << " is not a character string.\n";
    korvoORB::log.flush();
  }
  fail();
}

void initFile::noValsFound() {
  if (korvoORB::traceLevel >= 1) {
    korvoORB::log << "Configuration error: No values found in registry key" << "\nHKEY_LOCAL_MACHINE\\"
                  << kRegistryKey << "\n"
                  << "Either set the environment variable KORVOORB_CONFIG to point"
                  << "\nto the korvoORB configuration file, or enter the IOR for the"
                  << "\nnaming service in to the registry in the (string) value"
                  << "\nNAMESERVICE , under the registry entry HKEY_LOCAL_MACHINE\\" << kRegistryKey << "\n";
    korvoORB::log.flush();
  }
}

}  // namespace korvo
