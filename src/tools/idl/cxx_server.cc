// The server side of each interface: the skeleton a servant derives from,
// whose dispatch reads a request's arguments, calls the implementation and
// writes its result, out values or declared user exception.
#include "cxx_generator.h"
#include "cxx_names.h"
#include "cxx_printer.h"

namespace idl {

void Generator::serverClass(const Decl* d) {
  // An operation named dispatch stays visible beside the skeleton's own.
  std::string keep;
  for (const OpInfo& op : allOps(d))
    if (op.name == "dispatch") keep = "  using " + qname(op.owner) + "::dispatch;\n";
  print(h, {{"n", cxxId(d->name)}, {"e", exp()}, {"keep", keep}},
        "// The base of $n$ implementations: a local object of the root\n"
        "// manager with a fresh key, or with the key given.\n"
        "class $e$_sk_$n$ : public $n$ {\n"
        " public:\n"
        "  _sk_$n$();\n"
        "  explicit _sk_$n$(const ::korvoObjectKey& _0KV_k);\n"
        "  ~_sk_$n$() override;\n\n"
        "  // One more reference on this object, for the caller.\n"
        "  $n$_ptr _this();\n"
        "  ::korvoObjectKey _key();\n\n"
        "  // Reads the arguments of an operation of $n$, calls the\n"
        "  // implementation and writes its result or the declared user exception it\n"
        "  // raised. Without a response expected the operation runs and its outcome\n"
        "  // is dropped. Another name: false.\n"
        "  ::CORBA::Boolean dispatch(::GIOP_S& _0KV_s, const char* _0KV_op, ::CORBA::Boolean _0KV_response_expected) "
        "override;\n"
        "$keep$\n"
        " private:\n"
        "  _sk_$n$(const _sk_$n$&) = delete;\n"
        "  _sk_$n$& operator=(const _sk_$n$&) = delete;\n"
        "};\n\n");
}

void Generator::serverSource(const Decl* d) {
  const std::vector<OpInfo> all = allOps(d);
  print(c, {{"n", cxxId(d->name)}, {"q", qname(d).substr(2)}, {"sq", scopePrefix(d->parent) + "_sk_" + cxxId(d->name)}},
        "$sq$::_sk_$n$() = default;\n\n"
        "$sq$::_sk_$n$(const ::korvoObjectKey& _0KV_k) {\n"
        "  ::korvoRopeAndKey _0KV_rk(nullptr, _0KV_k.octets(), ::korvoObjectKey::size);\n"
        "  ::korvoObject::setRopeAndKey(_0KV_rk, 0);\n"
        "}\n\n"
        "$sq$::~_sk_$n$() = default;\n\n"
        "$q$_ptr $sq$::_this() { return $q$::_duplicate(this); }\n\n"
        "::korvoObjectKey $sq$::_key() {\n"
        "  unsigned char* _0KV_k = nullptr;\n"
        "  unsigned long _0KV_ks = 0;\n"
        "  ::korvoObject::getKey(_0KV_k, _0KV_ks);\n"
        "  return _0KV_ks == ::korvoObjectKey::size ? ::korvoObjectKey::fromOctets(_0KV_k) : ::korvoORB::nullkey();\n"
        "}\n\n"
        "::CORBA::Boolean $sq$::dispatch(::GIOP_S& _0KV_s, const char* _0KV_op, ::CORBA::Boolean "
        "_0KV_response_expected) {\n");
  if (all.empty()) c << "  (void)_0KV_s;\n  (void)_0KV_response_expected;\n";
  c << "  if (!_0KV_op) return 0;\n";
  for (const OpInfo& op : all) dispatchOp(d, op, "static_cast<" + qname(d) + "*>(this)");
  c << "  return 0;\n}\n\n";
}

namespace {

std::string holderName(const ParamInfo& p, const Slot& slot) {
  return slot.result ? std::string("_0KV_result") : "_0KV_a_" + p.name;
}

}  // namespace

// One operation of the skeleton: its arguments, the call on self (the
// servant as the class that declares the operations), the reply.
void Generator::dispatchOp(const Decl* iface, const OpInfo& op, const std::string& self) {
  const std::string opConst = "_0KV_op_" + flat(iface) + "_" + op.wire;
  const std::string i2 = "    ";
  c << "  if (::std::strcmp(_0KV_op, " << opConst << ") == 0) {\n";
  for (const ParamInfo& p : op.params) {
    if (p.dir == ParamDir::Out) continue;
    mappingOf(p.type).serverHolder(*this, c, p.type, Slot{p.dir, false}, "_0KV_a_" + p.name, i2);
    get(c, i2, p.type, "_0KV_a_" + p.name, "_0KV_s", "COMPLETED_NO");
  }
  c << i2 << "_0KV_s.RequestReceived();\n";
  for (const ParamInfo& p : op.params)
    if (p.dir == ParamDir::Out)
      mappingOf(p.type).serverHolder(*this, c, p.type, Slot{p.dir, false}, "_0KV_a_" + p.name, i2);
  if (op.result)
    mappingOf(op.result).serverHolder(*this, c, op.result, Slot{ParamDir::Out, true}, "_0KV_result", i2);
  dispatchCall(op, self);
  dispatchReply(op);
}

// The call of the implementation, through the class that declares the
// operations: a user operation may share a name with a member of the
// skeleton, such as dispatch.
void Generator::dispatchCall(const OpInfo& op, const std::string& self) {
  const std::string i2 = "    ";
  std::string call;
  if (op.result) call = "_0KV_result = ";
  call += self + "->" + op.name + "(";
  std::string after;
  for (std::size_t i = 0; i < op.params.size(); ++i) {
    const ParamInfo& p = op.params[i];
    const std::string v = "_0KV_a_" + p.name;
    call += (i ? ", " : "") + mappingOf(p.type).serverArg(*this, p.type, p.dir, v);
    after += mappingOf(p.type).serverAfter(*this, p.type, p.dir, v);
  }
  call += ");" + after;
  print(c, {{"i", i2}, {"call", call}},
        "$i$if (!_0KV_response_expected) {\n"
        "$i$  // The caller waits for nothing: the operation runs, and what it returns\n"
        "$i$  // or raises goes nowhere.\n"
        "$i$  try {\n"
        "$i$    $call$\n"
        "$i$  } catch (const ::CORBA::Exception&) {\n"
        "$i$    // Dropped with the result: there is no reply to carry it.\n"
        "$i$  }\n"
        "$i$  _0KV_s.ReplyCompleted();\n"
        "$i$  return 1;\n"
        "$i$}\n");
  if (op.raises.empty()) {
    c << i2 << call << "\n";
    return;
  }
  c << i2 << "try {\n" << i2 << "  " << call << "\n" << i2 << "}";
  for (const Decl* e : op.raises)
    print(c, {{"i", i2}, {"q", qname(e)}, {"macro", repoIdMacro(e)}},
          " catch (const $q$& _0KV_e) {\n"
          "$i$  ::korvo::idlReplyUserException(_0KV_s, $macro$, sizeof($macro$), _0KV_e);\n"
          "$i$  return 1;\n"
          "$i$}");
  c << "\n";
}

// The reply: heap values the implementation left null go out as empty
// values; then the result and the out and inout values.
void Generator::dispatchReply(const OpInfo& op) {
  const std::string i2 = "    ";
  std::vector<std::pair<ParamInfo, Slot>> outs;
  if (op.result) outs.emplace_back(ParamInfo{"", ParamDir::Out, op.result}, Slot{ParamDir::Out, true});
  for (const ParamInfo& p : op.params)
    if (p.dir != ParamDir::In) outs.emplace_back(p, Slot{p.dir, false});
  for (const auto& o : outs)
    mappingOf(o.first.type).serverFill(*this, c, o.first.type, o.second, holderName(o.first, o.second), i2);
  c << i2 << "::CORBA::ULong _0KV_off = ::GIOP_S::ReplyHeaderSize();\n";
  for (const auto& o : outs) {
    const Type* t = o.first.type;
    sizeOfMeasured(c, i2, t, mappingOf(t).serverValue(*this, t, o.second, holderName(o.first, o.second)), true,
                   "_0KV_off", "_0KV_len" + holderName(o.first, o.second).substr(4));
  }
  c << i2 << "_0KV_s.InitialiseReply(::GIOP::NO_EXCEPTION, _0KV_off);\n";
  for (const auto& o : outs) {
    const Type* t = o.first.type;
    putMeasured(c, i2, t, mappingOf(t).serverValue(*this, t, o.second, holderName(o.first, o.second)), true,
                "_0KV_s", "_0KV_len" + holderName(o.first, o.second).substr(4));
  }
  c << i2 << "_0KV_s.ReplyCompleted();\n" << i2 << "return 1;\n  }\n";
}

}  // namespace idl
