// Anys between our runtime and Combat, an independent CORBA ORB written in
// Tcl, on 127.0.0.1, both ways: Combat's client calls any_echo_server, and
// our client (this process) calls a Combat AnyEcho server
// (combat_any_server.tcl). Every value goes out with echoAny (the Any right
// after the message header) and with echoAfterLong (4 octets later), and
// comes back equal. What our side writes is also shown as Combat decoded it:
// the Combat server answers pull() with the Tcl form of the Any last pushed.
//
// The values: every basic type, strings unbounded and bounded, a struct with
// a double, a struct holding an Any, sequences (unbounded, bounded, of
// octets), an array, an enum, a union on a labelled and on its default
// branch, an exception, an Any in an Any, a TypeCode, object references
// (ours, Combat's, nil), and values of a recursive struct (a small tree and a
// chain fifty levels deep), whose TypeCode Combat writes and reads with an
// indirection.
#include <gtest/gtest.h>

#include <limits>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "any_echo.h"
#include "korvoORB/any.h"
#include "korvoORB/corba_object.h"
#include "korvoORB/ior.h"
#include "korvoORB/mem_buffered_stream.h"
#include "korvoORB/object.h"
#include "korvoORB/string.h"
#include "korvoORB/typecode.h"
#include "support/any_values.h"
#include "support/child_process.h"
#include "support/combat_peer.h"
#include "support/ior_address.h"
#include "support/marshal_bytes.h"
#include "support/scripted_server.h"

