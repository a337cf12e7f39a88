// Reads arbitrary octets as a configuration file: first entry by entry, then
// applied as a whole. Every entry read must be a non-empty name and value with
// no whitespace or NUL inside, the name not starting a comment, and together
// no longer than the input; malformed text may only raise CORBA::INITIALIZE.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "frame/init_file.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/log.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

// Accepts naming-context texts beginning "IOR:ctx", refuses "IOR:" texts of
// other kinds and rejects everything else as unparsable.
class fuzzTarget : public korvo::configTarget {
 public:
  bool checkNameService(const char* ior) override {
    if (std::strncmp(ior, "IOR:ctx", 7) == 0) return true;
    if (std::strncmp(ior, "IOR:", 4) == 0) return false;
    throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO);
  }
  void setNameService(const char* ior) override { require(std::strncmp(ior, "IOR:ctx", 7) == 0); }
  void useBootstrapAgent(const char* host, CORBA::UShort port) override { require(*host != '\0' && port != 0); }
};

bool wellFormedToken(const char* t) {
  if (*t == '\0') return false;
  for (; *t; ++t)
    if (std::strchr(" \t\n\v\f\r", *t)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  korvoORB::traceLevel = 0;
  const char* text = reinterpret_cast<const char*>(data);
  fuzzTarget target;

  try {
    korvo::initFile f(target);
    f.read_buffer(text, size);
    CORBA::String_var name, value;
    std::size_t consumed = 0;
    while (f.getnextentry(name, value)) {
      require(wellFormedToken(name) && wellFormedToken(value) && name[0] != '#');
      consumed += std::strlen(name) + std::strlen(value) + 1;
      require(consumed <= size);
    }
  } catch (const CORBA::INITIALIZE&) {
  }

  try {
    korvo::initFile f(target);
    f.read_buffer(text, size);
    f.applyEntries();
  } catch (const CORBA::INITIALIZE&) {
  }
  return 0;
}
