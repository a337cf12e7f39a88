/*
 * Turns an IDL tree into the text of one C++ header and one C++ source file. generateCxx() runs a
 * Generator, whose run() writes the fixed top of both files and then walks the tree through defs()
 * and def(); the writer for each kind of definition adds declarations to stream h and function
 * bodies to stream c. Text that may not stand inside a class is queued while one is open and
 * written by flushAfter() once it is closed. Anonymous sequences and arrays get their names in
 * pd_anon before a member using them is written. The statements of sizeOf(), put() and get() must
 * agree on order and layout, because they describe the same octets.
 */
#include "cxx_backend.h"

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "diagnostics.h"

namespace idl {

namespace {

// ---------------------------------------------------------------- names

const std::set<std::string>& cxxKeywords() {
  static const std::set<std::string> k = {
      "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case", "catch",
      "char", "char16_t", "char32_t", "class", "compl", "const", "constexpr", "const_cast", "continue",
      "decltype", "default", "delete", "do", "double", "dynamic_cast", "else", "enum", "explicit", "export",
      "extern", "false", "float", "for", "friend", "goto", "if", "inline", "int", "long", "mutable",
      "namespace", "new", "noexcept", "not", "not_eq", "nullptr", "operator", "or", "or_eq", "private",
      "protected", "public", "register", "reinterpret_cast", "return", "short", "signed", "sizeof", "static",
      "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local", "throw", "true",
      "try", "typedef", "typeid", "typename", "union", "unsigned", "using", "virtual", "void", "volatile",
      "wchar_t", "while", "xor", "xor_eq"};
  return k;
}

// IDL allows names that C++ reserves, so an operation called delete becomes _cxx_delete in C++.
// Only the C++ spelling changes: operation names on the wire, TypeCode names and the macros made
// from flat() keep the IDL name.
std::string cxxId(const std::string& name) { return cxxKeywords().count(name) ? "_cxx_" + name : name; }

// The C++ name of d with its scopes, "::M::I::S".
std::string qname(const Decl* d) {
  // The root has no parent and yields an empty string, so a result is either empty or starts with
  // "::". Code that defines a member outside its class cuts those two characters off with
  // substr(2): after a return type such as ::M::S, a leading "::" would be read as a continuation
  // of that type's name.
  if (!d || !d->parent) return std::string();
  return qname(d->parent) + "::" + cxxId(d->name);
}

// The flat name of d, "M_I_S", used for macros and file-local names.
std::string flat(const Decl* d) {
  if (!d || !d->parent) return std::string();
  const std::string up = flat(d->parent);
  return up.empty() ? d->name : up + "_" + d->name;
}

// The macro expands to a string literal, so the generated code can take its sizeof, which counts
// the terminating NUL as well.
std::string repoIdMacro(const Decl* d) { return flat(d) + "_IntfRepoID"; }

// Octal escapes have exactly three digits, so a digit that follows in the text cannot join them:
// octet 7 followed by the character 1 gives \0071. The question mark is escaped too, as \077, so
// that two of them cannot start a trigraph.
std::string cString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "\\%03o", c);
      out += b;
    }
  }
  return out + "\"";
}

// Keeps the low eight bits, so a value stored as negative comes out as its octet: -1 gives '\377'.
// The quote and the backslash also take the octal form, '\047' and '\134'. The longest result is
// six characters, which fits the buffer with its terminator.
std::string charLiteral(std::int64_t v) {
  const unsigned c = static_cast<unsigned>(v) & 0xffu;
  if (c >= 0x20 && c < 0x7f && c != '\'' && c != '\\') return std::string("'") + static_cast<char>(c) + "'";
  char b[8];
  std::snprintf(b, sizeof b, "'\\%03o'", c);
  return b;
}

// ---------------------------------------------------------------- type categories

enum class Cat { Basic, Enum, String, ObjRef, TC, AnyValue, Struct, Union, Sequence, Array };

// Sorts types by how they are passed and marshalled. Aliases are resolved first, so a typedef of a
// sequence is a Sequence; code that needs the typedef's own name has to look at t itself. Of the
// named types, what is not an enum, struct or union counts as an object reference, which covers
// both an interface and its forward declaration.
Cat category(const Type* t) {
  t = resolveAlias(t);
  switch (t->kind) {
    case TypeKind::String: return Cat::String;
    case TypeKind::Object: return Cat::ObjRef;
    case TypeKind::TypeCode: return Cat::TC;
    case TypeKind::Any: return Cat::AnyValue;
    case TypeKind::Sequence: return Cat::Sequence;
    case TypeKind::Array: return Cat::Array;
    case TypeKind::Named:
      switch (t->named->kind) {
        case DeclKind::Enum: return Cat::Enum;
        case DeclKind::Struct: return Cat::Struct;
        case DeclKind::Union: return Cat::Union;
        default: return Cat::ObjRef;
      }
    default: return Cat::Basic;
  }
}

std::string basicName(TypeKind k) {
  switch (k) {
    case TypeKind::Short: return "::CORBA::Short";
    case TypeKind::Long: return "::CORBA::Long";
    case TypeKind::UShort: return "::CORBA::UShort";
    case TypeKind::ULong: return "::CORBA::ULong";
    case TypeKind::Float: return "::CORBA::Float";
    case TypeKind::Double: return "::CORBA::Double";
    case TypeKind::Char: return "::CORBA::Char";
    case TypeKind::Boolean: return "::CORBA::Boolean";
    case TypeKind::Octet: return "::CORBA::Octet";
    default: return "?";
  }
}

// The size of a basic value in CDR, where it is also the alignment. The default serves the types
// of one octet: char, boolean and octet.
unsigned basicSize(TypeKind k) {
  switch (k) {
    case TypeKind::Short:
    case TypeKind::UShort: return 2;
    case TypeKind::Long:
    case TypeKind::ULong:
    case TypeKind::Float: return 4;
    case TypeKind::Double: return 8;
    default: return 1;
  }
}

// The interface a reference type names (null for Object).
const Decl* interfaceOf(const Type* t) {
  // Leads from a forward declaration to the definition, so that both name one class. Callers also
  // use the null as a test: plain Object has no generated _out class and no helper class.
  t = resolveAlias(t);
  if (t->kind != TypeKind::Named) return nullptr;
  const Decl* d = t->named;
  return d->kind == DeclKind::Forward ? d->full : d;
}

// The class with the reference statics: "::M::I" or "::CORBA::Object".
std::string refClass(const Type* t) {
  const Decl* i = interfaceOf(t);
  return i ? qname(i) : "::CORBA::Object";
}

std::string refPtr(const Type* t) { return refClass(t) + "_ptr"; }

// The function that duplicates a reference of t, usable before the
// interface class is complete.
std::string refDuplicate(const Type* t) {
  const Decl* i = interfaceOf(t);
  return i ? qname(i) + "_Helper::duplicate" : "::CORBA::Object::_duplicate";
}
std::string refVar(const Type* t) { return refClass(t) + "_var"; }

// The fewest octets a value can take on the wire (for the sequence count check).
unsigned minWire(const Type* t) {
  // Padding is left out, so the figure is a lower bound: a struct of a long and a string counts 4
  // + 4 = 8. A string counts its length word, an object reference the lengths of its type id and
  // of its profile list. A sequence counts 4 without a look at its element, which is also what
  // ends the recursion for a type that contains itself through a sequence.
  t = resolveAlias(t);
  switch (category(t)) {
    case Cat::Basic: return basicSize(t->kind);
    case Cat::Enum: return 4;
    case Cat::String: return 4;
    case Cat::ObjRef: return 8;
    case Cat::TC:
    case Cat::AnyValue: return 4;
    case Cat::Sequence: return 4;
    case Cat::Array: {
      // The product of the dimensions and the element's size: long a[4][5] needs 4 * 4 * 5 = 80
      // octets. It is computed in a wider type and capped before it is narrowed to unsigned.
      unsigned long long n = minWire(t->element);
      for (auto d : t->dims) n *= d;
      return n > 0x7fffffffu ? 0x7fffffffu : static_cast<unsigned>(n);
    }
    case Cat::Struct: {
      unsigned long long n = 0;
      for (const Decl* m : t->named->members) n += minWire(m->type);
      // A struct without members counts as 1, so that the minimum handed to the count check is not
      // zero.
      return n > 0x7fffffffu ? 0x7fffffffu : static_cast<unsigned>(n ? n : 1);
    }
    // The discriminator alone, since a union may hold a value for which it has no member.
    case Cat::Union: return minWire(t->named->discriminator);
  }
  return 1;
}

// ---------------------------------------------------------------- generator

struct ParamInfo {
  std::string name;  // C++ name
  ParamDir dir = ParamDir::In;
  const Type* type = nullptr;
};

// One call as the writers see it. ownOps() makes one from an operation, and one or two from an
// attribute. The two names differ where C++ reserves the word: operation delete has wire "delete"
// and name "_cxx_delete". A null result means void.
struct OpInfo {
  std::string wire;     // the operation name on the wire
  std::string name;     // C++ member name
  const Type* result = nullptr;
  std::vector<ParamInfo> params;
  std::vector<Decl*> raises;
  bool oneway = false;
  const Decl* owner = nullptr;
};

// Holds the state of one run: both output streams, the namespaces now open, the indentation, the
// names given to anonymous types and the queues of delayed text. The tree, the options and the
// diagnostics stream are held by reference and must outlive the object. A generator serves one
// run, as the streams are not emptied afterwards.
class Generator {
 public:
  Generator(const Tree& tree, const CxxOptions& options, std::ostream& diag)
      : pd_tree(tree), pd_opt(options), pd_diag(diag) {}

  bool run(std::string& header, std::string& source);

 private:
  // ---- type text
  std::string typeName(const Type* t);      // value type
  std::string memberType(const Type* t);    // type of a struct member / sequence element
  std::string paramDecl(const ParamInfo& p, bool raw);
  std::string resultType(const Type* t);
  std::string sliceName(const Type* t);
  std::string arrayElem(const Type* t);    // element type of an array, with the dims after the first
  // Structs and unions of variable length are returned through the heap, by pointer; those of
  // fixed length go by value or plain reference. Much of the code below branches on this.
  bool isVar(const Type* t) { return !isFixedLength(t); }
  bool needsRaw(const ParamInfo& p);
  bool routed(const OpInfo& op);

  // ---- marshalling statements
  void sizeOf(std::ostream& o, const std::string& ind, const Type* t, const std::string& e, bool holder,
              const std::string& off, int depth = 0);
  void put(std::ostream& o, const std::string& ind, const Type* t, const std::string& e, bool holder,
           const std::string& s, int depth = 0);
  void get(std::ostream& o, const std::string& ind, const Type* t, const std::string& lv, const std::string& s,
           const char* status, int depth = 0);
  // Loops over every element of the array t, through the dimensions of
  // typedef'd arrays it is made of; body gets the indentation, the element
  // expression, the next depth and the element type (not an array).
  void arrayLoop(std::ostream& o, const std::string& ind, const Type* t, const std::string& e, int depth,
                 const std::function<void(const std::string&, const std::string&, int, const Type*)>& body);

  // ---- declarations
  void defs(const Decl* scope, bool inClass);
  void def(const Decl* d, bool inClass);
  void enumDecl(const Decl* d, bool inClass);
  void structDecl(const Decl* d, bool inClass);
  void unionDecl(const Decl* d, bool inClass);
  void exceptionDecl(const Decl* d, bool inClass);
  void typedefDecl(const Decl* d, bool inClass);
  void constDecl(const Decl* d, bool inClass);
  void interfacePrelude(const Decl* d);
  void interfaceDecl(const Decl* d);
  void anonymousTypes(const Decl* owner, const std::vector<Decl*>& members);
  void sequenceClass(const std::string& scopeQ, const std::string& name, const Type* t, bool named = false);
  void arrayTypedef(const std::string& scopeQ, const std::string& name, const Type* t, bool functions);
  void marshalMembers(const std::string& cls, const std::vector<std::pair<std::string, const Type*>>& members);
  void cdrMinWire(const std::string& cls, unsigned n);

  // ---- TypeCodes and Any operators
  bool hasTypeCode(const Decl* d);
  std::string tcExpr(const Type* t);
  void typeCode(const Decl* d, bool inClass);
  void anyOperators(const Decl* d, bool inClass);
  void arrayAnyOperators(const Decl* d, bool inClass);
  std::map<const Decl*, int> pd_tcState;  // 1: being looked at, 2: has one, 3: recursive

  // ---- interface parts
  std::vector<OpInfo> ownOps(const Decl* iface);
  std::vector<OpInfo> allOps(const Decl* iface);
  std::string signature(const OpInfo& op, const std::string& cls, bool raw, bool withNames = true);
  void proxyOp(const Decl* iface, const OpInfo& op);
  void dispatchOp(const Decl* iface, const OpInfo& op);
  void wrapperOp(const Decl* iface, const OpInfo& op);
  void interfaceSource(const Decl* iface);

  // ---- namespaces of the header
  void openScopes(const Decl* scope);
  void closeScopes();
  void atGlobal(const std::string& text);

  // The export mark with its separating blank, or nothing, so that it can be written in front of a
  // name without a further test.
  std::string exp() const { return pd_opt.exportMacro.empty() ? std::string() : pd_opt.exportMacro + " "; }
  void error(const Location& at, const std::string& m) {
    pd_diag << at.file << ':' << at.line << ':' << at.column << ": error: " << m << '\n';
    pd_ok = false;
  }
  // A declaration without a file name counts as the main file's, so it is written too.
  bool fromMain(const Decl* d) const { return d->loc.file == pd_tree.mainFile || d->loc.file.empty(); }

  const Tree& pd_tree;
  const CxxOptions& pd_opt;
  std::ostream& pd_diag;
  bool pd_ok = true;
  std::ostringstream h;
  std::ostringstream c;
  std::vector<std::string> pd_ns;  // open namespaces of the header
  std::string pd_ind;              // indentation inside classes of the header
  // The key is the address of the Type node, not its structure: two members that both say
  // sequence<long> are two nodes and get a name each. A name is found only through the very node
  // it was stored for.
  std::map<const Type*, std::string> pd_anon;  // names given to anonymous sequence/array member types
  std::set<const Decl*> pd_preluded;           // interfaces whose typedefs are out
  std::set<const Decl*> pd_undefinedOut;       // interfaces defined nowhere, written as empty ones
  // Definitions that must follow the class being written, at namespace scope.
  std::vector<std::string> pd_after;
  std::vector<std::string> pd_afterGlobal;  // the same, at global scope
  // Above zero while a class body is being written. Text that belongs at namespace or global scope
  // is then queued, because h is in the middle of the class.
  int pd_classDepth = 0;
  // To be called with no class open. The namespace texts go out first, into the namespaces open
  // now. The global ones are swapped into a local list before the loop, because atGlobal() appends
  // to pd_afterGlobal itself when a class is open and would change the vector being walked.
  void flushAfter() {
    for (const std::string& a : pd_after) h << a;
    if (!pd_after.empty()) h << "\n";
    pd_after.clear();
    std::vector<std::string> g;
    g.swap(pd_afterGlobal);
    for (const std::string& a : g) atGlobal(a);
  }
};

// ---------------------------------------------------------------- type text

std::string Generator::typeName(const Type* t) {
  // Looked up first, because an anonymous sequence or array has no name in the IDL. Its name must
  // have been stored by sequenceClass() or arrayTypedef() before anything asks for it; otherwise
  // the placeholder at the end of the switch lands in the output.
  auto it = pd_anon.find(t);
  if (it != pd_anon.end()) return it->second;
  switch (t->kind) {
    case TypeKind::String: return "char*";
    case TypeKind::Object: return "::CORBA::Object_ptr";
    case TypeKind::TypeCode: return "::CORBA::TypeCode_ptr";
    case TypeKind::Any: return "::CORBA::Any";
    case TypeKind::Named: {
      const Decl* d = t->named;
      if (d->kind == DeclKind::Interface || d->kind == DeclKind::Forward) return refPtr(t);
      if (d->kind == DeclKind::Typedef) {
        // A typedef normally keeps its own C++ name, but three categories stand for pointers:
        // typedef string Name is still char*, a TypeCode alias is TypeCode_ptr, and an alias J of
        // an interface is J_ptr, which typedefDecl() declares.
        const Cat k = category(t);
        if (k == Cat::ObjRef) return qname(d) + "_ptr";
        if (k == Cat::String) return "char*";
        if (k == Cat::TC) return "::CORBA::TypeCode_ptr";
      }
      return qname(d);
    }
    case TypeKind::Sequence:
    case TypeKind::Array:
      return "?anonymous";
    default:
      return basicName(t->kind);
  }
}

