#include "cxx_generator.h"
#include "cxx_names.h"

namespace idl {

// A type whose value contains itself (through a sequence) would need an
// indirection, which the runtime's TypeCodes do not carry: such types get
// no TypeCode and no Any operators.
bool Generator::hasTypeCode(const Decl* d) {
  d = d->kind == DeclKind::Forward ? d->full : d;
  auto it = pd_tcState.find(d);
  if (it != pd_tcState.end()) return it->second == 2;
  pd_tcState[d] = 1;
  std::function<bool(const Type*)> ok = [&](const Type* t) -> bool {
    switch (t->kind) {
      case TypeKind::Sequence:
      case TypeKind::Array: return ok(t->element);
      case TypeKind::Named: {
        const Decl* n = t->named->kind == DeclKind::Forward ? t->named->full : t->named;
        if (n->kind == DeclKind::Interface) return true;
        auto st = pd_tcState.find(n);
        if (st != pd_tcState.end() && st->second == 1) return false;
        return hasTypeCode(n);
      }
      default: return true;
    }
  };
  bool good = true;
  if (d->kind == DeclKind::Typedef) good = ok(d->type);
  if (d->kind == DeclKind::Union) good = ok(d->discriminator);
  for (const Decl* m : d->members) good = good && ok(m->type);
  pd_tcState[d] = good ? 2 : 3;
  return good;
}

std::string Generator::tcExpr(const Type* t) {
  return t->kind == TypeKind::Named ? namedTypeCode(t) : mappingOf(t).typeCode(*this, t);
}

// The TypeCode of the declared type t names: an interface's is made in
// place, the others' come from their own constant's function.
std::string Generator::namedTypeCode(const Type* t) {
  const Decl* d = t->named->kind == DeclKind::Forward ? t->named->full : t->named;
  if (d->kind == DeclKind::Interface) return "new ::CORBA::TypeCode(" + cString(d->repoId) + ", " + cString(d->name) + ")";
  return "::CORBA::TypeCode::_duplicate(" + qname(d->parent) + "::_0KV_tc_" + d->name + "())";
}

void Generator::typeCode(const Decl* d, bool inClass) {
  if (!hasTypeCode(d)) return;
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
  const std::string id = cString(d->repoId), nm = cString(d->name);
  switch (d->kind) {
    case DeclKind::Typedef:
      c << "  ::CORBA::TypeCode_var _0KV_aliased(" << tcExpr(d->type) << ");\n"
        << "  return new ::CORBA::TypeCode(" << id << ", " << nm << ", *_0KV_aliased);\n";
      break;
    case DeclKind::Enum:
      c << "  static const char* const _0KV_names[] = {";
      for (std::size_t i = 0; i < d->enumerators.size(); ++i) c << (i ? ", " : "") << cString(d->enumerators[i]->name);
      c << "};\n  return new ::CORBA::TypeCode(" << id << ", " << nm << ", const_cast<char**>(_0KV_names), "
        << d->enumerators.size() << "u);\n";
      break;
    case DeclKind::Struct:
    case DeclKind::Exception: {
      const char* kind = d->kind == DeclKind::Struct ? "::CORBA::tk_struct" : "::CORBA::tk_except";
      if (d->members.empty()) {
        c << "  return new ::CORBA::TypeCode(" << kind << ", " << id << ", " << nm << ", nullptr, 0u);\n";
        break;
      }
      c << "  ::CORBA::PR_structMember _0KV_members[] = {\n";
      for (const Decl* m : d->members) c << "      {" << cString(m->name) << ", " << tcExpr(m->type) << "},\n";
      c << "  };\n  return new ::CORBA::TypeCode(" << kind << ", " << id << ", " << nm << ", _0KV_members, "
        << d->members.size() << "u);\n";
      break;
    }
    case DeclKind::Union: {
      c << "  ::CORBA::TypeCode_var _0KV_discriminator(" << tcExpr(d->discriminator) << ");\n";
      c << "  ::CORBA::PR_unionMember _0KV_members[] = {\n";
      long defaultIndex = -1;
      std::size_t n = 0;
      for (const UnionCase& uc : d->cases) {
        for (const ConstValue& l : uc.labels) {
          // The label's two's complement bits: the TypeCode keeps the discriminator's width of them.
          c << "      {" << cString(uc.member->name) << ", " << tcExpr(uc.member->type) << ", "
            << static_cast<std::uint64_t>(l.i) << "ull},\n";
          ++n;
        }
        if (uc.isDefault) {
          defaultIndex = static_cast<long>(n);
          c << "      {" << cString(uc.member->name) << ", " << tcExpr(uc.member->type) << ", 0u},\n";
          ++n;
        }
      }
      c << "  };\n  return new ::CORBA::TypeCode(" << id << ", " << nm << ", *_0KV_discriminator, _0KV_members, " << n << "u, "
        << defaultIndex << ");\n";
      break;
    }
    default:
      break;
  }
  c << "  }();\n  return _0KV_made;\n}\n\n";
  c << "const ::CORBA::TypeCode_ptr " << q << "_tc_" << d->name << " = " << q << "_0KV_tc_" << d->name << "();\n\n";
  anyOperators(d, inClass);
}


}  // namespace idl
