// DynUnion: the discriminator selects and clears members, member_name and
// set_as_default set the discriminator, the value chosen to select the
// default (or no member) for every discriminator kind, and unions whose
// labels leave no value free.
#include <gtest/gtest.h>

#include "typed/dyn_samples.h"

using namespace dyntest;

namespace {

CORBA::DynUnion_ptr newUnion(CORBA::TypeCode_ptr t) { return orb()->create_dyn_union(t); }

// The union's value after a round trip: its discriminator read by kind as a
// 64-bit number.
long long discriminatorOf(CORBA::DynUnion_ptr u) {
  CORBA::DynAny_var d = u->discriminator();
  switch (u->discriminator_kind()) {
    case CORBA::tk_short:
      return d->get_short();
    case CORBA::tk_ushort:
      return d->get_ushort();
    case CORBA::tk_long:
      return d->get_long();
    case CORBA::tk_ulong:
      return d->get_ulong();
    case CORBA::tk_boolean:
      return d->get_boolean();
    case CORBA::tk_char:
      return static_cast<unsigned char>(d->get_char());
    case CORBA::tk_enum:
      return CORBA::DynEnum_var(CORBA::DynEnum::_narrow(d))->value_as_ulong();
    default:
      ADD_FAILURE() << "discriminator kind";
      return -1;
  }
}

}  // namespace

TEST(DynUnion, DiscriminatorSelectsAndClearsTheMember) {
  CORBA::TypeCode_var t = unionTc("Pick", CORBA::_tc_long, {{"a", CORBA::_tc_long, 1}, {"b", CORBA::_tc_string, 2}});
  CORBA::DynUnion_var u = newUnion(t);
  CORBA::DynAny_var d = u->discriminator();
  d->insert_long(7);  // no label: no active member
  EXPECT_EQ(u->member_kind(), CORBA::tk_null);
  EXPECT_TRUE(CORBA::is_nil(CORBA::DynAny_var(u->member()).in()));
  EXPECT_EQ(u->member_name(), nullptr);
  EXPECT_TRUE(u->set_as_default());
  {
    CORBA::Any_var a = u->to_any();
    CORBA::DynUnion_var r = CORBA::DynUnion::_narrow(CORBA::DynAny_var(orb()->create_dyn_any(a)));
    EXPECT_EQ(discriminatorOf(r), 7);
    EXPECT_EQ(r->member_kind(), CORBA::tk_null);
  }
  d->insert_long(1);
  EXPECT_EQ(u->member_kind(), CORBA::tk_long);
  CORBA::String_var n = u->member_name();
  EXPECT_STREQ(n.in(), "a");
  EXPECT_THROW(delete u->to_any(), CORBA::DynAny::Invalid);  // member unset
  CORBA::DynAny_var m = u->member();
  m->insert_long(-8);
  {
    CORBA::Any_var a = u->to_any();
    CORBA::DynUnion_var r = CORBA::DynUnion::_narrow(CORBA::DynAny_var(orb()->create_dyn_any(a)));
    EXPECT_EQ(discriminatorOf(r), 1);
    EXPECT_EQ(CORBA::DynAny_var(r->member())->get_long(), -8);
  }
  // Another label selects a fresh member; the same label keeps it.
  d->insert_long(1);
  EXPECT_EQ(CORBA::DynAny_var(u->member())->get_long(), -8);
  d->insert_long(2);
  EXPECT_EQ(u->member_kind(), CORBA::tk_string);
  EXPECT_THROW(CORBA::DynAny_var(u->member())->get_string(), CORBA::DynAny::TypeMismatch);
  // A discriminator value of another type.
  EXPECT_THROW(d->insert_short(1), CORBA::DynAny::InvalidValue);
  // Writing the discriminator through the union itself selects alike.
  u->rewind();
  u->insert_long(1);
  EXPECT_EQ(u->member_kind(), CORBA::tk_long);
}

