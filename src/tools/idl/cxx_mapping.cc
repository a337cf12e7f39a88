/*
 * Chooses the C++ text that stands for each IDL type: parameters, results, typedefs, union
 * accessors, CDR code, and the temporaries of client and server code. A caller asks mappingOf for
 * a mapping, which looks through typedefs to pick one of twelve shared objects without state, and
 * then passes the original type to its methods. Names can thus follow the typedef as used, while
 * bounds and sizes come from the resolved type. A Cdr argument says what to read or write and
 * where, and a Slot says whether a value is a result or a parameter of some direction. Arrays call
 * back into the Generator for their elements, which leads to the mapping of the element type.
 */
#include "cxx_mapping.h"

#include "cxx_generator.h"
#include "cxx_names.h"

namespace idl {

namespace {

// The declared name of a named type (a typedef's own name), or fallback.
std::string namedOr(const Type* t, const std::string& fallback) {
  // Looks at the outermost name only, so a typedef of a typedef keeps the name it was used under.
  return t->kind == TypeKind::Named ? qname(t->named) : fallback;
}

// The CDR functions for strings and references take plain pointers. An expression that is a
// holder, say x, becomes x.in(), and a plain one is passed as it is.
std::string heldOrPlain(const Cdr& at) { return at.holder ? at.e + ".in()" : at.e; }

}  // namespace

// ---------------------------------------------------------------- defaults

void Mapping::size(Generator&, std::ostream& o, const Type*, const Cdr& at) const {
  // While sizes are computed, at.stream names the running offset and not a stream. The printed
  // statement replaces that offset with the one after the value, because alignment padding depends
  // on where the value starts.
  o << at.ind << at.stream << " = " << at.e << ".NP_alignedSize(" << at.stream << ");\n";
}

// In the printed code >>= writes the value to the stream and <<= reads it back, the reverse of
// what the arrows suggest beside iostreams.
void Mapping::put(Generator&, std::ostream& o, const Type*, const Cdr& at) const {
  o << at.ind << at.e << " >>= " << at.stream << ";\n";
}

void Mapping::get(Generator&, std::ostream& o, const Type*, const Cdr& at) const {
  o << at.ind << at.e << " <<= " << at.stream << ";\n";
}

std::string Mapping::typeCode(Generator& g, const Type* t) const { return g.namedTypeCode(t); }

// Prints a const reader, a reader giving a mutable reference, and a setter. The setter selects the
// member by storing set in the discriminator pd__d. The mutable reader leaves the discriminator
// alone, so it suits a member that is already selected.
void Mapping::unionAccessors(Generator& g, std::ostream& o, const Type* t, const std::string& i2,
                             const std::string& mn, const std::string& field, const std::string& set) const {
  const std::string mt = member(g, t);
  o << i2 << "const " << mt << "& " << mn << "() const { return " << field << "; }\n";
  o << i2 << mt << "& " << mn << "() { return " << field << "; }\n";
  o << i2 << "void " << mn << "(const " << mt << "& v) {\n"
    << i2 << "  pd__d = " << set << ";\n"
    << i2 << "  " << field << " = v;\n"
    << i2 << "}\n";
}

namespace {

// ---------------------------------------------------------------- basic types and enums

// Values of fixed size held by value: short, long, float, ..., and enums.
class ScalarMapping : public Mapping {
 public:
  // Out and inout are the same plain reference. The raw flag is ignored, as a scalar needs no
  // holder to hand it out.
  std::string param(Generator& g, const Type* t, ParamDir dir, bool) const override {
    return dir == ParamDir::In ? value(g, t) : value(g, t) + "&";
  }
  void alias(Generator& g, const Type* t, const std::string& name) const override {
    g.h << g.pd_ind << "typedef " << value(g, t) << " " << name << ";\n\n";
  }
  // The braces zero the result. The name _0KV_result is a convention that clientReturn must
  // follow.
  std::string clientResult(Generator& g, const Type* t) const override { return value(g, t) + " _0KV_result{};"; }
  std::string clientReturn(Generator&, const Type*) const override { return "_0KV_result"; }
  // Declaration and reading go to separate streams with their own indents, so the caller can
  // declare the temporary outside the block that reads it and still reach it in clientStore. The
  // status is COMPLETED_MAYBE because a failure while reading a reply leaves open whether the
  // operation ran.
  void clientTemp(Generator& g, std::ostream& decl, std::ostream& reading, const Type* t, const Slot&,
                  const std::string& tmp, const std::string& ind, const std::string& readInd) const override {
    decl << ind << value(g, t) << " " << tmp << "{};\n";
    g.get(reading, readInd, t, tmp, "_0KV_giop", "COMPLETED_MAYBE");
  }
  // Storing is a step apart from reading, so the caller's variables need not change until the
  // values have been read into temporaries.
  void clientStore(Generator&, std::ostream& o, const Type*, const Slot&, const std::string& tmp,
                   const std::string& to, const std::string& ind) const override {
    o << ind << to << " = " << tmp << ";\n";
  }
  // The braces give an out value a defined content even if the implementation does not set it.
  void serverHolder(Generator& g, std::ostream& o, const Type* t, const Slot&, const std::string& v,
                    const std::string& ind) const override {
    o << ind << value(g, t) << " " << v << "{};\n";
  }
  // Scalars are returned by value and get no mutable reference, so the setter, which also sets the
  // discriminator, is the one printed way to change them.
  void unionAccessors(Generator& g, std::ostream& o, const Type* t, const std::string& i2, const std::string& mn,
                      const std::string& field, const std::string& set) const override {
    const std::string mt = member(g, t);
    o << i2 << mt << " " << mn << "() const { return " << field << "; }\n";
    o << i2 << "void " << mn << "(" << mt << " v) {\n" << i2 << "  pd__d = " << set << ";\n" << i2 << "  " << field
      << " = v;\n" << i2 << "}\n";
  }
};

class BasicMapping : public ScalarMapping {
 public:
  // The basic name only for a basic kind: a named type's kind indexes no name.
  std::string value(Generator&, const Type* t) const override {
    return t->kind == TypeKind::Named ? qname(t->named) : basicName(t->kind);
  }
  std::string memberInit(Generator&, const Type*) const override { return " = 0"; }
  // Goes through the alias, because basicSize indexes a table by kind and a named type has no
  // entry there.
  unsigned minWire(Generator&, const Type* t) const override { return basicSize(resolveAlias(t)->kind); }
  // A long double travels as the 16 octets of binary128, whatever the platform's own size.
  void size(Generator&, std::ostream& o, const Type* t, const Cdr& at) const override {
    // Prints the resolved basic type and not the typedef's name. For a long the statement is off =
    // ::korvo::NP_alignedSize<::CORBA::Long>(off), where off stands for at.stream.
    const TypeKind k = resolveAlias(t)->kind;
    o << at.ind << at.stream << " = ::korvo::NP_alignedSize<"
      << (k == TypeKind::LongDouble ? std::string("::korvo::binary128") : basicName(k)) << ">(" << at.stream << ");\n";
  }
  // A long double is converted one by one, so its sequence is a class of its own.
  std::string runtimeSequence(Generator& g, const Type* t) const override {
    // An empty string tells the caller that the runtime has no ready sequence for the element.
    // Otherwise the size on the wire fills both numeric arguments of the template, so a short ends
    // in ", 2, 2>".
    const TypeKind k = resolveAlias(t)->kind;
    if (k == TypeKind::LongDouble) return std::string();
    if (k == TypeKind::Octet) return "::_CORBA_Unbounded_Sequence__Octet";
    const std::string sz = std::to_string(basicSize(k));
    return "::_CORBA_Unbounded_Sequence_w_FixSizeElement<" + member(g, t) + ", " + sz + ", " + sz + ">";
  }
  std::string typeCode(Generator&, const Type* t) const override {
    // Indexed by t's own kind without resolving a typedef, so t must be a basic type itself. The
    // entries follow the order of TypeKind.
    static const char* const kinds[] = {"tk_short", "tk_long",     "tk_ushort",    "tk_ulong",
                                        "tk_float", "tk_double",   "tk_char",      "tk_boolean",
                                        "tk_octet", "tk_longlong", "tk_ulonglong", "tk_longdouble"};
    return std::string("new ::CORBA::TypeCode(::CORBA::") + kinds[static_cast<int>(t->kind)] + ")";
  }
};

class EnumMapping : public ScalarMapping {
 public:
  std::string value(Generator&, const Type* t) const override { return qname(t->named); }
  std::string memberInit(Generator&, const Type* t) const override {
    // Starts the member at the first enumerator, since C++ does not convert 0 to an enum
    // implicitly. The IDL grammar guarantees that there is at least one.
    return " = " + qname(namedDecl(t)->enumerators[0]);
  }
  // CDR carries an enum as an unsigned long, whatever its number of enumerators.
  unsigned minWire(Generator&, const Type*) const override { return 4; }
  void size(Generator&, std::ostream& o, const Type* t, const Cdr& at) const override {
    // Uses the name of the enum itself, so typedefs of it share one instantiation.
    o << at.ind << at.stream << " = ::korvo::NP_alignedSize<" << qname(resolveAlias(t)->named) << ">(" << at.stream
      << ");\n";
  }
};

// A fixed<digits, scale>: CORBA::Fixed by value, packed decimal on the
// wire, its digits and scale given to every read and write.
class FixedMapping : public ScalarMapping {
 public:
  std::string value(Generator&, const Type* t) const override {
    return t->kind == TypeKind::Named ? qname(t->named) : "::CORBA::Fixed";
  }
  // Fixed is a class, so an in parameter goes by const reference instead of the copy that other
  // scalars use.
  std::string param(Generator& g, const Type* t, ParamDir dir, bool) const override {
    return dir == ParamDir::In ? "const " + value(g, t) + "&" : value(g, t) + "&";
  }
  // Packed decimal puts two digits in an octet and adds half an octet for the sign. Five digits
  // take (5 + 2) / 2 = 3 octets, and four digits also take 3, with half an octet of padding.
  unsigned minWire(Generator&, const Type* t) const override { return (resolveAlias(t)->bound + 2) / 2; }
  void size(Generator& g, std::ostream& o, const Type* t, const Cdr& at) const override {
    // Packed decimal is a run of octets without alignment, so the size is simply added. For this
    // type minWire is the exact size and not just a lower bound.
    o << at.ind << at.stream << " += " << minWire(g, t) << ";\n";
  }
  void put(Generator&, std::ostream& o, const Type* t, const Cdr& at) const override {
    o << at.ind << "::korvo::cdr_put_fixed(" << at.e << ", " << shape(t) << ", " << at.stream << ");\n";
  }
  void get(Generator&, std::ostream& o, const Type* t, const Cdr& at) const override {
    o << at.ind << at.e << " = ::korvo::cdr_get_fixed(" << shape(t) << ", " << at.stream << ");\n";
  }
  std::string typeCode(Generator&, const Type* t) const override {
    const Type* r = resolveAlias(t);
    // The casts give the arguments the exact types of the constructor for fixed types, so overload
    // resolution does not pick one that takes other integers.
    return "new ::CORBA::TypeCode(static_cast<::CORBA::UShort>(" + std::to_string(r->bound) +
           "), static_cast<::CORBA::Short>(" + std::to_string(r->scale) + "))";
  }

