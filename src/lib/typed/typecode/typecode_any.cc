// The TypeCode operations that hand out or read CORBA::Any values.
#include <cstring>
#include <memory>

#include "korvoORB/any.h"
#include "korvoORB/cdr.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/net_buffered_stream.h"
#include "korvoORB/typecode.h"
#include "korvoORB/union_member.h"
#include "korvoORB/wide_cdr.h"
#include "typed/typecode/tc_access.h"
#include "typed/typecode/tc_member_index.h"
#include "typed/typecode/tc_parse_any.h"
#include "typed/typecode/tc_parse_engine.h"
#include "typed/typecode/tc_writer.h"
#include "typed/typecode/typed_nesting.h"

namespace CORBA {

namespace {

// A label widened to a ULongLong, as a new value image of its width in host
// byte order (a wchar's unit in the memory form of wide characters).
CORBA::Octet* labelImage(ULongLong v, ULong width, ULong kind) {
  CORBA::Octet* image = new CORBA::Octet[8];
  if (kind == tk_wchar) {
    const UShort unit = static_cast<UShort>(v);
    image[0] = 2;
    std::memcpy(image + 1, &unit, 2);
    return image;
  }
  switch (width) {
    case 1:
      image[0] = static_cast<Octet>(v);
      break;
    case 2: {
      const UShort s = static_cast<UShort>(v);
      std::memcpy(image, &s, 2);
      break;
    }
    case 4: {
      const ULong l = static_cast<ULong>(v);
      std::memcpy(image, &l, 4);
      break;
    }
    default:
      std::memcpy(image, &v, 8);
  }
  return image;
}

Any* stringAny(const char* s) {
  auto a = std::make_unique<Any>();
  *a <<= s;
  return a.release();
}

Any* typeCodeAny(TypeCode_ptr tc) {
  TypeCode_var held(tc);
  auto a = std::make_unique<Any>();
  *a <<= held.in();
  return a.release();
}

Any* ulongAny(ULong v) {
  auto a = std::make_unique<Any>();
  *a <<= v;
  return a.release();
}

// The label value of a label Any, read in the width given.
ULongLong labelOf(const Any& label, ULong width, ULong kind) {
  MemBufferedStream view;
  label.NP_getBuffer(view);
  if (kind == tk_wchar) return static_cast<UShort>(korvo::cdr_get_wchar(view));
  switch (width) {
    case 1:
      return korvo::cdr_get<Octet>(view);
    case 2:
      return korvo::cdr_get<UShort>(view);
    case 4:
      return korvo::cdr_get<ULong>(view);
    default:
      return korvo::cdr_get<ULongLong>(view);
  }
}

}  // namespace

Any* TypeCode::member_label(ULong index) const {
  PR_requireKind({tk_union});
  const korvo::tcMemberIndex& members = PR_index();
  if (members.count() == 0) throw BAD_TYPECODE(0, COMPLETED_NO);
  if (index >= members.count()) throw Bounds();
  if (static_cast<Long>(index) == members.defaultIndex()) {
    auto a = std::make_unique<Any>();
    *a <<= Any::from_octet(0);
    return a.release();
  }
  korvo::tcCursor c = korvo::tcAccess::cursor(*this);
  c.seek(members.discriminator());
  c.byteOrder(pd_params.byteOrder());
  TypeCode_ptr disc = korvo::tcRef::fromWire(c).expanded().toTypeCode();
  const ULong width = korvo::tcLabelWidth(members.discriminatorKind());
  // The Any takes over the expanded discriminator and the label image.
  return new Any(disc, labelImage(members.member(index).label, width, members.discriminatorKind()), 1, 1);
}

Any* TypeCode::parameter(Long index) const {
  if (index < 0) throw Bounds();
  const ULong i = static_cast<ULong>(index);
  switch (pd_kind) {
    case tk_objref:
      if (i == 0) return stringAny(id());
      break;
    case tk_struct:
    case tk_except:
      if (i == 0) return stringAny(name());
      return (i - 1) % 2 == 0 ? stringAny(member_name((i - 1) / 2)) : typeCodeAny(member_type((i - 1) / 2));
    case tk_union:
      if (i == 0) return stringAny(name());
      if (i == 1) return typeCodeAny(discriminator_type());
      switch ((i - 2) % 3) {
        case 0:
          return member_label((i - 2) / 3);
        case 1:
          return stringAny(member_name((i - 2) / 3));
        default:
          return typeCodeAny(member_type((i - 2) / 3));
      }
    case tk_enum:
      if (i == 0) return stringAny(name());
      return stringAny(member_name(i - 1));
    case tk_string:
    case tk_wstring:
      if (i == 0) return ulongAny(pd_bound);
      break;
    case tk_fixed: {
      if (i > 1) break;
      auto a = std::make_unique<Any>();
      if (i == 0) {
        *a <<= fixed_digits();
      } else {
        *a <<= fixed_scale();
      }
      return a.release();
    }
    case tk_sequence:
    case tk_array:
      if (i == 0) return typeCodeAny(content_type());
      if (i == 1) return ulongAny(length());
      break;
    case tk_alias:
      if (i == 0) return stringAny(name());
      if (i == 1) return typeCodeAny(content_type());
      break;
    default:
      break;
  }
  throw Bounds();
}

TypeCode::TypeCode(const char* repoId, const char* name, const TypeCode& discriminator, const UnionMemberSeq& members)
    : pd_kind(tk_union), pd_bound(0), pd_params(), pd_index(nullptr) {
  if (is_nil(const_cast<TypeCode*>(&discriminator))) throw BAD_TYPECODE(0, COMPLETED_NO);
  const ULong discKind = korvo::tcRef::of(discriminator).expanded().kind;
  const ULong width = korvo::tcLabelWidth(discKind);
  if (width == 0) throw BAD_PARAM(0, COMPLETED_NO);
  // The default member is the first whose label is an octet.
  Long defaultIndex = -1;
  for (ULong i = 0; i < members.length() && defaultIndex < 0; ++i) {
    TypeCode_var labelType = members[i].label.type();
    if (!is_nil(labelType) && labelType->kind() == tk_octet) defaultIndex = static_cast<Long>(i);
  }
  korvo::tcBeginParams(pd_params);
  korvo::tcPutString(repoId, pd_params);
  korvo::tcPutString(name, pd_params);
  korvo::tcPutTypeCode(&discriminator, pd_params);
  defaultIndex >>= pd_params;
  members.length() >>= pd_params;
  bool recursive = false;
  for (ULong i = 0; i < members.length(); ++i) {
    ULongLong label = 0;
    if (static_cast<Long>(i) != defaultIndex) {
      TypeCode_var labelType = members[i].label.type();
      if (!labelType->equal(const_cast<TypeCode*>(&discriminator))) throw BAD_PARAM(0, COMPLETED_NO);
      label = labelOf(members[i].label, width, discKind);
    }
    korvo::tcPutLabel(width, label, pd_params);
    korvo::tcPutString(members[i].name, pd_params);
    recursive = korvo::tcPutTypeCode(members[i].type, pd_params) || recursive;
  }
  if (recursive) PR_finish(true);
}

}  // namespace CORBA

