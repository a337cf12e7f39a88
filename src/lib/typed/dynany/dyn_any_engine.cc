#include "typed/dynany/dyn_any_engine.h"

#include <cstring>
#include <cwchar>
#include <utility>

#include "korvoORB/corba_object.h"
#include "korvoORB/fatal_exception.h"
#include "korvoORB/wide_cdr.h"
#include "typed/dynany/dyn_any_lock.h"
#include "typed/dynany/dyn_union_discriminator.h"
#include "typed/dynany/dyn_union_labels.h"
#include "typed/dynany/fixed_kind.h"
#include "typed/typecode/tc_cursor.h"
#include "typed/typecode/tc_params_reader.h"
#include "typed/typecode/tc_parse_engine.h"
#include "typed/typecode/typed_nesting.h"

namespace {

[[noreturn]] void fatal(int line, const char* msg) { throw korvoORB::fatalException("dynAny", line, msg); }

bool isStructLike(CORBA::TCKind k) { return k == CORBA::tk_struct || k == CORBA::tk_except; }

// The discriminator state of a union node's child 0.
dynAnyUnionDisc* discOf(CORBA::DynAny_ptr h) { return dynamic_cast<dynAnyUnionDisc*>(h); }

// An exception value in an Any begins with its repository id; inside other
// values only its members travel.
void putExceptionId(CORBA::TypeCode_ptr tc, MemBufferedStream& s) {
  const char* id = tc->id();
  const CORBA::ULong len = static_cast<CORBA::ULong>(std::strlen(id) + 1);
  len >>= s;
  s.put_char_array(id, static_cast<int>(len));
}

void skipExceptionId(MemBufferedStream& s) {
  CORBA::ULong len;
  len <<= s;
  if (len == 0 || len > s.unRead()) throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO);
  s.skip(len);
}

}  // namespace

int dynAnyP::nodeTypeFor(CORBA::TCKind kind) {
  switch (kind) {
    case CORBA::tk_enum:
      return CORBA::DynAny::dt_enum;
    case CORBA::tk_struct:
    case CORBA::tk_except:
      return CORBA::DynAny::dt_struct;
    case CORBA::tk_union:
      return CORBA::DynAny::dt_union;
    case CORBA::tk_sequence:
      return CORBA::DynAny::dt_seq;
    case CORBA::tk_array:
      return CORBA::DynAny::dt_array;
    case CORBA::tk_fixed:
      return CORBA::DynAny::dt_fixed;
    default:
      return CORBA::DynAny::dt_any;
  }
}

dynAnyP::dynAnyP(CORBA::TypeCode_ptr tc, bool detached)
    : pd_tcode(tc->kind() == CORBA::tk_alias ? tc->NP_aliasExpand() : CORBA::TypeCode::_duplicate(tc)),
      pd_kind(pd_tcode->kind()),
      pd_refcount(1),
      pd_detached(detached),
      pd_total(1),
      pd_comp_offset(0),
      pd_prefix(0),
      pd_cur(0),
      pd_last_written(-1),
      pd_state(st_idle),
      pd_handle(nullptr) {
  try {
    loadComponentTypes();
    writePrefix();
  } catch (...) {
    CORBA::release(pd_tcode);
    throw;
  }
  pd_comp_offset = pd_prefix;
}

dynAnyP::~dynAnyP() {
  pd_children.clear();
  CORBA::release(pd_tcode);
}