 private:
  // Gives digits and scale as two arguments, "5, 2" for fixed<5, 2>. Reading and writing both use
  // it, so the two sides agree on the layout.
  static std::string shape(const Type* t) {
    const Type* r = resolveAlias(t);
    return std::to_string(r->bound) + ", " + std::to_string(r->scale);
  }
};

// A wchar: CORBA::WChar by value; on the wire in the form of the message,
// so its size and octets come from the runtime's wide-character CDR.
class WCharMapping : public ScalarMapping {
 public:
  std::string value(Generator&, const Type* t) const override {
    return t->kind == TypeKind::Named ? qname(t->named) : "::CORBA::WChar";
  }
  std::string memberInit(Generator&, const Type*) const override { return " = 0"; }
  // A lower bound; size asks the runtime for the real number of octets.
  unsigned minWire(Generator&, const Type*) const override { return 2; }
  void size(Generator&, std::ostream& o, const Type*, const Cdr& at) const override {
    // Takes the character as well as the offset, unlike the other scalars, because the octets
    // needed depend on more than the type.
    o << at.ind << at.stream << " = ::korvo::wcharAlignedSize(" << at.e << ", " << at.stream << ");\n";
  }
  // Read and written one by one: its sequence is a class of its own.
  std::string runtimeSequence(Generator&, const Type*) const override { return std::string(); }
  std::string typeCode(Generator&, const Type*) const override { return "new ::CORBA::TypeCode(::CORBA::tk_wchar)"; }
};

// ---------------------------------------------------------------- strings

class StringMapping : public Mapping {
 public:
  std::string value(Generator&, const Type*) const override { return "char*"; }
  // A string inside a struct, union or array is a member object with its own storage, while
  // parameters stay plain pointers. This is why the CDR code has to ask whether an expression is a
  // holder.
  std::string member(Generator&, const Type*) const override { return "::CORBA::String_member"; }
  std::string param(Generator&, const Type*, ParamDir dir, bool) const override {
    // Out and inout look alike in the signature but differ in ownership: clientStore frees the old
    // string of an inout and leaves an out pointer untouched.
    return dir == ParamDir::In ? "const char*" : "char*&";
  }
  void alias(Generator& g, const Type*, const std::string& name) const override {
    g.h << g.pd_ind << "typedef char* " << name << ";\n" << g.pd_ind << "typedef ::CORBA::String_var " << name
        << "_var;\n\n";
  }
  // Counts the length word alone, which precedes the characters in CDR.
  unsigned minWire(Generator&, const Type*) const override { return 4; }
  void size(Generator&, std::ostream& o, const Type* t, const Cdr& at) const override {
    const std::uint32_t bound = resolveAlias(t)->bound;
    // A bounded string goes through a function that is given the bound. An unbounded one with a
    // name in at.measured first stores its length in a const of that name, so that put can reuse
    // it instead of measuring again. Without a name the length is computed inside the expression.
    if (bound)
      o << at.ind << at.stream << " = ::korvo::idlBoundedStringSize(" << at.stream << ", " << heldOrPlain(at) << ", "
        << bound << "u);\n";
    else if (!at.measured.empty())
      o << at.ind << "const ::std::size_t " << at.measured << " = ::korvo::cdr_string_length(" << heldOrPlain(at)
        << ");\n"
        << at.ind << at.stream << " = ::korvo::stringArgSize(" << at.stream << ", " << at.measured << ");\n";
    else
      o << at.ind << at.stream << " = ::korvo::stringArgSize(" << at.stream << ", ::korvo::cdr_string_length("
        << heldOrPlain(at) << "));\n";
  }
  void put(Generator&, std::ostream& o, const Type* t, const Cdr& at) const override {
    // Repeats the conditions under which size declared the length variable. If the two fell out of
    // step, the printed code would name a variable that does not exist. The variable must also
    // still be in scope where the writing code is printed.
    if (!resolveAlias(t)->bound && !at.measured.empty())
      o << at.ind << "::korvo::cdr_put_string(" << heldOrPlain(at) << ", " << at.measured << ", " << at.stream
        << ");\n";
    else
      o << at.ind << "::korvo::cdr_put_string(" << heldOrPlain(at) << ", " << at.stream << ");\n";
  }
  void get(Generator&, std::ostream& o, const Type* t, const Cdr& at) const override {
    // A bound of 0 stands for an unbounded string. The string returned is assigned to at.e, which
    // has to be something that takes it over, such as a String_var or a member.
    o << at.ind << at.e << " = ::korvo::idlGetString(" << at.stream << ", " << resolveAlias(t)->bound
      << "u, ::CORBA::" << at.status << ");\n";
  }
  std::string typeCode(Generator&, const Type* t) const override {
    // Reads the bound of t directly, so t must be the string type itself and not a typedef of it.
    return "new ::CORBA::TypeCode(::CORBA::tk_string, " + std::to_string(t->bound) + "u)";
  }
  std::string clientResult(Generator&, const Type*) const override { return "::CORBA::String_var _0KV_result;"; }
  void clientTemp(Generator& g, std::ostream& decl, std::ostream& reading, const Type* t, const Slot&,
                  const std::string& tmp, const std::string& ind, const std::string& readInd) const override {
    // The temporary owns the string, so it is freed if reading a later value throws before
    // clientStore runs.
    decl << ind << "::CORBA::String_var " << tmp << ";\n";
    g.get(reading, readInd, t, tmp, "_0KV_giop", "COMPLETED_MAYBE");
  }
  void clientStore(Generator&, std::ostream& o, const Type*, const Slot& slot, const std::string& tmp,
                   const std::string& to, const std::string& ind) const override {
    // An inout argument arrives with a string the caller allocated, which must be freed before the
    // pointer is overwritten. An out pointer may hold no valid value yet, so freeing it would be
    // undefined. The direction counts only when the slot is not the result.
    if (!slot.result && slot.dir == ParamDir::InOut) o << ind << "::CORBA::string_free(" << to << ");\n";
    // Hands ownership to the caller; without _retn the String_var would free the string at the end
    // of its scope.
    o << ind << to << " = " << tmp << "._retn();\n";
  }
  void serverHolder(Generator&, std::ostream& o, const Type*, const Slot&, const std::string& v,
                    const std::string& ind) const override {
    o << ind << "::CORBA::String_var " << v << ";\n";
  }
  std::string serverArg(Generator&, const Type*, ParamDir dir, const std::string& v) const override {
    // The accessor settles ownership: in() lends the string, inout() lets the implementation
    // replace it, and out() first drops what is held.
    return v + (dir == ParamDir::In ? ".in()" : dir == ParamDir::InOut ? ".inout()" : ".out()");
  }
  void unionAccessors(Generator&, std::ostream& o, const Type*, const std::string& i2, const std::string& mn,
                      const std::string& field, const std::string& set) const override {
    o << i2 << "const char* " << mn << "() const { return " << field << ".in(); }\n";
    // Three overloads, as in the standard C++ mapping: assigning a char* hands the string over,
    // while the const char* and String_var forms copy it. The assignment to the field picks the
    // matching operator of the member type.
    for (const char* arg : {"char*", "const char*", "const ::CORBA::String_var&"}) {
      o << i2 << "void " << mn << "(" << arg << " v) {\n" << i2 << "  pd__d = " << set << ";\n" << i2 << "  " << field
        << " = v;\n" << i2 << "}\n";
    }
  }
};

// A wstring: CORBA::WChar* owned as wide strings are, as strings are.
class WStringMapping : public Mapping {
 public:
  std::string value(Generator&, const Type*) const override { return "::CORBA::WChar*"; }
  std::string member(Generator&, const Type*) const override { return "::CORBA::WString_member"; }
  std::string param(Generator&, const Type*, ParamDir dir, bool) const override {
    return dir == ParamDir::In ? "const ::CORBA::WChar*" : "::CORBA::WChar*&";
  }
  void alias(Generator& g, const Type*, const std::string& name) const override {
    g.h << g.pd_ind << "typedef ::CORBA::WChar* " << name << ";\n" << g.pd_ind << "typedef ::CORBA::WString_var "
        << name << "_var;\n\n";
  }
  unsigned minWire(Generator&, const Type*) const override { return 4; }
  void size(Generator&, std::ostream& o, const Type* t, const Cdr& at) const override {
    // The bound is passed in both cases, 0 meaning unbounded, so there is one form here where
    // narrow strings have three. A name in at.measured is not used.
    o << at.ind << at.stream << " = ::korvo::idlWstringSize(" << at.stream << ", " << heldOrPlain(at) << ", "
      << resolveAlias(t)->bound << "u);\n";
  }
  void put(Generator&, std::ostream& o, const Type*, const Cdr& at) const override {
    o << at.ind << "::korvo::cdr_put_wstring(" << heldOrPlain(at) << ", " << at.stream << ");\n";
  }
  void get(Generator&, std::ostream& o, const Type* t, const Cdr& at) const override {
    // As with narrow strings, at.e must take over the string that the runtime returns.
    o << at.ind << at.e << " = ::korvo::idlGetWstring(" << at.stream << ", " << resolveAlias(t)->bound
      << "u, ::CORBA::" << at.status << ");\n";
  }
  std::string typeCode(Generator&, const Type* t) const override {
    return "new ::CORBA::TypeCode(::CORBA::tk_wstring, " + std::to_string(t->bound) + "u)";
  }
  std::string clientResult(Generator&, const Type*) const override { return "::CORBA::WString_var _0KV_result;"; }
  void clientTemp(Generator& g, std::ostream& decl, std::ostream& reading, const Type* t, const Slot&,
                  const std::string& tmp, const std::string& ind, const std::string& readInd) const override {
    decl << ind << "::CORBA::WString_var " << tmp << ";\n";
    g.get(reading, readInd, t, tmp, "_0KV_giop", "COMPLETED_MAYBE");
  }
  void clientStore(Generator&, std::ostream& o, const Type*, const Slot& slot, const std::string& tmp,
                   const std::string& to, const std::string& ind) const override {
    // Same ownership rule as for narrow strings, with the wide function to match the allocation:
    // free the old inout value, then hand over the new one.
    if (!slot.result && slot.dir == ParamDir::InOut) o << ind << "::CORBA::wstring_free(" << to << ");\n";
    o << ind << to << " = " << tmp << "._retn();\n";
  }
  void serverHolder(Generator&, std::ostream& o, const Type*, const Slot&, const std::string& v,
                    const std::string& ind) const override {
    o << ind << "::CORBA::WString_var " << v << ";\n";
  }
  std::string serverArg(Generator&, const Type*, ParamDir dir, const std::string& v) const override {
    return v + (dir == ParamDir::In ? ".in()" : dir == ParamDir::InOut ? ".inout()" : ".out()");
  }
  void unionAccessors(Generator&, std::ostream& o, const Type*, const std::string& i2, const std::string& mn,
                      const std::string& field, const std::string& set) const override {
    o << i2 << "const ::CORBA::WChar* " << mn << "() const { return " << field << ".in(); }\n";
    // The plain pointer is taken over and the other two arguments are copied, as for narrow
    // strings.
    for (const char* arg : {"::CORBA::WChar*", "const ::CORBA::WChar*", "const ::CORBA::WString_var&"}) {
      o << i2 << "void " << mn << "(" << arg << " v) {\n" << i2 << "  pd__d = " << set << ";\n" << i2 << "  " << field
        << " = v;\n" << i2 << "}\n";
    }
  }
};

// ---------------------------------------------------------------- references

// Object and interface references, and TypeCodes: pointers to counted objects.
class ReferenceMapping : public Mapping {
 public:
  std::string param(Generator& g, const Type* t, ParamDir dir, bool) const override {
    return dir == ParamDir::In ? value(g, t) : value(g, t) + "&";
  }
  // Fits a TypeCode, which starts with its kind as an unsigned long. ObjRefMapping raises it.
  unsigned minWire(Generator&, const Type*) const override { return 4; }
  void clientTemp(Generator& g, std::ostream& decl, std::ostream& reading, const Type* t, const Slot&,
                  const std::string& tmp, const std::string& ind, const std::string& readInd) const override {
    // Holds the reference in the _var type named by the subclass, so it is released if reading a
    // later value throws.
    decl << ind << holderType(g, t) << " " << tmp << ";\n";
    g.get(reading, readInd, t, tmp, "_0KV_giop", "COMPLETED_MAYBE");
  }
  std::string clientResult(Generator& g, const Type* t) const override { return holderType(g, t) + " _0KV_result;"; }
  void clientStore(Generator&, std::ostream& o, const Type*, const Slot& slot, const std::string& tmp,
                   const std::string& to, const std::string& ind) const override {
    // The caller's inout reference is released before it is overwritten. An out slot is not, since
    // it may not hold a reference yet.
    if (!slot.result && slot.dir == ParamDir::InOut) o << ind << "::CORBA::release(" << to << ");\n";
    o << ind << to << " = " << tmp << "._retn();\n";
  }
  void serverHolder(Generator& g, std::ostream& o, const Type* t, const Slot&, const std::string& v,
                    const std::string& ind) const override {
    o << ind << holderType(g, t) << " " << v << ";\n";
  }
  std::string serverArg(Generator&, const Type* t, ParamDir dir, const std::string& v) const override {
    if (dir == ParamDir::In) return v + ".in()";
    if (dir == ParamDir::InOut) return v + ".inout()";
    // An interface's out form takes its holder; Object's and TypeCode's the slot.
    return outTakesHolder(t) ? v : v + ".out()";
  }

