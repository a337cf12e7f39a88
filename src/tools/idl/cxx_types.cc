/*
 * Turns IDL declarations into C++ text: type definitions go to the header stream h, their
 * marshalling code to the source stream c. Wording that depends on the type comes from the object
 * mappingOf returns, and the short methods at the top pass questions on to it. Names given to
 * unnamed sequences and arrays are recorded in pd_anon, so a type has to be named before text that
 * mentions it is written. Definitions inside a class share pd_ind and pd_classDepth, which the
 * method that opened the class restores. Text that cannot stand inside a class waits in pd_after
 * until the outermost definition closes, and pd_guarded remembers which classes count their
 * nesting.
 */
#include <limits>
#include <sstream>

#include "cxx_generator.h"
#include "cxx_names.h"

namespace idl {

// ---------------------------------------------------------------- type text

std::string Generator::anonymousName(const Type* t) const {
  // Names exist only for types that sequenceClass or arrayTypedef has already recorded. The
  // fallback is not a valid C++ identifier, so a type used too early shows up as an error when the
  // generated code is compiled.
  auto it = pd_anon.find(t);
  return it == pd_anon.end() ? std::string("?anonymous") : it->second;
}

// A recorded name wins over the mapping's own text, so an unnamed sequence is spelled the same way
// wherever it is mentioned after its definition.
std::string Generator::typeName(const Type* t) {
  auto it = pd_anon.find(t);
  if (it != pd_anon.end()) return it->second;
  return mappingOf(t).value(*this, t);
}

std::string Generator::memberType(const Type* t) { return mappingOf(t).member(*this, t); }

// A null type stands for an operation without a result.
std::string Generator::resultType(const Type* t) { return t ? mappingOf(t).result(*this, t) : "void"; }

// Both conditions are needed: in and inout parameters are never raw, and for an out parameter the
// mapping of its type decides.
bool Generator::needsRaw(const ParamInfo& p) {
  return p.dir == ParamDir::Out && mappingOf(p.type).routedOut(*this, p.type);
}

// One raw out parameter is enough to make the whole operation routed.
bool Generator::routed(const OpInfo& op) {
  for (const ParamInfo& p : op.params)
    if (needsRaw(p)) return true;
  return false;
}

std::string Generator::paramDecl(const ParamInfo& p, bool raw) {
  return mappingOf(p.type).param(*this, p.type, p.dir, raw);
}

// The least number of octets a value of t can take on the wire, as its mapping works it out.
// Sequence readers pass it along with the element count, and cdrMinWire publishes it for structs
// and unions.
unsigned Generator::minWire(const Type* t) { return mappingOf(t).minWire(*this, t); }

// ---------------------------------------------------------------- marshalling

void Generator::arrayLoop(std::ostream& o, const std::string& ind, const Type* t, const std::string& e, int depth,
                          const std::function<void(const std::string&, const std::string&, int, const Type*)>& body) {
  // t must resolve to an array with at least one dimension. Arrays of arrays are flattened through
  // their aliases: with Row as long[3] and a member Row m[2], dims becomes {2, 3}, and the body
  // sees m[_0KV_i0_0][_0KV_i0_1] with long as its type.
  std::vector<std::uint32_t> dims;
  const Type* a = resolveAlias(t);
  for (;;) {
    dims.insert(dims.end(), a->dims.begin(), a->dims.end());
    const Type* inner = resolveAlias(a->element);
    // The loop stops with a at the innermost array, whose element is handed to body unresolved, so
    // an alias name given to the element type is kept.
    if (inner->kind != TypeKind::Array) break;
    a = inner;
  }
  std::string idx = e;
  std::string in = ind;
  for (std::size_t k = 0; k < dims.size(); ++k) {
    // The depth is part of the variable's name, so that a loop written by the body, which receives
    // depth + 1, does not hide an index its expression still uses.
    const std::string v = "_0KV_i" + std::to_string(depth) + "_" + std::to_string(k);
    o << in << "for (::CORBA::ULong " << v << " = 0; " << v << " < " << dims[k] << "u; ++" << v << ")\n";
    in += "  ";
    idx += "[" + v + "]";
  }
  // Only the innermost loop gets braces, as each outer for has the next one as its single
  // statement. After the last round the indentation is one step past that for, hence the two
  // characters taken off for the braces and kept for the body.
  o << in.substr(0, in.size() - 2) << "{\n";
  body(in, idx, depth + 1, a->element);
  o << in.substr(0, in.size() - 2) << "}\n";
}

// Writes statements that advance the offset variable named off past the value e. The same Cdr slot
// holds the stream's name in put and get, so a mapping reads it according to which of its methods
// was called.
void Generator::sizeOf(std::ostream& o, const std::string& ind, const Type* t, const std::string& e, bool holder,
                       const std::string& off, int depth) {
  mappingOf(t).size(*this, o, t, Cdr{ind, e, holder, off, depth});
}

void Generator::put(std::ostream& o, const std::string& ind, const Type* t, const std::string& e, bool holder,
                    const std::string& s, int depth) {
  mappingOf(t).put(*this, o, t, Cdr{ind, e, holder, s, depth});
}

// Same as sizeOf at depth 0, with the text in measured handed to the mapping as well; putMeasured
// does the same for put.
void Generator::sizeOfMeasured(std::ostream& o, const std::string& ind, const Type* t, const std::string& e,
                               bool holder, const std::string& off, const std::string& measured) {
  Cdr at{ind, e, holder, off, 0};
  at.measured = measured;
  mappingOf(t).size(*this, o, t, at);
}

void Generator::putMeasured(std::ostream& o, const std::string& ind, const Type* t, const std::string& e, bool holder,
                            const std::string& s, const std::string& measured) {
  Cdr at{ind, e, holder, s, 0};
  at.measured = measured;
  mappingOf(t).put(*this, o, t, at);
}

// Reading passes false for holder, and status is the completion status text, such as COMPLETED_NO,
// for the mapping to use in the code it writes.
void Generator::get(std::ostream& o, const std::string& ind, const Type* t, const std::string& lv,
                    const std::string& s, const char* status, int depth) {
  mappingOf(t).get(*this, o, t, Cdr{ind, lv, false, s, depth, status});
}

// A template specialization may not be written inside a class or an unrelated namespace, so the
// text goes out through atGlobal rather than straight to h.
void Generator::cdrMinWire(const std::string& cls, unsigned n) {
  std::ostringstream o;
  o << "template <>\nstruct korvo::cdr_min_wire_size<" << cls << "> {\n  static constexpr unsigned int value = " << n
    << ";\n};\n\n";
  atGlobal(o.str());
}


// ---------------------------------------------------------------- definitions

void Generator::enumDecl(const Decl* d, bool inClass) {
  // Each enumerator is given its index as an explicit value. The operators' macro receives just
  // the count, so the values have to stay dense: three enumerators are 0, 1 and 2, with a count of
  // 3.
  const std::string& in = pd_ind;
  h << in << "enum " << cxxId(d->name) << " {";
  for (std::size_t i = 0; i < d->enumerators.size(); ++i)
    h << (i ? ", " : " ") << cxxId(d->enumerators[i]->name) << " = " << i;
  h << " };\n";
  const std::string ops = "KORVO_CDR_ENUM_OPERATORS(" + qname(d) + ", " + std::to_string(d->enumerators.size()) + ")\n";
  // Inside a class the operators are held back until the outermost type is closed; the fully
  // qualified name in the text keeps it valid there.
  if (inClass) pd_after.push_back(ops);
  else h << ops;
  h << "\n";
}


// Has to run before the members are written, since their declarations look these names up. A
// member x gets _x_seq for a sequence and _x for an array. The unresolved kind is tested, so a
// member declared through a typedef gets no new name and goes by the typedef's.
void Generator::anonymousTypes(const Decl* owner, const std::vector<Decl*>& members) {
  const std::string q = qname(owner);
  for (const Decl* m : members) {
    const Type* t = m->type;
    if (t->kind == TypeKind::Sequence) {
      sequenceClass(q, "_" + cxxId(m->name) + "_seq", t);
    } else if (t->kind == TypeKind::Array) {
      // The element sequence comes first, because the array's typedef mentions it: for an array x
      // of sequences, _x_elem_seq is defined and then _x.
      if (t->element->kind == TypeKind::Sequence) sequenceClass(q, "_" + cxxId(m->name) + "_elem_seq", t->element);
      arrayTypedef(q, "_" + cxxId(m->name), t, false);
    }
  }
}


// A recursive type must have gone through guardIfRecursive before this call, as the guard's class
// and the entry in pd_guarded are both used here.
void Generator::marshalMembers(const std::string& qcls,
                               const std::vector<std::pair<std::string, const Type*>>& members) {
  // The leading :: is dropped because C++ would join it to the return type before it:
  // "::CORBA::ULong ::A::f" reads as a name inside ULong. The stripped form is also the key used
  // in pd_guarded.
  const std::string cls = qcls.substr(0, 2) == "::" ? qcls.substr(2) : qcls;
  c << "::CORBA::ULong " << cls << "::NP_alignedSize(::CORBA::ULong _0KV_off) const {\n" << recursionGuard(cls);
  for (const auto& m : members) sizeOf(c, "  ", m.second, m.first, true, "_0KV_off");
  c << "  return _0KV_off;\n}\n\n";
  // One pass over the members fills both bodies, so the order of writing and the order of reading
  // come from the same list.
  std::ostringstream putBody, getBody;
  membersInRuns(members, putBody, getBody, "COMPLETED_NO");
  streamOperators(cls, putBody.str(), getBody.str());
}

// The CDR form of cls, written once over the stream type; the operators of
// each stream call it.
void Generator::streamOperators(const std::string& cls, const std::string& putBody, const std::string& getBody) {
  // With an empty body, as for an exception without members, the stream parameter is left unnamed
  // so that the generated function has no unused parameter.
  const std::string putArg = putBody.empty() ? "" : " _0KV_s";
  const std::string getArg = getBody.empty() ? "" : " _0KV_s";
  c << "template <class _0KV_S>\nvoid " << cls << "::_0KV_put(_0KV_S&" << putArg << ") const {\n" << putBody << "}\n\n";
  c << "template <class _0KV_S>\nvoid " << cls << "::_0KV_get(_0KV_S&" << getArg << ") {\n" << getBody << "}\n\n";
  // The templates are defined in the source, not the header, so these operators are what
  // instantiates them for each stream type. They therefore follow the templates in c.
  for (const char* st : {"::NetBufferedStream", "::MemBufferedStream"}) {
    // The guard sits in the operator and not in _0KV_put or _0KV_get, so a level is counted once
    // per operator call.
    if (pd_guarded.count(cls)) {
      c << "void " << cls << "::operator>>=(" << st << "& _0KV_s) const {\n" << recursionGuard(cls) << "  _0KV_put(_0KV_s);\n}\n\n";
      c << "void " << cls << "::operator<<=(" << st << "& _0KV_s) {\n" << recursionGuard(cls) << "  _0KV_get(_0KV_s);\n}\n\n";
      continue;
    }
    c << "void " << cls << "::operator>>=(" << st << "& _0KV_s) const { _0KV_put(_0KV_s); }\n\n";
    c << "void " << cls << "::operator<<=(" << st << "& _0KV_s) { _0KV_get(_0KV_s); }\n\n";
  }
}

// A value of a recursive type reaches the next level of itself through one
// of its stream operators or NP_alignedSize: each counts a level of the
// thread, and a value nested deeper than 128 levels (as deep as an Any
// carries one) raises MARSHAL, so that no input can exhaust the stack.
void Generator::guardIfRecursive(const Decl* d, const std::string& cls) {
  // Call this before any marshalling code of cls is written: recursionGuard adds the guard only
  // for names already in pd_guarded, and the guard's class must precede its first use in the
  // source.
  if (!isRecursive(d)) return;
  // The helper class is written once, for the first recursive type, and its one counter per thread
  // is shared by every guarded class in the source. With 128 levels open the next constructor
  // throws before it increments; since its destructor then does not run, the count stays balanced
  // while the exception unwinds.
  if (pd_guarded.empty()) {
    c << "namespace {\n\n"
         "class _0KV_recursionLevel {\n"
         " public:\n"
         "  _0KV_recursionLevel() {\n"
         "    if (_0KV_depth() >= 128) throw ::CORBA::MARSHAL(0, ::CORBA::COMPLETED_NO);\n"
         "    ++_0KV_depth();\n"
         "  }\n"
         "  ~_0KV_recursionLevel() { --_0KV_depth(); }\n"
         "  _0KV_recursionLevel(const _0KV_recursionLevel&) = delete;\n"
         "  _0KV_recursionLevel& operator=(const _0KV_recursionLevel&) = delete;\n\n"
         " private:\n"
         "  static unsigned int& _0KV_depth() {\n"
         "    static thread_local unsigned int _0KV_n = 0;\n"
         "    return _0KV_n;\n"
         "  }\n"
         "};\n\n"
         "}  // namespace\n\n";
  }
  pd_guarded.insert(cls);
}

// The guard is a named local, so its level lasts until the generated function returns or throws.
// For a class that is not guarded the result is empty and can be written without a test.
std::string Generator::recursionGuard(const std::string& cls) const {
  return pd_guarded.count(cls) ? "  const _0KV_recursionLevel _0KV_level;\n" : "";
}

namespace {

// Prefixes each line of a fixed block of text, so the block can be kept unindented whatever the
// nesting of the class it goes into.
void indented(std::ostream& o, const std::string& ind, const char* text) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) o << ind << line << "\n";
}

}  // namespace

