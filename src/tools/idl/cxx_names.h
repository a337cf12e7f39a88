// The C++ names of IDL declarations in generated code: keywords escaped
// with _cxx_, scoped names, flat names for macros and file-local names, and
// C++ literals of strings and characters. Pure functions.
#ifndef KORVO_IDL_CXX_NAMES_H
#define KORVO_IDL_CXX_NAMES_H

#include <cstdint>
#include <string>

#include "ast.h"

namespace idl {

// name with _cxx_ in front when it is a C++ keyword.
std::string cxxId(const std::string& name);
// The C++ name of d with its scopes, "::M::I::S" (empty for the root).
std::string qname(const Decl* d);
// qname without the leading "::", followed by "::" ("M::I::"; empty for the root).
std::string scopePrefix(const Decl* d);
// The flat name of d, "M_I_S", for macros and file-local names.
std::string flat(const Decl* d);
// The macro that holds d's repository id.
std::string repoIdMacro(const Decl* d);
// s as a C++ string literal.
std::string cString(const std::string& s);
// v as a C++ character literal.
std::string charLiteral(std::int64_t v);
// The code point v as a C++ wide character literal, and UTF-8 text as a wide
// string literal, every character beyond printable ASCII as \x escapes.
std::string wideCharLiteral(std::int64_t v);
std::string wideString(const std::string& utf8);
// v, an integer of basic kind k, as a C++ literal of that type's range (the
// smallest long and long long written as a difference: their magnitude is no literal).
std::string integerLiteral(TypeKind k, std::int64_t v);

}  // namespace idl

#endif  // KORVO_IDL_CXX_NAMES_H
