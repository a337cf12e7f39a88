// The DynAny factories of CORBA::ORB.
#include "korvoORB/dynany.h"
#include "korvoORB/orb.h"
#include "typed/dynany/dyn_any_engine.h"

namespace CORBA {

// Makes the root handles an application starts from, each on a detached node. The typed creators
// share one template that expands aliases, tests the kind and builds the node, so a wrong type
// raises InconsistentTypeCode from each of them. create_dyn_any takes its type from the Any,
// raises BAD_TYPECODE instead, and then loads the value.
ORB::InconsistentTypeCode::~InconsistentTypeCode() = default;

namespace {

bool isBasicKind(TCKind k) {
  // The ranges lean on the standard TCKind order: tk_short to tk_TypeCode is 2 to 12, tk_longlong
  // to tk_wstring is 23 to 27. tk_enum (17) lies outside both, so create_basic_dyn_any refuses an
  // enum.
  return (k >= tk_short && k <= tk_TypeCode) || k == tk_objref || k == tk_string ||
         (k >= tk_longlong && k <= tk_wstring) || k == tk_fixed;
}

// A new handle on an alias-expanded copy of tc when its kind is one of
// those accepted; else InconsistentTypeCode.
template <class X>
X* typedHandle(TypeCode_ptr tc, bool (*accepts)(TCKind)) {
  if (!tc || is_nil(tc)) throw ORB::InconsistentTypeCode();
  TypeCode_var e = tc->NP_aliasExpand();
  if (!accepts(e->kind())) throw ORB::InconsistentTypeCode();
  // The cast holds only while each kind that accepts lets through is one newHandle wraps in an X.
  return static_cast<X*>(dynAnyP::newHandle(e, true));
}

}  // namespace

DynAny_ptr ORB::create_dyn_any(const Any& value) {
  TypeCode_var t = value.type();
  if (is_nil(t.in())) throw BAD_TYPECODE(0, COMPLETED_MAYBE);
  TypeCode_var e = t->NP_aliasExpand();
  const TCKind k = e->kind();
  if (!isBasicKind(k) && k != tk_struct && k != tk_except && k != tk_union && k != tk_enum && k != tk_sequence &&
      k != tk_array)
    throw BAD_TYPECODE(0, COMPLETED_MAYBE);
  // The _var releases the handle if from_any raises; _retn passes its reference to the caller.
  DynAny_var h = dynAnyP::newHandle(e, true);
  h->from_any(value);
  return h._retn();
}

DynAny_ptr ORB::create_basic_dyn_any(TypeCode_ptr type) { return typedHandle<DynAny>(type, isBasicKind); }

DynStruct* ORB::create_dyn_struct(TypeCode_ptr type) {
  return typedHandle<DynStruct>(type, [](TCKind k) { return k == tk_struct || k == tk_except; });
}

DynSequence* ORB::create_dyn_sequence(TypeCode_ptr type) {
  return typedHandle<DynSequence>(type, [](TCKind k) { return k == tk_sequence; });
}

DynArray* ORB::create_dyn_array(TypeCode_ptr type) {
  return typedHandle<DynArray>(type, [](TCKind k) { return k == tk_array; });
}

DynUnion* ORB::create_dyn_union(TypeCode_ptr type) {
  return typedHandle<DynUnion>(type, [](TCKind k) { return k == tk_union; });
}

DynFixed* ORB::create_dyn_fixed(TypeCode_ptr type) {
  return typedHandle<DynFixed>(type, [](TCKind k) { return k == tk_fixed; });
}

DynEnum* ORB::create_dyn_enum(TypeCode_ptr type) {
  return typedHandle<DynEnum>(type, [](TCKind k) { return k == tk_enum; });
}

}  // namespace CORBA
