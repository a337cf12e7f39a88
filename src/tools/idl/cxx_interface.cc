// The interface class of each interface: its prelude (pointer, _var and
// _out types, the helper), the class with its operations and reference
// statics, the proxy factory, and their definitions.
#include <functional>

#include "cxx_generator.h"
#include "cxx_names.h"
#include "cxx_printer.h"

namespace idl {

// Builds one list of callable entries from the interface's own declarations, in declaration order.
// Inherited operations are left out; allOps adds them. Attribute x gives a getter with wire name
// _get_x and, unless it is readonly, a setter _set_x. Both carry the same C++ name, so they come
// out as overloads told apart by their parameters. Nested types and constants are skipped.
std::vector<OpInfo> Generator::ownOps(const Decl* iface) {
  std::vector<OpInfo> ops;
  for (const Decl* d : iface->defs) {
    if (d->kind == DeclKind::Operation) {
      OpInfo op;
      // The wire name stays as declared, while the C++ name goes through cxxId. Code that prints
      // the request's operation string has to use wire, and code that prints C++ has to use name.
      op.wire = d->name;
      op.name = cxxId(d->name);
      op.result = d->type;
      op.raises = d->raises;
      op.oneway = d->oneway;
      op.owner = iface;
      for (const Decl* p : d->params) op.params.push_back(ParamInfo{cxxId(p->name), p->dir, p->type});
      ops.push_back(op);
    } else if (d->kind == DeclKind::Attribute) {
      OpInfo g;
      g.wire = "_get_" + d->name;
      g.name = cxxId(d->name);
      g.result = d->type;
      g.owner = iface;
      ops.push_back(g);
      if (!d->readonly) {
        // The setter leaves result unset, which wrapperOp tests to tell that there is no value to
        // return.
        OpInfo s;
        s.wire = "_set_" + d->name;
        s.name = cxxId(d->name);
        s.owner = iface;
        // An attribute declares no parameter name, so the setter's value gets a prefixed one that
        // stays clear of ordinary IDL names.
        s.params.push_back(ParamInfo{"_0KV_v", ParamDir::In, d->type});
        ops.push_back(s);
      }
    }
  }
  return ops;
}

// Walks the inheritance graph depth first: the interface's own entries, then those of each base in
// turn. The seen set keeps a shared base from being listed twice. With D : B, C and both B and C
// derived from A, the order is D, B, A, C.
std::vector<OpInfo> Generator::allOps(const Decl* iface) {
  std::vector<OpInfo> out;
  std::set<const Decl*> seen;
  // Held in a std::function because the lambda calls itself by name, which a variable declared
  // auto would not allow.
  std::function<void(const Decl*)> visit = [&](const Decl* i) {
    if (!seen.insert(i).second) return;
    for (const OpInfo& op : ownOps(i)) out.push_back(op);
    for (const Decl* b : i->bases) visit(b);
  };
  visit(iface);
  return out;
}

// True when one of ops is named as the virtual dispatch of every object,
// which a class declaring it hides unless it names the other one too.
bool Generator::namesDispatch(const std::vector<OpInfo>& ops) {
  for (const OpInfo& op : ops)
    if (op.name == "dispatch") return true;
  return false;
}

// Builds text such as "R name(T a, U b)". The raw flag is passed on to paramDecl to choose the
// form of out parameters, and withNames leaves the parameter names out when false. The result ends
// at the closing bracket, so callers add the semicolon or "= 0" themselves.
std::string Generator::signature(const OpInfo& op, const std::string& name, bool raw, bool withNames) {
  std::string s = resultType(op.result) + " " + name + "(";
  for (std::size_t i = 0; i < op.params.size(); ++i) {
    s += (i ? ", " : "") + paramDecl(op.params[i], raw);
    if (withNames) s += " " + op.params[i].name;
  }
  return s + ")";
}

// Prints at most once per declaration, since pd_preluded remembers it. A call made ahead of the
// interface's definition therefore turns the later one into a no-op; printing the text twice would
// define the helper class twice.
void Generator::interfacePrelude(const Decl* d) {
  if (!pd_preluded.insert(d).second) return;
  const Vars vars = {{"n", cxxId(d->name)}, {"macro", repoIdMacro(d)}, {"id", cString(d->repoId)}, {"e", exp()}};
  // The class is declared before its pointer typedefs, and both come before the holders, which
  // name the class while it is still incomplete.
  print(h, vars,
        "#define $macro$ $id$\n\n"
        "class $n$;\n"
        "typedef $n$* $n$_ptr;\n"
        "typedef $n$_ptr $n$Ref;\n");
  // A local interface's holders need no helper of their own: its
  // references are never written.
  if (d->local) {
    print(h, vars,
          "typedef ::_CORBA_ObjRef_Var<$n$, ::korvo::localObjectHelper<$n$>> $n$_var;\n"
          "typedef ::_CORBA_ObjRef_OUT_arg<$n$, ::korvo::localObjectHelper<$n$>> $n$_out;\n\n");
    return;
  }
  // The helper is complete before the interface class, so that _var members
  // of types declared before the interface's definition compile.
  print(h, vars,
        "class $e$$n$_Helper {\n"
        " public:\n"
        "  static $n$_ptr _nil();\n"
        "  static ::CORBA::Boolean is_nil($n$_ptr _0KV_p);\n"
        "  static void release($n$_ptr _0KV_p);\n"
        "  static $n$_ptr duplicate($n$_ptr _0KV_p);\n"
        "  static ::std::size_t NP_alignedSize($n$_ptr _0KV_obj, ::std::size_t _0KV_off);\n"
        "  static void marshalObjRef($n$_ptr _0KV_obj, ::NetBufferedStream& _0KV_s);\n"
        "  static void marshalObjRef($n$_ptr _0KV_obj, ::MemBufferedStream& _0KV_s);\n"
        "  static $n$_ptr unmarshalObjRef(::NetBufferedStream& _0KV_s);\n"
        "  static $n$_ptr unmarshalObjRef(::MemBufferedStream& _0KV_s);\n"
        "};\n"
        "typedef ::_CORBA_ObjRef_Var<$n$, $n$_Helper> $n$_var;\n"
        "typedef ::_CORBA_ObjRef_OUT_arg<$n$, $n$_Helper> $n$_out;\n\n");
}

// Prints the header text of a non-local interface in dependency order, then its definitions
// through interfaceSource. Client, server and POA classes follow the interface class they build
// on.
void Generator::interfaceDecl(const Decl* d) {
  openScopes(d->parent);
  interfacePrelude(d);
  interfaceClass(d);
  clientClasses(d);
  serverClass(d);
  poaClass(d);
  print(h, {{"n", cxxId(d->name)}, {"e", exp()}},
        "class $e$$n$_proxyObjectFactory : public ::proxyObjectFactory {\n"
        " public:\n"
        "  $n$_proxyObjectFactory() = default;\n"
        "  ~$n$_proxyObjectFactory() override;\n\n"
        "  const char* irRepoId() const override;\n"
        "  ::CORBA::Object* newProxyObject(::Rope* r, ::CORBA::Octet* key, ::CORBA::ULong keysize, "
        "::IOP::TaggedProfileList* profiles,\n"
        "                                ::CORBA::Boolean release) override;\n"
        "  ::CORBA::Boolean is_a(const char* id) const override;\n\n"
        "  // The process-wide nil object, made on first use and never destroyed.\n"
        "  static $n$_ptr _nil();\n\n"
        " private:\n"
        "  static $n$_ptr __nil_$n$;\n"
        "};\n\n");
  // These bodies call static members of the interface class, so they cannot be printed together
  // with the helper's declaration in interfacePrelude.
  helperFunctions(d);
  interfaceSource(d);
}

// Opens the class and prints its nested declarations; localInterfaceDecl uses it too. It leaves
// pd_ind and pd_classDepth changed, so a call has to be paired with interfaceClassTail, which
// undoes both. The text in classWord must bring its own trailing space.
void Generator::interfaceClassHead(const Decl* d, const std::string& classWord, const char* rootBases) {
  h << classWord << cxxId(d->name) << " : ";
  if (d->bases.empty()) {
    // The root classes are named only when there are no IDL bases; otherwise they arrive through
    // the bases. Virtual inheritance leaves one copy of a base that is reached by two paths.
    h << rootBases;
  } else {
    for (std::size_t i = 0; i < d->bases.size(); ++i) h << (i ? ", " : "") << "public virtual " << qname(d->bases[i]);
  }
  h << " {\n public:\n";
  pd_ind = "  ";
  // A depth above zero makes ArrayMapping::alias print its functions as static members.
  ++pd_classDepth;
  // Nested types come before the operations, whose signatures may name them. Operations and
  // attributes are skipped here and printed by the caller from ownOps.
  for (const Decl* x : d->defs)
    if (x->kind != DeclKind::Operation && x->kind != DeclKind::Attribute) def(x, true);
}

void Generator::interfaceClass(const Decl* d) {
  const std::string n = cxxId(d->name);
  const std::vector<OpInfo> own = ownOps(d);
  interfaceClassHead(d, "class " + exp(), "public virtual ::korvoObject, public virtual ::CORBA::Object");
  for (const OpInfo& op : own) {
    // A routed operation is public and not virtual here. Its body comes from wrapperOp and calls
    // the private virtual form printed further down. Other operations are pure virtual directly,
    // and the implementation overrides them under their own name.
    if (routed(op)) h << "  " << signature(op, op.name, false) << ";\n";
    else h << "  virtual " << signature(op, op.name, false) << " = 0;\n";
  }
  if (namesDispatch(own)) h << "  // The object's own dispatch stays visible beside the operation.\n  using ::korvoObject::dispatch;\n";
  if (!own.empty()) h << "\n";
  print(h, {{"n", n}},
        "  static $n$_ptr _duplicate($n$_ptr obj);\n"
        "  static $n$_ptr _narrow(::CORBA::Object_ptr obj);\n"
        "  static $n$_ptr _nil();\n"
        "  static ::CORBA::Boolean _0KV_is_a(const char* id);\n\n"
        "  static ::std::size_t NP_alignedSize($n$_ptr obj, ::std::size_t initialoffset);\n"
        "  static void marshalObjRef($n$_ptr obj, ::NetBufferedStream& s);\n"
        "  static void marshalObjRef($n$_ptr obj, ::MemBufferedStream& s);\n"
        "  static $n$_ptr unmarshalObjRef(::NetBufferedStream& s);\n"
        "  static $n$_ptr unmarshalObjRef(::MemBufferedStream& s);\n\n"
        "  void* _widenFromTheMostDerivedIntf(const char* repoId, ::CORBA::Boolean is_cxx_type_id = 0) override;\n\n"
        " protected:\n"
        "  $n$();\n"
        "  ~$n$() override;\n\n"
        " private:\n");
  bool anyRouted = false;
  for (const OpInfo& op : own)
    if (routed(op)) {
      // The form with raw out pointers, which the implementation overrides. C++ lets a derived
      // class override a private virtual function, so callers are kept to the public form without
      // hindering implementers.
      h << "  virtual " << signature(op, "_0KV__" + op.name, true) << " = 0;\n";
      anyRouted = true;
    }
  if (anyRouted) h << "\n";
  interfaceClassTail(n);
}

// Closes what interfaceClassHead opened and makes the class non-copyable. The flushAfter call
// comes last, with the class closed and indent and depth reset, so that anything it prints falls
// outside the class.
void Generator::interfaceClassTail(const std::string& n) {
  print(h, {{"n", n}},
        "  $n$(const $n$&) = delete;\n"
        "  $n$& operator=(const $n$&) = delete;\n"
        "};\n\n");
  --pd_classDepth;
  pd_ind.clear();
  flushAfter();
}

// The helper's functions, once the interface class is complete.
void Generator::helperFunctions(const Decl* d) {
  // Most bodies forward to the statics of the class. The release function tests for nil first,
  // because _nil hands out one shared object that is not to be counted down.
  print(h, {{"n", cxxId(d->name)}},
        "inline $n$_ptr $n$_Helper::_nil() { return $n$::_nil(); }\n"
        "inline ::CORBA::Boolean $n$_Helper::is_nil($n$_ptr _0KV_p) { return ::CORBA::is_nil(_0KV_p); }\n"
        "inline void $n$_Helper::release($n$_ptr _0KV_p) {\n"
        "  if (!::CORBA::is_nil(_0KV_p)) _0KV_p->NP_release();\n"
        "}\n"
        "inline $n$_ptr $n$_Helper::duplicate($n$_ptr _0KV_p) { return $n$::_duplicate(_0KV_p); }\n"
        "inline ::std::size_t $n$_Helper::NP_alignedSize($n$_ptr _0KV_obj, ::std::size_t _0KV_off) {\n"
        "  return $n$::NP_alignedSize(_0KV_obj, _0KV_off);\n"
        "}\n");
  for (const char* st : {"::NetBufferedStream", "::MemBufferedStream"})
    print(h, {{"n", cxxId(d->name)}, {"stream", st}},
          "inline void $n$_Helper::marshalObjRef($n$_ptr _0KV_obj, $stream$& _0KV_s) {\n"
          "  $n$::marshalObjRef(_0KV_obj, _0KV_s);\n"
          "}\n"
          "inline $n$_ptr $n$_Helper::unmarshalObjRef($stream$& _0KV_s) { return $n$::unmarshalObjRef(_0KV_s); }\n");
  h << "\n";
}

// The file's own objects of an interface: the registered proxy factory,
// the operation names, the unmarshalling of a reference.
void Generator::fileLocals(const Decl* d) {
  // The flat name goes into each identifier below, so that several interfaces can share one source
  // file without clashing.
  const std::string f = flat(d);
  const std::vector<OpInfo> all = allOps(d);
  const Vars vars = {{"q", qname(d).substr(2)}, {"n", cxxId(d->name)}, {"scope", scopePrefix(d->parent)},
                     {"id", repoIdMacro(d)}, {"f", f}};
  print(c, vars,
        "// ---------------------------------------------------------------- $q$\n\n"
        "namespace {\n\n"
        "// Registered during static initialisation, before main.\n"
        "$scope$$n$_proxyObjectFactory _0KV_$f$_proxyObjectFactory_instance;\n\n");
  // Keeps one constant per wire name, as a second definition of the same array would not compile.
  // The getter of attribute size in an interface flattened to F gives _0KV_op_F__get_size.
  std::set<std::string> wires;
  for (const OpInfo& op : all)
    if (wires.insert(op.wire).second)
      c << "const char _0KV_op_" << f << "_" << op.wire << "[] = " << cString(op.wire) << ";\n";
  if (!all.empty()) c << "\n";
  // The printed template serves both stream types. It releases the generic reference once it has
  // been narrowed, leaving the caller with the narrowed one.
  print(c, vars,
        "template <class S>\n"
        "$q$_ptr _0KV_unmarshal_$f$(S& s) {\n"
        "  ::CORBA::Object_ptr obj = ::CORBA::UnMarshalObjRef($id$, s);\n"
        "  $q$_ptr result = $q$::_narrow(obj);\n"
        "  ::CORBA::release(obj);\n"
        "  return result;\n"
        "}\n\n"
        "}  // namespace\n\n");
}

void Generator::interfaceSource(const Decl* d) {
  // The leading "::" is dropped because in "A::I_ptr ::A::I::f" the compiler would read it as a
  // continuation of the return type's name.
  const std::string q = qname(d).substr(2);
  const std::string n = cxxId(d->name);
  const std::string scope = scopePrefix(d->parent);
  const std::string id = repoIdMacro(d);
  const Vars vars = {{"q", q}, {"n", n}, {"scope", scope}, {"id", id}, {"f", flat(d)}};

  // Goes first because the unmarshalObjRef bodies printed below call the template defined there.
  fileLocals(d);
  // In the printed code, _duplicate and _narrow turn a nil argument, and _narrow also a failed
  // narrowing, into the interface's own nil object instead of a null pointer. The constructor sets
  // the repository id for objects that are not proxies.
  print(c, vars,
        "$q$::$n$() {\n"
        "  ::CORBA::Object::PR_setobj(this);\n"
        "  if (!::korvoObject::is_proxy()) ::korvoObject::PR_IRRepositoryId($id$);\n"
        "}\n\n"
        "$q$::~$n$() = default;\n\n"
        "$q$_ptr $q$::_duplicate($q$_ptr obj) {\n"
        "  if (::CORBA::is_nil(obj)) return _nil();\n"
        "  ::CORBA::Object::_duplicate(obj);\n"
        "  return obj;\n"
        "}\n\n"
        "$q$_ptr $q$::_narrow(::CORBA::Object_ptr obj) {\n"
        "  if (::CORBA::is_nil(obj)) return _nil();\n"
        "  void* p = obj->PR_getobj()->_realNarrow($id$);\n"
        "  return p ? static_cast<$q$_ptr>(p) : _nil();\n"
        "}\n\n"
        "$q$_ptr $q$::_nil() { return $q$_proxyObjectFactory::_nil(); }\n\n"
        "::CORBA::Boolean $q$::_0KV_is_a(const char* id) {\n"
        "  if (!id) return 0;\n"
        "  if (::std::strcmp(id, $id$) == 0) return 1;\n");
  // Each base repeats the same test, so an id matches when it belongs to the interface itself or
  // to any ancestor.
  for (const Decl* b : d->bases) c << "  if (" << qname(b) << "::_0KV_is_a(id)) return 1;\n";
  print(c, vars,
        "  return 0;\n"
        "}\n\n"
        "::std::size_t $q$::NP_alignedSize($q$_ptr obj, ::std::size_t initialoffset) {\n"
        "  return ::CORBA::AlignedObjRef(obj, $id$, sizeof($id$), initialoffset);\n"
        "}\n\n");
  for (const char* st : {"::NetBufferedStream", "::MemBufferedStream"}) {
    Vars sv = vars;
    sv["stream"] = st;
    print(c, sv,
          "void $q$::marshalObjRef($q$_ptr obj, $stream$& s) {\n"
          "  ::CORBA::MarshalObjRef(obj, $id$, sizeof($id$), s);\n"
          "}\n\n"
          "$q$_ptr $q$::unmarshalObjRef($stream$& s) { return _0KV_unmarshal_$f$(s); }\n\n");
  }
  // The result is a void pointer that _narrow casts straight back to the interface type. The
  // address must therefore be converted to exactly that class before the type is lost, because
  // virtual bases lie at different addresses within one object.
  print(c, vars,
        "void* $q$::_widenFromTheMostDerivedIntf(const char* repoId, ::CORBA::Boolean is_cxx_type_id) {\n"
        "  if (is_cxx_type_id) return nullptr;\n"
        "  if (!repoId) return static_cast<::CORBA::Object*>(this);\n"
        "  if (::std::strcmp(repoId, $id$) == 0) return static_cast<$q$*>(this);\n");
  // The qualified name calls the base's own version. An unqualified virtual call would come back
  // to the most derived class and recurse without end.
  for (const Decl* b : d->bases)
    c << "  if (void* p = " << qname(b) << "::_widenFromTheMostDerivedIntf(repoId, 0)) return p;\n";
  c << "  return nullptr;\n}\n\n";
  // Inherited routed operations are not repeated, since their wrappers are defined with the
  // interface that declares them.
  for (const OpInfo& op : ownOps(d))
    if (routed(op)) wrapperOp(d, op);

  clientSource(d);
  serverSource(d);
  poaSource(d);
  factorySource(d);
}

// Defines the members that interfaceDecl declared for the factory. The nil object sits in a
// function-local static, so it is built on first request, even when that comes during the static
// initialisation of another source file.
void Generator::factorySource(const Decl* d) {
  const Vars vars = {{"q", qname(d).substr(2)}, {"n", cxxId(d->name)}, {"scope", scopePrefix(d->parent)},
                     {"id", repoIdMacro(d)}};
  print(c, vars,
        "$q$_ptr $scope$$n$_proxyObjectFactory::__nil_$n$ = nullptr;\n\n"
        "$scope$$n$_proxyObjectFactory::~$n$_proxyObjectFactory() = default;\n\n"
        "const char* $scope$$n$_proxyObjectFactory::irRepoId() const { return $id$; }\n\n"
        "::CORBA::Object* $scope$$n$_proxyObjectFactory::newProxyObject(::Rope* r, ::CORBA::Octet* key, "
        "::CORBA::ULong keysize, ::IOP::TaggedProfileList* profiles,\n"
        "    ::CORBA::Boolean release) {\n"
        "  return ::korvo::newProxy<$scope$_proxy_$n$>(r, key, keysize, profiles, release);\n"
        "}\n\n"
        "::CORBA::Boolean $scope$$n$_proxyObjectFactory::is_a(const char* id) const { return $q$::_0KV_is_a(id); }\n\n"
        "$q$_ptr $scope$$n$_proxyObjectFactory::_nil() {\n"
        "  // Made once, whichever thread asks first.\n"
        "  static $q$_ptr made = [] {\n"
        "    __nil_$n$ = new $scope$_nil_$n$;\n"
        "    return __nil_$n$;\n"
        "  }();\n"
        "  return made;\n"
        "}\n\n");
}

// The public form of an operation whose out values the implementation sets
// through plain pointers: it calls the private _0KV__ form and hands the
// values to the caller's holders.
void Generator::wrapperOp(const Decl* iface, const OpInfo& op) {
  const std::string cls = qname(iface).substr(2);
  c << resultType(op.result) << " " << cls << "::" << op.name << "(";
  for (std::size_t i = 0; i < op.params.size(); ++i)
    c << (i ? ", " : "") << paramDecl(op.params[i], false) << " " << op.params[i].name;
  c << ") {\n";
  std::string args;
  // Builds the argument list and, on the way, declares a raw slot for each parameter that needs
  // one. For op(in long a, out Foo b) with b routed, the call becomes _0KV__op(a, _0KV_raw_b),
  // followed by b = _0KV_raw_b.
  for (const ParamInfo& p : op.params) {
    if (!args.empty()) args += ", ";
    if (!needsRaw(p)) {
      args += p.name;
      continue;
    }
    const std::string raw = "_0KV_raw_" + p.name;
    c << "  " << mappingOf(p.type).routedSlot(*this, p.type, raw) << "\n";
    args += raw;
  }
  c << "  ";
  // The result waits in a local because the out values still have to be handed over between the
  // call and the return.
  if (op.result) c << resultType(op.result) << " _0KV_r = ";
  c << "_0KV__" << op.name << "(" << args << ");\n";
  // Runs after the call in the printed code, so an exception from the implementation skips these
  // assignments.
  for (const ParamInfo& p : op.params)
    if (needsRaw(p)) c << "  " << p.name << " = _0KV_raw_" << p.name << ";\n";
  if (op.result) c << "  return _0KV_r;\n";
  c << "}\n\n";
}

}  // namespace idl