void dynAnyP::loadComponentTypes() {
  try {
    if (isStructLike(pd_kind)) {
      // Every member's name in one walk over the parameters.
      tcParamsReader r(pd_tcode);
      r.skipString();
      r.skipString();
      const CORBA::ULong count = r.readULong();
      // A member takes at least a name length and a kind.
      if (count > r.stream().unRead() / 8) throw CORBA::BAD_TYPECODE(0, CORBA::COMPLETED_NO);
      pd_comp_types.reserve(count);
      pd_member_names.reserve(count);
      for (CORBA::ULong i = 0; i < count; ++i) {
        pd_member_names.push_back(r.readString());
        r.skipTypeCode();
        // From the TypeCode itself, which writes a member that refers back
        // to an enclosing type out whole.
        CORBA::TypeCode_var t = pd_tcode->member_type(i);
        pd_comp_types.emplace_back(t->NP_aliasExpand());
      }
      pd_total = count;
    } else if (pd_kind == CORBA::tk_union) {
      pd_labels.reset(new dynUnionLabels(pd_tcode));
      CORBA::TypeCode_var d = pd_tcode->discriminator_type();
      pd_comp_types.emplace_back(d->NP_aliasExpand());
      pd_comp_types.emplace_back();
      pd_total = 2;
    } else if (pd_kind == CORBA::tk_sequence || pd_kind == CORBA::tk_array) {
      CORBA::TypeCode_var e = pd_tcode->content_type();
      pd_comp_types.emplace_back(e->NP_aliasExpand());
      pd_total = pd_kind == CORBA::tk_array ? pd_tcode->length() : 0;
    }
  } catch (const CORBA::MARSHAL&) {
    throw CORBA::BAD_TYPECODE(0, CORBA::COMPLETED_NO);
  } catch (const CORBA::TypeCode::BadKind&) {
    throw CORBA::BAD_TYPECODE(0, CORBA::COMPLETED_NO);
  } catch (const CORBA::TypeCode::Bounds&) {
    throw CORBA::BAD_TYPECODE(0, CORBA::COMPLETED_NO);
  }
}

CORBA::DynAny_ptr dynAnyP::newHandle(CORBA::TypeCode_ptr tc, bool detached) {
  std::unique_ptr<dynAnyP> node(new dynAnyP(tc, detached));
  std::unique_ptr<CORBA::DynAny> h;
  switch (nodeTypeFor(node->pd_kind)) {
    case CORBA::DynAny::dt_enum:
      h.reset(new CORBA::DynEnum(node.get(), CORBA::DynAny::dt_enum));
      break;
    case CORBA::DynAny::dt_struct:
      h.reset(new CORBA::DynStruct(node.get(), CORBA::DynAny::dt_struct));
      break;
    case CORBA::DynAny::dt_union:
      h.reset(new CORBA::DynUnion(node.get(), CORBA::DynAny::dt_union));
      break;
    case CORBA::DynAny::dt_seq:
      h.reset(new CORBA::DynSequence(node.get(), CORBA::DynAny::dt_seq));
      break;
    case CORBA::DynAny::dt_array:
      h.reset(new CORBA::DynArray(node.get(), CORBA::DynAny::dt_array));
      break;
    case CORBA::DynAny::dt_fixed:
      h.reset(new CORBA::DynFixed(node.get(), CORBA::DynAny::dt_fixed));
      break;
    default:
      h.reset(new CORBA::DynAny(node.get(), CORBA::DynAny::dt_any));
      break;
  }
  node->pd_handle = h.get();
  if (node->pd_kind == CORBA::tk_union) {
    // The discriminator's own node, child 0, whose handle keeps the member
    // in step with the value written into it.
    CORBA::TypeCode_ptr dtc = node->componentTypeCode(0);
    std::unique_ptr<dynAnyP> dn(new dynAnyP(dtc, false));
    CORBA::DynAny_ptr dh;
    if (dn->pd_kind == CORBA::tk_enum)
      dh = new dynAnyUD2(dn.get(), node.get());
    else
      dh = new dynAnyUD1(dn.get(), node.get());
    dn->pd_handle = dh;
    dn.release();
    node->setChild(0, dh);
  }
  node.release();
  return h.release();
}

CORBA::TypeCode_ptr dynAnyP::componentTypeCode(CORBA::ULong i) const {
  if (i >= pd_total) return CORBA::TypeCode::_nil();
  if (pd_comp_types.empty()) return pd_tcode;
  if (isStructLike(pd_kind) || pd_kind == CORBA::tk_union) return pd_comp_types[i].in();
  return pd_comp_types[0].in();
}

const char* dynAnyP::memberName(CORBA::ULong i) const {
  if (!isStructLike(pd_kind) || i >= pd_member_names.size()) return nullptr;
  return pd_member_names[i].c_str();
}

