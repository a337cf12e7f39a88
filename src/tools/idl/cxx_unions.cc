// Unions: the class with its discriminator, an accessor pair per member and
// the CDR form that follows the discriminator to one member.
#include <limits>
#include <set>

#include "cxx_generator.h"
#include "cxx_names.h"

namespace idl {

namespace {

// What the code of a union needs to know of its labels: how each is
// written, whether a value no label names exists (for the default member
// and _default()), and the discriminator a new union starts with.
class UnionLabels {
 public:
  explicit UnionLabels(const Decl* d) : pd_d(d), pd_rd(resolveAlias(d->discriminator)) {
    std::set<std::int64_t> used;
    for (const UnionCase& uc : d->cases) {
      for (const ConstValue& l : uc.labels) used.insert(l.i);
      pd_hasDefault = pd_hasDefault || uc.isDefault;
    }
    std::int64_t lo = 0, hi = 0;
    range(lo, hi);
    for (std::int64_t x = lo; x <= hi && used.size() < 100000; ++x) {
      if (!used.count(x)) {
        pd_haveFree = true;
        pd_free = x;
        break;
      }
    }
  }

  std::string type() const {
    if (isEnum()) return qname(pd_rd->named);
    return pd_rd->kind == TypeKind::WChar ? "::CORBA::WChar" : basicName(pd_rd->kind);
  }
  bool hasDefault() const { return pd_hasDefault; }
  bool haveFree() const { return pd_haveFree; }
  std::string freeValue() const { return valueText(pd_free); }

  std::string label(const ConstValue& v) const {
    if (v.kind == ValueKind::Enumerator) return qname(v.enumerator);
    if (v.kind == ValueKind::Char) return v.wide ? wideCharLiteral(v.i) : charLiteral(v.i);
    return integerLiteral(pd_rd->kind, v.i);
  }

  // The discriminator of a new union: a free value beside a default
  // member, else the first case's first label.
  std::string initial() const {
    if (pd_hasDefault && pd_haveFree) return freeValue();
    const UnionCase& first = pd_d->cases[0];
    return label(first.labels.empty() ? ConstValue() : first.labels[0]);
  }

  // The discriminator a member's setter sets.
  std::string selecting(const UnionCase& uc) const {
    if (!uc.labels.empty()) return label(uc.labels[0]);
    return pd_haveFree ? freeValue() : initial();
  }

 private:
  bool isEnum() const { return pd_rd->kind == TypeKind::Named; }

  void range(std::int64_t& lo, std::int64_t& hi) const {
    switch (pd_rd->kind) {
      case TypeKind::Short: lo = -32768; hi = 32767; break;
      case TypeKind::UShort: hi = 65535; break;
      case TypeKind::Long: lo = -2147483648ll; hi = 2147483647ll; break;
      case TypeKind::ULong: hi = 4294967295ll; break;
      // Wider than any list of labels: a free value is found among the first ones.
      case TypeKind::LongLong: lo = std::numeric_limits<std::int64_t>::min(); hi = std::numeric_limits<std::int64_t>::max(); break;
      case TypeKind::ULongLong: hi = std::numeric_limits<std::int64_t>::max(); break;
      case TypeKind::Char: hi = 255; break;
      // Below the surrogates: every one of those values can travel.
      case TypeKind::WChar: hi = 0xd7ff; break;
      case TypeKind::Boolean: hi = 1; break;
      default: hi = static_cast<std::int64_t>(pd_rd->named->enumerators.size()) - 1; break;
    }
  }

  std::string valueText(std::int64_t x) const {
    ConstValue v;
    v.i = x;
    if (isEnum()) {
      v.kind = ValueKind::Enumerator;
      v.enumerator = pd_rd->named->enumerators[static_cast<std::size_t>(x)];
    } else if (pd_rd->kind == TypeKind::Char || pd_rd->kind == TypeKind::WChar) {
      v.kind = ValueKind::Char;
      v.wide = pd_rd->kind == TypeKind::WChar;
    }
    return label(v);
  }