 protected:
  // The _var type that owns a reference of type t, used for temporaries, results and server
  // variables.
  virtual std::string holderType(Generator& g, const Type* t) const = 0;
  virtual bool outTakesHolder(const Type*) const { return false; }
};

class ObjRefMapping : public ReferenceMapping {
 public:
  std::string value(Generator&, const Type* t) const override {
    // A typedef has a _ptr name of its own, printed by alias, so its name is kept. Otherwise the
    // class comes from refClass, which also sees through forward declarations.
    if (t->kind == TypeKind::Named && t->named->kind == DeclKind::Typedef) return qname(t->named) + "_ptr";
    return refClass(t) + "_ptr";
  }
  std::string member(Generator& g, const Type* t) const override { return holderType(g, t); }
  std::string param(Generator& g, const Type* t, ParamDir dir, bool raw) const override {
    const std::string n = value(g, t);
    if (dir == ParamDir::In) return n;
    // Object has no _out class: its out form is the reference itself.
    if (dir == ParamDir::InOut || raw || !interfaceOf(t)) return n + "&";
    // Swaps the four characters of "_ptr" for "_out", so ::Foo_ptr becomes ::Foo_out. This relies
    // on value ending in "_ptr", which both of its branches ensure.
    return n.substr(0, n.size() - 4) + "_out";
  }
  bool routedOut(Generator&, const Type*) const override { return true; }
  std::string routedSlot(Generator& g, const Type* t, const std::string& raw) const override {
    // The slot starts as nil, so an implementation that leaves it unset gives the caller a nil
    // reference. For interface Foo and slot r the line reads ::Foo_ptr r = ::Foo::_nil();
    return value(g, t) + " " + raw + " = " + refClass(t) + "::_nil();";
  }
  void alias(Generator& g, const Type* t, const std::string& name) const override {
    // Tests for Object first, because t->named matters only for named types. A typedef of a
    // typedef builds on the names of the previous one.
    const std::string base = t->kind == TypeKind::Object ? "::CORBA::Object"
                             : (t->named->kind == DeclKind::Typedef ? qname(t->named) : refClass(t));
    const std::string& in = g.pd_ind;
    g.h << in << "typedef " << base << " " << name << ";\n";
    g.h << in << "typedef " << base << "_ptr " << name << "_ptr;\n";
    g.h << in << "typedef " << base << "_var " << name << "_var;\n";
    // CORBA::Object has no _out type to refer to, so its aliases go without one, in line with
    // param.
    if (interfaceOf(t)) g.h << in << "typedef " << base << "_out " << name << "_out;\n";
    g.h << "\n";
  }
  std::string store(Generator&, const Type* t, const std::string& arg) const override {
    // Duplicates the argument, so the stored reference has a count of its own and the caller keeps
    // the one passed in.
    return refClass(t) + "::_duplicate(" + arg + ")";
  }
  // An object reference holds at least two counts of 4 octets, one for its type id string and one
  // for its list of profiles.
  unsigned minWire(Generator&, const Type*) const override { return 8; }
  void size(Generator&, std::ostream& o, const Type* t, const Cdr& at) const override {
    o << at.ind << at.stream << " = ::korvo::idlCheckedSize(" << refClass(t) << "::NP_alignedSize(" << heldOrPlain(at)
      << ", " << at.stream << "));\n";
  }
  void put(Generator&, std::ostream& o, const Type* t, const Cdr& at) const override {
    o << at.ind << refClass(t) << "::marshalObjRef(" << heldOrPlain(at) << ", " << at.stream << ");\n";
  }
  void get(Generator&, std::ostream& o, const Type* t, const Cdr& at) const override {
    // Returns a new reference, so at.e must be a holder or a variable whose owner releases it.
    o << at.ind << at.e << " = " << refClass(t) << "::unmarshalObjRef(" << at.stream << ");\n";
  }
  std::string typeCode(Generator&, const Type*) const override {
    return "new ::CORBA::TypeCode(\"IDL:omg.org/CORBA/Object:1.0\", \"Object\")";
  }
  void unionAccessors(Generator& g, std::ostream& o, const Type* t, const std::string& i2, const std::string& mn,
                      const std::string& field, const std::string& set) const override {
    const std::string ptr = value(g, t);
    // The reader lends the reference without duplicating it, so its caller must not release it.
    // The setter leaves the argument with its caller.
    o << i2 << ptr << " " << mn << "() const { return " << field << ".in(); }\n";
    o << i2 << "// Holds a duplicate of v.\n";
    o << i2 << "void " << mn << "(" << ptr << " v) {\n" << i2 << "  pd__d = " << set << ";\n" << i2 << "  " << field
      << " = " << refDuplicate(t) << "(v);\n" << i2 << "}\n";
  }

