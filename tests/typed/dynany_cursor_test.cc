// The DynAny cursor: seek, next, rewind and current_component at each end of
// every class, and where inserts raise InvalidValue and gets TypeMismatch.
#include <gtest/gtest.h>

#include "typed/dyn_samples.h"

using namespace dyntest;

namespace {

// What the cursor of a handle with n components does, step by step.
struct Step {
  const char* what;
  std::function<CORBA::Boolean(CORBA::DynAny_ptr)> op;  // returns the operation's answer
  CORBA::Boolean result;
  bool hasCurrent;  // current_component() is not nil afterwards
};

CORBA::Boolean seekTo(CORBA::DynAny_ptr d, CORBA::Long i) { return d->seek(i); }

// The steps run in order on one handle, so each expected result depends on the position the step
// before it left behind. Adding, removing or moving a step can change what the later ones should
// expect.
void runSteps(CORBA::DynAny_ptr d, const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(s.op(d), s.result);
    // The component is fetched after refused operations too, because a false answer alone does not
    // tell whether the cursor stayed on a component or left them all. The _var releases the
    // reference that each call returns.
    CORBA::DynAny_var c = d->current_component();
    EXPECT_EQ(!CORBA::is_nil(c.in()), s.hasCurrent);
  }
}

}  // namespace

TEST(DynAnyCursor, StructOfThreeMembers) {
  CORBA::TypeCode_var t =
      structTc("Three", {{"a", CORBA::_tc_long}, {"b", CORBA::_tc_string}, {"c", CORBA::_tc_short}});
  CORBA::DynAny_var d = orb()->create_dyn_struct(t);
  // The refused seeks to -1 and 3 leave a current component, but next() from member 2 answers
  // false and leaves none. After rewind() the path is 0, 1, 0, 1, so the table ends on member 1,
  // which the name and kind checks below rely on.
  runSteps(d, {
                  {"seek(-1)", [](CORBA::DynAny_ptr x) { return seekTo(x, -1); }, 0, true},
                  {"seek(3), one past the end", [](CORBA::DynAny_ptr x) { return seekTo(x, 3); }, 0, true},
                  {"seek(2), the last", [](CORBA::DynAny_ptr x) { return seekTo(x, 2); }, 1, true},
                  {"next() off the end", [](CORBA::DynAny_ptr x) { return x->next(); }, 0, false},
                  {"next() with no current component", [](CORBA::DynAny_ptr x) { return x->next(); }, 0, false},
                  {"rewind()", [](CORBA::DynAny_ptr x) { x->rewind(); return CORBA::Boolean(1); }, 1, true},
                  {"next() to 1", [](CORBA::DynAny_ptr x) { return x->next(); }, 1, true},
                  {"seek(0) back", [](CORBA::DynAny_ptr x) { return seekTo(x, 0); }, 1, true},
                  {"seek(1) forward", [](CORBA::DynAny_ptr x) { return seekTo(x, 1); }, 1, true},
              });
  CORBA::DynStruct_var s = CORBA::DynStruct::_narrow(d);
  CORBA::String_var n = s->current_member_name();
  EXPECT_STREQ(n.in(), "b");
  EXPECT_EQ(s->current_member_kind(), CORBA::tk_string);
  // d and s refer to the same object and share its cursor, so moving it through d shows in the
  // member name and kind read through s.
  ASSERT_TRUE(d->seek(2));
  EXPECT_FALSE(d->next());
  EXPECT_EQ(s->current_member_name(), nullptr);
  EXPECT_EQ(s->current_member_kind(), CORBA::tk_null);
  // No current component: inserts raise InvalidValue, gets TypeMismatch.
  EXPECT_THROW(d->insert_long(1), CORBA::DynAny::InvalidValue);
  EXPECT_THROW(d->get_long(), CORBA::DynAny::TypeMismatch);
}

// A basic or enum handle holds a single value and no components to step over. Reading does not
// advance anything, so a second read gives the same value, and 0 is the position that seek accepts
// here.
TEST(DynAnyCursor, PlainAndEnumHandlesDoNotMove) {
  CORBA::DynAny_var b = orb()->create_basic_dyn_any(CORBA::_tc_long);
  b->insert_long(1);
  b->insert_long(42);  // a basic value written twice holds the second
  EXPECT_EQ(b->get_long(), 42);
  EXPECT_EQ(b->get_long(), 42);
  EXPECT_FALSE(b->next());
  EXPECT_TRUE(b->seek(0));
  EXPECT_FALSE(b->seek(1));
  CORBA::TypeCode_var et = enumTc("E", {"one", "two"});
  CORBA::DynEnum_var e = orb()->create_dyn_enum(et);
  // A new enum handle has no value yet, so reading it raises TypeMismatch until the first write.
  EXPECT_THROW(e->value_as_ulong(), CORBA::DynAny::TypeMismatch);
  e->value_as_ulong(1);
  EXPECT_FALSE(e->next());
  EXPECT_EQ(e->value_as_ulong(), 1u);
  // The two enumerators have ordinals 0 and 1, so 2 is the first value out of range. Neither
  // refused write disturbs the ordinal 1 stored before.
  EXPECT_THROW(e->value_as_ulong(2), CORBA::BAD_PARAM);
  EXPECT_THROW(e->value_as_string("three"), CORBA::BAD_PARAM);
  EXPECT_EQ(e->value_as_ulong(), 1u);
}

