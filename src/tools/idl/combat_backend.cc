/*
 * Writes the IDL tree as a Tcl script that hands one nested list to combat::ir add.
 * generateCombat() first gives ids to the declarations that lack one, then contents() and entry()
 * call each other down the tree, a list element per declaration, indented by nesting depth. The
 * small functions above them turn one type, label or constant into one Tcl word or braced list, so
 * whatever they return can be pasted between spaces. Types refer to one another by repository id,
 * which is why the ids must be in place before the first line is written.
 */
#include "combat_backend.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

namespace idl {

namespace {

// A Tcl word: names and ids of IDL need no quoting beyond braces.
std::string word(const std::string& s) {
  for (char c : s)
    if (c == ' ' || c == '{' || c == '}' || c == '"' || c == '\\' || c == '[' || c == ']' || c == '$' || c == ';')
      return "{" + s + "}";
  return s;
}

std::string head(const Decl* d) { return "{" + d->repoId + " " + word(d->name) + " " + d->version + "}"; }

// A forward declaration stands for its definition, so a reference to either prints the same id.
// The parser's link full must be set on forward declarations, even on those defined nowhere;
// entry() follows it without a test.
const Decl* target(const Decl* d) { return d->kind == DeclKind::Forward ? d->full : d; }

// Returns one Tcl list element, so a name of two words is braced. Takes a real type: an operation
// without a result has a null one, and entry() writes void for it instead of calling here.
std::string type(const Type* t) {
  switch (t->kind) {
    case TypeKind::Short: return "short";
    case TypeKind::Long: return "long";
    case TypeKind::UShort: return "{unsigned short}";
    case TypeKind::ULong: return "{unsigned long}";
    case TypeKind::Float: return "float";
    case TypeKind::Double: return "double";
    case TypeKind::Char: return "char";
    case TypeKind::WChar: return "wchar";
    case TypeKind::Boolean: return "boolean";
    case TypeKind::Octet: return "octet";
    case TypeKind::LongLong: return "{long long}";
    case TypeKind::ULongLong: return "{unsigned long long}";
    case TypeKind::LongDouble: return "{long double}";
    case TypeKind::Object: return "Object";
    case TypeKind::Any: return "any";
    case TypeKind::TypeCode: return "TypeCode";
    case TypeKind::Fixed: return "{fixed " + std::to_string(t->bound) + " " + std::to_string(t->scale) + "}";
    case TypeKind::String: return t->bound ? "{string " + std::to_string(t->bound) + "}" : "string";
    case TypeKind::WString: return t->bound ? "{wstring " + std::to_string(t->bound) + "}" : "wstring";
    case TypeKind::Sequence:
      // The bound is appended when there is one: sequence<long, 5> gives {sequence long 5}, and
      // the unbounded form, whose bound is 0, gives {sequence long}.
      return "{sequence " + type(t->element) + (t->bound ? " " + std::to_string(t->bound) : "") + "}";
    case TypeKind::Array: {
      std::string s = type(t->element);
      // Wraps from the last dimension outwards, so that the first ends up outermost: long a[2][3]
      // becomes {array long 3} and then {array {array long 3} 2}, two rows of three.
      for (std::size_t i = t->dims.size(); i-- > 0;) s = "{array " + s + " " + std::to_string(t->dims[i]) + "}";
      return s;
    }
    case TypeKind::Named: return target(t->named)->repoId;
  }
  return "void";
}

// The code points of UTF-8 text s as a Tcl list element: the characters of
// literal() below as they are, every other one as a \u escape (beyond the
// BMP, one for each unit of its surrogate pair: Tcl holds UTF-16 units).
std::string wideLiteral(const std::string& s) {
  if (s.empty()) return "{}";
  std::string out;
  for (const std::uint32_t v : codePointsOf(s)) {
    if (v < 0x80 && (std::isalnum(static_cast<int>(v)) || std::strchr("_-.:/,", static_cast<int>(v)))) {
      out += static_cast<char>(v);
    } else {
      char b[16];
      if (v > 0xffff) {
        std::snprintf(b, sizeof b, "\\u%04x\\u%04x", 0xd800 + ((v - 0x10000) >> 10), 0xdc00 + ((v - 0x10000) & 0x3ff));
      } else {
        std::snprintf(b, sizeof b, "\\u%04x", static_cast<unsigned>(v));
      }
      out += b;
    }
  }
  return out;
}

std::string label(const ConstValue& v) {
  switch (v.kind) {
    case ValueKind::Enumerator: return word(v.enumerator->name);
    case ValueKind::Char: {
      if (v.wide) return wideLiteral(utf8Of(static_cast<std::uint32_t>(v.i)));
      const char c = static_cast<char>(v.i);
      return word(std::string(1, c));
    }
    default: return integerText(v);
  }
}

// A Tcl list element that reads back as exactly these octets: printable
// ASCII other than Tcl's special characters as it is, everything else as a
// backslash escape (three octal digits, so a following digit cannot join it).
std::string literal(const std::string& s) {
  if (s.empty()) return "{}";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == ':' || c == '/' || c == ',') {
      out += static_cast<char>(c);
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "\\%03o", c);
      out += b;
    }
  }
  return out;
}