 protected:
  std::string holderType(Generator&, const Type* t) const override {
    if (t->kind == TypeKind::Named && t->named->kind == DeclKind::Typedef) return qname(t->named) + "_var";
    return refClass(t) + "_var";
  }
  // Agrees with param, which uses an _out class just where there is an interface.
  bool outTakesHolder(const Type* t) const override { return interfaceOf(t) != nullptr; }

 private:
  // The function that duplicates a reference, usable before the interface
  // class is complete.
  static std::string refDuplicate(const Type* t) {
    // The helper is declared before the interface class, so inline accessors printed earlier can
    // already call it.
    const Decl* i = interfaceOf(t);
    return i ? qname(i) + "_Helper::duplicate" : "::CORBA::Object::_duplicate";
  }
};

class TypeCodeMapping : public ReferenceMapping {
 public:
  std::string value(Generator&, const Type*) const override { return "::CORBA::TypeCode_ptr"; }
  std::string member(Generator&, const Type*) const override { return "::CORBA::TypeCode_member"; }
  void alias(Generator& g, const Type*, const std::string& name) const override {
    // Prints only the _ptr and _var names. TypeCodes are handled through pointers, so no typedef
    // under the plain name is made.
    g.h << g.pd_ind << "typedef ::CORBA::TypeCode_ptr " << name << "_ptr;\n" << g.pd_ind
        << "typedef ::CORBA::TypeCode_var " << name << "_var;\n\n";
  }
  std::string store(Generator&, const Type*, const std::string& arg) const override {
    return "::CORBA::TypeCode::_duplicate(" + arg + ")";
  }
  void size(Generator&, std::ostream& o, const Type*, const Cdr& at) const override {
    // The arrow works on a plain pointer and on a holder alike, so heldOrPlain is not needed. The
    // reference must not be null when this runs; serverFill sees to that for server results.
    o << at.ind << at.stream << " = " << at.e << "->NP_alignedSize(" << at.stream << ");\n";
  }
  void put(Generator&, std::ostream& o, const Type*, const Cdr& at) const override {
    o << at.ind << at.e << "->operator>>=(" << at.stream << ");\n";
  }
  void get(Generator&, std::ostream& o, const Type*, const Cdr& at) const override {
    // A blank TypeCode, held before it is read into.
    const std::string& ind = at.ind;
    // Assigning before reading means that the holder releases the object if the read throws. The
    // braces confine _0KV_tc, so several TypeCodes can be read in the same scope.
    o << ind << "{\n" << ind << "  ::CORBA::TypeCode_ptr _0KV_tc = new ::CORBA::TypeCode(::CORBA::tk_null);\n" << ind
      << "  " << at.e << " = _0KV_tc;\n" << ind << "  _0KV_tc->operator<<=(" << at.stream << ");\n" << ind << "}\n";
  }
  std::string typeCode(Generator&, const Type*) const override {
    return "new ::CORBA::TypeCode(::CORBA::tk_TypeCode)";
  }
  void serverFill(Generator&, std::ostream& o, const Type*, const Slot&, const std::string& v,
                  const std::string& ind) const override {
    // An implementation may leave the value unset. A tk_null TypeCode takes its place, because
    // size and put go through the pointer.
    o << ind << "if (!" << v << ".in()) " << v << " = new ::CORBA::TypeCode(::CORBA::tk_null);\n";
  }