// The CDR members every struct, union, exception and own sequence class declares.
void Generator::marshalDecls(const std::string& ind) {
  indented(h, ind,
           "::CORBA::ULong NP_alignedSize(::CORBA::ULong initialoffset) const;\n"
           "void operator>>=(::NetBufferedStream& s) const;\n"
           "void operator>>=(::MemBufferedStream& s) const;\n"
           "void operator<<=(::NetBufferedStream& s);\n"
           "void operator<<=(::MemBufferedStream& s);\n"
           "// The CDR form over either stream type (in the generated source).\n"
           "template <class _0KV_S>\n"
           "void _0KV_put(_0KV_S& _0KV_s) const;\n"
           "template <class _0KV_S>\n"
           "void _0KV_get(_0KV_S& _0KV_s);\n");
}


// Inside the class of a struct or exception just opened: its nested
// types, the names of its anonymous member types, its members.
void Generator::openClassWithMembers(const Decl* d) {
  // The deeper indentation and class depth are left in force for the rest of the class body. The
  // caller saves pd_ind beforehand, then restores it and lowers pd_classDepth when it writes the
  // closing brace.
  pd_ind += "  ";
  ++pd_classDepth;
  // Nested types, then unnamed member types, then members: each step can mention what the ones
  // before it defined.
  for (const Decl* n : d->defs) def(n, true);
  anonymousTypes(d, d->members);
  for (const Decl* m : d->members)
    h << pd_ind << memberType(m->type) << " " << cxxId(m->name) << mappingOf(m->type).memberInit(*this, m->type)
      << ";\n";
}

