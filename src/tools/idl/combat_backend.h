// The Combat back end: the interfaces and types of the main file as the
// Tcl type information Combat loads (combat::ir add), so that a Tcl program
// can call generated servers and serve generated clients.
#ifndef KORVO_IDL_COMBAT_BACKEND_H
#define KORVO_IDL_COMBAT_BACKEND_H

#include <ostream>
#include <string>

#include "ast.h"

namespace idl {

bool generateCombat(const Tree& tree, std::string& tcl, std::ostream& diag);

}  // namespace idl

#endif  // KORVO_IDL_COMBAT_BACKEND_H
