#include "front_end.h"

#include "diagnostics.h"
#include "lexer.h"
#include "parser.h"

namespace idl {

bool parseText(const std::string& text, const std::string& file, Tree& tree, std::ostream& diagOut) {
  Diagnostics diag(diagOut);
  // The preprocessor names the main file as it was given.
  tree.mainFile = file;
  try {
    Lexer lexer(text, file, diag);
    return parse(lexer, diag, tree);
  } catch (const FatalError&) {
    return false;
  }
}

}  // namespace idl
