// DynAny values of every kind: built component by component, turned into an
// Any, sent through the Any's CDR wire form, and taken apart again; the
// buffer path and the assembled path of to_any; sequences shortened and
// lengthened; values loaded from malformed Anys.
#include <gtest/gtest.h>

#include "korvoORB/tunables.h"
#include "typed/dyn_samples.h"

using namespace dyntest;

TEST(DynAnyValues, EveryKindBuiltSentAndTakenApart) {
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.name);
    // buildAny returns an Any that the test owns. It is kept until the second build has been
    // compared with it and is then deleted by hand.
    CORBA::Any* a = buildAny(s);
    CORBA::TypeCode_var t = a->type();
    EXPECT_TRUE(t->NP_expandEqual(s.tc, 1));
    // The check runs on the copy that was marshalled and read back, so it covers the building, the
    // encoding and the decoding of each sample.
    CORBA::Any back = wireRoundTrip(*a);
    checkAny(s, back);
    // The same value built again encodes to the same bytes.
    CORBA::Any* again = buildAny(s);
    // The comparison covers whole encodings, so padding octets have to be repeatable as well as
    // the values.
    EXPECT_EQ(wireBytes(*again), wireBytes(*a));
    delete again;
    delete a;
  }
}

TEST(DynAnyValues, CopyAndAssignCarryEveryKind) {
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.name);
    CORBA::DynAny_var d = emptyFor(s.tc);
    s.build(d);
    // copy() makes a new handle from d, while assign() fills a separately created empty handle of
    // the same type. Both must encode to the same bytes as d.
    CORBA::DynAny_var c = d->copy();
    EXPECT_EQ(c->NP_nodetype(), d->NP_nodetype());
    CORBA::DynAny_var e = emptyFor(s.tc);
    e->assign(d);
    CORBA::Any_var a1 = d->to_any();
    CORBA::Any_var a2 = c->to_any();
    CORBA::Any_var a3 = e->to_any();
    EXPECT_EQ(wireBytes(a2), wireBytes(a1));
    EXPECT_EQ(wireBytes(a3), wireBytes(a1));
    // Puts the cursor on the first component, so that the check does not depend on where copy() or
    // to_any() left it.
    c->rewind();
    s.check(c);
  }
}

TEST(DynAnyValues, StructWrittenInOrderIsHandedOverUnchanged) {
  CORBA::TypeCode_var t = structTc("Pair", {{"a", CORBA::_tc_long}, {"b", CORBA::_tc_long}});
  CORBA::DynStruct_var d = orb()->create_dyn_struct(t);
  d->insert_long(1);
  d->insert_long(2);
  CORBA::Any_var a = d->to_any();
  // The two longs are read straight from the value's buffer without another DynAny, which shows
  // that they lie there in member order.
  MemBufferedStream v;
  a->NP_getBuffer(v);
  CORBA::Long x, y;
  x <<= v;
  y <<= v;
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 2);
  // Member 0 again after member 1: member 1 stays, member 0 comes from its child.
  d->rewind();
  // This overwrites member 0 only, so the new Any must hold 10 and the 2 from the first pass.
  d->insert_long(10);
  CORBA::Any_var b = d->to_any();
  CORBA::DynAny_var r = orb()->create_dyn_any(b);
  EXPECT_EQ(r->get_long(), 10);
  EXPECT_EQ(r->get_long(), 2);
}

