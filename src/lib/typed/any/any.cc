#include "korvoORB/any.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "korvoORB/cdr.h"
#include "korvoORB/corba_object.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/net_buffered_stream.h"
#include "korvoORB/string.h"
#include "korvoORB/tunables.h"
#include "korvoORB/typecode.h"
#include "korvoORB/wide_cdr.h"
#include "korvoORB/wstring.h"
#include "typed/typecode/tc_access.h"
#include "typed/typecode/tc_parse_engine.h"

namespace CORBA {

namespace {

// Kinds whose value can hold an 8-aligned value (a double, a long long, a
// long double) whose place depends on the 8-octet phase at which the value
// starts; the others only need 4-octet alignment, which every position right
// after a TypeCode keeps.
bool phaseSensitive(TCKind k) {
  switch (k) {
    case tk_double:
    case tk_longlong:
    case tk_ulonglong:
    case tk_longdouble:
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

// The most an unmarshalled value's buffer is sized ahead for.
constexpr CORBA::ULong kReserveLimit = 64 * 1024;

// Octets a source is known to hold still (0: not known).
CORBA::ULong remainingOf(const MemBufferedStream& s) { return s.unRead(); }
CORBA::ULong remainingOf(const NetBufferedStream& s) { return s.RdMessageUnRead(); }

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

// Copies one value of type tc from src to dest (re-encoding it); held: src
// is a buffer this process holds the value in (tcParseEngine::NP_heldSource).
template <class S>
void copyValue(TypeCode_ptr tc, S& src, MemBufferedStream& dest, Boolean memAlign, bool held = false) {
  typeCodeHolder expanded(TypeCode::_nil());
  TypeCode_ptr t = tc;
  if (tc->kind() == tk_alias) {
    expanded.tc = tc->NP_aliasExpand();
    t = expanded.get();
  }
  if (t->kind() == tk_except) copyExceptionId(t, src, dest);
  tcParseEngine engine(t, &src);
  if (held) engine.NP_heldSource();
  engine.parse(dest, memAlign);
}

// The buffer of an Any of type tc whose value is copied from an image,
// skipping the image's filler unless noFiller.
void copyImage(TypeCode_ptr tc, void* image, Boolean noFiller, MemBufferedStream& v) {
  const unsigned short f = fillerOf(tc);
  MemBufferedStream src(static_cast<unsigned char*>(image));
  if (!noFiller) src.skip(f);
  if (f) std::memset(v.align_and_put_bytes(korvo::ALIGN_1, f), 0, f);
  if (!is_nil(tc) && !hasNoValue(tc->kind())) copyValue(tc, src, v, 0);
}

// An image the Any was given to free with array delete (release), freed
// however the copy ends.
std::unique_ptr<CORBA::Octet[]> releasedImage(void* image, Boolean release) {
  return std::unique_ptr<CORBA::Octet[]>(release ? static_cast<CORBA::Octet*>(image) : nullptr);
}

}  // namespace

Any::Any()
    : pd_held_data(nullptr), pd_held_free(nullptr), pd_type(new TypeCode(tk_null, 0)), pd_copied(0), pd_shift(0), pd_reencoded(nullptr) {}

Any::Any(const Any& a)
    : pd_held_data(nullptr),
      pd_held_free(nullptr),
      pd_type(TypeCode::_duplicate(a.pd_type)),
      pd_value(a.pd_value),
      pd_copied(a.pd_copied),
      pd_shift(a.pd_shift),
      pd_reencoded(nullptr) {
  pd_value.rewind_in_mkr();
}

Any& Any::operator=(const Any& a) {
  if (this == &a) return *this;
  typeCodeHolder t(TypeCode::_duplicate(a.pd_type));
  MemBufferedStream v(a.pd_value);
  PR_freeHeld();
  PR_setType(t.give());
  pd_value.take(v);
  pd_value.rewind_in_mkr();
  pd_copied = a.pd_copied;
  pd_shift = a.pd_shift;
  return *this;
}

Any::Any(TypeCode_ptr tc, void* value, Boolean release, Boolean adopt)
    : pd_held_data(nullptr), pd_held_free(nullptr), pd_type(TypeCode::_nil()), pd_copied(0), pd_shift(0), pd_reencoded(nullptr) {
  const auto image = releasedImage(value, release);
  typeCodeHolder t(TypeCode::_nil());
  if (adopt) {
    typeCodeHolder given(tc);
    t.tc = is_nil(tc) ? TypeCode::_nil() : tc->NP_aliasExpand();
  } else {
    t.tc = TypeCode::_duplicate(tc);
  }
  if (value) {
    copyImage(t.get(), value, adopt, pd_value);
    pd_copied = 1;
  }
  pd_type = t.give();
}

Any::~Any() {
  PR_freeHeld();
  PR_dropReencoded();
  CORBA::release(pd_type);
}

void Any::replace(TypeCode_ptr tc, void* value, Boolean release) {
  // The image is copied first: an image that is no value of tc leaves the
  // Any as it was.
  const auto image = releasedImage(value, release);
  typeCodeHolder t(TypeCode::_duplicate(tc));
  MemBufferedStream v;
  if (value) copyImage(t.get(), value, 0, v);
  PR_freeHeld();
  PR_setType(t.give());
  pd_value.take(v);
  pd_value.rewind_in_mkr();
  pd_copied = value ? 1 : 0;
  pd_shift = 0;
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
  PR_dropReencoded();
  CORBA::release(pd_type);
  pd_type = tc;
}

void Any::NP_replaceData(TypeCode_ptr tc, const MemBufferedStream& s) {
  MemBufferedStream v(s);
  NP_replaceData(tc, std::move(v));
}

void Any::NP_replaceData(TypeCode_ptr tc, MemBufferedStream&& s) {
  typeCodeHolder t(storedTypeOf(tc));
  PR_freeHeld();
  PR_setType(t.give());
  pd_value.take(s);
  pd_value.rewind_in_mkr();
  pd_copied = 0;
  pd_shift = 0;
}

void Any::NP_getBuffer(MemBufferedStream& s) const {
  s.shallowCopy(pd_value);
  s.skip(PR_prefix());
}

namespace {

// More than one value held: each with its free function, in the order held.
struct heldList {
  std::vector<std::pair<void*, void (*)(void*)>> values;
};

void freeHeldList(void* p) {
  std::unique_ptr<heldList> list(static_cast<heldList*>(p));
  for (const auto& v : list->values) {
    if (v.second) v.second(v.first);
  }
}

}  // namespace

void Any::NP_holdData(void* data, void (*free)(void*)) const {
  if (!pd_held_data) {
    pd_held_data = data;
    pd_held_free = free;
    return;
  }
  if (pd_held_free != freeHeldList) {
    auto list = std::make_unique<heldList>();
    list->values.emplace_back(pd_held_data, pd_held_free);
    pd_held_data = list.release();
    pd_held_free = freeHeldList;
  }
  static_cast<heldList*>(pd_held_data)->values.emplace_back(data, free);
}

void* Any::NP_heldData(void (*free)(void*)) const {
  if (!pd_held_data) return nullptr;
  if (pd_held_free != freeHeldList) return pd_held_free == free ? pd_held_data : nullptr;
  for (const auto& v : static_cast<const heldList*>(pd_held_data)->values) {
    if (v.second == free) return v.first;
  }
  return nullptr;
}

TypeCode_ptr Any::type() const { return TypeCode::_duplicate(pd_type); }

// The value image: a value kept at the other phase hands out its re-encoded
// copy, which is the image.
const void* Any::value() const { return pd_shift ? PR_reencoded().startofstream() : pd_value.startofstream(); }

// ---- insertion ----

namespace {

template <class T>
void insertBasic(Any& a, TypeCode_ptr tc, T v) {
  MemBufferedStream s;
  v >>= s;
  a.NP_replaceData(tc, std::move(s));
}

void insertString(Any& a, TypeCode_ptr tc, const char* p) {
  MemBufferedStream s;
  korvo::cdr_put_string(p, s);
  a.NP_replaceData(tc, std::move(s));
}

}  // namespace

void Any::operator<<=(Short v) { insertBasic(*this, _tc_short, v); }
void Any::operator<<=(UShort v) { insertBasic(*this, _tc_ushort, v); }
void Any::operator<<=(Long v) { insertBasic(*this, _tc_long, v); }
void Any::operator<<=(ULong v) { insertBasic(*this, _tc_ulong, v); }
void Any::operator<<=(Float v) { insertBasic(*this, _tc_float, v); }
void Any::operator<<=(Double v) { insertBasic(*this, _tc_double, v); }
void Any::operator<<=(LongLong v) { insertBasic(*this, _tc_longlong, v); }
void Any::operator<<=(ULongLong v) { insertBasic(*this, _tc_ulonglong, v); }
void Any::operator<<=(LongDouble v) { insertBasic(*this, _tc_longdouble, v); }
void Any::operator<<=(from_boolean v) { insertBasic(*this, _tc_boolean, static_cast<Octet>(v.val)); }
void Any::operator<<=(from_char v) { insertBasic(*this, _tc_char, v.val); }
void Any::operator<<=(from_octet v) { insertBasic(*this, _tc_octet, v.val); }

void Any::operator<<=(const Any& a) {
  MemBufferedStream s;
  a >>= s;
  NP_replaceData(_tc_any, std::move(s));
}

void Any::operator<<=(TypeCode_ptr tc) {
  MemBufferedStream s;
  *tc >>= s;
  NP_replaceData(_tc_TypeCode, std::move(s));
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
    if (s.nc) string_free(s.val);
    throw BAD_PARAM(0, COMPLETED_NO);
  }
  typeCodeHolder tc(new TypeCode(tk_string, s.bound));
  insertString(*this, tc.get(), s.val);
  if (s.nc) string_free(s.val);
}

void Any::operator<<=(from_wchar v) { insertBasic(*this, _tc_wchar, v.val); }

void Any::operator<<=(const WChar* s) {
  MemBufferedStream m;
  korvo::cdr_put_wstring(s, m);
  NP_replaceData(_tc_wstring, std::move(m));
}

void Any::operator<<=(from_wstring s) {
  // The Any frees a string it was given however the insertion ends.
  struct freeGiven {
    WChar* p;
    ~freeGiven() { wstring_free(p); }
  } given{s.nc ? s.val : nullptr};
  const std::size_t len = s.val ? std::wcslen(s.val) : 0;
  if (s.bound != 0 && len > s.bound) throw BAD_PARAM(0, COMPLETED_NO);
  typeCodeHolder tc(new TypeCode(tk_wstring, s.bound));
  MemBufferedStream m;
  korvo::cdr_put_wstring(s.val, m);
  NP_replaceData(tc.get(), std::move(m));
}

void Any::operator<<=(from_fixed f) {
  if (!Fixed::NP_validType(f.digits, static_cast<Short>(f.scale))) throw BAD_PARAM(0, COMPLETED_NO);
  typeCodeHolder tc(new TypeCode(f.digits, static_cast<Short>(f.scale)));
  MemBufferedStream s;
  korvo::cdr_put_fixed(f.val, f.digits, f.scale, s);
  NP_replaceData(tc.get(), s);
}

void Any::operator<<=(Object_ptr obj) {
  MemBufferedStream s;
  _tc_Object->NP_fillInit(s);
  Object::marshalObjRef(obj, s);
  NP_replaceData(_tc_Object, std::move(s));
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
  out <<= view;
  return 1;
}

}  // namespace

Boolean Any::operator>>=(Short& v) const { return extractBasic(*this, PR_matches(_tc_short), v); }
Boolean Any::operator>>=(UShort& v) const { return extractBasic(*this, PR_matches(_tc_ushort), v); }
Boolean Any::operator>>=(Long& v) const { return extractBasic(*this, PR_matches(_tc_long), v); }
Boolean Any::operator>>=(ULong& v) const { return extractBasic(*this, PR_matches(_tc_ulong), v); }
Boolean Any::operator>>=(Float& v) const { return extractBasic(*this, PR_matches(_tc_float), v); }
Boolean Any::operator>>=(Double& v) const { return extractBasic(*this, PR_matches(_tc_double), v); }
Boolean Any::operator>>=(LongLong& v) const { return extractBasic(*this, PR_matches(_tc_longlong), v); }
Boolean Any::operator>>=(ULongLong& v) const { return extractBasic(*this, PR_matches(_tc_ulonglong), v); }
Boolean Any::operator>>=(LongDouble& v) const { return extractBasic(*this, PR_matches(_tc_longdouble), v); }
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

Boolean Any::operator>>=(to_wchar v) const { return extractBasic(*this, PR_matches(_tc_wchar), v.ref); }

Boolean Any::operator>>=(WChar*& s) const { return *this >>= to_wstring(s, 0); }

Boolean Any::operator>>=(to_wstring s) const {
  s.ref = nullptr;
  TypeCode t(tk_wstring, s.bound);
  if (!PR_matches(&t)) return 0;
  MemBufferedStream view;
  NP_getBuffer(view);
  s.ref = korvo::cdr_get_wstring(view, s.bound);
  return 1;
}

Boolean Any::operator>>=(to_fixed f) const {
  if (!Fixed::NP_validType(f.digits, static_cast<Short>(f.scale))) return 0;
  TypeCode t(f.digits, static_cast<Short>(f.scale));
  if (!PR_matches(&t)) return 0;
  MemBufferedStream view;
  NP_getBuffer(view);
  f.val = korvo::cdr_get_fixed(f.digits, f.scale, view);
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
  const unsigned int f = PR_prefix();
  // A value the copier wrote is complete, whatever its size (an array of
  // no elements takes no octets).
  if (pd_copied || pd_value.alreadyWritten() > f) {
    if (pd_value.alreadyWritten() < f) throw MARSHAL(0, COMPLETED_NO);
    return 0;
  }
  // No value was given: legal for these kinds only, which marshal as the
  // TypeCode alone.
  if (k == tk_alias || k == tk_any || k == tk_except) return 1;
  throw MARSHAL(0, COMPLETED_NO);
}

Boolean Any::PR_appendsAt(CORBA::ULong p) const {
  const unsigned int f = PR_prefix();
  // A value of no octets is the same at every phase.
  return !phaseSensitive(pd_type->kind()) || pd_value.alreadyWritten() == f || appendsAt(p, f);
}

void Any::PR_writeValue(MemBufferedStream& d, Boolean memAlign) const {
  // The view ends where the buffer does, since code that inserts or
  // assembles a value can leave octets that are no value of the type; the
  // copier allows counts of elements of no octets as for a value read off
  // a message, which this one may have been.
  MemBufferedStream view;
  view.shallowCopy(pd_value);
  view.skip(PR_prefix());
  copyValue(pd_type, view, d, memAlign, true);
}

const MemBufferedStream& Any::PR_reencoded() const {
  if (const MemBufferedStream* made = pd_reencoded.load(std::memory_order_acquire)) return *made;
  // Room for the value and the padding its doubles may gain, so that the
  // copy does not grow the buffer step by step.
  const unsigned int n = pd_value.alreadyWritten();
  auto tmp = std::make_unique<MemBufferedStream>(n + n / 4 + 64);
  PR_fill(PR_filler(), *tmp);
  PR_writeValue(*tmp, pd_shift == 0);
  // Readers may get here together: the first one's copy is kept.
  MemBufferedStream* expected = nullptr;
  if (pd_reencoded.compare_exchange_strong(expected, tmp.get(), std::memory_order_acq_rel)) return *tmp.release();
  return *expected;
}

void Any::PR_dropReencoded() {
  delete pd_reencoded.exchange(nullptr, std::memory_order_acq_rel);
}

const CORBA::Octet* Any::PR_octetsFor(CORBA::ULong p, CORBA::ULong& length) const {
  // The stored octets keep every residue where (p - f - shift) is a
  // multiple of 8. Right after a TypeCode (p - f) is a multiple of 4, so
  // the only other case is 4: the copy re-encoded for the other phase.
  if (PR_appendsAt(p)) {
    length = pd_value.alreadyWritten() - PR_prefix();
    return static_cast<const CORBA::Octet*>(pd_value.startofstream()) + PR_prefix();
  }
  if (((p - PR_prefix()) & 7u) != 4) throw MARSHAL(0, COMPLETED_NO);
  const MemBufferedStream& other = PR_reencoded();
  length = other.alreadyWritten() - PR_filler();
  return static_cast<const CORBA::Octet*>(other.startofstream()) + PR_filler();
}

namespace {

// Whether a value of type tc may hold wide characters: its kind is a wide
// one or an Any, or one of those stands anywhere in its encapsulation. Every
// nested kind lies at an offset that is a multiple of 4 from the start of
// the outermost encapsulation, in the byte order of its own: the scan looks
// for the three kind numbers there in both orders. A parameter that only
// looks like one costs a needless re-encoding, nothing more.
bool mayHoldWide(TypeCode_ptr tc) {
  const auto wideOrAny = [](CORBA::ULong k) { return k == tk_wchar || k == tk_wstring || k == tk_any; };
  if (wideOrAny(tc->kind())) return true;
  const MemBufferedStream& params = korvo::tcAccess::params(*tc);
  const auto* p = static_cast<const CORBA::Octet*>(params.startofstream());
  const CORBA::ULong n = params.alreadyWritten();
  for (CORBA::ULong i = 0; i + 4 <= n; i += 4) {
    const CORBA::ULong big = (CORBA::ULong(p[i]) << 24) | (CORBA::ULong(p[i + 1]) << 16) |
                             (CORBA::ULong(p[i + 2]) << 8) | p[i + 3];
    const CORBA::ULong little = (CORBA::ULong(p[i + 3]) << 24) | (CORBA::ULong(p[i + 2]) << 16) |
                                (CORBA::ULong(p[i + 1]) << 8) | p[i];
    if (wideOrAny(big) || wideOrAny(little)) return true;
  }
  return false;
}

// Whether a value of type tc goes to a stream of wide form f re-encoded.
bool reencodesWide(TypeCode_ptr tc, const korvo::wideCharForm& f) {
  const bool memoryForm = f.giopMinor == korvo::memoryWideForm.giopMinor && f.codeSet == korvo::memoryWideForm.codeSet &&
                          f.mark == korvo::memoryWideForm.mark;
  return !memoryForm && mayHoldWide(tc);
}

}  // namespace

void Any::PR_writeInForm(MemBufferedStream& d, CORBA::ULong p, const korvo::wideCharForm& f) const {
  d.wideForm(f);
  PR_fill(static_cast<unsigned short>(p % 8), d);
  PR_writeValue(d, 0);
}

template <class S>
void Any::PR_putInForm(S& d, CORBA::ULong p) const {
  MemBufferedStream tmp;
  PR_writeInForm(tmp, p, d.wideForm());
  const CORBA::ULong skip = p % 8;
  d.put_char_array(static_cast<const CORBA::Char*>(tmp.startofstream()) + skip,
                   static_cast<int>(tmp.alreadyWritten() - skip));
}

template <class S>
void Any::PR_putValue(S& d, CORBA::ULong p) const {
  CORBA::ULong length = 0;
  const CORBA::Octet* octets = PR_octetsFor(p, length);
  d.put_char_array(reinterpret_cast<const CORBA::Char*>(octets), static_cast<int>(length));
}

void Any::operator>>=(MemBufferedStream& d) const {
  *pd_type >>= d;
  if (PR_valueless()) return;
  if (reencodesWide(pd_type, d.wideForm())) {
    PR_putInForm(d, d.alreadyWritten());
    return;
  }
  PR_putValue(d, d.alreadyWritten());
}

void Any::operator>>=(NetBufferedStream& n) const {
  *pd_type >>= n;
  if (PR_valueless()) return;
  // The phase of the write position in the message, as the stream aligns.
  const CORBA::ULong p = static_cast<CORBA::ULong>(n.WrMessageCurrentAlignment());
  if (reencodesWide(pd_type, n.wideForm())) {
    PR_putInForm(n, p);
    return;
  }
  PR_putValue(n, p);
}

void Any::NP_memAlignMarshal(MemBufferedStream& d) const {
  *pd_type >>= d;
  if (PR_valueless()) return;
  // Doubles 4 past a multiple of 8 of d: the octets as for a position 4
  // further on.
  PR_putValue(d, d.alreadyWritten() + 4);
}

CORBA::ULong Any::NP_alignedSize(CORBA::ULong initialoffset) const {
  const CORBA::ULong s = pd_type->NP_alignedSize(initialoffset);
  if (PR_valueless()) return s;
  const korvo::wideCharForm& f = korvo::wideSizingForm();
  if (reencodesWide(pd_type, f)) {
    MemBufferedStream tmp;
    PR_writeInForm(tmp, s, f);
    return s + tmp.alreadyWritten() - s % 8;
  }
  CORBA::ULong length = 0;
  PR_octetsFor(s, length);
  return s + length;
}

template <class S>
void Any::PR_unmarshal(S& s) {
  typeCodeHolder t(new TypeCode(tk_null, 0));
  *t.get() <<= s;
  PR_freeHeld();
  PR_setType(t.give());
  pd_value.rewind_inout_mkr();
  pd_copied = 0;
  pd_shift = 0;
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
      a.pd_shift = 0;
    }
  } guard{*this};
  PR_reserveFor(remainingOf(s));
  // The value keeps the phase it has in s: read at 4 past the stored
  // phase, it goes 4 octets into the buffer, and is sent on at that phase
  // as it came.
  const CORBA::ULong at = static_cast<CORBA::ULong>(s.RdMessageCurrentAlignment());
  if (phaseSensitive(pd_type->kind()) && ((at - PR_filler()) & 7u) == 4) pd_shift = 4;
  PR_fill(pd_shift + PR_filler(), pd_value);
  copyValue(pd_type, s, pd_value, 0);
  PR_compact();
  pd_copied = 1;
  guard.done = true;
}

void Any::PR_reserveFor(CORBA::ULong remaining) {
  // A sequence or an array may be large: room for what the source still
  // holds (up to a bound) is made at once, instead of the buffer growing
  // one step at a time under the copier.
  const TCKind k = pd_type->kind();
  if (k != tk_sequence && k != tk_array) return;
  const unsigned int want = std::min<CORBA::ULong>(remaining, kReserveLimit) + 64;
  if (pd_value.size() < want) pd_value.grow(want - pd_value.size());
}

void Any::PR_compact() {
  // Room reserved but not used is given back.
  if (pd_value.size() <= 2 * pd_value.alreadyWritten() + 4096) return;
  MemBufferedStream tight(pd_value);
  pd_value.take(tight);
  pd_value.rewind_in_mkr();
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
