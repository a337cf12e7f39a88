// The TypeCode operations that hand out or read CORBA::Any values.
#include "korvoORB/exceptions.h"
#include "korvoORB/typecode.h"

namespace CORBA {

Any* TypeCode::member_label(ULong) const { throw NO_IMPLEMENT(0, COMPLETED_NO); }

Any* TypeCode::parameter(Long) const { throw NO_IMPLEMENT(0, COMPLETED_NO); }

TypeCode::TypeCode(const char*, const char*, const TypeCode&, const UnionMemberSeq&)
    : pd_kind(tk_union), pd_bound(0), pd_params(), pd_index(nullptr) {
  throw NO_IMPLEMENT(0, COMPLETED_NO);
}

}  // namespace CORBA
