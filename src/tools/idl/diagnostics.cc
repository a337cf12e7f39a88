/*
 * Formats each report as one line on the stream. Only error() raises the count, and fatal() goes
 * through it before throwing, so a fatal report is already written and counted when FatalError
 * leaves.
 */
#include "diagnostics.h"

namespace idl {

namespace {

void put(std::ostream& out, const Location& at, const char* kind, const std::string& message) {
  out << (at.file.empty() ? "<input>" : at.file) << ':' << at.line << ':' << at.column << ": " << kind << ": "
      << message << '\n';
}

}  // namespace

void Diagnostics::error(const Location& at, const std::string& message) {
  ++pd_errors;
  put(pd_out, at, "error", message);
}

void Diagnostics::note(const Location& at, const std::string& message) { put(pd_out, at, "note", message); }

void Diagnostics::fatal(const Location& at, const std::string& message) {
  error(at, message);
  throw FatalError();
}

}  // namespace idl