 protected:
  std::string holderType(Generator&, const Type*) const override { return "::CORBA::TypeCode_var"; }
};

// ---------------------------------------------------------------- values on the heap

// any, structs, unions and sequences: classes with their own CDR members,
// returned and given out as new objects when they are of variable length.
class ValueMapping : public Mapping {
 public:
  // A fixed-length out value is filled in place through a reference. One of variable length is
  // given out as a new object, through the _out class in the public form and through a plain
  // pointer reference in the raw form.
  std::string param(Generator& g, const Type* t, ParamDir dir, bool raw) const override {
    const std::string n = value(g, t);
    if (dir == ParamDir::In) return "const " + n + "&";
    if (dir == ParamDir::InOut || !heap(g, t)) return n + "&";
    return raw ? n + "*&" : n + "_out";
  }
  std::string result(Generator& g, const Type* t) const override {
    // A result of variable length is a new object that the caller must delete, and one of fixed
    // length is a plain copy.
    return heap(g, t) ? value(g, t) + "*" : value(g, t);
  }
  // The out values that need a wrapper are those with an _out class in the public form, which is
  // the same test as in param.
  bool routedOut(Generator& g, const Type* t) const override { return heap(g, t); }
  void alias(Generator& g, const Type* t, const std::string& name) const override {
    const std::string base = value(g, t);
    const std::string& in = g.pd_ind;
    g.h << in << "typedef " << base << " " << name << ";\n";
    g.h << in << "typedef " << base << "_var " << name << "_var;\n";
    g.h << in << "typedef " << base << "_out " << name << "_out;\n\n";
  }
  std::string clientResult(Generator& g, const Type* t) const override {
    // A heap result sits in a _var until clientReturn takes it out, so an exception before the
    // return deletes it.
    return value(g, t) + (heap(g, t) ? "_var" : "") + " _0KV_result;";
  }
  std::string clientReturn(Generator& g, const Type* t) const override {
    return heap(g, t) ? "_0KV_result._retn()" : "_0KV_result";
  }
  void clientTemp(Generator& g, std::ostream& decl, std::ostream& reading, const Type* t, const Slot& slot,
                  const std::string& tmp, const std::string& ind, const std::string& readInd) const override {
    const std::string n = value(g, t);
    // A heap value is created up front, because reading fills an existing object. The unique_ptr
    // deletes it if reading fails; clientStore releases it to the caller. An inout value is read
    // into a local instead.
    if (onHeap(g, t, slot)) {
      decl << ind << "::std::unique_ptr<" << n << "> " << tmp << "(new " << n << ");\n";
      reading << readInd << "*" << tmp << " <<= _0KV_giop;\n";
    } else {
      decl << ind << n << " " << tmp << ";\n";
      reading << readInd << tmp << " <<= _0KV_giop;\n";
    }
  }
  void clientStore(Generator& g, std::ostream& o, const Type* t, const Slot& slot, const std::string& tmp,
                   const std::string& to, const std::string& ind) const override {
    // Out values of variable length pass to the caller as pointers. Other values, inout among
    // them, are copied into the object the caller already has.
    o << ind << to << " = " << tmp << (onHeap(g, t, slot) ? ".release()" : "") << ";\n";
  }
  void serverHolder(Generator& g, std::ostream& o, const Type* t, const Slot& slot, const std::string& v,
                    const std::string& ind) const override {
    // The _var starts empty, to be filled by the implementation; a plain variable is ready for
    // reading an argument into it.
    o << ind << value(g, t) << (onHeap(g, t, slot) ? "_var " : " ") << v << ";\n";
  }
  std::string serverValue(Generator& g, const Type* t, const Slot& slot, const std::string& v) const override {
    return onHeap(g, t, slot) ? v + ".in()" : v;
  }
  void serverFill(Generator& g, std::ostream& o, const Type* t, const Slot& slot, const std::string& v,
                  const std::string& ind) const override {
    // If the implementation set no object, a default one is put in place so that writing the reply
    // has something to read. The operator->() call fetches the held pointer to test it for null.
    if (onHeap(g, t, slot)) o << ind << "if (!" << v << ".operator->()) " << v << " = new " << value(g, t) << ";\n";
  }

