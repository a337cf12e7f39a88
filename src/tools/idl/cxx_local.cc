// Local interfaces: an abstract class over CORBA::LocalObject with the
// operations as pure virtual functions and the reference statics, its
// pointer and holder types. Nothing travels, so there is no proxy, no
// skeleton, no helper and nothing in the source file; the front end refuses
// a local interface wherever a value would be marshalled.
#include "cxx_generator.h"
#include "cxx_names.h"
#include "cxx_printer.h"

namespace idl {

void Generator::localInterfaceDecl(const Decl* d) {
  openScopes(d->parent);
  interfacePrelude(d);
  const std::string n = cxxId(d->name);
  h << "// The local interface " << qname(d).substr(2) << ": implemented by a class of the program, used in\n"
    << "// this process only.\n";
  interfaceClassHead(d, "class ", "public virtual ::CORBA::LocalObject");
  const std::vector<OpInfo> own = ownOps(d);
  for (const OpInfo& op : own) h << "  virtual " << signature(op, op.name, false) << " = 0;\n";
  if (!own.empty()) h << "\n";
  print(h, {{"n", n}},
        "  typedef $n$_ptr _ptr_type;\n"
        "  typedef $n$_var _var_type;\n"
        "  static $n$_ptr _duplicate($n$_ptr _0KV_p) { return ::korvo::localObjectHelper<$n$>::duplicate(_0KV_p); }\n"
        "  static $n$_ptr _narrow(::CORBA::Object_ptr _0KV_o) { return ::korvo::localNarrow<$n$>(_0KV_o); }\n"
        "  static $n$_ptr _nil() { return nullptr; }\n\n"
        " protected:\n"
        "  $n$() = default;\n"
        "  ~$n$() override = default;\n\n"
        " private:\n");
  interfaceClassTail(n);
}

}  // namespace idl
