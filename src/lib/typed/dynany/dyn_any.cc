// The operations every DynAny handle has, on its engine node, and the life
// cycle of handles.
#include <memory>

#include "korvoORB/dynany.h"
#include "typed/dynany/dyn_any_engine.h"
#include "typed/dynany/dyn_any_lock.h"

namespace CORBA {

DynAny::Invalid::~Invalid() = default;
DynAny::InvalidValue::~InvalidValue() = default;
DynAny::TypeMismatch::~TypeMismatch() = default;
DynAny::InvalidSeq::~InvalidSeq() = default;

DynAny::DynAny(dynAnyP* node, int nodetype) : pd_node(node), pd_nodetype(nodetype) {}

DynAny::~DynAny() = default;

TypeCode_ptr DynAny::type() { return TypeCode::_duplicate(pd_node->tcode()); }

void DynAny::assign(DynAny_ptr other) {
  if (!other || other->NP_is_nil() || other->NP_nodetype() != pd_nodetype) throw Invalid();
  dynAnyTreeLock tree;
  Any value;
  other->pd_node->toAny(value);
  NP_real_from_any(value);
}

void DynAny::from_any(const Any& value) {
  dynAnyTreeLock tree;
  NP_real_from_any(value);
}

void DynAny::NP_real_from_any(const Any& value) { pd_node->fromAny(value); }

Any* DynAny::to_any() {
  dynAnyTreeLock tree;
  std::unique_ptr<Any> a(new Any);
  pd_node->toAny(*a);
  return a.release();
}

void DynAny::destroy() {}

DynAny_ptr DynAny::copy() {
  dynAnyTreeLock tree;
  Any value;
  pd_node->toAny(value);
  DynAny_var h = dynAnyP::newHandle(pd_node->tcode(), true);
  h->NP_pd()->fromAny(value);
  return h._retn();
}

namespace {

// One basic write on h's node; every class but a plain DynAny then moves on.
void insertAndMove(DynAny* h, TCKind kind, const void* value) {
  dynAnyTreeLock tree;
  h->NP_pd()->insertBasic(kind, value);
  if (h->NP_nodetype() != DynAny::dt_any) h->NP_pd()->nextComponent();
}

void extractAndMove(DynAny* h, TCKind kind, void* value) {
  dynAnyTreeLock tree;
  h->NP_pd()->extractBasic(kind, value);
  if (h->NP_nodetype() != DynAny::dt_any) h->NP_pd()->nextComponent();
}

template <class T>
T extractPlain(DynAny* h, TCKind kind) {
  T v{};
  extractAndMove(h, kind, &v);
  return v;
}

// A value the caller will own: its holder H keeps it while the node moves
// on, so that a failure there frees it.
template <class H, class T>
T extractOwned(DynAny* h, TCKind kind) {
  dynAnyTreeLock tree;
  T v = nullptr;
  h->NP_pd()->extractBasic(kind, &v);
  H held(v);
  if (h->NP_nodetype() != DynAny::dt_any) h->NP_pd()->nextComponent();
  return held._retn();
}

}  // namespace

void DynAny::insert_boolean(Boolean value) { insertAndMove(this, tk_boolean, &value); }
void DynAny::insert_octet(Octet value) { insertAndMove(this, tk_octet, &value); }
void DynAny::insert_char(Char value) { insertAndMove(this, tk_char, &value); }
void DynAny::insert_short(Short value) { insertAndMove(this, tk_short, &value); }
void DynAny::insert_ushort(UShort value) { insertAndMove(this, tk_ushort, &value); }
void DynAny::insert_long(Long value) { insertAndMove(this, tk_long, &value); }
void DynAny::insert_ulong(ULong value) { insertAndMove(this, tk_ulong, &value); }
void DynAny::insert_float(Float value) { insertAndMove(this, tk_float, &value); }
void DynAny::insert_double(Double value) { insertAndMove(this, tk_double, &value); }
void DynAny::insert_longlong(LongLong value) { insertAndMove(this, tk_longlong, &value); }
void DynAny::insert_ulonglong(ULongLong value) { insertAndMove(this, tk_ulonglong, &value); }
void DynAny::insert_longdouble(LongDouble value) { insertAndMove(this, tk_longdouble, &value); }
void DynAny::insert_string(const char* value) { insertAndMove(this, tk_string, &value); }
void DynAny::insert_wchar(WChar value) { insertAndMove(this, tk_wchar, &value); }
void DynAny::insert_wstring(const WChar* value) { insertAndMove(this, tk_wstring, &value); }
void DynAny::insert_reference(Object_ptr value) { insertAndMove(this, tk_objref, &value); }
void DynAny::insert_typecode(TypeCode_ptr value) {
  if (!value || CORBA::is_nil(value)) throw InvalidValue();
  insertAndMove(this, tk_TypeCode, &value);
}
void DynAny::insert_any(const Any& value) {
  const Any* p = &value;
  insertAndMove(this, tk_any, &p);
}

Boolean DynAny::get_boolean() { return extractPlain<Boolean>(this, tk_boolean); }
Octet DynAny::get_octet() { return extractPlain<Octet>(this, tk_octet); }
Char DynAny::get_char() { return extractPlain<Char>(this, tk_char); }
Short DynAny::get_short() { return extractPlain<Short>(this, tk_short); }
UShort DynAny::get_ushort() { return extractPlain<UShort>(this, tk_ushort); }
Long DynAny::get_long() { return extractPlain<Long>(this, tk_long); }
ULong DynAny::get_ulong() { return extractPlain<ULong>(this, tk_ulong); }
Float DynAny::get_float() { return extractPlain<Float>(this, tk_float); }
Double DynAny::get_double() { return extractPlain<Double>(this, tk_double); }
LongLong DynAny::get_longlong() { return extractPlain<LongLong>(this, tk_longlong); }
ULongLong DynAny::get_ulonglong() { return extractPlain<ULongLong>(this, tk_ulonglong); }
LongDouble DynAny::get_longdouble() { return extractPlain<LongDouble>(this, tk_longdouble); }

char* DynAny::get_string() { return extractOwned<String_var, char*>(this, tk_string); }
WChar DynAny::get_wchar() { return extractPlain<WChar>(this, tk_wchar); }
WChar* DynAny::get_wstring() { return extractOwned<WString_var, WChar*>(this, tk_wstring); }
Object_ptr DynAny::get_reference() { return extractOwned<Object_var, Object_ptr>(this, tk_objref); }
TypeCode_ptr DynAny::get_typecode() { return extractOwned<TypeCode_var, TypeCode_ptr>(this, tk_TypeCode); }
Any* DynAny::get_any() { return extractOwned<Any_var, Any*>(this, tk_any); }

DynAny_ptr DynAny::current_component() {
  dynAnyTreeLock tree;
  return pd_node->currentComponentDynAny();
}

Boolean DynAny::next() {
  if (pd_nodetype == dt_any || pd_nodetype == dt_enum || pd_nodetype == dt_fixed) return 0;
  dynAnyTreeLock tree;
  return pd_node->nextComponent();
}

Boolean DynAny::seek(Long index) {
  dynAnyTreeLock tree;
  return pd_node->seekComponent(static_cast<ULong>(index));
}

void DynAny::rewind() {
  dynAnyTreeLock tree;
  pd_node->rewindComponent();
}

DynAny_ptr DynAny::_duplicate(DynAny_ptr p) {
  if (!p || p->NP_is_nil()) return _nil();
  p->pd_node->addRef();
  return p;
}

DynAny_ptr DynAny::_narrow(DynAny_ptr p) { return _duplicate(p); }

void DynAny::NP_release() {
  if (pd_node) pd_node->release();
}

void release(DynAny_ptr p) {
  if (p && !p->NP_is_nil()) p->NP_release();
}

Boolean is_nil(DynAny_ptr p) {
  if (!p) return _CORBA_use_nil_ptr_as_nil_objref();
  return p->NP_is_nil();
}

}  // namespace CORBA