 protected:
  // Given out as a new object: a result or an out value of variable length.
  virtual bool heap(Generator&, const Type* t) const { return !isFixedLength(t); }
  // Leaves in and inout parameters out, whatever their type, since those use an object that
  // already exists.
  bool onHeap(Generator& g, const Type* t, const Slot& slot) const { return slot.outOrResult() && heap(g, t); }
};

class AnyMapping : public ValueMapping {
 public:
  std::string value(Generator&, const Type* t) const override { return namedOr(t, "::CORBA::Any"); }
  std::string param(Generator&, const Type*, ParamDir dir, bool) const override {
    if (dir == ParamDir::In) return "const ::CORBA::Any&";
    // The out form is a plain pointer reference and not an _out class, which is why routedOut
    // returns false below and no wrapper is printed.
    return dir == ParamDir::InOut ? "::CORBA::Any&" : "::CORBA::Any*&";
  }
  std::string result(Generator&, const Type*) const override { return "::CORBA::Any*"; }
  bool routedOut(Generator&, const Type*) const override { return false; }
  void alias(Generator& g, const Type*, const std::string& name) const override {
    g.h << g.pd_ind << "typedef ::CORBA::Any " << name << ";\n" << g.pd_ind << "typedef ::CORBA::Any_var " << name
        << "_var;\n\n";
  }
  unsigned minWire(Generator&, const Type*) const override { return 4; }
  std::string typeCode(Generator&, const Type*) const override { return "new ::CORBA::TypeCode(::CORBA::tk_any)"; }
  std::string clientResult(Generator&, const Type*) const override { return "::CORBA::Any_var _0KV_result;"; }
  void serverHolder(Generator& g, std::ostream& o, const Type* t, const Slot& slot, const std::string& v,
                    const std::string& ind) const override {
    if (slot.result) {
      o << ind << "::CORBA::Any_var " << v << ";\n";
    } else if (slot.outOrResult()) {
      // Set through a plain pointer, held once the call returns.
      o << ind << "::CORBA::Any* " << v << "_raw = nullptr;\n" << ind << "::CORBA::Any_var " << v << ";\n";
    } else {
      o << ind << "::CORBA::Any " << v << ";\n";
    }
    (void)g;
    (void)t;
  }
  std::string serverArg(Generator&, const Type*, ParamDir dir, const std::string& v) const override {
    return dir == ParamDir::Out ? v + "_raw" : v;
  }
  std::string serverAfter(Generator&, const Type*, ParamDir dir, const std::string& v) const override {
    // Runs after the call and before serverFill is of use, since that tests the holder and not the
    // raw pointer.
    return dir == ParamDir::Out ? " " + v + " = " + v + "_raw;" : std::string();
  }
};

class StructMapping : public ValueMapping {
 public:
  std::string value(Generator&, const Type* t) const override { return qname(t->named); }
  unsigned minWire(Generator& g, const Type* t) const override {
    const Decl* d = namedDecl(t);
    // A union may have no member selected, so only its discriminator is sure to be on the wire.
    if (d->kind == DeclKind::Union) return g.minWire(d->discriminator);
    // Adds the members' minima without padding: an octet and a long give 1 + 4 = 5, though
    // alignment can bring them to 8. The sum is kept in 64 bits and capped to stay within
    // unsigned, and an empty struct counts as 1, so the result is not zero.
    unsigned long long n = 0;
    for (const Decl* m : d->members) n += g.minWire(m->type);
    return n > 0x7fffffffu ? 0x7fffffffu : static_cast<unsigned>(n ? n : 1);
  }
  std::string runtimeSequence(Generator& g, const Type* t) const override {
    return "::_CORBA_Unbounded_Sequence<" + member(g, t) + ">";
  }
};

class SequenceMapping : public ValueMapping {
 public:
  std::string value(Generator& g, const Type* t) const override { return namedOr(t, g.anonymousName(t)); }
  // The length word alone, since a sequence may be empty. Not asking the element type also ends
  // the recursion for a struct that contains a sequence of itself.
  unsigned minWire(Generator&, const Type*) const override { return 4; }
  std::string runtimeSequence(Generator& g, const Type* t) const override {
    return "::_CORBA_Unbounded_Sequence<" + member(g, t) + ">";
  }
  std::string typeCode(Generator& g, const Type* t) const override {
    // Takes the bound from t without resolving a typedef, so t must be the sequence itself. The
    // element's TypeCode is nested as an expression.
    return "_0KV_tcOf(::CORBA::tk_sequence, " + std::to_string(t->bound) + "u, " + g.tcExpr(t->element) + ")";
  }

