// The --combat type information of korvo_idl: Combat reads the generated
// files of the naming service and of Echo exactly as the ones written by
// hand, finds every constant of the constants file with the value the C++
// back end gives it, a Combat client drives every operation of the generated
// server of the corpus file through the generated file (structs, unions,
// enums, sequences, arrays, bounded strings, object references, attributes,
// oneways, inheritance, user exceptions with members), and the
// generated client calls a Combat servant of the same interface, and one of
// the wide-character interface at GIOP 1.2.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "constants.h"
#include "everything.h"
#include "korvoORB/ior.h"
#include "korvoORB/object.h"
#include "korvoORB/tunables.h"
#include "support/child_process.h"
#include "support/combat_peer.h"
#include "support/glyphs_calls.h"
#include "support/scripted_server.h"
#include "wchars.h"

namespace {

using korvotest::combatClient;

using korvotest::interopFile;

// Runs the Tcl client script as a child process. Tests check ready() first and then send Tcl
// through eval(), whose reply starts with "ok " and the result, or with "exc " and the exception.
// One interpreter serves the whole life of the client, so a variable or a sourced file from one
// eval() is there for the next.
std::unique_ptr<combatClient> startClient() {
  return std::make_unique<combatClient>(interopFile("combat_client.tcl"),
                                        std::vector<std::string>{"-ORBHostName", "127.0.0.1"});
}

// Reads the same definitions twice, before and after the generated files are sourced into the same
// interpreter, and compares the two readings entry by entry as text.
TEST(CombatIdl, GeneratedTypesEqualTheHandWrittenOnes) {
  ASSERT_EQ(korvotest::combatProblem(), "");
  auto client = startClient();
  ASSERT_TRUE(client->ready());
  const std::vector<std::string> ids = {
      "IDL:omg.org/CosNaming/Istring:1.0",        "IDL:omg.org/CosNaming/NameComponent:1.0",
      "IDL:omg.org/CosNaming/Name:1.0",           "IDL:omg.org/CosNaming/BindingType:1.0",
      "IDL:omg.org/CosNaming/Binding:1.0",        "IDL:omg.org/CosNaming/BindingList:1.0",
      "IDL:omg.org/CosNaming/NamingContext:1.0",  "IDL:omg.org/CosNaming/BindingIterator:1.0",
      "IDL:omg.org/CosNaming/NamingContext/NotFound:1.0",
      "IDL:omg.org/CosNaming/NamingContext/CannotProceed:1.0",
      "IDL:omg.org/CosNaming/NamingContext/NotFoundReason:1.0", "IDL:Echo:1.0"};
  // The operations as Combat keeps them: result, parameters, exceptions.
  const std::vector<std::string> ops = {"bind", "rebind", "bind_context", "rebind_context", "resolve", "unbind",
                                        "new_context", "bind_new_context", "destroy", "list"};
  // The order is fixed (12 types, then 10 operations of NamingContext, then echoString: 23
  // entries), so index i means the same definition in both readings. Operations are read straight
  // from Combat's repository array, because their signatures are kept there under ids of their
  // own.
  auto snapshot = [&] {
    std::vector<std::string> s;
    for (const std::string& id : ids) s.push_back(client->eval("corba::type of " + id));
    for (const std::string& op : ops)
      s.push_back(client->eval("set ::Combat::SimpleTypeRepository::elements(IDL:omg.org/CosNaming/NamingContext/" +
                               op + ":1.0)"));
    s.push_back(client->eval("set ::Combat::SimpleTypeRepository::elements(IDL:Echo/echoString:1.0)"));
    return s;
  };
  // Must come before the two source commands. Read after them, this snapshot could hold the
  // generated definitions already and the comparison would prove nothing.
  const std::vector<std::string> handWritten = snapshot();
  // Just the status is compared: what follows "ok " is the result of the last command in the
  // sourced file, which does not matter here.
  ASSERT_EQ("ok ", client->eval("source {" KORVO_COMBAT_IR_DIR "/CosNaming_ir.tcl}").substr(0, 3));
  ASSERT_EQ("ok ", client->eval("source {" KORVO_COMBAT_IR_DIR "/echo_ir.tcl}").substr(0, 3));
  const std::vector<std::string> generated = snapshot();
  for (std::size_t i = 0; i < handWritten.size(); ++i) {
    // Two failed lookups could give the same error text and pass the comparison below, so the
    // first reading must have succeeded. rfind with position 0 looks only at the start of the
    // string, which makes it a prefix test.
    EXPECT_EQ(0u, handWritten[i].rfind("ok ", 0)) << handWritten[i];
    EXPECT_EQ(handWritten[i], generated[i]);
  }
}

// Takes the C++ constants as the reference and lets Tcl judge whether Combat's values match them.
// Floating values are compared within a tolerance, since their text form may differ.
// std::to_string writes six decimals, so the test of kSmall works for a value that six decimals
// express.
TEST(CombatIdl, ConstantsHaveTheValuesOfTheGeneratedCode) {
  ASSERT_EQ(korvotest::combatProblem(), "");
  auto client = startClient();
  ASSERT_TRUE(client->ready());
  ASSERT_EQ("ok ", client->eval("source {" KORVO_COMBAT_IR_DIR "/constants_ir.tcl}").substr(0, 3));
  using namespace Constants;
  // name, Combat's type, a Tcl test of the value v against the C++ constant.
  const std::vector<std::vector<std::string>> cases = {
      {"kMinShort", "short", "$v == " + std::to_string(kMinShort)},
      {"kMaxUShort", "unsigned short", "$v == " + std::to_string(kMaxUShort)},
      {"kMask", "long", "$v == " + std::to_string(kMask)},
      {"kBig", "unsigned long", "$v == " + std::to_string(kBig)},
      {"kArith", "long", "$v == " + std::to_string(kArith)},
      {"kBound", "long", "$v == " + std::to_string(kBound)},
      {"kRatio", "double", "abs($v - 1.0 / 3.0) < 1e-16"},
      {"kSmall", "float", "abs($v - " + std::to_string(kSmall) + ") < 1e-9"},
      {"kTab", "char", "$v eq \"\\t\""},
      {"kHigh", "char", "$v eq \"\\377\""},
      {"kNo", "boolean", "$v == 0"},
      {"kQuote", "string", "$v eq \"say \\\"hi\\\"\\n\""},
      {"kFour", "string 4", "$v eq {four}"},
      {"kHalf", "octet", "$v == 128"},
      {"kLevel", "enum {low high}", "$v eq {high}"},
  };
  // A row gives c[0] the name, c[1] the expected type and c[2] a Tcl condition on v. The name goes
  // into the trace because the failure text would otherwise show just "ok 0" against "ok 1".
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    // corba::const answers with a list of type and value, for example {string 4} four; index 0 is
    // tested as the type and index 1 becomes v.
    const std::string read = "set c [corba::const ::Constants::" + c[0] + "]; set v [lindex $c 1]; ";
    // The braces around the type keep one with spaces or inner braces, such as enum {low high},
    // together as one string operand.
    EXPECT_EQ("ok 1", client->eval(read + "expr {[lindex $c 0] eq {" + c[1] + "}}"));
    EXPECT_EQ("ok 1", client->eval(read + "expr {" + c[2] + "}"));
  }
}

