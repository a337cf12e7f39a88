/*
 * Answers questions about a finished syntax tree and prints it, without changing a node. Names are
 * built by walking up the parents, and types are classified after their typedefs have been
 * followed. dumpTree drives the printing: dump recurses through the declarations and appends to
 * one shared stream, taking the text of types and constants from typeText and valueText, which in
 * turn use scopedName and integerText. Two further functions convert between code points and
 * UTF-8.
 */
#include "ast.h"

#include <cstdio>
#include <sstream>

namespace idl {

// Recurses up to the root, whose empty result puts the leading "::" before the outermost name. A
// parameter gets its bare name, without the operation's scope.
std::string scopedName(const Decl* d) {
  if (!d || !d->parent) return std::string();
  if (d->kind == DeclKind::Parameter) return d->name;
  return scopedName(d->parent) + "::" + d->name;
}

// Only the outer type is followed: the element of a resulting sequence or array may still be a
// typedef. Null comes back as null.
const Type* resolveAlias(const Type* t) {
  while (t && t->kind == TypeKind::Named && t->named->kind == DeclKind::Typedef) t = t->named->type;
  return t;
}

// Null also for a basic type or an anonymous sequence or array, even when reached through a
// typedef.
const Decl* namedDecl(const Type* t) {
  t = resolveAlias(t);
  return t && t->kind == TypeKind::Named ? t->named : nullptr;
}

// t must not be null. A sequence answers false before its element is looked at, so a struct that
// holds a sequence of itself does not recurse without end.
bool isFixedLength(const Type* t) {
  t = resolveAlias(t);
  switch (t->kind) {
    case TypeKind::String:
    case TypeKind::WString:
    case TypeKind::Object:
    case TypeKind::Any:
    case TypeKind::TypeCode:
    case TypeKind::Sequence:
      return false;
    case TypeKind::Array:
      return isFixedLength(t->element);
    case TypeKind::Named: {
      const Decl* d = t->named;
      if (d->kind == DeclKind::Interface || d->kind == DeclKind::Forward) return false;
      if (d->kind == DeclKind::Struct || d->kind == DeclKind::Union || d->kind == DeclKind::Exception) {
        // One variable-length member makes the whole type variable; a struct without members is
        // fixed. An enum skips this block and is fixed.
        for (const Decl* m : d->members)
          if (!isFixedLength(m->type)) return false;
      }
      return true;
    }
    default:
      return true;
  }
}

// Each branch puts the high bits in the lead byte and six bits in each byte after it: 0x20ac
// becomes e2 82 ac. c must be at most 0x10ffff, as four bytes are the longest form.
std::string utf8Of(std::uint32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
  return out;
}

std::vector<std::uint32_t> codePointsOf(const std::string& utf8) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    // The number of bytes that follow, told from the lead byte alone.
    const int more = c < 0x80 ? 0 : c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : 1;
    // The mask drops the length marker: with two bytes to follow it is 0x0f, so e2 82 ac starts at
    // 2, goes on to 0x82 and ends at 0x20ac.
    std::uint32_t v = more ? c & (0x3fu >> more) : c;
    // Text that ends inside a sequence stops the reading there, and the bits gathered so far still
    // yield one value.
    for (int k = 1; k <= more && i + k < utf8.size(); ++k) v = (v << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3f);
    i += static_cast<std::size_t>(more) + 1;
    out.push_back(v);
  }
  return out;
}

// i holds the bits of an unsigned long long, so the cast matters from 2^63 up: a stored -1 prints
// as 18446744073709551615.
std::string integerText(const ConstValue& v) {
  return v.isUnsigned64 ? std::to_string(static_cast<std::uint64_t>(v.i)) : std::to_string(v.i);
}