void dynAnyP::writePrefix() {
  pd_buffer.rewind_inout_mkr();
  // The filler of the TypeCode the Any will store, so that the buffer can be
  // handed over as it is.
  pd_tcode->NP_fillInit(pd_buffer);
  if (pd_kind == CORBA::tk_except) putExceptionId(pd_tcode, pd_buffer);
  if (pd_kind == CORBA::tk_sequence) pd_total >>= pd_buffer;
  pd_prefix = pd_buffer.alreadyWritten();
}

void dynAnyP::readAt(CORBA::ULong o) {
  pd_buffer.rewind_in_mkr();
  pd_buffer.skip(o);
}

void dynAnyP::copyValue(CORBA::TypeCode_ptr tc, MemBufferedStream& src, MemBufferedStream& dst) {
  tcParseEngine e(tc, &src);
  e.parse(dst, 0);
}

void dynAnyP::skipValue(CORBA::TypeCode_ptr tc, MemBufferedStream& s) {
  MemBufferedStream scratch;
  copyValue(tc, s, scratch);
}

void dynAnyP::restoreCursor(const cursor_t& c) {
  pd_cur = c.cur;
  pd_comp_offset = c.offset;
  pd_state = c.state;
  readAt(c.readpos);
}

// ---- one component -------------------------------------------------------

bool dynAnyP::beginReadComponent() {
  if (pd_state != st_none) pd_state = st_idle;
  if (pd_state == st_idle && pd_cur <= pd_last_written) {
    readAt(pd_comp_offset);
    pd_state = st_reading;
    return true;
  }
  return false;
}

void dynAnyP::endReadComponent() {
  if (pd_state != st_reading) fatal(__LINE__, "dynAnyP::endReadComponent: called in invalid state.");
  pd_state = st_read_done;
}

bool dynAnyP::beginWriteComponent() {
  if (pd_state == st_none) return false;
  if (pd_total == 1) {
    // A single component is overwritten in place.
    writePrefix();
    pd_last_written = -1;
    pd_comp_offset = pd_prefix;
  } else if (pd_cur != pd_last_written + 1 || pd_buffer.alreadyWritten() != pd_comp_offset) {
    return false;
  }
  pd_state = st_writing;
  return true;
}

void dynAnyP::endWriteComponent() {
  if (pd_state != st_writing) fatal(__LINE__, "dynAnyP::endWriteComponent: called in invalid state.");
  pd_state = st_write_done;
  ++pd_last_written;
}

bool dynAnyP::nextComponent() {
  switch (pd_state) {
    case st_none:
      return false;
    case st_reading:
    case st_idle:
      if (pd_cur <= pd_last_written) {
        readAt(pd_comp_offset);
        skipValue(componentTypeCode(static_cast<CORBA::ULong>(pd_cur)), pd_buffer);
      }
      [[fallthrough]];
    case st_read_done:
      if (static_cast<CORBA::ULong>(++pd_cur) >= pd_total) break;
      pd_comp_offset = pd_buffer.alreadyRead();
      pd_state = st_idle;
      return true;
    case st_writing:
      if (static_cast<CORBA::ULong>(++pd_cur) >= pd_total) break;
      pd_state = st_idle;
      return true;
    case st_write_done:
      if (static_cast<CORBA::ULong>(++pd_cur) >= pd_total) break;
      pd_comp_offset = pd_buffer.alreadyWritten();
      pd_state = st_idle;
      return true;
  }
  pd_state = st_none;
  pd_cur = -1;
  return false;
}

bool dynAnyP::seekComponent(CORBA::ULong i) {
  if (i >= pd_total) return false;
  if (pd_state != st_idle && pd_state != st_none) nextComponent();
  if (pd_state == st_idle && static_cast<CORBA::Long>(i) >= pd_cur) {
    while (pd_cur < static_cast<CORBA::Long>(i)) nextComponent();
    return true;
  }
  readAt(pd_prefix);
  pd_comp_offset = pd_prefix;
  pd_cur = 0;
  pd_state = st_idle;
  for (CORBA::ULong k = 0; k < i; ++k) nextComponent();
  return true;
}

void dynAnyP::rewindComponent() {
  if (seekComponent(0)) return;
  readAt(pd_prefix);
  pd_comp_offset = pd_prefix;
  pd_cur = 0;
  pd_state = st_idle;
}