// Fixture with a fresh server process and a fresh Combat client per test, so a title or counter
// changed by one test cannot leak into the next. After SetUp the Tcl variable d holds the server's
// main object.
class CombatToGeneratedServer : public ::testing::Test {
 protected:
  // A failed ASSERT ends SetUp at that point, and googletest then skips the test body but still
  // runs TearDown. The order matters: the server must have printed its references before the
  // client can turn one into an object.
  void SetUp() override {
    korvotest::tcpClientRuntime();
    ASSERT_EQ(korvotest::combatProblem(), "");
    server = std::make_unique<korvotest::childProcess>(korvotest::binPath("idl_corpus_server"),
                                                       std::vector<std::string>{});
    // The first line printed is the object that becomes $d below. The time limit keeps a server
    // that fails to start from hanging the run; the result is tested before it is dereferenced for
    // the same reason.
    auto line = server->line(std::chrono::seconds(20));
    ASSERT_TRUE(line && line->rfind("IOR:", 0) == 0);
    // The server's other objects, in the order it prints them.
    for (std::string* more : {&mirror, &names, &later, &modes, &wide, &till, &trees}) {
      // References carry no label here, so position alone decides which string gets which object.
      // A line added, dropped or moved in the server's output must be matched in the list of this
      // loop, or tests will call the wrong object.
      auto next = server->line(std::chrono::seconds(20));
      ASSERT_TRUE(next && next->rfind("IOR:", 0) == 0);
      *more = *next;
    }
    client = startClient();
    ASSERT_TRUE(client->ready());
    // The type information has to be in the interpreter before the first call through $d, as
    // Combat needs it to marshal arguments and results.
    ASSERT_EQ("ok ", client->eval("source {" KORVO_COMBAT_IR_DIR "/everything_ir.tcl}").substr(0, 3));
    ASSERT_EQ("ok ", client->eval("set d [corba::string_to_object " + *line + "]").substr(0, 3));
  }
  void TearDown() override {
    // SetUp may have stopped before the client existed, hence the test for null. The client is
    // stopped first, while its server is still running.
    if (client) client->stop();
    server.reset();
  }

  std::unique_ptr<korvotest::childProcess> server;
  std::unique_ptr<combatClient> client;
  std::string mirror, names, later, modes, wide, till, trees;  // till: fixed values, which Combat cannot write
};

// 64-bit integers and long double from Combat to a generated server: every
// value back equal.
TEST_F(CombatToGeneratedServer, WideAndDecimalValues) {
  ASSERT_EQ("ok ", client->eval("source {" KORVO_COMBAT_IR_DIR "/wide_ir.tcl}").substr(0, 3));
  // Combat reads the type information of fixed-point types.
  ASSERT_EQ("ok ", client->eval("source {" KORVO_COMBAT_IR_DIR "/decimal_ir.tcl}").substr(0, 3));
  // The Tcl variable e now names the object of the 64-bit and long double operations; the steps
  // below depend on it.
  ASSERT_EQ("ok ", client->eval("set e [corba::string_to_object " + wide + "]").substr(0, 3));
  // Pairs of a Tcl script and the exact reply. In a call, b and c are names of Tcl variables: b
  // receives the out value, c is the inout. This server returns the argument, puts the old c into
  // b and the argument into c: with c = 5 and the argument -9223372036854775808 the reply is the
  // argument, 5, the argument. For ld the 0 in c comes back as 0.0, having travelled as a floating
  // value.
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"set c 5; list [$e ll -9223372036854775808 b c] $b $c", "ok -9223372036854775808 5 -9223372036854775808"},
      {"set c 1; list [$e ll 9223372036854775807 b c] $b $c", "ok 9223372036854775807 1 9223372036854775807"},
      // Combat gives an unsigned long long above 2^63 as a negative integer: equal modulo 2^64.
      {"set c 0; list [$e ull 18446744073709551615 b c] $b $c", "ok -1 0 -1"},
      {"set c 0; list [$e ull 9223372036854775807 b c] $b $c", "ok 9223372036854775807 0 9223372036854775807"},
      {"$e highest", "ok -1"},
      {"$e last -9223372036854775808; $e last", "ok -9223372036854775808"},
      {"set c {}; list [$e ids {-9223372036854775808 0 9223372036854775807} b c] $b $c",
       "ok {-9223372036854775808 0 9223372036854775807} {} {-9223372036854775808 0 9223372036854775807}"},
      {"set c {tag 0 lo 0 hi 0 mid 0}; $e span {tag 1 lo -9223372036854775808 hi 18446744073709551615 mid 0.5} b c",
       "ok tag 1 lo -9223372036854775808 hi -1 mid 0.5"},
      {"set c 0; list [$e ld 0.25 b c] $b $c", "ok 0.25 0.0 0.25"},
      // Fixed-point constants as the C++ back end computes them.
      {"corba::const ::Money::kProduct", "ok {fixed 5 4} 2.5000"},
      {"corba::const ::Money::kThird", "ok {fixed 31 31} 0.3333333333333333333333333333333"},
      {"corba::const ::Money::Till::kLimit", "ok {fixed 6 0} 125000"},
      {"corba::const ::Money::kFee", "ok {fixed 9 2} 1.50"},
      // Combat writes no fixed-point value (nothing is sent).
      {"set t [corba::string_to_object " + till + "]; set c 1.25; $t amount 42.5 b c",
       "exc IDL:omg.org/CORBA/MARSHAL:1.0 {minor 0 completion_status COMPLETED_NO}"},
  };
  // EXPECT rather than ASSERT, so one wrong step does not hide the others; the script itself is
  // the failure message.
  for (const auto& step : steps) EXPECT_EQ(step.second, client->eval(step.first)) << step.first;
}