namespace korvo {

namespace {

// An exception value in an Any travels as its repository id, then its
// members; the id must be the TypeCode's own unless that one is empty.
template <class S>
void copyExceptionId(const CORBA::TypeCode& t, S& src, MemBufferedStream& dest) {
  const CORBA::ULong len = cdr_get<CORBA::ULong>(src);
  if (len == 0 || src.overrun(len)) _CORBA_marshal_error();
  CORBA::Char* id = static_cast<CORBA::Char*>(dest.align_and_put_bytes(ALIGN_4, 4 + len)) + 4;
  std::memcpy(id - 4, &len, 4);
  src.get_char_array(id, static_cast<int>(len));
  if (id[len - 1] != '\0') _CORBA_marshal_error();
  const char* expected = t.id();
  if (*expected && std::strcmp(expected, reinterpret_cast<const char*>(id)) != 0) _CORBA_marshal_error();
}

// A nested Any is copied straight from the source to dest, its TypeCode
// first and then its value by an engine of its own, in the same mode. It is
// not built as an Any and marshalled again: that would copy each nested
// level twice, and Anys nested d deep 2^d times.
template <class S>
void copyAny(S& src, MemBufferedStream& dest, CORBA::Boolean memAlign, bool heldSource) {
  typedNestingGuard level;
  CORBA::TypeCode tc(CORBA::tk_null);
  tc <<= src;
  tc >>= dest;
  if (tc.kind() == CORBA::tk_null || tc.kind() == CORBA::tk_void) return;
  CORBA::TypeCode_var expanded;
  CORBA::TypeCode* t = &tc;
  if (tc.kind() == CORBA::tk_alias) {
    expanded = tc.NP_aliasExpand();
    t = expanded.in();
  }
  if (t->kind() == CORBA::tk_except) copyExceptionId(*t, src, dest);
  tcParseEngine engine(t, &src);
  if (heldSource) engine.NP_heldSource();
  engine.parse(dest, memAlign);
}

}  // namespace

void tcCopyAny(MemBufferedStream& src, MemBufferedStream& dest, CORBA::Boolean memAlign, bool heldSource) {
  copyAny(src, dest, memAlign, heldSource);
}
void tcCopyAny(NetBufferedStream& src, MemBufferedStream& dest, CORBA::Boolean memAlign, bool heldSource) {
  copyAny(src, dest, memAlign, heldSource);
}

}  // namespace korvo