 protected:
  // A sequence has no fixed length, so its results and out values go on the heap without a look at
  // the element.
  bool heap(Generator&, const Type*) const override { return true; }
};

// ---------------------------------------------------------------- arrays

class ArrayMapping : public Mapping {
 public:
  std::string value(Generator& g, const Type* t) const override { return namedOr(t, g.anonymousName(t)); }
  // A C++ array parameter decays to a pointer to the caller's elements, so inout and fixed-length
  // out need no reference. An out array of variable length is allocated by the callee and goes
  // through a reference to a slice pointer.
  std::string param(Generator& g, const Type* t, ParamDir dir, bool) const override {
    if (dir == ParamDir::In) return "const " + value(g, t);
    if (dir == ParamDir::Out && !isFixedLength(t)) return slice(g, t) + "*&";
    return value(g, t);
  }
  std::string result(Generator& g, const Type* t) const override { return slice(g, t) + "*"; }
  void alias(Generator& g, const Type* t, const std::string& name) const override {
    const std::string base = value(g, t);
    const std::string& in = g.pd_ind;
    // Inside an interface class these functions must be static to be callable without an object;
    // at namespace scope inline is enough.
    const char* stat = g.pd_classDepth > 0 ? "static " : "";
    g.h << in << "typedef " << base << " " << name << ";\n";
    g.h << in << "typedef " << base << "_slice " << name << "_slice;\n";
    g.h << in << "typedef " << base << "_var " << name << "_var;\n";
    g.h << in << "typedef " << base << "_forany " << name << "_forany;\n";
    // A typedef carries over types but not functions, so the alias gets its own alloc, free and
    // dup that forward to those of the base.
    g.h << in << stat << "inline " << name << "_slice* " << name << "_alloc() { return " << base << "_alloc(); }\n";
    g.h << in << stat << "inline void " << name << "_free(" << name << "_slice* p) { " << base << "_free(p); }\n";
    g.h << in << stat << "inline " << name << "_slice* " << name << "_dup(const " << name << "_slice* p) { return "
        << base << "_dup(p); }\n\n";
  }
  unsigned minWire(Generator& g, const Type* t) const override {
    const Type* a = resolveAlias(t);
    // Multiplies the element's minimum by each dimension: long[3][4] gives 4 * 3 * 4 = 48. The
    // element may itself be a typedef of an array, in which case its own dimensions are already in
    // the starting value.
    unsigned long long n = g.minWire(a->element);
    for (auto d : a->dims) n *= d;
    return n > 0x7fffffffu ? 0x7fffffffu : static_cast<unsigned>(n);
  }
  void size(Generator& g, std::ostream& o, const Type* t, const Cdr& at) const override {
    // arrayLoop prints the loops and calls back with the text of one element. The depth goes down
    // with the element, so arrays nested inside this one can be told apart from the outer loops.
    g.arrayLoop(o, at.ind, t, at.e, at.depth, [&](const std::string& in, const std::string& el, int d, const Type* et) {
      g.sizeOf(o, in, et, el, true, at.stream, d);
    });
  }
  void put(Generator& g, std::ostream& o, const Type* t, const Cdr& at) const override {
    g.arrayLoop(o, at.ind, t, at.e, at.depth, [&](const std::string& in, const std::string& el, int d, const Type* et) {
      g.put(o, in, et, el, true, at.stream, d);
    });
  }
  void get(Generator& g, std::ostream& o, const Type* t, const Cdr& at) const override {
    // Hands on the completion status as well, since a failure may occur at an element.
    g.arrayLoop(o, at.ind, t, at.e, at.depth, [&](const std::string& in, const std::string& el, int d, const Type* et) {
      g.get(o, in, et, el, at.stream, at.status, d);
    });
  }
  std::string typeCode(Generator& g, const Type* t) const override {
    std::string e = g.tcExpr(t->element);
    // Wraps from the last dimension outwards, so the first ends up outermost. For dimensions 3 and
    // 4 the result is an array of 3 around an array of 4 around the element. The test i-- > 0 lets
    // an unsigned index stop after 0.
    for (std::size_t i = t->dims.size(); i-- > 0;)
      e = "_0KV_tcOf(::CORBA::tk_array, " + std::to_string(t->dims[i]) + "u, " + e + ")";
    return e;
  }
  std::string clientResult(Generator& g, const Type* t) const override {
    return "::korvo::arrayVar<" + slice(g, t) + "> _0KV_result;";
  }
  void clientTemp(Generator& g, std::ostream& decl, std::ostream& reading, const Type* t, const Slot& slot,
                  const std::string& tmp, const std::string& ind, const std::string& readInd) const override {
    // The heap array is allocated before reading, which fills the elements in place. The arrayVar
    // frees it if reading fails.
    if (onHeap(t, slot))
      decl << ind << "::korvo::arrayVar<" << slice(g, t) << "> " << tmp << "(" << value(g, t) << "_alloc());\n";
    else
      decl << ind << value(g, t) << " " << tmp << ";\n";
    g.get(reading, readInd, t, tmp, "_0KV_giop", "COMPLETED_MAYBE");
  }
  void clientStore(Generator& g, std::ostream& o, const Type* t, const Slot& slot, const std::string& tmp,
                   const std::string& to, const std::string& ind) const override {
    if (onHeap(t, slot)) {
      o << ind << to << " = " << tmp << "._retn();\n";
      return;
    }
    // C++ arrays cannot be assigned, so the elements are copied one by one. Cutting the length of
    // to from the element's text leaves the index part: with to = a and element a[i], the right
    // side becomes tmp[i].
    g.arrayLoop(o, ind, t, to, 0, [&](const std::string& in, const std::string& el, int, const Type*) {
      o << in << el << " = " << tmp << el.substr(to.size()) << ";\n";
    });
  }
  void serverHolder(Generator& g, std::ostream& o, const Type* t, const Slot& slot, const std::string& v,
                    const std::string& ind) const override {
    // The arrayVar starts empty and takes the implementation's array, either returned or set
    // through out().
    if (onHeap(t, slot))
      o << ind << "::korvo::arrayVar<" << slice(g, t) << "> " << v << ";\n";
    else
      o << ind << value(g, t) << " " << v << ";\n";
  }
  std::string serverArg(Generator&, const Type* t, ParamDir dir, const std::string& v) const override {
    return dir == ParamDir::Out && !isFixedLength(t) ? v + ".out()" : v;
  }
  std::string serverValue(Generator&, const Type* t, const Slot& slot, const std::string& v) const override {
    // A heap array is reached through in(), and a local one is used by its own name.
    return onHeap(t, slot) ? v + ".in()" : v;
  }
  void serverFill(Generator& g, std::ostream& o, const Type* t, const Slot& slot, const std::string& v,
                  const std::string& ind) const override {
    // Puts in a new array if the implementation gave none, because writing the reply indexes its
    // elements.
    if (onHeap(t, slot)) o << ind << "if (!" << v << ".in()) " << v << " = " << value(g, t) << "_alloc();\n";
  }
  void unionAccessors(Generator& g, std::ostream& o, const Type* t, const std::string& i2, const std::string& mn,
                      const std::string& field, const std::string& set) const override {
    const std::string mt = member(g, t);
    o << i2 << "const " << mt << "& " << mn << "() const { return " << field << "; }\n";
    o << i2 << mt << "& " << mn << "() { return " << field << "; }\n";
    o << i2 << "void " << mn << "(const " << mt << "& v) {\n" << i2 << "  pd__d = " << set << ";\n";
    // Copies element by element for the same reason as clientStore, again replacing the field's
    // name by v and keeping the index.
    g.arrayLoop(o, i2 + "  ", t, field, 0, [&](const std::string& ind, const std::string& el, int, const Type*) {
      o << ind << el << " = v" << el.substr(field.size()) << ";\n";
    });
    o << i2 << "}\n";
  }

