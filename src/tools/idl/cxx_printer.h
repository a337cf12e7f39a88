// Printer: writes templates with $name$ variables to a stream. Each "$x$"
// is replaced by the value of x; "$$" writes one '$'. A variable missing
// from the map is an internal fault of the generator (fatal). Single-threaded;
// the stream belongs to the caller.
#ifndef KORVO_IDL_CXX_PRINTER_H
#define KORVO_IDL_CXX_PRINTER_H

#include <map>
#include <ostream>
#include <string>

namespace idl {

using Vars = std::map<std::string, std::string>;

// Writes text to out with every $var$ of it replaced from vars.
void print(std::ostream& out, const Vars& vars, const char* text);

// text with every $var$ replaced from vars.
std::string expand(const Vars& vars, const char* text);

}  // namespace idl

#endif  // KORVO_IDL_CXX_PRINTER_H