void dynAnyP::totalComponent(CORBA::ULong n) {
  const CORBA::ULong bound = pd_kind == CORBA::tk_sequence ? pd_tcode->length() : 0;
  if (pd_kind != CORBA::tk_sequence || (bound != 0 && bound < n))
    fatal(__LINE__,
          "dynAnyP::totalComponent(CORBA::ULong) called either on a fixed size dynAny or on a bounded sequence "
          "that has a lower bound than the requested value.");
  pd_total = n;
  if (pd_buffer.alreadyWritten() > pd_prefix && n > 0) {
    // Elements follow the count: overwrite it in place (host byte order).
    std::memcpy(static_cast<char*>(pd_buffer.startofstream()) + pd_prefix - 4, &n, 4);
  } else {
    const CORBA::ULong readpos = pd_buffer.alreadyRead();
    writePrefix();
    pd_last_written = -1;
    readAt(readpos < pd_prefix ? readpos : pd_prefix);
    if (pd_state == st_idle && pd_cur == 0) pd_comp_offset = pd_prefix;
  }
  // Children of the elements that are gone are let go; element n - 1 keeps
  // its child and the change it holds.
  if (pd_children.size() > n) {
    for (CORBA::ULong j = n; j < pd_children.size(); ++j) {
      if (!CORBA::is_nil(pd_children[j].in())) pd_children[j]->NP_pd()->detach();
    }
    pd_children.resize(n);
  }
  if (static_cast<CORBA::Long>(n) < pd_last_written + 1) {
    pd_last_written = static_cast<CORBA::Long>(n) - 1;
    // The buffer holds more than the value now: make the next toAny
    // assemble the value through a child instead of copying the buffer.
    if (!hasChildren()) makeComponentDynAny(0, false, CORBA::TypeCode::_nil());
  }
  if (pd_cur >= static_cast<CORBA::Long>(n)) {
    pd_state = st_none;
    pd_cur = -1;
  }
}

// ---- children ------------------------------------------------------------

CORBA::DynAny_ptr dynAnyP::child(CORBA::ULong i) const {
  if (i >= pd_children.size()) return CORBA::DynAny::_nil();
  return pd_children[i].in();
}

void dynAnyP::setChild(CORBA::ULong i, CORBA::DynAny_ptr h) {
  if (pd_children.size() < i + 1) pd_children.resize(i + 1);
  pd_children[i] = h;
}

bool dynAnyP::hasChildren() const {
  for (const auto& c : pd_children) {
    if (!CORBA::is_nil(c.in())) return true;
  }
  return false;
}

CORBA::DynAny_ptr dynAnyP::currentComponentDynAny() {
  if (pd_cur < 0) return CORBA::DynAny::_nil();
  const CORBA::ULong i = static_cast<CORBA::ULong>(pd_cur);
  if (CORBA::is_nil(componentTypeCode(i))) return CORBA::DynAny::_nil();
  makeComponentDynAny(i, false, CORBA::TypeCode::_nil());
  CORBA::DynAny_ptr h = child(i);
  if (h->NP_is_nil()) return h;
  h->NP_pd()->addRef();
  return h;
}

