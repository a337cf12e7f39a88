// Parses arbitrary text as an object URL. The input, cut at its first NUL,
// is the text. A refused URL raises BAD_PARAM(minorBadURL, COMPLETED_NO) and
// nothing else; an accepted one holds what the parser promises: addresses or
// rir alone, ports 1 to 65535, hosts of host characters, version 1.x, a key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "korvoORB/exceptions.h"
#include "objects/object_url.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // c_str() stops at a NUL
  korvoObjectURL url;
  try {
    korvo::parseObjectURL(text.c_str(), url);
  } catch (const CORBA::BAD_PARAM& e) {
    require(e.minor() == korvoORB::minorBadURL && e.completed() == CORBA::COMPLETED_NO);
    return 0;
  }
  require(korvo::isObjectURL(text.c_str()));
  require(url.rir != !url.addresses.empty());
  require(!url.key.empty());
  require(url.hasName || url.name.empty());
  require(url.scheme == korvoObjectURL::corbaname || !url.hasName);
  for (const korvoObjectURL::Address& a : url.addresses) {
    require(a.major == 1 && a.port != 0 && !a.host.empty());
    require(a.host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._") ==
            std::string::npos);
  }
  return 0;
}