namespace {

using CORBA::Any;
using CORBA::TypeCode_var;
using korvotest::binPath;
using korvotest::childProcess;
using korvotest::combatClient;
using korvotest::dupTc;
using korvotest::fillAnyAdopt;

using korvotest::interopFile;

using korvotest::kCombatOptions;

// One value: its Tcl form as Combat writes it (the two elements of the list:
// TypeCode and value), and the same Any built here.
struct anyCase {
  const char* what;
  // Used in both directions: as the argument in a Tcl command, and as the text that Combat must
  // give for the same value. It therefore has to be spelled exactly as Combat prints it.
  std::string tcl;
  std::function<void(Any&)> build;
};

// Returns a new TypeCode that the caller owns: fillAnyAdopt takes it over, and the TypeCode case
// puts it into a TypeCode_var.
CORBA::TypeCode_ptr structS() {
  return korvotest::structTc(CORBA::tk_struct, "IDL:S:1.0", "S",
                             {{"a", dupTc(CORBA::_tc_long)}, {"b", dupTc(CORBA::_tc_double)}});
}

// The last argument is the index of the default member, counted from 0, so 2 means c. Thus
// discriminator 1 selects the long, 2 the string, and 7, which has no label, the double.
CORBA::TypeCode_ptr unionU() {
  return korvotest::unionTc("IDL:U:1.0", "U", dupTc(CORBA::_tc_long),
                            {{"a", dupTc(CORBA::_tc_long), 1}, {"b", dupTc(CORBA::_tc_string), 2},
                             {"c", dupTc(CORBA::_tc_double), 0}},
                            2);
}

// struct Node { long v; sequence<Node> next; }
CORBA::TypeCode_ptr nodeTc() {
  CORBA::TypeCode_var self = CORBA::TypeCode::NP_recursiveTc("IDL:Node:1.0");
  return korvotest::structTc(CORBA::tk_struct, "IDL:Node:1.0", "Node",
                             {{"v", dupTc(CORBA::_tc_long)}, {"next", korvotest::seqTc(0, dupTc(self))}});
}

const char* const kNodeTcl = "{struct IDL:Node:1.0 {v long next {sequence {recursive IDL:Node:1.0}}}}";

// A chain of Nodes valued from..to, as Combat writes its value.
std::string chainTcl(int from, int to) {
  return "{v " + std::to_string(from) + " next {" + (from < to ? chainTcl(from + 1, to) : std::string()) + "}}";
}

void chainValue(MemBufferedStream& s, int from, int to) {
  CORBA::Long(from) >>= s;
  CORBA::ULong(from < to ? 1 : 0) >>= s;
  if (from < to) chainValue(s, from + 1, to);
}

std::vector<anyCase> valueCases() {
  using korvotest::arrayTc;
  using korvotest::seqTc;
  return {
      {"long", "long 5", [](Any& a) { a <<= CORBA::Long(5); }},
      {"short", "short -3", [](Any& a) { a <<= CORBA::Short(-3); }},
      {"unsigned short", "{unsigned short} 65535", [](Any& a) { a <<= CORBA::UShort(65535); }},
      {"unsigned long", "{unsigned long} 4000000000", [](Any& a) { a <<= CORBA::ULong(4000000000u); }},
      {"float", "float 1.5", [](Any& a) { a <<= CORBA::Float(1.5f); }},
      {"double", "double 2.5", [](Any& a) { a <<= CORBA::Double(2.5); }},
      {"long long minimum", "{long long} -9223372036854775808",
       [](Any& a) { a <<= std::numeric_limits<CORBA::LongLong>::min(); }},
      {"long long maximum", "{long long} 9223372036854775807",
       [](Any& a) { a <<= std::numeric_limits<CORBA::LongLong>::max(); }},
      // Combat reads an unsigned long long above 2^63 as the signed Tcl
      // integer of the same 64 bits: 2^64 - 1 is -1 there, equal modulo 2^64.
      {"unsigned long long maximum", "{unsigned long long} -1",
       [](Any& a) { a <<= std::numeric_limits<CORBA::ULongLong>::max(); }},
      {"unsigned long long 2^63", "{unsigned long long} -9223372036854775808",
       [](Any& a) { a <<= CORBA::ULongLong(0x8000000000000000ULL); }},
      // Combat computes long doubles in Tcl doubles: values a double holds.
      {"long double", "{long double} -1.5", [](Any& a) { a <<= CORBA::LongDouble(-1.5L); }},
      {"struct of wide members", "{struct IDL:W:1.0 {o octet ll {long long} ld {long double}}} {o x ll -2 ld 0.25}",
       [](Any& a) {
         fillAnyAdopt(a,
                      korvotest::structTc(CORBA::tk_struct, "IDL:W:1.0", "W",
                                          {{"o", dupTc(CORBA::_tc_octet)},
                                           {"ll", dupTc(CORBA::_tc_longlong)},
                                           {"ld", dupTc(CORBA::_tc_longdouble)}}),
                      [](MemBufferedStream& s) {
                        CORBA::Octet('x') >>= s;
                        CORBA::LongLong(-2) >>= s;
                        CORBA::LongDouble(0.25L) >>= s;
                      });
       }},
      {"sequence of long longs", "{sequence {long long}} {1 -1 4294967296}",
       [](Any& a) {
         fillAnyAdopt(a, korvotest::seqTc(0, dupTc(CORBA::_tc_longlong)), [](MemBufferedStream& s) {
           CORBA::ULong(3) >>= s;
           CORBA::LongLong(1) >>= s;
           CORBA::LongLong(-1) >>= s;
           CORBA::LongLong(4294967296LL) >>= s;
         });
       }},
      {"boolean", "boolean 1", [](Any& a) { a <<= Any::from_boolean(1); }},
      {"char", "char a", [](Any& a) { a <<= Any::from_char('a'); }},
      {"octet", "octet x", [](Any& a) { a <<= Any::from_octet('x'); }},
      {"string", "string {hello there}",
       [](Any& a) {
         const char* s = "hello there";
         a <<= s;
       }},
      {"bounded string", "{string 5} abc", [](Any& a) { a <<= Any::from_string("abc", 5); }},
      {"struct with a double", "{struct IDL:S:1.0 {a long b double}} {a 1 b 2.5}",
       [](Any& a) {
         fillAnyAdopt(a, structS(), [](MemBufferedStream& s) {
           CORBA::Long(1) >>= s;
           CORBA::Double(2.5) >>= s;
         });
       }},
      {"struct holding an Any", "{struct IDL:H:1.0 {c char a any}} {c x a {double 0.25}}",
       [](Any& a) {
         fillAnyAdopt(a,
                      korvotest::structTc(CORBA::tk_struct, "IDL:H:1.0", "H",
                                          {{"c", dupTc(CORBA::_tc_char)}, {"a", dupTc(CORBA::_tc_any)}}),
                      [](MemBufferedStream& s) {
                        CORBA::Char('x') >>= s;
                        Any inner;
                        inner <<= CORBA::Double(0.25);
                        inner >>= s;
                      });
       }},
      {"sequence of longs", "{sequence long} {1 2 3}",
       [](Any& a) {
         fillAnyAdopt(a, seqTc(0, dupTc(CORBA::_tc_long)), [](MemBufferedStream& s) {
           CORBA::ULong(3) >>= s;
           for (CORBA::Long v : {1, 2, 3}) v >>= s;
         });
       }},
      {"bounded sequence", "{sequence long 4} {1 2}",
       [](Any& a) {
         fillAnyAdopt(a, seqTc(4, dupTc(CORBA::_tc_long)), [](MemBufferedStream& s) {
           CORBA::ULong(2) >>= s;
           CORBA::Long(1) >>= s;
           CORBA::Long(2) >>= s;
         });
       }},
      {"octet sequence", "{sequence octet} abc",
       [](Any& a) {
         fillAnyAdopt(a, seqTc(0, dupTc(CORBA::_tc_octet)), [](MemBufferedStream& s) {
           CORBA::ULong(3) >>= s;
           s.put_char_array(reinterpret_cast<const CORBA::Char*>("abc"), 3);
         });
       }},
      {"array", "{array short 3} {1 2 3}",
       [](Any& a) {
         fillAnyAdopt(a, arrayTc(3, dupTc(CORBA::_tc_short)), [](MemBufferedStream& s) {
           for (CORBA::Short v : {1, 2, 3}) v >>= s;
         });
       }},
      {"enum", "{enum {red green blue}} green",
       [](Any& a) {
         fillAnyAdopt(a, korvotest::enumTc("IDL:Colour:1.0", "Colour", {"red", "green", "blue"}),
                      [](MemBufferedStream& s) { CORBA::ULong(1) >>= s; });
       }},
      {"union, labelled branch", "{union IDL:U:1.0 long {1 long 2 string (default) double}} {2 hi}",
       [](Any& a) {
         fillAnyAdopt(a, unionU(), [](MemBufferedStream& s) {
           CORBA::Long(2) >>= s;
           korvo::cdr_put_string("hi", s);
         });
       }},
      {"union, default branch", "{union IDL:U:1.0 long {1 long 2 string (default) double}} {7 1.5}",
       [](Any& a) {
         fillAnyAdopt(a, unionU(), [](MemBufferedStream& s) {
           CORBA::Long(7) >>= s;
           CORBA::Double(1.5) >>= s;
         });
       }},
      {"exception", "{exception IDL:E:1.0 {x long}} {IDL:E:1.0 {x 7}}",
       [](Any& a) {
         fillAnyAdopt(a,
                      korvotest::structTc(CORBA::tk_except, "IDL:E:1.0", "E", {{"x", dupTc(CORBA::_tc_long)}}),
                      [](MemBufferedStream& s) {
                        korvo::cdr_put_string("IDL:E:1.0", s);
                        CORBA::Long(7) >>= s;
                      });
       }},
      {"any in an any", "any {long 3}",
       [](Any& a) {
         Any inner;
         inner <<= CORBA::Long(3);
         a <<= inner;
       }},
      {"recursive struct, a small tree", std::string(kNodeTcl) + " {v 1 next {{v 2 next {}} {v 3 next {{v 4 next {}}}}}}",
       [](Any& a) {
         fillAnyAdopt(a, nodeTc(), [](MemBufferedStream& s) {
           CORBA::Long(1) >>= s;
           CORBA::ULong(2) >>= s;
           CORBA::Long(2) >>= s;
           CORBA::ULong(0) >>= s;
           chainValue(s, 3, 4);
         });
       }},
      {"recursive struct, fifty levels", std::string(kNodeTcl) + " " + chainTcl(1, 50),
       [](Any& a) { fillAnyAdopt(a, nodeTc(), [](MemBufferedStream& s) { chainValue(s, 1, 50); }); }},
      {"TypeCode", "TypeCode {struct IDL:S:1.0 {a long b double}}",
       [](Any& a) {
         TypeCode_var t(structS());
         a <<= static_cast<CORBA::TypeCode_ptr>(t);
       }},
  };
}

// The two Anys hold the same type and value: equal TypeCodes (Combat's may
// carry empty names), and the value re-encoded with the first one's TypeCode
// gives the same octets.
void expectSameValue(const Any& sent, const Any& back) {
  TypeCode_var st(sent.type()), bt(back.type());
  // With different types the comparison of octets below would mean nothing. The assertion leaves
  // only this function, and the calling test goes on.
  ASSERT_TRUE(st->equal(bt));
  if (st->kind() == CORBA::tk_TypeCode) {
    // Combat's padding inside the encapsulation is not ours: compare the
    // TypeCodes, not their octets.
    CORBA::TypeCode_ptr a = nullptr, b = nullptr;
    ASSERT_TRUE(sent >>= a);
    ASSERT_TRUE(back >>= b);
    TypeCode_var ha(a), hb(b);
    EXPECT_TRUE(ha->equal(hb));
    return;
  }
  MemBufferedStream view;
  back.NP_getBuffer(view);
  // Joins the value octets of back with the TypeCode of sent. Both Anys then write the same
  // TypeCode, so a difference in type names cannot show, and octets that differ below come from
  // the value.
  Any recoded(TypeCode_var(sent.type())._retn(), view.data(), 0, 1);
  MemBufferedStream x, y;
  sent >>= x;
  recoded >>= y;
  EXPECT_EQ(korvotest::held(x), korvotest::held(y));
}

// Runs our echo server for the lifetime of the object. The constructor waits up to 20 seconds for
// the line with the reference; without one, ior stays empty, and the check for the IOR: prefix in
// the tests reports it.
struct anyEchoServer {
  childProcess proc{binPath("any_echo_server"), {binPath("any_echo_server")}};
  std::string ior;
  anyEchoServer() {
    auto l = proc.line(std::chrono::seconds(20));
    if (l) ior = *l;
  }
  ~anyEchoServer() { proc.kill(); }
};

struct combatAnyServer : korvotest::combatServer {
  combatAnyServer() : combatServer("combat_any_server.tcl") {}
};

AnyEcho_ptr anyEchoFor(const std::string& ior) { return korvotest::referenceFromIor<AnyEcho>(ior); }

class CombatClientToAnyServer : public ::testing::Test {
 protected:
  void SetUp() override {
    korvotest::tcpClientRuntime();
    ASSERT_EQ(korvotest::combatProblem(), "");
    ASSERT_EQ(server.ior.substr(0, 4), "IOR:") << server.proc.transcript();
    client = std::make_unique<combatClient>(interopFile("combat_client.tcl"), kCombatOptions);
    ASSERT_TRUE(client->ready());
    ASSERT_EQ(client->eval("source " + interopFile("any_ir.tcl")).substr(0, 3), "ok ");
    ASSERT_EQ(client->eval("set o [corba::string_to_object " + server.ior + "]").substr(0, 3), "ok ");
  }
  void TearDown() override {
    if (client) client->stop();
  }