// Recursive types from Combat to a generated server through the generated
// type information (the forward-declared ones included): trees 50 levels
// deep in every mode and in an Any, every value back equal.
TEST_F(CombatToGeneratedServer, RecursiveValuesFiftyLevelsDeep) {
  ASSERT_EQ("ok ", client->eval("source {" KORVO_COMBAT_IR_DIR "/recursive_ir.tcl}").substr(0, 3));
  // Defines $t, the object used by the steps. The procs defined next build the values inside Tcl,
  // so that the 50-level texts need not appear in this file. For example, nodes 2 gives {v 0 next
  // {{v 1 next {}}}}, and exprs 2 gives {2 {{1 7}}}.
  ASSERT_EQ("ok ", client->eval("set t [corba::string_to_object " + trees + "]").substr(0, 3));
  // Chains of n levels: nodes with v = 0 at the top, branches named by their
  // level, expressions alternating the branch of all (one element) and the
  // default branch (a pair: the level below and a leaf).
  ASSERT_EQ("ok ", client->eval("proc nodes {n} { set x [list v [expr {$n - 1}] next {}]; "
                                "for {set i [expr {$n - 2}]} {$i >= 0} {incr i -1} { set x [list v $i next [list $x]] }; "
                                "return $x }; "
                                "proc branches {n} { set x [list name \"level [expr {$n - 1}]\" kids {}]; "
                                "for {set i [expr {$n - 2}]} {$i >= 0} {incr i -1} { set x [list name \"level $i\" kids [list $x]] }; "
                                "return $x }; "
                                "proc exprs {n} { set x {1 7}; for {set i 1} {$i < $n} {incr i} { "
                                "if {$i % 2} { set x [list 2 [list $x]] } else { set x [list 3 [list $x [list 1 $i]]] } }; "
                                "return $x }")
                       .substr(0, 3));
  // The comparisons run in Tcl with eq, on the string form, so member order and list quoting must
  // survive too, and the reply is a short row of ones. In the first step, index 3 of a node is the
  // value of next and index 0 its first child: the path 3 0 3 0 3 goes down to the next list of
  // the node with v = 2, which holds one child.
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"set a [nodes 50]; set c [nodes 2]; set r [$t node $a b c]; list [expr {$r eq $a}] [expr {$b eq [nodes 2]}] "
       "[expr {$c eq $a}] [llength [lindex $r 3 0 3 0 3]]",
       "ok 1 1 1 1"},
      {"set a [branches 50]; set c [branches 1]; set r [$t branch $a b c]; list [expr {$r eq $a}] "
       "[expr {$b eq [branches 1]}] [expr {$c eq $a}]",
       "ok 1 1 1"},
      {"set a [exprs 50]; set c [exprs 2]; set r [$t expr $a b c]; list [expr {$r eq $a}] [expr {$b eq [exprs 2]}] "
       "[expr {$c eq $a}]",
       "ok 1 1 1"},
      {"set a [nodes 50]; set r [$t value [list [corba::type of IDL:Recursive/Node:1.0] $a]]; "
       "list [expr {[lindex $r 1] eq $a}] [lindex $r 0]",
       "ok 1 {struct IDL:Recursive/Node:1.0 {v long next {sequence {recursive IDL:Recursive/Node:1.0}}}}"},
  };
  for (const auto& step : steps) EXPECT_EQ(step.second, client->eval(step.first)) << step.first;
}

// Runs against one server in table order, and some steps build on earlier ones: the title read
// back is the one the step before set, and delete replaces it with "deleted 4".
TEST_F(CombatToGeneratedServer, EveryKindOfOperation) {
  // Here inout values mostly combine old and new: move adds {3 -4} to {1 2} and leaves {4 -2},
  // numbers appends {1 -2 2147483647} to {5}, text turns ab into abcd. basics returns the sum of
  // its inputs, the character as its code: -32768 + 65535 + 3 + 4294967295 + 0.5 + 6.25 + 65 + 1 +
  // 200 = 4295000337.75. The fractions used are exact in binary, so they print unchanged after the
  // trip.
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"$d ping -2147483648", "ok -2147483648"},
      {"$d name", "ok derived"},
      {"$d title {from Combat}", "ok "},
      {"$d title", "ok from Combat"},
      {"$d delete 4; $d title", "ok deleted 4"},
      {"set c0 [$d counter]; $d notify one; $d notify two; expr {[$d counter] - $c0}", "ok 2"},
      {"set r {x 1 y 2}; list [$d move {x 3 y -4} q r] $q $r", "ok {x 3 y -4} {x 3 y -4} {x 4 y -2}"},
      {"set c {5}; list [$d numbers {1 -2 2147483647} b c] $b $c",
       "ok {1 -2 2147483647} {1 -2 2147483647} {5 1 -2 2147483647}"},
      {"set c {z}; list [$d strings {{} two} b c] $b $c", "ok {{} two} {{} two} {z {} two}"},
      {"set c ab; list [$d text cd b c] $b $c", "ok cd cd abcd"},
      {"set c {1 {x 0 y 0}}; list [$d shape {2 label} b c] $b $c", "ok {2 label} {2 label} {2 label}"},
      {"set c {1 {x 0 y 0}}; list [$d shape {7 2.5} b c] $b $c", "ok {7 2.5} {7 2.5} {7 2.5}"},
      {"list [$d choice {green {4 5}} b] $b", "ok {green {4 5}} {green {4 5}}"},
      {"set c blue; list [$d color green b c] $b $c", "ok green green red"},
      {"set c {{1 1 1} {1 1 1}}; list [$d grid {{1 2 3} {4 5 6}} b c] $c", "ok {{1 2 3} {4 5 6}} {{2 3 4} {5 6 7}}"},
      {"list [$d names {a b} b] $b", "ok {a b} {a b}"},
      {"$d tree {name root children {{name leaf children {}}}}", "ok name root children {{name leaf children {}}}"},
      {"$d few {1.5 2.5}", "ok 1.5 2.5"},
      {"$d colors {blue red}", "ok blue red"},
      {"$d bounded 12345678", "ok 12345678"},
      {"$d fail 0", "exc IDL:korvo.test/Everything/Empty:1.0 {}"},
      {"$d fail -7", "exc IDL:korvo.test/Everything/Failure:1.0 {code -7 reason failed where {{x -7 y 7}}}"},
      // Combat gives an octet as a one-character string.
      {"list [$d basics -32768 65535 3 4294967295 0.5 6.25 A 1 [format %c 200] so dout] $so $dout",
       "ok 4295000337.75 -32768 6.25"},
      {"$d _is_a IDL:korvo.test/Everything/Base:1.0", "ok 1"},
      {"set rec {id 7 weight 2.5 label lab shortName short color blue flag 1 letter Q raw z s -32768 us 65535 "
       "ul 4294967295 f 0.5 where {x 1 y -1} numbers {1 2} tags {t {}} grid {{1 2 3} {4 5 6}} names {n {}} "
       "anything 0}; set n 41; set r [$d roundTrip $rec copy n]; list [expr {$r eq $rec}] [expr {$copy eq $rec}] $n",
       "ok 1 1 42"},
      {"set rec {id -3 weight 0 label why shortName {} color red flag 0 letter a raw a s 0 us 0 ul 0 f 0 "
       "where {x 5 y 6} numbers {} tags {} grid {{0 0 0} {0 0 0}} names {{} {}} anything 0}; "
       "set n 0; $d roundTrip $rec copy n",
       "exc IDL:korvo.test/Everything/Failure:1.0 {code -3 reason why where {{x 5 y 6}}}"},
      {"set c 0; set r [$d self $d b c]; list [$r _is_a IDL:korvo.test/Everything/Base:1.0] [$b name] [$c name]",
       "ok 1 derived derived"},
      {"set o [binary format c3 {0 -1 7}]; string equal [$d octets $o] $o", "ok 1"},
      {"$d octets {}", "ok "},
      {"$d records {}", "ok "},
      {"set rec {id 1 weight 1.5 label a shortName b color green flag 1 letter c raw d s 1 us 1 ul 1 f 0.25 "
       "where {x 0 y 0} numbers {3 4} tags {} grid {{1 1 1} {2 2 2}} names {p q} anything 0}; "
       "set rs [list $rec $rec]; expr {[$d records $rs] eq $rs}", "ok 1"},
      {"[$d anyObject $d] name", "ok derived"},
      {"$d anyObject 0", "ok 0"},
  };
  // The reply is compared whole, so for a user exception the repository id and the members are
  // checked together.
  for (const auto& s : steps) EXPECT_EQ(s.second, client->eval(s.first)) << s.first;
}

}  // namespace