void dynAnyP::makeComponentDynAny(CORBA::ULong i, bool replace, CORBA::TypeCode_ptr memberTc) {
  if (pd_children.size() < i + 1) pd_children.resize(i + 1);
  if (!CORBA::is_nil(pd_children[i].in())) {
    if (!replace) return;
    pd_children[i]->NP_pd()->detach();
  }
  if (pd_kind == CORBA::tk_union && replace && i == 1) {
    if (CORBA::is_nil(memberTc)) {
      pd_comp_types[1] = CORBA::TypeCode_member();
      pd_children[1] = CORBA::DynAny::_nil();
      return;
    }
    pd_comp_types[1] = memberTc->NP_aliasExpand();
  }
  CORBA::TypeCode_ptr ctc = componentTypeCode(i);
  if (CORBA::is_nil(ctc)) return;
  CORBA::Any held;
  bool loaded = false;
  if (static_cast<CORBA::Long>(i) <= pd_last_written) {
    const cursor_t c = saveCursor();
    seekComponent(i);
    try {
      bufferedComponentToAny(held);
      loaded = true;
    } catch (const CORBA::DynAny::TypeMismatch&) {
      // The buffered copy cannot be read; the child starts unset.
    }
    restoreCursor(c);
  }
  // Values of a recursive type can be built as deep as one asks: composite
  // components stop where the copier and every peer stop reading.
  if (korvo::tcIsComplex(ctc->kind()) && pd_depth >= korvo::typedNestingLimit) {
    throw CORBA::BAD_TYPECODE(0, CORBA::COMPLETED_NO);
  }
  CORBA::DynAny_var h = newHandle(ctc, false);
  h->NP_pd()->pd_depth = pd_depth + 1;
  if (loaded) {
    try {
      h->NP_pd()->fromAny(held);
    } catch (...) {
      // A child that cannot hold the buffered value is not kept: the
      // component stays in the buffer, and the unowned node goes.
      h->NP_pd()->detach();
      throw;
    }
  }
  pd_children[i] = h._retn();
}

// ---- basic values ----------------------------------------------------------

namespace {

void writeBasic(CORBA::TCKind kind, CORBA::TypeCode_ptr ctc, const void* v, MemBufferedStream& s) {
  // A wide value UTF-16 cannot carry is refused before anything is written.
  if (kind == CORBA::tk_wchar) {
    try {
      korvo::cdr_put_wchar(*static_cast<const CORBA::WChar*>(v), s);
    } catch (const CORBA::DATA_CONVERSION&) {
      throw CORBA::DynAny::InvalidValue();
    }
    return;
  }
  if (korvo::withFixedKind(kind, [&](auto t) { *static_cast<const decltype(t)*>(v) >>= s; })) return;
  switch (kind) {
    case CORBA::tk_any:
      **static_cast<const CORBA::Any* const*>(v) >>= s;
      break;
    case CORBA::tk_TypeCode:
      **static_cast<const CORBA::TypeCode_ptr*>(v) >>= s;
      break;
    case CORBA::tk_objref:
      CORBA::Object::marshalObjRef(*static_cast<const CORBA::Object_ptr*>(v), s);
      break;
    case CORBA::tk_string: {
      const char* str = *static_cast<const char* const*>(v);
      if (!str) str = "";
      const std::size_t n = std::strlen(str);
      const CORBA::ULong bound = ctc->length();
      if (n >= 0xffffffffu || (bound != 0 && bound < n)) throw CORBA::DynAny::InvalidValue();
      const CORBA::ULong len = static_cast<CORBA::ULong>(n + 1);
      len >>= s;
      s.put_char_array(str, static_cast<int>(len));
      break;
    }
    case CORBA::tk_wstring: {
      const CORBA::WChar* str = *static_cast<const CORBA::WChar* const*>(v);
      const CORBA::ULong bound = ctc->length();
      if (str && bound != 0 && std::wcslen(str) > bound) throw CORBA::DynAny::InvalidValue();
      try {
        korvo::cdr_put_wstring(str, s);
      } catch (const CORBA::DATA_CONVERSION&) {
        throw CORBA::DynAny::InvalidValue();
      }
      break;
    }
    default:
      throw CORBA::DynAny::InvalidValue();
  }
}

void readBasic(CORBA::TCKind kind, CORBA::TypeCode_ptr ctc, void* v, MemBufferedStream& s) {
  if (korvo::withFixedKind(kind, [&](auto t) { *static_cast<decltype(t)*>(v) <<= s; })) return;
  switch (kind) {
    case CORBA::tk_any: {
      std::unique_ptr<CORBA::Any> a(new CORBA::Any);
      *a <<= s;
      *static_cast<CORBA::Any**>(v) = a.release();
      break;
    }
    case CORBA::tk_TypeCode: {
      std::unique_ptr<CORBA::TypeCode> t(new CORBA::TypeCode(CORBA::tk_null, 0));
      *t <<= s;
      *static_cast<CORBA::TypeCode_ptr*>(v) = t.release();
      break;
    }
    case CORBA::tk_objref:
      *static_cast<CORBA::Object_ptr*>(v) = CORBA::Object::unmarshalObjRef(s);
      break;
    case CORBA::tk_string: {
      CORBA::ULong n;
      n <<= s;
      if (n > s.unRead()) throw CORBA::DynAny::TypeMismatch();
      const CORBA::ULong bound = ctc->length();
      if (n > 0 && bound != 0 && bound < n - 1) throw CORBA::DynAny::TypeMismatch();
      char* str = CORBA::string_alloc(n ? n - 1 : 0);
      if (!str) _CORBA_new_operator_return_null();
      if (n) {
        s.get_char_array(str, static_cast<int>(n));
        str[n - 1] = '\0';
      } else {
        str[0] = '\0';
      }
      *static_cast<char**>(v) = str;
      break;
    }
    case CORBA::tk_wstring:
      try {
        *static_cast<CORBA::WChar**>(v) = korvo::cdr_get_wstring(s, ctc->length());
      } catch (const CORBA::MARSHAL&) {
        throw CORBA::DynAny::TypeMismatch();
      }
      break;
    default:
      throw CORBA::DynAny::TypeMismatch();
  }
}

}  // namespace

