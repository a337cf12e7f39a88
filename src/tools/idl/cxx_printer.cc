#include "cxx_printer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace idl {

void print(std::ostream& out, const Vars& vars, const char* text) {
  for (const char* p = text; *p;) {
    const char* open = std::strchr(p, '$');
    if (!open) {
      out << p;
      return;
    }
    out.write(p, open - p);
    const char* close = std::strchr(open + 1, '$');
    if (!close) {
      std::fprintf(stderr, "korvo_idl: internal fault: unclosed $ in a template\n");
      std::abort();
    }
    const std::string name(open + 1, close);
    if (name.empty()) {
      out << '$';
    } else {
      auto it = vars.find(name);
      if (it == vars.end()) {
        std::fprintf(stderr, "korvo_idl: internal fault: template variable '%s' not set\n", name.c_str());
        std::abort();
      }
      out << it->second;
    }
    p = close + 1;
  }
}

std::string expand(const Vars& vars, const char* text) {
  std::ostringstream o;
  print(o, vars, text);
  return o.str();
}

}  // namespace idl
