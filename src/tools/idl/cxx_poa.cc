// The portable adapter's side of each interface: the servant base class
// POA_M::I (POA_I at file scope) with the operations as pure virtual
// functions, _this, _is_a and the same dispatch as the basic adapter's
// skeleton; and the tie template POA_M::I_tie<T>, a servant that hands every
// operation to an object of T. Written at the header's end, at global scope,
// where every type of the file is complete.
#include "cxx_generator.h"
#include "cxx_names.h"
#include "cxx_printer.h"

namespace idl {

namespace {

// The modules around d, outermost first.
std::vector<std::string> moduleNames(const Decl* d) {
  std::vector<std::string> names;
  for (const Decl* m = d->parent; m && m->parent; m = m->parent) names.insert(names.begin(), cxxId(m->name));
  return names;
}

// The POA class of d: "POA_M::N::I", or "POA_I" at file scope.
std::string poaName(const Decl* d) {
  const std::vector<std::string> modules = moduleNames(d);
  if (modules.empty()) return "POA_" + cxxId(d->name);
  std::string n = "POA_" + modules[0];
  for (std::size_t i = 1; i < modules.size(); ++i) n += "::" + modules[i];
  return n + "::" + cxxId(d->name);
}

// The class's own name inside its namespace.
std::string poaLocalName(const Decl* d) { return moduleNames(d).empty() ? "POA_" + cxxId(d->name) : cxxId(d->name); }

}  // namespace

void Generator::poaClass(const Decl* d) {
  const std::vector<std::string> modules = moduleNames(d);
  const std::string n = poaLocalName(d);
  std::ostringstream& o = pd_poa;
  for (std::size_t i = 0; i < modules.size(); ++i) o << "namespace " << (i ? modules[i] : "POA_" + modules[i]) << " {\n";
  if (!modules.empty()) o << "\n";
  print(o, {{"n", n}, {"q", qname(d)}, {"e", exp()}},
        "// The base of $q$ servants for the portable object adapter.\n"
        "class $e$$n$ : ");
  if (d->bases.empty()) {
    o << "public virtual ::PortableServer::ServantBase";
  } else {
    for (std::size_t i = 0; i < d->bases.size(); ++i) o << (i ? ", " : "") << "public virtual ::" << poaName(d->bases[i]);
  }
  o << " {\n public:\n";
  print(o, {{"n", n}}, "  ~$n$() override;\n\n");
  const std::vector<OpInfo> own = ownOps(d);
  for (const OpInfo& op : own) o << "  virtual " << signature(op, op.name, false) << " = 0;\n";
  if (!own.empty()) o << "\n";
  print(o, {{"n", n}, {"q", qname(d)}},
        "  // The reference of the object this servant incarnates: in a call it\n"
        "  // serves, that call's object; else as servant_to_reference on\n"
        "  // _default_POA(), which may activate it.\n"
        "  $q$_ptr _this();\n"
        "  ::CORBA::Boolean _is_a(const char* _0KV_id) override;\n"
        "  const char* _0KV_mostDerivedRepoId() const override;\n"
        "  // Reads the arguments of an operation of $q$, calls the servant and\n"
        "  // writes its result or the declared user exception it raised; a call\n"
        "  // that expects no response runs and its outcome is dropped. Another\n"
        "  // name: false.\n"
        "  ::CORBA::Boolean _dispatch(::GIOP_S& _0KV_s, const char* _0KV_op, ::CORBA::Boolean _0KV_response_expected) "
        "override;\n\n"
        " protected:\n"
        "  $n$() = default;\n"
        "};\n\n");

  // The tie: every operation, inherited ones too, goes to the tied object.
  print(o, {{"n", n}},
        "// A servant that hands every operation to an object of T (owned when\n"
        "// release is true).\n"
        "template <class T>\n"
        "class $n$_tie : public $n$ {\n"
        " public:\n"
        "  explicit $n$_tie(T& _0KV_t) : _0KV_tied(&_0KV_t), _0KV_owns(0) {}\n"
        "  $n$_tie(T& _0KV_t, ::PortableServer::POA_ptr _0KV_p)\n"
        "      : _0KV_tied(&_0KV_t), _0KV_owns(0), _0KV_poa(::PortableServer::POA::_duplicate(_0KV_p)) {}\n"
        "  explicit $n$_tie(T* _0KV_t, ::CORBA::Boolean _0KV_release = 1) : _0KV_tied(_0KV_t), _0KV_owns(_0KV_release) {}\n"
        "  $n$_tie(T* _0KV_t, ::PortableServer::POA_ptr _0KV_p, ::CORBA::Boolean _0KV_release = 1)\n"
        "      : _0KV_tied(_0KV_t), _0KV_owns(_0KV_release), _0KV_poa(::PortableServer::POA::_duplicate(_0KV_p)) {}\n"
        "  ~$n$_tie() override {\n"
        "    if (_0KV_owns) delete _0KV_tied;\n"
        "  }\n"
        "  $n$_tie(const $n$_tie&) = delete;\n"
        "  $n$_tie& operator=(const $n$_tie&) = delete;\n\n"
        "  T* _tied_object() { return _0KV_tied; }\n"
        "  void _tied_object(T& _0KV_t) {\n"
        "    if (_0KV_owns) delete _0KV_tied;\n"
        "    _0KV_tied = &_0KV_t;\n"
        "    _0KV_owns = 0;\n"
        "  }\n"
        "  void _tied_object(T* _0KV_t, ::CORBA::Boolean _0KV_release = 1) {\n"
        "    if (_0KV_owns) delete _0KV_tied;\n"
        "    _0KV_tied = _0KV_t;\n"
        "    _0KV_owns = _0KV_release;\n"
        "  }\n"
        "  ::CORBA::Boolean _is_owner() { return _0KV_owns; }\n"
        "  void _is_owner(::CORBA::Boolean _0KV_b) { _0KV_owns = _0KV_b; }\n"
        "  ::PortableServer::POA_ptr _default_POA() override {\n"
        "    if (_0KV_poa.in()) return ::PortableServer::POA::_duplicate(_0KV_poa.in());\n"
        "    return ::PortableServer::ServantBase::_default_POA();\n"
        "  }\n\n");
  for (const OpInfo& op : allOps(d)) {
    std::string args;
    for (std::size_t i = 0; i < op.params.size(); ++i) args += (i ? ", " : "") + op.params[i].name;
    o << "  " << signature(op, op.name, false) << " override { return _0KV_tied->" << op.name << "(" << args
      << "); }\n";
  }
  print(o, {},
        "\n private:\n"
        "  T* _0KV_tied;\n"
        "  ::CORBA::Boolean _0KV_owns;\n"
        "  ::PortableServer::POA_var _0KV_poa;\n"
        "};\n\n");
  for (std::size_t i = modules.size(); i > 0; --i)
    o << "}  // namespace " << (i > 1 ? modules[i - 1] : "POA_" + modules[0]) << "\n\n";
}

void Generator::poaSource(const Decl* d) {
  const std::string p = poaName(d);
  const Vars vars = {{"p", p}, {"n", poaLocalName(d)}, {"q", qname(d)}, {"id", repoIdMacro(d)}};
  print(c, vars,
        "::$p$::~$n$() = default;\n\n"
        "$q$_ptr $p$::_this() {\n"
        "  ::CORBA::Object_var _0KV_o = _0KV_this();\n"
        "  return $q$::_narrow(_0KV_o.in());\n"
        "}\n\n"
        "::CORBA::Boolean $p$::_is_a(const char* _0KV_id) {\n"
        "  return $q$::_0KV_is_a(_0KV_id) || ::PortableServer::ServantBase::_is_a(_0KV_id);\n"
        "}\n\n"
        "const char* $p$::_0KV_mostDerivedRepoId() const { return $id$; }\n\n"
        "::CORBA::Boolean $p$::_dispatch(::GIOP_S& _0KV_s, const char* _0KV_op, ::CORBA::Boolean "
        "_0KV_response_expected) {\n");
  const std::vector<OpInfo> all = allOps(d);
  if (all.empty()) c << "  (void)_0KV_s;\n  (void)_0KV_response_expected;\n";
  c << "  if (!_0KV_op) return 0;\n";
  for (const OpInfo& op : all) dispatchOp(d, op, "static_cast<::" + p + "*>(this)");
  c << "  return 0;\n}\n\n";
}

}  // namespace idl