void Generator::structDecl(const Decl* d, bool inClass) {
  // A copy, not a reference as in the methods that leave pd_ind alone: openClassWithMembers
  // changes pd_ind, and this is the value to put back.
  const std::string in = pd_ind;
  const std::string name = cxxId(d->name);
  h << in << "struct " << exp() << name << " {\n";
  openClassWithMembers(d);
  h << "\n";
  marshalDecls(pd_ind);
  pd_ind = in;
  --pd_classDepth;
  h << in << "};\n";
  varAndOut(d, name);
  std::vector<std::pair<std::string, const Type*>> ms;
  for (const Decl* m : d->members) ms.emplace_back(cxxId(m->name), m->type);
  // The key is the qualified name without its leading ::, the same form marshalMembers derives for
  // itself.
  guardIfRecursive(d, qname(d).substr(2));
  marshalMembers(qname(d), ms);
  // Only the outermost definition flushes. A nested one is still inside a class, where the
  // deferred text could not stand.
  if (!inClass) flushAfter();
}


// The _var and _out forms of a struct or union, and its least wire size.
void Generator::varAndOut(const Decl* d, const std::string& name) {
  const std::string& in = pd_ind;
  // A temporary Type naming d, because isFixedLength and minWire take types and not declarations.
  // It is used only within this call; the const_cast just fits the field's type.
  Type self;
  self.kind = TypeKind::Named;
  self.named = const_cast<Decl*>(d);
  h << in << "typedef ::korvo::structVar<" << name << "> " << name << "_var;\n";
  // A fixed-length type is passed out by plain reference. One of variable length goes through
  // structOut.
  if (isFixedLength(&self)) h << in << "typedef " << name << "& " << name << "_out;\n\n";
  else h << in << "typedef ::korvo::structOut<" << name << "> " << name << "_out;\n\n";
  cdrMinWire(qname(d), minWire(&self));
}