TEST(DynUnion, MemberNameAndSetAsDefault) {
  CORBA::TypeCode_var t = unionTc(
      "Pick3", CORBA::_tc_long, {{"a", CORBA::_tc_long, 1}, {"b", CORBA::_tc_long, 2}, {"c", CORBA::_tc_string, 0}}, 2);
  CORBA::DynUnion_var u = newUnion(t);
  u->member_name("b");
  EXPECT_EQ(discriminatorOf(u), 2);
  EXPECT_FALSE(u->set_as_default());
  u->set_as_default(0);
  EXPECT_EQ(discriminatorOf(u), 2);
  u->set_as_default(1);
  EXPECT_TRUE(u->set_as_default());
  CORBA::String_var n = u->member_name();
  EXPECT_STREQ(n.in(), "c");
  EXPECT_EQ(discriminatorOf(u), -2147483647LL);
  u->member_name(nullptr);  // does nothing
  EXPECT_THROW(u->member_name("d"), CORBA::BAD_PARAM);
  u->member_name("c");
  CORBA::DynAny_var m = u->member();
  m->insert_string("fallback");
  CORBA::Any_var a = u->to_any();
  CORBA::DynUnion_var r = CORBA::DynUnion::_narrow(CORBA::DynAny_var(orb()->create_dyn_any(a)));
  EXPECT_TRUE(r->set_as_default());
  CORBA::String_var got = CORBA::DynAny_var(r->member())->get_string();
  EXPECT_STREQ(got.in(), "fallback");
}

