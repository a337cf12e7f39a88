// The client side of each interface: the proxy class, whose operations
// marshal a request, wait for the reply and read it, and the nil object,
// whose operations raise BAD_OPERATION.
#include <algorithm>

#include "cxx_generator.h"
#include "cxx_names.h"
#include "cxx_printer.h"

namespace idl {

namespace {

// The declarations of every operation of all, as overrides; those with a
// private form declare that one, privately.
void overrides(Generator& g, std::ostream& o, const std::vector<OpInfo>& all,
               const std::function<std::string(const OpInfo&, const std::string&, bool)>& signature) {
  // Two passes keep the public overrides together ahead of the single "private:" label. The label
  // is written only when some operation is routed, so the class may be left in either access
  // section on return.
  bool privateOut = false;
  for (const OpInfo& op : all)
    if (!g.routed(op)) o << "  " << signature(op, op.name, false) << " override;\n";
  for (const OpInfo& op : all)
    if (g.routed(op)) {
      if (!privateOut) o << "\n private:\n";
      privateOut = true;
      o << "  " << signature(op, "_0KV__" + op.name, true) << " override;\n";
    }
}

}  // namespace

// The object's own dispatch, public, beside an operation of that name.
void Generator::keepDispatch(std::ostream& o, const std::vector<OpInfo>& all) {
  // A member function called dispatch hides the base class's by name lookup, and the
  // using-declaration brings it back. The label is repeated because overrides() may have left the
  // class in its private section.
  if (namesDispatch(all)) o << "\n public:\n  using ::korvoObject::dispatch;\n";
}

// Both classes are declared from one list and one signature function, so they override the same
// set. clientSource walks allOps(d) again and must define each of these members under the same
// name and raw form.
void Generator::clientClasses(const Decl* d) {
  const Vars vars = {{"n", cxxId(d->name)}, {"e", exp()}};
  const std::vector<OpInfo> all = allOps(d);
  // The last argument leaves out parameter names: these are declarations only. proxyOp writes the
  // names itself, since its bodies use them.
  auto sig = [&](const OpInfo& op, const std::string& name, bool raw) { return signature(op, name, raw, false); };
  print(h, vars,
        "class $e$_proxy_$n$ : public $n$ {\n"
        " public:\n"
        "  _proxy_$n$(::Rope* r, ::CORBA::Octet* key, ::CORBA::ULong keysize, ::IOP::TaggedProfileList* profiles, "
        "::CORBA::Boolean release);\n"
        "  ~_proxy_$n$() override;\n");
  overrides(*this, h, all, sig);
  keepDispatch(h, all);
  print(h, vars,
        "};\n\n"
        "class $e$_nil_$n$ : public $n$ {\n"
        " public:\n"
        "  _nil_$n$();\n"
        "  ~_nil_$n$() override;\n"
        "  // Every operation: ::CORBA::BAD_OPERATION(0, COMPLETED_NO), invoked on nil.\n");
  overrides(*this, h, all, sig);
  keepDispatch(h, all);
  h << "};\n\n";
}

void Generator::clientSource(const Decl* d) {
  const std::string n = cxxId(d->name);
  const std::string scope = scopePrefix(d->parent);
  const std::vector<OpInfo> all = allOps(d);
  print(c, {{"n", n}, {"scope", scope}, {"id", repoIdMacro(d)}},
        "$scope$_proxy_$n$::_proxy_$n$(::Rope* r, ::CORBA::Octet* key, ::CORBA::ULong keysize, "
        "::IOP::TaggedProfileList* profiles,\n"
        "    ::CORBA::Boolean release)\n"
        "    : ::korvoObject($id$, r, key, keysize, profiles, release) {\n"
        "  ::korvo::objectIsReady(this);\n"
        "}\n\n"
        "$scope$_proxy_$n$::~_proxy_$n$() = default;\n\n");
  for (const OpInfo& op : all) proxyOp(d, op);

  const std::string nq = scope + "_nil_" + n;
  c << nq << "::_nil_" << n
    << "() : ::korvoObject(::korvoObject::nilObjectManager()) { ::CORBA::Object::PR_setobj(nullptr); }\n\n";
  c << nq << "::~_nil_" << n << "() = default;\n\n";
  for (const OpInfo& op : all) {
    // The parameters stay unnamed because the body never uses them. No return is written even when
    // there is a result type, so the body relies on the call raising.
    const bool raw = routed(op);
    c << resultType(op.result) << " " << nq << "::" << (raw ? "_0KV__" : "") << op.name << "(";
    for (std::size_t i = 0; i < op.params.size(); ++i) c << (i ? ", " : "") << paramDecl(op.params[i], raw);
    c << ") { ::_CORBA_invoked_on_nil_objref(); }\n\n";
  }
}

// One operation of the proxy: the request's size, header and arguments,
// then the reply by its status.
void Generator::proxyOp(const Decl* iface, const OpInfo& op) {
  // The generated code takes sizeof of this constant, so it has to be defined as an array; a
  // pointer would yield the pointer's size.
  const std::string opConst = "_0KV_op_" + flat(iface) + "_" + op.wire;
  const bool raw = routed(op);
  c << resultType(op.result) << " " << scopePrefix(iface->parent) << "_proxy_" << cxxId(iface->name)
    << "::" << (raw ? "_0KV__" : "") << op.name << "(";
  for (std::size_t i = 0; i < op.params.size(); ++i)
    c << (i ? ", " : "") << paramDecl(op.params[i], raw) << " " << op.params[i].name;
  c << ") {\n";
  // The result variable is declared outside the lambda, which captures it by reference:
  // proxyReply's code fills it and the return after invoke reads it.
  if (op.result) c << "  " << mappingOf(op.result).clientResult(*this, op.result) << "\n";
  c << "  ::korvo::invoke(this, 1, [&](::GIOP_C& _0KV_giop, ::korvoRopeAndKey& _0KV_rk) {\n";
  // Sizing happens inside the lambda because the header's size depends on the object key passed to
  // that call. The offset then grows over the in and inout parameters in declaration order, the
  // same order as the puts below, since CDR padding depends on position.
  c << "    ::CORBA::ULong _0KV_off = ::GIOP_C::RequestHeaderSize(_0KV_rk.keysize(), sizeof(" << opConst << "));\n";
  for (const ParamInfo& p : op.params)
    if (p.dir != ParamDir::Out) sizeOfMeasured(c, "    ", p.type, p.name, false, "_0KV_off", "_0KV_len_" + p.name);
  // The total size is an argument here, so every parameter must have been measured before this
  // statement, and none can be written until after it.
  c << "    _0KV_giop.InitialiseRequest(_0KV_rk.key(), _0KV_rk.keysize(), " << opConst << ", sizeof(" << opConst
    << "), _0KV_off, " << (op.oneway ? 1 : 0) << ");\n";
  for (const ParamInfo& p : op.params)
    if (p.dir != ParamDir::Out) putMeasured(c, "    ", p.type, p.name, false, "_0KV_giop", "_0KV_len_" + p.name);
  c << "    switch (_0KV_giop.ReceiveReply()) {\n      case ::GIOP::NO_EXCEPTION: {\n";
  proxyReply(op);
  c << "      case ::GIOP::USER_EXCEPTION: {\n";
  proxyUserException(op);
  c << "      }\n";
  c << "      case ::GIOP::LOCATION_FORWARD:\n        ::korvo::followForward(this, _0KV_giop);\n"
    << "        return ::korvo::attemptResult::forwarded;\n";
  // __LINE__ is written as text, so it expands to a line of the generated stub, not of this
  // generator.
  c << "      default:\n        ::korvo::unexpectedSystemExceptionStatus(_0KV_giop, " << cString(pd_opt.stem + "SK")
    << ", __LINE__);\n    }\n  });\n";
  if (op.result) c << "  return " << mappingOf(op.result).clientReturn(*this, op.result) << ";\n";
  c << "}\n\n";
}

// A reply without exception: its values are read into temporaries, and the
// caller's variables change only once the whole reply is in.
void Generator::proxyReply(const OpInfo& op) {
  const std::string i6 = "        ";
  struct Read {
    std::string target;  // "" for the result
    Slot slot;
    const Type* t;
  };
  // Reply order on the wire: the result first, then inout and out parameters as declared. For long
  // f(in long a, inout long b, out long c) the list is result, b, c.
  std::vector<Read> reads;
  if (op.result) reads.push_back(Read{"", Slot{ParamDir::Out, true}, op.result});
  for (const ParamInfo& p : op.params)
    if (p.dir != ParamDir::In) reads.push_back(Read{p.name, Slot{p.dir, false}, p.type});
  // clientTemp gets two streams: what it writes to c lands ahead of the try block and stays in
  // scope for clientStore, while what it writes to this buffer goes inside the block.
  std::ostringstream reading;
  for (const Read& r : reads) {
    // Must match the name built in the store loop below. The result gives _0KV_t__result, with two
    // underscores, so a parameter called result (_0KV_t_result) does not clash.
    const std::string tmp = "_0KV_t_" + (r.slot.result ? std::string("_result") : r.target);
    mappingOf(r.t).clientTemp(*this, c, reading, r.t, r.slot, tmp, i6, i6 + "  ");
  }
  if (!reads.empty()) {
    // Read in a block that reports a malformed reply as COMPLETED_MAYBE: the
    // reply is in, so the request may well have run.
    c << i6 << "// The reply is in: a malformed result cannot mean the request never ran.\n";
    c << i6 << "try {\n" << reading.str() << i6 << "} catch (const ::CORBA::MARSHAL& _0KV_m) {\n"
      << i6 << "  throw ::CORBA::MARSHAL(_0KV_m.minor(), ::CORBA::COMPLETED_MAYBE);\n" << i6 << "}\n";
  }
  c << i6 << "_0KV_giop.RequestCompleted();\n";
  for (const Read& r : reads) {
    const std::string tmp = "_0KV_t_" + (r.slot.result ? std::string("_result") : r.target);
    mappingOf(r.t).clientStore(*this, c, r.t, r.slot, tmp, r.slot.result ? "_0KV_result" : r.target, i6);
  }
  // This also closes the brace that proxyOp opened with the NO_EXCEPTION case; proxyUserException
  // leaves its closing brace to proxyOp.
  c << i6 << "return ::korvo::attemptResult::done;\n      }\n";
}

// A user exception: one the operation declares is read and thrown; any
// other is a malformed reply.
void Generator::proxyUserException(const OpInfo& op) {
  const std::string i6 = "        ";
  // With nothing declared, the exception's id is not even read, and the caller gets UNKNOWN
  // instead of the MARSHAL used for an unlisted id.
  if (op.raises.empty()) {
    c << i6 << "// The operation declares none.\n";
    c << i6 << "_0KV_giop.RequestCompleted(1);\n" << i6 << "throw ::CORBA::UNKNOWN(0, ::CORBA::COMPLETED_MAYBE);\n";
    return;
  }
  // Longest id the reply may carry, counting the terminating NUL. With IDL:A:1.0 (9 characters)
  // and IDL:Bad:1.0 (11), the generated limit is 12u.
  std::size_t longest = 0;
  for (const Decl* e : op.raises) longest = std::max(longest, e->repoId.size() + 1);
  c << i6 << "::CORBA::String_var _0KV_id(::korvo::readUserExceptionId(_0KV_giop, " << longest << "u));\n";
  // Each test compares the whole repository id, version included. The exception is read into a
  // local and the request completed before the throw, because the throw leaves the lambda.
  for (const Decl* e : op.raises)
    print(c, {{"i", i6}, {"macro", repoIdMacro(e)}, {"q", qname(e)}},
          "$i$if (::std::strcmp(_0KV_id.in(), $macro$) == 0) {\n"
          "$i$  $q$ _0KV_e;\n"
          "$i$  _0KV_e <<= _0KV_giop;\n"
          "$i$  _0KV_giop.RequestCompleted();\n"
          "$i$  throw _0KV_e;\n"
          "$i$}\n");
  // Reached in the stub only when no declared id matched, as each branch above ends in a throw.
  c << i6 << "_0KV_giop.RequestCompleted(1);\n" << i6 << "throw ::CORBA::MARSHAL(0, ::CORBA::COMPLETED_MAYBE);\n";
}

}  // namespace idl