// Inside structs, unions, sequences and arrays the pointer-like types are kept in holder classes
// instead of bare pointers; the rest are held as typeName() gives them. This is why marshalling
// code for members passes holder as true and reads them through in().
std::string Generator::memberType(const Type* t) {
  switch (category(t)) {
    case Cat::String: return "::CORBA::String_member";
    case Cat::TC: return "::CORBA::TypeCode_member";
    case Cat::ObjRef: {
      // An alias of an interface keeps its own name here: for typedef I J a member of type J is a
      // J_var.
      if (t->kind == TypeKind::Named && t->named->kind == DeclKind::Typedef) return qname(t->named) + "_var";
      return refVar(t);
    }
    default: return typeName(t);
  }
}

std::string Generator::sliceName(const Type* t) { return typeName(t) + "_slice"; }

// A null type is void, as for attribute setters. An array cannot be returned by value in C++, so
// its result is a pointer to the slice, the array without its first dimension. Sequences go by
// pointer whatever they contain.
std::string Generator::resultType(const Type* t) {
  if (!t) return "void";
  switch (category(t)) {
    case Cat::Basic:
    case Cat::Enum:
    case Cat::String:
    case Cat::ObjRef:
    case Cat::TC: return typeName(t);
    case Cat::AnyValue: return "::CORBA::Any*";
    case Cat::Struct:
    case Cat::Union: return isVar(t) ? typeName(t) + "*" : typeName(t);
    case Cat::Sequence: return typeName(t) + "*";
    case Cat::Array: return sliceName(t) + "*";
  }
  return "void";
}

// True for out parameters that the public signature declares as an _out class: references,
// sequences and structs or unions of variable length. The other out types are plain references or
// pointers already. Object is included although both of its forms are the same text; wrapperOp()
// then just passes it through a local variable.
bool Generator::needsRaw(const ParamInfo& p) {
  if (p.dir != ParamDir::Out) return false;
  const Cat k = category(p.type);
  return k == Cat::ObjRef || k == Cat::Sequence || ((k == Cat::Struct || k == Cat::Union) && isVar(p.type));
}

// One such parameter is enough to split the operation in two: a public function that is not
// virtual and takes _out arguments, written by wrapperOp(), and a private virtual _0KV__ function
// that takes plain references. The proxy, the nil object and the interface class must all ask this
// same question, or their overrides would not match.
bool Generator::routed(const OpInfo& op) {
  for (const ParamInfo& p : op.params)
    if (needsRaw(p)) return true;
  return false;
}

// With raw set, gives the form used by the private virtual functions, where an out parameter is a
// reference to a pointer. Without it, the form users see. The two differ just where needsRaw()
// holds.
std::string Generator::paramDecl(const ParamInfo& p, bool raw) {
  const Type* t = p.type;
  const std::string n = typeName(t);
  switch (category(t)) {
    case Cat::Basic:
    case Cat::Enum:
      return p.dir == ParamDir::In ? n : n + "&";
    case Cat::String:
      return p.dir == ParamDir::In ? "const char*" : "char*&";
    case Cat::ObjRef:
      if (p.dir == ParamDir::In) return n;
      // Object has no _out class: its out form is the reference itself.
      if (p.dir == ParamDir::InOut || raw || !interfaceOf(t)) return n + "&";
      // A reference type's name ends in _ptr, so cutting four characters and adding _out turns
      // ::M::I_ptr into ::M::I_out.
      return n.substr(0, n.size() - 4) + "_out";
    case Cat::TC:
      return p.dir == ParamDir::In ? n : n + "&";
    case Cat::AnyValue:
      if (p.dir == ParamDir::In) return "const ::CORBA::Any&";
      return p.dir == ParamDir::InOut ? "::CORBA::Any&" : "::CORBA::Any*&";
    case Cat::Struct:
    case Cat::Union:
    case Cat::Sequence:
      if (p.dir == ParamDir::In) return "const " + n + "&";
      // A struct or union of fixed length needs no allocation by the callee, so its out form is
      // the same plain reference as inout.
      if (p.dir == ParamDir::InOut || (category(t) != Cat::Sequence && !isVar(t))) return n + "&";
      return raw ? n + "*&" : n + "_out";
    case Cat::Array:
      // An array parameter decays to a pointer to its slice, so the bare type already lets the
      // callee write into the caller's array. An out array of variable length is allocated by the
      // callee and needs a reference to the slice pointer.
      if (p.dir == ParamDir::In) return "const " + n;
      if (p.dir == ParamDir::Out && isVar(t)) return sliceName(t) + "*&";
      return n;
  }
  return n;
}

// ---------------------------------------------------------------- marshalling

void Generator::arrayLoop(std::ostream& o, const std::string& ind, const Type* t, const std::string& e, int depth,
                          const std::function<void(const std::string&, const std::string&, int, const Type*)>& body) {
  // Gathers the dimensions of arrays of typedef'd arrays into one list: with typedef long Row[3],
  // a member Row m[2] gives 2 and 3, hence two nested loops around m[i][j]. The body receives the
  // innermost element type unresolved, so a typedef's name is not lost.
  std::vector<std::uint32_t> dims;
  const Type* a = resolveAlias(t);
  for (;;) {
    dims.insert(dims.end(), a->dims.begin(), a->dims.end());
    const Type* inner = resolveAlias(a->element);
    if (inner->kind != TypeKind::Array) break;
    a = inner;
  }
  std::string idx = e;
  std::string in = ind;
  for (std::size_t k = 0; k < dims.size(); ++k) {
    // The names carry the depth as well as the dimension, _0KV_i0_0 and _0KV_i0_1 for the example,
    // so that loops written by a nested call cannot hide these.
    const std::string v = "_0KV_i" + std::to_string(depth) + "_" + std::to_string(k);
    o << in << "for (::CORBA::ULong " << v << " = 0; " << v << " < " << dims[k] << "u; ++" << v << ")\n";
    in += "  ";
    idx += "[" + v + "]";
  }
  // The indentation has grown by one step per dimension, so taking one off lines the braces up
  // with the innermost for. An array needs at least one dimension for this.
  o << in.substr(0, in.size() - 2) << "{\n";
  body(in, idx, depth + 1, a->element);
  o << in.substr(0, in.size() - 2) << "}\n";
}

// Writes statements that advance the offset variable past e, padding included. The total is handed
// to InitialiseRequest() or InitialiseReply() before the statements of put() run, so the two
// functions must cover the same values in the same order. holder says that e is a holder object,
// whose string or reference is read through in(), rather than a bare pointer.
void Generator::sizeOf(std::ostream& o, const std::string& ind, const Type* t, const std::string& e, bool holder,
                       const std::string& off, int depth) {
  const Type* r = resolveAlias(t);
  switch (category(t)) {
    case Cat::Basic:
      o << ind << off << " = ::korvo::NP_alignedSize<" << basicName(r->kind) << ">(" << off << ");\n";
      return;
    case Cat::Enum:
      o << ind << off << " = ::korvo::NP_alignedSize<" << qname(r->named) << ">(" << off << ");\n";
      return;
    case Cat::String: {
      const std::string p = holder ? e + ".in()" : e;
      if (r->bound)
        o << ind << off << " = ::korvo::idlBoundedStringSize(" << off << ", " << p << ", " << r->bound << "u);\n";
      else
        o << ind << off << " = ::korvo::stringArgSize(" << off << ", ::korvo::cdr_string_length(" << p << "));\n";
      return;
    }
    case Cat::ObjRef: {
      // References are sized in std::size_t while the running offset is a ::CORBA::ULong, so the
      // sum passes through a function of the runtime on its way back to the narrower type.
      const std::string p = holder ? e + ".in()" : e;
      o << ind << off << " = ::korvo::idlCheckedSize(" << refClass(t) << "::NP_alignedSize(" << p << ", " << off
        << "));\n";
      return;
    }
    case Cat::TC:
      o << ind << off << " = " << e << "->NP_alignedSize(" << off << ");\n";
      return;
    case Cat::AnyValue:
    case Cat::Struct:
    case Cat::Union:
    case Cat::Sequence:
      o << ind << off << " = " << e << ".NP_alignedSize(" << off << ");\n";
      return;
    case Cat::Array:
      // Elements of an array are declared with memberType(), so strings and references among them
      // are holders whatever the array itself was.
      arrayLoop(o, ind, t, e, depth, [&](const std::string& in, const std::string& el, int d, const Type* et) {
        sizeOf(o, in, et, el, true, off, d);
      });
      return;
  }
}

// Writes the statements that marshal e, in the layout sizeOf() has counted. Most categories have
// an operator for it; strings and references go through functions because a bare pointer has no
// such operator. A string's bound is not repeated here: it takes part in the size statement, which
// comes earlier.
void Generator::put(std::ostream& o, const std::string& ind, const Type* t, const std::string& e, bool holder,
                    const std::string& s, int depth) {
  switch (category(t)) {
    case Cat::Basic:
    case Cat::Enum:
    case Cat::AnyValue:
    case Cat::Struct:
    case Cat::Union:
    case Cat::Sequence:
      o << ind << e << " >>= " << s << ";\n";
      return;
    case Cat::TC:
      // The expression is a pointer or a holder of one, so the TypeCode's member operator has to
      // be called by name.
      o << ind << e << "->operator>>=(" << s << ");\n";
      return;
    case Cat::String:
      o << ind << "::korvo::cdr_put_string(" << (holder ? e + ".in()" : e) << ", " << s << ");\n";
      return;
    case Cat::ObjRef:
      o << ind << refClass(t) << "::marshalObjRef(" << (holder ? e + ".in()" : e) << ", " << s << ");\n";
      return;
    case Cat::Array:
      arrayLoop(o, ind, t, e, depth, [&](const std::string& in, const std::string& el, int d, const Type* et) {
        put(o, in, et, el, true, s, d);
      });
      return;
  }
}

// Writes the statements that read lv back, the mirror image of put(). status is the completion
// status named in the string-reading call: callers pass COMPLETED_NO for data read before an
// operation runs and COMPLETED_MAYBE for a reply. A string bound of 0 stands for unbounded.
void Generator::get(std::ostream& o, const std::string& ind, const Type* t, const std::string& lv,
                    const std::string& s, const char* status, int depth) {
  const Type* r = resolveAlias(t);
  switch (category(t)) {
    case Cat::Basic:
    case Cat::Enum:
    case Cat::AnyValue:
    case Cat::Struct:
    case Cat::Union:
    case Cat::Sequence:
      o << ind << lv << " <<= " << s << ";\n";
      return;
    case Cat::TC:
      // A blank TypeCode, held before it is read into.
      o << ind << "{\n" << ind << "  ::CORBA::TypeCode_ptr _0KV_tc = new ::CORBA::TypeCode(::CORBA::tk_null);\n" << ind
        << "  " << lv << " = _0KV_tc;\n" << ind << "  _0KV_tc->operator<<=(" << s << ");\n" << ind << "}\n";
      return;
    case Cat::String:
      o << ind << lv << " = ::korvo::idlGetString(" << s << ", " << r->bound << "u, ::CORBA::" << status << ");\n";
      return;
    case Cat::ObjRef:
      o << ind << lv << " = " << refClass(t) << "::unmarshalObjRef(" << s << ");\n";
      return;
    case Cat::Array:
      arrayLoop(o, ind, t, lv, depth, [&](const std::string& in, const std::string& el, int d, const Type* et) {
        get(o, in, et, el, s, status, d);
      });
      return;
  }
}

// ---------------------------------------------------------------- header scopes

void Generator::openScopes(const Decl* scope) {
  // Moves the header from the namespaces now open to those of scope with the fewest changes. The
  // shared outer part stays open: from A::B to A::C closes B and opens C. Given the root, whose
  // path is empty, it closes what is open.
  std::vector<std::string> want;
  for (const Decl* d = scope; d && d->parent; d = d->parent) want.insert(want.begin(), cxxId(d->name));
  std::size_t common = 0;
  while (common < want.size() && common < pd_ns.size() && want[common] == pd_ns[common]) ++common;
  while (pd_ns.size() > common) {
    h << "}  // namespace " << pd_ns.back() << "\n\n";
    pd_ns.pop_back();
  }
  for (std::size_t i = common; i < want.size(); ++i) {
    h << "namespace " << want[i] << " {\n\n";
    pd_ns.push_back(want[i]);
  }
}

void Generator::closeScopes() {
  while (!pd_ns.empty()) {
    h << "}  // namespace " << pd_ns.back() << "\n\n";
    pd_ns.pop_back();
  }
}

// Writes text outside every namespace. With a class open that is impossible, so the text waits for
// flushAfter(). Otherwise the open namespaces are closed and reopened around it; their names are
// copied first, because closeScopes() empties the list.
void Generator::atGlobal(const std::string& text) {
  if (pd_classDepth > 0) {
    pd_afterGlobal.push_back(text);
    return;
  }
  std::vector<std::string> saved = pd_ns;
  closeScopes();
  h << text;
  for (const std::string& n : saved) {
    h << "namespace " << n << " {\n\n";
    pd_ns.push_back(n);
  }
}

// Tells the runtime's sequence templates the smallest wire size of a generated type. A template
// specialisation may not be written inside a class or inside an unrelated namespace, hence the
// route through atGlobal().
void Generator::cdrMinWire(const std::string& cls, unsigned n) {
  std::ostringstream o;
  o << "template <>\nstruct korvo::cdr_min_wire_size<" << cls << "> {\n  static constexpr unsigned int value = " << n
    << ";\n};\n\n";
  atGlobal(o.str());
}

// ---------------------------------------------------------------- definitions

void Generator::defs(const Decl* scope, bool inClass) {
  for (const Decl* d : scope->defs) {
    // At namespace scope, definitions from included files are left to the headers made from those
    // files. Modules are entered whatever their own location says, and their contents are then
    // filtered one by one. Inside a class nothing is filtered, since the class was already chosen.
    if (!inClass && !fromMain(d) && d->kind != DeclKind::Module) continue;
    def(d, inClass);
  }
}

void Generator::def(const Decl* d, bool inClass) {
  switch (d->kind) {
    case DeclKind::Module:
      // No namespace is opened here. The definitions inside call openScopes() when they have
      // something to write, so a module that contributes nothing leaves no empty namespace behind.
      defs(d, false);
      return;
    case DeclKind::Forward:
      // The definition's own header has the prelude.
      if (!fromMain(d) || (d->full->defined && !fromMain(d->full))) return;
      openScopes(d->parent);
      interfacePrelude(d->full);
      // Declared but defined nowhere in the file: an interface with no
      // operations of its own, so that references to it work.
      if (!d->full->defined && pd_undefinedOut.insert(d->full).second) interfaceDecl(d->full);
      return;
    case DeclKind::Interface:
      if (!fromMain(d)) return;
      interfaceDecl(d);
      return;
    case DeclKind::Struct:
    case DeclKind::Union:
    case DeclKind::Enum:
    case DeclKind::Typedef:
    case DeclKind::Exception: {
      // Each user type: its C++ mapping, then its TypeCode constant.
      using TypeWriter = void (Generator::*)(const Decl*, bool);
      // The five kinds share one sequence of steps around the writer: open the namespaces, write
      // the type, write its TypeCode and Any operators, then flush what was queued. The type has
      // to come first because the operators name it. For a nested type the flush is left to the
      // enclosing class.
      const TypeWriter write = d->kind == DeclKind::Struct    ? &Generator::structDecl
                               : d->kind == DeclKind::Union   ? &Generator::unionDecl
                               : d->kind == DeclKind::Enum    ? &Generator::enumDecl
                               : d->kind == DeclKind::Typedef ? &Generator::typedefDecl
                                                              : &Generator::exceptionDecl;
      if (!inClass) openScopes(d->parent);
      (this->*write)(d, inClass);
      typeCode(d, inClass);
      if (!inClass) flushAfter();
      return;
    }
    case DeclKind::Const:
      if (!inClass) openScopes(d->parent);
      constDecl(d, inClass);
      return;
    default:
      return;
  }
}

// The values are written out as ordinals from 0, which is also how CDR transmits an enum. The
// macro defines operators at namespace scope and gets the number of enumerators; inside a class it
// has to wait until the class is closed.
void Generator::enumDecl(const Decl* d, bool inClass) {
  const std::string& in = pd_ind;
  h << in << "enum " << cxxId(d->name) << " {";
  for (std::size_t i = 0; i < d->enumerators.size(); ++i)
    h << (i ? ", " : " ") << cxxId(d->enumerators[i]->name) << " = " << i;
  h << " };\n";
  const std::string ops = "KORVO_CDR_ENUM_OPERATORS(" + qname(d) + ", " + std::to_string(d->enumerators.size()) + ")\n";
  if (inClass) pd_after.push_back(ops);
  else h << ops;
  h << "\n";
}

