// Generator: the state of one C++ generation and the writers of each
// construct, each in a file of its own: the data types (cxx_types.cc),
// their TypeCodes (cxx_typecodes.cc) and Any operators (cxx_any.cc), the
// unions (cxx_unions.cc), the interface classes (cxx_interface.cc), the client side (cxx_client.cc) and
// the server side (cxx_server.cc); the walk over the tree and the two files'
// frames are in cxx_backend.cc. What a type looks like in C++ and on the
// wire comes from its category's Mapping (cxx_mapping.h). Internal to the
// back end; one Generator per compilation, single-threaded.
#ifndef KORVO_IDL_CXX_GENERATOR_H
#define KORVO_IDL_CXX_GENERATOR_H

#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ast.h"
#include "cxx_backend.h"
#include "cxx_mapping.h"

namespace idl {

struct ParamInfo {
  std::string name;  // C++ name
  ParamDir dir = ParamDir::In;
  const Type* type = nullptr;
};

// An operation as the stubs see it; attributes give one or two.
struct OpInfo {
  std::string wire;  // the operation name on the wire
  std::string name;  // C++ member name
  const Type* result = nullptr;
  std::vector<ParamInfo> params;
  std::vector<Decl*> raises;
  bool oneway = false;
  const Decl* owner = nullptr;
};

class Generator {
 public:
  Generator(const Tree& tree, const CxxOptions& options) : pd_tree(tree), pd_opt(options) {}

  void run(std::string& header, std::string& source);

  // ---- type text (cxx_types.cc)
  std::string typeName(const Type* t);  // a variable's type
  std::string memberType(const Type* t);
  std::string anonymousName(const Type* t) const;  // an anonymous sequence's or array's given name
  std::string paramDecl(const ParamInfo& p, bool raw);
  std::string resultType(const Type* t);
  bool needsRaw(const ParamInfo& p);
  bool routed(const OpInfo& op);
  unsigned minWire(const Type* t);

  // ---- marshalling statements (cxx_types.cc): e the value (holder: a
  // member or holder, read through in()), s the stream, off the offset.
  void sizeOf(std::ostream& o, const std::string& ind, const Type* t, const std::string& e, bool holder,
              const std::string& off, int depth = 0);
  void put(std::ostream& o, const std::string& ind, const Type* t, const std::string& e, bool holder,
           const std::string& s, int depth = 0);
  void get(std::ostream& o, const std::string& ind, const Type* t, const std::string& lv, const std::string& s,
           const char* status, int depth = 0);
  // The same for a parameter or result, whose string length the variable
  // measured keeps from the size to the put.
  void sizeOfMeasured(std::ostream& o, const std::string& ind, const Type* t, const std::string& e, bool holder,
                      const std::string& off, const std::string& measured);
  void putMeasured(std::ostream& o, const std::string& ind, const Type* t, const std::string& e, bool holder,
                   const std::string& s, const std::string& measured);
  // Loops over every element of the array t, through the dimensions of the
  // typedef'd arrays it is made of; body gets the indentation, the element
  // expression, the next depth and the element type (not an array).
  void arrayLoop(std::ostream& o, const std::string& ind, const Type* t, const std::string& e, int depth,
                 const std::function<void(const std::string&, const std::string&, int, const Type*)>& body);

  // ---- TypeCodes (cxx_typecodes.cc)
  std::string tcExpr(const Type* t);
  std::string namedTypeCode(const Type* t);

  // ---- output state, used by the mappings too
  std::ostringstream h;  // the header
  std::ostringstream c;  // the source
  std::ostringstream pd_poa;  // the POA servant classes, at the header's end
  std::string pd_ind;    // indentation inside classes of the header
  int pd_classDepth = 0;

 private:
  // ---- declarations (cxx_types.cc)
  void defs(const Decl* scope, bool inClass);
  void def(const Decl* d, bool inClass);
  void enumDecl(const Decl* d, bool inClass);
  void structDecl(const Decl* d, bool inClass);
  void unionDecl(const Decl* d, bool inClass);  // cxx_unions.cc
  void unionSource(const Decl* d);
  void exceptionDecl(const Decl* d, bool inClass);
  void typedefDecl(const Decl* d, bool inClass);
  void constDecl(const Decl* d, bool inClass);
  void openClassWithMembers(const Decl* d);
  void anonymousTypes(const Decl* owner, const std::vector<Decl*>& members);
  void sequenceClass(const std::string& scopeQ, const std::string& name, const Type* t, bool named = false);
  void sequenceOwnClass(const std::string& q, const std::string& name, const Type* t);
  void arrayTypedef(const std::string& scopeQ, const std::string& name, const Type* t, bool functions);
  void varAndOut(const Decl* d, const std::string& name);
  void marshalDecls(const std::string& ind);
  void streamOperators(const std::string& cls, const std::string& putBody, const std::string& getBody);
  void marshalMembers(const std::string& cls, const std::vector<std::pair<std::string, const Type*>>& members);
  // The put and get statements of members, in runs of fixed-size values
  // (cxx_runs.cc); status: of a malformed value read.
  void membersInRuns(const std::vector<std::pair<std::string, const Type*>>& members, std::ostream& putBody,
                     std::ostream& getBody, const char* status);
  void cdrMinWire(const std::string& cls, unsigned n);
  // Marks the struct or union d (class cls) as one whose values nest: its
  // CDR functions then count the nesting (recursionGuard).
  void guardIfRecursive(const Decl* d, const std::string& cls);
  std::string recursionGuard(const std::string& cls) const;
  std::set<std::string> pd_guarded;  // classes of recursive types