void Generator::exceptionDecl(const Decl* d, bool inClass) {
  const std::string in = pd_ind;
  const std::string name = cxxId(d->name);
  h << "#define " << repoIdMacro(d) << " " << cString(d->repoId) << "\n";
  h << in << "class " << exp() << name << " : public ::CORBA::UserException {\n" << in << " public:\n";
  openClassWithMembers(d);
  if (!d->members.empty()) h << "\n";
  h << pd_ind << name << "() = default;\n";
  h << pd_ind << name << "(const " << name << "&) = default;\n";
  h << pd_ind << name << "& operator=(const " << name << "&) = default;\n";
  h << pd_ind << "~" << name << "() override;\n";
  h << pd_ind << "const char* _name() const override;\n";
  h << pd_ind << "const char* _rep_id() const override;\n";
  std::vector<std::string> ctorParams;
  // C++ arrays cannot be assigned, and the constructor's body assigns each member. One array
  // member, even behind an alias, therefore leaves the exception without a constructor that takes
  // its members.
  bool arrays = false;
  for (const Decl* m : d->members) {
    // The prefix keeps a parameter from hiding the member it is stored in. It also keeps the name
    // from being a C++ keyword, so the plain IDL name is used here while the member goes through
    // cxxId.
    ParamInfo p{"_0KV_" + m->name, ParamDir::In, m->type};
    if (resolveAlias(m->type)->kind == TypeKind::Array) arrays = true;
    ctorParams.push_back(paramDecl(p, false) + " " + p.name);
  }
  if (!d->members.empty() && !arrays) {
    h << pd_ind << (d->members.size() == 1 ? "explicit " : "") << name << "(";
    for (std::size_t i = 0; i < ctorParams.size(); ++i) h << (i ? ", " : "") << ctorParams[i];
    h << ");\n";
  }
  h << "\n";
  marshalDecls(pd_ind);
  pd_ind = in;
  --pd_classDepth;
  h << in << "};\n\n";
  if (!inClass) flushAfter();
  const std::string q = qname(d);
  c << q << "::~" << name << "() = default;\n\n";
  c << "const char* " << q << "::_name() const { return " << cString(d->name) << "; }\n\n";
  c << "const char* " << q << "::_rep_id() const { return " << repoIdMacro(d) << "; }\n\n";
  // This condition must stay the same as the one around the declaration above, or the header and
  // source would disagree about the constructor.
  if (!d->members.empty() && !arrays) {
    c << q << "::" << name << "(";
    for (std::size_t i = 0; i < ctorParams.size(); ++i) c << (i ? ", " : "") << ctorParams[i];
    c << ") {\n";
    for (const Decl* m : d->members) {
      // The mapping supplies the right-hand side, since a parameter's type may differ from the
      // member's and need converting or copying.
      c << "  " << cxxId(m->name) << " = " << mappingOf(m->type).store(*this, m->type, "_0KV_" + m->name) << ";\n";
    }
    c << "}\n\n";
  }
  std::vector<std::pair<std::string, const Type*>> ms;
  for (const Decl* m : d->members) ms.emplace_back(cxxId(m->name), m->type);
  marshalMembers(q, ms);
}