 private:
  // In the C++ mapping the slice is the array type without its first dimension, which is what a
  // pointer to the array's storage points at.
  std::string slice(Generator& g, const Type* t) const { return value(g, t) + "_slice"; }
  // A new array for the caller: a result, or an out value of variable length.
  static bool onHeap(const Type* t, const Slot& slot) {
    // A result goes on the heap even when its length is fixed, because a C++ function cannot
    // return an array. For parameters only an out value of variable length does.
    return slot.result || (slot.dir == ParamDir::Out && !isFixedLength(t));
  }
};

}  // namespace

// ---------------------------------------------------------------- the table

const Mapping& mappingOf(const Type* t) {
  // The mappings hold no data and are built once, on the first call, so the returned reference
  // stays valid for the rest of the run and can be shared.
  static const BasicMapping basic;
  static const EnumMapping enums;
  static const FixedMapping fixeds;
  static const StringMapping strings;
  static const WCharMapping wchars;
  static const WStringMapping wstrings;
  static const ObjRefMapping objrefs;
  static const TypeCodeMapping typecodes;
  static const AnyMapping anys;
  static const StructMapping structs;
  static const SequenceMapping sequences;
  static const ArrayMapping arrays;
  // Past this point t is not a typedef, so the switch on the declaration's kind below need not
  // deal with one.
  t = resolveAlias(t);
  switch (t->kind) {
    case TypeKind::String: return strings;
    case TypeKind::WChar: return wchars;
    case TypeKind::WString: return wstrings;
    case TypeKind::Object: return objrefs;
    case TypeKind::TypeCode: return typecodes;
    case TypeKind::Fixed: return fixeds;
    case TypeKind::Any: return anys;
    case TypeKind::Sequence: return sequences;
    case TypeKind::Array: return arrays;
    case TypeKind::Named:
      switch (t->named->kind) {
        case DeclKind::Enum: return enums;
        case DeclKind::Struct:
        case DeclKind::Union: return structs;
        // Interfaces land here, as do forward declarations, which interfaceOf later turns into the
        // full one.
        default: return objrefs;
      }
    default: return basic;
  }
}

// The tables of names, sizes and TypeCode kinds are indexed by the value of TypeKind. The check
// pins the last basic kind alone; swapping two earlier ones would pass it, so the three tables
// must be kept in the enum's order by hand.
static_assert(static_cast<int>(TypeKind::LongDouble) == 11, "the basic kinds come first, in this order");

// Precondition: k is one of the twelve basic kinds. A named or constructed kind would index past
// the table, so callers resolve typedefs first.
std::string basicName(TypeKind k) {
  static const char* const names[] = {"::CORBA::Short",    "::CORBA::Long",      "::CORBA::UShort",
                                      "::CORBA::ULong",    "::CORBA::Float",     "::CORBA::Double",
                                      "::CORBA::Char",     "::CORBA::Boolean",   "::CORBA::Octet",
                                      "::CORBA::LongLong", "::CORBA::ULongLong", "::CORBA::LongDouble"};
  return names[static_cast<int>(k)];
}

unsigned basicSize(TypeKind k) {
  // Octets on the wire, not sizeof on this platform; a long double counts 16.
  static const unsigned sizes[] = {2, 4, 2, 4, 4, 8, 1, 1, 1, 8, 8, 16};
  return sizes[static_cast<int>(k)];
}

// Gives null for CORBA::Object and other types without a name. A forward declaration is replaced
// by its full one. The kind of a named declaration is not checked, so a struct would come back as
// well; the caller must know that t is a reference.
const Decl* interfaceOf(const Type* t) {
  t = resolveAlias(t);
  if (t->kind != TypeKind::Named) return nullptr;
  const Decl* d = t->named;
  return d->kind == DeclKind::Forward ? d->full : d;
}

// The class whose statics handle the reference: the interface itself, or CORBA::Object when the
// type names none.
std::string refClass(const Type* t) {
  const Decl* i = interfaceOf(t);
  return i ? qname(i) : "::CORBA::Object";
}

}  // namespace idl
