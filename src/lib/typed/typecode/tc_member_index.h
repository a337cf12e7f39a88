// korvo::tcMemberIndex: where the members of one struct, union, enum or
// exception TypeCode lie in its encapsulation, found in one walk. A TypeCode
// builds its index on the first member query and publishes it atomically;
// after that it is only read, by any number of threads.
#ifndef KORVO_TYPED_TC_MEMBER_INDEX_H
#define KORVO_TYPED_TC_MEMBER_INDEX_H

#include <vector>

#include "korvoORB/basetypes.h"
#include "typed/typecode/tc_cursor.h"

namespace korvo {

class tcMemberIndex {
 public:
  struct Member {
    CORBA::ULong name;   // offset of the member name (its length field)
    CORBA::ULong type;   // offset of the member TypeCode (kind field); unused for enums
    CORBA::ULongLong label;  // union label widened to a ULongLong
  };

  // Walks the encapsulation of a TypeCode of that kind (struct, union, enum,
  // except) at c; a malformed one raises CORBA::BAD_TYPECODE (0, COMPLETED_NO).
  tcMemberIndex(CORBA::ULong kind, tcCursor c);

  CORBA::ULong count() const { return static_cast<CORBA::ULong>(pd_members.size()); }
  const Member& member(CORBA::ULong i) const { return pd_members[i]; }
  // Unions: the default index as stored, the discriminator's alias-expanded
  // kind and the offset of the discriminator TypeCode.
  CORBA::Long defaultIndex() const { return pd_default; }
  CORBA::ULong discriminatorKind() const { return pd_disc_kind; }
  CORBA::ULong discriminator() const { return pd_disc; }

 private:
  std::vector<Member> pd_members;
  CORBA::Long pd_default = -1;
  CORBA::ULong pd_disc_kind = 0;
  CORBA::ULong pd_disc = 0;
};

// The kind of the TypeCode in wire form at c with every outer alias level
// stripped (c is not moved).
CORBA::ULong tcExpandedKind(tcCursor c);

// Reads a member count (aligned ULong) and checks that count items of at
// least minOctets each fit in what remains; else CORBA::BAD_TYPECODE.
CORBA::ULong tcGetCount(tcCursor& c, CORBA::ULong minOctets);

// Reads a union's default index and checks that the members before it fit:
// a default index d >= 0 needs 9 * d + 4 octets after it.
CORBA::Long tcGetDefaultIndex(tcCursor& c);

}  // namespace korvo

#endif  // KORVO_TYPED_TC_MEMBER_INDEX_H
