#include "combat_backend.h"

namespace idl {

bool generateCombat(const Tree&, std::string&, std::ostream& diag) {
  diag << "korvo_idl: --combat is not built yet\n";
  return false;
}

}  // namespace idl