void dynAnyP::insertBasic(CORBA::TCKind kind, const void* value) {
  if (pd_cur < 0) throw CORBA::DynAny::InvalidValue();
  const CORBA::ULong i = static_cast<CORBA::ULong>(pd_cur);
  CORBA::TypeCode_ptr ctc = componentTypeCode(i);
  if (CORBA::is_nil(ctc) || ctc->kind() != kind) throw CORBA::DynAny::InvalidValue();
  CORBA::DynAny_ptr c = child(i);
  if (pd_kind == CORBA::tk_union && i == 0) {
    // Through the discriminator's handle, so that the member follows it.
    discOf(c)->insertSelecting(kind, value);
    return;
  }
  if (!c->NP_is_nil()) {
    if (c->NP_pd()->total() != 1) throw CORBA::DynAny::InvalidValue();
    c->NP_pd()->insertBasic(kind, value);
    return;
  }
  if (!beginWriteComponent()) {
    makeComponentDynAny(i, false, CORBA::TypeCode::_nil());
    c = child(i);
    if (c->NP_is_nil() || c->NP_pd()->total() != 1) throw CORBA::DynAny::InvalidValue();
    c->NP_pd()->insertBasic(kind, value);
    return;
  }
  try {
    writeBasic(kind, ctc, value, pd_buffer);
  } catch (...) {
    // Nothing of the failed write stays behind the components before it.
    pd_buffer.setSize(pd_comp_offset);
    pd_state = st_idle;
    throw;
  }
  endWriteComponent();
}

void dynAnyP::extractBasic(CORBA::TCKind kind, void* value) {
  if (pd_cur < 0) throw CORBA::DynAny::TypeMismatch();
  const CORBA::ULong i = static_cast<CORBA::ULong>(pd_cur);
  CORBA::TypeCode_ptr ctc = componentTypeCode(i);
  if (CORBA::is_nil(ctc) || ctc->kind() != kind) throw CORBA::DynAny::TypeMismatch();
  CORBA::DynAny_ptr c = child(i);
  if (!c->NP_is_nil()) {
    if (c->NP_pd()->total() != 1) throw CORBA::DynAny::TypeMismatch();
    c->NP_pd()->extractBasic(kind, value);
    return;
  }
  if (!beginReadComponent()) throw CORBA::DynAny::TypeMismatch();
  try {
    readBasic(kind, ctc, value, pd_buffer);
  } catch (const CORBA::MARSHAL&) {
    pd_state = st_idle;
    throw CORBA::DynAny::TypeMismatch();
  } catch (...) {
    pd_state = st_idle;
    throw;
  }
  endReadComponent();
}

// ---- components through an Any ------------------------------------------------

void dynAnyP::bufferedComponentToAny(CORBA::Any& any) {
  CORBA::TypeCode_ptr ctc = componentTypeCode(static_cast<CORBA::ULong>(pd_cur));
  MemBufferedStream tmp;
  ctc->NP_fillInit(tmp);
  if (ctc->kind() == CORBA::tk_except) putExceptionId(ctc, tmp);
  if (!beginReadComponent()) throw CORBA::DynAny::TypeMismatch();
  copyValue(ctc, pd_buffer, tmp);
  any.NP_replaceData(ctc, std::move(tmp));
  endReadComponent();
}

