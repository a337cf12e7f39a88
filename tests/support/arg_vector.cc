/*
 * Copies the strings into writable buffers and builds a main()-style pointer array over them.
 */
#include "support/arg_vector.h"

namespace korvo_test {

ArgVector::ArgVector(std::vector<std::string> args) : argc(static_cast<int>(args.size())) {
  // The + 1 copies the terminator: "ab" takes three bytes.
  for (const std::string& a : args) pd_storage.emplace_back(a.c_str(), a.c_str() + a.size() + 1);
  for (auto& s : pd_storage) pd_pointers.push_back(s.data());
  pd_pointers.push_back(nullptr);
}

std::vector<std::string> ArgVector::remaining() const {
  std::vector<std::string> out;
  // Follows the current argc, so entries a parser dropped are left out.
  for (int i = 0; i < argc; ++i) out.emplace_back(pd_pointers[static_cast<std::size_t>(i)]);
  return out;
}

}  // namespace korvo_test