  const Decl* pd_d;
  const Type* pd_rd;
  bool pd_hasDefault = false;
  bool pd_haveFree = false;
  std::int64_t pd_free = 0;
};

}  // namespace

void Generator::unionDecl(const Decl* d, bool inClass) {
  const std::string in = pd_ind;
  const std::string name = cxxId(d->name);
  const UnionLabels labels(d);
  const std::string dtype = labels.type();

  h << in << "class " << exp() << name << " {\n" << in << " public:\n";
  pd_ind = in + "  ";
  ++pd_classDepth;
  const std::string& i2 = pd_ind;
  for (const Decl* n : d->defs) def(n, true);
  anonymousTypes(d, d->members);
  h << i2 << name << "() = default;\n";
  h << i2 << name << "(const " << name << "&) = default;\n";
  h << i2 << name << "& operator=(const " << name << "&) = default;\n";
  h << i2 << "~" << name << "() = default;\n\n";
  h << i2 << "// The discriminator; setting it does not change the member values.\n";
  h << i2 << dtype << " _d() const { return pd__d; }\n";
  h << i2 << "void _d(" << dtype << " d) { pd__d = d; }\n";
  if (!labels.hasDefault() && labels.haveFree())
    h << i2 << "// No member chosen.\n" << i2 << "void _default() { pd__d = " << labels.freeValue() << "; }\n";
  h << "\n";
  for (const UnionCase& uc : d->cases) {
    const Decl* m = uc.member;
    mappingOf(m->type).unionAccessors(*this, h, m->type, i2, cxxId(m->name), "pd_" + m->name, labels.selecting(uc));
    h << "\n";
  }
  marshalDecls(i2);
  h << "\n" << in << " private:\n";
  h << i2 << dtype << " pd__d = " << labels.initial() << ";\n";
  for (const Decl* m : d->members)
    h << i2 << memberType(m->type) << " pd_" << m->name << mappingOf(m->type).memberInit(*this, m->type) << ";\n";
  pd_ind = in;
  --pd_classDepth;
  h << in << "};\n";
  varAndOut(d, name);
  if (!inClass) flushAfter();
  unionSource(d);
}

// Each CDR form: the discriminator, then the member it selects.
void Generator::unionSource(const Decl* d) {
  const UnionLabels labels(d);
  auto cases = [&](std::ostream& o, const std::function<void(const Decl*)>& body) {
    o << "  switch (pd__d) {\n";
    bool sawDefault = false;
    for (const UnionCase& uc : d->cases) {
      for (const ConstValue& l : uc.labels) o << "    case " << labels.label(l) << ":\n";
      if (uc.isDefault) {
        o << "    default:\n";
        sawDefault = true;
      }
      o << "    {\n";
      body(uc.member);
      o << "      break;\n    }\n";
    }
    if (!sawDefault) o << "    default:\n      break;\n";
    o << "  }\n";
  };
  const std::string cls = qname(d).substr(2);
  guardIfRecursive(d, cls);
  c << "::CORBA::ULong " << cls << "::NP_alignedSize(::CORBA::ULong _0KV_off) const {\n" << recursionGuard(cls);
  sizeOf(c, "  ", d->discriminator, "pd__d", true, "_0KV_off");
  cases(c, [&](const Decl* m) { sizeOf(c, "      ", m->type, "pd_" + m->name, true, "_0KV_off"); });
  c << "  return _0KV_off;\n}\n\n";
  std::ostringstream putBody, getBody;
  putBody << "  pd__d >>= _0KV_s;\n";
  cases(putBody, [&](const Decl* m) { put(putBody, "      ", m->type, "pd_" + m->name, true, "_0KV_s"); });
  getBody << "  pd__d <<= _0KV_s;\n";
  cases(getBody, [&](const Decl* m) { get(getBody, "      ", m->type, "pd_" + m->name, "_0KV_s", "COMPLETED_NO"); });
  streamOperators(cls, putBody.str(), getBody.str());
}

}  // namespace idl
