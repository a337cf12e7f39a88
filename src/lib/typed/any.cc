#include "korvoORB/any.h"

#include <cstring>
#include <memory>

#include "korvoORB/cdr.h"
#include "korvoORB/corba_object.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/net_buffered_stream.h"
#include "korvoORB/string.h"
#include "korvoORB/tc_parse_engine.h"
#include "korvoORB/tunables.h"
#include "korvoORB/typecode.h"
#include "korvoORB/typed_nesting.h"

namespace CORBA {

namespace {

// Kinds whose value can hold a double whose place depends on the 8-octet
// phase at which the value starts; the others only need 4-octet alignment,
// which every position right after a TypeCode keeps.
bool phaseSensitive(TCKind k) {
  switch (k) {
    case tk_double:
    case tk_any:
    case tk_struct:
    case tk_union:
    case tk_sequence:
    case tk_array:
    case tk_alias:
    case tk_except:
      return true;
    default:
      return false;
  }
}

bool hasNoValue(TCKind k) { return k == tk_null || k == tk_void; }

// Owns a TypeCode until it is handed over.
struct typeCodeHolder {
  explicit typeCodeHolder(TypeCode_ptr t) : tc(t) {}
  ~typeCodeHolder() { release(tc); }
  typeCodeHolder(const typeCodeHolder&) = delete;
  typeCodeHolder& operator=(const typeCodeHolder&) = delete;
  TypeCode_ptr get() const { return tc; }
  TypeCode_ptr give() {
    TypeCode_ptr t = tc;
    tc = TypeCode::_nil();
    return t;
  }
  TypeCode_ptr tc;
};

// The filler octets that precede a value of type tc in a value image: the
// encapsulation length modulo 4 for the complex kinds other than tk_string,
// else 0. A TypeCode's wire form written at a 4-aligned offset ends exactly
// that many octets past a multiple of 4.
unsigned short fillerOf(TypeCode_ptr tc) {
  if (is_nil(tc)) return 0;
  return static_cast<unsigned short>(tc->NP_alignedSize(0) & 3u);
}

// The TypeCode an inserted value is stored with.
TypeCode_ptr storedTypeOf(TypeCode_ptr tc) {
  return korvoORB::tcAliasExpand ? tc->NP_completeExpand() : tc->NP_aliasExpand();
}

// The stored octets of a value of filler f can be appended unchanged when
// every offset keeps its residue modulo 8: the buffer's offset f lands at
// phase p of the destination exactly when (p - f) is a multiple of 8.
bool appendsAt(CORBA::ULong p, unsigned short f) { return ((p - f) & 7u) == 0; }

// Reads the rest of an Any's value: a string of the given bound (0: any)
// out of a view positioned after the filler.
char* readString(MemBufferedStream& view) {
  const CORBA::ULong len = korvo::cdr_get<CORBA::ULong>(view);
  if (len == 0 || view.overrun(len)) throw MARSHAL(0, COMPLETED_NO);
  char* s = string_alloc(len - 1);
  if (!s) throw NO_MEMORY(0, COMPLETED_NO);
  view.get_char_array(reinterpret_cast<CORBA::Char*>(s), static_cast<int>(len));
  s[len - 1] = '\0';
  return s;
}

// An exception value travels as its repository id followed by its members,
// as every ORB writes it; the copier copies the members. The id is copied
// here, and must be the TypeCode's own unless that one is empty.
template <class S>
void copyExceptionId(TypeCode_ptr t, S& src, MemBufferedStream& dest) {
  const CORBA::ULong len = korvo::cdr_get<CORBA::ULong>(src);
  if (len == 0 || src.overrun(len)) throw MARSHAL(0, COMPLETED_NO);
  std::unique_ptr<CORBA::Char[]> id(new CORBA::Char[len]);
  src.get_char_array(id.get(), static_cast<int>(len));
  if (id[len - 1] != '\0') throw MARSHAL(0, COMPLETED_NO);
  const char* expected = t->id();
  if (*expected && std::strcmp(expected, reinterpret_cast<const char*>(id.get())) != 0)
    throw MARSHAL(0, COMPLETED_NO);
  len >>= dest;
  dest.put_char_array(id.get(), static_cast<int>(len));
}

// Copies one value of type tc from src to dest (re-encoding it).
template <class S>
void copyValue(TypeCode_ptr tc, S& src, MemBufferedStream& dest, Boolean memAlign) {
  typeCodeHolder expanded(TypeCode::_nil());
  TypeCode_ptr t = tc;
  if (tc->kind() == tk_alias) {
    expanded.tc = tc->NP_aliasExpand();
    t = expanded.get();
  }
  if (t->kind() == tk_except) copyExceptionId(t, src, dest);
  tcParseEngine engine(t, &src);
  engine.parse(dest, memAlign);
}

}  // namespace

Any::Any() : pd_held_data(nullptr), pd_held_free(nullptr), pd_type(new TypeCode(tk_null, 0)) {}

Any::Any(const Any& a)
    : pd_held_data(nullptr), pd_held_free(nullptr), pd_type(TypeCode::_duplicate(a.pd_type)), pd_value(a.pd_value) {
  pd_value.rewind_in_mkr();
}

Any& Any::operator=(const Any& a) {
  if (this == &a) return *this;
  typeCodeHolder t(TypeCode::_duplicate(a.pd_type));
  MemBufferedStream v(a.pd_value);
  PR_freeHeld();
  PR_setType(t.give());
  pd_value = v;
  pd_value.rewind_in_mkr();
  return *this;
}

Any::Any(TypeCode_ptr tc, void* value, Boolean release, Boolean adopt)
    : pd_held_data(nullptr), pd_held_free(nullptr), pd_type(TypeCode::_nil()) {
  if (adopt) {
    typeCodeHolder given(tc);
    pd_type = is_nil(tc) ? TypeCode::_nil() : tc->NP_aliasExpand();
  } else {
    pd_type = TypeCode::_duplicate(tc);
  }
  if (value) {
    PR_copyImage(value, adopt);
    if (release) delete[] static_cast<CORBA::Octet*>(value);
  }
}

Any::~Any() {
  PR_freeHeld();
  CORBA::release(pd_type);
}

void Any::replace(TypeCode_ptr tc, void* value, Boolean release) {
  typeCodeHolder t(TypeCode::_duplicate(tc));
  PR_freeHeld();
  PR_setType(t.give());
  pd_value.rewind_inout_mkr();
  if (value) {
    PR_copyImage(value, 0);
    if (release) delete[] static_cast<CORBA::Octet*>(value);
  }
}

void Any::PR_copyImage(void* value, Boolean noFiller) {
  const unsigned short f = fillerOf(pd_type);
  MemBufferedStream image(static_cast<unsigned char*>(value));
  if (!noFiller) image.skip(f);
  MemBufferedStream v;
  PR_fill(f, v);
  if (!is_nil(pd_type) && !hasNoValue(pd_type->kind())) copyValue(pd_type, image, v, 0);
  pd_value = v;
}

void Any::PR_fill(unsigned short count, MemBufferedStream& s) const {
  if (count == 0) return;
  std::memset(s.align_and_put_bytes(korvo::ALIGN_1, count), 0, count);
}

unsigned short Any::PR_filler() const { return fillerOf(pd_type); }

void Any::PR_freeHeld() const {
  if (pd_held_data) {
    void* d = pd_held_data;
    pd_held_data = nullptr;
    if (pd_held_free) pd_held_free(d);
  }
  pd_held_free = nullptr;
}

void Any::PR_setType(TypeCode_ptr tc) {
  CORBA::release(pd_type);
  pd_type = tc;
}

void Any::NP_replaceData(TypeCode_ptr tc, const MemBufferedStream& s) {
  typeCodeHolder t(storedTypeOf(tc));
  MemBufferedStream v(s);
  PR_freeHeld();
  PR_setType(t.give());
  pd_value = v;
  pd_value.rewind_in_mkr();
}

void Any::NP_getBuffer(MemBufferedStream& s) const {
  s.shallowCopy(pd_value);
  s.skip(PR_filler());
}

void Any::NP_holdData(void* data, void (*free)(void*)) const {
  pd_held_data = data;
  pd_held_free = free;
}

TypeCode_ptr Any::type() const { return TypeCode::_duplicate(pd_type); }

const void* Any::value() const { return pd_value.startofstream(); }

// ---- insertion ----

namespace {

template <class T>
void insertBasic(Any& a, TypeCode_ptr tc, T v) {
  MemBufferedStream s;
  v >>= s;
  a.NP_replaceData(tc, s);
}

void insertString(Any& a, TypeCode_ptr tc, const char* p) {
  MemBufferedStream s;
  korvo::cdr_put_string(p, s);
  a.NP_replaceData(tc, s);
}

}  // namespace

void Any::operator<<=(Short v) { insertBasic(*this, _tc_short, v); }
void Any::operator<<=(UShort v) { insertBasic(*this, _tc_ushort, v); }
void Any::operator<<=(Long v) { insertBasic(*this, _tc_long, v); }
void Any::operator<<=(ULong v) { insertBasic(*this, _tc_ulong, v); }
void Any::operator<<=(Float v) { insertBasic(*this, _tc_float, v); }
void Any::operator<<=(Double v) { insertBasic(*this, _tc_double, v); }
void Any::operator<<=(from_boolean v) { insertBasic(*this, _tc_boolean, static_cast<Octet>(v.val)); }
void Any::operator<<=(from_char v) { insertBasic(*this, _tc_char, v.val); }
void Any::operator<<=(from_octet v) { insertBasic(*this, _tc_octet, v.val); }

void Any::operator<<=(const Any& a) {
  MemBufferedStream s;
  a >>= s;
  NP_replaceData(_tc_any, s);
}

void Any::operator<<=(TypeCode_ptr tc) {
  MemBufferedStream s;
  *tc >>= s;
  NP_replaceData(_tc_TypeCode, s);
}

void Any::operator<<=(TypeCode_ptr* tc) {
  *this <<= *tc;
  CORBA::release(*tc);
  *tc = TypeCode::_nil();
}

void Any::operator<<=(const char*& s) { insertString(*this, _tc_string, s); }

void Any::operator<<=(from_string s) {
  const std::size_t len = s.val ? std::strlen(s.val) : 0;
  if (s.bound != 0 && len > s.bound) {
    if (s.nc) delete[] s.val;
    throw BAD_PARAM(0, COMPLETED_NO);
  }
  typeCodeHolder tc(new TypeCode(tk_string, s.bound));
  insertString(*this, tc.get(), s.val);
  if (s.nc) delete[] s.val;
}

void Any::operator<<=(Object_ptr obj) {
  MemBufferedStream s;
  _tc_Object->NP_fillInit(s);
  Object::marshalObjRef(obj, s);
  NP_replaceData(_tc_Object, s);
}

void Any::operator<<=(Object_ptr* obj) {
  *this <<= *obj;
  CORBA::release(*obj);
  *obj = Object::_nil();
}

// ---- extraction ----

Boolean Any::PR_matches(TypeCode_ptr tc) const { return !is_nil(pd_type) && pd_type->NP_expandEqual(tc, 1); }

namespace {

template <class T>
Boolean extractBasic(const Any& a, Boolean matches, T& out) {
  if (!matches) return 0;
  MemBufferedStream view;
  a.NP_getBuffer(view);
  out = korvo::cdr_get<T>(view);
  return 1;
}

}  // namespace

Boolean Any::operator>>=(Short& v) const { return extractBasic(*this, PR_matches(_tc_short), v); }
Boolean Any::operator>>=(UShort& v) const { return extractBasic(*this, PR_matches(_tc_ushort), v); }
Boolean Any::operator>>=(Long& v) const { return extractBasic(*this, PR_matches(_tc_long), v); }
Boolean Any::operator>>=(ULong& v) const { return extractBasic(*this, PR_matches(_tc_ulong), v); }
Boolean Any::operator>>=(Float& v) const { return extractBasic(*this, PR_matches(_tc_float), v); }
Boolean Any::operator>>=(Double& v) const { return extractBasic(*this, PR_matches(_tc_double), v); }
Boolean Any::operator>>=(to_boolean v) const { return extractBasic(*this, PR_matches(_tc_boolean), v.ref); }
Boolean Any::operator>>=(to_char v) const { return extractBasic(*this, PR_matches(_tc_char), v.ref); }
Boolean Any::operator>>=(to_octet v) const { return extractBasic(*this, PR_matches(_tc_octet), v.ref); }

Boolean Any::operator>>=(char*& s) const {
  s = nullptr;
  if (!PR_matches(_tc_string)) return 0;
  MemBufferedStream view;
  NP_getBuffer(view);
  s = readString(view);
  return 1;
}

Boolean Any::operator>>=(to_string s) const {
  s.ref = nullptr;
  TypeCode t(tk_string, s.bound);
  if (!PR_matches(&t)) return 0;
  MemBufferedStream view;
  NP_getBuffer(view);
  s.ref = readString(view);
  return 1;
}

Boolean Any::operator>>=(TypeCode_ptr& tc) const {
  if (!PR_matches(_tc_TypeCode)) return 0;
  MemBufferedStream view;
  NP_getBuffer(view);
  typeCodeHolder t(new TypeCode(tk_null, 0));
  *t.get() <<= view;
  tc = t.give();
  return 1;
}

Boolean Any::operator>>=(Any& a) const {
  if (!PR_matches(_tc_any)) return 0;
  MemBufferedStream view;
  NP_getBuffer(view);
  if (&a != this) {
    a <<= view;
    return 1;
  }
  // Into itself: the nested Any is read out of the buffer it replaces.
  Any nested;
  nested <<= view;
  a = nested;
  return 1;
}

Boolean Any::operator>>=(to_object o) const {
  if (is_nil(pd_type)) return 0;
  typeCodeHolder expanded(pd_type->NP_aliasExpand());
  if (expanded.get()->kind() != tk_objref) return 0;
  MemBufferedStream view;
  NP_getBuffer(view);
  o.ref = Object::unmarshalObjRef(view);
  return 1;
}

// ---- marshalling ----

Boolean Any::PR_valueless() const {
  const TCKind k = pd_type->kind();
  if (hasNoValue(k)) return 1;
  if (pd_value.alreadyWritten() > 0) return 0;
  // An empty buffer is only legal for these kinds; it marshals as the
  // TypeCode alone.
  if (k == tk_alias || k == tk_any || k == tk_except) return 1;
  throw MARSHAL(0, COMPLETED_NO);
}

Boolean Any::PR_appendsAt(CORBA::ULong p) const {
  return !phaseSensitive(pd_type->kind()) || appendsAt(p, PR_filler());
}

void Any::PR_writeValue(MemBufferedStream& d, Boolean memAlign) const {
  MemBufferedStream view;
  NP_getBuffer(view);
  copyValue(pd_type, view, d, memAlign);
}

void Any::PR_reencodeFor(MemBufferedStream& tmp) const {
  PR_fill(PR_filler(), tmp);
  PR_writeValue(tmp, 1);
}

void Any::operator>>=(MemBufferedStream& d) const {
  *pd_type >>= d;
  if (PR_valueless()) return;
  if (PR_appendsAt(d.alreadyWritten())) {
    const unsigned short f = PR_filler();
    d.put_char_array(static_cast<const CORBA::Char*>(pd_value.startofstream()) + f,
                     static_cast<int>(pd_value.alreadyWritten() - f));
  } else {
    PR_writeValue(d, 0);
  }
}

void Any::operator>>=(NetBufferedStream& n) const {
  *pd_type >>= n;
  if (PR_valueless()) return;
  const unsigned short f = PR_filler();
  // The phase of the write position in the message, as the stream aligns.
  const CORBA::ULong p = static_cast<CORBA::ULong>(n.WrMessageCurrentAlignment());
  if (PR_appendsAt(p)) {
    n.put_char_array(static_cast<const CORBA::Char*>(pd_value.startofstream()) + f,
                     static_cast<int>(pd_value.alreadyWritten() - f));
  } else {
    // (p - f) is 4 modulo 8 here: the temporary, starting f octets before
    // the value, places its doubles 4 past a multiple of 8, which lands
    // them on multiples of 8 in the message.
    MemBufferedStream tmp;
    PR_reencodeFor(tmp);
    n.put_char_array(static_cast<const CORBA::Char*>(tmp.startofstream()) + f,
                     static_cast<int>(tmp.alreadyWritten() - f));
  }
}

void Any::NP_memAlignMarshal(MemBufferedStream& d) const {
  *pd_type >>= d;
  if (PR_valueless()) return;
  if (phaseSensitive(pd_type->kind())) {
    PR_writeValue(d, 1);
  } else {
    const unsigned short f = PR_filler();
    d.put_char_array(static_cast<const CORBA::Char*>(pd_value.startofstream()) + f,
                     static_cast<int>(pd_value.alreadyWritten() - f));
  }
}

CORBA::ULong Any::NP_alignedSize(CORBA::ULong initialoffset) const {
  const CORBA::ULong s = pd_type->NP_alignedSize(initialoffset);
  if (PR_valueless()) return s;
  const unsigned short f = PR_filler();
  if (PR_appendsAt(s)) return s + (pd_value.alreadyWritten() - f);
  MemBufferedStream tmp;
  PR_reencodeFor(tmp);
  return s + (tmp.alreadyWritten() - f);
}

template <class S>
void Any::PR_unmarshal(S& s) {
  korvo::typedNestingGuard depth;
  typeCodeHolder t(new TypeCode(tk_null, 0));
  *t.get() <<= s;
  PR_freeHeld();
  PR_setType(t.give());
  pd_value.rewind_inout_mkr();
  if (hasNoValue(pd_type->kind())) return;
  // Until the value is in, a failure leaves an empty tk_null Any behind:
  // nothing read is kept, and the Any stays usable.
  struct resetUnlessDone {
    Any& a;
    bool done = false;
    ~resetUnlessDone() {
      if (done) return;
      a.PR_setType(new TypeCode(tk_null, 0));
      a.pd_value.rewind_inout_mkr();
    }
  } guard{*this};
  PR_fill(PR_filler(), pd_value);
  copyValue(pd_type, s, pd_value, 0);
  guard.done = true;
}

void Any::operator<<=(NetBufferedStream& s) { PR_unmarshal(s); }
void Any::operator<<=(MemBufferedStream& s) { PR_unmarshal(s); }

// ---- Any_var ----

Any_var::Any_var(const Any_var& v) : pd_data(v.pd_data ? new Any(*v.pd_data) : nullptr) {}

Any_var::~Any_var() { delete pd_data; }

Any_var& Any_var::operator=(Any* p) {
  if (p != pd_data) {
    delete pd_data;
    pd_data = p;
  }
  return *this;
}

Any_var& Any_var::operator=(const Any_var& v) {
  if (this != &v) {
    std::unique_ptr<Any> copy(v.pd_data ? new Any(*v.pd_data) : nullptr);
    delete pd_data;
    pd_data = copy.release();
  }
  return *this;
}

}  // namespace CORBA
