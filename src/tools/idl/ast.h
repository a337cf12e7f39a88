// The syntax tree of one IDL compilation: declarations (Decl) with their
// scopes, type references (Type) and constant values (ConstValue). The tree
// owns every node through Tree::nodes; everything else points into it with
// plain pointers that live as long as the Tree. Single-threaded.
#ifndef KORVO_IDL_AST_H
#define KORVO_IDL_AST_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fixed_value.h"

namespace idl {

struct Location {
  std::string file;
  int line = 0;
  int column = 0;
};

struct Decl;

enum class TypeKind {
  Short, Long, UShort, ULong, Float, Double, Char, Boolean, Octet, LongLong, ULongLong, LongDouble,
  WChar, String, WString, Object, Any, TypeCode, Fixed, Sequence, Array, Named
};

// A type as written at a use: a basic type, a string (bound 0: unbounded), a fixed<digits, scale>,
// an anonymous sequence or array, or a name of a declared type.
struct Type {
  TypeKind kind = TypeKind::Long;
  std::uint32_t bound = 0;           // String, WString, Sequence; Fixed: the digits
  std::uint32_t scale = 0;           // Fixed
  std::vector<std::uint32_t> dims;   // Array
  Type* element = nullptr;           // Sequence, Array
  Decl* named = nullptr;             // Named: struct, union, enum, typedef, interface
};

enum class ValueKind { Integer, Float, Fixed, Char, Boolean, String, Enumerator };

struct ConstValue {
  ValueKind kind = ValueKind::Integer;
  std::int64_t i = 0;  // Integer (the bits of an unsigned long long), Char (a wide one's code point), Boolean
  bool wide = false;   // Char, String: of wchar, wstring (s then in UTF-8)
  bool isUnsigned64 = false;  // Integer: i holds an unsigned long long
  long double f = 0;
  FixedValue fixed;
  std::string s;
  Decl* enumerator = nullptr;
};

enum class DeclKind {
  Module, Interface, Forward, Struct, Union, Enum, Enumerator, Typedef, Exception, Const, Operation, Attribute,
  Member, Parameter
};

enum class ParamDir { In, Out, InOut };

struct UnionCase {
  std::vector<ConstValue> labels;
  bool isDefault = false;
  Decl* member = nullptr;  // a Member
  Location loc;
};

struct Decl {
  DeclKind kind = DeclKind::Module;
  std::string name;     // as written, without an escaping underscore
  Location loc;
  // Written in the main file, not in one it includes: code is generated
  // for these alone (an interface: where it is defined).
  bool inMain = true;
  Decl* parent = nullptr;  // the enclosing scope's declaration (module opening, interface, struct, ...)
  std::string repoId;   // for types, interfaces, exceptions, modules
  bool repoIdFixed = false;  // set by #pragma ID
  std::string version = "1.0";
  std::string prefix;   // the prefix in force where it was declared
  Decl* prefixScope = nullptr;  // the scope in which that prefix was set

  // Module: the first opening holds the symbol table of all openings.
  Decl* canonical = nullptr;
  // Ordered definitions of this opening/body (modules, interfaces, structs,
  // unions and exceptions own nested ones).
  std::vector<Decl*> defs;
  // Scope symbols (canonical module, interface, struct, union, exception, enum's scope is its parent).
  std::map<std::string, Decl*> symbols;

  // Struct, Union, Exception: false while its body is being read.
  bool complete = true;

  // Interface
  bool defined = false;
  bool local = false;  // a local interface: served in its process only
  std::vector<Decl*> bases;
  Decl* full = nullptr;  // Forward: the interface it declares

  // Typedef, Member, Parameter, Attribute, Const, Operation (result; null: void)
  Type* type = nullptr;

  // Struct, Exception: members (also in defs order); Union: cases.
  std::vector<Decl*> members;
  Type* discriminator = nullptr;
  std::vector<UnionCase> cases;

  // Enum: enumerators; Enumerator: its value and its enum.
  std::vector<Decl*> enumerators;
  std::uint32_t ordinal = 0;
  Decl* enumType = nullptr;

  // Const
  ConstValue value;

  // Operation
  bool oneway = false;
  std::vector<Decl*> params;
  std::vector<Decl*> raises;
  std::vector<std::string> contexts;

  // Parameter
  ParamDir dir = ParamDir::In;

  // Attribute
  bool readonly = false;
};

struct Tree {
  std::vector<std::unique_ptr<Decl>> nodes;
  std::vector<std::unique_ptr<Type>> types;
  Decl* root = nullptr;  // a Module without a name: the file scope
  std::string mainFile;  // as named in the line markers
  // The IDL files the main file includes directly, in order.
  std::vector<std::string> includes;

  Decl* newDecl(DeclKind k) {
    nodes.push_back(std::make_unique<Decl>());
    nodes.back()->kind = k;
    return nodes.back().get();
  }
  Type* newType(TypeKind k) {
    types.push_back(std::make_unique<Type>());
    types.back()->kind = k;
    return types.back().get();
  }
};

// The scoped name of d, "::A::B" (an empty string for the root).
std::string scopedName(const Decl* d);
// The type with typedefs followed to the end.
const Type* resolveAlias(const Type* t);
// The declaration named by t with typedefs followed, or null.
const Decl* namedDecl(const Type* t);
// True for a type whose C++ value has no variable part (CORBA fixed-length).
bool isFixedLength(const Type* t);
// The decimal text of an Integer value.
std::string integerText(const ConstValue& v);
// A code point as UTF-8, and the code points of UTF-8 text (the text of a
// wide constant, which the lexer made).
std::string utf8Of(std::uint32_t c);
std::vector<std::uint32_t> codePointsOf(const std::string& utf8);
// The dump of the tree used by the tests, one line per node.
std::string dumpTree(const Tree& tree);

}  // namespace idl

#endif  // KORVO_IDL_AST_H