TEST(DynAnyCursor, SequenceEnds) {
  // A bound of 0 means an unbounded sequence; the new handle still starts with length 0.
  CORBA::TypeCode_var t = seqTc(0, CORBA::_tc_long);
  CORBA::DynSequence_var s = orb()->create_dyn_sequence(t);
  // No component 0 yet.
  EXPECT_THROW(s->insert_long(1), CORBA::DynAny::InvalidValue);
  EXPECT_FALSE(s->seek(0));
  EXPECT_TRUE(CORBA::is_nil(CORBA::DynAny_var(s->current_component()).in()));
  // Giving the empty sequence a length also puts the cursor on element 0, so the inserts need no
  // rewind() first.
  s->length(2);
  s->insert_long(1);
  s->insert_long(2);  // moves off the end
  EXPECT_THROW(s->insert_long(3), CORBA::DynAny::InvalidValue);
  s->rewind();
  // A successful get advances the cursor just as an insert does: two reads use up both elements
  // and the third finds no current component.
  EXPECT_EQ(s->get_long(), 1);
  EXPECT_EQ(s->get_long(), 2);
  EXPECT_THROW(s->get_long(), CORBA::DynAny::TypeMismatch);
  CORBA::Any_var a = s->to_any();
  CORBA::DynSequence_var r = CORBA::DynSequence::_narrow(CORBA::DynAny_var(orb()->create_dyn_any(a)));
  EXPECT_EQ(r->length(), 2u);
}

TEST(DynAnyCursor, InsertsAndGetsCheckTheComponent) {
  // The string's bound is 3 characters, so "four" is refused with 4 and "abc" just fits.
  CORBA::TypeCode_var bounded = new CORBA::TypeCode(CORBA::tk_string, 3);
  CORBA::TypeCode_var inner = structTc("In", {{"x", CORBA::_tc_long}});
  CORBA::TypeCode_var t = structTc("Mix", {{"l", CORBA::_tc_long}, {"s", bounded}, {"in", inner}});
  struct Case {
    const char* what;
    CORBA::Long at;
    std::function<void(CORBA::DynAny_ptr)> op;
    bool insert;  // InvalidValue expected, else TypeMismatch
  } cases[] = {
      {"short into a long", 0, [](CORBA::DynAny_ptr d) { d->insert_short(1); }, true},
      {"ulong into a long", 0, [](CORBA::DynAny_ptr d) { d->insert_ulong(1); }, true},
      {"long long into a long", 0, [](CORBA::DynAny_ptr d) { d->insert_longlong(1); }, true},
      {"long double into a long", 0, [](CORBA::DynAny_ptr d) { d->insert_longdouble(1); }, true},
      {"get_ulonglong of a long", 0, [](CORBA::DynAny_ptr d) { d->get_ulonglong(); }, false},
      {"string over its bound", 1, [](CORBA::DynAny_ptr d) { d->insert_string("four"); }, true},
      {"long into a struct member", 2, [](CORBA::DynAny_ptr d) { d->insert_long(1); }, true},
      {"get_short of a long", 0, [](CORBA::DynAny_ptr d) { d->get_short(); }, false},
      {"get_long not yet written", 0, [](CORBA::DynAny_ptr d) { d->get_long(); }, false},
      {"get_long of a struct member", 2, [](CORBA::DynAny_ptr d) { d->get_long(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a new struct with no member written, which the case reading an unwritten long
    // depends on.
    CORBA::DynAny_var d = orb()->create_dyn_struct(t);
    ASSERT_TRUE(d->seek(c.at));
    if (c.insert)
      EXPECT_THROW(c.op(d), CORBA::DynAny::InvalidValue);
    else
      EXPECT_THROW(c.op(d), CORBA::DynAny::TypeMismatch);
    // The handle stays usable: the cursor did not move.
    CORBA::DynStruct_var s = CORBA::DynStruct::_narrow(d);
    // A successful insert or get would have moved on to the next member, so finding the same
    // member name shows that the failed call left the cursor alone.
    CORBA::String_var n = s->current_member_name();
    EXPECT_STREQ(n.in(), c.at == 0 ? "l" : c.at == 1 ? "s" : "in");
  }
  // A string of exactly its bound is accepted.
  CORBA::DynAny_var d = orb()->create_dyn_struct(t);
  // The first insert moves from "l" to "s" and the second moves on to "in", so seek(1) has to go
  // back before the string can be read.
  d->insert_long(5);
  d->insert_string("abc");
  ASSERT_TRUE(d->seek(1));
  CORBA::String_var s = d->get_string();
  EXPECT_STREQ(s.in(), "abc");
}

TEST(DynAnyCursor, OutOfOrderWritesGoThroughChildren) {
  CORBA::TypeCode_var t = arrTc(4, CORBA::_tc_ushort);
  CORBA::DynArray_var a = orb()->create_dyn_array(t);
  const CORBA::ULong order[] = {3, 1, 0, 2};
  for (CORBA::ULong i : order) {
    // Each insert advances the cursor, and the one at index 3 runs off the end, so every write
    // needs its own seek. Writing in the order 3, 1, 0, 2 must still give 1000, 1001, 1002, 1003
    // when read from the front.
    ASSERT_TRUE(a->seek(static_cast<CORBA::Long>(i)));
    a->insert_ushort(static_cast<CORBA::UShort>(1000 + i));
  }
  CORBA::Any_var any = a->to_any();
  CORBA::DynAny_var r = orb()->create_dyn_any(any);
  for (CORBA::UShort i = 0; i < 4; ++i) EXPECT_EQ(r->get_ushort(), 1000 + i);
}