namespace {

// Spells the type as written at its use. A typedef or struct appears by its scoped name and is not
// expanded, so a type that refers to itself still ends.
std::string typeText(const Type* t) {
  switch (t->kind) {
    case TypeKind::Short: return "short";
    case TypeKind::Long: return "long";
    case TypeKind::UShort: return "unsigned short";
    case TypeKind::ULong: return "unsigned long";
    case TypeKind::Float: return "float";
    case TypeKind::Double: return "double";
    case TypeKind::Char: return "char";
    case TypeKind::WChar: return "wchar";
    case TypeKind::Boolean: return "boolean";
    case TypeKind::Octet: return "octet";
    case TypeKind::LongLong: return "long long";
    case TypeKind::ULongLong: return "unsigned long long";
    case TypeKind::LongDouble: return "long double";
    case TypeKind::Object: return "Object";
    case TypeKind::Any: return "any";
    case TypeKind::TypeCode: return "TypeCode";
    case TypeKind::Fixed:
      // Without digits there is nothing to put in the brackets, and the scale is left out too.
      if (!t->bound) return "fixed";
      return "fixed<" + std::to_string(t->bound) + "," + std::to_string(t->scale) + ">";
    case TypeKind::String: return t->bound ? "string<" + std::to_string(t->bound) + ">" : "string";
    case TypeKind::WString: return t->bound ? "wstring<" + std::to_string(t->bound) + ">" : "wstring";
    case TypeKind::Sequence:
      return "sequence<" + typeText(t->element) + (t->bound ? "," + std::to_string(t->bound) : "") + ">";
    // The dimensions follow the element type in declared order, so a member prints as "long[2][3]
    // m", not in IDL's order.
    case TypeKind::Array: {
      std::string s = typeText(t->element);
      for (auto d : t->dims) s += "[" + std::to_string(d) + "]";
      return s;
    }
    case TypeKind::Named: return scopedName(t->named);
  }
  return "?";
}

std::string valueText(const ConstValue& v) {
  switch (v.kind) {
    case ValueKind::Integer: return integerText(v);
    case ValueKind::Char: return std::string(v.wide ? "L" : "") + "'\\x" + [&] {
        char b[8];
        // At least two digits, so 10 gives 0a; the largest code point needs six, which fit in b
        // with the NUL.
        std::snprintf(b, sizeof b, "%02x", static_cast<unsigned>(v.i));
        return std::string(b);
      }() + "'";
    case ValueKind::Boolean: return v.i ? "TRUE" : "FALSE";
    case ValueKind::Float: {
      std::ostringstream o;
      // 17 significant digits tell any two doubles apart; what a long double holds beyond them is
      // rounded off.
      o.precision(17);
      o << v.f;
      return o.str();
    }
    case ValueKind::Fixed: return v.fixed.text() + "d";
    case ValueKind::String: return std::string(v.wide ? "L" : "") + "\"" + v.s + "\"";
    case ValueKind::Enumerator: return scopedName(v.enumerator);
  }
  return "?";
}

// Writes d's own line before its nested definitions, which are indented by two more spaces for
// each level.
void dump(const Decl* d, int depth, std::ostringstream& out) {
  const std::string pad(static_cast<std::size_t>(depth) * 2, ' ');
  switch (d->kind) {
    case DeclKind::Module:
      out << pad << "module " << d->name << " " << d->repoId << "\n";
      for (const Decl* c : d->defs) dump(c, depth + 1, out);
      break;
    case DeclKind::Forward:
      // The full interface is not followed, so its body is printed only where it is defined.
      out << pad << "forward " << d->name << "\n";
      break;
    case DeclKind::Interface: {
      out << pad << "interface " << d->name << " " << d->repoId;
      for (std::size_t i = 0; i < d->bases.size(); ++i) out << (i ? ", " : " : ") << scopedName(d->bases[i]);
      out << "\n";
      for (const Decl* c : d->defs) dump(c, depth + 1, out);
      break;
    }
    case DeclKind::Struct:
    case DeclKind::Exception:
      out << pad << (d->kind == DeclKind::Struct ? "struct " : "exception ") << d->name << " " << d->repoId << "\n";
      for (const Decl* c : d->defs) dump(c, depth + 1, out);
      // Members may stand in defs as well; the loop above prints nothing for them, so each shows
      // once, after the nested types.
      for (const Decl* m : d->members) out << pad << "  member " << typeText(m->type) << " " << m->name << "\n";
      break;
    case DeclKind::Union:
      out << pad << "union " << d->name << " " << d->repoId << " switch " << typeText(d->discriminator) << "\n";
      for (const Decl* c : d->defs) dump(c, depth + 1, out);
      for (const UnionCase& c : d->cases) {
        out << pad << "  case";
        // Labels that share a member go on one line, as in "case 1 2 default: long x".
        for (const ConstValue& l : c.labels) out << " " << valueText(l);
        if (c.isDefault) out << " default";
        out << ": " << typeText(c.member->type) << " " << c.member->name << "\n";
      }
      break;
    case DeclKind::Enum:
      out << pad << "enum " << d->name << " " << d->repoId << " {";
      for (std::size_t i = 0; i < d->enumerators.size(); ++i) out << (i ? ", " : " ") << d->enumerators[i]->name;
      out << " }\n";
      break;
    case DeclKind::Typedef:
      out << pad << "typedef " << typeText(d->type) << " " << d->name << " " << d->repoId << "\n";
      break;
    case DeclKind::Const:
      out << pad << "const " << typeText(d->type) << " " << d->name << " = " << valueText(d->value) << "\n";
      break;
    case DeclKind::Attribute:
      out << pad << (d->readonly ? "readonly attribute " : "attribute ") << typeText(d->type) << " " << d->name << "\n";
      break;
    // A null result type stands for void, so it must be tested before typeText, which reads
    // through its pointer.
    case DeclKind::Operation: {
      out << pad << (d->oneway ? "oneway " : "") << "operation " << (d->type ? typeText(d->type) : "void") << " "
          << d->name << "(";
      for (std::size_t i = 0; i < d->params.size(); ++i) {
        const Decl* p = d->params[i];
        out << (i ? ", " : "") << (p->dir == ParamDir::In ? "in " : p->dir == ParamDir::Out ? "out " : "inout ")
            << typeText(p->type) << " " << p->name;
      }
      out << ")";
      if (!d->raises.empty()) {
        out << " raises(";
        for (std::size_t i = 0; i < d->raises.size(); ++i) out << (i ? ", " : "") << scopedName(d->raises[i]);
        out << ")";
      }
      if (!d->contexts.empty()) {
        out << " context(";
        for (std::size_t i = 0; i < d->contexts.size(); ++i) out << (i ? ", " : "") << "\"" << d->contexts[i] << "\"";
        out << ")";
      }
      out << "\n";
      break;
    }
    // Enumerators, members and parameters end here: the declaration that owns them prints them.
    default:
      break;
  }
}

}  // namespace

// The root has no name and gets no line; its definitions start at depth 0. A tree without a root
// gives an empty string.
std::string dumpTree(const Tree& tree) {
  std::ostringstream out;
  if (tree.root)
    for (const Decl* d : tree.root->defs) dump(d, 0, out);
  return out.str();
}

}  // namespace idl