  anyEchoServer server;
  std::unique_ptr<combatClient> client;
};

TEST_F(CombatClientToAnyServer, EveryValueComesBackAtBothPhases) {
  for (const anyCase& c : valueCases()) {
    SCOPED_TRACE(c.what);
    const std::string sent = "{" + c.tcl + "}";
    EXPECT_EQ(client->eval("$o echoAny " + sent), "ok " + c.tcl);
    // list puts both results into one answer and braces its second element because it contains a
    // space: for long 5 the reply is ok 41 {long 5}. r is cleared first, so a value left by the
    // previous case cannot pass for this one.
    EXPECT_EQ(client->eval("set r {}; list [$o echoAfterLong 41 " + sent + " r] $r"), "ok 41 " + sent);
    // Pushed and pulled: our server kept the value between two requests.
    EXPECT_EQ(client->eval("$o push " + sent + "; $o pull"), "ok " + c.tcl);
  }
}

// Combat takes its byte order from tcl_platform each time it makes a
// buffer: set to big-endian, its requests are big-endian, and our replies
// (in our order) are read by it as well.
TEST_F(CombatClientToAnyServer, RecursiveValuesInBigEndianMessages) {
  ASSERT_EQ(client->eval("set tcl_platform(byteOrder) bigEndian; set b [::Combat::CDR::WriteBuffer #auto]; "
                         "set bo [$b cget -byteorder]; itcl::delete object $b; set bo"),
            "ok 0");
  for (const anyCase& c : valueCases()) {
    if (std::string(c.what).rfind("recursive", 0) != 0) continue;
    SCOPED_TRACE(c.what);
    const std::string sent = "{" + c.tcl + "}";
    EXPECT_EQ(client->eval("$o echoAny " + sent), "ok " + c.tcl);
    EXPECT_EQ(client->eval("set r {}; list [$o echoAfterLong 41 " + sent + " r] $r"), "ok 41 " + sent);
  }
}

TEST_F(CombatClientToAnyServer, ObjectReferencesOursCombatsAndNil) {
  // Combat's own reference: a servant of the Combat client's root adapter.
  ASSERT_EQ(client->eval("itcl::class Mine { inherit PortableServer::ServantBase; public method _Interface {} "
                         "{ return IDL:AnyEcho:1.0 } }; set poa [corba::resolve_initial_references RootPOA]; "
                         "[$poa the_POAManager] activate; set mine [$poa id_to_reference [$poa activate_object "
                         "[Mine #auto]]]; string length [corba::object_to_string $mine]")
                .substr(0, 3),
            "ok ");
  for (const char* ref : {"$o", "$mine"}) {
    SCOPED_TRACE(ref);
    // Built with list and not with braces, since Tcl would leave $o or $mine inside braces
    // unreplaced.
    const std::string sent = std::string("[list {Object IDL:AnyEcho:1.0} ") + ref + "]";
    // The two references are compared as strings inside Combat, so the answer is simply 1 or 0.
    // lindex 1 takes the value, which follows the TypeCode at index 0.
    EXPECT_EQ(client->eval("set back [$o echoAny " + sent + "]; expr {[corba::object_to_string [lindex $back 1]] eq "
                           "[corba::object_to_string " +
                           ref + "]}"),
              "ok 1");
    EXPECT_EQ(client->eval("set r {}; $o echoAfterLong 1 " + sent + " r; expr {[corba::object_to_string [lindex $r "
                           "1]] eq [corba::object_to_string " +
                           ref + "]}"),
              "ok 1");
  }
  // In Combat's Tcl form a nil reference is 0.
  EXPECT_EQ(client->eval("$o echoAny {{Object IDL:AnyEcho:1.0} 0}"), "ok {Object IDL:AnyEcho:1.0} 0");
}

// Combat has fixed-point TypeCodes but cannot carry fixed-point values: it
// refuses to write one (MARSHAL before anything is sent; also between two
// Combat ORBs) and refuses one it reads. It writes a tk_fixed TypeCode with
// its scale as a 4-octet long (05 00 00 00 02 00 00 00 for fixed<5,2>)
// where CDR has a 2-octet short right after the digits: read as CDR has it,
// by us and by tshark alike, the scale is 0 and the 4 octets left over are
// skipped as the end of the value. It reads ours right.
TEST_F(CombatClientToAnyServer, FixedTypeCodesTravelFixedValuesDoNot) {
  EXPECT_EQ(client->eval("$o echoAny {TypeCode {fixed 5 0}}"), "ok TypeCode {fixed 5 0}");
  EXPECT_EQ(client->eval("$o echoAny {TypeCode {fixed 5 2}}"), "ok TypeCode {fixed 5 0}");
  EXPECT_EQ(client->eval("$o push {long 7}"), "ok ");
  for (const char* value : {"{{fixed 5 2} 42.5}", "{{fixed 5 2} 4.25e1}", "{{fixed 1 0} 0}"}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(client->eval(std::string("$o push ") + value),
              "exc IDL:omg.org/CORBA/MARSHAL:1.0 {minor 0 completion_status COMPLETED_NO}");
  }
  // Nothing reached our server: it holds the last value pushed before.
  EXPECT_EQ(client->eval("$o pull"), "ok long 7");
}

class OurClientToCombatAnyServer : public ::testing::Test {
 protected:
  void SetUp() override {
    korvotest::tcpClientRuntime();
    ASSERT_EQ(korvotest::combatProblem(), "");
    ASSERT_EQ(server.ior.substr(0, 4), "IOR:") << server.ior << server.proc->transcript();
    peer = anyEchoFor(server.ior);
    ASSERT_FALSE(CORBA::is_nil(peer));
  }