// The value set_as_default(true) writes for a union without a default
// member: the first value, counting up from the kind's start, that no label
// uses.
TEST(DynUnion, ImplicitDefaultForEveryDiscriminatorKind) {
  CORBA::TypeCode_var colours = enumTc("Colour", {"red", "green", "blue"});
  struct Case {
    const char* what;
    CORBA::TypeCode_ptr disc;
    std::vector<CORBA::ULong> labels;
    long long want;
  } cases[] = {
      {"short", CORBA::_tc_short, {0x8001, 0}, -32766},  // labels -32767 and 0
      {"long", CORBA::_tc_long, {0x80000001u, 5}, -2147483646LL},
      {"ushort", CORBA::_tc_ushort, {0, 1, 3}, 2},
      {"ulong", CORBA::_tc_ulong, {1}, 0},
      {"boolean", CORBA::_tc_boolean, {0}, 1},
      {"char", CORBA::_tc_char, {0, 1}, 2},
      {"enum", colours, {0, 2}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<UnionArm> arms;
    const char* names[] = {"m0", "m1", "m2"};
    for (std::size_t i = 0; i < c.labels.size(); ++i) arms.push_back({names[i], CORBA::_tc_long, c.labels[i]});
    CORBA::TypeCode_var t = unionTc("U", c.disc, arms);
    CORBA::DynUnion_var u = newUnion(t);
    u->member_name("m0");
    u->set_as_default(1);
    EXPECT_EQ(u->member_kind(), CORBA::tk_null);
    EXPECT_TRUE(u->set_as_default());
    EXPECT_EQ(discriminatorOf(u), c.want);
    CORBA::Any_var a = u->to_any();
    CORBA::DynUnion_var r = CORBA::DynUnion::_narrow(CORBA::DynAny_var(orb()->create_dyn_any(a)));
    EXPECT_EQ(discriminatorOf(r), c.want);
    EXPECT_EQ(r->member_kind(), CORBA::tk_null);
  }
}

// Unions whose labels take every discriminator value: set_as_default(true)
// without a default member does nothing, and a default member that no value
// selects raises InvalidValue instead of searching without end.
TEST(DynUnion, FullUnionsStopTheDefaultSearch) {
  CORBA::TypeCode_var two = enumTc("Two", {"left", "right"});
  struct Case {
    const char* what;
    CORBA::TypeCode_ptr disc;
  } cases[] = {{"boolean", CORBA::_tc_boolean}, {"enum", two}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CORBA::TypeCode_var full = unionTc("Full", c.disc, {{"f", CORBA::_tc_long, 0}, {"t", CORBA::_tc_long, 1}});
    CORBA::DynUnion_var u = newUnion(full);
    u->member_name("t");
    u->set_as_default(1);
    CORBA::String_var n = u->member_name();
    EXPECT_STREQ(n.in(), "t");
    EXPECT_EQ(discriminatorOf(u), 1);
    // With a default member besides both labels no value selects it.
    CORBA::TypeCode_var withDefault = unionTc(
        "FullDefault", c.disc, {{"f", CORBA::_tc_long, 0}, {"t", CORBA::_tc_long, 1}, {"d", CORBA::_tc_long, 0}}, 2);
    CORBA::DynUnion_var v = newUnion(withDefault);
    v->member_name("f");
    EXPECT_THROW(v->set_as_default(1), CORBA::DynAny::InvalidValue);
    EXPECT_THROW(v->member_name("d"), CORBA::DynAny::InvalidValue);
    // The union is unchanged.
    CORBA::String_var still = v->member_name();
    EXPECT_STREQ(still.in(), "f");
  }
}

TEST(DynUnion, EnumDiscriminatorSelectsByName) {
  CORBA::TypeCode_var e = enumTc("Shape", {"dot", "line", "box"});
  CORBA::TypeCode_var t = unionTc(
      "Figure", e, {{"len", CORBA::_tc_double, 1}, {"w", CORBA::_tc_long, 2}, {"none", CORBA::_tc_octet, 0}}, 2);
  CORBA::DynUnion_var u = newUnion(t);
  CORBA::DynEnum_var d = CORBA::DynEnum::_narrow(CORBA::DynAny_var(u->discriminator()));
  ASSERT_FALSE(CORBA::is_nil(d.in()));
  d->value_as_string("box");
  EXPECT_EQ(u->member_kind(), CORBA::tk_long);
  d->value_as_string("dot");
  EXPECT_EQ(u->member_kind(), CORBA::tk_octet);
  EXPECT_TRUE(u->set_as_default());
  EXPECT_EQ(u->discriminator_kind(), CORBA::tk_enum);
  EXPECT_THROW(d->value_as_string("circle"), CORBA::BAD_PARAM);
}

// A label used by two members selects the first of them, as the value
// copier reads a received value of such a union: the value assembled again
// reads back the same, and a value with the second member cannot be built.
TEST(DynUnion, ALabelUsedTwiceSelectsItsFirstMember) {
  CORBA::TypeCode_var t =
      unionTc("Twice", CORBA::_tc_long, {{"first", CORBA::_tc_double, 4}, {"second", CORBA::_tc_short, 4}});
  MemBufferedStream s;
  t->NP_fillInit(s);
  CORBA::Long(4) >>= s;
  CORBA::Double(6.25) >>= s;
  CORBA::Any a;
  a.NP_replaceData(t, s);
  CORBA::DynUnion_var u = CORBA::DynUnion::_narrow(CORBA::DynAny_var(orb()->create_dyn_any(a)));
  EXPECT_EQ(u->member_kind(), CORBA::tk_double);
  EXPECT_EQ(CORBA::DynAny_var(u->member())->get_double(), 6.25);
  CORBA::Any_var back = u->to_any();
  EXPECT_EQ(wireBytes(back), wireBytes(a));
  u->member_name("second");
  CORBA::DynAny_var(u->member())->insert_short(3);
  EXPECT_THROW(delete u->to_any(), CORBA::DynAny::Invalid);
}

// A discriminator written after the member, through the union's cursor,
// selects its own member: the value assembled never pairs a discriminator
// with another member's octets (a long read back as a string's length).
TEST(DynUnion, ADiscriminatorWrittenAfterTheMemberReselects) {
  CORBA::TypeCode_var t = unionTc("Pick", CORBA::_tc_long, {{"a", CORBA::_tc_long, 1}, {"b", CORBA::_tc_string, 2}});
  for (const CORBA::Long n : {CORBA::Long(100000), CORBA::Long(0x10000000)}) {
    CORBA::DynUnion_var u = newUnion(t);
    u->member_name("a");
    CORBA::DynAny_var(u->member())->insert_long(n);
    u->seek(0);
    u->insert_long(2);
    EXPECT_EQ(u->member_kind(), CORBA::tk_string);
    EXPECT_THROW(delete u->to_any(), CORBA::DynAny::Invalid);  // b unset
    CORBA::DynAny_var(u->member())->insert_string("bee");
    CORBA::Any_var a = u->to_any();
    // Both 8-octet phases: appended and re-encoded.
    for (const int prefix : {0, 4}) {
      MemBufferedStream out;
      for (int i = 0; i < prefix; ++i) CORBA::Octet(0) >>= out;
      a.in() >>= out;
      MemBufferedStream in(out);
      in.skip(prefix);
      CORBA::Any r;
      r <<= in;
      CORBA::DynUnion_var ru = CORBA::DynUnion::_narrow(CORBA::DynAny_var(orb()->create_dyn_any(r)));
      EXPECT_EQ(discriminatorOf(ru), 2);
      CORBA::String_var b = CORBA::DynAny_var(ru->member())->get_string();
      EXPECT_STREQ(b.in(), "bee");
    }
  }
}

// Any negative default index means no default member: a received value
// whose discriminator matches no label holds no member and assembles again.
TEST(DynUnion, ANegativeDefaultIndexMeansNoDefault) {
  CORBA::TypeCode_var t = unionTc("Neg", CORBA::_tc_long, {{"a", CORBA::_tc_long, 1}}, -5);
  MemBufferedStream s;
  t->NP_fillInit(s);
  CORBA::Long(9) >>= s;
  CORBA::Any a;
  a.NP_replaceData(t, s);
  CORBA::DynUnion_var u = CORBA::DynUnion::_narrow(CORBA::DynAny_var(orb()->create_dyn_any(a)));
  EXPECT_EQ(u->member_kind(), CORBA::tk_null);
  CORBA::Any_var back = u->to_any();
  EXPECT_EQ(wireBytes(back), wireBytes(a));
}

// 64-bit discriminators select by all 64 bits, in both signs; the value
// chosen to select no member is the first free one counting up from the
// kind's start (one above the minimum for long long, 0 for unsigned).
TEST(DynUnion, LongLongDiscriminators) {
  const CORBA::ULongLong high = 0x8000000000000001ULL;
  // The labels are ULongLong in the member table: the minimum of long long.
  std::vector<CORBA::PR_unionMember> m = {
      {"low", CORBA::TypeCode::_duplicate(CORBA::_tc_short), 1},
      {"min", CORBA::TypeCode::_duplicate(CORBA::_tc_long), 0x8000000000000000ULL},
      {"start", CORBA::TypeCode::_duplicate(CORBA::_tc_octet), 0x8000000000000001ULL}};
  CORBA::TypeCode_var t = new CORBA::TypeCode("IDL:dyntest/Wide:1.0", "Wide", *CORBA::_tc_longlong, m.data(), 3, -1);
  CORBA::DynUnion_var u = newUnion(t);
  CORBA::DynAny_var d = u->discriminator();
  d->insert_longlong(-9223372036854775807LL - 1);
  EXPECT_EQ(u->member_kind(), CORBA::tk_long);
  d->insert_longlong(1);
  EXPECT_EQ(u->member_kind(), CORBA::tk_short);
  u->set_as_default(1);
  EXPECT_EQ(d->get_longlong(), -9223372036854775807LL + 1) << "after the two labels taken at the start";
  EXPECT_EQ(u->member_kind(), CORBA::tk_null);
  EXPECT_THROW(d->insert_long(1), CORBA::DynAny::InvalidValue);

  std::vector<CORBA::PR_unionMember> um = {{"zero", CORBA::TypeCode::_duplicate(CORBA::_tc_short), 0},
                                           {"high", CORBA::TypeCode::_duplicate(CORBA::_tc_double), high}};
  CORBA::TypeCode_var ut = new CORBA::TypeCode("IDL:dyntest/UWide:1.0", "UWide", *CORBA::_tc_ulonglong, um.data(), 2, -1);
  CORBA::DynUnion_var v = newUnion(ut);
  CORBA::DynAny_var vd = v->discriminator();
  vd->insert_ulonglong(high);
  EXPECT_EQ(v->member_kind(), CORBA::tk_double);
  vd->insert_ulonglong(high & 0xffffffffULL);  // the low half alone selects nothing
  EXPECT_EQ(v->member_kind(), CORBA::tk_null);
  v->member_name("high");
  EXPECT_EQ(vd->get_ulonglong(), high);
  CORBA::DynAny_var(v->member())->insert_double(2.5);
  CORBA::Any_var a = v->to_any();
  CORBA::DynUnion_var r = CORBA::DynUnion::_narrow(CORBA::DynAny_var(orb()->create_dyn_any(a)));
  EXPECT_EQ(CORBA::DynAny_var(r->discriminator())->get_ulonglong(), high);
  EXPECT_EQ(CORBA::DynAny_var(r->member())->get_double(), 2.5);
  v->set_as_default(1);
  EXPECT_EQ(vd->get_ulonglong(), 1u);
  // member_label gives the 64-bit label back.
  CORBA::Any_var label = ut->member_label(1);
  CORBA::ULongLong got = 0;
  EXPECT_TRUE(label.in() >>= got);
  EXPECT_EQ(got, high);
}
