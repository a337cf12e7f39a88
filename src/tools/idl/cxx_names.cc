#include "cxx_names.h"

#include <cctype>
#include <cstdio>
#include <limits>
#include <set>

namespace idl {

namespace {

const std::set<std::string>& cxxKeywords() {
  static const std::set<std::string> k = {
      "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case", "catch",
      "char", "char16_t", "char32_t", "class", "compl", "const", "constexpr", "const_cast", "continue",
      "decltype", "default", "delete", "do", "double", "dynamic_cast", "else", "enum", "explicit", "export",
      "extern", "false", "float", "for", "friend", "goto", "if", "inline", "int", "long", "mutable",
      "namespace", "new", "noexcept", "not", "not_eq", "nullptr", "operator", "or", "or_eq", "private",
      "protected", "public", "register", "reinterpret_cast", "return", "short", "signed", "sizeof", "static",
      "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local", "throw", "true",
      "try", "typedef", "typeid", "typename", "union", "unsigned", "using", "virtual", "void", "volatile",
      "wchar_t", "while", "xor", "xor_eq"};
  return k;
}

}  // namespace

std::string cxxId(const std::string& name) { return cxxKeywords().count(name) ? "_cxx_" + name : name; }

std::string qname(const Decl* d) {
  if (!d || !d->parent) return std::string();
  return qname(d->parent) + "::" + cxxId(d->name);
}

std::string scopePrefix(const Decl* d) {
  const std::string q = qname(d);
  return q.empty() ? std::string() : q.substr(2) + "::";
}

std::string flat(const Decl* d) {
  if (!d || !d->parent) return std::string();
  const std::string up = flat(d->parent);
  return up.empty() ? d->name : up + "_" + d->name;
}

std::string repoIdMacro(const Decl* d) { return flat(d) + "_IntfRepoID"; }

std::string cString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "\\%03o", c);
      out += b;
    }
  }
  return out + "\"";
}

std::string charLiteral(std::int64_t v) {
  const unsigned c = static_cast<unsigned>(v) & 0xffu;
  if (c >= 0x20 && c < 0x7f && c != '\'' && c != '\\') return std::string("'") + static_cast<char>(c) + "'";
  char b[8];
  std::snprintf(b, sizeof b, "'\\%03o'", c);
  return b;
}

std::string wideCharLiteral(std::int64_t v) {
  if (v >= 0x20 && v < 0x7f && v != '\'' && v != '\\') return std::string("L'") + static_cast<char>(v) + "'";
  char b[24];
  std::snprintf(b, sizeof b, "L'\\x%llx'", static_cast<unsigned long long>(v));
  return b;
}

std::string wideString(const std::string& utf8) {
  std::string out = "L\"";
  // A hex escape takes every hex digit after it: one that follows starts a new literal.
  bool afterEscape = false;
  for (const std::uint32_t v : codePointsOf(utf8)) {
    if (v >= 0x20 && v < 0x7f && v != '"' && v != '\\' && v != '?') {
      if (afterEscape && std::isxdigit(static_cast<int>(v))) out += "\" L\"";
      out += static_cast<char>(v);
      afterEscape = false;
    } else {
      char b[16];
      std::snprintf(b, sizeof b, "\\x%x", static_cast<unsigned>(v));
      out += b;
      afterEscape = true;
    }
  }
  return out + "\"";
}

std::string integerLiteral(TypeKind k, std::int64_t v) {
  switch (k) {
    case TypeKind::UShort:
    case TypeKind::ULong: return std::to_string(v) + "u";
    case TypeKind::ULongLong: return std::to_string(static_cast<std::uint64_t>(v)) + "ull";
    case TypeKind::Long: return v == -2147483648ll ? "(-2147483647 - 1)" : std::to_string(v);
    case TypeKind::LongLong:
      return v == std::numeric_limits<std::int64_t>::min() ? "(-9223372036854775807ll - 1)" : std::to_string(v) + "ll";
    default: return std::to_string(v);
  }
}

}  // namespace idl
