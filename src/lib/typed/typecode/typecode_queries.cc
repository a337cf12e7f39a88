// The TypeCode queries that answer from the encapsulation alone. Member
// queries go through the member index, so walking all members is linear.
#include <cstdint>

#include "korvoORB/exceptions.h"
#include "korvoORB/typecode.h"
#include "typed/typecode/tc_access.h"
#include "typed/typecode/tc_member_index.h"

namespace CORBA {

namespace {

[[noreturn]] void badTypeCode() { throw BAD_TYPECODE(0, COMPLETED_NO); }

// A cursor just past the byte-order octet of tc's encapsulation.
korvo::tcCursor begun(const TypeCode& tc) {
  korvo::tcCursor c = korvo::tcAccess::cursor(tc);
  c.begin();
  return c;
}

// A cursor just past the id and the name.
korvo::tcCursor afterNames(const TypeCode& tc) {
  korvo::tcCursor c = begun(tc);
  c.getString();
  c.getString();
  return c;
}

}  // namespace

const char* TypeCode::id() const {
  PR_requireKind({tk_objref, tk_struct, tk_union, tk_enum, tk_alias, tk_except});
  korvo::tcCursor c = begun(*this);
  return c.getString();
}

const char* TypeCode::name() const {
  PR_requireKind({tk_objref, tk_struct, tk_union, tk_enum, tk_alias, tk_except});
  korvo::tcCursor c = begun(*this);
  c.getString();
  return c.getString();
}

ULong TypeCode::member_count() const {
  PR_requireKind({tk_struct, tk_union, tk_enum, tk_except});
  const ULong n = PR_index().count();
  // An exception may have no members, but a struct, union or enum with none is reported as a bad
  // TypeCode.
  if (n == 0 && pd_kind != tk_except) badTypeCode();
  return n;
}

const char* TypeCode::member_name(ULong index) const {
  // The kind check happens inside member_count, which also turns away an empty struct, union or
  // enum before the bounds test.
  const ULong n = member_count();
  if (index >= n) throw Bounds();
  korvo::tcCursor c = korvo::tcAccess::cursor(*this);
  // The index holds the position of each member's name, so the cursor jumps there without stepping
  // over earlier members.
  c.seek(PR_index().member(index).name);
  // The cursor's byte order is the encapsulation's own.
  c.byteOrder(pd_params.byteOrder());
  return c.getString();
}

TypeCode_ptr TypeCode::member_type(ULong index) const {
  // This check is narrower than the one in member_count, which lets tk_enum through: enum members
  // have names but no types.
  PR_requireKind({tk_struct, tk_union, tk_except});
  const ULong n = member_count();
  if (index >= n) throw Bounds();
  korvo::tcCursor c = korvo::tcAccess::cursor(*this);
  c.seek(PR_index().member(index).type);
  c.byteOrder(pd_params.byteOrder());
  return korvo::tcFromWire(c);
}

TypeCode_ptr TypeCode::discriminator_type() const {
  PR_requireKind({tk_union});
  korvo::tcCursor c = afterNames(*this);
  return korvo::tcFromWire(c);
}

Long TypeCode::default_index() const {
  PR_requireKind({tk_union});
  korvo::tcCursor c = afterNames(*this);
  // The default index comes right after the discriminator's TypeCode, which has to be stepped over
  // first.
  c.skipTypeCode();
  return korvo::tcGetDefaultIndex(c);
}

ULong TypeCode::length() const {
  PR_requireKind({tk_string, tk_wstring, tk_sequence, tk_array});
  // String kinds keep their bound in pd_bound; for a sequence or array the length follows the
  // element type in the encapsulation.
  if (korvo::tcIsStringKind(pd_kind)) return pd_bound;
  korvo::tcCursor c = begun(*this);
  c.skipTypeCode();
  return c.getULong();
}

TypeCode_ptr TypeCode::content_type() const {
  PR_requireKind({tk_sequence, tk_array, tk_alias});
  // An alias carries an id and a name ahead of its content type, while a sequence or array starts
  // with it.
  korvo::tcCursor c = pd_kind == tk_alias ? afterNames(*this) : begun(*this);
  return korvo::tcFromWire(c);
}

UShort TypeCode::fixed_digits() const {
  PR_requireKind({tk_fixed});
  // Digits and scale are both unpacked from pd_bound, so tk_fixed needs no cursor.
  return korvo::tcFixedDigits(pd_bound);
}

Short TypeCode::fixed_scale() const {
  PR_requireKind({tk_fixed});
  return korvo::tcFixedScale(pd_bound);
}

Long TypeCode::param_count() const {
  switch (pd_kind) {
    case tk_objref:
    case tk_string:
    case tk_wstring:
      return 1;
    case tk_fixed:
      return 2;
    case tk_struct:
    case tk_except:
      // One name, then a name and a type per member: 3 members give 7. The 64-bit product cannot
      // wrap before the cast.
      return static_cast<Long>(2 * static_cast<std::int64_t>(member_count()) + 1);
    case tk_union:
      // Name and discriminator, then label, name and type per member: 3 members give 11, matching
      // the indexes parameter() accepts.
      return static_cast<Long>(3 * static_cast<std::int64_t>(member_count()) + 2);
    case tk_enum:
      return static_cast<Long>(static_cast<std::int64_t>(member_count()) + 1);
    case tk_sequence:
    case tk_array:
    case tk_alias:
      return 2;
    default:
      return 0;
  }
}

}  // namespace CORBA
