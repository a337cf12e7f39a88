// Diagnostics of the compiler: "file:line:column: error: message" lines on a
// stream, and the count of errors. One Diagnostics per compilation; not
// shared between threads.
#ifndef KORVO_IDL_DIAGNOSTICS_H
#define KORVO_IDL_DIAGNOSTICS_H

#include <ostream>
#include <stdexcept>
#include <string>

#include "ast.h"

namespace idl {

// Thrown after an error the parser cannot recover from; the error itself
// has been reported.
struct FatalError : std::runtime_error {
  FatalError() : std::runtime_error("idl: stopped") {}
};

class Diagnostics {
 public:
  explicit Diagnostics(std::ostream& out) : pd_out(out) {}

  void error(const Location& at, const std::string& message);
  void note(const Location& at, const std::string& message);
  // Reports and throws FatalError.
  [[noreturn]] void fatal(const Location& at, const std::string& message);

  int errors() const { return pd_errors; }

 private:
  std::ostream& pd_out;
  int pd_errors = 0;
};

}  // namespace idl

#endif  // KORVO_IDL_DIAGNOSTICS_H