  combatAnyServer server;
  AnyEcho_var peer;
};

TEST_F(OurClientToCombatAnyServer, EveryValueComesBackAndCombatReadsItAsSent) {
  for (const anyCase& c : valueCases()) {
    SCOPED_TRACE(c.what);
    Any sent;
    c.build(sent);
    CORBA::Any_var back(peer->echoAny(sent));
    expectSameValue(sent, back);
    {
      // Combat answers with TypeCodes of its own whose type names are empty
      // (an enum's repository id too): equal to ours all the same.
      TypeCode_var bt(back->type());
      if (bt->kind() == CORBA::tk_struct || bt->kind() == CORBA::tk_enum || bt->kind() == CORBA::tk_union) {
        EXPECT_STREQ(bt->name(), "");
      }
      if (bt->kind() == CORBA::tk_enum) {
        EXPECT_STREQ(bt->id(), "");
      }
    }
    CORBA::Any* out = nullptr;
    EXPECT_EQ(peer->echoAfterLong(-9, sent, out), -9);
    CORBA::Any_var afterLong(out);
    expectSameValue(sent, afterLong);
    // Combat's own reading of what we wrote.
    peer->push(sent);
    // The pulled Any holds a string and not the pushed value, so it is compared with the Tcl text
    // of the case. This can catch an error that our writing and our reading both make, which the
    // echoes above could hide.
    CORBA::Any_var seen(peer->pull());
    char* text = nullptr;
    ASSERT_TRUE(seen.in() >>= text);
    CORBA::String_var owned(text);
    EXPECT_EQ(std::string(text), c.tcl);
  }
}

TEST_F(OurClientToCombatAnyServer, ObjectReferencesOursCombatsAndNil) {
  korvotest::tcpClientRuntime();
  anyEchoServer ours;
  ASSERT_EQ(ours.ior.substr(0, 4), "IOR:") << ours.proc.transcript();
  TypeCode_var refType(new CORBA::TypeCode("IDL:AnyEcho:1.0", "AnyEcho"));
  AnyEcho_var oursRef = anyEchoFor(ours.ior);
  struct Case {
    const char* what;
    CORBA::Object_ptr ref;
    std::string ior;
  } cases[] = {{"ours", oursRef, ours.ior}, {"Combat's", peer, server.ior}, {"nil", CORBA::Object::_nil(), ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Any sent;
    korvotest::fillAny(sent, refType, [&](MemBufferedStream& s) { CORBA::Object::marshalObjRef(c.ref, s); });
    CORBA::Any_var back(peer->echoAny(sent));
    CORBA::Any* out = nullptr;
    peer->echoAfterLong(3, sent, out);
    CORBA::Any_var afterLong(out);
    for (const Any* a : std::vector<const Any*>{&static_cast<const Any&>(back), &static_cast<const Any&>(afterLong)}) {
      TypeCode_var t(a->type());
      EXPECT_EQ(t->kind(), CORBA::tk_objref);
      CORBA::Object_ptr got = nullptr;
      ASSERT_TRUE(*a >>= Any::to_object(got));
      CORBA::Object_var holder(got);
      if (c.ior.empty()) {
        EXPECT_TRUE(CORBA::is_nil(got));
      } else {
        ASSERT_FALSE(CORBA::is_nil(got));
        CORBA::String_var text(korvo::objectToString(got->PR_getobj()));
        const korvotest::iorAddress x = korvotest::decodeIor(std::string(text)), y = korvotest::decodeIor(c.ior);
        EXPECT_EQ(x.typeId, y.typeId);
        EXPECT_EQ(x.host, y.host);
        EXPECT_EQ(x.port, y.port);
        EXPECT_EQ(x.key, y.key);
      }
    }
  }
}

// Our fixed values (packed decimal, checked with tshark: fixed<5,2> 42.5 is
// 04 25 0c) are refused by Combat's reading with MARSHAL; the connection
// serves on. Combat reads our TypeCodes of kind tk_fixed right; those it
// sends back have their digits and, written the way Combat writes them
// (above), scale 0.
TEST_F(OurClientToCombatAnyServer, FixedTypeCodesTravelFixedValuesAreRefused) {
  const struct {
    const char* text;
    CORBA::UShort digits, scale;
  } cases[] = {{"42.5", 5, 2}, {"-1", 1, 0}, {"9999999999999999999999999999999", 31, 0}, {"0.1", 31, 31}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Any sent;
    sent <<= Any::from_fixed(CORBA::Fixed(c.text), c.digits, c.scale);
    EXPECT_THROW(peer->push(sent), CORBA::MARSHAL);
    EXPECT_THROW(CORBA::Any_var(peer->echoAny(sent)), CORBA::MARSHAL);
    TypeCode_var fixedTc(sent.type());
    Any tc;
    tc <<= static_cast<CORBA::TypeCode_ptr>(fixedTc);
    CORBA::Any_var back(peer->echoAny(tc));
    CORBA::TypeCode_ptr backTc = nullptr;
    ASSERT_TRUE(back.in() >>= backTc);
    TypeCode_var heldBack(backTc);
    EXPECT_EQ(CORBA::tk_fixed, backTc->kind());
    EXPECT_EQ(c.digits, backTc->fixed_digits());
    EXPECT_EQ(0, backTc->fixed_scale());
    peer->push(tc);
    CORBA::Any_var seen(peer->pull());
    char* text = nullptr;
    ASSERT_TRUE(seen.in() >>= text);
    CORBA::String_var owned(text);
    EXPECT_EQ(std::string(text), "TypeCode {fixed " + std::to_string(c.digits) + " " + std::to_string(c.scale) + "}");
  }
}

}  // namespace