// Gives a C++ name to a member type the IDL left unnamed: member data of type sequence<long> gets
// _data_seq, and an array member grid gets _grid. Must run before the members are written, since
// memberType() finds the names in pd_anon.
void Generator::anonymousTypes(const Decl* owner, const std::vector<Decl*>& members) {
  const std::string q = qname(owner);
  for (const Decl* m : members) {
    const Type* t = m->type;
    if (t->kind == TypeKind::Sequence) {
      sequenceClass(q, "_" + cxxId(m->name) + "_seq", t);
    } else if (t->kind == TypeKind::Array) {
      // The element's sequence comes first, because arrayTypedef() asks for the element's name at
      // once. Anonymous arrays get no alloc, dup or free functions, hence the false below.
      if (t->element->kind == TypeKind::Sequence) sequenceClass(q, "_" + cxxId(m->name) + "_elem_seq", t->element);
      arrayTypedef(q, "_" + cxxId(m->name), t, false);
    }
  }
}

// Writes the bodies of the functions kMarshalDecls declares, for a class whose value is the plain
// run of its members. Members are handled in declaration order, which is the order on the wire, so
// reordering the list would change the protocol.
void Generator::marshalMembers(const std::string& qcls,
                               const std::vector<std::pair<std::string, const Type*>>& members) {
  const std::string cls = qcls.substr(0, 2) == "::" ? qcls.substr(2) : qcls;
  c << "::CORBA::ULong " << cls << "::NP_alignedSize(::CORBA::ULong _0KV_off) const {\n";
  for (const auto& m : members) sizeOf(c, "  ", m.second, m.first, true, "_0KV_off");
  c << "  return _0KV_off;\n}\n\n";
  // Both stream classes get identical bodies, the network one for messages and the memory one for
  // the Any operators. A class without members leaves the stream parameter unnamed, since nothing
  // would use it.
  for (const char* st : {"::NetBufferedStream", "::MemBufferedStream"}) {
    c << "void " << cls << "::operator>>=(" << st << "& " << (members.empty() ? "" : "_0KV_s") << ") const {\n";
    for (const auto& m : members) put(c, "  ", m.second, m.first, true, "_0KV_s");
    c << "}\n\n";
    c << "void " << cls << "::operator<<=(" << st << "& " << (members.empty() ? "" : "_0KV_s") << ") {\n";
    for (const auto& m : members) get(c, "  ", m.second, m.first, "_0KV_s", "COMPLETED_NO");
    c << "}\n\n";
  }
}

namespace {
// The declarations every marshalled class carries. Their bodies come from marshalMembers(),
// sequenceClass() or unionDecl(), so a change here needs the same change in all three.
const char kMarshalDecls[] =
    "::CORBA::ULong NP_alignedSize(::CORBA::ULong initialoffset) const;\n"
    "void operator>>=(::NetBufferedStream& s) const;\n"
    "void operator>>=(::MemBufferedStream& s) const;\n"
    "void operator<<=(::NetBufferedStream& s);\n"
    "void operator<<=(::MemBufferedStream& s);\n";

void indented(std::ostream& o, const std::string& ind, const char* text) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) o << ind << line << "\n";
}
}  // namespace

// Inside the struct the order matters to the C++ compiler: nested definitions, then names for
// anonymous member types, then the members that use both. The indentation is saved as a copy, not
// a reference, because pd_ind changes while the body is written and is restored from it.
void Generator::structDecl(const Decl* d, bool inClass) {
  const std::string in = pd_ind;
  const std::string name = cxxId(d->name);
  h << in << "struct " << exp() << name << " {\n";
  pd_ind = in + "  ";
  ++pd_classDepth;
  for (const Decl* n : d->defs) def(n, true);
  anonymousTypes(d, d->members);
  for (const Decl* m : d->members) {
    const Cat k = category(m->type);
    h << pd_ind << memberType(m->type) << " " << cxxId(m->name);
    // Numbers and enums would otherwise start indeterminate. An enum starts at its first
    // enumerator, the one with ordinal 0; members of class type have constructors of their own.
    if (k == Cat::Basic) h << " = 0";
    if (k == Cat::Enum) h << " = " << qname(namedDecl(m->type)->enumerators[0]);
    h << ";\n";
  }
  h << "\n";
  indented(h, pd_ind, kMarshalDecls);
  pd_ind = in;
  --pd_classDepth;
  h << in << "};\n";
  // A temporary type node naming this struct, so that isFixedLength() and minWire() can be asked
  // about it. It lives on the stack and must not be stored in pd_anon. The cast is needed because
  // the field is not const; nothing writes through it.
  Type self;
  self.kind = TypeKind::Named;
  self.named = const_cast<Decl*>(d);
  h << in << "typedef ::korvo::structVar<" << name << "> " << name << "_var;\n";
  // A fixed-length value is filled in by the callee in place, so its _out is a plain reference. A
  // variable-length one arrives as a heap pointer and needs the structOut class.
  if (isFixedLength(&self)) h << in << "typedef " << name << "& " << name << "_out;\n\n";
  else h << in << "typedef ::korvo::structOut<" << name << "> " << name << "_out;\n\n";
  cdrMinWire(qname(d), minWire(&self));
  std::vector<std::pair<std::string, const Type*>> ms;
  for (const Decl* m : d->members) ms.emplace_back(cxxId(m->name), m->type);
  marshalMembers(qname(d), ms);
  if (!inClass) flushAfter();
}

// An exception is marshalled like a struct but is a class derived from UserException, with a
// constructor taking the members. Its bodies and the repository id macro are shared with the reply
// code of proxyOp() and dispatchOp() and with the Any operators.
void Generator::exceptionDecl(const Decl* d, bool inClass) {
  const std::string in = pd_ind;
  const std::string name = cxxId(d->name);
  // A macro ignores scopes, which is why its name holds the flattened path, M_I_E_IntfRepoID for
  // exception E of interface M::I. It may therefore be written in the middle of a class.
  h << "#define " << repoIdMacro(d) << " " << cString(d->repoId) << "\n";
  h << in << "class " << exp() << name << " : public ::CORBA::UserException {\n" << in << " public:\n";
  pd_ind = in + "  ";
  ++pd_classDepth;
  for (const Decl* n : d->defs) def(n, true);
  anonymousTypes(d, d->members);
  for (const Decl* m : d->members) {
    const Cat k = category(m->type);
    h << pd_ind << memberType(m->type) << " " << cxxId(m->name);
    if (k == Cat::Basic) h << " = 0";
    if (k == Cat::Enum) h << " = " << qname(namedDecl(m->type)->enumerators[0]);
    h << ";\n";
  }
  if (!d->members.empty()) h << "\n";
  h << pd_ind << name << "() = default;\n";
  h << pd_ind << name << "(const " << name << "&) = default;\n";
  h << pd_ind << name << "& operator=(const " << name << "&) = default;\n";
  h << pd_ind << "~" << name << "() override;\n";
  h << pd_ind << "const char* _name() const override;\n";
  h << pd_ind << "const char* _rep_id() const override;\n";
  std::vector<std::string> ctorParams;
  // C++ cannot assign one array to another, so an exception with an array member gets no
  // constructor from members. The declaration here and the definition further down test the same
  // condition and must go on doing so.
  bool arrays = false;
  for (const Decl* m : d->members) {
    ParamInfo p{"_0KV_" + m->name, ParamDir::In, m->type};
    if (category(m->type) == Cat::Array) arrays = true;
    // The prefix on the parameter names keeps them apart from the members they are assigned to.
    ctorParams.push_back(paramDecl(p, false) + " " + p.name);
  }
  if (!d->members.empty() && !arrays) {
    h << pd_ind << (d->members.size() == 1 ? "explicit " : "") << name << "(";
    for (std::size_t i = 0; i < ctorParams.size(); ++i) h << (i ? ", " : "") << ctorParams[i];
    h << ");\n";
  }
  h << "\n";
  indented(h, pd_ind, kMarshalDecls);
  pd_ind = in;
  --pd_classDepth;
  h << in << "};\n\n";
  if (!inClass) flushAfter();
  const std::string q = qname(d);
  c << q << "::~" << name << "() = default;\n\n";
  c << "const char* " << q << "::_name() const { return " << cString(d->name) << "; }\n\n";
  c << "const char* " << q << "::_rep_id() const { return " << repoIdMacro(d) << "; }\n\n";
  if (!d->members.empty() && !arrays) {
    c << q << "::" << name << "(";
    for (std::size_t i = 0; i < ctorParams.size(); ++i) c << (i ? ", " : "") << ctorParams[i];
    c << ") {\n";
    for (const Decl* m : d->members) {
      const std::string a = "_0KV_" + m->name;
      // References and TypeCodes arrive as in arguments that still belong to the caller, so the
      // exception takes a duplicate of its own. Assigning the bare pointer would leave the holder
      // releasing a reference it had not acquired.
      if (category(m->type) == Cat::ObjRef)
        c << "  " << cxxId(m->name) << " = " << refClass(m->type) << "::_duplicate(" << a << ");\n";
      else if (category(m->type) == Cat::TC)
        c << "  " << cxxId(m->name) << " = ::CORBA::TypeCode::_duplicate(" << a << ");\n";
      else
        c << "  " << cxxId(m->name) << " = " << a << ";\n";
    }
    c << "}\n\n";
  }
  std::vector<std::pair<std::string, const Type*>> ms;
  for (const Decl* m : d->members) ms.emplace_back(cxxId(m->name), m->type);
  // Covers the members alone. The repository id that precedes them on the wire is written and read
  // elsewhere: by the reply code, and by the Any operators as a separate step.
  marshalMembers(q, ms);
}

// Writes the C++ class for sequence type t, called name inside scopeQ, together with its _var and
// _out. There are two routes: a typedef or a thin class over a template of the runtime, or a full
// class whose marshalling code is written here. named tells a typedef'd sequence from an anonymous
// one.
void Generator::sequenceClass(const std::string& scopeQ, const std::string& name, const Type* t, bool named) {
  const std::string& in = pd_ind;
  const std::string q = scopeQ + "::" + name;
  const Type* el = t->element;
  // For sequence<sequence<long>> the inner class is written first, under the outer name with _elem
  // added, because the outer one names it as its element type. If the inner one is already known
  // it is not written again.
  if (el->kind == TypeKind::Sequence && !pd_anon.count(el)) sequenceClass(scopeQ, name + "_elem", el);
  pd_anon[t] = q;
  const Type* re = resolveAlias(el);
  const Cat k = category(el);
  const std::string et = memberType(el);
  // An array cannot be a buffer element: the buffer holds it in a struct,
  // and the element operators reach through it.
  const bool ofArrays = k == Cat::Array;
  const std::string bufEl = ofArrays ? "_0KV_" + name + "_element" : et;
  if (ofArrays) h << in << "struct " << bufEl << " {\n" << in << "  " << et << " _0KV_v;\n" << in << "};\n";
  // The runtime's own templates serve unbounded sequences of basic types, structs, unions and
  // sequences. Strings, references, enums, TypeCodes, Anys and arrays, and whatever has a bound,
  // take the second route.
  const bool runtimeTemplate =
      !t->bound && (k == Cat::Basic || k == Cat::Struct || k == Cat::Union || k == Cat::Sequence);
  if (runtimeTemplate) {
    std::string tmpl;
    if (k == Cat::Basic && re->kind == TypeKind::Octet) {
      tmpl = "::_CORBA_Unbounded_Sequence__Octet";
    } else if (k == Cat::Basic) {
      const std::string sz = std::to_string(basicSize(re->kind));
      // The two numbers are the element's size and alignment, equal for basic CDR types: a
      // sequence of long ends in ", 4, 4>".
      tmpl = "::_CORBA_Unbounded_Sequence_w_FixSizeElement<" + et + ", " + sz + ", " + sz + ">";
    } else {
      tmpl = "::_CORBA_Unbounded_Sequence<" + et + ">";
    }
    if (named) {
      // A typedef'd sequence is a class of its own on the runtime's
      // template, so that two typedefs of one element type stay distinct
      // types (each with its own Any operators) and still convert.
      const std::string i2 = in + "  ";
      h << in << "class " << exp() << name << " : public " << tmpl << " {\n" << in << " public:\n";
      // Inherits the template's constructors. The constructor's name is the template's without the
      // leading "::" and without arguments, so ::_CORBA_Unbounded_Sequence<T> is cut to
      // _CORBA_Unbounded_Sequence. The octet template has no argument list; the search then finds
      // nothing and the cut runs to the end of the name.
      h << i2 << "using " << tmpl << "::" << tmpl.substr(2, tmpl.find('<') - 2) << ";\n";
      h << i2 << name << "() = default;\n";
      // Inheriting constructors leaves out the base's copy constructor, so the conversion from a
      // plain template sequence, and with it from another typedef of the same element, is declared
      // by hand.
      h << i2 << name << "(const " << tmpl << "& other) : " << tmpl << "(other) {}\n";
      h << in << "};\n";
    } else {
      h << in << "typedef " << tmpl << " " << name << ";\n";
    }
    h << in << "typedef ::_CORBA_Sequence_Var<" << name << ", " << et << "> " << name << "_var;\n";
    h << in << "typedef ::_CORBA_Sequence_OUT_arg<" << name << ", " << et << "> " << name << "_out;\n\n";
    return;
  }
  // Element types the runtime's templates do not marshal, and bounded
  // sequences: a class of its own on the common base.
  const std::string base = "::_CORBA_Sequence<" + bufEl + ">";
  const std::string i2 = in + "  ";
  h << in << "class " << exp() << name << " : public " << base << " {\n" << in << " public:\n";
  if (t->bound) {
    // The bound is fixed by the type, so a bounded sequence's constructors do not take a maximum;
    // they pass the bound to the base themselves.
    h << i2 << name << "() : " << base << "(" << t->bound << "u) {}\n";
    h << i2 << name << "(::CORBA::ULong _0KV_len, " << bufEl << "* _0KV_buf, ::CORBA::Boolean _0KV_release = 0)\n"
      << i2 << "    : " << base << "(" << t->bound << "u, _0KV_len, _0KV_buf, _0KV_release) {}\n";
  } else {
    h << i2 << name << "() = default;\n";
    h << i2 << "explicit " << name << "(::CORBA::ULong _0KV_max) : " << base << "(_0KV_max) {}\n";
    h << i2 << name << "(::CORBA::ULong _0KV_max, ::CORBA::ULong _0KV_len, " << bufEl << "* _0KV_buf, ::CORBA::Boolean _0KV_release = 0)\n"
      << i2 << "    : " << base << "(_0KV_max, _0KV_len, _0KV_buf, _0KV_release) {}\n";
  }
  if (ofArrays) {
    // Hides the wrapping struct: the user indexes the sequence and gets the array, while the base
    // class stores structs. The marshalling code below uses the same operator and so sees arrays
    // too.
    h << i2 << et << "& operator[](::CORBA::ULong _0KV_i) { return " << base << "::operator[](_0KV_i)._0KV_v; }\n";
    h << i2 << "const " << et << "& operator[](::CORBA::ULong _0KV_i) const { return " << base
      << "::operator[](_0KV_i)._0KV_v; }\n";
  }
  h << i2 << name << "(const " << name << "&) = default;\n";
  h << i2 << name << "& operator=(const " << name << "&) = default;\n";
  h << i2 << "~" << name << "() = default;\n\n";
  // Declaring length(n) in this class hides both forms of the base's length, so the getter is
  // repeated next to it.
  h << i2 << "::CORBA::ULong length() const { return " << base << "::length(); }\n";
  if (t->bound) {
    h << i2 << "// Beyond the bound: ::CORBA::BAD_PARAM(0, COMPLETED_NO).\n";
    h << i2 << "void length(::CORBA::ULong n) {\n"
      << i2 << "  if (n > " << t->bound << "u) ::_CORBA_bound_check_error();\n"
      << i2 << "  " << base << "::length(n);\n"
      << i2 << "}\n";
  } else {
    h << i2 << "void length(::CORBA::ULong n) { " << base << "::length(n); }\n";
  }
  h << "\n";
  indented(h, i2, kMarshalDecls);
  h << in << "};\n";
  h << in << "typedef ::_CORBA_Sequence_Var<" << name << ", " << et << "> " << name << "_var;\n";
  h << in << "typedef ::_CORBA_Sequence_OUT_arg<" << name << ", " << et << "> " << name << "_out;\n\n";

  // The bodies that follow use the class name without its leading "::". The value is a count of
  // four octets, aligned to 4, and then the elements one after the other.
  const std::string cls = q.substr(2);
  c << "::CORBA::ULong " << cls << "::NP_alignedSize(::CORBA::ULong _0KV_off) const {\n"
    << "  _0KV_off = ::korvo::aligned_size_step(_0KV_off, ::korvo::ALIGN_4, 4);\n"
    << "  for (::CORBA::ULong _0KV_n = 0; _0KV_n < length(); ++_0KV_n) {\n";
  sizeOf(c, "    ", el, "(*this)[_0KV_n]", true, "_0KV_off");
  c << "  }\n  return _0KV_off;\n}\n\n";
  for (const char* st : {"::NetBufferedStream", "::MemBufferedStream"}) {
    c << "void " << cls << "::operator>>=(" << st << "& _0KV_s) const {\n"
      << "  ::CORBA::ULong _0KV_len = length();\n  _0KV_len >>= _0KV_s;\n"
      << "  for (::CORBA::ULong _0KV_n = 0; _0KV_n < _0KV_len; ++_0KV_n) {\n";
    put(c, "    ", el, "(*this)[_0KV_n]", true, "_0KV_s");
    c << "  }\n}\n\n";
    c << "void " << cls << "::operator<<=(" << st << "& _0KV_s) {\n"
      << "  ::CORBA::ULong _0KV_len;\n  _0KV_len <<= _0KV_s;\n";
    // Reading checks the count before length() makes room for it: first against the bound, if
    // there is one, then against the message, where minWire() gives the least each element can
    // take. A count of 1000 for elements of at least 4 octets thus calls for 4000 more octets in
    // the stream.
    if (t->bound) c << "  if (_0KV_len > " << t->bound << "u) ::_CORBA_marshal_error();\n";
    c << "  ::korvo::check_count_fits(_0KV_s, _0KV_len, " << minWire(el) << "u);\n"
      << "  length(_0KV_len);\n"
      << "  for (::CORBA::ULong _0KV_n = 0; _0KV_n < _0KV_len; ++_0KV_n) {\n";
    get(c, "    ", el, "(*this)[_0KV_n]", "_0KV_s", "COMPLETED_NO");
    c << "  }\n}\n\n";
  }
}

