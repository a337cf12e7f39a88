// DynAny values between our runtime and Combat, an independent CORBA ORB in
// Tcl, on 127.0.0.1. Every sample value is built here component by component
// with DynAny, sent to Combat's echoAny (and echoAfterLong, 4 octets later in
// the message), and the Any that comes back is taken apart with DynAny. And
// the reverse: Combat builds Anys from their Tcl form (a string Any "build
// FORM" sent to combat_dynany_server.tcl is read as one), and DynAny takes them apart here.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "any_echo.h"
#include "korvoORB/ior.h"
#include "korvoORB/object.h"
#include "korvoORB/tunables.h"
#include "support/child_process.h"
#include "support/combat_peer.h"
#include "support/scripted_server.h"
#include "typed/dyn_samples.h"

namespace {

using namespace dyntest;

using korvotest::interopFile;

using korvotest::kCombatOptions;

struct combatDynAnyServer : korvotest::combatServer {
  combatDynAnyServer() : combatServer("combat_dynany_server.tcl") {}
};

AnyEcho_ptr anyEchoFor(const std::string& ior) { return korvotest::referenceFromIor<AnyEcho>(ior); }

class DynAnyWithCombat : public ::testing::Test {
 protected:
  void SetUp() override {
    korvotest::tcpClientRuntime();
    ASSERT_EQ(korvotest::combatProblem(), "");
    ASSERT_EQ(server.ior.substr(0, 4), "IOR:") << server.ior << server.proc->transcript();
    peer = anyEchoFor(server.ior);
    ASSERT_FALSE(CORBA::is_nil(peer));
  }

  // The Any Combat builds from its Tcl form.
  CORBA::Any* builtByCombat(const std::string& tcl) {
    CORBA::Any request;
    const std::string order = "build " + tcl;
    const char* text = order.c_str();
    request <<= text;
    return peer->echoAny(request);
  }

  void TearDown() override {
    korvoORB::giopMaxMinor = 0;
    korvoORB::wideByteOrderMark = 0;
  }

  // Sends the sample to echoAny and echoAfterLong; both come back equal.
  void roundTrip(const Sample& s) {
    SCOPED_TRACE(s.name);
    std::unique_ptr<CORBA::Any> sent(buildAny(s));
    try {
      CORBA::Any_var back(peer->echoAny(*sent));
      checkAny(s, back);
      CORBA::Any* out = nullptr;
      EXPECT_EQ(peer->echoAfterLong(12, *sent, out), 12);
      CORBA::Any_var afterLong(out);
      checkAny(s, afterLong);
    } catch (const CORBA::SystemException& x) {
      ADD_FAILURE() << x._name() << " minor " << x.minor() << " completed " << x.completed();
    }
  }

