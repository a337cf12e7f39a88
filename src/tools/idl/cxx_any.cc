#include "cxx_generator.h"
#include "cxx_names.h"

namespace idl {

// At namespace scope: after the class being written, if any.
void Generator::declareAnyOperators(const std::string& text, bool inClass) {
  if (inClass || pd_classDepth > 0) pd_after.push_back(text);
  else h << text;
}

void Generator::anyOperators(const Decl* d, bool inClass) {
  // Insertion copies (or, from a pointer, adopts) the value into the Any;
  // extraction to a pointer leaves the value with the Any.
  if (d->kind == DeclKind::Typedef && d->type->kind == TypeKind::Array) {
    arrayAnyOperators(d, inClass);
    return;
  }
  // Aliases of named types use the original's operators.
  if (d->kind == DeclKind::Typedef && d->type->kind != TypeKind::Sequence) return;
  // Enums go in and out by value, the others as objects.
  const bool byValue = d->kind == DeclKind::Enum;
  const std::string t = qname(d);
  std::string tc = qname(d->parent);
  tc = (tc.empty() ? std::string() : tc.substr(2) + "::") + "_tc_" + d->name;
  std::ostringstream decl;
  const std::string e = exp();
  if (byValue) {
    decl << e << "void operator<<=(::CORBA::Any& a, " << t << " v);\n";
    decl << e << "::CORBA::Boolean operator>>=(const ::CORBA::Any& a, " << t << "& v);\n\n";
  } else {
    decl << e << "void operator<<=(::CORBA::Any& a, const " << t << "& v);\n";
    decl << e << "void operator<<=(::CORBA::Any& a, " << t << "* v);\n";
    decl << e << "::CORBA::Boolean operator>>=(const ::CORBA::Any& a, " << t << "*& v);\n\n";
  }
  declareAnyOperators(decl.str(), inClass);
  // Defined in the namespace they were declared in: the nearest module.
  const Decl* ns = d->parent;
  while (ns && ns->kind != DeclKind::Module) ns = ns->parent;
  std::string nsq = qname(ns);
  nsq = nsq.empty() ? std::string() : nsq.substr(2) + "::";
  const bool isExc = d->kind == DeclKind::Exception;
  const std::string writeId = isExc ? "  ::korvo::cdr_put_string(" + repoIdMacro(d) + ", s);\n" : "";
  if (byValue) {
    c << "void " << nsq << "operator<<=(::CORBA::Any& a, " << t << " v) {\n  ::MemBufferedStream s;\n  " << tc
      << "->NP_fillInit(s);\n  v >>= s;\n  a.NP_replaceData(" << tc << ", s);\n}\n\n";
    c << "::CORBA::Boolean " << nsq << "operator>>=(const ::CORBA::Any& a, " << t << "& v) {\n"
      << "  ::CORBA::TypeCode_var type(a.type());\n  if (!type->NP_expandEqual(" << tc << ", 1)) return 0;\n"
      << "  ::MemBufferedStream s;\n  a.NP_getBuffer(s);\n  v <<= s;\n  return 1;\n}\n\n";
    return;
  }
  c << "void " << nsq << "operator<<=(::CORBA::Any& a, const " << t << "& v) {\n  ::MemBufferedStream s;\n  " << tc
    << "->NP_fillInit(s);\n" << writeId << "  v >>= s;\n  a.NP_replaceData(" << tc << ", s);\n}\n\n";
  c << "void " << nsq << "operator<<=(::CORBA::Any& a, " << t << "* v) {\n  ::std::unique_ptr<" << t << "> held(v);\n"
    << "  a <<= static_cast<const " << t << "&>(*held);\n}\n\n";
  c << "::CORBA::Boolean " << nsq << "operator>>=(const ::CORBA::Any& a, " << t << "*& v) {\n  v = nullptr;\n"
    << "  ::CORBA::TypeCode_var type(a.type());\n  if (!type->NP_expandEqual(" << tc << ", 1)) return 0;\n"
    << "  ::MemBufferedStream s;\n  a.NP_getBuffer(s);\n";
  if (isExc) c << "  ::CORBA::String_var id(::korvo::cdr_get_terminated_string(s, ::CORBA::COMPLETED_NO));\n";
  c << "  ::std::unique_ptr<" << t << "> value(new " << t << ");\n  *value <<= s;\n  v = value.get();\n"
    << "  a.NP_holdData(value.release(), [](void* p) { delete static_cast<" << t << "*>(p); });\n  return 1;\n}\n\n";
}

// An array has no C++ type of its own: its operators take the T_forany
// holder, which the array's typedef alone defines.
void Generator::arrayAnyOperators(const Decl* d, bool inClass) {
  const std::string t = qname(d);
  std::string tc = qname(d->parent);
  tc = (tc.empty() ? std::string() : tc.substr(2) + "::") + "_tc_" + d->name;
  const std::string e = exp();
  std::ostringstream decl;
  decl << e << "void operator<<=(::CORBA::Any& a, const " << t << "_forany& v);\n";
  decl << e << "::CORBA::Boolean operator>>=(const ::CORBA::Any& a, " << t << "_forany& v);\n\n";
  declareAnyOperators(decl.str(), inClass);
  const Decl* ns = d->parent;
  while (ns && ns->kind != DeclKind::Module) ns = ns->parent;
  std::string nsq = qname(ns);
  nsq = nsq.empty() ? std::string() : nsq.substr(2) + "::";
  c << "void " << nsq << "operator<<=(::CORBA::Any& a, const " << t << "_forany& v) {\n"
    << "  // A nocopy holder hands its array over: freed however the insertion ends.\n"
    << "  ::korvo::arrayVar<" << t << "_slice> adopted(v.NP_nocopy() ? static_cast<" << t << "_slice*>(v) : nullptr);\n"
    << "  const " << t << "_slice* p = v.in();\n  ::MemBufferedStream s;\n  " << tc << "->NP_fillInit(s);\n";
  put(c, "  ", d->type, "p", true, "s");
  c << "  a.NP_replaceData(" << tc << ", s);\n}\n\n";
  c << "::CORBA::Boolean " << nsq << "operator>>=(const ::CORBA::Any& a, " << t << "_forany& v) {\n"
    << "  ::CORBA::TypeCode_var type(a.type());\n  if (!type->NP_expandEqual(" << tc << ", 1)) return 0;\n"
    << "  ::MemBufferedStream s;\n  a.NP_getBuffer(s);\n"
    << "  ::korvo::arrayVar<" << t << "_slice> value(" << t << "_alloc());\n"
    << "  " << t << "_slice* p = value.inout();\n";
  get(c, "  ", d->type, "p", "s", "COMPLETED_NO");
  c << "  v = value._retn();\n"
    << "  a.NP_holdData(static_cast<" << t << "_slice*>(v), [](void* x) { " << t << "_free(static_cast<" << t
    << "_slice*>(x)); });\n  return 1;\n}\n\n";
}


}  // namespace idl