// Writes the array type and its slice and, when functions is set, the alloc, free, copy and dup
// functions with the _var and _forany classes. Array typedefs ask for them; anonymous array
// members do not.
void Generator::arrayTypedef(const std::string& scopeQ, const std::string& name, const Type* t, bool functions) {
  const std::string& in = pd_ind;
  const std::string q = scopeQ + "::" + name;
  pd_anon[t] = q;
  const std::string et = memberType(t->element);
  std::string dims, rest;
  for (std::size_t i = 0; i < t->dims.size(); ++i) {
    dims += "[" + std::to_string(t->dims[i]) + "]";
    // The slice is the array without its first dimension: for long a[2][3] the type gets [2][3]
    // and the slice [3]. With a single dimension the slice is just the element type.
    if (i) rest += "[" + std::to_string(t->dims[i]) + "]";
  }
  h << in << "typedef " << et << " " << name << dims << ";\n";
  h << in << "typedef " << et << " " << name << "_slice" << rest << ";\n";
  if (!functions) {
    h << "\n";
    return;
  }
  const std::string n0 = std::to_string(t->dims[0]);
  // Inside a class these helpers would otherwise become member functions that need an object, so
  // they are declared static there.
  const char* stat = pd_classDepth > 0 ? "static " : "";
  // Allocation uses new[] with the first dimension as its count, so that it returns a slice
  // pointer; _free must stay the matching delete[].
  h << in << stat << "inline " << name << "_slice* " << name << "_alloc() { return new " << name << "_slice[" << n0
    << "]; }\n";
  h << in << stat << "inline void " << name << "_free(" << name << "_slice* p) { delete[] p; }\n";
  h << in << stat << "inline void " << name << "_copy(" << name << "_slice* to, const " << name
    << "_slice* from) {\n";
  {
    std::ostringstream body;
    // The loop is built for the name "to", and cutting those two characters leaves the indices for
    // the other side: to[i][j] = from[i][j]. Elements are copied one at a time because arrays
    // cannot be assigned.
    arrayLoop(body, in + "  ", t, "to", 0, [&](const std::string& ind, const std::string& el, int, const Type*) {
      body << ind << el << " = " << "from" << el.substr(2) << ";\n";
    });
    h << body.str();
  }
  h << in << "}\n";
  h << in << stat << "inline " << name << "_slice* " << name << "_dup(const " << name << "_slice* p) {\n"
    << in << "  if (!p) return nullptr;\n"
    << in << "  " << name << "_slice* r = " << name << "_alloc();\n"
    << in << "  " << name << "_copy(r, p);\n"
    << in << "  return r;\n"
    << in << "}\n";
  h << in << "typedef ::korvo::arrayVar<" << name << "_slice> " << name << "_var;\n";
  // A class of its own: two array typedefs of one shape have distinct
  // _forany types, and so distinct Any operators.
  const std::string forany = "::korvo::arrayForany<" + name + "_slice>";
  h << in << "class " << name << "_forany : public " << forany << " {\n"
    << in << " public:\n"
    << in << "  using " << forany << "::arrayForany;\n"
    << in << "  using " << forany << "::operator=;\n"
    << in << "};\n\n";
}

// Sequences and arrays define a new type and are handled first. The rest are aliases, for which
// the original's companions (_var, _out, _ptr, as far as the category has them) are declared again
// under the new name, because generated signatures and members use the alias's name.
void Generator::typedefDecl(const Decl* d, bool inClass) {
  (void)inClass;
  const std::string& in = pd_ind;
  const std::string name = cxxId(d->name);
  const std::string scopeQ = qname(d->parent);
  const Type* t = d->type;
  switch (t->kind) {
    case TypeKind::Sequence:
      sequenceClass(scopeQ, name, t, true);
      // While the class was being written its type node had to have a name. From here on the type
      // is reached through the typedef, so the entry is dropped and pd_anon keeps to types without
      // a name of their own.
      pd_anon.erase(t);
      return;
    case TypeKind::Array:
      if (t->element->kind == TypeKind::Sequence) sequenceClass(scopeQ, "_" + name + "_elem_seq", t->element);
      arrayTypedef(scopeQ, name, t, true);
      pd_anon.erase(t);
      return;
    default:
      break;
  }
  const Cat k = category(t);
  switch (k) {
    case Cat::Basic:
    case Cat::Enum:
      h << in << "typedef " << typeName(t) << " " << name << ";\n\n";
      return;
    case Cat::String:
      h << in << "typedef char* " << name << ";\n" << in << "typedef ::CORBA::String_var " << name << "_var;\n\n";
      return;
    case Cat::TC:
      h << in << "typedef ::CORBA::TypeCode_ptr " << name << "_ptr;\n" << in << "typedef ::CORBA::TypeCode_var " << name
        << "_var;\n\n";
      return;
    case Cat::AnyValue:
      h << in << "typedef ::CORBA::Any " << name << ";\n" << in << "typedef ::CORBA::Any_var " << name << "_var;\n\n";
      return;
    case Cat::ObjRef: {
      const std::string cls = t->kind == TypeKind::Object ? "::CORBA::Object" : typeName(t);
      const std::string base = t->kind == TypeKind::Object ? "::CORBA::Object"
                               : (t->named->kind == DeclKind::Typedef ? qname(t->named) : refClass(t));
      h << in << "typedef " << base << " " << name << ";\n";
      h << in << "typedef " << base << "_ptr " << name << "_ptr;\n";
      h << in << "typedef " << base << "_var " << name << "_var;\n";
      // Object has no _out class, so its alias gets none either; paramDecl() makes the same
      // exception.
      if (t->kind != TypeKind::Object) h << in << "typedef " << base << "_out " << name << "_out;\n";
      h << "\n";
      (void)cls;
      return;
    }
    case Cat::Struct:
    case Cat::Union:
    case Cat::Sequence: {
      const std::string base = typeName(t);
      h << in << "typedef " << base << " " << name << ";\n";
      h << in << "typedef " << base << "_var " << name << "_var;\n";
      h << in << "typedef " << base << "_out " << name << "_out;\n\n";
      return;
    }
    case Cat::Array: {
      const std::string base = typeName(t);
      const char* stat = pd_classDepth > 0 ? "static " : "";
      h << in << "typedef " << base << " " << name << ";\n";
      h << in << "typedef " << base << "_slice " << name << "_slice;\n";
      h << in << "typedef " << base << "_var " << name << "_var;\n";
      h << in << "typedef " << base << "_forany " << name << "_forany;\n";
      // An alias of an array forwards to the original's functions instead of writing the loops a
      // second time. What one name allocates can be freed under the other.
      h << in << stat << "inline " << name << "_slice* " << name << "_alloc() { return " << base << "_alloc(); }\n";
      h << in << stat << "inline void " << name << "_free(" << name << "_slice* p) { " << base << "_free(p); }\n";
      h << in << stat << "inline " << name << "_slice* " << name << "_dup(const " << name << "_slice* p) { return "
        << base << "_dup(p); }\n\n";
      return;
    }
  }
}

void Generator::constDecl(const Decl* d, bool inClass) {
  const std::string& in = pd_ind;
  const Type* r = resolveAlias(d->type);
  const std::string pre = inClass ? "static constexpr " : "constexpr ";
  const std::string name = cxxId(d->name);
  const ConstValue& v = d->value;
  std::string type, value;
  switch (v.kind) {
    case ValueKind::Integer:
      type = typeName(d->type);
      // C++ reads -2147483648 as a minus applied to 2147483648, which does not fit a 32-bit int.
      // Written as a subtraction the value keeps the type int. Unsigned types get the u suffix
      // instead.
      if (r->kind == TypeKind::Long && v.i == -2147483648ll) value = "-2147483647 - 1";
      else value = std::to_string(v.i) + (r->kind == TypeKind::ULong || r->kind == TypeKind::UShort ? "u" : "");
      break;
    case ValueKind::Char: type = "::CORBA::Char"; value = charLiteral(v.i); break;
    case ValueKind::Boolean: type = "::CORBA::Boolean"; value = v.i ? "1" : "0"; break;
    case ValueKind::Float: {
      char b[64];
      if (r->kind == TypeKind::Float) std::snprintf(b, sizeof b, "%.9g", v.f);
      else std::snprintf(b, sizeof b, "%.17g", v.f);
      value = b;
      // A whole number prints without a point, and an F cannot follow a bare integer: 5 becomes
      // 5.0 and then, for float, 5.0F. Text with a point or an exponent, such as 1e+20, is left
      // alone.
      if (value.find_first_of(".eEn") == std::string::npos) value += ".0";
      if (r->kind == TypeKind::Float) value += "F";
      type = typeName(d->type);
      break;
    }
    case ValueKind::String:
      h << in << pre << "const char* " << name << " = " << cString(v.s) << ";\n\n";
      return;
    case ValueKind::Enumerator:
      type = typeName(d->type);
      value = qname(v.enumerator);
      break;
  }
  h << in << pre << type << " " << name << " = " << value << ";\n\n";
}

// Writes the union as a class with a discriminator and a data member per IDL member. First it
// works out which discriminator values the labels leave free, then come the class with its
// accessors and finally the marshalling bodies, which switch on the discriminator.
void Generator::unionDecl(const Decl* d, bool inClass) {
  const std::string in = pd_ind;
  const std::string name = cxxId(d->name);
  const std::string q = qname(d);
  const Type* dt = d->discriminator;
  const Type* rd = resolveAlias(dt);
  const bool isEnum = category(dt) == Cat::Enum;
  const std::string dtype = isEnum ? qname(rd->named) : basicName(rd->kind);
  // Label text must be a constant of the discriminator's own type, since it is used in case
  // labels, assignments and the initial value. The lowest long is parenthesised and written as a
  // subtraction, as in constDecl().
  auto label = [&](const ConstValue& v) -> std::string {
    if (v.kind == ValueKind::Enumerator) return qname(v.enumerator);
    if (v.kind == ValueKind::Char) return charLiteral(v.i);
    if (rd->kind == TypeKind::ULong || rd->kind == TypeKind::UShort) return std::to_string(v.i) + "u";
    if (rd->kind == TypeKind::Long && v.i == -2147483648ll) return "(-2147483647 - 1)";
    return std::to_string(v.i);
  };
  // A value no label names, for the default member and for _default().
  std::set<std::int64_t> used;
  bool hasDefault = false;
  for (const UnionCase& uc : d->cases) {
    // Labels are collected as numbers. For an enum this relies on a label's i being the
    // enumerator's ordinal, since the search below counts through ordinals and uses them as an
    // index.
    for (const ConstValue& l : uc.labels) used.insert(l.i);
    hasDefault = hasDefault || uc.isDefault;
  }
  std::int64_t lo = 0, hi = 0;
  switch (rd->kind) {
    case TypeKind::Short: lo = -32768; hi = 32767; break;
    case TypeKind::UShort: hi = 65535; break;
    case TypeKind::Long: lo = -2147483648ll; hi = 2147483647ll; break;
    case TypeKind::ULong: hi = 4294967295ll; break;
    case TypeKind::Char: hi = 255; break;
    case TypeKind::Boolean: hi = 1; break;
    // The remaining discriminator type is an enum, whose values run from 0 to one less than its
    // number of enumerators.
    default: hi = static_cast<std::int64_t>(rd->named->enumerators.size()) - 1; break;
  }
  bool haveFree = false;
  std::int64_t freeValue = 0;
  // Takes the lowest value without a label: a short with cases 1 and 2 gives -32768, an unsigned
  // long with cases 0 and 1 gives 2, a boolean with both values used gives none. The search stops
  // at the first gap, so it takes at most one step more than there are labels.
  for (std::int64_t x = lo; x <= hi && used.size() < 100000; ++x) {
    if (!used.count(x)) {
      haveFree = true;
      freeValue = x;
      break;
    }
  }
  auto valueText = [&](std::int64_t x) -> std::string {
    ConstValue v;
    v.i = x;
    if (isEnum) {
      v.kind = ValueKind::Enumerator;
      v.enumerator = rd->named->enumerators[static_cast<std::size_t>(x)];
    } else if (rd->kind == TypeKind::Char) {
      v.kind = ValueKind::Char;
    }
    return label(v);
  };
  // A new union starts in its default case when that has a discriminator value to show for it;
  // otherwise in its first case, under that case's first label.
  const std::string initial = hasDefault && haveFree ? valueText(freeValue) : label(d->cases[0].labels.empty() ? ConstValue() : d->cases[0].labels[0]);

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
  // Exists when there is no default member and a value is left that selects nothing. With a
  // default member such a value would select that member instead.
  if (!hasDefault && haveFree) h << i2 << "// No member chosen.\n" << i2 << "void _default() { pd__d = " << valueText(freeValue) << "; }\n";
  h << "\n";
  for (const UnionCase& uc : d->cases) {
    const Decl* m = uc.member;
    const std::string mn = cxxId(m->name);
    // Setting a member also sets the discriminator, to the first of the member's labels: with case
    // 3: case 4: long x, x(v) leaves _d() at 3. A member that is solely the default gets the free
    // value.
    const std::string set = uc.labels.empty() ? (haveFree ? valueText(freeValue) : initial) : label(uc.labels[0]);
    const std::string mt = memberType(m->type);
    switch (category(m->type)) {
      case Cat::Basic:
      case Cat::Enum:
        h << i2 << mt << " " << mn << "() const { return pd_" << m->name << "; }\n";
        h << i2 << "void " << mn << "(" << mt << " v) {\n" << i2 << "  pd__d = " << set << ";\n" << i2 << "  pd_"
          << m->name << " = v;\n" << i2 << "}\n";
        break;
      case Cat::String:
        h << i2 << "const char* " << mn << "() const { return pd_" << m->name << ".in(); }\n";
        // Three overloads, so that the argument reaches the member's assignment with its own type;
        // a single const char* version would lose the difference between them.
        for (const char* arg : {"char*", "const char*", "const ::CORBA::String_var&"}) {
          h << i2 << "void " << mn << "(" << arg << " v) {\n" << i2 << "  pd__d = " << set << ";\n" << i2 << "  pd_"
            << m->name << " = v;\n" << i2 << "}\n";
        }
        break;
      case Cat::ObjRef: {
        const std::string ptr = typeName(m->type);
        h << i2 << ptr << " " << mn << "() const { return pd_" << m->name << ".in(); }\n";
        h << i2 << "// Holds a duplicate of v.\n";
        // The setter is inline in the header, where the interface may so far be known by its
        // forward declaration alone. The duplicate is therefore taken through the helper class,
        // which interfacePrelude() has already declared.
        h << i2 << "void " << mn << "(" << ptr << " v) {\n" << i2 << "  pd__d = " << set << ";\n" << i2 << "  pd_"
          << m->name << " = " << refDuplicate(m->type) << "(v);\n" << i2 << "}\n";
        break;
      }
      case Cat::Array: {
        h << i2 << "const " << mt << "& " << mn << "() const { return pd_" << m->name << "; }\n";
        h << i2 << mt << "& " << mn << "() { return pd_" << m->name << "; }\n";
        // The array is copied element by element. The loop's expression starts with pd_ and the
        // member's name, and cutting 3 characters plus the name's length leaves the indices to put
        // after v.
        h << i2 << "void " << mn << "(const " << mt << "& v) {\n" << i2 << "  pd__d = " << set << ";\n";
        std::ostringstream body;
        arrayLoop(body, i2 + "  ", m->type, "pd_" + m->name, 0, [&](const std::string& ind, const std::string& el, int, const Type*) {
          body << ind << el << " = v" << el.substr(3 + m->name.size()) << ";\n";
        });
        h << body.str() << i2 << "}\n";
        break;
      }
      default:
        h << i2 << "const " << mt << "& " << mn << "() const { return pd_" << m->name << "; }\n";
        h << i2 << mt << "& " << mn << "() { return pd_" << m->name << "; }\n";
        h << i2 << "void " << mn << "(const " << mt << "& v) {\n" << i2 << "  pd__d = " << set << ";\n" << i2
          << "  pd_" << m->name << " = v;\n" << i2 << "}\n";
        break;
    }
    h << "\n";
  }
  indented(h, i2, kMarshalDecls);
  h << "\n" << in << " private:\n";
  h << i2 << dtype << " pd__d = " << initial << ";\n";
  // The members lie side by side instead of sharing storage, since strings, references and
  // sequences have constructors. Each therefore has a value whatever the discriminator says, which
  // is why _d() can be set without touching them.
  for (const Decl* m : d->members) {
    const Cat k = category(m->type);
    h << i2 << memberType(m->type) << " pd_" << m->name;
    if (k == Cat::Basic) h << " = 0";
    if (k == Cat::Enum) h << " = " << qname(namedDecl(m->type)->enumerators[0]);
    h << ";\n";
  }
  pd_ind = in;
  --pd_classDepth;
  h << in << "};\n";
  Type self;
  self.kind = TypeKind::Named;
  self.named = const_cast<Decl*>(d);
  h << in << "typedef ::korvo::structVar<" << name << "> " << name << "_var;\n";
  if (isFixedLength(&self)) h << in << "typedef " << name << "& " << name << "_out;\n\n";
  else h << in << "typedef ::korvo::structOut<" << name << "> " << name << "_out;\n\n";
  cdrMinWire(q, minWire(&self));
  if (!inClass) flushAfter();

  // The member of the current discriminator, for each of the three forms.
  auto cases = [&](std::ostream& o, const std::function<void(const Decl*)>& body) {
    // One switch serves sizing, writing and reading, so that the three cannot disagree about which
    // member goes with which label. The body of a case is braced because get() may declare
    // variables in it.
    o << "  switch (pd__d) {\n";
    bool sawDefault = false;
    for (const UnionCase& uc : d->cases) {
      for (const ConstValue& l : uc.labels) o << "    case " << label(l) << ":\n";
      if (uc.isDefault) {
        o << "    default:\n";
        sawDefault = true;
      }
      o << "    {\n";
      body(uc.member);
      o << "      break;\n    }\n";
    }
    // Without a default member, a discriminator that matches no label stands for a union with no
    // member: the discriminator travels alone.
    if (!sawDefault) o << "    default:\n      break;\n";
    o << "  }\n";
  };
  const std::string cls = q.substr(2);
  c << "::CORBA::ULong " << cls << "::NP_alignedSize(::CORBA::ULong _0KV_off) const {\n";
  sizeOf(c, "  ", dt, "pd__d", true, "_0KV_off");
  cases(c, [&](const Decl* m) { sizeOf(c, "      ", m->type, "pd_" + m->name, true, "_0KV_off"); });
  c << "  return _0KV_off;\n}\n\n";
  for (const char* st : {"::NetBufferedStream", "::MemBufferedStream"}) {
    c << "void " << cls << "::operator>>=(" << st << "& _0KV_s) const {\n  pd__d >>= _0KV_s;\n";
    cases(c, [&](const Decl* m) { put(c, "      ", m->type, "pd_" + m->name, true, "_0KV_s"); });
    c << "}\n\n";
    // The discriminator is read into pd__d first and the switch then uses the new value, so the
    // member read is the one the sender chose.
    c << "void " << cls << "::operator<<=(" << st << "& _0KV_s) {\n  pd__d <<= _0KV_s;\n";
    cases(c, [&](const Decl* m) { get(c, "      ", m->type, "pd_" + m->name, "_0KV_s", "COMPLETED_NO"); });
    c << "}\n\n";
  }
}