void dynAnyP::componentFromAny(const CORBA::Any& any) {
  if (pd_cur < 0) throw CORBA::DynAny::InvalidValue();
  const CORBA::ULong i = static_cast<CORBA::ULong>(pd_cur);
  CORBA::TypeCode_ptr ctc = componentTypeCode(i);
  CORBA::TypeCode_var at = any.type();
  if (CORBA::is_nil(ctc) || !at->NP_expandEqual(ctc, 1)) throw CORBA::DynAny::InvalidValue();
  CORBA::DynAny_ptr c = child(i);
  if (c->NP_is_nil() && beginWriteComponent()) {
    MemBufferedStream src;
    any.NP_getBuffer(src);
    try {
      if (ctc->kind() == CORBA::tk_except) skipExceptionId(src);
      copyValue(ctc, src, pd_buffer);
    } catch (...) {
      pd_buffer.setSize(pd_comp_offset);
      pd_state = st_idle;
      throw;
    }
    endWriteComponent();
    return;
  }
  if (c->NP_is_nil()) {
    makeComponentDynAny(i, false, CORBA::TypeCode::_nil());
    c = child(i);
  }
  c->NP_pd()->fromAny(any);
}

void dynAnyP::componentToAny(CORBA::Any& any) {
  if (pd_cur < 0) throw CORBA::DynAny::TypeMismatch();
  CORBA::DynAny_ptr c = child(static_cast<CORBA::ULong>(pd_cur));
  if (!c->NP_is_nil()) {
    try {
      c->NP_pd()->toAny(any);
    } catch (const CORBA::DynAny::Invalid&) {
      throw CORBA::DynAny::TypeMismatch();
    }
    return;
  }
  bufferedComponentToAny(any);
}

// ---- whole values ------------------------------------------------------------

void dynAnyP::fromAny(const CORBA::Any& any) {
  CORBA::TypeCode_var at = any.type();
  if (!at->NP_expandEqual(pd_tcode, 1)) throw CORBA::DynAny::Invalid();
  const CORBA::Long saved = pd_cur;
  try {
    pd_buffer.rewind_inout_mkr();
    pd_tcode->NP_fillInit(pd_buffer);
    MemBufferedStream src;
    any.NP_getBuffer(src);
    if (pd_kind == CORBA::tk_except) {
      skipExceptionId(src);
      putExceptionId(pd_tcode, pd_buffer);
    }
    copyValue(pd_tcode, src, pd_buffer);
    if (pd_kind == CORBA::tk_sequence) {
      CORBA::ULong count;
      std::memcpy(&count, static_cast<char*>(pd_buffer.startofstream()) + pd_prefix - 4, 4);
      // Every element takes at least one octet, and a bounded sequence
      // holds no more than its bound.
      const CORBA::ULong bound = pd_tcode->length();
      if (count > pd_buffer.alreadyWritten() - pd_prefix || (bound != 0 && count > bound))
        throw CORBA::DynAny::Invalid();
      pd_last_written = static_cast<CORBA::Long>(count) - 1;
      totalComponent(count);
    } else {
      pd_last_written = static_cast<CORBA::Long>(pd_total) - 1;
    }
    pd_state = st_none;
    pd_cur = -1;
    if (hasChildren()) {
      seekComponent(0);
      const CORBA::ULong n = static_cast<CORBA::ULong>(pd_children.size());
      for (CORBA::ULong j = 0; j < n && j < pd_total; ++j) {
        CORBA::DynAny_ptr c = child(j);
        if (!c->NP_is_nil()) {
          CORBA::Any part;
          try {
            bufferedComponentToAny(part);
          } catch (const CORBA::DynAny::TypeMismatch&) {
            throw CORBA::DynAny::Invalid();
          }
          c->NP_real_from_any(part);
        }
        if (j + 1 < n) nextComponent();
      }
      // A union's value lives in its two children.
      if (pd_kind == CORBA::tk_union) pd_last_written = -1;
    }
    if (saved >= 0 && static_cast<CORBA::ULong>(saved) < pd_total) {
      seekComponent(static_cast<CORBA::ULong>(saved));
    } else {
      pd_state = st_none;
      pd_cur = -1;
    }
  } catch (const CORBA::Exception&) {
    writePrefix();
    pd_last_written = -1;
    pd_cur = -1;
    pd_state = st_none;
    throw CORBA::DynAny::Invalid();
  }
}

