// The front end as one call: preprocessed IDL text in, a checked syntax
// tree or diagnostics out. Used by the compiler, the tests and the fuzz
// target.
#ifndef KORVO_IDL_FRONT_END_H
#define KORVO_IDL_FRONT_END_H

#include <ostream>
#include <string>

#include "ast.h"

namespace idl {

// file names the text in diagnostics until a line marker names another.
// Diagnostics go to diag; false when there was an error.
bool parseText(const std::string& text, const std::string& file, Tree& tree, std::ostream& diag);

}  // namespace idl

#endif  // KORVO_IDL_FRONT_END_H
