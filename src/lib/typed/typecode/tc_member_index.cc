/*
 * Scans the parameters of a struct, union, enum or exception once and records the offsets of each
 * member's name and type, so that a member can later be reached without another walk. For a union
 * it first finds the discriminator's expanded kind, which fixes how wide each label is. Counts are
 * checked against the octets left before memory is reserved.
 */
#include "typed/typecode/tc_member_index.h"

#include <cstdint>

#include "korvoORB/exceptions.h"
#include "korvoORB/typecode.h"
#include "typed/typecode/typed_nesting.h"

namespace korvo {

namespace {
[[noreturn]] void badTypeCode() { throw CORBA::BAD_TYPECODE(0, CORBA::COMPLETED_NO); }
}  // namespace

// With 20 octets left and a minimum of 9, a count of 2 passes and 3 is refused. minOctets must not
// be 0.
CORBA::ULong tcGetCount(tcCursor& c, CORBA::ULong minOctets) {
  const CORBA::ULong n = c.getULong();
  // By division, so that no count can wrap the product.
  if (n > c.remaining() / minOctets) badTypeCode();
  return n;
}

CORBA::Long tcGetDefaultIndex(tcCursor& c) {
  const CORBA::Long d = c.getLong();
  // The member count is still unread, so this tests only whether d members and a count could fit:
  // 2 needs 22 octets. A negative index passes unchecked.
  if (d >= 0 && 9 * static_cast<std::uint64_t>(d) + 4 > c.remaining()) badTypeCode();
  return d;
}

CORBA::ULong tcExpandedKind(tcCursor c) {
  CORBA::ULong kind = c.getKind();
  for (unsigned int level = 0; kind == CORBA::tk_alias; ++level) {
    if (level >= typedNestingLimit) badTypeCode();
    c.enter();
    c.getString();
    c.getString();
    kind = c.getKind();
  }
  return kind;
}

tcMemberIndex::tcMemberIndex(CORBA::ULong kind, tcCursor c) {
  c.begin();
  c.getString();
  c.getString();
  CORBA::ULong width = 0;
  if (kind == CORBA::tk_union) {
    c.align(4);
    pd_disc = c.offset();
    // Taken by value, so c still stands at the discriminator for skipTypeCode() to pass.
    pd_disc_kind = tcExpandedKind(c);
    width = tcLabelWidth(pd_disc_kind);
    if (width == 0) badTypeCode();
    c.skipTypeCode();
    pd_default = tcGetDefaultIndex(c);
  }
  // The fewest octets one member can take: a name (5) for an enumerator, a
  // name and a kind (9) for the others.
  const CORBA::ULong minOctets = kind == CORBA::tk_enum ? 5 : 9;
  const CORBA::ULong n = tcGetCount(c, minOctets);
  if (pd_default >= 0 && static_cast<CORBA::ULong>(pd_default) >= n) badTypeCode();
  pd_members.reserve(n);
  for (CORBA::ULong i = 0; i < n; ++i) {
    Member m{0, 0, 0};
    if (kind == CORBA::tk_union) m.label = c.getLabel(pd_disc_kind);
    // Padding is skipped first so that the stored offset is that of the name's length field.
    c.align(4);
    m.name = c.offset();
    c.getString();
    if (kind != CORBA::tk_enum) {
      c.align(4);
      m.type = c.offset();
      c.skipTypeCode();
    }
    pd_members.push_back(m);
  }
}

}  // namespace korvo