namespace {

// The generated client against a Combat servant of the same interface.
// Wide characters from Combat to the generated server of the corpus, at
// GIOP 1.2 over the IIOP 1.2 reference it publishes (with marks on what it
// sends, as Combat reads unmarked UTF-16 as big-endian): every value back
// equal. At GIOP 1.0 (a server publishing IIOP 1.0) the refusals of the
// table, and the server serving on.
class CombatToWideServer : public ::testing::Test {
 protected:
  // Takes the server's arguments, which is why this is not SetUp: the GIOP version differs from
  // test to test. A test calls it before anything else, since client and $e do not exist until
  // then.
  void start(const std::vector<std::string>& args) {
    korvotest::tcpClientRuntime();
    ASSERT_EQ(korvotest::combatProblem(), "");
    server = std::make_unique<korvotest::childProcess>(korvotest::binPath("idl_corpus_server"), args);
    // The Glyphs::Echo comes last, the ninth.
    for (int i = 0; i < 9; ++i) {
      // Reads through the main object and the seven others to reach the last. Every line must be
      // consumed and checked in turn, because the references are told apart only by position.
      auto line = server->line(std::chrono::seconds(20));
      ASSERT_TRUE(line && line->rfind("IOR:", 0) == 0);
      // Overwritten on every pass, so the ninth reference is what remains after the loop.
      glyphs = *line;
    }
    client = startClient();
    ASSERT_TRUE(client->ready());
    ASSERT_EQ("ok ", client->eval("source {" KORVO_COMBAT_IR_DIR "/wchars_ir.tcl}").substr(0, 3));
    ASSERT_EQ("ok ", client->eval("set e [corba::string_to_object " + glyphs + "]").substr(0, 3));
  }
  void TearDown() override {
    // Same guard as in the other fixture: start may have ended before the client was made.
    if (client) client->stop();
    server.reset();
  }

  std::unique_ptr<korvotest::childProcess> server;
  std::unique_ptr<combatClient> client;
  std::string glyphs;
};

TEST_F(CombatToWideServer, EveryWideValueBackEqualAtGiop12) {
  // Both options go to the server process; the Combat client gets no matching option.
  start({"-ORBgiopMaxVersion", "1.2", "-ORBwideByteOrderMark", "1"});
  // The doubled backslash sends the escape to Tcl as plain ASCII, and Tcl makes the character; the
  // expected reply holds the character itself, made by the C++ compiler. Inside braces Tcl decodes
  // the escape only when the value is read as a list, which is enough for structs and Anys. The
  // stamp stays at 2^63 - 1, the largest value that Combat shows as a positive number.
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"set c \\u4e2d; list [$e letter \\u00e9 b c] $b $c", "ok \u00e9 \u4e2d \u00e9"},
      {"$e last \\uffee; $e last", "ok \uffee"},
      {"set c {}; list [$e text \"h\\u00e9 \\u4e2d\\u6587\" b c] $b $c", "ok {h\u00e9 \u4e2d\u6587} {} {h\u00e9 \u4e2d\u6587}"},
      {"set c x; list [$e text {} b c] $b $c", "ok {} x {}"},
      {"$e motto", "ok h\u00e9llo, \u4e16\u754c"},
      {"set c {}; $e bounded \\u4e2d\\u6587ab b c", "ok \u4e2d\u6587ab"},
      {"set c {initial x id 0 name {} stamp 0 code {}}; "
       "$e entry {initial \\u00e9 id -9223372036854775808 name \\u4e2d\\u6587 stamp 9223372036854775807 code ab} b c",
       "ok initial \u00e9 id -9223372036854775808 name \u4e2d\u6587 stamp 9223372036854775807 code ab"},
      {"set c {}; $e texts [list {} x \\u00e9\\u00ff \\u4e2d] b c", "ok {} x \u00e9\u00ff \u4e2d"},
      {"set c {wchar a}; list [$e anything {wchar \\u4e2d} b c] $b $c", "ok {wchar \u4e2d} {wchar a} {wchar \u4e2d}"},
      {"set c {long 1}; list [$e anything {wstring \\u4e2d\\u6587} b c] $b $c",
       "ok {wstring \u4e2d\u6587} {long 1} {wstring \u4e2d\u6587}"},
      {"set c {wstring x}; list [$e anything {long 2} b c] $b $c", "ok {long 2} {wstring x} {long 2}"},
      {"$e refuse \\u00e9crit", "exc IDL:Glyphs/Unreadable:1.0 {at ? why \u00e9crit}"},
  };
  for (const auto& step : steps) EXPECT_EQ(step.second, client->eval(step.first)) << step.first;
}

