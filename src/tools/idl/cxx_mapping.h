// The C++ mapping of each type category: one Mapping object per category
// (basic, enum, string, object reference, TypeCode, any, struct or union,
// sequence, array) gives a type's C++ forms (value, member, each parameter
// mode, result), its CDR statements (size, put, get) and the holders the
// client and the server stubs keep it in. A new category is a new Mapping
// and one line of mappingOf. The objects are stateless; the generator they
// are given names anonymous types and writes the recursion of composite ones.
#ifndef KORVO_IDL_CXX_MAPPING_H
#define KORVO_IDL_CXX_MAPPING_H

#include <ostream>
#include <string>

#include "ast.h"

namespace idl {

class Generator;

// Where a value travels in an operation: as a parameter of a mode, or as
// its result (dir Out, result true).
struct Slot {
  ParamDir dir = ParamDir::In;
  bool result = false;
  bool outOrResult() const { return result || dir == ParamDir::Out; }
};

// The CDR statements' target: ind the indentation, e the C++ expression
// (holder: it is a member or holder, read through in() where it matters),
// s the stream or off the offset variable, depth the nesting of array loops.
struct Cdr {
  std::string ind;
  std::string e;
  bool holder = false;
  std::string stream;  // or the offset variable for size
  int depth = 0;
  const char* status = "COMPLETED_NO";  // of a malformed value read
  // A parameter or result: the variable that holds an unbounded string's
  // length between its size and its put, so that it is measured once.
  std::string measured = {};
};

class Mapping {
 public:
  virtual ~Mapping() = default;

  // ---- C++ types
  virtual std::string value(Generator& g, const Type* t) const = 0;  // a variable's type
  virtual std::string member(Generator& g, const Type* t) const { return value(g, t); }
  virtual std::string param(Generator& g, const Type* t, ParamDir dir, bool raw) const = 0;
  virtual std::string result(Generator& g, const Type* t) const { return value(g, t); }
  // A member's initialiser (" = 0"), or nothing.
  virtual std::string memberInit(Generator&, const Type*) const { return std::string(); }
  // An out parameter the implementation sets through T*& (or T_ptr&): the
  // operation gets a private _0KV__ form.
  virtual bool routedOut(Generator&, const Type*) const { return false; }
  // The declaration of the variable raw that the private form sets.
  virtual std::string routedSlot(Generator& g, const Type* t, const std::string& raw) const {
    return value(g, t) + "* " + raw + " = nullptr;";
  }
  // The typedefs of "typedef T name" for a named T of this category.
  virtual void alias(Generator& g, const Type* t, const std::string& name) const = 0;
  // A constructor argument stored into a member.
  virtual std::string store(Generator&, const Type*, const std::string& arg) const { return arg; }

  // ---- CDR
  virtual unsigned minWire(Generator& g, const Type* t) const = 0;
  virtual void size(Generator& g, std::ostream& o, const Type* t, const Cdr& at) const;
  virtual void put(Generator& g, std::ostream& o, const Type* t, const Cdr& at) const;
  virtual void get(Generator& g, std::ostream& o, const Type* t, const Cdr& at) const;
  // The runtime's sequence template for elements of this type, or nothing
  // when the sequence needs a class of its own.
  virtual std::string runtimeSequence(Generator&, const Type*) const { return std::string(); }
  // The TypeCode made for t as written (not a name), as an expression the
  // caller owns; by default the TypeCode of the declared type t names.
  virtual std::string typeCode(Generator& g, const Type* t) const;

  // ---- client stub: the caller's result, the reply's temporaries
  // The declaration of the result variable _0KV_result.
  virtual std::string clientResult(Generator& g, const Type* t) const = 0;
  // The expression that returns _0KV_result.
  virtual std::string clientReturn(Generator&, const Type*) const { return "_0KV_result._retn()"; }
  // Declares tmp for a value of the reply and writes the statement that
  // reads it into reading.
  virtual void clientTemp(Generator& g, std::ostream& decl, std::ostream& reading, const Type* t, const Slot& slot,
                          const std::string& tmp, const std::string& ind, const std::string& readInd) const = 0;
  // Moves tmp into the caller's variable to, once the reply is complete.
  virtual void clientStore(Generator& g, std::ostream& o, const Type* t, const Slot& slot, const std::string& tmp,
                           const std::string& to, const std::string& ind) const = 0;

  // ---- server stub: the holders of arguments and result
  virtual void serverHolder(Generator& g, std::ostream& o, const Type* t, const Slot& slot, const std::string& v,
                            const std::string& ind) const = 0;
  // The holder as the implementation's argument.
  virtual std::string serverArg(Generator&, const Type*, ParamDir, const std::string& v) const { return v; }
  // A statement after the call (an out value set through a plain pointer).
  virtual std::string serverAfter(Generator&, const Type*, ParamDir, const std::string&) const { return std::string(); }
  // The value written to the reply, and whether it is a holder.
  virtual std::string serverValue(Generator&, const Type*, const Slot&, const std::string& v) const { return v; }
  // What the reply writes for a heap value the implementation left null.
  virtual void serverFill(Generator&, std::ostream&, const Type*, const Slot&, const std::string&,
                          const std::string&) const {}

  // ---- unions: the accessors of member mn (field pd_<name>), which set
  // the discriminator to set.
  virtual void unionAccessors(Generator& g, std::ostream& o, const Type* t, const std::string& ind,
                              const std::string& mn, const std::string& field, const std::string& set) const;
};

// The mapping of t's category (typedefs followed).
const Mapping& mappingOf(const Type* t);

// The C++ type of a basic type ("::CORBA::Long") and its size on the wire.
std::string basicName(TypeKind k);
unsigned basicSize(TypeKind k);

// The interface a reference type names (null for Object).
const Decl* interfaceOf(const Type* t);
// The class with the reference statics: "::M::I" or "::CORBA::Object".
std::string refClass(const Type* t);

}  // namespace idl

#endif  // KORVO_IDL_CXX_MAPPING_H