// ---------------------------------------------------------------- interfaces

std::vector<OpInfo> Generator::ownOps(const Decl* iface) {
  // Turns the interface's own declarations into calls. An attribute name gives _get_name and,
  // unless it is readonly, _set_name on the wire, while in C++ both are overloads called name. The
  // wire names are built from the IDL spelling, without the prefix a C++ keyword would get.
  std::vector<OpInfo> ops;
  for (const Decl* d : iface->defs) {
    if (d->kind == DeclKind::Operation) {
      OpInfo op;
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
        OpInfo s;
        s.wire = "_set_" + d->name;
        s.name = cxxId(d->name);
        s.owner = iface;
        s.params.push_back(ParamInfo{"_0KV_v", ParamDir::In, d->type});
        ops.push_back(s);
      }
    }
  }
  return ops;
}

std::vector<OpInfo> Generator::allOps(const Decl* iface) {
  // The interface's own operations first, then those of its bases, depth first. The set lets an
  // interface reached along two paths contribute once; without it a diamond would give the proxy
  // class the same override twice.
  std::vector<OpInfo> out;
  std::set<const Decl*> seen;
  std::function<void(const Decl*)> visit = [&](const Decl* i) {
    if (!seen.insert(i).second) return;
    for (const OpInfo& op : ownOps(i)) out.push_back(op);
    for (const Decl* b : i->bases) visit(b);
  };
  visit(iface);
  return out;
}

// Builds the text of one function without qualifiers. Overrides in the header go without parameter
// names; declarations meant for readers have them.
std::string Generator::signature(const OpInfo& op, const std::string& name, bool raw, bool withNames) {
  std::string s = resultType(op.result) + " " + name + "(";
  for (std::size_t i = 0; i < op.params.size(); ++i) {
    s += (i ? ", " : "") + paramDecl(op.params[i], raw);
    if (withNames) s += " " + op.params[i].name;
  }
  return s + ")";
}

void Generator::interfacePrelude(const Decl* d) {
  // Both a forward declaration and the interface itself lead here, and the first of them writes
  // the text. The caller must have opened the interface's namespaces, since the declarations go
  // straight to h.
  if (!pd_preluded.insert(d).second) return;
  const std::string n = cxxId(d->name);
  h << "#define " << repoIdMacro(d) << " " << cString(d->repoId) << "\n\n";
  h << "class " << n << ";\n";
  h << "typedef " << n << "* " << n << "_ptr;\n";
  h << "typedef " << n << "_ptr " << n << "Ref;\n";
  // Complete before the interface class, so that _var members of types
  // declared before the interface's definition compile.
  h << "class " << exp() << n << "_Helper {\n public:\n";
  h << "  static " << n << "_ptr _nil();\n";
  h << "  static ::CORBA::Boolean is_nil(" << n << "_ptr _0KV_p);\n";
  h << "  static void release(" << n << "_ptr _0KV_p);\n";
  h << "  static " << n << "_ptr duplicate(" << n << "_ptr _0KV_p);\n";
  h << "  static ::std::size_t NP_alignedSize(" << n << "_ptr _0KV_obj, ::std::size_t _0KV_off);\n";
  h << "  static void marshalObjRef(" << n << "_ptr _0KV_obj, ::NetBufferedStream& _0KV_s);\n";
  h << "  static void marshalObjRef(" << n << "_ptr _0KV_obj, ::MemBufferedStream& _0KV_s);\n";
  h << "  static " << n << "_ptr unmarshalObjRef(::NetBufferedStream& _0KV_s);\n";
  h << "  static " << n << "_ptr unmarshalObjRef(::MemBufferedStream& _0KV_s);\n";
  h << "};\n";
  // The _var and _out types are given the helper class as their way to duplicate and release. That
  // is why the helper is declared complete, with its functions defined further down, once the
  // interface class can be used.
  h << "typedef ::_CORBA_ObjRef_Var<" << n << ", " << n << "_Helper> " << n << "_var;\n";
  h << "typedef ::_CORBA_ObjRef_OUT_arg<" << n << ", " << n << "_Helper> " << n << "_out;\n\n";
}

// Writes the family of classes for one interface: the abstract interface, the proxy that sends
// requests, the nil object whose operations throw, the skeleton that implementations derive from,
// and the factory that makes proxies. The inline helper functions follow, and then
// interfaceSource() writes the bodies.
void Generator::interfaceDecl(const Decl* d) {
  openScopes(d->parent);
  interfacePrelude(d);
  const std::string n = cxxId(d->name);
  const std::string e = exp();
  const std::vector<OpInfo> own = ownOps(d);
  const std::vector<OpInfo> all = allOps(d);

  h << "class " << e << n << " : ";
  if (d->bases.empty()) {
    // Inheritance is virtual throughout, so an interface that inherits another along two paths
    // still has one korvoObject and one CORBA::Object.
    h << "public virtual ::korvoObject, public virtual ::CORBA::Object";
  } else {
    for (std::size_t i = 0; i < d->bases.size(); ++i) h << (i ? ", " : "") << "public virtual " << qname(d->bases[i]);
  }
  h << " {\n public:\n";
  pd_ind = "  ";
  ++pd_classDepth;
  // Types, constants and exceptions declared in the interface become members of the class and go
  // before the operations that mention them.
  for (const Decl* x : d->defs)
    if (x->kind != DeclKind::Operation && x->kind != DeclKind::Attribute) def(x, true);
  for (const OpInfo& op : own) {
    // A routed operation is public but not virtual here; what derived classes override is its
    // private _0KV__ counterpart further down. The others are pure virtual as they stand.
    if (routed(op)) h << "  " << signature(op, op.name, false) << ";\n";
    else h << "  virtual " << signature(op, op.name, false) << " = 0;\n";
  }
  if (!own.empty()) h << "\n";
  h << "  static " << n << "_ptr _duplicate(" << n << "_ptr obj);\n";
  h << "  static " << n << "_ptr _narrow(::CORBA::Object_ptr obj);\n";
  h << "  static " << n << "_ptr _nil();\n";
  h << "  static ::CORBA::Boolean _0KV_is_a(const char* id);\n\n";
  h << "  static ::std::size_t NP_alignedSize(" << n << "_ptr obj, ::std::size_t initialoffset);\n";
  h << "  static void marshalObjRef(" << n << "_ptr obj, ::NetBufferedStream& s);\n";
  h << "  static void marshalObjRef(" << n << "_ptr obj, ::MemBufferedStream& s);\n";
  h << "  static " << n << "_ptr unmarshalObjRef(::NetBufferedStream& s);\n";
  h << "  static " << n << "_ptr unmarshalObjRef(::MemBufferedStream& s);\n\n";
  h << "  void* _widenFromTheMostDerivedIntf(const char* repoId, ::CORBA::Boolean is_cxx_type_id = 0) override;\n\n";
  h << " protected:\n  " << n << "();\n  ~" << n << "() override;\n\n private:\n";
  bool anyRouted = false;
  for (const OpInfo& op : own)
    if (routed(op)) {
      h << "  virtual " << signature(op, "_0KV__" + op.name, true) << " = 0;\n";
      anyRouted = true;
    }
  if (anyRouted) h << "\n";
  h << "  " << n << "(const " << n << "&) = delete;\n";
  h << "  " << n << "& operator=(const " << n << "&) = delete;\n";
  h << "};\n\n";
  --pd_classDepth;
  pd_ind.clear();
  // The class is closed, so the queued operators and specialisations of its nested types can go
  // out now, ahead of the proxy and skeleton classes.
  flushAfter();

  auto overrides = [&](bool withBodies) {
    (void)withBodies;
    bool privateOut = false;
    // Overrides cover inherited operations as well, because the proxy and nil classes derive from
    // this interface class alone and not from the proxies of its bases. The private label is
    // written once, in front of the first routed operation.
    for (const OpInfo& op : all)
      if (!routed(op)) h << "  " << signature(op, op.name, false, false) << " override;\n";
    for (const OpInfo& op : all)
      if (routed(op)) {
        if (!privateOut) h << "\n private:\n";
        privateOut = true;
        h << "  " << signature(op, "_0KV__" + op.name, true, false) << " override;\n";
      }
  };
  h << "class " << e << "_proxy_" << n << " : public " << n << " {\n public:\n";
  h << "  _proxy_" << n
    << "(::Rope* r, ::CORBA::Octet* key, ::CORBA::ULong keysize, ::IOP::TaggedProfileList* profiles, ::CORBA::Boolean release);\n";
  h << "  ~_proxy_" << n << "() override;\n";
  overrides(true);
  h << "};\n\n";

  h << "class " << e << "_nil_" << n << " : public " << n << " {\n public:\n";
  h << "  _nil_" << n << "();\n  ~_nil_" << n << "() override;\n";
  h << "  // Every operation: ::CORBA::BAD_OPERATION(0, COMPLETED_NO).\n";
  overrides(false);
  h << "};\n\n";

  h << "// The base of " << n << " implementations: a local object of the root\n"
    << "// manager with a fresh key, or with the key given.\n";
  h << "class " << e << "_sk_" << n << " : public " << n << " {\n public:\n";
  h << "  _sk_" << n << "();\n  explicit _sk_" << n << "(const ::korvoObjectKey& _0KV_k);\n  ~_sk_" << n << "() override;\n\n";
  h << "  // One more reference on this object, for the caller.\n";
  h << "  " << n << "_ptr _this();\n  ::korvoObjectKey _key();\n\n";
  h << "  // Reads the arguments of an operation of " << n << ", calls the\n"
    << "  // implementation and writes its result or the declared user exception it\n"
    << "  // raised. Without a response expected the operation runs and its outcome\n"
    << "  // is dropped. Another name: false.\n";
  h << "  ::CORBA::Boolean dispatch(::GIOP_S& _0KV_s, const char* _0KV_op, ::CORBA::Boolean _0KV_response_expected) override;\n\n";
  h << " private:\n  _sk_" << n << "(const _sk_" << n << "&) = delete;\n  _sk_" << n << "& operator=(const _sk_" << n
    << "&) = delete;\n};\n\n";

  h << "class " << e << n << "_proxyObjectFactory : public ::proxyObjectFactory {\n public:\n";
  h << "  " << n << "_proxyObjectFactory() = default;\n  ~" << n << "_proxyObjectFactory() override;\n\n";
  h << "  const char* irRepoId() const override;\n";
  h << "  ::CORBA::Object* newProxyObject(::Rope* r, ::CORBA::Octet* key, ::CORBA::ULong keysize, ::IOP::TaggedProfileList* "
       "profiles,\n                                ::CORBA::Boolean release) override;\n";
  h << "  ::CORBA::Boolean is_a(const char* id) const override;\n\n";
  h << "  // The process-wide nil object, made on first use and never destroyed.\n";
  h << "  static " << n << "_ptr _nil();\n\n private:\n  static " << n << "_ptr __nil_" << n << ";\n};\n\n";

  // The helper's functions, once the interface class is complete.
  const std::string hp = "inline ";
  const std::string hq = n + "_Helper::";
  h << hp << n << "_ptr " << hq << "_nil() { return " << n << "::_nil(); }\n";
  h << hp << "::CORBA::Boolean " << hq << "is_nil(" << n << "_ptr _0KV_p) { return ::CORBA::is_nil(_0KV_p); }\n";
  // Nil objects are shared and made once, so release() leaves them alone.
  h << hp << "void " << hq << "release(" << n << "_ptr _0KV_p) {\n  if (!::CORBA::is_nil(_0KV_p)) _0KV_p->NP_release();\n}\n";
  h << hp << n << "_ptr " << hq << "duplicate(" << n << "_ptr _0KV_p) { return " << n << "::_duplicate(_0KV_p); }\n";
  h << hp << "::std::size_t " << hq << "NP_alignedSize(" << n << "_ptr _0KV_obj, ::std::size_t _0KV_off) {\n  return "
    << n << "::NP_alignedSize(_0KV_obj, _0KV_off);\n}\n";
  for (const char* st : {"::NetBufferedStream", "::MemBufferedStream"}) {
    h << hp << "void " << hq << "marshalObjRef(" << n << "_ptr _0KV_obj, " << st << "& _0KV_s) {\n  " << n
      << "::marshalObjRef(_0KV_obj, _0KV_s);\n}\n";
    h << hp << n << "_ptr " << hq << "unmarshalObjRef(" << st << "& _0KV_s) { return " << n
      << "::unmarshalObjRef(_0KV_s); }\n";
  }
  h << "\n";

  interfaceSource(d);
}

namespace {

bool isOutLike(ParamDir d) { return d != ParamDir::In; }

}  // namespace