// Combat's client cannot read a sequence of wchar (MARSHAL on its side
// after the call ran; it refuses them between two Combat ORBs as well), and
// our server refuses the TypeCode of a union on wchar in Combat's Any: Combat
// writes the labels in the GIOP 1.2 form, our TypeCode encapsulations read
// them as fixed two-octet units.
TEST_F(CombatToWideServer, SequencesOfWcharAndWcharUnionTypeCodesFail) {
  // Same settings as the test where wide values succeed, so the failures below come from the types
  // and not from the GIOP version.
  start({"-ORBgiopMaxVersion", "1.2", "-ORBwideByteOrderMark", "1"});
  // COMPLETED_YES, because the request was carried out and the failure arose in reading the reply.
  EXPECT_EQ("exc IDL:omg.org/CORBA/MARSHAL:1.0 {minor 0 completion_status COMPLETED_YES}",
            client->eval("set c {a b}; $e letters {a b} b c"));
  // The member name tells who raised the exception: "minor" appears in those Combat raises itself,
  // "minor_code_value" in those that arrive from the server.
  EXPECT_EQ("exc IDL:omg.org/CORBA/BAD_TYPECODE:1.0 {minor_code_value 0 completion_status COMPLETED_NO}",
            client->eval("set c {long 1}; $e anything {{union IDL:Sign:1.0 wchar {a long \\u4e2d wstring}} "
                         "{\\u4e2d \\u6587}} b c"));
  // A union on wchar passes as a plain argument, where both sides know the type and no TypeCode
  // travels. It also shows that the connection outlived the two failures.
  EXPECT_EQ("ok {a 5} {a 1} {a 5}", client->eval("set c {a 1}; list [$e sign {a 5} b c] $b $c"));
}

TEST_F(CombatToWideServer, RefusalsAtGiop10AndTheServerServesOn) {
  // Without options the server publishes IIOP 1.0, a version with no agreed encoding for wide
  // characters.
  start({});
  // The text of an exception raised by Combat before sending: COMPLETED_NO, and "minor" as the
  // member name.
  const std::string refused = "exc IDL:omg.org/CORBA/MARSHAL:1.0 {minor 0 completion_status COMPLETED_NO}";
  EXPECT_EQ(refused, client->eval("set c \\u4e2d; $e letter \\u00e9 b c"));
  EXPECT_EQ(refused, client->eval("set c x; $e text \\u00e9 b c"));
  // Nothing wide goes out; the reply would carry a wstring: the operation
  // ran, and our server answers MARSHAL.
  EXPECT_EQ("exc IDL:omg.org/CORBA/MARSHAL:1.0 {minor_code_value 0 completion_status COMPLETED_YES}",
            client->eval("$e motto"));
  // The same operation that carries wide text at GIOP 1.2 works here with a long inside the Any:
  // the refusal depends on the content, not on the operation.
  EXPECT_EQ("ok long 7", client->eval("set c {long 1}; $e anything {long 7} b c"));
}

// Turns the roles round: the Combat servant runs in a tclsh child process and the C++ stubs of
// this test program call it. Each test gets a new servant and a new reference in d.
class GeneratedClientToCombat : public ::testing::Test {
 protected:
  void SetUp() override {
    korvotest::tcpClientRuntime();
    ASSERT_EQ(korvotest::combatProblem(), "");
    // The script receives the type information file as its first argument and the ORB options
    // after it.
    server = std::make_unique<korvotest::childProcess>(
        korvotest::findProgram("tclsh"),
        std::vector<std::string>{interopFile("combat_corpus_server.tcl"), KORVO_COMBAT_IR_DIR "/everything_ir.tcl",
                                 "-ORBHostName", "127.0.0.1"});
    auto line = server->line(std::chrono::seconds(20));
    ASSERT_TRUE(line && line->rfind("IOR:", 0) == 0) << "no reference from the Combat server";
    // Checked for null before use, since the next statement calls a method on it.
    korvoObject* core = korvo::stringToObject(line->c_str());
    ASSERT_NE(nullptr, core);
    CORBA::Object_var obj(static_cast<CORBA::Object_ptr>(core->_widenFromTheMostDerivedIntf(nullptr)));
    // _narrow gives a reference of its own, which d releases later, or nil if the object does not
    // support Derived. obj keeps and releases the one it was built from.
    d = Everything::Derived::_narrow(obj);
    ASSERT_FALSE(CORBA::is_nil(d.in()));
  }
  // Ends the servant's process. d is released afterwards with the fixture, which needs no answer
  // from the servant.
  void TearDown() override { server.reset(); }

  std::unique_ptr<korvotest::childProcess> server;
  Everything::Derived_var d;
};