std::string constValue(const ConstValue& v) {
  switch (v.kind) {
    case ValueKind::Integer: return integerText(v);
    case ValueKind::Boolean: return v.i ? "1" : "0";
    case ValueKind::Char: return v.wide ? wideLiteral(utf8Of(static_cast<std::uint32_t>(v.i))) : literal(std::string(1, static_cast<char>(v.i)));
    case ValueKind::Float: {
      char b[64];
      // Seventeen significant digits are enough for a double to read back as the same value.
      std::snprintf(b, sizeof b, "%.17Lg", v.f);
      return b;
    }
    case ValueKind::Fixed: return literal(v.fixed.text());
    case ValueKind::String: return v.wide ? wideLiteral(v.s) : literal(v.s);
    case ValueKind::Enumerator: return word(v.enumerator->name);
  }
  return "{}";
}

void members(std::ostream& o, const std::vector<Decl*>& ms) {
  o << "{";
  for (std::size_t i = 0; i < ms.size(); ++i) o << (i ? " " : "") << "{" << word(ms[i]->name) << " " << type(ms[i]->type) << "}";
  o << "}";
}

void contents(std::ostream& o, const Decl* scope, const std::string& ind);

void entry(std::ostream& o, const Decl* d, const std::string& ind) {
  switch (d->kind) {
    case DeclKind::Module:
      o << ind << "{module " << head(d) << " {\n";
      contents(o, d, ind + "  ");
      o << ind << "}}\n";
      return;
    case DeclKind::Interface: {
      o << ind << "{interface " << head(d) << " {";
      for (std::size_t i = 0; i < d->bases.size(); ++i) o << (i ? " " : "") << d->bases[i]->repoId;
      o << "} {\n";
      contents(o, d, ind + "  ");
      o << ind << "}}\n";
      return;
    }
    case DeclKind::Struct:
    case DeclKind::Exception:
      o << ind << "{" << (d->kind == DeclKind::Struct ? "struct " : "exception ") << head(d) << " ";
      members(o, d->members);
      o << " {\n";
      contents(o, d, ind + "  ");
      o << ind << "}}\n";
      return;
    case DeclKind::Union: {
      o << ind << "{union " << head(d) << " " << type(d->discriminator) << " {";
      bool first = true;
      for (const UnionCase& c : d->cases) {
        // The list has an element for each label, not for each member: a member x of type long
        // under case 1 and case 2 gives {1 x long} {2 x long}. If the same case is also the
        // default, a (default) element follows. The flag first spans both loops, so that the
        // separating blanks stay right across cases.
        for (const ConstValue& l : c.labels) {
          o << (first ? "" : " ") << "{" << label(l) << " " << word(c.member->name) << " " << type(c.member->type) << "}";
          first = false;
        }
        if (c.isDefault) {
          o << (first ? "" : " ") << "{(default) " << word(c.member->name) << " " << type(c.member->type) << "}";
          first = false;
        }
      }
      o << "} {\n";
      contents(o, d, ind + "  ");
      o << ind << "}}\n";
      return;
    }
    case DeclKind::Enum:
      o << ind << "{enum " << head(d) << " {";
      for (std::size_t i = 0; i < d->enumerators.size(); ++i) o << (i ? " " : "") << word(d->enumerators[i]->name);
      o << "}}\n";
      return;
    case DeclKind::Typedef:
      o << ind << "{typedef " << head(d) << " " << type(d->type) << "}\n";
      return;
    case DeclKind::Attribute:
      o << ind << "{attribute " << head(d) << " " << type(d->type) << (d->readonly ? " readonly" : "") << "}\n";
      return;
    case DeclKind::Operation: {
      o << ind << "{operation " << head(d) << " " << (d->type ? type(d->type) : "void") << " {";
      for (std::size_t i = 0; i < d->params.size(); ++i) {
        const Decl* p = d->params[i];
        o << (i ? " " : "") << "{" << (p->dir == ParamDir::In ? "in" : p->dir == ParamDir::Out ? "out" : "inout")
          << " " << word(p->name) << " " << type(p->type) << "}";
      }
      o << "} {";
      for (std::size_t i = 0; i < d->raises.size(); ++i) o << (i ? " " : "") << d->raises[i]->repoId;
      o << "}" << (d->oneway ? " oneway" : "") << "}\n";
      return;
    }
    case DeclKind::Forward:
      // An empty entry now, so that references to it can be read; the
      // definition later fills it in (Combat replaces an entry added again
      // and looks types up by repository id when it uses them).
      if (d->full->kind == DeclKind::Struct)
        o << ind << "{struct " << head(d->full) << " {} {}}\n";
      else if (d->full->kind == DeclKind::Union)
        o << ind << "{union " << head(d->full) << " long {} {}}\n";
      else if (!d->full->defined || d->full->loc.line != 0)
        o << ind << "{interface " << head(d->full) << " {} {}}\n";
      return;
    case DeclKind::Const:
      // A constant of type fixed alone is of its value's digits and scale.
      if (d->type->kind == TypeKind::Fixed && !d->type->bound)
        o << ind << "{const " << head(d) << " {fixed " << d->value.fixed.digits() << " " << d->value.fixed.scale() << "} "
          << constValue(d->value) << "}\n";
      else
        o << ind << "{const " << head(d) << " " << type(d->type) << " " << constValue(d->value) << "}\n";
      return;
    default:
      return;
  }
}

