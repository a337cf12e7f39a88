// Reads arbitrary octets as a gatekeeper allow list (through a real file, as
// the gatekeeper reads it) and checks a few peers. A list that closes the gate
// must refuse everyone; an open one must answer every peer without fault.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "korvoORB/gatekeeper.h"
#include "korvoORB/log.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

std::string scratchPath = "/tmp/korvo_fuzz_gatekeeper_XXXXXX";

void removeScratch() { ::unlink(scratchPath.c_str()); }

// One scratch file for the whole run, rewritten for every input and removed
// when the fuzzer exits.
const std::string& listFile() {
  static const bool made = [] {
    const int fd = ::mkstemp(scratchPath.data());
    require(fd >= 0);
    ::close(fd);
    std::atexit(removeScratch);
    return true;
  }();
  (void)made;
  return scratchPath;
}

void writeList(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(listFile().c_str(), "wb");
  require(f != nullptr);
  require(std::fwrite(data, 1, size, f) == size);
  require(std::fclose(f) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  korvoORB::traceLevel = 0;
  writeList(data, size);
  korvoORB::gateKeeper::setAllowFile(listFile().c_str());
  const bool closed = korvoORB::gateKeeper::description().rfind("closed (", 0) == 0;
  const CORBA::ULong peers[] = {0x7F000001u, 0x7F0000FFu, 0x00000000u, 0xFFFFFFFFu, 0x0A000001u};
  for (CORBA::ULong peer : peers) {
    const bool admitted = korvoORB::gateKeeper::checkConnect(peer);
    if (closed) require(!admitted);
  }
  return 0;
}
