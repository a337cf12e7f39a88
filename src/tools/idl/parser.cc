#include "parser.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>
#include <utility>

namespace idl {

namespace {

// Wide enough for every value of long long and unsigned long long, and for
// the product of two of them before its range is checked.
__extension__ typedef __int128 Wide;
// Signed Wide ends just below 2^127, while (2^64-1)^2 comes close to 2^128, so arith forms the
// magnitude of a product in this type. __extension__ keeps pedantic builds from complaining about
// the non-standard 128-bit types.
__extension__ typedef unsigned __int128 UWide;

// The limits are held as Wide so that comparing them with a computed value is done in 128 bits; in
// 64 bits, mixing signed and unsigned limits would convert one of them.
constexpr Wide kLongLongMin = std::numeric_limits<std::int64_t>::min();
constexpr Wide kLongLongMax = std::numeric_limits<std::int64_t>::max();
constexpr Wide kULongLongMax = std::numeric_limits<std::uint64_t>::max();

// std::to_string has no 128-bit overload, so the value goes through a 64-bit type chosen by its
// sign. It has to lie between -2^63 and 2^64-1: 18446744073709551615 prints correctly through the
// unsigned branch, and anything larger would be cut to its low 64 bits.
std::string wideText(Wide v) {
  if (v < 0) return std::to_string(static_cast<std::int64_t>(v));
  return std::to_string(static_cast<std::uint64_t>(v));
}

// Octet is left out on purpose of the callers: unionType thereby refuses it as a discriminator,
// while constDecl names it separately to allow it.
bool isIntegerKind(TypeKind k) {
  return k == TypeKind::Short || k == TypeKind::Long || k == TypeKind::UShort || k == TypeKind::ULong ||
         k == TypeKind::LongLong || k == TypeKind::ULongLong;
}

// Gives the word used in messages. Forward reads as "interface" even when it stands for a struct
// or union, so specification passes the kind of the full declaration instead of the forward node's
// own.
const char* kindWord(DeclKind k) {
  switch (k) {
    case DeclKind::Module: return "module";
    case DeclKind::Interface: return "interface";
    case DeclKind::Forward: return "interface";
    case DeclKind::Struct: return "struct";
    case DeclKind::Union: return "union";
    case DeclKind::Enum: return "enum";
    case DeclKind::Enumerator: return "enumerator";
    case DeclKind::Typedef: return "typedef";
    case DeclKind::Exception: return "exception";
    case DeclKind::Const: return "constant";
    case DeclKind::Operation: return "operation";
    case DeclKind::Attribute: return "attribute";
    case DeclKind::Member: return "member";
    case DeclKind::Parameter: return "parameter";
  }
  return "declaration";
}

// The kinds whose names can be followed by "::". Enum is absent because enumerators are declared
// in the scope around the enum, so a path that goes through the enum's name finds nothing.
bool isScopeKind(DeclKind k) {
  return k == DeclKind::Module || k == DeclKind::Interface || k == DeclKind::Struct || k == DeclKind::Union ||
         k == DeclKind::Exception;
}

// Keeps references to the lexer, the diagnostics and the tree, which must outlive it. One object
// reads one specification: prefix, file and scope state carry on from token to token and are set
// up once, in specification.
class Parser {
 public:
  Parser(Lexer& lexer, Diagnostics& diag, Tree& tree) : pd_lex(lexer), pd_diag(diag), pd_tree(tree) {}

  void specification();

 private:
  // ---- tokens
  void advance();
  void handlePragma(const Token& t);
  // Compares the text of the current token, which is why splitting ">>" works: fixedDigits and
  // sequenceType overwrite that text with ">" and the next test sees an ordinary closing bracket.
  bool isPunct(const char* p) const { return pd_tok.kind == Tok::Punct && pd_tok.text == p; }
  bool isKeyword(const char* k) const { return pd_tok.kind == Tok::Keyword && pd_tok.text == k; }
  // A word of later IDL versions that this one reads as an identifier.
  bool isIdentifier(const char* w) const { return pd_tok.kind == Tok::Identifier && !pd_tok.escaped && pd_tok.text == w; }
  void expectPunct(const char* p);
  void expectKeyword(const char* k);
  std::string identifier();
  // Has to end in a call that does not return. Callers go on as if the wanted token were there,
  // and primaryExpr has no return statement after it.
  [[noreturn]] void unexpected(const char* wanted);

  // ---- scopes
  Decl* symbolScope(Decl* scope) const { return scope->kind == DeclKind::Module ? scope->canonical : scope; }
  Decl* declare(Decl* scope, Decl* d);
  Decl* findLocal(Decl* scope, const std::string& name) const;
  Decl* findInherited(Decl* iface, const std::string& name, std::set<const Decl*>& seen) const;
  Decl* lookupSimple(Decl* scope, const std::string& name) const;
  Decl* scopedName(Location& at, std::string& written);
  void assignRepoId(Decl* d);
  Decl* newDecl(DeclKind k, const std::string& name, const Location& at);
  // A location without a file name counts as the main file, which covers nodes made without a
  // source position, such as the root.
  bool inMainFile(const Location& at) const { return at.file.empty() || at.file == pd_tree.mainFile; }

  // ---- definitions
  void definition(Decl* scope);
  void module(Decl* scope);
  // A local interface is parsed by the same method; the flag decides which bases it may have and
  // whether its operations and attributes are checked for types that cannot travel.
  void interfaceDecl(Decl* scope, bool local = false);
  // A local interface in a type that would travel: located error.
  void refuseLocalUse(const Type* t, const Location& at, const std::string& where);
  void interfaceBody(Decl* iface);
  void export_(Decl* iface);
  void operation(Decl* iface);
  void attribute(Decl* iface);
  void exceptionDecl(Decl* scope);
  void typeDcl(Decl* scope);
  void constDecl(Decl* scope);

  // ---- types
  Type* typeSpec(Decl* scope, bool allowConstructed);
  Type* simpleType(Decl* scope);
  Type* baseTypeOrNull();
  Type* paramType(Decl* scope);
  Decl* structType(Decl* scope);
  Decl* constructedHead(Decl* scope, DeclKind kind);
  Decl* unionType(Decl* scope);
  Decl* enumType(Decl* scope);
  Type* sequenceType(Decl* scope);
  // string or wstring, with its bound.
  Type* stringType();
  Type* fixedDigits();
  Type* declarator(Type* base, std::string& name, Location& at);
  void members(Decl* owner, std::vector<Decl*>& out);
  void checkNotIncomplete(const Type* t, const Location& at, bool viaSequence);
  [[noreturn]] void refuse(const Location& at, const std::string& what);

  // ---- constants
  std::uint32_t positiveInt();
  ConstValue constExpr(const Type* t);
  // The value of a subexpression before it has its final type. At most one of the kind flags or
  // the enumerator is set, and with none set it is a plain integer. For a character, a boolean or
  // an enumerator, i holds the code, 0 or 1, or the ordinal, so convert and the case labels can
  // work on i alone.
  struct Val {
    bool isFloat = false;
    bool isString = false;
    bool isBool = false;
    bool isChar = false;
    bool isFixed = false;
    bool wide = false;  // isChar, isString: a wide literal's
    FixedValue x;  // isFixed
    Wide i = 0;
    long double f = 0;
    std::string s;
    Decl* enumerator = nullptr;
    Location loc;
  };
  // The smallest and largest integer an expression of the type being
  // evaluated may reach at any step: unsigned long long's range for an
  // unsigned long long constant, long long's for every other type.
  Wide lowest() const;
  Wide highest() const;
  Val checked(Val v, const Location& at) const;
  Val orExpr();
  Val xorExpr();
  Val andExpr();
  Val shiftExpr();
  Val addExpr();
  Val mulExpr();
  Val unaryExpr();
  Val primaryExpr();
  Wide intOf(const Val& v);
  Val arith(const Val& a, const Val& b, char op, const Location& at);
  Val fixedArith(const Val& a, const Val& b, char op, const Location& at);
  ConstValue convert(const Val& v, const Type* t, const Location& at);

  // Nesting of modules, types and expressions is bounded, so that no input
  // can exhaust the stack.
  struct Nesting {
    // Must be created as a named local, since a temporary would lower the count again at once.
    // Going over the limit ends the whole parse, so the count need not be put right after the
    // failure.
    explicit Nesting(Parser& p) : pd_p(p) {
      if (++pd_p.pd_depth > kMaxDepth) pd_p.pd_diag.fatal(pd_p.pd_tok.loc, "nesting too deep");
    }
    ~Nesting() { --pd_p.pd_depth; }
    Parser& pd_p;
  };
  // Counts modules, types and expressions together. A pair of parentheses costs two levels, one in
  // orExpr and one in unaryExpr: 99 nested pairs in a constant outside any module reach 2 * 99 + 2
  // = 200 and pass, and one more pair is refused.
  static constexpr int kMaxDepth = 200;
  int pd_depth = 0;
  // Forward declarations of structs and unions, whose definitions must follow.
  std::vector<const Decl*> pd_forwards;
  // The type the constant expression being read is converted to.
  const Type* pd_exprType = nullptr;

  Lexer& pd_lex;
  Diagnostics& pd_diag;
  Tree& pd_tree;
  // The one token of lookahead. Grammar methods start with it on their first token and leave it on
  // the first token they did not use; the closing ";" of a definition is left for definition or
  // export_.
  Token pd_tok;
  Token pd_prev;
  Decl* pd_scope = nullptr;