// Bridges the two forms of a routed operation. It gives the private function plain local pointers
// and moves them into the caller's _out arguments after the call. If the call throws, the
// assignments are skipped and nothing is handed over.
void Generator::wrapperOp(const Decl* iface, const OpInfo& op) {
  const std::string cls = qname(iface).substr(2);
  c << resultType(op.result) << " " << cls << "::" << op.name << "(";
  for (std::size_t i = 0; i < op.params.size(); ++i)
    c << (i ? ", " : "") << paramDecl(op.params[i], false) << " " << op.params[i].name;
  c << ") {\n";
  std::string args;
  for (const ParamInfo& p : op.params) {
    if (!args.empty()) args += ", ";
    if (!needsRaw(p)) {
      args += p.name;
      continue;
    }
    const std::string raw = "_0KV_raw_" + p.name;
    if (category(p.type) == Cat::ObjRef)
      c << "  " << typeName(p.type) << " " << raw << " = " << refClass(p.type) << "::_nil();\n";
    else
      c << "  " << typeName(p.type) << "* " << raw << " = nullptr;\n";
    args += raw;
  }
  c << "  ";
  if (op.result) c << resultType(op.result) << " _0KV_r = ";
  c << "_0KV__" << op.name << "(" << args << ");\n";
  for (const ParamInfo& p : op.params)
    if (needsRaw(p)) c << "  " << p.name << " = _0KV_raw_" << p.name << ";\n";
  if (op.result) c << "  return _0KV_r;\n";
  c << "}\n\n";
}

// Writes the client's side of one operation: a lambda that performs one attempt, handed to
// korvo::invoke(). The attempt sizes and sends the arguments, then branches on the reply status.
// Its operation name constant is defined by interfaceSource(), one per interface and wire name,
// for inherited operations too.
void Generator::proxyOp(const Decl* iface, const OpInfo& op) {
  const std::string n = cxxId(iface->name);
  const std::string cls = qname(iface).substr(2);
  const std::string opConst = "_0KV_op_" + flat(iface) + "_" + op.wire;
  const bool raw = routed(op);
  c << resultType(op.result) << " " << qname(iface->parent).substr(qname(iface->parent).empty() ? 0 : 2)
    << (qname(iface->parent).empty() ? "" : "::") << "_proxy_" << n << "::" << (raw ? "_0KV__" : "") << op.name << "(";
  for (std::size_t i = 0; i < op.params.size(); ++i)
    c << (i ? ", " : "") << paramDecl(op.params[i], raw) << " " << op.params[i].name;
  c << ") {\n";
  const Type* rt = op.result;
  // The result lives outside the lambda, because the attempt can end in a forward instead of a
  // result and the value is returned after invoke() is done. Heap values are held by a _var, so
  // that an exception on the way frees them.
  if (rt) {
    switch (category(rt)) {
      case Cat::Basic:
      case Cat::Enum: c << "  " << typeName(rt) << " _0KV_result{};\n"; break;
      case Cat::String: c << "  ::CORBA::String_var _0KV_result;\n"; break;
      case Cat::ObjRef: c << "  " << memberType(rt) << " _0KV_result;\n"; break;
      case Cat::TC: c << "  ::CORBA::TypeCode_var _0KV_result;\n"; break;
      case Cat::AnyValue: c << "  ::CORBA::Any_var _0KV_result;\n"; break;
      case Cat::Struct:
      case Cat::Union:
        if (isVar(rt)) c << "  " << typeName(rt) << "_var _0KV_result;\n";
        else c << "  " << typeName(rt) << " _0KV_result;\n";
        break;
      case Cat::Sequence: c << "  " << typeName(rt) << "_var _0KV_result;\n"; break;
      case Cat::Array: c << "  ::korvo::arrayVar<" << sliceName(rt) << "> _0KV_result;\n"; break;
    }
  }
  c << "  ::korvo::invoke(this, 1, [&](::GIOP_C& _0KV_giop, ::korvoRopeAndKey& _0KV_rk) {\n";
  // The size starts from the header, which depends on the key and on the operation name; sizeof
  // counts the name's terminating NUL, as GIOP does. The in and inout arguments are then added in
  // the order in which they are written after InitialiseRequest().
  c << "    ::CORBA::ULong _0KV_off = ::GIOP_C::RequestHeaderSize(_0KV_rk.keysize(), sizeof(" << opConst << "));\n";
  for (const ParamInfo& p : op.params)
    if (p.dir != ParamDir::Out) sizeOf(c, "    ", p.type, p.name, false, "_0KV_off");
  c << "    _0KV_giop.InitialiseRequest(_0KV_rk.key(), _0KV_rk.keysize(), " << opConst << ", sizeof(" << opConst
    << "), _0KV_off, " << (op.oneway ? 1 : 0) << ");\n";
  for (const ParamInfo& p : op.params)
    if (p.dir != ParamDir::Out) put(c, "    ", p.type, p.name, false, "_0KV_giop");
  c << "    switch (_0KV_giop.ReceiveReply()) {\n      case ::GIOP::NO_EXCEPTION: {\n";
  const std::string i6 = "        ";
  // Read into temporaries: the caller's variables change only once the whole reply is in.
  struct Read {
    std::string target;  // "" for the result
    ParamDir dir;
    const Type* t;
  };
  // What a successful reply carries, in wire order: the result, then the out and inout parameters
  // as declared. An empty target marks the result. The order must match the list dispatchOp()
  // writes.
  std::vector<Read> reads;
  if (rt) reads.push_back(Read{"", ParamDir::Out, rt});
  for (const ParamInfo& p : op.params)
    if (isOutLike(p.dir)) reads.push_back(Read{p.name, p.dir, p.type});
  // Temporaries first, read in a block that reports a malformed reply as
  // COMPLETED_MAYBE: the reply is in, so the request may well have run.
  std::ostringstream reading;
  for (const Read& r : reads) {
    const std::string tmp = "_0KV_t_" + (r.target.empty() ? std::string("_result") : r.target);
    const bool isResult = r.target.empty();
    const std::string i8 = i6 + "  ";
    switch (category(r.t)) {
      case Cat::Basic:
      case Cat::Enum:
        c << i6 << typeName(r.t) << " " << tmp << "{};\n";
        get(reading, i8, r.t, tmp, "_0KV_giop", "COMPLETED_MAYBE");
        break;
      case Cat::String:
        c << i6 << "::CORBA::String_var " << tmp << ";\n";
        get(reading, i8, r.t, tmp, "_0KV_giop", "COMPLETED_MAYBE");
        break;
      case Cat::ObjRef:
        c << i6 << memberType(r.t) << " " << tmp << ";\n";
        get(reading, i8, r.t, tmp, "_0KV_giop", "COMPLETED_MAYBE");
        break;
      case Cat::TC:
        c << i6 << "::CORBA::TypeCode_var " << tmp << ";\n";
        get(reading, i8, r.t, tmp, "_0KV_giop", "COMPLETED_MAYBE");
        break;
      case Cat::AnyValue:
      case Cat::Struct:
      case Cat::Union:
      case Cat::Sequence:
        // A value the caller will own is made on the heap and kept in a unique_ptr while it is
        // read, so a malformed reply does not leak it. Inout values, and those of fixed length,
        // are read into a plain object and copied out later.
        if ((isVar(r.t) || category(r.t) == Cat::Sequence) && (isResult || r.dir == ParamDir::Out)) {
          c << i6 << "::std::unique_ptr<" << typeName(r.t) << "> " << tmp << "(new " << typeName(r.t) << ");\n";
          reading << i8 << "*" << tmp << " <<= _0KV_giop;\n";
        } else {
          c << i6 << typeName(r.t) << " " << tmp << ";\n";
          reading << i8 << tmp << " <<= _0KV_giop;\n";
        }
        break;
      case Cat::Array:
        if (isResult || (r.dir == ParamDir::Out && isVar(r.t))) {
          c << i6 << "::korvo::arrayVar<" << sliceName(r.t) << "> " << tmp << "(" << typeName(r.t) << "_alloc());\n";
        } else {
          c << i6 << typeName(r.t) << " " << tmp << ";\n";
        }
        get(reading, i8, r.t, tmp, "_0KV_giop", "COMPLETED_MAYBE");
        break;
    }
  }
  if (!reads.empty()) {
    c << i6 << "// The reply is in: a malformed result cannot mean the request never ran.\n";
    c << i6 << "try {\n" << reading.str() << i6 << "} catch (const ::CORBA::MARSHAL& _0KV_m) {\n"
      << i6 << "  throw ::CORBA::MARSHAL(_0KV_m.minor(), ::CORBA::COMPLETED_MAYBE);\n" << i6 << "}\n";
  }
  // The reply is finished before the caller's variables are touched. From here on the temporaries
  // are just handed over.
  c << i6 << "_0KV_giop.RequestCompleted();\n";
  for (const Read& r : reads) {
    const bool isResult = r.target.empty();
    const std::string tmp = "_0KV_t_" + (isResult ? std::string("_result") : r.target);
    const std::string to = isResult ? "_0KV_result" : r.target;
    switch (category(r.t)) {
      case Cat::Basic:
      case Cat::Enum:
        c << i6 << to << " = " << tmp << ";\n";
        break;
      case Cat::String:
        // An inout string arrives holding the caller's old value, which has to be freed before the
        // new pointer replaces it. A plain out parameter has no value to free. References and
        // TypeCodes below follow the same rule with release().
        if (!isResult && r.dir == ParamDir::InOut) c << i6 << "::CORBA::string_free(" << to << ");\n";
        c << i6 << to << " = " << tmp << "._retn();\n";
        break;
      case Cat::ObjRef:
      case Cat::TC:
        if (!isResult && r.dir == ParamDir::InOut) c << i6 << "::CORBA::release(" << to << ");\n";
        c << i6 << to << " = " << tmp << "._retn();\n";
        break;
      case Cat::AnyValue:
      case Cat::Struct:
      case Cat::Union:
      case Cat::Sequence:
        if ((isVar(r.t) || category(r.t) == Cat::Sequence) && (isResult || r.dir == ParamDir::Out))
          c << i6 << to << " = " << tmp << ".release();\n";
        else
          c << i6 << to << " = " << tmp << ";\n";
        break;
      case Cat::Array:
        if (isResult || (r.dir == ParamDir::Out && isVar(r.t))) {
          c << i6 << to << " = " << tmp << "._retn();\n";
        } else {
          // Arrays the caller provided are filled in place. Cutting the target's name off the loop
          // expression leaves the indices: m[i] = _0KV_t_m[i].
          arrayLoop(c, i6, r.t, to, 0, [&](const std::string& ind, const std::string& el, int, const Type*) {
            c << ind << el << " = " << tmp << el.substr(to.size()) << ";\n";
          });
        }
        break;
    }
  }
  c << i6 << "return ::korvo::attemptResult::done;\n      }\n";
  c << "      case ::GIOP::USER_EXCEPTION: {\n";
  // Without a raises clause no user exception can be expected, so the reply is given up unread and
  // reported as UNKNOWN. With one, an id that matches none of the declared exceptions ends as
  // MARSHAL.
  if (op.raises.empty()) {
    c << i6 << "// The operation declares none.\n";
    c << i6 << "_0KV_giop.RequestCompleted(1);\n" << i6 << "throw ::CORBA::UNKNOWN(0, ::CORBA::COMPLETED_MAYBE);\n";
  } else {
    std::size_t longest = 0;
    // The length of the longest declared id with its NUL, passed along when the id is read: for
    // IDL:M/E:1.0 alone that is 11 + 1 = 12. A longer id could not match any of them.
    for (const Decl* e : op.raises) longest = std::max(longest, e->repoId.size() + 1);
    c << i6 << "::CORBA::String_var _0KV_id(::korvo::readUserExceptionId(_0KV_giop, " << longest << "u));\n";
    for (const Decl* e : op.raises) {
      c << i6 << "if (::std::strcmp(_0KV_id.in(), " << repoIdMacro(e) << ") == 0) {\n";
      // The exception's members are read and the request completed before the throw, so the
      // connection is done with this reply when the caller sees the exception.
      c << i6 << "  " << qname(e) << " _0KV_e;\n" << i6 << "  _0KV_e <<= _0KV_giop;\n" << i6
        << "  _0KV_giop.RequestCompleted();\n" << i6 << "  throw _0KV_e;\n" << i6 << "}\n";
    }
    c << i6 << "_0KV_giop.RequestCompleted(1);\n" << i6 << "throw ::CORBA::MARSHAL(0, ::CORBA::COMPLETED_MAYBE);\n";
  }
  c << "      }\n";
  // The object lives elsewhere: the new location is recorded and the attempt reports forwarded
  // instead of done. Nothing the caller passed has been changed at this point, so the arguments
  // can be sent again.
  c << "      case ::GIOP::LOCATION_FORWARD:\n        ::korvo::followForward(this, _0KV_giop);\n"
    << "        return ::korvo::attemptResult::forwarded;\n";
  c << "      default:\n        ::korvo::unexpectedSystemExceptionStatus(_0KV_giop, " << cString(pd_opt.stem + "SK")
    << ", __LINE__);\n    }\n  });\n";
  if (rt) {
    const Cat k = category(rt);
    // Values held directly are returned as they are; for the rest the holder gives up its pointer,
    // which then belongs to the caller.
    if (k == Cat::Basic || k == Cat::Enum || ((k == Cat::Struct || k == Cat::Union) && !isVar(rt)))
      c << "  return _0KV_result;\n";
    else
      c << "  return _0KV_result._retn();\n";
  }
  c << "}\n\n";
  (void)cls;
}