  combatDynAnyServer server;
  AnyEcho_var peer;
};

// These calls go at GIOP 1.0, which has no wide characters.
TEST_F(DynAnyWithCombat, EveryKindBuiltHereComesBackEqual) {
  for (const Sample& s : samples())
    if (!s.wide) roundTrip(s);
}

// Wide characters at GIOP 1.2, on a connection whose first request carried
// the CodeSets context. Combat reads UTF-16 without a byte-order mark as
// big-endian whatever the message's order, hence the mark. Two samples
// Combat refuses with MARSHAL: it counts the bound of a wstring in UTF-16
// units (the pair beyond the BMP makes "a\U0001F600\u00e9" four, over 3),
// and the labels of a union on wchar in our TypeCode are written as fixed
// two-octet units while Combat reads them in the GIOP 1.2 form (an octet
// length before the units), as it writes them itself.
TEST_F(DynAnyWithCombat, WideKindsBuiltHereComeBackEqualAtGiop12) {
  korvoORB::giopMaxMinor = 2;
  korvoORB::wideByteOrderMark = 1;
  const std::set<std::string> refused = {"bounded wstring", "union on wchar"};
  for (const Sample& s : samples()) {
    if (!s.wide) continue;
    if (!refused.count(s.name)) {
      roundTrip(s);
      continue;
    }
    SCOPED_TRACE(s.name);
    std::unique_ptr<CORBA::Any> sent(buildAny(s));
    try {
      CORBA::Any_var back(peer->echoAny(*sent));
      ADD_FAILURE() << "Combat took it";
    } catch (const CORBA::MARSHAL& x) {
      EXPECT_EQ(x.completed(), CORBA::COMPLETED_NO);
    }
  }
}


TEST_F(DynAnyWithCombat, AnysBuiltByCombatTakenApart) {
  struct Case {
    const char* what;
    std::string tcl;
    std::function<void(CORBA::DynAny_ptr)> check;
  } cases[] = {
      {"long", "{long -5}", [](CORBA::DynAny_ptr d) { EXPECT_EQ(d->get_long(), -5); }},
      {"double", "{double 0.75}", [](CORBA::DynAny_ptr d) { EXPECT_EQ(d->get_double(), 0.75); }},
      {"bounded string", "{{string 9} {two words}}", [](CORBA::DynAny_ptr d) { expectString(d, "two words"); }},
      {"struct with a double", "{{struct IDL:S:1.0 {a long b double}} {a 1 b 2.5}}",
       [](CORBA::DynAny_ptr d) {
         CORBA::DynStruct_var s = CORBA::DynStruct::_narrow(d);
         EXPECT_EQ(s->current_member_kind(), CORBA::tk_long);
         EXPECT_EQ(d->get_long(), 1);
         EXPECT_EQ(d->get_double(), 2.5);
       }},
      {"sequence of longs", "{{sequence long} {1 2 3}}",
       [](CORBA::DynAny_ptr d) {
         CORBA::DynSequence_var s = CORBA::DynSequence::_narrow(d);
         ASSERT_EQ(s->length(), 3u);
         for (CORBA::Long i = 1; i <= 3; ++i) EXPECT_EQ(d->get_long(), i);
       }},
      {"array of shorts", "{{array short 3} {4 5 6}}",
       [](CORBA::DynAny_ptr d) {
         CORBA::DynArray_var a = CORBA::DynArray::_narrow(d);
         CORBA::AnySeq* e = a->get_elements();
         ASSERT_EQ(e->length(), 3u);
         for (CORBA::ULong i = 0; i < 3; ++i) {
           CORBA::Short v = 0;
           EXPECT_TRUE((*e)[i] >>= v);
           EXPECT_EQ(v, static_cast<CORBA::Short>(4 + i));
         }
         delete e;
       }},
      {"enum", "{{enum {red green blue}} blue}",
       [](CORBA::DynAny_ptr d) {
         CORBA::DynEnum_var e = CORBA::DynEnum::_narrow(d);
         CORBA::String_var s = e->value_as_string();
         EXPECT_STREQ(s.in(), "blue");
       }},
      {"union, labelled branch", "{{union IDL:U:1.0 long {1 long 2 string (default) double}} {2 hi}}",
       [](CORBA::DynAny_ptr d) {
         // Combat's TypeCodes carry no member names.
         CORBA::DynUnion_var u = CORBA::DynUnion::_narrow(d);
         EXPECT_EQ(u->member_kind(), CORBA::tk_string);
         expectString(CORBA::DynAny_var(u->member()), "hi");
       }},
      {"union, default branch", "{{union IDL:U:1.0 long {1 long 2 string (default) double}} {7 1.5}}",
       [](CORBA::DynAny_ptr d) {
         CORBA::DynUnion_var u = CORBA::DynUnion::_narrow(d);
         EXPECT_TRUE(u->set_as_default());
         EXPECT_EQ(CORBA::DynAny_var(u->discriminator())->get_long(), 7);
         EXPECT_EQ(CORBA::DynAny_var(u->member())->get_double(), 1.5);
       }},
      {"exception", "{{exception IDL:E:1.0 {x long}} {IDL:E:1.0 {x 7}}}",
       [](CORBA::DynAny_ptr d) {
         CORBA::DynStruct_var s = CORBA::DynStruct::_narrow(d);
         ASSERT_FALSE(CORBA::is_nil(s.in()));
         EXPECT_EQ(d->get_long(), 7);
       }},
      {"any in an any", "{any {long 3}}",
       [](CORBA::DynAny_ptr d) {
         CORBA::Any* inner = d->get_any();
         CORBA::DynAny_var id = orb()->create_dyn_any(*inner);
         EXPECT_EQ(id->get_long(), 3);
         delete inner;
       }},
      {"nested sequence of structs and a union",
       "{{struct IDL:N:1.0 {s {sequence {struct IDL:P:1.0 {x short y string}}} u {union IDL:U:1.0 long {1 long 2 "
       "string (default) double}}}} {s {{x 1 y a} {x 2 y b}} u {1 9}}}",
       [](CORBA::DynAny_ptr d) {
         withComponent(d, [](CORBA::DynAny_ptr seq) {
           CORBA::DynSequence_var s = CORBA::DynSequence::_narrow(seq);
           ASSERT_EQ(s->length(), 2u);
           for (CORBA::Short i = 1; i <= 2; ++i)
             withComponent(seq, [i](CORBA::DynAny_ptr p) {
               EXPECT_EQ(p->get_short(), i);
               expectString(p, i == 1 ? "a" : "b");
             });
         });
         withComponent(d, [](CORBA::DynAny_ptr un) {
           CORBA::DynUnion_var u = CORBA::DynUnion::_narrow(un);
           EXPECT_EQ(u->member_kind(), CORBA::tk_long);
           EXPECT_EQ(CORBA::DynAny_var(u->member())->get_long(), 9);
         });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<CORBA::Any> a(builtByCombat(c.tcl));
    CORBA::DynAny_var d = orb()->create_dyn_any(*a);
    c.check(d);
    // Assembled again, the value is what Combat sent.
    CORBA::Any_var back = d->to_any();
    CORBA::DynAny_var again = orb()->create_dyn_any(back);
    again->rewind();
    c.check(again);
  }
}

}  // namespace