// Every operation of the corpus file, against the Combat servant.
TEST_F(GeneratedClientToCombat, OperationsAttributesAndExceptions) {
  using namespace Everything;
  // The smallest 32-bit value is written as a subtraction because 2147483648 does not fit an int,
  // and a minus sign applies only after the literal has its type.
  EXPECT_EQ(-2147483647 - 1, d->ping(-2147483647 - 1));
  CORBA::String_var name = d->name();
  EXPECT_STREQ("combat", name.in());
  d->title("from C++");
  CORBA::String_var title = d->title();
  EXPECT_STREQ("from C++", title.in());
  // Only the difference is checked, so the servant may start counting anywhere.
  const CORBA::Long before = d->counter();
  d->notify("one");
  d->notify("two");
  EXPECT_EQ(before + 2, d->counter());
  // delete is a C++ keyword, so the IDL C++ mapping puts _cxx_ before the name; on the wire the
  // operation is still called delete.
  d->_cxx_delete(4);
  // Assigning to the String_var frees the title it held and takes over the new one.
  title = d->title();
  EXPECT_STREQ("deleted 4", title.in());

  Point p, q, r;
  p.x = 3;
  p.y = -4;
  r.x = 1;
  r.y = 2;
  // Point has a fixed length, so result and out are plain structs with nothing to free. r becomes
  // the sum: (1, 2) + (3, -4) = (4, -2).
  Point back = d->move(p, q, r);
  EXPECT_EQ(3, back.x);
  EXPECT_EQ(-4, q.y);
  EXPECT_EQ(4, r.x);
  EXPECT_EQ(-2, r.y);

  Longs a, c;
  a.length(2);
  a[0] = 7;
  a[1] = -7;
  c.length(1);
  c[0] = 1;
  Longs_var b;
  // The sequence has variable length: result and out arrive as allocated objects that the _var
  // types own. The inout is changed in place, from {1} to {1, 7, -7}.
  Longs_var res = d->numbers(a, b, c);
  ASSERT_EQ(2u, res->length());
  ASSERT_EQ(3u, c.length());
  EXPECT_EQ(-7, c[2]);

  CORBA::String_var out;
  // An inout string must come from string_dup, since the stub may free it and store a longer one,
  // here "abcd" in place of "ab".
  CORBA::String_var inout = CORBA::string_dup("ab");
  CORBA::String_var text = d->text("cd", out.out(), inout.inout());
  EXPECT_STREQ("abcd", inout.in());

  Shape s, sc;
  s.label("lbl");
  // The inout starts on another branch than the argument, so the call has to switch its
  // discriminator as well as its value.
  sc.size(1.0);
  Shape_var sb;
  Shape_var sr = d->shape(s, sb, sc);
  EXPECT_STREQ("lbl", sr->label());
  EXPECT_STREQ("lbl", sc.label());

  Color cb = red, cc = blue;
  EXPECT_EQ(green, d->color(green, cb, cc));
  // cc went in as blue, so red shows that the inout was written back.
  EXPECT_EQ(red, cc);

  Octets o;
  o.length(3);
  // A zero octet and two above 127: the sequence must travel as raw octets, not as text that ends
  // at zero or is converted.
  o[0] = 0;
  o[1] = 128;
  o[2] = 255;
  Octets_var ob = d->octets(o);
  ASSERT_EQ(3u, ob->length());
  EXPECT_EQ(255, ob[2]);

  Strings sa, sc2;
  sa.length(2);
  // The element takes ownership of the copy and frees it with the sequence.
  sa[0] = CORBA::string_dup("");
  sa[1] = CORBA::string_dup("two words");
  sc2.length(1);
  sc2[0] = CORBA::string_dup("z");
  Strings_var sb2;
  Strings_var sres = d->strings(sa, sb2, sc2);
  ASSERT_EQ(2u, sres->length());
  EXPECT_STREQ("two words", sres[1]);
  ASSERT_EQ(3u, sc2.length());
  // sc2 is now "z", "", "two words": the inout's own element first, then the argument's, with the
  // empty string kept as an element.
  EXPECT_STREQ("", sc2[1]);

  Names_var nb;
  Names na;
  na[0] = CORBA::string_dup("first");
  na[1] = CORBA::string_dup("");
  Names_var nres = d->names(na, nb.out());
  EXPECT_STREQ("first", nres[0]);
  // The out array comes back in reverse order, so nb[1] holds what na[0] held.
  EXPECT_STREQ("first", nb[1]);

  FewDoubles fd;
  fd.length(2);
  fd[0] = -0.5;
  fd[1] = 1e300;
  FewDoubles_var fr = d->few(fd);
  ASSERT_EQ(2u, fr->length());
  // This servant returns the list reversed: -0.5 went in at index 0 and is expected at index 1.
  // The generated server returns it as it came, so expectations cannot be copied from one test to
  // the other.
  EXPECT_EQ(-0.5, fr[1]);

  Colors cs;
  cs.length(2);
  cs[0] = blue;
  cs[1] = red;
  Colors_var cr = d->colors(cs);
  ASSERT_EQ(2u, cr->length());
  // Reversed too: blue went in first and comes back second.
  EXPECT_EQ(blue, cr[1]);

  CORBA::String_var bounded = d->bounded("12345678");
  EXPECT_STREQ("12345678", bounded.in());

  Tree t;
  t.name = CORBA::string_dup("root");
  t.children.length(1);
  // The leaf's own children sequence keeps its initial length of zero, which ends the recursion.
  t.children[0].name = CORBA::string_dup("leaf");
  Tree_var tr = d->tree(t);
  ASSERT_EQ(1u, tr->children.length());
  EXPECT_STREQ("leaf", tr->children[0].name.in());

  CORBA::Object_var self = d->anyObject(d);
  EXPECT_FALSE(CORBA::is_nil(self));
  // A nil reference is a legal value on the wire and must come back as nil, not as an exception.
  CORBA::Object_var none = d->anyObject(CORBA::Object::_nil());
  EXPECT_TRUE(CORBA::is_nil(none));

  Record rec;
  rec.id = 11;
  rec.weight = 0.75;
  rec.label = CORBA::string_dup("a label");
  rec.shortName = CORBA::string_dup("eight ch");
  rec.color = green;
  rec.flag = 1;
  rec.letter = 'q';
  rec.raw = 200;
  // Like the unsigned limits that follow, a value at the end of its range, where a wrong width or
  // sign would show.
  rec.s = -32767 - 1;
  rec.us = 65535;
  rec.ul = 4294967295u;
  rec.f = 0.5f;
  rec.where.x = -1;
  rec.names[0] = CORBA::string_dup("n0");
  rec.names[1] = CORBA::string_dup("");
  rec.grid[1][2] = 9;
  Record_var copy;
  CORBA::Long count = 41;
  // The record comes back twice, as result and as out. The checks below are divided between rr and
  // copy, so both are looked at. count is the inout and goes from 41 to 42.
  Record_var rr = d->roundTrip(rec, copy.out(), count);
  EXPECT_EQ(42, count);
  EXPECT_EQ(4294967295u, rr->ul);
  EXPECT_EQ(-32767 - 1, copy->s);
  EXPECT_STREQ("eight ch", copy->shortName.in());
  EXPECT_EQ(9, rr->grid[1][2]);
  EXPECT_EQ(200, rr->raw);

  Records recs;
  recs.length(2);
  // Assigning a struct copies its strings and sequences, so changing recs[1].id below leaves
  // recs[0] and rec alone.
  recs[0] = rec;
  recs[1] = rec;
  recs[1].id = 12;
  Records_var rs = d->records(recs);
  ASSERT_EQ(2u, rs->length());
  EXPECT_EQ(12, rs[1].id);

  Choice ch;
  Longs some;
  some.length(1);
  some[0] = -4;
  // Setting the branch also sets the discriminator, to green, as the checks on _d() below confirm.
  ch.list(some);
  Choice_var chb;
  Choice_var chr = d->choice(ch, chb.out());
  ASSERT_EQ(green, chr->_d());
  EXPECT_EQ(-4, chr->list()[0]);
  EXPECT_EQ(green, chb->_d());

  Matrix ga, gb, gc;
  // Fills the rows {0 1 2} and {3 4 5}. Cell [1][2] is then 5 in result and out, and 2 in the
  // inout, whose rows are exchanged.
  for (CORBA::ULong i = 0; i < 2; ++i)
    for (CORBA::ULong j = 0; j < 3; ++j) ga[i][j] = static_cast<CORBA::Long>(i * 3 + j);
  Matrix_var gr = d->grid(ga, gb, gc);
  EXPECT_EQ(5, gr[1][2]);
  EXPECT_EQ(5, gb[1][2]);
  EXPECT_EQ(2, gc[1][2]);  // the rows swapped

  Base_var sb3;
  // The call may release the inout reference and replace it, so it gets a duplicate of its own and
  // d stays valid.
  Base_var sc3 = Base::_duplicate(d);
  Base_var sr3 = d->self(d, sb3.out(), sc3.inout());
  // The result is typed as Base; narrowing it and reading the name shows that it still leads to
  // the Derived servant.
  Derived_var selfBack = Derived::_narrow(sr3.in());
  ASSERT_FALSE(CORBA::is_nil(selfBack));
  CORBA::String_var selfName = selfBack->name();
  EXPECT_STREQ("combat", selfName.in());
  EXPECT_FALSE(CORBA::is_nil(sb3));

  CORBA::Short so = 0;
  CORBA::Double dout = 0;
  // The same inputs as in the Combat client's table, hence the same sum; here the octet 200 is a
  // number and not a character.
  EXPECT_EQ(4295000337.75, d->basics(-32767 - 1, 65535, 3, 4294967295u, 0.5f, 6.25, 'A', 1, 200, so, dout));
  EXPECT_EQ(-32767 - 1, so);
  EXPECT_EQ(6.25, dout);

  // fail chooses the exception by its argument: 0 gives Empty, which has no members, and the
  // negative codes used here give Failure with the code inside.
  EXPECT_THROW(d->fail(0), Empty);
  try {
    d->fail(-9);
    FAIL() << "no exception";
  } catch (const Failure& f) {
    EXPECT_EQ(-9, f.code);
    EXPECT_STREQ("failed", f.reason.in());
    ASSERT_EQ(1u, f.where.length());
    EXPECT_EQ(9, f.where[0].y);
  }
}