TEST(DynAnyValues, MissingComponentsMakeToAnyInvalid) {
  CORBA::TypeCode_var st = structTc("Half", {{"a", CORBA::_tc_long}, {"b", CORBA::_tc_string}});
  CORBA::TypeCode_var sq = seqTc(0, CORBA::_tc_long);
  CORBA::TypeCode_var ar = arrTc(3, CORBA::_tc_short);
  CORBA::TypeCode_var un = unionTc("U", CORBA::_tc_long, {{"a", CORBA::_tc_long, 1}});
  // tc is borrowed: the _vars above own the constructed types and must outlive the table.
  struct Case {
    const char* what;
    CORBA::TypeCode_ptr tc;
    std::function<void(CORBA::DynAny_ptr)> fill;
  } cases[] = {
      {"basic never written", CORBA::_tc_double, [](CORBA::DynAny_ptr) {}},
      {"struct second member unset", st, [](CORBA::DynAny_ptr d) { d->insert_long(1); }},
      {"sequence lengthened without elements", sq,
       [](CORBA::DynAny_ptr d) {
         CORBA::DynSequence_var s = CORBA::DynSequence::_narrow(d);
         // One element is written and the length then grows to 3, so element 0 holds 5 while
         // elements 1 and 2 have no value.
         s->length(1);
         s->insert_long(5);
         s->length(3);
       }},
      {"array last element unset", ar,
       [](CORBA::DynAny_ptr d) {
         d->insert_short(1);
         d->insert_short(2);
       }},
      {"union without discriminator", un, [](CORBA::DynAny_ptr) {}},
      {"union member selected but unset", un,
       [](CORBA::DynAny_ptr d) {
         CORBA::DynUnion_var u = CORBA::DynUnion::_narrow(d);
         // Selecting by name sets the discriminator to the label 1 but gives the member no value,
         // so the union is still incomplete.
         u->member_name("a");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CORBA::DynAny_var d = emptyFor(c.tc);
    c.fill(d);
    // If to_any() wrongly succeeds, the delete frees its result and the failed expectation does
    // not leak. The release() around copy() does the same.
    EXPECT_THROW(delete d->to_any(), CORBA::DynAny::Invalid);
    // Copying needs a complete value just as to_any() does, so an unfinished handle cannot be
    // duplicated.
    EXPECT_THROW(CORBA::release(d->copy()), CORBA::DynAny::Invalid);
  }
}

TEST(DynAnyValues, SequenceShortenedAndLengthened) {
  CORBA::TypeCode_var t = seqTc(0, CORBA::_tc_long);
  CORBA::DynSequence_var s = orb()->create_dyn_sequence(t);
  s->length(3);
  for (CORBA::Long i = 1; i <= 3; ++i) s->insert_long(i);
  // Drops the elements holding 2 and 3 and leaves element 0 with its 1.
  s->length(1);
  CORBA::Any_var a = s->to_any();
  CORBA::DynSequence_var r = CORBA::DynSequence::_narrow(CORBA::DynAny_var(orb()->create_dyn_any(a)));
  ASSERT_EQ(r->length(), 1u);
  EXPECT_EQ(r->get_long(), 1);
  // To nothing and back: the stale elements do not come back.
  s->length(0);
  CORBA::Any_var empty = s->to_any();
  CORBA::DynSequence_var e = CORBA::DynSequence::_narrow(CORBA::DynAny_var(orb()->create_dyn_any(empty)));
  EXPECT_EQ(e->length(), 0u);
  // Both elements are new and unset here, so to_any() must raise Invalid rather than bring back
  // the earlier 1 and 2.
  s->length(2);
  EXPECT_THROW(delete s->to_any(), CORBA::DynAny::Invalid);
}

// Shortening to n keeps element n - 1's child: a value written only through
// that child survives.
TEST(DynAnyValues, ShorteningKeepsTheLastElementsChild) {
  CORBA::TypeCode_var t = seqTc(0, CORBA::_tc_long);
  // Starting from five elements, n from 1 to 4 tries each shorter length that still has a last
  // element.
  for (CORBA::ULong n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    CORBA::DynSequence_var s = orb()->create_dyn_sequence(t);
    s->length(5);
    for (CORBA::Long i = 0; i < 5; ++i) s->insert_long(i);
    // Every element written again through its own handle.
    for (CORBA::Long i = 0; i < 5; ++i) {
      ASSERT_TRUE(s->seek(i));
      CORBA::DynAny_var c = s->current_component();
      // The write goes through the element's own handle and not through s, so the sequence has to
      // collect the value from that child later.
      c->insert_long(100 + i);
    }
    s->length(n);
    CORBA::Any_var a = s->to_any();
    CORBA::DynSequence_var r = CORBA::DynSequence::_narrow(CORBA::DynAny_var(orb()->create_dyn_any(a)));
    ASSERT_EQ(r->length(), n);
    // The first pass stored i and the second 100 + i, so the two can be told apart. For n = 2 the
    // result must be 100 and 101; a 1 in second place would mean that the last element's child was
    // lost.
    for (CORBA::ULong i = 0; i < n; ++i) EXPECT_EQ(r->get_long(), static_cast<CORBA::Long>(100 + i));
  }
}

TEST(DynAnyValues, ElementsAndMembersAsSequences) {
  // The bound of 3 is what the four-element attempts below run into.
  CORBA::TypeCode_var t = seqTc(3, CORBA::_tc_string);
  CORBA::DynSequence_var s = orb()->create_dyn_sequence(t);
  CORBA::AnySeq in;
  in.length(3);
  const char* words[] = {"ash", "birch", "cedar"};
  for (CORBA::ULong i = 0; i < 3; ++i) in[i] <<= words[i];
  // No length() call is needed first: set_elements takes the length from the sequence passed in.
  s->set_elements(in);
  CORBA::AnySeq* out = s->get_elements();
  ASSERT_EQ(out->length(), 3u);
  for (CORBA::ULong i = 0; i < 3; ++i) {
    char* w = nullptr;
    // The extracted string belongs to the caller here, so each one is freed with string_free; the
    // sequence from get_elements is deleted separately.
    EXPECT_TRUE((*out)[i] >>= w);
    EXPECT_STREQ(w, words[i]);
    CORBA::string_free(w);
  }
  delete out;
  in.length(4);
  // The fourth element is a valid string, so only the count is wrong. The same excess raises
  // InvalidSeq through set_elements but BAD_PARAM through length().
  in[3] <<= words[0];
  EXPECT_THROW(s->set_elements(in), CORBA::DynAny::InvalidSeq);
  EXPECT_THROW(s->length(4), CORBA::BAD_PARAM);

  CORBA::TypeCode_var st = structTc("Named", {{"a", CORBA::_tc_long}, {"b", CORBA::_tc_string}});
  CORBA::DynStruct_var d = orb()->create_dyn_struct(st);
  // No member has a value yet, so there is nothing to return and the call raises TypeMismatch.
  EXPECT_THROW(delete d->get_members(), CORBA::DynAny::TypeMismatch);
  CORBA::NameValuePairSeq m;
  m.length(2);
  m[0].id = "a";
  m[0].value <<= CORBA::Long(4);
  m[1].id = "b";
  m[1].value <<= words[1];
  d->set_members(m);
  CORBA::NameValuePairSeq* got = d->get_members();
  ASSERT_EQ(got->length(), 2u);
  EXPECT_STREQ((*got)[1].id, "b");
  CORBA::Long four = 0;
  EXPECT_TRUE((*got)[0].value >>= four);
  EXPECT_EQ(four, 4);
  delete got;
  // Wrong order, wrong type, too many: InvalidSeq.
  CORBA::NameValuePairSeq swapped(m);
  // Only the names change places; the values stay where they were. The sequence is a copy, so m
  // remains valid for the cases after it.
  swapped[0].id = "b";
  swapped[1].id = "a";
  EXPECT_THROW(d->set_members(swapped), CORBA::DynAny::InvalidSeq);
  CORBA::NameValuePairSeq wrongType(m);
  // A short is not widened to the long that the member declares.
  wrongType[0].value <<= CORBA::Short(4);
  EXPECT_THROW(d->set_members(wrongType), CORBA::DynAny::InvalidSeq);
  CORBA::NameValuePairSeq tooMany(m);
  tooMany.length(3);
  EXPECT_THROW(d->set_members(tooMany), CORBA::DynAny::InvalidSeq);

  CORBA::TypeCode_var at = arrTc(2, CORBA::_tc_long);
  CORBA::DynArray_var arr = orb()->create_dyn_array(at);
  CORBA::AnySeq three;
  three.length(3);
  // Three elements are offered to an array of two.
  EXPECT_THROW(arr->set_elements(three), CORBA::DynAny::InvalidSeq);
  EXPECT_THROW(delete arr->get_elements(), CORBA::DynAny::TypeMismatch);
}

// Under -ORBtcAliasExpand the Any stores the completely expanded TypeCode;
// to_any hands over a buffer whose filler is the one of that TypeCode, and
// the value reads back through the wire.
TEST(DynAnyValues, AliasExpandedTypeCodesKeepTheirValues) {
  CORBA::TypeCode_var al = aliasTc("Weight", CORBA::_tc_double);
  CORBA::TypeCode_var names = enumTc("Unit", {"g", "kg"});
  CORBA::TypeCode_var an = aliasTc("UnitName", names);
  CORBA::TypeCode_var t = structTc("Parcel", {{"n", CORBA::_tc_long}, {"w", al}, {"u", an}});
  // The flag is global, so its old value is restored below for the other tests. Keep to EXPECT
  // checks in between: a failing ASSERT returns from the test at once and would leave the flag
  // set.
  const CORBA::Boolean saved = korvoORB::tcAliasExpand;
  korvoORB::tcAliasExpand = 1;
  CORBA::DynStruct_var d = orb()->create_dyn_struct(t);
  d->insert_long(3);
  d->insert_double(12.5);
  // The enum member is written through its component handle, which the cursor reached after the
  // two inserts.
  CORBA::DynEnum_var(CORBA::DynEnum::_narrow(CORBA::DynAny_var(d->current_component())))->value_as_ulong(1);
  CORBA::Any_var a = d->to_any();
  CORBA::TypeCode_var stored = a->type();
  CORBA::TypeCode_var member = stored->member_type(1);
  // Member 1 was declared through the alias Weight; in the stored type it is a plain double.
  EXPECT_EQ(member->kind(), CORBA::tk_double);
  MemBufferedStream filler;
  stored->NP_fillInit(filler);
  MemBufferedStream mine;
  t->NP_fillInit(mine);
  // Expanding the aliases must not change the length of the filler, which is compared here between
  // the stored type and the declared one.
  EXPECT_EQ(filler.alreadyWritten(), mine.alreadyWritten());
  CORBA::Any back = wireRoundTrip(a);
  korvoORB::tcAliasExpand = saved;
  CORBA::DynAny_var r = orb()->create_dyn_any(back);
  EXPECT_EQ(r->get_long(), 3);
  EXPECT_EQ(r->get_double(), 12.5);
  EXPECT_EQ(CORBA::DynEnum_var(CORBA::DynEnum::_narrow(CORBA::DynAny_var(r->current_component())))->value_as_ulong(),
            1u);
}

TEST(DynAnyValues, FromAnyRejectsOtherTypesAndKeepsTheHandleUsable) {
  CORBA::TypeCode_var t = structTc("Two", {{"a", CORBA::_tc_long}, {"b", CORBA::_tc_long}});
  CORBA::DynStruct_var d = orb()->create_dyn_struct(t);
  CORBA::Any wrong;
  wrong <<= CORBA::Long(1);
  // A long is not a value of the struct type, so from_any refuses it. The writes that follow show
  // that the handle still works.
  EXPECT_THROW(d->from_any(wrong), CORBA::DynAny::Invalid);
  d->rewind();
  d->insert_long(1);
  d->insert_long(2);
  CORBA::Any_var a = d->to_any();
  d->from_any(a);
  d->rewind();
  EXPECT_EQ(d->get_long(), 1);
}

TEST(DynAnyValues, FactoriesCheckTheKind) {
  CORBA::TypeCode_var st = structTc("K", {{"a", CORBA::_tc_long}});
  EXPECT_THROW(orb()->create_dyn_struct(CORBA::_tc_long), CORBA::ORB::InconsistentTypeCode);
  EXPECT_THROW(orb()->create_dyn_sequence(st), CORBA::ORB::InconsistentTypeCode);
  EXPECT_THROW(orb()->create_dyn_union(st), CORBA::ORB::InconsistentTypeCode);
  EXPECT_THROW(orb()->create_dyn_enum(st), CORBA::ORB::InconsistentTypeCode);
  EXPECT_THROW(orb()->create_dyn_array(st), CORBA::ORB::InconsistentTypeCode);
  EXPECT_THROW(orb()->create_basic_dyn_any(st), CORBA::ORB::InconsistentTypeCode);
  // void is not a constructed type like the struct above, but it has no values and is refused as
  // well.
  EXPECT_THROW(orb()->create_basic_dyn_any(CORBA::_tc_void), CORBA::ORB::InconsistentTypeCode);
  // A default Any has the null TypeCode, which create_dyn_any reports with BAD_TYPECODE and not
  // with the InconsistentTypeCode of the typed factories.
  CORBA::Any none;
  EXPECT_THROW(orb()->create_dyn_any(none), CORBA::BAD_TYPECODE);
  // An alias gives a handle of the aliased type.
  CORBA::TypeCode_var al = aliasTc("Alias", st);
  CORBA::DynStruct_var d = orb()->create_dyn_struct(al);
  CORBA::TypeCode_var dt = d->type();
  // The handle's type() reports the struct itself and not tk_alias.
  EXPECT_EQ(dt->kind(), CORBA::tk_struct);
}

// Values that came from outside: counts are checked against the bound and
// against the octets that hold them before anything is sized by them.
TEST(DynAnyValues, ReceivedCountsAreBounded) {
  CORBA::TypeCode_var bounded = seqTc(2, CORBA::_tc_long);
  CORBA::TypeCode_var open = seqTc(0, CORBA::_tc_long);
  CORBA::TypeCode_var holder = structTc("Holder", {{"s", bounded}});
  // count is the length written into the stream and present is the number of longs that really
  // follow it.
  struct Case {
    const char* what;
    CORBA::TypeCode_ptr tc;
    CORBA::ULong count;
    CORBA::ULong present;
  } cases[] = {
      {"over its bound", bounded, 3, 3},
      {"count beyond the octets", open, 1000000, 1},
      {"count of 2^32 - 1", open, 0xffffffffu, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemBufferedStream s;
    // The stream given to NP_replaceData starts with the filler for the type, followed by the
    // value.
    c.tc->NP_fillInit(s);
    // A sequence is encoded as its count followed by its elements. With a count of 1000000 and one
    // long present, only 4 octets stand behind the claim, so creation must fail.
    c.count >>= s;
    for (CORBA::ULong i = 0; i < c.present; ++i) CORBA::Long(i) >>= s;
    CORBA::Any a;
    a.NP_replaceData(c.tc, s);
    EXPECT_THROW(orb()->create_dyn_any(a), CORBA::DynAny::Invalid);
  }
  // Inside a struct the over-long sequence is refused when it is reached.
  MemBufferedStream s;
  holder->NP_fillInit(s);
  // A struct adds no header of its own in CDR, so the count of its first member comes first. The
  // count 3 is over the bound of 2.
  CORBA::ULong(3) >>= s;
  for (CORBA::Long i = 0; i < 3; ++i) i >>= s;
  CORBA::Any a;
  a.NP_replaceData(holder, s);
  // Creating the outer handle succeeds, because the member is not examined until its component is
  // asked for.
  CORBA::DynAny_var d = orb()->create_dyn_any(a);
  EXPECT_THROW(CORBA::DynAny_var(d->current_component()), CORBA::DynAny::Invalid);
  CORBA::DynSequence_var fresh = orb()->create_dyn_sequence(bounded);
  // The Any holds the struct and not the sequence inside it, so its type does not match this
  // handle.
  EXPECT_THROW(fresh->from_any(a), CORBA::DynAny::Invalid);
}

// A DynFixed reads and writes its value as text, within its type's digits.
TEST(DynAnyValues, FixedThroughDynFixed) {
  // Five digits with a scale of 2 leave three digits before the decimal point.
  CORBA::TypeCode_var t = orb()->create_fixed_tc(5, 2);
  CORBA::DynFixed_var f = orb()->create_dyn_fixed(t);
  EXPECT_THROW(CORBA::String_var(f->value()), CORBA::DynAny::TypeMismatch);
  // The digit beyond the scale is cut off and not rounded: -123.456 becomes -123.45, where
  // rounding would give -123.46.
  f->value("-123.456");
  CORBA::String_var v = f->value();
  EXPECT_STREQ(v.in(), "-123.45");
  // 1234 needs four digits before the point, one more than the type has.
  EXPECT_THROW(f->value("1234"), CORBA::DynAny::InvalidValue);
  EXPECT_THROW(f->value("one"), CORBA::DynAny::InvalidValue);
  CORBA::Any_var a = f->to_any();
  CORBA::Fixed back;
  ASSERT_TRUE(a.in() >>= CORBA::Any::to_fixed(back, 5, 2));
  // The value is still -123.45, so the two refused writes left it as it was.
  EXPECT_TRUE(back == CORBA::Fixed("-123.45"));
  // As a struct member: the component handle is a DynFixed.
  CORBA::TypeCode_var st = structTc("Price", {{"amount", t}, {"count", CORBA::_tc_long}});
  CORBA::DynStruct_var s = orb()->create_dyn_struct(st);
  CORBA::DynFixed_var m = CORBA::DynFixed::_narrow(CORBA::DynAny_var(s->current_component()));
  ASSERT_FALSE(CORBA::is_nil(m.in()));
  m->value("9.5");
  // Writing through the member's own handle does not move the struct's cursor, so it has to be
  // stepped on to "count" by hand.
  s->next();
  s->insert_long(3);
  CORBA::Any_var sa = s->to_any();
  CORBA::DynStruct_var r = CORBA::DynStruct::_narrow(CORBA::DynAny_var(orb()->create_dyn_any(sa)));
  CORBA::DynFixed_var rm = CORBA::DynFixed::_narrow(CORBA::DynAny_var(r->current_component()));
  CORBA::String_var rv = rm->value();
  // The text carries the full scale of the type, so 9.5 reads back as 9.50.
  EXPECT_STREQ(rv.in(), "9.50");
  // Narrowing a struct handle to DynFixed gives nil and does not raise an exception.
  EXPECT_TRUE(CORBA::is_nil(CORBA::DynFixed::_narrow(CORBA::DynAny_var(orb()->create_dyn_struct(st)))));
}
