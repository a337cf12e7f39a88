#include <algorithm>
#include <set>
#include <sstream>

#include "cxx_generator.h"
#include "cxx_names.h"

namespace idl {

namespace {

const Decl* target(const Decl* d) { return d->kind == DeclKind::Forward ? d->full : d; }

}  // namespace

// Whether the TypeCode of d reaches, through its members, aliased types and
// elements, a struct or union whose TypeCode is being built.
bool Generator::reachesBuilding(const Decl* d, std::set<const Decl*>& seen) const {
  d = target(d);
  if (d->kind == DeclKind::Interface || !seen.insert(d).second) return false;
  if ((d->kind == DeclKind::Struct || d->kind == DeclKind::Union) &&
      std::find(pd_tcBuilding.begin(), pd_tcBuilding.end(), d) != pd_tcBuilding.end())
    return true;
  if (d->kind == DeclKind::Typedef) return typeReachesBuilding(d->type, seen);
  for (const Decl* m : d->members)
    if (typeReachesBuilding(m->type, seen)) return true;
  return false;
}

bool Generator::typeReachesBuilding(const Type* t, std::set<const Decl*>& seen) const {
  if (t->kind == TypeKind::Sequence || t->kind == TypeKind::Array) return typeReachesBuilding(t->element, seen);
  return t->kind == TypeKind::Named && reachesBuilding(t->named, seen);
}

bool Generator::isRecursive(const Decl* d) {
  pd_tcBuilding.push_back(d);
  std::set<const Decl*> seen;
  bool recursive = false;
  for (const Decl* m : d->members) recursive = recursive || typeReachesBuilding(m->type, seen);
  pd_tcBuilding.pop_back();
  return recursive;
}

std::string Generator::tcExpr(const Type* t) {
  return t->kind == TypeKind::Named ? namedTypeCode(t) : mappingOf(t).typeCode(*this, t);
}

// The TypeCode of the declared type t names: an interface's is made in
// place, the others' come from their own constant's function. Inside the
// builder of a recursive type, a struct or union being built is a
// placeholder, which its constructor turns into an indirection, and a type
// that leads to one is built in place around the placeholder (calling its
// function would enter the builder again).
std::string Generator::namedTypeCode(const Type* t) {
  const Decl* d = target(t->named);
  if (d->kind == DeclKind::Interface) return "new ::CORBA::TypeCode(" + cString(d->repoId) + ", " + cString(d->name) + ")";
  std::set<const Decl*> seen;
  if (!pd_tcBuilding.empty() && reachesBuilding(d, seen)) {
    if (std::find(pd_tcBuilding.begin(), pd_tcBuilding.end(), d) != pd_tcBuilding.end())
      return "::CORBA::TypeCode::NP_recursiveTc(" + cString(d->repoId) + ")";
    return "[]() -> ::CORBA::TypeCode_ptr {\n" + tcBuilder(d) + "  }()";
  }
  return "::CORBA::TypeCode::_duplicate(" + qname(d->parent) + "::_0KV_tc_" + d->name + "())";
}

// The statements that make d's TypeCode and return it.
std::string Generator::tcBuilder(const Decl* d) {
  pd_tcBuilding.push_back(d);
  std::ostringstream o;
  const std::string id = cString(d->repoId), nm = cString(d->name);
  switch (d->kind) {
    case DeclKind::Typedef:
      o << "  ::CORBA::TypeCode_var _0KV_aliased(" << tcExpr(d->type) << ");\n"
        << "  return new ::CORBA::TypeCode(" << id << ", " << nm << ", *_0KV_aliased);\n";
      break;
    case DeclKind::Enum:
      o << "  static const char* const _0KV_names[] = {";
      for (std::size_t i = 0; i < d->enumerators.size(); ++i) o << (i ? ", " : "") << cString(d->enumerators[i]->name);
      o << "};\n  return new ::CORBA::TypeCode(" << id << ", " << nm << ", const_cast<char**>(_0KV_names), "
        << d->enumerators.size() << "u);\n";
      break;
    case DeclKind::Struct:
    case DeclKind::Exception: {
      const char* kind = d->kind == DeclKind::Struct ? "::CORBA::tk_struct" : "::CORBA::tk_except";
      if (d->members.empty()) {
        o << "  return new ::CORBA::TypeCode(" << kind << ", " << id << ", " << nm << ", nullptr, 0u);\n";
        break;
      }
      o << "  ::CORBA::PR_structMember _0KV_members[] = {\n";
      for (const Decl* m : d->members) o << "      {" << cString(m->name) << ", " << tcExpr(m->type) << "},\n";
      o << "  };\n  return new ::CORBA::TypeCode(" << kind << ", " << id << ", " << nm << ", _0KV_members, "
        << d->members.size() << "u);\n";
      break;
    }
    case DeclKind::Union: {
      o << "  ::CORBA::TypeCode_var _0KV_discriminator(" << tcExpr(d->discriminator) << ");\n";
      o << "  ::CORBA::PR_unionMember _0KV_members[] = {\n";
      long defaultIndex = -1;
      std::size_t n = 0;
      for (const UnionCase& uc : d->cases) {
        for (const ConstValue& l : uc.labels) {
          // The label's two's complement bits: the TypeCode keeps the discriminator's width of them.
          o << "      {" << cString(uc.member->name) << ", " << tcExpr(uc.member->type) << ", "
            << static_cast<std::uint64_t>(l.i) << "ull},\n";
          ++n;
        }
        if (uc.isDefault) {
          defaultIndex = static_cast<long>(n);
          o << "      {" << cString(uc.member->name) << ", " << tcExpr(uc.member->type) << ", 0u},\n";
          ++n;
        }
      }
      o << "  };\n  return new ::CORBA::TypeCode(" << id << ", " << nm << ", *_0KV_discriminator, _0KV_members, " << n
        << "u, " << defaultIndex << ");\n";
      break;
    }
    default:
      break;
  }
  pd_tcBuilding.pop_back();
  return o.str();
}

void Generator::typeCode(const Decl* d, bool inClass) {
  const std::string& in = pd_ind;
  // The constant, and the function that makes it on first use: other
  // files' start-up reaches this TypeCode through the function, whatever
  // the order in which the files' constants are made.
  if (inClass) h << in << "static " << exp() << "const ::CORBA::TypeCode_ptr _tc_" << d->name << ";\n";
  else h << in << "extern " << exp() << "const ::CORBA::TypeCode_ptr _tc_" << d->name << ";\n";
  h << in << (inClass ? "static " : "") << exp() << "::CORBA::TypeCode_ptr _0KV_tc_" << d->name << "();\n\n";
  std::string q = qname(d->parent);
  q = q.empty() ? std::string() : q.substr(2) + "::";
  c << "::CORBA::TypeCode_ptr " << q << "_0KV_tc_" << d->name << "() {\n"
    << "  static const ::CORBA::TypeCode_ptr _0KV_made = []() -> ::CORBA::TypeCode_ptr {\n";
  c << tcBuilder(d);
  c << "  }();\n  return _0KV_made;\n}\n\n";
  c << "const ::CORBA::TypeCode_ptr " << q << "_tc_" << d->name << " = " << q << "_0KV_tc_" << d->name << "();\n\n";
  anyOperators(d, inClass);
}


}  // namespace idl