// Writes the server's side of one operation, an if block inside the skeleton's dispatch(): read
// the arguments, call the implementation, send the result or the declared exception, return 1. A
// name that does not match falls through to the next block.
void Generator::dispatchOp(const Decl* iface, const OpInfo& op) {
  const std::string opConst = "_0KV_op_" + flat(iface) + "_" + op.wire;
  const std::string i2 = "    ";
  c << "  if (::std::strcmp(_0KV_op, " << opConst << ") == 0) {\n";
  // Declares the variable for one argument or the result. What the implementation allocates is
  // held by a _var, so it is freed when the block ends, on an exception too. In and inout values
  // that are read from the request are plain objects.
  auto holder = [&](const ParamInfo& p, bool isResult) {
    const std::string v = isResult ? "_0KV_result" : "_0KV_a_" + p.name;
    const bool outOrResult = isResult || p.dir == ParamDir::Out;
    switch (category(p.type)) {
      case Cat::Basic:
      case Cat::Enum: c << i2 << typeName(p.type) << " " << v << "{};\n"; break;
      case Cat::String: c << i2 << "::CORBA::String_var " << v << ";\n"; break;
      case Cat::ObjRef: c << i2 << memberType(p.type) << " " << v << ";\n"; break;
      case Cat::TC: c << i2 << "::CORBA::TypeCode_var " << v << ";\n"; break;
      case Cat::AnyValue:
        if (isResult) {
          c << i2 << "::CORBA::Any_var " << v << ";\n";
        } else if (outOrResult) {
          // Set through a plain pointer, held once the call returns.
          c << i2 << "::CORBA::Any* " << v << "_raw = nullptr;\n" << i2 << "::CORBA::Any_var " << v << ";\n";
        } else {
          c << i2 << "::CORBA::Any " << v << ";\n";
        }
        break;
      case Cat::Struct:
      case Cat::Union:
        if (outOrResult && isVar(p.type)) c << i2 << typeName(p.type) << "_var " << v << ";\n";
        else c << i2 << typeName(p.type) << " " << v << ";\n";
        break;
      case Cat::Sequence:
        if (outOrResult) c << i2 << typeName(p.type) << "_var " << v << ";\n";
        else c << i2 << typeName(p.type) << " " << v << ";\n";
        break;
      case Cat::Array:
        if (isResult || (outOrResult && isVar(p.type)))
          c << i2 << "::korvo::arrayVar<" << sliceName(p.type) << "> " << v << ";\n";
        else
          c << i2 << typeName(p.type) << " " << v << ";\n";
        break;
    }
  };
  // The value as written: holders of heap values are read through in().
  auto value = [&](const ParamInfo& p, bool isResult, bool& isHolder) {
    // Chooses the expression for sizing and writing. Where holder() made a _var, the value is
    // reached through in(); strings and references are left as they are, because sizeOf() and
    // put() add in() themselves when told that they have a holder.
    const std::string v = isResult ? "_0KV_result" : "_0KV_a_" + p.name;
    const bool outOrResult = isResult || p.dir == ParamDir::Out;
    isHolder = true;
    switch (category(p.type)) {
      case Cat::Struct:
      case Cat::Union:
        return outOrResult && isVar(p.type) ? v + ".in()" : v;
      case Cat::Sequence:
      case Cat::AnyValue: return outOrResult ? v + ".in()" : v;
      case Cat::Array: return isResult || (outOrResult && isVar(p.type)) ? v + ".in()" : v;
      default: return v;
    }
  };
  // In and inout arguments are read in declaration order, the order in which proxyOp() wrote them.
  // Out parameters carry nothing in the request, so their variables are declared after it has been
  // read to the end.
  for (const ParamInfo& p : op.params) {
    if (p.dir == ParamDir::Out) continue;
    holder(p, false);
    get(c, i2, p.type, "_0KV_a_" + p.name, "_0KV_s", "COMPLETED_NO");
  }
  // Marks the request as fully read, before the implementation is called.
  c << i2 << "_0KV_s.RequestReceived();\n";
  for (const ParamInfo& p : op.params)
    if (p.dir == ParamDir::Out) holder(p, false);
  // The result is treated as an out parameter without a name, so that the same helpers serve both.
  ParamInfo res{"", ParamDir::Out, op.result};
  if (op.result) holder(res, true);
  std::string call;
  if (op.result) call = "_0KV_result = ";
  // Through the interface class: a user operation may share a name with a
  // member of the skeleton, such as dispatch.
  call += "static_cast<" + qname(iface) + "*>(this)->" + op.name + "(";
  for (std::size_t i = 0; i < op.params.size(); ++i) {
    const ParamInfo& p = op.params[i];
    const std::string v = "_0KV_a_" + p.name;
    std::string a = v;
    switch (category(p.type)) {
      case Cat::String:
      case Cat::ObjRef:
      case Cat::TC:
        // The holder hands out a plain value for in, a reference to its pointer for inout, and an
        // emptied pointer for out. An interface reference goes as the holder itself, which the
        // _out class accepts; Object has no such class and uses out().
        if (p.dir == ParamDir::In) a = v + ".in()";
        else if (p.dir == ParamDir::InOut) a = v + ".inout()";
        else a = category(p.type) == Cat::ObjRef && interfaceOf(p.type) ? v : v + ".out()";
        break;
      case Cat::AnyValue:
        if (p.dir == ParamDir::Out) a = v + "_raw";
        break;
      case Cat::Array:
        if (p.dir == ParamDir::Out && isVar(p.type)) a = v + ".out()";
        break;
      default:
        break;
    }
    call += (i ? ", " : "") + a;
  }
  call += ");";
  // Stored right after the call and within the same statement text, so both places that write the
  // call also take the returned Any into its holder.
  for (const ParamInfo& p : op.params)
    if (p.dir == ParamDir::Out && category(p.type) == Cat::AnyValue)
      call += " _0KV_a_" + p.name + " = _0KV_a_" + p.name + "_raw;";
  // With no response expected, CORBA exceptions end here because there is no reply to put them in.
  // This test comes before the try block for declared exceptions, so that none of them starts a
  // reply either.
  c << i2 << "if (!_0KV_response_expected) {\n"
    << i2 << "  // The caller waits for nothing: the operation runs, and what it returns\n"
    << i2 << "  // or raises goes nowhere.\n"
    << i2 << "  try {\n" << i2 << "    " << call << "\n"
    << i2 << "  } catch (const ::CORBA::Exception&) {\n"
    << i2 << "    // Dropped with the result: there is no reply to carry it.\n"
    << i2 << "  }\n"
    << i2 << "  _0KV_s.ReplyCompleted();\n" << i2 << "  return 1;\n" << i2 << "}\n";
  if (op.raises.empty()) {
    c << i2 << call << "\n";
  } else {
    c << i2 << "try {\n" << i2 << "  " << call << "\n" << i2 << "}";
    // One catch clause per declared exception, which sends its id and members as the reply. Other
    // exceptions are not caught here and leave dispatch().
    for (const Decl* e : op.raises) {
      c << " catch (const " << qname(e) << "& _0KV_e) {\n"
        << i2 << "  ::korvo::idlReplyUserException(_0KV_s, " << repoIdMacro(e) << ", sizeof(" << repoIdMacro(e)
        << "), _0KV_e);\n" << i2 << "  return 1;\n" << i2 << "}";
    }
    c << "\n";
  }
  // Heap results the implementation left null go out as empty values.
  std::vector<std::pair<ParamInfo, bool>> outs;
  if (op.result) outs.emplace_back(res, true);
  for (const ParamInfo& p : op.params)
    if (p.dir != ParamDir::In) outs.emplace_back(p, false);
  for (const auto& o : outs) {
    const ParamInfo& p = o.first;
    const bool isResult = o.second;
    const std::string v = isResult ? "_0KV_result" : "_0KV_a_" + p.name;
    const bool outOrResult = isResult || p.dir == ParamDir::Out;
    const Cat k = category(p.type);
    // A null pointer cannot be marshalled, so a default value takes its place: an empty sequence
    // or Any, a struct as newly made, and below a tk_null TypeCode or a newly allocated array.
    if (((k == Cat::Struct || k == Cat::Union) && outOrResult && isVar(p.type)) ||
        ((k == Cat::Sequence || k == Cat::AnyValue) && outOrResult))
      c << i2 << "if (!" << v << ".operator->()) " << v << " = new " << typeName(p.type) << ";\n";
    if (k == Cat::TC) c << i2 << "if (!" << v << ".in()) " << v << " = new ::CORBA::TypeCode(::CORBA::tk_null);\n";
    if (k == Cat::Array && (isResult || (outOrResult && isVar(p.type))))
      c << i2 << "if (!" << v << ".in()) " << v << " = " << typeName(p.type) << "_alloc();\n";
  }
  // The complete size is known before the reply is opened: header, then each value in order. The
  // statements written after InitialiseReply() repeat that order.
  c << i2 << "::CORBA::ULong _0KV_off = ::GIOP_S::ReplyHeaderSize();\n";
  for (const auto& o : outs) {
    bool hold = false;
    const std::string e = value(o.first, o.second, hold);
    sizeOf(c, i2, o.first.type, e, hold, "_0KV_off");
  }
  c << i2 << "_0KV_s.InitialiseReply(::GIOP::NO_EXCEPTION, _0KV_off);\n";
  for (const auto& o : outs) {
    bool hold = false;
    const std::string e = value(o.first, o.second, hold);
    put(c, i2, o.first.type, e, hold, "_0KV_s");
  }
  c << i2 << "_0KV_s.ReplyCompleted();\n" << i2 << "return 1;\n  }\n";
}

// Writes the bodies for the classes interfaceDecl() declared, in the same sequence: file-local
// helpers, interface class, proxy, nil object, skeleton, factory. For an interface at global scope
// the scope prefix is empty, which is why it is tested before substr(2).
void Generator::interfaceSource(const Decl* d) {
  const std::string q = qname(d).substr(2);
  const std::string n = cxxId(d->name);
  const std::string scope = qname(d->parent).empty() ? std::string() : qname(d->parent).substr(2) + "::";
  const std::string id = repoIdMacro(d);
  const std::vector<OpInfo> own = ownOps(d);
  const std::vector<OpInfo> all = allOps(d);
  const std::string f = flat(d);

  c << "// ---------------------------------------------------------------- " << q << "\n\n";
  c << "namespace {\n\n// Registered during static initialisation, before main.\n";
  c << scope << n << "_proxyObjectFactory _0KV_" << f << "_proxyObjectFactory_instance;\n\n";
  std::set<std::string> wires;
  // Two base interfaces may bring in the same operation name; the set keeps the constant from
  // being defined twice.
  for (const OpInfo& op : all)
    if (wires.insert(op.wire).second)
      c << "const char _0KV_op_" << f << "_" << op.wire << "[] = " << cString(op.wire) << ";\n";
  if (!all.empty()) c << "\n";
  // One template serves both stream classes. The object read is narrowed and then released in
  // either case, so the caller is left with the narrowed reference alone, or with nil.
  c << "template <class S>\n" << q << "_ptr _0KV_unmarshal_" << f << "(S& s) {\n"
    << "  ::CORBA::Object_ptr obj = ::CORBA::UnMarshalObjRef(" << id << ", s);\n"
    << "  " << q << "_ptr result = " << q << "::_narrow(obj);\n"
    << "  ::CORBA::release(obj);\n  return result;\n}\n\n";
  c << "}  // namespace\n\n";

  // Records the object as a real one, and for anything that is not a proxy sets the repository id
  // here. A proxy passes its id to korvoObject's constructor instead.
  c << q << "::" << n << "() {\n  ::CORBA::Object::PR_setobj(this);\n  if (!::korvoObject::is_proxy()) ::korvoObject::PR_IRRepositoryId(" << id << ");\n}\n\n";
  c << q << "::~" << n << "() = default;\n\n";
  c << q << "_ptr " << q << "::_duplicate(" << q << "_ptr obj) {\n  if (::CORBA::is_nil(obj)) return _nil();\n"
    << "  ::CORBA::Object::_duplicate(obj);\n  return obj;\n}\n\n";
  // The lookup returns a void pointer, which may only be cast back to the type it was made from.
  // _widenFromTheMostDerivedIntf() therefore makes it from a pointer to exactly this interface
  // class; with virtual bases the addresses can differ.
  c << q << "_ptr " << q << "::_narrow(::CORBA::Object_ptr obj) {\n  if (::CORBA::is_nil(obj)) return _nil();\n"
    << "  void* p = obj->PR_getobj()->_realNarrow(" << id << ");\n"
    << "  return p ? static_cast<" << q << "_ptr>(p) : _nil();\n}\n\n";
  c << q << "_ptr " << q << "::_nil() { return " << q << "_proxyObjectFactory::_nil(); }\n\n";
  c << "::CORBA::Boolean " << q << "::_0KV_is_a(const char* id) {\n  if (!id) return 0;\n"
    << "  if (::std::strcmp(id, " << id << ") == 0) return 1;\n";
  // The question is passed on to the base interfaces, so an id anywhere up the inheritance graph
  // is recognised.
  for (const Decl* b : d->bases) c << "  if (" << qname(b) << "::_0KV_is_a(id)) return 1;\n";
  c << "  return 0;\n}\n\n";
  c << "::std::size_t " << q << "::NP_alignedSize(" << q << "_ptr obj, ::std::size_t initialoffset) {\n"
    << "  return ::CORBA::AlignedObjRef(obj, " << id << ", sizeof(" << id << "), initialoffset);\n}\n\n";
  for (const char* st : {"::NetBufferedStream", "::MemBufferedStream"}) {
    c << "void " << q << "::marshalObjRef(" << q << "_ptr obj, " << st << "& s) {\n"
      << "  ::CORBA::MarshalObjRef(obj, " << id << ", sizeof(" << id << "), s);\n}\n\n";
    c << q << "_ptr " << q << "::unmarshalObjRef(" << st << "& s) { return _0KV_unmarshal_" << f << "(s); }\n\n";
  }
  c << "void* " << q << "::_widenFromTheMostDerivedIntf(const char* repoId, ::CORBA::Boolean is_cxx_type_id) {\n"
    << "  if (is_cxx_type_id) return nullptr;\n"
    << "  if (!repoId) return static_cast<::CORBA::Object*>(this);\n"
    << "  if (::std::strcmp(repoId, " << id << ") == 0) return static_cast<" << q << "*>(this);\n";
  for (const Decl* b : d->bases)
    c << "  if (void* p = " << qname(b) << "::_widenFromTheMostDerivedIntf(repoId, 0)) return p;\n";
  c << "  return nullptr;\n}\n\n";
  for (const OpInfo& op : own)
    if (routed(op)) wrapperOp(d, op);

  const std::string pq = scope + "_proxy_" + n;
  // korvoObject is a virtual base, so the most derived class has to construct it; the interface
  // class in between cannot pass these arguments on. The object is announced in the constructor's
  // body, after its bases are complete.
  c << pq << "::_proxy_" << n
    << "(::Rope* r, ::CORBA::Octet* key, ::CORBA::ULong keysize, ::IOP::TaggedProfileList* profiles,\n"
    << "    ::CORBA::Boolean release)\n    : ::korvoObject(" << id << ", r, key, keysize, profiles, release) {\n"
    << "  ::korvo::objectIsReady(this);\n}\n\n";
  c << pq << "::~_proxy_" << n << "() = default;\n\n";
  for (const OpInfo& op : all) proxyOp(d, op);

  const std::string nq = scope + "_nil_" + n;
  // The interface's constructor has just set the object pointer to this; setting it back to null
  // is what marks the object as nil. As with the proxy, the virtual base is constructed from here.
  c << nq << "::_nil_" << n << "() : ::korvoObject(::korvoObject::nilObjectManager()) { ::CORBA::Object::PR_setobj(nullptr); }\n\n";
  c << nq << "::~_nil_" << n << "() = default;\n\n";
  for (const OpInfo& op : all) {
    const bool raw = routed(op);
    c << resultType(op.result) << " " << nq << "::" << (raw ? "_0KV__" : "") << op.name << "(";
    for (std::size_t i = 0; i < op.params.size(); ++i) c << (i ? ", " : "") << paramDecl(op.params[i], raw);
    c << ") { throw ::CORBA::BAD_OPERATION(0, ::CORBA::COMPLETED_NO); }\n\n";
  }

  const std::string sq = scope + "_sk_" + n;
  c << sq << "::_sk_" << n << "() = default;\n\n";
  // The key given is set together with a null rope, as the object is local and has no connection
  // to reach it by.
  c << sq << "::_sk_" << n << "(const ::korvoObjectKey& _0KV_k) {\n"
    << "  ::korvoRopeAndKey _0KV_rk(nullptr, _0KV_k.octets(), ::korvoObjectKey::size);\n  ::korvoObject::setRopeAndKey(_0KV_rk, 0);\n}\n\n";
  c << sq << "::~_sk_" << n << "() = default;\n\n";
  c << q << "_ptr " << sq << "::_this() { return " << q << "::_duplicate(this); }\n\n";
  // A key of another size than korvoObjectKey's cannot be converted, so the null key is returned
  // for it.
  c << "::korvoObjectKey " << sq << "::_key() {\n  unsigned char* _0KV_k = nullptr;\n  unsigned long _0KV_ks = 0;\n"
    << "  ::korvoObject::getKey(_0KV_k, _0KV_ks);\n  return _0KV_ks == ::korvoObjectKey::size ? ::korvoObjectKey::fromOctets(_0KV_k) : ::korvoORB::nullkey();\n}\n\n";
  c << "::CORBA::Boolean " << sq << "::dispatch(::GIOP_S& _0KV_s, const char* _0KV_op, ::CORBA::Boolean _0KV_response_expected) {\n";
  if (all.empty()) c << "  (void)_0KV_s;\n  (void)_0KV_response_expected;\n";
  c << "  if (!_0KV_op) return 0;\n";
  // The blocks stand in the order of allOps(), own operations first, so where a wire name occurs
  // twice the interface's own operation answers.
  for (const OpInfo& op : all) dispatchOp(d, op);
  c << "  return 0;\n}\n\n";

  const std::string fq = scope + n + "_proxyObjectFactory";
  c << q << "_ptr " << fq << "::__nil_" << n << " = nullptr;\n\n";
  c << fq << "::~" << n << "_proxyObjectFactory() = default;\n\n";
  c << "const char* " << fq << "::irRepoId() const { return " << id << "; }\n\n";
  c << "::CORBA::Object* " << fq
    << "::newProxyObject(::Rope* r, ::CORBA::Octet* key, ::CORBA::ULong keysize, ::IOP::TaggedProfileList* profiles,\n"
    << "    ::CORBA::Boolean release) {\n  return ::korvo::newProxy<" << pq << ">(r, key, keysize, profiles, release);\n}\n\n";
  c << "::CORBA::Boolean " << fq << "::is_a(const char* id) const { return " << q << "::_0KV_is_a(id); }\n\n";
  // Initialising a local static is thread-safe in C++11 and later, so concurrent first calls still
  // make one object. The pointer is kept and the object is not deleted, so it can be used during
  // program exit.
  c << q << "_ptr " << fq << "::_nil() {\n  // Made once, whichever thread asks first.\n"
    << "  static " << q << "_ptr made = [] {\n    __nil_" << n << " = new " << scope << "_nil_" << n << ";\n"
    << "    return __nil_" << n << ";\n  }();\n  return made;\n}\n\n";
}


// ---------------------------------------------------------------- TypeCodes