// Writes the definition of sequence t under the given name and records it in pd_anon. An unbounded
// sequence whose element type has a runtime template is built on that template, and any other gets
// a class from sequenceOwnClass.
void Generator::sequenceClass(const std::string& scopeQ, const std::string& name, const Type* t, bool named) {
  const std::string& in = pd_ind;
  const std::string q = scopeQ + "::" + name;
  const Type* el = t->element;
  // An unnamed inner sequence is defined first, as the outer one mentions it. For a member x of
  // type sequence<sequence<long>> the inner class is _x_seq_elem and the outer _x_seq. One already
  // recorded is not defined twice.
  if (el->kind == TypeKind::Sequence && !pd_anon.count(el)) sequenceClass(scopeQ, name + "_elem", el);
  pd_anon[t] = q;
  const std::string et = memberType(el);
  const std::string tmpl = t->bound ? std::string() : mappingOf(el).runtimeSequence(*this, el);
  if (!tmpl.empty()) {
    if (named) {
      // A typedef'd sequence is a class of its own on the runtime's
      // template, so that two typedefs of one element type stay distinct
      // types (each with its own Any operators) and still convert.
      const std::string i2 = in + "  ";
      h << in << "class " << exp() << name << " : public " << tmpl << " {\n" << in << " public:\n";
      // Inherits the template's constructors, which are named without scope or arguments: for
      // "::Seq<T>" the '<' is at 5, so three characters from 2 give "Seq" and the line reads
      // "using ::Seq<T>::Seq;". Default and copy constructors are not inherited this way, hence
      // the two written out below.
      h << i2 << "using " << tmpl << "::" << tmpl.substr(2, tmpl.find('<') - 2) << ";\n";
      h << i2 << name << "() = default;\n";
      h << i2 << name << "(const " << tmpl << "& other) : " << tmpl << "(other) {}\n";
      h << in << "};\n";
    } else {
      // An unnamed sequence is only another name for the template's type, so it is the same type
      // as other unnamed sequences of that element.
      h << in << "typedef " << tmpl << " " << name << ";\n";
    }
    h << in << "typedef ::_CORBA_Sequence_Var<" << name << ", " << et << "> " << name << "_var;\n";
    h << in << "typedef ::_CORBA_Sequence_OUT_arg<" << name << ", " << et << "> " << name << "_out;\n\n";
    return;
  }
  sequenceOwnClass(q, name, t);
}

