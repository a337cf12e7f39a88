// Reads arbitrary octets as a naming server log. A log is either refused
// with NamingLogError or yields a graph; then the octets accounted for match
// the input, and a snapshot of that graph, written out and read back, gives
// the same graph again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "naming_server/naming_log.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvo_naming;
  NamingReplay r;
  try {
    r = replay_naming_log(data, size);
  } catch (const NamingLogError&) {
    return 0;
  }
  require(r.graph != nullptr && r.port != 0);
  require(r.valid_octets + r.torn_octets == size);
  require(r.graph->has_context(r.graph->root()));

  std::string image = naming_log_format::header(r.port, r.graph->root());
  r.graph->for_each_rebuild_step(
      [&](const NamingMutation& m) { image += naming_log_format::frame(naming_log_format::payload(m)); });
  NamingReplay again = replay_naming_log(reinterpret_cast<const std::uint8_t*>(image.data()), image.size());
  require(again.torn_octets == 0 && again.valid_octets == image.size());
  require(again.graph->contents() == r.graph->contents());
  return 0;
}