// A type whose value contains itself (through a sequence) would need an
// indirection, which the runtime's TypeCodes do not carry: such types get
// no TypeCode and no Any operators.
bool Generator::hasTypeCode(const Decl* d) {
  // Answers from pd_tcState when the type was looked at before. State 1 marks types still being
  // examined, so meeting one of them again means that the type contains itself: struct Node with a
  // member sequence<Node> reaches Node while Node is at 1. A type that merely contains such a type
  // gets no TypeCode either.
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
        // An interface's TypeCode holds just its id and name, so nothing inside the interface can
        // make it recursive.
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

// Returns an expression for a TypeCode reference that the receiver must take over: either a new
// object or a duplicate. Mixing in a borrowed pointer here would have it released once too often.
std::string Generator::tcExpr(const Type* t) {
  switch (t->kind) {
    case TypeKind::Short: return "new ::CORBA::TypeCode(::CORBA::tk_short)";
    case TypeKind::Long: return "new ::CORBA::TypeCode(::CORBA::tk_long)";
    case TypeKind::UShort: return "new ::CORBA::TypeCode(::CORBA::tk_ushort)";
    case TypeKind::ULong: return "new ::CORBA::TypeCode(::CORBA::tk_ulong)";
    case TypeKind::Float: return "new ::CORBA::TypeCode(::CORBA::tk_float)";
    case TypeKind::Double: return "new ::CORBA::TypeCode(::CORBA::tk_double)";
    case TypeKind::Char: return "new ::CORBA::TypeCode(::CORBA::tk_char)";
    case TypeKind::Boolean: return "new ::CORBA::TypeCode(::CORBA::tk_boolean)";
    case TypeKind::Octet: return "new ::CORBA::TypeCode(::CORBA::tk_octet)";
    case TypeKind::String: return "new ::CORBA::TypeCode(::CORBA::tk_string, " + std::to_string(t->bound) + "u)";
    case TypeKind::Object: return "new ::CORBA::TypeCode(\"IDL:omg.org/CORBA/Object:1.0\", \"Object\")";
    case TypeKind::Any: return "new ::CORBA::TypeCode(::CORBA::tk_any)";
    case TypeKind::TypeCode: return "new ::CORBA::TypeCode(::CORBA::tk_TypeCode)";
    case TypeKind::Sequence:
      return "_0KV_tcOf(::CORBA::tk_sequence, " + std::to_string(t->bound) + "u, " + tcExpr(t->element) + ")";
    case TypeKind::Array: {
      std::string e = tcExpr(t->element);
      // Built from the last dimension outwards: long[2][3] becomes an array of 2 whose element is
      // an array of 3.
      for (std::size_t i = t->dims.size(); i-- > 0;)
        e = "_0KV_tcOf(::CORBA::tk_array, " + std::to_string(t->dims[i]) + "u, " + e + ")";
      return e;
    }
    case TypeKind::Named: {
      const Decl* d = t->named->kind == DeclKind::Forward ? t->named->full : t->named;
      if (d->kind == DeclKind::Interface) return "new ::CORBA::TypeCode(" + cString(d->repoId) + ", " + cString(d->name) + ")";
      // Goes through the other type's function, not its _tc_ constant, which may not have been
      // initialised yet when this code runs during start-up.
      return "::CORBA::TypeCode::_duplicate(" + qname(d->parent) + "::_0KV_tc_" + d->name + "())";
    }
  }
  return "nullptr";
}

void Generator::typeCode(const Decl* d, bool inClass) {
  // Leaving here also leaves out the Any operators, which are written at the end of this function
  // and need the constant.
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
  // The TypeCode is made by a lambda that initialises a local static, so it is built on the first
  // call, once, and later calls return the same pointer.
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
      // The members' TypeCodes are built by calls inside the initialiser list, which in turn
      // builds the TypeCodes of the types they depend on. This ends because hasTypeCode() has
      // ruled out cycles.
      c << "  ::CORBA::PR_structMember _0KV_members[] = {\n";
      for (const Decl* m : d->members) c << "      {" << cString(m->name) << ", " << tcExpr(m->type) << "},\n";
      c << "  };\n  return new ::CORBA::TypeCode(" << kind << ", " << id << ", " << nm << ", _0KV_members, "
        << d->members.size() << "u);\n";
      break;
    }
    case DeclKind::Union: {
      c << "  ::CORBA::TypeCode_var _0KV_discriminator(" << tcExpr(d->discriminator) << ");\n";
      c << "  ::CORBA::PR_unionMember _0KV_members[] = {\n";
      // The list has one entry per label plus one for the default, so the index counts entries and
      // not members. With case 1: case 2: a; default: b, the entries are a, a, b: the index is 2
      // and the count 3. It stays at -1 when there is no default.
      long defaultIndex = -1;
      std::size_t n = 0;
      for (const UnionCase& uc : d->cases) {
        for (const ConstValue& l : uc.labels) {
          // Labels are stored as unsigned 32-bit values: a label of -1 is passed as 4294967295.
          // The default's entry has no label, so a 0 fills its place and the index tells it apart.
          c << "      {" << cString(uc.member->name) << ", " << tcExpr(uc.member->type) << ", static_cast<::CORBA::ULong>("
            << l.i << "ll)},\n";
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
  // The public constant takes its value from the function, so both name one TypeCode even if the
  // function ran earlier for another file.
  c << "const ::CORBA::TypeCode_ptr " << q << "_tc_" << d->name << " = " << q << "_0KV_tc_" << d->name << "();\n\n";
  anyOperators(d, inClass);
}

// Writes the operators that put a value of d into an Any and take it out again. A value is stored
// as its marshalled form next to its TypeCode, so the code relies on the type's memory-stream
// operators and on its _tc_ constant.
void Generator::anyOperators(const Decl* d, bool inClass) {
  // Insertion copies (or, from a pointer, adopts) the value into the Any;
  // extraction to a pointer leaves the value with the Any.
  Type self;
  self.kind = TypeKind::Named;
  self.named = const_cast<Decl*>(d);
  std::string t;
  Cat k;
  if (d->kind == DeclKind::Typedef && d->type->kind == TypeKind::Array) {
    arrayAnyOperators(d, inClass);
    return;
  }
  if (d->kind == DeclKind::Typedef) {
    const Type* r = d->type;
    if (r->kind != TypeKind::Sequence) return;  // aliases of named types use the original's operators
    k = Cat::Sequence;
  } else if (d->kind == DeclKind::Exception) {
    // Set by hand, because category() has no case for exceptions and would take one for an object
    // reference.
    k = Cat::Struct;
  } else {
    k = category(&self);
  }
  t = qname(d);
  std::string tc = qname(d->parent);
  tc = (tc.empty() ? std::string() : tc.substr(2) + "::") + "_tc_" + d->name;
  std::ostringstream decl;
  const std::string e = exp();
  if (k == Cat::Enum) {
    decl << e << "void operator<<=(::CORBA::Any& a, " << t << " v);\n";
    decl << e << "::CORBA::Boolean operator>>=(const ::CORBA::Any& a, " << t << "& v);\n\n";
  } else {
    decl << e << "void operator<<=(::CORBA::Any& a, const " << t << "& v);\n";
    decl << e << "void operator<<=(::CORBA::Any& a, " << t << "* v);\n";
    decl << e << "::CORBA::Boolean operator>>=(const ::CORBA::Any& a, " << t << "*& v);\n\n";
  }
  // The operators are free functions, so inside a class their declarations wait until it is
  // closed.
  if (inClass || pd_classDepth > 0) pd_after.push_back(decl.str());
  else h << decl.str();
  // Defined in the namespace they were declared in: the nearest module.
  const Decl* ns = d->parent;
  while (ns && ns->kind != DeclKind::Module) ns = ns->parent;
  // Empty when no module encloses the type, in which case the operators are defined at global
  // scope.
  std::string nsq = qname(ns);
  nsq = nsq.empty() ? std::string() : nsq.substr(2) + "::";
  const bool isExc = d->kind == DeclKind::Exception;
  const std::string writeId = isExc ? "  ::korvo::cdr_put_string(" + repoIdMacro(d) + ", s);\n" : "";
  if (k == Cat::Enum) {
    // An enum is copied out by value, so extraction reads it from the buffer each time and leaves
    // nothing for the Any to hold.
    c << "void " << nsq << "operator<<=(::CORBA::Any& a, " << t << " v) {\n  ::MemBufferedStream s;\n  " << tc
      << "->NP_fillInit(s);\n  v >>= s;\n  a.NP_replaceData(" << tc << ", s);\n}\n\n";
    c << "::CORBA::Boolean " << nsq << "operator>>=(const ::CORBA::Any& a, " << t << "& v) {\n"
      << "  ::CORBA::TypeCode_var type(a.type());\n  if (!type->NP_expandEqual(" << tc << ", 1)) return 0;\n"
      << "  ::MemBufferedStream s;\n  a.NP_getBuffer(s);\n  v <<= s;\n  return 1;\n}\n\n";
    return;
  }
  c << "void " << nsq << "operator<<=(::CORBA::Any& a, const " << t << "& v) {\n  ::MemBufferedStream s;\n  " << tc
    << "->NP_fillInit(s);\n" << writeId << "  v >>= s;\n  a.NP_replaceData(" << tc << ", s);\n}\n\n";
  // The pointer is taken over at once, so the value is freed whether or not the insertion
  // succeeds. The insertion itself is the copying one above.
  c << "void " << nsq << "operator<<=(::CORBA::Any& a, " << t << "* v) {\n  ::std::unique_ptr<" << t << "> held(v);\n"
    << "  a <<= static_cast<const " << t << "&>(*held);\n}\n\n";
  // The value extracted is left with the Any, one per type: a second
  // extraction hands out the same pointer.
  c << "::CORBA::Boolean " << nsq << "operator>>=(const ::CORBA::Any& a, " << t << "*& v) {\n  v = nullptr;\n"
    << "  ::CORBA::TypeCode_var type(a.type());\n  if (!type->NP_expandEqual(" << tc << ", 1)) return 0;\n"
    << "  void (*const _0KV_release)(void*) = [](void* p) { delete static_cast<" << t << "*>(p); };\n"
    << "  if (void* _0KV_held = a.NP_heldData(_0KV_release)) {\n    v = static_cast<" << t << "*>(_0KV_held);\n"
    << "    return 1;\n  }\n"
    << "  ::MemBufferedStream s;\n  a.NP_getBuffer(s);\n";
  // Read to step over it: the id was written in front of the members on insertion, and the
  // matching TypeCode has already identified the type.
  if (isExc) c << "  ::CORBA::String_var id(::korvo::cdr_get_terminated_string(s, ::CORBA::COMPLETED_NO));\n";
  // The unique_ptr owns the value until it has been read completely; a malformed buffer frees it
  // and throws. After that the Any takes it with the function that deletes it, and the caller gets
  // a pointer it must not delete.
  c << "  ::std::unique_ptr<" << t << "> value(new " << t << ");\n  *value <<= s;\n  v = value.get();\n"
    << "  a.NP_holdData(value.release(), _0KV_release);\n  return 1;\n}\n\n";
}

// An array has no C++ type of its own: its operators take the T_forany
// holder, which the array's typedef alone defines.
void Generator::arrayAnyOperators(const Decl* d, bool inClass) {
  // The counterpart of anyOperators() for array typedefs. Because the slice is a bare pointer,
  // reading and writing use the loops of put() and get() on a local called p, and release goes
  // through the typedef's own _free function.
  const std::string t = qname(d);
  std::string tc = qname(d->parent);
  tc = (tc.empty() ? std::string() : tc.substr(2) + "::") + "_tc_" + d->name;
  const std::string e = exp();
  std::ostringstream decl;
  decl << e << "void operator<<=(::CORBA::Any& a, const " << t << "_forany& v);\n";
  decl << e << "::CORBA::Boolean operator>>=(const ::CORBA::Any& a, " << t << "_forany& v);\n\n";
  if (inClass || pd_classDepth > 0) pd_after.push_back(decl.str());
  else h << decl.str();
  const Decl* ns = d->parent;
  while (ns && ns->kind != DeclKind::Module) ns = ns->parent;
  std::string nsq = qname(ns);
  nsq = nsq.empty() ? std::string() : nsq.substr(2) + "::";
  c << "void " << nsq << "operator<<=(::CORBA::Any& a, const " << t << "_forany& v) {\n"
    << "  // A nocopy holder hands its array over: freed however the insertion ends.\n"
    << "  ::korvo::arrayVar<" << t << "_slice> adopted(v.NP_nocopy() ? static_cast<" << t << "_slice*>(v) : nullptr);\n"
    << "  const " << t << "_slice* p = v.in();\n  ::MemBufferedStream s;\n  " << tc << "->NP_fillInit(s);\n";
  // The elements are holders even though p is a bare slice pointer, hence holder is true.
  put(c, "  ", d->type, "p", true, "s");
  c << "  a.NP_replaceData(" << tc << ", s);\n}\n\n";
  c << "::CORBA::Boolean " << nsq << "operator>>=(const ::CORBA::Any& a, " << t << "_forany& v) {\n"
    << "  ::CORBA::TypeCode_var type(a.type());\n  if (!type->NP_expandEqual(" << tc << ", 1)) return 0;\n"
    << "  void (*const _0KV_release)(void*) = [](void* x) { " << t << "_free(static_cast<" << t << "_slice*>(x)); };\n"
    << "  if (void* _0KV_held = a.NP_heldData(_0KV_release)) {\n    v = static_cast<" << t << "_slice*>(_0KV_held);\n"
    << "    return 1;\n  }\n"
    << "  ::MemBufferedStream s;\n  a.NP_getBuffer(s);\n"
    << "  ::korvo::arrayVar<" << t << "_slice> value(" << t << "_alloc());\n"
    << "  " << t << "_slice* p = value.inout();\n";
  get(c, "  ", d->type, "p", "s", "COMPLETED_NO");
  // The holder v receives the pointer and the Any keeps the ownership, so the caller sees the
  // array without having to free it.
  c << "  v = value._retn();\n"
    << "  a.NP_holdData(static_cast<" << t << "_slice*>(v), _0KV_release);\n  return 1;\n}\n\n";
}

// ---------------------------------------------------------------- the files

bool Generator::run(std::string& header, std::string& source) {
  std::string guard = "KORVO_IDL_";
  // Letters and digits are turned to upper case and other characters become underscores, so the
  // stem my-types gives KORVO_IDL_MY_TYPES_H. The casts to unsigned char are needed because the
  // character functions are undefined for negative values.
  for (char ch : pd_opt.stem) guard += std::isalnum(static_cast<unsigned char>(ch)) ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : '_';
  guard += "_H";
  const std::string idlName = (pd_opt.idlStem.empty() ? pd_opt.stem : pd_opt.idlStem) + ".idl";
  h << "// Generated by korvo_idl from " << idlName << "; edit the IDL file instead.\n";
  h << "#ifndef " << guard << "\n#define " << guard << "\n\n";
  h << "#include <cstddef>\n\n";
  for (const char* inc : {"basetypes", "cdr", "corba_object", "exceptions", "idl_support", "iop", "object",
                          "object_key", "objref_var", "proxy_factory", "rope", "sequence", "string", "struct_var",
                          "any", "typecode"})
    h << "#include \"korvoORB/" << inc << ".h\"\n";
  if (!pd_opt.exportMacro.empty()) h << "#include \"korvoORB/export.h\"\n";
  // An IDL include becomes an include of the header generated from it: directory and extension are
  // cut off, so sub/base.idl gives base.h behind the configured prefix.
  for (const std::string& inc : pd_tree.includes) {
    std::string base = inc;
    const std::size_t slash = base.find_last_of('/');
    if (slash != std::string::npos) base = base.substr(slash + 1);
    const std::size_t dot = base.rfind('.');
    if (dot != std::string::npos) base = base.substr(0, dot);
    h << "#include \"" << pd_opt.includePrefix << base << ".h\"\n";
  }
  h << "\nclass GIOP_S;\nclass MemBufferedStream;\nclass NetBufferedStream;\n\n";

  c << "// Generated by korvo_idl from " << idlName << "; edit the IDL file instead.\n";
  c << "#include \"" << pd_opt.includePrefix << pd_opt.stem << ".h\"\n\n#include <cstring>\n#include <memory>\n\n";
  for (const char* inc : {"exceptions", "giop", "giop_client", "giop_server", "idl_support", "invocation",
                          "mem_buffered_stream", "net_buffered_stream", "object_table", "rope_and_key",
                          "strict_string", "string"})
    c << "#include \"korvoORB/" << inc << ".h\"\n";
  c << "\n";
  // Takes over the element's reference: the holder releases it once the new TypeCode has been
  // built, or if building it throws. This fits tcExpr(), whose expressions each give away one
  // reference. A file without sequences or arrays leaves the function unused, hence the attribute.
  c << "namespace {\n\n// A new sequence or array TypeCode of the element given, which it takes over.\n"
    << "[[maybe_unused]] ::CORBA::TypeCode_ptr _0KV_tcOf(::CORBA::TCKind kind, ::CORBA::ULong bound, ::CORBA::TypeCode_ptr element) {\n"
    << "  ::CORBA::TypeCode_var held(element);\n  return new ::CORBA::TypeCode(kind, bound, *element);\n}\n\n}  // namespace\n\n";

  // One walk fills both streams. The namespaces still open afterwards belong to the last
  // definition and must be closed before the #endif.
  defs(pd_tree.root, false);
  closeScopes();
  h << "#endif  // " << guard << "\n";
  header = h.str();
  source = c.str();
  return pd_ok;
}

}  // namespace

bool generateCxx(const Tree& tree, const CxxOptions& options, std::string& header, std::string& source,
                 std::ostream& diag) {
  // A new generator for each call, so no names, namespaces or queued text carry over from one tree
  // to the next.
  Generator g(tree, options, diag);
  return g.run(header, source);
}

}  // namespace idl