// Element types the runtime's templates do not marshal, and bounded
// sequences: a class of its own on the common base.
void Generator::sequenceOwnClass(const std::string& q, const std::string& name, const Type* t) {
  const std::string& in = pd_ind;
  const Type* el = t->element;
  const std::string et = memberType(el);
  // An array cannot be a buffer element: the buffer holds it in a struct,
  // and the element operators reach through it.
  const bool ofArrays = resolveAlias(el)->kind == TypeKind::Array;
  const std::string bufEl = ofArrays ? "_0KV_" + name + "_element" : et;
  if (ofArrays) h << in << "struct " << bufEl << " {\n" << in << "  " << et << " _0KV_v;\n" << in << "};\n";
  const std::string base = "::_CORBA_Sequence<" + bufEl + ">";
  const std::string i2 = in + "  ";
  h << in << "class " << exp() << name << " : public " << base << " {\n" << in << " public:\n";
  // Elements of a recursive type would each hold the bound of elements of
  // their own: such a sequence starts empty and grows as it is filled.
  const Decl* ed = namedDecl(el);
  // The bounded constructor below hands the bound to the base at once. For a recursive element
  // that would repeat at each level without end, so such a class is default constructed instead.
  const bool growing = t->bound && ed && (ed->kind == DeclKind::Struct || ed->kind == DeclKind::Union) && isRecursive(ed);
  if (growing) {
    h << i2 << name << "() = default;\n";
    // The base was not told the bound in this case, so maximum() is redeclared to report it.
    h << i2 << "::CORBA::ULong maximum() const { return " << t->bound << "u; }\n";
  } else if (t->bound) {
    h << i2 << name << "() : " << base << "(" << t->bound << "u) {}\n";
  }
  if (t->bound) {
    // A bounded sequence takes no maximum from its caller; the bound from the IDL is filled in for
    // the base.
    h << i2 << name << "(::CORBA::ULong _0KV_len, " << bufEl << "* _0KV_buf, ::CORBA::Boolean _0KV_release = 0)\n"
      << i2 << "    : " << base << "(" << t->bound << "u, _0KV_len, _0KV_buf, _0KV_release) {}\n";
  } else {
    h << i2 << name << "() = default;\n";
    h << i2 << "explicit " << name << "(::CORBA::ULong _0KV_max) : " << base << "(_0KV_max) {}\n";
    h << i2 << name << "(::CORBA::ULong _0KV_max, ::CORBA::ULong _0KV_len, " << bufEl << "* _0KV_buf, ::CORBA::Boolean _0KV_release = 0)\n"
      << i2 << "    : " << base << "(_0KV_max, _0KV_len, _0KV_buf, _0KV_release) {}\n";
  }
  if (ofArrays) {
    // Hides the base's operator, so users and the marshalling loops index elements as arrays and
    // never see the wrapping struct.
    h << i2 << et << "& operator[](::CORBA::ULong _0KV_i) { return " << base << "::operator[](_0KV_i)._0KV_v; }\n";
    h << i2 << "const " << et << "& operator[](::CORBA::ULong _0KV_i) const { return " << base
      << "::operator[](_0KV_i)._0KV_v; }\n";
  }
  h << i2 << name << "(const " << name << "&) = default;\n";
  h << i2 << name << "& operator=(const " << name << "&) = default;\n";
  h << i2 << "~" << name << "() = default;\n\n";
  // Declaring length(n) below hides both of the base's length functions, so the reading one has to
  // be declared again too.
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
  marshalDecls(i2);
  h << in << "};\n";
  h << in << "typedef ::_CORBA_Sequence_Var<" << name << ", " << et << "> " << name << "_var;\n";
  h << in << "typedef ::_CORBA_Sequence_OUT_arg<" << name << ", " << et << "> " << name << "_out;\n\n";

  const std::string cls = q.substr(2);
  // In CDR a sequence starts with its element count, an unsigned long of four octets aligned to
  // four. The elements are then sized one at a time, as their alignment depends on the offset
  // reached so far.
  c << "::CORBA::ULong " << cls << "::NP_alignedSize(::CORBA::ULong _0KV_off) const {\n"
    << "  _0KV_off = ::korvo::aligned_size_step(_0KV_off, ::korvo::ALIGN_4, 4);\n"
    << "  for (::CORBA::ULong _0KV_n = 0; _0KV_n < length(); ++_0KV_n) {\n";
  sizeOf(c, "    ", el, "(*this)[_0KV_n]", true, "_0KV_off");
  c << "  }\n  return _0KV_off;\n}\n\n";
  std::ostringstream putBody, getBody;
  putBody << "  ::CORBA::ULong _0KV_len = length();\n  _0KV_len >>= _0KV_s;\n"
          << "  for (::CORBA::ULong _0KV_n = 0; _0KV_n < _0KV_len; ++_0KV_n) {\n";
  put(putBody, "    ", el, "(*this)[_0KV_n]", true, "_0KV_s");
  putBody << "  }\n";
  // The order matters: the count comes from the wire, so it is compared with the bound and passed
  // to check_count_fits before length() makes room for that many elements. The elements are then
  // read into the places length() created.
  getBody << "  ::CORBA::ULong _0KV_len;\n  _0KV_len <<= _0KV_s;\n";
  if (t->bound) getBody << "  if (_0KV_len > " << t->bound << "u) ::_CORBA_marshal_error();\n";
  getBody << "  ::korvo::check_count_fits(_0KV_s, _0KV_len, " << minWire(el) << "u);\n"
          << "  length(_0KV_len);\n"
          << "  for (::CORBA::ULong _0KV_n = 0; _0KV_n < _0KV_len; ++_0KV_n) {\n";
  get(getBody, "    ", el, "(*this)[_0KV_n]", "_0KV_s", "COMPLETED_NO");
  getBody << "  }\n";
  streamOperators(cls, putBody.str(), getBody.str());
}

