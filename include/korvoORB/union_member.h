// CORBA::UnionMember: one member of a union as the union TypeCode's
// constructor and CORBA::ORB::create_union_tc take it: its name, its label
// (an Any holding a value of the discriminator's type, or the octet 0 for
// the default member), its TypeCode and its (nil) interface repository type.
// Each field owns what it holds; copies are deep. Members do not travel:
// their marshalling and sizing raise CORBA::NO_IMPLEMENT (0, COMPLETED_NO).
// A plain value used by one thread at a time; no lock.
#ifndef KORVOORB_UNION_MEMBER_H
#define KORVOORB_UNION_MEMBER_H

#include "korvoORB/any.h"
#include "korvoORB/basetypes.h"
#include "korvoORB/export.h"
#include "korvoORB/ir_object.h"
#include "korvoORB/string.h"
#include "korvoORB/typecode.h"

class MemBufferedStream;
class NetBufferedStream;

namespace CORBA {

struct KORVOORB_EXPORT UnionMember {
  String_member name;
  Any label;
  TypeCode_member type;
  IDLType_member type_def;

  ULong NP_alignedSize(ULong initialoffset) const;
  void operator>>=(NetBufferedStream& s) const;
  void operator>>=(MemBufferedStream& s) const;
  void operator<<=(NetBufferedStream& s);
  void operator<<=(MemBufferedStream& s);
};

}  // namespace CORBA

#endif  // KORVOORB_UNION_MEMBER_H