  // ---- TypeCodes and Any operators (cxx_typecodes.cc, cxx_any.cc)
  void typeCode(const Decl* d, bool inClass);
  std::string tcBuilder(const Decl* d);
  bool reachesBuilding(const Decl* d, std::set<const Decl*>& seen) const;
  bool typeReachesBuilding(const Type* t, std::set<const Decl*>& seen) const;
  // Whether a value of the struct or union d can hold another one of d.
  bool isRecursive(const Decl* d);
  void anyOperators(const Decl* d, bool inClass);
  void arrayAnyOperators(const Decl* d, bool inClass);
  void declareAnyOperators(const std::string& text, bool inClass);
  // The types whose TypeCode builders are being written, outermost first.
  std::vector<const Decl*> pd_tcBuilding;

  // ---- interfaces (cxx_interface.cc, cxx_client.cc, cxx_server.cc)
  std::vector<OpInfo> ownOps(const Decl* iface);
  std::vector<OpInfo> allOps(const Decl* iface);
  std::string signature(const OpInfo& op, const std::string& name, bool raw, bool withNames = true);
  static bool namesDispatch(const std::vector<OpInfo>& ops);
  void keepDispatch(std::ostream& o, const std::vector<OpInfo>& all);
  void interfacePrelude(const Decl* d);
  void interfaceDecl(const Decl* d);
  void interfaceClass(const Decl* d);
  // "classWord Name : bases {", public, and the nested declarations; the
  // root bases when the interface has none. Leaves the class open.
  void interfaceClassHead(const Decl* d, const std::string& classWord, const char* rootBases);
  // The deleted copy operations of class n and its end.
  void interfaceClassTail(const std::string& n);
  void helperFunctions(const Decl* d);
  void interfaceSource(const Decl* d);
  void fileLocals(const Decl* d);
  void factorySource(const Decl* d);
  void clientClasses(const Decl* d);
  void clientSource(const Decl* d);
  void proxyOp(const Decl* iface, const OpInfo& op);
  void proxyReply(const OpInfo& op);
  void proxyUserException(const OpInfo& op);
  void wrapperOp(const Decl* iface, const OpInfo& op);
  void serverClass(const Decl* d);
  void serverSource(const Decl* d);
  void dispatchOp(const Decl* iface, const OpInfo& op, const std::string& self);
  void dispatchCall(const OpInfo& op, const std::string& self);
  // The POA servant class of each interface and its tie template
  // (cxx_poa.cc), written to pd_poa, which follows every other declaration
  // of the header at global scope.
  void poaClass(const Decl* d);
  void poaSource(const Decl* d);
  // Local interfaces (cxx_local.cc): the class, header only (its types
  // come from interfacePrelude).
  void localInterfaceDecl(const Decl* d);
  void dispatchReply(const OpInfo& op);

  // ---- namespaces of the header (cxx_backend.cc)
  void openScopes(const Decl* scope);
  void closeScopes();
  void atGlobal(const std::string& text);
  void flushAfter();

  std::string exp() const { return pd_opt.exportMacro.empty() ? std::string() : pd_opt.exportMacro + " "; }

  const Tree& pd_tree;
  const CxxOptions& pd_opt;
  std::vector<std::string> pd_ns;              // open namespaces of the header
  std::map<const Type*, std::string> pd_anon;  // names given to anonymous sequence/array member types
  std::set<const Decl*> pd_preluded;           // interfaces whose typedefs are out
  std::set<const Decl*> pd_undefinedOut;       // interfaces defined nowhere, written as empty ones
  // Definitions that must follow the class being written, at namespace scope.
  std::vector<std::string> pd_after;
  std::vector<std::string> pd_afterGlobal;  // the same, at global scope
};

}  // namespace idl

#endif  // KORVO_IDL_CXX_GENERATOR_H
