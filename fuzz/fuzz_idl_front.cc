// The IDL compiler's front end and C++ back end on arbitrary text: no
// crash, no hang, no unbounded memory, only diagnostics.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "cxx_backend.h"
#include "front_end.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  idl::Tree tree;
  std::ostringstream diag;
  if (!idl::parseText(text, "fuzz.idl", tree, diag)) return 0;
  (void)idl::dumpTree(tree);
  idl::CxxOptions options;
  options.stem = "fuzz";
  std::string header, source;
  idl::generateCxx(tree, options, header, source);
  return 0;
}
