// The TypeCode operations that hand out or read CORBA::Any values.
#include "korvoORB/any.h"
#include "korvoORB/exceptions.h"
#include "korvoORB/net_buffered_stream.h"
#include "korvoORB/typecode.h"
#include "tc_parse_any.h"

namespace CORBA {

Any* TypeCode::member_label(ULong) const { throw NO_IMPLEMENT(0, COMPLETED_NO); }

Any* TypeCode::parameter(Long) const { throw NO_IMPLEMENT(0, COMPLETED_NO); }

TypeCode::TypeCode(const char*, const char*, const TypeCode&, const UnionMemberSeq&)
    : pd_kind(tk_union), pd_bound(0), pd_params(), pd_index(nullptr) {
  throw NO_IMPLEMENT(0, COMPLETED_NO);
}

}  // namespace CORBA

namespace korvo {

namespace {

template <class S>
void copyAny(S& src, MemBufferedStream& dest, CORBA::Boolean memAlign) {
  CORBA::Any a;
  a <<= src;
  if (memAlign) {
    a.NP_memAlignMarshal(dest);
  } else {
    a >>= dest;
  }
}

}  // namespace

void tcCopyAny(MemBufferedStream& src, MemBufferedStream& dest, CORBA::Boolean memAlign) {
  copyAny(src, dest, memAlign);
}
void tcCopyAny(NetBufferedStream& src, MemBufferedStream& dest, CORBA::Boolean memAlign) {
  copyAny(src, dest, memAlign);
}

}  // namespace korvo
