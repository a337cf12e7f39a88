// A mutable argument vector for tests of option parsers: owns its strings,
// hands out argc/argv like main() receives them, and reads them back after a
// parser has rearranged the pointers.
#ifndef KORVO_TESTS_SUPPORT_ARG_VECTOR_H
#define KORVO_TESTS_SUPPORT_ARG_VECTOR_H

#include <string>
#include <vector>

namespace korvo_test {

class ArgVector {
 public:
  explicit ArgVector(std::vector<std::string> args);
  ArgVector(const ArgVector&) = delete;
  ArgVector& operator=(const ArgVector&) = delete;

  int argc;
  char** argv() { return pd_pointers.data(); }

  // argv[0..argc-1] as text.
  std::vector<std::string> remaining() const;
  // Entry i of the vector whatever argc says now (null for the terminator).
  const char* slot(int i) const { return pd_pointers[static_cast<std::size_t>(i)]; }

 private:
  std::vector<std::vector<char>> pd_storage;
  std::vector<char*> pd_pointers;  // argc entries and a null terminator
};

}  // namespace korvo_test

#endif  // KORVO_TESTS_SUPPORT_ARG_VECTOR_H