void contents(std::ostream& o, const Decl* scope, const std::string& ind) {
  for (const Decl* d : scope->defs) entry(o, d, ind);
}

// Operations, attributes and constants get ids of their own, as their
// scope's; a constant outside any module or interface as a type there would.
void assignMemberIds(const Decl* scope) {
  // The scope is const but the declarations it points to are not: the ids are stored in the tree
  // itself and stay there after generation. An id that is already set is kept, so a second run
  // changes nothing.
  for (Decl* d : scope->defs) {
    const bool member = d->kind == DeclKind::Operation || d->kind == DeclKind::Attribute || d->kind == DeclKind::Const;
    if (member && d->repoId.empty()) {
      const std::string& base = scope->repoId;
      const std::size_t colon = base.rfind(':');
      if (colon == std::string::npos || base.compare(0, 4, "IDL:") != 0)
        d->repoId = "IDL:" + d->name + ":" + d->version;
      else
        d->repoId = base.substr(0, colon) + "/" + d->name + base.substr(colon);
    }
    if (d->kind == DeclKind::Module || d->kind == DeclKind::Interface) assignMemberIds(d);
  }
}

}  // namespace

bool generateCombat(const Tree& tree, std::string& tcl, std::ostream& diag) {
  (void)diag;
  // Must come before contents(), since head() prints the ids it fills in.
  assignMemberIds(tree.root);
  std::ostringstream o;
  o << "# Type information for Combat, generated by korvo_idl; edit the IDL file instead.\n";
  o << "package require combat\n\ncombat::ir add {\n";
  contents(o, tree.root, "  ");
  o << "}\n";
  tcl = o.str();
  return true;
}

}  // namespace idl