// The generated client of Glyphs::Echo calls a Combat servant of the same
// interface at GIOP 1.2, after the CodeSets context of the connection's first
// request. Combat reads UTF-16 without a byte-order mark as big-endian
// whatever the message's order, hence the mark.
class GeneratedClientToCombatWide : public ::testing::Test {
 protected:
  // The settings are global to this test process, so they are made before the reference exists and
  // the first connection is opened.
  void SetUp() override {
    korvotest::tcpClientRuntime();
    ASSERT_EQ(korvotest::combatProblem(), "");
    korvoORB::giopMaxMinor = 2;
    korvoORB::wideByteOrderMark = 1;
    // A reply Combat never sends fails the step, not the whole run.
    korvoORB::callTimeout = 10000;
    server = std::make_unique<korvotest::combatServer>("combat_glyphs_server.tcl",
                                                       std::vector<std::string>{KORVO_COMBAT_IR_DIR "/wchars_ir.tcl"});
    // If the script did not start, the message carries the child's own output, which is where the
    // Tcl error would be.
    ASSERT_EQ(server->ior.substr(0, 4), "IOR:") << server->proc->transcript();
    e = korvotest::referenceFromIor<Glyphs::Echo>(server->ior);
    ASSERT_FALSE(CORBA::is_nil(e.in()));
  }
  // Puts the global settings back to 0, so that tests run later in the same process do not inherit
  // GIOP 1.2, the mark or the time limit.
  void TearDown() override {
    korvoORB::giopMaxMinor = 0;
    korvoORB::wideByteOrderMark = 0;
    korvoORB::callTimeout = 0;
  }

  std::unique_ptr<korvotest::combatServer> server;
  // Declared after server and therefore destroyed before it: the reference goes while the
  // servant's process is still owned.
  Glyphs::Echo_var e;
};

