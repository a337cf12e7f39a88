// The Any operators of each user type: insertion copies (or, from a
// pointer, adopts) the value into the Any; extraction to a pointer leaves
// the value with the Any. Enums go in and out by value, arrays through
// their _forany holder.
#include "cxx_generator.h"
#include "cxx_names.h"
#include "cxx_printer.h"

namespace idl {

namespace {

// The names the operators of d are written with: the type, its TypeCode
// constant, the namespace they are defined in (the nearest module's, where
// they are declared), the export mark.
Vars anyVars(const Decl* d, const std::string& exportMark) {
  const Decl* ns = d->parent;
  while (ns && ns->kind != DeclKind::Module) ns = ns->parent;
  return {{"t", qname(d)}, {"tc", scopePrefix(d->parent) + "_tc_" + d->name}, {"ns", scopePrefix(ns)},
          {"e", exportMark}};
}

}  // namespace

// At namespace scope: after the class being written, if any.
void Generator::declareAnyOperators(const std::string& text, bool inClass) {
  if (inClass || pd_classDepth > 0) pd_after.push_back(text);
  else h << text;
}

void Generator::anyOperators(const Decl* d, bool inClass) {
  if (d->kind == DeclKind::Typedef && d->type->kind == TypeKind::Array) {
    arrayAnyOperators(d, inClass);
    return;
  }
  // Aliases of named types use the original's operators.
  if (d->kind == DeclKind::Typedef && d->type->kind != TypeKind::Sequence) return;
  Vars vars = anyVars(d, exp());
  if (d->kind == DeclKind::Enum) {
    declareAnyOperators(expand(vars,
                               "$e$void operator<<=(::CORBA::Any& _0KV_a, $t$ _0KV_v);\n"
                               "$e$::CORBA::Boolean operator>>=(const ::CORBA::Any& _0KV_a, $t$& _0KV_v);\n\n"),
                        inClass);
    print(c, vars,
          "void $ns$operator<<=(::CORBA::Any& _0KV_a, $t$ _0KV_v) {\n"
          "  ::MemBufferedStream _0KV_s;\n"
          "  $tc$->NP_fillInit(_0KV_s);\n"
          "  _0KV_v >>= _0KV_s;\n"
          "  _0KV_a.NP_replaceData($tc$, _0KV_s);\n"
          "}\n\n"
          "::CORBA::Boolean $ns$operator>>=(const ::CORBA::Any& _0KV_a, $t$& _0KV_v) {\n"
          "  ::CORBA::TypeCode_var _0KV_type(_0KV_a.type());\n"
          "  if (!_0KV_type->NP_expandEqual($tc$, 1)) return 0;\n"
          "  ::MemBufferedStream _0KV_s;\n"
          "  _0KV_a.NP_getBuffer(_0KV_s);\n"
          "  _0KV_v <<= _0KV_s;\n"
          "  return 1;\n"
          "}\n\n");
    return;
  }
  // An exception's encapsulation starts with its repository id.
  const bool isExc = d->kind == DeclKind::Exception;
  vars["writeId"] = isExc ? "  ::korvo::cdr_put_string(" + repoIdMacro(d) + ", _0KV_s);\n" : "";
  vars["readId"] =
      isExc ? "  ::CORBA::String_var _0KV_id(::korvo::cdr_get_terminated_string(_0KV_s, ::CORBA::COMPLETED_NO));\n" : "";
  declareAnyOperators(expand(vars,
                             "$e$void operator<<=(::CORBA::Any& _0KV_a, const $t$& _0KV_v);\n"
                             "$e$void operator<<=(::CORBA::Any& _0KV_a, $t$* _0KV_v);\n"
                             "$e$::CORBA::Boolean operator>>=(const ::CORBA::Any& _0KV_a, $t$*& _0KV_v);\n\n"),
                      inClass);
  // The value extracted is left with the Any, one per type: a second
  // extraction hands out the same pointer.
  print(c, vars,
        "void $ns$operator<<=(::CORBA::Any& _0KV_a, const $t$& _0KV_v) {\n"
        "  ::MemBufferedStream _0KV_s;\n"
        "  $tc$->NP_fillInit(_0KV_s);\n"
        "$writeId$"
        "  _0KV_v >>= _0KV_s;\n"
        "  _0KV_a.NP_replaceData($tc$, _0KV_s);\n"
        "}\n\n"
        "void $ns$operator<<=(::CORBA::Any& _0KV_a, $t$* _0KV_v) {\n"
        "  ::std::unique_ptr<$t$> _0KV_held(_0KV_v);\n"
        "  _0KV_a <<= static_cast<const $t$&>(*_0KV_held);\n"
        "}\n\n"
        "::CORBA::Boolean $ns$operator>>=(const ::CORBA::Any& _0KV_a, $t$*& _0KV_v) {\n"
        "  _0KV_v = nullptr;\n"
        "  ::CORBA::TypeCode_var _0KV_type(_0KV_a.type());\n"
        "  if (!_0KV_type->NP_expandEqual($tc$, 1)) return 0;\n"
        "  void (*const _0KV_release)(void*) = [](void* _0KV_p) { delete static_cast<$t$*>(_0KV_p); };\n"
        "  if (void* _0KV_held = _0KV_a.NP_heldData(_0KV_release)) {\n"
        "    _0KV_v = static_cast<$t$*>(_0KV_held);\n"
        "    return 1;\n"
        "  }\n"
        "  ::MemBufferedStream _0KV_s;\n"
        "  _0KV_a.NP_getBuffer(_0KV_s);\n"
        "$readId$"
        "  ::std::unique_ptr<$t$> _0KV_value(new $t$);\n"
        "  *_0KV_value <<= _0KV_s;\n"
        "  _0KV_v = _0KV_value.get();\n"
        "  _0KV_a.NP_holdData(_0KV_value.release(), _0KV_release);\n"
        "  return 1;\n"
        "}\n\n");
}

// An array has no C++ type of its own: its operators take the T_forany
// holder, which the array's typedef alone defines.
void Generator::arrayAnyOperators(const Decl* d, bool inClass) {
  Vars vars = anyVars(d, exp());
  declareAnyOperators(expand(vars,
                             "$e$void operator<<=(::CORBA::Any& _0KV_a, const $t$_forany& _0KV_v);\n"
                             "$e$::CORBA::Boolean operator>>=(const ::CORBA::Any& _0KV_a, $t$_forany& _0KV_v);\n\n"),
                      inClass);
  std::ostringstream putBody, getBody;
  put(putBody, "  ", d->type, "_0KV_p", true, "_0KV_s");
  get(getBody, "  ", d->type, "_0KV_p", "_0KV_s", "COMPLETED_NO");
  vars["put"] = putBody.str();
  vars["get"] = getBody.str();
  print(c, vars,
        "void $ns$operator<<=(::CORBA::Any& _0KV_a, const $t$_forany& _0KV_v) {\n"
        "  // A nocopy holder hands its array over: freed however the insertion ends.\n"
        "  ::korvo::arrayVar<$t$_slice> _0KV_adopted(_0KV_v.NP_nocopy() ? static_cast<$t$_slice*>(_0KV_v) : nullptr);\n"
        "  const $t$_slice* _0KV_p = _0KV_v.in();\n"
        "  ::MemBufferedStream _0KV_s;\n"
        "  $tc$->NP_fillInit(_0KV_s);\n"
        "$put$"
        "  _0KV_a.NP_replaceData($tc$, _0KV_s);\n"
        "}\n\n"
        "::CORBA::Boolean $ns$operator>>=(const ::CORBA::Any& _0KV_a, $t$_forany& _0KV_v) {\n"
        "  ::CORBA::TypeCode_var _0KV_type(_0KV_a.type());\n"
        "  if (!_0KV_type->NP_expandEqual($tc$, 1)) return 0;\n"
        "  void (*const _0KV_release)(void*) = [](void* _0KV_x) { $t$_free(static_cast<$t$_slice*>(_0KV_x)); };\n"
        "  if (void* _0KV_held = _0KV_a.NP_heldData(_0KV_release)) {\n"
        "    _0KV_v = static_cast<$t$_slice*>(_0KV_held);\n"
        "    return 1;\n"
        "  }\n"
        "  ::MemBufferedStream _0KV_s;\n"
        "  _0KV_a.NP_getBuffer(_0KV_s);\n"
        "  ::korvo::arrayVar<$t$_slice> _0KV_value($t$_alloc());\n"
        "  $t$_slice* _0KV_p = _0KV_value.inout();\n"
        "$get$"
        "  _0KV_v = _0KV_value._retn();\n"
        "  _0KV_a.NP_holdData(static_cast<$t$_slice*>(_0KV_v), _0KV_release);\n"
        "  return 1;\n"
        "}\n\n");
}

}  // namespace idl