  // A repository id prefix together with the scope in which it was set. assignRepoId needs both:
  // the path in an id starts below that scope, not at the root.
  struct PrefixState {
    std::string prefix;
    Decl* scope = nullptr;
  };
  PrefixState pd_prefix;
  std::vector<PrefixState> pd_prefixStack;
  std::string pd_currentFile;
  // Grows and shrinks together with pd_prefixStack, so testing this one for emptiness covers both.
  // It serves as the include depth; the file returned to comes from the token itself.
  std::vector<std::string> pd_fileStack;
};

// ---------------------------------------------------------------- tokens

void Parser::advance() {
  pd_prev = pd_tok;
  for (;;) {
    Token t = pd_lex.next();
    if (t.kind == Tok::FileEnter) {
      // Only files entered straight from the main file are recorded. With the stack not empty the
      // file was reached through another include.
      if (pd_currentFile == pd_tree.mainFile && pd_fileStack.empty()) pd_tree.includes.push_back(t.text);
      pd_fileStack.push_back(pd_currentFile);
      pd_prefixStack.push_back(pd_prefix);
      // An included file starts without a prefix and with its paths counted from the root. The
      // includer's prefix waits on the stack and returns on leaving, so a prefix set in one file
      // does not reach the other.
      pd_prefix = PrefixState{std::string(), pd_tree.root};
      pd_currentFile = t.text;
      continue;
    }
    if (t.kind == Tok::FileLeave) {
      if (!pd_fileStack.empty()) {
        pd_fileStack.pop_back();
        pd_prefix = pd_prefixStack.back();
        pd_prefixStack.pop_back();
      }
      pd_currentFile = t.text;
      continue;
    }
    // If the tree came without a main file name, the first token that is not a file marker
    // supplies it. inMainFile relies on this name to mark declarations.
    if (pd_tree.mainFile.empty()) pd_tree.mainFile = t.loc.file;
    if (pd_currentFile.empty()) pd_currentFile = t.loc.file;
    if (t.kind == Tok::Pragma) {
      handlePragma(t);
      continue;
    }
    pd_tok = t;
    return;
  }
}

void Parser::handlePragma(const Token& t) {
  std::istringstream in(t.text);
  std::string word;
  in >> word;
  // Reads a string in double quotes and reports whether the closing quote was found. There are no
  // escapes: the first quote after the opening one ends it. An empty string is accepted here, and
  // the ID branch rejects it itself.
  auto quoted = [&](std::string& out) {
    in >> std::ws;
    if (in.peek() != '"') return false;
    in.get();
    out.clear();
    int c;
    while ((c = in.get()) != EOF && c != '"') out += static_cast<char>(c);
    return c == '"';
  };
  auto target = [&]() -> Decl* {
    std::string name;
    in >> name;
    if (name.empty()) pd_diag.fatal(t.loc, "#pragma " + word + " needs a name");
    bool absolute = name.compare(0, 2, "::") == 0;
    std::vector<std::string> parts;
    std::size_t i = absolute ? 2 : 0;
    // The test is <= so that a name ending in "::" yields one last empty part. No declaration has
    // an empty name, so the lookup below then reports it.
    while (i <= name.size()) {
      const std::size_t j = name.find("::", i);
      parts.push_back(name.substr(i, j == std::string::npos ? std::string::npos : j - i));
      if (j == std::string::npos) break;
      i = j + 2;
    }
    Decl* d = absolute ? pd_tree.root->canonical : nullptr;
    for (std::size_t k = 0; k < parts.size(); ++k) {
      std::string part = parts[k];
      // The source writes an escaped identifier with a leading underscore, while the symbol table
      // holds it without one.
      if (!part.empty() && part[0] == '_') part.erase(0, 1);
      d = (k == 0 && !absolute) ? lookupSimple(pd_scope, part) : (d && isScopeKind(d->kind) ? findLocal(d, part) : nullptr);
      if (!d) pd_diag.fatal(t.loc, "#pragma " + word + " names '" + name + "', which is not declared");
    }
    if (d->kind == DeclKind::Forward) d = d->full;
    return d;
  };
  if (word == "prefix") {
    std::string p;
    if (!quoted(p)) pd_diag.fatal(t.loc, "#pragma prefix needs a string");
    // Takes effect for declarations made from here on; ids already assigned keep their text. It
    // lasts until the enclosing module or interface closes or the file is left, when the saved
    // state is put back.
    pd_prefix = PrefixState{p, pd_scope};
  } else if (word == "ID") {
    Decl* d = target();
    std::string id;
    if (!quoted(id) || id.empty()) pd_diag.fatal(t.loc, "#pragma ID needs a non-empty string");
    if (d->repoIdFixed && d->repoId != id) pd_diag.fatal(t.loc, "repository id of '" + d->name + "' set twice");
    d->repoId = id;
    d->repoIdFixed = true;
  } else if (word == "version") {
    Decl* d = target();
    unsigned major = 0, minor = 0;
    char dot = 0;
    in >> major >> dot >> minor;
    // The numbers are rebuilt from their values below, so 01.2 becomes "1.2". A missing part
    // leaves the stream in a failed state and is caught here together with a wrong separator.
    if (!in || dot != '.') pd_diag.fatal(t.loc, "#pragma version needs <major>.<minor>");
    if (d->repoIdFixed) pd_diag.fatal(t.loc, "#pragma version for '" + d->name + "', whose id was set by #pragma ID");
    d->version = std::to_string(major) + "." + std::to_string(minor);
    // The id ends in the version and was built when the declaration was made, so it has to be
    // built again.
    assignRepoId(d);
  }
  // Other pragmas are not ours and are ignored.
}

void Parser::expectPunct(const char* p) {
  if (!isPunct(p)) unexpected((std::string("'") + p + "'").c_str());
  advance();
}

void Parser::expectKeyword(const char* k) {
  if (!isKeyword(k)) unexpected((std::string("'") + k + "'").c_str());
  advance();
}

std::string Parser::identifier() {
  // A keyword where a name is wanted goes to refuse with an empty text, which picks between two
  // messages: the feature is not supported, or an identifier was expected.
  if (pd_tok.kind == Tok::Keyword) {
    refuse(pd_tok.loc, "");
  }
  if (pd_tok.kind != Tok::Identifier) unexpected("an identifier");
  // Keywords are compared without regard to case, so "Interface" is refused as a name just like
  // "interface". An escaped identifier skips the test, since escaping exists to allow such names.
  if (!pd_tok.escaped) {
    const std::string k = keywordIgnoringCase(pd_tok.text);
    if (!k.empty()) pd_diag.fatal(pd_tok.loc, "identifier '" + pd_tok.text + "' collides with keyword '" + k + "'");
  }
  std::string name = pd_tok.text;
  advance();
  return name;
}

void Parser::unexpected(const char* wanted) {
  std::string got;
  switch (pd_tok.kind) {
    case Tok::End: got = "end of input"; break;
    case Tok::Identifier: got = "'" + pd_tok.text + "'"; break;
    case Tok::Keyword: got = "keyword '" + pd_tok.text + "'"; break;
    case Tok::Integer:
    case Tok::Float:
    case Tok::Fixed: got = "a number"; break;
    case Tok::Char: got = "a character literal"; break;
    case Tok::String: got = "a string literal"; break;
    default: got = "'" + pd_tok.text + "'"; break;
  }
  // The token becomes part of the message in a readable form. Numbers and literals are described
  // by kind, because their text need not be what the source shows.
  pd_diag.fatal(pd_tok.loc, std::string("expected ") + wanted + ", found " + got);
}

void Parser::refuse(const Location& at, const std::string& what) {
  // With an empty text the current token decides. A word of a known but unsupported feature leads
  // back here with its own quoted name; any other token is an ordinary syntax error.
  if (what.empty()) {
    static const std::set<std::string> unsupported = {"valuetype", "abstract",
                                                      "custom", "native", "ValueBase", "truncatable",
                                                      "supports", "factory", "private", "public"};
    if (unsupported.count(pd_tok.text)) refuse(at, "'" + pd_tok.text + "'");
    unexpected("an identifier");
  }
  pd_diag.fatal(at, what + " is not supported: the runtime cannot carry it");
}

// ---------------------------------------------------------------- scopes

Decl* Parser::newDecl(DeclKind k, const std::string& name, const Location& at) {
  Decl* d = pd_tree.newDecl(k);
  d->name = name;
  d->loc = at;
  // Fixed when the node is made. interfaceDecl and constructedHead set it again at the definition,
  // which may stand in another file than the forward declaration.
  d->inMain = inMainFile(at);
  return d;
}

// Looks in this one scope, not in base interfaces or enclosing scopes, and returns null if the
// name is not there. The comparison is exact; names that differ only in case are dealt with in
// declare.
Decl* Parser::findLocal(Decl* scope, const std::string& name) const {
  const Decl* s = symbolScope(scope);
  auto it = s->symbols.find(name);
  return it == s->symbols.end() ? nullptr : it->second;
}

// Searches the bases depth first in the order written, and the first match wins. The caller passes
// an empty set, which keeps a base reached along two paths from being searched twice. The
// recursion ends because a base must be defined before it is named, so inheritance has no cycles.
Decl* Parser::findInherited(Decl* iface, const std::string& name, std::set<const Decl*>& seen) const {
  for (Decl* b : iface->bases) {
    if (!seen.insert(b).second) continue;
    if (Decl* d = findLocal(b, name)) return d;
    if (Decl* d = findInherited(b, name, seen)) return d;
  }
  return nullptr;
}

// Goes outwards one scope at a time. In an interface the inherited names come before those of the
// enclosing module, so an inherited type hides one of the same name outside.
Decl* Parser::lookupSimple(Decl* scope, const std::string& name) const {
  for (Decl* s = scope; s; s = s->parent) {
    if (Decl* d = findLocal(s, name)) return d;
    if (s->kind == DeclKind::Interface) {
      std::set<const Decl*> seen;
      if (Decl* d = findInherited(s, name, seen)) return d;
    }
  }
  return nullptr;
}

// Enters a name into the scope after checking it against what is already there. The parent is the
// scope as given, not its canonical node; lookups going outwards still find everything because
// findLocal switches to the canonical table. Adding to the defs list is left to the caller, since
// members, enumerators and the like do not belong there.
Decl* Parser::declare(Decl* scope, Decl* d) {
  Decl* s = symbolScope(scope);
  d->parent = scope;
  for (const auto& entry : s->symbols) {
    if (entry.first == d->name) {
      // The clash needs two messages with different locations, so error and note are reported
      // first and the exception is thrown by hand.
      pd_diag.error(d->loc, "redefinition of '" + d->name + "'");
      pd_diag.note(entry.second->loc, "'" + d->name + "' was declared here as " + kindWord(entry.second->kind));
      throw FatalError();
    }
    // IDL does not allow two names in a scope that differ only in case, such as Count and count.
    // An entry that spells a keyword got in as an escaped identifier and is left out of the
    // comparison. Sizes are compared first, so the loop can index both names safely.
    if (keywordIgnoringCase(entry.first).empty() && entry.first.size() == d->name.size()) {
      bool same = true;
      for (std::size_t i = 0; i < entry.first.size() && same; ++i)
        same = std::tolower(static_cast<unsigned char>(entry.first[i])) == std::tolower(static_cast<unsigned char>(d->name[i]));
      if (same) pd_diag.fatal(d->loc, "'" + d->name + "' differs only in case from '" + entry.first + "'");
    }
  }
  // A struct S cannot have a member S, nor a module M a direct definition M. The scope's own name
  // would otherwise mean two things inside it.
  if (scope->name == d->name && scope != pd_tree.root && d->kind != DeclKind::Parameter)
    pd_diag.fatal(d->loc, "'" + d->name + "' has the name of its enclosing scope");
  s->symbols[d->name] = d;
  return d;
}

void Parser::assignRepoId(Decl* d) {
  if (d->repoIdFixed) return;
  std::vector<std::string> names;
  for (const Decl* p = d; p && p != pd_tree.root && p != d->prefixScope; p = p->parent) names.push_back(p->name);
  std::string id = "IDL:";
  if (!d->prefix.empty()) id += d->prefix + "/";
  // The names were collected from the inside out, so they are written backwards, with a slash
  // after each but the last.
  for (std::size_t i = names.size(); i-- > 0;) {
    id += names[i];
    if (i) id += "/";
  }
  d->repoId = id + ":" + d->version;
}

// Reads a name with optional "::" parts and returns its declaration, never null. The first part is
// searched from pd_scope outwards, or in the root after a leading "::"; later parts are searched
// in the scope found so far and do not fall back to an outer one. at gets the start of the name
// for messages, and written the text read up to now.
Decl* Parser::scopedName(Location& at, std::string& written) {
  at = pd_tok.loc;
  bool absolute = false;
  if (isPunct("::")) {
    absolute = true;
    written = "::";
    advance();
  }
  std::string first = identifier();
  written += first;
  Decl* d = absolute ? findLocal(pd_tree.root, first) : lookupSimple(pd_scope, first);
  if (!d) {
    // These two names are known types that are not supported, so an undeclared use gets that
    // message. A declaration with one of these names was already found above and is used normally.
    if (first == "TypeCode" || first == "Principal") refuse(at, "'" + first + "'");
    pd_diag.fatal(at, "'" + written + "' is not declared");
  }
  while (isPunct("::")) {
    advance();
    std::string next = identifier();
    written += "::" + next;
    Decl* scope = d->kind == DeclKind::Forward ? d->full : d;
    Decl* found = nullptr;
    if (isScopeKind(scope->kind)) {
      found = findLocal(scope, next);
      // A name can be reached through a derived interface too: with D derived from B, D::T finds
      // the T declared in B.
      if (!found && scope->kind == DeclKind::Interface) {
        std::set<const Decl*> seen;
        found = findInherited(scope, next, seen);
      }
    }
    if (!found) pd_diag.fatal(at, "'" + written + "' is not declared");
    d = found;
  }
  return d;
}

// ---------------------------------------------------------------- definitions

void Parser::specification() {
  pd_tree.root = newDecl(DeclKind::Module, "", Location{});
  pd_tree.root->canonical = pd_tree.root;
  pd_scope = pd_tree.root;
  pd_prefix.scope = pd_tree.root;
  pd_currentFile = pd_tree.mainFile;
  advance();
  while (pd_tok.kind != Tok::End) definition(pd_tree.root);
  // Checked at the very end, as the definition may come anywhere later. Interfaces are not in this
  // list, so one that is declared but never defined is accepted.
  for (const Decl* f : pd_forwards)
    if (!f->full->defined)
      pd_diag.fatal(f->loc, std::string(kindWord(f->full->kind)) + " '" + f->name + "' is forward-declared but never defined");
}

// Picks the construct by its first word. The methods called stop before the ";", which is taken
// here for all of them.
void Parser::definition(Decl* scope) {
  if (isKeyword("module")) {
    module(scope);
  } else if (isKeyword("interface")) {
    interfaceDecl(scope);
  } else if (isKeyword("exception")) {
    exceptionDecl(scope);
  } else if (isKeyword("const")) {
    constDecl(scope);
  } else if (isKeyword("typedef") || isKeyword("struct") || isKeyword("union") || isKeyword("enum")) {
    typeDcl(scope);
  } else if (isKeyword("abstract")) {
    // The location is kept before moving on, so the message points at "abstract", while the word
    // after it decides which feature is named.
    const Location at = pd_tok.loc;
    advance();
    refuse(at, isKeyword("interface") ? "an abstract interface" : "value type");
  } else if (isKeyword("valuetype") || isKeyword("custom")) {
    refuse(pd_tok.loc, "value type");
  } else if (isIdentifier("local")) {
    advance();
    if (!isKeyword("interface")) unexpected("'interface' after 'local'");
    interfaceDecl(scope, true);
  } else if (isIdentifier("typeprefix") || isIdentifier("typeid")) {
    refuse(pd_tok.loc, "'" + pd_tok.text + "'");
  } else if (isKeyword("native")) {
    refuse(pd_tok.loc, "'native'");
  } else {
    unexpected("a definition");
  }
  expectPunct(";");
}

// Opens a module or continues one. A new node is made for each opening, so that scope->defs keeps
// the source order, but the names of all openings go into the first one's table.
void Parser::module(Decl* scope) {
  const Nesting nesting(*this);
  const Location at = pd_tok.loc;
  advance();
  const Location nameAt = pd_tok.loc;
  std::string name = identifier();
  Decl* first = findLocal(scope, name);
  Decl* m = newDecl(DeclKind::Module, name, nameAt);
  if (first) {
    if (first->kind != DeclKind::Module) {
      pd_diag.error(nameAt, "redefinition of '" + name + "'");
      pd_diag.note(first->loc, "'" + name + "' was declared here as " + kindWord(first->kind));
      throw FatalError();
    }
    // A later opening is not declared again, as its name is already in the table and would count
    // as a redefinition. It shares the first opening's symbols and takes over its repository id.
    m->canonical = first->canonical;
    m->parent = scope;
    m->repoId = first->repoId;
  } else {
    m->canonical = m;
    m->prefix = pd_prefix.prefix;
    m->prefixScope = pd_prefix.scope;
    declare(scope, m);
    assignRepoId(m);
  }
  (void)at;
  scope->defs.push_back(m);
  // Set before the brace is passed: a pragma right after it belongs inside.
  Decl* saved = pd_scope;
  const PrefixState savedPrefix = pd_prefix;
  pd_scope = m;
  expectPunct("{");
  if (isPunct("}")) pd_diag.fatal(pd_tok.loc, "module '" + name + "' is empty");
  while (!isPunct("}")) {
    if (pd_tok.kind == Tok::End) unexpected("'}'");
    definition(m);
  }
  pd_scope = saved;
  pd_prefix = savedPrefix;
  advance();
}

void Parser::refuseLocalUse(const Type* t, const Location& at, const std::string& where) {
  while (t && (t->kind == TypeKind::Sequence || t->kind == TypeKind::Array)) t = t->element;
  // Null stands for the void result of an operation and has nothing to check.
  if (!t || t->kind != TypeKind::Named || !t->named) return;
  const Decl* d = t->named;
  // A typedef of a local interface is allowed by itself and is looked through when it is used.
  // Structs are not opened here, because their members went through this same check when they were
  // declared.
  if (d->kind == DeclKind::Typedef) return refuseLocalUse(d->type, at, where);
  if (d->kind == DeclKind::Forward) d = d->full;
  // The call names idl::scopedName in full, because inside the class the plain name would find the
  // member function instead.
  if (d && d->kind == DeclKind::Interface && d->local)
    pd_diag.fatal(at, "the local interface '" + idl::scopedName(d) + "' cannot be " + where);
}

// Handles a forward declaration as well as a definition. Both share one Interface node, made at
// the first mention, so types that point to it from before the definition need no repair. Its
// prefix and repository id stay as they were at that first mention.
void Parser::interfaceDecl(Decl* scope, bool local) {
  advance();
  const Location nameAt = pd_tok.loc;
  std::string name = identifier();
  Decl* existing = findLocal(scope, name);
  if (existing && (existing->kind != DeclKind::Interface || existing->defined)) {
    if (existing->kind == DeclKind::Interface && isPunct(";")) {
      // A forward declaration after the definition changes nothing.
      return;
    }
    pd_diag.error(nameAt, "redefinition of '" + name + "'");
    pd_diag.note(existing->loc, "'" + name + "' was declared here as " + kindWord(existing->kind));
    throw FatalError();
  }
  if (existing && existing->local != local)
    pd_diag.fatal(nameAt, "'" + name + "' was declared " + (existing->local ? "local" : "not local") + " before");
  Decl* iface = existing;
  if (!iface) {
    iface = newDecl(DeclKind::Interface, name, nameAt);
    iface->local = local;
    iface->prefix = pd_prefix.prefix;
    iface->prefixScope = pd_prefix.scope;
    declare(scope, iface);
    assignRepoId(iface);
  }
  if (isPunct(";")) {
    // The Forward node only marks the place in the defs list. It is not put in the symbol table,
    // where the name leads straight to the Interface node.
    Decl* f = newDecl(DeclKind::Forward, name, nameAt);
    f->parent = scope;
    f->full = iface;
    scope->defs.push_back(f);
    return;
  }
  // From here messages and main-file tests refer to the definition, not to an earlier forward
  // declaration.
  iface->loc = nameAt;
  iface->inMain = inMainFile(nameAt);
  if (isPunct(":")) {
    advance();
    for (;;) {
      Location at;
      std::string written;
      Decl* b = scopedName(at, written);
      if (b->kind == DeclKind::Typedef) pd_diag.fatal(at, "'" + written + "' is a typedef, not an interface");
      if (b->kind != DeclKind::Interface) pd_diag.fatal(at, "'" + written + "' is not an interface");
      if (b == iface) pd_diag.fatal(at, "interface '" + name + "' cannot inherit from itself");
      // Requiring a finished header of the base keeps the graph free of cycles, which
      // findInherited depends on. The base's own bases are complete at that point too.
      if (!b->defined) pd_diag.fatal(at, "base interface '" + written + "' is only forward-declared");
      if (b->local && !local)
        pd_diag.fatal(at, "interface '" + name + "' cannot inherit from the local interface '" + written + "'");
      if (!b->local && local)
        refuse(at, "a local interface inheriting from an interface that is not local");
      for (Decl* o : iface->bases)
        if (o == b) pd_diag.fatal(at, "'" + written + "' is named twice as a base");
      iface->bases.push_back(b);
      if (!isPunct(",")) break;
      advance();
    }
  }
  // Operations and attributes met along two inheritance paths must be the same ones.
  {
    std::map<std::string, Decl*> seenOps;
    std::set<const Decl*> visited;
    std::vector<Decl*> todo(iface->bases.begin(), iface->bases.end());
    // Goes over all direct and indirect bases once. If B and C both derive from A, the operation
    // A::run is met once and passes; if B and C each declare their own run, the two nodes differ
    // and the interface is refused. The loop counts by index because the list grows while it is
    // being read.
    for (std::size_t next = 0; next < todo.size(); ++next) {
      Decl* b = todo[next];
      if (!visited.insert(b).second) continue;
      for (const auto& e : b->symbols) {
        if (e.second->kind != DeclKind::Operation && e.second->kind != DeclKind::Attribute) continue;
        auto it = seenOps.find(e.first);
        if (it != seenOps.end() && it->second != e.second)
          pd_diag.fatal(nameAt, "'" + e.first + "' is inherited from both '" + idl::scopedName(it->second->parent) +
                                    "' and '" + idl::scopedName(e.second->parent) + "'");
        seenOps[e.first] = e.second;
      }
      for (Decl* bb : b->bases) todo.push_back(bb);
    }
  }
  // Set after the base list and before the body. The interface cannot be its own base, and a
  // second definition of it is refused from here on.
  iface->defined = true;
  scope->defs.push_back(iface);
  Decl* saved = pd_scope;
  const PrefixState savedPrefix = pd_prefix;
  pd_scope = iface;
  expectPunct("{");
  while (!isPunct("}")) {
    if (pd_tok.kind == Tok::End) unexpected("'}'");
    export_(iface);
  }
  pd_scope = saved;
  pd_prefix = savedPrefix;
  // What an interface that is not local sends and receives travels.
  if (!local) {
    // Done after the body, when the types of all operations and attributes are known. A local
    // interface skips this and may use local types freely.
    for (const Decl* d : iface->defs) {
      if (d->kind == DeclKind::Attribute) refuseLocalUse(d->type, d->loc, "an attribute of a remote interface");
      if (d->kind != DeclKind::Operation) continue;
      refuseLocalUse(d->type, d->loc, "a result of a remote interface's operation");
      for (const Decl* prm : d->params) refuseLocalUse(prm->type, prm->loc, "a parameter of a remote interface's operation");
    }
  }
  advance();
}

void Parser::export_(Decl* iface) {
  if (isKeyword("typedef") || isKeyword("struct") || isKeyword("union") || isKeyword("enum")) {
    typeDcl(iface);
  } else if (isKeyword("const")) {
    constDecl(iface);
  } else if (isKeyword("exception")) {
    exceptionDecl(iface);
  } else if (isKeyword("attribute") || isKeyword("readonly")) {
    attribute(iface);
  } else if (isKeyword("interface") || isKeyword("module")) {
    pd_diag.fatal(pd_tok.loc, std::string("a ") + pd_tok.text + " cannot be declared inside an interface");
  } else {
    // An operation has no keyword of its own: it begins with oneway, void or a type. What fits
    // none of the other branches is therefore read as one, and a stray token is reported while its
    // type is read.
    operation(iface);
  }
  expectPunct(";");
}

// Reads one operation up to its ";". A void result leaves type null, which the oneway test further
// down and refuseLocalUse both rely on.
void Parser::operation(Decl* iface) {
  Decl* op = newDecl(DeclKind::Operation, "", pd_tok.loc);
  if (isKeyword("oneway")) {
    op->oneway = true;
    advance();
  }
  if (isKeyword("void")) {
    advance();
  } else {
    op->type = paramType(iface);
  }
  op->loc = pd_tok.loc;
  op->name = identifier();
  {
    std::set<const Decl*> seen;
    // Operations and attributes cannot be redefined or overloaded in IDL, so a name found in any
    // base is an error. The check comes before declare, which looks at this interface's own names
    // only.
    if (Decl* inherited = findInherited(iface, op->name, seen))
      pd_diag.fatal(op->loc, "'" + op->name + "' redefines a member inherited from '" +
                                 idl::scopedName(inherited->parent) + "'");
  }
  declare(iface, op);
  iface->defs.push_back(op);
  expectPunct("(");
  std::set<std::string> names;
  if (!isPunct(")")) {
    for (;;) {
      Decl* p = newDecl(DeclKind::Parameter, "", pd_tok.loc);
      if (isKeyword("in")) p->dir = ParamDir::In;
      else if (isKeyword("out")) p->dir = ParamDir::Out;
      else if (isKeyword("inout")) p->dir = ParamDir::InOut;
      else unexpected("'in', 'out' or 'inout'");
      advance();
      p->type = paramType(iface);
      p->loc = pd_tok.loc;
      p->name = identifier();
      p->parent = op;
      // Parameters are not entered in a symbol table, so they need their own test for duplicates.
      // Names that match something in the interface do not clash with it.
      if (!names.insert(p->name).second) pd_diag.fatal(p->loc, "parameter '" + p->name + "' declared twice");
      if (op->oneway && p->dir != ParamDir::In)
        pd_diag.fatal(p->loc, "oneway operation '" + op->name + "' cannot have out or inout parameters");
      op->params.push_back(p);
      if (!isPunct(",")) break;
      advance();
    }
  }
  expectPunct(")");
  // A oneway call gets no reply, so there is nothing that could bring back a result, an out value
  // or an exception. The parameters were tested one by one above; the exceptions follow below.
  if (op->oneway && op->type) pd_diag.fatal(op->loc, "oneway operation '" + op->name + "' must return void");
  if (isKeyword("raises")) {
    const Location at = pd_tok.loc;
    if (op->oneway) pd_diag.fatal(at, "oneway operation '" + op->name + "' cannot raise user exceptions");
    advance();
    expectPunct("(");
    for (;;) {
      Location eat;
      std::string written;
      // Exceptions are looked up like any other name, so one from an enclosing scope or a base
      // interface will do. Duplicates are found by comparing nodes, which also catches one
      // exception written in two ways, such as E and M::E.
      Decl* e = scopedName(eat, written);
      if (e->kind != DeclKind::Exception) pd_diag.fatal(eat, "'" + written + "' in raises is not an exception");
      for (Decl* o : op->raises)
        if (o == e) pd_diag.fatal(eat, "'" + written + "' is named twice in raises");
      op->raises.push_back(e);
      if (!isPunct(",")) break;
      advance();
    }
    expectPunct(")");
  }
  if (isKeyword("context")) {
    advance();
    expectPunct("(");
    for (;;) {
      if (pd_tok.kind != Tok::String) unexpected("a string literal");
      op->contexts.push_back(pd_tok.text);
      advance();
      if (!isPunct(",")) break;
      advance();
    }
    expectPunct(")");
  }
}

void Parser::attribute(Decl* iface) {
  bool readonly = false;
  if (isKeyword("readonly")) {
    readonly = true;
    advance();
  }
  expectKeyword("attribute");
  // "attribute long a, b" gives both attributes the same Type object. A change made to it through
  // one of them would show in the other.
  Type* t = paramType(iface);
  for (;;) {
    Decl* a = newDecl(DeclKind::Attribute, "", pd_tok.loc);
    a->readonly = readonly;
    a->type = t;
    a->name = identifier();
    std::set<const Decl*> seen;
    if (Decl* inherited = findInherited(iface, a->name, seen))
      pd_diag.fatal(a->loc, "'" + a->name + "' redefines a member inherited from '" +
                                idl::scopedName(inherited->parent) + "'");
    declare(iface, a);
    iface->defs.push_back(a);
    if (isIdentifier("getraises") || isIdentifier("setraises")) refuse(pd_tok.loc, "'" + pd_tok.text + "'");
    if (!isPunct(",")) break;
    advance();
  }
}

// The body may be empty, unlike that of a struct: an exception can carry its meaning in its name
// alone.
void Parser::exceptionDecl(Decl* scope) {
  const Nesting nesting(*this);
  advance();
  Decl* e = newDecl(DeclKind::Exception, "", pd_tok.loc);
  e->name = identifier();
  e->prefix = pd_prefix.prefix;
  e->prefixScope = pd_prefix.scope;
  declare(scope, e);
  assignRepoId(e);
  scope->defs.push_back(e);
  expectPunct("{");
  e->complete = false;
  Decl* saved = pd_scope;
  // The exception becomes the scope for its members, so types declared in place inside it belong
  // to it.
  pd_scope = e;
  while (!isPunct("}")) members(e, e->members);
  advance();
  pd_scope = saved;
  e->complete = true;
}

void Parser::members(Decl* owner, std::vector<Decl*>& out) {
  if (pd_tok.kind == Tok::End) unexpected("'}'");
  // A struct, union or enum written here in place is declared in the scope of the owner, and all
  // declarators up to the ";" share the resulting type.
  Type* base = typeSpec(owner, true);
  for (;;) {
    std::string name;
    Location at;
    Type* t = declarator(base, name, at);
    // Both checks look at the type with its array part included, and they run before the member is
    // declared, so a failing member never reaches the table.
    checkNotIncomplete(t, at, false);
    refuseLocalUse(t, at, "a member");
    Decl* m = newDecl(DeclKind::Member, name, at);
    m->type = t;
    declare(owner, m);
    out.push_back(m);
    if (!isPunct(",")) break;
    advance();
  }
  expectPunct(";");
}

// Refuses a type whose size is not known yet. Inside struct Node, a member "Node next" fails
// because Node is defined but not complete, while "sequence<Node> kids" passes as the walk stops
// at the sequence. Arrays and typedefs are looked through, so a typedef of sequence<Node> passes
// as well.
void Parser::checkNotIncomplete(const Type* t, const Location& at, bool viaSequence) {
  if (t->kind == TypeKind::Sequence) return;  // a sequence may hold its own enclosing type
  if (t->kind == TypeKind::Array) return checkNotIncomplete(t->element, at, viaSequence);
  if (t->kind != TypeKind::Named) return;
  const Decl* d = t->named;
  // Before the definition begins, defined is false; while its members are read, defined is true
  // and complete is false; afterwards both are true. The first state has to be tested first, or it
  // would be reported as a type containing itself.
  if ((d->kind == DeclKind::Struct || d->kind == DeclKind::Union) && !d->defined)
    pd_diag.fatal(at, "'" + d->name + "' is only forward-declared: until its definition it can be a sequence's element only");
  if ((d->kind == DeclKind::Struct || d->kind == DeclKind::Union || d->kind == DeclKind::Exception) && !d->complete)
    pd_diag.fatal(at, "'" + d->name + "' contains itself: a recursive type needs a sequence");
  if (d->kind == DeclKind::Typedef) checkNotIncomplete(d->type, at, viaSequence);
}

void Parser::typeDcl(Decl* scope) {
  if (isKeyword("typedef")) {
    advance();
    // A struct declared in place joins scope->defs here, ahead of the typedef that names it, so a
    // reader of the list meets it before its use.
    Type* base = typeSpec(scope, true);
    for (;;) {
      std::string name;
      Location at;
      Type* t = declarator(base, name, at);
      checkNotIncomplete(t, at, false);
      Decl* d = newDecl(DeclKind::Typedef, name, at);
      d->type = t;
      d->prefix = pd_prefix.prefix;
      d->prefixScope = pd_prefix.scope;
      declare(scope, d);
      assignRepoId(d);
      scope->defs.push_back(d);
      if (!isPunct(",")) break;
      advance();
    }
    return;
  }
  // The result can be ignored here: a null for a forward declaration is fine as a definition of
  // its own. typeSpec, which needs a type, rejects it.
  if (isKeyword("struct")) structType(scope);
  else if (isKeyword("union")) unionType(scope);
  else enumType(scope);
}

void Parser::constDecl(Decl* scope) {
  advance();
  Type* t = nullptr;
  const Location typeAt = pd_tok.loc;
  // The type is read here and not by simpleType because fixed may stand without digits in a
  // constant. For that reason the word has to be tested before baseTypeOrNull, which insists on
  // them.
  if (isKeyword("string") || isKeyword("wstring")) {
    t = stringType();
  } else if (isKeyword("fixed")) {
    // Without digits and scale: the type of the value.
    advance();
    t = isPunct("<") ? fixedDigits() : pd_tree.newType(TypeKind::Fixed);
  } else if (Type* b = baseTypeOrNull()) {
    t = b;
  } else {
    Location at;
    std::string written;
    Decl* d = scopedName(at, written);
    t = pd_tree.newType(TypeKind::Named);
    t->named = d;
  }
  // Typedefs are looked through for the test, but the constant keeps the type as written.
  const Type* r = resolveAlias(t);
  const bool ok = isIntegerKind(r->kind) || r->kind == TypeKind::Char || r->kind == TypeKind::Boolean ||
                  r->kind == TypeKind::Fixed ||
                  r->kind == TypeKind::Float || r->kind == TypeKind::Double || r->kind == TypeKind::LongDouble ||
                  r->kind == TypeKind::String || r->kind == TypeKind::Octet || r->kind == TypeKind::WChar ||
                  r->kind == TypeKind::WString ||
                  (r->kind == TypeKind::Named && r->named->kind == DeclKind::Enum);
  if (!ok) pd_diag.fatal(typeAt, "a constant cannot have this type");
  Decl* c = newDecl(DeclKind::Const, "", pd_tok.loc);
  c->name = identifier();
  c->type = t;
  expectPunct("=");
  // The value is read before the name is declared, so a constant cannot refer to itself. In "const
  // long N = N + 1" the right-hand N is one from an enclosing scope, or an error.
  c->value = constExpr(t);
  declare(scope, c);
  scope->defs.push_back(c);
}

// ---------------------------------------------------------------- types

Type* Parser::baseTypeOrNull() {
  const Location at = pd_tok.loc;
  if (pd_tok.kind != Tok::Keyword) return nullptr;
  // A reference into the current token: after advance it shows the next word, so a branch that
  // moves on must not test it again.
  const std::string& w = pd_tok.text;
  TypeKind k;
  if (w == "short") {
    k = TypeKind::Short;
  } else if (w == "long") {
    // Needs the word after it to tell long from long long and long double. The further word is
    // taken only if it belongs to the type.
    advance();
    if (isKeyword("long")) {
      advance();
      return pd_tree.newType(TypeKind::LongLong);
    }
    if (isKeyword("double")) {
      advance();
      return pd_tree.newType(TypeKind::LongDouble);
    }
    return pd_tree.newType(TypeKind::Long);
  } else if (w == "unsigned") {
    advance();
    if (isKeyword("short")) {
      advance();
      return pd_tree.newType(TypeKind::UShort);
    }
    if (!isKeyword("long")) unexpected("'short' or 'long'");
    advance();
    if (isKeyword("long")) {
      advance();
      return pd_tree.newType(TypeKind::ULongLong);
    }
    return pd_tree.newType(TypeKind::ULong);
  } else if (w == "float") {
    k = TypeKind::Float;
  } else if (w == "double") {
    k = TypeKind::Double;
  } else if (w == "char") {
    k = TypeKind::Char;
  } else if (w == "wchar") {
    k = TypeKind::WChar;
  } else if (w == "boolean") {
    k = TypeKind::Boolean;
  } else if (w == "octet") {
    k = TypeKind::Octet;
  } else if (w == "Object") {
    k = TypeKind::Object;
  } else if (w == "any") {
    k = TypeKind::Any;
  } else if (w == "fixed") {
    advance();
    if (!isPunct("<")) pd_diag.fatal(at, "'fixed' without digits and scale is the type of a constant only");
    return fixedDigits();
  } else if (w == "ValueBase") {
    refuse(at, "'" + w + "'");
  } else {
    return nullptr;
  }
  advance();
  return pd_tree.newType(k);
}

// "<digits, scale>" after the word fixed.
Type* Parser::fixedDigits() {
  advance();
  Type* t = pd_tree.newType(TypeKind::Fixed);
  const Location dat = pd_tok.loc;
  t->bound = positiveInt();
  if (t->bound > 31) pd_diag.fatal(dat, "a fixed-point type has at most 31 digits");
  expectPunct(",");
  const Location sat = pd_tok.loc;
  // A plain literal is read alone, so that "fixed<5,2>>" closes a sequence too.
  if (pd_tok.kind == Tok::Integer && !pd_tok.integerTooLarge && pd_tok.integer <= 31) {
    t->scale = static_cast<std::uint32_t>(pd_tok.integer);
    advance();
  } else {
    Type ul;
    ul.kind = TypeKind::ULong;
    t->scale = static_cast<std::uint32_t>(constExpr(&ul).i);
  }
  if (t->scale > t->bound) pd_diag.fatal(sat, "the scale of a fixed-point type cannot exceed its digits");
  // The first half of ">>" closes this type. Rewriting the token, instead of advancing, leaves a
  // single ">" for the sequence around it.
  if (isPunct(">>")) {
    pd_tok.text = ">";
    return t;
  }
  expectPunct(">");
  return t;
}

Type* Parser::stringType() {
  const bool wide = isKeyword("wstring");
  advance();
  // The bound stays as newType made it when no "<" follows. Since positiveInt refuses 0, a bound
  // of 0 can mean unbounded, and convert tests it that way.
  Type* t = pd_tree.newType(wide ? TypeKind::WString : TypeKind::String);
  if (isPunct("<")) {
    advance();
    t->bound = positiveInt();
    expectPunct(">");
  }
  return t;
}

Type* Parser::sequenceType(Decl* scope) {
  const Nesting nesting(*this);
  advance();
  expectPunct("<");
  Type* t = pd_tree.newType(TypeKind::Sequence);
  // The element is read by simpleType, so a struct cannot be declared in place here. An element
  // that is declared but not defined yet is accepted; this is what makes recursive types possible.
  t->element = simpleType(scope);
  if (isPunct(",")) {
    advance();
    t->bound = positiveInt();
  }
  // ">>" closes two sequences.
  if (isPunct(">>")) {
    // For "sequence<sequence<long>>" the inner call ends here and leaves ">" as the current token,
    // which the outer call then takes with expectPunct. Without an outer sequence the leftover ">"
    // is a syntax error in the caller.
    pd_tok.text = ">";
    return t;
  }
  expectPunct(">");
  return t;
}

// Reads a type that is not declared in place. The order matters: keyword types come first, then
// any remaining keyword is refused, and what is left must be a name.
Type* Parser::simpleType(Decl* scope) {
  if (Type* b = baseTypeOrNull()) return b;
  if (isKeyword("string") || isKeyword("wstring")) return stringType();
  if (isKeyword("sequence")) return sequenceType(scope);
  if (pd_tok.kind == Tok::Keyword && !isPunct("::")) refuse(pd_tok.loc, "");
  // TypeCode is a name of the CORBA module every file knows, unless declared.
  if (pd_tok.kind == Tok::Identifier && !pd_tok.escaped && pd_tok.text == "TypeCode" && !lookupSimple(pd_scope, "TypeCode")) {
    advance();
    return pd_tree.newType(TypeKind::TypeCode);
  }
  Location at;
  std::string written;
  Decl* d = scopedName(at, written);
  if (d->kind == DeclKind::Forward) d = d->full;
  // Only kinds that are types may pass; a module, constant or exception is refused. The type found
  // may still be incomplete, which the callers check where it matters.
  switch (d->kind) {
    case DeclKind::Struct:
    case DeclKind::Union:
    case DeclKind::Enum:
    case DeclKind::Typedef:
    case DeclKind::Interface:
      break;
    default:
      pd_diag.fatal(at, "'" + written + "' is not a type");
  }
  Type* t = pd_tree.newType(TypeKind::Named);
  t->named = d;
  return t;
}

Type* Parser::typeSpec(Decl* scope, bool allowConstructed) {
  if (allowConstructed && (isKeyword("struct") || isKeyword("union") || isKeyword("enum"))) {
    const Location at = pd_tok.loc;
    Decl* d = isKeyword("struct") ? structType(scope) : isKeyword("union") ? unionType(scope) : enumType(scope);
    // structType and unionType return null for "struct S;", which cannot serve as the type of a
    // member or typedef.
    if (!d) pd_diag.fatal(at, "a forward declaration cannot stand here");
    Type* t = pd_tree.newType(TypeKind::Named);
    t->named = d;
    return t;
  }
  return simpleType(scope);
}

Type* Parser::paramType(Decl* scope) {
  // Tested here because simpleType would accept it. The typedef gives the sequence a name, and a
  // named sequence is then read like any other name.
  if (isKeyword("sequence")) pd_diag.fatal(pd_tok.loc, "an anonymous sequence cannot be a parameter or result type; use a typedef");
  if (isKeyword("string") || isKeyword("wstring")) {
    Type* t = stringType();
    return t;
  }
  return simpleType(scope);
}

// Reads a name and its array dimensions. Without dimensions the base is returned unchanged;
// otherwise it is wrapped in a new Array type, because the base is shared with the other
// declarators of the line. "a[2][3]" becomes one Array with the dimensions 2 and 3.
Type* Parser::declarator(Type* base, std::string& name, Location& at) {
  at = pd_tok.loc;
  name = identifier();
  if (!isPunct("[")) return base;
  Type* t = pd_tree.newType(TypeKind::Array);
  t->element = base;
  // Counted through typedef'd arrays too: the element count must fit a long.
  std::uint64_t count = 1;
  for (const Type* e = resolveAlias(base); e->kind == TypeKind::Array; e = resolveAlias(e->element))
    for (std::uint32_t d : e->dims) count *= d;
  while (isPunct("[")) {
    advance();
    const Location dimAt = pd_tok.loc;
    t->dims.push_back(positiveInt());
    count *= t->dims.back();
    if (count > 0x7fffffffu) pd_diag.fatal(dimAt, "array '" + name + "' has too many elements");
    expectPunct("]");
  }
  return t;
}

// The name of a struct or union and what follows it: a forward declaration
// ("struct S;", null returned) declares the type and leaves it undefined,
// so that until its definition it can be the element of a sequence only;
// otherwise the declaration (new, or the one a forward declaration made)
// whose definition follows.
Decl* Parser::constructedHead(Decl* scope, DeclKind kind) {
  const Location at = pd_tok.loc;
  const std::string name = identifier();
  Decl* d = findLocal(scope, name);
  // A name already taken is fine in two cases, if the kind agrees: it is not defined yet, or this
  // is another forward declaration, shown by the ";". A struct forward-declared as a union fails
  // on the kind.
  if (d && (d->kind != kind || (d->defined && !isPunct(";")))) {
    pd_diag.error(at, "redefinition of '" + name + "'");
    pd_diag.note(d->loc, "'" + name + "' was declared here as " + kindWord(d->kind));
    throw FatalError();
  }
  if (!d) {
    d = newDecl(kind, name, at);
    d->prefix = pd_prefix.prefix;
    d->prefixScope = pd_prefix.scope;
    // Stays false until the closing brace has been read, so checkNotIncomplete can refuse the type
    // as a direct member for all that time.
    d->complete = false;
    declare(scope, d);
    assignRepoId(d);
  }
  if (isPunct(";")) {
    // Only the first forward declaration gets a node, and one after the definition gets none, so
    // the defs list and the check in specification see the type once.
    const bool declaredBefore =
        std::any_of(pd_forwards.begin(), pd_forwards.end(), [d](const Decl* f) { return f->full == d; });
    if (!d->defined && !declaredBefore) {
      Decl* f = newDecl(DeclKind::Forward, name, at);
      f->parent = scope;
      f->full = d;
      scope->defs.push_back(f);
      pd_forwards.push_back(f);
    }
    return nullptr;
  }
  d->loc = at;
  d->inMain = inMainFile(at);
  // Set before the body is read. A second definition nested or following is refused, and a member
  // of this very type is reported as containing itself.
  d->defined = true;
  return d;
}

Decl* Parser::structType(Decl* scope) {
  const Nesting nesting(*this);
  advance();
  Decl* s = constructedHead(scope, DeclKind::Struct);
  if (!s) return nullptr;
  if (isPunct(":")) refuse(pd_tok.loc, "struct inheritance");
  // Listed before its members are read. Types declared inside go to this struct's own defs, not to
  // the enclosing list.
  scope->defs.push_back(s);
  expectPunct("{");
  s->complete = false;
  // The struct is the scope for its members: their names are declared in it, and a type written in
  // place belongs to it.
  Decl* saved = pd_scope;
  pd_scope = s;
  if (isPunct("}")) pd_diag.fatal(pd_tok.loc, "struct '" + s->name + "' has no members");
  while (!isPunct("}")) members(s, s->members);
  advance();
  pd_scope = saved;
  s->complete = true;
  return s;
}

Decl* Parser::enumType(Decl* scope) {
  advance();
  Decl* e = newDecl(DeclKind::Enum, "", pd_tok.loc);
  e->name = identifier();
  e->prefix = pd_prefix.prefix;
  e->prefixScope = pd_prefix.scope;
  // The enum is declared before its enumerators, so an enumerator with the enum's own name clashes
  // with it.
  declare(scope, e);
  assignRepoId(e);
  scope->defs.push_back(e);
  expectPunct("{");
  for (;;) {
    Decl* v = newDecl(DeclKind::Enumerator, "", pd_tok.loc);
    v->name = identifier();
    // Taken before the enumerator is added, so the ordinals run 0, 1, 2 in source order. For "enum
    // Color { red, green }" red is 0 and green is 1. These numbers later act as the case label
    // values.
    v->ordinal = static_cast<std::uint32_t>(e->enumerators.size());
    v->enumType = e;
    // Enumerators belong to the scope that encloses the enum.
    declare(scope, v);
    e->enumerators.push_back(v);
    if (!isPunct(",")) break;
    advance();
  }
  expectPunct("}");
  return e;
}

// Reads the head, the discriminator, the cases and finally checks the default. The discriminator
// is read while pd_scope is still the enclosing scope, so an enum declared in the switch belongs
// there and its enumerators are visible both to the labels and outside.
Decl* Parser::unionType(Decl* scope) {
  const Nesting nesting(*this);
  advance();
  Decl* u = constructedHead(scope, DeclKind::Union);
  if (!u) return nullptr;
  expectKeyword("switch");
  expectPunct("(");
  const Location dat = pd_tok.loc;
  Type* d;
  if (isKeyword("enum")) {
    Decl* e = enumType(scope);
    d = pd_tree.newType(TypeKind::Named);
    d->named = e;
  } else {
    d = simpleType(scope);
  }
  // The test and the range check below use the resolved type, while the union keeps the
  // discriminator as written.
  const Type* r = resolveAlias(d);
  const bool ok = isIntegerKind(r->kind) || r->kind == TypeKind::Char || r->kind == TypeKind::WChar ||
                  r->kind == TypeKind::Boolean || (r->kind == TypeKind::Named && r->named->kind == DeclKind::Enum);
  if (!ok) pd_diag.fatal(dat, "a union discriminator must be an integer, char, wchar, boolean or enum type");
  u->discriminator = d;
  // After an enum declared in the switch, which the union's code uses.
  scope->defs.push_back(u);
  expectPunct(")");
  expectPunct("{");
  u->complete = false;
  Decl* saved = pd_scope;
  pd_scope = u;
  bool sawDefault = false;
  std::vector<std::pair<ConstValue, Location>> allLabels;
  while (!isPunct("}")) {
    UnionCase c;
    c.loc = pd_tok.loc;
    if (!isKeyword("case") && !isKeyword("default")) unexpected("'case' or 'default'");
    // One member may have several labels, and default may stand among them, as in "case 1: case 2:
    // default: long x;". The inner loop gathers them until something other than a label comes.
    while (isKeyword("case") || isKeyword("default")) {
      const Location lat = pd_tok.loc;
      if (isKeyword("default")) {
        advance();
        if (sawDefault) pd_diag.fatal(lat, "union '" + u->name + "' has two default labels");
        sawDefault = true;
        c.isDefault = true;
      } else {
        advance();
        ConstValue v = constExpr(d);
        for (const auto& prev : allLabels) {
          // Comparing the integers is enough: constExpr has converted every label to the
          // discriminator's type, and characters, booleans and enumerators all keep their value in
          // i.
          if (prev.first.i == v.i) {
            pd_diag.error(lat, "duplicate case label in union '" + u->name + "'");
            pd_diag.note(prev.second, "first used here");
            throw FatalError();
          }
        }
        allLabels.emplace_back(v, lat);
        c.labels.push_back(v);
      }
      expectPunct(":");
    }
    Type* base = typeSpec(u, true);
    std::string name;
    Location at;
    Type* t = declarator(base, name, at);
    checkNotIncomplete(t, at, false);
    refuseLocalUse(t, at, "a member");
    Decl* m = newDecl(DeclKind::Member, name, at);
    m->type = t;
    declare(u, m);
    c.member = m;
    u->members.push_back(m);
    u->cases.push_back(c);
    expectPunct(";");
  }
  if (u->cases.empty()) pd_diag.fatal(pd_tok.loc, "union '" + u->name + "' has no cases");
  // A default beside labels for every value of the discriminator can never be chosen.
  if (sawDefault) {
    // Duplicates were refused, so the number of labels equals the number of values covered. For a
    // boolean with labels TRUE and FALSE, 2 >= 2 and the default is an error. A wchar counts 65536
    // - 2048 = 63488 values. For the 64-bit types the largest number that fits stands in for 2^64,
    // which no source can reach.
    std::uint64_t range = 0;
    switch (r->kind) {
      case TypeKind::Boolean: range = 2; break;
      case TypeKind::Char: range = 256; break;
      // The characters a wchar can carry: the BMP but the surrogates.
      case TypeKind::WChar: range = 0x10000 - 0x800; break;
      case TypeKind::Short:
      case TypeKind::UShort: range = 65536; break;
      case TypeKind::Named: range = r->named->enumerators.size(); break;
      case TypeKind::LongLong:
      case TypeKind::ULongLong: range = UINT64_MAX; break;
      default: range = 1ull << 32; break;
    }
    if (allLabels.size() >= range) pd_diag.fatal(u->loc, "union '" + u->name + "' has a default label but every value is already a label");
  }
  advance();
  pd_scope = saved;
  u->complete = true;
  return u;
}

// ---------------------------------------------------------------- constants

std::uint32_t Parser::positiveInt() {
  const Location at = pd_tok.loc;
  Type ul;
  ul.kind = TypeKind::ULong;
  ConstValue v = constExpr(&ul);
  if (v.i <= 0) pd_diag.fatal(at, "a bound or dimension must be positive");
  return static_cast<std::uint32_t>(v.i);
}

ConstValue Parser::constExpr(const Type* t) {
  const Location at = pd_tok.loc;
  // Set before any operand is read, since the allowed range of each step and the meaning of "~"
  // depend on it. It may point at a Type that lives on the caller's stack, as in positiveInt, so
  // it must not be used once the expression is done.
  pd_exprType = resolveAlias(t);
  Val v = orExpr();
  // The type's own range is tested on the final value only. "const short s = 100000 / 10" is
  // valid: 100000 is too large for a short, but the result 10000 fits.
  return convert(v, t, at);
}

Wide Parser::lowest() const {
  // Without a type being evaluated the signed range applies, as for all types but unsigned long
  // long.
  return pd_exprType && pd_exprType->kind == TypeKind::ULongLong ? 0 : kLongLongMin;
}

Wide Parser::highest() const {
  return pd_exprType && pd_exprType->kind == TypeKind::ULongLong ? kULongLongMax : kLongLongMax;
}

Parser::Val Parser::checked(Val v, const Location& at) const {
  // Floating values are left out because arith tests them for being finite. It takes and returns
  // the value so that a result can be checked and returned in one step.
  if (!v.isFloat && (v.i < lowest() || v.i > highest()))
    pd_diag.fatal(at, "integer overflow in a constant expression");
  return v;
}

Wide Parser::intOf(const Val& v) {
  // Used where a whole number is required. The message points at the operand itself, not at the
  // operator.
  if (v.isFloat || v.isFixed || v.isString || v.enumerator || v.isBool)
    pd_diag.fatal(v.loc, "an integer operand is needed here");
  return v.i;
}

// Applies one binary operator; '<' and '>' stand for the shifts "<<" and ">>". Operands that are
// not numbers are refused first, then fixed-point values go to fixedArith, then a floating operand
// turns the other into floating point, and what remains is integer arithmetic.
Parser::Val Parser::arith(const Val& a, const Val& b, char op, const Location& at) {
  Val r;
  r.loc = a.loc;
  if (a.isString || b.isString || a.enumerator || b.enumerator || a.isBool || b.isBool || a.isChar || b.isChar)
    pd_diag.fatal(at, std::string("operator '") + op + "' needs numeric operands");
  if (a.isFixed || b.isFixed) return fixedArith(a, b, op, at);
  if (a.isFloat || b.isFloat) {
    if (op == '%' || op == '|' || op == '^' || op == '&' || op == '<' || op == '>')
      pd_diag.fatal(at, std::string("operator '") + (op == '<' ? "<<" : op == '>' ? ">>" : std::string(1, op)) + "' needs integer operands");
    // An integer next to a floating operand is converted, so 1 / 2.0 gives 0.5, while 1 / 2 stays
    // an integer division and gives 0.
    const long double x = a.isFloat ? a.f : static_cast<long double>(a.i);
    const long double y = b.isFloat ? b.f : static_cast<long double>(b.i);
    r.isFloat = true;
    switch (op) {
      case '+': r.f = x + y; break;
      case '-': r.f = x - y; break;
      case '*': r.f = x * y; break;
      case '/':
        if (y == 0) pd_diag.fatal(at, "division by zero in a constant expression");
        r.f = x / y;
        break;
    }
    if (!std::isfinite(r.f)) pd_diag.fatal(at, "floating-point constant overflow");
    return r;
  }
  // Both operands lie in the evaluation range, so a sum or a difference
  // cannot overflow the wide type; the result is checked against that range.
  const Wide x = checked(a, a.loc).i, y = checked(b, b.loc).i;
  switch (op) {
    case '+': r.i = x + y; break;
    case '-': r.i = x - y; break;
    case '*': {
      // The magnitudes' product is at most (2^64-1)^2, which the unsigned
      // wide type holds; it is checked before it becomes a value.
      const bool negative = (x < 0) != (y < 0) && x != 0 && y != 0;
      const UWide mag = static_cast<UWide>(x < 0 ? -x : x) * static_cast<UWide>(y < 0 ? -y : y);
      // The two limits differ in signed evaluation: a negative product may reach 2^63, a positive
      // one 2^63-1. For unsigned long long the operands were already held to be at least 0, so a
      // negative product does not occur.
      if (mag > static_cast<UWide>(negative ? -lowest() : highest()))
        pd_diag.fatal(at, "integer overflow in a constant expression");
      r.i = negative ? -static_cast<Wide>(mag) : static_cast<Wide>(mag);
      break;
    }
    case '/':
    case '%':
      if (y == 0) pd_diag.fatal(at, "division by zero in a constant expression");
      // Division rounds toward zero as in C++: -7 / 2 gives -3 and -7 % 2 gives -1. The smallest
      // long long divided by -1 is 2^63, which Wide holds and the final check then refuses.
      r.i = op == '/' ? x / y : x % y;
      break;
    case '|':
    case '^':
    case '&': {
      // On the 64-bit patterns; negative only where the evaluation is signed.
      const std::uint64_t ux = static_cast<std::uint64_t>(x), uy = static_cast<std::uint64_t>(y);
      const std::uint64_t bits = op == '|' ? ux | uy : op == '^' ? ux ^ uy : ux & uy;
      // In signed evaluation the top bit is the sign again: -1 | 0 has all 64 bits set and comes
      // back as -1. For unsigned long long the same bits mean 2^64-1.
      r.i = lowest() < 0 ? static_cast<Wide>(static_cast<std::int64_t>(bits)) : static_cast<Wide>(bits);
      break;
    }
    case '<':
    case '>':
      if (y < 0 || y >= 64) pd_diag.fatal(at, "shift count out of range");
      if (op == '<') {
        // Tests before shifting that no set bit would leave the range. For 1 << 63 the signed
        // limit gives (2^63-1) >> 63 = 0, so 1 is too large; for unsigned long long (2^64-1) >> 63
        // = 1, so it passes. A negative value cannot be shifted left.
        if (x < 0 || x > (highest() >> static_cast<int>(y))) pd_diag.fatal(at, "integer overflow in a constant expression");
        r.i = x << static_cast<int>(y);
      } else {
        r.i = x >> static_cast<int>(y);
      }
      break;
  }
  return checked(r, at);
}

// Fixed-point operands stay among themselves: an integer or a floating
// value does not convert to one.
Parser::Val Parser::fixedArith(const Val& a, const Val& b, char op, const Location& at) {
  if (op != '+' && op != '-' && op != '*' && op != '/')
    pd_diag.fatal(at, std::string("operator '") + (op == '<' ? "<<" : op == '>' ? ">>" : std::string(1, op)) + "' needs integer operands");
  if (!a.isFixed || !b.isFixed)
    pd_diag.fatal(at, std::string("operator '") + op + "' cannot mix a fixed-point operand with one of another type");
  Val r;
  r.loc = a.loc;
  r.isFixed = true;
  FixedValue::Status status;
  if (op == '*') status = FixedValue::multiply(a.x, b.x, r.x);
  else if (op == '/') status = FixedValue::divide(a.x, b.x, r.x);
  else status = FixedValue::add(a.x, b.x, op == '-', r.x);
  if (status == FixedValue::Status::DivisionByZero) pd_diag.fatal(at, "division by zero in a constant expression");
  if (status == FixedValue::Status::Overflow)
    pd_diag.fatal(at, "fixed-point constant overflow: the integer part has more than 31 digits");
  return r;
}

// The lowest of the precedence levels, and the entry for whole expressions and for those in
// parentheses. The levels below bind tighter step by step: ^, &, shifts, + and -, then *, / and %,
// then the unary operators. Depth is counted here and in unaryExpr, the two places where the
// recursion can repeat.
Parser::Val Parser::orExpr() {
  const Nesting nesting(*this);
  Val v = xorExpr();
  while (isPunct("|")) {
    const Location at = pd_tok.loc;
    advance();
    // Folds to the left: the value so far becomes the left operand. The same loop at the other
    // levels makes 10 - 4 - 3 come out as (10 - 4) - 3 = 3.
    v = arith(v, xorExpr(), '|', at);
  }
  return v;
}

Parser::Val Parser::xorExpr() {
  Val v = andExpr();
  while (isPunct("^")) {
    const Location at = pd_tok.loc;
    advance();
    v = arith(v, andExpr(), '^', at);
  }
  return v;
}

Parser::Val Parser::andExpr() {
  Val v = shiftExpr();
  while (isPunct("&")) {
    const Location at = pd_tok.loc;
    advance();
    v = arith(v, shiftExpr(), '&', at);
  }
  return v;
}

Parser::Val Parser::shiftExpr() {
  Val v = addExpr();
  while (isPunct("<<") || isPunct(">>")) {
    // The two-character operators are passed on as a single character, which arith turns back into
    // the full form for its messages.
    const char op = pd_tok.text == "<<" ? '<' : '>';
    const Location at = pd_tok.loc;
    advance();
    v = arith(v, addExpr(), op, at);
  }
  return v;
}

Parser::Val Parser::addExpr() {
  Val v = mulExpr();
  while (isPunct("+") || isPunct("-")) {
    const char op = pd_tok.text[0];
    const Location at = pd_tok.loc;
    advance();
    v = arith(v, mulExpr(), op, at);
  }
  return v;
}

Parser::Val Parser::mulExpr() {
  Val v = unaryExpr();
  while (isPunct("*") || isPunct("/") || isPunct("%")) {
    const char op = pd_tok.text[0];
    const Location at = pd_tok.loc;
    advance();
    v = arith(v, unaryExpr(), op, at);
  }
  return v;
}

// Reads the operand by calling itself, so "- ~ 1" works from the inside out and a long chain of
// signs uses up nesting depth.
Parser::Val Parser::unaryExpr() {
  const Nesting nesting(*this);
  if (isPunct("-") || isPunct("+") || isPunct("~")) {
    const char op = pd_tok.text[0];
    const Location at = pd_tok.loc;
    advance();
    Val v = unaryExpr();
    if (op == '+') {
      if (v.isString || v.isBool || v.enumerator || v.isChar) pd_diag.fatal(at, "unary '+' needs a number");
      return v;
    }
    if (op == '-') {
      if (v.isFloat) {
        v.f = -v.f;
        return v;
      }
      if (v.isFixed) {
        v.x = v.x.negated();
        return v;
      }
      // The operand alone may be one past the largest long long: the smallest is written so.
      if (v.isString || v.isBool || v.enumerator || v.isChar) pd_diag.fatal(at, "operator '-' needs numeric operands");
      v.i = -v.i;
      // In unsigned long long evaluation the lower limit is 0, so a negative step fails there even
      // if later terms would bring the sum back up.
      return checked(v, at);
    }
    // The complement of an unsigned type's value is its largest value
    // minus the value; of a signed type's, the two's complement.
    const Wide x = intOf(v);
    // For an unsigned target, "~" works on that type's width. "const octet o = ~1" gives 255 - 1 =
    // 254; the two's complement -2 would be out of range for the type. A largest of 0 marks the
    // types that take the signed way.
    Wide largest = 0;
    const char* type = "";
    switch (pd_exprType ? pd_exprType->kind : TypeKind::Long) {
      case TypeKind::Octet: largest = 0xff; type = "octet"; break;
      case TypeKind::UShort: largest = 0xffff; type = "unsigned short"; break;
      case TypeKind::ULong: largest = 0xffffffffll; type = "unsigned long"; break;
      case TypeKind::ULongLong: largest = kULongLongMax; type = "unsigned long long"; break;
      default: break;
    }
    if (!largest) {
      v.i = ~x;
      return checked(v, at);
    }
    // An operand above the type's largest value has no complement of that width, so it is refused
    // instead of being cut.
    if (x < 0 || x > largest)
      pd_diag.fatal(at, "operand " + wideText(x) + " of '~' out of range for type '" + type + "'");
    v.i = largest - x;
    return v;
  }
  return primaryExpr();
}

Parser::Val Parser::primaryExpr() {
  Val v;
  v.loc = pd_tok.loc;
  switch (pd_tok.kind) {
    case Tok::Integer:
      if (pd_tok.integerTooLarge)
        pd_diag.fatal(v.loc, "integer literal too large");
      // Literals up to 2^64-1 are accepted without regard to the target type. The limits apply
      // once the value enters an operation or is converted, which leaves room for the smallest
      // long long, written as a minus and 2^63.
      v.i = static_cast<Wide>(pd_tok.integer);
      advance();
      return v;
    case Tok::Float:
      v.isFloat = true;
      v.f = pd_tok.floating;
      if (!std::isfinite(v.f)) pd_diag.fatal(v.loc, "floating-point literal out of range");
      advance();
      return v;
    case Tok::Fixed:
      v.isFixed = true;
      if (!FixedValue::parse(pd_tok.text, v.x))
        pd_diag.fatal(v.loc, "fixed-point literal with more than 31 significant digits");
      advance();
      return v;
    case Tok::Char:
      v.isChar = true;
      v.wide = pd_tok.wide;
      v.i = static_cast<std::int64_t>(pd_tok.integer);
      advance();
      return v;
    case Tok::String:
      v.isString = true;
      v.wide = pd_tok.wide;
      v.s = pd_tok.text;
      advance();
      return v;
    default:
      break;
  }
  if (isKeyword("TRUE") || isKeyword("FALSE")) {
    v.isBool = true;
    v.i = isKeyword("TRUE") ? 1 : 0;
    advance();
    return v;
  }
  if (isPunct("(")) {
    advance();
    // The kind and location of the inner value are kept, so parentheses change nothing but the
    // grouping.
    Val inner = orExpr();
    expectPunct(")");
    return inner;
  }
  if (pd_tok.kind == Tok::Identifier || isPunct("::")) {
    Location at;
    std::string written;
    Decl* d = scopedName(at, written);
    // A single enumerator is a value but not a number: it keeps its node, so that convert can test
    // which enum it comes from, and arith refuses it.
    if (d->kind == DeclKind::Enumerator) {
      v.enumerator = d;
      v.i = d->ordinal;
      return v;
    }
    if (d->kind != DeclKind::Const) pd_diag.fatal(at, "'" + written + "' is not a constant");
    const ConstValue& c = d->value;
    switch (c.kind) {
      case ValueKind::Integer:
        // An unsigned long long is stored as the bit pattern of a signed 64-bit number. The
        // constant 18446744073709551615 is kept as -1 and has to pass through the unsigned type to
        // get its value back.
        v.i = c.isUnsigned64 ? static_cast<Wide>(static_cast<std::uint64_t>(c.i)) : static_cast<Wide>(c.i);
        break;
      case ValueKind::Char: v.isChar = true; v.wide = c.wide; v.i = c.i; break;
      case ValueKind::Boolean: v.isBool = true; v.i = c.i; break;
      case ValueKind::Float: v.isFloat = true; v.f = c.f; break;
      case ValueKind::Fixed: v.isFixed = true; v.x = c.fixed; break;
      case ValueKind::String: v.isString = true; v.wide = c.wide; v.s = c.s; break;
      case ValueKind::Enumerator: v.enumerator = c.enumerator; v.i = c.i; break;
    }
    return v;
  }
  unexpected("a constant expression");
}

// Gives an evaluated value its declared type or refuses it. There are no conversions between
// kinds, except that an integer may initialize a floating-point constant. Each case tests the kind
// first, as i is meaningful for several kinds.
ConstValue Parser::convert(const Val& v, const Type* t, const Location& at) {
  const Type* r = resolveAlias(t);
  ConstValue c;
  // Shared by the integer types and octet. It fills c after the tests; values above 2^63-1 occur
  // for unsigned long long alone, and isUnsigned64 tells readers how to take the stored bits.
  auto range = [&](Wide lo, Wide hi, const char* name) {
    if (v.isFloat || v.isFixed || v.isString || v.isBool || v.isChar || v.enumerator)
      pd_diag.fatal(at, std::string("an integer value is needed for type '") + name + "'");
    if (v.i < lo || v.i > hi)
      pd_diag.fatal(at, "constant value " + wideText(v.i) + " out of range for type '" + name + "'");
    c.kind = ValueKind::Integer;
    c.i = static_cast<std::int64_t>(static_cast<std::uint64_t>(v.i));
    c.isUnsigned64 = r->kind == TypeKind::ULongLong;
  };
  switch (r->kind) {
    case TypeKind::Short: range(-32768, 32767, "short"); break;
    case TypeKind::UShort: range(0, 65535, "unsigned short"); break;
    case TypeKind::Long: range(-2147483648ll, 2147483647ll, "long"); break;
    case TypeKind::ULong: range(0, 4294967295ll, "unsigned long"); break;
    case TypeKind::LongLong: range(kLongLongMin, kLongLongMax, "long long"); break;
    case TypeKind::ULongLong: range(0, kULongLongMax, "unsigned long long"); break;
    case TypeKind::Octet: range(0, 255, "octet"); break;
    case TypeKind::Char:
      if (!v.isChar || v.wide) pd_diag.fatal(at, "a character value is needed for type 'char'");
      c.kind = ValueKind::Char;
      c.i = v.i;
      break;
    case TypeKind::WChar:
      if (!v.isChar || !v.wide) pd_diag.fatal(at, "a wide character value (L'x') is needed for type 'wchar'");
      if (v.i > 0xffff) pd_diag.fatal(at, "a wchar holds a character of the Basic Multilingual Plane only");
      c.kind = ValueKind::Char;
      c.wide = true;
      c.i = v.i;
      break;
    case TypeKind::Boolean:
      if (!v.isBool) pd_diag.fatal(at, "TRUE or FALSE is needed for type 'boolean'");
      c.kind = ValueKind::Boolean;
      c.i = v.i;
      break;
    case TypeKind::Float:
    case TypeKind::Double:
    case TypeKind::LongDouble: {
      if (v.isString || v.isBool || v.isChar || v.enumerator) pd_diag.fatal(at, "a number is needed for a floating-point type");
      if (v.isFixed) pd_diag.fatal(at, "a fixed-point value cannot initialize a floating-point constant");
      c.kind = ValueKind::Float;
      // This is where an integer is accepted for a floating type: "const double d = 2" holds 2.0.
      c.f = v.isFloat ? v.f : static_cast<long double>(v.i);
      if (r->kind == TypeKind::Float && std::fabs(c.f) > std::numeric_limits<float>::max())
        pd_diag.fatal(at, "constant value out of range for type 'float'");
      if (r->kind == TypeKind::Double && std::fabs(c.f) > std::numeric_limits<double>::max())
        pd_diag.fatal(at, "constant value out of range for type 'double'");
      // Held as the type holds it, so that a constant built on it sees the same value.
      if (r->kind != TypeKind::LongDouble) c.f = static_cast<double>(c.f);
      break;
    }
    case TypeKind::Fixed: {
      if (!v.isFixed) pd_diag.fatal(at, "a fixed-point value (a literal such as 1.25d) is needed for type 'fixed'");
      c.kind = ValueKind::Fixed;
      c.fixed = v.x;
      // A constant declared as plain fixed keeps the value with the digits it has.
      if (!r->bound) break;
      // A typed constant holds its value at the type's scale.
      const std::string type = "fixed<" + std::to_string(r->bound) + "," + std::to_string(r->scale) + ">";
      // For fixed<5,2> there is room for 5 - 2 = 3 digits before the point, so 1234.5d is refused
      // here. Digits after the point are tested by the rescaling below, which fails instead of
      // rounding.
      if (v.x.integerDigits() > r->bound - r->scale)
        pd_diag.fatal(at, "constant value " + v.x.text() + " out of range for type '" + type + "'");
      if (!v.x.rescaled(r->scale, c.fixed))
        pd_diag.fatal(at, "constant value " + v.x.text() + " has more digits after the point than type '" + type + "' holds");
      break;
    }
    case TypeKind::String:
      if (!v.isString || v.wide) pd_diag.fatal(at, "a string value is needed for type 'string'");
      // The bound of a narrow string counts octets, the size of the stored text. A bound of 0
      // means there is no limit.
      if (r->bound && v.s.size() > r->bound) pd_diag.fatal(at, "string constant longer than its bound " + std::to_string(r->bound));
      c.kind = ValueKind::String;
      c.s = v.s;
      break;
    case TypeKind::WString: {
      if (!v.isString || !v.wide) pd_diag.fatal(at, "a wide string value (L\"...\") is needed for type 'wstring'");
      // The bound counts characters: every octet of UTF-8 but the continuing ones.
      std::size_t chars = 0;
      // The three octets E2 82 AC of one character show the count: E2 masked with C0 gives C0 and
      // counts, while 82 and AC give 80 and do not, so the sum is 1.
      for (unsigned char ch : v.s) chars += (ch & 0xc0) != 0x80;
      if (r->bound && chars > r->bound) pd_diag.fatal(at, "wide string constant longer than its bound " + std::to_string(r->bound));
      c.kind = ValueKind::String;
      c.wide = true;
      c.s = v.s;
      break;
    }
    case TypeKind::Named:
      if (r->named->kind == DeclKind::Enum) {
        // Compared by the enum's node, not by name or ordinal. An enumerator of another enum is
        // refused even if its number would fit.
        if (!v.enumerator || v.enumerator->enumType != r->named)
          pd_diag.fatal(at, "an enumerator of '" + r->named->name + "' is needed here");
        c.kind = ValueKind::Enumerator;
        c.enumerator = v.enumerator;
        c.i = v.i;
        break;
      }
      pd_diag.fatal(at, "a constant cannot have this type");
    default:
      pd_diag.fatal(at, "a constant cannot have this type");
  }
  return c;
}

}  // namespace

// Returns true if the whole input was read and no error was reported. After false the tree may
// hold the part that was built before the error, with types left incomplete, and should not be
// used as a result.
bool parse(Lexer& lexer, Diagnostics& diag, Tree& tree) {
  Parser p(lexer, diag, tree);
  try {
    p.specification();
  } catch (const FatalError&) {
    return false;
  }
  // Errors that were reported without ending the parse are still counted by the diagnostics, so
  // reaching the end is not enough for success.
  return diag.errors() == 0;
}

}  // namespace idl