// With functions false, as for an unnamed member array, only the array and slice typedefs are
// written. A typedef in the IDL also gets its allocation functions and its _var and _forany types.
void Generator::arrayTypedef(const std::string& scopeQ, const std::string& name, const Type* t, bool functions) {
  const std::string& in = pd_ind;
  const std::string q = scopeQ + "::" + name;
  pd_anon[t] = q;
  const std::string et = memberType(t->element);
  // The slice is the array without its first dimension: for long a[2][3], dims is "[2][3]" and
  // rest is "[3]". With one dimension rest stays empty and the slice is the element type itself.
  std::string dims, rest;
  for (std::size_t i = 0; i < t->dims.size(); ++i) {
    dims += "[" + std::to_string(t->dims[i]) + "]";
    if (i) rest += "[" + std::to_string(t->dims[i]) + "]";
  }
  h << in << "typedef " << et << " " << name << dims << ";\n";
  h << in << "typedef " << et << " " << name << "_slice" << rest << ";\n";
  if (!functions) {
    h << "\n";
    return;
  }
  // The first dimension is the one the slice lacks, so new a_slice[2] allocates the whole of
  // a[2][3], and a_free releases it with the matching delete[].
  const std::string n0 = std::to_string(t->dims[0]);
  // Inside a class these have to be static members, as they are called without an object.
  const char* stat = pd_classDepth > 0 ? "static " : "";
  h << in << stat << "inline " << name << "_slice* " << name << "_alloc() { return new " << name << "_slice[" << n0
    << "]; }\n";
  h << in << stat << "inline void " << name << "_free(" << name << "_slice* p) { delete[] p; }\n";
  h << in << stat << "inline void " << name << "_copy(" << name << "_slice* to, const " << name
    << "_slice* from) {\n";
  {
    std::ostringstream body;
    // The target expression must start with exactly "to": the two characters are cut off and
    // "from" put in their place, so "to[_0KV_i0_0]" is assigned from "from[_0KV_i0_0]". Looping
    // down to the innermost element is needed because whole rows cannot be assigned.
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


void Generator::typedefDecl(const Decl* d, bool) {
  const std::string name = cxxId(d->name);
  const std::string scopeQ = qname(d->parent);
  const Type* t = d->type;
  switch (t->kind) {
    case TypeKind::Sequence:
      sequenceClass(scopeQ, name, t, true);
      // The record served while the definition was being written. Once it is dropped, typeName(t)
      // gets its answer from the mapping again, while the record of an unnamed element sequence
      // stays.
      pd_anon.erase(t);
      return;
    case TypeKind::Array:
      // As for members, the element sequence has to be defined before the array typedef that
      // mentions it.
      if (t->element->kind == TypeKind::Sequence) sequenceClass(scopeQ, "_" + name + "_elem_seq", t->element);
      arrayTypedef(scopeQ, name, t, true);
      pd_anon.erase(t);
      return;
    default:
      break;
  }
  mappingOf(t).alias(*this, t, name);
}


void Generator::constDecl(const Decl* d, bool inClass) {
  const std::string& in = pd_ind;
  // The literal's form follows the resolved kind, while the constant is declared with the type as
  // the IDL names it, alias included.
  const Type* r = resolveAlias(d->type);
  const std::string pre = inClass ? "static constexpr " : "constexpr ";
  const std::string name = cxxId(d->name);
  const ConstValue& v = d->value;
  std::string type, value;
  switch (v.kind) {
    case ValueKind::Integer:
      type = typeName(d->type);
      value = integerLiteral(r->kind, v.i);
      break;
    case ValueKind::Char:
      type = v.wide ? "::CORBA::WChar" : "::CORBA::Char";
      value = v.wide ? wideCharLiteral(v.i) : charLiteral(v.i);
      break;
    case ValueKind::Boolean: type = "::CORBA::Boolean"; value = v.i ? "1" : "0"; break;
    case ValueKind::Float: {
      char b[64];
      // 9 and 17 significant digits are enough for an IEEE float or double to be read back to the
      // same value; long double asks the library for its count. The L in each format is needed
      // because v.f is passed as a long double.
      if (r->kind == TypeKind::Float) std::snprintf(b, sizeof b, "%.9Lg", v.f);
      else if (r->kind == TypeKind::Double) std::snprintf(b, sizeof b, "%.17Lg", v.f);
      else std::snprintf(b, sizeof b, "%.*Lg", std::numeric_limits<long double>::max_digits10, v.f);
      value = b;
      // %Lg writes 1.0 as "1", and "1F" is not a valid literal, so ".0" goes in before the suffix:
      // "1" becomes "1.0F". Text like "1e+20" is already a floating literal and is left as it is.
      if (value.find_first_of(".eEn") == std::string::npos) value += ".0";
      if (r->kind == TypeKind::Float) value += "F";
      if (r->kind == TypeKind::LongDouble) value += "L";
      type = typeName(d->type);
      break;
    }
    case ValueKind::Fixed:
      // A Fixed is built at run time, from its literal.
      h << in << (inClass ? "static inline const " : "const ") << typeName(d->type) << " " << name << "{"
        << cString(v.fixed.text()) << "};\n\n";
      return;
    // String constants are written out here and return early. constexpr makes only the pointer
    // const, so the const of the characters is spelled out as well.
    case ValueKind::String:
      if (v.wide)
        h << in << pre << "const ::CORBA::WChar* " << name << " = " << wideString(v.s) << ";\n\n";
      else
        h << in << pre << "const char* " << name << " = " << cString(v.s) << ";\n\n";
      return;
    case ValueKind::Enumerator:
      type = typeName(d->type);
      // The enumerator is fully qualified, since the constant may be declared in a different scope
      // from its enum.
      value = qname(v.enumerator);
      break;
  }
  h << in << pre << type << " " << name << " = " << value << ";\n\n";
}


}  // namespace idl
