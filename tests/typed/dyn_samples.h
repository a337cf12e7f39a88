// A table of sample values, one or more per TypeCode kind, each with the
// TypeCode, a builder that fills an empty DynAny component by component and a
// checker that takes a DynAny of the value apart again. The local tests and
// the Combat interop test both run over it.
#ifndef KORVO_TESTS_TYPED_DYN_SAMPLES_H
#define KORVO_TESTS_TYPED_DYN_SAMPLES_H

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "typed/dyn_types.h"

namespace dyntest {

// Drives sample values through DynAny in both directions. buildAny makes an empty DynAny with the
// factory that emptyFor picks, lets the sample's build fill it and turns the result into an Any;
// checkAny starts from an Any, compares TypeCodes and hands a fresh DynAny to the sample's check.
// Build and check share no state except the sample's TypeCode, so an Any may travel elsewhere
// between the two. Both work at the DynAny's current position, which inserts and gets on a
// constructed value move on, so their calls must follow the member order of the TypeCode.
struct Sample {
  std::string name;
  // Holds a reference of its own. The samples that pass a local TypeCode_var copy it, so the
  // release of that local at the end of its block leaves this one valid.
  CORBA::TypeCode_var tc;
  // Has to give every component that the value needs a value, since buildAny calls to_any straight
  // afterwards. The DynAny is only lent to it.
  std::function<void(CORBA::DynAny_ptr)> build;
  // Expects the position at the first component and leaves it moved, so running it twice on one
  // DynAny would need a rewind between; checkAny makes a new DynAny each time instead.
  std::function<void(CORBA::DynAny_ptr)> check;
  // It holds wide characters, which need GIOP 1.1 or later on the wire.
  bool wide = false;
};

// d may be a string DynAny or a constructed one standing at a string component; in the second case
// the get also moves d to the next component. get_string hands over the string, and the String_var
// frees it.
inline void expectString(CORBA::DynAny_ptr d, const char* want) {
  CORBA::String_var s = d->get_string();
  EXPECT_STREQ(s.in(), want);
}

// Works at d's position as expectString does. Both sides become std::wstring so that the
// characters are compared, not the pointers.
inline void expectWstring(CORBA::DynAny_ptr d, const CORBA::WChar* want) {
  CORBA::WString_var s = d->get_wstring();
  EXPECT_EQ(std::wstring(s.in()), std::wstring(want));
}

// The handle of d's current component, moved on afterwards.
template <class F>
void withComponent(CORBA::DynAny_ptr d, F f) {
  CORBA::DynAny_var c = d->current_component();
  // A failure here returns from this helper only, before f and next(): the caller carries on with
  // d still at the same component.
  ASSERT_FALSE(CORBA::is_nil(c.in()));
  // f's inserts and gets move the position inside c, not the one in d.
  f(c.in());
  // Without this step the caller's next insert, get or withComponent would meet the same component
  // again.
  d->next();
}

// Returns a new table on each call. Checks compare floating-point values exactly, which holds
// because the same literal goes in and is expected back, with no arithmetic on the way.
inline std::vector<Sample> samples() {
  using CORBA::DynAny_ptr;
  std::vector<Sample> v;
  v.push_back({"short", dup(CORBA::_tc_short), [](DynAny_ptr d) { d->insert_short(-12345); },
               [](DynAny_ptr d) { EXPECT_EQ(d->get_short(), -12345); }});
  // Above 32767, so a value wrongly taken as signed would come back as -11215.
  v.push_back({"ushort", dup(CORBA::_tc_ushort), [](DynAny_ptr d) { d->insert_ushort(54321); },
               [](DynAny_ptr d) { EXPECT_EQ(d->get_ushort(), 54321); }});
  v.push_back({"long", dup(CORBA::_tc_long), [](DynAny_ptr d) { d->insert_long(-2000000000); },
               [](DynAny_ptr d) { EXPECT_EQ(d->get_long(), -2000000000); }});
  // Above 2147483647, so a signed reading would give -294967296.
  v.push_back({"ulong", dup(CORBA::_tc_ulong), [](DynAny_ptr d) { d->insert_ulong(4000000000u); },
               [](DynAny_ptr d) { EXPECT_EQ(d->get_ulong(), 4000000000u); }});
  v.push_back({"float", dup(CORBA::_tc_float), [](DynAny_ptr d) { d->insert_float(1.5f); },
               [](DynAny_ptr d) { EXPECT_EQ(d->get_float(), 1.5f); }});
  v.push_back({"double", dup(CORBA::_tc_double), [](DynAny_ptr d) { d->insert_double(-2.25e100); },
               [](DynAny_ptr d) { EXPECT_EQ(d->get_double(), -2.25e100); }});
  // The lowest 64-bit value, written as a subtraction because 9223372036854775808 does not fit a
  // long long literal.
  v.push_back({"long long", dup(CORBA::_tc_longlong), [](DynAny_ptr d) { d->insert_longlong(-9223372036854775807LL - 1); },
               [](DynAny_ptr d) { EXPECT_EQ(d->get_longlong(), -9223372036854775807LL - 1); }});
  v.push_back({"unsigned long long", dup(CORBA::_tc_ulonglong),
               [](DynAny_ptr d) { d->insert_ulonglong(18446744073709551615ULL); },
               [](DynAny_ptr d) { EXPECT_EQ(d->get_ulonglong(), 18446744073709551615ULL); }});
  // -1/8 is exact in every binary floating-point format, so a conversion between long double
  // layouts cannot round it.
  v.push_back({"long double", dup(CORBA::_tc_longdouble), [](DynAny_ptr d) { d->insert_longdouble(-0.125L); },
               [](DynAny_ptr d) { EXPECT_EQ(d->get_longdouble(), -0.125L); }});
  {
    CORBA::TypeCode_var t = structTc("Stamp", {{"at", CORBA::_tc_ulonglong}, {"err", CORBA::_tc_longdouble}});
    // Wide here means 64-bit integers and long doubles, not wide characters, so the wide flag
    // stays false.
    v.push_back({"struct of wide members", t,
                 [](DynAny_ptr d) {
                   // Only the top bit is set: exchanged 32-bit halves would show as 0x80000000.
                   // The insert goes to the struct itself, fills "at" and moves on to "err".
                   d->insert_ulonglong(0x8000000000000000ULL);
                   d->insert_longdouble(1.5L);
                 },
                 [](DynAny_ptr d) {
                   EXPECT_EQ(d->get_ulonglong(), 0x8000000000000000ULL);
                   EXPECT_EQ(d->get_longdouble(), 1.5L);
                 }});
  }
  // The code point needs more than one octet; cut to its low octet it would come back as 0x2d. The
  // trailing true sets the wide flag.
  v.push_back({"wchar", dup(CORBA::_tc_wchar), [](DynAny_ptr d) { d->insert_wchar(L'\u4e2d'); },
               [](DynAny_ptr d) { EXPECT_EQ(d->get_wchar(), L'\u4e2d'); }, true});
  // Full to its bound of 3 where wchar_t has 32 bits, as on Linux: the character outside the
  // 16-bit range then counts as one.
  v.push_back({"bounded wstring", new CORBA::TypeCode(CORBA::tk_wstring, 3),
               [](DynAny_ptr d) { d->insert_wstring(L"a\U0001F600\u00e9"); },
               [](DynAny_ptr d) { expectWstring(d, L"a\U0001F600\u00e9"); }, true});
  {
    CORBA::TypeCode_var t = structTc("Glyph", {{"c", CORBA::_tc_wchar}, {"name", CORBA::_tc_wstring}});
    v.push_back({"struct of a wchar and a wstring", t,
                 [](DynAny_ptr d) {
                   d->insert_wchar(L'\u00df');
                   d->insert_wstring(L"\u4e2d\u6587");
                 },
                 [](DynAny_ptr d) {
                   EXPECT_EQ(d->get_wchar(), L'\u00df');
                   expectWstring(d, L"\u4e2d\u6587");
                 },
                 true});
  }
  {
    CORBA::TypeCode_var t =
        unionTc("Sign", CORBA::_tc_wchar, {{"plain", CORBA::_tc_long, L'a'}, {"wide", CORBA::_tc_wstring, L'\u4e2d'}});
    v.push_back({"union on wchar", t,
                 [](DynAny_ptr d) {
                   CORBA::DynUnion_var u = CORBA::DynUnion::_narrow(d);
                   CORBA::DynAny_var disc = u->discriminator();
                   // Writing the label value selects the "wide" arm, so member() must be asked for
                   // after this line to get the wstring component.
                   disc->insert_wchar(L'\u4e2d');
                   CORBA::DynAny_var m = u->member();
                   m->insert_wstring(L"\u6587");
                 },
                 [](DynAny_ptr d) {
                   CORBA::DynUnion_var u = CORBA::DynUnion::_narrow(d);
                   CORBA::DynAny_var disc = u->discriminator();
                   EXPECT_EQ(disc->get_wchar(), L'\u4e2d');
                   EXPECT_EQ(u->member_kind(), CORBA::tk_wstring);
                   CORBA::DynAny_var m = u->member();
                   expectWstring(m, L"\u6587");
                 },
                 true});
  }
  v.push_back({"boolean", dup(CORBA::_tc_boolean), [](DynAny_ptr d) { d->insert_boolean(1); },
               [](DynAny_ptr d) { EXPECT_EQ(d->get_boolean(), 1); }});
  v.push_back({"char", dup(CORBA::_tc_char), [](DynAny_ptr d) { d->insert_char('q'); },
               [](DynAny_ptr d) { EXPECT_EQ(d->get_char(), 'q'); }});
  // Above 127, so an octet taken as a signed char would read as -2.
  v.push_back({"octet", dup(CORBA::_tc_octet), [](DynAny_ptr d) { d->insert_octet(0xfe); },
               [](DynAny_ptr d) { EXPECT_EQ(d->get_octet(), 0xfe); }});
  v.push_back({"string", dup(CORBA::_tc_string), [](DynAny_ptr d) { d->insert_string("gravel path"); },
               [](DynAny_ptr d) { expectString(d, "gravel path"); }});
  // Exactly eight characters: the bound is reached, and the terminator does not count towards it.
  v.push_back({"bounded string", new CORBA::TypeCode(CORBA::tk_string, 8),
               [](DynAny_ptr d) { d->insert_string("eight ch"); }, [](DynAny_ptr d) { expectString(d, "eight ch"); }});
  v.push_back({"any", dup(CORBA::_tc_any),
               [](DynAny_ptr d) {
                 CORBA::Any inner;
                 inner <<= CORBA::Double(3.5);
                 d->insert_any(inner);
               },
               [](DynAny_ptr d) {
                 // get_any hands over a new Any, hence the delete below. If the extraction fails,
                 // x keeps its 0 and the second expectation fails too.
                 CORBA::Any* a = d->get_any();
                 CORBA::Double x = 0;
                 EXPECT_TRUE(*a >>= x);
                 EXPECT_EQ(x, 3.5);
                 delete a;
               }});
  v.push_back({"TypeCode", dup(CORBA::_tc_TypeCode),
               [](DynAny_ptr d) {
                 CORBA::TypeCode_var t = seqTc(7, CORBA::_tc_ushort);
                 d->insert_typecode(t);
               },
               [](DynAny_ptr d) {
                 CORBA::TypeCode_var t = d->get_typecode();
                 // Built separately from the one inserted, so equal() has to compare structure;
                 // pointer identity would not do.
                 CORBA::TypeCode_var want = seqTc(7, CORBA::_tc_ushort);
                 EXPECT_TRUE(t->equal(want));
               }});
  v.push_back({"nil reference", dup(CORBA::_tc_Object),
               [](DynAny_ptr d) { d->insert_reference(CORBA::Object::_nil()); },
               [](DynAny_ptr d) {
                 CORBA::Object_ptr o = d->get_reference();
                 EXPECT_TRUE(CORBA::is_nil(o));
                 // CORBA allows release on a nil reference, so this is right whether or not the
                 // expectation above held.
                 CORBA::release(o);
               }});
  {
    // The string before the double forces padding in CDR: from an 8-aligned start the long takes
    // 0-3, the string length 4-7, "north gate" with its terminator 8-18, and the double begins at
    // 24.
    CORBA::TypeCode_var t = structTc("Reading", {{"id", CORBA::_tc_long},
                                                 {"label", CORBA::_tc_string},
                                                 {"value", CORBA::_tc_double},
                                                 {"ok", CORBA::_tc_boolean}});
    v.push_back({"struct", t,
                 [](DynAny_ptr d) {
                   d->insert_long(7);
                   d->insert_string("north gate");
                   d->insert_double(0.125);
                   d->insert_boolean(0);
                 },
                 [](DynAny_ptr d) {
                   EXPECT_EQ(d->get_long(), 7);
                   expectString(d, "north gate");
                   EXPECT_EQ(d->get_double(), 0.125);
                   EXPECT_EQ(d->get_boolean(), 0);
                 }});
  }
  {
    // An exception is filled like a struct, with two components here. The repository id that
    // precedes the members on the wire is not a component and is not inserted.
    CORBA::TypeCode_var t =
        structTc("Refused", {{"code", CORBA::_tc_ulong}, {"why", CORBA::_tc_string}}, CORBA::tk_except);
    v.push_back({"exception", t,
                 [](DynAny_ptr d) {
                   d->insert_ulong(404);
                   d->insert_string("no such shelf");
                 },
                 [](DynAny_ptr d) {
                   EXPECT_EQ(d->get_ulong(), 404u);
                   expectString(d, "no such shelf");
                 }});
  }
  {
    CORBA::TypeCode_var t = enumTc("Tide", {"low", "rising", "high", "falling"});
    v.push_back({"enum", t,
                 [](DynAny_ptr d) {
                   CORBA::DynEnum_var e = CORBA::DynEnum::_narrow(d);
                   // Set by name and checked by ordinal: "high" is the third enumerator, so its
                   // value counted from 0 is 2.
                   e->value_as_string("high");
                 },
                 [](DynAny_ptr d) {
                   CORBA::DynEnum_var e = CORBA::DynEnum::_narrow(d);
                   EXPECT_EQ(e->value_as_ulong(), 2u);
                   CORBA::String_var s = e->value_as_string();
                   EXPECT_STREQ(s.in(), "high");
                 }});
  }
  {
    CORBA::TypeCode_var t =
        unionTc("Reply", CORBA::_tc_long,
                {{"count", CORBA::_tc_long, 1}, {"text", CORBA::_tc_string, 2}, {"other", CORBA::_tc_double, 0}}, 2);
    v.push_back({"union on long", t,
                 [](DynAny_ptr d) {
                   CORBA::DynUnion_var u = CORBA::DynUnion::_narrow(d);
                   CORBA::DynAny_var disc = u->discriminator();
                   // Label 2 belongs to "text". The order matters: member() below returns the
                   // component of the arm that the discriminator selects at that time.
                   disc->insert_long(2);
                   CORBA::DynAny_var m = u->member();
                   m->insert_string("second arm");
                 },
                 [](DynAny_ptr d) {
                   CORBA::DynUnion_var u = CORBA::DynUnion::_narrow(d);
                   CORBA::DynAny_var disc = u->discriminator();
                   EXPECT_EQ(disc->get_long(), 2);
                   // By kind: a peer may send the TypeCode without member names.
                   EXPECT_EQ(u->member_kind(), CORBA::tk_string);
                   CORBA::DynAny_var m = u->member();
                   expectString(m, "second arm");
                 }});
  }
  {
    CORBA::TypeCode_var e = enumTc("Mode", {"off", "slow", "fast"});
    CORBA::TypeCode_var t =
        unionTc("Setting", e,
                {{"none", CORBA::_tc_boolean, 0}, {"speed", CORBA::_tc_ushort, 1}, {"boost", CORBA::_tc_float, 2}});
    v.push_back({"union on enum", t,
                 [](DynAny_ptr d) {
                   CORBA::DynUnion_var u = CORBA::DynUnion::_narrow(d);
                   // Selecting by name also sets the discriminator, which is not written here; the
                   // check reads it back as 2, the label of "boost" and the ordinal of "fast".
                   u->member_name("boost");
                   CORBA::DynAny_var m = u->member();
                   m->insert_float(-0.5f);
                 },
                 [](DynAny_ptr d) {
                   CORBA::DynUnion_var u = CORBA::DynUnion::_narrow(d);
                   CORBA::DynAny_var disc = u->discriminator();
                   // The discriminator is itself an enum DynAny, so its value is read through
                   // DynEnum; the nil test keeps the next call from using a failed narrow.
                   CORBA::DynEnum_var de = CORBA::DynEnum::_narrow(disc);
                   ASSERT_FALSE(CORBA::is_nil(de.in()));
                   EXPECT_EQ(de->value_as_ulong(), 2u);
                   CORBA::DynAny_var m = u->member();
                   EXPECT_EQ(m->get_float(), -0.5f);
                 }});
  }
  {
    CORBA::TypeCode_var t = unionTc("Flag", CORBA::_tc_boolean, {{"yes", CORBA::_tc_char, 1}});
    v.push_back({"union with no active member", t,
                 [](DynAny_ptr d) {
                   CORBA::DynUnion_var u = CORBA::DynUnion::_narrow(d);
                   CORBA::DynAny_var disc = u->discriminator();
                   // The one label is true, so false leaves the union without a member: nothing
                   // more is inserted, and the check finds tk_null and does not ask for member().
                   disc->insert_boolean(0);
                 },
                 [](DynAny_ptr d) {
                   CORBA::DynUnion_var u = CORBA::DynUnion::_narrow(d);
                   EXPECT_EQ(u->member_kind(), CORBA::tk_null);
                   CORBA::DynAny_var disc = u->discriminator();
                   EXPECT_EQ(disc->get_boolean(), 0);
                 }});
  }
  {
    CORBA::TypeCode_var t = seqTc(0, CORBA::_tc_long);
    v.push_back({"sequence of long", t,
                 [](DynAny_ptr d) {
                   CORBA::DynSequence_var s = CORBA::DynSequence::_narrow(d);
                   // A new sequence has no components, so the length comes first; the loop then
                   // fills them with -5, 5 and 15.
                   s->length(3);
                   for (CORBA::Long i = 0; i < 3; ++i) s->insert_long(10 * i - 5);
                 },
                 [](DynAny_ptr d) {
                   CORBA::DynSequence_var s = CORBA::DynSequence::_narrow(d);
                   // Ends the check on a wrong length, before the loop reads components that may
                   // not exist.
                   ASSERT_EQ(s->length(), 3u);
                   for (CORBA::Long i = 0; i < 3; ++i) EXPECT_EQ(s->get_long(), 10 * i - 5);
                 }});
  }
  {
    CORBA::TypeCode_var p = structTc("Point", {{"x", CORBA::_tc_short}, {"tag", CORBA::_tc_string}});
    CORBA::TypeCode_var t = seqTc(4, p);
    v.push_back({"bounded sequence of struct", t,
                 [](DynAny_ptr d) {
                   CORBA::DynSequence_var s = CORBA::DynSequence::_narrow(d);
                   s->length(2);
                   // s was narrowed from d and is the same DynAny, so the length set through s
                   // gives d two components to walk: (-100, "a") and (-99, "b").
                   for (CORBA::Short i = 0; i < 2; ++i)
                     withComponent(d, [i](DynAny_ptr c) {
                       c->insert_short(static_cast<CORBA::Short>(i - 100));
                       c->insert_string(i ? "b" : "a");
                     });
                 },
                 [](DynAny_ptr d) {
                   CORBA::DynSequence_var s = CORBA::DynSequence::_narrow(d);
                   ASSERT_EQ(s->length(), 2u);
                   for (CORBA::Short i = 0; i < 2; ++i)
                     withComponent(d, [i](DynAny_ptr c) {
                       EXPECT_EQ(c->get_short(), i - 100);
                       expectString(c, i ? "b" : "a");
                     });
                 }});
  }
  {
    CORBA::TypeCode_var t = arrTc(4, CORBA::_tc_double);
    v.push_back({"array of double", t,
                 [](DynAny_ptr d) {
                   // An array's length is fixed by its TypeCode, so its components exist from the
                   // start; they get 0, 1.25, 2.5 and 3.75.
                   for (int i = 0; i < 4; ++i) d->insert_double(i * 1.25);
                 },
                 [](DynAny_ptr d) {
                   for (int i = 0; i < 4; ++i) EXPECT_EQ(d->get_double(), i * 1.25);
                 }});
  }
  {
    CORBA::TypeCode_var octets = seqTc(0, CORBA::_tc_octet);
    CORBA::TypeCode_var u = unionTc("Cell", CORBA::_tc_short, {{"n", CORBA::_tc_long, 1}, {"s", CORBA::_tc_string, 5}});
    CORBA::TypeCode_var along = aliasTc("Counter", CORBA::_tc_long);
    // The three octets leave the offset odd: from an aligned start seq takes 0-3, the sequence
    // length 4-7, the octets 8-10, and the union's short discriminator has to move from 11 to 12.
    CORBA::TypeCode_var t =
        structTc("Packet", {{"seq", along}, {"data", octets}, {"cell", u}, {"pad", CORBA::_tc_char}});
    v.push_back({"nested struct with alias, octets and union", t,
                 [](DynAny_ptr d) {
                   // insert_long reaches through the alias and moves d on to "data", which is why
                   // withComponent can follow directly.
                   d->insert_long(99);
                   withComponent(d, [](DynAny_ptr c) {
                     CORBA::DynSequence_var s = CORBA::DynSequence::_narrow(c);
                     s->length(3);
                     for (CORBA::Octet o = 1; o <= 3; ++o) s->insert_octet(o);
                   });
                   withComponent(d, [](DynAny_ptr c) {
                     CORBA::DynUnion_var un = CORBA::DynUnion::_narrow(c);
                     // Sets the discriminator to 5, the label of "s", as the check confirms.
                     un->member_name("s");
                     CORBA::DynAny_var m = un->member();
                     m->insert_string("cell five");
                   });
                   d->insert_char('z');
                 },
                 [](DynAny_ptr d) {
                   EXPECT_EQ(d->get_long(), 99);
                   withComponent(d, [](DynAny_ptr c) {
                     CORBA::DynSequence_var s = CORBA::DynSequence::_narrow(c);
                     // Leaves only this lambda on failure; withComponent still moves d on, so
                     // "cell" and "pad" are checked in their right places.
                     ASSERT_EQ(s->length(), 3u);
                     for (CORBA::Octet o = 1; o <= 3; ++o) EXPECT_EQ(s->get_octet(), o);
                   });
                   withComponent(d, [](DynAny_ptr c) {
                     CORBA::DynUnion_var un = CORBA::DynUnion::_narrow(c);
                     CORBA::DynAny_var disc = un->discriminator();
                     EXPECT_EQ(disc->get_short(), 5);
                     CORBA::DynAny_var m = un->member();
                     expectString(m, "cell five");
                   });
                   EXPECT_EQ(d->get_char(), 'z');
                 }});
  }
  return v;
}

// A new DynAny for s's TypeCode, by the factory of its kind.
inline CORBA::DynAny_ptr emptyFor(CORBA::TypeCode_ptr tc) {
  // An alias has the kind tk_alias and would fall to the default below. Only the choice of factory
  // uses the expanded TypeCode; the factories get tc itself.
  CORBA::TypeCode_var e = tc->NP_aliasExpand();
  switch (e->kind()) {
    case CORBA::tk_struct:
    case CORBA::tk_except:
      return orb()->create_dyn_struct(tc);
    case CORBA::tk_union:
      return orb()->create_dyn_union(tc);
    case CORBA::tk_enum:
      return orb()->create_dyn_enum(tc);
    case CORBA::tk_sequence:
      return orb()->create_dyn_sequence(tc);
    case CORBA::tk_array:
      return orb()->create_dyn_array(tc);
    default:
      // Takes the kinds without components of their own: numbers, characters, strings, any,
      // TypeCode and object references.
      return orb()->create_basic_dyn_any(tc);
  }
}

// The sample built into a new Any, owned by the caller.
inline CORBA::Any* buildAny(const Sample& s) {
  CORBA::DynAny_var d = emptyFor(s.tc);
  s.build(d);
  // The DynAny is released on return; the Any is separate and the caller must delete it.
  return d->to_any();
}

// The Any taken apart by a DynAny made from it, checked against the sample.
inline void checkAny(const Sample& s, const CORBA::Any& a) {
  CORBA::DynAny_var d = orb()->create_dyn_any(a);
  CORBA::TypeCode_var t = d->type();
  // Not fatal, so on a mismatch the sample's check still runs and shows which values differ.
  EXPECT_TRUE(t->NP_expandEqual(s.tc, 1));
  s.check(d);
}

}  // namespace dyntest

#endif  // KORVO_TESTS_TYPED_DYN_SAMPLES_H