TEST_F(GeneratedClientToCombatWide, EveryWideValueBackEqualAtGiop12) {
  const std::vector<std::wstring>& texts = korvotest::wideTexts();
  // Named steps as functions, so that the loop below can label and guard them one by one. They
  // capture by reference and run only inside this test, while texts and e are alive.
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"attribute wchar",
       [&] {
         e->last(L'\u4e2d');
         EXPECT_EQ(e->last(), L'\u4e2d');
       }},
      {"readonly wstring",
       [&] {
         CORBA::WString_var motto = e->motto();
         EXPECT_EQ(std::wstring(motto.in()), std::wstring(Glyphs::Greeting));
       }},
      {"wchar in every mode",
       [&] {
         // b and c start with different values, so the checks can tell the out (the old c) from
         // the inout (the new letter).
         CORBA::WChar b = 0, c = L'\uffee';
         EXPECT_EQ(e->letter(L'\u00e9', b, c), L'\u00e9');
         EXPECT_EQ(b, L'\uffee');
         EXPECT_EQ(c, L'\u00e9');
       }},
      {"wstrings, and Anys of them, in every mode",
       [&] {
         for (const std::wstring& t : texts) {
           // Narrowing the characters is good enough for a label in the failure output; the
           // comparisons use the wide strings.
           SCOPED_TRACE(std::string(t.begin(), t.end()));
           korvotest::expectTextBack(e.in(), t);
           korvotest::expectAnyOfTextBack(e.in(), t);
         }
       }},
      {"bounded wstring, the bound exactly",
       [&] {
         // The inout starts as an empty string because a null pointer is not a legal string
         // argument; bo is only an out and may start without one.
         CORBA::WString_var bo, bio(L"");
         CORBA::WString_var br = e->bounded(L"\u4e2d\u6587ab", bo.out(), bio.inout());
         EXPECT_EQ(std::wstring(br.in()), L"\u4e2d\u6587ab");
         EXPECT_EQ(std::wstring(bio.in()), L"\u4e2d\u6587ab");
       }},
      {"struct of wide and 64-bit members",
       [&] {
         Glyphs::Entry in;
         in.initial = L'\u00e9';
         in.id = -9223372036854775807LL - 1;
         in.name = L"\u4e2d\u6587";
         // 2^64 - 1 is a value Combat shows to Tcl as -1; the test expects the same 64 bits back.
         in.stamp = 18446744073709551615ULL;
         in.code = L"ab";
         Glyphs::Entry ec;
         ec.initial = L'x';
         ec.id = 0;
         ec.stamp = 0;
         Glyphs::Entry_var eout;
         Glyphs::Entry_var er = e->entry(in, eout.out(), ec);
         EXPECT_EQ(er->initial, in.initial);
         EXPECT_EQ(er->id, in.id);
         EXPECT_EQ(std::wstring(er->name.in()), L"\u4e2d\u6587");
         EXPECT_EQ(er->stamp, in.stamp);
         EXPECT_EQ(std::wstring(er->code.in()), L"ab");
         // Follows the pattern of letter: the out holds what ec was before the call, and ec now
         // holds the argument.
         EXPECT_EQ(eout->initial, L'x');
         EXPECT_EQ(ec.id, in.id);
       }},
      {"sequence of wstring",
       [&] {
         Glyphs::Texts ts;
         ts.length(static_cast<CORBA::ULong>(texts.size()));
         for (CORBA::ULong i = 0; i < ts.length(); ++i) ts[i] = texts[i].c_str();
         Glyphs::Texts tc;
         Glyphs::Texts_var to;
         Glyphs::Texts_var tr = e->texts(ts, to.out(), tc);
         // ASSERT leaves the lambda, so a short reply is not indexed past its end, and the next
         // step still runs.
         ASSERT_EQ(tr->length(), ts.length());
         for (CORBA::ULong i = 0; i < ts.length(); ++i) EXPECT_EQ(std::wstring(tr[i].in()), texts[i]);
       }},
      {"union on wchar",
       [&] {
         Glyphs::Sign s, sc;
         // The setter also chooses the discriminator: wide stands under the label checked below
         // and plain under 'a'. The text lies beyond the BMP, so it takes two UTF-16 units on the
         // wire.
         s.wide(L"\U0001F600");
         sc.plain(-5);
         Glyphs::Sign_var so;
         Glyphs::Sign_var sr = e->sign(s, so.out(), sc);
         EXPECT_EQ(sr->_d(), L'\u4e2d');
         EXPECT_EQ(std::wstring(sr->wide()), L"\U0001F600");
         EXPECT_EQ(so->_d(), L'a');
         EXPECT_EQ(so->plain(), -5);
       }},
      {"user exception of wide members",
       [&] {
         try {
           e->refuse(L"\u00e9crit");
           ADD_FAILURE() << "no exception";
         } catch (const Glyphs::Unreadable& u) {
           EXPECT_EQ(u.at, L'?');
           EXPECT_EQ(std::wstring(u.why.in()), L"\u00e9crit");
         }
       }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.first);
    // A CORBA system exception, a timeout included, becomes a failure of this step with its minor
    // code and completion status, and the remaining steps still run.
    try {
      step.second();
    } catch (const CORBA::SystemException& x) {
      ADD_FAILURE() << x._name() << " minor " << x.minor() << " completed " << x.completed();
    }
  }
}

// What Combat refuses with MARSHAL, COMPLETED_NO, though our octets are
// sound: sequences and arrays of wchar (refused between two Combat ORBs as
// well), and a wstring whose bound Combat counts in UTF-16 units (the pair
// beyond the BMP makes four characters five, over the bound of 4).
TEST_F(GeneratedClientToCombatWide, CombatRefusesWcharSequencesAndArraysAndCountsUnits) {
  Glyphs::Letters letters;
  letters.length(2);
  letters[0] = L'a';
  letters[1] = L'\u4e2d';
  // A copy for the inout argument, which must be a separate object from the in argument, as the
  // call may write to it.
  Glyphs::Letters lc(letters);
  Glyphs::Pair pa = {L'x', L'\u00ff'}, pb, pc = {L'\u4e2d', L'y'};
  const std::vector<std::pair<const char*, std::function<void()>>> refused = {
      {"sequence of wchar",
       [&] {
         Glyphs::Letters_var lo;
         Glyphs::Letters_var lr = e->letters(letters, lo.out(), lc);
       }},
      {"array of wchar", [&] { Glyphs::Pair_var pr = e->pair(pa, pb, pc); }},
      {"bounded wstring with a pair",
       [&] {
         CORBA::WString_var bo, bio(L"");
         // Counted in UTF-16 units: 1 + 2 + 1 + 1 = 5. The C++ side sends it, so the refusal comes
         // from Combat.
         CORBA::WString_var br = e->bounded(L"\u4e2d\U0001F600ab", bo.out(), bio.inout());
       }},
  };
  for (const auto& step : refused) {
    SCOPED_TRACE(step.first);
    try {
      step.second();
      // Reaching this line means the call succeeded. That counts as a failure too, so a Combat
      // that learns these types will show up here.
      ADD_FAILURE() << "Combat took it";
    } catch (const CORBA::MARSHAL& x) {
      // Only MARSHAL is caught; another exception would end the test. COMPLETED_NO says that the
      // servant's method did not run, as Combat failed while reading the arguments.
      EXPECT_EQ(x.completed(), CORBA::COMPLETED_NO);
    }
  }
  // The connection serves on.
  CORBA::WChar b = 0, c = L'y';
  EXPECT_EQ(e->letter(L'\u00e9', b, c), L'\u00e9');
}

}  // namespace
