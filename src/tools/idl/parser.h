// The recursive-descent parser of IDL, with the semantic checks done as the
// declarations are read (names are declared before use in IDL): name
// lookup in nested and inherited scopes, redefinitions, constant evaluation
// with range checks, union labels, recursion, raises clauses, repository
// ids from the prefix/ID/version pragmas. It fills a Tree and reports on a
// Diagnostics; after the first error it stops (FatalError) unless the error
// leaves the tree usable.
#ifndef KORVO_IDL_PARSER_H
#define KORVO_IDL_PARSER_H

#include "ast.h"
#include "diagnostics.h"
#include "lexer.h"

namespace idl {

// Parses the whole token stream of lexer into tree. Returns false when an
// error was reported.
bool parse(Lexer& lexer, Diagnostics& diag, Tree& tree);

}  // namespace idl

#endif  // KORVO_IDL_PARSER_H