void dynAnyP::marshalValue(MemBufferedStream& s) {
  if (pd_kind == CORBA::tk_union) {
    CORBA::DynAny_ptr d = child(0);
    // The member must be the one the discriminator selects, else the value
    // would be read back with another member's octets.
    MemBufferedStream disc;
    d->NP_pd()->marshalValue(disc);
    CORBA::Long selected;
    try {
      selected = pd_labels->memberIndexFor(pd_labels->valueIn(disc));
    } catch (const CORBA::DynAny::InvalidValue&) {
      throw CORBA::DynAny::Invalid();
    }
    const dynAnyUnionDisc* u = discOf(d);
    if (selected != (u->noMember() ? -1 : u->memberIndex())) throw CORBA::DynAny::Invalid();
    d->NP_pd()->marshalValue(s);
    if (u->noMember()) return;
    CORBA::DynAny_ptr m = child(1);
    if (m->NP_is_nil()) throw CORBA::DynAny::Invalid();
    m->NP_pd()->marshalValue(s);
    return;
  }
  if (pd_children.size() < pd_total && pd_last_written != static_cast<CORBA::Long>(pd_total) - 1)
    throw CORBA::DynAny::Invalid();
  if (pd_kind == CORBA::tk_sequence) pd_total >>= s;
  MemBufferedStream view(pd_buffer, 1);
  view.rewind_in_mkr();
  view.skip(pd_prefix);
  CORBA::ULong j = 0;
  for (; static_cast<CORBA::Long>(j) <= pd_last_written; ++j) {
    CORBA::DynAny_ptr c = child(j);
    if (!c->NP_is_nil()) {
      c->NP_pd()->marshalValue(s);
      skipValue(componentTypeCode(j), view);
    } else {
      copyValue(componentTypeCode(j), view, s);
    }
  }
  for (; j < pd_total; ++j) {
    CORBA::DynAny_ptr c = child(j);
    if (c->NP_is_nil()) throw CORBA::DynAny::Invalid();
    c->NP_pd()->marshalValue(s);
  }
}

void dynAnyP::toAny(CORBA::Any& any) {
  if (pd_last_written == static_cast<CORBA::Long>(pd_total) - 1 && !hasChildren()) {
    any.NP_replaceData(pd_tcode, pd_buffer);
    return;
  }
  MemBufferedStream tmp;
  pd_tcode->NP_fillInit(tmp);
  if (pd_kind == CORBA::tk_except) putExceptionId(pd_tcode, tmp);
  marshalValue(tmp);
  any.NP_replaceData(pd_tcode, std::move(tmp));
}

// ---- reference counts and destruction ---------------------------------------

void dynAnyP::addRef() {
  korvo_mutex_lock g(dynAnyCountLock());
  ++pd_refcount;
}

void dynAnyP::release() {
  bool last;
  {
    korvo_mutex_lock g(dynAnyCountLock());
    if (pd_refcount > 0) --pd_refcount;
    last = pd_refcount == 0 && pd_detached;
  }
  if (last) destroy();
}

void dynAnyP::detach() {
  korvo_mutex_lock g(dynAnyCountLock());
  pd_detached = true;
}

void dynAnyP::destroy() {
  dynAnyTreeLock tree;
  for (auto& c : pd_children) {
    if (!CORBA::is_nil(c.in())) c->NP_pd()->detach();
  }
  // The discriminator may outlive its union: it must not reach back.
  if (pd_kind == CORBA::tk_union && !pd_children.empty() && !CORBA::is_nil(pd_children[0].in()))
    discOf(pd_children[0].in())->forgetUnion();
  CORBA::DynAny_ptr h = pd_handle;
  delete this;
  h->NP_forget_node();
  delete h;
}
